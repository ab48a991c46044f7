/*
 * Parses a PS-X EXE header, draws it as a text box, and holds the UTF-8 helpers that make its
 * bytes printable. parse() walks the numeric fields in file order and passes id and marker through
 * decode_utf8(), so both hold valid UTF-8 before header_box() escapes their control characters on
 * request. utf8_sequence() is the one judge of well-formed bytes; decode_utf8() replaces what it
 * rejects, while escape_text() spells it out in hexadecimal.
 */
#include "psx_header.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace korvelin {
namespace {

// A little-endian field; bytes beyond the end of the data read as zero.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The byte is widened before the shift; as a promoted int, a top byte of 0x80 or more
        // would be shifted into the sign bit.
        if (offset + i < data.size()) v |= std::uint32_t{data[offset + i]} << (8 * i);
    }
    return v;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is ill-formed. On failure
// `used` is the length of its longest well-formed prefix (at least 1): one U+FFFD replaces it.
std::size_t utf8_sequence(std::span<const std::uint8_t> s, std::size_t i, std::size_t& used) {
    const std::uint8_t b = s[i];
    used = 1;
    if (b < 0x80) return 1;
    std::size_t n = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        // The narrowed second byte rules out overlong forms after E0 and the surrogates
        // U+D800..U+DFFF after ED.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        // In the same way F0 excludes overlong forms and F4 stops at U+10FFFF.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        const std::uint8_t c = s[i + k];
        const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return 0;
        // For E2 82 41 the loop accepts 82 and fails on 41, leaving `used` at 2: one U+FFFD stands
        // for the first two bytes and 41 is read afresh.
        used = k + 1;
    }
    return n;
}

}  // namespace

bool PSXHeader::is_executable(std::span<const std::uint8_t> data) {
    return data.size() >= EXE_MAGIC.size() &&
           std::memcmp(data.data(), EXE_MAGIC.data(), EXE_MAGIC.size()) == 0;
}

std::size_t marker_length(std::span<const std::uint8_t> data) {
    if (data.size() <= MARKER_OFFSET) return 0;
    const void* zero = std::memchr(data.data() + MARKER_OFFSET, 0, data.size() - MARKER_OFFSET);
    if (!zero) return 0;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data.data());
    return std::min(at - MARKER_OFFSET, MARKER_MAX);
}

PSXHeader PSXHeader::parse(std::span<const std::uint8_t> data) {
    PSXHeader h;
    h.id = decode_utf8(data.first(std::min(data.size(), EXE_MAGIC.size())));
    // The order here is the file layout, as each entry takes the next four bytes: 17 fields from
    // offset 8 end at 76, where the marker starts.
    std::uint32_t* const fields[] = {&h.text,   &h.data,   &h.pc0,    &h.gp0,    &h.t_addr,
                                     &h.t_size, &h.d_addr, &h.d_size, &h.b_addr, &h.b_size,
                                     &h.s_addr, &h.s_size, &h.sp,     &h.fp,     &h.gp,
                                     &h.ret,    &h.base};
    std::size_t offset = EXE_MAGIC.size();
    for (std::uint32_t* f : fields) {
        *f = read_u32(data, offset);
        offset += 4;
    }
    h.marker = decode_utf8(data.subspan(std::min(data.size(), MARKER_OFFSET), marker_length(data)));
    return h;
}

std::string decode_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t used = 0;
        if (const std::size_t n = utf8_sequence(bytes, i, used)) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // `used` is at least 1, so the loop moves on even over a byte that can start nothing.
            i += used;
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
            // Both bytes become one escape of the code point: C2 85 is written \x85.
            out += fmt::format("\\x{:02x}", next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string escape_text(std::string_view text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    std::string valid;  // the text with each byte that is no UTF-8 written as \xNN
    valid.reserve(text.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t used = 0;
        if (const std::size_t n = utf8_sequence(bytes, i, used)) {
            valid.append(text.substr(i, n));
            i += n;
        } else {
            valid += fmt::format("\\x{:02x}", bytes[i]);
            // One byte at a time, not `used`, so that each rejected byte stays visible: a cut-off
            // E2 82 gives \xe2\x82.
            ++i;
        }
    }
    // Runs last: the escapes added above are printable ASCII and pass through unchanged.
    return escape_controls(valid);
}

std::string header_box(const PSXHeader& h, bool escape) {
    const std::string id = escape ? escape_controls(h.id) : h.id;
    const std::string marker = escape ? escape_controls(h.marker) : h.marker;
    return fmt::format(
        "              #------------------#------------------#\n"
        "| Playstation | magic : {} | pc0   : {:08X} |\n"
        "| Executable  | t_addr: {:08X} | t_size: {:08X} |\n"
        "| Information | s_addr: {:08X} | s_size: {:08X} |\n"
        "              #------------------#------------------#\n"
        "| {}",
        id, h.pc0, h.t_addr, h.t_size, h.s_addr, h.s_size, marker);
}

}  // namespace korvelin
