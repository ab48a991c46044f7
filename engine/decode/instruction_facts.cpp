#include "instruction_facts.hpp"

#include "decoder.hpp"
#include "detail/decode.hpp"

namespace korvelin {
namespace {

RegisterMask registers(std::uint8_t fields, std::uint32_t w) {
    RegisterMask m = 0;
    if (fields & FIELD_RS) m |= RegisterMask{1} << field::rs(w);
    if (fields & FIELD_RT) m |= RegisterMask{1} << field::rt(w);
    if (fields & FIELD_RD) m |= RegisterMask{1} << field::rd(w);
    if (fields & FIELD_RA) m |= RegisterMask{1} << 31;
    return m;
}

std::uint8_t hilo(std::uint8_t fields) {
    return static_cast<std::uint8_t>(((fields & FIELD_HI) ? HILO_HI : 0) |
                                     ((fields & FIELD_LO) ? HILO_LO : 0));
}

// The coprocessor register a field names: LWC2/SWC2's rt a GTE data register; a move's rd
// one of COP0 (opcode 16) or, for COP2, a data register or, with rs bit 1 (CFC2, CTC2), a
// control register.
CopRegister cop_register(CopField f, std::uint32_t w) {
    if (f == CopField::none) return {};
    if (f == CopField::rt)
        return {true, RegClass::gte_data, static_cast<std::uint8_t>(field::rt(w))};
    RegClass cls = RegClass::cop0;
    if (field::opcode(w) != 16)
        cls = (field::rs(w) & 2) ? RegClass::gte_control : RegClass::gte_data;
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
        default:
            return false;
    }
}

ControlFlow flow_of(const RowFacts& x, std::uint32_t w) {
    if (x.flow == ControlFlow::register_jump && field::rs(w) == 31) return ControlFlow::ret;
    if (x.flow == ControlFlow::branch && always_taken(x.condition, w)) return ControlFlow::jump;
    return x.flow;
}

std::uint32_t immediate_of(Immediate how, std::uint32_t w) {
    switch (how) {
        case Immediate::sign:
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

std::string_view InstructionFacts::mnemonic() const {
    return row ? row->mnemonic : std::string_view("unknown");
}

InstructionFacts facts_of(std::uint32_t word) {
    const detail::RowOf r = detail::row_of(word);
    const RowFacts& x = r.node->facts;
    InstructionFacts f;
    f.word = word;
    f.row = r.node;
    f.known = r.node->formatter != Form::Unknown;
    f.facts = x;
    f.reads = registers(x.reads, word);
    f.writes = registers(x.writes, word);
    f.hilo_reads = hilo(x.reads);
    f.hilo_writes = hilo(x.writes);
    f.cop_read = cop_register(x.cop_reads, word);
    f.cop_write = cop_register(x.cop_writes, word);
    f.flow = flow_of(x, word);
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
    f.uncovered = f.known ? detail::uncovered(r) : 0;
    return f;
}

}  // namespace korvelin
