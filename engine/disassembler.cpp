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
                                  path_file_name(input_path), PROGRAM_TITLE, VERSION, code_start);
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
    // Always at least one word, so that a look-up at position 0 is valid in an empty map.
    explicit Bitmap(std::size_t bits = 0) : words_(std::max<std::size_t>((bits + 63) / 64, 1), 0) {}
    const std::uint64_t* data() const { return words_.data(); }
    void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
    void add(std::size_t i, bool on) { words_[i / 64] |= std::uint64_t{on} << (i % 64); }
    void reset(std::size_t i) { words_[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }
    bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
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

    // The position of an address in the range, or span when it lies outside.
    std::uint64_t position(std::int64_t address) const {
        const auto p = static_cast<std::uint64_t>(sub_wrap(address, base));
        return p < span ? p : span;
    }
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

// Where the label lines of a run stand: the position of the next one, and how many were written.
struct LabelLines {
    const Labels& labels;
    std::size_t next;
    std::size_t written = 0;
};

// The label lines of the targets before `end`, lowest first.
[[gnu::noinline]] char* put_label_lines(char* p, LabelLines& l, std::size_t end) {
    for (; l.next < end; l.next = l.labels.next_target(l.next + 1)) {
        p = put_label_name(p, add_wrap(l.labels.base, static_cast<std::int64_t>(l.next)),
                           l.labels.called(l.next));
        p[0] = ':';
        p[1] = '\n';
        p += 2;
        ++l.written;
    }
    return p;
}

// The lines of `count` words from `word` on, the first at pc and at position `at` of the
// range, with the label lines before them. All their addresses lie in one 256-byte stretch,
// so the address text differs only in its last two digits.
// Without labels, names are NO_NAMES and no label line is looked for.
template <LineStart S, bool LABELLED>
char* put_lines(char* p, const std::uint8_t* word, std::size_t count, std::int64_t pc,
                std::size_t at, NopStyle nop, const TargetNames& run_names,
                LabelLines& label_lines) {
    const TargetNames& names = LABELLED ? run_names : NO_NAMES;
    std::uint64_t high = 0;  // "0x" and the upper six digits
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
    for (std::size_t k = 0; k < count; ++k, word += 4, at += 4) {
        // Label lines of targets inside this word stand before it.
        if constexpr (LABELLED) {
            if (label_lines.next < at + 4) [[unlikely]]
                p = put_label_lines(p, label_lines, at + 4);
        }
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
        p = decode_entry(p, word_at(word), entries[k], forms[k], pc, nop, names);
        *p++ = '\n';
        pc = add_wrap(pc, 4);
    }
    return p;
}

// The run function for a kind of line start, with or without labels. Called through a pointer:
// each is compiled on its own and keeps the listing's state in registers, which inlined into
// the run it could not.
using PutLines = char* (*)(char*, const std::uint8_t*, std::size_t, std::int64_t, std::size_t,
                           NopStyle, const TargetNames&, LabelLines&);
PutLines lines_of(LineStart start, bool labelled) {
    switch (start) {
        case LineStart::blank:
            return labelled ? put_lines<LineStart::blank, true>
                            : put_lines<LineStart::blank, false>;
        case LineStart::address:
            return labelled ? put_lines<LineStart::address, true>
                            : put_lines<LineStart::address, false>;
        case LineStart::wide_address:
            break;
    }
    return labelled ? put_lines<LineStart::wide_address, true>
                    : put_lines<LineStart::wide_address, false>;
}

// The words of a block of up to 64 that may refer to a target, as bits: those whose major
// opcode lies in the range that holds every referring opcode. Four words per step with SSE2.
// The range is [low, low + span) of words, as the opcode bits of the range's ends.
struct OpcodeRange {
    std::uint32_t low;
    std::uint32_t span;
};

OpcodeRange referring_range() {
    const std::uint64_t referring = detail::REFERRING_OPCODES;
    if (referring == 0) return {0, 0};
    const auto first = static_cast<std::uint32_t>(std::countr_zero(referring));
    const auto last = static_cast<std::uint32_t>(63 - std::countl_zero(referring));
    // The span of words with opcodes first..last; 2^32 does not fit, so at most all but one.
    const std::uint32_t span = last - first == 63 ? 0xFFFFFFFFu : (last - first + 1) << 26;
    return {first << 26, span};
}

std::uint64_t sift(const std::uint8_t* block, std::size_t n, OpcodeRange r) {
    std::uint64_t bits = 0;
    std::size_t j = 0;
#if defined(__SSE2__)
    // Unsigned w - low < span as a signed compare, with both sides' top bits flipped.
    const __m128i low = _mm_set1_epi32(static_cast<int>(r.low));
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i limit = _mm_set1_epi32(static_cast<int>(r.span ^ 0x80000000u));
    for (; j + 4 <= n; j += 4) {
        __m128i w;
        std::memcpy(&w, block + 4 * j, 16);  // little-endian words, as the host's
        const __m128i x = _mm_xor_si128(_mm_sub_epi32(w, low), flip);
        const auto in =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(x, limit))));
        bits |= std::uint64_t{in} << j;
    }
#endif
    for (; j < n; ++j) bits |= std::uint64_t{word_at(block + 4 * j) - r.low < r.span} << j;
    return bits;
}

// Marks the target of every reference in the range, and the called ones.
void find_labels(Labels& labels, const std::uint8_t* first_word, std::size_t words) {
    static const OpcodeRange range = referring_range();
    const unsigned shift = labels.shift;
    for (std::size_t first = 0; first < words; first += 64) {
        const std::uint8_t* block = first_word + 4 * first;
        for (std::uint64_t candidates =
                 sift(block, std::min<std::size_t>(64, words - first), range);
             candidates; candidates &= candidates - 1) {
            const auto j = static_cast<std::size_t>(std::countr_zero(candidates));
            const std::int64_t pc =
                add_wrap(labels.base, static_cast<std::int64_t>(4 * (first + j)));
            const FormReference ref = reference_in(word_at(block + 4 * j), pc);
            // Without a branch: whether a word refers, and to a target in the range, and to a
            // call, has no pattern. What is not kept is marked at span, then cleared.
            const std::uint64_t at = (ref.any ? labels.position(ref.target) : labels.span) >> shift;
            labels.targets.set(at);
            labels.calls.add(at, ref.call);
        }
    }
    labels.targets.reset(labels.span >> shift);
    labels.calls.reset(labels.span >> shift);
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
    if (labelled) find_labels(labels, first_word, words);
    const TargetNames names =
        labelled ? TargetNames{labels.base, labels.span, labels.calls.data(), labels.shift}
                 : NO_NAMES;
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
        p = lines_of(start, labelled)(p, word, count, pc, 4 * i, nop, names, label_lines);
        i += count;
    }
    out.cursor = p;
    out.finish_block();
    out.spare.clear();
    out.line_count = words + label_lines.written;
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
