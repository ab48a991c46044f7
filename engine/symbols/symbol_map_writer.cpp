// The map of a run written back: the maps' names and the generated ones, as a plain map or as
// symbol_addrs lines.

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "symbols.hpp"

namespace korvelin {

namespace {

// The empty result for a symbol of no known kind makes put_entry leave the attribute out.
std::string_view type_attribute(SymbolKind kind) {
    switch (kind) {
        case SymbolKind::function:
            return "type:func";
        case SymbolKind::label:
            return "type:label";
        case SymbolKind::data:
            return "type:data";
        case SymbolKind::any:
            break;
    }
    return {};
}

// The plain form drops kind and size. A function main at 0x80000400 of size 0x20 gives "80000400
// main" there, and "main = 0x80000400; // type:func size:0x20" as a symbol_addrs line.
void put_entry(std::string& line, const MapEntry& e, MapForm form) {
    if (form == MapForm::plain) {
        fmt::format_to(std::back_inserter(line), "{:08X} {}\n", e.address, e.name);
        return;
    }
    fmt::format_to(std::back_inserter(line), "{} = 0x{:08X};", e.name, e.address);
    const std::string_view type = type_attribute(e.kind);
    // Either attribute opens the comment, and only once; with neither, the line ends at the
    // semicolon.
    if (!type.empty() || e.size) line += " //";
    if (!type.empty()) fmt::format_to(std::back_inserter(line), " {}", type);
    if (e.size) fmt::format_to(std::back_inserter(line), " size:0x{:X}", *e.size);
    line += '\n';
}

}  // namespace

void write_map(TextFileWriter& writer, std::span<const MapEntry> entries, MapForm form) {
    std::string line;
    for (const MapEntry& e : entries) {
        line.clear();
        put_entry(line, e, form);
        writer.write(line);
    }
}

// Entries keep the order of the span given; unlike write_run_map, nothing is sorted here.
void write_plain_map(const std::string& path, std::span<const Symbol* const> symbols) {
    TextFileWriter writer(path);
    std::vector<MapEntry> entries;
    entries.reserve(symbols.size());
    for (const Symbol* s : symbols) entries.push_back({s->address, s->name, s->kind, {}});
    write_map(writer, entries, MapForm::plain);
    writer.close();
}

// Merges the table's names with generated ones for labels the table does not name. A null table
// leaves only the generated names. The writer stays open for the caller to close.
void write_run_map(TextFileWriter& writer, const SymbolTable* symbols,
                   std::span<const RunLabel> labels, MapForm form) {
    std::vector<MapEntry> entries;
    std::unordered_map<std::uint32_t, bool> called;  // of the run's labels, for their types
    if (symbols) {
        for (const Symbol& s : symbols->all()) entries.push_back({s.address, s.name, s.kind, {}});
    }
    // The names the listing made up; reserved whole, so that the views into them stay valid.
    std::vector<std::string> generated;
    generated.reserve(labels.size());
    for (const RunLabel& l : labels) {
        // Checked before the cast, which would wrap: 0x100000400 would pass for 0x400.
        if (l.address < 0 || l.address > 0xFFFFFFFF) continue;
        const auto address = static_cast<std::uint32_t>(l.address);
        // Noted before named addresses are skipped, because the loop over the entries needs it for
        // just those. In the plain form the map stays empty and that loop changes nothing.
        if (form == MapForm::symbol_addrs) called[address] = l.called;
        if (symbols && symbols->find(address)) continue;
        // Padded to 8 upper-case digits, the form generated_address recognises: a called label at
        // 0x4AC becomes func_0x000004AC.
        generated.push_back(fmt::format("{}_0x{:08X}", l.called ? "func" : "label", address));
        const SymbolKind kind = form == MapForm::plain ? SymbolKind::any
                                : l.called             ? SymbolKind::function
                                                       : SymbolKind::label;
        entries.push_back({address, generated.back(), kind, {}});
    }
    // A map's name the map gives no kind is a function where the run calls it.
    for (MapEntry& e : entries) {
        // A kind the map did give stays, so a data symbol that the run calls is still written as
        // type:data.
        if (const auto c = called.find(e.address);
            c != called.end() && c->second && e.kind == SymbolKind::any)
            e.kind = SymbolKind::function;
    }
    // The table's names stand in the order they were added, with the generated ones after them;
    // sorting interleaves the two by address.
    std::sort(entries.begin(), entries.end(),
              [](const MapEntry& a, const MapEntry& b) { return a.address < b.address; });
    write_map(writer, entries, form);
}

void write_run_map(const std::string& path, const SymbolTable* symbols,
                   std::span<const RunLabel> labels, MapForm form) {
    TextFileWriter writer(path);
    write_run_map(writer, symbols, labels, form);
    writer.close();
}

}  // namespace korvelin
