/*
 * Works out what a word does to registers, memory and control flow by joining the constant facts
 * of its decode row with the word's own fields. facts_of() finds the row once, copies its facts
 * and passes them with the word through the small helpers. Scans can skip that work by calling
 * row_facts() and then control_flow(), which applies the same flow refinement.
 */
#include "instruction_facts.hpp"

#include "decoder.hpp"
#include "detail/decode.hpp"

namespace korvelin {
namespace {

// Moves the two bits down to the HiLo numbering and drops the general register bits: 48 (HI and
// LO) gives 3.
std::uint8_t hilo(std::uint8_t fields) {
    return static_cast<std::uint8_t>(((fields & FIELD_HI) ? HILO_HI : 0) |
                                     ((fields & FIELD_LO) ? HILO_LO : 0));
}

// The coprocessor register a field names, of the class the listing names it by: LWC2/SWC2's rt
// a GTE data register; a move's rd a COP0 register or, for COP2, a data or control register.
CopRegister cop_register(CopField f, std::uint32_t w) {
    if (f == CopField::none) return {};
    if (f == CopField::rt) {
        const auto cls = static_cast<RegClass>(detail::class_of<detail::RegPick::memory>(w));
        return {true, cls, static_cast<std::uint8_t>(field::rt(w))};
    }
    const auto cls = static_cast<RegClass>(detail::class_of<detail::RegPick::cop_move>(w));
    return {true, cls, static_cast<std::uint8_t>(field::rd(w))};
}

// A branch whose condition holds for every value: BEQ r, r; BGEZ, BGEZAL and BLEZ on zr.
bool always_taken(Condition c, std::uint32_t w) {
    switch (c) {
        case Condition::equal:
            return field::rs(w) == field::rt(w);
        case Condition::at_least_zero:
        case Condition::at_most_zero:
            return field::rs(w) == 0;
        // Conditions that can never hold, such as BNE r, r, also end here, so those words stay
        // conditional branches.
        default:
            return false;
    }
}

std::uint32_t immediate_of(Immediate how, std::uint32_t w) {
    switch (how) {
        case Immediate::sign:
            // 0xFFE8 gives 0xFFFFFFE8, which is -24 in two's complement.
            return static_cast<std::uint32_t>(field::simm16(w));
        case Immediate::zero:
            return field::imm16(w);
        case Immediate::upper:
            return field::imm16(w) << 16;
        case Immediate::none:
            break;
    }
    return 0;
}

}  // namespace

ControlFlow control_flow(const RowFacts& x, std::uint32_t w) {
    if (x.flow == ControlFlow::register_jump && field::rs(w) == 31) return ControlFlow::ret;
    // Only a plain branch becomes a jump: BGEZAL on zr always branches too, but its row's flow is
    // a call and must stay one.
    if (x.flow == ControlFlow::branch && always_taken(x.condition, w)) return ControlFlow::jump;
    return x.flow;
}

std::string_view InstructionFacts::mnemonic() const {
    return row ? row->mnemonic : std::string_view("unknown");
}

InstructionFacts facts_of(std::uint32_t word) {
    const detail::RowOf r = detail::row_of(word);
    const RowFacts& x = r.node->facts;
    InstructionFacts f;
    f.word = word;
    f.row = r.node;
    f.known = !x.no_instruction;
    // The row's flow stays unrefined here, so for JR ra facts.flow is register_jump while flow is
    // ret.
    f.facts = x;
    f.reads = registers_of(x.reads, word);
    f.writes = registers_of(x.writes, word);
    f.hilo_reads = hilo(x.reads);
    f.hilo_writes = hilo(x.writes);
    f.cop_read = cop_register(x.cop_reads, word);
    f.cop_write = cop_register(x.cop_writes, word);
    f.flow = control_flow(x, word);
    // Without an access, memory keeps its defaults, and its base and data of 0 do not name zr.
    if (x.access != Access::none) {
        f.memory = {.kind = x.access,
                    .width = x.width,
                    .extension = x.extension,
                    .unaligned = x.unaligned,
                    .coprocessor = x.cop_reads == CopField::rt || x.cop_writes == CopField::rt,
                    .base = static_cast<std::uint8_t>(field::rs(word)),
                    .offset = static_cast<std::int16_t>(field::simm16(word)),
                    .data = static_cast<std::uint8_t>(field::rt(word))};
    }
    f.immediate = immediate_of(x.immediate, word);
    // An unknown word reports no uncovered bits, so its stray_bits() is 0.
    f.uncovered = f.known ? detail::uncovered(*r.node, r.selected) : 0;
    return f;
}

const RowFacts& row_facts(std::uint32_t word) {
    return detail::row_of(word).node->facts;
}

}  // namespace korvelin
