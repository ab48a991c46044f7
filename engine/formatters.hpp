#pragma once

// The operand formatters: one small function per instruction form, each writing "M operands"
// from a fixed template. Registers come from REGS, immediates print as unsigned fields, targets
// as signed 64-bit values. They are inline so that the listing loop compiles to one dispatch
// per word with its state kept in registers.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fields.hpp"
#include "hex.hpp"

namespace korvelin {

// Buffers for one instruction's text must hold at least this many bytes.
inline constexpr std::size_t MAX_INSTRUCTION_TEXT = 64;

// The operand formatters, in the order of their templates.
enum class Form : std::uint8_t {
    Empty,
    Unknown,
    COP,
    Bcond,
    JType,
    BranchEqualFmt,
    BranchZeroFmt,
    ImmediateALU,
    ImmediateLUI,
    LoadStoreInstruction,
    ShiftAmount,
    ShiftRegister,
    JumpTarget,
    JumpRegister,
    Special,
    MoveFromHILO,
    MoveToHILO,
    DivMult,
    RegisterALU,
    CoprocessorMove,
};

namespace operands {

inline constexpr unsigned RS = 21, RT = 16, RD = 11, SA = 6;

// REGS packed two characters apiece, so a register name is one small load.
inline constexpr std::array<char, 64> REG_CHARS = [] {
    std::array<char, 64> chars{};
    for (std::size_t i = 0; i < REGS.size(); ++i) {
        chars[2 * i] = REGS[i][0];
        chars[2 * i + 1] = REGS[i][1];
    }
    return chars;
}();

inline char* put_reg(char* out, std::uint32_t word, unsigned sh) {
    std::memcpy(out, &REG_CHARS[2 * shift(word, sh, 5)], 2);
    return out + 2;
}
// "M " — every formatter with operands starts this way.
inline char* head(char* out, std::string_view m) {
    out = hex::padded8(out, m);
    *out++ = ' ';
    return out;
}
inline char* comma(char* out) {
    out[0] = ',';
    out[1] = ' ';
    return out + 2;
}
inline char* prefix(char* out) {
    out[0] = '0';
    out[1] = 'x';
    return out + 2;
}
// "0x" and exactly N digits of a field that fits in them.
template <int N>
inline char* field(char* out, std::uint32_t value) {
    return hex::put_fixed<N>(prefix(out), value);
}
// "0x" and a target as "{:08X}".
inline char* target(char* out, std::int64_t value) {
    return hex::put8(prefix(out), value);
}

inline void reference(DecodeState& st, std::int64_t to, bool call) {
    st.labels.push_back({st.pc, to});
    if (call) st.bjal_set.insert(to);
}

}  // namespace operands

// What a word of a given form refers to: its target, and whether it is a call. The formatters
// record exactly this, and the listing run looks ahead with it.
struct FormReference {
    bool any = false;
    bool call = false;
    std::int64_t target = 0;
};

constexpr FormReference reference_of(Form form, std::uint32_t w, std::int64_t pc) {
    switch (form) {
        case Form::Bcond:  // "bltzal" and "bgezal" are calls
            return {true, (shift(w, operands::RT, 5) & 0x10) != 0, offset_to_addr(pc, w)};
        case Form::JType:  // "jal" is a call
            return {true, shift(w, 26, 6) == 3, jump_target(pc, w)};
        case Form::BranchEqualFmt:
        case Form::BranchZeroFmt:
            return {true, false, offset_to_addr(pc, w)};
        default:
            return {};
    }
}

namespace operands {

// One per instruction form.

// "{}"
inline char* Empty(char* out, std::string_view m, std::uint32_t, DecodeState&) {
    return hex::padded8(out, m);
}
// "{} 0x{:08X}": M, whole word
inline char* Unknown(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<8>(head(out, m), w);
}
// "{} 0x{:07X}": M, cofun25
inline char* COP(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<7>(head(out, m), shift(w, 0, 25));
}
// "{} {}, 0x{:08X}": M, rs, branch target; "bltzal" and "bgezal" are calls
inline char* Bcond(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = offset_to_addr(st.pc, w);
    reference(st, to, reference_of(Form::Bcond, w, st.pc).call);
    return target(comma(put_reg(head(out, m), w, RS)), to);
}
// "{} 0x{:08X}": M, jump target; "jal" is a call
inline char* JType(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = jump_target(st.pc, w);
    reference(st, to, reference_of(Form::JType, w, st.pc).call);
    return target(head(out, m), to);
}
// "{} {}, {}, 0x{:08X}": M, rs, rt, branch target
inline char* BranchEqualFmt(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = offset_to_addr(st.pc, w);
    reference(st, to, false);
    out = put_reg(comma(put_reg(head(out, m), w, RS)), w, RT);
    return target(comma(out), to);
}
// "{} {}, 0x{:08X}": M, rs, branch target
inline char* BranchZeroFmt(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = offset_to_addr(st.pc, w);
    reference(st, to, false);
    return target(comma(put_reg(head(out, m), w, RS)), to);
}
// "{} {}, {}, 0x{:04X}": M, rt, rs, imm16
inline char* ImmediateALU(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RT)), w, RS);
    return field<4>(comma(out), w & 0xFFFF);
}
// "{} {}, 0x{:04X}": M, rt, imm16
inline char* ImmediateLUI(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<4>(comma(put_reg(head(out, m), w, RT)), w & 0xFFFF);
}
// "{} {}, 0x{:04X}({})": M, rt, imm16, rs
inline char* LoadStoreInstruction(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = field<4>(comma(put_reg(head(out, m), w, RT)), w & 0xFFFF);
    *out++ = '(';
    out = put_reg(out, w, RS);
    *out++ = ')';
    return out;
}
// "{} {}, {}, 0x{:02X}": M, rd, rt, sa
inline char* ShiftAmount(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RD)), w, RT);
    return field<2>(comma(out), shift(w, SA, 5));
}
// "{} {}, {}, {}": M, rd, rt, rs
inline char* ShiftRegister(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RD)), w, RT);
    return put_reg(comma(out), w, RS);
}
// "{} {}": M, rs
inline char* JumpTarget(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(head(out, m), w, RS);
}
// "{} {}, {}": M, rd, rs
inline char* JumpRegister(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(comma(put_reg(head(out, m), w, RD)), w, RS);
}
// "{} 0x{:05X}": M, code20
inline char* Special(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<5>(head(out, m), shift(w, 6, 20));
}
// "{} {}": M, rd
inline char* MoveFromHILO(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(head(out, m), w, RD);
}
// "{} {}": M, rs
inline char* MoveToHILO(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(head(out, m), w, RS);
}
// "{} {}, {}": M, rs, rt
inline char* DivMult(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(comma(put_reg(head(out, m), w, RS)), w, RT);
}
// "{} {}, {}, {}": M, rd, rs, rt
inline char* RegisterALU(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RD)), w, RS);
    return put_reg(comma(out), w, RT);
}
// "{} {}, {}": M, rt, rd (the coprocessor register is named from REGS too)
inline char* CoprocessorMove(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(comma(put_reg(head(out, m), w, RT)), w, RD);
}

}  // namespace operands

