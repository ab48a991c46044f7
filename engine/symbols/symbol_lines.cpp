#include "detail/symbol_lines.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "fields.hpp"
#include "text.hpp"

namespace korvelin::detail {
namespace {

// ---- Text ------------------------------------------------------------------------------------

// What each byte can be in a symbol line, as bits, so that every test of a byte is one look-up.
enum CharClass : std::uint8_t { BLANK = 1, CONTROL = 2, HEX = 4, NAME_START = 8, NAME_CHAR = 16 };

constexpr std::array<std::uint8_t, 256> CHAR_CLASSES = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = CONTROL;
    t[0x7F] = CONTROL;
    t['\t'] = BLANK;
    t[' '] = BLANK;
    for (int c = '0'; c <= '9'; ++c) t[c] = HEX | NAME_CHAR;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = NAME_START | NAME_CHAR | (c <= 'f' ? HEX : 0);
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = NAME_START | NAME_CHAR | (c <= 'F' ? HEX : 0);
    t['_'] = t['.'] = NAME_START | NAME_CHAR;
    t['$'] = NAME_CHAR;
    return t;
}();

bool is(char c, std::uint8_t classes) {
    return (CHAR_CLASSES[static_cast<unsigned char>(c)] & classes) != 0;
}

bool blank(char c) {
    return is(c, BLANK);
}

std::string_view skip_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The text up to the first blank; s keeps what follows it, blanks skipped.
std::string_view take_token(std::string_view& s) {
    std::size_t i = 0;
    while (i < s.size() && !blank(s[i])) ++i;
    const std::string_view token = s.substr(0, i);
    s = skip_blanks(s.substr(i));
    return token;
}

bool is_comment(std::string_view s) {
    return s.starts_with('#') || s.starts_with(';') || s.starts_with("//");
}

// The position of the comment that ends a line, or npos.
std::size_t comment_start(std::string_view s) {
    return std::min({s.find('#'), s.find(';'), s.find("//")});
}

// Refuses what is not UTF-8 text or holds a control character other than a tab.
void check_text(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x80) {
            if (is(line[i], CONTROL)) {
                throw Refused{
                    fmt::format("control character 0x{:02X} in column {}; a symbol "
                                "file is text",
                                c, i + 1)};
            }
            ++i;
            continue;
        }
        const std::size_t n = utf8_length(line, i);
        if (n == 0) throw Refused{fmt::format("not UTF-8 text in column {}", i + 1)};
        i += n;
    }
}

// Characters that show nothing, or turn the text around them, and so would hide in a message:
// the byte-order mark and the other zero-width and direction marks (U+200B to U+200F, U+202A
// to U+202E, U+2060 to U+2064, U+2066 to U+2069, U+FEFF), as their UTF-8 sequences.
bool invisible(std::string_view s, std::size_t i) {
    if (i + 3 > s.size()) return false;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (at(0) == 0xEF) return at(1) == 0xBB && at(2) == 0xBF;
    if (at(0) != 0xE2) return false;
    const unsigned low = at(2);
    if (at(1) == 0x80) return (low >= 0x8B && low <= 0x8F) || (low >= 0xAA && low <= 0xAE);
    if (at(1) == 0x81) return (low >= 0xA0 && low <= 0xA4) || (low >= 0xA6 && low <= 0xA9);
    return false;
}

}  // namespace

// A piece of a line fit to quote in a message: the line is checked text by then, but may be
// long, and may hold characters that show nothing, written as \uXXXX.
std::string quoted(std::string_view s) {
    constexpr std::size_t SHOWN = 40;
    std::size_t cut = s.size();
    if (s.size() > SHOWN) {
        cut = SHOWN;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // whole
    }
    std::string out = "'";
    for (std::size_t i = 0; i < cut; ++i) {
        if (invisible(s, i)) {
            const auto at = [&](std::size_t k) { return static_cast<unsigned>(s[i + k] & 0x3F); };
            const unsigned code = (static_cast<unsigned>(s[i] & 0x0F) << 12) | at(1) << 6 | at(2);
            fmt::format_to(std::back_inserter(out), "\\u{:04X}", code);
            i += 2;
        } else {
            out += s[i];
        }
    }
    if (cut < s.size()) return fmt::format("{}...' ({} bytes)", out, s.size());
    return out + "'";
}

namespace {

// ---- Addresses -------------------------------------------------------------------------------

bool has_hex_prefix(std::string_view s) {
    return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// The value of hex digits, or nothing when there are none or another character is among them;
// refused beyond 32 bits (token is the text that the message quotes).
std::optional<std::uint32_t> hex_value(std::string_view digits, std::string_view token) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : digits) {
        if (!is(c, HEX)) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (v > 0xFFFFFFFFu) {
            if (!std::all_of(digits.begin(), digits.end(), [](char d) { return is(d, HEX); }))
                return std::nullopt;
            throw Refused{fmt::format("address {} is outside 32 bits", quoted(token))};
        }
    }
    return static_cast<std::uint32_t>(v);
}

