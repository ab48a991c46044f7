#include "asm_form.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "decoder.hpp"
#include "detail/decode.hpp"
#include "detail/render.hpp"
#include "hex.hpp"
#include "ps1_names.hpp"
#include "ps1_settings.hpp"
#include "psx_header.hpp"
#include "text.hpp"
#include "version.hpp"

namespace korvelin::gas {
namespace {

// ---- Which bits a text sets ------------------------------------------------------------------

// The row where the decode walk stops, the bits of the fields that selected it, and its
// mnemonic: a text of the row can set those bits and its operands', and no others (the
// uncovered bits of the instruction facts).
struct Decoded {
    const DecodeNode* n;
    std::uint32_t selected;
    std::uint64_t upper;  // the mnemonic in upper case and a blank, padded to 8 bytes
    const DecodeNode& node() const { return *n; }
};

[[gnu::noinline]] Decoded walk_on(const Decoded& d, std::uint32_t word) {
    detail::RowOf r{d.n, d.selected, 0};
    detail::walk_on(r, word);
    return {r.node, r.selected, detail::pack8(r.node->upper(), true)};
}

// From the word's shortcut entry, as the listing finds it, not from the root (28 to 25 ns a
// word for the benchmark code). The rare walk on stays out of line: with detail::row_of()
// inline and the mnemonic picked after it, an assembler listing of game.exe took 15% longer
// (30.1 against 25.5 ms, 2026-12-18).
Decoded decode_path(std::uint32_t word) {
    const std::size_t i = detail::shortcut_of(word, NopStyle::nop);
    const Decoded d{detail::SHORTCUTS.nodes[i], detail::SHORTCUTS.selected[i],
                    detail::SHORTCUTS.entries[i].upper};
    return detail::SHORTCUTS.entries[i].walk_on ? walk_on(d, word) : d;
}

// as refuses a linking jump or branch whose source is the register it links into: JALR with
// rd = rs, BLTZAL and BGEZAL with rs = $ra.
bool links_into_source(const RowFacts& facts, std::uint32_t w) {
    if (!facts.links || (facts.reads & FIELD_RS) == 0) return false;
    const unsigned link = (facts.writes & FIELD_RD) ? field::rd(w) : 31;
    return link == field::rs(w);
}

WordCheck check_decoded(const Decoded& d, std::uint32_t word) {
    if (d.node().formatter == OperandForm::Unknown) return {DataReason::unknown, 0};
    if (const std::uint32_t reserved = word & detail::uncovered(*d.n, d.selected))
        return {DataReason::reserved_bits, reserved};
    if (links_into_source(d.node().facts, word)) return {DataReason::link_source, 0};
    return {};
}

// ---- Text ------------------------------------------------------------------------------------

char* put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

// "0x" and the digits of v without leading zeros; may store 8 bytes past the end.
char* put_hex(char* out, std::uint32_t v) {
    out[0] = '0';
    out[1] = 'x';
    const unsigned digits = v ? (35 - static_cast<unsigned>(std::countl_zero(v))) / 4 : 1;
    hex::store8(out + 2, hex::digits8(v << (4 * (8 - digits))));
    return out + 2 + digits;
}

char* put_signed_hex(char* out, std::int32_t v) {
    if (v >= 0) return put_hex(out, static_cast<std::uint32_t>(v));
    *out = '-';
    return put_hex(out + 1, static_cast<std::uint32_t>(-std::int64_t{v}));
}

// A value below 100 in decimal.
char* put_small_decimal(char* out, unsigned v) {
    if (v >= 10) *out++ = static_cast<char>('0' + v / 10);
    *out++ = static_cast<char>('0' + v % 10);
    return out;
}

// REGISTERS padded to 8 bytes: a name is one 8-byte store, not a copy of its length (with
// the mnemonic stored the same way, 34 to 28 ns a word for the benchmark code).
struct PaddedName {
    std::uint64_t text;
    std::uint8_t length;
};
constexpr std::array<PaddedName, 32> REGISTER_TEXT = [] {
    std::array<PaddedName, 32> names{};
    for (std::size_t i = 0; i < 32; ++i)
        names[i] = {detail::pack8(REGISTERS[i]), static_cast<std::uint8_t>(REGISTERS[i].size())};
    return names;
}();

char* put_register(char* out, unsigned r) {
    hex::store8(out, REGISTER_TEXT[r].text);
    return out + REGISTER_TEXT[r].length;
}
// as takes coprocessor registers by number.
char* put_coprocessor_register(char* out, unsigned r) {
    *out++ = '$';
    return put_small_decimal(out, r);
}

// Where the text of a mnemonic differs from its operands in order.
enum class Spelling : std::uint8_t {
    plain,
    zero_destination,  // "div $zero, rs, rt": the two-operand form is a macro in as
    split_code,        // "break hi, lo": as takes the 20-bit code as two 10-bit fields
};
struct SpellingRow {
    std::string_view mnemonic;
    Spelling spelling;
};
constexpr SpellingRow SPELLINGS[] = {
    {"div", Spelling::zero_destination},
    {"divu", Spelling::zero_destination},
    {"break", Spelling::split_code},
};

// Only DIVMULT and SPECIAL words hold a mnemonic of the table.
Spelling spelling_of(const DecodeNode& node) {
    for (const SpellingRow& row : SPELLINGS) {
        if (row.mnemonic == node.mnemonic) return row.spelling;
    }
    return Spelling::plain;
}

// as checks an immediate against the range its row reads it in: ANDI, ORI, XORI and LUI
// zero-extend it, the others sign-extend it.
char* put_immediate(char* out, const RowFacts& facts, std::uint32_t w) {
    if (facts.immediate == Immediate::sign) return put_signed_hex(out, field::simm16(w));
    return put_hex(out, field::imm16(w));
}

// Whether a target lies in the range of names, and if so whether it is called.
bool in_names(const TargetNames& names, std::int64_t target, bool& called) {
    const auto pos = static_cast<std::uint64_t>(sub_wrap(target, names.base));
    if (pos >= names.span) return false;
    called = names.called(pos);
    return true;
}

char* put_comment_start(char* out) {
    return put(out, "  # ");
}

// A target's label name: the one from the symbol table, else the generated one.
char* put_target_label(char* out, std::int64_t target, bool called, const TargetNames& names) {
    if (names.symbols) {
        if (char* end = put_symbol_name(out, target, *names.symbols)) return end;
    }
    return put_label_symbol(out, target, called);
}

// The name the symbol table gives a target outside the range of names, after `before`, if it
// has one: a call from an overlay into the main executable keeps its name.
char* put_outside_name(char* out, std::int64_t target, const TargetNames& names,
                       std::string_view before) {
    if (!names.symbols) return out;
    char* const start = put(out, before);
    if (char* end = put_symbol_name(start, target, *names.symbols)) return end;
    return out;
}

// A branch's target: its label name in the range of names, else relative to the branch (with
// the address in a comment when comments are wanted).
char* put_branch_target(char* out, std::uint32_t w, std::int64_t pc, const TargetNames& names,
                        bool comments) {
    const std::int64_t target = offset_to_addr(pc, w);
    bool called = false;
    if (in_names(names, target, called)) return put_target_label(out, target, called, names);
    const std::int32_t distance = 4 + 4 * field::simm16(w);
    *out++ = '.';
    *out++ = distance < 0 ? '-' : '+';
    out = put_hex(out, static_cast<std::uint32_t>(distance < 0 ? -distance : distance));
    if (!comments) return out;
    out = put_comment_start(out);
    out = put(out, "0x");
    out = hex::put8(out, target);
    return put_outside_name(out, target, names, " ");
}

// A jump's target, absolute: as encodes its low 28 bits in place. The label name goes in a
// comment.
char* put_jump_target(char* out, std::uint32_t w, std::int64_t pc, const TargetNames& names,
                      bool comments) {
    const std::int64_t target = jump_target(pc, w);
    out = put(out, "0x");
    out = hex::put8(out, static_cast<std::uint32_t>(target));
    bool called = false;
    if (!comments) return out;
    if (!in_names(names, target, called)) return put_outside_name(out, target, names, "  # ");
    return put_target_label(put_comment_start(out), target, called, names);
}

char* put_code(char* out, std::uint32_t w, Spelling spelling) {
    const std::uint32_t code = field::code20(w);
    if (spelling != Spelling::split_code) return put_hex(out, code);
    out = put_hex(out, code >> 10);
    if ((code & 0x3FF) == 0) return out;
    out = put(out, ", ");
    return put_hex(out, code & 0x3FF);
}

// LWC2 and SWC2 load and store a coprocessor register.
bool loads_coprocessor(const RowFacts& facts) {
    return facts.cop_reads == CopField::rt || facts.cop_writes == CopField::rt;
}

// One operand. A is a constant: each form's operands compile to their own straight code.
template <Arg A>
[[gnu::always_inline]] inline char* put_operand(char* out, const DecodeNode& node,
                                                Spelling spelling, std::uint32_t w, std::int64_t pc,
                                                const TargetNames& names, bool comments) {
    if constexpr (A == Arg::rs) return put_register(out, field::rs(w));
    if constexpr (A == Arg::rt) return put_register(out, field::rt(w));
    if constexpr (A == Arg::rd) return put_register(out, field::rd(w));
    if constexpr (A == Arg::cop_rd) return put_coprocessor_register(out, field::rd(w));
    if constexpr (A == Arg::mem_rt) {
        return loads_coprocessor(node.facts) ? put_coprocessor_register(out, field::rt(w))
                                             : put_register(out, field::rt(w));
    }
    if constexpr (A == Arg::sa) return put_small_decimal(out, field::shamt(w));
    if constexpr (A == Arg::imm16) return put_immediate(out, node.facts, w);
    if constexpr (A == Arg::code20) return put_code(out, w, spelling);
    if constexpr (A == Arg::cofun25) return put_hex(out, field::cofun25(w));
    if constexpr (A == Arg::word) return put_hex(out, w);
    if constexpr (A == Arg::branch_target) return put_branch_target(out, w, pc, names, comments);
    if constexpr (A == Arg::jump_target) return put_jump_target(out, w, pc, names, comments);
}

// "rt, offset(base)"
char* put_memory_operands(char* out, const DecodeNode& node, std::uint32_t w) {
    out = put_operand<Arg::mem_rt>(out, node, Spelling::plain, w, 0, NO_TARGET_NAMES, false);
    out = put(out, ", ");
    out = put_signed_hex(out, field::simm16(w));
    *out++ = '(';
    out = put_register(out, field::rs(w));
    *out++ = ')';
    return out;
}

// The operands of a word of form F, in the order of its row of FORMATTERS.
template <OperandForm F>
char* put_operands(char* out, const DecodeNode& node, std::uint32_t w, std::int64_t pc,
                   const TargetNames& names, bool comments) {
    constexpr Formatter f = formatter_of(F);
    if constexpr (F == OperandForm::LoadStoreInstruction) {
        return put_memory_operands(out, node, w);
    } else {
        Spelling spelling = Spelling::plain;
        if constexpr (F == OperandForm::DivMult || F == OperandForm::Special)
            spelling = spelling_of(node);
        if (spelling == Spelling::zero_destination) out = put(out, "$zero, ");
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            ((out = put(out, K == 0 ? "" : ", "),
              out = put_operand<f.args[K]>(out, node, spelling, w, pc, names, comments)),
             ...);
        }
        (std::make_index_sequence<f.arg_count>{});
        return out;
    }
}

// The instruction text of a decoded word, whether or not as assembles it to the word.
char* put_instruction(char* out, const Decoded& d, std::uint32_t w, std::int64_t pc,
                      const TargetNames& names, bool comments) {
    // The upper-case mnemonic and its blank in lower case: setting bit 5 lowers the letters
    // and leaves the digits and the blank as they are.
    hex::store8(out, d.upper | 0x2020202020202020u);
    out += d.node().mnemonic.size();
    if (formatter_of(d.node().formatter).arg_count == 0) return out;
    ++out;
    switch (d.node().formatter) {
#define KORVELIN_ASM_OPERANDS(name, ...) \
    case OperandForm::name:              \
        return put_operands<OperandForm::name>(out, d.node(), w, pc, names, comments);
        KORVELIN_FORMS(KORVELIN_ASM_OPERANDS)
#undef KORVELIN_ASM_OPERANDS
        case OperandForm::Hooked:
            break;
    }
    return out;
}

}  // namespace

