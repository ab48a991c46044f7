#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvelin {

inline constexpr std::string_view EXE_MAGIC = "PS-X EXE";
// Offset of the marker text and the longest marker that fits in the 2048-byte header.
inline constexpr std::size_t MARKER_OFFSET = 76;
inline constexpr std::size_t MARKER_MAX = 1972;

// The header of a PS-X EXE. Numbers are little-endian 32-bit fields.
struct PSXHeader {
    std::string id;  // the magic, as text
    std::uint32_t text = 0, data = 0, pc0 = 0, gp0 = 0, t_addr = 0, t_size = 0, d_addr = 0,
                  d_size = 0, b_addr = 0, b_size = 0, s_addr = 0, s_size = 0, sp = 0, fp = 0,
                  gp = 0, ret = 0, base = 0;
    std::string marker;  // UTF-8; undecodable bytes became U+FFFD

    // True when the data begins with the magic.
    static bool is_executable(std::span<const std::uint8_t> data);
    // Parses the header of data that begins with the magic. Fields beyond the end of short data
    // read as zero.
    static PSXHeader parse(std::span<const std::uint8_t> data);
};

// Length of the marker: up to the first zero byte at or after offset 76 anywhere in the data,
// limited to MARKER_MAX; 0 when no zero byte follows.
std::size_t marker_length(std::span<const std::uint8_t> data);

// Bytes as UTF-8 text; every ill-formed sequence becomes U+FFFD.
std::string decode_utf8(std::span<const std::uint8_t> bytes);

// C0 controls, DEL and C1 controls of UTF-8 text written as \xNN, so the text is safe to print
// on a terminal.
std::string escape_controls(std::string_view text);

// Any bytes as printable UTF-8 text: controls written as escape_controls() writes them, and each
// byte that is not part of a UTF-8 sequence as \xNN, so that the text stays valid UTF-8.
std::string escape_text(std::string_view text);

// The six-line header box, lines joined by "\n" with none after the last. With
// escape set, control characters of the id and marker are escaped.
std::string header_box(const PSXHeader& header, bool escape = false);

}  // namespace korvelin
