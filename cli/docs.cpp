/*
 * Builds the manual page and the bash and zsh completion scripts as strings, from the OPTIONS,
 * PATHS and SECTIONS tables and some fixed blocks of text. The public functions append their parts
 * in output order, and the helpers before them turn one table row into the markup or quoting that
 * the target format needs. Escaping goes from the inside out: a zsh argument is escaped for
 * _arguments first and quoted for the shell last. names_a_file is the one place that decides, for
 * both shells, whether a value completes as a file. No state is kept between calls.
 */
#include "docs.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "options.hpp"
#include "version.hpp"

namespace korvelin::cli {

namespace {

constexpr std::string_view PROGRAM = "korvelin";

std::string upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// ---- man(7) ----------------------------------------------------------------------------------

// Text as roff prints it: backslashes escaped, and a line never starting as a request. With
// literal set, hyphens are minus signs, so that a name copied from the page works when typed.
std::string roff(std::string_view text, bool literal = false) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && literal) {
            out += "\\-";
        } else {
            // A dot or an apostrophe at the start of a line makes roff read the line as a request.
            // The zero-width \& in front stops that: ".5" becomes "\&.5", while "0.5" stays as it
            // is. The test looks at the output so far, so a newline copied from the text starts a
            // new line here too.
            if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
            out += c;
        }
    }
    return out;
}

std::string roff_literal(std::string_view text) {
    return roff(text, true);
}

// "\fB\-s\fR\ \fIRAM_ADDR\fR": a name in bold and its values in italics; "\ " keeps them together.
std::string roff_invocation(std::string_view name, const OptionRow& s) {
    std::string out = fmt::format("\\fB{}\\fR", roff_literal(name));
    // The loop may index value_names up to arity because the compile-time table check in
    // options.cpp refuses a row whose arity is larger.
    for (std::size_t i = 0; i < s.arity; ++i) {
        fmt::format_to(std::back_inserter(out), "\\ \\fI{}\\fR", roff_literal(s.value_names[i]));
    }
    return out;
}

// Writes one bracket per option, except that neighbouring range options share one: rows A, B and C
// of the group come out as "[A | B | C]". The bare program name after .br is the form without
// arguments.
std::string synopsis() {
    std::string out = fmt::format(".SH SYNOPSIS\n.B {}\n", PROGRAM);
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        const OptionRow& s = OPTIONS[i];
        // A row outside the group is both first and last and so gets its own brackets. The tests
        // on i come before the neighbour is read, which keeps the index inside the table at both
        // ends.
        const bool first = !s.range_group || i == 0 || !OPTIONS[i - 1].range_group;
        const bool last = !s.range_group || i + 1 == OPTIONS.size() || !OPTIONS[i + 1].range_group;
        const std::string_view name = s.short_name.empty() ? s.long_name : s.short_name;
        fmt::format_to(std::back_inserter(out), "{}{}{}", first ? "[" : "",
                       roff_invocation(name, s), last ? "]\n" : " | ");
    }
    // The last path ends with a newline rather than a blank, because the .br that follows is a
    // request only at the start of a line.
    for (std::size_t i = 0; i < PATHS.size(); ++i) {
        fmt::format_to(std::back_inserter(out), "\\fI{}\\fR{}", roff_literal(PATHS[i].name),
                       i + 1 < PATHS.size() ? " " : "\n");
    }
    fmt::format_to(std::back_inserter(out), ".br\n.B {}\n", PROGRAM);
    return out;
}

// .TP takes the next line as the tag and the text after it as the indented body. The names must
// therefore stay on one line, with the help starting on the next. A row with both spellings
// repeats its values after each of them.
std::string option_items(Section section) {
    std::string out;
    for (const OptionRow& s : OPTIONS) {
        if (s.section != section) continue;
        std::string names;
        for (const std::string_view name : {s.short_name, s.long_name}) {
            if (name.empty()) continue;
            fmt::format_to(std::back_inserter(names), "{}{}", names.empty() ? "" : ", ",
                           roff_invocation(name, s));
        }
        fmt::format_to(std::back_inserter(out), ".TP\n{}\n{}\n", names, roff(option_help(s)));
    }
    return out;
}

// The parts of the page that explain the program rather than an option.
constexpr std::string_view DESCRIPTION = R"(.SH DESCRIPTION
.B korvelin
disassembles code for the PlayStation 1, whose processor is a MIPS R3000A.
It reads a PlayStation executable (a PS\-X EXE: a 2048\-byte header followed by the code image)
or any file of raw machine code, decodes a range of it as 32\-bit little\-endian instruction
words and writes a text listing to
.IR OUTPUT :
one line per word with its RAM address and the instruction, with labels in front of the
targets of calls, branches and jumps.
.PP
Given no range, a PS\-X EXE is listed from its code image with the addresses its header gives,
and prints its header on standard output; any other file is listed whole.
.PP
Started without arguments,
.B korvelin
opens a window with a live preview of the listing, when the window module is installed.
)";

