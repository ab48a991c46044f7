#pragma once

// A disc image as tracks of stored sectors, whatever holds them: an ISO file, BIN files under a
// CUE sheet, a CHD. The file system reader sits on top of this and knows nothing of containers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace korvelin::disc {

// A disc image that cannot be read as one; what() is the message a front end shows.
class DiscError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a track's sectors are stored, as far as the container says. Containers can be wrong
// (CUE sheets often are); the reader checks the content and believes it.
enum class SectorLayout : std::uint8_t {
    unknown,     // the container does not say
    user_2048,   // user data only (Mode 1 or Mode 2 Form 1 without headers: an ISO)
    mode2_2336,  // Mode 2 without sync and header: subheader, then the rest of the frame
    raw_2352,    // whole data frames: sync, header, then the rest
    audio_2352,  // CD audio
};

struct TrackInfo {
    unsigned number = 1;  // as the sheet or the metadata numbers it
    SectorLayout declared = SectorLayout::unknown;
    std::uint8_t declared_mode = 0;    // 1 or 2 where the container names a data mode, else 0
    std::uint32_t sector_size = 2352;  // bytes of each stored sector
    std::uint32_t sector_count = 0;    // stored sectors
    std::uint32_t first_lba = 0;       // disc sector number of the track's first stored sector
    std::string origin;                // what a message names: "game.bin", "CHD track 2"
    std::string file;  // the path of the file that holds them as opened; empty in a CHD
};

// The tracks of an image and their stored sectors. read() may be called from several threads
// at once.
class SectorSource {
  public:
    virtual ~SectorSource() = default;

    virtual std::span<const TrackInfo> tracks() const = 0;

    // Copies `count` stored sectors of tracks()[track], from its stored sector `first`, into
    // out, which holds count * sector_size bytes. Throws DiscError when they cannot be read.
    virtual void read(std::size_t track, std::uint32_t first, std::uint32_t count,
                      std::span<std::uint8_t> out) const = 0;
};

}  // namespace korvelin::disc
