/*
 * Reads the PS-X EXE header into a PSXHeader and prints it as a text box. Both directions go
 * through EXE_FIELDS: parse() stores each number through the row's member pointer and box_cell()
 * reads it back the same way, so a field's name and place are stated once.
 */
#include "psx_header.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "text.hpp"

namespace korvelin {
namespace {

// A little-endian field; bytes beyond the end of the data read as zero.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Tested per byte, so a field cut off after the bytes 34 12 still reads as 0x1234.
        if (offset + i < data.size()) v |= std::uint32_t{data[offset + i]} << (8 * i);
    }
    return v;
}

}  // namespace

bool PSXHeader::is_executable(std::span<const std::uint8_t> data) {
    return data.size() >= EXE_MAGIC.size() &&
           std::memcmp(data.data(), EXE_MAGIC.data(), EXE_MAGIC.size()) == 0;
}

std::size_t marker_length(std::span<const std::uint8_t> data) {
    // Keeps the unsigned subtraction below from wrapping on short data.
    if (data.size() <= MARKER_OFFSET) return 0;
    const void* zero = std::memchr(data.data() + MARKER_OFFSET, 0, data.size() - MARKER_OFFSET);
    if (!zero) return 0;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data.data());
    return std::min(at - MARKER_OFFSET, MARKER_MAX);
}

PSXHeader PSXHeader::parse(std::span<const std::uint8_t> data) {
    PSXHeader h;
    h.id = decode_utf8(data.first(std::min(data.size(), EXE_MAGIC.size())));
    for (const ExeField& f : EXE_FIELDS) h.*f.member = read_u32(data, f.offset);
    // On data shorter than the marker offset the start is clamped to the end, since subspan() past
    // it is undefined; the length is then 0.
    h.marker = decode_utf8(data.subspan(std::min(data.size(), MARKER_OFFSET), marker_length(data)));
    return h;
}

namespace {

// "pc0   : 80010000": a field's name, padded, and its value.
std::string box_cell(const PSXHeader& h, const ExeField& f) {
    return fmt::format("{:<6}: {:08X}", f.name, h.*f.member);
}

}  // namespace

std::string header_box(const PSXHeader& h, bool escape) {
    const std::string id = escape ? escape_controls(h.id) : h.id;
    const std::string marker = escape ? escape_controls(h.marker) : h.marker;
    // The names must be rows of EXE_FIELDS: exe_field() throws for one that is not when the call
    // runs outside a constant expression.
    return fmt::format(
        "              #------------------#------------------#\n"
        "| Playstation | magic : {} | {} |\n"
        "| Executable  | {} | {} |\n"
        "| Information | {} | {} |\n"
        "              #------------------#------------------#\n"
        "| {}",
        id, box_cell(h, exe_field("pc0")), box_cell(h, exe_field("t_addr")),
        box_cell(h, exe_field("t_size")), box_cell(h, exe_field("s_addr")),
        box_cell(h, exe_field("s_size")), marker);
}

}  // namespace korvelin
