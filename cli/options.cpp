/*
 * Turns the words of the command line into an Options value or a UsageError, and writes the usage
 * and help text, all from the OPTIONS table. parse_options first looks for help or version
 * anywhere on the line; otherwise a Parser walks the words once, resolve finds the row for an
 * option word, and that row's apply function stores the values. Usage errors are returned, not
 * thrown, and the first one found ends the parse. The table's own rules are checked at compile
 * time, and the code after that check relies on them without testing again.
 */
#include "options.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"

namespace korvelin::cli {

namespace {

// Returns false at the first rule a row breaks.
constexpr bool table_is_consistent() {
    bool group_seen = false;
    bool group_ended = false;
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        const OptionRow& s = OPTIONS[i];
        // The rows must stand in the order of OptionId without gaps, so that an id is also the
        // index of its row.
        if (static_cast<std::size_t>(s.id) != i) return false;
        if (s.arity > s.value_names.size()) return false;
        if (s.short_name.empty() && s.long_name.empty()) return false;
        // "-s" and "-fs" pass, "-" and "--s" do not. A short name with two hyphens could not be
        // found, since resolve sends such words to resolve_long, which looks at long names alone.
        if (!s.short_name.empty() &&
            (s.short_name.size() < 2 || s.short_name[0] != '-' || s.short_name[1] == '-')) {
            return false;
        }
        if (!s.long_name.empty() && (s.long_name.size() < 3 || !s.long_name.starts_with("--"))) {
            return false;
        }
        // A later option never takes a first letter of the long options of version 0.7.1
        // (h, v, s, n, p), so every abbreviation of those stays unique.
        if (s.section == Section::listing &&
            (s.long_name.size() < 3 ||
             std::string_view("hvsnp").find(s.long_name[2]) != std::string_view::npos ||
             s.range_group)) {
            return false;
        }
        // The help text, the manual page and the completions list the options by section.
        if (std::none_of(SECTIONS.begin(), SECTIONS.end(),
                         [&](const HelpSection& t) { return t.section == s.section; })) {
            return false;
        }
        // The usage line writes the group as one bracket, so its members must be neighbours.
        if (s.range_group) {
            // The two flags follow the group through the table. Membership no, yes, yes, no
            // passes; no, yes, no, yes fails at the fourth row, because the group had already
            // ended at the third.
            if (group_ended) return false;
            group_seen = true;
        } else if (group_seen) {
            group_ended = true;
        }
    }
    return true;
}
static_assert(table_is_consistent());

constexpr std::size_t USAGE_WIDTH = 80;
constexpr std::size_t HELP_COLUMN = 24;

std::string quoted(std::string_view arg) {
    return fmt::format("'{}'", escape_controls(arg));
}

// Each value brings its own blank in front, so the text can follow a name directly and is empty
// for an option without values. A caller that wants it alone cuts the first character off.
std::string values_text(const OptionRow& s) {
    std::string text;
    for (std::size_t i = 0; i < s.arity; ++i)
        fmt::format_to(std::back_inserter(text), " {}", s.value_names[i]);
    return text;
}

std::string count_word(std::size_t n) {
    return n == 2 ? "two" : fmt::format("{}", n);
}

// "-5" and "-.5" are not options and can be values or paths, and neither is a lone "-". "-0x10"
// does read as an option, and so does "--", which therefore is not taken as the value of an option
// before it.
bool is_option_like(std::string_view arg) {
    return arg.size() >= 2 && arg[0] == '-' && !looks_like_negative_number(arg);
}

// Either opt or error is set. joined tells a missing value from an empty one: "--name=" gives an
// empty text, "--name" gives nothing.
struct Match {
    const OptionRow* opt = nullptr;
    std::optional<std::string_view> joined;  // a value written into the same argument
    std::optional<UsageError> error;
};

Match unknown(std::string_view name) {
    return {nullptr,
            {},
            UsageError{UsageErrc::unknown_option, fmt::format("unknown option {}", quoted(name))}};
}

// "--name", "--name=value", or any unique prefix of a long name in their place.
Match resolve_long(std::string_view arg) {
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    std::optional<std::string_view> joined;
    if (eq != std::string_view::npos) joined = arg.substr(eq + 1);
    // Without this test "--=x" would leave the name "--", which is a prefix of every long name.
    if (name.size() <= 2) return unknown(name);
    std::vector<const OptionRow*> candidates;
    for (const OptionRow& s : OPTIONS) {
        if (s.long_name.empty()) continue;
        // An exact name wins at once, even when candidates were already collected. A name that is
        // also the beginning of a longer one can thus still be given.
        if (s.long_name == name) return {&s, joined, {}};
        if (s.long_name.starts_with(name)) candidates.push_back(&s);
    }
    if (candidates.size() == 1) return {candidates.front(), joined, {}};
    if (candidates.empty()) return unknown(name);
    std::string list;
    for (const OptionRow* s : candidates) {
        fmt::format_to(std::back_inserter(list), "{}{}", list.empty() ? "" : ", ", s->long_name);
    }
    // The message lists the candidates in table order.
    return {nullptr,
            {},
            UsageError{UsageErrc::ambiguous_option,
                       fmt::format("ambiguous option {} could be {}", quoted(name), list)}};
}

// "-x" exactly, "-x=value", or a one-value option with its value run on ("-s0x80010000").
// Exact names come first, so -fs and -rs are never read as -f or -r with a value.
Match resolve_short(std::string_view arg) {
    for (const OptionRow& s : OPTIONS) {
        if (!s.short_name.empty() && s.short_name == arg) return {&s, {}, {}};
    }
    // This must come before the run-on form, which would read "-s=5" as the value "=5". When the
    // text before "=" is no short name, as in "-s0x10=1", the search goes on and the value becomes
    // "0x10=1".
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        const std::string_view name = arg.substr(0, eq);
        for (const OptionRow& s : OPTIONS) {
            if (!s.short_name.empty() && s.short_name == name) return {&s, arg.substr(eq + 1), {}};
        }
    }
    // The longest fitting name wins. With one-value options -a and -ab, "-ab5" gives 5 to -ab, not
    // b5 to -a. Options with no value or two are passed over, since they cannot take a joined one.
    const OptionRow* best = nullptr;
    for (const OptionRow& s : OPTIONS) {
        if (s.arity != 1 || s.short_name.empty() || !arg.starts_with(s.short_name)) continue;
        if (!best || s.short_name.size() > best->short_name.size()) best = &s;
    }
    // The value is not empty here, because an argument equal to the name was returned by the first
    // loop.
    if (best) return {best, arg.substr(best->short_name.size()), {}};
    return unknown(arg);
}

