// The command line on bad input of every kind, one row per input: how the input and OUTPUT
// are made, the arguments, and the outcome (status, a fragment of standard output and of the
// error stream, and what must become of the listing file). Every row also requires that the
// run ends within its time limit without a signal or a sanitizer report, that nothing it
// prints carries a raw control character, that it stays small in memory, that a regular
// input file is left byte for byte as it was, and that no new file of an unfinished listing
// is left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "child.hpp"
#include "number_text.hpp"

namespace korvelin::robustness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The eight words 27BDFFE8 AFBF0010 0C004006 00000000 1000FFFF 00000000 03E00008 00000000.
const std::string RAW(
    "\xE8\xFF\xBD\x27\x10\x00\xBF\xAF\x06\x40\x00\x0C\x00\x00\x00\x00"
    "\xFF\xFF\x00\x10\x00\x00\x00\x00\x08\x00\xE0\x03\x00\x00\x00\x00",
    32);

void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The 76 fixed bytes of an executable header, then the marker bytes as given.
std::string exe_header(std::uint32_t t_addr, std::uint32_t t_size, std::string_view marker) {
    std::string h = "PS-X EXE";
    const std::uint32_t fields[17] = {0, 0, t_addr, 0, t_addr,     t_size, 0, 0, 0,
                                      0, 0, 0,      0, 0x801FFFF0, 0,      0, 0};
    for (const std::uint32_t f : fields) put32(h, f);
    return h + std::string(marker);
}

// A whole executable: header padded to 2048 bytes, then the code.
std::string exe(std::uint32_t t_addr, std::uint32_t t_size, std::string_view marker,
                const std::string& code = RAW) {
    std::string h = exe_header(t_addr, t_size, marker);
    h.resize(2048, '\0');
    return h + code;
}

struct Input {
    std::string path;                         // as passed to the program
    std::optional<std::string> fifo_payload;  // the path is a FIFO fed with this while it runs
};
using InputMaker = Input (*)(const fs::path& dir);

Input file_with(const fs::path& dir, const std::string& bytes) {
    write_bytes(dir / "in.bin", bytes);
    return {(dir / "in.bin").string(), {}};
}

Input missing_file(const fs::path& dir) {
    return {(dir / "missing.bin").string(), {}};
}
Input missing_file_named_with_controls(const fs::path& dir) {
    return {(dir / "mis\x1b[2Jsing\n.bin").string(), {}};
}
Input raw_code_named_in_invalid_utf8(const fs::path& dir) {
    write_bytes(dir / "in\xFF\xC3(.bin", RAW);
    return {(dir / "in\xFF\xC3(.bin").string(), {}};
}
Input raw_code_named_with_controls(const fs::path& dir) {
    write_bytes(dir / "in\x1b]0;x\x07\n.bin", RAW);
    return {(dir / "in\x1b]0;x\x07\n.bin").string(), {}};
}
// A listing where an executable was expected: the paths given the wrong way round.
Input old_listing_text(const fs::path& dir) {
    return file_with(dir, "0x80010000 ADDIU sp, sp, 0xFFE8\n");
}
// 1024 times the eight words: a listing of about 250 KB.
Input more_raw_code(const fs::path& dir) {
    std::string bytes;
    for (int i = 0; i < 1024; ++i) bytes += RAW;
    return file_with(dir, bytes);
}
Input folder(const fs::path& dir) {
    fs::create_directory(dir / "folder");
    return {(dir / "folder").string(), {}};
}
Input dev_zero(const fs::path&) {
    return {"/dev/zero", {}};
}
Input dev_urandom(const fs::path&) {
    return {"/dev/urandom", {}};
}
Input fifo(const fs::path& dir) {
    const fs::path p = dir / "pipe";
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category());
    // More than a pipe holds at once, so it is read in several pieces.
    std::string payload;
    for (int i = 0; i < 8192; ++i) payload += RAW;
    return {p.string(), payload};
}
Input raw_code(const fs::path& dir) {
    return file_with(dir, RAW);
}
Input exe_shorter_than_76(const fs::path& dir) {
    return file_with(dir, exe_header(0x80010000, 0x800, "").substr(0, 40));
}
Input exe_shorter_than_2048(const fs::path& dir) {
    return file_with(
        dir, exe_header(0x80010000, 0x800, std::string("short\0", 6)) + std::string(900, '\x11'));
}
Input exe_t_size_beyond_file(const fs::path& dir) {
    return file_with(dir, exe(0x80010000, 0x10000, std::string("big\0", 4)));
}
Input exe_t_size_max(const fs::path& dir) {
    return file_with(dir, exe(0x80010000, 0xFFFFFFFF, std::string("max\0", 4)));
}
Input exe_marker_without_nul(const fs::path& dir) {
    // No zero byte anywhere after offset 76, not even in the code.
    std::string bytes = exe_header(0x80010000, 16, "");
    bytes.resize(2048 + 16, 'A');
    return file_with(dir, bytes);
}
Input exe_marker_invalid_utf8(const fs::path& dir) {
    return file_with(dir, exe(0x80010000, 32, std::string("\xFF\xFE(\xC3(\xED\xA0\x80ok\0", 12)));
}
Input exe_marker_controls(const fs::path& dir) {
    return file_with(dir, exe(0x80010000, 32,
                              std::string("\x1B[2J\x1B]0;owned\x07\r\xC2\x9B"
                                          "31m\x7F!\0",
                                          24)));
}
Input exe_t_addr_zero(const fs::path& dir) {
    return file_with(dir, exe(0, 32, std::string("low\0", 4)));
}
// A branch at the top of the signed 64-bit range whose target lies past the wrap, one whose
// target does not, then six NOPs: run with -s 0x7FFFFFFFFFFFFFF0.
Input code_across_the_wrap(const fs::path& dir) {
    std::string code;
    put32(code, 0x10000004);  // BEQ zr, zr, +4 words: pc + 20
    put32(code, 0x10000000);  // BEQ zr, zr, +0: the next word
    code.resize(32, '\0');
    return file_with(dir, code);
}

