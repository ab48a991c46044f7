#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disassembler.hpp"
#include "line_colours.hpp"  // LibraryNames
#include "symbols.hpp"

namespace korvelin {

// The code that signatures are matched against: the whole words of the listed range, clamped to
// the data, at the RAM address the range starts at, as the command line's --lib-sigs matches.
struct MatchedCode {
    SharedBytes input;
    std::int64_t start = 0;  // file positions; end - start is a whole number of words
    std::int64_t end = 0;
    std::uint32_t base = 0;

    static MatchedCode of(const PSXDisassembler& range);
    bool operator==(const MatchedCode&) const = default;
};

// The symbol files loaded in the window and the one table made from them: symbol maps, and
// signature files (told apart by their start), whose names are matched against the listed code
// and added after the maps' names, which win. A file that cannot be read leaves the files and
// the table as they were.
class SymbolMaps {
  public:
    // What reading a list of files gave: their table and its warnings, or a failure.
    struct Reading {
        std::vector<std::string> files;
        std::shared_ptr<const SymbolTable> table;
        std::shared_ptr<const LibraryNames> library;
        // The code the signatures were matched against, and the report of the match (as
        // --lib-report writes it); none without a signature file.
        std::optional<MatchedCode> matched;
        std::string report;
        std::vector<std::string> warnings;
        // The "File Error" text of a file that cannot be read, or the file and line of a
        // refused line.
        std::optional<std::string> failure;
    };

    // Reads the files into one table, matching the signature files against `code`. Touches no
    // SymbolMaps, so it may run on any thread.
    static Reading read(std::vector<std::string> files, const MatchedCode& code);

    // The loaded files with path after them, to read.
    std::vector<std::string> with(const std::string& path) const;
    // Takes the files and the table of a reading without a failure.
    void take(Reading reading);

    void clear();

    // The table of every loaded file, or none when none is loaded or when its signature names
    // were matched against other code than this. Each load makes a new table, so one handed
    // out never changes.
    std::shared_ptr<const SymbolTable> table(const MatchedCode& code) const;
    // The names the signature files gave, when they were matched against this code.
    std::shared_ptr<const LibraryNames> library_names(const MatchedCode& code) const;
    // The report of the signature files' match against this code; none without one.
    const std::string* report(const MatchedCode& code) const;
    // Signature files are loaded and their names were matched against other code.
    bool stale_for(const MatchedCode& code) const { return matched_ && *matched_ != code; }
    const std::vector<std::string>& files() const { return files_; }
    // The warnings met while making the table, each "file:line: text".
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    std::vector<std::string> files_;
    std::shared_ptr<const SymbolTable> table_;
    std::shared_ptr<const LibraryNames> library_;
    std::optional<MatchedCode> matched_;
    std::string report_;
    std::vector<std::string> warnings_;
};

}  // namespace korvelin
