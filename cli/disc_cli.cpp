#include "disc_cli.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "disassembler.hpp"
#include "disc.hpp"
#include "disc_listings.hpp"
#include "file_io.hpp"
#include "file_table.hpp"
#include "output_names.hpp"
#include "psx_header.hpp"
#include "text.hpp"

#ifdef _WIN32
#include <io.h>
#define KORVELIN_ISATTY(fd) _isatty(fd)
#else
#include <sched.h>
#include <unistd.h>
#define KORVELIN_ISATTY(fd) isatty(fd)
#endif

namespace korvelin {

namespace {

namespace fs = std::filesystem;

// Warnings beyond this many are counted, not listed, as for the maps.
constexpr std::size_t SHOWN_WARNINGS = 20;
constexpr std::size_t BAR_WIDTH = 40;

void report_warnings(const disc::Disc& d, std::ostream& err, std::string_view prog) {
    const std::vector<std::string> warnings = d.warnings();
    for (std::size_t i = 0; i < warnings.size() && i < SHOWN_WARNINGS; ++i)
        err << prog << ": warning: " << warnings[i] << '\n';
    if (warnings.size() > SHOWN_WARNINGS)
        err << prog << ": warning: " << warnings.size() - SHOWN_WARNINGS << " more warnings\n";
}

std::string disc_box(const cli::Options& options, const disc::Disc& d,
                     const disc::DiscEntry& file) {
    const std::string boot = d.boot_line()            ? escape_text(d.boot_line()->line)
                             : d.find("\\SYSTEM.CNF") ? "none in SYSTEM.CNF (PSX.EXE)"
                                                      : "no SYSTEM.CNF (PSX.EXE)";
    return fmt::format(
        "              #--------------------------------------#\n"
        "| Playstation | disc  : {}\n"
        "| Disc        | volume: {}\n"
        "| Information | BOOT  : {}\n"
        "|             | file  : {}\n"
        "              #--------------------------------------#",
        escape_controls(path_file_name(options.input)), escape_text(d.volume().volume_id), boot,
        escape_text(file.path));
}

std::string listed_name(const disc::DiscEntry& e) {
    const std::string_view name = path_file_name(e.path);
    return std::string(name.substr(0, name.find(';')));
}

fs::path to_path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string from_path(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A bar on a terminal's standard error, redrawn in place; nothing anywhere else.
class ProgressBar {
  public:
    ProgressBar(std::ostream& err, std::size_t total)
        : err_(err), total_(total), shown_(&err == &std::cerr && KORVELIN_ISATTY(2)) {}
    void update(std::size_t done) {
        if (!shown_) return;
        const std::size_t filled = total_ ? done * BAR_WIDTH / total_ : BAR_WIDTH;
        err_ << fmt::format("\r[{:#<{}}{:.<{}}] {}/{}", "", filled, "", BAR_WIDTH - filled, done,
                            total_)
             << (done == total_ ? "\n" : "") << std::flush;
    }

  private:
    std::ostream& err_;
    std::size_t total_;
    bool shown_;
};

// The processors this process may run on: those of its affinity mask where the system has one
// (taskset, containers), else all of them. More threads than processors only contend: 16
// executables on 8 of 15 processors, 40.3 ms against 51.8 ms with 15 threads (hyperfine, 30
// runs each), 2026-12-18.
unsigned usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// The name of the image's file that path is, if it is one: INPUT or a file that holds its
// sectors (a sheet's BIN files, as opened whatever case the sheet spells them in). The image's
// files are input as much as INPUT is and are never written over.
std::optional<std::string> image_file(const cli::Options& options, const disc::Disc& d,
                                      const std::string& path) {
    if (same_file(path, options.input)) return options.input;
    for (const disc::TrackInfo& t : d.source().tracks())
        if (!t.file.empty() && same_file(path, t.file)) return t.origin;
    return std::nullopt;
}

void refuse_image_files(const cli::Options& options, const disc::Disc& d) {
    for (const std::string* written :
         {&options.output, options.emit_map ? &*options.emit_map : nullptr}) {
        if (!written) continue;
        if (const std::optional<std::string> file = image_file(options, d, *written))
            throw disc::DiscError(
                fmt::format("{} '{}' is the image's file '{}'; it is left unchanged",
                            written == &options.output ? "OUTPUT" : "--emit-map FILE",
                            escape_controls(*written), escape_controls(*file)));
    }
}

}  // namespace

DiscInput read_disc_input(const cli::Options& options, std::ostream& err, std::string_view prog) {
    const disc::Disc d = disc::Disc::open(options.input);
    refuse_image_files(options, d);
    // A file chosen by its path needs no boot file: a disc without one still lists it.
    const disc::DiscEntry* file = options.disc_file ? nullptr : &d.boot_file();
    if (options.disc_file) {
        file = d.find(*options.disc_file);
        if (!file)
            throw disc::DiscError(
                fmt::format("the disc has no file '{}'", escape_controls(*options.disc_file)));
    }
    DiscInput in{.bytes = d.read(*file),
                 .box = disc_box(options, d, *file),
                 .file_name = listed_name(*file)};
    report_warnings(d, err, prog);
    return in;
}

void write_disc_table(const cli::Options& options, std::ostream& err, std::string_view prog) {
    const disc::Disc d = disc::Disc::open(options.input);
    refuse_image_files(options, d);
    const std::string text = disc::file_table_text(d, path_file_name(options.input));
    report_warnings(d, err, prog);
    TextFileWriter writer(options.output);
    writer.write(text);
    writer.close();
}

int list_disc_executables(const cli::Options& options, const RunSettings& settings,
                          std::ostream& out, std::ostream& err, std::string_view prog) {
    const disc::Disc d = disc::Disc::open(options.input);
    const std::vector<const disc::DiscEntry*> exes = disc::executables(d);
    std::vector<std::string> paths;
    for (const disc::DiscEntry* e : exes) paths.push_back(e->path);
    const std::vector<std::string> names =
        disc::output_names(paths, options.assembler ? ".s" : ".txt");
    const fs::path folder = to_path(options.output);
    for (std::size_t i = 0; i < exes.size(); ++i) {
        const std::string target = from_path(folder / to_path(names[i]));
        if (const std::optional<std::string> file = image_file(options, d, target))
            throw disc::DiscError(fmt::format(
                "the listing of {} would be written over the image's file '{}'; nothing is "
                "written",
                escape_text(exes[i]->path), escape_controls(*file)));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw FileError(options.output, ec ? ec.value() : ENOTDIR,
                        ec ? ec.message() : "Not a directory");
    std::vector<disc::ListedFile> files;
    for (std::size_t i = 0; i < exes.size(); ++i) {
        const fs::path target = folder / to_path(names[i]);
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw FileError(from_path(target.parent_path()), ec.value(), ec.message());
        files.push_back({.entry = exes[i], .output = from_path(target)});
    }
#ifdef __GLIBC__
    // The listings' large blocks come from the heap and go back to it, not each from a mapping
    // of its own: unmapping memory in a process of many threads stops them all (TLB shootdown).
    // 16 executables of 1 MiB on 8 cores: 36.0 ms against 45.1 ms (hyperfine, 40 runs each),
    // 2026-12-18.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    ProgressBar bar(err, files.size());
    const std::vector<disc::ListFailure> failures = disc::list_files(
        d, files, settings, usable_cores(), [&](std::size_t done) { bar.update(done); });
    report_warnings(d, err, prog);
    std::size_t f = 0;
    for (const disc::ListedFile& file : files) {
        if (f < failures.size() && failures[f].entry == file.entry) {
            err << prog << ": error: " << escape_text(file.entry->path) << ": "
                << failures[f++].message << '\n';
        } else {
            out << escape_text(file.entry->path) << " -> " << escape_controls(file.output) << '\n';
        }
    }
    if (exes.empty()) err << prog << ": warning: the disc holds no PS-X EXE\n";
    return failures.empty() ? 0 : 1;
}

}  // namespace korvelin
