#pragma once

// The operand formatters. Each instruction form is a row of FORMATTERS: its template, written
// as the fmt format string it is equivalent to, and the operands that fill it. At compile time
// every row becomes a Template of at most three operands, and render() is instantiated
// once per Template, so each form prints as a short straight run of stores with its texts and
// field positions built in; format() is the one dispatch on the form.
//
// Registers come from REGS, immediates print as unsigned fields, targets as signed 64-bit
// values; a target outside 0..2^32-1 takes a slower path through fmt so that it prints exactly
// as "{:08X}" would (a minus sign, more than 8 digits).

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "fields.hpp"
#include "hex.hpp"

namespace korvelin {

// Texts are joined in registers in memory order.
static_assert(std::endian::native == std::endian::little, "a little-endian host is assumed");

// Buffers for one instruction's text must hold at least this many bytes: render() may store
// up to 16 bytes past the end of the text it returns.
inline constexpr std::size_t MAX_INSTRUCTION_TEXT = 80;

// The operand formatters, in the order of FORMATTERS.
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

// M, the upper-case mnemonic, is always the first "{}".
inline constexpr std::array<Formatter, 20> FORMATTERS = {{
    {"Empty", "{}"},
    {"Unknown", "{} 0x{:08X}", {Arg::word}},
    {"COP", "{} 0x{:07X}", {Arg::cofun25}},
    {"Bcond", "{} {}, 0x{:08X}", {Arg::rs, Arg::branch_target}, Call::link},
    {"JType", "{} 0x{:08X}", {Arg::jump_target}, Call::jal},
    {"BranchEqualFmt", "{} {}, {}, 0x{:08X}", {Arg::rs, Arg::rt, Arg::branch_target}},
    {"BranchZeroFmt", "{} {}, 0x{:08X}", {Arg::rs, Arg::branch_target}},
    {"ImmediateALU", "{} {}, {}, 0x{:04X}", {Arg::rt, Arg::rs, Arg::imm16}},
    {"ImmediateLUI", "{} {}, 0x{:04X}", {Arg::rt, Arg::imm16}},
    {"LoadStoreInstruction", "{} {}, 0x{:04X}({})", {Arg::rt, Arg::imm16, Arg::rs}},
    {"ShiftAmount", "{} {}, {}, 0x{:02X}", {Arg::rd, Arg::rt, Arg::sa}},
    {"ShiftRegister", "{} {}, {}, {}", {Arg::rd, Arg::rt, Arg::rs}},
    {"JumpTarget", "{} {}", {Arg::rs}},
    {"JumpRegister", "{} {}, {}", {Arg::rd, Arg::rs}},
    {"Special", "{} 0x{:05X}", {Arg::code20}},
    {"MoveFromHILO", "{} {}", {Arg::rd}},
    {"MoveToHILO", "{} {}", {Arg::rs}},
    {"DivMult", "{} {}, {}", {Arg::rs, Arg::rt}},
    {"RegisterALU", "{} {}, {}, {}", {Arg::rd, Arg::rs, Arg::rt}},
    // the coprocessor register is named from REGS too
    {"CoprocessorMove", "{} {}, {}", {Arg::rt, Arg::rd}},
}};

constexpr const Formatter& formatter_of(Form form) {
    return FORMATTERS[static_cast<std::size_t>(form)];
}

// ---- Templates -------------------------------------------------------------------------------

enum class TargetKind : std::uint8_t { none, branch, jump };

// One operand of a template and the text before it.
struct Slot {
    std::uint16_t sep = 0;  // up to two characters, in memory order
    std::uint8_t sep_len = 0;
    std::uint8_t reg_shift = 0;  // a register operand's field
    std::uint8_t len = 0;        // 2 for a register, the digits for a number; 0 when unused
    bool number = false;         // prints the number, after its "0x" or label prefix
};

struct Template {
    bool blank = false;  // a blank follows the mnemonic: there are operands
    std::array<Slot, 3> operands{};
    std::uint16_t suffix = 0;  // text after the last operand, up to two characters
    std::uint8_t suffix_len = 0;
    // The one number: a field (word >> shift) & mask, or a target.
    TargetKind target = TargetKind::none;
    std::uint8_t number_shift = 0;
    std::uint8_t number_pad = 0;  // 4 * (8 - digits): the digits come first in digits8()
    std::uint32_t number_mask = 0;
};

namespace detail {

constexpr std::uint16_t pack2(std::string_view s) {
    if (s.size() > 2) throw "at most two characters between operands";
    std::uint16_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) v |= static_cast<std::uint16_t>(s[i] << (8 * i));
    return v;
}

// Where each operand lies in the word, by Arg.
struct ArgField {
    bool reg = false;
    std::uint8_t shift = 0;
    std::uint32_t mask = 0;
    TargetKind target = TargetKind::none;
};
inline constexpr ArgField ARG_FIELDS[] = {
    {true, 21, 31},                     // rs
    {true, 16, 31},                     // rt
    {true, 11, 31},                     // rd
    {false, 6, 0x1F},                   // sa
    {false, 0, 0xFFFF},                 // imm16
    {false, 6, 0xFFFFF},                // code20
    {false, 0, 0x1FFFFFF},              // cofun25
    {false, 0, 0xFFFFFFFFu},            // word
    {false, 0, 0, TargetKind::branch},  // branch_target
    {false, 0, 0, TargetKind::jump},    // jump_target
};
static_assert(std::size(ARG_FIELDS) == static_cast<std::size_t>(Arg::jump_target) + 1);

// The template of a row, checked: a malformed row does not compile.
constexpr Template compile(const Formatter& f) {
    const std::string_view text = f.text;
    if (text.substr(0, 2) != "{}") throw "a template begins with the mnemonic";
    Template t;
    std::size_t pos = 2, used = 0;
    bool has_number = false;
    for (std::size_t open; (open = text.find('{', pos)) != std::string_view::npos;) {
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) throw "unclosed placeholder";
        if (used == f.arg_count) throw "more placeholders than operands";
        std::string_view sep = text.substr(pos, open - pos);
        const std::string_view place = text.substr(open, close - open + 1);
        const ArgField field = ARG_FIELDS[static_cast<std::size_t>(f.args[used])];
        Slot& s = t.operands[used++];
        if (place == "{}") {
            if (!field.reg) throw "\"{}\" prints a register";
            s.reg_shift = field.shift;
            s.len = 2;
        } else {
            if (place.size() != 6 || place.substr(0, 3) != "{:0" || place[4] != 'X' ||
                place[3] < '1' || place[3] > '8')
                throw "a number is \"{:0NX}\" with 1 <= N <= 8";
            if (sep.size() < 2 || sep.substr(sep.size() - 2) != "0x") throw "a number has 0x";
            if (has_number) throw "one number per template";
            if (field.reg) throw "a register prints as \"{}\"";
            has_number = true;
            sep.remove_suffix(2);
            const unsigned digits = static_cast<unsigned>(place[3] - '0');
            std::uint32_t limit = 0xFFFFFFFFu;
            t.number_shift = field.shift;
            t.number_mask = field.mask;
            t.target = field.target;
            if (digits < 8) limit = (1u << (4 * digits)) - 1;
            if (t.target != TargetKind::none ? digits != 8 : t.number_mask > limit)
                throw "the field does not fill exactly its digits";
            t.number_pad = static_cast<std::uint8_t>(4 * (8 - digits));
            s.len = static_cast<std::uint8_t>(digits);
            s.number = true;
        }
        s.sep = pack2(sep);
        s.sep_len = static_cast<std::uint8_t>(sep.size());
        pos = close + 1;
    }
    if (used != f.arg_count) throw "fewer placeholders than operands";
    if (used > 0) {
        // The blank after the mnemonic comes with the mnemonic.
        if (t.operands[0].sep_len != 1 || t.operands[0].sep != pack2(" ")) throw "M and a blank";
        t.blank = true;
        t.operands[0].sep = 0;
        t.operands[0].sep_len = 0;
    }
    const std::string_view suffix = text.substr(pos);
    if (suffix.find('}') != std::string_view::npos) throw "stray '}'";
    t.suffix = pack2(suffix);
    t.suffix_len = static_cast<std::uint8_t>(suffix.size());
    return t;
}

