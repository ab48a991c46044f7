// Writes instruction words for the assembler round trip, as raw little-endian words:
//
//   korvelin_asm_words edges OUTPUT
//       the edge words of the decode tree: for every value of every field that selects in the
//       tree (and the neighbours of the wide ones), the word with the rest all zero, all one,
//       in stripes, with each field of the form alone all one, and with each other bit alone;
//   korvelin_asm_words random SEED COUNT OUTPUT
//       COUNT words from a fixed generator (std::mt19937, the same on every platform): half of
//       them uniform, half a random selection of the tree (every leaf and every unknown value
//       equally likely) with random operands, reserved bits clear in half of those.
//
// The tree is walked, not restated, so a new instruction is covered without a change here.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "decoder.hpp"

namespace {

using korvelin::DecodeNode;
using korvelin::FieldRule;

constexpr std::uint32_t bits_of(FieldRule r) {
    return r.width >= 32 ? ~0u : ((1u << r.width) - 1) << r.lsb;
}

// The bits of the word that each operand kind fills, by Arg.
constexpr std::uint32_t ARG_BITS[] = {
    0x03E00000,  // rs
    0x001F0000,  // rt
    0x0000F800,  // rd
    0x000007C0,  // sa
    0x0000FFFF,  // imm16
    0x03FFFFC0,  // code20
    0x01FFFFFF,  // cofun25
    0xFFFFFFFF,  // word
    0x0000FFFF,  // branch_target
    0x03FFFFFF,  // jump_target
    0x0000F800,  // cop_rd
    0x001F0000,  // mem_rt
};
static_assert(std::size(ARG_BITS) == static_cast<std::size_t>(korvelin::Arg::mem_rt) + 1);

// The bits that a form's operands fill, from the formatter rows.
std::uint32_t operand_bits(korvelin::OperandForm form) {
    const korvelin::Formatter& f = korvelin::formatter_of(form);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < f.arg_count; ++k)
        bits |= ARG_BITS[static_cast<std::size_t>(f.args[k])];
    return bits;
}

// A place in the tree: the bits chosen on the way there, and the form of the words that end
// there (Unknown where no child takes the value).
struct Selection {
    std::uint32_t mask;
    std::uint32_t value;
    korvelin::OperandForm form;
};

void collect(const DecodeNode& node, std::uint32_t mask, std::uint32_t value,
             std::vector<Selection>& out) {
    if (node.rule.width == 0) {
        out.push_back({mask, value, node.formatter});
        return;
    }
    const std::uint32_t field = bits_of(node.rule);
    const auto add_value = [&](std::uint32_t v) {
        const std::uint32_t word_bits = (v << node.rule.lsb) & field;
        if ((word_bits ^ value) & mask & field) return;  // a value the way here rules out
        if (const DecodeNode* child = node.child(v)) {
            collect(*child, mask | field, value | word_bits, out);
        } else {
            out.push_back({mask | field, value | word_bits, node.formatter});
        }
    };
    if (node.rule.width <= 6) {
        for (std::uint32_t v = 0; v < (1u << node.rule.width); ++v) add_value(v);
        return;
    }
    // A wide field: its children's values and their neighbours, and the node's own form for
    // everything else.
    out.push_back({mask, value, node.formatter});
    for (const korvelin::DecodeChild& c : node.child_map()) {
        for (const std::uint32_t v : {c.value - 1, c.value, c.value + 1}) add_value(v);
    }
}

std::vector<Selection> selections() {
    std::vector<Selection> all;
    collect(korvelin::itree(), 0, 0, all);
    return all;
}

// The fields whose all-one value is tried alone.
constexpr std::uint32_t FIELDS[] = {0x03E00000, 0x001F0000, 0x0000F800, 0x000007C0,
                                    0x0000003F, 0x0000FFFF, 0x03FFFFFF, 0x000007FF};
constexpr std::uint32_t PATTERNS[] = {0,          ~0u,        0x55555555, 0xAAAAAAAA,
                                      0x0F0F0F0F, 0xF0F0F0F0, 0x00008000, 0x00007FFF};

std::vector<std::uint32_t> edge_words() {
    std::vector<std::uint32_t> words;
    for (const Selection& s : selections()) {
        const std::uint32_t free = ~s.mask;
        const auto add = [&](std::uint32_t rest) { words.push_back(s.value | (rest & free)); };
        for (const std::uint32_t p : PATTERNS) add(p);
        for (const std::uint32_t f : FIELDS) add(f);
        const std::uint32_t reserved = free & ~operand_bits(s.form);
        for (unsigned b = 0; b < 32; ++b) {
            if ((free >> b) & 1) add(std::uint32_t{1} << b);
        }
        // The operands all one with the reserved bits clear, and each reserved bit with them.
        add(operand_bits(s.form));
        for (unsigned b = 0; b < 32; ++b) {
            if ((reserved >> b) & 1) add(operand_bits(s.form) | std::uint32_t{1} << b);
        }
    }
    return words;
}

std::vector<std::uint32_t> random_words(std::uint32_t seed, std::size_t count) {
    const std::vector<Selection> all = selections();
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> words;
    words.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t w = rng();
        if (i % 2) {
            const Selection& s = all[rng() % all.size()];
            std::uint32_t rest = rng() & ~s.mask;
            if (i % 4 == 1) rest &= operand_bits(s.form);
            w = s.value | rest;
        }
        words.push_back(w);
    }
    return words;
}

int write(const char* path, const std::vector<std::uint32_t>& words) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(4 * words.size());
    for (const std::uint32_t w : words) {
        for (unsigned k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(w >> (8 * k)));
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(path);
        return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: korvelin_asm_words edges OUTPUT\n"
                 "       korvelin_asm_words random SEED COUNT OUTPUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "edges" && argc == 3) return write(argv[2], edge_words());
    if (what == "random" && argc == 5) {
        const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
        const auto count = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 0));
        return write(argv[4], random_words(seed, count));
    }
    return usage();
}
