#pragma once

// The instruction forms: for each, the template its operands print with, written as the fmt
// format string it is equivalent to, and the operands that fill it. KORVELIN_FORMS is the one
// list of forms: the Form enum, the FORMATTERS table and the renderer's dispatch are all made
// from it, so a new form is one row here.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "fields.hpp"

namespace korvelin {

// What an operand of a template prints.
enum class Arg : std::uint8_t {
    rs,
    rt,
    rd,
    sa,
    imm16,
    code20,
    cofun25,
    word,
    branch_target,
    jump_target,
    cop_rd,  // rd of a coprocessor move: a COP0, GTE data or GTE control register
    mem_rt,  // rt of a load or store: a GTE data register for LWC2/SWC2, else a general one
};

// Which words of a form are calls, whose targets are named "func_".
enum class Call : std::uint8_t {
    never,
    link,  // rt bit 4 set: "bltzal", "bgezal"
    jal,   // major opcode 3
};

struct Formatter {
    std::string_view name;
    std::string_view text;  // "{}" is the mnemonic or a register, "{:0NX}" a number
    std::array<Arg, 3> args{};
    std::uint8_t arg_count = 0;
    Call call = Call::never;

    constexpr Formatter(std::string_view n, std::string_view t, std::initializer_list<Arg> a = {},
                        Call c = Call::never)
        : name(n), text(t), arg_count(static_cast<std::uint8_t>(a.size())), call(c) {
        if (a.size() > args.size()) throw "a template has at most three operands";
        std::size_t i = 0;
        for (const Arg x : a) args[i++] = x;
    }
};

// X(name, template, call kind, operands...). M, the upper-case mnemonic, is always the first
// "{}". The coprocessor register of a move is named from the run's table for its class, which by
// default holds the general register names.
#define KORVELIN_FORMS(X)                                                                   \
    X(Empty, "{}", never)                                                                   \
    X(Unknown, "{} 0x{:08X}", never, Arg::word)                                             \
    X(COP, "{} 0x{:07X}", never, Arg::cofun25)                                              \
    X(Bcond, "{} {}, 0x{:08X}", link, Arg::rs, Arg::branch_target)                          \
    X(JType, "{} 0x{:08X}", jal, Arg::jump_target)                                          \
    X(BranchEqualFmt, "{} {}, {}, 0x{:08X}", never, Arg::rs, Arg::rt, Arg::branch_target)   \
    X(BranchZeroFmt, "{} {}, 0x{:08X}", never, Arg::rs, Arg::branch_target)                 \
    X(ImmediateALU, "{} {}, {}, 0x{:04X}", never, Arg::rt, Arg::rs, Arg::imm16)             \
    X(ImmediateLUI, "{} {}, 0x{:04X}", never, Arg::rt, Arg::imm16)                          \
    X(LoadStoreInstruction, "{} {}, 0x{:04X}({})", never, Arg::mem_rt, Arg::imm16, Arg::rs) \
    X(ShiftAmount, "{} {}, {}, 0x{:02X}", never, Arg::rd, Arg::rt, Arg::sa)                 \
    X(ShiftRegister, "{} {}, {}, {}", never, Arg::rd, Arg::rt, Arg::rs)                     \
    X(JumpTarget, "{} {}", never, Arg::rs)                                                  \
    X(JumpRegister, "{} {}, {}", never, Arg::rd, Arg::rs)                                   \
    X(Special, "{} 0x{:05X}", never, Arg::code20)                                           \
    X(MoveFromHILO, "{} {}", never, Arg::rd)                                                \
    X(MoveToHILO, "{} {}", never, Arg::rs)                                                  \
    X(DivMult, "{} {}, {}", never, Arg::rs, Arg::rt)                                        \
    X(RegisterALU, "{} {}, {}, {}", never, Arg::rd, Arg::rs, Arg::rt)                       \
    X(CoprocessorMove, "{} {}, {}", never, Arg::rt, Arg::cop_rd)

// The operand formatters, in the order of FORMATTERS.
enum class Form : std::uint8_t {
#define KORVELIN_FORM_ENUM(name, text, call, ...) name,
    KORVELIN_FORMS(KORVELIN_FORM_ENUM)
#undef KORVELIN_FORM_ENUM
    // Not a form of the tree: what a run dispatches on in place of a form that it renders its
    // own way (see RunNames::hook).
    Hooked,
};

inline constexpr std::array FORMATTERS = {
#define KORVELIN_FORM_ROW(name, text, call, ...) Formatter(#name, text, {__VA_ARGS__}, Call::call),
    KORVELIN_FORMS(KORVELIN_FORM_ROW)
#undef KORVELIN_FORM_ROW
};
inline constexpr std::size_t FORM_COUNT = FORMATTERS.size();
static_assert(static_cast<std::size_t>(Form::Hooked) == FORM_COUNT);

constexpr const Formatter& formatter_of(Form form) {
    return FORMATTERS[static_cast<std::size_t>(form)];
}

// A form's bit in a set of forms.
constexpr std::uint32_t form_bit(Form form) {
    return std::uint32_t{1} << static_cast<unsigned>(form);
}
static_assert(FORM_COUNT <= 32, "sets of forms are 32-bit masks");

enum class TargetKind : std::uint8_t { none, branch, jump };

// What a word of a given form refers to: its target, and whether it is a call.
struct FormReference {
    bool any = false;
    bool call = false;
    std::int64_t target = 0;
};

constexpr TargetKind target_kind(Form form) {
    for (const Arg a : formatter_of(form).args) {
        if (a == Arg::branch_target) return TargetKind::branch;
        if (a == Arg::jump_target) return TargetKind::jump;
    }
    return TargetKind::none;
}

constexpr FormReference reference_of(Form form, std::uint32_t w, std::int64_t pc) {
    const TargetKind kind = target_kind(form);
    if (kind == TargetKind::none) return {};
    bool call = false;
    switch (formatter_of(form).call) {
        case Call::never:
            break;
        case Call::link:
            call = (shift(w, 16, 5) & 0x10) != 0;
            break;
        case Call::jal:
            call = shift(w, 26, 6) == 3;
            break;
    }
    return {true, call, kind == TargetKind::jump ? jump_target(pc, w) : offset_to_addr(pc, w)};
}

}  // namespace korvelin
