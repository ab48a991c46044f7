#pragma once

// Names for addresses, read from the symbol files that PS1 tools keep, and written back as a
// plain map. The table only holds and checks names; the listing decides where they show.

#include <cstdint>
#include <memory>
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
// listing (the operand "a0" would read as a register); not "func_0x…"/"label_0x…" of another
// address, since that is the generated name of that address and would then name two.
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

// A line that was read but not taken: a second name for an address already named.
struct SymbolWarning {
    std::string path;
    std::size_t line = 0;
    std::string reason;
    // "path:line: reason"
    std::string text() const;
};

// The names of a run, from any number of symbol files. Each line of a file is one of:
//   - a plain map line: a hex address, with or without 0x, and a name ("80010000 main");
//   - a symbol_addrs line of a decompilation project: "main = 0x80010000; // type:func";
//     type:func, type:label (and jtbl_label) and any other type (data) set the kind, every other
//     attribute is ignored;
//   - a symbol line of a GNU ld map ("                0x80010000                main"), which is
//     a plain map line with leading blanks. A file whose first line of text is one of ld's map
//     headings ("Memory Configuration", ...) is read as a whole ld map: its symbol lines are
//     taken and its other lines (sections, assignments, LOAD, ...) passed over;
//   - a blank line or a comment: "#", "//" or ";" after optional blanks.
// A plain map or symbol_addrs line may end in such a comment. Text must be UTF-8 without control
// characters other than tabs (a trailing CR and a leading byte-order mark are allowed), so that
// a binary file fails on its first line.
//
// The first name given to an address wins; a later, different one is a warning. A name given to
// two addresses is an error. Reading is linear in the size of the file.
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

    struct Impl;  // storage, private to symbols.cpp

  private:
    std::unique_ptr<Impl> impl_;
};

// Writes the map of a run: every symbol of the table (when there is one) and the generated name
// ("func_0x…", "label_0x…") of every other label, as a plain map sorted by address. Labels
// outside 32 bits are left out, as a map cannot hold them. Throws FileError.
void write_run_map(const std::string& path, const SymbolTable* symbols,
                   std::span<const RunLabel> labels);

// Writes symbols as a plain map, one "XXXXXXXX name" line each (8 upper-case digits), in the
// order given. Throws FileError; nothing counts as written before the writer has closed.
void write_plain_map(const std::string& path, std::span<const Symbol* const> symbols);

}  // namespace korvelin
