#include "cli.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <utility>
#ifdef __GLIBC__  // defined by the headers above
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "disassembler.hpp"
#include "disc_cli.hpp"
#include "file_io.hpp"
#include "library_run.hpp"
#include "listing_choices.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "psx_header.hpp"
#include "sector_source.hpp"
#include "signature_file.hpp"
#include "structure_map.hpp"
#include "symbols.hpp"
#include "text.hpp"
#include "version.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#endif

namespace korvelin {

namespace {

constexpr std::string_view DEFAULT_PROGRAM_NAME = "korvelin";

#ifdef _WIN32
// argv holds the arguments in the ANSI code page, which cannot name every file, while paths are
// UTF-8 everywhere else in the program. The wide command line is taken only when it has
// characters beyond ASCII, so the C runtime's own splitting stays in force for all other runs.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const wchar_t* line = GetCommandLineW();
    if (!line || std::all_of(line, line + std::wcslen(line), [](wchar_t c) { return c < 0x80; })) {
        return args;
    }
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(line, &n);
    if (!wide) return args;
    for (int i = 0; n == argc && i < n; ++i) {
        const int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (len <= 0) continue;
        std::string text(static_cast<std::size_t>(len), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), len, nullptr, nullptr);
        text.pop_back();  // the terminating NUL
        args[static_cast<std::size_t>(i)] = std::move(text);
    }
    LocalFree(wide);
    return args;
}
#endif

// Added to a write failure's message where the listing was to replace OUTPUT whole.
constexpr std::string_view UNCHANGED = "; OUTPUT is left unchanged";

// A failure that ends the run with status 1 after its diagnostic on the error stream.
struct RunFailure {
    std::string message;
};

// Calls one setter of the disassembler and names the option and value when the text is not
// number text.
template <typename Setter>
void apply_value(Setter&& setter, const cli::OptionRow& opt, std::size_t value_index,
                 const std::string& text) {
    try {
        setter(text);
    } catch (const NumberTextError& e) {
        throw RunFailure{fmt::format("{} for {} {}: '{}'", e.what(), cli::option_names(opt),
                                     opt.value_names[value_index], escape_controls(text))};
    }
}

void apply_range(PSXDisassembler& dis, const cli::RangeOption& range) {
    const cli::OptionRow& opt = cli::option(range.id);
    const auto start = [&](std::string_view t) { dis.set_start(t); };
    const auto start_ram = [&](std::string_view t) { dis.set_start_ram(t); };
    const auto end = [&](std::string_view t) { dis.set_end(t); };
    const auto end_ram = [&](std::string_view t) { dis.set_end_ram(t); };
    const auto size = [&](std::string_view t) { dis.set_size(t); };
    switch (range.id) {
        case cli::OptionId::file_range:
            apply_value(start, opt, 0, range.values[0]);
            apply_value(end, opt, 1, range.values[1]);
            break;
        case cli::OptionId::file_size:
            apply_value(start, opt, 0, range.values[0]);
            apply_value(size, opt, 1, range.values[1]);
            break;
        case cli::OptionId::ram_range:
            apply_value(start_ram, opt, 0, range.values[0]);
            apply_value(end_ram, opt, 1, range.values[1]);
            break;
        case cli::OptionId::ram_size:
            apply_value(start_ram, opt, 0, range.values[0]);
            apply_value(size, opt, 1, range.values[1]);
            break;
        default:
            break;
    }
}

// The listing the options ask for, with the names of the maps when any were given.
ListingChoices listing_choices(const cli::Options& options,
                               std::shared_ptr<const SymbolTable> symbols) {
    return {.style = options.psig        ? ListingStyle::psig
                     : options.words     ? ListingStyle::words
                     : options.assembler ? ListingStyle::assembler
                                         : ListingStyle::plain,
            .labels = !options.no_labels,
            .cop_names = options.cop_names,
            .bios_calls = options.bios_calls,
            .data_refs = options.data_refs,
            .analyze = options.analyze,
            .symbols = std::move(symbols),
            .input_path = options.input};
}

// The value of --gp, a 32-bit address; only with --analyze, which is what reads it.
std::optional<std::uint32_t> gp_value(const cli::Options& options) {
    if (!options.gp) return std::nullopt;
    const cli::OptionRow& opt = cli::option(cli::OptionId::gp);
    if (!options.analyze)
        throw RunFailure{fmt::format("{} is given without --analyze", cli::option_names(opt))};
    std::int64_t value = 0;
    apply_value([&](std::string_view t) { value = number_value(t); }, opt, 0, *options.gp);
    if (value < 0 || value > 0xFFFFFFFF) {
        throw RunFailure{fmt::format("not a 32-bit address for {} {}: '{}'", cli::option_names(opt),
                                     opt.value_names[0], escape_controls(*options.gp))};
    }
    return static_cast<std::uint32_t>(value);
}

