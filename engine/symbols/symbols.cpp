#include "symbols.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "fields.hpp"
#include "pages.hpp"
#include "text.hpp"

// std::thread, which some thread models of mingw-w64's libstdc++ lack.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define KORVELIN_SYMBOL_THREADS 1
#endif

namespace korvelin {
namespace {

// A line refused; add_text() adds the file and line number.
struct Refused {
    std::string reason;
};

// ---- Text ------------------------------------------------------------------------------------

// What each byte can be in a symbol line, as bits, so that every test of a byte is one look-up.
enum CharClass : std::uint8_t { BLANK = 1, CONTROL = 2, HEX = 4, NAME_START = 8, NAME_CHAR = 16 };

constexpr std::array<std::uint8_t, 256> CHAR_CLASSES = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = CONTROL;
    t[0x7F] = CONTROL;
    t['\t'] = BLANK;
    t[' '] = BLANK;
    for (int c = '0'; c <= '9'; ++c) t[c] = HEX | NAME_CHAR;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = NAME_START | NAME_CHAR | (c <= 'f' ? HEX : 0);
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = NAME_START | NAME_CHAR | (c <= 'F' ? HEX : 0);
    t['_'] = t['.'] = NAME_START | NAME_CHAR;
    t['$'] = NAME_CHAR;
    return t;
}();

bool is(char c, std::uint8_t classes) {
    return (CHAR_CLASSES[static_cast<unsigned char>(c)] & classes) != 0;
}

bool blank(char c) {
    return is(c, BLANK);
}

std::string_view skip_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The text up to the first blank; s keeps what follows it, blanks skipped.
std::string_view take_token(std::string_view& s) {
    std::size_t i = 0;
    while (i < s.size() && !blank(s[i])) ++i;
    const std::string_view token = s.substr(0, i);
    s = skip_blanks(s.substr(i));
    return token;
}

bool is_comment(std::string_view s) {
    return s.starts_with('#') || s.starts_with(';') || s.starts_with("//");
}

// A piece of a line fit to quote in a message: the line is checked text by then, but may be
// long.
std::string quoted(std::string_view s) {
    constexpr std::size_t SHOWN = 40;
    if (s.size() <= SHOWN) return fmt::format("'{}'", s);
    std::size_t cut = SHOWN;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // whole chars
    return fmt::format("'{}...' ({} bytes)", s.substr(0, cut), s.size());
}

// Refuses what is not UTF-8 text or holds a control character other than a tab.
void check_text(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x80) {
            if (is(line[i], CONTROL)) {
                throw Refused{
                    fmt::format("control character 0x{:02X} in column {}; a symbol "
                                "file is text",
                                c, i + 1)};
            }
            ++i;
            continue;
        }
        const std::size_t n = utf8_length(line, i);
        if (n == 0) throw Refused{fmt::format("not UTF-8 text in column {}", i + 1)};
        i += n;
    }
}

// ---- Addresses -------------------------------------------------------------------------------

bool has_hex_prefix(std::string_view s) {
    return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// The value of hex digits, or nothing when there are none or another character is among them;
// refused beyond 32 bits (token is the text that the message quotes).
std::optional<std::uint32_t> hex_value(std::string_view digits, std::string_view token) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : digits) {
        if (!is(c, HEX)) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (v > 0xFFFFFFFFu) {
            if (!std::all_of(digits.begin(), digits.end(), [](char d) { return is(d, HEX); }))
                return std::nullopt;
            throw Refused{fmt::format("address {} is outside 32 bits", quoted(token))};
        }
    }
    return static_cast<std::uint32_t>(v);
}

// A token that is an address in hex with an optional 0x, or nothing.
std::optional<std::uint32_t> plain_address(std::string_view token) {
    return hex_value(has_hex_prefix(token) ? token.substr(2) : token, token);
}

// ---- Names -----------------------------------------------------------------------------------

bool name_start(char c) {
    return is(c, NAME_START);
}

bool name_char(char c) {
    return is(c, NAME_CHAR);
}

std::string character_text(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return "a character outside ASCII";
    return fmt::format("'{}'", c);
}

// The address whose generated name this is ("func_0x%08X" or "label_0x%08X"), if any.
std::optional<std::uint32_t> generated_address(std::string_view name) {
    for (const std::string_view prefix : {"func_0x", "label_0x"}) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view digits = name.substr(prefix.size());
        if (digits.size() != 8) return std::nullopt;
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
            return std::nullopt;
        return hex_value(digits, digits);
    }
    return std::nullopt;
}