// Formats one word with the formatter its decode node names.
[[gnu::always_inline]] inline char* format(Form form, char* out, std::string_view m,
                                           std::uint32_t w, DecodeState& st) {
    using namespace operands;
    switch (form) {
        case Form::Empty:
            return Empty(out, m, w, st);
        case Form::Unknown:
            return Unknown(out, m, w, st);
        case Form::COP:
            return COP(out, m, w, st);
        case Form::Bcond:
            return Bcond(out, m, w, st);
        case Form::JType:
            return JType(out, m, w, st);
        case Form::BranchEqualFmt:
            return BranchEqualFmt(out, m, w, st);
        case Form::BranchZeroFmt:
            return BranchZeroFmt(out, m, w, st);
        case Form::ImmediateALU:
            return ImmediateALU(out, m, w, st);
        case Form::ImmediateLUI:
            return ImmediateLUI(out, m, w, st);
        case Form::LoadStoreInstruction:
            return LoadStoreInstruction(out, m, w, st);
        case Form::ShiftAmount:
            return ShiftAmount(out, m, w, st);
        case Form::ShiftRegister:
            return ShiftRegister(out, m, w, st);
        case Form::JumpTarget:
            return JumpTarget(out, m, w, st);
        case Form::JumpRegister:
            return JumpRegister(out, m, w, st);
        case Form::Special:
            return Special(out, m, w, st);
        case Form::MoveFromHILO:
            return MoveFromHILO(out, m, w, st);
        case Form::MoveToHILO:
            return MoveToHILO(out, m, w, st);
        case Form::DivMult:
            return DivMult(out, m, w, st);
        case Form::RegisterALU:
            return RegisterALU(out, m, w, st);
        case Form::CoprocessorMove:
            return CoprocessorMove(out, m, w, st);
    }
    return out;
}

}  // namespace korvelin
