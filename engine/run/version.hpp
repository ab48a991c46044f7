#pragma once

#include <cstdint>
#include <string_view>

namespace korvelin {

inline constexpr std::string_view VERSION = "0.7.1";
inline constexpr std::string_view PROGRAM_TITLE = "Korvelin";

// RAM address of file position 0 when the input carries no executable header.
inline constexpr std::int64_t START_ADDR = 0xF800;
// File position at which the code image of a PS-X EXE begins.
inline constexpr std::int64_t EXE_HEADER_SIZE = 2048;

}  // namespace korvelin
