#include "disassembler.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "file_io.hpp"
#include "hex.hpp"
#include "listing_impl.hpp"
#include "number_text.hpp"

namespace korvelin {
namespace {

std::tm local_date() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    return tm;
}

std::uint32_t word_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// start + floor((end - start) / 4) * 4 for start >= 0, without overflow; an end below start
// stays below it, saturating at the bottom of the range.
std::int64_t whole_words_end(std::int64_t start, std::int64_t end) {
    if (end >= start) return start + (end - start) / 4 * 4;
    const std::uint64_t deficit =
        static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(end);
    const std::uint64_t words = deficit / 4 + (deficit % 4 != 0);
    const std::uint64_t room = static_cast<std::uint64_t>(start) + (std::uint64_t{1} << 63);
    if (words > room / 4) return INT64_MIN;
    return sub_wrap(start, static_cast<std::int64_t>(words * 4));
}

}  // namespace

std::string_view path_file_name(std::string_view path) {
    const std::size_t sep = path.find_last_of("/\\");
    if (sep != std::string_view::npos) return path.substr(sep + 1);
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return path.substr(2);
    }
    return path;
}

std::string psig_header(const std::tm& date, std::string_view input_path, std::int64_t code_start,
                        std::int64_t start_pc) {
    std::string out = fmt::format(";{:02}.{:02}.{:04} {}\n;{} v{}\n\n code_start {:X}\n",
                                  date.tm_mday, date.tm_mon + 1, date.tm_year + 1900,
                                  escape_controls(path_file_name(input_path)), PROGRAM_TITLE,
                                  VERSION, code_start);
    const auto bit31 = static_cast<std::int64_t>(0x80000000u);
    if (start_pc != START_ADDR && start_pc != (START_ADDR | bit31)) {
        out += fmt::format(" file_index {:X}\n", start_pc);
    }
    out += "\n";
    return out;
}

PSXDisassembler::PSXDisassembler(std::vector<std::uint8_t> data) {
    set_bytes(std::move(data));
}

void PSXDisassembler::set_bytes(std::vector<std::uint8_t> data) {
    in_bytes_ = std::move(data);
    if (PSXHeader::is_executable(in_bytes_)) {
        header_ = PSXHeader::parse(in_bytes_);
        start_ = EXE_HEADER_SIZE;
        end_ = EXE_HEADER_SIZE + header_->t_size;
        size_ = header_->t_size;
        start_pc_ = std::int64_t{header_->t_addr} - EXE_HEADER_SIZE;
    } else {
        header_.reset();
        start_ = 0;
        end_ = size_ = static_cast<std::int64_t>(in_bytes_.size());
        start_pc_ = START_ADDR;
    }
}

// Setters. Derived values wrap modulo 2^64, so extreme inputs give defined results.
void PSXDisassembler::set_start_pc(std::int64_t value) {
    start_pc_ = value;
}
void PSXDisassembler::set_start(std::int64_t value) {
    start_ = value;
    size_ = sub_wrap(end_, start_);
}
void PSXDisassembler::set_end(std::int64_t value) {
    end_ = value;
    size_ = sub_wrap(end_, start_);
}
void PSXDisassembler::set_start_ram(std::int64_t value) {
    set_start(sub_wrap(value, start_pc_));
}
void PSXDisassembler::set_end_ram(std::int64_t value) {
    set_end(sub_wrap(value, start_pc_));
}
void PSXDisassembler::set_size(std::int64_t value) {
    size_ = value;
    end_ = add_wrap(start_, size_);
}

void PSXDisassembler::set_start_pc(std::optional<std::string_view> text) {
    set_start_pc(text ? number_value(*text) : START_ADDR);
}
void PSXDisassembler::set_start(std::string_view text) {
    set_start(number_value(text));
}
void PSXDisassembler::set_end(std::string_view text) {
    set_end(number_value(text));
}
void PSXDisassembler::set_start_ram(std::string_view text) {
    set_start_ram(number_value(text));
}
void PSXDisassembler::set_end_ram(std::string_view text) {
    set_end_ram(number_value(text));
}
void PSXDisassembler::set_size(std::string_view text) {
    set_size(number_value(text));
}

