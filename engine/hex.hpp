#pragma once

// Hexadecimal output for the listing's hot path. The common case, a non-negative value below
// 2^32, is written from a table of digit pairs; wider and negative values go through fmt so that
// every value prints exactly as fmt's "{:0NX}" would (a minus sign counts towards the width).

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace korvelin::hex {

struct DigitPairs {
    std::array<char, 512> chars{};
    constexpr DigitPairs() {
        constexpr char DIGITS[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            chars[2 * i] = DIGITS[i >> 4];
            chars[2 * i + 1] = DIGITS[i & 15];
        }
    }
};
inline constexpr DigitPairs PAIRS{};

inline char* pair(char* out, std::uint32_t byte) {
    std::memcpy(out, &PAIRS.chars[2 * byte], 2);
    return out + 2;
}

// Exactly 8 digits of a 32-bit value.
inline char* put8(char* out, std::uint32_t v) {
    out = pair(out, v >> 24);
    out = pair(out, (v >> 16) & 0xFF);
    out = pair(out, (v >> 8) & 0xFF);
    return pair(out, v & 0xFF);
}

// Exactly n digits (1 <= n <= 8) of a value below 16^n.
inline char* put_fixed(char* out, std::uint32_t v, int n) {
    char buf[8];
    put8(buf, v);
    std::memcpy(out, buf + 8 - n, static_cast<std::size_t>(n));
    return out + n;
}

// Any value, as fmt's "{:0{width}X}".
inline char* put_wide(char* out, std::int64_t v, int width) {
    return fmt::format_to(out, "{:0{}X}", v, width);
}

// A signed value zero-filled to at least `width` digits (width <= 8).
inline char* put(char* out, std::int64_t v, int width) {
    if (v >= 0 && v < (std::int64_t{1} << (4 * width))) {
        return put_fixed(out, static_cast<std::uint32_t>(v), width);
    }
    return put_wide(out, v, width);
}

inline char* put8(char* out, std::int64_t v) {
    if (static_cast<std::uint64_t>(v) <= 0xFFFFFFFFu)
        return put8(out, static_cast<std::uint32_t>(v));
    return put_wide(out, v, 8);
}

inline char* text(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

}  // namespace korvelin::hex
