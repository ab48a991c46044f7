#pragma once

// PlayStation names for the coprocessors: the COP0 (system control) registers, the GTE's (COP2)
// data and control registers, and the GTE commands with the fields each one reads. Pure data
// and functions of a word; the listing chooses whether to use them.
//
// Source of every table: the PS1 hardware reference psx-spx (github.com/psx-spx/
// psx-spx.github.io): docs/ps1/cpu/cpuspecifications.md ("COP0 - Register Summary") and
// docs/ps1/cpu/gte/geometrytransformationenginegte.md ("GTE Command Encoding", "GTE Data/Control
// Register Summary", "GTE Opcode Summary" and the command descriptions).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::ps1 {

// ---- Registers -------------------------------------------------------------------------------

// COP0 registers by number (the rd field of MFC0/MTC0). Numbers the PS1 gives no register keep
// the reference's own numeric spelling, cop0rN. r6 and r8 carry the names the PS1 tools use
// (JUMPDEST, BADVADDR); the reference now calls them TAR and BadA.
inline constexpr std::array<std::string_view, 32> COP0_REGISTERS = {
    "cop0r0",   "cop0r1",  "cop0r2",  "BPC",     "cop0r4",  "BDA",     "JUMPDEST", "DCIC",
    "BADVADDR", "BDAM",    "cop0r10", "BPCM",    "SR",      "CAUSE",   "EPC",      "PRID",
    "cop0r16",  "cop0r17", "cop0r18", "cop0r19", "cop0r20", "cop0r21", "cop0r22",  "cop0r23",
    "cop0r24",  "cop0r25", "cop0r26", "cop0r27", "cop0r28", "cop0r29", "cop0r30",  "cop0r31"};

// GTE data registers cop2r0-31 (MFC2/MTC2 rd, LWC2/SWC2 rt).
inline constexpr std::array<std::string_view, 32> GTE_DATA_REGISTERS = {
    "VXY0", "VZ0",  "VXY1", "VZ1",  "VXY2", "VZ2",  "RGBC", "OTZ",  "IR0",  "IR1",  "IR2",
    "IR3",  "SXY0", "SXY1", "SXY2", "SXYP", "SZ0",  "SZ1",  "SZ2",  "SZ3",  "RGB0", "RGB1",
    "RGB2", "RES1", "MAC0", "MAC1", "MAC2", "MAC3", "IRGB", "ORGB", "LZCS", "LZCR"};

// GTE control registers cop2r32-63 (CFC2/CTC2 rd 0-31). The matrix pairs carry the PS1 tools'
// names (R11R12 …); the reference spells the rotation elements RT11 ….
inline constexpr std::array<std::string_view, 32> GTE_CONTROL_REGISTERS = {
    "R11R12", "R13R21", "R22R23", "R31R32", "R33", "TRX",  "TRY",  "TRZ",
    "L11L12", "L13L21", "L22L23", "L31L32", "L33", "RBK",  "GBK",  "BBK",
    "LR1LR2", "LR3LG1", "LG2LG3", "LB1LB2", "LB3", "RFC",  "GFC",  "BFC",
    "OFX",    "OFY",    "H",      "DQA",    "DQB", "ZSF3", "ZSF4", "FLAG"};

// The longest register name, for buffers.
inline constexpr std::size_t MAX_REGISTER_NAME = 8;

// ---- GTE commands ----------------------------------------------------------------------------

// Fields of a GTE command word (the low 25 bits of "COP2 imm25"):
//   24-20 fake command number (ignored by the hardware), 19 sf, 18-17 mx (MVMVA matrix),
//   16-15 v (MVMVA vector), 14-13 cv (MVMVA translation vector), 12-11 zero, 10 lm, 9-6 zero,
//   5-0 real command number.
enum GteField : std::uint32_t {
    GTE_SF = 1u << 19,
    GTE_MX = 3u << 17,
    GTE_V = 3u << 15,
    GTE_CV = 3u << 13,
    GTE_LM = 1u << 10,
    GTE_MVMVA = GTE_MX | GTE_V | GTE_CV,
};

