/*
 * Writes symbols as text lines of an eight-digit hexadecimal address and a name. The map of a run
 * joins the table's symbols with names made up for labels at addresses the table lacks, sorts them
 * by address and hands them to the plain writer, which keeps the order given.
 */
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "symbols.hpp"

namespace korvelin {

void write_plain_map(const std::string& path, std::span<const Symbol* const> symbols) {
    TextFileWriter writer(path);
    std::string line;
    for (const Symbol* s : symbols) {
        line.clear();
        fmt::format_to(std::back_inserter(line), "{:08X} {}\n", s->address, s->name);
        writer.write(line);
    }
    writer.close();
}

void write_run_map(const std::string& path, const SymbolTable* symbols,
                   std::span<const RunLabel> labels) {
    std::vector<Symbol> entries;
    if (symbols) entries.assign(symbols->all().begin(), symbols->all().end());
    // The names the listing made up; reserved whole, so that the views into them stay valid.
    std::vector<std::string> generated;
    generated.reserve(labels.size());
    for (const RunLabel& l : labels) {
        // Checked before the cast, which would wrap a larger address onto another one: 0x100000010
        // would become 0x10.
        if (l.address < 0 || l.address > 0xFFFFFFFF) continue;
        const auto address = static_cast<std::uint32_t>(l.address);
        if (symbols && symbols->find(address)) continue;
        // A called label at 0x8000 becomes func_0x00008000, one not called label_0x00008000.
        generated.push_back(fmt::format("{}_0x{:08X}", l.called ? "func" : "label", address));
        entries.push_back({address, SymbolKind::any, generated.back()});
    }
    // Symbols that share an address come out in no fixed order, as std::sort is not stable.
    std::sort(entries.begin(), entries.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    // Pointers are taken only after the sort, which moves symbols between elements.
    std::vector<const Symbol*> sorted;
    sorted.reserve(entries.size());
    for (const Symbol& e : entries) sorted.push_back(&e);
    write_plain_map(path, sorted);
}

}  // namespace korvelin