enum class Out {
    fresh,
    in_missing_folder,
    in_missing_folder_named_with_controls,
    dev_full,
    dev_stdout,  // the program's standard output, which the test reads from a file
    the_input,
    symlink_to_input,
    hardlink_to_input,
    old_listing,          // an earlier listing, with permission bits of its own
    link_to_old_listing,  // a symbolic link to an earlier listing
    executable,           // an existing PS-X EXE
    longest_path,         // a new file whose path has as many characters as the system allows
    in_read_only_folder,  // a writable earlier listing in a folder that may not be written
};

// What must become of the listing file.
enum class Listing {
    absent,     // never created
    written,    // created or replaced; `lines` and `listing_has` are checked when given
    unchanged,  // an existing file, byte for byte and with its permission bits as before
    not_mine,   // a device or the input itself: checked elsewhere or not at all
};

struct Case {
    const char* name;
    InputMaker input;
    Out out;
    std::vector<std::string> args;  // "IN" and "OUT" stand for the two paths
    int status;
    std::string_view out_has;  // on standard output ("" checks nothing)
    std::string_view err_has;  // on the error stream
    Listing listing;
    long lines = -1;  // line count of the listing, when checked
    std::string_view listing_has = {};
    std::string_view limit = {};  // a shell's ulimit command the run starts under
};

using test::PrintTo;  // found by argument-dependent lookup for Case

const std::string DEEP = std::string(1000, '(') + "1" + std::string(1000, ')');

const std::string UNCHANGED = "; OUTPUT is left unchanged";

