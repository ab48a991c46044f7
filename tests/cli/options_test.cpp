// The option parser, usage line and help text, in-process.

#include "options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "process.hpp"

namespace korvelin::cli {
namespace {

using test::CaseName;
using test::PrintTo;  // found by argument-dependent lookup for the cases here
using Args = std::vector<std::string>;

// Unwraps a parse that is expected to succeed. On a usage error it records a failure that carries
// the message and returns default Options, so the calling test goes on and its own checks may fail
// as well; the first failure reported is the one that tells the cause.
Options parsed(const Args& args) {
    ParseResult r = parse_options(args);
    if (const auto* e = std::get_if<UsageError>(&r)) {
        ADD_FAILURE() << "usage error: " << e->message;
        return {};
    }
    return std::get<Options>(r);
}

// One command line the parser must take, with the option values it must yield. The rows are
// aggregates filled by position, so a field added or moved here shifts the initialisers of the
// rows below.
struct Accepted {
    const char* name;
    // The arguments after the program name. This differs from run_cli, whose vector begins with
    // the program's path.
    Args args;
    std::string input, output;
    // No value means that -s was not given. That is not the same as an empty string, which the
    // rows with "-s=" and with "-s" followed by "" expect.
    std::optional<std::string> start;
    bool no_labels, psig;
    // The option that chose the range, one of -f, -fs, -r and -rs, or no value when the row gives
    // none of them.
    std::optional<OptionId> range;
    // The two range values as typed, since the parser hands them on as text. Rows without a range
    // leave them empty and they are not compared.
    std::array<std::string, 2> values;
};

class Accept : public testing::TestWithParam<Accepted> {};

TEST_P(Accept, ReadsTheArguments) {
    const Accepted& c = GetParam();
    const Options o = parsed(c.args);
    EXPECT_EQ(o.action, Action::run);
    EXPECT_EQ(o.input, c.input);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.starting_address, c.start);
    EXPECT_EQ(o.no_labels, c.no_labels);
    EXPECT_EQ(o.psig, c.psig);
    // This has to be fatal, because the checks below read through o.range, which is not allowed
    // when it is empty. It runs for rows without a range too and so catches a range that nobody
    // asked for.
    ASSERT_EQ(o.range.has_value(), c.range.has_value());
    if (c.range) {
        EXPECT_EQ(o.range->id, *c.range);
        EXPECT_EQ(o.range->values, c.values);
    }
}

// Marks the rows in which -s is absent; a row that expects "" says that -s was given an empty
// value.
const std::optional<std::string> NONE;

// The rows fix how an argument that starts with a dash is read. A decimal such as -16 may be a
// value or a path, while a negative hex number must be joined to its option, as in -s-0x10 or
// --starting-address=-0x10. Only the first '=' separates, so -s=1=2 gives "1=2". -fs is an option
// of its own and not -f with the value "s". The first "--" ends the options and later arguments
// are paths, even a second "--". When an option is repeated, the last one replaces the earlier
// values: -f 1 2 -f 3 4 leaves 3 and 4.
INSTANTIATE_TEST_SUITE_P(
    Parser, Accept,
    testing::Values(
        Accepted{"paths_only", {"in", "out"}, "in", "out", NONE, false, false, {}, {}},
        Accepted{"options_before_between_after",
                 {"-n", "in", "--psig", "out", "-s", "0x10"},
                 "in",
                 "out",
                 "0x10",
                 true,
                 true,
                 {},
                 {}},
        Accepted{"long_name",
                 {"--starting-address", "0x80010000", "a", "b"},
                 "a",
                 "b",
                 "0x80010000",
                 false,
                 false,
                 {},
                 {}},
        Accepted{"long_prefix_with_equals",
                 {"--start=0x80010000", "a", "b"},
                 "a",
                 "b",
                 "0x80010000",
                 false,
                 false,
                 {},
                 {}},
        Accepted{"shortest_prefixes",
                 {"--s", "1", "--n", "--p", "a", "b"},
                 "a",
                 "b",
                 "1",
                 true,
                 true,
                 {},
                 {}},
        Accepted{"prefixes_no_ps", {"--no", "--ps", "a", "b"}, "a", "b", NONE, true, true, {}, {}},
        Accepted{"short_equals", {"-s=0x10", "a", "b"}, "a", "b", "0x10", false, false, {}, {}},
        Accepted{"short_joined", {"-s0x10", "a", "b"}, "a", "b", "0x10", false, false, {}, {}},
        Accepted{"short_joined_negative_hex",
                 {"-s-0x10", "a", "b"},
                 "a",
                 "b",
                 "-0x10",
                 false,
                 false,
                 {},
                 {}},
        Accepted{"long_equals_negative_hex",
                 {"--starting-address=-0x10", "a", "b"},
                 "a",
                 "b",
                 "-0x10",
                 false,
                 false,
                 {},
                 {}},
        Accepted{"equals_keeps_later_equals",
                 {"-s=1=2", "a", "b"},
                 "a",
                 "b",
                 "1=2",
                 false,
                 false,
                 {},
                 {}},
        Accepted{"empty_joined_value", {"-s=", "a", "b"}, "a", "b", "", false, false, {}, {}},
        Accepted{"empty_separate_value", {"-s", "", "a", "b"}, "a", "b", "", false, false, {}, {}},
        Accepted{"negative_decimal_values",
                 {"-s", "-16", "-f", "-4", "-1.5", "a", "b"},
                 "a",
                 "b",
                 "-16",
                 false,
                 false,
                 OptionId::file_range,
                 {"-4", "-1.5"}},
        Accepted{"negative_fraction_without_whole",
                 {"-r", "-.5", "3", "a", "b"},
                 "a",
                 "b",
                 NONE,
                 false,
                 false,
                 OptionId::ram_range,
                 {"-.5", "3"}},
        Accepted{"negative_decimal_as_path", {"-5", "-6"}, "-5", "-6", NONE, false, false, {}, {}},
        Accepted{"dash_alone_is_a_path", {"-", "out"}, "-", "out", NONE, false, false, {}, {}},
        Accepted{"double_dash_makes_paths",
                 {"-n", "--", "-in", "--psig"},
                 "-in",
                 "--psig",
                 NONE,
                 true,
                 false,
                 {},
                 {}},
        Accepted{"second_double_dash_is_a_path",
                 {"--", "--", "x"},
                 "--",
                 "x",
                 NONE,
                 false,
                 false,
                 {},
                 {}},
        Accepted{"fs_is_its_own_option",
                 {"-fs", "1", "2", "a", "b"},
                 "a",
                 "b",
                 NONE,
                 false,
                 false,
                 OptionId::file_size,
                 {"1", "2"}},
        Accepted{"rs_is_its_own_option",
                 {"a", "-rs", "0x80010000", "0x100", "b"},
                 "a",
                 "b",
                 NONE,
                 false,
                 false,
                 OptionId::ram_size,
                 {"0x80010000", "0x100"}},
        Accepted{"f",
                 {"-f", "0", "10", "a", "b"},
                 "a",
                 "b",
                 NONE,
                 false,
                 false,
                 OptionId::file_range,
                 {"0", "10"}},
        Accepted{"r",
                 {"-r", "1", "2", "a", "b"},
                 "a",
                 "b",
                 NONE,
                 false,
                 false,
                 OptionId::ram_range,
                 {"1", "2"}},
        Accepted{"values_are_passed_on_unread",
                 {"-f", "0x10 # start", "(1)", "a", "b"},
                 "a",
                 "b",
                 NONE,
                 false,
                 false,
                 OptionId::file_range,
                 {"0x10 # start", "(1)"}},
        Accepted{"repeated_option_last_wins",
                 {"-s", "1", "-s", "2", "-f", "1", "2", "-f", "3", "4", "a", "b"},
                 "a",
                 "b",
                 "2",
                 false,
                 false,
                 OptionId::file_range,
                 {"3", "4"}}),
    CaseName{});

// One command line that must end in a usage error. The code is compared exactly, the message by a
// part of it, so wording outside that part can change without touching the row.
struct Rejected {
    const char* name;
    Args args;
    UsageErrc code;
    std::string message;  // a part of the message
};

class Reject : public testing::TestWithParam<Rejected> {};

TEST_P(Reject, GivesATypedUsageError) {
    const Rejected& c = GetParam();
    const ParseResult r = parse_options(c.args);
    const auto* e = std::get_if<UsageError>(&r);
    // Fatal, since get_if gives null when the arguments were accepted, and the checks below read
    // through the pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, c.code) << e->message;
    // An empty part would be found in any message and check nothing, so a row needs a text that
    // tells its error from others, such as the offending argument in quotes.
    EXPECT_NE(e->message.find(c.message), std::string::npos) << e->message;
}

// In "-s -0x10" the second argument does not have the shape of a negative number, so it counts as
// an option and -s is left without a value; the message offers the joined form that the accepted
// rows show to work. A shortened option is reported under its full name: --words --as complains
// about --asm. Options that take two values accept neither -f0 nor -f=1, but the first is an
// unknown option and the second an unexpected value. After "--" the argument -h is the INPUT path,
// which leaves OUTPUT missing.
INSTANTIATE_TEST_SUITE_P(
    Parser, Reject,
    testing::Values(
        Rejected{"nothing", {}, UsageErrc::missing_path, "missing INPUT and OUTPUT"},
        Rejected{"no_output", {"in"}, UsageErrc::missing_path, "missing OUTPUT"},
        Rejected{"three_paths", {"a", "b", "c"}, UsageErrc::extra_path, "'c'"},
        Rejected{"unknown_short", {"-x", "a", "b"}, UsageErrc::unknown_option, "'-x'"},
        Rejected{"unknown_long", {"--labels", "a", "b"}, UsageErrc::unknown_option, "'--labels'"},
        Rejected{
            "single_dash_long_name", {"-psig", "a", "b"}, UsageErrc::unknown_option, "'-psig'"},
        Rejected{"no_short_prefixes", {"-no", "a", "b"}, UsageErrc::unknown_option, "'-no'"},
        Rejected{
            "prefix_longer_than_name", {"--psigx", "a", "b"}, UsageErrc::unknown_option, "--psigx"},
        Rejected{"empty_long_name", {"--=1", "a", "b"}, UsageErrc::unknown_option, "'--'"},
        Rejected{"triple_dash", {"---", "a", "b"}, UsageErrc::unknown_option, "'---'"},
        Rejected{"f_with_joined_value", {"-f0", "1", "a", "b"}, UsageErrc::unknown_option, "'-f0'"},
        Rejected{
            "s_at_the_end", {"a", "b", "-s"}, UsageErrc::missing_value, "-s/--starting-address"},
        Rejected{"s_before_option", {"-s", "-n", "a", "b"}, UsageErrc::missing_value, "RAM_ADDR"},
        Rejected{"s_before_negative_hex",
                 {"-s", "-0x10", "a", "b"},
                 UsageErrc::missing_value,
                 "--starting-address=-0x10"},
        Rejected{"s_before_double_dash", {"-s", "--", "a", "b"}, UsageErrc::missing_value, "-s"},
        Rejected{"long_s_at_the_end", {"a", "b", "--start"}, UsageErrc::missing_value, "-s"},
        Rejected{"f_with_one_value",
                 {"a", "b", "-f", "1"},
                 UsageErrc::missing_value,
                 "option -f needs two values (BEGIN END)"},
        Rejected{"fs_with_none", {"-fs", "a"}, UsageErrc::missing_value, "-fs"},
        Rejected{"rs_before_negative_hex",
                 {"-rs", "-0x10", "4", "a", "b"},
                 UsageErrc::missing_value,
                 "(-0x10)"},
        Rejected{"f_and_r",
                 {"-f", "1", "2", "-r", "3", "4", "a", "b"},
                 UsageErrc::conflicting_options,
                 "-f and -r"},
        Rejected{"fs_and_rs",
                 {"-fs", "1", "2", "a", "b", "-rs", "3", "4"},
                 UsageErrc::conflicting_options,
                 "-fs and -rs"},
        Rejected{"f_and_fs",
                 {"-f", "1", "2", "-fs", "3", "4", "a", "b"},
                 UsageErrc::conflicting_options,
                 "-f and -fs"},
        Rejected{"flag_with_value",
                 {"--psig=1", "a", "b"},
                 UsageErrc::unexpected_value,
                 "--psig takes no value"},
        Rejected{"short_flag_with_value", {"-n=", "a", "b"}, UsageErrc::unexpected_value, "-n"},
        Rejected{"two_values_joined",
                 {"-f=1", "2", "a", "b"},
                 UsageErrc::unexpected_value,
                 "-f takes two values"},
        Rejected{"asm_and_psig",
                 {"--asm", "a", "b", "--psig"},
                 UsageErrc::not_allowed_with,
                 "argument --psig: not allowed with argument --asm"},
        Rejected{"words_and_asm",
                 {"--words", "--as", "a", "b"},
                 UsageErrc::not_allowed_with,
                 "argument --asm: not allowed with argument --words"},
        Rejected{"help_after_double_dash_is_a_path",
                 {"--", "-h"},
                 UsageErrc::missing_path,
                 "missing OUTPUT"}),
    CaseName{});

// A command line that asks for help or the version, often next to something that would be an error
// without it.
struct Early {
    const char* name;
    Args args;
    Action action;
};

class HelpAndVersion : public testing::TestWithParam<Early> {};

// Checks two things at once: parsed() records a failure if a usage error comes back, and the
// action must be the one asked for.
TEST_P(HelpAndVersion, AnswerBeforeAnyOtherError) {
    EXPECT_EQ(parsed(GetParam().args).action, GetParam().action);
}

// Help and version win over errors on either side of them. In "-f 1 -h" the -h is not taken as the
// second value, and in "--bogus -v" the unknown option before it is not reported. If both are
// given the first decides, so "-v -h" answers with the version. The request has to stand before
// "--"; behind it, -h is a path, as a rejected row shows.
INSTANTIATE_TEST_SUITE_P(
    Parser, HelpAndVersion,
    testing::Values(
        Early{"h", {"-h"}, Action::help}, Early{"help", {"--help"}, Action::help},
        Early{"help_prefix", {"--he"}, Action::help}, Early{"v", {"-v"}, Action::version},
        Early{"version_prefix", {"--vers"}, Action::version},
        Early{"after_paths", {"a", "b", "-h"}, Action::help},
        Early{"after_unknown_option", {"--bogus", "-v"}, Action::version},
        Early{"where_a_value_was_due", {"-f", "1", "-h"}, Action::help},
        Early{"with_conflicting_range", {"-f", "1", "2", "-r", "3", "4", "-v"}, Action::version},
        Early{"first_of_the_two_wins", {"-v", "-h"}, Action::version},
        Early{"before_double_dash", {"-h", "--", "a", "b"}, Action::help}),
    CaseName{});

// The shape is a minus sign, then digits with an optional fraction, or a fraction alone. A point
// needs a digit after it, so -.5 passes and -1. does not. Hex, exponents, blanks and a second
// point are refused. The accepted and rejected rows show what hangs on it: "-s -16" gives a value,
// "-s -0x10" an error.
TEST(Parser, NegativeNumberShapes) {
    for (const char* yes : {"-0", "-16", "-1.5", "-.5", "-00.10"}) {
        EXPECT_TRUE(looks_like_negative_number(yes)) << yes;
    }
    for (const char* no :
         {"-", "--", "-1.", "-.", "-0x10", "-1e3", "-1.2.3", "-1 ", "- 1", "1", "-(1)", "--1"}) {
        EXPECT_FALSE(looks_like_negative_number(no)) << no;
    }
}

TEST(Parser, ArbitraryBytesNeverEscapeAsExceptions) {
    // The length is given because the text holds a NUL; built from the bare literal, the string
    // would stop there and be just "-".
    const std::string nul("-\0s", 3);
    // Covers a NUL in an option and in a value, bytes that are not valid UTF-8, an escape
    // sequence, and a thousand repeats of an option that wants values and of the "--" marker.
    for (const Args& args :
         {Args{nul, "a", "b"}, Args{"-s", std::string("\0", 1), "a", "b"}, Args{"--\xff\xfe", "a"},
          Args{"-\x1b[2J", "b"}, Args(1000, "-f"), Args(1000, "--")}) {
        // The result is dropped on purpose: these arguments may be accepted or refused, as long as
        // the answer comes back as a value and not as an exception.
        EXPECT_NO_THROW(parse_options(args));
    }
}

// Collapses runs of blanks and line ends so that the order of items can be checked whatever
// the wrapping.
std::string flat(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        // Drops a blank at the very start and one that follows a blank already kept, so "a\n   b"
        // becomes "a b". A blank at the end of the text is kept as one space.
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

TEST(Usage, ListsTheOptionsInOrderAfterTheProgramName) {
    // Compares the whole text once the wrapping is undone. As flat() keeps one blank at the end, a
    // usage line that ended in a space or a line end would fail here.
    EXPECT_EQ(flat(usage_line("korvelin")),
              "korvelin [-h] [-v] [-s RAM_ADDR] [-n] [--psig] [-f BEGIN END | -fs BEGIN SIZE | "
              "-r BEGIN END | -rs BEGIN SIZE] INPUT OUTPUT");
}

TEST(Usage, WrapsWithinEightyColumnsForAnyProgramName) {
    // Args serves here as a plain list of program names. The name of 40 letters takes half of the
    // 80 columns and so forces the text to wrap differently.
    for (const std::string& prog : Args{"korvelin", "k", "korvelin.exe", std::string(40, 'p')}) {
        const std::string text = usage_line(prog);
        EXPECT_TRUE(text.starts_with(prog + " [-h]")) << text;
        // The line end is left to the caller: the help text and the error output each add their
        // own "\n" after the usage line.
        EXPECT_NE(text.back(), '\n');
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
            // Where the text wraps, the blank at the break must go and not stay at the end of the
            // line.
            EXPECT_NE(line.back(), ' ') << line;
        }
    }
}

TEST(Help, HasTheSectionsInOrder) {
    const std::string help = help_text("korvelin");
    // The help text begins with the same usage line that errors print, so a change to usage_line()
    // shows in both.
    EXPECT_TRUE(help.starts_with(usage_line("korvelin") + "\n")) << help;
    EXPECT_EQ(help.back(), '\n');
    std::istringstream lines(help);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        all.push_back(line);
    }
    // Each entry must appear after the one before it.
    const std::vector<std::string> order = {
        "Korvelin - PSX Disassembler [PS1/Playstation 1] v0.7.1",
        "  INPUT                 PS-X EXE file or any file",
        "  OUTPUT                text file",
        "  -h, --help ",
        "  -v, --version ",
        "  -s RAM_ADDR, --starting-address RAM_ADDR",
        "RAM address at the start of a file (default: 0xF800)",
        "  -f BEGIN END          file positions",
        "  -fs BEGIN SIZE        file position and size of code",
        "  -r BEGIN END          RAM addresses",
        "  -rs BEGIN SIZE        RAM address and size of code",
        "format:",
        "  -n, --no-labels       don't add labels",
        "  --psig                PSIG compatible format",
        "listing:",
        "  --cop-names           name COP0 and GTE registers and GTE commands",
        "  --bios-calls          comment kernel calls with the function's name",
    };
    // The position is shared by the whole search and moves only forward, which is what turns a set
    // of lookups into a check of order. It stays on a line that matched, so two neighbouring
    // entries may be found in the same line. An entry that is not found drives it to the end and
    // makes the later ones fail as well; look at the first failure.
    std::size_t at = 0;
    for (const std::string& want : order) {
        while (at < all.size() && all[at].find(want) == std::string::npos) ++at;
        EXPECT_LT(at, all.size()) << "missing or out of order: " << want << "\n" << help;
    }
}