std::string_view describe(DataReason reason) {
    switch (reason) {
        case DataReason::none:
            break;
        case DataReason::unknown:
            return "no instruction";
        case DataReason::reserved_bits:
            return "reserved bits set";
        case DataReason::link_source:
            return "links into its source";
    }
    return "an instruction";
}

WordCheck check(std::uint32_t word) {
    return check_decoded(decode_path(word), word);
}

namespace {

// The text of a decoded word: its instruction, or .word with a comment.
char* put_checked(char* out, const Decoded& d, const WordCheck& c, std::uint32_t word,
                  std::int64_t pc, const TargetNames& names) {
    if (c.reason == DataReason::none) return put_instruction(out, d, word, pc, names, true);
    out = put(out, ".word 0x");
    out = hex::put8(out, word);
    if (c.reason == DataReason::unknown) return out;
    out = put_comment_start(out);
    out = put_instruction(out, d, word, pc, names, false);
    if (c.reason == DataReason::reserved_bits) {
        out = put(out, " (reserved bits 0x");
        out = hex::put8(out, c.reserved);
        return put(out, ")");
    }
    out = put(out, " (");
    out = put(out, describe(c.reason));
    return put(out, ")");
}

// The PS1 name of what a coprocessor instruction names, as a comment: the GTE command of a
// COP2 word, the register of a move, load or store.
char* put_ps1_comment(char* out, const Decoded& d, std::uint32_t w,
                      const RegisterNames& registers) {
    const OperandForm form = d.node().formatter;
    if (form == OperandForm::COP) {
        char text[ps1::MAX_GTE_TEXT];
        const char* end = ps1::put_gte_command(text, w);
        if (!end) return out;
        out = put(put_comment_start(out), {text, static_cast<std::size_t>(end - text)});
        // The bits the hardware ignores, as reserved bits are shown.
        if (const std::uint32_t ignored = ps1::gte_ignored_bits(w)) {
            out = put(out, " (ignored bits 0x");
            out = hex::put8(out, ignored);
            out = put(out, ")");
        }
        return out;
    }
    std::size_t cls = 0;
    unsigned number = 0;
    if (form == OperandForm::CoprocessorMove) {
        cls = detail::class_of<detail::RegPick::cop_move>(w);
        number = field::rd(w);
    } else if (loads_coprocessor(d.node().facts)) {
        cls = detail::class_of<detail::RegPick::memory>(w);
        number = field::rt(w);
    } else {
        return out;
    }
    return put(put_comment_start(out), registers.classes[cls][number].view());
}

// The hook of a run with the PS1 names.
char* render_ps1(char* out, std::uint32_t word, std::int64_t pc, const RunNames& names) {
    const Decoded d = decode_path(word);
    const WordCheck c = check_decoded(d, word);
    out = put_checked(out, d, c, word, pc, names.targets);
    return c.reason == DataReason::none ? put_ps1_comment(out, d, word, *names.registers) : out;
}

}  // namespace

