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
    analyze,     // --analyze
    gp,          // --gp VALUE
};

// The help sections, in order. Options added after the first release go in "listing", so the
// described sections and the usage line stay as they were.
enum class Section { general, format, listing };

enum class Action { run, help, version };

struct Options;
// What an option does to the parsed options, with its values.
using ApplyOption = void (*)(Options&, std::array<std::string, 2>&);

struct SectionSpec {
    Section section;
    std::string_view title;  // as the help text heads it
};
// The help sections in the order the help text shows them.
inline constexpr std::array<SectionSpec, 3> SECTIONS{{
    {Section::general, "options"},
    {Section::format, "format"},
    {Section::listing, "listing"},
}};

struct OptionSpec {
    OptionId id;
    std::string_view short_name;  // with its dash ("-s", "-fs"), or empty
    std::string_view long_name;   // with its dashes ("--starting-address"), or empty
    std::size_t arity;            // number of values: 0, 1 or 2
    std::array<std::string_view, 2> value_names;
    std::string_view help;  // a "{:X}" in it is filled with help_value
    std::optional<std::int64_t> help_value;
    Section section;
    bool range_group;                    // at most one option of the range group may be given
    ApplyOption apply = nullptr;         // none for help and version, answered before parsing
    std::array<OptionId, 2> not_with{};  // options that cannot be given with this one
    std::size_t not_with_count = 0;
};

// In the order of the usage line; the help text keeps this order within each section. The
// entry of each OptionId sits at the index of its value.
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
template <OptionId ID>
void range(Options& o, std::array<std::string, 2>& v) {
    o.range = RangeOption{ID, std::move(v)};
}
}  // namespace apply

inline constexpr std::array<OptionSpec, 18> OPTIONS{{
    {OptionId::help,
     "-h",
     "--help",
     0,
     {},
     "show this help text and exit",
     {},
     Section::general,
     false},
    {OptionId::version,
     "-v",
     "--version",
     0,
     {},
     "show the program's name and version and exit",
     {},
     Section::general,
     false},
    {OptionId::starting_address,
     "-s",
     "--starting-address",
     1,
     {"RAM_ADDR"},
     "RAM address at the start of a file (default: 0x{:X})",
     START_ADDR,
     Section::general,
     false,
     apply::starting_address},
    {OptionId::no_labels,
     "-n",
     "--no-labels",
     0,
     {},
     "don't add labels",
     {},
     Section::format,
     false,
     apply::no_labels},
    {OptionId::psig,
     "",
     "--psig",
     0,
     {},
     "PSIG compatible format",
     {},
     Section::format,
     false,
     apply::psig},
    {OptionId::file_range,
     "-f",
     "",
     2,
     {"BEGIN", "END"},
     "file positions",
     {},
     Section::general,
     true,
     apply::range<OptionId::file_range>},
    {OptionId::file_size,
     "-fs",
     "",
     2,
     {"BEGIN", "SIZE"},
     "file position and size of code",
     {},
     Section::general,
     true,
     apply::range<OptionId::file_size>},
    {OptionId::ram_range,
     "-r",
     "",
     2,
     {"BEGIN", "END"},
     "RAM addresses",
     {},
     Section::general,
     true,
     apply::range<OptionId::ram_range>},
    {OptionId::ram_size,
     "-rs",
     "",
     2,
     {"BEGIN", "SIZE"},
     "RAM address and size of code",
     {},
     Section::general,
     true,
     apply::range<OptionId::ram_size>},
    {OptionId::words,
     "",
     "--words",
     0,
     {},
     "show each raw word after its address",
     {},
     Section::listing,
     false,
     apply::words,
     {OptionId::psig},
     1},
    {OptionId::cop_names,
     "",
     "--cop-names",
     0,
     {},
     "name COP0 and GTE registers and GTE commands",
     {},
     Section::listing,
     false,
     apply::cop_names},
    {OptionId::bios_calls,
     "",
     "--bios-calls",
     0,
     {},
     "comment kernel calls with the function's name",
     {},
     Section::listing,
     false,
     apply::bios_calls},
    {OptionId::assembler,
     "",
     "--asm",
     0,
     {},
     "GNU assembler source that assembles to the listed bytes",
     {},
     Section::listing,
     false,
     apply::assembler,
     {OptionId::psig, OptionId::words},
     2},
    {OptionId::map,
     "",
     "--map",
     1,
     {"FILE"},
     "read names for addresses from a symbol file (repeatable)",
     {},
     Section::listing,
     false,
     apply::map},
    {OptionId::emit_map,
     "",
     "--emit-map",
     1,
     {"FILE"},
     "write every label of the run to FILE as a plain map",
     {},
     Section::listing,
     false,
     apply::emit_map},
    {OptionId::data_refs,
     "",
     "--data-refs",
     0,
     {},
     "comment the data addresses that LUI pairs make",
     {},
     Section::listing,
     false,
     apply::data_refs},
    {OptionId::analyze,
     "",
     "--analyze",
     0,
     {},
     "find functions and data; list data as data lines",
     {},
     Section::listing,
     false,
     apply::analyze},
    {OptionId::gp,
     "",
     "--gp",
     1,
     {"VALUE"},
     "gp for --analyze (default: the header's gp0)",
     {},
     Section::listing,
     false,
     apply::gp},
}};

struct PathSpec {
    std::string_view name;
    std::string_view help;
};
inline constexpr std::array<PathSpec, 2> PATHS{{
    {"INPUT", "PS-X EXE file or any file"},
    {"OUTPUT", "text file"},
}};

inline const OptionSpec& option(OptionId id) {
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
std::string display_name(const OptionSpec& opt);
// All names of an option, as messages show it: "-s/--starting-address".
std::string option_names(const OptionSpec& opt);
// The help of an option as the help text shows it, its value filled in.
std::string option_help(const OptionSpec& opt);

}  // namespace korvelin::cli
