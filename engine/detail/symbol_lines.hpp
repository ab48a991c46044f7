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

struct LineSymbol {
    std::string_view name;  // first, so that the fields pack into 24 bytes
    std::uint32_t address;
    SymbolKind kind;
};

// Reads the lines of one file in turn; the first line of text tells whether it is an ld map.
class LineReader {
  public:
    LineReader() = default;
    // A reader of lines after the first line of text, which told whether this is an ld map.
    explicit LineReader(bool ld_map) : kind_known_(true), ld_map_(ld_map) {}

    // The symbol of a line, or nothing for a line that names none; throws Refused.
    std::optional<LineSymbol> read(std::string_view line);

  private:
    bool kind_known_ = false;
    bool ld_map_ = false;
};

// Whether the first line of text (neither blank nor a comment) opens an ld map, as LineReader
// finds it.
bool opens_ld_map(std::string_view text);

// A piece of a line fit to quote in a message.
std::string quoted(std::string_view s);

}  // namespace korvelin::detail