// The value of decimal digits, or nothing when there are none or another character is among
// them; refused beyond 32 bits.
std::optional<std::uint32_t> decimal_value(std::string_view digits) {
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : digits) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFu) {
            throw Refused{fmt::format("address {} is outside 32 bits", quoted(digits))};
        }
    }
    return static_cast<std::uint32_t>(v);
}

// A token that is an address in hex with an optional 0x, or nothing.
std::optional<std::uint32_t> plain_address(std::string_view token) {
    return hex_value(has_hex_prefix(token) ? token.substr(2) : token, token);
}

// ---- Names -----------------------------------------------------------------------------------

bool name_start(char c) {
    return is(c, NAME_START);
}

bool name_char(char c) {
    return is(c, NAME_CHAR);
}

std::string character_text(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return "a character outside ASCII";
    return fmt::format("'{}'", c);
}

// The address whose generated name this is, if any: "func_0x" or "label_0x" and the address in
// upper-case hex, 8 digits or more without a leading zero. The listing writes addresses beyond
// 32 bits with more digits, and the assembler form a negative one as its 16 digits of two's
// complement, which no 32-bit address of a map can be.
std::optional<std::uint64_t> generated_address(std::string_view name) {
    for (const std::string_view prefix : {"func_0x", "label_0x"}) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view digits = name.substr(prefix.size());
        if (digits.size() < 8 || digits.size() > 16 || (digits.size() > 8 && digits[0] == '0'))
            return std::nullopt;
        std::uint64_t v = 0;
        for (const char c : digits) {
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        return v;
    }
    return std::nullopt;
}

// The names of the sections that GNU as has defined where the assembler form's labels stand:
// its three default sections and the form's own. A label of one of these names is refused by
// the assembler ("already defined").
constexpr std::array<std::string_view, 4> SECTION_NAMES = {".text", ".data", ".bss",
                                                           ".text.korvelin"};

void check_name(std::string_view name, std::uint32_t address) {
    if (std::string problem = label_name_problem(name, address); !problem.empty()) {
        throw Refused{std::move(problem)};
    }
}

// The headings that open the sections of a GNU ld map, any of which can be its first line.
constexpr std::array<std::string_view, 6> LD_MAP_HEADINGS = {
    "Archive member included to satisfy reference by file (symbol)",
    "As-needed library included to satisfy reference by file (symbol)",
    "Discarded input sections",
    "Allocating common symbols",
    "Memory Configuration",
    "Linker script and memory map",
};

bool is_ld_heading(std::string_view s) {
    return std::find(LD_MAP_HEADINGS.begin(), LD_MAP_HEADINGS.end(), trim_end(s)) !=
           LD_MAP_HEADINGS.end();
}

// An ld map's symbol line is "0xADDRESS NAME" after blanks. Its other lines with an address
// first say more after it ("0x… 0x40 file.o", "0x… . = ALIGN (4)") or name no symbol. ld
// writes C++ names demangled unless linked with --no-demangle ("foo(int, char)", "ns::bar"):
// such a name is no label, and its line is passed over as one the table counts.
std::optional<LineSymbol> ld_map_line(std::string_view s) {
    const std::string_view address = take_token(s);
    std::string_view rest = s;
    const std::string_view name = take_token(s);
    if (!has_hex_prefix(address) || name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return std::nullopt;
    const std::optional<std::uint32_t> value = hex_value(address.substr(2), address);
    if (!value) return std::nullopt;
    rest = trim_end(rest);
    if (rest.find('=') == std::string_view::npos &&
        (rest.find('(') != std::string_view::npos || rest.find("::") != std::string_view::npos ||
         rest.find('<') != std::string_view::npos))
        return LineSymbol{rest, *value, SymbolKind::any, LineUse::demangled};
    if (!s.empty()) return std::nullopt;
    check_name(name, *value);
    return LineSymbol{name, *value, SymbolKind::any};
}

// What the attributes of a symbol_addrs comment say: the kind (type:), whether the name is
// applied (ignore:true), may stand beside another (allow_duplicated:True) and the segment it
// belongs to (segment:NAME). Every other attribute is passed over.
struct Attributes {
    SymbolKind kind = SymbolKind::any;
    bool ignore = false;
    bool allow_duplicated = false;
    std::optional<std::string_view> segment;
};

bool is_true(std::string_view value) {
    return value == "true" || value == "True";
}

Attributes attributes_of(std::string_view s) {
    Attributes a;
    bool typed = false;
    while (!s.empty()) {
        const std::string_view attribute = take_token(s);
        const std::size_t colon = attribute.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = attribute.substr(0, colon);
        const std::string_view value = attribute.substr(colon + 1);
        if (key == "type" && !typed) {
            typed = true;
            if (value == "func") {
                a.kind = SymbolKind::function;
            } else if (value == "label" || value == "jtbl_label") {
                a.kind = SymbolKind::label;
            } else {
                a.kind = SymbolKind::data;  // data, jtbl, the C types and struct names
            }
        } else if (key == "ignore") {
            a.ignore = is_true(value);
        } else if (key == "allow_duplicated") {
            a.allow_duplicated = is_true(value);
        } else if (key == "segment") {
            a.segment = value;
        }
    }
    return a;
}

// "NAME = ADDRESS;", the address in hex after 0x or in decimal, and an optional comment, its
// attributes read when it begins with "//".
LineSymbol symbol_addrs_line(std::string_view s, std::size_t equals, std::string_view segment) {
    const std::string_view name = trim_end(s.substr(0, equals));
    if (name.empty()) throw Refused{"no name before '='"};
    std::string_view rest = skip_blanks(s.substr(equals + 1));
    const std::size_t semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) {
        throw Refused{"a symbol_addrs line is 'NAME = 0xADDRESS;' and ';' is missing"};
    }
    const std::string_view address = trim_end(rest.substr(0, semicolon));
    const std::optional<std::uint32_t> value =
        has_hex_prefix(address) ? hex_value(address.substr(2), address) : decimal_value(address);
    if (!value) {
        throw Refused{fmt::format("{} is not an address (0x and hex digits, or decimal digits)",
                                  quoted(address))};
    }
    rest = skip_blanks(rest.substr(semicolon + 1));
    if (!rest.empty() && !is_comment(rest)) {
        throw Refused{fmt::format("{} after ';' is not a comment", quoted(rest))};
    }
    const Attributes a = rest.starts_with("//") ? attributes_of(rest.substr(2)) : Attributes{};
    if (a.ignore) return {name, *value, a.kind, LineUse::ignored};
    if (a.segment && *a.segment != segment) {
        return {*a.segment, *value, a.kind, LineUse::other_segment};
    }
    check_name(name, *value);
    return {name, *value, a.kind,
            a.allow_duplicated ? LineUse::take_unless_duplicated : LineUse::take};
}

