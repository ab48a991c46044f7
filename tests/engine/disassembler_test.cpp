/*
 * Checks PSXDisassembler from the outside: the text of its listings, the arithmetic of its range
 * and address setters, how it takes in bytes, and what it leaves in files. A test typically hands
 * it bytes, sets start_pc and perhaps a file range, then calls process() with RunSettings and
 * compares the lines with literal text or with reference::listing over the same data. start_pc is
 * the address of byte 0 of the data, so the word at offset n is listed at start_pc + n. The file
 * tests set write_to_file(), which puts out the last run, against write_listing(), which makes a
 * run straight into a file. Random data comes from fixed seeds, so a failing round can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "disassembler.hpp"
#include "example_code.hpp"
#include "file_io.hpp"
#include "number_text.hpp"
#include "process.hpp"
#include "reference_listing.hpp"

namespace korvelin {
namespace {

// The span only views the initializer list, which lives as long as the call, so the bytes must be
// built before this returns. A word gives four bytes: three words make an end of 12 in the loading
// test.
std::vector<std::uint8_t> words_le(std::initializer_list<std::uint32_t> words) {
    return example::bytes_of(std::span(words.begin(), words.size()));
}

using reference::date_of;

// The range is left at its default, the whole data, so offsets 0 to 28 are listed at 0x80010000 to
// 0x8001001C. Tests that need less of it call set_start() and set_end() on the copy they get.
PSXDisassembler eight_words() {
    PSXDisassembler pd(example::bytes_of(example::WORDS));
    pd.set_start_pc("0x80010000");
    return pd;
}

TEST(Listing, EightWordExample) {
    PSXDisassembler pd = eight_words();
    EXPECT_EQ(pd.process().text(), example::LISTING);
    // Eight instructions and two label lines: lines() counts a label as a line of its own.
    EXPECT_EQ(pd.lines().size(), 10u);
}

TEST(Listing, EightWordExamplePsig) {
    PSXDisassembler pd = eight_words();
    // The arguments are the input path, no_labels and psig. Only the last part of the path reaches
    // the header, addresses leave the start of the lines, and NOP is spelled NOOP. The date is the
    // fixed one that reference::settings fills in.
    EXPECT_EQ(pd.process(reference::settings("some/folder/code.bin", false, true)).text(),
              ";01.02.2024 code.bin\n"
              ";Korvelin v0.7.1\n"
              "\n"
              " code_start 80010000\n"
              " file_index 80010000\n"
              "\n"
              " ADDIU sp, sp, 0xFFE8\n"
              " SW ra, 0x0010(sp)\n"
              " JAL func_0x80010018\n"
              " NOOP\n"
              "label_0x80010010:\n"
              " BEQ zr, zr, label_0x80010010\n"
              " NOOP\n"
              "func_0x80010018:\n"
              " JR ra\n"
              " NOOP\n");
}

// Offsets 4 to 20 hold four words. The JAL goes to 0x80010018, which is offset 24 and so past the
// end: no label line could stand for it, and the operand stays a plain number. The BEQ at offset
// 16 targets itself, inside the range, and keeps its label.
TEST(Listing, TargetOutsideTheRangeKeepsItsNumber) {
    PSXDisassembler pd = eight_words();
    pd.set_start("4");
    pd.set_end("20");
    EXPECT_EQ(pd.process().text(),
              "0x80010004 SW ra, 0x0010(sp)\n"
              "0x80010008 JAL 0x80010018\n"
              "0x8001000C NOP\n"
              "label_0x80010010:\n"
              "0x80010010 BEQ zr, zr, label_0x80010010\n");
}

// With labels off, a target inside the range is also written as a number, and no label line
// appears. The JAL is searched for in both forms because each has its own line layout.
TEST(Listing, NoLabelsAndPsigWithoutLabels) {
    PSXDisassembler pd = eight_words();
    const std::string plain = pd.process(reference::settings({}, true)).text();
    EXPECT_EQ(plain.find("label_"), std::string::npos);
    EXPECT_NE(plain.find("0x80010008 JAL 0x80010018\n"), std::string::npos);
    const std::string psig = pd.process(reference::settings("code.bin", true, true)).text();
    EXPECT_NE(psig.find(" JAL 0x80010018\n"), std::string::npos);
    EXPECT_EQ(psig.find("func_"), std::string::npos);
}

TEST(Listing, PsigDateIsTodayWhenNotInjected) {
    PSXDisassembler pd(words_le({0}));
    RunSettings settings = reference::settings("x.bin", false, true);
    // An unset date makes the run take the current local day, so the expected text has to be
    // computed here instead of written out.
    settings.date.reset();
    const std::string first = pd.process(settings).lines(0, 1).at(0);
    std::tm now{};
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions. lines(0, 1) fetches
    // just the first line, the one that holds the date.
    EXPECT_EQ(first, fmt::format(";{:02}.{:02}.{} x.bin\n", now.tm_mday, now.tm_mon + 1,
                                 now.tm_year + 1900));
}

// One psig header: the start_pc and path that go in, and the complete lines that must come out.
struct PsigCase {
    std::int64_t start_pc;
    std::string path;
    std::vector<std::string> lines;
};

// The file name is what follows the last slash, backslash or drive colon, so "a/b\c.bin" gives
// c.bin and "dir/" gives an empty name. A negative start_pc prints as a sign and its magnitude:
// -0x800 becomes -800. The file_index line is left out for F800 and 8000F800 and present for the
// other two, which makes the header five or six lines long.
TEST(Listing, PsigHeaderForms) {
    const PsigCase cases[] = {
        {.start_pc = 0xF800,
         .path = "a/b\\c.bin",
         .lines = {";05.06.2025 c.bin\n", ";Korvelin v0.7.1\n", "\n", " code_start F800\n", "\n"}},
        {.start_pc = 0x8000F800,
         .path = "C:code.bin",
         .lines = {";05.06.2025 code.bin\n", ";Korvelin v0.7.1\n", "\n", " code_start 8000F800\n",
                   "\n"}},
        {.start_pc = -0x800,
         .path = "dir/",
         .lines = {";05.06.2025 \n", ";Korvelin v0.7.1\n", "\n", " code_start -800\n",
                   " file_index -800\n", "\n"}},
        {.start_pc = 0x80010000,
         .path = "C:\\games\\code.bin",
         .lines = {";05.06.2025 code.bin\n", ";Korvelin v0.7.1\n", "\n", " code_start 80010000\n",
                   " file_index 80010000\n", "\n"}},
    };
    for (const PsigCase& c : cases) {
        PSXDisassembler pd;  // empty data: only the header
        pd.set_start_pc(c.start_pc);
        RunSettings settings = reference::settings(c.path, false, true);
        // Day, month, year: this prints as 05.06.2025.
        settings.date = date_of(5, 6, 2025);
        EXPECT_EQ(pd.process(settings).lines(), c.lines) << c.path;
    }
}

// Without data a plain run has no lines at all, while the psig form still writes its header. That
// header has five lines because the default start_pc, 0xF800, gets no file_index line.
TEST(Listing, EmptyData) {
    PSXDisassembler pd;
    EXPECT_TRUE(pd.process().empty());
    EXPECT_EQ(pd.process(reference::settings({}, false, true)).size(), 5u);
}

// Bounds go in as text, the way set_start() and set_end() parse them. The *_after values describe
// what the run listed, except size_after, which belongs to the object and is not clamped.
struct RangeCase {
    const char* start;
    const char* end;
    std::int64_t start_after;  // of the listed range
    std::int64_t end_after;
    std::int64_t size_after;  // the object's size, end - start as set
    std::size_t lines;
};

// What a run lists of a range, on 8 words (32 bytes) of data.
TEST(Listing, RangeClamping) {
    // The bounds are first clamped to 0 and 32, then the end is moved down to a whole number of
    // words from the start. From 1 to 32 there are 31 bytes, so 7 words and an end of 1 + 28 = 29.
    // The rounding goes down for negative lengths too: 12 to 9 is -3 bytes, counted as -1 word, so
    // the end becomes 8. In the last case end - start does not fit 64 bits and wraps to 1, yet
    // nothing may be listed.
    const RangeCase cases[] = {
        {.start = "0", .end = "10", .start_after = 0, .end_after = 8, .size_after = 10, .lines = 2},
        {.start = "-8",
         .end = "100",
         .start_after = 0,
         .end_after = 32,
         .size_after = 108,
         .lines = 8},
        {.start = "12",
         .end = "4",
         .start_after = 12,
         .end_after = 4,
         .size_after = -8,
         .lines = 0},
        {.start = "12",
         .end = "9",
         .start_after = 12,
         .end_after = 8,
         .size_after = -3,
         .lines = 0},
        {.start = "40",
         .end = "50",
         .start_after = 40,
         .end_after = 32,
         .size_after = 10,
         .lines = 0},
        {.start = "1",
         .end = "32",
         .start_after = 1,
         .end_after = 29,
         .size_after = 31,
         .lines = 7},
        {.start = "0x7FFFFFFFFFFFFFFF",
         .end = "-0x7FFFFFFFFFFFFFFF-1",
         .start_after = INT64_MAX,
         .end_after = INT64_MIN,
         .size_after = 1,
         .lines = 0},
    };
    for (const RangeCase& c : cases) {
        PSXDisassembler pd(example::bytes_of(example::WORDS));
        pd.set_start(c.start);
        pd.set_end(c.end);
        // Size and range are read before the run so that the checks below can tell whether
        // process() changed them. The clamped bounds are to be found in listed() instead.
        const std::int64_t size = pd.size();
        const FileRange range = pd.range();
        // Labels are off, so the number of lines equals the number of words.
        const std::size_t n = pd.process(reference::settings({}, true)).size();
        EXPECT_EQ(pd.listed().start, c.start_after) << c.start << ".." << c.end;
        EXPECT_EQ(pd.listed().end, c.end_after) << c.start << ".." << c.end;
        EXPECT_EQ(pd.listed().words, c.lines) << c.start << ".." << c.end;
        EXPECT_EQ(pd.range(), range) << "a run leaves the range alone";
        EXPECT_EQ(size, c.size_after) << c.start << ".." << c.end;
        EXPECT_EQ(pd.size(), size) << "a run leaves size alone";
        EXPECT_EQ(n, c.lines) << c.start << ".." << c.end;
    }
}

// Start and end are the stored bounds and size follows as end - start. Setting the start keeps the
// end, and setting the size moves the end: with start 8, a size of 0x10 gives end 24. The RAM
// setters subtract start_pc, so 0xF804 becomes offset 4 under the default 0xF800.
TEST(Disassembler, SettersKeepTheInvariantAndRejectBadText) {
    PSXDisassembler pd(std::vector<std::uint8_t>(64));
    pd.set_start("8");
    EXPECT_EQ(pd.size(), 56);
    // Number text may be a sum: 0xF800+32 is 0xF820, which is offset 32.
    pd.set_end_ram("0xF800+32");
    EXPECT_EQ(pd.end(), 32);
    EXPECT_EQ(pd.size(), 24);
    pd.set_size("0x10");
    EXPECT_EQ(pd.end(), 24);
    pd.set_start_ram("0xF804");
    EXPECT_EQ(pd.start(), 4);
    EXPECT_EQ(pd.size(), 20);
    pd.set_start_pc("0x80010000");
    EXPECT_EQ(pd.start(), 4);  // the range stays, its RAM addresses move
    // Without an argument the default start_pc comes back.
    pd.set_start_pc();
    EXPECT_EQ(pd.start_pc(), 0xF800);

    // Taken after the valid calls, so that the final comparison shows a rejected text left all
    // four values alone, not just the one its setter handles.
    const auto before = std::tuple(pd.start(), pd.end(), pd.size(), pd.start_pc());
    using Setter = void (PSXDisassembler::*)(std::string_view);
    // set_start and set_end also have overloads for numbers; the element type Setter picks the
    // ones that take text.
    const Setter setters[] = {&PSXDisassembler::set_start, &PSXDisassembler::set_end,
                              &PSXDisassembler::set_start_ram, &PSXDisassembler::set_end_ram,
                              &PSXDisassembler::set_size};
    for (Setter s : setters) {
        EXPECT_THROW((pd.*s)("0x"), NumberTextError);
        EXPECT_THROW((pd.*s)(" 1"), NumberTextError);
    }
    // A fraction is refused just as an empty hex number and leading white space are.
    EXPECT_THROW(pd.set_start_pc(std::string_view("1.5")), NumberTextError);
    EXPECT_EQ(std::tuple(pd.start(), pd.end(), pd.size(), pd.start_pc()), before);
}

TEST(Disassembler, LoadingExecutableAndRawData) {
    // A header of 2048 bytes followed by 16 bytes of code, that is four zero words. The bytes set
    // below are little-endian fields: 00 00 01 80 at offset 24 reads as 0x80010000.
    std::vector<std::uint8_t> exe(2048 + 16, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    exe[24] = 0x00;
    exe[25] = 0x00;
    exe[26] = 0x01;
    exe[27] = 0x80;  // t_addr 0x80010000
    exe[28] = 0x00;
    exe[29] = 0x10;  // t_size 0x1000: too big
    PSXDisassembler pd(words_le({1, 2, 3}));
    // set_bytes() must replace this value: start_pc and the range are worked out anew from each
    // input, so nothing set for earlier data carries over.
    pd.set_start_pc("0x1234");
    pd.set_bytes(exe);
    ASSERT_TRUE(pd.header());
    EXPECT_EQ(pd.start(), 2048);
    // The end comes from the header's size and may lie beyond the data, here at 6144 of 2064
    // bytes. Clamping is left to the run, which lists only the four words that exist.
    EXPECT_EQ(pd.end(), 2048 + 0x1000);
    EXPECT_EQ(pd.size(), 0x1000);
    // Offset 2048, the first byte after the header, has to land on the load address, so start_pc
    // lies 2048 below it.
    EXPECT_EQ(pd.start_pc(), 0x80010000 - 2048);
    const auto lines = pd.process().lines();
    ASSERT_EQ(lines.size(), 4u);  // only up to the end of the data
    EXPECT_EQ(lines[0], "0x80010000 NOP\n");

    // Bytes without the magic are raw data: no header, the default start_pc, and a range over all
    // 12 bytes.
    pd.set_bytes(words_le({1, 2, 3}));
    EXPECT_FALSE(pd.header());
    EXPECT_EQ(pd.start_pc(), 0xF800);
    EXPECT_EQ(pd.end(), 12);

    // Forty bytes keep the magic and both fields, but the start at 2048 is already past the end of
    // the data.
    std::vector<std::uint8_t> short_exe(exe.begin(), exe.begin() + 40);
    pd.set_bytes(short_exe);  // magic, but no code image: an empty run, no failure
    EXPECT_TRUE(pd.header());
    EXPECT_EQ(pd.process(reference::settings({}, false, true)).size(),
              5u);  // start_pc 0x8000F800: no file_index

    std::vector<std::uint8_t> low(2048, 0);
    std::memcpy(low.data(), "PS-X EXE", 8);
    low[24] = 0x10;  // t_addr 16: t_addr - 2048 is negative
    pd.set_bytes(low);
    // The result is -2032; it is kept as a signed value and not wrapped to 32 bits.
    EXPECT_EQ(pd.start_pc(), 16 - 2048);
}

TEST(Disassembler, SharedBytesAreReadWhereTheyAre) {
    const auto bytes =
        std::make_shared<const std::vector<std::uint8_t>>(words_le({0x03E00008, 0, 1}));
    // Both objects are built on the same shared vector: the data pointers must be equal, and the
    // use count of 3 is this test's own pointer plus one for each object.
    PSXDisassembler window(bytes);
    PSXDisassembler run(window.shared_bytes());
    // Shortens only this object's range to two words, since the range is per object while the
    // bytes are shared.
    run.set_end(8);
    EXPECT_EQ(run.in_bytes().data(), bytes->data());
    EXPECT_EQ(bytes.use_count(), 3);
    EXPECT_EQ(run.process().text(), "0x0000F800 JR ra\n0x0000F804 NOP\n");
    EXPECT_EQ(window.end(), 12);  // each has its own range
    // No bytes are no data, as an empty vector is.
    run.set_bytes(SharedBytes());
    EXPECT_TRUE(run.in_bytes().empty());
    EXPECT_EQ(run.end(), 0);
    EXPECT_EQ(bytes.use_count(), 2);
}

// Addresses are 64-bit and signed, so a listing can run below zero or past 0xFFFFFFFF. The BEQ at
// -16 has offset -1 and targets -16 + 4 - 4, itself; the sign takes one of the eight places in the
// number.
TEST(Listing, AddressesAreNotWrapped) {
    PSXDisassembler pd(words_le({0x1000FFFF, 0x0C000000}));
    pd.set_start_pc("-16");
    const auto lines = pd.process().lines();
    EXPECT_EQ(lines.at(0), "label_0x-0000010:\n");
    EXPECT_EQ(lines.at(1), "0x-0000010 BEQ zr, zr, label_0x-0000010\n");
    // A jump takes its top four bits from the address it runs at. At -12 those are all ones, which
    // gives 0xF0000000.
    EXPECT_EQ(lines.at(2), "0x-000000C JAL 0xF0000000\n");

    pd.set_start_pc("0xFFFFFFFC");
    EXPECT_EQ(pd.process(reference::settings({}, true)).lines().at(1),
              "0x100000000 JAL 0x00000000\n");
}

TEST(Listing, TwoTargetsInsideOneWordStandBeforeItLowestFirst) {
    // With start_pc 2 the word at 6 covers 6..9: the branch target 6 and the jump target 8 both
    // fall in it.
    PSXDisassembler pd(words_le({0x10000000, 0x08000002, 0, 0}));  // beq +0, j 0x8
    pd.set_start_pc("2");
    // Both labels keep their exact addresses although only 6 begins a word. Rounding 8 to the line
    // would change the name that the jump refers to.
    const std::vector<std::string> want = {
        "0x00000002 BEQ zr, zr, label_0x00000006\n", "label_0x00000006:\n", "label_0x00000008:\n",
        "0x00000006 J label_0x00000008\n",           "0x0000000A NOP\n",    "0x0000000E NOP\n",
    };
    EXPECT_EQ(pd.process().lines(), want);
}

TEST(Listing, CalledTargetUsesFuncForEveryReference) {
    // beq to 0x8, jal to 0x8, bltzal to 0x0: one label line each.
    PSXDisassembler pd(words_le({0x10000001, 0x0C000002, 0, 0x0410FFFC}));
    // Targets then follow straight from the words: 0 + 4 + 4 = 8 for the BEQ, index 2 times 4 = 8
    // for the JAL, and 0xC + 4 - 16 = 0 for the BLTZAL. One call is enough to make 8 a func, and
    // the BEQ must use that name too, or it would point to a label that is not printed.
    pd.set_start_pc("0");
    const auto lines = pd.process().lines();
    const std::vector<std::string> want = {
        "func_0x00000000:\n",
        "0x00000000 BEQ zr, zr, func_0x00000008\n",
        "0x00000004 JAL func_0x00000008\n",
        "func_0x00000008:\n",
        "0x00000008 NOP\n",
        "0x0000000C BLTZAL zr, func_0x00000000\n",
    };
    EXPECT_EQ(lines, want);
}

std::vector<std::string> reference_listing(const std::vector<std::uint8_t>& data,
                                           std::int64_t start_pc, std::int64_t start,
                                           std::int64_t end) {
    // Fields not set here keep their defaults, so the result is meant for comparison with a
    // process() call that has default settings.
    reference::Run run;
    run.data = data;
    run.start_pc = start_pc;
    run.start = start;
    run.end = end;
    return reference::listing(run);
}

TEST(Listing, MergedLabelsMatchInsertionOnDenseBranches) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const std::size_t words = 1 + rng() % 3000;
        // Up to three spare bytes at the end make the data no whole number of words. The fill loop
        // leaves them zero.
        std::vector<std::uint8_t> data(words * 4 + rng() % 4);
        for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
            // Mostly short branches and jals so that targets land inside the range.
            std::uint32_t w = rng();
            // Roughly three quarters of the words become BEQ, JAL or BLTZAL, and the rest stay
            // fully random.
            switch (rng() % 4) {
                case 0:
                    // The subtraction wraps in unsigned arithmetic, and the mask keeps the low 16
                    // bits as a signed offset: 0 - 32 becomes 0xFFE0, which means 32 words back.
                    w = 0x10000000 | ((rng() % 64 - 32) & 0xFFFF);
                    break;
                case 1:
                    // The field holds the low 26 bits of the address divided by 4. For 0x80010000
                    // that is 0x4000, and adding less than the word count keeps the target within
                    // the data.
                    w = 0x0C000000 | (((0x80010000 >> 2) & 0x3FFFFFF) + rng() % words);
                    break;
                case 2:
                    w = 0x04100000 | ((rng() % 64 - 32) & 0xFFFF);
                    break;
                default:
                    break;
            }
            std::memcpy(data.data() + i, &w, 4);
        }
        // Subtracting 1 or 2 puts the words at odd or half-word addresses, while jump targets stay
        // multiples of 4 and so fall inside words.
        const std::int64_t start_pc = 0x80010000 - static_cast<std::int64_t>(rng() % 3);
        const std::int64_t start = rng() % 16;
        // For a very short input this can lie below start, or even below zero. The reference then
        // gets start as its end, which is an empty range.
        const std::int64_t end = static_cast<std::int64_t>(data.size()) - rng() % 16;
        PSXDisassembler pd(data);
        pd.set_start_pc(start_pc);
        pd.set_start(start);
        pd.set_end(end);
        const auto got = pd.process().lines();
        ASSERT_EQ(got, reference_listing(data, start_pc, start, std::max(start, end)))
            << "round " << round;
    }
}

// Spans many storage blocks; the merge must carry label and line positions across them.
TEST(Listing, LargeListingAcrossBlocks) {
    // 600000 words, with a branch at words 7, 4106, 8205 and so on. Offset 0xFFFB is -5, counted
    // from the next word, so word 7 puts its label before word 3.
    std::vector<std::uint8_t> data(600000 * 4);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const std::uint32_t w = (i / 4) % 4099 == 7 ? 0x1000FFFB : 0x27BDFFE8;  // beq back 4 words
        std::memcpy(data.data() + i, &w, 4);
    }
    PSXDisassembler pd(data);
    pd.set_start_pc(0x80010000);
    const auto got = pd.process().lines();
    EXPECT_EQ(got, reference_listing(data, 0x80010000, 0, static_cast<std::int64_t>(data.size())));
}

// A folder of the test's own, made by mkdtemp so that no other run can share it.
class TempDir : public ::testing::Test {
  protected:
    // Gives a name inside the folder; nothing is created, so it also serves for files that must be
    // missing.
    std::string path(const char* name) const { return (dir_.path() / name).string(); }
    test::TempDir dir_;
};

using WriteTest = TempDir;

// write_to_file() puts out the lines that process() kept, byte for byte, beginning with the first
// address.
TEST_F(WriteTest, WritesTheLastListing) {
    PSXDisassembler pd = eight_words();
    pd.process();
    pd.write_to_file(path("out.txt"));
    std::ifstream in(path("out.txt"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), pd.lines().text());
    EXPECT_EQ(ss.str().substr(0, 3), "0x8");  // no byte-order mark
}

// Streaming the listing to the file gives the same text as building it and writing it, also
// across many blocks and with labels pointing backwards and forwards over block ends.
TEST_F(WriteTest, StreamedListingEqualsTheBuiltOne) {
    std::vector<std::uint8_t> data(300000 * 4);
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        // About a third of the words are BEQ zr, zr with any 16-bit offset, so their targets lie
        // up to 32768 words before or after them, and many labels must be known long before or
        // after the line they stand at.
        std::uint32_t w = rng() % 3 ? 0x27BDFFE8u : 0x10000000u | (rng() & 0xFFFF);
        if (rng() % 50 == 0) w = 0x0C000000u | ((0x80010000u >> 2) + rng() % 300000);
        std::memcpy(data.data() + i, &w, 4);
    }
    for (const bool psig : {false, true}) {
        for (const bool no_labels : {false, true}) {
            // A fresh object for each pair of flags, so no earlier run can supply the text.
            PSXDisassembler pd(data);
            pd.set_start_pc(0x80010000);
            pd.process(reference::settings("in.bin", no_labels, psig));
            pd.write_to_file(path("built.txt"));
            pd.write_listing(path("streamed.txt"), reference::settings("in.bin", no_labels, psig));
            // write_listing() also drops the lines of the process() call before it, so a caller
            // must not expect lines() to describe the streamed run.
            EXPECT_TRUE(pd.lines().empty());
            std::ifstream a(path("built.txt"), std::ios::binary),
                b(path("streamed.txt"), std::ios::binary);
            std::stringstream sa, sb;
            sa << a.rdbuf();
            sb << b.rdbuf();
            // More than 4 MiB of text proves that the comparison below is not one of two empty or
            // cut files. Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure
            // message.
            EXPECT_GT(sa.str().size(), 4u << 20);
            EXPECT_TRUE(sa.str() == sb.str()) << "psig " << psig << " no_labels " << no_labels;
        }
    }
    PSXDisassembler pd(data);
    // Opening this device works but writing to it fails for lack of space, while the next path
    // cannot be opened at all. Both have to surface as FileError.
    EXPECT_THROW(pd.write_listing("/dev/full"), FileError);
    EXPECT_THROW(pd.write_listing(path("missing/out.txt")), FileError);
}

// Whatever order the calls come in, the file holds the listing of the last run: streamed runs
// keep no text, so writing afterwards makes the same run again over the same range.
TEST_F(WriteTest, AnyOrderOfCallsWritesTheLastRun) {
    PSXDisassembler pd = eight_words();
    const std::string plain = pd.process().text();
    // The fourth flag adds the raw word column, which makes this run's text differ from the plain
    // one. That difference shows below which of the two runs was written.
    const RunSettings words = reference::settings({}, false, false, true);
    pd.write_listing(path("streamed.txt"), words);
    pd.set_start(8);  // a later range change does not alter the last run's listing
    pd.write_to_file(path("again.txt"));
    const auto read = [&](const char* name) {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(read("again.txt"), read("streamed.txt"));
    EXPECT_NE(read("again.txt"), plain);
    // Repeating the old run must not put its range back into the object: the new start is still
    // there for the next process() call.
    EXPECT_EQ(pd.start(), 8);
    EXPECT_TRUE(read("again.txt").starts_with("0x80010000 27BDFFE8 ADDIU sp, sp, 0xFFE8\n"));
    // This run uses the new start of 8 and keeps its lines, so the write that follows has text to
    // match.
    pd.process();
    pd.write_to_file(path("kept.txt"));
    EXPECT_EQ(read("kept.txt"), pd.lines().text());
}

// The raw word column on every kind of line start and mark.
TEST(Listing, WordsFormMatchesTheReference) {
    // Random bytes give 1024 words, among them many that are no instruction. The odd start_pc
    // makes targets fall inside words, and from 0xFFFFFF00 the addresses pass 32 bits after 64
    // words.
    std::vector<std::uint8_t> data(4096);
    std::mt19937 rng(21);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (const std::int64_t start_pc :
         {std::int64_t{0x80010000}, std::int64_t{0x80010001}, std::int64_t{0xFFFFFF00}}) {
        PSXDisassembler pd(data);
        pd.set_start_pc(start_pc);
        // One object serves both forms in turn, so a run must not depend on what the previous one
        // left behind.
        for (const bool labels : {true, false}) {
            reference::Run run;
            run.data = data;
            run.start_pc = start_pc;
            run.end = static_cast<std::int64_t>(data.size());
            run.form = with_labels(WORDS_FORM, labels);
            RunSettings settings;
            settings.form = run.form;
            EXPECT_EQ(pd.process(settings).lines(), reference::listing(run)) << start_pc;
        }
    }
}

// Register names and hooked forms are the run's: a table per register class, names of any
// length, and a hook that writes some words itself and leaves the others to their template.
TEST(Listing, RunNamesChooseRegistersAndHookedForms) {
    constexpr std::array<std::string_view, 32> COP0 = {
        "r0",   "r1",  "r2",    "BPC", "r4",   "BDA", "JUMPDEST", "DCIC", "BADVADDR", "BDAM", "r10",
        "BPCM", "SR",  "CAUSE", "EPC", "PRID", "r16", "r17",      "r18",  "r19",      "r20",  "r21",
        "r22",  "r23", "r24",   "r25", "r26",  "r27", "r28",      "r29",  "r30",      "r31"};
    // Static because the settings hold only a pointer to the table, which has to outlive the run.
    // Just the cop0 class is replaced, so the CTC2 line still shows its register 31 as ra.
    static constexpr RegisterNames NAMES = PLAIN_REGISTERS.with(RegClass::cop0, COP0);
    PSXDisassembler pd(words_le(
        {0x40026000, 0x40886800, 0x4A180001, 0x4A000000, 0x48C2F800, 0xCBA20004, 0x8FA20004}));
    RunSettings settings;
    settings.names.registers = &NAMES;
    // Only words of this operand form are offered to the hook; both COP2 commands in the data have
    // it.
    settings.names.hooked_forms = form_bit(OperandForm::COP);
    // The hook writes at out and returns the position after its text, with no terminating zero. A
    // null return hands the word back to the usual template, which is how 0x4A000000 comes out as
    // COP2 0x0000000.
    settings.names.hook = [](char* out, std::uint32_t w, std::int64_t, const RunNames&) -> char* {
        if (w != 0x4A180001) return nullptr;
        constexpr std::string_view TEXT = "RTPS";
        std::memcpy(out, TEXT.data(), TEXT.size());
        return out + TEXT.size();
    };
    EXPECT_EQ(pd.process(settings).lines(), (std::vector<std::string>{
                                                "0x0000F800 MFC0 v0, SR\n",
                                                "0x0000F804 MTC0 t0, CAUSE\n",
                                                "0x0000F808 RTPS\n",
                                                "0x0000F80C COP2 0x0000000\n",
                                                "0x0000F810 CTC2 v0, ra\n",
                                                "0x0000F814 LWC2 v0, 0x0004(sp)\n",
                                                "0x0000F818 LW v0, 0x0004(sp)\n",
                                            }));
}

// Comments of annotators go after their words' instructions, joined when two fall on a word.
TEST(Listing, AnnotatorsCommentTheirLines) {
    PSXDisassembler pd = eight_words();
    RunSettings settings;
    settings.annotators.push_back([](const RunWords& words, std::vector<LineComment>& out) {
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words.word(i) == 0x0C004006) out.push_back({i, "call"});
        out.push_back({words.size() - 1, "last"});
        out.push_back({words.size(), "past the end"});  // dropped
    });
    settings.annotators.push_back([](const RunWords& words, std::vector<LineComment>& out) {
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words.label_before(i)) out.push_back({i, "labelled"});
    });
    const auto lines = pd.process(settings).lines();
    EXPECT_EQ(lines.at(2), "0x80010008 JAL func_0x80010018 ; call\n");
    EXPECT_EQ(lines.at(5), "0x80010010 BEQ zr, zr, label_0x80010010 ; labelled\n");
    EXPECT_EQ(lines.back(), "0x8001001C NOP ; last\n");
    EXPECT_EQ(lines.at(7), "func_0x80010018:\n");
    EXPECT_EQ(lines.at(8), "0x80010018 JR ra ; labelled\n");
}

// Four ways to fail: a missing folder, an empty path, a folder in place of a file, and a device
// without space. The finished run stays usable between the attempts.
TEST_F(WriteTest, FailuresAreReported) {
    PSXDisassembler pd = eight_words();
    pd.process();
    for (const std::string& bad :
         {path("missing/out.txt"), std::string(), dir_.path().string(), std::string("/dev/full")}) {
        EXPECT_THROW(pd.write_to_file(bad), FileError) << bad;
    }
}

TEST_F(WriteTest, ReadFile) {
    { std::ofstream(path("in.bin"), std::ios::binary) << "abc"; }
    // The braces above close the stream, so the three bytes are in the file before it is read.
    EXPECT_EQ(read_file(path("in.bin")), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    try {
        read_file(path("nope.bin"));
        // Reached only if no exception came. Without it a successful read of a missing file would
        // pass unnoticed.
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.errno_text(),
                  "[Errno 2] No such file or directory: '" + path("nope.bin") + "'");
    }
    EXPECT_THROW(read_file(dir_.path().string()), FileError);
    // An endless device is refused by default, since reading it to the end would never finish.
    // SpecialFiles::refuse rejects /dev/null as well.
    EXPECT_THROW(read_file("/dev/zero"), FileError);
    EXPECT_THROW(read_file("/dev/null", SpecialFiles::refuse), FileError);
    // Two spellings of one file count as the same, so plain text comparison of paths is not
    // enough. A path with no file behind it matches nothing here.
    EXPECT_TRUE(same_file(path("in.bin"), dir_.path().string() + "/./in.bin"));
    EXPECT_FALSE(same_file(path("in.bin"), path("other.bin")));
}

}  // namespace
}  // namespace korvelin
