#pragma once

// The R3000A instruction decoder: a constant decode tree whose nodes choose a mnemonic and an
// operand formatter. It knows nothing of files, ranges or listing lines.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fields.hpp"
#include "forms.hpp"
#include "instruction_facts.hpp"
#include "names.hpp"

namespace korvelin {

struct DecodeChild;

// One node of the decode tree: a mnemonic, its formatter, the facts of its instruction, the
// field rule that selects among the children, and the children as a map from field value to
// node (a sorted array; for narrow rules also a dense index so that a step of the walk is one
// load).
struct DecodeNode {
    std::string_view mnemonic;  // lower case; "unknown" on the root and the groups
    OperandForm formatter;
    RowFacts facts;
    FieldRule rule;
    const DecodeChild* children = nullptr;
    std::uint32_t child_count = 0;
    const DecodeNode* const* dense = nullptr;  // 2^width entries, or none

    // The mnemonic as printed, in storage padded to 8 bytes.
    constexpr std::string_view upper() const { return {upper_.data(), mnemonic.size()}; }

    constexpr DecodeNode(std::string_view m, OperandForm f, RowFacts x, FieldRule r,
                         const DecodeChild* c = nullptr, std::uint32_t n = 0,
                         const DecodeNode* const* d = nullptr)
        : mnemonic(m), formatter(f), facts(x), rule(r), children(c), child_count(n), dense(d) {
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

// The node on which the walk for this word stops.
const DecodeNode& walk(std::uint32_t word);

// The instruction text of one word (no address, no line end), with the run's names. The
// reference it makes goes to state.labels, a call's target also to state.bjal_set.
std::string decode(std::uint32_t word, DecodeState& state, NopStyle nop = NopStyle::nop,
                   const RunNames& names = PLAIN_NAMES);

// The instruction text of one word at pc, without recording anything.
std::string decode_text(std::uint32_t word, std::int64_t pc, NopStyle nop = NopStyle::nop,
                        const RunNames& names = PLAIN_NAMES);

}  // namespace korvelin
