#pragma once

// The renderer behind the listing: every form's template compiled at compile time, and one
// straight run of stores per form. Internal to the engine: the front ends see only the texts.
//
// Immediates print as unsigned fields, targets as signed 64-bit values; a target outside
// 0..2^32-1 takes a slower path through fmt so that it prints exactly as "{:08X}" would (a
// minus sign, more than 8 digits).

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "forms.hpp"
#include "hex.hpp"
#include "names.hpp"

namespace korvelin {

// Texts are joined in registers in memory order.
static_assert(std::endian::native == std::endian::little, "a little-endian host is assumed");

// Buffers for one instruction's text must hold at least this many bytes: render() may store
// up to 16 bytes past the end of the text it returns.
inline constexpr std::size_t MAX_INSTRUCTION_TEXT = 96;

namespace detail {

// How a register operand's class is found: fixed, or from bits of the word.
enum class RegPick : std::uint8_t {
    gpr,
    cop_move,  // opcode bit 1 (word bit 27): COP2; rs bit 1 (word bit 22): control registers
    memory,    // opcode bit 4 (word bit 30): LWC2/SWC2, whose rt is a GTE data register
};

// One operand of a template and the text before it.
struct Slot {
    std::uint16_t sep = 0;  // up to two characters, in memory order
    std::uint8_t sep_len = 0;
    std::uint8_t reg_lsb = 0;  // the lowest bit of a register operand's field
    RegPick pick = RegPick::gpr;
    std::uint8_t len = 0;  // 2 for a register, the digits for a number; 0 when unused
    bool number = false;   // prints the number, after its "0x" or label prefix
};

struct Template {
    bool blank = false;  // a blank follows the mnemonic: there are operands
    std::array<Slot, 3> operands{};
    std::uint16_t suffix = 0;  // text after the last operand, up to two characters
    std::uint8_t suffix_len = 0;
    // The one number: a field (word >> shift) & mask, or a target.
    TargetKind target = TargetKind::none;
    std::uint8_t number_lsb = 0;
    std::uint8_t number_pad = 0;  // 4 * (8 - digits): the digits come first in digits8()
    std::uint32_t number_mask = 0;
};

constexpr std::uint16_t pack2(std::string_view s) {
    if (s.size() > 2) throw "at most two characters between operands";
    std::uint16_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) v |= static_cast<std::uint16_t>(s[i] << (8 * i));
    return v;
}

// Up to 8 characters in memory order; with blank, a blank after them (so at most 7).
constexpr std::uint64_t pack8(std::string_view s, bool blank = false) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < s.size() && i < 8; ++i)
        v |= std::uint64_t(std::uint8_t(s[i])) << (8 * i);
    if (blank && s.size() < 8) v |= std::uint64_t{' '} << (8 * s.size());
    return v;
}

// Where each operand lies in the word, by Arg.
struct ArgField {
    bool reg = false;
    std::uint8_t lsb = 0;
    std::uint32_t mask = 0;
    TargetKind target = TargetKind::none;
    RegPick pick = RegPick::gpr;
};
inline constexpr ArgField ARG_FIELDS[] = {
    {true, 21, 31},                                       // rs
    {true, 16, 31},                                       // rt
    {true, 11, 31},                                       // rd
    {false, 6, 0x1F},                                     // sa
    {false, 0, 0xFFFF},                                   // imm16
    {false, 6, 0xFFFFF},                                  // code20
    {false, 0, 0x1FFFFFF},                                // cofun25
    {false, 0, 0xFFFFFFFFu},                              // word
    {false, 0, 0, TargetKind::branch},                    // branch_target
    {false, 0, 0, TargetKind::jump},                      // jump_target
    {true, 11, 31, TargetKind::none, RegPick::cop_move},  // cop_rd
    {true, 16, 31, TargetKind::none, RegPick::memory},    // mem_rt
};
static_assert(std::size(ARG_FIELDS) == static_cast<std::size_t>(Arg::mem_rt) + 1);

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
            s.reg_lsb = field.lsb;
            s.pick = field.pick;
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
            t.number_lsb = field.lsb;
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

