/*
 * Reads compiled MIPS object files, alone or packed in an ar archive, and makes one signature of
 * each usable function: its code bytes, a mask over them and the fields the linker fills in. The
 * archive walk finds the ELF members and gives each to a reader of its own, which checks the
 * header, then loads sections, then symbols, then cuts out the functions and applies the
 * relocations; each step uses what the one before it stored. Input bytes are reached through a
 * bounds-checked view, and a malformed file ends the whole read with a SignatureFileError. Results
 * and skip counts of all members gather in one ObjectSignatures.
 */
#include "object_reader.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "text.hpp"

namespace korvelin {
namespace {

constexpr std::string_view AR_MAGIC = "!<arch>\n";
constexpr std::string_view THIN_AR_MAGIC = "!<thin>\n";
constexpr std::string_view ELF_MAGIC =
    "\x7f"
    "ELF";
// A member's header holds its name in bytes 0 to 15, its size as decimal text in bytes 48 to 57
// and the end mark in bytes 58 and 59; the body follows at once.
constexpr std::size_t AR_HEADER = 60;

// ELF constants of the 32-bit format.
constexpr std::uint16_t ET_REL = 1;
constexpr std::uint16_t EM_MIPS = 8;
constexpr std::uint32_t SHT_PROGBITS = 1;
constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::uint32_t SHT_RELA = 4;
constexpr std::uint32_t SHT_REL = 9;
constexpr std::uint32_t SHF_EXECINSTR = 4;
constexpr std::uint8_t STT_FUNC = 2;
constexpr std::uint8_t STT_SECTION = 3;
// Section indexes from here up are special marks, such as absolute or common symbols, and must not
// be used to index the section list.
constexpr std::uint16_t SHN_LORESERVE = 0xFF00;

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A view of one ELF object whose every read is checked against its size.
class ElfView {
  public:
    ElfView(std::span<const std::uint8_t> data, std::string name)
        : data_(data), name_(std::move(name)) {}

    // Built byte by byte, so the host's byte order and the alignment of the position do not
    // matter: the bytes E8 FF BD 27 give 0x27BDFFE8.
    std::uint32_t u32(std::uint64_t at) const {
        need(at, 4);
        return std::uint32_t{data_[at]} | std::uint32_t{data_[at + 1]} << 8 |
               std::uint32_t{data_[at + 2]} << 16 | std::uint32_t{data_[at + 3]} << 24;
    }
    std::uint16_t u16(std::uint64_t at) const {
        need(at, 2);
        return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    std::uint8_t u8(std::uint64_t at) const {
        need(at, 1);
        return data_[at];
    }
    std::span<const std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) const {
        need(at, n);
        return data_.subspan(at, n);
    }
    // The NUL-terminated text at `at` of a string table of `size` bytes at `table`.
    std::string_view string(std::uint64_t table, std::uint64_t size, std::uint64_t at) const {
        // The position is tested against the table's own size first, and the search for the NUL
        // stays inside the table, so a name cannot run on into whatever follows it in the file.
        if (at >= size) fail("a name lies outside its string table");
        const std::string_view all = text_of(bytes(table, size));
        const std::size_t end = all.find('\0', at);
        if (end == std::string_view::npos) fail("a name has no end in its string table");
        return all.substr(at, end - at);
    }
    [[noreturn]] void fail(std::string_view reason) const {
        throw SignatureFileError(name_, 0, std::string(reason));
    }
    std::uint64_t size() const { return data_.size(); }