constexpr std::array<Template, FORMATTERS.size()> compile_all() {
    std::array<Template, FORMATTERS.size()> all{};
    for (std::size_t i = 0; i < FORMATTERS.size(); ++i) all[i] = compile(FORMATTERS[i]);
    return all;
}

}  // namespace detail

inline constexpr std::array<Template, FORMATTERS.size()> TEMPLATES = detail::compile_all();

constexpr const Template& template_of(Form form) {
    return TEMPLATES[static_cast<std::size_t>(form)];
}

// ---- References ------------------------------------------------------------------------------

// What a word of a given form refers to: its target, and whether it is a call.
struct FormReference {
    bool any = false;
    bool call = false;
    std::int64_t target = 0;
};

constexpr FormReference reference_of(Form form, std::uint32_t w, std::int64_t pc) {
    const Template& t = template_of(form);
    if (t.target == TargetKind::none) return {};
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
    return {true, call, t.target == TargetKind::jump ? jump_target(pc, w) : offset_to_addr(pc, w)};
}

// Targets that print as label names: those in [base, base + span), "func_0x…" when the target
// is called and "label_0x…" otherwise. calls holds the mark at span >> shift, which is clear.
struct TargetNames {
    std::int64_t base = 0;
    std::uint64_t span = 0;
    const std::uint64_t* calls = nullptr;  // bit per mark: a position shifted right by shift
    unsigned shift = 0;

