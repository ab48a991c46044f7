#include "line_colours.hpp"

#include <algorithm>

#include <QString>

#include "fields.hpp"

namespace korvelin {
namespace {

constexpr int ADDR_WIDTH = 10;
constexpr int MNEMONIC_COLUMN = 11;

bool is_ascii_alnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// The characters of a name (a register's, a map's) or a number.
bool is_name_char(QChar c) {
    return is_ascii_alnum(c) || c == QLatin1Char('_') || c == QLatin1Char('.') ||
           c == QLatin1Char('$');
}

// Calls f(start, end) for each run of name characters after the address.
template <typename F>
void for_each_token(QStringView line, F f) {
    const auto n = static_cast<int>(line.size());
    for (int i = ADDR_WIDTH; i < n;) {
        if (!is_name_char(line[i])) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && is_name_char(line[end])) ++end;
        f(i, end);
        i = end;
    }
}

void push(std::vector<Columns>& out, int start, int end) {
    if (end > start) out.push_back({start, end - start});
}

// End of the mnemonic: the first blank at or after its column, else the end of the line.
int mnemonic_end(QStringView line) {
    const auto blank = line.indexOf(QLatin1Char(' '), MNEMONIC_COLUMN);
    return blank < 0 ? static_cast<int>(line.size()) : static_cast<int>(blank);
}

QStringView mnemonic(QStringView line) {
    if (line.size() <= MNEMONIC_COLUMN) return {};
    return line.mid(MNEMONIC_COLUMN, mnemonic_end(line) - MNEMONIC_COLUMN);
}

bool mnemonic_starts(QStringView line, char c) {
    return line.size() > MNEMONIC_COLUMN && line[MNEMONIC_COLUMN] == QLatin1Char(c);
}

void address(QStringView line, std::vector<Columns>& out) {
    push(out, 0, std::min<int>(ADDR_WIDTH, static_cast<int>(line.size())));
}

// The first number after the address; one inside a name (func_0x80010060) is the name's.
void first_number(QStringView line, std::vector<Columns>& out) {
    bool found = false;
    for_each_token(line, [&](int start, int end) {
        if (found || !line.mid(start, end - start).startsWith(QLatin1String("0x"))) return;
        found = true;
        push(out, start, end);
    });
}

// Whole register names only: a map's name may begin with the letters of one (print, divide).
void registers(QStringView line, std::vector<Columns>& out) {
    for_each_token(line, [&](int start, int end) {
        if (end - start != 2) return;
        const char name[] = {static_cast<char>(line[start].unicode()),
                             static_cast<char>(line[start + 1].unicode())};
        if (std::find(REGS.begin(), REGS.end(), std::string_view(name, 2)) != REGS.end())
            push(out, start, end);
    });
}

void jump(QStringView line, std::vector<Columns>& out) {
    if (mnemonic_starts(line, 'J')) push(out, MNEMONIC_COLUMN, mnemonic_end(line));
}

void branch(QStringView line, std::vector<Columns>& out) {
    if (mnemonic_starts(line, 'B') && !line.mid(MNEMONIC_COLUMN).startsWith(QLatin1String("BREAK")))
        push(out, MNEMONIC_COLUMN, mnemonic_end(line));
}

void nop(QStringView line, std::vector<Columns>& out) {
    if (line.mid(MNEMONIC_COLUMN).startsWith(QLatin1String("NOP")))
        push(out, MNEMONIC_COLUMN, MNEMONIC_COLUMN + 3);
}

void unknown(QStringView line, std::vector<Columns>& out) {
    if (mnemonic(line) == QLatin1String("UNKNOWN")) push(out, MNEMONIC_COLUMN, mnemonic_end(line));
}

// A data line: its directive and operands, over the number and register rules.
void data(QStringView line, std::vector<Columns>& out) {
    if (mnemonic_starts(line, '.')) push(out, MNEMONIC_COLUMN, static_cast<int>(line.size()));
}

// A data line's string, its quotes included.
void string(QStringView line, std::vector<Columns>& out) {
    if (!mnemonic_starts(line, '.')) return;
    const auto open = line.indexOf(QLatin1Char('"'), MNEMONIC_COLUMN);
    const auto close = line.lastIndexOf(QLatin1Char('"'));
    if (open >= 0 && close > open) push(out, static_cast<int>(open), static_cast<int>(close) + 1);
}

}  // namespace

// The four mnemonic rules test different first letters, so at most one of them fits a line;
// the data rules come last, so that they win over the number and register rules on data lines.
const std::vector<ColourRule>& colour_rules() {
    static const std::vector<ColourRule> RULES = {
        {address, ColourTag::addr},    {first_number, ColourTag::number},
        {registers, ColourTag::reg},   {jump, ColourTag::jump},
        {branch, ColourTag::branch},   {nop, ColourTag::nop},
        {unknown, ColourTag::unknown}, {data, ColourTag::data},
        {string, ColourTag::string},
    };
    return RULES;
}

std::vector<ColourSpan> colour_spans(QStringView line) {
    std::vector<ColourSpan> spans;
    std::vector<Columns> found;
    for (const ColourRule& rule : colour_rules()) {
        found.clear();
        rule.find(line, found);
        for (const Columns& c : found) spans.push_back({rule.tag, c.start, c.length});
    }
    return spans;
}

}  // namespace korvelin