  private:
    // Compares by subtraction because at + n could wrap around. With 100 bytes, a read of 4 at 98
    // fails since only 2 are left, while a read of 0 at 100 passes.
    void need(std::uint64_t at, std::uint64_t n) const {
        if (at > data_.size() || n > data_.size() - at) fail("its tables run past its end");
    }
    std::span<const std::uint8_t> data_;
    std::string name_;
};

struct Section {
    std::uint32_t name = 0, type = 0, flags = 0, offset = 0, size = 0, link = 0, info = 0,
                  entsize = 0;
};

// The name is a view into the input bytes or a section-name table within them, so a Symbol must
// not outlive the data it was read from.
struct Symbol {
    std::string_view name;
    std::uint32_t value = 0, size = 0;
    std::uint8_t type = 0;
    std::uint16_t section = 0;
};

// Maps the low byte of a relocation's info word to a field kind. None means there is nothing to
// mask; a type not listed becomes other, so that it is still recorded as a field rather than
// dropped.
std::optional<FieldKind> field_kind(std::uint32_t type) {
    switch (type) {
        case 0:
            return std::nullopt;  // R_MIPS_NONE
        case 1:
            return FieldKind::half16;
        case 2:
            return FieldKind::word32;
        case 3:
            return FieldKind::rel32;
        case 4:
            return FieldKind::jump26;
        case 5:
            return FieldKind::hi16;
        case 6:
            return FieldKind::lo16;
        case 7:
            return FieldKind::gprel16;
        case 8:
            return FieldKind::literal;
        case 9:
            return FieldKind::got16;
        case 10:
            return FieldKind::pc16;
        case 11:
            return FieldKind::call16;
        case 12:
            return FieldKind::gprel32;
        default:
            return FieldKind::other;
    }
}

class ObjectReader {
  public:
    ObjectReader(const ElfView& elf, std::string_view library, std::string_view object)
        : elf_(elf), library_(printable(library)), object_(printable(object)) {}

    // Appends to what earlier members left in out. Sections must be read before symbols, because
    // section symbols take their names from them, and both before the loop, which asks is_code
    // about each symbol.
    void read(ObjectSignatures& out) {
        check_header();
        read_sections();
        read_symbols();
        std::vector<std::size_t> firsts;  // the first signature of each executable section
        std::map<std::uint16_t, std::vector<std::size_t>> by_section;
        for (std::size_t i = 0; i < symbols_.size(); ++i) {
            const Symbol& s = symbols_[i];
            // Drops symbols that are no functions, have no size or lie outside executable
            // sections; these are not counted as skipped.
            if (s.type != STT_FUNC || s.size == 0 || !is_code(s.section)) continue;
            if (!is_signature_name(s.name)) {
                ++out.unusable_names;
                continue;
            }
            const Section& sec = sections_[s.section];
            // Has to come before signature_of, which adds the value to the section's file offset:
            // a function past its section would otherwise take its bytes from a neighbouring part
            // of the file.
            if (s.value > sec.size || s.size > sec.size - s.value) {
                elf_.fail(fmt::format("function {} runs past its section", s.name));
            }
            // Signatures are made of whole instruction words, so a function of 10 bytes, or one
            // that starts at 6, is counted and left out.
            if (s.size % 4 != 0 || s.value % 4 != 0) {
                ++out.partial_words;
                continue;
            }
            by_section[s.section].push_back(i);
        }
        for (auto& [section, funcs] : by_section) {
            std::sort(funcs.begin(), funcs.end(), [&](std::size_t a, std::size_t b) {
                return symbols_[a].value < symbols_[b].value;
            });
            // Remembers where this section's signatures begin. The span over them is taken only
            // after all are pushed, since a push may move the vector's storage; signature i of the
            // span then belongs to funcs[i].
            const std::size_t first = out.signatures.size();
            for (std::size_t i : funcs) out.signatures.push_back(signature_of(symbols_[i]));
            apply_relocations(section, funcs, std::span(out.signatures).subspan(first));
        }
        ++out.objects;
    }

  private:
    void check_header() {
        // The size test stands first: 52 bytes is the whole 32-bit ELF header, so the fixed
        // positions read below and in read_sections all lie inside the file.
        if (elf_.size() < 52 || text_of(elf_.bytes(0, 4)) != ELF_MAGIC)
            elf_.fail("expected an ELF object");
        // Byte 4 is the word size (1 for 32-bit), byte 5 the byte order (1 for little-endian) and
        // the half at 18 the machine.
        if (elf_.u8(4) != 1 || elf_.u8(5) != 1 || elf_.u16(18) != EM_MIPS)
            elf_.fail("expected a 32-bit little-endian MIPS ELF object");
        if (elf_.u16(16) != ET_REL)
            elf_.fail("expected a relocatable ELF object (.o), not a linked file");
    }