// A file that cannot be read: reported on standard output in the input's "File Error" form.
struct ReadFailure {
    std::string message;
};

// Warnings beyond this many are counted, not listed: a map with many overlays would otherwise
// bury the rest of the output.
constexpr std::size_t SHOWN_WARNINGS = 20;

// Reads the --map files in order into one table, reporting their warnings on the error stream.
SymbolTable read_maps(const cli::Options& options, std::ostream& err, std::string_view prog) {
    SymbolTable symbols;
    if (options.overlay) symbols.choose_segment(*options.overlay);
    std::size_t warnings = 0;
    for (const std::string& path : options.maps) {
        try {
            for (const SymbolWarning& w : symbols.add_file(path, SpecialFiles::allow_pipes)) {
                if (warnings++ < SHOWN_WARNINGS)
                    err << prog << ": warning: " << escape_controls(w.text()) << '\n';
            }
        } catch (const FileError& e) {
            throw ReadFailure{"File Error: " + e.errno_text()};
        } catch (const SymbolFileError& e) {
            throw RunFailure{escape_controls(e.what())};
        }
    }
    if (warnings > SHOWN_WARNINGS) {
        err << prog << ": warning: " << warnings - SHOWN_WARNINGS
            << " more names were not used, as their addresses already had one\n";
    }
    return symbols;
}

// A file the run writes must not be one it reads, nor the other file it writes.
void check_written_paths(const cli::Options& options) {
    const auto refuse = [](std::string_view what, const std::string& path, std::string_view other,
                           const std::string& other_path) {
        throw RunFailure{fmt::format("{} '{}' is the {} file '{}'; it is left unchanged", what,
                                     escape_controls(path), other, escape_controls(other_path))};
    };
    // The input is in memory by now, but writing over it would still destroy the user's file.
    if (same_file(options.input, options.output))
        refuse("OUTPUT", options.output, "INPUT", options.input);
    for (const std::string& map : options.maps)
        if (same_file(map, options.output)) refuse("OUTPUT", options.output, "--map", map);
    if (!options.emit_map) return;
    const std::string& emit = *options.emit_map;
    if (same_file(options.input, emit)) refuse("--emit-map FILE", emit, "INPUT", options.input);
    // Compared by the files they would write, so that two spellings of a file not there yet
    // (./new.txt and new.txt) or a dangling link to it are found too.
    if (same_written_file(emit, options.output))
        refuse("--emit-map FILE", emit, "OUTPUT", options.output);
    for (const std::string& map : options.maps)
        if (same_file(map, emit)) refuse("--emit-map FILE", emit, "--map", map);
}

// For --lib-sigs, made ready while the input is read:
//   - glibc's heaps kept and used for large blocks: the threads that read the signature files
//     allocate and free hundreds of thousands of blocks, and the heap grown for them a few
//     pages at a time, given back and grown again, made them wait for the lock of the memory
//     map that each growth takes. With both thresholds raised, the bench's run with 10,000
//     signatures took 22.4 instead of 24.3 ms inside the program: reading them 4.7 instead of
//     6.1 ms, writing the listing and freeing the signatures 1 ms less (medians of 50
//     interleaved runs). Other runs keep glibc's own thresholds and memory use.
//   - the threads that read the signature files, started here instead of when the first file
//     is read: reading the bench's signatures took 5.60 instead of 5.88 ms, and reading the
//     input 0.1 ms longer (medians of 30 interleaved runs).
void prepare_library_run(const cli::Options& options) {
    if (options.lib_sigs.empty()) return;
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    std::uint64_t bytes = 0;
    for (const std::string& path : options.lib_sigs) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec) bytes += size;
    }
    if (bytes) start_signature_readers(bytes);
}