constexpr std::array<Template, FORM_COUNT> compile_all() {
    std::array<Template, FORM_COUNT> all{};
    for (std::size_t i = 0; i < FORM_COUNT; ++i) all[i] = compile(FORMATTERS[i]);
    return all;
}
inline constexpr std::array<Template, FORM_COUNT> TEMPLATES = compile_all();

constexpr const Template& template_of(OperandForm form) {
    return TEMPLATES[static_cast<std::size_t>(form)];
}
// The templates agree with the forms on what each refers to.
static_assert([] {
    for (std::size_t i = 0; i < FORM_COUNT; ++i)
        if (TEMPLATES[i].target != target_kind(static_cast<OperandForm>(i))) return false;
    return true;
}());

// A number's prefix: plain, a label name, a function name.
inline constexpr std::uint64_t PREFIX_TEXT[3] = {pack8("0x"), pack8("label_0x"), pack8("func_0x")};
inline constexpr std::uint8_t PREFIX_LEN[3] = {2, 8, 7};

// A target with the prefix of its kind (0 plain, 1 label, 2 function) and its digits, 8 or as
// many as a wide value needs; may store 8 bytes past the end it returns.
inline char* put_target(char* out, unsigned kind, std::int64_t target) {
    hex::store8(out, PREFIX_TEXT[kind]);
    return hex::put8(out + PREFIX_LEN[kind], target);
}

// Writes "func_0x{:08X}" or "label_0x{:08X}" and returns its end; may store 8 bytes past it.
inline char* put_label_name(char* out, std::int64_t target, bool func) {
    return put_target(out, 1 + func, target);
}

inline void store2(char* out, std::uint16_t v) {
    std::memcpy(out, &v, 2);
}
inline void store4(char* out, std::uint32_t v) {
    std::memcpy(out, &v, 4);
}

// The class of a register operand picked as P, for word w.
template <RegPick P>
[[gnu::always_inline]] inline std::size_t class_of(std::uint32_t w) {
    if constexpr (P == RegPick::gpr) {
        return static_cast<std::size_t>(RegClass::gpr);
    } else if constexpr (P == RegPick::cop_move) {
        static_assert(static_cast<int>(RegClass::cop0) == 1 &&
                      static_cast<int>(RegClass::gte_data) == 2 &&
                      static_cast<int>(RegClass::gte_control) == 3);
        return 1 + ((w >> 27) & 1) * (1 + ((w >> 22) & 1));
    } else {
        return ((w >> 30) & 1) * static_cast<std::size_t>(RegClass::gte_data);
    }
}

// The name of a register operand; one 16-byte copy, whose tail later text overwrites.
[[gnu::always_inline]] inline char* put_register(char* out, const RegisterName& name) {
    std::memcpy(out, &name, sizeof name);
    return out + name.length;
}

// The kind of prefix of a target: plain outside the named range, else label or function.
// Chosen with masks, as whether a branch leaves the range has no pattern. The mark at span is
// never set.
[[gnu::always_inline]] inline unsigned target_prefix(std::int64_t target, const TargetNames& t) {
    const auto pos = static_cast<std::uint64_t>(sub_wrap(target, t.base));
    const bool named = pos < t.span;
    return static_cast<unsigned>(named + t.called(named ? pos : t.span));
}

// The operands of a word whose target does not fit in 8 digits.
char* render_wide(char* out, const Template& t, std::uint32_t w, std::int64_t target,
                  const RunNames& names);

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

// How register names are written: as names of any length, or, when a run's names all have
// two characters, joined with the separator before them into one 4-byte store, so that the
// positions of the later stores do not wait for a length. Against the any-width path with the
// plain names, measured: 1.2 ns per word in a plain run (11.0 ns against 12.2 ns, 11%), 0.7 ns
// in a labelled one, 0.9 ns in PSIG, 2026-12-18.
enum class RegWidth : std::uint8_t { any, two };