// .BR sets its arguments in bold and roman by turns, and double quotes hold an argument with
// blanks together: in the second line of the text 0x is bold and " hexadecimal, " roman. Adding or
// dropping one argument swaps the fonts of all that follow on that line.
constexpr std::string_view VALUES = R"(.SH VALUES
Positions, addresses and sizes are number text: decimal,
.BR 0x " hexadecimal, " 0o " octal or " 0b
binary literals joined by
.B +
and
.BR \- ,
with parentheses and an optional
.B #
comment, as in
.BR 0x80010000+0x800 .
A value that begins with
.B \-
counts as a value only when it looks like a negative decimal number; join any other to its
option with
.B =
or put it in parentheses.
Long options may be shortened to any prefix that names only one of them.
)";

// This block also carries the SEE ALSO section, so manual_page appends it last.
constexpr std::string_view EXIT_STATUS = R"(.SH EXIT STATUS
.TP
.B 0
The listing was written, or the help or the version was shown.
.TP
.B 1
The input could not be read, a value is not number text, or the listing could not be written.
.TP
.B 2
The command line is not valid (a usage error).
.SH SEE ALSO
.BR objdump (1)
)";

// ---- shells ----------------------------------------------------------------------------------

// Text in single quotes for a shell.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped
            // quote written and the quoting opened again: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// One letter per value: f for a file name, n for number text.
std::string value_kinds(const OptionRow& s) {
    std::string kinds;
    for (std::size_t i = 0; i < s.arity; ++i) {
        // The blank matters: the bash script splits this text with read -a into its list of owed
        // values. A row with a file and a number gives "f n", and the script drops one letter for
        // each word that follows the option.
        kinds += (kinds.empty() ? "" : " ");
        kinds += names_a_file(s.value_names[i]) ? 'f' : 'n';
    }
    return kinds;
}

// The names come in table order. The bash function looks for an exact name before it tries
// prefixes, so the order does not change what it finds.
std::vector<std::string_view> all_names() {
    std::vector<std::string_view> names;
    for (const OptionRow& s : OPTIONS) {
        for (const std::string_view name : {s.short_name, s.long_name}) {
            if (!name.empty()) names.push_back(name);
        }
    }
    return names;
}

// The fixed part of the bash script: it walks the words before the cursor, counting the values
// still owed to the last option, and completes what the word at the cursor can be.
constexpr std::string_view BASH_BODY = R"(
# The option a word names: itself, or the one long option it is a unique prefix of.
_korvelin_option() {
    local word=$1 name found=
    for name in "${_korvelin_names[@]}"; do
        [[ $name == "$word" ]] && { printf '%s' "$name"; return; }
    done
    [[ $word == --?* ]] || return
    for name in "${_korvelin_names[@]}"; do
        if [[ $name == "$word"* ]]; then
            [[ -n $found ]] && return
            found=$name
        fi
    done
    printf '%s' "$found"
}

