#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "symbols.hpp"

namespace korvelin {
namespace {

struct Accepted {
    std::string line;
    std::uint32_t address;
    std::string name;
    SymbolKind kind = SymbolKind::any;
};

TEST(SymbolLines, EachFormReadsItsLines) {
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
        {"80010000 label_0x8002000a", 0x80010000, "label_0x8002000a"},  // not a generated name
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
        {"D_80010000 = 0x80010000; // size:0x4 ignore:true", 0x80010000, "D_80010000"},
        {"main = 0x80010000; # note", 0x80010000, "main"},
        // an ld map's symbol line, also outside a whole ld map
        {"                0x80010000                main", 0x80010000, "main"},
    };
    for (const Accepted& c : cases) {
        SymbolTable table;
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(table.add_text(c.line, "test.map").empty());
        ASSERT_EQ(table.size(), 1u);
        const Symbol* s = table.find(c.address);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name, c.name);
        EXPECT_EQ(s->kind, c.kind);
        ASSERT_NE(table.address_of(c.name), nullptr);
        EXPECT_EQ(*table.address_of(c.name), c.address);
    }
}

TEST(SymbolLines, BlankLinesAndCommentsAreSkipped) {
    SymbolTable table;
    EXPECT_TRUE(table.add_text("\n   \n\t\n# a\n// b\n; c\n  # d\n\r\n", "test.map").empty());
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(table.add_text("", "empty.map").empty());
    EXPECT_TRUE(table.empty());
}

TEST(SymbolLines, ByteOrderMarkAndLastLineWithoutLineEnd) {
    SymbolTable table;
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
    const Refused cases[] = {
        {"main", "'main' is no symbol line"},
        {"main 80010000", "no symbol line"},
        {"80010000", "no name after the address"},
        {"80010000 # a comment", "no name after the address"},
        {"80010000 main 0x40", "'0x40' after the name is not a comment"},
        {"100000000 big", "address '100000000' is outside 32 bits"},
        {"0x1FFFFFFFF big", "outside 32 bits"},
        {"FFFFFFFFFFFFFFFFFFFF big", "outside 32 bits"},
        {"main = 80010000;", "'80010000' is not a 0x hex address"},
        {"main = 0x;", "not a 0x hex address"},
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
        SCOPED_TRACE(c.line.size() > 80 ? c.line.substr(0, 80) : c.line);
        try {
            table.add_text(c.line, "test.map");
            ADD_FAILURE() << "accepted";
        } catch (const SymbolFileError& e) {
            EXPECT_EQ(e.path(), "test.map");
            EXPECT_EQ(e.line(), 1u);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            EXPECT_EQ(std::string(e.what()), "test.map:1: " + e.reason());
            EXPECT_LT(e.reason().size(), 200u) << "a long line is not quoted whole";
        }
    }
}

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

TEST(SymbolTable, TheErrorNamesTheLineCountingBlankAndCommentLines) {
    SymbolTable table;
    const SymbolFileError e =
        refusal(table, "80010000 main\n\n# note\n80010060 print\nno symbol here\n", "game.map");
    EXPECT_EQ(e.line(), 5u);
    EXPECT_EQ(std::string(e.what()).substr(0, 11), "game.map:5:");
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
    EXPECT_EQ(table.address_of("start"), nullptr);
}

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

TEST(SymbolTable, TheSamePairAgainIsNoConflict) {
    SymbolTable table;
    EXPECT_TRUE(table.add_text("80010000 main\nmain = 0x80010000;\n", "a.map").empty());
    EXPECT_TRUE(table.add_text("80010000 main\n", "a.map").empty());
    EXPECT_EQ(table.size(), 1u);
}

TEST(SymbolTable, SortedByAddress) {
    SymbolTable table;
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

TEST(SymbolTable, AWholeLdMapGivesItsSymbolLines) {
    SymbolTable table;
    EXPECT_TRUE(table.add_text(LD_MAP, "a.map").empty());
    std::vector<std::string> names;
    for (const Symbol* s : table.sorted())
        names.push_back(fmt::format("{:08X} {}", s->address, s->name));
    EXPECT_EQ(names,
              (std::vector<std::string>{"80010000 main", "80010018 helper", "80020020 gData"}));
}

TEST(SymbolTable, AnLdMapStillRefusesABadSymbol) {
    SymbolTable table;
    const std::string text =
        "Archive member included to satisfy reference by file (symbol)\n\n"
        "                0x80010000                foo::bar\n";
    EXPECT_EQ(refusal(table, text, "a.map").line(), 3u);
}

TEST(SymbolTable, LdMapLinesOutsideAnLdMapAreRefused) {
    SymbolTable table;
    EXPECT_EQ(refusal(table, "80010000 main\n .text          0x80010000       0x20 a.o\n", "a.map")
                  .line(),
              2u);
}

TEST(SymbolTable, ABinaryFileFailsOnItsFirstLine) {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 131) & 0xFF));
    SymbolTable table;
    const SymbolFileError e = refusal(table, bytes, "game.exe");
    EXPECT_EQ(e.line(), 1u);
}

TEST(SymbolTable, AMillionLines) {
    std::string text;
    constexpr std::uint32_t N = 1'000'000;
    text.reserve(N * 24);
    for (std::uint32_t i = 0; i < N; ++i)
        fmt::format_to(std::back_inserter(text), "{:08X} f{}\n", 0x80000000u + 4 * i, i);
    SymbolTable table;
    EXPECT_TRUE(table.add_text(text, "big.map").empty());
    EXPECT_EQ(table.size(), N);
    EXPECT_EQ(table.find(0x80000000u + 4 * 123456)->name, "f123456");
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

// A folder of the test's own, made by mkdtemp so that no other run can share it.
class SymbolFiles : public ::testing::Test {
  protected:
    std::string path(const char* name) const { return (dir_ / name).string(); }
    void write(const char* name, std::string_view text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    test::TempDir temp_;
    const std::filesystem::path& dir_ = temp_.path();
};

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
        table.add_file(dir_.string());
        ADD_FAILURE() << "read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EISDIR);
    }
}

TEST_F(SymbolFiles, WrittenMapReadsBackToTheSameNames) {
    SymbolTable table;
    table.add_text("print = 0x80010060; // type:func\n0x8001006C divide\n80010000 main\n", "a.map");
    const std::vector<const Symbol*> symbols = table.sorted();
    write_plain_map(path("out.map"), symbols);
    EXPECT_EQ(read("out.map"), "80010000 main\n80010060 print\n8001006C divide\n");
    SymbolTable back;
    EXPECT_TRUE(back.add_file(path("out.map")).empty());
    ASSERT_EQ(back.size(), table.size());
    for (const Symbol* s : symbols) {
        ASSERT_NE(back.find(s->address), nullptr);
        EXPECT_EQ(back.find(s->address)->name, s->name);
    }
}

TEST_F(SymbolFiles, WritingToAMissingFolderFails) {
    EXPECT_THROW(write_plain_map(path("no/such/folder.map"), {}), FileError);
}

}  // namespace
}  // namespace korvelin
