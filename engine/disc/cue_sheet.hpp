#pragma once

// The CUE sheet: which files hold a disc's tracks, how each track's sectors are stored and
// where each track starts in its file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sector_source.hpp"

namespace korvelin::disc {

struct CueTrack {
    unsigned number = 0;
    std::string mode;  // as the sheet writes it: "MODE2/2352"
    SectorLayout layout = SectorLayout::unknown;
    std::uint8_t data_mode = 0;  // 1 or 2 for a data track, 0 for audio
    std::uint32_t sector_size = 0;
    std::optional<std::uint32_t> index0;  // sector in the file where the pregap starts
    std::uint32_t index1 = 0;             // sector in the file where the track starts
    std::uint32_t pregap = 0;             // sectors of pregap the file does not hold
};

struct CueFile {
    std::string name;  // as the sheet writes it, relative to the sheet's folder
    std::vector<CueTrack> tracks;
};

struct CueSheet {
    std::vector<CueFile> files;
};

// Reads a sheet's text. Throws DiscError naming the line of what it cannot use: an unknown
// track mode, a FILE of a type other than BINARY or MOTOROLA, a TRACK before any FILE, a bad
// time, a track without INDEX 01, a sheet without tracks.
CueSheet parse_cue_sheet(std::string_view text);

// The layout, data mode and stored sector size of a track mode such as "MODE1/2048"; nothing
// for a mode this reader does not know.
struct TrackMode {
    SectorLayout layout;
    std::uint8_t data_mode;
    std::uint32_t sector_size;
};
std::optional<TrackMode> track_mode(std::string_view mode);

}  // namespace korvelin::disc
