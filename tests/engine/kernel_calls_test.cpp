/*
 * Checks which words of a run of MIPS code find_calls reports as kernel calls. Each table case
 * gives the words, the indexes with a label line before them and, for some, the word preceding the
 * run; one parameterized test passes them on and compares the resulting pairs of index and text. A
 * call counts when its address, number and jump, or its number and SYSCALL, stand together with no
 * label splitting them. Two plain tests look names up through function_name and try words from a
 * sample program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel_calls.hpp"
#include "process.hpp"

namespace korvelin::kernel {
namespace {

using test::CaseName;
using test::PrintTo;  // found by argument-dependent lookup for CallCase

// The words of the patterns.
constexpr std::uint32_t NOP = 0x00000000;
constexpr std::uint32_t SYSCALL = 0x0000000C;
constexpr std::uint32_t JR_T2 = 0x01400008;
constexpr std::uint32_t JALR_RA_T2 = 0x0140F809;
constexpr std::uint32_t JAL = 0x0C004000;
constexpr std::uint32_t BEQ = 0x10000003;
constexpr std::uint32_t T2_A0 = 0x240A00A0;  // ADDIU t2, zr, 0xA0
constexpr std::uint32_t T2_B0 = 0x240A00B0;
constexpr std::uint32_t T2_C0 = 0x240A00C0;
// n goes into the low 16 bits by OR, so above 0xFFFF it would alter the register and opcode
// fields. ADDIU sign-extends it: t1(0x8000) loads 0xFFFF8000, the number the NegativeNumber case
// expects.
constexpr std::uint32_t t1(std::uint32_t n) {  // ADDIU t1, zr, n
    return 0x24090000 | n;
}
constexpr std::uint32_t a0(std::uint32_t n) {  // ADDIU a0, zr, n
    return 0x24040000 | n;
}
constexpr std::uint32_t ori_a0(std::uint32_t n) {  // ORI a0, zr, n
    return 0x34040000 | n;
}

struct CallCase {
    const char* name;
    std::vector<std::uint32_t> words;
    // Indexes into words. A label on the first word of a pattern does no harm, as in
    // LabelOnFirstWord; on a later word it means other code may jump into the middle, so no
    // comment is expected.
    std::vector<std::size_t> labels;  // words with a label line before them
    // The index is that of the jump or SYSCALL, not of the word that loads the number: in
    // NumberInDelaySlot the number is in word 2 and the comment on word 1.
    std::vector<CallComment> comments;
    // A JAL or BEQ here makes words[0] a delay slot, which rules out a pattern starting there; a
    // NOP does not. With nullopt no earlier word is given.
    std::optional<std::uint32_t> before = std::nullopt;  // the word before the run
};

// DelaySlotDecidesTheNumber shows why the delay slot has to be read: t1 is 0x01 before the jump,
// but the slot runs before the jump's target does and sets 0x3F, so the call is A0:3Fh. When the
// slot loads t1 from memory, as in DelaySlotLoadsT1, the earlier number no longer holds and the
// expected list is empty.
const CallCase CALL_CASES[] = {
    // The stubs compilers and the kernel emit.
    {"NumberInDelaySlot", {T2_A0, JR_T2, t1(0x3F)}, {}, {{1, "A0:3Fh printf"}}},
    {"JalrNumberInDelaySlot", {T2_B0, JALR_RA_T2, t1(0x3D)}, {}, {{1, "B0:3Dh putchar"}}},
    {"NumberBeforeJump", {T2_C0, t1(0x1C), JR_T2, NOP}, {}, {{2, "C0:1Ch AdjustA0Table"}}},
    {"NumberBeforeAddress", {t1(0x3F), T2_A0, JALR_RA_T2, NOP}, {}, {{2, "A0:3Fh printf"}}},
    {"DelaySlotSetsAnArgument", {T2_B0, t1(0x3D), JR_T2, a0(0x41)}, {}, {{2, "B0:3Dh putchar"}}},
    {"DelaySlotDecidesTheNumber", {t1(0x01), T2_A0, JR_T2, t1(0x3F)}, {}, {{2, "A0:3Fh printf"}}},
    {"StubsBackToBack",
     {T2_A0, JR_T2, t1(0x3F), T2_B0, JR_T2, t1(0x17)},
     {},
     {{1, "A0:3Fh printf"}, {4, "B0:17h ReturnFromException"}}},
    {"LabelOnFirstWord", {NOP, T2_A0, JR_T2, t1(0x3F)}, {1}, {{2, "A0:3Fh printf"}}},
    {"ConditionalBranchAfterStub", {T2_A0, JR_T2, t1(0x3F), BEQ}, {}, {{1, "A0:3Fh printf"}}},
    {"UnnamedNumber", {T2_A0, JR_T2, t1(0x57)}, {}, {{1, "A0:57h"}}},
    {"NumberBeyondTable", {T2_C0, JR_T2, t1(0x80)}, {}, {{1, "C0:80h"}}},
    {"NegativeNumber", {T2_A0, JR_T2, t1(0x8000)}, {}, {{1, "A0:FFFF8000h"}}},
    {"SyscallAddiu", {a0(1), SYSCALL}, {}, {{1, "SYS:01h EnterCriticalSection"}}},
    {"SyscallOri", {ori_a0(2), SYSCALL}, {}, {{1, "SYS:02h ExitCriticalSection"}}},
    {"SyscallThree", {a0(3), SYSCALL}, {}, {{1, "SYS:03h ChangeThreadSubFunction"}}},
    {"SyscallZero", {a0(0), SYSCALL}, {}, {{1, "SYS:00h NoFunction"}}},
    {"SyscallUnnamed", {a0(4), SYSCALL}, {}, {{1, "SYS:04h"}}},
    {"SyscallOriNotSignExtended", {ori_a0(0x8000), SYSCALL}, {}, {{1, "SYS:8000h"}}},
    {"SyscallWithCode", {a0(1), 0x0000004C}, {}, {{1, "SYS:01h EnterCriticalSection"}}},
    // Near misses.
    {"AddressInT3", {0x240B00A0, JR_T2, t1(0x3F)}, {}, {}},
    {"AddressFromAt", {0x242A00A0, JR_T2, t1(0x3F)}, {}, {}},  // ADDIU t2, at, 0xA0
    {"AddressNotAnEntry", {0x240A00D0, JR_T2, t1(0x3F)}, {}, {}},
    {"AddressByOri", {0x340A00A0, JR_T2, t1(0x3F)}, {}, {}},
    {"NumberInT0", {T2_A0, JR_T2, 0x2408003F}, {}, {}},
    {"NumberFromAt", {T2_A0, JR_T2, 0x2429003F}, {}, {}},  // ADDIU t1, at, 0x3F
    {"JumpThroughT3", {T2_A0, 0x01600008, t1(0x3F)}, {}, {}},
    {"JalrLinksT1", {T2_A0, 0x01404809, t1(0x3F)}, {}, {}},
    {"WordBetween", {T2_A0, NOP, JR_T2, t1(0x3F)}, {}, {}},
    {"SplitAtStart", {JR_T2, t1(0x3F)}, {}, {}},
    {"SplitAtEnd", {T2_A0, JR_T2}, {}, {}},
    {"DelaySlotOutsideRun", {T2_A0, t1(0x3F), JR_T2}, {}, {}},
    {"LabelBeforeJump", {T2_A0, JR_T2, t1(0x3F)}, {1}, {}},
    {"LabelBeforeDelaySlot", {T2_A0, JR_T2, t1(0x3F)}, {2}, {}},
    {"LabelBeforeNumber", {T2_A0, t1(0x3F), JR_T2, NOP}, {1}, {}},
    {"LabelBeforeJumpAfterNumber", {T2_A0, t1(0x3F), JR_T2, NOP}, {2}, {}},
    {"DelaySlotChangesT1", {T2_A0, t1(0x3F), JR_T2, 0x25290001}, {}, {}},  // ADDIU t1, t1, 1
    {"DelaySlotLoadsT1", {T2_A0, t1(0x3F), JR_T2, 0x8FA90000}, {}, {}},    // LW t1, 0(sp)
    {"DelaySlotMovesToT1", {T2_A0, t1(0x3F), JR_T2, 0x00804825}, {}, {}},  // OR t1, a0, zr
    {"AddressInCallDelaySlot", {JAL, T2_A0, JR_T2, t1(0x3F)}, {}, {}},
    {"AddressInBranchDelaySlot", {BEQ, T2_A0, JR_T2, t1(0x3F)}, {}, {}},
    {"SyscallFirstWord", {SYSCALL, a0(1)}, {}, {}},
    {"SyscallA1", {0x24050001, SYSCALL}, {}, {}},
    {"SyscallA0FromA0", {0x24840001, SYSCALL}, {}, {}},  // ADDIU a0, a0, 1
    {"SyscallA0FromAt", {0x24240001, SYSCALL}, {}, {}},  // ADDIU a0, at, 1
    {"SyscallWordBetween", {a0(1), NOP, SYSCALL}, {}, {}},
    {"SyscallLabelBetween", {a0(1), SYSCALL}, {1}, {}},
    {"SyscallA0InCallDelaySlot", {JAL, a0(1), SYSCALL}, {}, {}},
    // The word before the run: a pattern whose first word is in its delay slot is not one.
    {"AddressInDelaySlotBeforeRun", {T2_A0, JR_T2, t1(0x3F)}, {}, {}, JAL},
    {"SyscallA0InDelaySlotBeforeRun", {a0(1), SYSCALL}, {}, {}, BEQ},
    {"NoBranchBeforeRun", {a0(1), SYSCALL}, {}, {{1, "SYS:01h EnterCriticalSection"}}, NOP},
    // A word that is no instruction has no delay slot.
    {"AddressAfterUnknownWord", {0x04020000, T2_A0, JR_T2, t1(0x3F)}, {}, {{2, "A0:3Fh printf"}}},
};

class KernelCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(KernelCalls, Comments) {
    const CallCase& c = GetParam();
    const auto label_before = [&](std::size_t i) {
        return std::find(c.labels.begin(), c.labels.end(), i) != c.labels.end();
    };
    EXPECT_EQ(find_calls(c.words, label_before, c.before), c.comments);
}

INSTANTIATE_TEST_SUITE_P(Table, KernelCalls, ::testing::ValuesIn(CALL_CASES), CaseName{});

// An empty string means the number has no name, whether it lies below a named one (0x11 in b0,
// where 0x17 has a name) or just after one (0xB5 in a0). find_calls then prints the number alone,
// as in UnnamedNumber.
TEST(KernelFunctions, NamesFromEachTable) {
    EXPECT_EQ(function_name(Table::a0, 0x00), "open");
    EXPECT_EQ(function_name(Table::a0, 0xB4), "GetSystemInfo");
    EXPECT_EQ(function_name(Table::a0, 0xB5), "");
    EXPECT_EQ(function_name(Table::b0, 0x5D), "_card_wait");
    EXPECT_EQ(function_name(Table::b0, 0x11), "");  // jump_to_00000000h
    EXPECT_EQ(function_name(Table::c0, 0x1D), "get_card_find_mode");
    EXPECT_EQ(function_name(Table::c0, 0x0B), "");  // SystemError
    EXPECT_EQ(function_name(Table::syscall, 0xFFFFFFFF), "");
}

// The stub and the critical section of samples/hello.exe, 0x80010048 to 0x8001006C.
TEST(KernelFunctions, CallsInTheSampleProgram) {
    // Word 0 loads 1 into a0 for the SYSCALL in word 1. Words 2 to 5 restore registers and return.
    // Words 6 to 8 are the printf stub, its number in the delay slot of the JR in word 7.
    const std::uint32_t words[] = {0x24040001, 0x0000000C, 0x8FBF0010, 0x8FB00014, 0x03E00008,
                                   0x27BD0018, 0x240A00A0, 0x01400008, 0x2409003F};
    // 0x80010048 + 6 * 4 is 0x80010060, the first word of the stub, so this label leaves the
    // pattern whole.
    const auto label_before = [](std::size_t i) { return i == 6; };  // func_0x80010060
    const std::vector<CallComment> expected = {{1, "SYS:01h EnterCriticalSection"},
                                               {7, "A0:3Fh printf"}};
    EXPECT_EQ(find_calls(words, label_before), expected);
}

}  // namespace
}  // namespace korvelin::kernel
