/*
 * Checks the MIPS instruction decoder: the text it prints, the references it records and the hex
 * output beneath both. A fixed table pins exact texts, while reference_args works out operands
 * independently so that fmt can serve as the yardstick for the hand-written renderer. Further
 * tests feed random words through the decoder and compare the recorded targets with a separate
 * calculation. DecodeState carries the address in and the references out, so tests that count
 * references start each word with a fresh one. The random generators have fixed seeds, so a
 * failure can be repeated.
 */
#include <gtest/gtest.h>

#include <fmt/args.h>
#include <fmt/format.h>

#include <cstdint>
#include <random>

#include "decoder.hpp"
#include "detail/render.hpp"
#include "hex.hpp"

namespace korvelin {
namespace {

// The address is signed and 64 bits wide so that rows can place code at negative addresses and
// beyond 32 bits, where targets are printed without being cut.
struct DecodeCase {
    std::int64_t pc;
    std::uint32_t word;
    const char* text;
};

// Worked values and edge cases of the instruction forms.
const DecodeCase DECODE_CASES[] = {
    {0x80010000, 0x27BDFFE8, "ADDIU sp, sp, 0xFFE8"},
    {0x80010000, 0xAFBF0010, "SW ra, 0x0010(sp)"},
    {0x80010000, 0x0C004006, "JAL 0x80010018"},
    {0x80010000, 0x1000FFFF, "BEQ zr, zr, 0x80010000"},
    {0x80010000, 0x00A0F809, "JALR ra, a1"},
    {0x80010000, 0x40026000, "MFC0 v0, t4"},
    {0x80010000, 0xCBA20004, "LWC2 v0, 0x0004(sp)"},
    {0x80010000, 0x0000000D, "BREAK 0x00000"},
    {0x80010000, 0x4A180006, "COP2 0x0180006"},
    {0x80010000, 0x00000000, "NOP"},
    {0x80010000, 0x00000040, "SLL zr, zr, 0x01"},
    {0x80010000, 0x44000000, "UNKNOWN 0x44000000"},  // major opcode 17
    {0x80010000, 0x4C000000, "UNKNOWN 0x4C000000"},  // major opcode 19
    {0x80010000, 0xFC000000, "UNKNOWN 0xFC000000"},  // major opcode 63
    {0x80010000, 0x0000000A, "UNKNOWN 0x0000000A"},  // function code 10
    {0x80010000, 0x04020000, "UNKNOWN 0x04020000"},  // opcode 1, rt 2
    {0x80010000, 0x40200000, "UNKNOWN 0x40200000"},  // COP0 move with rs 1
    {0x80010000, 0x42000002, "TLBWI"},
    {0x80010000, 0x42000001, "TLBR"},
    {0x80010000, 0x42000006, "TLBWR"},
    {0x80010000, 0x42000008, "TLBP"},
    {0x80010000, 0x42000010, "RFE"},
    {0x80010000, 0x42000003, "UNKNOWN 0x42000003"},
    {0x80010000, 0x43000010, "UNKNOWN 0x43000010"},  // bit 24 set: no longer exactly 16
    {0x80010000, 0x4A000000, "COP2 0x0000000"},
    {0x80010000, 0x48820800, "MTC2 v0, at"},
    {0x80010000, 0x4842F800, "CFC2 v0, ra"},
    {0x80010000, 0x48C2F000, "CTC2 v0, fp"},
    {0x80010000, 0x48020000, "MFC2 v0, zr"},
    {0x80010000, 0x40826000, "MTC0 v0, t4"},
    {0x80010000, 0x49000000, "UNKNOWN 0x49000000"},  // COP2 branch form
    {0x80010000, 0x03E00008, "JR ra"},
    {0x80010000, 0x03E0F80B, "UNKNOWN 0x03E0F80B"},
    {0x80010000, 0x0000000C, "SYSCALL 0x00000"},
    {0x80010000, 0x03FFFFCD, "BREAK 0xFFFFF"},
    {0x80010000, 0x00041080, "SLL v0, a0, 0x02"},
    {0x80010000, 0x000417C3, "SRA v0, a0, 0x1F"},
    {0x80010000, 0x00041042, "SRL v0, a0, 0x01"},
    {0x80010000, 0x00A41004, "SLLV v0, a0, a1"},
    {0x80010000, 0x00A41006, "SRLV v0, a0, a1"},
    {0x80010000, 0x00A41007, "SRAV v0, a0, a1"},
    {0x80010000, 0x00001010, "MFHI v0"},
    {0x80010000, 0x00001012, "MFLO v0"},
    {0x80010000, 0x00400011, "MTHI v0"},
    {0x80010000, 0x00400013, "MTLO v0"},
    {0x80010000, 0x00850018, "MULT a0, a1"},
    {0x80010000, 0x00850019, "MULTU a0, a1"},
    {0x80010000, 0x0085001A, "DIV a0, a1"},
    {0x80010000, 0x0085001B, "DIVU a0, a1"},
    {0x80010000, 0x00851020, "ADD v0, a0, a1"},
    {0x80010000, 0x00851021, "ADDU v0, a0, a1"},
    {0x80010000, 0x00851022, "SUB v0, a0, a1"},
    {0x80010000, 0x00851023, "SUBU v0, a0, a1"},
    {0x80010000, 0x00851024, "AND v0, a0, a1"},
    {0x80010000, 0x00851025, "OR v0, a0, a1"},
    {0x80010000, 0x00851026, "XOR v0, a0, a1"},
    {0x80010000, 0x00851027, "NOR v0, a0, a1"},
    {0x80010000, 0x0085102A, "SLT v0, a0, a1"},
    {0x80010000, 0x0085102B, "SLTU v0, a0, a1"},
    {0x80010000, 0x2082FFFF, "ADDI v0, a0, 0xFFFF"},
    {0x80010000, 0x28820010, "SLTI v0, a0, 0x0010"},
    {0x80010000, 0x2C820010, "SLTIU v0, a0, 0x0010"},
    {0x80010000, 0x308200FF, "ANDI v0, a0, 0x00FF"},
    {0x80010000, 0x34821234, "ORI v0, a0, 0x1234"},
    {0x80010000, 0x38821234, "XORI v0, a0, 0x1234"},
    {0x80010000, 0x3C1F8001, "LUI ra, 0x8001"},
    {0x80010000, 0x83C2FFFF, "LB v0, 0xFFFF(fp)"},
    {0x80010000, 0x87820000, "LH v0, 0x0000(gp)"},
    {0x80010000, 0x8B820001, "LWL v0, 0x0001(gp)"},
    {0x80010000, 0x8F820000, "LW v0, 0x0000(gp)"},
    {0x80010000, 0x93820000, "LBU v0, 0x0000(gp)"},
    {0x80010000, 0x97820000, "LHU v0, 0x0000(gp)"},
    {0x80010000, 0x9B820000, "LWR v0, 0x0000(gp)"},
    {0x80010000, 0xA3820000, "SB v0, 0x0000(gp)"},
    {0x80010000, 0xA7820000, "SH v0, 0x0000(gp)"},
    {0x80010000, 0xAB820000, "SWL v0, 0x0000(gp)"},
    {0x80010000, 0xBB820000, "SWR v0, 0x0000(gp)"},
    {0x80010000, 0xEBA20004, "SWC2 v0, 0x0004(sp)"},
    {0x80010000, 0x08004006, "J 0x80010018"},
    {0x80010000, 0x0BFFFFFF, "J 0x8FFFFFFC"},
    {0x80010000, 0x14A0FFFE, "BNE a1, zr, 0x8000FFFC"},
    {0x80010000, 0x18A00001, "BLEZ a1, 0x80010008"},
    {0x80010000, 0x1CA00001, "BGTZ a1, 0x80010008"},
    {0x80010000, 0x04A00001, "BLTZ a1, 0x80010008"},
    {0x80010000, 0x04A10001, "BGEZ a1, 0x80010008"},
    {0x80010000, 0x04B00001, "BLTZAL a1, 0x80010008"},
    {0x80010000, 0x04B10001, "BGEZAL a1, 0x80010008"},
    // Targets are not wrapped to 32 bits.
    {0xF800, 0x10008000, "BEQ zr, zr, 0x-00107FC"},
    {0xFFFFFFFC, 0x10000001, "BEQ zr, zr, 0x100000004"},
    {-16, 0x1000FFFC, "BEQ zr, zr, 0x-000001C"},
    {-16, 0x0C000001, "JAL 0xF0000004"},  // region bits of a negative address
    {0x7FFFFFFFFFFFFFFC, 0x10000000, "BEQ zr, zr, 0x-8000000000000000"},  // wraps, defined
};

// The minus sign counts towards the eight places of a target. For 0x10008000 at 0xF800 the offset
// is -0x8000 * 4 = -0x20000, so the target is 0xF804 - 0x20000 = -0x107FC, printed as 0x-00107FC.
TEST(Decoder, InstructionText) {
    for (const DecodeCase& c : DECODE_CASES) {
        DecodeState st;
        st.pc = c.pc;
        EXPECT_EQ(decode(c.word, st), c.text) << fmt::format("word {:08X}", c.word);
    }
}

// The style affects the all-zero word. 0x00000040 also has zero registers, but its shift amount is
// 1, so it stays an SLL under either style.
TEST(Decoder, NopMnemonicIsAParameterOfTheRun) {
    DecodeState st;
    EXPECT_EQ(decode(0, st, NopStyle::noop), "NOOP");
    EXPECT_EQ(decode(0, st, NopStyle::nop), "NOP");
    EXPECT_EQ(decode(0x00000040, st, NopStyle::noop), "SLL zr, zr, 0x01");
}

// The operands of a row as fmt arguments, computed here from the field definitions alone.
fmt::dynamic_format_arg_store<fmt::format_context> reference_args(const Formatter& f,
                                                                  std::string_view m,
                                                                  std::uint32_t w,
                                                                  std::int64_t pc) {
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    // Strings go in as std::string because the argument store keeps its own copy of those, whereas
    // a string_view would still point at the caller's characters. The mnemonic comes first, as
    // argument 0 of the format string.
    args.push_back(std::string(m));
    // Unsigned arithmetic makes a target past the top wrap instead of overflowing a signed value,
    // which would be undefined. At 0x7FFFFFFFFFFFFFFC the sum with 4 becomes the lowest 64-bit
    // value.
    const auto upc = static_cast<std::uint64_t>(pc);
    // Operands are pushed in the order the row lists them, since the format string takes them by
    // position.
    for (std::size_t i = 0; i < f.arg_count; ++i) {
        switch (f.args[i]) {
            case Arg::rs:
                args.push_back(std::string(REGS[(w >> 21) & 31]));
                break;
            case Arg::rt:
                args.push_back(std::string(REGS[(w >> 16) & 31]));
                break;
            case Arg::rd:
            case Arg::cop_rd:  // by default coprocessor registers print as general ones
                args.push_back(std::string(REGS[(w >> 11) & 31]));
                break;
            case Arg::mem_rt:
                args.push_back(std::string(REGS[(w >> 16) & 31]));
                break;
            case Arg::sa:
                args.push_back((w >> 6) & 31);
                break;
            case Arg::imm16:
                args.push_back(w & 0xFFFF);
                break;
            case Arg::code20:
                // Bits 6 to 25: 0x03FFFFCD gives 0xFFFFF, with the function code in the low six
                // bits left out.
                args.push_back((w >> 6) & 0xFFFFF);
                break;
            case Arg::cofun25:
                // Bit 25 is not part of the operand: 0x4A180006 gives 0x0180006.
                args.push_back(w & 0x1FFFFFF);
                break;
            case Arg::word:
                args.push_back(w);
                break;
            case Arg::branch_target: {
                // The cast to 16 bits signed makes backward branches negative: 0xFFFF becomes -1,
                // thus -4 bytes, and from the delay slot at pc + 4 that leads back to the branch
                // itself.
                const auto offset = static_cast<std::int16_t>(w & 0xFFFF);
                args.push_back(static_cast<std::int64_t>(
                    upc + 4 + static_cast<std::uint64_t>(std::int64_t{offset} * 4)));
                break;
            }
            case Arg::jump_target:
                // The mask keeps bits 28 to 31 of the address and drops those above, so a jump
                // target fits in 32 bits even from a negative address: 0x0C000001 at -16 gives
                // 0xF0000000 | 4 = 0xF0000004.
                args.push_back(static_cast<std::int64_t>((std::uint64_t{w & 0x3FFFFFF} << 2) |
                                                         (upc & 0xF0000000u)));
                break;
        }
    }
    return args;
}

// Every form prints exactly what fmt prints for its format string, for any word and address,
// including targets that are negative or wider than 32 bits.
TEST(Formatters, EveryFormPrintsAsItsFormatString) {
    std::mt19937_64 rng(11);
    // Addresses at which targets go below zero, pass 32 bits or wrap at the 64-bit limit.
    const std::int64_t pcs[] = {0x80010000, 0, 0xF800, 0xFFFFFFFC, -16, 0x7FFFFFFFFFFFFFFC};
    for (std::size_t f = 0; f < FORMATTERS.size(); ++f) {
        const Formatter& row = FORMATTERS[f];
        for (int i = 0; i < 20000; ++i) {
            const auto w = static_cast<std::uint32_t>(rng());
            // One round in four draws a random address, the others take one from the list. The
            // signed shift by 0 to 63 places spreads the random ones over all magnitudes and both
            // signs; without it nearly all would need the full 64 bits.
            const std::int64_t pc =
                i % 4 ? pcs[i % std::size(pcs)] : static_cast<std::int64_t>(rng()) >> (rng() % 64);
            // The mnemonic need not belong to the row, because the form merely prints it. Two
            // lengths, five and seven characters, show that the operands start in the right place
            // after either.
            const std::string_view m = i % 2 ? "ADDIU" : "SYSCALL";
            char buf[MAX_INSTRUCTION_TEXT];
            const std::string got(
                buf, detail::render_form(static_cast<OperandForm>(f), buf, detail::pack8(m, true),
                                         static_cast<unsigned>(m.size()), w, pc, PLAIN_NAMES));
            // The format string is known only at run time, hence vformat with an argument list.
            const std::string want = fmt::vformat(row.text, reference_args(row, m, w, pc));
            ASSERT_EQ(got, want) << row.name << fmt::format(" word {:08X} pc {:X}", w, pc);
        }
    }
}

// records means that decoding adds one entry to labels; call means that the target also goes into
// bjal_set.
struct ReferenceCase {
    std::uint32_t word;
    bool records;
    bool call;
};

// JR and JALR record nothing, though JALR links, because their target lies in a register and can't
// be read from the word.
TEST(Decoder, ReferencesAndCallTargets) {
    const ReferenceCase cases[] = {
        {0x0C004006, true, true},    // jal
        {0x08004006, true, false},   // j
        {0x04B00001, true, true},    // bltzal
        {0x04B10001, true, true},    // bgezal
        {0x04A00001, true, false},   // bltz
        {0x1000FFFF, true, false},   // beq
        {0x18A00001, true, false},   // blez
        {0x03E00008, false, false},  // jr
        {0x00A0F809, false, false},  // jalr
        {0x27BDFFE8, false, false},  // addiu
    };
    for (const ReferenceCase& c : cases) {
        DecodeState st;
        st.pc = 0x80010000;
        const std::string text = decode(c.word, st);
        // This has to be an ASSERT: the lines below read labels[0], which must exist by then.
        ASSERT_EQ(st.labels.size(), c.records ? 1u : 0u) << text;
        EXPECT_EQ(st.bjal_set.size(), c.call ? 1u : 0u) << text;
        if (!c.records) continue;
        EXPECT_EQ(st.labels[0].from, 0x80010000);
        // The target is always the last operand.
        EXPECT_EQ(text.substr(text.rfind(' ') + 1), fmt::format("0x{:08X}", st.labels[0].target));
        if (c.call) {
            EXPECT_TRUE(st.bjal_set.contains(st.labels[0].target));
        }
    }
    // A branch to itself: offset -1 gives 0x80010000 + 4 - 4, so both ends of the reference are
    // the same address.
    DecodeState st;
    st.pc = 0x80010000;
    decode(0x1000FFFF, st);
    EXPECT_EQ(st.labels.at(0), (Reference{0x80010000, 0x80010000}));
}

// Every leaf of the tree is reachable, and every word decodes to its node's mnemonic (or
// UNKNOWN on a group) without ever overrunning the text buffer.
TEST(Decoder, TreeInvariants) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t word = rng();
        DecodeState st;
        // A 32-bit draw shifted left by 0 to 39 places reaches the sign bit for large shifts, so
        // negative and very large addresses occur too. Bits pushed out at the top are dropped.
        st.pc = static_cast<std::int64_t>(rng()) << (i % 40);
        // Kept apart from the state, which decode can change, so that the expected target is
        // worked out from the address the word was decoded at.
        const std::int64_t pc = st.pc;
        const std::string text = decode(word, st);
        st.pc = pc;
        ASSERT_LT(text.size(), MAX_INSTRUCTION_TEXT);
        // What decoding records follows from the mnemonic alone: branches refer to the delay
        // slot plus the offset, jumps into their region, and the linking ones call.
        const DecodeNode& node = walk(word);
        const std::string_view m = node.mnemonic;
        // These are the node's lower-case names. JR and JALR are in neither group, so the check
        // below demands that they record no reference.
        const bool branch = m == "beq" || m == "bne" || m == "blez" || m == "bgtz" || m == "bltz" ||
                            m == "bgez" || m == "bltzal" || m == "bgezal";
        const bool jump = m == "j" || m == "jal";
        ASSERT_EQ(st.labels.size(), branch || jump ? 1u : 0u) << text;
        if (branch || jump) {
            const auto upc = static_cast<std::uint64_t>(pc);
            // Widened to 64 bits before the multiplication, so the sign carries through: 0x8000
            // becomes -0x20000.
            const auto offset = std::int64_t{static_cast<std::int16_t>(word & 0xFFFF)} * 4;
            const auto target = static_cast<std::int64_t>(
                branch ? upc + 4 + static_cast<std::uint64_t>(offset)
                       : (std::uint64_t{word & 0x3FFFFFF} << 2) | (upc & 0xF0000000u));
            ASSERT_EQ(st.labels[0], (Reference{pc, target})) << text;
            const bool call = m == "jal" || m == "bltzal" || m == "bgezal";
            // Compared in both directions: a linking instruction must enter its target, and a
            // plain branch or jump must not.
            ASSERT_EQ(st.bjal_set.contains(target), call) << text;
        }
        ASSERT_EQ(text.substr(0, node.upper().size()), node.upper());
        if (node.mnemonic == "unknown") {
            ASSERT_EQ(text, fmt::format("UNKNOWN 0x{:08X}", word));
        }
    }
    // A std::function rather than a plain lambda, because the body calls itself by name. Pointers
    // are compared, so looking up a child by its value must return the very node stored in the
    // map, not an equal one; two children under one value would fail here.
    std::function<void(const DecodeNode&)> check = [&](const DecodeNode& n) {
        for (const DecodeChild& c : n.child_map()) {
            EXPECT_EQ(n.child(c.value), &c.node);
            check(c.node);
        }
    };
    check(itree());
}

