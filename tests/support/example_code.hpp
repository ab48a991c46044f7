#pragma once

// The example of the tests: eight words at 0x80010000 (a stack frame, a call, a branch to
// itself, a return) and their plain listing with labels; and words as the little-endian bytes a
// file holds.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::example {

inline constexpr std::uint32_t ADDRESS = 0x80010000;

// ADDIU sp; SW ra; JAL 0x80010018; NOP; BEQ zr, zr, self; NOP; JR ra; NOP
inline constexpr std::array<std::uint32_t, 8> WORDS = {
    0x27BDFFE8, 0xAFBF0010, 0x0C004006, 0x00000000, 0x1000FFFF, 0x00000000, 0x03E00008, 0x00000000};

// WORDS listed at ADDRESS in the plain form with labels.
inline constexpr std::string_view LISTING =
    "0x80010000 ADDIU sp, sp, 0xFFE8\n"
    "0x80010004 SW ra, 0x0010(sp)\n"
    "0x80010008 JAL func_0x80010018\n"
    "0x8001000C NOP\n"
    "label_0x80010010:\n"
    "0x80010010 BEQ zr, zr, label_0x80010010\n"
    "0x80010014 NOP\n"
    "func_0x80010018:\n"
    "0x80010018 JR ra\n"
    "0x8001001C NOP\n";

// Words as little-endian bytes.
inline std::vector<std::uint8_t> bytes_of(std::span<const std::uint32_t> words) {
    std::vector<std::uint8_t> out;
    out.reserve(4 * words.size());
    for (const std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
}

}  // namespace korvelin::example