// One GTE command: its mnemonic, its word as the reference gives it (fake and real number, and
// the sf/lm bits the command is issued with), and the fields it reads, which the listing shows.
// A word names the command when its real number does and its always-zero bits are zero; the
// hardware ignores the fake number and the fields the command does not read, so those may
// differ from `word` (gte_ignored_bits()).
struct GteCommand {
    std::string_view mnemonic;
    std::uint32_t word;   // the low 25 bits
    std::uint32_t reads;  // GteField bits
};

// The commands by real number; rows from the reference's opcode summary and command headings.
// 0x29 is DPCL (depth cue of a light colour), as the SDK's macros spell it; the reference's
// "DCPL" heading transposes it.
// sf and lm are shown where they change the result: SQR's result is never negative, so lm does
// nothing there; NCLIP, AVSZ3 and AVSZ4 write MAC0/OTZ only, read neither bit, and so keep the
// bits they are issued with.
inline constexpr std::array<GteCommand, 22> GTE_COMMANDS = {{
    {"RTPS", 0x0180001, GTE_SF | GTE_LM},
    {"NCLIP", 0x1400006, 0},
    {"OP", 0x170000C, GTE_SF | GTE_LM},
    {"DPCS", 0x0780010, GTE_SF | GTE_LM},
    {"INTPL", 0x0980011, GTE_SF | GTE_LM},
    {"MVMVA", 0x0400012, GTE_SF | GTE_MVMVA | GTE_LM},
    {"NCDS", 0x0E80413, GTE_SF | GTE_LM},
    {"CDP", 0x1280414, GTE_SF | GTE_LM},
    {"NCDT", 0x0F80416, GTE_SF | GTE_LM},
    {"NCCS", 0x108041B, GTE_SF | GTE_LM},
    {"CC", 0x138041C, GTE_SF | GTE_LM},
    {"NCS", 0x0C8041E, GTE_SF | GTE_LM},
    {"NCT", 0x0D80420, GTE_SF | GTE_LM},
    {"SQR", 0x0A00428, GTE_SF},
    {"DPCL", 0x0680029, GTE_SF | GTE_LM},
    {"DPCT", 0x0F8002A, GTE_SF | GTE_LM},
    {"AVSZ3", 0x158002D, 0},
    {"AVSZ4", 0x168002E, 0},
    {"RTPT", 0x0280030, GTE_SF | GTE_LM},
    {"GPF", 0x190003D, GTE_SF | GTE_LM},
    {"GPL", 0x1A0003E, GTE_SF | GTE_LM},
    {"NCCT", 0x118043F, GTE_SF | GTE_LM},
}};

// MVMVA's selectors by value; an empty name (mx 3, "reserved") names no matrix.
inline constexpr std::array<std::string_view, 4> MVMVA_MATRICES = {"RT", "LLM", "LCM", ""};
inline constexpr std::array<std::string_view, 4> MVMVA_VECTORS = {"V0", "V1", "V2", "IR"};
inline constexpr std::array<std::string_view, 4> MVMVA_TRANSLATIONS = {"TR", "BK", "FC", "NONE"};

// The command a COP2 command word names, or nullptr: a word that is not "COP2 imm25", a real
// number that names no command, an always-zero bit set, or MVMVA with the reserved matrix.
const GteCommand* gte_command(std::uint32_t word);

// The bits of a command word that differ from its command's reference word and that the
// hardware ignores (the fake number, fields the command does not read); 0 when the word names
// no command. A listing names the command and shows these in a comment.
std::uint32_t gte_ignored_bits(std::uint32_t word);

// The longest command text: "MVMVA sf=1, mx=LLM, v=V0, cv=NONE, lm=1".
inline constexpr std::size_t MAX_GTE_TEXT = 40;

// Writes the text of a GTE command word, the mnemonic and then the fields it reads,
//   RTPS sf=1, lm=0        NCLIP        MVMVA sf=1, mx=RT, v=IR, cv=NONE, lm=0
// and returns its end; returns nullptr and writes nothing when the word names no command. The
// buffer needs MAX_GTE_TEXT bytes.
char* put_gte_command(char* out, std::uint32_t word);

// The same as a string, for callers off the hot path.
std::optional<std::string> gte_command_text(std::uint32_t word);

}  // namespace korvelin::ps1
