#include "detail/line_writer.hpp"

#include <algorithm>
#include <cstring>

#include "detail/data_lines.hpp"
#include "detail/decode.hpp"
#include "hex.hpp"

namespace korvelin::detail {
namespace {

// How a line begins: with a blank (PSIG, assembler), or with the word's address as "0x{:08X} ", the
// common case of an address below 2^32 from the digits of its 256-byte stretch.
enum class Start { blank, address, wide_address };

// Words in one run of lines: those of a 256-byte stretch of addresses.
constexpr std::size_t MAX_RUN = 64;
// Room that one word's line needs, stores past its end included, and one label line.
constexpr std::size_t MAX_LINE_TEXT = 160;
constexpr std::size_t MAX_LABEL_TEXT = 48;
// Room for a run: its lines, and a label line for each of its byte positions at most.
constexpr std::size_t MAX_RUN_TEXT = MAX_RUN * MAX_LINE_TEXT + 4 * MAX_RUN * MAX_LABEL_TEXT;
// With names from a symbol table, each of those may hold a name.
constexpr std::size_t MAX_NAMED_RUN_TEXT =
    MAX_RUN * (MAX_LINE_TEXT + MAX_NAME_LENGTH) + 4 * MAX_RUN * (MAX_LABEL_TEXT + MAX_NAME_LENGTH);
// About what a line takes, to size a kept listing's storage.
constexpr std::size_t TYPICAL_LINE_TEXT = 40;

// How the label lines of a run are found: not at all, by a mark per word, by a mark per byte.
enum class Marks { none, words, bytes };

// Where the label lines of a run stand, when marks go per byte: the position of the next one.
struct LabelLines {
    const LabelMarks* labels;
    std::size_t next;
};

// A label line's name: the symbol table's, else the run's own rule, else the listing's.
char* put_run_label_name(char* p, std::int64_t target, bool func, const RunNames& names) {
    if (names.targets.symbols) [[unlikely]] {
        if (char* end = put_symbol_name(p, target, *names.targets.symbols)) return end;
    }
    return names.label_name ? names.label_name(p, target, func) : put_label_name(p, target, func);
}

// The label lines of the targets before `end`, lowest first.
[[gnu::noinline]] char* put_label_lines(char* p, LabelLines& l, std::size_t end,
                                        const RunNames& names) {
    for (; l.next < end; l.next = l.labels->next_target(l.next + 1)) {
        p = put_run_label_name(p, add_wrap(l.labels->base, static_cast<std::int64_t>(l.next)),
                               l.labels->called(l.next), names);
        p[0] = ':';
        p[1] = '\n';
        p += 2;
    }
    return p;
}

// One word's line: its start, its raw word when W, its instruction, its end. `high` holds "0x"
// and the upper six digits of the address when lines start with it.
template <Start S, bool W, RegWidth R>
[[gnu::always_inline]] inline char* put_line(char* p, std::uint32_t w, std::uint8_t entry,
                                             OperandForm form, std::int64_t pc, std::uint64_t high,
                                             const RunNames& names) {
    if constexpr (S == Start::blank) {
        *p++ = ' ';
    } else if constexpr (S == Start::address) {
        std::uint16_t low;
        std::memcpy(&low, &hex::PAIRS.chars[2 * (static_cast<std::uint32_t>(pc) & 0xFF)], 2);
        hex::store8(p, high);
        store4(p + 8, low | std::uint32_t{' '} << 16);
        p += 11;
    } else {
        p[0] = '0';
        p[1] = 'x';
        p = hex::put8(p + 2, pc);
        *p++ = ' ';
    }
    if constexpr (W) {
        p = hex::put8(p, w);
        *p++ = ' ';
    }
    p = decode_entry<R>(p, w, entry, form, pc, names);
    *p++ = '\n';
    return p;
}

// A label line whose digits are those of the line's own address: `high` holds "0x" and the
// upper six, pc gives the last two. Left to the compiler, which inlines it: kept out of line
// it measured no faster (differences within 1.1%, 2026-12-18).
char* put_address_label_line(char* p, std::int64_t pc, std::uint64_t high, bool func) {
    const unsigned kind = 1 + func;
    hex::store8(p, PREFIX_TEXT[kind]);  // its "0x" is stored again below
    p += PREFIX_LEN[kind] - 2;
    std::uint16_t low;
    std::memcpy(&low, &hex::PAIRS.chars[2 * (static_cast<std::uint32_t>(pc) & 0xFF)], 2);
    hex::store8(p, high);
    store4(p + 8, low | std::uint32_t{':'} << 16 | std::uint32_t{'\n'} << 24);
    return p + 12;
}

// The label line of the word at pc, when marks go per word.
template <Start S>
[[gnu::always_inline]] inline char* put_label_line(char* p, std::int64_t pc, std::uint64_t high,
                                                   bool func, const RunNames& names) {
    if constexpr (S == Start::address) {
        if (!names.targets.symbols) return put_address_label_line(p, pc, high, func);
        p = put_run_label_name(p, pc, func, names);
        store2(p, static_cast<std::uint16_t>(':' | '\n' << 8));
        return p + 2;
    } else {
        p = put_run_label_name(p, pc, func, names);
        store2(p, static_cast<std::uint16_t>(':' | '\n' << 8));
        return p + 2;
    }
}

// The lines of `count` words from `word` on, the first at pc and at position `at` of the
// range, with the label lines before them. All their addresses lie in one 256-byte stretch,
// so the address text differs only in its last two digits: "0x" and the upper six are found
// once per run. Against writing all 8 digits per line (hex::put8), measured: 1.5 ns per word
// in a plain run (11.0 ns against 12.6 ns), 1.4 ns in a labelled one, 2026-12-18.
template <Start S, bool W, Marks M, RegWidth R>
char* put_lines(char* p, const std::uint8_t* word, std::size_t count, std::int64_t pc,
                std::size_t at, const RunNames& run_names, const OperandForm* run_forms,
                LabelLines& label_lines) {
    // With a mark per word, a local copy of the names whose shift is a constant: the compiler
    // keeps more of it in registers than of the caller's.
    RunNames word_names = run_names;
    word_names.targets.mark_shift = 2;
    const RunNames& names = M == Marks::words ? word_names : run_names;
    std::uint64_t high = 0;
    if constexpr (S == Start::address) {
        char text[8] = {'0', 'x'};
        hex::put_fixed<6>(text + 2, static_cast<std::uint32_t>(pc) >> 8);
        std::memcpy(&high, text, 8);
    }
    // The run's entries and forms are found first, so that the jump on each word's form below
    // waits for one load only: a mispredicted jump, which compiled code makes common, then
    // costs less. Against finding them per word in the loops below, measured: 1.6 ns per word
    // in a plain run (11.0 ns against 12.6 ns), 0.7 ns in a labelled one, 1.3 ns in PSIG,
    // 2026-12-18.
    std::uint8_t entries[MAX_RUN];
    OperandForm forms[MAX_RUN];
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = shortcut_of(word_at(word + 4 * k), run_names.nop);
        entries[k] = static_cast<std::uint8_t>(i);
        forms[k] = run_forms[i];
    }
    if constexpr (M != Marks::words) {
        for (std::size_t k = 0; k < count; ++k, word += 4, at += 4) {
            // Label lines of targets inside this word stand before it.
            if constexpr (M == Marks::bytes) {
                if (label_lines.next < at + 4) [[unlikely]]
                    p = put_label_lines(p, label_lines, at + 4, names);
            }
            p = put_line<S, W, R>(p, word_at(word), entries[k], forms[k], pc, high, names);
            pc = add_wrap(pc, 4);
        }
    } else {
        // A mark per word: the run's marks are two words of bits, one per line, read once;
        // each line tests its bit without a call. Against marks per byte through
        // put_label_lines, measured: 0.8 ns per word in a labelled run (12.6 ns against
        // 13.4 ns), 1.8 ns in PSIG (12.3 against 14.1), 2026-12-18.
        const LabelMarks& labels = *label_lines.labels;
        const std::uint64_t targets = labels.targets.bits_at(at >> 2);
        const std::uint64_t calls = labels.calls.bits_at(at >> 2);
        for (std::size_t k = 0; k < count; ++k, word += 4) {
            if ((targets >> k) & 1) [[unlikely]]
                p = put_label_line<S>(p, pc, high, (calls >> k) & 1, names);
            p = put_line<S, W, R>(p, word_at(word), entries[k], forms[k], pc, high, names);
            pc = add_wrap(pc, 4);
        }
    }
    return p;
}

// The lines function for a kind of line start, raw words, marks and register width. Called
// through a pointer, once per run: each is compiled on its own, with no test of the kind per
// line, and keeps the listing's state in registers. Against one function taking the four as
// runtime switches, measured: 2.2 ns per word in a plain run (11.0 ns against 13.2 ns) and in
// a labelled one (12.6 against 14.8), 1.5 ns in PSIG, 2026-12-18.
using PutLines = char* (*)(char*, const std::uint8_t*, std::size_t, std::int64_t, std::size_t,
                           const RunNames&, const OperandForm*, LabelLines&);
template <Start S, bool W, RegWidth R>
PutLines lines_with(Marks marks) {
    switch (marks) {
        case Marks::none:
            return put_lines<S, W, Marks::none, R>;
        case Marks::words:
            return put_lines<S, W, Marks::words, R>;
        case Marks::bytes:
            break;
    }
    return put_lines<S, W, Marks::bytes, R>;
}
template <bool W, RegWidth R>
PutLines lines_of(Start start, Marks marks) {
    switch (start) {
        case Start::blank:
            return lines_with<Start::blank, W, R>(marks);
        case Start::address:
            return lines_with<Start::address, W, R>(marks);
        case Start::wide_address:
            break;
    }
    return lines_with<Start::wide_address, W, R>(marks);
}
template <RegWidth R>
PutLines lines_of(Start start, bool raw_words, Marks marks) {
    return raw_words ? lines_of<true, R>(start, marks) : lines_of<false, R>(start, marks);
}
PutLines lines_of(Start start, bool raw_words, Marks marks, bool two_character_registers) {
    return two_character_registers ? lines_of<RegWidth::two>(start, raw_words, marks)
                                   : lines_of<RegWidth::any>(start, raw_words, marks);
}

// Appends a comment to the line that ends just before p.
char* put_comment(char* p, std::string_view lead, std::string_view text) {
    --p;  // over the line end
    std::memcpy(p, lead.data(), lead.size());
    p += lead.size();
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '\n';
    return p;
}

}  // namespace

