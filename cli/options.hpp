#pragma once

// The option table of the command line and the parser, usage line and help text made from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "version.hpp"

namespace korvelin::cli {

enum class OptionId {
    help,
    version,
    starting_address,
    no_labels,
    psig,
    file_range,  // -f BEGIN END
    file_size,   // -fs BEGIN SIZE
    ram_range,   // -r BEGIN END
    ram_size,    // -rs BEGIN SIZE
    words,       // --words
    cop_names,   // --cop-names
    bios_calls,  // --bios-calls
    assembler,   // --asm
    map,         // --map FILE, repeatable
    emit_map,    // --emit-map FILE
    data_refs,   // --data-refs
    disc,        // --disc
    disc_file,   // --disc-file PATH_ON_DISC
    disc_files,  // --disc-files
    disc_all,    // --disc-all
    overlay,     // --overlay SEGMENT
    format_map,  // --format-map FORM
    lib_sigs,    // --lib-sigs FILE, repeatable
    lib_report,  // --lib-report FILE
    lib_make,    // --lib-make
    analyze,     // --analyze
    gp,          // --gp VALUE
};

// The help sections, in order. The options of version 0.7.1 are in "options" and "format" and
// on the usage line; every later option goes in "listing" or a section after it, so the original
// help sections and the usage line stay as they are.
enum class Section { general, format, listing };

enum class Action { run, help, version };

struct Options;
// What an option does to the parsed options, with its values.
using ApplyOption = void (*)(Options&, std::array<std::string, 2>&);

struct HelpSection {
    Section section;
    std::string_view title;  // as the help text heads it
};
// The help sections in the order the help text shows them.
inline constexpr std::array<HelpSection, 3> SECTIONS{{
    {.section = Section::general, .title = "options"},
    {.section = Section::format, .title = "format"},
    {.section = Section::listing, .title = "listing"},
}};

struct OptionRow {
    OptionId id = OptionId::help;
    std::string_view short_name = {};  // with its dash ("-s", "-fs"), or empty
    std::string_view long_name = {};   // with its dashes ("--starting-address"), or empty
    std::size_t arity = 0;             // number of values: 0, 1 or 2
    std::array<std::string_view, 2> value_names = {};
    std::string_view help = {};  // a "{:X}" in it is filled with help_value
    std::optional<std::int64_t> help_value = std::nullopt;
    Section section = Section::general;
    bool range_group = false;            // at most one option of the range group may be given
    ApplyOption apply = nullptr;         // none for help and version, answered before parsing
    std::array<OptionId, 2> not_with{};  // options that cannot be given with this one
    std::size_t not_with_count = 0;
};

// The values of the parsed options; each row of OPTIONS sets its part.
struct RangeOption {
    OptionId id = OptionId::file_range;
    std::array<std::string, 2> values;
};

struct Options {
    Action action = Action::run;
    std::string input;
    std::string output;
    std::optional<std::string> starting_address;
    bool no_labels = false;
    bool psig = false;
    bool words = false;
    bool cop_names = false;
    bool bios_calls = false;
    bool assembler = false;
    std::optional<RangeOption> range;
    std::vector<std::string> maps;  // symbol files, in the order given
    std::optional<std::string> emit_map;
    bool data_refs = false;
    bool disc = false;  // INPUT is a disc image
    std::optional<std::string> disc_file;
    bool disc_files = false;
    bool disc_all = false;
    std::optional<std::string> overlay;     // the segment of symbol_addrs lines taken
    std::optional<std::string> format_map;  // the form of the --emit-map file
    std::vector<std::string> lib_sigs;      // signature files, in the order given
    std::optional<std::string> lib_report;
    bool lib_make = false;  // INPUT is objects, OUTPUT the signature file made from them
    bool analyze = false;
    std::optional<std::string> gp;
};

namespace apply {
inline void starting_address(Options& o, std::array<std::string, 2>& v) {
    o.starting_address = std::move(v[0]);
}
inline void no_labels(Options& o, std::array<std::string, 2>&) {
    o.no_labels = true;
}
inline void psig(Options& o, std::array<std::string, 2>&) {
    o.psig = true;
}
inline void words(Options& o, std::array<std::string, 2>&) {
    o.words = true;
}
inline void cop_names(Options& o, std::array<std::string, 2>&) {
    o.cop_names = true;
}
inline void bios_calls(Options& o, std::array<std::string, 2>&) {
    o.bios_calls = true;
}
inline void assembler(Options& o, std::array<std::string, 2>&) {
    o.assembler = true;
}
inline void map(Options& o, std::array<std::string, 2>& v) {
    o.maps.push_back(std::move(v[0]));
}
inline void emit_map(Options& o, std::array<std::string, 2>& v) {
    o.emit_map = std::move(v[0]);
}
inline void data_refs(Options& o, std::array<std::string, 2>&) {
    o.data_refs = true;
}
inline void analyze(Options& o, std::array<std::string, 2>&) {
    o.analyze = true;
}
inline void gp(Options& o, std::array<std::string, 2>& v) {
    o.gp = std::move(v[0]);
}
inline void disc(Options& o, std::array<std::string, 2>&) {
    o.disc = true;
}
inline void disc_file(Options& o, std::array<std::string, 2>& v) {
    o.disc = true;
    o.disc_file = std::move(v[0]);
}
inline void disc_files(Options& o, std::array<std::string, 2>&) {
    o.disc = true;
    o.disc_files = true;
}
inline void disc_all(Options& o, std::array<std::string, 2>&) {
    o.disc = true;
    o.disc_all = true;
}
inline void overlay(Options& o, std::array<std::string, 2>& v) {
    o.overlay = std::move(v[0]);
}
inline void format_map(Options& o, std::array<std::string, 2>& v) {
    o.format_map = std::move(v[0]);
}
inline void lib_sigs(Options& o, std::array<std::string, 2>& v) {
    o.lib_sigs.push_back(std::move(v[0]));
}
inline void lib_report(Options& o, std::array<std::string, 2>& v) {
    o.lib_report = std::move(v[0]);
}
inline void lib_make(Options& o, std::array<std::string, 2>&) {
    o.lib_make = true;
}
template <OptionId ID>
void range(Options& o, std::array<std::string, 2>& v) {
    o.range = RangeOption{ID, std::move(v)};
}
}  // namespace apply

// In the order of the usage line; the help text keeps this order within each section. The
// entry of each OptionId sits at the index of its value.
inline constexpr std::array<OptionRow, 27> OPTIONS{{
    {.id = OptionId::help,
     .short_name = "-h",
     .long_name = "--help",
     .arity = 0,
     .help = "show this help text and exit",
     .section = Section::general,
     .range_group = false},
    {.id = OptionId::version,
     .short_name = "-v",
     .long_name = "--version",
     .arity = 0,
     .help = "show the program's name and version and exit",
     .section = Section::general,
     .range_group = false},
    {.id = OptionId::starting_address,
     .short_name = "-s",
     .long_name = "--starting-address",
     .arity = 1,
     .value_names = {"RAM_ADDR"},
     .help = "RAM address at the start of a file (default: 0x{:X})",
     .help_value = START_ADDR,
     .section = Section::general,
     .range_group = false,
     .apply = apply::starting_address},
    {.id = OptionId::no_labels,
     .short_name = "-n",
     .long_name = "--no-labels",
     .arity = 0,
     .help = "don't add labels",
     .section = Section::format,
     .range_group = false,
     .apply = apply::no_labels},
    {.id = OptionId::psig,
     .long_name = "--psig",
     .arity = 0,
     .help = "PSIG compatible format",
     .section = Section::format,
     .range_group = false,
     .apply = apply::psig},
    {.id = OptionId::file_range,
     .short_name = "-f",
     .arity = 2,
     .value_names = {"BEGIN", "END"},
     .help = "file positions",
     .section = Section::general,
     .range_group = true,
     .apply = apply::range<OptionId::file_range>},
    {.id = OptionId::file_size,
     .short_name = "-fs",
     .arity = 2,
     .value_names = {"BEGIN", "SIZE"},
     .help = "file position and size of code",
     .section = Section::general,
     .range_group = true,
     .apply = apply::range<OptionId::file_size>},
    {.id = OptionId::ram_range,
     .short_name = "-r",
     .arity = 2,
     .value_names = {"BEGIN", "END"},
     .help = "RAM addresses",
     .section = Section::general,
     .range_group = true,
     .apply = apply::range<OptionId::ram_range>},
    {.id = OptionId::ram_size,
     .short_name = "-rs",
     .arity = 2,
     .value_names = {"BEGIN", "SIZE"},
     .help = "RAM address and size of code",
     .section = Section::general,
     .range_group = true,
     .apply = apply::range<OptionId::ram_size>},
    {.id = OptionId::words,
     .long_name = "--words",
     .arity = 0,
     .help = "show each raw word after its address",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::words,
     .not_with = {OptionId::psig},
     .not_with_count = 1},
    {.id = OptionId::cop_names,
     .long_name = "--cop-names",
     .arity = 0,
     .help = "name COP0 and GTE registers and GTE commands",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::cop_names},
    {.id = OptionId::bios_calls,
     .long_name = "--bios-calls",
     .arity = 0,
     .help = "comment kernel calls with the function's name",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::bios_calls},
    {.id = OptionId::assembler,
     .long_name = "--asm",
     .arity = 0,
     .help = "GNU assembler source that assembles to the listed bytes",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::assembler,
     .not_with = {OptionId::psig, OptionId::words},
     .not_with_count = 2},
    {.id = OptionId::map,
     .long_name = "--map",
     .arity = 1,
     .value_names = {"FILE"},
     .help = "read names for addresses from a symbol file (repeatable)",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::map},
    {.id = OptionId::emit_map,
     .long_name = "--emit-map",
     .arity = 1,
     .value_names = {"FILE"},
     .help = "write every label of the run to FILE as a plain map",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::emit_map},
    {.id = OptionId::data_refs,
     .long_name = "--data-refs",
     .arity = 0,
     .help = "comment the data addresses that LUI pairs make",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::data_refs},
    {.id = OptionId::disc,
     .long_name = "--disc",
     .arity = 0,
     .help = "list the boot executable of the disc image INPUT",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::disc},
    // The value is a path on the disc, not a local file for the completions to offer.
    {.id = OptionId::disc_file,
     .long_name = "--disc-file",
     .arity = 1,
     .value_names = {"PATH_ON_DISC"},
     .help = "list the file at PATH_ON_DISC instead",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::disc_file,
     .not_with = {OptionId::disc_files, OptionId::disc_all},
     .not_with_count = 2},
    {.id = OptionId::disc_files,
     .long_name = "--disc-files",
     .arity = 0,
     .help = "write the disc's file table to OUTPUT",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::disc_files,
     .not_with = {OptionId::disc_all, OptionId::emit_map},
     .not_with_count = 2},
    {.id = OptionId::disc_all,
     .long_name = "--disc-all",
     .arity = 0,
     .help = "list every PS-X EXE of the disc into the folder OUTPUT",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::disc_all,
     .not_with = {OptionId::emit_map},
     .not_with_count = 1},
    {.id = OptionId::overlay,
     .long_name = "--overlay",
     .arity = 1,
     .value_names = {"SEGMENT"},
     .help = "names of symbol_addrs lines of this segment only",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::overlay},
    {.id = OptionId::format_map,
     .long_name = "--format-map",
     .arity = 1,
     .value_names = {"FORM"},
     .help = "--emit-map FILE's form: plain (default) or symbol_addrs",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::format_map},
    {.id = OptionId::lib_sigs,
     .long_name = "--lib-sigs",
     .arity = 1,
     .value_names = {"FILE"},
     .help = "name library functions by a signature file (repeatable)",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::lib_sigs},
    {.id = OptionId::lib_report,
     .long_name = "--lib-report",
     .arity = 1,
     .value_names = {"FILE"},
     .help = "write what --lib-sigs found and left ambiguous to FILE",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::lib_report},
    {.id = OptionId::lib_make,
     .long_name = "--lib-make",
     .arity = 0,
     .help = "make OUTPUT, a signature file, of objects INPUT (.o, .a)",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::lib_make,
     .not_with = {OptionId::lib_sigs, OptionId::lib_report},
     .not_with_count = 2},
    {.id = OptionId::analyze,
     .long_name = "--analyze",
     .arity = 0,
     .help = "find functions and data; list data as data lines",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::analyze},
    {.id = OptionId::gp,
     .long_name = "--gp",
     .arity = 1,
     .value_names = {"VALUE"},
     .help = "gp for --analyze (default: the header's gp0)",
     .section = Section::listing,
     .range_group = false,
     .apply = apply::gp},
}};

struct PathArgument {
    std::string_view name;
    std::string_view help;
};
inline constexpr std::array<PathArgument, 2> PATHS{{
    {.name = "INPUT", .help = "PS-X EXE file or any file"},
    {.name = "OUTPUT", .help = "text file"},
}};

inline const OptionRow& option(OptionId id) {
    return OPTIONS[static_cast<std::size_t>(id)];
}

enum class UsageErrc {
    unknown_option,
    ambiguous_option,
    missing_value,     // an option given fewer values than it takes
    unexpected_value,  // a value joined to an option that takes none, or two
    conflicting_options,
    missing_path,
    extra_path,
    not_allowed_with,  // two options that exclude each other
    invalid_choice,    // a value outside an option's choices
    needs_option,      // an option given without the one it works with
};

struct UsageError {
    UsageErrc code;
    std::string message;
};

using ParseResult = std::variant<Options, UsageError>;

// Parses the arguments that follow the program path. Help and version anywhere before "--" win
// over everything else. Any list of strings is accepted; only std::bad_alloc can escape.
ParseResult parse_options(std::span<const std::string> args);

// True when an argument that begins with "-" still counts as a value: a negative decimal
// number such as -12, -1.5 or -.5.
bool looks_like_negative_number(std::string_view arg);

// "Korvelin - PSX Disassembler [PS1/Playstation 1] v0.7.1"
std::string description();

// The usage line, wrapped to fit 80 columns, without a final line end.
std::string format_usage(std::string_view prog);
// The whole help text, ending in a line end.
std::string format_help(std::string_view prog);

// An option with its value names as the usage line shows it: "-s RAM_ADDR", "--psig".
std::string display_name(const OptionRow& opt);
// All names of an option, as messages show it: "-s/--starting-address".
std::string option_names(const OptionRow& opt);
// The help of an option as the help text shows it, its value filled in.
std::string option_help(const OptionRow& opt);

}  // namespace korvelin::cli
