// The PlayStation names in listings: --cop-names and --bios-calls through a whole run, in every
// form, with labels and without.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disassembler.hpp"
#include "example_code.hpp"
#include "ps1_settings.hpp"
#include "reference_listing.hpp"

namespace korvelin {
namespace {

std::vector<std::uint8_t> words_le(const std::vector<std::uint32_t>& words) {
    return example::bytes_of(words);
}

std::string listing(const std::vector<std::uint32_t>& words, RunSettings settings) {
    PSXDisassembler pd(words_le(words));
    pd.set_start_pc("0x80010000");
    settings.date = reference::date_of(1, 1, 2024);
    return pd.process(settings).text();
}

RunSettings with_names(RunSettings settings, bool cop, bool bios) {
    if (cop) use_cop_names(settings);
    if (bios) use_bios_calls(settings);
    return settings;
}

struct MoveCase {
    std::uint32_t word;
    const char* plain;  // today's text
    const char* named;  // with --cop-names
};

// Each register class, at named and unnamed numbers, and the GTE commands beside the words that
// keep their text.
const MoveCase NAME_CASES[] = {
    {0x40096000, "MFC0 t1, t4", "MFC0 t1, SR"},
    {0x40823000, "MTC0 v0, a2", "MTC0 v0, JUMPDEST"},
    {0x40024000, "MFC0 v0, t0", "MFC0 v0, BADVADDR"},
    {0x40027800, "MFC0 v0, t7", "MFC0 v0, PRID"},
    {0x40825000, "MTC0 v0, t2", "MTC0 v0, cop0r10"},
    {0x4002F800, "MFC0 v0, ra", "MFC0 v0, cop0r31"},
    {0x48020000, "MFC2 v0, zr", "MFC2 v0, VXY0"},
    {0x4882F800, "MTC2 v0, ra", "MTC2 v0, LZCR"},
    {0x484AF800, "CFC2 t2, ra", "CFC2 t2, FLAG"},
    {0x48C20000, "CTC2 v0, zr", "CTC2 v0, R11R12"},
    {0x48C2D000, "CTC2 v0, k0", "CTC2 v0, H"},
    {0xCBA20004, "LWC2 v0, 0x0004(sp)", "LWC2 VXY1, 0x0004(sp)"},
    {0xEBAE0000, "SWC2 t6, 0x0000(sp)", "SWC2 SXY2, 0x0000(sp)"},
    {0x8FA20010, "LW v0, 0x0010(sp)", "LW v0, 0x0010(sp)"},
    {0x4A180001, "COP2 0x0180001", "RTPS sf=1, lm=0"},
    {0x4B400006, "COP2 0x1400006", "NCLIP"},
    {0x4A486012, "COP2 0x0486012", "MVMVA sf=1, mx=RT, v=V0, cv=NONE, lm=0"},
    {0x4B78000C, "COP2 0x178000C", "OP sf=1, lm=0"},
    // Bits the hardware ignores: named, the bits in a comment (NCLIP as a shipped game has it).
    {0x4A140006, "COP2 0x0140006", "NCLIP ; ignored bits 0x01540000"},
    {0x4A180046, "COP2 0x0180046", "COP2 0x0180046"},  // an always-zero bit: names no command
    {0x42000010, "RFE", "RFE"},
    {0x4E000000, "UNKNOWN 0x4E000000", "UNKNOWN 0x4E000000"},
};

TEST(Ps1Listing, RegisterAndCommandNamesOnlyWithTheOption) {
    for (const MoveCase& c : NAME_CASES) {
        const RunSettings plain = reference::settings({}, true);
        EXPECT_EQ(listing({c.word}, plain), fmt::format("0x80010000 {}\n", c.plain))
            << fmt::format("{:08X}", c.word);
        EXPECT_EQ(listing({c.word}, with_names(plain, true, false)),
                  fmt::format("0x80010000 {}\n", c.named))
            << fmt::format("{:08X}", c.word);
    }
}

// A GTE command, a kernel call stub and a critical section, with a call into the stub.
const std::vector<std::uint32_t> PROGRAM = {
    0x0C004008,  // JAL 0x80010020
    0x00000000,
    0x4A180001,  // RTPS
    0x484AF800,  // CFC2 t2, FLAG
    0x24040001,  // ADDIU a0, zr, 1
    0x0000000C,  // SYSCALL
    0x03E00008,  // JR ra
    0x00000000,
    0x240A00A0,  // ADDIU t2, zr, 0xA0
    0x01400008,  // JR t2
    0x2409003F,  // ADDIU t1, zr, 0x3F
};

// What each option changes on the lines of PROGRAM: (today's text, the named text).
const std::vector<std::pair<std::string, std::string>> COP_CHANGES = {
    {"COP2 0x0180001\n", "RTPS sf=1, lm=0\n"},
    {"CFC2 t2, ra\n", "CFC2 t2, FLAG\n"},
};
const std::vector<std::pair<std::string, std::string>> BIOS_CHANGES = {
    {"SYSCALL 0x00000\n", "SYSCALL 0x00000 ; SYS:01h EnterCriticalSection\n"},
    {"JR t2\n", "JR t2 ; A0:3Fh printf\n"},
};

std::string changed(std::string text, const std::vector<std::pair<std::string, std::string>>& c) {
    for (const auto& [from, to] : c) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no line ends in " << from;
            continue;
        }
        text.replace(at, from.size(), to);
    }
    return text;
}

