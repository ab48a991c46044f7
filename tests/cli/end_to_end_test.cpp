// End-to-end runs of the built korvelin executable: options, outputs, statuses and errors.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli.hpp"
#include "example_code.hpp"
#include "options.hpp"
#include "process.hpp"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using test::CaseName;
using test::PrintTo;  // found by argument-dependent lookup for the cases here
using test::ProcessResult;
using test::TempDir;
using Args = std::vector<std::string>;

// The eight words 27BDFFE8 AFBF0010 0C004006 00000000 1000FFFF 00000000 03E00008 00000000.
const std::vector<std::uint8_t> RAW_BYTES = example::bytes_of(example::WORDS);
// The range constructor keeps the zero bytes that the words contain; building the string from a
// plain char pointer would end it at the first of them. RAW_BYTES has to stay above this line,
// because objects of one source file are initialized in the order they are written.
const std::string RAW(RAW_BYTES.begin(), RAW_BYTES.end());

// Compared with the whole of standard output, so a changed column width or a stray extra line
// fails each case that sets box.
const std::string SAMPLE_BOX =
    "              #------------------#------------------#\n"
    "| Playstation | magic : PS-X EXE | pc0   : 80010000 |\n"
    "| Executable  | t_addr: 80010000 | t_size: 00000800 |\n"
    "| Information | s_addr: 801FFFF0 | s_size: 00000000 |\n"
    "              #------------------#------------------#\n"
    "| Sony Computer Entertainment Inc. for North America area\n";

const std::string RAW_AT_80010000(example::LISTING);

// The two targets can be checked by hand. JAL holds 0x4006, which times 4 is 0x10018, and with the
// top four address bits becomes 0x80010018. BEQ holds 0xFFFF, which is -1 word from the following
// address 0x80010014, so it branches to itself.
const std::string WORDS_AT_80010000 =
    "0x80010000 27BDFFE8 ADDIU sp, sp, 0xFFE8\n"
    "0x80010004 AFBF0010 SW ra, 0x0010(sp)\n"
    "0x80010008 0C004006 JAL func_0x80010018\n"
    "0x8001000C 00000000 NOP\n"
    "label_0x80010010:\n"
    "0x80010010 1000FFFF BEQ zr, zr, label_0x80010010\n"
    "0x80010014 00000000 NOP\n"
    "func_0x80010018:\n"
    "0x80010018 03E00008 JR ra\n"
    "0x8001001C 00000000 NOP\n";

// Here the code covers 0xF800 to 0xF81F. The branch is relative, so its target moves along to
// 0xF810 and keeps a label. The jump field still gives 0x00010018, which now lies outside the
// listing, so JAL shows a bare address and no func_ line appears.
const std::string RAW_AT_F800 =
    "0x0000F800 ADDIU sp, sp, 0xFFE8\n"
    "0x0000F804 SW ra, 0x0010(sp)\n"
    "0x0000F808 JAL 0x00010018\n"
    "0x0000F80C NOP\n"
    "label_0x0000F810:\n"
    "0x0000F810 BEQ zr, zr, label_0x0000F810\n"
    "0x0000F814 NOP\n"
    "0x0000F818 JR ra\n"
    "0x0000F81C NOP\n";

// The assembler form's prelude for raw.bin, its bytes [begin, end) with the code from begin.
std::string asm_prelude(const std::string& begin, const std::string& end,
                        const std::string& address) {
    // The address belongs to begin, not to the start of the file: a range starting at 0x8 in data
    // placed at 0x80010000 needs address 0x80010008. Callers pass all three values already
    // formatted as hexadecimal text.
    return "# Korvelin v0.7.1 assembler listing of raw.bin, for GNU as:\n"
           "#   mipsel-linux-gnu-as -march=r3000 -EL -o FILE.o FILE.s\n"
           "#   mipsel-linux-gnu-objcopy -O binary -j .text.korvelin FILE.o FILE.bin\n"
           "# FILE.bin holds the input's bytes from file position " +
           begin + " to " + end + ".\n# The code starts at file position " + begin + ", address " +
           address +
           ".\n"
           " .set noreorder\n"
           " .set noat\n"
           " .set nomacro\n"
           " .section .text.korvelin, \"ax\", @progbits\n"
           " .align 2\n";
}

