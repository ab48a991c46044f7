/*
 * Checks find_data_refs, which pairs a LUI with later instructions that combine a low half with
 * the same register, and data_ref_comment, which turns an address into comment text. The rows of
 * the two Case tables hold instruction words; check turns them into bytes, runs the search through
 * refs_of and compares the references in order. The first table shows what a high half must
 * survive, the second what must end the tracking of a register. The later tests cover a cut-off
 * last word and the names of symbols and I/O ports.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data_refs.hpp"
#include "symbols.hpp"
#include "word_encoders.hpp"

namespace korvelin {
namespace {

using namespace encode;
constexpr std::uint32_t unknown = 0xFC000000;  // major opcode 63

// A reference's index is that of the word using the low half, not of the LUI: in {lui, jal, ori}
// the expected index is 2. The last two fields have defaults, so a row that sets before must also
// write out labels, even if empty.
struct Case {
    std::string name;
    std::vector<std::uint32_t> words;
    std::vector<DataRef> refs;
    // Holds word indices: {1} puts a label between words 0 and 1, {0} one before the first word.
    std::set<std::size_t> labels = {};                   // a label line before these words
    std::optional<std::uint32_t> before = std::nullopt;  // the word before the code
};

// Lays the words out in little-endian order, lowest byte first: lui(a0, 0x8001) is 0x3C048001 and
// becomes 01 80 04 3C.
std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
}

std::vector<DataRef> refs_of(const Case& c) {
    const std::vector<std::uint8_t> code = bytes_of(c.words);
    return find_data_refs(
        code, [&](std::size_t i) { return c.labels.count(i) != 0; }, c.before);
}

// A wrong count makes ASSERT_EQ return from this function, so the loop can index both vectors with
// i; the calling test still goes on to its next row. The trace adds the row's name to each
// failure.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::vector<DataRef> got = refs_of(c);
    ASSERT_EQ(got.size(), c.refs.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, c.refs[i].index) << i;
        EXPECT_EQ(got[i].address, c.refs[i].address) << std::hex << got[i].address;
    }
}

// The low half is sign-extended for ADDIU, loads and stores but not for ORI: with hi 0x8002 and lo
// 0xFFF0, ADDIU gives 0x80020000 - 0x10 = 0x8001FFF0 and ORI gives 0x8002FFF0. A use in a delay
// slot still counts, since that instruction runs before control leaves.
TEST(DataRefs, Pairs) {
    const Case cases[] = {
        {"ADDIU into r itself", {lui(a0, 0x8001), addiu(a0, a0, 0x0084)}, {{1, 0x80010084}}},
        {"ADDIU adds lo sign-extended",
         {lui(a0, 0x8002), addiu(a0, a0, 0xFFF0)},
         {{1, 0x8001FFF0}}},
        {"ORI puts lo in the low half", {lui(a0, 0x8002), ori(a0, a0, 0xFFF0)}, {{1, 0x8002FFF0}}},
        {"load with base r", {lui(v0, 0x1F80), lw(v1, 0x1070, v0)}, {{1, 0x1F801070}}},
        {"store below hi", {lui(at, 0x8002), sw(zr, 0xFFFC, at)}, {{1, 0x8001FFFC}}},
        {"byte and half-word access",
         {lui(at, 0x8001), lbu(v0, 0x10, at), sh(v0, 0x12, at)},
         {{1, 0x80010010}, {2, 0x80010012}}},
        {"GTE load and store",
         {lui(v0, 0x8001), lwc2(0, 0x8, v0), swc2(1, 0xC, v0)},
         {{1, 0x80010008}, {2, 0x8001000C}}},
        {"one LUI, several uses",
         {lui(v0, 0x8001), lw(a0, 0x10, v0), addiu(a1, v0, 0x20), sw(a1, 0x14, v0)},
         {{1, 0x80010010}, {2, 0x80010020}, {3, 0x80010014}}},
        {"in the delay slot of a call",
         {lui(a0, 0x8001), jal(0x80010060), ori(a0, a0, 0x0084)},
         {{2, 0x80010084}}},
        {"unrelated instructions between",
         {lui(a0, 0x8001), addu(v0, v1, a1), nop, sll(t0, t0, 2), mult(v0, v1), mtc2(t0, 1),
          gte_command, addiu(a1, a0, 0x10)},
         {{7, 0x80010010}}},
        {"a later LUI replaces hi",
         {lui(a0, 0x8001), lui(a0, 0x8002), addiu(a0, a0, 4)},
         {{2, 0x80020004}}},
        {"two registers at once",
         {lui(a0, 0x8001), lui(a1, 0x8002), addiu(a1, a1, 8), addiu(a0, a0, 4)},
         {{2, 0x80020008}, {3, 0x80010004}}},
        {"a label before the LUI itself",
         {lui(a0, 0x8001), addiu(a0, a0, 4)},
         {{1, 0x80010004}},
         {0}},
        {"sum wraps modulo 2^32", {lui(a0, 0x0000), lw(v0, 0x8000, a0)}, {{1, 0xFFFF8000}}},
        {"the delay slot of a branch back",
         {lui(a0, 0x8001), beq(v0, zr, 0xFFFE), sw(v0, 4, a0)},
         {{2, 0x80010004}}},
        {"the word before the code is no branch",
         {lui(a0, 0x8001), addiu(a0, a0, 0x84)},
         {{1, 0x80010084}},
         {},
         addiu(v0, v0, 1)},
    };
    for (const Case& c : cases) check(c);
}

// Two rows still expect one reference, because an instruction reads its base before it writes its
// result: lw(v0, 0x10, v0) yields 0x80010010 at index 1, and the load after it finds v0 no longer
// holding a high half. Likewise an ADDIU into a0 completes the address, so a later load through a0
// is not paired.
TEST(DataRefs, NoPair) {
    // Tracking ends after a delay slot, not at the branch: with the branch at 1 and its slot at 2,
    // the ADDIU at 3 gets nothing. A LUI that itself sits in a delay slot is not paired with the
    // code after it, and the before field extends that rule to a jump just ahead of the first
    // word.
    const Case cases[] = {
        {"label between", {lui(a0, 0x8001), addiu(a0, a0, 0x84)}, {}, {1}},
        {"after a jump's delay slot",
         {lui(a0, 0x8001), j(0x80010000), nop, addiu(a0, a0, 0x84)},
         {}},
        {"after a branch's delay slot",
         {lui(a0, 0x8001), beq(v0, v1, 4), nop, addiu(a0, a0, 0x84)},
         {}},
        {"after JR's delay slot", {lui(a0, 0x8001), jr(ra), nop, lw(v0, 4, a0)}, {}},
        {"LUI in a delay slot", {jal(0x80010060), lui(a0, 0x8001), addiu(a0, a0, 0x84)}, {}},
        {"r overwritten by an ALU result",
         {lui(a0, 0x8001), addu(a0, v0, v1), addiu(a0, a0, 4)},
         {}},
        {"r overwritten by ANDI", {lui(a0, 0x8001), andi(a0, a0, 0xFF), addiu(a0, a0, 4)}, {}},
        {"r overwritten by a load",
         {lui(v0, 0x8001), lw(v0, 0x10, v0), lw(v1, 0x14, v0)},
         {{1, 0x80010010}}},
        {"r complete after ADDIU",
         {lui(a0, 0x8001), addiu(a0, a0, 0x84), lw(a1, 4, a0)},
         {{1, 0x80010084}}},
        {"r overwritten by MFLO", {lui(a0, 0x8001), mflo(a0), addiu(a0, a0, 4)}, {}},
        {"r overwritten by MFC0", {lui(a0, 0x8001), mfc0(a0, 12), addiu(a0, a0, 4)}, {}},
        {"r overwritten by CFC2", {lui(a0, 0x8001), cfc2(a0, 31), addiu(a0, a0, 4)}, {}},
        {"ra written by JAL", {lui(ra, 0x8001), jal(0x80010060), addiu(v0, ra, 4)}, {}},
        {"ra written by BGEZAL", {lui(ra, 0x8001), bgezal(v0, 4), addiu(v0, ra, 4)}, {}},
        {"rd written by JALR", {lui(t0, 0x8001), jalr(t0, v0), addiu(v0, t0, 4)}, {}},
        {"SYSCALL ends the run", {lui(a0, 0x8001), syscall, addiu(a0, a0, 4)}, {}},
        {"BREAK ends the run", {lui(a0, 0x8001), brk, addiu(a0, a0, 4)}, {}},
        {"a word that is no instruction", {lui(a0, 0x8001), unknown, addiu(a0, a0, 4)}, {}},
        {"a COP0 word that is no instruction", {lui(a0, 0x8001), 0x42000003, addiu(a0, a0, 4)}, {}},
        {"a branch in a branch's delay slot",
         {lui(a0, 0x8001), beq(v0, v1, 4), beq(v0, v1, 4), addiu(a0, a0, 0x84)},
         {}},
        {"the second of two branches far apart",
         {lui(a0, 0x8001), beq(v0, v1, 4), nop, lui(a1, 0x8001), j(0x80010000), nop, lw(v0, 4, a1)},
         {}},
        {"the end after a branch in a delay slot too",
         {beq(v0, v1, 4), j(0x80010000), lui(a0, 0x8001), nop, lw(v0, 4, a0)},
         {}},
        {"a jump in a call's delay slot",
         {lui(a0, 0x8001), jal(0x80010060), j(0x80010000), lw(v0, 4, a0)},
         {}},
        {"LUI in the delay slot of a jump just before the code",
         {lui(a0, 0x8001), addiu(a0, a0, 0x84)},
         {},
         {},
         j(0x80010000)},
        {"ADDI is not taken", {lui(a0, 0x8001), addi(a0, a0, 4)}, {}},
        {"another base register", {lui(a0, 0x8001), addiu(a1, a1, 4), lw(v0, 4, a1)}, {}},
        {"r stored, not the base", {lui(a0, 0x8001), sw(a0, 4, sp)}, {}},
        {"LUI of the zero register", {lui(zr, 0x8001), addiu(a0, zr, 4)}, {}},
        {"no LUI", {addiu(a0, a0, 4), ori(a0, a0, 4)}, {}},
    };
    for (const Case& c : cases) check(c);
}

// Seven bytes make one whole word and a rest of three. The byte left out would hold the opcode, so
// the rest must neither be decoded nor read past its end. The label callback returns false, so a
// label can't be the reason for the empty result.
TEST(DataRefs, APartialLastWordIsNotRead) {
    std::vector<std::uint8_t> code = bytes_of({lui(a0, 0x8001)});
    code.push_back(0x84);
    code.push_back(0x00);
    code.push_back(0x84);  // three bytes of ADDIU a0, a0, 0x84
    EXPECT_TRUE(find_data_refs(code, [](std::size_t) { return false; }).empty());
}

TEST(DataRefs, CommentTextNamesTheAddressWhenTheTableDoes) {
    SymbolTable table;
    // The map line gives the address in hex without a prefix. A name applies to its exact address,
    // so 0x80010088, four bytes further on, gets the bare number.
    table.add_text("80010084 gMessage\n", "a.map");
    EXPECT_EQ(data_ref_comment(0x80010084, &table), "0x80010084 gMessage");
    EXPECT_EQ(data_ref_comment(0x80010088, &table), "0x80010088");
}

// The I/O ports by name through every segment that maps them, a map's name first; an address
// between ports or outside the area has none.
TEST(DataRefs, CommentTextNamesTheIoPorts) {
    struct PortCase {
        std::uint32_t address;
        std::string_view text;
    };
    // Dropping the top three bits takes 0xBF801074 and 0x9F801814 to their 0x1F80xxxx ports, but
    // it would also take 0x3F801070 to I_STAT. That row makes sure the segment itself is checked
    // as well.
    constexpr PortCase CASES[] = {
        {0x1F801070, "0x1F801070 I_STAT"},
        {0xBF801074, "0xBF801074 I_MASK"},
        {0x9F801814, "0x9F801814 GP1"},
        {0x1F8010F0, "0x1F8010F0 DPCR"},
        {0x1F801C02, "0x1F801C02 SPU_V0_VOL_R"},
        {0x1F801D7E, "0x1F801D7E SPU_V23_REPEAT"},
        {0x1F801DAA, "0x1F801DAA SPUCNT"},
        {0x1F801072, "0x1F801072"},
        {0x3F801070, "0x3F801070"},
        {0x1F803000, "0x1F803000"},
    };
    // A null table is valid here: the port names do not come from a symbol table.
    for (const PortCase& c : CASES) EXPECT_EQ(data_ref_comment(c.address, nullptr), c.text);
    SymbolTable table;
    table.add_text("1F801070 my_istat\n", "a.map");
    EXPECT_EQ(data_ref_comment(0x1F801070, &table), "0x1F801070 my_istat");
}

}  // namespace
}  // namespace korvelin
