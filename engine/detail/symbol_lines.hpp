#pragma once

// The lines of symbol files: the formats a line can have, each read into the symbol it names,
// and the checks of its text and its name. Internal to the engine's symbol table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "symbols.hpp"

namespace korvelin::detail {

// A line refused; the table adds the file and line number.
struct Refused {
    std::string reason;
};

// What the table does with a line's symbol.
enum class LineUse : std::uint8_t {
    take,
    // symbol_addrs' allow_duplicated:True: a second name of the address, or a name of another
    // address too, is passed over without a word (a listing holds one name per address).
    take_unless_duplicated,
    // symbol_addrs' ignore:true: the name is not applied.
    ignored,
    // A symbol_addrs line of a segment other than the chosen one; name is the segment's name.
    other_segment,
    // An ld map's demangled C++ name ("foo(int)", "ns::bar"), which is no label.
    demangled,
};

struct LineSymbol {
    std::string_view name;  // first, so that the fields pack into 24 bytes
    std::uint32_t address;
    SymbolKind kind;
    LineUse use = LineUse::take;
};

// Reads the lines of one file in turn; the first line of text tells whether it is an ld map.
// segment is the segment whose symbol_addrs lines with a segment: attribute are taken; empty
// when none was chosen, and then no such line is.
class LineReader {
  public:
    explicit LineReader(std::string_view segment = {}) : segment_(segment) {}
    // A reader of lines after the first line of text, which told whether this is an ld map.
    LineReader(bool ld_map, std::string_view segment)
        : segment_(segment), kind_known_(true), ld_map_(ld_map) {}

    // The symbol of a line, or nothing for a line that names none; throws Refused.
    std::optional<LineSymbol> read(std::string_view line);

    bool kind_known() const { return kind_known_; }
    bool ld_map() const { return ld_map_; }
    // Tells the reader how the file's lines read, from a first line of text it has not seen.
    void set_ld_map(bool ld_map) {
        kind_known_ = true;
        ld_map_ = ld_map;
    }

  private:
    std::string_view segment_;
    bool kind_known_ = false;
    bool ld_map_ = false;
};

// Whether the first line of text (neither blank nor a comment) opens an ld map, as LineReader
// finds it; nothing when text has no such line.
std::optional<bool> first_line_opens_ld_map(std::string_view text);

// A piece of a line fit to quote in a message.
std::string quoted(std::string_view s);

}  // namespace korvelin::detail