namespace {

// One bit per byte position of the range.
class Bitmap {
  public:
    // One word more than the bits need, so that 64 bits from any position can be read, and
    // a look-up at position 0 is valid in an empty map.
    explicit Bitmap(std::size_t bits = 0) : words_((bits + 63) / 64 + 1, 0) {}
    const std::uint64_t* data() const { return words_.data(); }
    std::uint64_t* data() { return words_.data(); }
    void reset(std::size_t i) { words_[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }
    bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
    // The 64 bits from bit i on, bit i lowest; i must lie in the map.
    std::uint64_t bits_at(std::size_t i) const {
        const unsigned r = i % 64;
        // Shifted in two steps, so that r = 0 shifts by 64 nowhere.
        return words_[i / 64] >> r | (words_[i / 64 + 1] << 1) << (63 - r);
    }
    std::size_t count() const {
        std::size_t n = 0;
        for (const std::uint64_t w : words_) n += static_cast<std::size_t>(std::popcount(w));
        return n;
    }
    // The first set bit at or after i, or NONE.
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t next(std::size_t i) const {
        std::size_t k = i / 64;
        if (k >= words_.size()) return NONE;
        std::uint64_t w = words_[k] & (~std::uint64_t{0} << (i % 64));
        while (w == 0) {
            if (++k == words_.size()) return NONE;
            w = words_[k];
        }
        return k * 64 + static_cast<std::size_t>(std::countr_zero(w));
    }

  private:
    std::vector<std::uint64_t> words_;
};

// The labels of a run: which byte positions of the range are targets, and which of them are
// called. Found by looking at every word's reference before the text is written, so that label
// lines and label names go straight into the text.
struct Labels {
    std::int64_t base;   // RAM address of the range start
    std::uint64_t span;  // bytes in the range
    // Marks go per word when the range starts on a multiple of 4: then every target in it does
    // (branches land on words of the range, jumps on multiples of 4). Otherwise per byte.
    unsigned shift = static_cast<std::uint64_t>(base) % 4 == 0 ? 2 : 0;
    // One more mark than the range holds, at span: marks of nothing go there.
    Bitmap targets{(span >> shift) + 1};
    Bitmap calls{(span >> shift) + 1};