    void read_sections() {
        const std::uint32_t shoff = elf_.u32(32);
        const std::uint16_t entsize = elf_.u16(46);
        const std::uint16_t count = elf_.u16(48);
        if (count && entsize < 40) elf_.fail("its section headers are too small");
        for (std::uint16_t i = 0; i < count; ++i) {
            // Computed in 64 bits, so that a large table offset cannot wrap around to a valid
            // position; the reads that follow then reject it.
            const std::uint64_t at = std::uint64_t{shoff} + std::uint64_t{i} * entsize;
            Section s{.name = elf_.u32(at),
                      .type = elf_.u32(at + 4),
                      .flags = elf_.u32(at + 8),
                      .offset = elf_.u32(at + 16),
                      .size = elf_.u32(at + 20),
                      .link = elf_.u32(at + 24),
                      .info = elf_.u32(at + 28),
                      .entsize = elf_.u32(at + 36)};
            // Called for its bounds check alone. Only sections with program bytes are tested here;
            // the string, symbol and relocation tables are checked as they are read.
            if (s.type == SHT_PROGBITS) elf_.bytes(s.offset, s.size);
            sections_.push_back(s);
        }
        const std::uint16_t names = elf_.u16(50);
        // An index outside the list leaves section_names_ empty, and section_name then returns an
        // empty name instead of failing.
        if (names < sections_.size()) section_names_ = sections_[names];
    }

    std::string_view section_name(std::uint16_t index) const {
        if (index >= sections_.size() || section_names_.size == 0) return {};
        return elf_.string(section_names_.offset, section_names_.size, sections_[index].name);
    }

    void read_symbols() {
        for (const Section& s : sections_) {
            if (s.type != SHT_SYMTAB) continue;
            // A step of at least 16 bytes also guarantees that the loop below moves forward; an
            // entry size of 0 would never end it.
            if (s.entsize < 16 || s.link >= sections_.size())
                elf_.fail("its symbol table is malformed");
            // Points into sections_, which must not grow after this.
            symtab_ = &s;
            const Section& strings = sections_[s.link];
            for (std::uint64_t at = s.offset; at + 16 <= std::uint64_t{s.offset} + s.size;
                 at += s.entsize) {
                // The low four bits of the info byte are the type and the high four the binding,
                // so a global function, 0x12, and a local one, 0x02, both give STT_FUNC.
                Symbol sym{.name = elf_.string(strings.offset, strings.size, elf_.u32(at)),
                           .value = elf_.u32(at + 4),
                           .size = elf_.u32(at + 8),
                           .type = static_cast<std::uint8_t>(elf_.u8(at + 12) & 0xF),
                           .section = elf_.u16(at + 14)};
                if (sym.type == STT_SECTION) sym.name = section_name(sym.section);
                // Every entry is kept, even the empty first one, because relocations refer to
                // symbols by their index in this table.
                symbols_.push_back(sym);
            }
            return;  // an object has one symbol table
        }
    }

    bool is_code(std::uint16_t section) const {
        return section != 0 && section < SHN_LORESERVE && section < sections_.size() &&
               sections_[section].type == SHT_PROGBITS &&
               (sections_[section].flags & SHF_EXECINSTR);
    }

    // The mask starts as 0xFF for each byte, so the whole code counts until apply_relocations has
    // mask_field treat the relocated fields.
    Signature signature_of(const Symbol& s) const {
        const Section& sec = sections_[s.section];
        const auto code = elf_.bytes(std::uint64_t{sec.offset} + s.value, s.size);
        Signature sig;
        sig.name = std::string(s.name);
        sig.library = library_;
        sig.object = object_;
        sig.bytes.assign(code.begin(), code.end());
        sig.mask.assign(code.size(), 0xFF);
        return sig;
    }

    // The function of `funcs` (sorted by address) that holds `offset` of the section, or none.
    static std::optional<std::size_t> holder(const std::vector<const Symbol*>& funcs,
                                             std::uint32_t offset) {
        // Finds the first function that starts after the offset; the one before it is the only
        // candidate. With functions at 0 and 0x40, each 0x20 long, offset 0x48 gives the second,
        // while 0x30 lies in the gap and gives none.
        auto it = std::upper_bound(funcs.begin(), funcs.end(), offset,
                                   [](std::uint32_t o, const Symbol* f) { return o < f->value; });
        if (it == funcs.begin()) return std::nullopt;
        --it;
        if (offset - (*it)->value >= (*it)->size) return std::nullopt;
        return static_cast<std::size_t>(it - funcs.begin());
    }