// One operand with the text before it.
template <Template T, std::size_t K, RegWidth R>
[[gnu::always_inline]] inline char* put_slot(char* out, std::uint32_t w, std::int64_t target,
                                             const RunNames& names) {
    constexpr Slot s = T.operands[K];
    if constexpr (s.len == 0) {
        return out;
    } else if constexpr (!s.number) {
        const std::size_t cls = class_of<s.pick>(w);
        const RegisterName& name = names.registers->classes[cls][(w >> s.reg_lsb) & 31];
        if constexpr (R == RegWidth::two) {
            std::uint16_t two;
            std::memcpy(&two, name.text.data(), 2);
            store4(out, s.sep | std::uint32_t{two} << (8 * s.sep_len));
            return out + s.sep_len + 2;
        } else {
            if constexpr (s.sep_len != 0) store2(out, s.sep);
            return put_register(out + s.sep_len, name);
        }
    } else if constexpr (T.target == TargetKind::none) {
        store4(out, s.sep | std::uint32_t{pack2("0x")} << (8 * s.sep_len));
        return put_digits<s.len>(out + s.sep_len + 2, (w >> T.number_lsb) & T.number_mask);
    } else {
        store2(out, s.sep);
        out += s.sep_len;
        if (names.targets.symbols) [[unlikely]] {
            if (char* end = put_symbol_name(out, target, *names.targets.symbols)) return end;
        }
        const unsigned kind = target_prefix(target, names.targets);
        hex::store8(out, PREFIX_TEXT[kind]);
        out += PREFIX_LEN[kind];
        hex::store8(out, hex::digits8(static_cast<std::uint32_t>(target)));
        return out + 8;
    }
}

// Writes "M operands" for a word of the form whose template is T and returns the end of the
// text. mnemonic holds the upper-case mnemonic and a blank, padded to 8 bytes; length counts
// the mnemonic. T is a constant, so each form compiles to its own straight run of stores.
template <Template T, RegWidth R>
[[gnu::always_inline]] inline char* render(char* out, std::uint64_t mnemonic, unsigned length,
                                           std::uint32_t w, std::int64_t pc,
                                           const RunNames& names) {
    hex::store8(out, mnemonic);
    out += length + T.blank;
    std::int64_t target = 0;
    if constexpr (T.target != TargetKind::none) {
        target = T.target == TargetKind::jump ? jump_target(pc, w) : offset_to_addr(pc, w);
        if (static_cast<std::uint64_t>(target) > 0xFFFFFFFFu) [[unlikely]] {
            return render_wide(out, T, w, target, names);
        }
    }
    out = put_slot<T, 0, R>(out, w, target, names);
    out = put_slot<T, 1, R>(out, w, target, names);
    out = put_slot<T, 2, R>(out, w, target, names);
    if constexpr (T.suffix_len != 0) {
        store2(out, T.suffix);
        out += T.suffix_len;
    }
    return out;
}

// The text of a word of a form that the run's hook is tried on (HOOKED in the dispatch below).
char* render_hooked(char* out, std::uint64_t mnemonic, unsigned length, std::uint32_t w,
                    std::int64_t pc, const RunNames& names);

// The form a run dispatches on in place of the word's own, for the forms its hook is tried on.
inline constexpr OperandForm HOOKED = OperandForm::Hooked;

// Writes "M operands" for a word decoded as the given form and returns the end of the text;
// the buffer needs MAX_INSTRUCTION_TEXT bytes. The one dispatch on the form, a case per row
// of KORVELIN_FORMS. With R = two, the run's register names must all have two characters.
template <RegWidth R = RegWidth::any>
[[gnu::always_inline]] inline char* render_form(OperandForm form, char* out, std::uint64_t mnemonic,
                                                unsigned length, std::uint32_t w, std::int64_t pc,
                                                const RunNames& names) {
    switch (form) {
#define KORVELIN_FORM_CASE(name, ...) \
    case OperandForm::name:           \
        return render<template_of(OperandForm::name), R>(out, mnemonic, length, w, pc, names);
        KORVELIN_FORMS(KORVELIN_FORM_CASE)
#undef KORVELIN_FORM_CASE
        case HOOKED:
            return render_hooked(out, mnemonic, length, w, pc, names);
    }
    __builtin_unreachable();  // every OperandForm has its case
}

}  // namespace detail
}  // namespace korvelin
