#pragma once

// The containers of disc images on files: an ISO or a raw image on its own, and the BIN files
// of a CUE sheet. open_image() tells them apart by their content.

#include <cstdint>
#include <memory>
#include <string>

#include "sector_source.hpp"

namespace korvelin::disc {

// Opens a disc image by its content, whatever its name: a CUE sheet (text naming its FILEs), a
// container known by the magic at its first byte (CHD), or a file of sectors whose size shows
// in its content: the sync pattern of raw 2352-byte sectors, or the primary volume descriptor
// at sector 16 of 2048- or 2336-byte sectors. Throws DiscError when it is none of them.
std::unique_ptr<SectorSource> open_image(const std::string& path);

}  // namespace korvelin::disc
