#include "symbol_maps.hpp"

#include <utility>

#include "file_io.hpp"

namespace korvelin {

// The table is built again from every file, so that a failure leaves the old one whole.
SymbolMaps::Reading SymbolMaps::read(std::vector<std::string> files) {
    Reading reading;
    SymbolTable table;
    try {
        for (const std::string& file : files) {
            // A window never waits on a pipe, as it never does for its input.
            for (const SymbolWarning& w : table.add_file(file, SpecialFiles::refuse))
                reading.warnings.push_back(w.text());
        }
    } catch (const FileError& e) {
        reading.failure = "File Error: " + e.errno_text();
        return reading;
    } catch (const SymbolFileError& e) {
        reading.failure = std::string(e.what());
        return reading;
    }
    reading.files = std::move(files);
    reading.table = std::make_shared<const SymbolTable>(std::move(table));
    return reading;
}

std::vector<std::string> SymbolMaps::with(const std::string& path) const {
    std::vector<std::string> files = files_;
    files.push_back(path);
    return files;
}

void SymbolMaps::take(Reading reading) {
    if (reading.failure) return;
    files_ = std::move(reading.files);
    table_ = std::move(reading.table);
    warnings_ = std::move(reading.warnings);
}

void SymbolMaps::clear() {
    files_.clear();
    table_.reset();
    warnings_.clear();
}

}  // namespace korvelin
