#pragma once

// Names for addresses, read from the symbol files that PS1 tools keep, and written back as a
// plain map. The table only holds and checks names; the listing decides where they show.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"
#include "names.hpp"

namespace korvelin {

// Why `name` cannot stand as the label of `address` in a listing line, or an empty text when it
// can. A label is an identifier as assemblers take it: a letter, '_' or '.' first, then letters,
// digits, '_', '.' or '$'; at most MAX_NAME_LENGTH characters; not a register name of the
// listing (the operand "a0" would read as a register); not the name of a section GNU as has
// defined where the assembler form's labels stand (".text", ".data", ".bss", ".text.korvelin");
// not "func_0x…"/"label_0x…" of another address in any spelling a listing makes (8 upper-case
// digits, more beyond 32 bits), since that is the generated name of that address and would then
// name two.
std::string label_name_problem(std::string_view name, std::uint32_t address);

// A symbol file line that no format reads, or a name that cannot be a label, or a name given
// to two addresses. what() is "path:line: reason".
class SymbolFileError : public std::runtime_error {
  public:
    SymbolFileError(std::string path, std::size_t line, std::string reason);
    const std::string& path() const { return path_; }
    std::size_t line() const { return line_; }
    const std::string& reason() const { return reason_; }

  private:
    std::string path_;
    std::size_t line_;
    std::string reason_;
};

// A line that was read but not taken: a second name for an address already named; or the first
// of the lines of a file passed over for one reason, counted (ld's demangled C++ names, names of
// other segments).
struct SymbolWarning {
    std::string path;
    std::size_t line = 0;
    std::string reason;
    // "path:line: reason"
    std::string text() const;
};

// The names of a run, from any number of symbol files. Each line of a file is one of:
//   - a plain map line: a hex address, with or without 0x, and a name ("80010000 main");
//   - a symbol_addrs line of a decompilation project: "main = 0x80010000; // type:func", the
//     address in hex after 0x or in decimal. Its comment's attributes: type:func, type:label (and
//     jtbl_label) and any other type (data) set the kind; ignore:true leaves the name out;
//     allow_duplicated:True passes over a second name of the address, or the name given to
//     another address too, without a word; segment:NAME takes the name only when NAME is the
//     chosen segment (see choose_segment()), else counts it in a warning. Every other attribute
//     is ignored;
//   - a symbol line of a GNU ld map ("                0x80010000                main"), which is
//     a plain map line with leading blanks. A file whose first line of text is one of ld's map
//     headings ("Memory Configuration", ...) is read as a whole ld map: its symbol lines are
//     taken and its other lines (sections, assignments, LOAD, ...) passed over, and so are its
//     demangled C++ names ("foo(int)"), counted in one warning;
//   - a blank line or a comment: "#", "//" or ";" after optional blanks.
// A plain map or symbol_addrs line may end in such a comment; a line is a symbol_addrs line when
// it has a '=' before any comment. Text must be UTF-8 without control characters other than
// tabs (a trailing CR and a leading byte-order mark are allowed), so that a binary file fails on
// its first line.
//
// The first name given to an address wins; a later, different one is a warning. A name given to
// two addresses is an error. Reading is linear in the size of the file, and what it holds beside
// the names it takes is bounded, whatever the number of lines.
class SymbolTable {
  public:
    SymbolTable();
    ~SymbolTable();
    SymbolTable(SymbolTable&&) noexcept;
    SymbolTable& operator=(SymbolTable&&) noexcept;

    // Reads a symbol file and adds its names. Throws FileError when it cannot be read and
    // SymbolFileError at the first line that is refused; the table then holds the names read
    // before that line, so a caller that must keep its old names reads into a new table.
    std::vector<SymbolWarning> add_file(const std::string& path,
                                        SpecialFiles special = SpecialFiles::allow_pipes);
    // The same for a file's text; `path` names it in messages.
    std::vector<SymbolWarning> add_text(std::string_view text, const std::string& path);

    // The segment whose symbol_addrs lines with a segment: attribute the files read after this
    // give names; empty (as at first) for none, and then no such line gives one.
    void choose_segment(std::string segment);

    // The symbol of an address, or nullptr. Valid until the next add.
    const Symbol* find(std::uint32_t address) const;
    // The address of a name, or nullptr. Valid until the next add.
    const std::uint32_t* address_of(std::string_view name) const;

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Every symbol, sorted by address. Valid until the next add.
    std::vector<const Symbol*> sorted() const;
    // Every symbol, in the order read. Valid until the next add.
    std::span<const Symbol> all() const;

    struct Impl;  // storage, private to the table (detail/symbol_table_impl.hpp)

  private:
    std::unique_ptr<Impl> impl_;
};

// The forms a map is written in: the plain map ("80010000 main") or a decompilation project's
// symbol_addrs lines ("main = 0x80010000; // type:func"), which splat and spimdisasm read.
enum class MapForm : std::uint8_t { plain, symbol_addrs };

// One line of a written map. A symbol_addrs line gives the kind as its type (none for any) and
// the size, when known, as size:0x…; the plain form gives neither.
struct MapEntry {
    std::uint32_t address = 0;
    std::string_view name;
    SymbolKind kind = SymbolKind::any;
    std::optional<std::uint32_t> size;
};

// Writes entries to an open writer, in the order given. Throws FileError.
void write_map(TextFileWriter& writer, std::span<const MapEntry> entries, MapForm form);

// Writes the map of a run: every symbol of the table (when there is one) and the generated name
// ("func_0x…", "label_0x…") of every other label, sorted by address. In the symbol_addrs form, a
// generated name is typed a function or a label, and a map's name of no kind a function where
// the run calls it. Labels outside 32 bits are left out, as a map cannot hold them. The first form
// writes to an open writer and leaves closing it to the caller. Throws FileError.
void write_run_map(TextFileWriter& writer, const SymbolTable* symbols,
                   std::span<const RunLabel> labels, MapForm form = MapForm::plain);
void write_run_map(const std::string& path, const SymbolTable* symbols,
                   std::span<const RunLabel> labels, MapForm form = MapForm::plain);

// Writes symbols as a plain map, one "XXXXXXXX name" line each (8 upper-case digits), in the
// order given. Throws FileError; nothing counts as written before the writer has closed.
void write_plain_map(const std::string& path, std::span<const Symbol* const> symbols);

// True when name is the generated name of address ("func_0x80010000" or "label_0x80010000"),
// as the listing would make it.
bool is_generated_name(std::string_view name, std::uint32_t address);

}  // namespace korvelin