void check_name(std::string_view name, std::uint32_t address) {
    if (std::string problem = label_name_problem(name, address); !problem.empty()) {
        throw Refused{std::move(problem)};
    }
}

// ---- Lines -----------------------------------------------------------------------------------

struct LineSymbol {
    std::string_view name;  // first, so that the fields pack into 24 bytes
    std::uint32_t address;
    SymbolKind kind;
};

// The headings that open the sections of a GNU ld map, any of which can be its first line.
constexpr std::array<std::string_view, 6> LD_MAP_HEADINGS = {
    "Archive member included to satisfy reference by file (symbol)",
    "As-needed library included to satisfy reference by file (symbol)",
    "Discarded input sections",
    "Allocating common symbols",
    "Memory Configuration",
    "Linker script and memory map",
};

bool is_ld_heading(std::string_view s) {
    return std::find(LD_MAP_HEADINGS.begin(), LD_MAP_HEADINGS.end(), trim_end(s)) !=
           LD_MAP_HEADINGS.end();
}

// An ld map's symbol line is "0xADDRESS NAME" after blanks. Its other lines with an address
// first say more after it ("0x… 0x40 file.o", "0x… . = ALIGN (4)") or name no symbol.
std::optional<LineSymbol> ld_map_line(std::string_view s) {
    const std::string_view address = take_token(s);
    const std::string_view name = take_token(s);
    if (!has_hex_prefix(address) || name.empty() || !s.empty() ||
        (name[0] >= '0' && name[0] <= '9'))
        return std::nullopt;
    const std::optional<std::uint32_t> value = hex_value(address.substr(2), address);
    if (!value) return std::nullopt;
    check_name(name, *value);
    return LineSymbol{name, *value, SymbolKind::any};
}

// The kind a symbol_addrs comment gives: its type attribute, if any.
SymbolKind kind_from_attributes(std::string_view s) {
    while (!s.empty()) {
        const std::string_view attribute = take_token(s);
        if (!attribute.starts_with("type:")) continue;
        const std::string_view type = attribute.substr(5);
        if (type == "func") return SymbolKind::function;
        if (type == "label" || type == "jtbl_label") return SymbolKind::label;
        return SymbolKind::data;  // data, jtbl, the C types and struct names
    }
    return SymbolKind::any;
}

// "NAME = 0xADDRESS;" and an optional comment, its attributes read when it begins with "//".
LineSymbol symbol_addrs_line(std::string_view s, std::size_t equals) {
    const std::string_view name = trim_end(s.substr(0, equals));
    if (name.empty()) throw Refused{"no name before '='"};
    std::string_view rest = skip_blanks(s.substr(equals + 1));
    const std::size_t semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) {
        throw Refused{"a symbol_addrs line is 'NAME = 0xADDRESS;' and ';' is missing"};
    }
    const std::string_view address = trim_end(rest.substr(0, semicolon));
    const std::optional<std::uint32_t> value =
        has_hex_prefix(address) ? hex_value(address.substr(2), address) : std::nullopt;
    if (!value) throw Refused{fmt::format("{} is not a 0x hex address", quoted(address))};
    check_name(name, *value);
    rest = skip_blanks(rest.substr(semicolon + 1));
    if (!rest.empty() && !is_comment(rest)) {
        throw Refused{fmt::format("{} after ';' is not a comment", quoted(rest))};
    }
    const SymbolKind kind =
        rest.starts_with("//") ? kind_from_attributes(rest.substr(2)) : SymbolKind::any;
    return {name, *value, kind};
}

// "ADDRESS NAME" and an optional comment.
LineSymbol plain_map_line(std::string_view s) {
    std::string_view rest = s;
    const std::string_view address = take_token(rest);
    const std::optional<std::uint32_t> value = plain_address(address);
    if (!value) {
        throw Refused{
            fmt::format("{} is no symbol line: expected 'ADDRESS NAME', "
                        "'NAME = 0xADDRESS;' or an ld map's '0xADDRESS NAME'",
                        quoted(s))};
    }
    if (rest.empty() || is_comment(rest)) throw Refused{"no name after the address"};
    const std::string_view name = take_token(rest);
    check_name(name, *value);
    if (!rest.empty() && !is_comment(rest)) {
        throw Refused{fmt::format("{} after the name is not a comment", quoted(rest))};
    }
    return {name, *value, SymbolKind::any};
}

