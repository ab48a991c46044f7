// The program structure: functions, code and data, strings and jump tables of a small program
// laid out as a compiler does, and how the forms list them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disassembler.hpp"
#include "find_structure.hpp"
#include "flow_refs.hpp"
#include "listing_choices.hpp"
#include "structure_map.hpp"

namespace korvelin {
namespace {

using analysis::DataKind;
using analysis::DataRegion;
using analysis::Function;

// The enum is unscoped, so the builders below can shift a register number into its field without a
// cast.
enum Reg : std::uint32_t {
    zr = 0,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    t0 = 8,
    s0 = 16,
    gp = 28,
    sp = 29,
    ra = 31
};

// The mask keeps a negative immediate out of the register fields: addiu(sp, sp, -24) gives
// 0x27BDFFE8, where without it the sign bits would set every bit above.
constexpr std::uint32_t itype(std::uint32_t op, std::uint32_t rs, std::uint32_t rt,
                              std::uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr std::uint32_t addiu(Reg rt, Reg rs, std::int32_t imm) {
    return itype(9, rs, rt, static_cast<std::uint32_t>(imm));
}
constexpr std::uint32_t sltiu(Reg rt, Reg rs, std::uint32_t imm) {
    return itype(11, rs, rt, imm);
}
constexpr std::uint32_t lui(Reg rt, std::uint32_t imm) {
    return itype(15, 0, rt, imm);
}
constexpr std::uint32_t lw(Reg rt, std::int32_t off, Reg base) {
    return itype(35, base, rt, static_cast<std::uint32_t>(off));
}
constexpr std::uint32_t sw(Reg rt, std::int32_t off, Reg base) {
    return itype(43, base, rt, static_cast<std::uint32_t>(off));
}
// A branch at `at` to `to`, both word indexes.
constexpr std::uint32_t beq(Reg rs, Reg rt, std::size_t at, std::size_t to) {
    // The offset counts words from the delay slot, hence the extra 1: a branch at 13 to 25 stores
    // 11. The signed casts let a backward branch come out negative before itype cuts it to 16
    // bits.
    return itype(4, rs, rt,
                 static_cast<std::uint32_t>(static_cast<int>(to) - static_cast<int>(at) - 1));
}
constexpr std::uint32_t jal(std::uint32_t target) {
    // Only bits 2 to 27 of the target fit, so the caller must stand in the same 256 MB region.
    // at(LEAF), 0x8001006C, becomes 0x0C00401B.
    return 3u << 26 | (target >> 2 & 0x3FFFFFF);
}
constexpr std::uint32_t jr(Reg rs) {
    return rs << 21 | 8;
}
constexpr std::uint32_t addu(Reg rd, Reg rs, Reg rt) {
    return rs << 21 | rt << 16 | rd << 11 | 33;
}
constexpr std::uint32_t ori(Reg rt, Reg rs, std::uint32_t imm) {
    return itype(13, rs, rt, imm);
}
// BNE is opcode 5 and BEQ 4, so setting bit 26, the lowest opcode bit, turns one into the other.
constexpr std::uint32_t bne(Reg rs, Reg rt, std::size_t at, std::size_t to) {
    return beq(rs, rt, at, to) | 1u << 26;
}
constexpr std::uint32_t orr(Reg rd, Reg rs, Reg rt) {
    return rs << 21 | rt << 16 | rd << 11 | 37;
}
constexpr std::uint32_t sll(Reg rd, Reg rt, std::uint32_t sa) {
    return rt << 16 | rd << 11 | sa << 6;
}
// The all-zero word is SLL zr, zr, 0, so zero padding between functions decodes as valid code.
constexpr std::uint32_t NOP = 0;

// The low half is zero and the program is shorter than 0x8000 bytes, so LUI 0x8001 serves every
// address in it. ADDIU sign-extends: for a low half of 0x8000 or more, the LUI value would have to
// be one higher.
constexpr std::uint32_t BASE = 0x80010000;
constexpr std::uint32_t at(std::size_t word) {
    return BASE + 4 * static_cast<std::uint32_t>(word);
}

// A program as a compiler and linker lay it out:
//   0  main: a prologue, two gp-relative words, a call of leaf, the address of the string, a
//      return
//  11  zero padding
//  12  pick: a switch on a0 over three cases through a jump table (no call reaches it)
//  27  leaf
//  29  the string "Hello, PlayStation", padded to a word
//  34  the jump table of pick, three entries
//  37  a word of data
constexpr std::size_t MAIN = 0, PICK = 12, CASE0 = 21, CASE1 = 23, CASE2 = 25, LEAF = 27, TEXT = 29,
                      TABLE = 34, WORD = 37, WORDS = 38;

// Words that are not written stay zero, which supplies the padding at 11. The positions are fixed
// constants, so a code array that changes its length means moving the constants after it.
std::vector<std::uint8_t> program() {
    std::vector<std::uint32_t> w(WORDS, 0);
    const std::uint32_t code[] = {
        addiu(sp, sp, -24), sw(ra, 16, sp),
        sw(v0, 0x10, gp),   lw(v1, -0x7FF0, gp),
        jal(at(LEAF)),      NOP,
        lui(a0, 0x8001),    addiu(a0, a0, static_cast<std::int32_t>(at(TEXT) & 0xFFFF)),
        lw(ra, 16, sp),     jr(ra),
        addiu(sp, sp, 24)};
    for (std::size_t i = 0; i < std::size(code); ++i) w[MAIN + i] = code[i];
    // Seventeen words, 12 to 28: the last two, JR ra and NOP, are already leaf. SLTIU and BEQ send
    // an a0 of 3 or more to CASE2, with the shift in the branch's delay slot. For a0 = 1 the shift
    // gives 4, and the load 4 bytes into the table yields CASE1.
    const std::uint32_t pick[] = {sltiu(v0, a0, 3),
                                  beq(v0, zr, PICK + 1, CASE2),
                                  sll(v0, a0, 2),
                                  lui(v1, 0x8001),
                                  addiu(v1, v1, static_cast<std::int32_t>(at(TABLE) & 0xFFFF)),
                                  addu(v0, v0, v1),
                                  lw(v0, 0, v0),
                                  jr(v0),
                                  NOP,
                                  jr(ra),
                                  addiu(v0, zr, 1),
                                  jr(ra),
                                  addiu(v0, zr, 2),
                                  jr(ra),
                                  addiu(v0, zr, 0),
                                  jr(ra),
                                  NOP};
    for (std::size_t i = 0; i < std::size(pick); ++i) w[PICK + i] = pick[i];
    w[TABLE] = at(CASE0);
    w[TABLE + 1] = at(CASE1);
    w[TABLE + 2] = at(CASE2);
    w[WORD] = 0x3F800000;
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t x : w)
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(x >> (8 * k)));
    const std::string text = "Hello, PlayStation";
    // The 18 characters leave two of the five words' 20 bytes zero: the terminating NUL and one
    // byte of padding.
    std::copy(text.begin(), text.end(), bytes.begin() + 4 * TEXT);
    return bytes;
}

analysis::ProgramStructure analyzed(std::optional<std::uint32_t> gp = std::nullopt) {
    const std::vector<std::uint8_t> bytes = program();
    return analysis::analyze(bytes, BASE, {.entry = BASE, .gp = gp, .symbols = nullptr});
}

// The sizes are 44, 60 and 8 bytes. main stops at 0x8001002C, so the padding word there belongs to
// no function. Comparing the whole vector also fails on an extra function or another order.
TEST(Analysis, FindsEachFunctionWithItsSize) {
    // main from pc0, pick after main's end and its padding, leaf from the call. Every function
    // ends with its return's delay slot.
    EXPECT_EQ(analyzed().functions, (std::vector<Function>{{at(MAIN), 4 * 11, false},
                                                           {at(PICK), 4 * (LEAF - PICK), false},
                                                           {at(LEAF), 8, false}}));
}

TEST(Analysis, ToldDataApartByKind) {
    const auto s = analyzed();
    // The regions touch: 0x80010074 plus 20 bytes is the table at 0x80010088, and 12 more reach
    // the word at 0x80010094. The string's region takes in its NUL and padding byte.
    EXPECT_EQ(s.data, (std::vector<DataRegion>{{at(TEXT), 4 * 5, DataKind::string},
                                               {at(TABLE), 12, DataKind::jump_table},
                                               {at(WORD), 4, DataKind::words}}));
    ASSERT_EQ(s.jump_tables.size(), 1u);
    EXPECT_EQ(s.jump_tables[0].start, at(TABLE));
    EXPECT_EQ(s.jump_tables[0].jump, at(PICK + 7));
    EXPECT_EQ(s.jump_tables[0].targets,
              (std::vector<std::int64_t>{at(CASE0), at(CASE1), at(CASE2)}));
    // The padding between two functions is code (NOP), the cases are labels of pick.
    EXPECT_TRUE(s.is_code(at(11)));
    EXPECT_FALSE(s.is_code(at(TEXT + 2)));
    // CASE2 is reached from the table and from the branch at word 13, yet it is listed once.
    EXPECT_EQ(s.labels, (std::vector<std::int64_t>{at(CASE0), at(CASE1), at(CASE2)}));
}

TEST(Analysis, StringsNeedFourPrintableCharactersAndTheirNul) {
    // The length counts bytes before the NUL, not characters, and 0 means that no string starts
    // there.
    struct StringCase {
        std::string bytes;
        std::size_t length;
    };
    // The literals with a NUL are given their length, since a plain C string would stop there. The
    // one with the control character is split because c and d would otherwise be read as more
    // digits of the hex escape.
    const StringCase CASES[] = {
        {std::string("abcd\0", 5), 4},
        {std::string("abc\0", 4), 0},  // too short
        {std::string("abcdef"), 0},    // no NUL
        {std::string("ab\x01"
                     "cd\0",
                     6),
         0},                                                        // a control character
        {std::string("tab\there\n\0", 10), 9},                      // tabs and line ends are text
        {std::string("\x82\xa0\x82\xa2\x82\xa4\x82\xa6\0", 9), 8},  // Shift-JIS pairs
        {std::string("\x82\x20zz\0", 5), 0},                        // a lead byte without its trail
    };
    for (const StringCase& c : CASES) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(analysis::string_length(bytes, 0), c.length) << c.bytes;
    }
}

