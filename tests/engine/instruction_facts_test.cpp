/*
 * Checks what facts_of() says about a MIPS instruction word: registers read and written, control
 * flow, branch target, memory access and stray bits. Hand-worked words come first, then random
 * words built from the rows of the decode table, which words_of() confirms with walk(). The facts
 * are also set against two other sources: the labels that PSXDisassembler marks on the same code,
 * and the output of GNU objdump, parsed into registers and targets. The objdump comparison is
 * skipped where that program is not installed.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decoder.hpp"
#include "disassembler.hpp"
#include "instruction_facts.hpp"
#include "process.hpp"

namespace korvelin {
namespace {

// One bit for each general register, by number: reg(29), the stack pointer, is 0x20000000. Masks
// of several registers are joined with |.
constexpr RegisterMask reg(unsigned r) {
    return RegisterMask{1} << r;
}

// The facts of worked words, one or more of each kind.
struct FactsCase {
    // Anything a case leaves out keeps a default that means "none", and the test compares it too.
    // A case therefore also claims that its word has no other effects.
    const char* name;
    std::uint32_t word;
    RegisterMask reads = 0;
    RegisterMask writes = 0;
    ControlFlow flow = ControlFlow::none;
    std::optional<std::int64_t> target = std::nullopt;  // at pc 0x80010000
    MemoryAccess memory = {};
    // The bits of the word that no field of its instruction covers.
    std::uint32_t stray = 0;
    // HI and LO are kept apart from the general registers, as two flag bits.
    std::uint8_t hilo_reads = 0, hilo_writes = 0;
    // Whether there is such a register, its class, and its number in that class.
    CopRegister cop_read = {}, cop_write = {};
};

// Address assumed for a single word, and the start address given to objdump.
constexpr std::int64_t PC = 0x80010000;

// Relative targets count from the next word: BNE with offset 3 gives 0x80010000 + 4 + 12 =
// 0x80010010. JAL takes the top four bits of the address and 0x4006 * 4, which makes 0x80010018. A
// BEQ of a register with itself is a jump because it is always taken. Links count as calls even
// when conditional, and they write ra. JR is a return only through ra. LWL reads its own
// destination, since it replaces only part of it. A register jump has no target here, as its
// address is not in the word.
const FactsCase FACTS_CASES[] = {
    {.name = "addiu sp, sp, -24", .word = 0x27BDFFE8, .reads = reg(29), .writes = reg(29)},
    {.name = "sw ra, 16(sp)",
     .word = 0xAFBF0010,
     .reads = reg(29) | reg(31),
     .memory = {.kind = Access::store, .width = 4, .base = 29, .offset = 16, .data = 31}},
    {.name = "lb v0, -1(a0)",
     .word = 0x8082FFFF,
     .reads = reg(4),
     .writes = reg(2),
     .memory = {.kind = Access::load,
                .width = 1,
                .extension = Extension::sign,
                .base = 4,
                .offset = -1,
                .data = 2}},
    {.name = "lhu v0, 2(a0)",
     .word = 0x94820002,
     .reads = reg(4),
     .writes = reg(2),
     .memory = {.kind = Access::load,
                .width = 2,
                .extension = Extension::zero,
                .base = 4,
                .offset = 2,
                .data = 2}},
    {.name = "lwl v0, 3(sp): merges into v0",
     .word = 0x8BA20003,
     .reads = reg(29) | reg(2),
     .writes = reg(2),
     .memory =
         {.kind = Access::load, .width = 4, .unaligned = true, .base = 29, .offset = 3, .data = 2}},
    {.name = "swr v0, 0(sp)",
     .word = 0xBBA20000,
     .reads = reg(29) | reg(2),
     .memory = {.kind = Access::store, .width = 4, .unaligned = true, .base = 29, .data = 2}},
    {.name = "lwc2 IR1, 4(sp): a GTE register",
     .word = 0xCBA90004,
     .reads = reg(29),
     .memory = {.kind = Access::load,
                .width = 4,
                .coprocessor = true,
                .base = 29,
                .offset = 4,
                .data = 9},
     .cop_write = {true, RegClass::gte_data, 9}},
    {.name = "swc2 SXY2, 0(a0)",
     .word = 0xE88E0000,
     .reads = reg(4),
     .memory = {.kind = Access::store, .width = 4, .coprocessor = true, .base = 4, .data = 14},
     .cop_read = {true, RegClass::gte_data, 14}},
    {.name = "jal: links ra",
     .word = 0x0C004006,
     .writes = reg(31),
     .flow = ControlFlow::call,
     .target = 0x80010018},
    {.name = "j", .word = 0x08004006, .flow = ControlFlow::jump, .target = 0x80010018},
    {.name = "jalr ra, a1",
     .word = 0x00A0F809,
     .reads = reg(5),
     .writes = reg(31),
     .flow = ControlFlow::call},
    {.name = "jr ra: a return", .word = 0x03E00008, .reads = reg(31), .flow = ControlFlow::ret},
    {.name = "jr t0", .word = 0x01000008, .reads = reg(8), .flow = ControlFlow::register_jump},
    {.name = "bne v0, v1",
     .word = 0x14430003,
     .reads = reg(2) | reg(3),
     .flow = ControlFlow::branch,
     .target = 0x80010010},
    {.name = "beq zr, zr: always taken",
     .word = 0x1000FFFF,
     .reads = reg(0),
     .flow = ControlFlow::jump,
     .target = 0x80010000},
    {.name = "beq v0, v0: always taken",
     .word = 0x10420001,
     .reads = reg(2),
     .flow = ControlFlow::jump,
     .target = 0x80010008},
    {.name = "bne zr, zr: never taken, still a branch",
     .word = 0x14000001,
     .reads = reg(0),
     .flow = ControlFlow::branch,
     .target = 0x80010008},
    {.name = "bgez zr: always taken",
     .word = 0x04010002,
     .reads = reg(0),
     .flow = ControlFlow::jump,
     .target = 0x8001000C},
    {.name = "bltzal a0: links ra",
     .word = 0x0490FFFE,
     .reads = reg(4),
     .writes = reg(31),
     .flow = ControlFlow::call,
     .target = 0x8000FFFC},
    {.name = "bgezal zr: an unconditional call",
     .word = 0x04110001,
     .reads = reg(0),
     .writes = reg(31),
     .flow = ControlFlow::call,
     .target = 0x80010008},
    {.name = "syscall", .word = 0x0000000C, .flow = ControlFlow::system_call},
    {.name = "break", .word = 0x0001C00D, .flow = ControlFlow::trap},
    {.name = "mult v0, a1",
     .word = 0x00450018,
     .reads = reg(2) | reg(5),
     .hilo_writes = HILO_HI | HILO_LO},
    {.name = "mfhi v0", .word = 0x00001010, .writes = reg(2), .hilo_reads = HILO_HI},
    {.name = "mtlo a0", .word = 0x00800013, .reads = reg(4), .hilo_writes = HILO_LO},
    {.name = "mfc0 v0, SR",
     .word = 0x40026000,
     .writes = reg(2),
     .cop_read = {true, RegClass::cop0, 12}},
    {.name = "mtc0 v0, SR",
     .word = 0x40826000,
     .reads = reg(2),
     .cop_write = {true, RegClass::cop0, 12}},
    {.name = "mfc2 v0, IR1",
     .word = 0x48024800,
     .writes = reg(2),
     .cop_read = {true, RegClass::gte_data, 9}},
    {.name = "cfc2 v0, FLAG",
     .word = 0x4842F800,
     .writes = reg(2),
     .cop_read = {true, RegClass::gte_control, 31}},
    {.name = "mtc2 a0, VXY0",
     .word = 0x48840000,
     .reads = reg(4),
     .cop_write = {true, RegClass::gte_data, 0}},
    {.name = "ctc2 a0, TRX",
     .word = 0x48C42800,
     .reads = reg(4),
     .cop_write = {true, RegClass::gte_control, 5}},
    {.name = "nop", .word = 0},
    {.name = "jr t0 with rd set: stray bits, rd is no field of JR",
     .word = 0x0100F808,
     .reads = reg(8),
     .flow = ControlFlow::register_jump,
     .stray = 0x0000F800},
    {.name = "lui a0 with rs set: stray bits",
     .word = 0x3C240001,
     .writes = reg(4),
     .stray = 0x03E00000 & 0x3C240001},
    {.name = "mfc0 with its low bits set",
     .word = 0x40026001,
     .writes = reg(2),
     .stray = 1,
     .cop_read = {true, RegClass::cop0, 12}},
};

TEST(InstructionFacts, WorkedWordsOfEveryKind) {
    for (const FactsCase& c : FACTS_CASES) {
        SCOPED_TRACE(c.name);
        const InstructionFacts f = facts_of(c.word);
        EXPECT_TRUE(f.known);
        EXPECT_EQ(f.reads, c.reads);
        EXPECT_EQ(f.writes, c.writes);
        EXPECT_EQ(f.flow, c.flow);
        EXPECT_EQ(f.target(PC), c.target);
        EXPECT_EQ(f.memory, c.memory);
        EXPECT_EQ(f.stray_bits(), c.stray);
        EXPECT_EQ(f.hilo_reads, c.hilo_reads);
        EXPECT_EQ(f.hilo_writes, c.hilo_writes);
        EXPECT_EQ(f.cop_read, c.cop_read);
        EXPECT_EQ(f.cop_write, c.cop_write);
        // Exactly the words with some target rule, register jumps included, have a delay slot.
        // SYSCALL and BREAK change the flow but have none.
        EXPECT_EQ(f.delay_slot(), f.facts.target != TargetRule::none);
    }
}

TEST(InstructionFacts, WordsThatAreNoInstructionEndTheStraightLine) {
    // An unassigned primary opcode, an unassigned function code, an unassigned rt value under
    // opcode 1, and a coprocessor 0 command that the table does not have.
    for (const std::uint32_t w : {0xFC000000u, 0x0000000Au, 0x04020000u, 0x42000003u}) {
        const InstructionFacts f = facts_of(w);
        EXPECT_FALSE(f.known) << fmt::format("{:08X}", w);
        // Nothing can be said about what follows an unknown word, so a walk along the code has to
        // stop there. It claims no registers and no delay slot.
        EXPECT_TRUE(f.ends_straight_line());
        EXPECT_EQ(f.reads | f.writes, 0u);
        EXPECT_FALSE(f.delay_slot());
    }
    EXPECT_FALSE(facts_of(0x27BDFFE8).ends_straight_line());
}

// Words of a row: its selecting bits and random bits elsewhere.
std::vector<std::uint32_t> words_of(const DecodeRow& row, std::size_t n, std::mt19937& rng) {
    std::vector<std::uint32_t> words;
    while (words.size() < n) {
        // The row's fixed bits are kept and random bits fill the places its mask leaves open.
        const std::uint32_t w = row.value | (static_cast<std::uint32_t>(rng()) & ~row.mask);
        // Random bits can turn the word into one of another row, as an SLL of all zeros is a NOP,
        // so walk() has to lead back to this very node. The loop ends only when n words do, which
        // means that every row must be reachable through its own bits.
        if (&walk(w) == row.node) words.push_back(w);
    }
    return words;
}

TEST(InstructionFacts, EveryRowIsReachedAndItsFactsHold) {
    std::mt19937 rng(23);
    // Keeps the loop from passing on an empty or badly shortened table.
    ASSERT_GE(decode_rows().size(), 60u);
    for (const DecodeRow& row : decode_rows()) {
        SCOPED_TRACE(std::string(row.mnemonic));
        for (const std::uint32_t w : words_of(row, 64, rng)) {
            const InstructionFacts f = facts_of(w);
            // Compares the addresses of nodes, not names. It is an ASSERT because the checks below
            // would be about the wrong row.
            ASSERT_EQ(f.row, row.node) << fmt::format("{:08X}", w);
            EXPECT_EQ(f.mnemonic(), row.mnemonic);
            // Fields that select the row are covered.
            EXPECT_EQ(f.uncovered & row.mask, 0u);
            // Linking and being a call are the same thing in both directions, whether or not the
            // branch is conditional.
            EXPECT_EQ(f.facts.links, f.flow == ControlFlow::call);
            EXPECT_EQ(f.delay_slot(),
                      f.flow == ControlFlow::branch || f.flow == ControlFlow::jump ||
                          f.flow == ControlFlow::call || f.flow == ControlFlow::register_jump ||
                          f.flow == ControlFlow::ret);
            if (f.flow == ControlFlow::ret) {
                // The link address is in a register, so a return cannot have a target that is
                // computed from the word.
                EXPECT_EQ(f.facts.target, TargetRule::reg);
            }
            if (f.facts.links) {
                // A link always stores the return address somewhere, so some register must be
                // written.
                EXPECT_NE(f.writes, 0u);
            }
        }
    }
}

// ---- The consumers: the label pass ----------------------------------------------------------

// Every row's words with targets near the code: the label pass marks exactly the targets the
// facts give in the range, and as called those of the words that link.
TEST(InstructionFacts, LabelPassMarksTheTargetsOfTheFacts) {
    constexpr std::int64_t BASE = 0x80010000;
    std::mt19937 rng(21);
    std::vector<std::uint32_t> words;
    for (const DecodeRow& row : decode_rows()) {
        for (std::uint32_t w : words_of(row, 24, rng)) {
            const RowFacts& x = row.node->facts;
            // The low 16 bits get an offset from -2000 to 1999 words; -2000 is stored as 0xF830.
            // Jumps with a 26-bit index get one of the 2000 words from BASE on. The selecting bits
            // lie above these fields, so the row stays the same.
            if (x.target == TargetRule::relative)
                w = (w & ~0xFFFFu) | (static_cast<std::uint32_t>(rng() % 4000 - 2000) & 0xFFFF);
            if (x.target == TargetRule::region)
                w = (w & ~0x03FFFFFFu) | (((BASE >> 2) + rng() % 2000) & 0x03FFFFFF);
            words.push_back(w);
        }
    }
    // An ordered map holds one entry for each target, however many words refer to it.
    std::map<std::int64_t, bool> expected;  // target: called
    const std::int64_t end = BASE + 4 * static_cast<std::int64_t>(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const InstructionFacts f = facts_of(words[i]);
        const auto t = f.target(BASE + 4 * static_cast<std::int64_t>(i));
        // Words without a computed target and targets outside the code get no label. The end
        // itself is already outside.
        if (!t || *t < BASE || *t >= end) continue;
        // A new entry starts as false. Once one linking word points here it stays true, whichever
        // order the words come in.
        expected[*t] = expected[*t] || f.facts.links;
    }
    // Without a fair number of targets, the final comparison could succeed with nothing to
    // compare.
    ASSERT_GT(expected.size(), 100u);
    std::vector<std::uint8_t> code;
    // Lowest byte first, the order in which the disassembler reads words.
    for (const std::uint32_t w : words)
        for (int k = 0; k < 4; ++k) code.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    PSXDisassembler pd(code);
    pd.set_start_pc(BASE);
    std::map<std::int64_t, bool> got;
    // Goes through the real label pass with default settings, without producing a listing.
    for (const RunLabel& l : pd.labels(RunSettings{})) got[l.address] = l.called;
    EXPECT_EQ(got, expected);
}

// ---- Against GNU objdump ---------------------------------------------------------------------

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH becomes an empty string, so the loop finds no folder and the result is
    // nullopt.
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        std::error_code ec;
        // The error code overload keeps a missing or unreadable folder in PATH from throwing; the
        // search just moves on. The first hit in PATH order wins.
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return std::nullopt;
}

// objdump's names of the general registers, by number.
const std::map<std::string, unsigned>& gpr_numbers() {
    // Built once, on the first call. The position in the list is the register number, so the order
    // must not change: s8, for example, is 30.
    static const std::map<std::string, unsigned> numbers = [] {
        const char* names[] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                               "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                               "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};
        std::map<std::string, unsigned> m;
        for (unsigned i = 0; i < 32; ++i) m[names[i]] = i;
        return m;
    }();
    return numbers;
}

// What can be compared from one line of objdump's output.
struct ObjdumpLine {
    std::string mnemonic;
    RegisterMask registers = 0;          // general registers among the operands
    std::optional<std::int64_t> target;  // the last operand, when it is an address
};

// "80010000:\t27bdffe8 \taddiu\tsp,sp,-24" by address.
std::map<std::int64_t, ObjdumpLine> parse_objdump(const std::string& text) {
    std::map<std::int64_t, ObjdumpLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Headings and blank lines lack the colon and tab and are skipped.
        const auto colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        std::vector<std::string> parts;
        // After the address come the raw word, the mnemonic and, if there are any, the operands,
        // separated by tabs. A line with no mnemonic column is dropped.
        std::stringstream cols(line.substr(colon + 2));
        for (std::string col; std::getline(cols, col, '\t');) parts.push_back(col);
        if (parts.size() < 2) continue;
        ObjdumpLine l;
        l.mnemonic = parts[1];
        if (parts.size() > 2) {
            std::string operand;
            std::stringstream ops(parts[2]);
            while (std::getline(ops, operand, ',')) {
                // "4(sp)": the base register.
                const auto open = operand.find('(');
                std::string name = operand;
                // For "4(sp)" this takes the text between the brackets, sp. Numbers and
                // coprocessor registers are not in the map and add nothing to the mask.
                if (open != std::string::npos)
                    name = operand.substr(open + 1, operand.size() - open - 2);
                if (const auto it = gpr_numbers().find(name); it != gpr_numbers().end())
                    l.registers |= reg(it->second);
                // Cleared for each operand, so only the last one can leave a target. In "bne
                // v0,v1,0x80010010" that is the address.
                l.target = std::nullopt;
                if (operand.starts_with("0x")) l.target = std::stoll(operand, nullptr, 16);
            }
        }
        // Keyed by address, so the test can look up a word without relying on the order of the
        // lines.
        lines[std::stoll(line.substr(0, colon), nullptr, 16)] = l;
    }
    return lines;
}

// The general registers a word names in its fields (the link register of JAL, BLTZAL and
// BGEZAL is implied, so objdump does not show it).
RegisterMask named_registers(const InstructionFacts& f) {
    RegisterMask m = 0;
    // The fields, not the register masks, are asked: the implied ra of a JAL is in f.writes but in
    // no field of the word.
    const std::uint8_t fields = f.facts.reads | f.facts.writes;
    if (fields & FIELD_RS) m |= reg(field::rs(f.word));
    if (fields & FIELD_RT) m |= reg(field::rt(f.word));
    if (fields & FIELD_RD) m |= reg(field::rd(f.word));
    return m;
}

// Rows objdump spells another way.
const std::map<std::string_view, std::string_view> OBJDUMP_MNEMONICS = {{"nop", "sll"},
                                                                        {"cop2", "c2"}};

TEST(InstructionFacts, RegistersAndTargetsAgreeWithObjdump) {
    const auto objdump = find_program("mipsel-linux-gnu-objdump");
    if (!objdump)
        GTEST_SKIP() << "mipsel-linux-gnu-objdump is not installed (Debian package "
                        "binutils-mipsel-linux-gnu): the facts are not compared with it";
    std::mt19937 rng(7);
    std::vector<std::uint32_t> words;
    for (const DecodeRow& row : decode_rows()) {
        for (const std::uint32_t w : words_of(row, 200, rng)) {
            // Words with bits that no field covers print differently (or not at all).
            if (facts_of(w).stray_bits() == 0) words.push_back(w);
        }
    }
    test::TempDir dir;
    {
        // The inner block closes the file, so all words are on disk before objdump starts.
        std::ofstream out(dir / "words.bin", std::ios::binary);
        for (const std::uint32_t w : words) {
            // Little-endian, to match the -EL option below.
            const char bytes[4] = {static_cast<char>(w), static_cast<char>(w >> 8),
                                   static_cast<char>(w >> 16), static_cast<char>(w >> 24)};
            out.write(bytes, 4);
        }
    }
    // The input is bare words, so the format, machine and byte order must be given. -z prints runs
    // of zeros in full; without it the consecutive NOP words would shrink to "..." and have no
    // line to find. no-aliases keeps the plain instruction names, and --adjust-vma starts the
    // addresses at PC so that targets agree.
    const test::ProcessResult r = test::run_process(
        *objdump,
        {*objdump, "-D", "-z", "-b", "binary", "-m", "mips:3000", "-EL", "-M", "no-aliases",
         fmt::format("--adjust-vma=0x{:X}", PC), (dir / "words.bin").string()},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = parse_objdump(r.out);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::int64_t pc = PC + 4 * static_cast<std::int64_t>(i);
        const InstructionFacts f = facts_of(words[i]);
        const auto it = lines.find(pc);
        // Stops at the first missing line, since the iterator is used right after.
        ASSERT_NE(it, lines.end()) << fmt::format("{:08X} at {:08X}", words[i], pc);
        const ObjdumpLine& l = it->second;
        const std::string where = fmt::format("{:08X} ({})", words[i], f.mnemonic());
        const auto spelled = OBJDUMP_MNEMONICS.find(f.mnemonic());
        EXPECT_EQ(l.mnemonic, spelled != OBJDUMP_MNEMONICS.end() ? spelled->second : f.mnemonic())
            << where;
        // A copy of objdump's registers, adjusted where its notation differs from the fields of
        // the word.
        RegisterMask shown = l.registers;
        // objdump leaves out JALR's rd when it is ra.
        if (f.mnemonic() == "jalr" && field::rd(f.word) == 31) shown |= reg(31);
        // NOP names no register; objdump shows it as "sll zero,zero,0x0".
        if (f.mnemonic() == "nop") shown = 0;
        EXPECT_EQ(shown, named_registers(f)) << where;
        // Only these two rules give an address in the operands. Elsewhere a last operand such as
        // the shift count 0x0 would be parsed as a target too.
        if (f.facts.target == TargetRule::relative || f.facts.target == TargetRule::region) {
            EXPECT_EQ(l.target, f.target(pc)) << where;
        }
        ++compared;
    }
    EXPECT_EQ(compared, words.size());
}

}  // namespace
}  // namespace korvelin