_korvelin() {
    local cur=${COMP_WORDS[COMP_CWORD]} word option i paths_only=0
    local -a owed=()
    # "--name=value" arrives as three words, "=" the middle one.
    [[ $cur == = ]] && cur=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == = ]] && continue
        if ((${#owed[@]})); then
            owed=("${owed[@]:1}")
        elif ((!paths_only)) && [[ $word == -- ]]; then
            paths_only=1
        elif ((!paths_only)) && [[ $word == -?* ]]; then
            option=$(_korvelin_option "$word")
            [[ -n $option ]] && read -r -a owed <<< "${_korvelin_values[$option]-}"
        fi
    done
    COMPREPLY=()
    if ((${#owed[@]})); then
        [[ ${owed[0]} == f ]] || return 0
    elif ((!paths_only)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_korvelin_names[*]}" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _korvelin korvelin
)";

// In a zsh _arguments description: brackets, colons and backslashes escaped.
std::string zsh_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A closing bracket would end the description and a colon would start the next field of
        // the argument, so "a:b" is written "a\:b".
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The names an option excludes: its own other spelling, and the whole range group.
std::string zsh_exclusions(const OptionRow& s) {
    // These two end the run whatever else is given, so zsh is told to offer no other option and no
    // path beside them.
    if (s.id == OptionId::help || s.id == OptionId::version) return "(- *)";
    std::vector<std::string_view> names;
    for (const OptionRow& o : OPTIONS) {
        // Rows are compared by address, so s must be a reference into OPTIONS. A copy would match
        // no row, and an option outside the range group would lose its own names from the list.
        if (&o != &s && !(s.range_group && o.range_group)) continue;
        for (const std::string_view name : {o.short_name, o.long_name}) {
            if (!name.empty()) names.push_back(name);
        }
    }
    return fmt::format("({})", fmt::join(names, " "));
}

// Makes one _arguments entry for one spelling. For -s with the value RAM_ADDR it is the
// exclusions, then "-s+", the help in brackets, then ":RAM_ADDR: ". The lone blank at the end
// tells zsh that a value is due but that there is nothing to complete it with.
std::string zsh_argument(const OptionRow& s, std::string_view name) {
    // -s+ takes its value joined or as the next word, --name= after "=" or as the next word.
    std::string_view suffix;
    // Options with no value or with two get no suffix. The parser takes two values as separate
    // words only, so offering a joined form for them would complete to a usage error.
    if (s.arity == 1) suffix = name.starts_with("--") ? "=" : "+";
    std::string argument =
        fmt::format("{}{}{}[{}]", zsh_exclusions(s), name, suffix, zsh_escaped(option_help(s)));
    for (std::size_t i = 0; i < s.arity; ++i) {
        fmt::format_to(std::back_inserter(argument), ":{}:{}", zsh_escaped(s.value_names[i]),
                       names_a_file(s.value_names[i]) ? "_files" : " ");
    }
    return argument;
}

}  // namespace

// The match is by spelling and case: MAP_FILE is a file, RAM_ADDR and FILENAME are not. A new
// option that takes a file has to name its value in one of these ways, or both shells treat it as
// number text.
bool names_a_file(std::string_view value_name) {
    return value_name == "FILE" || value_name == "PATH" || value_name == "MAP" ||
           value_name.ends_with("_FILE") || value_name.ends_with("_PATH");
}

std::string manual_page(std::string_view date) {
    // The first line written is a roff comment and does not show on the page. The .TH line must
    // come before any section.
    std::string out = fmt::format(
        ".\\\" Made from the option table of {}; edit cli/options.hpp, not this file.\n"
        ".TH {} 1 \"{}\" \"{} {}\" \"User Commands\"\n"
        ".SH NAME\n{} \\- disassembler for the PlayStation 1 (MIPS R3000A)\n",
        PROGRAM, upper(PROGRAM), roff(date), PROGRAM_TITLE, VERSION, PROGRAM);
    // From here on the blocks are simply joined. Each ends with a newline, so that the .SH of the
    // next one stands at the start of a line and is read as a request.
    out += synopsis();
    out += DESCRIPTION;
    out += ".SH ARGUMENTS\n";
    for (const PathArgument& p : PATHS) {
        fmt::format_to(std::back_inserter(out), ".TP\n\\fI{}\\fR\n{}\n", roff_literal(p.name),
                       roff(p.help));
    }
    // No option can be lost here, since the table check demands that the section of every row is
    // listed in SECTIONS.
    for (const HelpSection& section : SECTIONS) {
        fmt::format_to(std::back_inserter(out), ".SH {}\n{}", roff(upper(section.title)),
                       option_items(section.section));
    }
    out += VALUES;
    out += EXIT_STATUS;
    return out;
}

std::string bash_completion() {
    std::string out = fmt::format(
        "# bash completion for {}, made from its option table.\n\n_korvelin_names=(", PROGRAM);
    // The names go into the array unquoted, so they must be free of blanks and of characters
    // special to the shell.
    for (const std::string_view name : all_names()) out += fmt::format(" {}", name);
    out += " )\n# The values each option takes: f a file name, n number text.\n";
    // -A makes the array take names as keys, and -g keeps it global when the script is sourced
    // inside a function, so that the completion function can still read it later.
    out += "declare -gA _korvelin_values=(\n";
    for (const OptionRow& s : OPTIONS) {
        // A missing entry means no values: the script reads it as empty text and expects nothing
        // after the option.
        if (s.arity == 0) continue;
        for (const std::string_view name : {s.short_name, s.long_name}) {
            if (!name.empty()) {
                fmt::format_to(std::back_inserter(out), "    [{}]={}\n", name,
                               shell_quoted(value_kinds(s)));
            }
        }
    }
    out += ")\n";
    out += BASH_BODY;
    return out;
}

std::string zsh_completion() {
    // zsh finds the command a function completes in the #compdef line, which must be the first of
    // the file. With -S, _arguments offers no options after a "--", as the parser does.
    std::string out = fmt::format(
        "#compdef {}\n# zsh completion for {}, made from its option table.\n\n_arguments -S",
        PROGRAM, PROGRAM);
    for (const OptionRow& s : OPTIONS) {
        for (const std::string_view name : {s.short_name, s.long_name}) {
            // The backslash before the newline keeps all entries in one _arguments command. The
            // last entry has none after it, so the final newline ends the command.
            if (!name.empty())
                out += fmt::format(" \\\n    {}", shell_quoted(zsh_argument(s, name)));
        }
    }
    // Paths are numbered from 1, so a first path named INPUT becomes '1:INPUT:_files'.
    for (std::size_t i = 0; i < PATHS.size(); ++i) {
        out += fmt::format(" \\\n    {}", shell_quoted(fmt::format("{}:{}:_files", i + 1,
                                                                   zsh_escaped(PATHS[i].name))));
    }
    out += "\n";
    return out;
}

}  // namespace korvelin::cli
