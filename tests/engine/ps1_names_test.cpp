#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "ps1_names.hpp"

namespace korvelin::ps1 {
namespace {

struct CommandCase {
    std::uint32_t word;
    std::optional<std::string> text;  // nullopt: the word names no command
    std::uint32_t ignored = 0;        // the bits that differ and that the hardware ignores
};

// "COP2 imm25" with the given low 25 bits.
constexpr std::uint32_t cop2(std::uint32_t imm25) {
    return 0x4A000000 | imm25;
}
// MVMVA's fields.
constexpr std::uint32_t mvmva(std::uint32_t sf, std::uint32_t mx, std::uint32_t v, std::uint32_t cv,
                              std::uint32_t lm) {
    return cop2(0x0400012 | sf << 19 | mx << 17 | v << 15 | cv << 13 | lm << 10);
}

// Every command in the words the hardware reference gives, the flags each one shows changed,
// and the words that must keep their numeric text.
const CommandCase COMMAND_CASES[] = {
    {cop2(0x0180001), "RTPS sf=1, lm=0"},
    {cop2(0x0100001), "RTPS sf=0, lm=0"},
    {cop2(0x0180401), "RTPS sf=1, lm=1"},
    {cop2(0x0280030), "RTPT sf=1, lm=0"},
    {cop2(0x1400006), "NCLIP"},
    {cop2(0x170000C), "OP sf=0, lm=0"},
    {cop2(0x178000C), "OP sf=1, lm=0"},
    {cop2(0x170040C), "OP sf=0, lm=1"},
    {cop2(0x0780010), "DPCS sf=1, lm=0"},
    {cop2(0x0980011), "INTPL sf=1, lm=0"},
    {cop2(0x0E80413), "NCDS sf=1, lm=1"},
    {cop2(0x1280414), "CDP sf=1, lm=1"},
    {cop2(0x0F80416), "NCDT sf=1, lm=1"},
    {cop2(0x108041B), "NCCS sf=1, lm=1"},
    {cop2(0x138041C), "CC sf=1, lm=1"},
    {cop2(0x130001C), "CC sf=0, lm=0"},
    {cop2(0x0C8041E), "NCS sf=1, lm=1"},
    {cop2(0x0D80420), "NCT sf=1, lm=1"},
    {cop2(0x0A00428), "SQR sf=0"},
    {cop2(0x0A80428), "SQR sf=1"},
    {cop2(0x0680029), "DPCL sf=1, lm=0"},
    {cop2(0x0F8002A), "DPCT sf=1, lm=0"},
    {cop2(0x158002D), "AVSZ3"},
    {cop2(0x168002E), "AVSZ4"},
    {cop2(0x190003D), "GPF sf=0, lm=0"},
    {cop2(0x198043D), "GPF sf=1, lm=1"},
    {cop2(0x1A0003E), "GPL sf=0, lm=0"},
    {cop2(0x1A8003E), "GPL sf=1, lm=0"},
    {cop2(0x118043F), "NCCT sf=1, lm=1"},
    // MVMVA: every value of each selector, and both flags.
    {mvmva(0, 0, 0, 0, 0), "MVMVA sf=0, mx=RT, v=V0, cv=TR, lm=0"},
    {mvmva(1, 1, 1, 1, 1), "MVMVA sf=1, mx=LLM, v=V1, cv=BK, lm=1"},
    {mvmva(0, 2, 2, 2, 0), "MVMVA sf=0, mx=LCM, v=V2, cv=FC, lm=0"},
    {mvmva(1, 0, 3, 3, 0), "MVMVA sf=1, mx=RT, v=IR, cv=NONE, lm=0"},
    {mvmva(1, 1, 0, 3, 1), "MVMVA sf=1, mx=LLM, v=V0, cv=NONE, lm=1"},
    {mvmva(0, 3, 0, 0, 0), std::nullopt},  // the reserved matrix
    // Numbers that name no command.
    {cop2(0x0000000), std::nullopt},
    {cop2(0x000003C), std::nullopt},
    {cop2(0x0000015), std::nullopt},
    // A bit the hardware ignores (the fake number, a field the command does not read) differs
    // from the reference word: named, with the bits.
    {cop2(0x0180006), "NCLIP", 0x1580000},            // fake number 1 and sf set
    {cop2(0x0140006), "NCLIP", 0x1540000},            // as one game writes it: fake 1, bit 18
    {cop2(0x1480006), "NCLIP", 0x0080000},            // sf set
    {cop2(0x1400406), "NCLIP", 0x0000400},            // lm set
    {cop2(0x150002D), "AVSZ3", 0x0080000},            // without its sf bit
    {cop2(0x0A00028), "SQR sf=0", 0x0000400},         // without its lm bit
    {cop2(0x01A0001), "RTPS sf=1, lm=0", 0x0020000},  // an MVMVA selector bit
    {cop2(0x1F80416), "NCDT sf=1, lm=1", 0x1000000},  // bit 24 set
    {cop2(0x0500012), "MVMVA sf=0, mx=RT, v=V0, cv=TR, lm=0", 0x0100000},  // another fake number
    // An always-zero bit set: no command.
    {cop2(0x0180041), std::nullopt},  // bit 6
    {cop2(0x0180801), std::nullopt},  // bit 11
    {cop2(0x1400046), std::nullopt},  // NCLIP with bit 6
    // Not a GTE command word.
    {0x48020000, std::nullopt},  // MFC2
    {0x42000010, std::nullopt},  // RFE, COP0's command
    {0x4E180001, std::nullopt},  // COP3
    {0x0A180001, std::nullopt},  // J
};

TEST(GteCommands, WordToText) {
    for (const CommandCase& c : COMMAND_CASES) {
        EXPECT_EQ(gte_command_text(c.word), c.text) << fmt::format("word {:08X}", c.word);
        EXPECT_EQ(gte_ignored_bits(c.word), c.ignored) << fmt::format("word {:08X}", c.word);
    }
}

TEST(GteCommands, EveryCommandNamedOnceByItsReferenceWord) {
    std::set<std::string_view> seen;
    for (const GteCommand& c : GTE_COMMANDS) {
        EXPECT_EQ(gte_command(cop2(c.word)), &c) << c.mnemonic;
        EXPECT_TRUE(seen.insert(c.mnemonic).second) << c.mnemonic;
        char buf[MAX_GTE_TEXT];
        // Every field it reads set to its longest value (for MVMVA mx=LLM) still fits.
        const char* end = put_gte_command(buf, cop2(c.word | (c.reads & ~(1u << 18))));
        ASSERT_NE(end, nullptr) << c.mnemonic;
        EXPECT_LE(static_cast<std::size_t>(end - buf), MAX_GTE_TEXT);
    }
    EXPECT_EQ(seen.size(), 22u);
}

struct RegisterCase {
    const std::array<std::string_view, 32>& table;
    unsigned number;
    std::string_view name;
};

// Spot values at the edges of each group of the reference's register summaries.
const RegisterCase REGISTER_CASES[] = {
    {COP0_REGISTERS, 3, "BPC"},           {COP0_REGISTERS, 5, "BDA"},
    {COP0_REGISTERS, 6, "JUMPDEST"},      {COP0_REGISTERS, 7, "DCIC"},
    {COP0_REGISTERS, 8, "BADVADDR"},      {COP0_REGISTERS, 9, "BDAM"},
    {COP0_REGISTERS, 11, "BPCM"},         {COP0_REGISTERS, 12, "SR"},
    {COP0_REGISTERS, 13, "CAUSE"},        {COP0_REGISTERS, 14, "EPC"},
    {COP0_REGISTERS, 15, "PRID"},         {COP0_REGISTERS, 0, "cop0r0"},
    {COP0_REGISTERS, 4, "cop0r4"},        {COP0_REGISTERS, 10, "cop0r10"},
    {COP0_REGISTERS, 16, "cop0r16"},      {COP0_REGISTERS, 31, "cop0r31"},
    {GTE_DATA_REGISTERS, 0, "VXY0"},      {GTE_DATA_REGISTERS, 5, "VZ2"},
    {GTE_DATA_REGISTERS, 6, "RGBC"},      {GTE_DATA_REGISTERS, 8, "IR0"},
    {GTE_DATA_REGISTERS, 15, "SXYP"},     {GTE_DATA_REGISTERS, 19, "SZ3"},
    {GTE_DATA_REGISTERS, 23, "RES1"},     {GTE_DATA_REGISTERS, 24, "MAC0"},
    {GTE_DATA_REGISTERS, 28, "IRGB"},     {GTE_DATA_REGISTERS, 31, "LZCR"},
    {GTE_CONTROL_REGISTERS, 0, "R11R12"}, {GTE_CONTROL_REGISTERS, 4, "R33"},
    {GTE_CONTROL_REGISTERS, 5, "TRX"},    {GTE_CONTROL_REGISTERS, 12, "L33"},
    {GTE_CONTROL_REGISTERS, 13, "RBK"},   {GTE_CONTROL_REGISTERS, 20, "LB3"},
    {GTE_CONTROL_REGISTERS, 23, "BFC"},   {GTE_CONTROL_REGISTERS, 26, "H"},
    {GTE_CONTROL_REGISTERS, 28, "DQB"},   {GTE_CONTROL_REGISTERS, 31, "FLAG"},
};

TEST(Ps1Registers, NamesByNumber) {
    for (const RegisterCase& c : REGISTER_CASES) {
        EXPECT_EQ(c.table[c.number], c.name) << c.number;
    }
}

TEST(Ps1Registers, NamesAreUniqueAndFitTheLimit) {
    for (const auto* table : {&COP0_REGISTERS, &GTE_DATA_REGISTERS, &GTE_CONTROL_REGISTERS}) {
        std::set<std::string_view> names(table->begin(), table->end());
        EXPECT_EQ(names.size(), 32u);
        for (const std::string_view n : *table) EXPECT_LE(n.size(), MAX_REGISTER_NAME) << n;
    }
    // A COP0 number without a PS1 register is spelled by its own number.
    for (unsigned n = 0; n < 32; ++n) {
        const std::string_view name = COP0_REGISTERS[n];
        if (name.starts_with("cop0r")) {
            EXPECT_EQ(name, fmt::format("cop0r{}", n));
        }
    }
}

}  // namespace
}  // namespace korvelin::ps1