// Reads the lines of one file in turn; the first line of text tells whether it is an ld map.
class LineReader {
  public:
    LineReader() = default;
    // A reader of lines after the first line of text, which told whether this is an ld map.
    explicit LineReader(bool ld_map) : kind_known_(true), ld_map_(ld_map) {}

    std::optional<LineSymbol> read(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        check_text(line);
        const std::string_view s = skip_blanks(line);
        if (s.empty() || is_comment(s)) return std::nullopt;
        if (!kind_known_) {
            kind_known_ = true;
            ld_map_ = is_ld_heading(s);
        }
        if (ld_map_) return ld_map_line(s);
        if (const std::size_t equals = s.find('='); equals != std::string_view::npos) {
            return symbol_addrs_line(s, equals);
        }
        return plain_map_line(s);
    }

  private:
    bool kind_known_ = false;
    bool ld_map_ = false;
};

// ---- Storage ---------------------------------------------------------------------------------

// The table's large arrays (the symbols, their origins and the two indexes, a few MiB for
// 100,000 names) on huge pages (pages.hpp). Against malloc, measured on the 100,000-name
// benchmark map (hyperfine, 60 runs, fastest run): 39.2 against 35.6 ms for the whole run, page
// faults 3,760 against 2,220, 2026-12-18.
template <typename T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <typename U>
    explicit PageAllocator(const PageAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_pages(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { free_pages(p, n * sizeof(T)); }
    bool operator==(const PageAllocator&) const = default;
};

template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

// Names copied into large blocks that never move, so that the views in the symbols stay valid
// and a million names cost a few allocations instead of a million.
class NameStore {
  public:
    std::string_view keep(std::string_view name) {
        if (name.size() > room_) {
            const std::size_t size = std::max(BLOCK, name.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            next_ = blocks_.back().get();
            room_ = size;
        }
        std::memcpy(next_, name.data(), name.size());
        const std::string_view kept(next_, name.size());
        next_ += name.size();
        room_ -= name.size();
        return kept;
    }

  private:
    static constexpr std::size_t BLOCK = std::size_t{1} << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
};

// An open-addressing hash index from keys to symbol numbers: each slot holds a key's 32-bit
// hash and its number + 1 (0 = empty), probed linearly, at most half full. A look-up costs one
// cache miss in the slots and a comparison of the key only when the hashes match. Measured
// against std::unordered_map in the same table (GCC 12, -O3, names "FUN_xxxxxxxx"): 19 against
// 23 ms for 100,000 lines, 335 against 450 ms and 77 against 139 MiB for a million.
class FlatIndex {
  public:
    // The number stored under a key of this hash for which same(number) holds, or NONE.
    template <typename Same>
    std::uint32_t find(std::uint32_t hash, Same same) const {
        if (slots_.empty()) return NONE;
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return NONE;
            if (static_cast<std::uint32_t>(slot >> 32) == hash &&
                same(static_cast<std::uint32_t>(slot) - 1))
                return static_cast<std::uint32_t>(slot) - 1;
        }
    }
    // Stores a number for a key known to be absent.
    void insert(std::uint32_t hash, std::uint32_t number) {
        if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1);
        place(std::uint64_t{hash} << 32 | (number + 1));
        ++count_;
    }
    // Asks for the slot where a look-up of this hash begins, ahead of the look-up.
    void prefetch(std::uint32_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask()]);
    }
    // Makes room for n keys in all.
    void reserve(std::size_t n) {
        if (2 * n > slots_.size()) grow(n);
    }

    static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);

  private:
    std::size_t mask() const { return slots_.size() - 1; }
    void place(std::uint64_t slot) {
        std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask();
        while (slots_[i] != 0) i = (i + 1) & mask();
        slots_[i] = slot;
    }
    void grow(std::size_t n) {
        PageVector<std::uint64_t> old(std::bit_ceil(std::max<std::size_t>(16, 2 * n)), 0);
        old.swap(slots_);
        for (const std::uint64_t slot : old)
            if (slot != 0) place(slot);
    }
    PageVector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

