#pragma once

// Which columns of a preview line get which colour. The line is a plain listing line: a ten
// character address, a blank, the mnemonic from column 11, then the operands; or a data line of
// the analysis, a directive (".word", ".ascii", ".byte") from column 11.

#include <array>
#include <string_view>
#include <vector>

#include <QStringView>

namespace korvelin {

enum class ColourTag { addr, number, reg, jump, branch, nop, unknown, data, string };

struct TagStyle {
    ColourTag tag;
    std::string_view colour;
};

// In order of definition: a later tag wins where two overlap.
inline constexpr std::array<TagStyle, 9> TAG_STYLES = {{
    {ColourTag::addr, "#808080"},     // ADDR
    {ColourTag::number, "#AE81FF"},   // NUMBER
    {ColourTag::reg, "#66D9EF"},      // REG
    {ColourTag::jump, "#F92672"},     // JUMP
    {ColourTag::branch, "#A6E22E"},   // BRANCH
    {ColourTag::nop, "#FD971F"},      // NOP
    {ColourTag::unknown, "#75715E"},  // UNKNOWN
    {ColourTag::data, "#BFBFAF"},     // a data line's directive and operands
    {ColourTag::string, "#E6DB74"},   // a data line's string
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

// All spans of one line, rule by rule.
std::vector<ColourSpan> colour_spans(QStringView line);

}  // namespace korvelin
