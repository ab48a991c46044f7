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

// Exactly N digits (1 <= N <= 8) of a value below 16^N.
template <int N>
inline char* put_fixed(char* out, std::uint32_t v) {
    static_assert(N >= 1 && N <= 8);
    for (int i = N; i >= 2; i -= 2) {
        pair(out + i - 2, v & 0xFF);
        v >>= 8;
    }
    if constexpr (N % 2) out[0] = PAIRS.chars[2 * (v & 0xF) + 1];
    return out + N;
}

// Any value, as fmt's "{:0{width}X}".
inline char* put_wide(char* out, std::int64_t v, int width) {
    return fmt::format_to(out, "{:0{}X}", v, width);
}

// A signed value zero-filled to at least N digits.
template <int N>
inline char* put(char* out, std::int64_t v) {
    if (v >= 0 && v < (std::int64_t{1} << (4 * N))) {
        return put_fixed<N>(out, static_cast<std::uint32_t>(v));
    }
    return put_wide(out, v, N);
}

inline char* put8(char* out, std::int64_t v) {
    if (static_cast<std::uint64_t>(v) <= 0xFFFFFFFFu)
        return put8(out, static_cast<std::uint32_t>(v));
    return put_wide(out, v, 8);
}

// Text whose storage holds at least 8 readable bytes (padded mnemonics): one fixed copy.
inline char* padded8(char* out, std::string_view s) {
    std::memcpy(out, s.data(), 8);
    return out + s.size();
}

inline char* text(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

}  // namespace korvelin::hex
