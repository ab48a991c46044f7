/*
 * Merges the symbol table, the run's labels and the analysed functions and jump tables into one
 * ordered map keyed by 32-bit address, then flattens it into entries in ascending order. The
 * passes run from the weakest source to the strongest: a name stays with whoever set it first,
 * while a later function or jump table overwrites the kind and size. Names are passed on as views,
 * so the symbol table and the returned names must outlive the entries.
 */
#include "structure_map.hpp"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "file_io.hpp"

namespace korvelin::analysis {
namespace {

struct Entry {
    std::string name;  // a generated name, when the table names the address not
    std::string_view table_name;
    SymbolKind kind = SymbolKind::any;
    std::optional<std::uint32_t> size;
};

std::optional<std::uint32_t> address_of(std::int64_t a) {
    if (a < 0 || a > 0xFFFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(a);
}

}  // namespace

StructureMap structure_map(const ProgramStructure& structure, const SymbolTable* symbols,
                           std::span<const RunLabel> labels) {
    std::map<std::uint32_t, Entry> by_address;
    // The entry of an address, named by the table or with the generated name.
    const auto entry = [&](std::uint32_t a, std::string_view prefix) -> Entry& {
        Entry& e = by_address[a];
        if (e.name.empty() && e.table_name.empty()) {
            const Symbol* s = symbols ? symbols->find(a) : nullptr;
            if (s)
                e.table_name = s->name, e.kind = s->kind;
            else
                e.name = fmt::format("{}_0x{:08X}", prefix, a);
        }
        return e;
    };
    if (symbols) {
        for (const Symbol& s : symbols->all()) entry(s.address, "");
    }
    for (const RunLabel& l : labels) {
        const auto a = address_of(l.address);
        if (!a) continue;
        Entry& e = entry(*a, l.called ? "func" : "label");
        // A label only fills a gap: a kind that the table gave stays.
        if (e.kind == SymbolKind::any) e.kind = l.called ? SymbolKind::function : SymbolKind::label;
    }
    for (const Function& f : structure.functions) {
        const auto a = address_of(f.start);
        if (!a) continue;
        Entry& e = entry(*a, "func");
        e.kind = SymbolKind::function;
        e.size = static_cast<std::uint32_t>(f.size);
    }
    for (const JumpTable& j : structure.jump_tables) {
        const auto a = address_of(j.start);
        if (!a) continue;
        Entry& e = entry(*a, "jtbl");
        e.kind = SymbolKind::data;
        // One word for each target, so five targets give a size of 0x14.
        e.size = static_cast<std::uint32_t>(4 * j.targets.size());
    }
    StructureMap out;
    // The reserve is required, not a speed-up: entries view strings inside names, and a growing
    // vector would move short strings and leave those views dangling.
    out.names.reserve(by_address.size());
    for (auto& [a, e] : by_address) {
        std::string_view name = e.table_name;
        if (name.empty()) {
            out.names.push_back(std::move(e.name));
            name = out.names.back();
        }
        out.entries.push_back({a, name, e.kind, e.size});
    }
    return out;
}

void write_structure_map(TextFileWriter& writer, const ProgramStructure& structure,
                         const SymbolTable* symbols, std::span<const RunLabel> labels,
                         MapForm form) {
    // The temporary map lives until write_map returns, which keeps the viewed names valid.
    write_map(writer, structure_map(structure, symbols, labels).entries, form);
}

}  // namespace korvelin::analysis