// "ADDRESS NAME" and an optional comment.
LineSymbol plain_map_line(std::string_view s) {
    std::string_view rest = s;
    const std::string_view address = take_token(rest);
    const std::optional<std::uint32_t> value = plain_address(address);
    if (!value) {
        throw Refused{
            fmt::format("{} is no symbol line: expected 'ADDRESS NAME', "
                        "'NAME = 0xADDRESS;' or an ld map's '0xADDRESS NAME'",
                        quoted(s))};
    }
    if (rest.empty() || is_comment(rest)) throw Refused{"no name after the address"};
    const std::string_view name = take_token(rest);
    check_name(name, *value);
    if (!rest.empty() && !is_comment(rest)) {
        throw Refused{fmt::format("{} after the name is not a comment", quoted(rest))};
    }
    return {name, *value, SymbolKind::any};
}

}  // namespace

// A line is a symbol_addrs line when it has a '=' before any comment.
std::optional<LineSymbol> LineReader::read(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    check_text(line);
    const std::string_view s = skip_blanks(line);
    if (s.empty() || is_comment(s)) return std::nullopt;
    if (!kind_known_) {
        kind_known_ = true;
        ld_map_ = is_ld_heading(s);
    }
    if (ld_map_) return ld_map_line(s);
    if (const std::size_t equals = s.find('=');
        equals != std::string_view::npos && equals < comment_start(s.substr(0, equals + 1))) {
        return symbol_addrs_line(s, equals, segment_);
    }
    return plain_map_line(s);
}

// Whether the first line of text opens an ld map, as LineReader finds it.
std::optional<bool> first_line_opens_ld_map(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view s = skip_blanks(line);
        if (!s.empty() && !is_comment(s)) return is_ld_heading(s);
    }
    return std::nullopt;
}

}  // namespace korvelin::detail

namespace korvelin {

using namespace detail;  // the name checks above

std::string label_name_problem(std::string_view name, std::uint32_t address) {
    if (name.empty()) return "the name is empty";
    if (name.size() > MAX_NAME_LENGTH) {
        return fmt::format("a name of {} bytes is longer than the {} a label may have", name.size(),
                           MAX_NAME_LENGTH);
    }
    if (!name_start(name[0])) {
        return fmt::format("name {} cannot be a label: it must begin with a letter, '_' or '.'",
                           quoted(name));
    }
    if (const auto bad = std::find_if_not(name.begin(), name.end(), name_char); bad != name.end()) {
        return fmt::format("name {} cannot be a label: {} is not a letter, digit, '_', '.' or '$'",
                           quoted(name), character_text(*bad));
    }
    if (name == ".") return "name '.' cannot be a label";
    if (name.size() == 2 && std::find(REGS.begin(), REGS.end(), name) != REGS.end()) {
        return fmt::format("name {} cannot be a label: it is a register name", quoted(name));
    }
    if (std::find(SECTION_NAMES.begin(), SECTION_NAMES.end(), name) != SECTION_NAMES.end()) {
        return fmt::format("name {} cannot be a label: it is the name of a section", quoted(name));
    }
    if (const std::optional<std::uint64_t> other = generated_address(name);
        other && *other != address) {
        return fmt::format("name {} is the generated name of 0x{:08X}, not a name for 0x{:08X}",
                           quoted(name), *other, address);
    }
    return {};
}

bool is_generated_name(std::string_view name, std::uint32_t address) {
    const std::optional<std::uint64_t> of = generated_address(name);
    return of && *of == address;
}

}  // namespace korvelin