// Options added after version 0.7.1 stay out of the usage line and the original help sections,
// in a section of their own after "format".
TEST(Help, LaterOptionsHaveTheirOwnSectionAfterFormat) {
    const std::string help = help_text("korvelin");
    // The line ends on both sides make this match a heading that stands alone on its line, and not
    // the word somewhere in a description.
    const std::size_t format = help.find("\nformat:\n");
    const std::size_t listing = help.find("\nlisting:\n");
    ASSERT_NE(listing, std::string::npos) << help;
    // Also catches a missing "format:" heading: find() then gives npos, the largest value there
    // is, which is not less than the position of the listing section.
    EXPECT_LT(format, listing);
    // The search starts at the listing heading, so an entry for --words in an earlier section
    // would not satisfy it.
    EXPECT_NE(help.find("  --words ", listing), std::string::npos) << help;
    EXPECT_EQ(usage_line("korvelin").find("--words"), std::string::npos);
}

// Every unique prefix of a long option of version 0.7.1 still selects it, whatever options were
// added since: a later option never shares their first letters.
TEST(Parser, AbbreviationsOfTheOriginalOptionsStayUnique) {
    const std::pair<std::string_view, OptionId> original[] = {
        {"--help", OptionId::help},
        {"--version", OptionId::version},
        {"--starting-address", OptionId::starting_address},
        {"--no-labels", OptionId::no_labels},
        {"--psig", OptionId::psig},
    };
    for (const auto& [name, id] : original) {
        // Three characters are the two dashes and one letter, the shortest prefix there can be, as
        // "--" alone ends the options. For --psig the loop tries --p, --ps, --psi and --psig.
        for (std::size_t n = 3; n <= name.size(); ++n) {
            const std::string prefix(name.substr(0, n));
            SCOPED_TRACE(prefix);
            Args args = {prefix};
            // Without a value of its own the option would take "in" for it, and only one path
            // would be left.
            if (id == OptionId::starting_address) args.push_back("0x10");
            args.insert(args.end(), {"in", "out"});
            const ParseResult r = parse_options(args);
            const auto* o = std::get_if<Options>(&r);
            // The message is evaluated only when the check fails. That matters, because
            // std::get<UsageError> throws if the result holds Options, which is the case whenever
            // the check passes.
            ASSERT_NE(o, nullptr) << std::get<UsageError>(r).message;
            switch (id) {
                case OptionId::help:
                    EXPECT_EQ(o->action, Action::help);
                    break;
                case OptionId::version:
                    EXPECT_EQ(o->action, Action::version);
                    break;
                case OptionId::starting_address:
                    EXPECT_EQ(o->starting_address, "0x10");
                    break;
                case OptionId::no_labels:
                    EXPECT_TRUE(o->no_labels);
                    break;
                // Stands for --psig, the one id of the table above without a case. An option added
                // to the table needs its own case, or it is checked as if it were --psig.
                default:
                    EXPECT_TRUE(o->psig);
                    break;
            }
        }
    }
}

