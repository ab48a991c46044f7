#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "symbols.hpp"

namespace korvelin {

// The symbol files loaded in the window and the one table made from them. A file that cannot
// be read leaves the files and the table as they were.
class SymbolMaps {
  public:
    // What reading a list of files gave: their table and its warnings, or a failure.
    struct Reading {
        std::vector<std::string> files;
        std::shared_ptr<const SymbolTable> table;
        std::vector<std::string> warnings;
        // The "File Error" text of a file that cannot be read, or the file and line of a
        // refused line.
        std::optional<std::string> failure;
    };

    // Reads the files into one table. Touches no SymbolMaps, so it may run on any thread.
    static Reading read(std::vector<std::string> files);

    // The loaded files with path after them, to read.
    std::vector<std::string> with(const std::string& path) const;
    // Takes the files and the table of a reading without a failure.
    void take(Reading reading);

    void clear();

    // The table of every loaded file, or none when none is loaded. Each load makes a new
    // table, so one handed out never changes.
    std::shared_ptr<const SymbolTable> table() const { return table_; }
    const std::vector<std::string>& files() const { return files_; }
    // The warnings met while making the table, each "file:line: text".
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    std::vector<std::string> files_;
    std::shared_ptr<const SymbolTable> table_;
    std::vector<std::string> warnings_;
};

}  // namespace korvelin