char* put_word(char* out, std::uint32_t word, std::int64_t pc, const TargetNames& names) {
    const Decoded d = decode_path(word);
    return put_checked(out, d, check_decoded(d, word), word, pc, names);
}

char* render(char* out, std::uint32_t word, std::int64_t pc, const RunNames& names) {
    return put_word(out, word, pc, names.targets);
}
static_assert(MAX_WORD_TEXT <= MAX_INSTRUCTION_TEXT, "a hook writes into the listing's buffer");

constexpr RunNames NAMES_VALUE{&PLAIN_REGISTERS, NO_TARGET_NAMES, &render,
                               (std::uint32_t{1} << FORM_COUNT) - 1, &put_label_symbol};
const RunNames NAMES = NAMES_VALUE;

std::string start_lines(const RunStart& run) {
    const std::string name = escape_controls(path_file_name(run.input_path));
    const bool with_exe_header = run.exe && run.start == EXE_HEADER_SIZE;
    const bool has_code = run.words > 0;
    const std::int64_t code_end = has_code ? run.end : run.start;
    const auto size = static_cast<std::int64_t>(run.input.size());
    const Layout layout{.input_name = name,
                        .file_begin = with_exe_header ? 0 : run.start,
                        .file_end = with_exe_header ? std::min(code_end, size) : code_end,
                        .code_begin = run.start,
                        .code_pc = add_wrap(run.start_pc, run.start)};
    std::string text = prelude(layout);
    if (with_exe_header) {
        text += header_data(run.input.first(
            static_cast<std::size_t>(std::min<std::int64_t>(EXE_HEADER_SIZE, size))));
    }
    if (has_code) text += CODE_START;
    return text;
}