    // The name of what a relocation refers to: its symbol, or for a local jump the function
    // of the section it lands on.
    std::string target_name(const Symbol& sym, FieldKind kind, std::uint32_t word) const {
        if (sym.type == STT_SECTION && kind == FieldKind::jump26) {
            // The low 26 bits of a jump count words, so they are shifted by 2 to give a byte
            // offset: 0x0C000010 leads to 0x40. A function must start exactly there, or the target
            // stays unnamed.
            const std::uint32_t to = (word & 0x03FFFFFFu) << 2;
            for (const Symbol& f : symbols_) {
                if (f.type == STT_FUNC && f.section == sym.section && f.value == to)
                    return printable(f.name);
            }
            return {};
        }
        return printable(sym.name);
    }

    // Expects sigs and funcs in the same order, sorted by address: holder searches that order and
    // returns an index used for both.
    void apply_relocations(std::uint16_t section, const std::vector<std::size_t>& funcs,
                           std::span<Signature> sigs) {
        std::vector<const Symbol*> sorted;
        for (std::size_t i : funcs) sorted.push_back(&symbols_[i]);
        const Section& code = sections_[section];
        for (const Section& r : sections_) {
            // A relocation section names the section it applies to in info. There may be several
            // for one section, and all are gone through.
            if ((r.type != SHT_REL && r.type != SHT_RELA) || r.info != section) continue;
            // A REL entry has 8 bytes, a RELA entry the same two words and a 4-byte addend, which
            // is not read here. An entry size of 0 falls back to this length, and a larger one is
            // stepped over in full.
            const std::uint32_t step = r.type == SHT_REL ? 8 : 12;
            if (r.entsize && r.entsize < step) elf_.fail("its relocation table is malformed");
            const std::uint32_t entsize = r.entsize ? r.entsize : step;
            for (std::uint64_t at = r.offset; at + step <= std::uint64_t{r.offset} + r.size;
                 at += entsize) {
                const std::uint32_t offset = elf_.u32(at);
                const std::uint32_t info = elf_.u32(at + 4);
                const auto kind = field_kind(info & 0xFF);
                // Skips entries that mask nothing and those with fewer than 4 bytes of the section
                // left, since a whole word is read at the offset below. Entries between functions
                // are skipped next.
                if (!kind || offset > code.size || code.size - offset < 4) continue;
                const auto f = holder(sorted, offset);
                if (!f) continue;
                Signature& sig = sigs[*f];
                // Instruction fields sit in whole words; a field off a word boundary (data in
                // the code) masks the whole word it starts in.
                const std::uint32_t at_fn = (offset - sorted[*f]->value) & ~3u;
                // For a function at 0x40, offset 0x4A is 10 bytes in: at_fn is rounded down to 8
                // and the kind becomes other.
                const FieldKind field = (offset - sorted[*f]->value) % 4 ? FieldKind::other : *kind;
                const std::uint32_t word = elf_.u32(std::uint64_t{code.offset} + offset);
                std::string target;
                // The upper 24 bits of info are the symbol index. An index outside the table
                // leaves the target empty, but the field is still masked and recorded.
                if (const std::uint32_t index = info >> 8; symtab_ && index < symbols_.size())
                    target = target_name(symbols_[index], field, word);
                mask_field(sig, at_fn, field);
                sig.fields.push_back({.offset = at_fn, .kind = field, .target = std::move(target)});
            }
        }
        for (Signature& sig : sigs) {
            // Puts the fields in code order whatever order the tables had. The sort is stable, so
            // two relocations of one word keep the order in which they were read.
            std::stable_sort(sig.fields.begin(), sig.fields.end(),
                             [](const RelocatedField& a, const RelocatedField& b) {
                                 return a.offset < b.offset;
                             });
        }
    }

