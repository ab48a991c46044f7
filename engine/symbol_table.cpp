#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "detail/symbol_table_impl.hpp"

namespace korvelin {

using detail::address_hash;
using detail::FlatIndex;
using detail::LineSymbol;
using detail::name_hash;
using detail::Refused;

SymbolFileError::SymbolFileError(std::string path, std::size_t line, std::string reason)
    : std::runtime_error(fmt::format("{}:{}: {}", path, line, reason)),
      path_(std::move(path)),
      line_(line),
      reason_(std::move(reason)) {}

std::string SymbolWarning::text() const {
    return fmt::format("{}:{}: {}", path, line, reason);
}

void SymbolTable::Impl::reserve_more(std::size_t n) {
    // Bounded, so that a file of many blank lines cannot make the table reserve far more than
    // it will hold.
    const std::size_t wanted = symbols.size() + std::min<std::size_t>(n, std::size_t{1} << 22);
    symbols.reserve(wanted);
    origins.reserve(wanted);
    by_address.reserve(wanted);
    by_name.reserve(wanted);
}

// Adds a checked name; returns a warning text or an empty one, refuses a name of two addresses.
std::string SymbolTable::Impl::take(const Staged& s, std::uint32_t source, bool copy_name) {
    const LineSymbol& sym = s.symbol;
    if (const std::uint32_t named = name_number(s.name_hash, sym.name); named != FlatIndex::NONE) {
        const Symbol& first = symbols[named];
        if (first.address == sym.address) return {};  // the same pair again
        throw Refused{fmt::format("name '{}' is already the name of 0x{:08X} ({})", sym.name,
                                  first.address, where(named))};
    }
    const std::uint32_t hash = address_hash(sym.address);
    if (const std::uint32_t i = address_number(hash); i != FlatIndex::NONE) {
        return fmt::format("0x{:08X} already has the name '{}' ({}); '{}' is not used", sym.address,
                           symbols[i].name, where(i), sym.name);
    }
    const auto number = static_cast<std::uint32_t>(symbols.size());
    symbols.push_back({sym.address, sym.kind, copy_name ? names.keep(sym.name) : sym.name});
    origins.push_back({source, s.line});
    by_address.insert(hash, number);
    by_name.insert(s.name_hash, number);
    return {};
}

// Takes the symbols of a batch in order. The look-ups land on random slots, each a cache miss,
// so the slots of the symbol PREFETCH_AHEAD places on are asked for first and the misses
// overlap instead of following one another.
void SymbolTable::Impl::take_all(std::span<const Staged> batch, std::uint32_t source,
                                 const std::string& path, bool copy_names,
                                 std::vector<SymbolWarning>& warnings) {
    constexpr std::size_t PREFETCH_AHEAD = 8;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i + PREFETCH_AHEAD < batch.size()) {
            by_name.prefetch(batch[i + PREFETCH_AHEAD].name_hash);
            by_address.prefetch(address_hash(batch[i + PREFETCH_AHEAD].symbol.address));
        }
        try {
            std::string warning = take(batch[i], source, copy_names);
            if (!warning.empty()) warnings.push_back({path, batch[i].line, std::move(warning)});
        } catch (Refused& e) {
            throw SymbolFileError(path, batch[i].line, std::move(e.reason));
        }
    }
}

SymbolTable::SymbolTable() : impl_(std::make_unique<Impl>()) {}
SymbolTable::~SymbolTable() = default;
SymbolTable::SymbolTable(SymbolTable&&) noexcept = default;
SymbolTable& SymbolTable::operator=(SymbolTable&&) noexcept = default;
const Symbol* SymbolTable::find(std::uint32_t address) const {
    const std::uint32_t i = impl_->address_number(address_hash(address));
    return i == FlatIndex::NONE ? nullptr : &impl_->symbols[i];
}

const std::uint32_t* SymbolTable::address_of(std::string_view name) const {
    const std::uint32_t i = impl_->name_number(name_hash(name), name);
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
    std::sort(out.begin(), out.end(),
              [](const Symbol* a, const Symbol* b) { return a->address < b->address; });
    return out;
}
namespace detail {

char* put_symbol_name(char* out, std::int64_t target, const SymbolTable& symbols) {
    if (target < 0 || target > 0xFFFFFFFF) return nullptr;
    const Symbol* s = symbols.find(static_cast<std::uint32_t>(target));
    if (!s) return nullptr;
    std::memcpy(out, s->name.data(), s->name.size());
    return out + s->name.size();
}

}  // namespace detail

}  // namespace korvelin