// Every form with labels on and off: the options change exactly the named texts and add the
// comments after the instructions, in the same comment syntax in every form.
TEST(Ps1Listing, EveryFormWithAndWithoutLabels) {
    for (const bool psig : {false, true}) {
        for (const bool words : {false, true}) {
            if (psig && words) continue;
            for (const bool no_labels : {false, true}) {
                SCOPED_TRACE(fmt::format("psig {} words {} no_labels {}", psig, words, no_labels));
                const RunSettings base = reference::settings("code.bin", no_labels, psig, words);
                const std::string today = listing(PROGRAM, base);
                EXPECT_EQ(listing(PROGRAM, with_names(base, true, false)),
                          changed(today, COP_CHANGES));
                EXPECT_EQ(listing(PROGRAM, with_names(base, false, true)),
                          changed(today, BIOS_CHANGES));
                EXPECT_EQ(listing(PROGRAM, with_names(base, true, true)),
                          changed(changed(today, COP_CHANGES), BIOS_CHANGES));
            }
        }
    }
}

// A branch into the middle of a stub puts a label line in it: with labels the stub is no longer
// one run of straight-line words, without them it is.
TEST(Ps1Listing, LabelLineInsideAStubBreaksIt) {
    const std::vector<std::uint32_t> words = {
        0x240A00A0,  // ADDIU t2, zr, 0xA0
        0x01400008,  // JR t2
        0x2409003F,  // ADDIU t1, zr, 0x3F
        0x1000FFFD,  // BEQ zr, zr, 0x80010004
    };
    EXPECT_EQ(listing(words, with_names(reference::settings({}, false), false, true)),
              "0x80010000 ADDIU t2, zr, 0x00A0\n"
              "label_0x80010004:\n"
              "0x80010004 JR t2\n"
              "0x80010008 ADDIU t1, zr, 0x003F\n"
              "0x8001000C BEQ zr, zr, label_0x80010004\n");
    EXPECT_EQ(listing(words, with_names(reference::settings({}, true), false, true)),
              "0x80010000 ADDIU t2, zr, 0x00A0\n"
              "0x80010004 JR t2 ; A0:3Fh printf\n"
              "0x80010008 ADDIU t1, zr, 0x003F\n"
              "0x8001000C BEQ zr, zr, 0x80010004\n");
}

// A range that starts inside a stub leaves it unnamed; one that holds it whole names it.
TEST(Ps1Listing, StubCutByTheRange) {
    PSXDisassembler pd(words_le(PROGRAM));
    pd.set_start_pc("0x80010000");
    RunSettings settings = with_names(reference::settings({}, true), false, true);
    pd.set_start(4 * 9);
    EXPECT_EQ(pd.process(settings).text(),
              "0x80010024 JR t2\n"
              "0x80010028 ADDIU t1, zr, 0x003F\n");
    pd.set_start(4 * 8);
    pd.set_end(4 * 10);
    EXPECT_EQ(pd.process(settings).text(),
              "0x80010020 ADDIU t2, zr, 0x00A0\n"
              "0x80010024 JR t2\n");
    pd.set_end(4 * 11);
    EXPECT_EQ(pd.process(settings).text(),
              "0x80010020 ADDIU t2, zr, 0x00A0\n"
              "0x80010024 JR t2 ; A0:3Fh printf\n"
              "0x80010028 ADDIU t1, zr, 0x003F\n");
}

// A stub whose first word is in the delay slot of a jump just before the range is no call in
// the whole listing, nor in a range that starts on it: the run sees the word before it.
TEST(Ps1Listing, RangeStartingInADelaySlotSeesTheJumpBeforeIt) {
    const std::vector<std::uint32_t> words = {
        0x08004010,  // J 0x80010040
        0x240A00A0,  // ADDIU t2, zr, 0xA0, in the delay slot
        0x01400008,  // JR t2
        0x2409003F,  // ADDIU t1, zr, 0x3F
        0x24040001,  // ADDIU a0, zr, 1
        0x0000000C,  // SYSCALL
    };
    PSXDisassembler pd(words_le(words));
    pd.set_start_pc("0x80010000");
    RunSettings settings = with_names(reference::settings({}, true), false, true);
    const std::string whole = pd.process(settings).text();
    EXPECT_EQ(whole.find("A0:3Fh"), std::string::npos) << whole;
    EXPECT_NE(whole.find("SYSCALL 0x00000 ; SYS:01h"), std::string::npos) << whole;
    pd.set_start(4);
    EXPECT_EQ(pd.process(settings).text(),
              "0x80010004 ADDIU t2, zr, 0x00A0\n"
              "0x80010008 JR t2\n"
              "0x8001000C ADDIU t1, zr, 0x003F\n"
              "0x80010010 ADDIU a0, zr, 0x0001\n"
              "0x80010014 SYSCALL 0x00000 ; SYS:01h EnterCriticalSection\n");
}

}  // namespace
}  // namespace korvelin
