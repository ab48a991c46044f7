#pragma once

// The decoder's fast path, for the listing run: tables built from the decode tree at compile
// time, and the text of a word written into a caller's buffer. Internal to the engine.

#include <array>
#include <bit>
#include <cstdint>
#include <tuple>

#include "decoder.hpp"
#include "render.hpp"

namespace korvelin::detail {

// For every (major opcode, function code) pair, the node that the walk reaches using those two
// fields alone, with its mnemonic and form. Most words end there on a leaf, in one look-up; the
// others go on walking from that node. The tree stays the only source of what each word means.
// Entries are small and few, so the whole table stays in the first-level cache. Against walking
// the tree from the root for every word, measured: 5.6 ns per word in a plain run (11.0 ns
// against 16.7 ns), 5.7 ns in a labelled one (12.6 against 18.3), 2026-12-18.
struct Shortcut {
    std::uint64_t upper;  // the mnemonic as printed and a blank, padded to 8 bytes
    std::uint8_t length;
    OperandForm formatter;
    bool walk_on;  // the walk may go on from this node: its rule reads more than the two fields
};
struct ShortcutTable {
    std::array<std::uint8_t, 4096> index;
    std::array<Shortcut, 96> entries;
    std::array<const DecodeNode*, 96> nodes;
    std::array<std::uint32_t, 96> selected;  // the bits of the fields that chose each node
    // Of the words with opcode and function code 0 only the all-zero word goes on to a child ("sll"
    // to "nop"): its entry for each NopStyle.
    std::array<std::uint8_t, 2> zero_entry;
};
extern const ShortcutTable SHORTCUTS;

// The index of a word in SHORTCUTS.index: the major opcode in the low six bits, the function
// code above it, by one rotation.
constexpr std::size_t shortcut_index(std::uint32_t word) {
    return std::rotl(word, 6) & 0xFFF;
}
// The entry of a word; the all-zero word is common and follows no pattern, so it is selected
// with a mask rather than a branch.
[[gnu::always_inline]] inline std::size_t shortcut_of(std::uint32_t word, NopStyle nop) {
    const std::size_t i = SHORTCUTS.index[shortcut_index(word)];
    const std::size_t zero = SHORTCUTS.zero_entry[static_cast<int>(nop)];
    return i ^ ((i ^ zero) & (std::size_t{0} - (word == 0)));
}

// The walk from `from` on, and the text of the node where it stops.
char* decode_from(char* out, std::uint32_t word, const DecodeNode& from, std::int64_t pc,
                  const RunNames& names);

// The form a run dispatches on: the word's own, or HOOKED for a form the run's hook is tried on.
constexpr OperandForm run_form(OperandForm form, std::uint32_t hooked_forms) {
    return ((hooked_forms >> static_cast<unsigned>(form)) & 1) ? HOOKED : form;
}

// The run form of every entry of SHORTCUTS, found once per run.
using EntryForms = std::array<OperandForm, std::tuple_size_v<decltype(ShortcutTable::entries)>>;
EntryForms entry_forms(std::uint32_t hooked_forms);

// The text of a word whose entry i = shortcut_of(word, names.nop) and run form were found ahead: a
// listing finds those of a run of words first, so that the jump on each word's form waits for
// one load only, and a mispredicted one costs less. The buffer needs MAX_INSTRUCTION_TEXT bytes.
template <RegWidth R = RegWidth::any>
[[gnu::always_inline]] inline char* decode_entry(char* out, std::uint32_t word, std::size_t i,
                                                 OperandForm form, std::int64_t pc,
                                                 const RunNames& names) {
    const Shortcut& s = SHORTCUTS.entries[i];
    if (s.walk_on) [[unlikely]] {
        return decode_from(out, word, *SHORTCUTS.nodes[i], pc, names);
    }
    return render_form<R>(form, out, s.upper, s.length, word, pc, names);
}

// ---- The row of a word, for the instruction facts -------------------------------------------

// The row a word reaches, with the bits of the fields that selected it, found from the word's
// shortcut entry as the listing finds its text.
struct RowOf {
    const DecodeNode* node;
    std::uint32_t selected;
    std::size_t entry;  // in SHORTCUTS
};

// The walk on below an entry's node, adding the bits of each rule it follows.
inline void walk_on(RowOf& r, std::uint32_t word) {
    while (const DecodeNode* next = r.node->child(field_value(word, r.node->rule))) {
        r.selected |= mask_of(r.node->rule);
        r.node = next;
    }
}

[[gnu::always_inline]] inline RowOf row_of(std::uint32_t word) {
    const std::size_t i = shortcut_of(word, NopStyle::nop);
    RowOf r{SHORTCUTS.nodes[i], SHORTCUTS.selected[i], i};
    if (SHORTCUTS.entries[i].walk_on) [[unlikely]]
        walk_on(r, word);
    return r;
}

// Per form, the bits its operands fill.
constexpr std::uint32_t operand_bits(Arg a) {
    switch (a) {
        case Arg::branch_target:
            return 0xFFFF;
        case Arg::jump_target:
            return 0x03FFFFFF;
        default:
            break;
    }
    const ArgField& f = ARG_FIELDS[static_cast<std::size_t>(a)];
    return f.mask << f.lsb;
}
inline constexpr std::array<std::uint32_t, FORM_COUNT> OPERAND_BITS = [] {
    std::array<std::uint32_t, FORM_COUNT> bits{};
    for (std::size_t i = 0; i < FORM_COUNT; ++i) {
        for (std::size_t k = 0; k < FORMATTERS[i].arg_count; ++k)
            bits[i] |= operand_bits(FORMATTERS[i].args[k]);
    }
    return bits;
}();
static_assert(OPERAND_BITS[static_cast<std::size_t>(OperandForm::JumpTarget)] == 0x03E00000);
static_assert(OPERAND_BITS[static_cast<std::size_t>(OperandForm::CoprocessorMove)] == 0x001FF800);

// The bits of a word of a row, selected by the bits of `selected`, that no field covers.
inline std::uint32_t uncovered(const DecodeNode& node, std::uint32_t selected) {
    return ~(selected | OPERAND_BITS[static_cast<std::size_t>(node.formatter)]);
}

// Per major opcode: which rt values lead to a branch or jump, which of those are calls, and
// whether the target is a jump's or a branch's. Below an opcode only the rt field tells
// referring words apart (checked where the table is built).
struct ReferenceRule {
    std::uint32_t rt_refers = 0;  // bit per rt value
    std::uint32_t rt_calls = 0;
    bool jump = false;
};
extern const std::array<ReferenceRule, 64>& REFERENCE_RULES;
// Bit per major opcode under which some word refers to a target.
extern const std::uint64_t& REFERRING_OPCODES;

// The reference that decoding this word at pc records, found without formatting it and without
// a branch, so that a whole range can be scanned for targets quickly.
inline FormReference reference_in(std::uint32_t word, std::int64_t pc) {
    const ReferenceRule& r = REFERENCE_RULES[field::opcode(word)];
    const unsigned rt = field::rt(word);
    const std::int64_t branch = offset_to_addr(pc, word);
    const std::int64_t jump = jump_target(pc, word);
    return {((r.rt_refers >> rt) & 1) != 0, ((r.rt_calls >> rt) & 1) != 0, r.jump ? jump : branch};
}

}  // namespace korvelin::detail
