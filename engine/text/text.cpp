/*
 * Checks, repairs and escapes UTF-8 text, and cuts file names from paths. Decoding and escaping of
 * arbitrary bytes both step through the input by the sequence lengths that one validator returns,
 * and differ in what they write for a bad sequence. Escaping arbitrary bytes then passes its
 * repaired text through the control escaper, which expects valid UTF-8.
 */
#include "text.hpp"

#include <fmt/format.h>

namespace korvelin {

std::size_t utf8_length(std::string_view text, std::size_t i, std::size_t* prefix) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t used = 1;
    const auto fail = [&] {
        if (prefix) *prefix = used;
        return std::size_t{0};
    };
    const unsigned c = at(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The narrowed ranges for the second byte shut out overlong forms after E0 and F0,
        // surrogates after ED, and values above U+10FFFF after F4.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return fail();
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= text.size()) return fail();
        const unsigned b = at(i + k);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return fail();
        // Counts only accepted bytes, so E2 82 41 fails with a prefix of 2 and the 41 is read
        // afresh as "A".
        used = k + 1;
    }
    return n;
}

std::string decode_utf8(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t prefix = 0;
        if (const std::size_t n = utf8_length(text, i, &prefix)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += prefix;
        }
    }
    return out;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\x{:02x}", b);
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
            // Only the second byte is printed, as it equals the code point: C2 85 becomes \x85.
            out += fmt::format("\\x{:02x}", next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string escape_text(std::string_view text) {
    std::string valid;  // the text with each byte that is no UTF-8 written as \xNN
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = utf8_length(text, i)) {
            valid.append(text.substr(i, n));
            i += n;
        } else {
            valid += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            // Moves one byte, not a whole prefix, so each bad byte gets its own escape: E2 82 41
            // becomes \xe2\x82A.
            ++i;
        }
    }
    return escape_controls(valid);
}

std::string_view path_file_name(std::string_view path) {
    const std::size_t sep = path.find_last_of("/\\");
    if (sep != std::string_view::npos) return path.substr(sep + 1);
    // Reached only without a separator: "C:a.bin" gives "a.bin", while a path ending in a
    // separator has already returned an empty name.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return path.substr(2);
    }
    return path;
}

}  // namespace korvelin