std::uint32_t address_hash(std::uint32_t x) {
    // A 32-bit integer mixer: every input bit reaches the low bits that pick the slot. Each step
    // can be undone, so equal hashes mean equal addresses.
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

std::uint32_t name_hash(std::string_view name) {
    const std::size_t h = std::hash<std::string_view>{}(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::string label_name_problem(std::string_view name, std::uint32_t address) {
    if (name.empty()) return "the name is empty";
    if (name.size() > MAX_NAME_LENGTH) {
        return fmt::format("a name of {} bytes is longer than the {} a label may have", name.size(),
                           MAX_NAME_LENGTH);
    }
    if (!name_start(name[0])) {
        return fmt::format("name {} cannot be a label: it must begin with a letter, '_' or '.'",
                           quoted(name));
    }
    if (const auto bad = std::find_if_not(name.begin(), name.end(), name_char); bad != name.end()) {
        return fmt::format("name {} cannot be a label: {} is not a letter, digit, '_', '.' or '$'",
                           quoted(name), character_text(*bad));
    }
    if (name == ".") return "name '.' cannot be a label";
    if (name.size() == 2 && std::find(REGS.begin(), REGS.end(), name) != REGS.end()) {
        return fmt::format("name {} cannot be a label: it is a register name", quoted(name));
    }
    if (const std::optional<std::uint32_t> other = generated_address(name);
        other && *other != address) {
        return fmt::format("name {} is the generated name of 0x{:08X}, not a name for 0x{:08X}",
                           quoted(name), *other, address);
    }
    return {};
}

SymbolFileError::SymbolFileError(std::string path, std::size_t line, std::string reason)
    : std::runtime_error(fmt::format("{}:{}: {}", path, line, reason)),
      path_(std::move(path)),
      line_(line),
      reason_(std::move(reason)) {}

std::string SymbolWarning::text() const {
    return fmt::format("{}:{}: {}", path, line, reason);
}

// A line's symbol and the hash of its name, read ahead of being taken.
struct Staged {
    LineSymbol symbol;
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
    PageVector<Symbol> symbols;  // in the order read
    PageVector<Origin> origins;
    std::vector<std::string> sources;
    // The files read by add_file(), kept whole so that their symbols' names can point into
    // them instead of into copies: on the 100,000-name benchmark map, 35.6 against 34.5 ms for
    // the whole run (fastest of 60), page faults 2,220 against 1,950, 2026-12-18.
    std::vector<std::vector<std::uint8_t>> files;
    NameStore names;  // the names of add_text(), whose text the caller keeps
    FlatIndex by_address;
    FlatIndex by_name;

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

std::vector<SymbolWarning> SymbolTable::add_file(const std::string& path, SpecialFiles special) {
    const std::vector<std::uint8_t>& bytes = impl_->files.emplace_back(read_file(path, special));
    return impl_->add({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, path, false);
}

std::vector<SymbolWarning> SymbolTable::add_text(std::string_view text, const std::string& path) {
    return impl_->add(text, path, true);
}

namespace {

// Whether the first line of text (neither blank nor a comment) opens an ld map, as LineReader
// finds it. Which kind it tells the lines after a refused line does not matter: reading ends
// at a refused line.
bool opens_ld_map(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view s = skip_blanks(line);
        if (!s.empty() && !is_comment(s)) return is_ld_heading(s);
    }
    return false;
}

// Lines read into staged symbols: a whole piece of a file, or a batch of it.
struct LineRun {
    std::string_view text;           // what is left to read
    std::span<Staged> room;          // for the symbols of its lines, one a line at most
    std::uint32_t lines = 0;         // lines read, counted from the run's start
    std::size_t staged = 0;          // symbols in room, line numbers counted the same way
    std::optional<Refused> refused;  // of the last line read, which ends the run

    std::span<Staged> symbols() { return room.first(staged); }
    // Reads until the text ends, room is full or a line is refused.
    void read(LineReader& reader) {
        while (staged < room.size() && !text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            ++lines;
            try {
                if (const std::optional<LineSymbol> s = reader.read(line)) {
                    room[staged++] = {*s, lines, name_hash(s->name)};
                }
            } catch (Refused& e) {
                refused = std::move(e);
                return;
            }
        }
    }
};

// Files from PARALLEL_BYTES on are read in pieces of at least PIECE_BYTES on up to MAX_THREADS
// threads, each piece ending at a line end; their symbols are then taken in order, the first
// piece's while the threads still read. They are staged in one array of a symbol per line,
// which huge pages back (see allocate_pages()): grown piece by piece, the pieces' arrays first
// touched twice the memory page by page and more than doubled the page faults. On the
// 100,000-name benchmark map (2 MB), whole run, 80 runs: 35.9 against 31.4 ms mean, fastest
// 33.3 against 30.0 ms, 2026-12-18.
constexpr std::size_t PARALLEL_BYTES = std::size_t{1} << 19;
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 17;
constexpr unsigned MAX_THREADS = 8;

// Pieces of text, each with room for a symbol a line in `staged`, which is sized to fit.
std::vector<LineRun> pieces_of(std::string_view text, PageVector<Staged>& staged) {
    const std::size_t count = std::min<std::size_t>(
        {std::thread::hardware_concurrency(), MAX_THREADS, text.size() / PIECE_BYTES});
    std::vector<LineRun> pieces;
    pieces.reserve(count);
    while (!text.empty()) {
        const std::size_t left = count - pieces.size();
        std::size_t end = left <= 1 ? text.size() : text.find('\n', text.size() / left);
        end = end == std::string_view::npos ? text.size() : std::min(end + 1, text.size());
        pieces.push_back({});
        pieces.back().text = text.substr(0, end);
        text.remove_prefix(end);
    }
    std::vector<std::size_t> lines;
    for (const LineRun& p : pieces)
        lines.push_back(static_cast<std::size_t>(std::count(p.text.begin(), p.text.end(), '\n')) +
                        1);
    staged.resize(std::accumulate(lines.begin(), lines.end(), std::size_t{0}));
    std::span<Staged> room = staged;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].room = room.first(lines[i]);
        room = room.subspan(lines[i]);
    }
    return pieces;
}

}  // namespace

// Lines are read BATCH at a time, or a piece on a thread of its own, and their symbols then
// taken, so that take_all() can look ahead. A line refused while reading waits until the
// symbols before it are taken, since one of them may be refused first.
std::vector<SymbolWarning> SymbolTable::Impl::add(std::string_view text, const std::string& path,
                                                  bool copy_names) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    reserve_more(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    const auto source = static_cast<std::uint32_t>(sources.size());
    sources.push_back(path);
    std::vector<SymbolWarning> warnings;
    std::uint32_t before = 0;  // lines of the runs taken
    const auto take_run = [&](LineRun& run) {
        for (Staged& s : run.symbols()) s.line += before;
        take_all(run.symbols(), source, path, copy_names, warnings);
        if (run.refused) throw SymbolFileError(path, before + run.lines, run.refused->reason);
        before += run.lines;
    };
#ifdef KORVELIN_SYMBOL_THREADS
    if (text.size() >= PARALLEL_BYTES && std::thread::hardware_concurrency() > 1) {
        PageVector<Staged> staged;
        std::vector<LineRun> pieces = pieces_of(text, staged);
        const bool ld_map = opens_ld_map(text);
        std::vector<std::exception_ptr> failures(pieces.size());
        // Joined on the way out, also when a symbol is refused while the others still read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            try {
                threads.emplace_back([&piece = pieces[i], &failure = failures[i], ld_map] {
                    try {
                        LineReader reader(ld_map);
                        piece.read(reader);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                break;  // no more threads: the pieces left are read here
            }
        }
        // The first piece is taken while the threads still read the others.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 && i <= threads.size()) {
                threads[i - 1].join();
            } else {
                LineReader reader(ld_map);
                pieces[i].read(reader);
            }
            if (failures[i]) std::rethrow_exception(failures[i]);
            take_run(pieces[i]);
        }
        return warnings;
    }
#endif
    constexpr std::size_t BATCH = 256;
    LineReader reader;
    std::array<Staged, BATCH> room;
    LineRun batch{text, room, 0, 0, {}};
    while (!batch.text.empty()) {
        batch.read(reader);
        take_run(batch);
        batch.lines = 0;
        batch.staged = 0;
    }
    return warnings;
}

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
        if (l.address < 0 || l.address > 0xFFFFFFFF) continue;
        const auto address = static_cast<std::uint32_t>(l.address);
        if (symbols && symbols->find(address)) continue;
        generated.push_back(fmt::format("{}_0x{:08X}", l.called ? "func" : "label", address));
        entries.push_back({address, SymbolKind::any, generated.back()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    std::vector<const Symbol*> sorted;
    sorted.reserve(entries.size());
    for (const Symbol& e : entries) sorted.push_back(&e);
    write_plain_map(path, sorted);
}

std::span<const Symbol> all_symbols(const SymbolTable& symbols) {
    return symbols.all();
}

char* put_symbol_name(char* out, std::int64_t target, const SymbolTable& symbols) {
    if (target < 0 || target > 0xFFFFFFFF) return nullptr;
    const Symbol* s = symbols.find(static_cast<std::uint32_t>(target));
    if (!s) return nullptr;
    std::memcpy(out, s->name.data(), s->name.size());
    return out + s->name.size();
}

}  // namespace korvelin
