#include "data_refs.hpp"

#include <array>

#include <fmt/format.h>

#include "instruction_facts.hpp"
#include "symbols.hpp"

namespace korvelin {
namespace {

// How an instruction completes the address of a pair whose hi its rs holds: ADDIU and every
// load and store add the sign-extended immediate, ORI puts it in the low half. ADDI, which
// traps on overflow, is not taken: compilers do not build addresses with it.
enum class Pairs : std::uint8_t { none, add, low_half };

Pairs pairing(const InstructionFacts& f) {
    if (f.memory.kind != Access::none) return Pairs::add;
    if (f.facts.arithmetic == Arithmetic::add && f.facts.immediate == Immediate::sign &&
        !f.facts.overflow_trap)
        return Pairs::add;
    if (f.facts.arithmetic == Arithmetic::bitwise_or && f.facts.immediate == Immediate::zero)
        return Pairs::low_half;
    return Pairs::none;
}

std::uint32_t completed(std::uint32_t hi, const InstructionFacts& f, Pairs how) {
    if (how == Pairs::low_half) return hi | f.immediate;
    return hi + static_cast<std::uint32_t>(field::simm16(f.word));  // modulo 2^32
}

}  // namespace

std::vector<DataRef> find_data_refs(std::span<const std::uint8_t> code,
                                    const std::function<bool(std::size_t)>& label_before,
                                    std::optional<std::uint32_t> word_before) {
    constexpr std::size_t NO_END = static_cast<std::size_t>(-1);
    std::vector<DataRef> refs;
    std::array<std::uint32_t, 32> hi{};
    std::uint32_t live = 0;  // bit r: register r holds hi[r]
    // The first word is the delay slot of a branch or jump just before.
    std::size_t run_end = word_before && facts_of(*word_before).delay_slot() ? 1 : NO_END;
    const std::size_t words = code.size() / 4;
    for (std::size_t i = 0; i < words; ++i) {
        if (i == run_end || (live != 0 && label_before(i))) live = 0;
        const InstructionFacts f = facts_of(word_at(code.data() + 4 * i));
        const Pairs how = pairing(f);
        const unsigned rs = field::rs(f.word);
        if (how != Pairs::none && ((live >> rs) & 1))
            refs.push_back({i, completed(hi[rs], f, how)});
        live &= ~f.writes;
        if (f.facts.arithmetic == Arithmetic::upper) {
            const unsigned rt = field::rt(f.word);
            hi[rt] = f.immediate;
            live |= (std::uint32_t{1} << rt) & ~std::uint32_t{1};  // never the zero register
        }
        // A branch or jump in a delay slot ends the run no later than the first one.
        if (f.delay_slot() && i + 2 < run_end) run_end = i + 2;
        if (!f.delay_slot() && f.ends_straight_line()) live = 0;
    }
    return refs;
}

std::string data_ref_comment(std::uint32_t address, const SymbolTable* symbols) {
    const Symbol* s = symbols ? symbols->find(address) : nullptr;
    if (s) return fmt::format("0x{:08X} {}", address, s->name);
    return fmt::format("0x{:08X}", address);
}

void add_data_ref_comments(const RunWords& words, std::vector<LineComment>& comments) {
    for (const DataRef& r : find_data_refs(words.bytes, words.label_before, words.word_before))
        comments.push_back({r.index, data_ref_comment(r.address, words.symbols)});
}

}  // namespace korvelin
