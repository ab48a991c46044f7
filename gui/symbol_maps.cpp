/*
 * Builds the window's symbol table from its loaded files and tells whether that table still fits
 * the listed code. read works on local data and gives a Reading, which take then moves into the
 * object. Names from signature files depend on the code they were matched against, so that code is
 * kept beside them, and the getters compare it with the caller's before they hand out a table,
 * names or a report.
 */
#include "symbol_maps.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "fields.hpp"
#include "file_io.hpp"
#include "library_names.hpp"
#include "object_reader.hpp"
#include "signature_file.hpp"
#include "signature_matcher.hpp"

namespace korvelin {
namespace {

// Enough of a file's start to tell a signature file from a map.
constexpr std::size_t KIND_BYTES = 4096;

enum class FileKind { map, signatures, objects };

// Map is the fallback: a file that neither test recognises goes on to the map reader, which then
// has to accept or refuse its lines.
FileKind kind_of(const std::string& path) {
    const std::vector<std::uint8_t> start = read_file_start(path, KIND_BYTES);
    if (looks_like_objects(start)) return FileKind::objects;
    return looks_like_signature_file({reinterpret_cast<const char*>(start.data()), start.size()})
               ? FileKind::signatures
               : FileKind::map;
}

struct LibraryMatch {
    LibraryNames names;
    std::string report;
};

// The names the matcher found that went into the table, and the report --lib-report writes.
LibraryMatch name_library_functions(const SignatureSet& set, const MatchedCode& code,
                                    SymbolTable& table) {
    // An empty or reversed range gives an empty span without touching input.
    const auto words = code.end > code.start
                           ? std::span(code.input->data() + code.start,
                                       static_cast<std::size_t>(code.end - code.start))
                           : std::span<const std::uint8_t>();
    const MatchResult result = match_signatures(set, words, code.base, &table);
    // The names the maps left free are the ones add_library_names gives.
    std::vector<const LibraryName*> free;
    for (const LibraryName& n : result.names)
        if (!table.find(n.address)) free.push_back(&n);
    // The free names have to be collected before this call, because afterwards a lookup would find
    // the added names as well.
    const AddedNames added = add_library_names(result, table);
    LibraryMatch match;
    for (const LibraryName* n : free) {
        const Symbol* s = table.find(n->address);
        // A free address may still have no symbol or one under another name, so a name counts only
        // if the table now holds it there.
        if (s && s->name == n->name)
            match.names.insert(
                QString::fromUtf8(n->name.data(), static_cast<qsizetype>(n->name.size())));
    }
    match.report = library_report(set, result, added);
    return match;
}

}  // namespace

MatchedCode MatchedCode::of(const PSXDisassembler& range) {
    // A listed start of 0x800 with 3 words gives the end 0x80c, and base is start_pc plus 0x800.
    const ListedRange listed = range.listed();
    return {.input = range.shared_bytes(),
            .start = listed.start,
            .end = listed.start + static_cast<std::int64_t>(4 * listed.words),
            .base = static_cast<std::uint32_t>(add_wrap(range.start_pc(), listed.start))};
}

// The table is built again from every file, so that a failure leaves the old one whole.
SymbolMaps::Reading SymbolMaps::read(std::vector<std::string> files, const MatchedCode& code) {
    Reading reading;
    SymbolTable table;
    SignatureSet signatures;
    bool any_signatures = false;
    try {
        for (const std::string& file : files) {
            const FileKind kind = kind_of(file);
            if (kind == FileKind::objects) {
                // One such file refuses the whole list, even if the files before it were read.
                reading.failure = file +
                                  " is an ELF object or archive; make a signature file of it "
                                  "with korvelin --lib-make";
                return reading;
            }
            if (kind == FileKind::signatures) {
                read_signature_file_at(file, signatures, SpecialFiles::refuse);
                any_signatures = true;
                continue;
            }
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
    } catch (const SignatureFileError& e) {
        reading.failure = std::string(e.what());
        return reading;
    }
    // Matching waits until every file is read, so that a map's names win even when the map stands
    // after a signature file in the list.
    if (any_signatures) {
        LibraryMatch match = name_library_functions(signatures, code, table);
        reading.library = std::make_shared<const LibraryNames>(std::move(match.names));
        reading.report = std::move(match.report);
        reading.matched = code;
    }
    reading.files = std::move(files);
    reading.table = std::make_shared<const SymbolTable>(std::move(table));
    return reading;
}

// Works on a copy, so the loaded files change only when take accepts the reading. A path that is
// already loaded is listed twice.
std::vector<std::string> SymbolMaps::with(const std::string& path) const {
    std::vector<std::string> files = files_;
    files.push_back(path);
    return files;
}

void SymbolMaps::take(Reading reading) {
    // All members are replaced together, so matched_ describes the table beside it. A reading
    // without signature files also drops the earlier library names, matched code and report.
    if (reading.failure) return;
    files_ = std::move(reading.files);
    table_ = std::move(reading.table);
    library_ = std::move(reading.library);
    matched_ = std::move(reading.matched);
    report_ = std::move(reading.report);
    warnings_ = std::move(reading.warnings);
}

void SymbolMaps::clear() {
    // A table already handed out lives on with its holder, as the pointers are shared.
    files_.clear();
    table_.reset();
    library_.reset();
    matched_.reset();
    report_.clear();
    warnings_.clear();
}

std::shared_ptr<const SymbolTable> SymbolMaps::table(const MatchedCode& code) const {
    // Stale library names can't be told apart inside the table, so the maps' names are withheld
    // with them. With maps alone matched_ is empty and the table fits any code.
    return stale_for(code) ? nullptr : table_;
}

std::shared_ptr<const LibraryNames> SymbolMaps::library_names(const MatchedCode& code) const {
    return stale_for(code) ? nullptr : library_;
}

const std::string* SymbolMaps::report(const MatchedCode& code) const {
    // matched_ is tested as well, since stale_for is also false without signature files, and an
    // empty report would be handed out then. The pointer leads to the member, whose text changes
    // with the next take or clear.
    return matched_ && !stale_for(code) ? &report_ : nullptr;
}

}  // namespace korvelin
