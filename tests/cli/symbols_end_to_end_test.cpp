// End-to-end runs with symbol files: --map, --emit-map and --data-refs, their errors, and the
// round trip of an emitted map.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempDir;
using Args = std::vector<std::string>;

// samples/hello.exe: main, the print stub and divide, with the loop, the LUI pair of the
// message and the interrupt status register.
const std::string HELLO_MAP =
    "# hello.exe\n"
    "main = 0x80010000; // type:func size:0x60\n"
    "print = 0x80010060; // type:func\n"
    "8001006C divide\n"
    "                0x80010084                gMessage\n"
    "1F801070 I_STAT\n";

// Googletest builds a new fixture for each test, so each one starts with its own sample, map and
// link and can overwrite or create files without disturbing the next.
class Symbols : public testing::Test {
  protected:
    void SetUp() override {
        // A copy lets the tests use the short name "hello.exe" in arguments and expected messages,
        // and keeps the original sample out of reach of runs that name the input as a file to
        // write.
        fs::copy_file(KORVELIN_SAMPLE, dir_ / "hello.exe");
        write("hello.map", HELLO_MAP);
        fs::create_symlink("out.txt", dir_ / "to-out.txt");  // dangling until out.txt is made
    }
    void write(const std::string& name, const std::string& text) const {
        test::write_bytes(dir_ / name, text);
    }
    std::string read(const std::string& name) const { return test::read_text(dir_ / name); }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
    // Starts the real program in the test's folder, so relative names in the arguments mean the
    // same files that read(), write() and exists() work on. The program's path is put first, as
    // argv[0], and callers pass just what follows it.
    ProcessResult run(const Args& args) const {
        Args argv = {KORVELIN_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_process(KORVELIN_EXE, argv, dir_.path());
    }
    // Lines [first, first + n) of a file.
    std::string lines(const std::string& name, std::size_t first, std::size_t n) const {
        const std::string text = read(name);
        std::size_t from = 0;
        // Each step moves to the character after the next line end. The file must have the lines
        // asked for: past the last one find() gives npos, and adding 1 wraps round to 0, the start
        // of the text.
        for (std::size_t i = 0; i < first; ++i) from = text.find('\n', from) + 1;
        std::size_t to = from;
        for (std::size_t i = 0; i < n; ++i) to = text.find('\n', to) + 1;
        // The last line end is included, which is why the expected texts end in "\n".
        return text.substr(from, to - from);
    }

    TempDir dir_;
};

TEST_F(Symbols, NamesStandInLabelLinesAndOperands) {
    const ProcessResult r = run({"--map", "hello.map", "hello.exe", "out.txt"});
    // Fatal, with the program's error text, because a listing is worth reading only after a run
    // that succeeded.
    ASSERT_EQ(r.status, 0) << r.err;
    // The map mixes several line forms and a comment, and none of them may cause a warning.
    EXPECT_EQ(r.err, "");
    // Nine lines are two label lines and seven instructions. The map gives no name to 0x80010010,
    // so the generated label stays there, while the JAL at 0x80010014 shows the map's name.
    EXPECT_EQ(lines("out.txt", 0, 9),
              "main:\n"  // named, though nothing refers to it
              "0x80010000 ADDIU sp, sp, 0xFFE8\n"
              "0x80010004 SW ra, 0x0010(sp)\n"
              "0x80010008 SW s0, 0x0014(sp)\n"
              "0x8001000C ADDIU s0, zr, 0x0003\n"
              "label_0x80010010:\n"
              "0x80010010 LUI a0, 0x8001\n"
              "0x80010014 JAL print\n"
              "0x80010018 ORI a0, a0, 0x0084\n");
    EXPECT_EQ(lines("out.txt", 13, 2), "0x8001002C JAL divide\n0x80010030 ADDIU a1, zr, 0x0007\n");
}

TEST_F(Symbols, NamesReachTargetsOutsideTheRange) {
    const ProcessResult r =
        run({"--map", "hello.map", "-r", "0x80010010", "0x80010018", "hello.exe", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The end of the range is exclusive, so 0x80010010 to 0x80010018 gives two instructions of
    // four bytes. The name of 0x80010060 is used though that address is not listed. Neither
    // instruction refers to 0x80010010, and so it gets no label line.
    EXPECT_EQ(read("out.txt"), "0x80010010 LUI a0, 0x8001\n0x80010014 JAL print\n");
}

TEST_F(Symbols, NoLabelsKeepsOnlyTheNamesOfTheMaps) {
    const ProcessResult r =
        run({"-n", "--map", "hello.map", "-r", "0x80010000", "0x80010028", "hello.exe", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines("out.txt", 0, 2), "main:\n0x80010000 ADDIU sp, sp, 0xFFE8\n");
    EXPECT_EQ(lines("out.txt", 5, 5),
              "0x80010010 LUI a0, 0x8001\n"
              "0x80010014 JAL print\n"
              "0x80010018 ORI a0, a0, 0x0084\n"
              "0x8001001C ADDIU s0, s0, 0xFFFF\n"
              "0x80010020 BNE s0, zr, 0x80010010\n");
}

// With the analysis the symbol_addrs map gives each function's size, and read back it names
// the same listing.
TEST_F(Symbols, AnalysisMapGivesSizesAndReadsBack) {
    const ProcessResult r = run({"--analyze", "--emit-map", "run.map", "--format-map",
                                 "symbol_addrs", "hello.exe", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The sizes fit the gaps between the functions: 0x80010060 - 0x80010000 is 0x60, and
    // 0x8001006C - 0x80010060 is 0xC. Labels get no size.
    EXPECT_EQ(read("run.map"),
              "func_0x80010000 = 0x80010000; // type:func size:0x60\n"
              "label_0x80010010 = 0x80010010; // type:label\n"
              "func_0x80010060 = 0x80010060; // type:func size:0xC\n"
              "func_0x8001006C = 0x8001006C; // type:func size:0x18\n"
              "label_0x80010078 = 0x80010078; // type:label\n");
    // The analysis is on in both runs, so the map is the one thing in which they differ.
    ASSERT_EQ(run({"--analyze", "--map", "run.map", "hello.exe", "again.txt"}).status, 0);
    EXPECT_EQ(read("again.txt"), read("out.txt"));
    // A map's names stand in place of the generated ones, its functions keep their sizes.
    ASSERT_EQ(run({"--analyze", "--map", "hello.map", "--emit-map", "named.map", "--format-map",
                   "symbol_addrs", "hello.exe", "named.txt"})
                  .status,
              0);
    // hello.map gives print a type but no size, so the 0xC must come from the analysis. One line
    // is searched for, as the rest of the map is not the point here.
    EXPECT_NE(read("named.map").find("print = 0x80010060; // type:func size:0xC\n"),
              std::string::npos)
        << read("named.map");
}

TEST_F(Symbols, DataRefsCommentLuiPairsWithAndWithoutMaps) {
    ASSERT_EQ(run({"--data-refs", "-r", "0x80010010", "0x80010040", "hello.exe", "out.txt"}).status,
              0);
    // LUI puts 0x8001 in the upper half and ORI adds 0x0084, which makes 0x80010084. The JAL
    // between the two does not break the pair. Without a map the comment holds the address alone.
    EXPECT_EQ(lines("out.txt", 3, 1), "0x80010018 ORI a0, a0, 0x0084 ; 0x80010084\n");
    EXPECT_EQ(lines("out.txt", 10, 3),
              "0x80010034 LUI t0, 0x1F80\n"
              "0x80010038 LW t1, 0x1070(t0) ; 0x1F801070 I_STAT\n"
              "0x8001003C SW zr, 0x1070(t0) ; 0x1F801070 I_STAT\n");
    ASSERT_EQ(run({"--data-refs", "--map", "hello.map", "-r", "0x80010010", "0x80010040",
                   "hello.exe", "out.txt"})
                  .status,
              0);
    // The same line as before with the name from the map added, so the map changes the comment and
    // not the operand.
    EXPECT_EQ(lines("out.txt", 3, 1), "0x80010018 ORI a0, a0, 0x0084 ; 0x80010084 gMessage\n");
    EXPECT_EQ(lines("out.txt", 11, 1), "0x80010038 LW t1, 0x1070(t0) ; 0x1F801070 I_STAT\n");
}

// A LUI pair that builds the address of a label: LUI a0, 0x8001; ADDIU a0, a0, 0x0010; NOP;
// NOP; BEQ zr, zr, 0x80010010 (the label); NOP, at 0x80010000.
const std::string REFS_TO_A_LABEL(
    "\x01\x80\x04\x3C\x10\x00\x84\x24\x00\x00\x00\x00\x00\x00\x00\x00"
    "\xFF\xFF\x00\x10\x00\x00\x00\x00",
    24);

TEST_F(Symbols, EmittedMapReadsBackToTheSameListing) {
    write("refs.bin", REFS_TO_A_LABEL);
    // The raw file needs -s to say where it is loaded; the executable is given without it.
    const Args inputs[] = {{"hello.exe"}, {"-s", "0x80010000", "refs.bin"}};
    const Args forms[] = {{}, {"--psig"}, {"--words"}, {"-n"}, {"--asm"}, {"--data-refs"}};
    for (const Args& input : inputs) {
        for (const Args& form : forms) {
            for (const char* map_form : {"plain", "symbol_addrs"}) {
                SCOPED_TRACE(testing::PrintToString(input) + testing::PrintToString(form) +
                             map_form);
                // The three runs use the same form and input. One writes just the listing, one
                // writes a map as well, and one reads that map; any difference between the
                // listings is then due to the map.
                Args plain = form, emit = form, back = form;
                emit.insert(emit.end(), {"--emit-map", "run.map", "--format-map", map_form});
                back.insert(back.end(), {"--map", "run.map"});
                // Goes through pointers so that the input is added to the three vectors
                // themselves; a list of the vectors would hold copies. The output path is added
                // afterwards and so ends up last.
                for (Args* a : {&plain, &emit, &back})
                    a->insert(a->end(), input.begin(), input.end());
                plain.push_back("plain.txt");
                emit.push_back("emit.txt");
                back.push_back("back.txt");
                ASSERT_EQ(run(plain).status, 0);
                // Has to come before the run that reads run.map. The file is written again in each
                // round, so the map read back belongs to the same input and form.
                ASSERT_EQ(run(emit).status, 0);
                ASSERT_EQ(run(back).status, 0);
                // Asking for a map must not change the listing.
                EXPECT_EQ(read("emit.txt"), read("plain.txt"));
                EXPECT_EQ(read("back.txt"), read("plain.txt"));
            }
        }
    }
    // Without --format-map the map has the plain form, an address and a name on each line.
    EXPECT_EQ(run({"--emit-map", "run.map", "hello.exe", "out.txt"}).status, 0);
    EXPECT_EQ(read("run.map"),
              "80010010 label_0x80010010\n80010060 func_0x80010060\n"
              "8001006C func_0x8001006C\n80010078 label_0x80010078\n");
    EXPECT_EQ(run({"--emit-map", "run.txt", "--format-map", "symbol_addrs", "hello.exe", "out.txt"})
                  .status,
              0);
    // Without --analyze the functions have a type but no size, and there is no entry for
    // 0x80010000, to which nothing refers.
    EXPECT_EQ(read("run.txt"),
              "label_0x80010010 = 0x80010010; // type:label\n"
              "func_0x80010060 = 0x80010060; // type:func\n"
              "func_0x8001006C = 0x8001006C; // type:func\n"
              "label_0x80010078 = 0x80010078; // type:label\n");
}

TEST_F(Symbols, EmittedMapHoldsTheMapsNamesAndTheGeneratedOnes) {
    ASSERT_EQ(run({"--map", "hello.map", "--emit-map", "run.map", "hello.exe", "out.txt"}).status,
              0);
    // The entries are in order of address, so I_STAT at 0x1F801070 comes before the code. gMessage
    // is written too, though it has no label line in the code.
    EXPECT_EQ(read("run.map"),
              "1F801070 I_STAT\n80010000 main\n80010010 label_0x80010010\n80010060 print\n"
              "8001006C divide\n80010078 label_0x80010078\n80010084 gMessage\n");
    ASSERT_EQ(run({"--map", "hello.map", "--emit-map", "run.txt", "--format-map=symbol_addrs",
                   "hello.exe", "out.txt"})
                  .status,
              0);
    // divide has no type in hello.map and gets type:func here, since it is the target of a JAL.
    // I_STAT and gMessage stay without a type. The size that hello.map gives for main is not
    // written.
    EXPECT_EQ(read("run.txt"),
              "I_STAT = 0x1F801070;\n"
              "main = 0x80010000; // type:func\n"
              "label_0x80010010 = 0x80010010; // type:label\n"
              "print = 0x80010060; // type:func\n"
              "divide = 0x8001006C; // type:func\n"
              "label_0x80010078 = 0x80010078; // type:label\n"
              "gMessage = 0x80010084;\n");
    // Renamed in an editor and read again.
    write("renamed.map", "80010010 loop\n80010078 divided\n");
    // run.map already names both addresses, and the first name read for an address stands. So
    // "loop" and "divided" do not appear, and the listing equals the one made with hello.map
    // alone.
    ASSERT_EQ(run({"--map", "run.map", "--map", "renamed.map", "hello.exe", "back.txt"}).status, 0);
    ASSERT_EQ(run({"--map", "hello.map", "hello.exe", "out.txt"}).status, 0);
    EXPECT_EQ(read("back.txt"), read("out.txt"));
}

// symbol_addrs names of a segment apply only with --overlay choosing it; the others are counted.
TEST_F(Symbols, OverlayChoosesTheSegmentOfSymbolAddrsNames) {
    // The address of main is written in decimal: 2147549184 is 0x80010000. print and puts name the
    // same address in different segments, so the chosen segment decides which of them can apply.
    write("seg.txt",
          "main = 2147549184; // type:func\n"
          "print = 0x80010060; // type:func segment:ovl1\n"
          "puts = 0x80010060; // segment:ovl2\n");
    struct Case {
        // Empty means that no segment is chosen; names bound to a segment are then left out, while
        // main, which has none, still applies.
        Args overlay;
        std::string call;  // the listing's line at 0x80010014
        std::string err;
    };
    const Case cases[] = {
        {{},
         "0x80010014 JAL func_0x80010060\n",
         "korvelin: warning: seg.txt:2: 2 names of segments 'ovl1', 'ovl2' are not used: no "
         "segment was chosen\n"},
        {{"--overlay", "ovl1"},
         "0x80010014 JAL print\n",
         "korvelin: warning: seg.txt:3: 1 name of segment 'ovl2' is not used: the chosen segment "
         "is 'ovl1'\n"},
    };
    for (const Case& c : cases) {
        Args args = c.overlay;
        args.insert(args.end(), {"--map", "seg.txt", "hello.exe", "out.txt"});
        const ProcessResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(lines("out.txt", 0, 1), "main:\n");
        EXPECT_EQ(lines("out.txt", 7, 1), c.call);
    }
}

TEST_F(Symbols, MapsAddUpAndASecondNameIsAWarning) {
    write("more.map", "80010010 loop\n80010000 start\n");
    const ProcessResult r = run({"--map", "hello.map", "--map=more.map", "-rs", "0x80010000", "24",
                                 "hello.exe", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "korvelin: warning: more.map:2: 0x80010000 already has the name 'main' "
              "(hello.map:2); 'start' is not used\n");
    EXPECT_EQ(lines("out.txt", 0, 1), "main:\n");
    // The second map still names addresses that the first leaves free. The size of 24 bytes covers
    // six instructions, up to 0x80010014, and so includes this one.
    EXPECT_EQ(lines("out.txt", 5, 1), "loop:\n");
}

TEST_F(Symbols, ManyWarningsAreCounted) {
    std::string text;
    // All 25 names are for one address. The first is used, which leaves 24 to warn about.
    for (int i = 0; i < 25; ++i) text += "80010000 name" + std::to_string(i) + "\n";
    write("many.map", text);
    const ProcessResult r = run({"--map", "many.map", "hello.exe", "out.txt"});
    ASSERT_EQ(r.status, 0);
    // Twenty warnings are written in full and one line sums up the rest: 24 - 20 = 4, and 20 + 1 =
    // 21 lines.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 21);
    EXPECT_TRUE(r.err.ends_with(
        "korvelin: warning: 4 more names were not used, as their addresses already had one\n"));
}

// One run that must fail, with its status and the exact text of both streams. Files that cannot be
// read are reported on standard output as "File Error", the other failures on standard error, so
// each row fixes which stream stays empty.
struct Failure {
    const char* name;
    // A std::string can hold NUL bytes, and the binary_map row gives its length of 10 for that
    // reason. In map_in_a_missing_folder this file serves as the INPUT and not as a map.
    std::string map;  // written as bad.map
    Args args;        // OUTPUT is out.txt
    int status;
    std::string out;  // exactly
    std::string err;  // exactly
};

// Takes the folder and helpers from Symbols and adds the parameter, so SetUp() has made the
// sample, hello.map and the dangling link before a row runs.
class Failures : public Symbols, public testing::WithParamInterface<Failure> {};

TEST_P(Failures, EndTheRunAndWriteNothing) {
    const Failure& c = GetParam();
    write("bad.map", c.map);
    // Needed by the row that reads a map through a link and names the link's target as the output.
    // The target is relative, so it resolves inside the test's folder.
    fs::create_symlink("hello.map", dir_ / "link.map");
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // A refused run must leave neither file behind, even when just one of the two paths was at
    // fault.
    EXPECT_FALSE(exists("out.txt"));
    EXPECT_FALSE(exists("run.map"));
    // Several rows name hello.map as a file to write, directly or by another path; its text must
    // be the same as before the run.
    EXPECT_EQ(read("hello.map"), HELLO_MAP);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Failures,
    testing::Values(
        Failure{"refused_line",
                "80010000 main\n\nmain 80010000\n",
                {"--map", "bad.map", "--emit-map", "run.map", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: bad.map:3: 'main 80010000' is no symbol line: expected "
                "'ADDRESS NAME', 'NAME = 0xADDRESS;' or an ld map's '0xADDRESS NAME'\n"},
        Failure{"name_of_two_addresses",
                "80020000 main\n",
                {"--map", "hello.map", "--map", "bad.map", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: bad.map:1: name 'main' is already the name of 0x80010000 "
                "(hello.map:2)\n"},
        Failure{"binary_map",
                std::string("\x7F"
                            "ELF\x01\x01\x01\0\0\0",
                            10),
                {"--map", "bad.map", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: bad.map:1: control character 0x7F in column 1; a symbol file "
                "is text\n"},
        Failure{"missing_map",
                "",
                {"--map", "missing.map", "hello.exe", "out.txt"},
                1,
                "File Error: [Errno 2] No such file or directory: 'missing.map'\n",
                ""},
        Failure{"folder_map",
                "",
                {"--map", ".", "hello.exe", "out.txt"},
                1,
                "File Error: [Errno 21] Is a directory: '.'\n",
                ""},
        Failure{"emit_over_a_map",
                "",
                {"--map", "hello.map", "--emit-map", "hello.map", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: --emit-map FILE 'hello.map' is the --map file 'hello.map'; it "
                "is left unchanged\n"},
        Failure{"listing_over_a_map",
                "",
                {"--map", "hello.map", "hello.exe", "hello.map"},
                1,
                "",
                "korvelin: error: OUTPUT 'hello.map' is the --map file 'hello.map'; it is left "
                "unchanged\n"},
        // The paths' targets are compared, not their texts.
        Failure{"listing_over_a_map_by_another_path",
                "",
                {"--map", "hello.map", "hello.exe", "./hello.map"},
                1,
                "",
                "korvelin: error: OUTPUT './hello.map' is the --map file 'hello.map'; it is left "
                "unchanged\n"},
        Failure{"listing_over_a_link_to_a_map",
                "",
                {"--map", "link.map", "hello.exe", "hello.map"},
                1,
                "",
                "korvelin: error: OUTPUT 'hello.map' is the --map file 'link.map'; it is left "
                "unchanged\n"},
        Failure{"emit_over_the_output",
                "",
                {"--emit-map", "out.txt", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: --emit-map FILE 'out.txt' is the OUTPUT file 'out.txt'; it is "
                "left unchanged\n"},
        Failure{"emit_over_the_output_not_there_yet_by_another_spelling",
                "",
                {"--emit-map", "./out.txt", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: --emit-map FILE './out.txt' is the OUTPUT file 'out.txt'; it "
                "is left unchanged\n"},
        Failure{"emit_through_a_dangling_link_to_the_output",
                "",
                {"--emit-map", "to-out.txt", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: --emit-map FILE 'to-out.txt' is the OUTPUT file 'out.txt'; it "
                "is left unchanged\n"},
        Failure{"output_through_a_dangling_link_to_the_emitted_map",
                "",
                {"--emit-map", "out.txt", "hello.exe", "to-out.txt"},
                1,
                "",
                "korvelin: error: --emit-map FILE 'out.txt' is the OUTPUT file 'to-out.txt'; it "
                "is left unchanged\n"},
        // Checked before the listing is written (the input is raw, so no box is printed).
        Failure{"map_in_a_missing_folder",
                "raw words",
                {"--emit-map", "no/such/run.map", "bad.map", "out.txt"},
                1,
                "",
                "korvelin: error: cannot write the map: [Errno 2] No such file or directory: "
                "'no/such/run.map'; OUTPUT is left unchanged\n"},
        Failure{"emit_over_the_input",
                "",
                {"--emit-map", "hello.exe", "hello.exe", "out.txt"},
                1,
                "",
                "korvelin: error: --emit-map FILE 'hello.exe' is the INPUT file 'hello.exe'; it "
                "is left unchanged\n"}),
    test::CaseName{});

// A map that fails after the listing was written says that the listing is there.
TEST_F(Symbols, AMapThatFailsAfterTheListingSaysWhereTheListingIs) {
    // /dev/full can be opened, but writing to it fails with "no space left". The failure therefore
    // comes only when the map is written, unlike a missing folder, which is noticed before the
    // listing is touched.
    const ProcessResult r = run({"--emit-map", "/dev/full", "hello.exe", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "korvelin: error: cannot write the map: [Errno 28] No space left on device: "
              "'/dev/full'; the listing was written to 'out.txt'\n");
    // The listing is kept although the status is 1, as the message says.
    EXPECT_TRUE(exists("out.txt"));
}

}  // namespace
}  // namespace korvelin
