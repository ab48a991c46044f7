/*
 * Takes staged names into the table in order, passing over, warning of or refusing those that
 * clash, and answers look-ups by address and by name. A reading runs begin(), then take_all() for
 * its batches, then finish(), while its FileReading gathers the warnings and counts that finish()
 * returns. Symbols lie in one array in the order taken, origins runs parallel to it, and both
 * indexes hold positions in it, so a symbol's position must not change once it is indexed. A
 * refused name ends the reading with an exception, and the symbols taken before it stay.
 */
#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "detail/symbol_table_impl.hpp"

namespace korvelin {

using detail::address_hash;
using detail::FlatIndex;
using detail::LineSymbol;
using detail::LineUse;
using detail::name_hash;
using detail::quoted;
using detail::Refused;

// The base class is initialised before the members, so the message is formatted while path and
// reason still hold their text.
SymbolFileError::SymbolFileError(std::string path, std::size_t line, std::string reason)
    : std::runtime_error(fmt::format("{}:{}: {}", path, line, reason)),
      path_(std::move(path)),
      line_(line),
      reason_(std::move(reason)) {}

std::string SymbolWarning::text() const {
    return fmt::format("{}:{}: {}", path, line, reason);
}

// Room for n more symbols: the arrays grow by half at least, so that reading a file piece by
// piece copies each a few times only; the indexes, which double as they grow, by what is asked.
void SymbolTable::Impl::reserve_more(std::size_t n) {
    const std::size_t wanted = symbols.size() + n;
    if (wanted <= symbols.capacity()) return;
    // With 900 symbols in a capacity of 1,000, asking for 200 more gives max(1100, 1500) = 1,500
    // places in the arrays, but 1,100 in the indexes.
    const std::size_t room = std::max(wanted, symbols.capacity() + symbols.capacity() / 2);
    symbols.reserve(room);
    origins.reserve(room);
    by_address.reserve(wanted);
    by_name.reserve(wanted);
}

namespace {

void count_passed(FileReading::Passed& passed, const Staged& s) {
    if (passed.count++ == 0) {
        passed.first_line = s.line;
        passed.first_name = s.symbol.name;
    }
}

}  // namespace

// Adds a checked name; returns a warning text or an empty one, refuses a name of two addresses.
std::string SymbolTable::Impl::take(const Staged& s, FileReading& r) {
    const LineSymbol& sym = s.symbol;
    // The uses that add nothing return here, before either index is looked at.
    switch (sym.use) {
        case LineUse::take:
        case LineUse::take_unless_duplicated:
            break;
        case LineUse::ignored:
            return {};
        case LineUse::other_segment: {
            count_passed(r.other_segments, s);
            // For this use sym.name holds the segment's name. Each segment is listed once, in the
            // order first met, while the count goes up for every symbol.
            std::vector<std::string>& seen = r.other_segments.segments;
            if (std::find(seen.begin(), seen.end(), sym.name) == seen.end())
                seen.emplace_back(sym.name);
            return {};
        }
        case LineUse::demangled:
            count_passed(r.demangled, s);
            return {};
    }
    const bool quiet = sym.use == LineUse::take_unless_duplicated;
    // The name is looked up before the address, or a repeated pair would be warned of as a second
    // name. With 'start' at 0x1000 in the table, 'start' at 0x1000 again is dropped silently, and
    // 'start' at 0x2000 is refused unless quiet.
    if (const std::uint32_t named = name_number(s.name_hash, sym.name); named != FlatIndex::NONE) {
        const Symbol& first = symbols[named];
        if (first.address == sym.address || quiet) return {};  // the same pair again
        throw Refused{fmt::format("name '{}' is already the name of 0x{:08X} ({})", sym.name,
                                  first.address, where(named))};
    }
    // The address look-up is given the hash alone, so it relies on different addresses having
    // different hashes.
    const std::uint32_t hash = address_hash(sym.address);
    // The first name of an address wins. The later one is not indexed either, so it can still be
    // taken at another address further on.
    if (const std::uint32_t i = address_number(hash); i != FlatIndex::NONE) {
        if (quiet) return {};
        return fmt::format("0x{:08X} already has the name '{}' ({}); '{}' is not used", sym.address,
                           symbols[i].name, where(i), sym.name);
    }
    const auto number = static_cast<std::uint32_t>(symbols.size());
    // Without copy_names the stored name points into the text being read, which must then live as
    // long as the symbol; add_file() keeps the file's bytes for that.
    symbols.push_back({sym.address, sym.kind, r.copy_names ? names.keep(sym.name) : sym.name});
    origins.push_back({r.source, s.line});
    index_address(hash, number);
    by_name.insert(s.name_hash, number);
    return {};
}

// Takes the symbols of a batch in order. The look-ups land on random slots, each a cache miss,
// so the slots of the symbol PREFETCH_AHEAD places on are asked for first and the misses
// overlap instead of following one another.
void SymbolTable::Impl::take_all(std::span<const Staged> batch, FileReading& r) {
    constexpr std::size_t PREFETCH_AHEAD = 8;
    // Room is made as if the whole batch were taken, so the symbol array does not move inside the
    // loop.
    reserve_more(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i + PREFETCH_AHEAD < batch.size()) {
            by_name.prefetch(batch[i + PREFETCH_AHEAD].name_hash);
            by_address.prefetch(address_hash(batch[i + PREFETCH_AHEAD].symbol.address));
        }
        try {
            std::string warning = take(batch[i], r);
            if (!warning.empty()) r.warnings.push_back({r.path, batch[i].line, std::move(warning)});
        } catch (Refused& e) {
            // Refused carries only a reason; the path and line are added here. finish() is then
            // not reached, so the warnings gathered in r are not returned.
            throw SymbolFileError(r.path, batch[i].line, std::move(e.reason));
        }
    }
}