// {name, input, OUTPUT, arguments,
//  status, on stdout, on stderr, listing file[, its line count, a fragment of it, a limit]}
// clang-format off
const Case CASES[] = {
    // Inputs that cannot be read. A device is refused before anything is read from it.
    {"missing_input", missing_file, Out::fresh, {"IN", "OUT"},
     1, "File Error: [Errno 2] No such file or directory: '", "", Listing::absent},
    {"missing_input_named_with_controls", missing_file_named_with_controls, Out::fresh,
     {"IN", "OUT"},
     1, "/mis\\x1b[2Jsing\\x0a.bin'\n", "", Listing::absent},
    {"folder_input", folder, Out::fresh, {"IN", "OUT"},
     1, "File Error: [Errno 21] Is a directory: '", "", Listing::absent},
    {"dev_zero_input", dev_zero, Out::fresh, {"IN", "OUT"},
     1, "File Error: Not a regular file: '/dev/zero'", "", Listing::absent},
    {"dev_urandom_input", dev_urandom, Out::fresh, {"IN", "OUT"},
     1, "File Error: Not a regular file: '/dev/urandom'", "", Listing::absent},
    // A FIFO with a writer is read to its end like a file.
    {"fifo_input_with_writer", fifo, Out::fresh, {"IN", "OUT", "-n"},
     0, "", "", Listing::written, 65536, "0x0000F800 ADDIU sp, sp, 0xFFE8\n"},

    // OUTPUT that cannot be written, or that is the input under another name.
    {"output_in_missing_folder", raw_code, Out::in_missing_folder, {"IN", "OUT"},
     1, "", "cannot write the listing: [Errno 2] No such file or directory", Listing::absent},
    {"output_on_full_disk", raw_code, Out::dev_full, {"IN", "OUT"},
     1, "", "cannot write the listing: [Errno 28] No space left on device", Listing::not_mine},
    {"output_is_input", raw_code, Out::the_input, {"IN", "OUT"},
     1, "", "is the INPUT file", Listing::not_mine},
    {"output_is_symlink_to_input", raw_code, Out::symlink_to_input, {"IN", "OUT"},
     1, "", "is the INPUT file", Listing::not_mine},
    {"output_is_hardlink_to_input", raw_code, Out::hardlink_to_input, {"IN", "OUT"},
     1, "", "is the INPUT file", Listing::not_mine},
    {"output_named_with_controls_in_missing_folder", raw_code,
     Out::in_missing_folder_named_with_controls, {"IN", "OUT"},
     1, "", "no-such-\\x1b[2J\\x0a-folder/out.txt'; OUTPUT is left unchanged", Listing::absent},
    {"output_path_of_the_longest_length", raw_code, Out::longest_path, {"IN", "OUT", "-n"},
     0, "", "", Listing::written, 8},
    {"output_in_read_only_folder", raw_code, Out::in_read_only_folder, {"IN", "OUT"},
     1, "", "/ro' (the folder of '", Listing::unchanged},
    {"output_is_standard_output", exe_t_size_beyond_file, Out::dev_stdout, {"IN", "OUT", "-n"},
     0, "| big\n0x80010000 ADDIU sp, sp, 0xFFE8\n", "", Listing::not_mine},

    // An earlier listing is replaced whole, keeping its permission bits and its links; after
    // a failure it is as it was, and the message says so.
    {"old_listing_replaced", raw_code, Out::old_listing, {"IN", "OUT", "-n"},
     0, "", "", Listing::written, 8, "0x0000F800 ADDIU sp, sp, 0xFFE8\n"},
    {"link_to_old_listing_replaces_its_target", raw_code, Out::link_to_old_listing,
     {"IN", "OUT", "-n"},
     0, "", "", Listing::written, 8, "0x0000F800 ADDIU sp, sp, 0xFFE8\n"},
    {"old_listing_kept_past_a_file_size_limit", more_raw_code, Out::old_listing, {"IN", "OUT"},
     1, "", "cannot write the listing: [Errno 27] File too large", Listing::unchanged, -1, {},
     "ulimit -f 64"},
    {"paths_swapped_onto_an_executable", old_listing_text, Out::executable, {"IN", "OUT"},
     1, "", "is a PS-X EXE executable and would be overwritten; it is left unchanged",
     Listing::unchanged},

    // Executables cut short or with odd header fields. The header box is always shown; the
    // range is clamped to the data.
    {"exe_shorter_than_76_bytes", exe_shorter_than_76, Out::fresh, {"IN", "OUT"},
     0, "| Playstation | magic : PS-X EXE | pc0   : 80010000 |", "", Listing::written, 0},
    {"exe_shorter_than_2048_bytes", exe_shorter_than_2048, Out::fresh, {"IN", "OUT"},
     0, "| short\n", "", Listing::written, 0},
    {"t_size_beyond_the_file", exe_t_size_beyond_file, Out::fresh, {"IN", "OUT", "-n"},
     0, "t_size: 00010000", "", Listing::written, 8, "0x80010000 ADDIU sp, sp, 0xFFE8\n"},
    {"t_size_ffffffff", exe_t_size_max, Out::fresh, {"IN", "OUT", "-n"},
     0, "t_size: FFFFFFFF", "", Listing::written, 8, "0x8001001C NOP\n"},
    {"marker_without_nul", exe_marker_without_nul, Out::fresh, {"IN", "OUT"},
     0, "#------------------#------------------#\n| \n", "", Listing::written, 4},
    {"marker_of_invalid_utf8", exe_marker_invalid_utf8, Out::fresh, {"IN", "OUT"},
     0, "| \xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDok\n", "",
     Listing::written, 10},
    {"marker_with_terminal_controls", exe_marker_controls, Out::fresh, {"IN", "OUT"},
     0, "| \\x1b[2J\\x1b]0;owned\\x07\\x0d\\x9b31m\\x7f!\n", "", Listing::written, 10},
    {"t_addr_below_2048", exe_t_addr_zero, Out::fresh, {"IN", "OUT", "-f", "0", "8"},
     0, "t_addr: 00000000", "", Listing::written, 2, "0x-0000800 "},

    // Texts that are not number text: status 1 before anything is written.
    {"number_2_pow_63", raw_code, Out::fresh, {"IN", "OUT", "-s", "9223372036854775808"},
     1, "", "number outside the signed 64-bit range", Listing::absent},
    {"number_minus_2_pow_63_minus_1", raw_code, Out::fresh,
     {"IN", "OUT", "-s", "-9223372036854775809"},
     1, "", "number outside the signed 64-bit range", Listing::absent},
    {"number_2_pow_64_hex", raw_code, Out::fresh,
     {"IN", "OUT", "-f", "0x10000000000000000", "8"},
     1, "", "number outside the signed 64-bit range", Listing::absent},
    {"number_1000_nested_parentheses", raw_code, Out::fresh, {"IN", "OUT", "-s", DEEP},
     1, "", "nested too deeply", Listing::absent},
    {"number_leading_zero", raw_code, Out::fresh, {"IN", "OUT", "-s", "08"},
     1, "", "not a number for -s/--starting-address RAM_ADDR: '08'", Listing::absent},
    {"number_digit_separator", raw_code, Out::fresh, {"IN", "OUT", "-f", "1_000", "8"},
     1, "", "not a number", Listing::absent},
    {"number_fraction", raw_code, Out::fresh, {"IN", "OUT", "-fs", "0", "1.5"},
     1, "", "not a number", Listing::absent},
    {"number_leading_blank", raw_code, Out::fresh, {"IN", "OUT", "-s", " 1"},
     1, "", "must not begin with a blank", Listing::absent},

    // Ranges outside the data are clamped to it; an empty range gives an empty listing.
    {"range_start_beyond_end", raw_code, Out::fresh, {"IN", "OUT", "-f", "16", "8"},
     0, "", "warning: the listing is empty: the range from file position 0x10 to 0x8 (RAM "
     "0x0000F810 to 0x0000F808) holds no whole word", Listing::written, 0},
    {"range_beyond_the_data_psig", raw_code, Out::fresh, {"IN", "OUT", "--psig", "-f", "64", "80"},
     0, "", "warning: the listing is empty", Listing::written, 5},
    {"range_negative_start", raw_code, Out::fresh, {"IN", "OUT", "-n", "-f", "-8", "8"},
     0, "", "", Listing::written, 2,
     "0x0000F800 ADDIU sp, sp, 0xFFE8\n0x0000F804 SW ra, 0x0010(sp)\n"},
    {"range_end_beyond_data", raw_code, Out::fresh, {"IN", "OUT", "-n", "-f", "0", "1000"},
     0, "", "", Listing::written, 8},
    {"range_negative_size", raw_code, Out::fresh, {"IN", "OUT", "-fs", "8", "-16"},
     0, "", "warning: the listing is empty", Listing::written, 0},
    {"range_extreme_positions", raw_code, Out::fresh,
     {"IN", "OUT", "-f", "-9223372036854775807", "9223372036854775807"},
     0, "", "", Listing::written, 9},

    // Starting addresses near the signed 64-bit limits: derived addresses wrap around.
    {"start_pc_max", raw_code, Out::fresh, {"IN", "OUT", "-n", "-s", "0x7FFFFFFFFFFFFFFF"},
     0, "", "", Listing::written, 8,
     "0x7FFFFFFFFFFFFFFF ADDIU sp, sp, 0xFFE8\n0x-7FFFFFFFFFFFFFFD SW ra, 0x0010(sp)\n"},
    {"start_pc_min", raw_code, Out::fresh, {"IN", "OUT", "-n", "-s", "(-0x7FFFFFFFFFFFFFFF-1)"},
     0, "", "", Listing::written, 8, "0x-8000000000000000 ADDIU sp, sp, 0xFFE8\n"},
    {"psig_header_of_input_named_in_invalid_utf8", raw_code_named_in_invalid_utf8, Out::fresh,
     {"IN", "OUT", "--psig"},
     0, "", "", Listing::written, -1, " in\\xff\\xc3(.bin\n;"},
    {"psig_header_of_input_named_with_controls", raw_code_named_with_controls, Out::fresh,
     {"IN", "OUT", "--psig"},
     0, "", "", Listing::written, -1, " in\\x1b]0;x\\x07\\x0a.bin\n;"},
    {"start_pc_max_psig", raw_code, Out::fresh,
     {"IN", "OUT", "--psig", "-s", "0x7FFFFFFFFFFFFFFF"},
     0, "", "", Listing::written, -1,
     " code_start 7FFFFFFFFFFFFFFF\n file_index 7FFFFFFFFFFFFFFF\n"},
    {"labels_across_the_wrap", code_across_the_wrap, Out::fresh,
     {"IN", "OUT", "-s", "0x7FFFFFFFFFFFFFF0"},
     0, "", "", Listing::written, 10, "label_0x-7FFFFFFFFFFFFFFC:\n0x-7FFFFFFFFFFFFFFC NOP\n"},
    {"ram_range_overflowing", raw_code, Out::fresh,
     {"IN", "OUT", "-r", "-9223372036854775807", "9223372036854775807"},
     0, "", "", Listing::written, 0},
    {"ram_size_overflowing", raw_code, Out::fresh,
     {"IN", "OUT", "-s", "0x7FFFFFFFFFFFFFF8", "-rs", "0x7FFFFFFFFFFFFFF8", "0x7FFFFFFFFFFFFFFF"},
     0, "", "", Listing::written, 9},
};
// clang-format on