    // The first target at or after a position, as a position, or Bitmap::NONE.
    std::size_t next_target(std::size_t from) const {
        const std::size_t mark = targets.next((from + (std::size_t{1} << shift) - 1) >> shift);
        return mark == Bitmap::NONE ? mark : mark << shift;
    }
    bool called(std::size_t position) const { return calls.test(position >> shift); }
};

// How a line begins: with a blank (PSIG), or with the word's address as "0x{:08X} ".
enum class LineStart { blank, address, wide_address };

// Words in one run of lines: those of a 256-byte stretch of addresses.
constexpr std::size_t MAX_RUN = 64;
// Room that one word's line needs, stores past its end included, and one label line.
constexpr std::size_t MAX_LINE_TEXT = 128;
constexpr std::size_t MAX_LABEL_TEXT = 48;
// Room for a run: its lines, and a label line for each of its byte positions at most.
constexpr std::size_t MAX_RUN_TEXT = MAX_RUN * MAX_LINE_TEXT + 4 * MAX_RUN * MAX_LABEL_TEXT;

// How the label lines of a run are found: not at all, by a mark per word, by a mark per byte.
enum class Marks { none, words, bytes };

// Where the label lines of a run stand, when marks go per byte: the position of the next one.
struct LabelLines {
    const Labels& labels;
    std::size_t next;
};

// The label lines of the targets before `end`, lowest first.
[[gnu::noinline]] char* put_label_lines(char* p, LabelLines& l, std::size_t end) {
    for (; l.next < end; l.next = l.labels.next_target(l.next + 1)) {
        p = put_label_name(p, add_wrap(l.labels.base, static_cast<std::int64_t>(l.next)),
                           l.labels.called(l.next));
        p[0] = ':';
        p[1] = '\n';
        p += 2;
    }
    return p;
}

// One word's line: its start, its instruction, its end. `high` holds "0x" and the upper six
// digits of the address when lines start with it.
template <LineStart S>
[[gnu::always_inline]] inline char* put_line(char* p, std::uint32_t w, std::uint8_t entry,
                                             Form form, std::int64_t pc, std::uint64_t high,
                                             NopStyle nop, const TargetNames& names) {
    if constexpr (S == LineStart::blank) {
        *p++ = ' ';
    } else if constexpr (S == LineStart::address) {
        std::uint16_t low;
        std::memcpy(&low, &hex::PAIRS.chars[2 * (static_cast<std::uint32_t>(pc) & 0xFF)], 2);
        hex::store8(p, high);
        detail::store4(p + 8, low | std::uint32_t{' '} << 16);
        p += 11;
    } else {
        p[0] = '0';
        p[1] = 'x';
        p = hex::put8(p + 2, pc);
        *p++ = ' ';
    }
    p = decode_entry(p, w, entry, form, pc, nop, names);
    *p++ = '\n';
    return p;
}

// A label line whose digits are those of the line's own address: `high` holds "0x" and the
// upper six, pc gives the last two. Apart from the run's loop, which then keeps its state in
// registers (measured faster; inlined, the loop spills).
[[gnu::noinline]] char* put_address_label_line(char* p, std::int64_t pc, std::uint64_t high,
                                               bool func) {
    const unsigned kind = 1 + func;
    hex::store8(p, detail::PREFIX_TEXT[kind]);  // its "0x" is stored again below
    p += detail::PREFIX_LEN[kind] - 2;
    std::uint16_t low;
    std::memcpy(&low, &hex::PAIRS.chars[2 * (static_cast<std::uint32_t>(pc) & 0xFF)], 2);
    hex::store8(p, high);
    detail::store4(p + 8, low | std::uint32_t{':'} << 16 | std::uint32_t{'\n'} << 24);
    return p + 12;
}

// The label line of the word at pc, when marks go per word.
template <LineStart S>
[[gnu::always_inline]] inline char* put_label_line(char* p, std::int64_t pc, std::uint64_t high,
                                                   bool func) {
    if constexpr (S == LineStart::address) {
        return put_address_label_line(p, pc, high, func);
    } else {
        p = put_label_name(p, pc, func);
        detail::store2(p, static_cast<std::uint16_t>(':' | '\n' << 8));
        return p + 2;
    }
}

// The lines of `count` words from `word` on, the first at pc and at position `at` of the
// range, with the label lines before them. All their addresses lie in one 256-byte stretch,
// so the address text differs only in its last two digits.
// Without marks, names are NO_NAMES and no label line is looked for.
template <LineStart S, Marks M>
char* put_lines(char* p, const std::uint8_t* word, std::size_t count, std::int64_t pc,
                std::size_t at, NopStyle nop, const TargetNames& run_names,
                LabelLines& label_lines) {
    // With a mark per word, a local copy of the names: the compiler keeps more of it in
    // registers than of the caller's.
    const TargetNames word_names{run_names.base, run_names.span, run_names.calls, 2};
    const TargetNames& names = M == Marks::none    ? NO_NAMES
                               : M == Marks::words ? word_names
                                                   : run_names;
    std::uint64_t high = 0;
    if constexpr (S == LineStart::address) {
        char text[8] = {'0', 'x'};
        hex::put_fixed<6>(text + 2, static_cast<std::uint32_t>(pc) >> 8);
        std::memcpy(&high, text, 8);
    }
    // The run's entries and formatters are found first, so that the jump on each word's form
    // below waits for one load only: a mispredicted jump, which compiled code makes common,
    // then costs less.
    std::uint8_t entries[MAX_RUN];
    Form forms[MAX_RUN];
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = detail::shortcut_of(word_at(word + 4 * k), nop);
        entries[k] = static_cast<std::uint8_t>(i);
        forms[k] = detail::SHORTCUTS.entries[i].formatter;
    }
    if constexpr (M != Marks::words) {
        for (std::size_t k = 0; k < count; ++k, word += 4, at += 4) {
            // Label lines of targets inside this word stand before it.
            if constexpr (M == Marks::bytes) {
                if (label_lines.next < at + 4) [[unlikely]]
                    p = put_label_lines(p, label_lines, at + 4);
            }
            p = put_line<S>(p, word_at(word), entries[k], forms[k], pc, high, nop, names);
            pc = add_wrap(pc, 4);
        }
    } else {
        // A mark per word: the run's marks are two words of bits, one per line.
        const Labels& labels = label_lines.labels;
        const std::uint64_t targets = labels.targets.bits_at(at >> 2);
        const std::uint64_t calls = labels.calls.bits_at(at >> 2);
        for (std::size_t k = 0; k < count; ++k, word += 4) {
            if ((targets >> k) & 1) [[unlikely]]
                p = put_label_line<S>(p, pc, high, (calls >> k) & 1);
            p = put_line<S>(p, word_at(word), entries[k], forms[k], pc, high, nop, names);
            pc = add_wrap(pc, 4);
        }
    }
    return p;
}

// The run function for a kind of line start and of marks. Called through a pointer: each is
// compiled on its own and keeps the listing's state in registers, which inlined into the run
// it could not.
using PutLines = char* (*)(char*, const std::uint8_t*, std::size_t, std::int64_t, std::size_t,
                           NopStyle, const TargetNames&, LabelLines&);
template <LineStart S>
PutLines lines_with(Marks marks) {
    switch (marks) {
        case Marks::none:
            return put_lines<S, Marks::none>;
        case Marks::words:
            return put_lines<S, Marks::words>;
        case Marks::bytes:
            break;
    }
    return put_lines<S, Marks::bytes>;
}
PutLines lines_of(LineStart start, Marks marks) {
    switch (start) {
        case LineStart::blank:
            return lines_with<LineStart::blank>(marks);
        case LineStart::address:
            return lines_with<LineStart::address>(marks);
        case LineStart::wide_address:
            break;
    }
    return lines_with<LineStart::wide_address>(marks);
}

// Referring words come in two kinds, as the reference rules tell: plain branches, which refer
// for every rt, call for none and whose target is relative to their own address, and the rest.
// Each kind is sifted out of a block by a range of major opcodes.
struct OpcodeRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool holds(std::uint32_t word) const { return (word >> 26) - first < count; }
};
struct Sieve {
    OpcodeRange branches;  // plain branches only
    OpcodeRange others;    // every other referring opcode, and maybe some plain branches
};

