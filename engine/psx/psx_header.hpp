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

// One field of the header: its name (as the header box and the assembler form's header data
// name it), where it lies, and the member it is read into.
struct ExeField {
    std::string_view name;
    std::uint16_t offset;
    std::uint8_t size;
    std::uint32_t PSXHeader::*member;
};

// The numeric fields of the header, in file order: the one list of them that the parser, the
// header box, the assembler form and the library read.
inline constexpr ExeField EXE_FIELDS[] = {
    {"text", 0x08, 4, &PSXHeader::text},     {"data", 0x0C, 4, &PSXHeader::data},
    {"pc0", 0x10, 4, &PSXHeader::pc0},       {"gp0", 0x14, 4, &PSXHeader::gp0},
    {"t_addr", 0x18, 4, &PSXHeader::t_addr}, {"t_size", 0x1C, 4, &PSXHeader::t_size},
    {"d_addr", 0x20, 4, &PSXHeader::d_addr}, {"d_size", 0x24, 4, &PSXHeader::d_size},
    {"b_addr", 0x28, 4, &PSXHeader::b_addr}, {"b_size", 0x2C, 4, &PSXHeader::b_size},
    {"s_addr", 0x30, 4, &PSXHeader::s_addr}, {"s_size", 0x34, 4, &PSXHeader::s_size},
    {"sp", 0x38, 4, &PSXHeader::sp},         {"fp", 0x3C, 4, &PSXHeader::fp},
    {"gp", 0x40, 4, &PSXHeader::gp},         {"ret", 0x44, 4, &PSXHeader::ret},
    {"base", 0x48, 4, &PSXHeader::base},
};

// The field of a name; a name that is none does not compile where it is a constant.
constexpr const ExeField& exe_field(std::string_view name) {
    for (const ExeField& f : EXE_FIELDS)
        if (f.name == name) return f;
    throw "no field of that name";
}

constexpr bool exe_fields_contiguous() {
    std::size_t at = EXE_MAGIC.size();
    for (const ExeField& f : EXE_FIELDS) {
        if (f.offset != at || f.size != 4) return false;
        at += f.size;
    }
    return at == MARKER_OFFSET;  // the marker follows the last
}
static_assert(exe_fields_contiguous());

// Length of the marker: up to the first zero byte at or after offset 76 anywhere in the data,
// limited to MARKER_MAX; 0 when no zero byte follows.
std::size_t marker_length(std::span<const std::uint8_t> data);

// The six-line header box, lines joined by "\n" with none after the last. With
// escape set, control characters of the id and marker are escaped.
std::string header_box(const PSXHeader& header, bool escape = false);

}  // namespace korvelin