// Feeds a FIFO once a reader has opened it. Gives up when told to stop (the program ended
// without opening it) or after a while.
class FifoWriter {
  public:
    FifoWriter(std::string path, std::string payload)
        : thread_([this, path = std::move(path), payload = std::move(payload)] {
              feed(path, payload);
          }) {}
    ~FifoWriter() {
        stop_ = true;
        thread_.join();
    }

  private:
    void feed(const std::string& path, const std::string& payload) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        int fd = -1;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until a reader opens
            if (fd >= 0) break;
            std::this_thread::sleep_for(2ms);
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        for (std::size_t done = 0; done < payload.size();) {
            const ssize_t n = ::write(fd, payload.data() + done, payload.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool terminal_safe(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n') || b == 0x7F;
    });
}

void write_old_listing(const fs::path& dir) {
    write_bytes(dir / "old.txt", "an earlier listing\n");
    fs::permissions(dir / "old.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A new file that a listing was being written to, left behind.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".korvelin-")) found.push_back(e.path());
    }
    return found;
}

std::string output_path(Out kind, const fs::path& dir, const std::string& input) {
    switch (kind) {
        case Out::fresh:
            return (dir / "out.txt").string();
        case Out::in_missing_folder:
            return (dir / "no-such-folder" / "out.txt").string();
        case Out::dev_full:
            return "/dev/full";
        case Out::the_input:
            return input;
        case Out::symlink_to_input:
            fs::create_symlink(input, dir / "link.txt");
            return (dir / "link.txt").string();
        case Out::hardlink_to_input:
            fs::create_hard_link(input, dir / "hard.txt");
            return (dir / "hard.txt").string();
        case Out::in_missing_folder_named_with_controls:
            return (dir / "no-such-\x1b[2J\n-folder" / "out.txt").string();
        case Out::dev_stdout:
            return "/dev/stdout";
        case Out::old_listing:
            write_old_listing(dir);
            return (dir / "old.txt").string();
        case Out::link_to_old_listing:
            write_old_listing(dir);
            fs::create_symlink("old.txt", dir / "link.txt");
            return (dir / "link.txt").string();
        case Out::executable:
            write_bytes(dir / "game.exe", exe(0x80010000, 32, std::string("game\0", 5)));
            return (dir / "game.exe").string();
        case Out::longest_path: {
            // 4,092 characters, which a shell writes: folders of 200 characters, then one that
            // leaves room for a one-letter name.
            constexpr std::size_t LONGEST = PATH_MAX - 4;
            std::string path = dir.string();
            while (path.size() + 201 < LONGEST - 8) path += "/" + std::string(200, 'd');
            path += "/" + std::string(LONGEST - 2 - path.size() - 1, 'e');
            fs::create_directories(path);
            return path + "/o";
        }
        case Out::in_read_only_folder:
            fs::create_directory(dir / "ro");
            write_old_listing(dir / "ro");
            fs::permissions(dir / "ro" / "old.txt", fs::perms::owner_write, fs::perm_options::add);
            fs::permissions(dir / "ro", fs::perms::owner_write, fs::perm_options::remove);
            return (dir / "ro" / "old.txt").string();
    }
    return {};
}

class BadInput : public ::testing::TestWithParam<Case> {};

TEST_P(BadInput, EndsAsExpected) {
    const Case& c = GetParam();
    if (c.out == Out::in_read_only_folder && ::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    ScratchDir dir;
    // The read-only folder is made writable again, so that the scratch folder can go.
    struct Writable {
        fs::path folder;
        ~Writable() {
            std::error_code ec;
            if (!folder.empty())
                fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        }
    } const writable{c.out == Out::in_read_only_folder ? dir / "ro" : fs::path()};
    const Input input = c.input(dir.path());
    const std::string out = output_path(c.out, dir.path(), input.path);
    const bool regular_input = fs::is_regular_file(input.path);
    const std::string input_before = regular_input ? read_bytes(input.path) : "";

    const bool had_output = fs::is_regular_file(out);
    const std::string output_before = had_output ? read_bytes(out) : "";
    const fs::perms perms_before = had_output ? fs::status(out).permissions() : fs::perms::none;

    // A limit is set by a shell that then becomes the program.
    const std::string program = c.limit.empty() ? KORVELIN_EXE : "/bin/sh";
    std::vector<std::string> argv{program};
    if (!c.limit.empty()) {
        argv.insert(argv.end(),
                    {"-c", std::string(c.limit) + "; exec \"$0\" \"$@\"", KORVELIN_EXE});
    }
    for (const std::string& a : c.args)
        argv.push_back(a == "IN" ? input.path : a == "OUT" ? out : a);
    ChildResult r;
    {
        std::optional<FifoWriter> writer;
        if (input.fifo_payload) writer.emplace(input.path, *input.fifo_payload);
        r = run_child(program, argv, dir.path(), 20s);
    }

    ASSERT_FALSE(r.timed_out) << "no end within the time limit";
    ASSERT_EQ(r.signal, 0) << "ended by a signal\n" << r.err;
    EXPECT_EQ(r.status, c.status) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.status != 0) {
        EXPECT_FALSE(r.err.empty() && r.out.empty()) << "a failure says why";
    }
    EXPECT_TRUE(terminal_safe(r.out)) << r.out;
    EXPECT_TRUE(terminal_safe(r.err)) << r.err;
    // Every input here is small; reading an endless device would show up here.
    EXPECT_LT(r.max_rss_kib, 256 * 1024);
    if (regular_input) {
        EXPECT_EQ(read_bytes(input.path), input_before) << "the input changed";
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    if (c.listing != Listing::not_mine &&
        r.err.find("cannot write the listing") != std::string::npos) {
        EXPECT_NE(r.err.find(UNCHANGED), std::string::npos) << r.err;
    }

    switch (c.listing) {
        case Listing::absent:
            EXPECT_FALSE(fs::exists(out)) << "a failed run left " << out;
            break;
        case Listing::unchanged:
            EXPECT_EQ(read_bytes(out), output_before);
            EXPECT_EQ(fs::status(out).permissions(), perms_before);
            break;
        case Listing::written: {
            ASSERT_TRUE(fs::is_regular_file(out));
            if (had_output) {
                EXPECT_EQ(fs::status(out).permissions(), perms_before);
            }
            if (c.out == Out::link_to_old_listing) {
                EXPECT_TRUE(fs::is_symlink(out));
            }
            const std::string text = read_bytes(out);
            if (c.lines >= 0) {
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lines);
            }
            EXPECT_NE(text.find(c.listing_has), std::string::npos) << text.substr(0, 2000);
            break;
        }
        case Listing::not_mine:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(CASES),
                         [](const auto& p) { return std::string(p.param.name); });

// A NUL byte cannot be passed in an argument, so the table's number row for it is a check of
// the number text reader itself.
TEST(BadNumberText, NulByteIsNotNumberText) {
    for (const std::string_view text : {std::string_view("1\0"
                                                         "2",
                                                         3),
                                        std::string_view("\0", 1), std::string_view("7 #\0", 4)}) {
        const NumberParse r = parse_number_text(text);
        EXPECT_FALSE(r.value);
        EXPECT_THROW(number_value(text), NumberTextError);
    }
}

}  // namespace
}  // namespace korvelin::robustness