// Every option but help and version, which are answered before parsing, has a handler.
TEST(Parser, EveryOptionRowHasItsHandler) {
    for (const OptionRow& s : OPTIONS) {
        const bool answered = s.id == OptionId::help || s.id == OptionId::version;
        // Comparing the two truth values checks both directions: a row without a handler fails
        // unless it is help or version, and a handler on one of those two fails as well.
        EXPECT_EQ(s.apply == nullptr, answered) << option_names(s);
    }
}

TEST(Parser, WordsAndTheOptionsItExcludes) {
    EXPECT_TRUE(parsed({"--words", "in", "out"}).words);
    // A prefix selects --words too, and -n may be combined with it, unlike --psig below.
    EXPECT_TRUE(parsed({"--wo", "-n", "in", "out"}).words);
    for (const Args& args :
         {Args{"--words", "--psig", "in", "out"}, Args{"--psig", "in", "--words", "out"}}) {
        const ParseResult r = parse_options(args);
        const auto* e = std::get_if<UsageError>(&r);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, UsageErrc::not_allowed_with);
        // The message names the option that came second and then the one it clashes with. For
        // {"--psig", "in", "--words", "out"} the first argument is --psig, so the text must be
        // "argument --words: not allowed with argument --psig".
        const std::string later = args[0] == "--words" ? "--psig" : "--words";
        const std::string earlier = args[0];
        EXPECT_EQ(e->message, "argument " + later + ": not allowed with argument " + earlier);
    }
}

