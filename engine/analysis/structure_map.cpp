#include "structure_map.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "file_io.hpp"
#include "symbols.hpp"

namespace korvelin::analysis {
namespace {

struct Entry {
    std::string name;
    std::string_view type;
    std::int64_t size = 0;  // none when 0
};

std::string_view type_of(SymbolKind kind) {
    switch (kind) {
        case SymbolKind::function:
            return "func";
        case SymbolKind::label:
            return "label";
        case SymbolKind::data:
        case SymbolKind::any:
            break;
    }
    return "data";
}

}  // namespace

std::string structure_map(const ProgramStructure& structure, const SymbolTable* symbols,
                          std::span<const RunLabel> labels) {
    std::map<std::uint32_t, Entry> entries;
    const auto name_of = [&](std::uint32_t address, std::string generated) {
        const Symbol* s = symbols ? symbols->find(address) : nullptr;
        return s ? std::string(s->name) : generated;
    };
    if (symbols) {
        for (const Symbol& s : symbols->all())
            entries.emplace(s.address, Entry{std::string(s.name), type_of(s.kind)});
    }
    for (const RunLabel& l : labels) {
        if (l.address < 0 || l.address > 0xFFFFFFFF) continue;
        const auto a = static_cast<std::uint32_t>(l.address);
        const Entry e{name_of(a, fmt::format("{}_0x{:08X}", l.called ? "func" : "label", a)),
                      l.called ? "func" : "label"};
        entries.try_emplace(a, e);
    }
    for (const Function& f : structure.functions) {
        if (f.start < 0 || f.start > 0xFFFFFFFF) continue;
        const auto a = static_cast<std::uint32_t>(f.start);
        Entry& e = entries[a];
        if (e.name.empty()) e.name = name_of(a, fmt::format("func_0x{:08X}", a));
        e.type = "func";
        e.size = f.size;
    }
    for (const JumpTable& j : structure.jump_tables) {
        if (j.start < 0 || j.start > 0xFFFFFFFF) continue;
        const auto a = static_cast<std::uint32_t>(j.start);
        Entry& e = entries[a];
        if (e.name.empty()) e.name = name_of(a, fmt::format("jtbl_0x{:08X}", a));
        e.type = "jtbl";
        e.size = 4 * static_cast<std::int64_t>(j.targets.size());
    }
    std::string text;
    for (const auto& [address, e] : entries) {
        fmt::format_to(std::back_inserter(text), "{} = 0x{:08X}; // type:{}", e.name, address,
                       e.type);
        if (e.size) fmt::format_to(std::back_inserter(text), " size:0x{:X}", e.size);
        text += '\n';
    }
    return text;
}

void write_structure_map(const std::string& path, const ProgramStructure& structure,
                         const SymbolTable* symbols, std::span<const RunLabel> labels) {
    TextFileWriter writer(path);
    writer.write(structure_map(structure, symbols, labels));
    writer.close();
}

}  // namespace korvelin::analysis