void use_assembler(RunSettings& settings, bool cop_names) {
    settings.names = NAMES;
    if (!cop_names) return;
    settings.names.registers = &ps1_registers();
    settings.names.hook = render_ps1;
}

char* put_label_symbol(char* out, std::int64_t target, bool func) {
    out = put(out, func ? "func_0x" : "label_0x");
    if (target >= 0) return hex::put8(out, target);
    // The listing's "-…" is no symbol: the two's complement, whose 16 digits no target at or
    // above 0 has.
    const auto value = static_cast<std::uint64_t>(target);
    out = hex::put8(out, static_cast<std::uint32_t>(value >> 32));
    return hex::put8(out, static_cast<std::uint32_t>(value));
}

bool is_symbol(std::string_view name) {
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
    };
    if (name.empty() || !letter(name[0])) return false;
    for (const char c : name.substr(1)) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '$') return false;
    }
    return true;
}

std::string prelude(const Layout& layout) {
    std::string out = fmt::format(
        "# {} v{} assembler listing of {}, for GNU as:\n"
        "#   mipsel-linux-gnu-as -march=r3000 -EL -o FILE.o FILE.s\n"
        "#   mipsel-linux-gnu-objcopy -O binary -j {} FILE.o FILE.bin\n"
        "# FILE.bin holds the input's bytes from file position 0x{:X} to 0x{:X}.\n"
        "# The code starts at file position 0x{:X}, address 0x{:08X}.\n",
        PROGRAM_TITLE, VERSION, layout.input_name.empty() ? "the input" : layout.input_name,
        SECTION, layout.file_begin, layout.file_end, layout.code_begin, layout.code_pc);
    out += fmt::format(
        " .set noreorder\n .set noat\n .set nomacro\n .section {}, \"ax\", @progbits\n", SECTION);
    return out;
}