Match resolve(std::string_view arg) {
    return arg.starts_with("--") ? resolve_long(arg) : resolve_short(arg);
}

// The first help or version option before "--", if any.
std::optional<Action> early_action(std::span<const std::string> args) {
    // This pass runs before any error is reported, so "-h" works even after an unknown option or
    // where a value is due, as in "-s -h".
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (!is_option_like(arg)) continue;
        const Match m = resolve(arg);
        // Words that do not resolve are left for the Parser to report. So is "--help=x", which
        // should end as an error about an unexpected value rather than as help.
        if (!m.opt || m.joined) continue;
        if (m.opt->id == OptionId::help) return Action::help;
        if (m.opt->id == OptionId::version) return Action::version;
    }
    return std::nullopt;
}

// next is the word found where a value was due, or null at the end of the line.
UsageError missing_value(const OptionRow& s, const std::string* next) {
    std::string message =
        s.arity == 1
            ? fmt::format("option {} needs a value ({})", option_names(s), s.value_names[0])
            : fmt::format("option {} needs {} values ({})", option_names(s), count_word(s.arity),
                          values_text(s).substr(1));
    // The usual reason is a negative value in another base, which reads as an option.
    if (next && next->size() >= 2 && (*next)[0] == '-' && *next != "--") {
        // Joining works for one-value options only, so the others are advised to use parentheses.
        // "(-0x10)" does not begin with a hyphen and so passes is_option_like as a value.
        message += s.arity == 1 && !s.long_name.empty()
                       ? fmt::format(
                             "; join a value that begins with '-' to the option, as in "
                             "{}=-0x10",
                             s.long_name)
                       : std::string(
                             "; write a negative value in another base in parentheses, "
                             "as in (-0x10)");
    }
    return {UsageErrc::missing_value, std::move(message)};
}

// Serves one parse: run moves the options out of the object, and the parser keeps pointers into
// the argument list, which must outlive it.
class Parser {
  public:
    explicit Parser(std::span<const std::string> args) : args_(args) {}

