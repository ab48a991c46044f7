// A whole listing run on arbitrary data with an arbitrary starting address, range and form. The
// listing is compared line by line with one built here from the decoder alone (instruction lines,
// label lines before their words, label names in place of targets, the PSIG header), and the ways
// of reading and writing a listing must all agree.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "disassembler.hpp"
#include "fuzz_support.hpp"
#include "ps1_settings.hpp"
#include "reference_listing.hpp"
#include "version.hpp"

namespace {

using korvelin::add_wrap;
using korvelin::sub_wrap;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
__extension__ typedef __int128 Wide;  // exact arithmetic for the checks
constexpr std::string_view INPUT_PATH = "disc/dir\\code.bin";

// How a value of the input becomes a setter argument: as it is, near the data (so that most
// runs list something), or near either end of the signed 64-bit range (so that derived
// addresses overflow).
std::int64_t shaped(std::uint64_t raw, unsigned mode, std::size_t data_size) {
    switch (mode & 3) {
        case 0:
            return static_cast<std::int64_t>(raw);
        case 3:
            return (raw >> 8) & 1 ? I64_MAX - static_cast<std::int64_t>(raw & 0xFF)
                                  : I64_MIN + static_cast<std::int64_t>(raw & 0xFF);
        default:
            return static_cast<std::int64_t>(raw % (data_size + 129)) - 64;
    }
}

std::int64_t shaped_start_pc(std::uint64_t raw, unsigned mode) {
    constexpr std::int64_t COMMON[] = {0xF800, 0x8000F800, 0x80010000,           0,
                                       -16,    -0x800,     std::int64_t{1} << 32};
    switch (mode & 3) {
        case 1:
            return static_cast<std::int64_t>(raw);
        case 2:
            return COMMON[raw % std::size(COMMON)] + static_cast<std::int8_t>(raw >> 8);
        default:  // a run that crosses from the top of the range to its bottom
            return I64_MAX - static_cast<std::int64_t>(raw & 0xFFF);
    }
}

// The listing as it must come out: the plain reference listing of the clamped range.
std::vector<std::string> expected_listing(const korvelin::PSXDisassembler& d,
                                          const korvelin::RunSettings& settings) {
    korvelin::reference::Run run;
    run.data = d.in_bytes();
    run.start_pc = d.start_pc();
    run.start = d.listed().start;
    run.end = d.listed().end;
    run.form = settings.form;
    run.input_path = settings.input_path;
    run.date = korvelin::reference::date_of(1, 2, 2024);
    return korvelin::reference::listing(run);
}

// The range a run lists: start raised to 0, end lowered to the data, and the length cut to
// whole words (floor division, so an end below start stays below it). The run leaves the
// object's range as it was.
void check_clamp(const korvelin::PSXDisassembler& d, std::int64_t start, std::int64_t end,
                 std::int64_t size) {
    const std::int64_t s = std::max<std::int64_t>(start, 0);
    const std::int64_t e = std::min(end, static_cast<std::int64_t>(d.in_bytes().size()));
    const Wide diff = static_cast<Wide>(e) - s;
    const Wide floor4 = diff >= 0 ? diff / 4 * 4 : -((-diff + 3) / 4) * 4;
    const Wide whole = s + floor4;
    FUZZ_CHECK(d.listed().start == s);
    FUZZ_CHECK(d.listed().end == (whole < I64_MIN ? I64_MIN : static_cast<std::int64_t>(whole)));
    FUZZ_CHECK(d.start() == start && d.end() == end && d.size() == size);
}

void check_readers(const korvelin::Listing& listing, std::size_t first, std::size_t count) {
    const std::vector<std::string> all = listing.lines();
    FUZZ_CHECK(all.size() == listing.size());
    std::string joined;
    for (const std::string& line : all) {
        FUZZ_CHECK(!line.empty() && line.find('\n') == line.size() - 1);
        joined += line;
    }
    FUZZ_CHECK(joined == listing.text());

    std::vector<std::string> single;
    listing.for_each([&](std::string_view line) { single.emplace_back(line); });
    FUZZ_CHECK(single == all);
    std::string chunked;
    listing.for_each(
        [&](std::string_view piece) {
            FUZZ_CHECK(!piece.empty() && piece.back() == '\n');
            chunked += piece;
        },
        true);
    FUZZ_CHECK(chunked == joined);

    const std::vector<std::string> part = listing.lines(first, count);
    const std::size_t b = std::min(first, all.size());
    const std::size_t e = count >= all.size() - b ? all.size() : b + count;
    FUZZ_CHECK(part == std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(b),
                                                all.begin() + static_cast<std::ptrdiff_t>(e)));
}

