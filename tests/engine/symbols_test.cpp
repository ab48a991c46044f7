/*
 * Checks how lines of text become names for addresses in a SymbolTable, and how such names are
 * written out again. Text goes in through add_text() or add_file(), which return warnings for
 * names they pass over and throw for a refused line or an unreadable file; the tests then look at
 * the table by address, by name and in sorted order. Calls on one table add up and the first name
 * of an address stays, so the order of the calls matters. Single lines come first, then names
 * meeting across texts, then inputs large enough to be read in pieces, which must give the results
 * and line numbers of a small one.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asm_form.hpp"
#include "process.hpp"
#include "symbols.hpp"

namespace korvelin {
namespace {

struct Accepted {
    std::string line;
    std::uint32_t address;
    std::string name;
    // A line without a type attribute leaves the kind at this default.
    SymbolKind kind = SymbolKind::any;
};

TEST(SymbolLines, EachFormReadsItsLines) {
    // Some rows mark a border that a refused line lies just beyond. 'A0' is a name while 'a0' is a
    // register; label_0x80010000 is accepted because it stands at its own address. Leading zeros
    // do not count towards the 32 bits, and 2147549184 is 0x80010000 in decimal.
    const Accepted cases[] = {
        // plain map
        {"80010000 main", 0x80010000, "main"},
        {"0x80010000 main", 0x80010000, "main"},
        {"0X8001000a main", 0x8001000A, "main"},
        {"  80010000\tmain\t ", 0x80010000, "main"},
        {"80010000 main # entry", 0x80010000, "main"},
        {"80010000 main ; entry", 0x80010000, "main"},
        {"80010000 main // entry", 0x80010000, "main"},
        {"80010000 main\r", 0x80010000, "main"},
        {"0 reset", 0, "reset"},
        {"FFFFFFFF last", 0xFFFFFFFF, "last"},
        {"0000000000000000080010000 main", 0x80010000, "main"},
        {"80010000 .L80010000", 0x80010000, ".L80010000"},
        {"80010000 _Z4initv", 0x80010000, "_Z4initv"},
        {"80010000 a$b", 0x80010000, "a$b"},
        {"80010000 A0", 0x80010000, "A0"},
        {"80010000 func_0x80010000", 0x80010000, "func_0x80010000"},
        {"80010000 label_0x80010000", 0x80010000, "label_0x80010000"},
        {"80010000 label_0x8002000a", 0x80010000, "label_0x8002000a"},      // not a generated name
        {"80010000 label_0x0080020000", 0x80010000, "label_0x0080020000"},  // nor this
        {"80010000 .text2", 0x80010000, ".text2"},
        {"80010000 .rodata", 0x80010000, ".rodata"},
        {"80010000 " + std::string(MAX_NAME_LENGTH, 'n'), 0x80010000,
         std::string(MAX_NAME_LENGTH, 'n')},
        // symbol_addrs
        {"main = 0x80010000;", 0x80010000, "main"},
        {"main=0x80010000;", 0x80010000, "main"},
        {"  main  =  0x80010000  ;  ", 0x80010000, "main"},
        {"main = 0x80010000; // type:func size:0x40", 0x80010000, "main", SymbolKind::function},
        {"main = 0x80010000; //type:func", 0x80010000, "main", SymbolKind::function},
        {"loop = 0x80010010; // type:label", 0x80010010, "loop", SymbolKind::label},
        {"case1 = 0x80010010; // type:jtbl_label", 0x80010010, "case1", SymbolKind::label},
        {"table = 0x80012340; // type:jtbl size:0x10", 0x80012340, "table", SymbolKind::data},
        {"gSave = 0x80012345; // size:0x4 type:s32 rom:0x1234", 0x80012345, "gSave",
         SymbolKind::data},
        {"main = 0x80010000; # note", 0x80010000, "main"},
        {"main = 2147549184; // type:func", 0x80010000, "main", SymbolKind::function},
        {"main = 0;", 0, "main"},
        {"main = 0x80010000; // ignore:false", 0x80010000, "main"},
        {"main = 0x80010000; // allow_duplicated:True", 0x80010000, "main"},
        // a '=' in a comment leaves a plain map line as it is
        {"80010060 print # size=0xC", 0x80010060, "print"},
        {"80010060 print ; a = b;", 0x80010060, "print"},
        {"80010060 print // x=1", 0x80010060, "print"},
        // an ld map's symbol line, also outside a whole ld map
        {"                0x80010000                main", 0x80010000, "main"},
    };
    for (const Accepted& c : cases) {
        SymbolTable table;
        SCOPED_TRACE(c.line);
        // An empty result means that no warning was given; a refused line would throw instead.
        EXPECT_TRUE(table.add_text(c.line, "test.map").empty());
        ASSERT_EQ(table.size(), 1u);
        const Symbol* s = table.find(c.address);
        // An assertion rather than an expectation, because the next lines go through the pointer.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name, c.name);
        EXPECT_EQ(s->kind, c.kind);
        // The table is searched both ways, by address above and by name here, and both have to
        // agree on the one entry.
        ASSERT_NE(table.address_of(c.name), nullptr);
        EXPECT_EQ(*table.address_of(c.name), c.address);
    }
}

// A lone carriage return before the line end counts as a blank line, and a comment sign may follow
// spaces. Text without names is accepted without a warning.
TEST(SymbolLines, BlankLinesAndCommentsAreSkipped) {
    SymbolTable table;
    EXPECT_TRUE(table.add_text("\n   \n\t\n# a\n// b\n; c\n  # d\n\r\n", "test.map").empty());
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(table.add_text("", "empty.map").empty());
    EXPECT_TRUE(table.empty());
}

TEST(SymbolLines, ByteOrderMarkAndLastLineWithoutLineEnd) {
    SymbolTable table;
    // The byte-order mark is a literal of its own because a hex escape takes in all hex digits
    // that follow: joined up, \xBF would run on into 80010000.
    table.add_text(
        "\xEF\xBB\xBF"
        "80010000 main\r\n80010060 print",
        "test.map");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find(0x80010060)->name, "print");
}

struct Refused {
    std::string line;
    std::string reason;  // a part of the reason
};

TEST(SymbolLines, RefusedLinesSayWhy) {
    // Columns count from 1: in '80010000 ma\x01in' the address and the space fill 1 to 9, so the
    // control character stands in 12. The row with a null byte gives its length, 13, since a
    // string made from the bare literal would end at the null. The UTF-8 rows cover an overlong
    // form, a surrogate, a value past U+10FFFF and a cut sequence, inside comments too, so the
    // encoding is checked before a comment is dropped.
    const Refused cases[] = {
        {"main", "'main' is no symbol line"},
        {"main 80010000", "no symbol line"},
        {"80010000", "no name after the address"},
        {"80010000 # a comment", "no name after the address"},
        {"80010000 main 0x40", "'0x40' after the name is not a comment"},
        {"100000000 big", "address '100000000' is outside 32 bits"},
        {"0x1FFFFFFFF big", "outside 32 bits"},
        {"FFFFFFFFFFFFFFFFFFFF big", "outside 32 bits"},
        {"main = 8001000A;", "'8001000A' is not an address (0x and hex digits, or decimal"},
        {"main = 0x;", "not an address"},
        {"main = -1;", "not an address"},
        {"main = 4294967296;", "address '4294967296' is outside 32 bits"},
        {"main = 0x80010000", "';' is missing"},
        {"= 0x80010000;", "no name before '='"},
        {"main = 0x80010000; type:func", "after ';' is not a comment"},
        {"main = 0x100000000;", "outside 32 bits"},
        {"two words = 0x80010000;", "' ' is not a letter, digit, '_', '.' or '$'"},
        {"80010000 9lives", "must begin with a letter, '_' or '.'"},
        {"80010000 $x", "must begin with a letter"},
        {"80010000 foo::bar", "':' is not a letter"},
        {"80010000 name,x", "',' is not a letter"},
        {"80010000 na\xC3\xAFve", "a character outside ASCII"},
        {"80010000 a0", "'a0' cannot be a label: it is a register name"},
        {"80010000 zr", "register name"},
        {"80010000 .", "name '.' cannot be a label"},
        {"80010000 label_0x80020000",
         "the generated name of 0x80020000, not a name for 0x80010000"},
        {"80010000 func_0x8001000C", "generated name of 0x8001000C"},
        {"80010000 label_0x100000000", "generated name of 0x100000000, not a name for 0x80010000"},
        {"80010000 func_0xFFFFFFFFFFFFFFF0", "generated name of 0xFFFFFFFFFFFFFFF0"},
        {"80010000 .text", "name '.text' cannot be a label: it is the name of a section"},
        {"80010000 .data", "name of a section"},
        {".bss = 0x80010000;", "name of a section"},
        {"80010000 " + std::string(gas::SECTION), "name of a section"},
        {"80010000 pr\xEF\xBB\xBFint", "name 'pr\\uFEFFint' cannot be a label"},
        {"80010000 a\xE2\x80\x8F"
         "b",
         "'a\\u200Fb'"},
        {"80010000 " + std::string(10000, 'n'), "a name of 10000 bytes is longer than the 255"},
        {"80010000 " + std::string(MAX_NAME_LENGTH + 1, 'n'), "256 bytes"},
        {"80010000 ma\x01in", "control character 0x01 in column 12"},
        {"80010000 main\x1B[2J", "control character 0x1B"},
        {"80010000 main\x7F", "control character 0x7F"},
        {"80010000 main\rx", "control character 0x0D"},
        {std::string("80010000 m\0in", 13), "control character 0x00"},
        {"80010000 \xFF", "not UTF-8 text in column 10"},
        {"# \xC0\x80 overlong", "not UTF-8 text in column 3"},
        {"# \xED\xA0\x80 surrogate", "not UTF-8"},
        {"# \xF4\x90\x80\x80 above U+10FFFF", "not UTF-8"},
        {"# \xE2\x82", "not UTF-8"},
    };
    for (const Refused& c : cases) {
        SymbolTable table;
        // Cuts the trace for the row with a name of 10000 bytes.
        SCOPED_TRACE(c.line.size() > 80 ? c.line.substr(0, 80) : c.line);
        try {
            table.add_text(c.line, "test.map");
            ADD_FAILURE() << "accepted";
        } catch (const SymbolFileError& e) {
            EXPECT_EQ(e.path(), "test.map");
            EXPECT_EQ(e.line(), 1u);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            // what() is made of the path, the line and the reason, so callers can print it as it
            // stands.
            EXPECT_EQ(std::string(e.what()), "test.map:1: " + e.reason());
            EXPECT_LT(e.reason().size(), 200u) << "a long line is not quoted whole";
        }
    }
}

// Characters outside ASCII are refused in names only; in a comment they pass as long as they are
// valid UTF-8.
TEST(SymbolLines, ValidTextInACommentIsKept) {
    SymbolTable table;
    table.add_text("80010000 main # naïve, 日本\n", "test.map");
    EXPECT_EQ(table.size(), 1u);
}

SymbolFileError refusal(SymbolTable& table, std::string_view text, const std::string& path) {
    try {
        table.add_text(text, path);
    } catch (const SymbolFileError& e) {
        return e;
    }
    ADD_FAILURE() << "accepted";
    return SymbolFileError(path, 0, "");
}

TEST(SymbolTable, SecondNameOfAnAddressIsAWarningAndTheFirstWins) {
    SymbolTable table;
    const auto warnings = table.add_text("80010000 main\n80010000 start\n", "a.map");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].path, "a.map");
    EXPECT_EQ(warnings[0].line, 2u);
    EXPECT_EQ(warnings[0].text(),
              "a.map:2: 0x80010000 already has the name 'main' (a.map:1); 'start' is not used");
    EXPECT_EQ(table.find(0x80010000)->name, "main");
    // The name not used must be missing from the look-up by name as well, or it would lead to an
    // address that answers with another name.
    EXPECT_EQ(table.address_of("start"), nullptr);
}

// Two names for one address give a warning, but one name for two addresses is an error, since a
// label can stand in one place only. Both messages give the file and line of the earlier entry,
// even when it came from another call.
TEST(SymbolTable, FilesAddUpAndConflictsReachAcrossThem) {
    SymbolTable table;
    EXPECT_TRUE(table.add_text("80010000 main\n", "a.map").empty());
    EXPECT_TRUE(table.add_text("print = 0x80010060; // type:func\n", "b.txt").empty());
    EXPECT_EQ(table.size(), 2u);
    const auto warnings = table.add_text("0x80010060 puts\n", "c.map");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].reason.find("(b.txt:1)"), std::string::npos);
    const SymbolFileError e = refusal(table, "\n80020000 main\n", "d.map");
    EXPECT_EQ(e.what(),
              std::string("d.map:2: name 'main' is already the name of 0x80010000 (a.map:1)"));
}

// The pair is compared by its address and name, not by the form of the line or the file it came
// from.
TEST(SymbolTable, TheSamePairAgainIsNoConflict) {
    SymbolTable table;
    EXPECT_TRUE(table.add_text("80010000 main\nmain = 0x80010000;\n", "a.map").empty());
    EXPECT_TRUE(table.add_text("80010000 main\n", "a.map").empty());
    EXPECT_EQ(table.size(), 1u);
}

TEST(SymbolTable, SortedByAddress) {
    SymbolTable table;
    // Address 0 has to come first: compared as signed numbers, those from 0x80000000 up would sort
    // before it.
    table.add_text("80010060 print\n8001006C divide\n80010000 main\n0 reset\n", "a.map");
    std::vector<std::string> names;
    for (const Symbol* s : table.sorted()) names.emplace_back(s->name);
    EXPECT_EQ(names, (std::vector<std::string>{"reset", "main", "print", "divide"}));
}

// The start of a map from GNU ld 2.40 for mipsel, cut short.
constexpr std::string_view LD_MAP = R"(
Memory Configuration

Name             Origin             Length             Attributes
*default*        0x00000000         0xffffffff

Linker script and memory map

Address of section .text set to 0x80010000
LOAD a.o
                [!provide]                        PROVIDE (__executable_start = SEGMENT_START ("text-segment", 0x400000))
                0x004000d4                        . = (SEGMENT_START ("text-segment", 0x400000) + SIZEOF_HEADERS)

.MIPS.abiflags  0x004000d8       0x18
 *(.MIPS.abiflags)
 .MIPS.abiflags
                0x004000d8       0x18 a.o

.text           0x80010000       0x20
 *(.text .stub .text.* .gnu.linkonce.t.*)
 .text          0x80010000       0x20 a.o
                0x80010000                main
                0x80010018                helper
 *fill*         0x80010020        0x0 
                0x80020030                _gp = (ALIGN (0x10) + 0x7ff0)

.data           0x80020020       0x10
                0x80020020                gData
                0x00000000       0x10
OUTPUT(a.elf elf32-tradlittlemips)
)";

// Of the lines with an address, only those with a bare name after it count: the assignment to _gp,
// the section lines and the sizes give nothing. The raw string begins with a line end, so the
// heading is recognised on the second line too.
TEST(SymbolTable, AWholeLdMapGivesItsSymbolLines) {
    SymbolTable table;
    EXPECT_TRUE(table.add_text(LD_MAP, "a.map").empty());
    std::vector<std::string> names;
    for (const Symbol* s : table.sorted())
        names.push_back(fmt::format("{:08X} {}", s->address, s->name));
    EXPECT_EQ(names,
              (std::vector<std::string>{"80010000 main", "80010018 helper", "80020020 gData"}));
}

// A refused line of a longer file: the error names its line, counting blank and comment lines.
TEST(SymbolTable, TheErrorNamesTheRefusedLine) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t line;
        std::string reason;  // a part of it
    };
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
    // The third row has a section line that would be passed over in an ld map. Without a heading
    // before it, the same line is refused.
    const Case cases[] = {
        {"counting_blank_and_comment_lines",
         "80010000 main\n\n# note\n80010060 print\nno symbol here\n", 5, "no symbol line"},
        {"a_bad_symbol_of_an_ld_map",
         "Archive member included to satisfy reference by file (symbol)\n\n"
         "                0x80010000                a0\n",
         3, "register name"},
        {"ld_map_lines_outside_an_ld_map",
         "80010000 main\n .text          0x80010000       0x20 a.o\n", 2, "no symbol line"},
        {"a_binary_file_on_its_first_line", binary, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolTable table;
        // A new table for each case keeps an earlier case's names from causing conflicts here.
        const SymbolFileError e = refusal(table, c.text, "game.map");
        EXPECT_EQ(e.line(), c.line);
        EXPECT_TRUE(std::string(e.what()).starts_with(fmt::format("game.map:{}: ", c.line)));
        EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
    }
}

// ld writes C++ names demangled; each is passed over, with one warning for the file.
TEST(SymbolTable, DemangledNamesOfAnLdMapArePassedOverWithOneWarning) {
    SymbolTable table;
    const auto warnings = table.add_text(
        "Memory Configuration\n\n"
        "                0x80010000                main\n"
        "                0x80010060                foo(int)\n"
        "                0x80010070                foo(int, char)\n"
        "                0x80010080                ns::bar\n"
        "                0x80010090                . = ALIGN (0x4)\n"
        "                0x800100A0                helper\n",
        "a.map");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text(),
              "a.map:4: 'foo(int)' is a demangled C++ name, which is no label; 3 such names are "
              "not used (a map of a program linked with --no-demangle has their labels)");
    std::vector<std::string> names;
    for (const Symbol* sym : table.sorted()) names.emplace_back(sym->name);
    EXPECT_EQ(names, (std::vector<std::string>{"main", "helper"}));
}

// The attributes of symbol_addrs comments that decide whether a name is applied.
TEST(SymbolTable, SymbolAddrsAttributesDecideWhatIsApplied) {
    // The second line would give a warning and the third an error for its name, but ignore:true
    // drops both before that. allow_duplicated silences the clash of 'start' with main's address
    // and that of main with a second address; the earlier entry stays in both cases.
    const std::string text =
        "main = 0x80010000; // type:func\n"
        "D_80010000 = 0x80010000; // size:0x4 ignore:true\n"
        "9bad = 0x80010004; // ignore:true\n"
        "start = 0x80010000; // allow_duplicated:True\n"
        "main = 0x80020000; // allow_duplicated:True\n"
        "ovl_init = 0x80100000; // type:func segment:ovl1\n"
        "ovl_init2 = 0x80100000; // segment:ovl2\n"
        "ovl_run = 0x80100010; // segment:ovl1\n"
        "print = 0x80010060;\n";
    struct Case {
        const char* segment;
        std::vector<std::string> names;  // sorted by address
        std::string warning;
    };
    const Case cases[] = {
        {"",
         {"main", "print"},
         "a.map:6: 3 names of segments 'ovl1', 'ovl2' are not used: no segment was chosen"},
        {"ovl1",
         {"main", "print", "ovl_init", "ovl_run"},
         "a.map:7: 1 name of segment 'ovl2' is not used: the chosen segment is 'ovl1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        SymbolTable table;
        // The segment is chosen before the text is added, since the choice decides which of its
        // lines are applied.
        table.choose_segment(c.segment);
        const auto warnings = table.add_text(text, "a.map");
        // The count of one also shows that the ignored and duplicated lines give no warnings. With
        // ovl1 chosen, ovl_init2 does not clash with ovl_init at the same address, because its
        // segment is left out first.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].text(), c.warning);
        std::vector<std::string> names;
        for (const Symbol* sym : table.sorted()) names.emplace_back(sym->name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(*table.address_of("main"), 0x80010000u);
    }
}

TEST(SymbolTable, AMillionLines) {
    std::string text;
    constexpr std::uint32_t N = 1'000'000;
    // A line takes at most 17 bytes (8 digits, a space, 'f', 6 digits and the line end), so the
    // text never has to grow.
    text.reserve(N * 24);
    for (std::uint32_t i = 0; i < N; ++i)
        fmt::format_to(std::back_inserter(text), "{:08X} f{}\n", 0x80000000u + 4 * i, i);
    SymbolTable table;
    EXPECT_TRUE(table.add_text(text, "big.map").empty());
    EXPECT_EQ(table.size(), N);
    // Line i has the address 0x80000000 + 4 * i: 4 * 123456 is 0x78900, so f123456 is at
    // 0x80078900.
    EXPECT_EQ(table.find(0x80000000u + 4 * 123456)->name, "f123456");
}

// Names added a few at a time, as the table grows past the room of its look-ups' first sizes:
// every one is still found, each time.
TEST(SymbolTable, NamesAddedInTurnAreAllFound) {
    SymbolTable table;
    std::uint32_t added = 0;
    for (int batch = 0; batch < 12; ++batch) {
        std::string text;
        // The division comes before the shift, so the batches hold 97, 97, 194, 194 and so on up
        // to 3104 names, 12222 in all. 'added' runs on across batches, which keeps addresses and
        // names unique.
        for (int i = 0; i < 97 << batch / 2; ++i, ++added)
            fmt::format_to(std::back_inserter(text), "{:08X} f{}\n", 0x80010000u + 8 * added,
                           added);
        ASSERT_TRUE(table.add_text(text, "part.map").empty());
        // Goes back to the first name after each batch, since it is the older entries that a
        // growing look-up could lose.
        for (std::uint32_t i = 0; i < added; ++i) {
            const Symbol* s = table.find(0x80010000u + 8 * i);
            ASSERT_NE(s, nullptr) << "batch " << batch << ", name " << i;
            ASSERT_EQ(s->name, fmt::format("f{}", i));
            // Names are 8 bytes apart, so the address 4 past each one is free and the search for
            // it has to end without a result.
            ASSERT_EQ(table.find(0x80010004u + 8 * i), nullptr);
        }
    }
}

// A map large enough to be read in pieces on several threads, with lines put in at given line
// numbers: errors and warnings must name the same lines, first one first, as a small map does.
TEST(SymbolTable, ALargeMapReadsAsASmallOneDoes) {
    constexpr std::uint32_t N = 60'000;  // about 1.2 MB
    const auto large_map = [&](std::string heading, std::string_view format,
                               std::vector<std::pair<std::uint32_t, std::string>> put) {
        std::string text = std::move(heading);
        for (std::uint32_t line = text.empty() ? 1 : 2; line <= N; ++line) {
            if (!put.empty() && put.front().first == line) {
                text += put.front().second + "\n";
                put.erase(put.begin());
                continue;
            }
            // The format is a parameter and so not known at compile time, which fmt accepts only
            // when it is marked as a runtime format.
            text += fmt::format(fmt::runtime(format), 0x80000000u + 4 * line, line);
        }
        return text;
    };
    struct Case {
        std::vector<std::pair<std::uint32_t, std::string>> put;
        std::string error;  // what() of the refusal, empty for none
        std::string warning;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{{45'000, "no symbol here"}},
         "big.map:45000: 'no symbol here' is no symbol line: expected 'ADDRESS NAME', "
         "'NAME = 0xADDRESS;' or an ld map's '0xADDRESS NAME'",
         ""},
        {{{50'000, "90000000 f2"}},
         "big.map:50000: name 'f2' is already the name of 0x80000008 (big.map:2)",
         ""},
        {{{55'000, "8000000C other"}},
         "",
         "big.map:55000: 0x8000000C already has the name 'f3' (big.map:3); 'other' is not used"},
        {{{20'000, "90000000 f2"}, {59'000, "no symbol here"}},
         "big.map:20000: name 'f2' is already the name of 0x80000008 (big.map:2)",
         ""},
        {{{10'000, "8000000C other"}, {30'000, "80001000 \x01"}, {40'000, "90000000 f2"}},
         "big.map:30000: control character 0x01 in column 10; a symbol file is text",
         ""},
    };
    for (const Case& c : cases) {
        SymbolTable table;
        std::vector<SymbolWarning> warnings;
        std::string error;
        try {
            // The assignment happens only when add_text() returns, so after a refusal the list is
            // empty, even in the row that has a clash of addresses on an earlier line.
            warnings = table.add_text(large_map("", "{:08X} f{}\n", c.put), "big.map");
        } catch (const SymbolFileError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(warnings.empty() ? "" : warnings[0].text(), c.warning);
        if (error.empty()) {
            EXPECT_EQ(table.size(), N - c.put.size());
            EXPECT_EQ(table.find(0x80000000u + 4 * 59'999)->name, "f59999");
        }
    }
    // An ld map's heading tells every piece how to read its lines.
    SymbolTable table;
    EXPECT_TRUE(
        table
            .add_text(large_map("Memory Configuration\n", "                0x{:08X}    f{}\n",
                                {{58'000, " .text          0x80010000       0x20 a.o"}}),
                      "a.map")
            .empty());
    EXPECT_EQ(table.size(), N - 2);
}

// Maps of 512 KiB and more are read in pieces on several threads, each with room for the most
// symbols its lines can name: mostly blank lines with a few names, names packed as tightly as a
// line can hold one, and a refusal far into such a map, all as a small map reads them.
TEST(SymbolTable, LargeMapsOfFewOrDenseNamesReadAsSmallOnesDo) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t names;
        std::string error;  // what() of the refusal, empty for none
    };
    // 3 MiB of blank lines with a few names, or a line no format reads, at given lines.
    const auto sparse_map = [](std::vector<std::pair<std::uint32_t, std::string>> put) {
        std::string text;
        for (std::uint32_t line = 1; line <= 3'000'000; ++line) {
            // The text goes in before the line end, so the line keeps its number and the total
            // does not change.
            if (!put.empty() && put.front().first == line) {
                text += put.front().second;
                put.erase(put.begin());
            }
            text += '\n';
        }
        return text;
    };
    // The second and third addresses are 0x80000000 plus the line number: 700000 is 0xAAE60 and
    // 3000000 is 0x2DC6C0. The last name stands on the very last line, so the final piece has to
    // be read to its end.
    const std::string sparse = sparse_map(
        {{10, "80000010 n10"}, {700'000, "800AAE60 n700000"}, {3'000'000, "802DC6C0 n3000000"}});
    std::string dense;  // "0 a" again and again: three characters and a line end each
    // 2^18 lines of 4 bytes make 1 MiB. They all repeat one pair, which is no conflict, so a
    // single name is left.
    for (std::size_t i = 0; i < (std::size_t{1} << 18); ++i) dense += "0 a\n";
    const std::string refused = sparse_map({{10, "80000010 n10"}, {2'500'000, "no symbol"}});
    const Case cases[] = {
        {"blank_lines_and_a_few_names", sparse, 3, ""},
        {"names_as_dense_as_lines_can_be", dense, 1, ""},
        {"exactly_the_size_read_on_threads",
         std::string((std::size_t{1} << 19) - 9, '\n') + "0 first\n", 1, ""},
        {"a_refusal_among_blank_lines", refused, 0,
         "big.map:2500000: 'no symbol' is no symbol line: expected 'ADDRESS NAME', 'NAME = "
         "0xADDRESS;' "
         "or an ld map's '0xADDRESS NAME'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolTable table;
        std::string error;
        try {
            table.add_text(c.text, "big.map");
        } catch (const SymbolFileError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // After a refusal the size is not compared, so the count in that row plays no part.
        if (error.empty()) {
            EXPECT_EQ(table.size(), c.names);
        }
    }
    SymbolTable table;
    // The count alone would not show a name stored under a wrong address, so the one on the last
    // line is looked up as well.
    table.add_text(sparse, "big.map");
    ASSERT_NE(table.find(0x802DC6C0), nullptr);
    EXPECT_EQ(table.find(0x802DC6C0)->name, "n3000000");
}

// A folder of the test's own, made by mkdtemp so that no other run can share it.
class SymbolFiles : public ::testing::Test {
  protected:
    std::string path(const char* name) const { return (dir_ / name).string(); }
    void write(const char* name, std::string_view text) const {
        // The stream is a temporary that is closed at the end of the statement, so the file is
        // complete before a test reads it. Binary mode keeps the bytes as given.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    test::TempDir temp_;
    // Refers to the path held by temp_, so it has to be declared after it: members are initialised
    // in the order of their declaration.
    const std::filesystem::path& dir_ = temp_.path();
};

// A file that cannot be read is reported as a FileError with its errno, apart from the
// SymbolFileError for text that was read and refused.
TEST_F(SymbolFiles, UnreadableFilesAreFileErrors) {
    SymbolTable table;
    try {
        table.add_file(path("missing.map"));
        ADD_FAILURE() << "read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(e.errno_text(),
                  fmt::format("[Errno 2] No such file or directory: '{}'", path("missing.map")));
    }
    try {
        // Linux lets a folder be opened for reading and fails the read itself, so this takes
        // another path than the missing file above.
        table.add_file(dir_.string());
        ADD_FAILURE() << "read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EISDIR);
    }
}

TEST_F(SymbolFiles, WrittenMapReadsBackToTheSameNames) {
    SymbolTable table;
    table.add_text("print = 0x80010060; // type:func\n0x8001006C divide\n80010000 main\n", "a.map");
    // The pointers lead into the table, which therefore has to stay alive and unchanged up to the
    // last loop.
    const std::vector<const Symbol*> symbols = table.sorted();
    write_plain_map(path("out.map"), symbols);
    // Addresses are written as eight hex digits without 0x, in the order given. The type of print
    // is not written, so only addresses and names are compared after reading back.
    EXPECT_EQ(read("out.map"), "80010000 main\n80010060 print\n8001006C divide\n");
    SymbolTable back;
    EXPECT_TRUE(back.add_file(path("out.map")).empty());
    ASSERT_EQ(back.size(), table.size());
    for (const Symbol* s : symbols) {
        ASSERT_NE(back.find(s->address), nullptr);
        EXPECT_EQ(back.find(s->address)->name, s->name);
    }
}

// A file beyond the size read whole is read a slice at a time into one buffer: lines across
// the slices' ends, line numbers that go on from slice to slice, names that outlive the buffer,
// a first line that opens an ld map for every slice, and a refusal in a later slice.
TEST_F(SymbolFiles, AFileLargerThanASliceReadsAsASmallOneDoes) {
    constexpr std::uint32_t N = 2'000'000;                    // about 46 MB
    std::string text = "\xEF\xBB\xBFMemory Configuration\n";  // a byte-order mark first
    for (std::uint32_t line = 2; line <= N; ++line)
        fmt::format_to(std::back_inserter(text), "    0x{:08X}    fn_{:07}\n",
                       0x80000000u + 4 * line, line);
    write("big.map", text);
    SymbolTable table;
    EXPECT_TRUE(table.add_file(path("big.map")).empty());
    EXPECT_EQ(table.size(), N - 1);
    // The first and last names and one from the middle, so that early names are looked up after
    // the buffer was filled again by later slices.
    for (const std::uint32_t line : {2u, 1'500'000u, N}) {
        ASSERT_NE(table.find(0x80000000u + 4 * line), nullptr) << line;
        EXPECT_EQ(table.find(0x80000000u + 4 * line)->name, fmt::format("fn_{:07}", line));
    }
    const std::size_t at = text.find("fn_1900000");
    text.replace(at, 10, "a0        ");
    write("bad.map", text);
    SymbolTable bad;
    try {
        bad.add_file(path("bad.map"));
        ADD_FAILURE() << "accepted";
    } catch (const SymbolFileError& e) {
        EXPECT_EQ(e.line(), 1'900'000u);
    }
}

// A pipe is read a slice at a time too, its names copied.
TEST_F(SymbolFiles, APipeReadsAsAFileDoes) {
    const std::string fifo = path("map.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the pipe waits for the other end, so the writing needs its own thread while
    // add_file() reads. The temporary stream closes after the text, which ends the reading.
    std::thread writer(
        [&] { std::ofstream(fifo, std::ios::binary) << "80010000 main\n\n80010060 print"; });
    SymbolTable table;
    const auto warnings = table.add_file(fifo);
    // Joined before the first assertion, which could otherwise leave the test with the thread
    // still joinable and end the program.
    writer.join();
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find(0x80010060)->name, "print");
    EXPECT_EQ(*table.address_of("main"), 0x80010000u);
}

// A file of few names for its size is not kept whole; the names are copied first.
TEST_F(SymbolFiles, NamesOfAFileOfBlankLinesOutliveItsText) {
    // Over 100000 bytes hold one name of four letters, with blank lines on both sides of it.
    write("blank.map", std::string(100'000, '\n') + "80010000 main\n" + std::string(100, '\n'));
    SymbolTable table;
    table.add_file(path("blank.map"));
    // Adding a second text makes the table work on after the file's own text is no longer needed;
    // main must still be found by address and by name.
    table.add_text("80010060 print\n", "more.map");
    ASSERT_NE(table.find(0x80010000), nullptr);
    EXPECT_EQ(table.find(0x80010000)->name, "main");
    EXPECT_NE(table.address_of("main"), nullptr);
}

TEST_F(SymbolFiles, WritingToAMissingFolderFails) {
    // The list is empty, so the error has to come from opening the file and not from writing a
    // line.
    EXPECT_THROW(write_plain_map(path("no/such/folder.map"), {}), FileError);
}

}  // namespace
}  // namespace korvelin