// Counts line ends, so a last line without a newline is not counted. A result of 1 therefore also
// shows that a single message was terminated.
std::size_t count_lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// GoogleTest builds a new fixture object for each test, so each run starts with its own folder and
// cannot see an out.txt left by another test. The parameterized suites below derive from this
// class to share the input files and the helpers.
class EndToEnd : public testing::Test {
  protected:
    // Works on a copy of the sample, because some cases name hello.exe as the output as well; a
    // failing check there must not damage the committed file.
    void SetUp() override {
        fs::copy_file(KORVELIN_SAMPLE, dir_ / "hello.exe");
        test::write_bytes(dir_ / "raw.bin", RAW);
        // A name starting with a dash is read as an option unless it follows "--"; one listing
        // case and one usage case depend on this file name.
        test::write_bytes(dir_ / "-raw.bin", RAW);
        // The folder serves as a bad input, as a bad output, and as a step in "sub/../hello.exe",
        // which the system resolves only if sub exists.
        fs::create_directory(dir_ / "sub");
    }

    // Puts the program path in front as argv[0], so args holds just what a user would type. The
    // run takes place in the test's folder, which is why the cases can use bare names such as
    // raw.bin and error messages can be compared with those same names.
    ProcessResult run(const Args& args) const {
        Args argv = {KORVELIN_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_process(KORVELIN_EXE, argv, dir_.path());
    }

    // Reads the fixed name out.txt, so a case that checks its listing must pass exactly that name
    // as OUTPUT.
    std::string listing() const { return test::read_text(dir_ / "out.txt"); }
    bool output_exists() const { return fs::exists(dir_ / "out.txt"); }

    TempDir dir_;
};

// ---- Listings ---------------------------------------------------------------------------------

struct ListingCase {
    // Must be unique within its suite and made of letters, digits and underscores, since
    // GoogleTest accepts nothing else in the name of a parameterized test.
    const char* name;
    Args args;            // INPUT and OUTPUT (out.txt) included
    std::string listing;  // exact, or the first lines when lines is set
    // Zero selects the exact comparison. Any other value is the line count of the whole output,
    // label lines included, and turns listing into a required beginning.
    std::size_t lines = 0;
    bool box = false;  // the sample's header box on standard output
};

class Listings : public EndToEnd, public testing::WithParamInterface<ListingCase> {};

// The same checks serve raw and executable input: a raw file must print nothing at all, while an
// executable prints exactly its header box.
TEST_P(Listings, WritesTheListing) {
    const ListingCase& c = GetParam();
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.box ? SAMPLE_BOX : "");
    const std::string text = listing();
    // Long listings are checked by their beginning and their length. The sample's 0x800 bytes of
    // code give 512 instruction lines, and four label lines make 516.
    if (c.lines == 0) {
        EXPECT_EQ(text, c.listing);
    } else {
        // Cuts the failure message to 400 characters so that a mismatch does not print hundreds of
        // lines.
        EXPECT_TRUE(text.starts_with(c.listing)) << text.substr(0, 400);
        EXPECT_EQ(count_lines(text), c.lines);
    }
}