// Reads the input and the maps, applies the options, prints the header box and writes the
// listing and the map.
int disassemble(const cli::Options& options, std::ostream& out, std::ostream& err,
                std::string_view prog) {
    prepare_library_run(options);
    std::vector<std::uint8_t> data;
    std::optional<DiscInput> disc;
    if (options.disc) {
        disc = read_disc_input(options, err, prog);
        data = std::move(disc->bytes);
    } else {
        try {
            data = read_file(options.input, SpecialFiles::allow_pipes);
        } catch (const FileError& e) {
            out << "File Error: " << e.errno_text() << '\n';
            return 1;
        }
    }
    PSXDisassembler dis(std::move(data));
    if (options.starting_address && !options.starting_address->empty()) {
        apply_value([&](std::string_view t) { dis.set_start_pc(t); },
                    cli::option(cli::OptionId::starting_address), 0, *options.starting_address);
    }
    if (options.range) apply_range(dis, *options.range);
    const std::optional<std::uint32_t> gp = gp_value(options);
    SymbolTable symbols;
    try {
        symbols = read_maps(options, err, prog);
    } catch (const ReadFailure& f) {
        out << f.message << '\n';
        return 1;
    }
    check_written_paths(options);
    cli::FreedAside signatures;  // freed while the listing is written
    if (!options.lib_sigs.empty()) {
        cli::check_library_paths(options);
        signatures = cli::name_library_functions(options, dis, symbols);
    }
    // Nor would a swap of the two paths be undone: an executable is never written over.
    for (const std::string* path :
         {&options.output, options.emit_map ? &*options.emit_map : nullptr}) {
        if (path && PSXHeader::is_executable(read_file_start(*path, EXE_MAGIC.size()))) {
            throw RunFailure{fmt::format(
                "{} '{}' is a PS-X EXE executable and would be overwritten; it is left unchanged",
                path == &options.output ? "OUTPUT" : "--emit-map FILE", escape_controls(*path))};
        }
    }
    if (disc) out << disc->box << '\n';
    if (dis.header()) out << header_box(*dis.header(), /*escape=*/true) << '\n';
    // What is printed comes first also where OUTPUT is standard output itself.
    out.flush();
    // A standard output that cannot take the box (closed, full) ends the run before any file
    // is touched.
    if (!out) throw RunFailure{fmt::format("cannot write to standard output{}", UNCHANGED)};
    // The map's new file is made before the listing is written, so that a map that cannot be
    // written ends the run with OUTPUT as it was.
    std::optional<TextFileWriter> map_writer;
    if (options.emit_map) {
        try {
            map_writer.emplace(*options.emit_map);
        } catch (const FileError& e) {
            throw RunFailure{fmt::format("cannot write the map: {}{}", e.errno_text(), UNCHANGED)};
        }
    }
    const bool named = !options.maps.empty() || !symbols.empty();
    RunSettings settings = run_settings(listing_choices(
        options, named ? std::make_shared<const SymbolTable>(std::move(symbols)) : nullptr));
    if (disc) settings.input_path = disc->file_name;
    settings.analysis.gp = gp;
    try {
        // The listing goes to the file as it is made: any size of input needs little memory.
        dis.write_listing(options.output, settings);
    } catch (const FileError& e) {
        throw RunFailure{fmt::format("cannot write the listing: {}{}", e.errno_text(),
                                     e.left_unchanged() ? UNCHANGED : "")};
    } catch (const std::bad_alloc&) {
        throw RunFailure{
            fmt::format("out of memory{}", replaced_whole(options.output) ? UNCHANGED : "")};
    }
    if (dis.listed().words == 0) {
        err << prog << ": warning: the listing is empty: the range from file position "
            << fmt::format("0x{:X} to 0x{:X} (RAM 0x{:08X} to 0x{:08X}) holds no whole word\n",
                           dis.start(), dis.end(), add_wrap(dis.start_pc(), dis.start()),
                           add_wrap(dis.start_pc(), dis.end()));
    }
    if (!map_writer) return 0;
    try {
        const MapForm form =
            options.format_map == "symbol_addrs" ? MapForm::symbol_addrs : MapForm::plain;
        if (dis.structure())
            analysis::write_structure_map(*map_writer, *dis.structure(), settings.symbols.get(),
                                          dis.labels(settings), form);
        else
            write_run_map(*map_writer, settings.symbols.get(), dis.labels(settings), form);
        map_writer->close();
    } catch (const FileError& e) {
        throw RunFailure{fmt::format("cannot write the map: {}; the listing was written to '{}'",
                                     e.errno_text(), escape_controls(options.output))};
    }
    return 0;
}

