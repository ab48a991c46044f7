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
    // Adds a file after the others. Returns the message of a failure (the "File Error" text of a
    // file that cannot be read, or the file and line of a refused line), or nothing.
    std::optional<std::string> add(const std::string& path);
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
