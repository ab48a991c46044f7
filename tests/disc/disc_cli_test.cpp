// The program on disc images: the boot file listed with the disc's box, another file chosen by
// its path, the file table, every executable into a folder, and the messages of bad discs.

#include <gtest/gtest.h>

#include <regex>

#include "sample_disc.hpp"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::CaseName;
using test::PrintTo;
using test::ProcessResult;
using test::read_text;
using test::write_bytes;
using Args = std::vector<std::string>;

// The arguments passed here become the whole argv, so the program's name is put in front. `args`
// is a copy, so a caller can use its own list again. File names in the tests are relative to
// `cwd`, which keeps the temporary folder's path out of the boxes and messages they compare.
ProcessResult korvelin(Args args, const fs::path& cwd) {
    args.insert(args.begin(), "korvelin");
    return test::run_process(KORVELIN_EXE, args, cwd);
}

// The box of the sample disc's HELLO.EXE, which follows the disc's box on standard output. Its
// t_size of 0x800 is 2048 bytes; with the 2048-byte PS-X EXE header that makes the 4096 bytes the
// file table shows.
const std::string HELLO_BOX =
    "              #------------------#------------------#\n"
    "| Playstation | magic : PS-X EXE | pc0   : 80010000 |\n"
    "| Executable  | t_addr: 80010000 | t_size: 00000800 |\n"
    "| Information | s_addr: 801FFFF0 | s_size: 00000000 |\n"
    "              #------------------#------------------#\n"
    "| Sony Computer Entertainment Inc. for North America area\n";

// The volume name is fixed, so this fits only discs labelled KORVELIN. `boot` is either the value
// of the BOOT line or the text shown when there is no SYSTEM.CNF; `file` is the full path on the
// disc, with its leading backslash and version.
std::string disc_box(const std::string& disc, const std::string& boot, const std::string& file) {
    return "              #--------------------------------------#\n"
           "| Playstation | disc  : " +
           disc +
           "\n"
           "| Disc        | volume: KORVELIN\n"
           "| Information | BOOT  : " +
           boot +
           "\n"
           "|             | file  : " +
           file +
           "\n"
           "              #--------------------------------------#\n";
}

// Each test runs in a temporary folder of its own with a fresh copy of the sample image, so one
// that names the image as its output cannot disturb another test or the shared sample.
class DiscCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test's body from running, so sample_iso()
        // is not called without xorriso.
        if (!test::have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
        fs::copy_file(test::sample_iso(), dir_ / "game.iso");
    }
    // The listing of an extracted file of the sample disc with the same options.
    std::string extracted(const std::string& name, Args options) {
        // The input is named "extracted" whatever file it holds. A listing that names its input
        // therefore carries this word, which the test of the options replaces before comparing.
        write_bytes(dir_ / "extracted", test::sample_files().at(name));
        options.insert(options.end(), {"extracted", "extracted.txt"});
        // An ASSERT macro returns without a value, so it does not compile in a function that
        // returns a string. A failed run is recorded here and the reading goes on.
        EXPECT_EQ(korvelin(options, dir_.path()).status, 0);
        return read_text(dir_ / "extracted.txt");
    }
    test::TempDir dir_;
};

TEST_F(DiscCli, ListsTheBootFileWithTheDiscsBox) {
    const ProcessResult r = korvelin({"--disc", "game.iso", "out.txt"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, disc_box("game.iso", "cdrom:\\HELLO.EXE;1", "\\HELLO.EXE;1") + HELLO_BOX);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_text(dir_ / "out.txt"), extracted("HELLO.EXE", {}));
}

// Every range and listing option works on the chosen file as on the extracted one.
TEST_F(DiscCli, OptionsWorkOnTheChosenFileAsOnAnExtractedOne) {
    // The first member is the file expected to be listed. The first two cases choose no file, so
    // the boot file is taken; the others spell the path once in full with its version, and once in
    // lower case with a slash and no version.
    const std::vector<std::pair<std::string, Args>> cases{
        {"HELLO.EXE", {"-r", "0x80010010", "0x80010040", "--words"}},
        {"HELLO.EXE", {"-fs", "0x800", "0x20", "--psig"}},
        {"BIN/TOOL.EXE", {"--disc-file", "\\BIN\\TOOL.EXE;1", "--asm"}},
        {"DATA/OVL.BIN", {"--disc-file", "data/ovl.bin", "-s", "0x80100000"}},
    };
    for (const auto& [name, options] : cases) {
        Args args = options;
        args.insert(args.begin(), "--disc");
        args.insert(args.end(), {"game.iso", "out.txt"});
        const ProcessResult r = korvelin(args, dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
        Args plain;
        // The comparison run reads a plain file, so --disc-file and the path after it are dropped:
        // {"--disc-file", "data/ovl.bin", "-s", "0x80100000"} leaves {"-s", "0x80100000"}. The
        // inner ++i passes over the path, the loop's own over the option.
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (options[i] == "--disc-file")
                ++i;
            else
                plain.push_back(options[i]);
        }
        std::string want = extracted(name, plain);
        // The PSIG header names the input: the file's name on the disc.
        want =
            std::regex_replace(want, std::regex("extracted"), fs::path(name).filename().string());
        EXPECT_EQ(read_text(dir_ / "out.txt"), want) << name;
    }
}

