#pragma once

// The disc's file table as text, and the executables among its files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc.hpp"
#include "psx_header.hpp"

namespace korvelin::disc {

// The header of a file that is a PS-X EXE, read from its first sector; nothing for any other
// file, a folder, a Form 2 file or one that cannot be read.
std::optional<PSXHeader> executable_header(const Disc& disc, const DiscEntry& entry);

// The entries that are PS-X EXEs, the boot file first, then in the order of the file table.
std::vector<const DiscEntry*> executables(const Disc& disc);

// One line per file and folder in columns: first sector, size, form, XA attributes, a PS-X
// EXE's t_addr, t_size and pc0, the boot file marked, the path; a first line names the image,
// the volume and the BOOT line. Each line ends in "\n".
std::string file_table_text(const Disc& disc, std::string_view image_name);

}  // namespace korvelin::disc