namespace {

constexpr std::size_t FIELDS_OFFSET = EXE_FIELDS[0].offset;

bool printable(std::uint8_t b) {
    return b >= 0x20 && b < 0x7F;
}

// The length of the run from i on of bytes for which pred holds.
template <typename Pred>
std::size_t run_length(std::span<const std::uint8_t> bytes, std::size_t i, Pred pred) {
    std::size_t n = 0;
    while (i + n < bytes.size() && pred(bytes[i + n])) ++n;
    return n;
}

// Runs shorter than this go into .byte lines.
constexpr std::size_t MIN_RUN = 4;
constexpr std::size_t ASCII_PER_LINE = 64;
constexpr std::size_t BYTES_PER_LINE = 16;

void put_ascii(std::string& out, std::span<const std::uint8_t> text) {
    out += " .ascii \"";
    for (const std::uint8_t b : text) {
        if (b == '"' || b == '\\') out += '\\';
        out += static_cast<char>(b);
    }
    out += "\"\n";
}

}  // namespace

std::string data_lines(std::span<const std::uint8_t> bytes) {
    std::string out;
    const auto zero = [](std::uint8_t b) { return b == 0; };
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (const std::size_t z = run_length(bytes, i, zero); z >= MIN_RUN) {
            out += fmt::format(" .space {}\n", z);
            i += z;
        } else if (const std::size_t a = run_length(bytes, i, printable); a >= MIN_RUN) {
            for (std::size_t k = 0; k < a; k += ASCII_PER_LINE)
                put_ascii(out, bytes.subspan(i + k, std::min(ASCII_PER_LINE, a - k)));
            i += a;
        } else {
            out += " .byte ";
            for (std::size_t k = 0; k < BYTES_PER_LINE && i < bytes.size(); ++k) {
                if (k != 0 && (run_length(bytes, i, zero) >= MIN_RUN ||
                               run_length(bytes, i, printable) >= MIN_RUN))
                    break;
                out += fmt::format("{}0x{:02X}", k ? ", " : "", bytes[i++]);
            }
            out += '\n';
        }
    }
    return out;
}

std::string header_data(std::span<const std::uint8_t> header) {
    std::string out = "# PS-X EXE header\n";
    out += data_lines(header.first(std::min(header.size(), FIELDS_OFFSET)));
    std::size_t at = FIELDS_OFFSET;
    for (const ExeField& f : EXE_FIELDS) {
        if (f.offset + f.size > header.size()) break;
        const std::uint32_t v = word_at(header.data() + f.offset);
        // .4byte rather than .word: .word would give the section word alignment, and as pads a
        // section to its alignment, which a header cut short must not get.
        out += fmt::format(" .4byte 0x{:08X}  # {}\n", v, f.name);
        at = f.offset + f.size;
    }
    if (at < header.size()) out += data_lines(header.subspan(at));
    return out;
}

}  // namespace korvelin::gas
