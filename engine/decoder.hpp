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
    constexpr const std::array<char, 8>& upper_padded() const { return upper_; }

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
// that the walk reaches using those two fields alone. Most words end there on a leaf, in one
// look-up; the others go on walking from that node. The tree stays the only source of what each
// word means. Entries are small and few, so the whole table stays in the first-level cache.
struct Shortcut {
    Form formatter;
    const DecodeNode* node;
    std::array<char, 8> upper;  // the node's mnemonic as printed, padded
    std::uint8_t length;
    bool walk_on;    // the node has further children: the walk goes on from it
    bool nop;        // the "nop" leaf, whose mnemonic is the run's
    bool may_refer;  // a branch or jump, or a group that holds some
    // A node whose rule is the whole word and whose one child is a leaf ("sll" and "nop"): the
    // child's entry, taken when the word equals exact_word.
    bool has_exact;
    std::uint8_t exact_entry;
    std::uint32_t exact_word;
};
struct ShortcutTable {
    std::array<std::uint8_t, 4096> index;
    std::array<Shortcut, 96> entries;
};
extern const ShortcutTable& SHORTCUTS;
constexpr std::size_t shortcut_key(std::uint32_t word) {
    return ((word >> 20) & 0xFC0) | (word & 0x3F);
}
// The walk from `from` on, and the formatting of the node where it stops.
char* decode_from(char* out, std::uint32_t word, const DecodeNode& from, DecodeState& state,
                  NopStyle nop);
}  // namespace detail

// Writes the instruction text of one word (no address, no line end) and returns its end.
// At most one reference goes to state.labels, at most one target to state.bjal_set.
[[gnu::always_inline]] inline char* decode(char* out, std::uint32_t word, DecodeState& state,
                                           NopStyle nop = NopStyle::nop) {
    constexpr std::string_view NOOP_TEXT{"NOOP\0\0\0\0", 4};  // padded like the table's
    const auto& table = detail::SHORTCUTS;
    std::size_t i = table.index[detail::shortcut_key(word)];
    // Selected without a branch: the all-zero word is common and follows no pattern.
    i = (table.entries[i].has_exact && word == table.entries[i].exact_word)
            ? table.entries[i].exact_entry
            : i;
    const detail::Shortcut& s = table.entries[i];
    if (s.walk_on) [[unlikely]] {
        return detail::decode_from(out, word, *s.node, state, nop);
    }
    const std::string_view m =
        s.nop && nop == NopStyle::noop ? NOOP_TEXT : std::string_view(s.upper.data(), s.length);
    return format(s.formatter, out, m, word, state);
}

std::string decode(std::uint32_t word, DecodeState& state, NopStyle nop = NopStyle::nop);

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
}  // namespace detail

// The reference that decoding this word at pc would record, without formatting it and without
// a branch, so that a whole range can be scanned for targets quickly.
inline FormReference reference_in(std::uint32_t word, std::int64_t pc) {
    const detail::ReferenceRule& r = detail::REFERENCE_RULES[word >> 26];
    const unsigned rt = (word >> 16) & 31;
    const std::int64_t branch = offset_to_addr(pc, word);
    const std::int64_t jump = jump_target(pc, word);
    return {((r.rt_refers >> rt) & 1) != 0, ((r.rt_calls >> rt) & 1) != 0, r.jump ? jump : branch};
}

}  // namespace korvelin
