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
// A large map stages the symbols of many lines at once (see read_slice()): at 32 bytes instead
// of 48, the peak memory of a run with the 100,000-name benchmark map is 18.1 instead of 19.7
// MiB, 2026-12-18.
static_assert(sizeof(Staged) <= 32, "a staged symbol of a large map, kept small");

// The reading of one file (or text) into the table: where its symbols come from, what its
// lines said so far, and the warnings it gives.
struct FileReading {
    std::uint32_t source;  // index into the table's sources
    const std::string& path;
    bool copy_names;                 // the text does not outlive the reading
    detail::LineReader reader;       // read on from one piece of the text to the next
    std::uint32_t lines_before = 0;  // lines of the pieces taken
    std::vector<SymbolWarning> warnings;
    // Lines passed over and counted, each kind summed up in one warning at the first of them.
    struct Passed {
        std::size_t count = 0;
        std::uint32_t first_line = 0;
        std::string first_name;
        std::vector<std::string> segments;  // for lines of other segments
    };
    Passed demangled;
    Passed other_segments;
};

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
    // The listing looks up every branch target and label: most have no name, and stop here.
    // With a map of the 3,282 names the bench's signatures find, the listing of the bench
    // input took 15.05 instead of 15.6 ms (medians of 40 interleaved runs); with 100,000 names
    // it is as fast as before.
    detail::PresenceBits<> named_addresses;

    std::uint32_t address_number(std::uint32_t hash) const {
        if (!named_addresses.may_hold(hash)) return detail::FlatIndex::NONE;
        return by_address.find(hash, [](std::uint32_t) { return true; });
    }
    void index_address(std::uint32_t hash, std::uint32_t number) {
        by_address.insert(hash, number);
        if (!named_addresses.fits(symbols.size())) {
            named_addresses.reset(2 * symbols.size());
            for (const Symbol& s : symbols) named_addresses.add(detail::address_hash(s.address));
        }
        named_addresses.add(hash);
    }
    std::uint32_t name_number(std::uint32_t hash, std::string_view name) const {
        return by_name.find(hash, [&](std::uint32_t i) { return symbols[i].name == name; });
    }
    std::string where(std::uint32_t i) const {
        return fmt::format("{}:{}", sources[origins[i].source], origins[i].line);
    }
    // The segment whose symbol_addrs lines of a segment: attribute are taken; empty: none.
    std::string segment;

    void reserve_more(std::size_t n);
    std::string take(const Staged& s, FileReading& r);
    void take_all(std::span<const Staged> batch, FileReading& r);

    // A new reading of a file or text at path.
    FileReading begin(const std::string& path, bool copy_names);
    // Reads text, whole lines, into the table (symbol_reading.cpp).
    void read_text(std::string_view text, FileReading& r);
    // The warnings of a reading that has ended, its counted lines summed up.
    std::vector<SymbolWarning> finish(FileReading& r) const;
    // Names of the last `count` symbols copied out of text that is not kept.
    void copy_names_of_last(std::size_t count);
};

}  // namespace korvelin
