#pragma once

// The sectors of a disc by their disc sector number (LBA), whatever the container: the user
// data of Form 1 sectors, or Mode 2 sectors whole. Each track's layout is taken from its
// content, and a container that says otherwise gets a warning.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sector_source.hpp"

namespace korvelin::disc {

class SectorReader {
  public:
    // Looks at each track's first sectors to learn their layout. Throws DiscError for a track
    // of sectors no CD has.
    explicit SectorReader(const SectorSource& source);

    // One past the highest disc sector of a data track.
    std::uint32_t end_lba() const { return end_lba_; }

    // The 2048 bytes of user data of each sector from lba on (Mode 1 or Mode 2 Form 1), into
    // out (count * 2048 bytes). Throws DiscError for a sector that is not there or whose sync
    // or header is broken; a Form 1 sector whose EDC does not match gets a warning.
    void read_user(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out) const;

    // Mode 2 sectors from lba on as 2336 bytes each: the subheader, then the rest of the sector
    // (Form 2: 2324 bytes of data and the EDC). Throws DiscError where the image holds only
    // 2048 bytes of each sector.
    void read_mode2(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out) const;

    // What the reader noticed and read past: sheets that contradict the data, EDC mismatches.
    std::vector<std::string> warnings() const;

  private:
    struct Track {
        std::size_t index;  // in the source
        SectorLayout layout;
        std::uint32_t first_lba, end_lba;
    };
    enum class Want { user, mode2 };

    void detect(std::size_t index);
    const Track& track_at(std::uint32_t lba) const;
    void read(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out, Want want) const;
    void unpack(const Track& t, std::uint32_t lba, std::span<const std::uint8_t> stored,
                std::span<std::uint8_t> out, Want want) const;
    void warn(std::string text) const;

    const SectorSource& source_;
    std::vector<Track> tracks_;
    std::uint32_t end_lba_ = 0;
    mutable std::mutex lock_;
    mutable std::vector<std::string> warnings_;
};

}  // namespace korvelin::disc
