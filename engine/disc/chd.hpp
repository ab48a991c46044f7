#pragma once

// CD images kept as CHD files (what `chdman createcd` writes), read as a SectorSource: the
// tracks come from the CHD's track metadata, the sectors from its hunks, decoded only when read.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "byte_source.hpp"
#include "sector_source.hpp"

namespace korvelin::disc {

// True when the bytes begin as a CHD file does ("MComprHD").
bool is_chd(std::span<const std::uint8_t> first_bytes);

// Opens a CHD CD image. Throws DiscError with a message that names the file and says what is
// wrong: not version 5, a delta image, a broken map, track metadata that is missing or does
// not fit the hunks; a hunk that does not decode throws when it is read.
std::unique_ptr<SectorSource> open_chd(const std::string& path);
std::unique_ptr<SectorSource> open_chd(std::unique_ptr<ByteSource> bytes, std::string name);

}  // namespace korvelin::disc
