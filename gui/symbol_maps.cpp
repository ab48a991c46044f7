#include "symbol_maps.hpp"

#include <utility>

#include "file_io.hpp"

namespace korvelin {

std::optional<std::string> SymbolMaps::add(const std::string& path) {
    // The table is built again from every file, so that a failure leaves the old one whole.
    std::vector<std::string> files = files_;
    files.push_back(path);
    SymbolTable table;
    std::vector<std::string> warnings;
    try {
        for (const std::string& file : files) {
            // A window never waits on a pipe, as it never does for its input.
            for (const SymbolWarning& w : table.add_file(file, SpecialFiles::refuse))
                warnings.push_back(w.text());
        }
    } catch (const FileError& e) {
        return "File Error: " + e.errno_text();
    } catch (const SymbolFileError& e) {
        return std::string(e.what());
    }
    files_ = std::move(files);
    table_ = std::make_shared<const SymbolTable>(std::move(table));
    warnings_ = std::move(warnings);
    return std::nullopt;
}

void SymbolMaps::clear() {
    files_.clear();
    table_.reset();
    warnings_.clear();
}

}  // namespace korvelin