void check_run(const korvelin::PSXDisassembler& d, const korvelin::Listing& listing,
               const korvelin::RunSettings& settings) {
    const bool no_labels = !settings.form.label_lines;
    const bool psig = settings.form.header == korvelin::PSIG_FORM.header;
    const std::vector<std::string> lines = listing.lines();
    const std::vector<std::string> expected = expected_listing(d, settings);
    FUZZ_CHECK(lines == expected);

    // The same count, spelled out: header lines + words + label lines.
    const std::size_t words = d.listed().words;
    std::size_t label_lines = 0;
    for (const std::string& l : lines) {
        if (l.size() > 2 && l[l.size() - 2] == ':' &&
            (l.starts_with("label_0x") || l.starts_with("func_0x")))
            ++label_lines;
    }
    const bool short_header = d.start_pc() == 0xF800 || d.start_pc() == 0x8000F800;
    const std::size_t header_lines = psig ? (short_header ? 5 : 6) : 0;
    FUZZ_CHECK(lines.size() == header_lines + words + label_lines);
    if (no_labels) FUZZ_CHECK(label_lines == 0);
}

// One file per process for the writing checks, removed at exit.
class ScratchFile {
  public:
    ScratchFile()
        : path_((std::filesystem::temp_directory_path() /
                 fmt::format("korvelin-fuzz-listing-{}.txt", ::getpid()))
                    .string()) {}
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::string path_;
};

// The file written from the kept listing and the one written as the run goes are both the
// listing's text. The second leaves no listing behind.
// Writing the last run again after a streamed one gives the same text too.
void check_files(korvelin::PSXDisassembler& d, const std::string& text,
                 const korvelin::RunSettings& settings) {
    static const ScratchFile file;
    d.write_to_file(file.path());
    FUZZ_CHECK(file.read() == text);
    d.write_listing(file.path(), settings);
    FUZZ_CHECK(file.read() == text);
    FUZZ_CHECK(d.lines().empty());
    d.write_to_file(file.path());
    FUZZ_CHECK(file.read() == text);
}