    bool called(std::uint64_t position) const {
        const std::uint64_t mark = position >> shift;
        return (calls[mark / 64] >> (mark % 64)) & 1;
    }
};
inline constexpr std::uint64_t NO_CALLS[1] = {0};
inline constexpr TargetNames NO_NAMES{0, 0, NO_CALLS, 0};

// ---- Rendering -------------------------------------------------------------------------------

namespace detail {

// REGS packed two characters apiece, so a register name is one small load.
inline constexpr std::array<std::uint16_t, 32> REG_TEXT = [] {
    std::array<std::uint16_t, 32> text{};
    for (std::size_t i = 0; i < REGS.size(); ++i) text[i] = pack2(REGS[i]);
    return text;
}();

// Up to 8 characters in memory order; with blank, a blank after them (so at most 7).
constexpr std::uint64_t pack8(std::string_view s, bool blank = false) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < s.size() && i < 8; ++i)
        v |= std::uint64_t(std::uint8_t(s[i])) << (8 * i);
    if (blank && s.size() < 8) v |= std::uint64_t{' '} << (8 * s.size());
    return v;
}
// A number's prefix: plain, a label name, a function name.
inline constexpr std::uint64_t PREFIX_TEXT[3] = {pack8("0x"), pack8("label_0x"), pack8("func_0x")};
inline constexpr std::uint8_t PREFIX_LEN[3] = {2, 8, 7};

// A target with the prefix of its kind (0 plain, 1 label, 2 function) and its digits, 8 or as
// many as a wide value needs; may store 8 bytes past the end it returns.
inline char* put_target(char* out, unsigned kind, std::int64_t target) {
    hex::store8(out, PREFIX_TEXT[kind]);
    return hex::put8(out + PREFIX_LEN[kind], target);
}

// The operands of a word whose target does not fit in 8 digits.
char* render_wide(char* out, const Template& t, std::uint32_t w, std::int64_t target,
                  const TargetNames& names);

inline void store2(char* out, std::uint16_t v) {
    std::memcpy(out, &v, 2);
}
inline void store4(char* out, std::uint32_t v) {
    std::memcpy(out, &v, 4);
}

// Exactly N digits of a value below 16^N.
template <unsigned N>
[[gnu::always_inline]] inline char* put_digits(char* out, std::uint32_t v) {
    if constexpr (N <= 4) {
        return hex::put_fixed<N>(out, v);
    } else {
        hex::store8(out, hex::digits8(v << (4 * (8 - N))));
        return out + N;
    }
}

// Each register name after the given separator, as one 4-byte store.
template <std::uint16_t SEP, unsigned SEP_LEN>
inline constexpr std::array<std::uint32_t, 32> JOINED_REGS = [] {
    std::array<std::uint32_t, 32> text{};
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = SEP | std::uint32_t{REG_TEXT[i]} << (8 * SEP_LEN);
    return text;
}();

// One operand with the text before it. Texts are joined in registers and stored together.
template <Template T, std::size_t K>
[[gnu::always_inline]] inline char* put_slot(char* out, std::uint32_t w, std::int64_t target,
                                             const TargetNames& names) {
    constexpr Slot s = T.operands[K];
    if constexpr (s.len == 0) {
        return out;
    } else if constexpr (!s.number) {
        store4(out, JOINED_REGS<s.sep, s.sep_len>[(w >> s.reg_shift) & 31]);
        return out + s.sep_len + 2;
    } else if constexpr (T.target == TargetKind::none) {
        store4(out, s.sep | std::uint32_t{pack2("0x")} << (8 * s.sep_len));
        return put_digits<s.len>(out + s.sep_len + 2, (w >> T.number_shift) & T.number_mask);
    } else {
        // A target in the named range is a label, a called one a function; chosen with masks,
        // as whether a branch leaves the range has no pattern.
        store2(out, s.sep);
        out += s.sep_len;
        const auto pos = static_cast<std::uint64_t>(sub_wrap(target, names.base));
        const bool named = pos < names.span;
        // The mark at span is never set.
        const auto kind = static_cast<unsigned>(named + names.called(named ? pos : names.span));
        hex::store8(out, PREFIX_TEXT[kind]);
        out += PREFIX_LEN[kind];
        hex::store8(out, hex::digits8(static_cast<std::uint32_t>(target)));
        return out + 8;
    }
}