FileReading SymbolTable::Impl::begin(const std::string& path, bool copy_names) {
    const auto source = static_cast<std::uint32_t>(sources.size());
    sources.push_back(path);
    // The reader gets the segment as it stands now, so choose_segment() must come before the file
    // or text is added.
    return FileReading{source, path, copy_names, detail::LineReader(segment), 0, {}, {}, {}};
}

std::vector<SymbolWarning> SymbolTable::Impl::finish(FileReading& r) const {
    // The warnings are moved out of r, so a reading is finished once. The summaries follow the
    // warnings of single lines, even when their first line comes earlier.
    std::vector<SymbolWarning> warnings = std::move(r.warnings);
    if (const FileReading::Passed& d = r.demangled; d.count > 0) {
        warnings.push_back(
            {r.path, d.first_line,
             fmt::format("{} is a demangled C++ name, which is no label; {} such {} not used "
                         "(a map of a program linked with --no-demangle has their labels)",
                         quoted(d.first_name), d.count, d.count == 1 ? "name is" : "names are")});
    }
    if (const FileReading::Passed& o = r.other_segments; o.count > 0) {
        std::string listed;
        for (const std::string& n : o.segments)
            fmt::format_to(std::back_inserter(listed), "{}{}", listed.empty() ? "" : ", ",
                           quoted(n));
        warnings.push_back(
            {r.path, o.first_line,
             fmt::format("{} {} of {} {} {} not used: {}", o.count, o.count == 1 ? "name" : "names",
                         o.segments.size() == 1 ? "segment" : "segments", listed,
                         o.count == 1 ? "is" : "are",
                         segment.empty()
                             ? "no segment was chosen"
                             : fmt::format("the chosen segment is {}", quoted(segment)))});
    }
    return warnings;
}

// Must run while the old text is still alive. The indexes stay right, as positions and characters
// do not change; count may not exceed the number of symbols, or the start would wrap round.
void SymbolTable::Impl::copy_names_of_last(std::size_t count) {
    for (std::size_t i = symbols.size() - count; i < symbols.size(); ++i)
        symbols[i].name = names.keep(symbols[i].name);
}

SymbolTable::SymbolTable() : impl_(std::make_unique<Impl>()) {}
SymbolTable::~SymbolTable() = default;
// Moving hands over the Impl itself, so pointers to symbols stay good, but the table moved from
// has none and can only be assigned to or destroyed.
SymbolTable::SymbolTable(SymbolTable&&) noexcept = default;
SymbolTable& SymbolTable::operator=(SymbolTable&&) noexcept = default;
void SymbolTable::choose_segment(std::string segment) {
    impl_->segment = std::move(segment);
}

// Finds an exact address only. The pointer leads into the symbol array and holds until a later
// addition makes that array grow.
const Symbol* SymbolTable::find(std::uint32_t address) const {
    const std::uint32_t i = impl_->address_number(address_hash(address));
    return i == FlatIndex::NONE ? nullptr : &impl_->symbols[i];
}

const std::uint32_t* SymbolTable::address_of(std::string_view name) const {
    // Not even hashed for a table without names: the signature matcher asks for each of the
    // 20,000 names of the bench's candidates and calls, 0.5 ms of hashing.
    if (impl_->symbols.empty()) return nullptr;
    const std::uint32_t i = impl_->name_number(name_hash(name), name);
    // A pointer, so that a symbol at address 0 differs from a name not found.
    return i == FlatIndex::NONE ? nullptr : &impl_->symbols[i].address;
}

std::size_t SymbolTable::size() const {
    return impl_->symbols.size();
}

std::span<const Symbol> SymbolTable::all() const {
    return impl_->symbols;
}

std::vector<const Symbol*> SymbolTable::sorted() const {
    std::vector<const Symbol*> out;
    out.reserve(impl_->symbols.size());
    for (const Symbol& s : impl_->symbols) out.push_back(&s);
    // No two symbols share an address, as take() sees to, so the order is fully determined without
    // a tie-break.
    std::sort(out.begin(), out.end(),
              [](const Symbol* a, const Symbol* b) { return a->address < b->address; });
    return out;
}

std::span<const Symbol> all_symbols(const SymbolTable& symbols) {
    return symbols.all();
}

// Returns the end of the name written, with no terminating zero, or nullptr with nothing written.
// The caller provides room for the whole name.
char* put_symbol_name(char* out, std::int64_t target, const SymbolTable& symbols) {
    // Checked before the cast, which would otherwise turn 0x100000010 into 0x10 and find the wrong
    // symbol.
    if (target < 0 || target > 0xFFFFFFFF) return nullptr;
    const Symbol* s = symbols.find(static_cast<std::uint32_t>(target));
    if (!s) return nullptr;
    std::memcpy(out, s->name.data(), s->name.size());
    return out + s->name.size();
}

}  // namespace korvelin
