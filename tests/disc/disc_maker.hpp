#pragma once

// Test discs made by tools this project did not write: ISO images by xorriso, raw Mode 2
// images with XA Form 2 files and two tracks by vcdxbuild, and raw images derived here from an
// ISO, sector by sector.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvelin::test {

using Bytes = std::string;

// True when the program is on the PATH.
bool have_tool(const std::string& name);

// Runs a program with arguments in cwd; throws std::runtime_error with its error output when it
// fails.
std::string run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Files by their path under the root ("DATA/OVL.BIN") and their bytes.
using DiscFiles = std::map<std::string, Bytes>;

// An ISO of 2048-byte sectors made by xorriso.
void make_iso(const std::filesystem::path& out, const DiscFiles& files,
              const std::string& volume_id, const std::filesystem::path& work);

// A VCD-style raw Mode 2 image (BIN/CUE, two tracks, the second an MPEG track) made by
// vcdxbuild, with the files under the root; each name in form2 is written as a Form 2 file of
// the 2336-byte sectors given. Returns the path of the sheet.
std::filesystem::path make_vcd(const std::filesystem::path& folder, const DiscFiles& files,
                               const DiscFiles& form2);

enum class RawKind { mode1_2352, mode2_form1_2352, mode2_2336 };

// The sectors of an ISO's bytes as a raw image: sync, header with the sector's time, Form 1
// subheader and EDC (ECC left zero).
Bytes raw_from_iso(const Bytes& iso, RawKind kind);

// 2336-byte Mode 2 sectors of Form 2 with these payloads (2324 bytes each, padded).
Bytes form2_sectors(const std::vector<Bytes>& payloads);

// A PS-X EXE of code_size bytes of code at t_addr, its words from seed.
Bytes make_exe(std::uint32_t t_addr, std::uint32_t code_size, std::uint32_t seed);

}  // namespace korvelin::test