// The name is what follows the last slash or backslash. If nothing follows, as for "" and "dir/",
// the fixed name "korvelin" takes its place, so that messages have a name to start with.
TEST(Help, ProgramNameIsTheLastPathComponent) {
    EXPECT_EQ(program_name("/usr/local/bin/korvelin"), "korvelin");
    EXPECT_EQ(program_name("build/korvelin"), "korvelin");
    EXPECT_EQ(program_name("C:\\Tools\\korvelin.exe"), "korvelin.exe");
    EXPECT_EQ(program_name("kv"), "kv");
    EXPECT_EQ(program_name(""), "korvelin");
    EXPECT_EQ(program_name("dir/"), "korvelin");
}

// In-process runs for what needs no files.
TEST(RunCli, UsageErrorsGoToTheErrorStreamWithTheUsageLine) {
    std::ostringstream out, err;
    // The first element is the program's path, which appears in the output as "kv". The status for
    // a usage error is 2, where a successful run gives 0.
    EXPECT_EQ(run_cli({"/opt/kv", "-f", "1", "2", "-r", "3", "4", "in", "out"}, out, err), 2);
    EXPECT_EQ(out.str(), "");
    // Compares the complete text: the usage line, a line end, then one line with the program name
    // and the error. The conflict is reported although both paths are there.
    EXPECT_EQ(err.str(), usage_line("kv") +
                             "\nkv: error: options -f and -r cannot be used together (give one "
                             "of -f, -fs, -r, -rs)\n");
}