// The hand-written hex path must print exactly what fmt prints.
TEST(Hex, MatchesFmtForEveryWidth) {
    // The values sit on both sides of the digit limits, such as 0xFFFFFFF and 0x10000000 for width
    // 7. INT64_MIN is there because its negation does not fit in a signed 64-bit integer.
    const std::int64_t values[] = {0,           1,         0xF,        0x10,       0xFFFF,
                                   0x10000,     0xFFFFFFF, 0x10000000, 0xFFFFFFFF, 0x100000000,
                                   -1,          -12,       -0x10,      -0x107FC,   -0xFFFFFFF,
                                   -0x10000000, INT64_MAX, INT64_MIN,  0x7FFFFFFF, -0x7FFFFFF};
    // The width is a template argument of the hex functions, so the lambda is a template as well
    // and has to be called through operator() with the width spelled out.
    auto check = [&]<int W>() {
        for (const std::int64_t v : values) {
            char buf[64];
            const std::string got(buf, hex::put<W>(buf, v));
            // The width is a minimum that includes the sign: at width 4, -12 prints as -00C, while
            // 0x10000 keeps its five digits.
            EXPECT_EQ(got, fmt::format("{:0{}X}", v, W)) << v << " width " << W;
            // put_fixed is compared only for values that fit its W digits, for width 4 those from
            // 0 to 0xFFFF. The 1 is 64 bits wide because width 8 shifts it by 32.
            if (v >= 0 && v < (std::int64_t{1} << (4 * W))) {
                EXPECT_EQ(std::string(buf, hex::put_fixed<W>(buf, static_cast<std::uint32_t>(v))),
                          got);
            }
        }
    };
    check.operator()<1>();
    check.operator()<2>();
    check.operator()<4>();
    check.operator()<5>();
    check.operator()<7>();
    check.operator()<8>();
    std::mt19937_64 rng(3);
    // The signed shift varies the number of digits and keeps the sign, so short, long and negative
    // values all reach put8.
    for (int i = 0; i < 100000; ++i) {
        const auto v = static_cast<std::int64_t>(rng()) >> (rng() % 64);
        char buf[64];
        ASSERT_EQ(std::string(buf, hex::put8(buf, v)), fmt::format("{:08X}", v));
    }
}

}  // namespace
}  // namespace korvelin
