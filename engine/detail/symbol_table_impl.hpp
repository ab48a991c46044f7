#pragma once

// The symbol table's private parts, shared by the files of its roles: the table itself, the
// reading of symbol files into it. Internal to the engine.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "detail/symbol_index.hpp"
#include "detail/symbol_lines.hpp"
#include "symbols.hpp"

namespace korvelin {

// A line's symbol and the hash of its name, read ahead of being taken.
struct Staged {
    detail::LineSymbol symbol;
    std::uint32_t line;
    std::uint32_t name_hash;  // the address's hash is cheap to make again
};
// A large map stages a symbol a line at once (see add()): at 32 bytes instead of 48, the peak
// memory of a run with the 100,000-name benchmark map is 18.1 instead of 19.7 MiB, 2026-12-18.
static_assert(sizeof(Staged) <= 32, "a staged symbol a line of a large map, kept small");

struct SymbolTable::Impl {
    struct Origin {
        std::uint32_t source;  // index into sources
        std::uint32_t line;
    };
    detail::PageVector<Symbol> symbols;  // in the order read
    detail::PageVector<Origin> origins;
    std::vector<std::string> sources;
    // The files read by add_file(), kept whole so that their symbols' names can point into
    // them instead of into copies: on the 100,000-name benchmark map, 35.6 against 34.5 ms for
    // the whole run (fastest of 60), page faults 2,220 against 1,950, 2026-12-18.
    std::vector<std::vector<std::uint8_t>> files;
    detail::NameStore names;  // the names of add_text(), whose text the caller keeps
    detail::FlatIndex by_address;
    detail::FlatIndex by_name;

    std::uint32_t address_number(std::uint32_t hash) const {
        return by_address.find(hash, [](std::uint32_t) { return true; });
    }
    std::uint32_t name_number(std::uint32_t hash, std::string_view name) const {
        return by_name.find(hash, [&](std::uint32_t i) { return symbols[i].name == name; });
    }
    std::string where(std::uint32_t i) const {
        return fmt::format("{}:{}", sources[origins[i].source], origins[i].line);
    }
    void reserve_more(std::size_t n);
    std::string take(const Staged& s, std::uint32_t source, bool copy_name);
    void take_all(std::span<const Staged> batch, std::uint32_t source, const std::string& path,
                  bool copy_names, std::vector<SymbolWarning>& warnings);
    std::vector<SymbolWarning> add(std::string_view text, const std::string& path, bool copy_names);
};

}  // namespace korvelin