TEST_F(DiscCli, WritesTheFileTable) {
    const ProcessResult r = korvelin({"--disc-files", "game.iso", "files.txt"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string table = read_text(dir_ / "files.txt");
    // Only the LBA column is left open, since the tool that makes the image places the files.
    // Sizes include the header: TOOL.EXE has 0x2000 = 8192 bytes of program and 2048 of header,
    // 10240 in all. Four backslashes in this source are two in the regex and one in the table.
    const std::regex rows(
        "# game.iso: volume KORVELIN, system PLAYSTATION, BOOT cdrom:\\\\HELLO.EXE;1\n"
        "     LBA        SIZE  FORM   XA    T_ADDR    T_SIZE    PC0       BOOT  PATH\n"
        " +\\d+        2048  dir    -     -         -         -               \\\\BIN\n"
        " +\\d+       10240  1      -     80020000  00002000  80020000        "
        "\\\\BIN\\\\TOOL.EXE;1\n"
        " +\\d+        2048  dir    -     -         -         -               \\\\DATA\n"
        " +\\d+        5000  1      -     -         -         -               "
        "\\\\DATA\\\\OVL.BIN;1\n"
        " +\\d+        4096  1      -     80010000  00000800  80010000  \\*     \\\\HELLO.EXE;1\n"
        " +\\d+          54  1      -     -         -         -               \\\\SYSTEM.CNF;1\n");
    // regex_match has to cover the whole text, so a missing, extra or reordered row fails as well.
    EXPECT_TRUE(std::regex_match(table, rows)) << table;
}

TEST_F(DiscCli, ListsEveryExecutableIntoAFolder) {
    const ProcessResult r = korvelin({"--disc-all", "game.iso", "listings"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The boot file comes first, although the file table lists BIN before it. Folders are kept in
    // the output path, and ";1" gives way to ".txt". OVL.BIN, which has no executable's addresses
    // in the table, gets no listing.
    EXPECT_EQ(r.out,
              "\\HELLO.EXE;1 -> listings/HELLO.EXE.txt\n"
              "\\BIN\\TOOL.EXE;1 -> listings/BIN/TOOL.EXE.txt\n");
    EXPECT_EQ(r.err, "");  // no progress bar where standard error is no terminal
    EXPECT_EQ(read_text(dir_ / "listings/HELLO.EXE.txt"), extracted("HELLO.EXE", {}));
    EXPECT_EQ(read_text(dir_ / "listings/BIN/TOOL.EXE.txt"), extracted("BIN/TOOL.EXE", {}));
}

// On a terminal (here script's pseudo-terminal) a progress bar runs on standard error.
TEST_F(DiscCli, ShowsProgressOnATerminal) {
    if (!test::have_tool("script")) GTEST_SKIP() << "script is not installed";
    const std::string shown =
        test::run_tool({"script", "-qec",
                        std::string(KORVELIN_EXE) + " --disc-all game.iso listings", "/dev/null"},
                       dir_.path());
    // The terminal's output may hold earlier states of the bar too, so only the finished one is
    // searched for: 2/2 for the sample disc's two executables.
    EXPECT_NE(shown.find("[########################################] 2/2"), std::string::npos)
        << shown;
}

// Names on a disc in another encoding (Shift JIS here) are shown as valid UTF-8 text, each byte
// that is no UTF-8 as \xNN, in the box, the file table and the names of --disc-all.
TEST_F(DiscCli, NamesThatAreNoUtf8ShowAsEscapes) {
    if (!test::have_tool("genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
    fs::create_directory(dir_ / "root");
    // A hex escape in C++ runs on as long as hex digits follow; Q and [ are none, so each escape
    // here is one byte. They are also the second bytes of the two Shift JIS characters, and being
    // ASCII they show unescaped.
    write_bytes(dir_ / "root" / "\x83Q\x81[.EXE", test::sample_files().at("HELLO.EXE"));
    // With ISO 8859-1 as input charset every byte of the name counts as one character, valid UTF-8
    // or not. At ISO level 4 names carry no version, hence no ";1" in the paths expected below.
    test::run_tool({"genisoimage", "-quiet", "-iso-level", "4", "-input-charset", "iso8859-1", "-V",
                    "VOL\xE9", "-o", "sjis.iso", "root"},
                   dir_.path());
    const ProcessResult r =
        korvelin({"--disc-file", "\x83Q\x81[.EXE", "sjis.iso", "out.txt"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("| Disc        | volume: VOL\\xe9\n"), std::string::npos) << r.out;
    // The text starts with two backslashes: the first is the root of the path, the second begins
    // the escape \x83.
    EXPECT_NE(r.out.find("|             | file  : \\\\x83Q\\x81[.EXE\n"), std::string::npos)
        << r.out;
    ASSERT_EQ(korvelin({"--disc-files", "sjis.iso", "files.txt"}, dir_.path()).status, 0);
    const std::string table = read_text(dir_ / "files.txt");
    EXPECT_TRUE(table.starts_with("# sjis.iso: volume VOL\\xe9, system ")) << table;
    EXPECT_NE(table.find("  \\\\x83Q\\x81[.EXE\n"), std::string::npos) << table;
    const ProcessResult all = korvelin({"--disc-all", "sjis.iso", "all"}, dir_.path());
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(all.out.starts_with("\\\\x83Q\\x81[.EXE -> all/")) << all.out;
}

// Without the options a disc image is any file, listed as words as before.
TEST_F(DiscCli, WithoutTheOptionsAnImageIsRawWords) {
    const ProcessResult r = korvelin({"game.iso", "out.txt"}, dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_text(dir_ / "out.txt").starts_with("0x0000F800 NOP\n"));
}

TEST_F(DiscCli, FallsBackToPsxExe) {
    // The same program under another name, so HELLO_BOX still fits; only the disc's box differs,
    // with a note in place of a BOOT line.
    test::make_iso(dir_ / "psx.iso", {{"PSX.EXE", test::sample_files().at("HELLO.EXE")}},
                   "KORVELIN", dir_.path());
    const ProcessResult r = korvelin({"--disc", "psx.iso", "out.txt"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, disc_box("psx.iso", "no SYSTEM.CNF (PSX.EXE)", "\\PSX.EXE;1") + HELLO_BOX);
}

// A file chosen by its path needs no boot file.
TEST_F(DiscCli, ListsAChosenFileOfADiscWithoutBootFile) {
    // The disc has neither SYSTEM.CNF nor PSX.EXE. The box still gives the PSX.EXE note as its
    // boot entry, while the listed file is the chosen one, shown with the root and version that
    // the argument left out.
    test::make_iso(dir_ / "noboot.iso", {{"TOOL.EXE", test::sample_files().at("HELLO.EXE")}},
                   "KORVELIN", dir_.path());
    const ProcessResult r =
        korvelin({"--disc-file", "TOOL.EXE", "noboot.iso", "out.txt"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, disc_box("noboot.iso", "no SYSTEM.CNF (PSX.EXE)", "\\TOOL.EXE;1") + HELLO_BOX);
    EXPECT_EQ(read_text(dir_ / "out.txt"), extracted("HELLO.EXE", {}));
}

// Bad discs and choices: a clear message, status 1, and no output file.
struct BadCase {
    // Used in the test's name, where GoogleTest allows only letters, digits and underscores.
    std::string name;
    // Without the program's name, which korvelin() adds.
    Args args;
    std::string message;  // what standard error says after "korvelin: error: "
};
class DiscCliBad : public DiscCli, public ::testing::WithParamInterface<BadCase> {};

// Every case makes all the bad inputs and uses one of them, or just the good game.iso.
TEST_P(DiscCliBad, GetAMessageAndStatus1) {
    write_bytes(dir_ / "missing.cue",
                "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    write_bytes(dir_ / "mode.cue",
                "FILE \"game.iso\" BINARY\n TRACK 01 MODE9/2048\n INDEX 01 00:00:00\n");
    write_bytes(dir_ / "iso.cue",
                "FILE \"game.iso\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n");
    // Sheets made where case is ignored may spell their BIN files otherwise.
    write_bytes(dir_ / "case.cue",
                "FILE \"GAME.ISO\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n");
    // On an ISO 9660 disc the volume descriptors start at sector 16. 17 sectors of 2352 bytes are
    // 39984 bytes, so that sector lies inside these 40000 bytes at each size tried, and the file
    // is refused for its content and not for its length.
    write_bytes(dir_ / "words.bin", Bytes(40000, '\x01'));
    test::make_iso(dir_ / "noboot.iso",
                   {{"SYSTEM.CNF", "BOOT=cdrom:\\SLUS_000.01;1\n"}, {"OTHER.EXE", "x"}}, "KORVELIN",
                   dir_.path());
    const ProcessResult r = korvelin(GetParam().args, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvelin: error: " + GetParam().message + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
    // Two cases give game.iso itself as OUTPUT, through sheets that spell it in lower and in upper
    // case, so the image must still equal the sample.
    EXPECT_EQ(read_text(dir_ / "game.iso"), read_text(test::sample_iso()));
}

INSTANTIATE_TEST_SUITE_P(
    Disc, DiscCliBad,
    ::testing::Values(
        BadCase{"sheet_names_missing_file",
                {"--disc", "missing.cue", "out.txt"},
                "'missing.cue': the sheet names the file 'gone.bin', which cannot be read: cannot "
                "open 'gone.bin': No such file or directory"},
        BadCase{"unknown_track_mode",
                {"--disc", "mode.cue", "out.txt"},
                "'mode.cue': sheet line 2: unknown track mode 'MODE9/2048'"},
        BadCase{"not_a_disc",
                {"--disc", "words.bin", "out.txt"},
                "'words.bin' is no disc image: no volume descriptor in sectors of 2048, 2336 or "
                "2352 bytes"},
        BadCase{"missing_image",
                {"--disc", "nothing.iso", "out.txt"},
                "cannot open 'nothing.iso': No such file or directory"},
        BadCase{"boot_names_missing_file",
                {"--disc", "noboot.iso", "out.txt"},
                "SYSTEM.CNF's BOOT line 'cdrom:\\SLUS_000.01;1' names \\SLUS_000.01;1, which is "
                "not on the disc"},
        BadCase{"no_such_file",
                {"--disc-file", "\\NONE.EXE", "game.iso", "out.txt"},
                "the disc has no file '\\NONE.EXE'"},
        BadCase{"output_is_a_bin_of_the_sheet",
                {"--disc", "iso.cue", "game.iso"},
                "OUTPUT 'game.iso' is the image's file 'game.iso'; it is left unchanged"},
        BadCase{"output_is_a_bin_the_sheet_spells_otherwise",
                {"--disc", "case.cue", "game.iso"},
                "OUTPUT 'game.iso' is the image's file 'GAME.ISO'; it is left unchanged"},
        BadCase{
            "a_folder", {"--disc-file", "DATA", "game.iso", "out.txt"}, "'\\DATA' is a directory"}),
    CaseName());

// No listing of --disc-all is written over the image, even where OUTPUT is the image's folder.
TEST_F(DiscCli, EveryExecutableLeavesTheImageUnchanged) {
    // The image gets the very name that the listing of \HELLO.EXE;1 would have in the folder ".".
    fs::copy_file(dir_ / "game.iso", dir_ / "HELLO.EXE.txt");
    const ProcessResult r = korvelin({"--disc-all", "HELLO.EXE.txt", "."}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "korvelin: error: the listing of \\HELLO.EXE;1 would be written over the image's "
              "file 'HELLO.EXE.txt'; nothing is written\n");
    EXPECT_EQ(read_text(dir_ / "HELLO.EXE.txt"), read_text(test::sample_iso()));
    // The listing of TOOL.EXE would go into BIN, so its absence shows that the clash stops the run
    // before any folder is made.
    EXPECT_FALSE(fs::exists(dir_ / "BIN"));
}

TEST_F(DiscCli, TableOrFolderTakeNoRange) {
    const ProcessResult r = korvelin(
        {"--disc-files", "-r", "0x80010000", "0x80010010", "game.iso", "out.txt"}, dir_.path());
    // Arguments that do not go together end with status 2, unlike the status 1 of a bad disc or
    // choice.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("argument -r: not allowed with argument --disc-files"), std::string::npos);
}

}  // namespace
}  // namespace korvelin