Sieve sieve_of(const std::array<detail::ReferenceRule, 64>& rules) {
    const auto plain = [&](std::uint32_t op) {
        return rules[op].rt_refers == ~0u && rules[op].rt_calls == 0 && !rules[op].jump;
    };
    Sieve sieve;
    std::uint32_t op = 0;
    while (op < 64 && !plain(op)) ++op;
    sieve.branches.first = op;
    while (op < 64 && plain(op)) ++op;
    sieve.branches.count = op - sieve.branches.first;
    std::uint64_t rest = detail::REFERRING_OPCODES;
    if (sieve.branches.count != 0)
        rest &=
            ~(((std::uint64_t{2} << (op - 1)) - 1) >> sieve.branches.first << sieve.branches.first);
    if (rest != 0) {
        sieve.others.first = static_cast<std::uint32_t>(std::countr_zero(rest));
        sieve.others.count =
            static_cast<std::uint32_t>(64 - std::countl_zero(rest)) - sieve.others.first;
    }
    return sieve;
}

// The words of a block of up to 64 of each kind, as bits.
struct Candidates {
    std::uint64_t branches = 0;
    std::uint64_t others = 0;
};

[[gnu::always_inline]] inline Candidates sift(const std::uint8_t* block, std::size_t n,
                                              const Sieve& sieve) {
    Candidates c;
#if defined(__SSE2__)
    if (n == 64) {
        // Sixteen words per step, by their top bytes: a word is of a kind when its top byte
        // less the kind's first is at most its last, compared as unsigned bytes.
        const auto first = [](const OpcodeRange& r) {
            return _mm_set1_epi8(static_cast<char>(r.first << 2));
        };
        const auto last = [](const OpcodeRange& r) {
            return _mm_set1_epi8(static_cast<char>((r.count << 2) - 1));
        };
        const __m128i zero = _mm_setzero_si128();
        const __m128i branch_first = first(sieve.branches);
        const __m128i branch_last = last(sieve.branches);
        const __m128i other_first = first(sieve.others);
        const __m128i other_last = last(sieve.others);
        for (std::size_t j = 0; j < 64; j += 16) {
            __m128i v[4];
            for (std::size_t k = 0; k < 4; ++k) {
                std::memcpy(&v[k], block + 4 * (j + 4 * k), 16);  // little-endian, as the host
                v[k] = _mm_srli_epi32(v[k], 24);
            }
            const __m128i top =
                _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
            const __m128i branch =
                _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(top, branch_first), branch_last), zero);
            const __m128i other =
                _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(top, other_first), other_last), zero);
            c.branches |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(branch))} << j;
            c.others |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(other))} << j;
        }
        // A kind of no opcodes matched every top byte above.
        if (sieve.branches.count == 0) c.branches = 0;
        if (sieve.others.count == 0) c.others = 0;
        return c;
    }