    const ElfView& elf_;
    std::string library_;
    std::string object_;
    std::vector<Section> sections_;
    Section section_names_;
    const Section* symtab_ = nullptr;
    std::vector<Symbol> symbols_;
};

// The decimal number of an archive header's field or name, or none.
std::optional<std::size_t> decimal(std::string_view text) {
    std::size_t value = 0;
    bool any = false;
    for (char c : text) {
        if (c == ' ') break;
        // Stops before value * 10 + 9 could overflow. The number ends at the first space, so "132
        // " gives 132, while text that starts with a space or is empty gives none.
        if (c < '0' || c > '9' || value > (SIZE_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// The members of an archive, in order: GNU and BSD member names, the symbol index and the
// long-name table passed over.
void read_archive(std::span<const std::uint8_t> data, const std::string& path,
                  ObjectSignatures& out) {
    const std::string library(path_file_name(path));
    std::string_view long_names;
    std::size_t at = AR_MAGIC.size();
    // Stops when less than a full header is left, so a few trailing bytes are ignored. The test
    // also keeps data.size() - body below from wrapping.
    while (at + AR_HEADER <= data.size()) {
        const std::string_view header = text_of(data.subspan(at, AR_HEADER));
        if (header.substr(58, 2) != "`\n")
            throw SignatureFileError(path, 0, fmt::format("archive member at {} is malformed", at));
        const auto malformed = [&] {
            return SignatureFileError(path, 0,
                                      fmt::format("archive member at {} is malformed", at));
        };
        const auto field = decimal(header.substr(48, 10));
        if (!field) throw malformed();
        const std::size_t size = *field;
        const std::size_t body = at + AR_HEADER;
        if (size > data.size() - body)
            throw SignatureFileError(path, 0,
                                     fmt::format("archive member at {} runs past its end", at));
        std::span<const std::uint8_t> member = data.subspan(body, size);
        std::string name = trimmed(header.substr(0, 16));
        // These members are the archive's symbol index. A cleared name marks a member to pass
        // over, as the last step handles named members only.
        if (name == "/" || name == "/SYM64/" || name == "__.SYMDEF" || name == "__.SYMDEF SORTED") {
            name.clear();
        } else if (name == "//") {
            long_names = text_of(member);
            name.clear();
        } else if (name.size() > 1 && name[0] == '/' && name[1] >= '0' && name[1] <= '9') {
            // A GNU long name: "/18" means the text from byte 18 of the "//" member up to the line
            // end, less its closing slash. That member must therefore stand before the ones that
            // refer to it.
            const auto where = decimal(std::string_view(name).substr(1));
            if (!where) throw malformed();
            const std::size_t from = *where;
            const std::size_t end =
                from < long_names.size() ? long_names.find('\n', from) : std::string_view::npos;
            if (end == std::string_view::npos)
                throw SignatureFileError(path, 0,
                                         fmt::format("archive member at {} has no name", at));
            name = std::string(long_names.substr(from, end - from));
            if (!name.empty() && name.back() == '/') name.pop_back();
        } else if (name.starts_with("#1/")) {  // BSD: the name opens the member
            const auto length = decimal(std::string_view(name).substr(3));
            if (!length || *length > member.size()) throw malformed();
            const std::size_t n = *length;
            name = std::string(text_of(member.first(n)));
            // Removes the NULs that pad the name. If there is nothing else in it, find_last_not_of
            // returns npos, npos + 1 is 0 and the name becomes empty.
            name.erase(name.find_last_not_of('\0') + 1);
            member = member.subspan(n);
        } else if (name.ends_with('/')) {
            name.pop_back();
        }
        if (!name.empty()) {
            // Looks at no more than the bytes there are, so a member shorter than 4 bytes counts
            // as another kind and does not fail.
            if (text_of(member.first(std::min<std::size_t>(4, member.size()))) == ELF_MAGIC) {
                const ElfView elf(member, fmt::format("{}({})", path, name));
                ObjectReader(elf, library, name).read(out);
            } else {
                ++out.other_members;
            }
        }
        // Members start at even positions: a body of 7 bytes is followed by one byte of padding.
        // The full size is used here because member may have been shortened by a BSD name.
        at = body + size + (size % 2);
    }
}

}  // namespace

bool looks_like_objects(std::span<const std::uint8_t> data) {
    const std::string_view text = text_of(data);
    return text.starts_with(AR_MAGIC) || text.starts_with(ELF_MAGIC);
}

// Chooses by the first bytes and not by the file's extension. The path serves for error messages
// and for the library name, or for the object name when the file is a single object.
ObjectSignatures read_object_signatures(std::span<const std::uint8_t> data,
                                        const std::string& path) {
    ObjectSignatures out;
    const std::string_view text = text_of(data);
    if (text.starts_with(AR_MAGIC)) {
        read_archive(data, path, out);
    } else if (text.starts_with(THIN_AR_MAGIC)) {
        throw SignatureFileError(path, 0,
                                 "is a thin archive, which holds no code; expected an archive "
                                 "(.a) with its members inside or an ELF object (.o)");
    } else if (text.starts_with(ELF_MAGIC)) {
        const ElfView elf(data, path);
        ObjectReader(elf, "", std::string(path_file_name(path))).read(out);
    } else {
        throw SignatureFileError(path, 0, "expected an ar archive (.a) or an ELF object (.o)");
    }
    return out;
}

}  // namespace korvelin