// -s gives the address of file position 0, so "-s 0" shows position 0x800 of the sample at 0x800.
// -f takes file positions and -r takes addresses, both with an exclusive end; -fs and -rs take a
// size instead. With -s 0x80010000, -r 0x80010008 0x80010018 selects positions 0x8 to 0x17, four
// words. A 10-byte range shrinks to 8 bytes, and -8 to 0x1000 is clamped to the 32 bytes present.
// Targets outside the chosen range lose their label.
INSTANTIATE_TEST_SUITE_P(
    Cli, Listings,
    testing::Values(
        ListingCase{"raw_at_default_address", {"raw.bin", "out.txt"}, RAW_AT_F800},
        ListingCase{"s", {"-s", "0x80010000", "raw.bin", "out.txt"}, RAW_AT_80010000},
        ListingCase{
            "words", {"--words", "-s", "0x80010000", "raw.bin", "out.txt"}, WORDS_AT_80010000},
        ListingCase{"starting_address_equals",
                    {"--starting-address=0x80010000", "raw.bin", "out.txt"},
                    RAW_AT_80010000},
        ListingCase{
            "long_prefix", {"--start", "0x80010000", "raw.bin", "out.txt"}, RAW_AT_80010000},
        ListingCase{"s_joined", {"-s0x80010000", "raw.bin", "out.txt"}, RAW_AT_80010000},
        ListingCase{"s_equals", {"-s=0x80010000", "raw.bin", "out.txt"}, RAW_AT_80010000},
        ListingCase{"s_number_text",
                    {"-s", "0x80000000 + 0x10000 # code", "raw.bin", "out.txt"},
                    RAW_AT_80010000},
        ListingCase{
            "options_after_paths", {"raw.bin", "out.txt", "-s", "0x80010000"}, RAW_AT_80010000},
        ListingCase{
            "options_between_paths", {"raw.bin", "-s", "0x80010000", "out.txt"}, RAW_AT_80010000},
        ListingCase{"path_after_double_dash",
                    {"-s", "0x80010000", "--", "-raw.bin", "out.txt"},
                    RAW_AT_80010000},
        ListingCase{"empty_s_is_ignored", {"-s", "", "raw.bin", "out.txt"}, RAW_AT_F800},
        ListingCase{"negative_decimal_s",
                    {"-s", "-16", "raw.bin", "out.txt"},
                    "0x-0000010 ADDIU sp, sp, 0xFFE8\n0x-000000C SW ra, 0x0010(sp)\n",
                    9},
        ListingCase{"negative_hex_s_joined",
                    {"--starting-address=-0x10", "raw.bin", "out.txt"},
                    "0x-0000010 ADDIU sp, sp, 0xFFE8\n0x-000000C SW ra, 0x0010(sp)\n",
                    9},
        ListingCase{"no_labels",
                    {"-n", "-s", "0x80010000", "raw.bin", "out.txt"},
                    "0x80010000 ADDIU sp, sp, 0xFFE8\n"
                    "0x80010004 SW ra, 0x0010(sp)\n"
                    "0x80010008 JAL 0x80010018\n"
                    "0x8001000C NOP\n"
                    "0x80010010 BEQ zr, zr, 0x80010010\n"
                    "0x80010014 NOP\n"
                    "0x80010018 JR ra\n"
                    "0x8001001C NOP\n"},
        ListingCase{"f_keeps_labels_inside_the_range",
                    {"-s", "0x80010000", "-f", "4", "20", "raw.bin", "out.txt"},
                    "0x80010004 SW ra, 0x0010(sp)\n"
                    "0x80010008 JAL 0x80010018\n"
                    "0x8001000C NOP\n"
                    "label_0x80010010:\n"
                    "0x80010010 BEQ zr, zr, label_0x80010010\n"},
        ListingCase{"f_shortens_to_whole_words",
                    {"-s", "0x80010000", "-f", "0", "10", "raw.bin", "out.txt"},
                    "0x80010000 ADDIU sp, sp, 0xFFE8\n0x80010004 SW ra, 0x0010(sp)\n"},
        ListingCase{
            "f_clamps_to_the_data", {"-f", "-8", "0x1000", "raw.bin", "out.txt"}, RAW_AT_F800},
        ListingCase{"fs",
                    {"-s", "0x80010000", "-fs", "0x10", "8", "raw.bin", "out.txt"},
                    "label_0x80010010:\n"
                    "0x80010010 BEQ zr, zr, label_0x80010010\n"
                    "0x80010014 NOP\n"},
        ListingCase{"r",
                    {"-s", "0x80010000", "-r", "0x80010008", "0x80010018", "raw.bin", "out.txt"},
                    "0x80010008 JAL 0x80010018\n"
                    "0x8001000C NOP\n"
                    "label_0x80010010:\n"
                    "0x80010010 BEQ zr, zr, label_0x80010010\n"
                    "0x80010014 NOP\n"},
        ListingCase{"rs",
                    {"-s", "0x80010000", "-rs", "0x80010018", "8", "raw.bin", "out.txt"},
                    "0x80010018 JR ra\n0x8001001C NOP\n"},
        ListingCase{"rs_with_the_default_address",
                    {"-rs", "0xF818", "8", "raw.bin", "out.txt"},
                    "0x0000F818 JR ra\n0x0000F81C NOP\n"},
        ListingCase{"exe_code_image",
                    {"hello.exe", "out.txt"},
                    "0x80010000 ADDIU sp, sp, 0xFFE8\n0x80010004 SW ra, 0x0010(sp)\n",
                    512 + 4,
                    true},
        ListingCase{"exe_r_uses_t_addr",
                    {"-r", "0x80010010", "0x80010018", "hello.exe", "out.txt"},
                    "0x80010010 LUI a0, 0x8001\n0x80010014 JAL 0x80010060\n",
                    0,
                    true},
        ListingCase{"exe_rs_lists_64_words",
                    {"-rs", "0x80010000", "0x100", "hello.exe", "out.txt"},
                    "0x80010000 ADDIU sp, sp, 0xFFE8\n",
                    64 + 4,
                    true},
        ListingCase{"asm",
                    {"--asm", "-s", "0x80010000", "raw.bin", "out.txt"},
                    asm_prelude("0x0", "0x20", "0x80010000") +
                        " addiu $sp, $sp, -0x18\n"
                        " sw $ra, 0x10($sp)\n"
                        " jal 0x80010018  # func_0x80010018\n"
                        " nop\n"
                        "label_0x80010010:\n"
                        " beq $zero, $zero, label_0x80010010\n"
                        " nop\n"
                        "func_0x80010018:\n"
                        " jr $ra\n"
                        " nop\n"},
        ListingCase{"asm_without_labels",
                    {"--as", "-n", "-s", "0x80010000", "-f", "8", "0x14", "raw.bin", "out.txt"},
                    asm_prelude("0x8", "0x14", "0x80010008") +
                        " jal 0x80010018\n"
                        " nop\n"
                        " beq $zero, $zero, .+0x0  # 0x80010010\n"},
        ListingCase{"asm_exe_begins_with_its_header",
                    {"--asm", "hello.exe", "out.txt"},
                    "# Korvelin v0.7.1 assembler listing of hello.exe, for GNU as:\n",
                    9 + 2 + 17 + 2 + 1 + 512 + 4,  // prelude, magic, fields, marker, code
                    true},
        ListingCase{"exe_s_replaces_t_addr",
                    {"-s", "0", "-f", "0x800", "0x808", "hello.exe", "out.txt"},
                    "0x00000800 ADDIU sp, sp, 0xFFE8\n0x00000804 SW ra, 0x0010(sp)\n",
                    0,
                    true}),
    CaseName{});

