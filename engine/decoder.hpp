#pragma once

// The R3000A instruction decoder: a constant decode tree whose nodes choose a mnemonic and an
// operand formatter. It knows nothing of files, ranges or listing lines.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fields.hpp"
#include "formatters.hpp"

namespace korvelin {

struct DecodeChild;

// One node of the decode tree: a mnemonic, its formatter, the field rule that selects among the
// children, and the children as a map from field value to node (a sorted array; for narrow
// rules also a dense index so that a step of the walk is one load).
struct DecodeNode {
    std::string_view mnemonic;  // lower case; "unknown" on the root and the groups
    Form formatter;
    FieldRule rule;
    const DecodeChild* children = nullptr;
    std::uint32_t child_count = 0;
    const DecodeNode* const* dense = nullptr;  // 2^width entries, or none

    // The mnemonic as printed, in storage padded to 8 bytes.
    constexpr std::string_view upper() const { return {upper_.data(), mnemonic.size()}; }
    // The mnemonic as printed and a blank, as format() takes it.
    constexpr std::uint64_t upper_word() const { return detail::pack8(upper(), true); }

    constexpr DecodeNode(std::string_view m, Form f, FieldRule r, const DecodeChild* c = nullptr,
                         std::uint32_t n = 0, const DecodeNode* const* d = nullptr)
        : mnemonic(m), formatter(f), rule(r), children(c), child_count(n), dense(d) {
        for (std::size_t i = 0; i < m.size() && i < upper_.size(); ++i) {
            const char ch = m[i];
            upper_[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
    }

    constexpr std::span<const DecodeChild> child_map() const;
    // The child for a field value, or nullptr.
    constexpr const DecodeNode* child(std::uint32_t value) const;

  private:
    std::array<char, 8> upper_{};
};

struct DecodeChild {
    std::uint32_t value;
    DecodeNode node;
};

constexpr std::span<const DecodeChild> DecodeNode::child_map() const {
    return {children, child_count};
}

constexpr const DecodeNode* DecodeNode::child(std::uint32_t value) const {
    if (dense) return dense[value];  // value < 2^width by construction
    for (std::uint32_t i = 0; i < child_count; ++i) {
        if (children[i].value == value) return &children[i].node;
    }
    return nullptr;
}

// The root of the constant decode tree.
const DecodeNode& itree();

// The run's mnemonic for the all-zero word.
enum class NopStyle { nop, noop };

// The node on which the walk for this word stops.
const DecodeNode& walk(std::uint32_t word);

namespace detail {
// Built from the tree at compile time: for every (major opcode, function code) pair, the node
// that the walk reaches using those two fields alone, with its mnemonic and template. Most words
// end there on a leaf, in one look-up; the others go on walking from that node. The tree stays
// the only source of what each word means. Entries are small and few, so the whole table stays
// in the first-level cache.
struct Shortcut {
    std::uint64_t upper;  // the mnemonic as printed and a blank, padded to 8 bytes
    std::uint8_t length;
    Form formatter;
    bool walk_on;  // the walk may go on from this node: its rule reads more than the key
};
struct ShortcutTable {
    std::array<std::uint8_t, 4096> index;
    std::array<Shortcut, 96> entries;
    std::array<const DecodeNode*, 96> nodes;
    // Of the words with key 0 only the all-zero word goes on to a child ("sll" to "nop"): its
    // entry for each NopStyle.
    std::array<std::uint8_t, 2> zero_entry;
};
extern const ShortcutTable SHORTCUTS;
// The major opcode in the low six bits, the function code above it: one rotation.
constexpr std::size_t shortcut_key(std::uint32_t word) {
    return std::rotl(word, 6) & 0xFFF;
}
// The entry of a word; the all-zero word is common and follows no pattern, so it is selected
// with a mask rather than a branch.
[[gnu::always_inline]] inline std::size_t shortcut_of(std::uint32_t word, NopStyle nop) {
    const std::size_t i = SHORTCUTS.index[shortcut_key(word)];
    const std::size_t zero = SHORTCUTS.zero_entry[static_cast<int>(nop)];
    return i ^ ((i ^ zero) & (std::size_t{0} - (word == 0)));
}
// The walk from `from` on, and the text of the node where it stops.
char* decode_from(char* out, std::uint32_t word, const DecodeNode& from, std::int64_t pc,
                  NopStyle nop, const TargetNames& names);
}  // namespace detail

// As decode_text(), for a word whose entry i = detail::shortcut_of(word, nop) and formatter
// were found ahead: a listing finds those of a run of words first, so that the jump on each
// word's form waits for one load only, and a mispredicted one costs less.
[[gnu::always_inline]] inline char* decode_entry(char* out, std::uint32_t word, std::size_t i,
                                                 Form form, std::int64_t pc, NopStyle nop,
                                                 const TargetNames& names) {
    const detail::Shortcut& s = detail::SHORTCUTS.entries[i];
    if (s.walk_on) [[unlikely]] {
        return detail::decode_from(out, word, *detail::SHORTCUTS.nodes[i], pc, nop, names);
    }
    return format(form, out, s.upper, s.length, word, pc, names);
}

// Writes the instruction text of one word at pc (no address, no line end) and returns its end;
// targets in the range of names print as label names. The buffer needs MAX_INSTRUCTION_TEXT
// bytes beyond out.
[[gnu::always_inline]] inline char* decode_text(char* out, std::uint32_t word, std::int64_t pc,
                                                NopStyle nop, const TargetNames& names) {
    const std::size_t i = detail::shortcut_of(word, nop);
    return decode_entry(out, word, i, detail::SHORTCUTS.entries[i].formatter, pc, nop, names);
}

namespace detail {
// Built from the tree at compile time: per major opcode, which rt values lead to a branch or
// jump, which of those are calls, and whether the target is a jump's or a branch's. In this
// tree only the rt field (under opcode 1) selects among referencing forms below an opcode.
struct ReferenceRule {
    std::uint32_t rt_refers = 0;  // bit per rt value
    std::uint32_t rt_calls = 0;
    bool jump = false;
};
extern const std::array<ReferenceRule, 64>& REFERENCE_RULES;
// Bit per major opcode under which some word refers to a target.
extern const std::uint64_t& REFERRING_OPCODES;
}  // namespace detail

// The reference that decoding this word at pc records, found without formatting it and without
// a branch, so that a whole range can be scanned for targets quickly.
inline FormReference reference_in(std::uint32_t word, std::int64_t pc) {
    const detail::ReferenceRule& r = detail::REFERENCE_RULES[word >> 26];
    const unsigned rt = (word >> 16) & 31;
    const std::int64_t branch = offset_to_addr(pc, word);
    const std::int64_t jump = jump_target(pc, word);
    return {((r.rt_refers >> rt) & 1) != 0, ((r.rt_calls >> rt) & 1) != 0, r.jump ? jump : branch};
}

// Writes the instruction text of one word (no address, no line end) and returns its end.
// At most one reference goes to state.labels, at most one target to state.bjal_set.
inline char* decode(char* out, std::uint32_t word, DecodeState& state,
                    NopStyle nop = NopStyle::nop) {
    out = decode_text(out, word, state.pc, nop, NO_NAMES);
    if (const FormReference ref = reference_in(word, state.pc); ref.any) {
        state.labels.push_back({state.pc, ref.target});
        if (ref.call) state.bjal_set.insert(ref.target);
    }
    return out;
}

std::string decode(std::uint32_t word, DecodeState& state, NopStyle nop = NopStyle::nop);

}  // namespace korvelin
