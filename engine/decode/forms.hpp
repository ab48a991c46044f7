#pragma once

// The instruction forms: for each, the template its operands print with, written as the fmt
// format string it is equivalent to, and the operands that fill it. KORVELIN_FORMS is the one
// list of forms: the OperandForm enum, the FORMATTERS table and the renderer's dispatch are all
// made from it, so a new form is one row here.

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

struct Formatter {
    std::string_view name;
    std::string_view text;  // "{}" is the mnemonic or a register, "{:0NX}" a number
    std::array<Arg, 3> args{};
    std::uint8_t arg_count = 0;

    constexpr Formatter(std::string_view n, std::string_view t, std::initializer_list<Arg> a = {})
        : name(n), text(t), arg_count(static_cast<std::uint8_t>(a.size())) {
        if (a.size() > args.size()) throw "a template has at most three operands";
        std::size_t i = 0;
        for (const Arg x : a) args[i++] = x;
    }
};

// X(name, template, operands...). M, the upper-case mnemonic, is always the first
// "{}". The coprocessor register of a move is named from the run's table for its class, which by
// default holds the general register names.
#define KORVELIN_FORMS(X)                                                            \
    X(Empty, "{}")                                                                   \
    X(Unknown, "{} 0x{:08X}", Arg::word)                                             \
    X(COP, "{} 0x{:07X}", Arg::cofun25)                                              \
    X(Bcond, "{} {}, 0x{:08X}", Arg::rs, Arg::branch_target)                         \
    X(JType, "{} 0x{:08X}", Arg::jump_target)                                        \
    X(BranchEqualFmt, "{} {}, {}, 0x{:08X}", Arg::rs, Arg::rt, Arg::branch_target)   \
    X(BranchZeroFmt, "{} {}, 0x{:08X}", Arg::rs, Arg::branch_target)                 \
    X(ImmediateALU, "{} {}, {}, 0x{:04X}", Arg::rt, Arg::rs, Arg::imm16)             \
    X(ImmediateLUI, "{} {}, 0x{:04X}", Arg::rt, Arg::imm16)                          \
    X(LoadStoreInstruction, "{} {}, 0x{:04X}({})", Arg::mem_rt, Arg::imm16, Arg::rs) \
    X(ShiftAmount, "{} {}, {}, 0x{:02X}", Arg::rd, Arg::rt, Arg::sa)                 \
    X(ShiftRegister, "{} {}, {}, {}", Arg::rd, Arg::rt, Arg::rs)                     \
    X(JumpTarget, "{} {}", Arg::rs)                                                  \
    X(JumpRegister, "{} {}, {}", Arg::rd, Arg::rs)                                   \
    X(Special, "{} 0x{:05X}", Arg::code20)                                           \
    X(MoveFromHILO, "{} {}", Arg::rd)                                                \
    X(MoveToHILO, "{} {}", Arg::rs)                                                  \
    X(DivMult, "{} {}, {}", Arg::rs, Arg::rt)                                        \
    X(RegisterALU, "{} {}, {}, {}", Arg::rd, Arg::rs, Arg::rt)                       \
    X(CoprocessorMove, "{} {}, {}", Arg::rt, Arg::cop_rd)

// The operand formatters, in the order of FORMATTERS.
enum class OperandForm : std::uint8_t {
#define KORVELIN_FORM_ENUM(name, text, ...) name,
    KORVELIN_FORMS(KORVELIN_FORM_ENUM)
#undef KORVELIN_FORM_ENUM
    // Not a form of the tree: what a run dispatches on in place of a form that it renders its
    // own way (see RunNames::hook).
    Hooked,
};

inline constexpr std::array FORMATTERS = {
#define KORVELIN_FORM_ROW(name, text, ...) Formatter(#name, text, {__VA_ARGS__}),
    KORVELIN_FORMS(KORVELIN_FORM_ROW)
#undef KORVELIN_FORM_ROW
};
inline constexpr std::size_t FORM_COUNT = FORMATTERS.size();
static_assert(static_cast<std::size_t>(OperandForm::Hooked) == FORM_COUNT);

constexpr const Formatter& formatter_of(OperandForm form) {
    return FORMATTERS[static_cast<std::size_t>(form)];
}

// A form's bit in a set of forms.
constexpr std::uint32_t form_bit(OperandForm form) {
    return std::uint32_t{1} << static_cast<unsigned>(form);
}
static_assert(FORM_COUNT <= 32, "sets of forms are 32-bit masks");

enum class TargetKind : std::uint8_t { none, branch, jump };

// What a word refers to: its target, and whether it is a call.
struct FormReference {
    bool any = false;
    bool call = false;
    std::int64_t target = 0;
};

constexpr TargetKind target_kind(OperandForm form) {
    for (const Arg a : formatter_of(form).args) {
        if (a == Arg::branch_target) return TargetKind::branch;
        if (a == Arg::jump_target) return TargetKind::jump;
    }
    return TargetKind::none;
}

}  // namespace korvelin