// ---- PSIG form (the first line carries the date of the run) -----------------------------------

struct PsigCase {
    const char* name;
    Args args;
    // Inserted into a regular expression, so a dot in the name must be escaped, as in "raw\\.bin";
    // unescaped, it would match any character.
    std::string file_name;  // in the first line
    std::string rest;       // everything after the first line
    // When false, rest needs to match just the start of the remaining text, which spares the case
    // from listing all the sample's code.
    bool whole = true;      // else only the beginning of it
};

class Psig : public EndToEnd, public testing::WithParamInterface<PsigCase> {};

// Splits the output at the first newline: the dated line is matched by shape, since its digits
// change from day to day, and the remainder is compared as text.
TEST_P(Psig, WritesThePsigForm) {
    const PsigCase& c = GetParam();
    const ProcessResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = listing();
    const std::size_t first_end = text.find('\n');
    // Has to stop the test here: npos + 1 wraps to 0, and the code below would then take the whole
    // text as the part after the first line.
    ASSERT_NE(first_end, std::string::npos);
    // regex_match must cover the entire line, so extra text before the semicolon or after the file
    // name fails too.
    EXPECT_TRUE(std::regex_match(text.substr(0, first_end),
                                 std::regex(";[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} " + c.file_name)))
        << text.substr(0, first_end);
    const std::string rest = text.substr(first_end + 1);
    if (c.whole) {
        EXPECT_EQ(rest, c.rest);
    } else {
        EXPECT_TRUE(rest.starts_with(c.rest)) << rest.substr(0, 400);
    }
}

// The cases show when file_index is written: for a file start of 80010000 it is, for F800 and for
// 8000F800 it is not. They also fix that NOP is spelled NOOP in this form, that the folder of
// "./hello.exe" is dropped from the name, and that the shortened options --ps and --no are
// accepted between and after the paths.
INSTANTIATE_TEST_SUITE_P(
    Cli, Psig,
    testing::Values(
        PsigCase{"with_labels",
                 {"--psig", "-s", "0x80010000", "raw.bin", "out.txt"},
                 "raw\\.bin",
                 ";Korvelin v0.7.1\n\n code_start 80010000\n file_index 80010000\n\n"
                 " ADDIU sp, sp, 0xFFE8\n SW ra, 0x0010(sp)\n JAL func_0x80010018\n NOOP\n"
                 "label_0x80010010:\n BEQ zr, zr, label_0x80010010\n NOOP\n"
                 "func_0x80010018:\n JR ra\n NOOP\n"},
        PsigCase{"without_labels",
                 {"raw.bin", "--ps", "out.txt", "--no"},
                 "raw\\.bin",
                 ";Korvelin v0.7.1\n\n code_start F800\n\n"
                 " ADDIU sp, sp, 0xFFE8\n SW ra, 0x0010(sp)\n JAL 0x00010018\n NOOP\n"
                 " BEQ zr, zr, 0x0000F810\n NOOP\n JR ra\n NOOP\n"},
        PsigCase{"exe_path_with_folder",
                 {"--psig", "./hello.exe", "out.txt"},
                 "hello\\.exe",
                 // t_addr - 2048 is 0x8000F800, so there is no file_index line.
                 ";Korvelin v0.7.1\n\n code_start 80010000\n\n ADDIU sp, sp, 0xFFE8\n",
                 false}),
    CaseName{});

