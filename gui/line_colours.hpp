#pragma once

// Which columns of a preview line get which colour. The line is a plain listing line: a ten
// character address, a blank, the mnemonic from column 11, then the operands; or a data line of
// the analysis, a directive (".word", ".ascii", ".byte") from column 11.

#include <array>
#include <string_view>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringView>

namespace korvelin {

enum class ColourTag { addr, number, reg, jump, branch, nop, unknown, data, string, library };

struct TagStyle {
    ColourTag tag;
    std::string_view colour;
};

// In order of definition: a later tag wins where two overlap.
inline constexpr std::array<TagStyle, 10> TAG_STYLES = {{
    {ColourTag::addr, "#808080"},     // ADDR
    {ColourTag::number, "#AE81FF"},   // NUMBER
    {ColourTag::reg, "#66D9EF"},      // REG
    {ColourTag::jump, "#F92672"},     // JUMP
    {ColourTag::branch, "#A6E22E"},   // BRANCH
    {ColourTag::nop, "#FD971F"},      // NOP
    {ColourTag::unknown, "#75715E"},  // UNKNOWN
    {ColourTag::data, "#BFBFAF"},     // a data line's directive and operands
    {ColourTag::string, "#E6DB74"},   // a data line's string
    {ColourTag::library, "#4EC9B0"},  // a library function's label line, and its name as operand
}};

struct ColourSpan {
    ColourTag tag;
    int start;
    int length;
    friend bool operator==(const ColourSpan&, const ColourSpan&) = default;
};

struct Columns {
    int start;
    int length;
};

// A column rule appends the columns of the line that its tag marks.
using ColumnRule = void (*)(QStringView line, std::vector<Columns>& out);

struct ColourRule {
    ColumnRule find;
    ColourTag tag;
};

// The colouring rules, applied one after the other.
const std::vector<ColourRule>& colour_rules();

// The names that signature files gave library functions.
using LibraryNames = QSet<QString>;

// A label line: a name and a colon, nothing else.
bool is_label_line(QStringView line);

// The library rule, which needs the names: a label line of one of them whole, and each operand
// that is one of them. It comes after the other rules.
void library_columns(QStringView line, const LibraryNames& names, std::vector<Columns>& out);

// All spans of one line, rule by rule, the library rule last when names are given.
std::vector<ColourSpan> colour_spans(QStringView line, const LibraryNames* library = nullptr);

}  // namespace korvelin