#endif
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t w = word_at(block + 4 * j);
        c.branches |= std::uint64_t{sieve.branches.holds(w)} << j;
        c.others |= std::uint64_t{sieve.others.holds(w)} << j;
    }
    return c;
}

// A branch's offset in bytes, as the 64-bit two's complement of its sign-extended field.
inline std::uint64_t offset_of(std::uint32_t word) {
    return static_cast<std::uint64_t>(int_to_s16(word) * 4);
}

// Marks the target of every reference in the range, and the called ones. SHIFT is the marks'.
template <unsigned SHIFT>
[[gnu::noinline]] void find_labels(Labels& labels, const std::uint8_t* first_word,
                                   std::size_t words) {
    const auto& rules = detail::REFERENCE_RULES;
    static const Sieve sieve = sieve_of(rules);
    // Locals, so that they stay in registers across the stores to the maps.
    const std::int64_t base = labels.base;
    const std::uint64_t span = labels.span;
    std::uint64_t* const targets = labels.targets.data();
    std::uint64_t* const calls = labels.calls.data();
    // Chosen with masks where there is no pattern to predict: whether a word refers, to a
    // call, to a target in the range. What is not kept is marked at span, then cleared.
    for (std::size_t first = 0; first < words; first += 64) {
        const std::uint8_t* block = first_word + 4 * first;
        const Candidates c = sift(block, std::min<std::size_t>(64, words - first), sieve);
        const std::uint64_t own = 4 * first + 4;  // the delay slot's position of word 0
        for (std::uint64_t b = c.branches; b; b &= b - 1) {
            const auto j = static_cast<std::size_t>(std::countr_zero(b));
            const std::uint32_t w = word_at(block + 4 * j);
            const std::uint64_t pos = own + 4 * j + offset_of(w);
            const std::uint64_t at = (pos < span ? pos : span) >> SHIFT;
            targets[at / 64] |= std::uint64_t{1} << (at % 64);
        }
        for (std::uint64_t o = c.others & ~c.branches; o; o &= o - 1) {
            const auto j = static_cast<std::size_t>(std::countr_zero(o));
            const std::uint32_t w = word_at(block + 4 * j);
            const detail::ReferenceRule& rule = rules[w >> 26];
            const unsigned rt = (w >> 16) & 31;
            const std::uint64_t branch = own + 4 * j + offset_of(w);
            const auto pc = add_wrap(base, static_cast<std::int64_t>(own - 4 + 4 * j));
            const auto jump = static_cast<std::uint64_t>(sub_wrap(jump_target(pc, w), base));
            const std::uint64_t is_jump = std::uint64_t{0} - rule.jump;
            const std::uint64_t pos = branch ^ ((branch ^ jump) & is_jump);
            const std::uint64_t kept =
                std::uint64_t{0} - (((rule.rt_refers >> rt) & 1) & std::uint64_t{pos < span});
            const std::uint64_t at = (span ^ ((span ^ pos) & kept)) >> SHIFT;
            targets[at / 64] |= std::uint64_t{1} << (at % 64);
            calls[at / 64] |= std::uint64_t{(rule.rt_calls >> rt) & 1} << (at % 64);
        }
    }
    labels.targets.reset(span >> SHIFT);
    labels.calls.reset(span >> SHIFT);
}

// Block size of a streamed run: the text is written out block by block.
constexpr std::size_t STREAM_BLOCK_BYTES = std::size_t{1} << 20;

}  // namespace

const Listing& PSXDisassembler::process(std::string_view input_path, bool no_labels, bool psig) {
    run(input_path, no_labels, psig, nullptr);
    return lines_;
}

void PSXDisassembler::write_listing(const std::string& output_path, std::string_view input_path,
                                    bool no_labels, bool psig) {
    TextFileWriter writer(output_path);
    run(input_path, no_labels, psig, &writer);
    writer.close();
}