// ---- Help and version --------------------------------------------------------------------------

struct AnswerCase {
    const char* name;
    Args args;
    bool help;  // else version
};

class Answers : public EndToEnd, public testing::WithParamInterface<AnswerCase> {};

// Some cases name out.txt or an input that does not exist. Status 0 and the absent output show
// that the answer is given before either path is used.
TEST_P(Answers, AnswerWithoutTouchingFiles) {
    const ProcessResult r = run(GetParam().args);
    EXPECT_EQ(r.status, 0);
    // The help text comes from the same function the program is built with, so this checks that it
    // is printed whole, not how it is worded. The version is spelled out and has to be changed
    // here with each new number.
    EXPECT_EQ(r.out, GetParam().help ? help_text("korvelin") : "korvelin 0.7.1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(output_exists());
}

// A request for help or the version wins over errors elsewhere on the line: "-f 1 -r --he" lacks
// values for both ranges and "--bogus" is unknown, yet both runs succeed. Shortened forms count as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cli, Answers,
    testing::Values(AnswerCase{"h", {"-h"}, true}, AnswerCase{"help", {"--help"}, true},
                    AnswerCase{"help_with_paths", {"missing.bin", "out.txt", "-h"}, true},
                    AnswerCase{"help_past_a_usage_error", {"-f", "1", "-r", "--he"}, true},
                    AnswerCase{"v", {"-v"}, false},
                    AnswerCase{"version_with_paths", {"hello.exe", "out.txt", "--version"}, false},
                    AnswerCase{"version_prefix_past_unknown", {"--bogus", "--ver"}, false}),
    CaseName{});

// ---- Usage errors: status 2, nothing read (a read of missing.bin would end with 1) ------------

struct UsageCase {
    const char* name;
    Args args;
};

class UsageErrors : public EndToEnd, public testing::WithParamInterface<UsageCase> {};

// Parses the same arguments inside the test to obtain the expected message. The cases thus check
// that the executable reports what the parser found, with the right status and stream; the wording
// itself is not tested here.
TEST_P(UsageErrors, PrintUsageAndErrorOnTheErrorStream) {
    const Args& args = GetParam().args;
    const ProcessResult r = run(args);
    const cli::ParseResult parsed = cli::parse_options(args);
    // Guards the std::get below, which would throw if the parser had accepted the arguments.
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(parsed));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_line("korvelin") +
                         "\nkorvelin: error: " + std::get<cli::UsageError>(parsed).message + "\n");
    EXPECT_FALSE(output_exists());
}

// "-0x10" as a separate argument is refused, although "-16" is accepted and
// "--starting-address=-0x10" works: after -s, a negative hexadecimal number has to be joined to
// its option. The other cases cover too few or too many paths, missing option values, and options
// that exclude or require one another.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    testing::Values(
        UsageCase{"no_paths", {"-n"}}, UsageCase{"no_output", {"missing.bin"}},
        UsageCase{"three_paths", {"missing.bin", "out.txt", "extra"}},
        UsageCase{"unknown_option", {"-x", "missing.bin", "out.txt"}},
        UsageCase{"words_with_psig", {"--words", "--psig", "raw.bin", "out.txt"}},
        UsageCase{"f_and_r", {"-f", "0", "4", "-r", "0", "4", "missing.bin", "out.txt"}},
        UsageCase{"f_with_one_value", {"missing.bin", "out.txt", "-f", "1"}},
        UsageCase{"s_at_the_end", {"missing.bin", "out.txt", "-s"}},
        UsageCase{"negative_hex_not_joined", {"-s", "-0x10", "missing.bin", "out.txt"}},
        UsageCase{"flag_with_value", {"--psig=on", "missing.bin", "out.txt"}},
        UsageCase{"asm_and_psig", {"--asm", "--psig", "missing.bin", "out.txt"}},
        UsageCase{"words_and_asm", {"--words", "missing.bin", "out.txt", "--as"}},
        UsageCase{"dash_path_without_double_dash", {"-raw.bin", "out.txt"}},
        UsageCase{"format_map_of_no_form",
                  {"--format-map", "xml", "--emit-map", "m.map", "missing.bin", "out.txt"}},
        UsageCase{"format_map_without_emit_map",
                  {"--format-map", "symbol_addrs", "missing.bin", "out.txt"}}),
    CaseName{});

