// The library's instruction records (include/korvelin/korvelin.hpp) over the decoder and the
// instruction facts table.

#include <korvelin/korvelin.hpp>

#include "decoder.hpp"
#include "instruction_facts.hpp"
#include "ps1_names.hpp"

namespace korvelin::api {
namespace {

// A general register leaves the switch for the final return, as would a value outside the
// enumeration.
RegisterClass class_of(RegClass c) {
    switch (c) {
        case RegClass::cop0:
            return RegisterClass::cop0;
        case RegClass::gte_data:
            return RegisterClass::gte_data;
        case RegClass::gte_control:
            return RegisterClass::gte_control;
        case RegClass::gpr:
            break;
    }
    return RegisterClass::gpr;
}

// n indexes the name tables directly, with no bounds check, so it must be a valid register number
// of its class.
std::string_view cop_name(RegClass c, unsigned n) {
    switch (c) {
        case RegClass::cop0:
            return ps1::COP0_REGISTERS[n];
        case RegClass::gte_data:
            return ps1::GTE_DATA_REGISTERS[n];
        case RegClass::gte_control:
            return ps1::GTE_CONTROL_REGISTERS[n];
        case RegClass::gpr:
            break;
    }
    return REGS[n];
}

Operand gpr(unsigned n) {
    return {.kind = OperandKind::gpr,
            .reg = static_cast<std::uint8_t>(n),
            .name = std::string(REGS[n])};
}

Operand cop(const CopRegister& r) {
    return {.kind = OperandKind::cop_register,
            .register_class = class_of(r.cls),
            .reg = r.number,
            .name = std::string(cop_name(r.cls, r.number))};
}

// The coprocessor register an operand of the form names: the one the word reads or writes.
CopRegister cop_operand(const InstructionFacts& f) {
    // A move from a coprocessor has its register in cop_read, a move to one in cop_write. When the
    // word reads none, cop_write is returned whether or not it is set.
    return f.cop_read.any ? f.cop_read : f.cop_write;
}

// The same 16 bits give different values by kind: 0xFFFF is -1 when sign-extended and 65535 when
// zero-extended.
Operand immediate(const InstructionFacts& f, std::uint32_t word) {
    const Immediate kind = f.facts.immediate;
    Operand op{.kind = OperandKind::immediate};
    if (kind == Immediate::sign) {
        op.value = int_to_s16(word);
        op.is_signed = true;
    } else if (kind == Immediate::upper) {
        // Widened to 64 bits before the shift, so 0x8001 becomes 0x80010000 and stays positive.
        op.value = std::int64_t{word & 0xFFFF} << 16;
    } else {
        op.value = word & 0xFFFF;
    }
    return op;
}

// Appends exactly one operand for each argument kind listed, so the operands keep the order of the
// form's arguments.
void add_operand(Instruction& in, const InstructionFacts& f, Arg arg, std::int64_t pc) {
    const std::uint32_t w = f.word;
    switch (arg) {
        case Arg::rs:
            in.operands.push_back(gpr(field::rs(w)));
            break;
        case Arg::rt:
            in.operands.push_back(gpr(field::rt(w)));
            break;
        case Arg::rd:
            in.operands.push_back(gpr(field::rd(w)));
            break;
        case Arg::sa:
            in.operands.push_back({.kind = OperandKind::immediate, .value = field::shamt(w)});
            break;
        case Arg::imm16:
            // In a load or store the immediate is the offset, and it is joined with the base
            // register into one operand: lw a0, 16(sp) gives the register a0, then a memory
            // operand with register sp and value 16.
            if (f.memory.kind != korvelin::Access::none) {
                in.operands.push_back({.kind = OperandKind::memory,
                                       .reg = f.memory.base,
                                       .value = f.memory.offset,
                                       .is_signed = true,
                                       .name = std::string(REGS[f.memory.base])});
            } else {
                in.operands.push_back(immediate(f, w));
            }
            break;
        case Arg::code20:
            in.operands.push_back({.kind = OperandKind::code, .value = field::code20(w)});
            break;
        case Arg::cofun25:
            in.operands.push_back({.kind = OperandKind::code, .value = field::cofun25(w)});
            break;
        case Arg::word:
            in.operands.push_back({.kind = OperandKind::code, .value = w});
            break;
        case Arg::branch_target:
        case Arg::jump_target:
            // The operand is added even when no target is known, with value 0; the instruction's
            // own target field tells the two cases apart.
            in.operands.push_back({.kind = OperandKind::target, .value = f.target(pc).value_or(0)});
            break;
        case Arg::cop_rd:
            in.operands.push_back(cop(cop_operand(f)));
            break;
        case Arg::mem_rt:
            // In a coprocessor load or store the rt field numbers a coprocessor register, so
            // naming it as a general one would be wrong.
            if (f.memory.coprocessor)
                in.operands.push_back(cop(cop_operand(f)));
            else
                in.operands.push_back(gpr(field::rt(w)));
            break;
    }
}

// The form's rs operand of a load or store is the base inside the memory operand.
bool part_of_memory(const InstructionFacts& f, Arg arg) {
    // Leaving it out keeps the base from being listed twice.
    return f.memory.kind != korvelin::Access::none && arg == Arg::rs;
}

Flow flow_of(ControlFlow c) {
    switch (c) {
        case ControlFlow::branch:
            return Flow::branch;
        case ControlFlow::jump:
            return Flow::jump;
        case ControlFlow::call:
            return Flow::call;
        case ControlFlow::register_jump:
            return Flow::register_jump;
        case ControlFlow::ret:
            return Flow::ret;
        case ControlFlow::trap:
            return Flow::trap;
        case ControlFlow::system_call:
            return Flow::system_call;
        case ControlFlow::none:
            break;
    }
    return Flow::none;
}

}  // namespace

Instruction decode(std::uint32_t word, std::int64_t address) {
    const InstructionFacts f = facts_of(word);
    Instruction in;
    in.word = word;
    in.address = address;
    in.known = f.known;
    in.text = decode_text(word, address);
    // The mnemonic ends at the first space. Text without one is taken whole, because find() then
    // returns npos and substr() runs to the end.
    in.mnemonic = in.text.substr(0, in.text.find(' '));
    // The row is read for unknown words as well, so facts_of() has to supply one for every word.
    const Formatter& form = formatter_of(f.row->formatter);
    for (std::size_t i = 0; i < form.arg_count; ++i) {
        if (!part_of_memory(f, form.args[i])) add_operand(in, f, form.args[i], address);
    }
    in.flow = flow_of(f.flow);
    in.delay_slot = f.delay_slot();
    // Branch and jump targets depend on where the word stands, so the same word at another address
    // can give another target.
    in.target = f.target(address);
    in.reads = f.reads;
    in.writes = f.writes;
    // HI and LO are tracked apart from the general registers, as two bits of one mask: mflo reads
    // LO alone, while mult writes both.
    in.reads_hi = (f.hilo_reads & HILO_HI) != 0;
    in.reads_lo = (f.hilo_reads & HILO_LO) != 0;
    in.writes_hi = (f.hilo_writes & HILO_HI) != 0;
    in.writes_lo = (f.hilo_writes & HILO_LO) != 0;
    // Two enumerations share the name Access. Unqualified it is the interface's, so the engine's
    // has to be spelt out.
    in.access = f.memory.kind == korvelin::Access::load    ? Access::load
                : f.memory.kind == korvelin::Access::store ? Access::store
                                                           : Access::none;
    in.access_width = f.memory.width;
    in.stray_bits = f.stray_bits();
    return in;
}

void for_each_instruction(std::span<const std::uint8_t> code, std::int64_t address,
                          const std::function<bool(const Instruction&)>& visit) {
    // The bound is written as a sum because size() - 4 would wrap around for fewer than 4 bytes.
    // Ten bytes give the words at 0 and 4, and the last two are left out.
    for (std::size_t at = 0; at + 4 <= code.size(); at += 4) {
        const std::int64_t pc = add_wrap(address, static_cast<std::int64_t>(at));
        // The visitor stops the walk by returning false. It is handed a temporary, so it must copy
        // what it wants to keep.
        if (!visit(decode(word_at(code.data() + at), pc))) return;
    }
}

}  // namespace korvelin::api
