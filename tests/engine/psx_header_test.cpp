/*
 * Builds PS-X EXE headers byte by byte and checks how they are parsed, drawn as a text box and
 * escaped. exe_header makes a zero-filled header with known field values, put_text and with lay a
 * marker text over it at offset 76, and the tests pass the bytes to PSXHeader::parse. The parsed
 * header then goes to header_box, whose second argument decides whether control characters in the
 * marker are escaped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "psx_header.hpp"
#include "text.hpp"

namespace korvelin {
namespace {

// The size must be at least 8, because the magic is copied without a check. The fields after it
// are cut at the end of the data instead, so a small size gives a truncated header.
std::vector<std::uint8_t> exe_header(std::size_t size = 2048) {
    std::vector<std::uint8_t> d(size, 0);
    std::memcpy(d.data(), "PS-X EXE", 8);
    auto put = [&](std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            if (off + i < d.size()) d[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(exe_field("pc0").offset, 0x80010000);
    put(exe_field("t_addr").offset, 0x80010000);
    put(exe_field("t_size").offset, 0x800);
    put(exe_field("s_addr").offset, 0x801FFFF0);
    put(exe_field("s_size").offset, 0x10);
    return d;
}

void put_text(std::vector<std::uint8_t>& d, std::size_t off, std::string_view s) {
    if (d.size() < off + s.size()) d.resize(off + s.size());
    std::memcpy(d.data() + off, s.data(), s.size());
}

TEST(PSXHeader, ParsesFieldsAndBox) {
    auto d = exe_header();
    put_text(d, 76, "Sony Computer Entertainment Inc. for Europe area");
    ASSERT_TRUE(PSXHeader::is_executable(d));
    const PSXHeader h = PSXHeader::parse(d);
    EXPECT_EQ(h.id, "PS-X EXE");
    EXPECT_EQ(h.t_addr, 0x80010000u);
    EXPECT_EQ(h.t_size, 0x800u);
    EXPECT_EQ(header_box(h),
              "              #------------------#------------------#\n"
              "| Playstation | magic : PS-X EXE | pc0   : 80010000 |\n"
              "| Executable  | t_addr: 80010000 | t_size: 00000800 |\n"
              "| Information | s_addr: 801FFFF0 | s_size: 00000010 |\n"
              "              #------------------#------------------#\n"
              "| Sony Computer Entertainment Inc. for Europe area");
}

struct MarkerCase {
    const char* what;
    std::vector<std::uint8_t> data;
    std::string marker;
};

std::vector<std::uint8_t> with(std::vector<std::uint8_t> d, std::size_t off, std::string_view s) {
    put_text(d, off, s);
    return d;
}

TEST(PSXHeader, Marker) {
    std::vector<std::uint8_t> no_nul = exe_header();
    std::fill(no_nul.begin() + 76, no_nul.end(), 'A');
    std::vector<std::uint8_t> nul_in_code = no_nul;
    nul_in_code.resize(4000, 'B');
    nul_in_code.push_back(0);
    std::vector<std::uint8_t> nul_at_2047 = no_nul;
    nul_at_2047[2047] = 0;
    // The marker runs from offset 76 to the first zero byte but not past the 2048-byte header,
    // hence 2048 - 76 = 1972 characters and, with the zero at 2047, 1971. Data without any zero
    // byte gives an empty marker. Each malformed UTF-8 sequence becomes one U+FFFD: \xE2\x82 is a
    // single cut-off sequence, while the '(' after \xC3 is kept.
    const MarkerCase cases[] = {
        {"plain", with(exe_header(), 76, "Hello"), "Hello"},
        {"empty", exe_header(), ""},
        {"no zero byte anywhere", no_nul, ""},
        {"zero byte past the header: limited", nul_in_code, std::string(1972, 'A')},
        {"zero byte at the header's end", nul_at_2047, std::string(1971, 'A')},
        {"invalid UTF-8",
         with(exe_header(), 76,
              "a\xFF"
              "b\xC3(\xE2\x82"),
         "a\uFFFDb\uFFFD(\uFFFD"},
        {"valid UTF-8", with(exe_header(), 76, "caf\xC3\xA9"), "caf\xC3\xA9"},
        {"data ends at the marker", exe_header(76), ""},
        {"shorter than the fields", exe_header(20), ""},
    };
    for (const MarkerCase& c : cases) {
        EXPECT_EQ(PSXHeader::parse(c.data).marker, c.marker) << c.what;
    }
}

TEST(PSXHeader, ShortDataReadsMissingFieldsAsZero) {
    // The two bytes of t_size that remain are its low ones, 00 08, so it still reads as 0x800,
    // while s_addr lies wholly past the end and reads as 0.
    const PSXHeader h = PSXHeader::parse(exe_header(30));  // t_size cut after 2 bytes
    EXPECT_EQ(h.pc0, 0x80010000u);
    EXPECT_EQ(h.t_addr, 0x80010000u);
    EXPECT_EQ(h.t_size, 0x800u);
    EXPECT_EQ(h.s_addr, 0u);
    EXPECT_EQ(PSXHeader::parse(exe_header(8)).t_addr, 0u);
    EXPECT_FALSE(PSXHeader::is_executable(std::vector<std::uint8_t>{'P', 'S', '-', 'X'}));
}

TEST(PSXHeader, EscapesControlCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\x9b2J"},
        {"\xC2\xA0nbsp \xC3\xA9", "\xC2\xA0nbsp \xC3\xA9"},
        {"\uFFFD", "\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;

    auto d = with(exe_header(), 76, "\x1b[2J");
    const PSXHeader h = PSXHeader::parse(d);
    // The marker is the box's last line, so the text after the last line break is all that the
    // flag changes here.
    EXPECT_EQ(header_box(h, true).substr(header_box(h, true).rfind('\n') + 1), "| \\x1b[2J");
    EXPECT_EQ(header_box(h, false).substr(header_box(h, false).rfind('\n') + 1), "| \x1b[2J");
}

}  // namespace
}  // namespace korvelin