// ---- PlayStation names on the sample -----------------------------------------------------------

// The sample's COP0 and GTE moves, its critical section and its printf stub at 0x80010060, with
// and without the options: the whole listing differs in these lines only.
TEST_F(EndToEnd, PlayStationNamesOnTheSample) {
    // The plain listing is the base of the expected text. It must be read before the second run,
    // which writes to the same out.txt.
    ASSERT_EQ(run({"hello.exe", "out.txt"}).status, 0);
    std::string expected = listing();
    // The last pair includes the label line and the ADDIU before the jump, so it picks out the
    // stub at 0x80010060 and shows that these two lines stay as they are; just the JR line gains a
    // comment.
    for (const auto& [from, to] :
         {std::pair{"0x80010040 MFC0 t1, t4\n", "0x80010040 MFC0 t1, SR\n"},
          std::pair{"0x80010044 CFC2 t2, ra\n", "0x80010044 CFC2 t2, FLAG\n"},
          std::pair{"0x8001004C SYSCALL 0x00000\n",
                    "0x8001004C SYSCALL 0x00000 ; SYS:01h EnterCriticalSection\n"},
          std::pair{"func_0x80010060:\n0x80010060 ADDIU t2, zr, 0x00A0\n0x80010064 JR t2\n",
                    "func_0x80010060:\n0x80010060 ADDIU t2, zr, 0x00A0\n"
                    "0x80010064 JR t2 ; A0:3Fh printf\n"}}) {
        // Each original line must be present. Without this stop, replace would throw on npos and
        // hide which line was missing.
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        // The length is that of the old text, because most replacements are longer or shorter than
        // what they replace.
        expected.replace(at, std::string_view(from).size(), to);
    }
    const ProcessResult r = run({"--cop-names", "--bios-calls", "hello.exe", "out.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, SAMPLE_BOX);
    // Compares the complete listing, so a name or comment added to any other line fails the test.
    EXPECT_EQ(listing(), expected);
}

// ---- Input failures: "File Error: ..." on standard output, status 1 ---------------------------

TEST_F(EndToEnd, MissingInputIsAFileError) {
    const ProcessResult r = run({"missing.bin", "out.txt"});
    EXPECT_EQ(r.status, 1);
    // The error number is written out while its text is taken from strerror, so the check follows
    // the wording of the C library it runs with. Unlike the failures further down, this message
    // goes to standard output and the error stream stays empty.
    EXPECT_EQ(r.out,
              "File Error: [Errno 2] " + std::string(std::strerror(ENOENT)) + ": 'missing.bin'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(output_exists());
}

TEST_F(EndToEnd, FolderInputIsAFileError) {
    // A folder can be opened for reading on Linux but not read, so this covers an input that
    // exists and still yields no data.
    const ProcessResult r = run({"sub", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File Error: [Errno 21] " + std::string(std::strerror(EISDIR)) + ": 'sub'\n");
    EXPECT_FALSE(output_exists());
}

TEST_F(EndToEnd, UnreadableInputIsAFileError) {
    // Permission bits do not stop root from reading, so the run would succeed and the test would
    // fail for no fault of the program.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    // Clears the owner's bits too, because the program runs as the user who owns the file.
    fs::permissions(dir_ / "raw.bin", fs::perms::none);
    const ProcessResult r = run({"raw.bin", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "File Error: [Errno 13] " + std::string(std::strerror(EACCES)) + ": 'raw.bin'\n");
}

// ---- Failures: status 1 and one diagnostic line, the input untouched -------------------------

// What a failed run leaves at OUTPUT (out.txt).
enum class Left {
    nothing,   // no file
    old_file,  // the earlier file, as it was
};

struct FailureCase {
    const char* name;
    Args args;
    // Matched anywhere in the error line, so it should be specific enough to tell this failure
    // from the others; the common prefix is checked separately.
    std::string message;  // a part of the diagnostic
    bool box = false;     // the sample's header box on standard output, else nothing there
    // With old_file the test creates out.txt before the run and expects the same text after it.
    // With nothing, no out.txt may appear.
    Left left = Left::nothing;
};

class RunFailures : public EndToEnd, public testing::WithParamInterface<FailureCase> {};

// Runs every case with both links in place, then checks the streams, the input and the output. A
// case that passes hello.exe as OUTPUT is covered by comparing the input before and after.
TEST_P(RunFailures, EndWithStatusOneAndLeaveTheFilesAlone) {
    const FailureCase& c = GetParam();
    // The target is relative and is resolved from the folder that holds the link, so it reaches
    // this test's own copy.
    fs::create_symlink("hello.exe", dir_ / "link.exe");
    // A hard link has a different path and no link to follow, so recognizing it as the input takes
    // a comparison of the files themselves, not of their resolved names.
    fs::create_hard_link(dir_ / "hello.exe", dir_ / "hard.exe");
    const std::string OLD = "an earlier listing\n";
    if (c.left == Left::old_file) test::write_bytes(dir_ / "out.txt", OLD);
    const std::string before = test::read_text(dir_ / "hello.exe");
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.box ? SAMPLE_BOX : "");
    EXPECT_TRUE(r.err.starts_with("korvelin: error: ")) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one line end, even when the message quotes control characters from the command line.
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_EQ(test::read_text(dir_ / "hello.exe"), before);
    if (c.left == Left::old_file) {
        EXPECT_EQ(listing(), OLD);
    } else {
        EXPECT_FALSE(output_exists());
    }
}

// Number text such as "08" or "-1.5" gets past the option parser and fails later, hence status 1
// and not the 2 of a usage error. The limits are tested one past the end: 0x10000000000000000 is 2
// to the 64th, and 0x100000000 is 2 to the 32nd. The cases with the sample also fix the order of
// steps: number errors and the check for INPUT as OUTPUT come before the header box, while a
// failure to open OUTPUT or the map comes after it.
INSTANTIATE_TEST_SUITE_P(
    Cli, RunFailures,
    testing::Values(
        // Bad number text: before anything is printed or written, not even the header box.
        FailureCase{"s_letters", {"-s", "0xZZ", "hello.exe", "out.txt"}, "RAM_ADDR: '0xZZ'"},
        FailureCase{"leading_zero", {"-f", "08", "16", "hello.exe", "out.txt"}, "-f BEGIN: '08'"},
        FailureCase{"fraction", {"-f", "0", "-1.5", "hello.exe", "out.txt"}, "-f END: '-1.5'"},
        FailureCase{
            "digit_separator", {"-fs", "0", "1_000", "hello.exe", "out.txt"}, "-fs SIZE: '1_000'"},
        FailureCase{"leading_blank", {"-r", " 1", "2", "raw.bin", "out.txt"}, "-r BEGIN: ' 1'"},
        FailureCase{
            "too_wide", {"-rs", "0", "0x10000000000000000", "raw.bin", "out.txt"}, "-rs SIZE"},
        FailureCase{
            "control_characters_escaped", {"-s", "\x1b[2J", "raw.bin", "out.txt"}, "'\\x1b[2J'"},
        FailureCase{
            "gp_letters", {"--analyze", "--gp", "zz", "hello.exe", "out.txt"}, "--gp VALUE: 'zz'"},
        FailureCase{"gp_wider_than_an_address",
                    {"--analyze", "--gp", "0x100000000", "hello.exe", "out.txt"},
                    "not a 32-bit address for --gp VALUE: '0x100000000'"},
        FailureCase{"gp_without_analyze",
                    {"--gp", "0x80018000", "hello.exe", "out.txt"},
                    "--gp is given without --analyze"},
        // Output failures, and the input file as output.
        FailureCase{"missing_folder",
                    {"raw.bin", "nowhere/out.txt"},
                    "[Errno 2] " + std::string(std::strerror(ENOENT)) + ": 'nowhere/out.txt'"},
        FailureCase{
            "box_before_an_output_failure", {"hello.exe", "nowhere/out.txt"}, "[Errno 2]", true},
        FailureCase{"folder", {"raw.bin", "sub"}, "[Errno 21]"},
        FailureCase{"full_disk", {"raw.bin", "/dev/full"}, "[Errno 28]"},
        FailureCase{"input_itself", {"hello.exe", "hello.exe"}, "is the INPUT file"},
        FailureCase{
            "input_through_another_path", {"./hello.exe", "sub/../hello.exe"}, "is the INPUT file"},
        FailureCase{"input_through_symlink", {"link.exe", "hello.exe"}, "is the INPUT file"},
        FailureCase{"input_as_symlink", {"hello.exe", "link.exe"}, "is the INPUT file"},
        FailureCase{"input_through_hard_link", {"hard.exe", "hello.exe"}, "is the INPUT file"},
        // A map that cannot be written is found before the listing replaces OUTPUT.
        FailureCase{"map_in_a_missing_folder",
                    {"--emit-map", "nowhere/run.map", "hello.exe", "out.txt"},
                    "cannot write the map: [Errno 2] " + std::string(std::strerror(ENOENT)) +
                        ": 'nowhere/run.map'; OUTPUT is left unchanged",
                    true,
                    Left::old_file}),
    CaseName{});

// A standard output that cannot take the header box ends the run before OUTPUT is replaced.
TEST_F(EndToEnd, AStandardOutputThatFailsLeavesOutputAsItWas) {
    // The two forms fail differently: ">&-" starts the program with standard output closed, while
    // /dev/full opens normally and refuses the data once it is written.
    for (const char* redirect : {">&-", ">/dev/full"}) {
        SCOPED_TRACE(redirect);
        // Written again on each pass, so a file damaged in the first pass cannot affect the
        // second.
        test::write_bytes(dir_ / "out.txt", "an earlier listing\n");
        // The argument after the command string becomes $0 in the shell, so the quoted "$0" starts
        // the program even if its path contains blanks. The shell is needed to set up the
        // redirection before the program starts.
        const ProcessResult r = test::run_process(
            "/bin/sh",
            {"/bin/sh", "-c", std::string("\"$0\" hello.exe out.txt ") + redirect, KORVELIN_EXE},
            dir_.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "korvelin: error: cannot write to standard output; OUTPUT is left unchanged\n");
        EXPECT_EQ(listing(), "an earlier listing\n");
    }
}

// ---- The header box never passes control characters to the terminal ---------------------------

TEST_F(EndToEnd, HeaderBoxEscapesControlCharacters) {
    std::string exe = test::read_text(dir_ / "hello.exe");
    // ESC ] 0 ; ... BEL would set a terminal's title; DEL and the C1 CSI (U+009B) as well.
    const std::string marker = "Evil\x1b]0;pwned\x07\x7f\xc2\x9bX";
    // Overwrites 19 bytes from offset 76, the 18 of the marker and a closing zero, so the file
    // keeps its size and everything behind stays in place. The zero ends the text before the
    // remains of the old marker. It needs the counted constructor, since an empty literal would
    // add nothing.
    exe.replace(76, marker.size() + 1, marker + std::string(1, '\0'));
    test::write_bytes(dir_ / "evil.exe", exe);

    const ProcessResult r = run({"evil.exe", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and fail the
        // range check.
        const auto b = static_cast<unsigned char>(r.out[i]);
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "byte " << int{b} << " at " << i;
        // In UTF-8 the controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F. Each
        // byte alone passes the check above, so the pair has to be tested together.
        if (b == 0xC2 && i + 1 < r.out.size()) {
            const auto next = static_cast<unsigned char>(r.out[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
        }
    }
    // The marker is in the last row of the box, which contains "| " just at its start, so the last
    // match gives the complete row with its newline.
    std::string last = r.out.substr(r.out.rfind("| "));
    // Lower case on both sides leaves the case of the hexadecimal digits open. The lambda takes
    // unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(last.begin(), last.end(), last.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The two bytes C2 9B appear as the single escape \x9b: escaping goes by character, not by
    // byte.
    EXPECT_EQ(last, "| evil\\x1b]0;pwned\\x07\\x7f\\x9bx\n");
}

// ---- The committed sample is what its generator writes ----------------------------------------

TEST(Sample, GeneratorWritesTheCommittedSample) {
    // A plain TEST with its own folder, as the generator needs none of the input files that the
    // fixture prepares.
    TempDir dir;
    const fs::path made = dir / "hello.exe";
    const ProcessResult r =
        test::run_process(MAKE_HELLO_EXE, {MAKE_HELLO_EXE, made.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares every byte, so a change to the generator requires the committed sample to be
    // written anew along with it.
    EXPECT_EQ(test::read_text(made), test::read_text(KORVELIN_SAMPLE));
}

}  // namespace
}  // namespace korvelin
