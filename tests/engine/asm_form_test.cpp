/*
 * Checks how single MIPS words and raw bytes are written as source for GNU as. A word is judged on
 * whether instruction text can reproduce it, and one that cannot becomes a .word with a comment on
 * what it decodes as, if anything. The text tests write into a buffer of their own, take the
 * returned end pointer as the length, and pass in target names that decide between label_ and
 * func_. Random words test the buffer limit, and the last cases cover runs of data bytes and the
 * executable header.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "asm_form.hpp"

namespace korvelin {
namespace {

using gas::DataReason;

// reserved holds the set bits that the instruction has no operand for, and it is 0 unless the
// reason is reserved_bits. JR with rt 1, 0x00210008, has bit 16 set where JR takes nothing, so the
// mask is 0x00010000.
struct DataCase {
    std::uint32_t word;
    DataReason reason;
    std::uint32_t reserved;
    const char* what;
};

// Words that GNU as cannot be made to write from any instruction text, and why; and words next
// to them that it can.
const DataCase DATA_CASES[] = {
    {0x44000000, DataReason::unknown, 0, "major opcode 17"},
    {0xFC000000, DataReason::unknown, 0, "major opcode 63"},
    {0x0000000A, DataReason::unknown, 0, "function code 10"},
    {0x04020000, DataReason::unknown, 0, "opcode 1, rt 2"},
    {0x40200000, DataReason::unknown, 0, "COP0 move with rs 1"},
    {0x42000003, DataReason::unknown, 0, "COP0 operation 3"},
    {0x43000010, DataReason::unknown, 0, "RFE with bit 24 set"},
    {0x49000000, DataReason::unknown, 0, "COP2 branch form"},
    {0x00210008, DataReason::reserved_bits, 0x00010000, "JR with rt set"},
    {0x03E00408, DataReason::reserved_bits, 0x00000400, "JR with a hint in sa"},
    {0x03E0F808 & ~0x0000F000u, DataReason::reserved_bits, 0x00000800, "JR with rd set"},
    {0x00A1F809, DataReason::reserved_bits, 0x00010000, "JALR with rt set"},
    {0x00A0F849, DataReason::reserved_bits, 0x00000040, "JALR with sa set"},
    {0x00201010, DataReason::reserved_bits, 0x00200000, "MFHI with rs set"},
    {0x00011012, DataReason::reserved_bits, 0x00010000, "MFLO with rt set"},
    {0x00400811, DataReason::reserved_bits, 0x00000800, "MTHI with rd set"},
    {0x00400053, DataReason::reserved_bits, 0x00000040, "MTLO with sa set"},
    {0x00211080, DataReason::reserved_bits, 0x00200000, "SLL with rs set"},
    {0x03E00002, DataReason::reserved_bits, 0x03E00000, "SRL with rs set"},
    {0x00A41047, DataReason::reserved_bits, 0x00000040, "SRAV with sa set"},
    {0x00851060, DataReason::reserved_bits, 0x00000040, "ADD with sa set"},
    {0x00851018, DataReason::reserved_bits, 0x00001000, "MULT with rd set"},
    {0x0085005A, DataReason::reserved_bits, 0x00000040, "DIV with sa set"},
    {0x3C3F8001, DataReason::reserved_bits, 0x00200000, "LUI with rs set"},
    {0x18A10001, DataReason::reserved_bits, 0x00010000, "BLEZ with rt set"},
    {0x1CBF0001, DataReason::reserved_bits, 0x001F0000, "BGTZ with rt set"},
    {0x40026001, DataReason::reserved_bits, 0x00000001, "MFC0 with a select field"},
    {0x408267F8, DataReason::reserved_bits, 0x000007F8, "MTC0 with bits 3..10 set"},
    {0x48820C00, DataReason::reserved_bits, 0x00000400, "MTC2 with bit 10 set"},
    {0x4842F801, DataReason::reserved_bits, 0x00000001, "CFC2 with bit 0 set"},
    {0x00A02809, DataReason::link_source, 0, "JALR a1, a1"},
    {0x03E0F809, DataReason::link_source, 0, "JALR ra, ra"},
    {0x00000009, DataReason::link_source, 0, "JALR zr, zr"},
    {0x07F00001, DataReason::link_source, 0, "BLTZAL ra"},
    {0x07F10001, DataReason::link_source, 0, "BGEZAL ra"},
    // Instructions.
    {0x00000000, DataReason::none, 0, "NOP"},
    {0x00000040, DataReason::none, 0, "SLL zr, zr, 1"},
    {0x03FFFFCD, DataReason::none, 0, "BREAK with every code bit"},
    {0x03FFFFCC, DataReason::none, 0, "SYSCALL with every code bit"},
    {0x4BFFFFFF, DataReason::none, 0, "COP2 with every command bit"},
    {0x42000010, DataReason::none, 0, "RFE"},
    {0x0BFFFFFF, DataReason::none, 0, "J with every target bit"},
    {0x07E00001, DataReason::none, 0, "BLTZ ra: links nowhere"},
    {0x04110001, DataReason::none, 0, "BGEZAL zr"},
    {0x03E0F809 & ~0x03E00000u, DataReason::none, 0, "JALR ra, zr"},
    {0x01000009, DataReason::none, 0, "JALR zr, t0"},
    {0x4842F800, DataReason::none, 0, "CFC2 v0, ra"},
    {0xEBFFFFFF, DataReason::none, 0, "SWC2 with every field bit"},
    {0x0085001B, DataReason::none, 0, "DIVU a0, a1"},
};

// The link_source rows are jumps whose link register is also their source: JALR a1, a1 has 5 in
// both fields, and BGEZAL ra links into ra by definition. BLTZ ra does not link and passes, as
// does JALR zr, t0, whose registers differ.
TEST(AsmForm, WordsThatMustBeData) {
    for (const DataCase& c : DATA_CASES) {
        const gas::WordCheck got = gas::check(c.word);
        EXPECT_EQ(got.reason, c.reason) << c.what;
        EXPECT_EQ(got.reserved, c.reserved) << c.what;
    }
}

// Marks of called targets for a range of names, one per byte position, none set.
struct Names {
    std::vector<std::uint64_t> calls;
    TargetNames names;
    // A span of 0x100 takes four 64-bit words, and the two extra leave room past its end. The
    // offsets in called are not checked, so they must lie inside the span.
    Names(std::int64_t base, std::uint64_t span, std::vector<std::uint64_t> called = {})
        : calls(span / 64 + 2, 0), names{base, span, nullptr, 0} {
        for (const std::uint64_t pos : called) calls[pos / 64] |= std::uint64_t{1} << (pos % 64);
        // This points into the object's own vector, so the object must live as long as names is in
        // use.
        names.calls = calls.data();
    }
};

struct TextCase {
    std::int64_t pc;
    std::uint32_t word;
    std::int64_t names_base;  // names span 0x100 bytes from here; 0: no names
    const char* text;
};

// ADDIU, SLTIU and ADDI show their immediate signed and the logical instructions unsigned, so
// 0xFFFF is -0x1 in one and 0xFFFF in the other. A relative branch counts from the branch itself:
// field 0x8000 is -0x20000 + 4 = -0x1FFFC, which from 0x80010000 reaches 0x7FFF0004. Targets are
// not cut to 32 bits, so 0xFFFFFFFC + 8 is named 0x100000004.
const TextCase TEXT_CASES[] = {
    {0x80010000, 0x27BDFFE8, 0, "addiu $sp, $sp, -0x18"},
    {0x80010000, 0xAFBF0010, 0, "sw $ra, 0x10($sp)"},
    {0x80010000, 0x8FA2FFFC, 0, "lw $v0, -0x4($sp)"},
    {0x80010000, 0x83C28000, 0, "lb $v0, -0x8000($fp)"},
    {0x80010000, 0x2C82FFFF, 0, "sltiu $v0, $a0, -0x1"},
    {0x80010000, 0x2082FFFF, 0, "addi $v0, $a0, -0x1"},
    {0x80010000, 0x308200FF, 0, "andi $v0, $a0, 0xFF"},
    {0x80010000, 0x3882FFFF, 0, "xori $v0, $a0, 0xFFFF"},
    {0x80010000, 0x3C1F8001, 0, "lui $ra, 0x8001"},
    {0x80010000, 0x000417C3, 0, "sra $v0, $a0, 31"},
    {0x80010000, 0x00A41004, 0, "sllv $v0, $a0, $a1"},
    {0x80010000, 0x0085001A, 0, "div $zero, $a0, $a1"},
    {0x80010000, 0x00850019, 0, "multu $a0, $a1"},
    {0x80010000, 0x00000000, 0, "nop"},
    {0x80010000, 0x0007000D, 0, "break 0x7"},
    {0x80010000, 0x03FFFFCD, 0, "break 0x3FF, 0x3FF"},
    {0x80010000, 0x0000004D, 0, "break 0x0, 0x1"},
    {0x80010000, 0x0000000C, 0, "syscall 0x0"},
    {0x80010000, 0x4A180006, 0, "cop2 0x180006"},
    {0x80010000, 0x40026000, 0, "mfc0 $v0, $12"},
    {0x80010000, 0x48C2F000, 0, "ctc2 $v0, $30"},
    {0x80010000, 0xCBA20004, 0, "lwc2 $2, 0x4($sp)"},
    {0x80010000, 0x00A0F809, 0, "jalr $ra, $a1"},
    {0x80010000, 0x03E00008, 0, "jr $ra"},
    {0x80010000, 0x42000010, 0, "rfe"},
    // Jumps by their absolute target, named in a comment; branches by name or relative.
    {0x80010000, 0x0C004006, 0, "jal 0x80010018"},
    {0x80010000, 0x0C004006, 0x80010000, "jal 0x80010018  # func_0x80010018"},
    {0x8FFFFFFC, 0x08000000, 0, "j 0x80000000"},  // the region of the jump's own address
    {0x80010000, 0x1000FFFF, 0, "beq $zero, $zero, .+0x0  # 0x80010000"},
    {0x80010000, 0x1000FFFF, 0x80010000, "beq $zero, $zero, label_0x80010000"},
    {0x80010000, 0x14A08000, 0, "bne $a1, $zero, .-0x1FFFC  # 0x7FFF0004"},
    {0x80010000, 0x04117FFF, 0, "bgezal $zero, .+0x20000  # 0x80030000"},
    {0x80010000, 0x04110001, 0x80010000, "bgezal $zero, func_0x80010008"},
    {0xFFFFFFFC, 0x10000001, 0xFFFFFFF0, "beq $zero, $zero, label_0x100000004"},
    {-16, 0x1000FFFF, -16, "beq $zero, $zero, label_0xFFFFFFFFFFFFFFF0"},
    // Data, with what the word decodes as.
    {0x80010000, 0x44000000, 0, ".word 0x44000000"},
    {0x80010000, 0x00210008, 0, ".word 0x00210008  # jr $at (reserved bits 0x00010000)"},
    {0x80010000, 0x00A02809, 0, ".word 0x00A02809  # jalr $a1, $a1 (links into its source)"},
    {0x80010000, 0x18A1FFFF, 0x80010000,
     ".word 0x18A1FFFF  # blez $a1, label_0x80010000 (reserved bits 0x00010000)"},
    {0x80010000, 0x18A1FFFF, 0, ".word 0x18A1FFFF  # blez $a1, .+0x0 (reserved bits 0x00010000)"},
};

TEST(AsmForm, InstructionText) {
    for (const TextCase& c : TEXT_CASES) {
        // Targets called by a link are marked as the label pass marks them.
        const bool link = (c.word >> 26) == 3 || ((c.word >> 26) == 1 && (c.word & 0x00100000));
        std::vector<std::uint64_t> called;
        if (c.names_base != 0 && link) {
            // JAL holds an absolute target and the linking branches a relative one, so each needs
            // its own decoder. JAL 0x0C004006 gives 0x80010018, which is marked at offset 0x18.
            const std::int64_t target =
                (c.word >> 26) == 3 ? jump_target(c.pc, c.word) : offset_to_addr(c.pc, c.word);
            called.push_back(static_cast<std::uint64_t>(sub_wrap(target, c.names_base)));
        }
        // A span of 0 puts no target in range, which gives the relative branch form.
        const Names n(c.names_base, c.names_base != 0 ? 0x100 : 0, called);
        char buf[gas::MAX_WORD_TEXT];
        const std::string got(buf, gas::put_word(buf, c.word, c.pc, n.names));
        EXPECT_EQ(got, c.text) << fmt::format("word {:08X} pc {:X}", c.word, c.pc);
    }
}

// Every text fits its buffer, stores past its end included, with the longest label names.
TEST(AsmForm, TextsFitTheirBuffer) {
    std::mt19937 rng(5);
    // The addresses cover the plain 32-bit case, branches that cross 4 GB, a negative pc whose
    // name takes sixteen digits, and one near the top of the signed range.
    const std::int64_t pcs[] = {0x80010000, 0xFFFFFFF0, -16, 0x7FFFFFFFFFFFFF00};
    for (const std::int64_t pc : pcs) {
        // The range reaches 0x40000 bytes to each side, more than the 0x20000 a branch can go, so
        // that branches get names and not offsets. Offsets 0x3FFF8 and 0x40010 mark pc - 8 and pc
        // + 0x10 as called.
        const Names n(pc - 0x40000, 0x80000, {0x3FFF8, 0x40010});
        for (const bool ps1 : {false, true}) {
            RunSettings settings;
            gas::use_assembler(settings, ps1);
            settings.names.targets = n.names;
            for (int i = 0; i < 100000; ++i) {
                std::vector<char> buf(gas::MAX_WORD_TEXT);  // on the heap, where ASan sees it
                const auto w = static_cast<std::uint32_t>(rng());
                const char* end = settings.names.hook(buf.data(), w, pc, settings.names);
                // The limit is 8 bytes short of the buffer, which leaves room for a store that
                // runs on past the last character. A new, longer text would need a larger
                // MAX_WORD_TEXT.
                ASSERT_LE(end - buf.data(), static_cast<std::ptrdiff_t>(gas::MAX_WORD_TEXT - 8))
                    << fmt::format("word {:08X}", w);
            }
        }
    }
}

// With the PS1 names, the text stays what GNU as knows and the names follow in a comment;
// data words keep their own comment only.
TEST(AsmForm, Ps1NamesGoInComments) {
    // A register's name depends on its file as well as its number: 1 of the COP2 data registers is
    // VZ0, 31 of its control registers FLAG, 12 of COP0 SR. In a COP2 command bit 19 is sf and bit
    // 10 lm, so 0x180001 shows sf=1, lm=0.
    const struct {
        std::uint32_t word;
        const char* text;
    } cases[] = {
        {0x4A180001, "cop2 0x180001  # RTPS sf=1, lm=0"},
        {0x4A180002, "cop2 0x180002"},  // names no command
        {0x4A680029, "cop2 0x680029  # DPCL sf=1, lm=0"},
        // Bits the hardware ignores, as reserved bits are shown.
        {0x4A140006, "cop2 0x140006  # NCLIP (ignored bits 0x01540000)"},
        {0x40096000, "mfc0 $t1, $12  # SR"},
        {0x484AF800, "cfc2 $t2, $31  # FLAG"},
        {0x48820800, "mtc2 $v0, $1  # VZ0"},
        {0xCBA20004, "lwc2 $2, 0x4($sp)  # VXY1"},
        {0x8FA20004, "lw $v0, 0x4($sp)"},
        {0x40096001, ".word 0x40096001  # mfc0 $t1, $12 (reserved bits 0x00000001)"},
    };
    RunSettings settings;
    gas::use_assembler(settings, true);
    for (const auto& c : cases) {
        char buf[gas::MAX_WORD_TEXT];
        const std::string got(buf, settings.names.hook(buf, c.word, 0x80010000, settings.names));
        EXPECT_EQ(got, c.text) << fmt::format("word {:08X}", c.word);
    }
}

TEST(AsmForm, LabelNamesAreSymbols) {
    // Targets print as unsigned hex of at least eight digits, so -16 comes out as sixteen digits
    // with no minus sign, which a symbol could not hold.
    const struct {
        std::int64_t target;
        bool func;
        const char* name;
    } cases[] = {
        {0x80010010, false, "label_0x80010010"}, {0x80010060, true, "func_0x80010060"},
        {0, false, "label_0x00000000"},          {0x100000000, false, "label_0x100000000"},
        {-16, true, "func_0xFFFFFFFFFFFFFFF0"},  {INT64_MIN, false, "label_0x8000000000000000"},
    };
    for (const auto& c : cases) {
        char buf[64];
        const std::string got(buf, gas::put_label_symbol(buf, c.target, c.func));
        EXPECT_EQ(got, c.name);
        EXPECT_TRUE(gas::is_symbol(got)) << got;
    }
    // A name may not be empty, start with a digit or $, or hold a minus or a space. The fifth is
    // the shape a negative target would take if it were printed with its sign.
    for (const char* bad : {"", "$t0", "1abc", "a-b", "label_0x-0000010", "a b"}) {
        EXPECT_FALSE(gas::is_symbol(bad)) << bad;
    }
    EXPECT_TRUE(gas::is_symbol("_x.y$1"));
}

// Views the characters as bytes without a copy. The length comes from the string_view, so NULs
// inside are kept when the caller passes a sized string.
std::string data_of(std::string_view bytes) {
    return gas::data_lines({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(AsmForm, DataLines) {
    using namespace std::string_literals;
    EXPECT_EQ(data_of("PS-X EXE"), " .ascii \"PS-X EXE\"\n");
    EXPECT_EQ(data_of("a\"b\\c"), " .ascii \"a\\\"b\\\\c\"\n");
    EXPECT_EQ(data_of("\0\0\0\0\0"s), " .space 5\n");
    // Two characters are too few for .ascii and one zero too few for .space; the next case shows
    // that four of each are enough. The s suffix keeps the bytes after the first NUL.
    EXPECT_EQ(data_of("ab\0\xFF"s), " .byte 0x61, 0x62, 0x00, 0xFF\n");
    EXPECT_EQ(data_of("\x01text\0\0\0\0"s), " .byte 0x01\n .ascii \"text\"\n .space 4\n");
    // Text is cut at 64 characters a line, so 70 make one line of 64 and one of 6.
    EXPECT_EQ(data_of(std::string(70, 'x')),
              " .ascii \"" + std::string(64, 'x') + "\"\n .ascii \"xxxxxx\"\n");
    EXPECT_EQ(data_of(""), "");
}

TEST(AsmForm, HeaderFieldsAreNamedWords) {
    std::vector<std::uint8_t> header(0x50, 0);
    const std::string magic = "PS-X EXE";
    std::copy(magic.begin(), magic.end(), header.begin());
    header[0x10] = 0x00;
    header[0x11] = 0x00;
    header[0x12] = 0x01;
    header[0x13] = 0x80;  // pc0
    // A lone character right after the last named word, too short for .ascii, so it must come out
    // among plain bytes.
    header[0x4C] = 'S';
    const std::string text = gas::header_data(header);
    EXPECT_NE(text.find(" .ascii \"PS-X EXE\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" .4byte 0x80010000  # pc0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" .4byte 0x00000000  # base\n .byte 0x53, 0x00, 0x00, 0x00\n"),
              std::string::npos)
        << text;
    // Cut short inside a field: the rest of the bytes as they are.
    const std::string cut = gas::header_data(std::span(header).first(0x12));
    // 0x12 bytes hold only half of pc0, so no value can be formed for it. The word before it, at
    // 0x0C, is whole and keeps its name.
    EXPECT_NE(cut.find("# data\n .byte 0x00, 0x00\n"), std::string::npos) << cut;
}

}  // namespace
}  // namespace korvelin