// The runs on a disc that write no one listing: its file table, or a folder of listings.
int disc_run(const cli::Options& options, std::ostream& out, std::ostream& err,
             std::string_view prog) {
    if (same_file(options.input, options.output))
        throw RunFailure{fmt::format("OUTPUT '{}' is the INPUT file '{}'; it is left unchanged",
                                     escape_controls(options.output),
                                     escape_controls(options.input))};
    if (options.disc_files) {
        if (PSXHeader::is_executable(read_file_start(options.output, EXE_MAGIC.size())))
            throw RunFailure{fmt::format(
                "OUTPUT '{}' is a PS-X EXE executable and would be overwritten; it is left "
                "unchanged",
                escape_controls(options.output))};
        try {
            write_disc_table(options, err, prog);
        } catch (const FileError& e) {
            throw RunFailure{fmt::format("cannot write the file table: {}{}", e.errno_text(),
                                         e.left_unchanged() ? UNCHANGED : "")};
        }
        return 0;
    }
    const std::optional<std::uint32_t> gp = gp_value(options);
    SymbolTable symbols;
    try {
        symbols = read_maps(options, err, prog);
    } catch (const ReadFailure& f) {
        out << f.message << '\n';
        return 1;
    }
    RunSettings settings = run_settings(listing_choices(
        options,
        options.maps.empty() ? nullptr : std::make_shared<const SymbolTable>(std::move(symbols))));
    settings.analysis.gp = gp;
    try {
        return list_disc_executables(options, settings, out, err, prog);
    } catch (const FileError& e) {
        throw RunFailure{fmt::format("cannot make the folder: {}", e.errno_text())};
    }
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        std::string_view prog) {
    const std::span<const std::string> rest =
        args.empty() ? std::span<const std::string>{} : std::span(args).subspan(1);
    cli::ParseResult parsed = cli::parse_options(rest);
    if (const auto* usage = std::get_if<cli::UsageError>(&parsed)) {
        err << usage_line(prog) << '\n' << prog << ": error: " << usage->message << '\n';
        return 2;
    }
    const cli::Options& options = std::get<cli::Options>(parsed);
    switch (options.action) {
        case cli::Action::help:
            out << help_text(prog);
            return 0;
        case cli::Action::version:
            out << prog << ' ' << VERSION << '\n';
            return 0;
        case cli::Action::run:
            break;
    }
    try {
        if (options.lib_make) return cli::make_signature_file(options, out);
        if (options.lib_report) cli::check_library_paths(options);
        if (options.disc_files || options.disc_all) return disc_run(options, out, err, prog);
        return disassemble(options, out, err, prog);
    } catch (const disc::DiscError& e) {
        out.flush();
        err << prog << ": error: " << e.what() << '\n';
        return 1;
    } catch (const RunFailure& f) {
        out.flush();  // the header box, if printed, stays before the diagnostic
        err << prog << ": error: " << f.message << '\n';
        return 1;
    } catch (const cli::LibraryFailure& f) {
        out.flush();
        err << prog << ": error: " << f.message << '\n';
        return 1;
    }
}

}  // namespace

std::string program_name(std::string_view argv0) {
    const std::string_view name = path_file_name(argv0);
    return std::string(name.empty() ? DEFAULT_PROGRAM_NAME : name);
}

std::string usage_line(std::string_view prog) {
    return cli::format_usage(prog);
}

std::string help_text(std::string_view prog) {
    return cli::format_help(prog);
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string prog(DEFAULT_PROGRAM_NAME);
    try {
        prog = program_name(args.empty() ? std::string_view{} : std::string_view(args[0]));
        return run(args, out, err, prog);
    } catch (const std::bad_alloc&) {
        err << prog << ": error: out of memory\n";
    } catch (const std::exception& e) {
        // The engine's typed errors are all handled above; this keeps anything else a clean exit.
        err << prog << ": error: " << e.what() << '\n';
    }
    return 1;
}

int main_cli(int argc, char** argv) {
    int status = 1;
    std::string prog(DEFAULT_PROGRAM_NAME);
    try {
#ifdef _WIN32
        const std::vector<std::string> args = utf8_arguments(argc, argv);
#else
        const std::vector<std::string> args(argv, argv + argc);
#endif
        if (!args.empty()) prog = program_name(args[0]);
        status = run_cli(args, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << prog << ": error: out of memory\n";
        return 1;
    }
    // A help text or header box that could not be written (a closed or full standard output)
    // is a failure too.
    if (!std::cout.flush() && status == 0) {
        std::cerr << prog << ": error: cannot write to standard output\n";
        status = 1;
    }
    return status;
}

}  // namespace korvelin