std::size_t write_lines(const LinePlan& run, ListingSink& sink) {
    const Marks marks = !run.labels                   ? Marks::none
                        : run.labels->mark_shift == 2 ? Marks::words
                                                      : Marks::bytes;
    LabelLines label_lines{run.labels, run.labels ? run.labels->next_target(0) : Bitmap::NONE};
    const std::span<const LineComment> comments = run.comments;
    const bool two_character_registers = run.names.registers->two_characters();
    const EntryForms run_forms = entry_forms(run.names.hooked_forms);
    std::size_t next_comment = 0;

    std::span<char> room;
    char* p = nullptr;
    const std::span<const analysis::DataRegion> data =
        run.structure ? std::span<const analysis::DataRegion>(run.structure->data)
                      : std::span<const analysis::DataRegion>{};
    std::size_t next_data = 0;
    std::size_t lines = run.words + (run.labels ? run.labels->targets.count() : 0);
    const auto data_word = [&](std::size_t k) {
        return static_cast<std::size_t>(sub_wrap(data[k].start, run.first_pc) / 4);
    };
    // Words go in runs that need no check per word but for labels: each run fits in the room
    // it was given, stays in one 256-byte stretch of addresses and ends at a word with a
    // comment, which is appended after it.
    for (std::size_t i = 0; i < run.words;) {
        const std::int64_t pc = add_wrap(run.first_pc, static_cast<std::int64_t>(4 * i));
        const std::size_t in_stretch = (256 - (static_cast<std::uint64_t>(pc) & 0xFF) + 3) / 4;
        if (next_data < data.size() && data_word(next_data) == i) [[unlikely]] {
            const std::size_t words = static_cast<std::size_t>(data[next_data].size / 4);
            std::string text;
            lines += put_data_region(text, data[next_data], {run.first_word + 4 * i, 4 * words},
                                     4 * i, {run.form, &run.names, run.labels});
            lines -= words;
            if (room.empty() || static_cast<std::size_t>(room.data() + room.size() - p) <
                                    text.size() + MAX_RUN_TEXT) {
                if (p) sink.used(p);
                room = sink.room(text.size() + MAX_RUN_TEXT, (run.words - i) * TYPICAL_LINE_TEXT);
                p = room.data();
            }
            std::memcpy(p, text.data(), text.size());
            p += text.size();
            i += words;
            ++next_data;
            while (next_comment < comments.size() && comments[next_comment].word < i)
                ++next_comment;
            if (run.labels) label_lines.next = run.labels->next_target(4 * i);
            continue;
        }
        std::size_t count = std::min(run.words - i, in_stretch);
        if (next_data < data.size()) count = std::min(count, data_word(next_data) - i);
        std::size_t needed = run.names.targets.symbols ? MAX_NAMED_RUN_TEXT : MAX_RUN_TEXT;
        const LineComment* comment = nullptr;
        if (next_comment < comments.size() && comments[next_comment].word < i + count) {
            comment = &comments[next_comment++];
            count = comment->word + 1 - i;
            needed += run.form.comment.size() + comment->text.size();
        }
        if (room.empty() || static_cast<std::size_t>(room.data() + room.size() - p) < needed) {
            if (p) sink.used(p);
            room = sink.room(needed, (run.words - i) * TYPICAL_LINE_TEXT);
            p = room.data();
        }
        const Start start = run.form.line_start == LineStart::blank         ? Start::blank
                            : static_cast<std::uint64_t>(pc) <= 0xFFFFFFFFu ? Start::address
                                                                            : Start::wide_address;
        p = lines_of(start, run.form.raw_words, marks, two_character_registers)(
            p, run.first_word + 4 * i, count, pc, 4 * i, run.names, run_forms.data(), label_lines);
        if (comment) p = put_comment(p, run.form.comment, comment->text);
        i += count;
    }
    if (p) sink.used(p);
    return lines;
}

}  // namespace korvelin::detail