void PSXDisassembler::run(std::string_view input_path, bool no_labels, bool psig,
                          TextFileWriter* sink) {
    start_ = std::max<std::int64_t>(start_, 0);
    end_ = std::min(end_, static_cast<std::int64_t>(in_bytes_.size()));
    end_ = whole_words_end(start_, end_);
    const std::size_t words = end_ > start_ ? static_cast<std::size_t>(end_ - start_) / 4 : 0;
    const std::uint8_t* const first_word = in_bytes_.data() + (words ? start_ : 0);

    // Reuse the last listing's blocks; whatever this run does not need is released after it.
    std::vector<Listing::Impl::Block> spare = std::move(lines_.impl_->blocks);
    lines_ = Listing();
    Listing::Impl& out = *lines_.impl_;
    out.spare = std::move(spare);

    if (psig) {
        out.header = psig_header(date_override_ ? *date_override_ : local_date(), input_path,
                                 add_wrap(start_, start_pc_), start_pc_);
        out.header_lines =
            static_cast<std::size_t>(std::count(out.header.begin(), out.header.end(), '\n'));
        if (sink) sink->write(out.header);
    }

    const std::int64_t first_pc = add_wrap(start_pc_, start_);
    const NopStyle nop = psig ? NopStyle::noop : NopStyle::nop;

    // The label pass, done ahead: every reference whose target lies in the range gets a label.
    const bool labelled = !no_labels && words > 0;
    Labels labels{first_pc, labelled ? static_cast<std::uint64_t>(end_ - start_) : 0};
    if (labelled) {
        if (labels.shift == 2)
            find_labels<2>(labels, first_word, words);
        else
            find_labels<0>(labels, first_word, words);
    }
    const TargetNames names =
        labelled ? TargetNames{labels.base, labels.span, labels.calls.data(), labels.shift}
                 : NO_NAMES;
    const Marks marks = !labelled ? Marks::none : labels.shift == 2 ? Marks::words : Marks::bytes;
    LabelLines label_lines{labels, labelled ? labels.next_target(0) : Bitmap::NONE};

    char* p = out.cursor;
    char* limit = out.limit;  // a local: text stores cannot be taken to change it
    // Words go in runs that need no check per word but for labels: each run fits in the block
    // and stays in one 256-byte stretch of addresses.
    for (std::size_t i = 0; i < words;) {
        if (static_cast<std::size_t>(limit - p) < MAX_RUN_TEXT) {
            out.cursor = p;
            if (sink && !out.blocks.empty()) {
                // Streaming: the full block goes to the file and is filled again.
                sink->write(
                    std::string_view(out.blocks.back().text.get(),
                                     static_cast<std::size_t>(p - out.blocks.back().text.get())));
                out.cursor = out.blocks.back().text.get();
            } else {
                out.new_block(std::max(MAX_RUN_TEXT, sink ? STREAM_BLOCK_BYTES : (words - i) * 40));
            }
            p = out.cursor;
            limit = out.limit;
        }
        const std::int64_t pc = add_wrap(first_pc, static_cast<std::int64_t>(4 * i));
        const std::size_t in_stretch = (256 - (static_cast<std::uint64_t>(pc) & 0xFF) + 3) / 4;
        const std::size_t count = std::min(words - i, in_stretch);
        const std::uint8_t* word = first_word + 4 * i;
        const LineStart start = psig ? LineStart::blank
                                : static_cast<std::uint64_t>(pc) <= 0xFFFFFFFFu
                                    ? LineStart::address
                                    : LineStart::wide_address;
        p = lines_of(start, marks)(p, word, count, pc, 4 * i, nop, names, label_lines);
        i += count;
    }
    out.cursor = p;
    out.finish_block();
    out.spare.clear();
    out.line_count = words + (labelled ? labels.targets.count() : 0);
    if (sink) {
        if (!out.blocks.empty()) {
            sink->write(std::string_view(out.blocks.back().text.get(), out.blocks.back().used));
        }
        lines_ = Listing();  // the text went to the file only
    }
}

void PSXDisassembler::write_to_file(const std::string& output_path) const {
    TextFileWriter writer(output_path);
    lines_.write_to(writer);
    writer.close();
}

}  // namespace korvelin
