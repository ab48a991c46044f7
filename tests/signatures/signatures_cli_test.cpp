// The library signature options end to end: --lib-make, --lib-sigs with the names in the
// listing, the emitted map and --data-refs, --map winning, --lib-report, and their errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::PrintTo;

// Runs the built program in a scratch directory and checks its exit status, its messages and the
// files it writes. Each test gets a new directory holding copies of the fixture archive and the
// linked program. The runs, read() and write() all work in that directory, so bare file names in
// the arguments are enough. fixture.sig does not exist until make() has run, so a test that
// matches library code calls make() first. The refusal cases share this set-up and give one bad
// command line each.
class LibraryOptions : public testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(FIXTURE_ARCHIVE, dir_ / "fixture.a");
        fs::copy_file(FIXTURE_PROGRAM, dir_ / "program.bin");
    }
    // The program's path goes in twice: once as the file to start, once as argv[0], which the
    // program does not count among its arguments.
    test::ProcessResult run(const Args& args) const {
        Args argv = {KORVELIN_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_process(KORVELIN_EXE, argv, dir_.path());
    }
    std::string read(const std::string& name) const { return test::read_text(dir_ / name); }
    void write(const std::string& name, const std::string& text) const {
        test::write_bytes(dir_ / name, text);
    }
    // Returns void because ASSERT_EQ leaves the function it stands in with a plain return.
    void make() const {
        const auto made = run({"--lib-make", "fixture.a", "fixture.sig"});
        ASSERT_EQ(made.status, 0) << made.err;
        // The 12 include tiny and zeros: making a signature file keeps them, and it is matching
        // that passes them over later.
        EXPECT_EQ(made.out,
                  "12 signatures from 3 objects\n"
                  "1 function left out: not a whole number of words\n");
    }
    test::TempDir dir_;
};