    ParseResult run() {
        // take_option moves pos_ on over the values it uses, so the step here lands on the first
        // word after them. For "-s 0x10 IN", pos_ goes from 0 to 1 inside the call and then to 2,
        // which is IN.
        for (pos_ = 0; pos_ < args_.size(); ++pos_) {
            const std::string& arg = args_[pos_];
            // After "--" every word is a path, including one that looks like an option and a
            // second "--".
            if (only_paths_ || !is_option_like(arg)) {
                paths_.push_back(&arg);
            } else if (arg == "--") {
                only_paths_ = true;
            } else if (auto error = take_option(arg)) {
                return std::move(*error);
            }
        }
        // Paths are counted after the whole line has been read, so an error in an option is
        // reported before a missing or surplus path.
        if (paths_.size() < PATHS.size()) {
            return UsageError{UsageErrc::missing_path,
                              paths_.empty()
                                  ? fmt::format("missing {} and {}", PATHS[0].name, PATHS[1].name)
                                  : fmt::format("missing {}", PATHS[1].name)};
        }
        if (paths_.size() > PATHS.size()) {
            return UsageError{
                UsageErrc::extra_path,
                fmt::format("unexpected argument {}: only {} and {} are taken",
                            quoted(*paths_[PATHS.size()]), PATHS[0].name, PATHS[1].name)};
        }
        // A file table or a folder of listings has no one range to list.
        if (range_spec_ && (options_.disc_files || options_.disc_all)) {
            const OptionRow& disc =
                option(options_.disc_all ? OptionId::disc_all : OptionId::disc_files);
            return UsageError{UsageErrc::not_allowed_with,
                              fmt::format("argument {}: not allowed with argument {}",
                                          option_names(*range_spec_), option_names(disc))};
        }
        // The checks above have made sure that both paths exist.
        options_.input = *paths_[0];
        options_.output = *paths_[1];
        // Checked after the loop because --emit-map may come later on the line than --format-map.
        if (auto error = check_format_map()) return std::move(*error);
        return std::move(options_);
    }

  private:
    // --format-map takes one of its forms, and only with --emit-map.
    std::optional<UsageError> check_format_map() const {
        if (!options_.format_map) return std::nullopt;
        const std::string names = option_names(option(OptionId::format_map));
        // The form is checked before the missing --emit-map, so a wrong form is what gets reported
        // when both apply.
        if (*options_.format_map != "plain" && *options_.format_map != "symbol_addrs") {
            return UsageError{UsageErrc::invalid_choice,
                              fmt::format("argument {}: invalid choice: {} (choose from 'plain', "
                                          "'symbol_addrs')",
                                          names, quoted(*options_.format_map))};
        }
        if (!options_.emit_map) {
            return UsageError{UsageErrc::needs_option,
                              fmt::format("argument {}: needs argument {}", names,
                                          option_names(option(OptionId::emit_map)))};
        }
        return std::nullopt;
    }

    // Returns nothing on success, with the values already stored in options_.
    std::optional<UsageError> take_option(std::string_view arg) {
        Match m = resolve(arg);
        if (m.error) return std::move(m.error);
        // The resolvers return a row whenever they return no error, so opt is not null here.
        const OptionRow& s = *m.opt;
        std::array<std::string, 2> values;
        // A joined value is taken as it is, without the is_option_like test. That is how
        // "--name=-0x10" can pass a value that would read as an option on its own.
        if (m.joined) {
            if (s.arity == 0) {
                return UsageError{UsageErrc::unexpected_value,
                                  fmt::format("option {} takes no value", option_names(s))};
            }
            if (s.arity > 1) {
                return UsageError{UsageErrc::unexpected_value,
                                  fmt::format("option {} takes {} values, as separate arguments",
                                              option_names(s), count_word(s.arity))};
            }
            values[0] = *m.joined;
        } else {
            // Values are taken one at a time, and a word that looks like an option ends the
            // search. A two-value option followed by one number and "-s" is reported as lacking
            // its values; the "-s" is not swallowed.
            for (std::size_t k = 0; k < s.arity; ++k) {
                const std::string* next = pos_ + 1 < args_.size() ? &args_[pos_ + 1] : nullptr;
                if (!next || is_option_like(*next)) return missing_value(s, next);
                values[k] = *next;
                ++pos_;
            }
        }
        return apply(s, std::move(values));
    }