// The same run with the PlayStation names: each line is the plain one, or a coprocessor word's
// line with its PS1 names, and comments only follow the jump of a kernel call stub or a SYSCALL
// and name a table and a number, or follow a GTE command and name the bits it ignores.
void check_ps1_names(korvelin::PSXDisassembler& d, const std::vector<std::string>& plain,
                     korvelin::RunSettings settings) {
    korvelin::use_cop_names(settings);
    korvelin::use_bios_calls(settings);
    const std::vector<std::string> named = d.process(settings).lines();
    FUZZ_CHECK(named.size() == plain.size());
    constexpr std::string_view COP_WORDS[] = {"COP2 0x", "MFC0 ", "MTC0 ", "MFC2 ", "MTC2 ",
                                              "CFC2 ",   "CTC2 ", "LWC2 ", "SWC2 "};
    for (std::size_t i = 0; i < named.size() && i < plain.size(); ++i) {
        std::string line = named[i];
        if (const std::size_t c = line.find(" ; "); c != std::string::npos) {
            const std::string_view comment = std::string_view(line).substr(c + 3);
            if (comment.starts_with("ignored bits 0x")) {
                FUZZ_CHECK(plain[i].find(" COP2 0x") != std::string::npos);
                continue;
            }
            const std::size_t colon = comment.find(':');
            FUZZ_CHECK(colon != std::string_view::npos);
            const std::string_view table = comment.substr(0, colon);
            FUZZ_CHECK(table == "A0" || table == "B0" || table == "C0" || table == "SYS");
            const std::string_view before = std::string_view(line).substr(0, c);
            FUZZ_CHECK(table == "SYS"
                           ? before.find(" SYSCALL 0x") != std::string_view::npos
                           : before.ends_with(" JR t2") || before.ends_with(" JALR ra, t2"));
            line = std::string(before) + "\n";
        }
        if (line == plain[i]) continue;
        bool cop = false;
        for (const std::string_view m : COP_WORDS)
            cop = cop || plain[i].find(m) != std::string::npos;
        FUZZ_CHECK(cop);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvelin::fuzz::InputReader in(data, size);
    const std::uint8_t flags = in.u8();
    const std::uint8_t range_mode = in.u8() % 6;
    const std::uint8_t value_modes = in.u8();
    const std::uint64_t raw_pc = in.u64();
    const std::uint64_t raw1 = in.u64();
    const std::uint64_t raw2 = in.u64();
    const std::size_t first = in.u16();
    const std::uint16_t raw_count = in.u16();
    const std::size_t count = raw_count == 0xFFFF ? static_cast<std::size_t>(-1) : raw_count;
    const std::string_view rest = in.rest();

    // Flags 1 and 2: no labels, PSIG; with both clear, flag 128 gives the raw word column.
    const korvelin::RunSettings settings =
        korvelin::reference::settings(INPUT_PATH, flags & 1, flags & 2, (flags & 131) == 128);
    std::vector<std::uint8_t> bytes;
    if (flags & 4) bytes.assign({'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'});
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    const std::size_t n = bytes.size();

    korvelin::PSXDisassembler d(bytes);
    if (const unsigned pc_mode = value_modes & 3; pc_mode != 0)
        d.set_start_pc(shaped_start_pc(raw_pc, pc_mode));
    const std::int64_t v1 = shaped(raw1, value_modes >> 2, n);
    const std::int64_t v2 = shaped(raw2, value_modes >> 4, n);
    // RAM addresses near the data are its file positions moved by the starting address.
    const bool near1 = ((value_modes >> 2) & 3) == 1 || ((value_modes >> 2) & 3) == 2;
    const bool near2 = ((value_modes >> 4) & 3) == 1 || ((value_modes >> 4) & 3) == 2;
    const std::int64_t ram1 = near1 ? add_wrap(d.start_pc(), v1) : v1;
    const std::int64_t ram2 = near2 ? add_wrap(d.start_pc(), v2) : v2;
    switch (range_mode) {
        case 1:
            d.set_start(v1), d.set_end(v2);
            break;
        case 2:
            d.set_start(v1), d.set_size(v2);
            break;
        case 3:
            d.set_start_ram(ram1), d.set_end_ram(ram2);
            break;
        case 4:
            d.set_start_ram(ram1), d.set_size(v2);
            break;
        default:
            break;
    }
    FUZZ_CHECK(d.size() == sub_wrap(d.end(), d.start()));

    const std::int64_t start = d.start(), end = d.end(), range_size = d.size();
    const korvelin::Listing& listing = d.process(settings);
    check_clamp(d, start, end, range_size);
    check_run(d, listing, settings);
    check_readers(listing, first, count);
    const std::vector<std::string> plain_lines = listing.lines();  // writing drops the listing
    if (flags & 16) check_files(d, listing.text(), settings);
    check_ps1_names(d, plain_lines, settings);

    // A second run on the same object (which reuses the first one's storage) must equal a run
    // on a fresh object.
    if (flags & 8) {
        const korvelin::RunSettings settings2 =
            korvelin::reference::settings(INPUT_PATH, flags & 32, flags & 64);
        const korvelin::Listing& again = d.process(settings2);
        korvelin::PSXDisassembler fresh(bytes);
        fresh.set_start_pc(d.start_pc());
        fresh.set_start(d.start());
        fresh.set_end(d.end());
        FUZZ_CHECK(again.text() == fresh.process(settings2).text());
        check_run(d, again, settings2);
    }
    return 0;
}