// The PlayStation name options, whole and shortened, alone and together.
TEST(Parser, PlayStationNameOptions) {
    struct Case {
        Args args;
        bool cop_names, bios_calls;
    };
    // A single letter is enough for each of the two options, as in "--c --b". The other rows put
    // them between and after the paths and next to --psig, --words and -n, with which they may be
    // combined.
    for (const Case& c :
         {Case{{"a", "b"}, false, false}, Case{{"--cop-names", "a", "b"}, true, false},
          Case{{"--bios-calls", "a", "b"}, false, true}, Case{{"--c", "--b", "a", "b"}, true, true},
          Case{{"a", "--bios", "b", "--cop"}, true, true},
          Case{{"--psig", "--cop-names", "--bios-calls", "a", "b"}, true, true},
          Case{{"--words", "-n", "--cop-names", "a", "b"}, true, false}}) {
        const Options o = parsed(c.args);
        // The cases have no names, so a failure prints the arguments to tell which one it was.
        EXPECT_EQ(o.cop_names, c.cop_names) << testing::PrintToString(c.args);
        EXPECT_EQ(o.bios_calls, c.bios_calls) << testing::PrintToString(c.args);
        // Shows that the options are plain flags: if one of them took a value, it would swallow a
        // path, such as "b" in {"a", "--bios", "b", "--cop"}.
        EXPECT_EQ(o.input, "a");
        EXPECT_EQ(o.output, "b");
    }
}

TEST(RunCli, HelpAndVersionNameTheProgram) {
    std::ostringstream out, err;
    // The version is answered although two paths are given; this test creates neither of them, and
    // the status is still 0.
    EXPECT_EQ(run_cli({"/opt/kv", "in", "out", "--vers"}, out, err), 0);
    EXPECT_EQ(out.str(), "kv 0.7.1\n");
    // Both runs write to the same stream, so it is emptied to keep the version line out of the
    // comparison with the help text. The error stream is not emptied, and the last check therefore
    // covers both runs.
    out.str("");
    EXPECT_EQ(run_cli({"kv", "-h"}, out, err), 0);
    EXPECT_EQ(out.str(), help_text("kv"));
    EXPECT_EQ(err.str(), "");
}

// With no element at all there is no path to take a name from, and the usage line starts with
// "korvelin", the same fallback that program_name("") gives.
TEST(RunCli, EmptyArgumentVectorIsAUsageError) {
    std::ostringstream out, err;
    EXPECT_EQ(run_cli({}, out, err), 2);
    EXPECT_TRUE(err.str().starts_with("korvelin [-h]")) << err.str();
}

}  // namespace
}  // namespace korvelin::cli