    // All checks come before the row's own apply function, so a refused option changes nothing in
    // options_.
    std::optional<UsageError> apply(const OptionRow& s, std::array<std::string, 2> values) {
        if (s.range_group) {
            // Giving the same range option again is allowed; a different one of the group is a
            // conflict.
            if (range_spec_ && range_spec_ != &s) return range_conflict(s);
            range_spec_ = &s;
        }
        for (const OptionRow* g : given_) {
            // Asked in both directions, so it is enough that one of two rows names the other in
            // not_with, and the order on the command line does not matter.
            if (excludes(s, *g) || excludes(*g, s)) {
                return UsageError{UsageErrc::not_allowed_with,
                                  fmt::format("argument {}: not allowed with argument {}",
                                              option_names(s), option_names(*g))};
            }
        }
        given_.push_back(&s);
        s.apply(options_, values);
        return std::nullopt;
    }

    static bool excludes(const OptionRow& a, const OptionRow& b) {
        for (std::size_t i = 0; i < a.not_with_count; ++i)
            if (a.not_with[i] == b.id) return true;
        return false;
    }

    // Called only when range_spec_ is set; the message names that earlier option first and then
    // lists the whole group.
    UsageError range_conflict(const OptionRow& s) const {
        std::string group;
        for (const OptionRow& o : OPTIONS) {
            if (!o.range_group) continue;
            fmt::format_to(std::back_inserter(group), "{}{}", group.empty() ? "" : ", ",
                           option_names(o));
        }
        return UsageError{UsageErrc::conflicting_options,
                          fmt::format("options {} and {} cannot be used together (give one of {})",
                                      option_names(*range_spec_), option_names(s), group)};
    }

    std::span<const std::string> args_;
    std::size_t pos_ = 0;
    bool only_paths_ = false;
    // Points into the argument list, so that a path is copied only once the count is known to be
    // right.
    std::vector<const std::string*> paths_;
    // The range option given so far, or null. It is compared by address, so it has to point at a
    // row of OPTIONS and not at a copy.
    const OptionRow* range_spec_ = nullptr;
    std::vector<const OptionRow*> given_;
    Options options_;
};

// "-s RAM_ADDR, --starting-address RAM_ADDR", as the help text lists an option.
std::string invocation(const OptionRow& s) {
    const std::string values = values_text(s);
    if (s.short_name.empty()) return fmt::format("{}{}", s.long_name, values);
    if (s.long_name.empty()) return fmt::format("{}{}", s.short_name, values);
    return fmt::format("{}{}, {}{}", s.short_name, values, s.long_name, values);
}

void help_row(std::string& out, std::string_view left, std::string_view help) {
    const std::size_t indent = 2;
    // The name needs two blanks on its left and two before the help. A name of 20 characters just
    // fits, as 2 + 20 + 2 is 24; one of 21 puts the help on a line of its own, starting at the
    // same column.
    if (indent + left.size() + 2 <= HELP_COLUMN) {
        fmt::format_to(std::back_inserter(out), "{:{}}{:{}}{}\n", "", indent, left,
                       HELP_COLUMN - indent, help);
    } else {
        fmt::format_to(std::back_inserter(out), "{:{}}{}\n{:{}}{}\n", "", indent, left, "",
                       HELP_COLUMN, help);
    }
}

}  // namespace

bool looks_like_negative_number(std::string_view arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string_view rest = arg.substr(1);
    const std::size_t dot = rest.find('.');
    const std::string_view whole = rest.substr(0, dot);
    // This also holds for an empty whole part, which lets "-.5" through. "-0x10" fails here at the
    // x.
    if (!std::all_of(whole.begin(), whole.end(), is_digit)) return false;
    if (dot == std::string_view::npos) return !whole.empty();
    // -1.5 and -.5, but not -1. or -.
    const std::string_view fraction = rest.substr(dot + 1);
    // A second dot lands in the fraction and fails the digit test, so "-1.5.2" is not a number.
    return !fraction.empty() && std::all_of(fraction.begin(), fraction.end(), is_digit);
}

ParseResult parse_options(std::span<const std::string> args) {
    // For help and version just the action is filled in. The paths stay empty, so a caller has to
    // look at action before using them.
    if (const auto action = early_action(args)) {
        Options options;
        options.action = *action;
        return options;
    }
    return Parser(args).run();
}

