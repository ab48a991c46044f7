// The library's interface, checked against the program it promises to match: a listing made
// through it is the file the command line writes for the same input and options.

#include <korvelin/korvelin.hpp>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "process.hpp"

namespace {

namespace api = korvelin::api;

std::vector<std::uint8_t> sample() {
    // Binary mode keeps bytes such as 0x0D and 0x1A as they are on platforms whose text mode would
    // change or stop at them. The tests below rely on exact offsets, with 2048 bytes of header and
    // the code behind it.
    std::ifstream in(KORVELIN_SAMPLE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The listing the command line writes with these options for the sample.
std::string cli_listing(std::vector<std::string> options) {
    // The text has to be read back before dir goes out of scope at the end of this function, so
    // the caller gets the content and not a path.
    korvelin::test::TempDir dir;
    const std::string out_path = (dir / "out.txt").string();
    std::vector<std::string> args{"korvelin"};
    args.insert(args.end(), options.begin(), options.end());
    // The two paths go last: the sample as input, then the output file, after whatever options the
    // caller gave.
    args.insert(args.end(), {KORVELIN_SAMPLE, out_path});
    std::ostringstream out, err;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a string. After a failed run the function goes on, and a missing
    // output file reads as an empty text.
    EXPECT_EQ(korvelin::run_cli(args, out, err), 0) << err.str();
    std::ifstream in(out_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// With labels off the listing holds instruction lines alone, which lets tests spell out the whole
// expected text. It is the counterpart of -n on the command line.
api::ListingOptions without_labels() {
    api::ListingOptions options;
    options.labels = false;
    return options;
}

// A text without its first line (the PSIG header's date line).
std::string after_first_line(const std::string& text) {
    // If there is no newline, find gives npos, and npos + 1 wraps to 0, so the text comes back
    // whole.
    return text.substr(text.find('\n') + 1);
}

// Runs a table of words through decode_word in several forms. The address matters just for words
// whose text depends on where they stand, such as jumps and branches; the other cases could pass
// 0.
TEST(ApiTest, DecodesOneWordAsAListingLineShowsIt) {
    struct Case {
        std::uint32_t word;
        std::int64_t address;
        api::Form form;
        std::string_view text;
    };
    // The first three words come from the sample program. The branch at 0x80010020 holds 0xFFFB,
    // which is -5 words counted from the next instruction: 0x80010024 - 20 = 0x80010010. The jump
    // field 0x4018 times 4 is 0x10060, and the top four bits come from the address, giving
    // 0x80010060. The immediate 0xFFE8 is -24, which the assembler form writes as -0x18.
    const Case cases[] = {
        {0x27BDFFE8, 0x80010000, api::Form::plain, "ADDIU sp, sp, 0xFFE8"},
        {0x0C004018, 0x80010014, api::Form::plain, "JAL 0x80010060"},  // targets stay numbers
        {0x1600FFFB, 0x80010020, api::Form::plain, "BNE s0, zr, 0x80010010"},
        {0x00000000, 0, api::Form::plain, "NOP"},
        {0x00000000, 0, api::Form::psig, "NOOP"},
        {0xFFFFFFFF, 0, api::Form::plain, "UNKNOWN 0xFFFFFFFF"},
        {0x27BDFFE8, 0x80010000, api::Form::assembler, "addiu $sp, $sp, -0x18"},
        {0x00000000, 0, api::Form::assembler, "nop"},
        {0xFFFFFFFF, 0, api::Form::assembler, ".word 0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api::decode_word(c.word, c.address, c.form), c.text) << std::hex << c.word;
    }
}

// Pairs one set of library options with the command line switches that should mean the same, and
// compares whole listings, so a difference in any line fails. A new option belongs here together
// with its switch.
TEST(ApiTest, ListsAFileAsTheCommandLineDoes) {
    const std::vector<std::uint8_t> file = sample();
    api::ListingOptions plain;
    EXPECT_EQ(api::list_file(file, plain), cli_listing({}));
    EXPECT_EQ(api::list_file(file, without_labels()), cli_listing({"-n"}));
    api::ListingOptions psig;
    psig.form = api::Form::psig;
    // The library gets bytes and no path, so the name the command line takes from its argument has
    // to be handed over for the headers to agree.
    psig.input_name = KORVELIN_SAMPLE;
    // The first line carries a date, which may differ between the two calls, so it is cut from
    // both sides before comparing.
    EXPECT_EQ(after_first_line(api::list_file(file, psig)),
              after_first_line(cli_listing({"--psig"})));
    api::ListingOptions words;
    words.form = api::Form::words;
    EXPECT_EQ(api::list_file(file, words), cli_listing({"--words"}));
    api::ListingOptions ps1;
    ps1.cop_names = ps1.bios_calls = true;
    EXPECT_EQ(api::list_file(file, ps1), cli_listing({"--cop-names", "--bios-calls"}));
    api::ListingOptions assembler{.form = api::Form::assembler, .input_name = KORVELIN_SAMPLE};
    EXPECT_EQ(api::list_file(file, assembler), cli_listing({"--asm"}));
    api::ListingOptions data_refs{.data_refs = true};
    EXPECT_EQ(api::list_file(file, data_refs), cli_listing({"--data-refs"}));
    // A raw file: the whole of it at 0xF800.
    const std::vector<std::uint8_t> raw(file.begin() + 2048, file.begin() + 2048 + 64);
    // The 64 bytes start behind the header and so lack the magic. list_file then has no load
    // address to read and falls back to the raw layout.
    const std::string raw_text = api::list_file(raw);
    EXPECT_TRUE(raw_text.starts_with("0x0000F800 ADDIU sp, sp, 0xFFE8\n")) << raw_text;
}

// Checks analysis twice: as text against the command line, and as a structure against addresses
// worked out from the sample program.
TEST(ApiTest, AnalysisListsAndGivesTheStructureAsTheCommandLineFindsIt) {
    const std::vector<std::uint8_t> file = sample();
    EXPECT_EQ(api::list_file(file, {.analyze = true}), cli_listing({"--analyze"}));
    EXPECT_EQ(
        api::list_file(
            file, {.form = api::Form::assembler, .input_name = KORVELIN_SAMPLE, .analyze = true}),
        cli_listing({"--asm", "--analyze"}));
    // main, print and divide (named by a map), then the message and the zeros after the code.
    const api::ProgramStructure s =
        api::analyze_file(file, {.maps = {{.path = "names.map", .text = "8001006C divide\n"}}});
    // ASSERT, since the lines below index into the vector. main has 24 instructions, so it takes
    // 24 * 4 = 0x60 bytes; print starts at 0x80010060 and its 3 instructions put divide at
    // 0x8001006C, the address the map names.
    ASSERT_EQ(s.functions.size(), 3u);
    EXPECT_EQ(s.functions[0].start, 0x80010000);
    EXPECT_EQ(s.functions[0].size, 0x60);
    EXPECT_EQ(s.functions[0].name, "func_0x80010000");
    EXPECT_EQ(s.functions[2].name, "divide");
    ASSERT_FALSE(s.data.empty());
    // divide has 6 instructions, so it ends at 0x8001006C + 24 = 0x80010084, and the greeting
    // begins right there.
    EXPECT_EQ(s.data[0].start, 0x80010084);
    EXPECT_EQ(s.data[0].kind, api::DataKind::string);
    // print ends in a jump through a register, but to a constant just loaded into it, which must
    // not be taken for a jump table.
    EXPECT_TRUE(s.jump_tables.empty());
    // The same bytes given as code at their address.
    const std::vector<std::uint8_t> code(file.begin() + 2048, file.end());
    // Without the header the load address is passed in, and the message must still be found at the
    // same place.
    EXPECT_EQ(api::analyze(code, 0x80010000).data[0].start, 0x80010084);
}

TEST(ApiTest, ListsCodeAtTheAddressGiven) {
    const std::vector<std::uint8_t> file = sample();
    // The header is dropped and its load address given by hand, so both calls see the same code at
    // the same addresses.
    const std::span<const std::uint8_t> image = std::span(file).subspan(2048);
    EXPECT_EQ(api::list(image, 0x80010000), api::list_file(file));

    // A partial word at the end is left out; no bytes make no lines.
    const std::string two = api::list(image.first(10), 0x80010000, without_labels());
    // Ten bytes are two whole words and two bytes over, hence two lines.
    EXPECT_EQ(two, "0x80010000 ADDIU sp, sp, 0xFFE8\n0x80010004 SW ra, 0x0010(sp)\n");
    EXPECT_EQ(api::list({}, 0x80010000), "");

    // Bytes that begin as an executable does are still code, from their first byte on.
    const std::string exe = api::list(std::span(file).first(8), 0, without_labels());
    // The words are read little-endian: the bytes 'P', 'S', '-', 'X' are 50 53 2D 58 and make
    // 0x582D5350. list must not look for a header, unlike list_file.
    EXPECT_EQ(exe, "0x00000000 UNKNOWN 0x582D5350\n0x00000004 UNKNOWN 0x45584520\n");
}

TEST(ApiTest, PsigHeaderShowsTheDateAndFileNameGiven) {
    const std::vector<std::uint8_t> code{0, 0, 0, 0};
    api::ListingOptions options{
        .form = api::Form::psig, .input_name = "dir/game.bin", .date = api::Date{2026, 2, 1}};
    // The date is written day first with two digits, so 2026, 2, 1 becomes 01.02.2026, and the
    // folder is cut from the name. A fixed date makes the whole header comparable, which the test
    // against the command line cannot do.
    EXPECT_EQ(api::list(code, 0x80010000, options),
              ";01.02.2026 game.bin\n;Korvelin v" + std::string(api::version()) +
                  "\n\n code_start 80010000\n file_index 80010000\n\n NOOP\n");
}

TEST(ApiTest, ADateThatIsNoDateIsRefused) {
    const std::vector<std::uint8_t> code{0, 0, 0, 0};
    // The table takes each side of the limits: years outside 1 to 9999, months and days outside
    // their ranges, and days the month lacks. 1900 has no 29 February, being divisible by 100 but
    // not by 400. The INT_MIN and INT_MAX entries must be refused like the others.
    const api::Date refused[] = {
        {INT_MIN, 1, 1}, {0, 1, 1},          {10000, 1, 1},      {2026, 0, 1},  {2026, 13, 1},
        {2026, 1, 0},    {2026, 1, 32},      {2026, 2, 29},      {2026, 4, 31}, {1900, 2, 29},
        {INT_MAX, 1, 1}, {2026, INT_MIN, 1}, {2026, 1, INT_MAX},
    };
    for (const api::Date& date : refused) {
        SCOPED_TRACE(testing::Message() << date.year << "-" << date.month << "-" << date.day);
        api::ListingOptions options;
        options.form = api::Form::psig;
        options.date = date;
        bool sunk = false;
        EXPECT_THROW(api::list(code, 0, options, [&](std::string_view) { sunk = true; }),
                     api::DateError);
        // The date has to be checked before the first piece goes out, or a caller writing to a
        // file would be left with part of a listing.
        EXPECT_FALSE(sunk);
    }
    // The accepted edges: the first and last day allowed, an ordinary leap year, and 2000, which
    // is a leap year because 400 divides it.
    for (const api::Date& date : {api::Date{2024, 2, 29}, api::Date{1, 1, 1},
                                  api::Date{9999, 12, 31}, api::Date{2000, 2, 29}}) {
        api::ListingOptions options;
        options.form = api::Form::psig;
        options.date = date;
        EXPECT_NO_THROW(api::list(code, 0, options));
    }
}

// Maps as files and as texts, in order: the first name of an address wins, as with --map.
TEST(ApiTest, NamesFromSymbolMapsAsTheCommandLineReadsThem) {
    korvelin::test::TempDir dir;
    const std::string map_path = (dir / "names.map").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a map is read from the path.
    std::ofstream(map_path) << "80010000 start\n";
    // One text with both kinds of line, name first and address first. It names 0x80010000 as main,
    // which the earlier map already calls start, so the listing must open with start.
    const std::string text = "main = 0x80010000; // type:func\n8001000C later\n";
    const std::string text_path = (dir / "text.map").string();
    std::ofstream(text_path) << text;
    const std::vector<std::uint8_t> file = sample();
    // The first map is given by path alone and the second as text under a name, while the command
    // line below reads both from files. Equal listings show that the two ways are read alike.
    api::ListingOptions options{.data_refs = true,
                                .maps = {{.path = map_path}, {.path = "text.map", .text = text}}};
    const std::string listing = api::list_file(file, options);
    EXPECT_EQ(listing, cli_listing({"--data-refs", "--map", map_path, "--map", text_path}));
    EXPECT_TRUE(listing.starts_with("start:\n")) << listing;

    options.maps = {{.path = "bad.map", .text = "not a map line at all\n"}};
    EXPECT_THROW(api::list_file(file, options), api::MapError);
    // With no text given the path itself has to be opened, and that failure must arrive as the
    // same MapError a malformed line causes.
    options.maps = {{.path = (dir / "missing.map").string()}};
    try {
        api::list_file(file, options);
        ADD_FAILURE() << "a missing map was read";
    } catch (const api::MapError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("File Error: ")) << e.what();
    }
}

// Joins the pieces and compares them with the string version. A piece may hold more than one line
// but must end with a newline, so a sink can write it out without buffering half lines.
TEST(ApiTest, SinkReceivesWholeLinesInOrder) {
    const std::vector<std::uint8_t> file = sample();
    std::string joined;
    api::list_file(file, {}, [&](std::string_view piece) {
        EXPECT_TRUE(piece.ends_with('\n'));
        joined += piece;
    });
    EXPECT_EQ(joined, api::list_file(file));
}

TEST(ApiTest, ReadsTheHeaderOfAnExecutableOnly) {
    const std::vector<std::uint8_t> file = sample();
    const std::optional<api::ExeHeader> header = api::read_header(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->id, "PS-X EXE");
    EXPECT_EQ(header->pc0, 0x80010000u);
    EXPECT_EQ(header->t_addr, 0x80010000u);
    // The program is 39 words, 156 bytes, and make_hello rounds that up to one sector of 2048,
    // which is 0x800.
    EXPECT_EQ(header->t_size, 0x800u);
    EXPECT_EQ(header->s_addr, 0x801FFFF0u);
    EXPECT_EQ(header->marker, "Sony Computer Entertainment Inc. for North America area");

    // Four bytes in, the data starts with " EXE", so the magic does not match and no header is
    // returned.
    EXPECT_FALSE(api::read_header(std::span(file).subspan(4)));
    // Fields beyond the end of a short file read as zero.
    const std::optional<api::ExeHeader> magic_only = api::read_header(std::span(file).first(8));
    ASSERT_TRUE(magic_only);
    EXPECT_EQ(magic_only->t_addr, 0u);
    EXPECT_EQ(magic_only->marker, "");
}

// Each numeric field from its own place in the file: the 17 words after the magic, in order.
TEST(ApiTest, ReadsEveryHeaderFieldFromItsOffset) {
    std::vector<std::uint8_t> file(2048, 0);
    std::copy_n("PS-X EXE", 8, file.begin());
    // Field i gets the value i + 1 in its lowest byte, the others staying zero, which is enough as
    // the words are little-endian. pc0, the third field, lies at 8 + 4 * 2 = 16 and must read 3.
    // As the values all differ, two swapped fields would show.
    for (std::uint32_t i = 0; i < 17; ++i) file[8 + 4 * i] = static_cast<std::uint8_t>(i + 1);
    const std::optional<api::ExeHeader> h = api::read_header(file);
    ASSERT_TRUE(h);
    const std::uint32_t got[] = {h->text,   h->data,   h->pc0,    h->gp0,    h->t_addr, h->t_size,
                                 h->d_addr, h->d_size, h->b_addr, h->b_size, h->s_addr, h->s_size,
                                 h->sp,     h->fp,     h->gp,     h->ret,    h->base};
    for (std::uint32_t i = 0; i < 17; ++i) EXPECT_EQ(got[i], i + 1) << "field " << i;
}

// A disc made by xorriso, read through the library: its table, its boot file, a file's bytes,
// and an image that is none as a DiscError the caller can catch.
TEST(ApiTest, ReadsADiscImage) {
    korvelin::test::TempDir dir;
    // The shell's command -v exits with a nonzero status if the tool is not found, and the test is
    // then skipped instead of failing.
    if (korvelin::test::run_process("/bin/sh", {"sh", "-c", "command -v xorriso"}, dir.path())
            .status != 0)
        GTEST_SKIP() << "xorriso is not installed";
    std::filesystem::create_directories(dir / "root");
    korvelin::test::write_bytes(dir / "root" / "SYSTEM.CNF", "BOOT = cdrom:\\HELLO.EXE;1\r\n");
    const std::vector<std::uint8_t> hello = sample();
    korvelin::test::write_bytes(dir / "root" / "HELLO.EXE",
                                std::string(hello.begin(), hello.end()));
    // The paths in the arguments are relative, so the tool has to run in dir, from where the image
    // is opened below. ASSERT stops the test here if no image was made.
    ASSERT_EQ(korvelin::test::run_process("/usr/bin/env",
                                          {"env", "xorriso", "-as", "mkisofs", "-quiet", "-V",
                                           "API", "-o", "disc.iso", "root"},
                                          dir.path())
                  .status,
              0);

    const api::Disc disc = api::Disc::open((dir / "disc.iso").string());
    EXPECT_EQ(disc.volume_id(), "API");
    // The value alone is expected, without the key, the equals sign or the line end written into
    // SYSTEM.CNF above.
    EXPECT_EQ(disc.boot_line(), "cdrom:\\HELLO.EXE;1");
    ASSERT_EQ(disc.files().size(), 2u);
    const api::DiscFile boot = disc.boot_file();
    EXPECT_EQ(boot.path, "\\HELLO.EXE;1");
    EXPECT_EQ(boot.size, hello.size());
    EXPECT_FALSE(boot.form2);
    EXPECT_EQ(disc.read(boot), hello);
    // The lookup must work in lower case and without the leading backslash or the ;1 version.
    // Comparing the sector number shows that it is the same file.
    EXPECT_EQ(disc.find("hello.exe")->lba, boot.lba);
    EXPECT_FALSE(disc.find("NONE.EXE"));
    EXPECT_EQ(api::list_file(disc.read(boot)), api::list_file(hello));

    // 40000 bytes reach past sector 16, bytes 32768 to 34815, where ISO 9660 keeps its first
    // volume descriptor. The file is thus refused for what it holds, not for being too short.
    korvelin::test::write_bytes(dir / "words.bin", std::string(40000, '\x01'));
    EXPECT_THROW(api::Disc::open((dir / "words.bin").string()), api::DiscError);
}

}  // namespace

// The options cross into the library as named settings: a program that knows fewer options
// (older, or one that sets none) gets today's listing, and a setting the library does not know
// is refused with its name rather than ignored.
TEST(ApiTest, OptionsCrossAsNamedSettings) {
    const std::vector<std::uint8_t> file = sample();
    std::string none;
    api::list_with(file, 0, true, {}, [&](std::string_view piece) { none += piece; });
    EXPECT_EQ(none, api::list_file(file));

    // Values cross as text: a flag is 1 or 0, and the date is year first, unlike the day-first
    // form printed in the header. The typed options below say the same and must give the same
    // listing.
    const api::Setting psig[] = {{"form", "psig"}, {"labels", "0"}, {"date", "2026-12-18"},
                                 {"input_name", "GAME.EXE"}};
    std::string listed;
    api::list_with(file, 0, true, psig, [&](std::string_view piece) { listed += piece; });
    api::ListingOptions options{.form = api::Form::psig,
                                .labels = false,
                                .input_name = "GAME.EXE",
                                .date = api::Date{2026, 12, 18}};
    EXPECT_EQ(listed, api::list_file(file, options));

    // Expects std::invalid_argument with exactly this message. Reaching ADD_FAILURE means nothing
    // was thrown, and an exception of another type leaves the lambda and fails the test.
    const auto refused = [&](std::vector<api::Setting> settings, const std::string& message) {
        try {
            api::list_with(file, 0, true, settings, [](std::string_view) {});
            ADD_FAILURE() << "refused nothing: " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    // The four refusals cover an unknown name, an unknown form, a flag that is neither 1 nor 0,
    // and a date in the wrong order. Each message quotes the offending text, so a change of
    // wording breaks this test.
    refused({{"colour", "1"}}, "unknown setting 'colour'");
    refused({{"form", "fancy"}}, "unknown form 'fancy'");
    refused({{"labels", "yes"}}, "setting 'labels' must be 1 or 0, not 'yes'");
    refused({{"date", "18.12.2026"}}, "setting 'date' must be YYYY-MM-DD, not '18.12.2026'");
}

// The macros are fixed when the caller is compiled, while version() answers from the library, so
// this catches a header and a library that do not belong together.
TEST(ApiTest, VersionMacrosAreTheLibrarysVersion) {
    const std::string macros = std::to_string(KORVELIN_VERSION_MAJOR) + "." +
                               std::to_string(KORVELIN_VERSION_MINOR) + "." +
                               std::to_string(KORVELIN_VERSION_PATCH);
    EXPECT_EQ(macros, api::version());
}

// Options that need texts of their own (the date, gp) all reach the library, however many are
// given at once.
TEST(ApiTest, EveryOptionWithATextOfItsOwnArrives) {
    const std::vector<std::uint8_t> file = sample();
    // The date and gp are numbers here and have to be turned into text on the way, so two
    // converted texts are needed at once beside the form and the analyze flag.
    api::ListingOptions options{.form = api::Form::psig,
                                .date = api::Date{2026, 12, 18},
                                .analyze = true,
                                .gp = 0x80012345};
    // The same options written out by hand. gp is given in decimal: 0x80012345 is 2147558213, a
    // value too large for a signed 32-bit integer.
    const api::Setting settings[] = {{"form", "psig"}, {"date", "2026-12-18"}, {"analyze", "1"},
                                     {"gp", "2147558213"}};
    std::string listed;
    api::list_with(file, 0, true, settings, [&](std::string_view piece) { listed += piece; });
    EXPECT_EQ(api::list_file(file, options), listed);
}