TEST(Analysis, MapFunctionsAreStartsAndAWordThatIsNoCodeIsData) {
    // Without pc0 nothing calls main, but what follows the start of the range is tried; an
    // UNKNOWN word after a return is data.
    std::vector<std::uint8_t> bytes = program();
    const std::uint32_t unknown = 0x4C000000;  // major opcode 19
    for (int k = 0; k < 4; ++k) bytes[4 * WORD + k] = static_cast<std::uint8_t>(unknown >> (8 * k));
    const auto s = analysis::analyze(bytes, BASE, {});
    ASSERT_FALSE(s.functions.empty());
    EXPECT_EQ(s.functions[0].start, at(MAIN));
    ASSERT_NE(s.data_at(at(WORD)), nullptr);
    EXPECT_EQ(s.data_at(at(WORD))->kind, DataKind::words);
}

// The LUI pairs that the control flow carries, on one function from pc0; word indexes.
TEST(AnalysisFlow, PairsFollowTheControlFlow) {
    struct FlowCase {
        const char* name;
        std::vector<std::uint32_t> words;  // followed by JR ra; NOP
        // Each entry pairs the index of the instruction that completes an address with that
        // address; the LUI itself is not listed.
        std::vector<analysis::FlowRef> refs;
    };
    // The paths into a word must agree on the upper half. In the second case 0x8001 reaches word 4
    // both ways, so the load gives 0x80010010; in the third 0x8001 meets 0x8002 and nothing is
    // reported. A call keeps s0 but may change a0, while its delay slot runs before the callee and
    // still pairs. In the last case 0x7FFFFFFF and 0xEDB88320 are left out for their values, as
    // ORI does complete an address in the case before.
    const FlowCase cases[] = {
        {"a LUI in a branch's delay slot, on both paths",
         {bne(a0, zr, 0, 3), lui(v0, 0x8001), lw(a1, 0x40, v0), sw(a1, 0x44, v0)},
         {{2, 0x80010040}, {3, 0x80010044}}},
        {"two paths into a label with the same upper half",
         {lui(v0, 0x8001), bne(a0, zr, 1, 4), NOP, lui(v0, 0x8001), lw(a1, 0x10, v0)},
         {{4, 0x80010010}}},
        {"two paths into a label with different ones",
         {lui(v0, 0x8001), bne(a0, zr, 1, 4), NOP, lui(v0, 0x8002), lw(a1, 0x10, v0)},
         {}},
        {"a saved register across a call, an argument register not",
         {lui(s0, 0x8001), lui(a0, 0x8001), jal(BASE + 0x40), NOP, addiu(a1, s0, 0x20),
          addiu(a1, a0, 0x20)},
         {{4, 0x80010020}}},
        {"a copy, and the pair in a call's delay slot",
         {lui(v1, 0x8001), orr(t0, v1, zr), jal(BASE + 0x40), ori(a0, t0, 0x30)},
         {{3, 0x80010030}}},
        {"constants are no addresses",
         {lui(v0, 0x7FFF), ori(v0, v0, 0xFFFF), lui(v1, 0xEDB8), ori(v1, v1, 0x8320),
          lui(t0, 0x1F80), lw(a1, 0x1070, t0)},
         {{5, 0x1F801070}}},
    };
    for (const FlowCase& c : cases) {
        // Each program is filled up to 24 words, 0x60 bytes, so the call target BASE + 0x40 lies
        // inside it and lands on a word that is no code.
        std::vector<std::uint32_t> words = c.words;
        words.push_back(jr(ra));
        words.push_back(NOP);
        while (words.size() < 24) words.push_back(0x4C000000);  // data after the function
        std::vector<std::uint8_t> bytes;
        for (const std::uint32_t x : words)
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(x >> (8 * k)));
        const auto s =
            analysis::analyze(bytes, BASE, {.entry = BASE, .gp = std::nullopt, .symbols = nullptr});
        EXPECT_EQ(analysis::find_flow_refs(bytes, s), c.refs) << c.name;
    }
}