std::string option_names(const OptionRow& s) {
    if (s.short_name.empty()) return std::string(s.long_name);
    if (s.long_name.empty()) return std::string(s.short_name);
    return fmt::format("{}/{}", s.short_name, s.long_name);
}

std::string option_help(const OptionRow& s) {
    // Help text is a format string only when the row has a help_value. Without one it is returned
    // as written, and braces in it are plain characters.
    if (!s.help_value) return std::string(s.help);
    // fmt::runtime is needed because the format comes from a table row, not from a literal at the
    // call. A bad placeholder therefore shows up as an exception at run time.
    return fmt::format(fmt::runtime(s.help), *s.help_value);
}

std::string display_name(const OptionRow& s) {
    return fmt::format("{}{}", s.short_name.empty() ? s.long_name : s.short_name, values_text(s));
}

std::string description() {
    return fmt::format("{} - PSX Disassembler [PS1/Playstation 1] v{}", PROGRAM_TITLE, VERSION);
}

std::string format_usage(std::string_view prog) {
    // Each unit is kept on one line when it fits; the range group and the two paths are units.
    std::vector<std::vector<std::string>> units;
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        const OptionRow& s = OPTIONS[i];
        if (s.section == Section::listing) continue;  // listed in the help text only
        // A row that opens a bracket starts a new unit, and the later members of the range group
        // join that unit as further pieces.
        const bool first = !s.range_group || i == 0 || !OPTIONS[i - 1].range_group;
        const bool last = !s.range_group || i + 1 == OPTIONS.size() || !OPTIONS[i + 1].range_group;
        if (first) units.emplace_back();
        units.back().push_back(
            fmt::format("{}{}{}", first ? "[" : "", display_name(s), last ? "]" : " |"));
    }
    units.emplace_back();
    for (const PathArgument& p : PATHS) units.back().emplace_back(p.name);

    // Continuation lines line up after the program's name unless that name is very long.
    const std::size_t indent = prog.size() + 1 <= USAGE_WIDTH / 3 ? prog.size() + 1 : 4;
    std::string text(prog);
    std::size_t column = text.size();
    bool fresh = false;  // at the start of a continuation line
    const auto break_line = [&] {
        text += '\n';
        text.append(indent, ' ');
        column = indent;
        fresh = true;
    };
    // Adds a piece with a blank before it, except at the start of a continuation line. The fresh
    // flag also stops a second break there, so a piece wider than the line is written out and no
    // blank line appears.
    const auto put = [&](std::string_view piece) {
        if (!fresh && column + 1 + piece.size() > USAGE_WIDTH) break_line();
        if (!fresh) {
            text += ' ';
            ++column;
        }
        text += piece;
        column += piece.size();
        fresh = false;
    };
    for (const std::vector<std::string>& unit : units) {
        // The width counts one blank between pieces: three pieces of 10, 12 and 9 characters need
        // 2 + 31 = 33 columns. No unit is empty, so the subtraction cannot wrap.
        std::size_t width = unit.size() - 1;
        for (const std::string& piece : unit) width += piece.size();
        // The unit moves to a new line as a whole only if it fits there. A wider one starts on the
        // current line, and put breaks it between its pieces.
        if (!fresh && column + 1 + width > USAGE_WIDTH && indent + width <= USAGE_WIDTH) {
            break_line();
        }
        for (const std::string& piece : unit) put(piece);
    }
    return text;
}

std::string format_help(std::string_view prog) {
    std::string out = format_usage(prog);
    // format_usage ends without a newline, so the first of these two ends the usage and the second
    // leaves a blank line.
    fmt::format_to(std::back_inserter(out), "\n\n{}\n\narguments:\n", description());
    for (const PathArgument& p : PATHS) help_row(out, p.name, p.help);
    for (const auto& [section, title] : SECTIONS) {
        fmt::format_to(std::back_inserter(out), "\n{}:\n", title);
        // Unlike the usage line, this shows the listing options too. The table is searched once
        // per section, so the rows keep their table order within it.
        for (const OptionRow& s : OPTIONS) {
            if (s.section == section) help_row(out, invocation(s), option_help(s));
        }
    }
    return out;
}

}  // namespace korvelin::cli