TEST_F(LibraryOptions, NamesStandWhereMapNamesWould) {
    make();
    const auto r = run({"-s", "0x80010000", "--lib-sigs", "fixture.sig", "--emit-map", "run.map",
                        "--data-refs", "program.bin", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string listing = read("out.txt");
    // The newlines on both sides pin a whole label line; a call to clamp_b or a longer name ending
    // in it would not match.
    EXPECT_NE(listing.find("\nclamp_b:\n"), std::string::npos);
    EXPECT_NE(listing.find("JAL clamp_b"), std::string::npos);
    EXPECT_NE(listing.find("JAL mix_in"), std::string::npos);
    EXPECT_TRUE(listing.starts_with("func_0x80010000:\n"));  // game_code: not a library's
    const std::string map = read("run.map");
    // Space before and newline after make this the whole name at the end of a map line.
    EXPECT_NE(map.find(" sum_scaled\n"), std::string::npos);
    EXPECT_NE(map.find(" gp_load\n"), std::string::npos);
    EXPECT_EQ(map.find(" tiny\n"), std::string::npos);  // too short to tell
}

TEST_F(LibraryOptions, AMapNameWinsOverASignature) {
    make();
    const std::string syms = test::read_text(FIXTURE_SYMBOLS);
    // `at` is the space after the address, so the 8 characters before it are the address's hex
    // digits. They are joined to a new name, which gives checksum's own place a map name that no
    // signature has.
    const std::size_t at = syms.find(" checksum\n");
    ASSERT_NE(at, std::string::npos);
    write("user.map", syms.substr(at - 8, 8) + " adler\n");
    const auto r = run({"-s", "0x80010000", "--map", "user.map", "--lib-sigs", "fixture.sig",
                        "--lib-report", "report.txt", "program.bin", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string listing = read("out.txt");
    EXPECT_NE(listing.find("\nadler:\n"), std::string::npos);
    // Searched without a colon or newline, so a call that still said checksum would fail the test
    // as well as a label.
    EXPECT_EQ(listing.find("checksum"), std::string::npos);
    const std::string report = read("report.txt");
    // total calls checksum, but the map names its target otherwise: total is ruled out too.
    EXPECT_EQ(listing.find("\ntotal:\n"), std::string::npos);
    // 8 of the 12 signatures end as names: tiny and zeros are never searched for, checksum loses
    // to adler, and total falls with it.
    EXPECT_NE(report.find("  fixture.a: 8 functions in 3 objects\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  too short:        1 (under 16 bytes)\n"), std::string::npos);
    EXPECT_NE(report.find("  too uniform:      1 (under 2.5 bits per byte)\n"), std::string::npos);
}

TEST_F(LibraryOptions, WithoutTheOptionsTheListingIsUnchanged) {
    make();
    const auto plain = run({"-s", "0x80010000", "program.bin", "plain.txt"});
    // The heading alone is a valid file with no signatures. The matching therefore runs with
    // nothing to find, and the listing must come out byte for byte as without the option.
    write("none.sig", "korvelin-signatures 1\n");
    const auto none =
        run({"-s", "0x80010000", "--lib-sigs", "none.sig", "program.bin", "none.txt"});
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(none.status, 0);
    EXPECT_EQ(read("plain.txt"), read("none.txt"));
}

// `error` is a part of the expected message, not all of it, so a case may leave out the program's
// prefix. `args` leaves out argv[0], which run() adds.
struct Refusal {
    std::string name;
    Args args;
    std::string error;
};

// LibraryOptions is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LibraryRefusals : public LibraryOptions, public testing::WithParamInterface<Refusal> {};

TEST_P(LibraryRefusals, SayWhy) {
    // All three files are written for every case, so a refusal comes from the arguments and not
    // from a file that happens to be absent.
    write("map.txt", "80010000 main\n");
    write("lib.json", "[{\"name\": \"A.OBJ\", \"sig\": \"00\", \"labels\": []}]");
    // 8 bytes of magic and 2040 zeros make 2048 bytes, the size of a PS-X EXE header.
    write("game.exe", "PS-X EXE" + std::string(2040, '\0'));
    const auto r = run(GetParam().args);
    // A clash between options is a usage error and ends with 2; the other refusals end with 1. Of
    // the cases below, make_with_sigs alone has "not allowed" in its message.
    EXPECT_EQ(r.status, GetParam().error.find("not allowed") != std::string::npos ? 2 : 1);
    EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
}

// none.sig is the one input that must not exist. The report_over cases name a JSON file that is
// there, so that the refusal is about where the report would go.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryRefusals,
    testing::Values(
        Refusal{"map_as_signatures",
                {"--lib-sigs", "map.txt", "program.bin", "out.txt"},
                "korvelin: error: map.txt:1: expected a Korvelin signature file (first line "
                "'korvelin-signatures 1') or a JSON signature file"},
        Refusal{"archive_as_signatures",
                {"--lib-sigs", "fixture.a", "program.bin", "out.txt"},
                "'fixture.a' is an ELF object or archive; make a signature file of it first "
                "with --lib-make"},
        Refusal{"missing_signatures",
                {"--lib-sigs", "none.sig", "program.bin", "out.txt"},
                "cannot read --lib-sigs FILE 'none.sig'"},
        Refusal{"report_alone",
                {"--lib-report", "r.txt", "program.bin", "out.txt"},
                "--lib-report FILE needs --lib-sigs FILE"},
        Refusal{"report_over_input",
                {"--lib-sigs", "lib.json", "--lib-report", "program.bin", "program.bin", "out.txt"},
                "--lib-report FILE 'program.bin' is the INPUT file 'program.bin'"},
        Refusal{"report_over_an_executable",
                {"--lib-sigs", "lib.json", "--lib-report", "game.exe", "program.bin", "out.txt"},
                "--lib-report FILE 'game.exe' is a PS-X EXE executable and would be overwritten"},
        Refusal{"make_from_text",
                {"--lib-make", "map.txt", "out.sig"},
                "map.txt: expected an ar archive (.a) or an ELF object (.o)"},
        Refusal{"make_over_archive",
                {"--lib-make", "program.bin", "fixture.a"},
                "OUTPUT 'fixture.a' is an object, archive or executable and would be overwritten"},
        Refusal{"make_with_sigs",
                {"--lib-make", "--lib-sigs", "x.sig", "fixture.a", "out.sig"},
                "korvelin: error: argument --lib-sigs: not allowed with argument --lib-make"}),
    test::CaseName());

}  // namespace
}  // namespace korvelin