// The listing of the program in each form, with the analysis and data references.
std::string listing(ListingStyle style, bool data_refs, std::optional<std::uint32_t> gp = {}) {
    PSXDisassembler dis(program());
    dis.set_start_pc(BASE);
    ListingChoices choices{.style = style, .data_refs = data_refs, .analyze = true, .gp = gp};
    return dis.process(run_settings(choices)).text();
}

// Gives count lines from the first match, which may start in mid-line, with the last newline
// included. With fewer lines left it gives all the rest, and a missing text comes back as a
// message that the failed comparison prints.
std::string lines_from(const std::string& text, std::string_view first, std::size_t count) {
    std::size_t from = text.find(first);
    if (from == std::string::npos) return "(not found: " + std::string(first) + ")";
    std::size_t to = from;
    for (std::size_t k = 0; k < count && to != std::string::npos; ++k) to = text.find('\n', to + 1);
    return text.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

TEST(AnalysisListing, PlainFormListsDataLines) {
    const std::string text = listing(ListingStyle::plain, false);
    EXPECT_EQ(lines_from(text, "func_0x80010030:", 1), "func_0x80010030:\n");
    // Nine lines are asked for and seven exist, so the comparison also shows that nothing follows
    // the last word.
    EXPECT_EQ(lines_from(text, "0x80010074 ", 9),
              "0x80010074 .asciz \"Hello, PlayStation\"\n"
              "0x80010087 .byte 0x00\n"
              "jtbl_0x80010088:\n"
              "0x80010088 .word 0x80010054 ; label_0x80010054\n"
              "0x8001008C .word 0x8001005C ; label_0x8001005C\n"
              "0x80010090 .word 0x80010064 ; label_0x80010064\n"
              "0x80010094 .word 0x3F800000\n");
    // The branch of the switch names the case it goes to.
    EXPECT_NE(text.find("BEQ v0, zr, label_0x80010064"), std::string::npos);
}

TEST(AnalysisListing, AssemblerFormListsTheSameAsDirectives) {
    const std::string text = listing(ListingStyle::assembler, false);
    // This form has no address column, so the first .asciz is the anchor. The padding byte gets
    // its own .byte line, since .asciz already writes the NUL.
    EXPECT_EQ(lines_from(text, " .asciz", 5),
              " .asciz \"Hello, PlayStation\"\n"
              " .byte 0x00\n"
              "jtbl_0x80010088:\n"
              " .word 0x80010054  # label_0x80010054\n"
              " .word 0x8001005C  # label_0x8001005C\n");
}

TEST(AnalysisListing, DataReferencesNameStringsAndGpAddresses) {
    // With gp at 0x80018000 the two words give 0x80018010 and, as 0x8010 is -0x7FF0 when signed,
    // 0x80010010. The first lies past the end of the program and is named all the same.
    const std::string text = listing(ListingStyle::plain, true, 0x80018000);
    EXPECT_NE(text.find("ADDIU a0, a0, 0x0074 ; 0x80010074 \"Hello, PlayStation\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("SW v0, 0x0010(gp) ; 0x80018010\n"), std::string::npos);
    EXPECT_NE(text.find("LW v1, 0x8010(gp) ; 0x80010010\n"), std::string::npos);
    EXPECT_NE(text.find("ADDIU v1, v1, 0x0088 ; 0x80010088\n"), std::string::npos);
    // Without a gp, gp-relative words get no comment.
    EXPECT_EQ(listing(ListingStyle::plain, true).find("(gp) ;"), std::string::npos);
}

TEST(AnalysisListing, EmittedMapGivesEachFunctionItsSize) {
    PSXDisassembler dis(program());
    dis.set_start_pc(BASE);
    const RunSettings settings = run_settings({.analyze = true});
    dis.process(settings);
    ASSERT_NE(dis.structure(), nullptr);
    const analysis::StructureMap map =
        analysis::structure_map(*dis.structure(), nullptr, dis.labels(settings));
    // The defaulted equality lets whole vectors be matched. An empty size, as labels have, is not
    // equal to a size of 0.
    struct Line {
        std::uint32_t address;
        std::string name;
        SymbolKind kind;
        std::optional<std::uint32_t> size;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines;
    for (const MapEntry& e : map.entries)
        lines.push_back({e.address, std::string(e.name), e.kind, e.size});
    using K = SymbolKind;
    // Entries rise by address across all kinds. The string at 0x80010074 and the data word at
    // 0x80010094 have none, while the table does.
    EXPECT_EQ(lines, (std::vector<Line>{{0x80010000, "func_0x80010000", K::function, 0x2C},
                                        {0x80010030, "func_0x80010030", K::function, 0x3C},
                                        {0x80010054, "label_0x80010054", K::label, {}},
                                        {0x8001005C, "label_0x8001005C", K::label, {}},
                                        {0x80010064, "label_0x80010064", K::label, {}},
                                        {0x8001006C, "func_0x8001006C", K::function, 0x8},
                                        {0x80010088, "jtbl_0x80010088", K::data, 0xC}}));
}

}  // namespace
}  // namespace korvelin
