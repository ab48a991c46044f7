#pragma once

// The assembler form of a listing: for each word, text that GNU as for the R3000
// (`mipsel-linux-gnu-as -march=r3000 -EL`, after the prelude below) assembles to exactly that
// word, or a `.word` directive where no instruction text does; the names of labels; the
// prelude; a PS-X EXE header as data. Assembled and turned into a binary with
// `mipsel-linux-gnu-objcopy -O binary -j .text.korvelin`, a listing gives back the listed bytes.
//
// What GNU as does with the texts, and so what must become `.word`:
// - It assembles a text from its operands alone, so every bit that no field of the word's form
//   covers comes out zero: a word with such a bit set (JR with rt, rd or sa set, MFHI with rs or
//   rt set, a shift by an amount with rs set, LUI with rs set, a coprocessor move with its low
//   eleven bits set, ...) is data.
// - It refuses a jump or branch that links into its own source register: JALR with rd = rs,
//   BLTZAL and BGEZAL with rs = $ra.
// - With `.set nomacro` it still takes `div rs, rt` as a macro (a check for zero and a BREAK);
//   `div $zero, rs, rt` is the one instruction, DIVU likewise.
// - Immediates are range-checked: ADDI, ADDIU, SLTI, SLTIU and the loads and stores take
//   -32768..32767, ANDI, ORI, XORI and LUI take 0..65535. They are written so.
// - A branch to a label in the same section is resolved by as itself; a branch target outside
//   the labelled range is written relative to the branch, as `.+0x…`/`.-0x…`, which as resolves
//   the same way at any distance the offset field holds.
// - A jump to a label would leave a relocation in the object file, which objcopy does not apply;
//   a jump to an absolute address is encoded in place from the address's low 28 bits, whatever
//   its region. Jumps are therefore written with the absolute target, the label in a comment.
// - BREAK's 20-bit code is written as its two fields, `break hi, lo` (`break hi` when lo is 0);
//   SYSCALL takes the 20-bit code whole; COP2 takes its 25-bit command as a number.
// - Coprocessor registers (MFC0/MTC0, the GTE moves, LWC2/SWC2) are written by number, `$12`.
// - MIPS ELF sections of as are padded to their alignment at the end: the listing's own section
//   starts with alignment 1, and takes word alignment only where the code begins.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "listing_form.hpp"
#include "names.hpp"

namespace korvelin::gas {

// The general registers as GNU as spells them.
inline constexpr std::array<std::string_view, 32> REGISTERS = {
    "$zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3", "$t0", "$t1", "$t2",
    "$t3",   "$t4", "$t5", "$t6", "$t7", "$s0", "$s1", "$s2", "$s3", "$s4", "$s5",
    "$s6",   "$s7", "$t8", "$t9", "$k0", "$k1", "$gp", "$sp", "$fp", "$ra"};

// The section the listing assembles into; objcopy takes this one section.
inline constexpr std::string_view SECTION = ".text.korvelin";

// Why a word is written as data rather than as an instruction.
enum class DataReason : std::uint8_t {
    none,           // an instruction text assembles to it
    unknown,        // no instruction decodes from it
    reserved_bits,  // bits that no field of its form covers are set; as writes them as zero
    link_source,    // links into its own source register (JALR rd = rs, BGEZAL $ra), refused
};

std::string_view describe(DataReason reason);

struct WordCheck {
    DataReason reason = DataReason::none;
    std::uint32_t reserved = 0;  // the set bits that no field covers
    friend bool operator==(const WordCheck&, const WordCheck&) = default;
};

// Whether an instruction text assembles to this word, and if not, why. Targets never make a
// word data: see above.
WordCheck check(std::uint32_t word);

// Room for the text of one word that put_word() writes, stores past its end included.
inline constexpr std::size_t MAX_WORD_TEXT = 96;

// Writes the text of the word at pc (no indent, no line end) and returns its end: the
// instruction, or `.word 0x…` with a comment on what the word decodes as. Branch targets in the
// range of names are written by their label name.
char* put_word(char* out, std::uint32_t word, std::int64_t pc, const TargetNames& names);

// The hook that writes every word of an assembler listing: put_word() with the run's targets.
char* render(char* out, std::uint32_t word, std::int64_t pc, const RunNames& names);

// The names of an assembler listing: every form through render(), label lines by
// put_label_symbol(). Run with FORM.
extern const RunNames NAMES;

// The lines before the code of an assembler listing: the prelude and, for a PS-X EXE listed
// from the start of its code image, the file's header as data, so that the listing assembles
// into the file from position 0.
std::string start_lines(const RunStart& run);

// GNU assembler source, " addiu $sp, $sp, -0x18", that assembles back into the listed bytes;
// its spelling comes from NAMES.
inline constexpr ListingForm FORM{
    .line_start = LineStart::blank, .header = start_lines, .comment = "  # "};

// Sets the names of a run of FORM: NAMES, or with cop_names (--cop-names) the same text,
// which is all GNU as knows (COP2 commands as numbers, coprocessor registers by number),
// followed by their PS1 names in a comment: "cop2 0x180001  # RTPS sf=1, lm=0",
// "mfc0 $t1, $12  # SR".
void use_assembler(RunSettings& settings, bool cop_names);

// Writes the label name of a target, "func_0x…" when called, else "label_0x…", and returns its
// end: the listing's own name for targets at or above 0 (8 upper-case digits, more when
// wider); a negative target, which the listing writes with a sign, has the 16 digits of its
// two's complement, so that every name is a symbol that as accepts. Needs 32 bytes of room.
char* put_label_symbol(char* out, std::int64_t target, bool func);

// Whether as takes the text as a symbol name: a letter, '_' or '.', then letters, digits, '_',
// '.' and '$'. ('$' first would read as a register.)
bool is_symbol(std::string_view name);

// Where the assembled bytes of a listing come from in its input.
struct Layout {
    std::string_view input_name;  // the input's file name, for the prelude's comment
    std::int64_t file_begin = 0;  // the input's bytes [file_begin, file_end) are assembled
    std::int64_t file_end = 0;
    std::int64_t code_begin = 0;  // the file position of the first listed word
    std::int64_t code_pc = 0;     // and its address
};

// The lines before the first word: a comment on how to assemble the listing and what it gives,
// the `.set` directives, the section.
std::string prelude(const Layout& layout);

// The directive before the first word of code: word alignment from there on.
inline constexpr std::string_view CODE_START = " .align 2\n";

// A PS-X EXE header (the first 2048 bytes of the file, or fewer when the file is shorter) as
// data lines: the magic and the marker as text, the numeric fields as named words.
std::string header_data(std::span<const std::uint8_t> header);

// Any bytes as data lines: runs of text as `.ascii`, runs of zero as `.space`, the rest `.byte`.
std::string data_lines(std::span<const std::uint8_t> bytes);

}  // namespace korvelin::gas