// Writes "M operands" for a word of the form whose template is T and returns the end of the
// text. mnemonic holds the upper-case mnemonic and a blank, padded to 8 bytes; length counts
// the mnemonic. T is a constant, so each form compiles to its own straight run of stores.
template <Template T>
[[gnu::always_inline]] inline char* render(char* out, std::uint64_t mnemonic, unsigned length,
                                           std::uint32_t w, std::int64_t pc,
                                           const TargetNames& names) {
    hex::store8(out, mnemonic);
    out += length + T.blank;
    std::int64_t target = 0;
    if constexpr (T.target != TargetKind::none) {
        target = T.target == TargetKind::jump ? jump_target(pc, w) : offset_to_addr(pc, w);
        if (static_cast<std::uint64_t>(target) > 0xFFFFFFFFu) [[unlikely]] {
            return render_wide(out, T, w, target, names);
        }
    }
    out = put_slot<T, 0>(out, w, target, names);
    out = put_slot<T, 1>(out, w, target, names);
    out = put_slot<T, 2>(out, w, target, names);
    if constexpr (T.suffix_len != 0) {
        store2(out, T.suffix);
        out += T.suffix_len;
    }
    return out;
}

}  // namespace detail

// Writes "M operands" for a word decoded as the given form and returns the end of the text;
// the buffer needs MAX_INSTRUCTION_TEXT bytes. The one dispatch on the form.
[[gnu::always_inline]] inline char* format(Form form, char* out, std::uint64_t mnemonic,
                                           unsigned length, std::uint32_t w, std::int64_t pc,
                                           const TargetNames& names) {
    using detail::render;
    switch (form) {
        case Form::Empty:
            return render<template_of(Form::Empty)>(out, mnemonic, length, w, pc, names);
        case Form::Unknown:
            return render<template_of(Form::Unknown)>(out, mnemonic, length, w, pc, names);
        case Form::COP:
            return render<template_of(Form::COP)>(out, mnemonic, length, w, pc, names);
        case Form::Bcond:
            return render<template_of(Form::Bcond)>(out, mnemonic, length, w, pc, names);
        case Form::JType:
            return render<template_of(Form::JType)>(out, mnemonic, length, w, pc, names);
        case Form::BranchEqualFmt:
            return render<template_of(Form::BranchEqualFmt)>(out, mnemonic, length, w, pc, names);
        case Form::BranchZeroFmt:
            return render<template_of(Form::BranchZeroFmt)>(out, mnemonic, length, w, pc, names);
        case Form::ImmediateALU:
            return render<template_of(Form::ImmediateALU)>(out, mnemonic, length, w, pc, names);
        case Form::ImmediateLUI:
            return render<template_of(Form::ImmediateLUI)>(out, mnemonic, length, w, pc, names);
        case Form::LoadStoreInstruction:
            return render<template_of(Form::LoadStoreInstruction)>(out, mnemonic, length, w, pc,
                                                                   names);
        case Form::ShiftAmount:
            return render<template_of(Form::ShiftAmount)>(out, mnemonic, length, w, pc, names);
        case Form::ShiftRegister:
            return render<template_of(Form::ShiftRegister)>(out, mnemonic, length, w, pc, names);
        case Form::JumpTarget:
            return render<template_of(Form::JumpTarget)>(out, mnemonic, length, w, pc, names);
        case Form::JumpRegister:
            return render<template_of(Form::JumpRegister)>(out, mnemonic, length, w, pc, names);
        case Form::Special:
            return render<template_of(Form::Special)>(out, mnemonic, length, w, pc, names);
        case Form::MoveFromHILO:
            return render<template_of(Form::MoveFromHILO)>(out, mnemonic, length, w, pc, names);
        case Form::MoveToHILO:
            return render<template_of(Form::MoveToHILO)>(out, mnemonic, length, w, pc, names);
        case Form::DivMult:
            return render<template_of(Form::DivMult)>(out, mnemonic, length, w, pc, names);
        case Form::RegisterALU:
            return render<template_of(Form::RegisterALU)>(out, mnemonic, length, w, pc, names);
        case Form::CoprocessorMove:
            return render<template_of(Form::CoprocessorMove)>(out, mnemonic, length, w, pc, names);
    }
    __builtin_unreachable();  // every Form has its case
}

inline char* format(Form form, char* out, std::string_view mnemonic, std::uint32_t w,
                    std::int64_t pc, const TargetNames& names = NO_NAMES) {
    return format(form, out, detail::pack8(mnemonic, true), static_cast<unsigned>(mnemonic.size()),
                  w, pc, names);
}

}  // namespace korvelin
