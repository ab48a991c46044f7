#include "decoder.hpp"

#include <algorithm>
#include <cstring>

#include "hex.hpp"

namespace korvelin {
namespace {

// ---- Operand pieces --------------------------------------------------------------------------

constexpr unsigned RS = 21, RT = 16, RD = 11, SA = 6;

// REGS packed two characters apiece, so a register name is one small load.
constexpr std::array<char, 64> REG_CHARS = [] {
    std::array<char, 64> chars{};
    for (std::size_t i = 0; i < REGS.size(); ++i) {
        chars[2 * i] = REGS[i][0];
        chars[2 * i + 1] = REGS[i][1];
    }
    return chars;
}();

char* put_reg(char* out, std::uint32_t word, unsigned sh) {
    std::memcpy(out, &REG_CHARS[2 * shift(word, sh, 5)], 2);
    return out + 2;
}
// Mnemonics handed to formatters are stored padded to 8 bytes, so they copy in one move.
constexpr char NOOP_TEXT[8] = "NOOP";

// "M " — every formatter with operands starts this way.
char* head(char* out, std::string_view m) {
    out = hex::padded8(out, m);
    *out++ = ' ';
    return out;
}
char* comma(char* out) {
    out[0] = ',';
    out[1] = ' ';
    return out + 2;
}
char* prefix(char* out) {
    out[0] = '0';
    out[1] = 'x';
    return out + 2;
}
// "0x" and exactly N digits of a field that fits in them.
template <int N>
char* field(char* out, std::uint32_t value) {
    return hex::put_fixed<N>(prefix(out), value);
}
// "0x" and a target as "{:08X}".
char* target(char* out, std::int64_t value) {
    return hex::put8(prefix(out), value);
}

void reference(DecodeState& st, std::int64_t to, bool call) {
    st.labels.push_back({st.pc, to});
    if (call) st.bjal_set.insert(to);
}

// ---- Operand formatters: one per instruction form, each a fixed template ------------------------

// "{}"
char* Empty(char* out, std::string_view m, std::uint32_t, DecodeState&) {
    return hex::padded8(out, m);
}
// "{} 0x{:08X}": M, whole word
char* Unknown(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<8>(head(out, m), w);
}
// "{} 0x{:07X}": M, cofun25
char* COP(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<7>(head(out, m), shift(w, 0, 25));
}
// "{} {}, 0x{:08X}": M, rs, branch target; "bltzal" and "bgezal" are calls
char* Bcond(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = offset_to_addr(st.pc, w);
    reference(st, to, (shift(w, RT, 5) & 0x10) != 0);
    return target(comma(put_reg(head(out, m), w, RS)), to);
}
// "{} 0x{:08X}": M, jump target; "jal" is a call
char* JType(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = jump_target(st.pc, w);
    reference(st, to, shift(w, 26, 6) == 3);
    return target(head(out, m), to);
}
// "{} {}, {}, 0x{:08X}": M, rs, rt, branch target
char* BranchEqualFmt(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = offset_to_addr(st.pc, w);
    reference(st, to, false);
    out = put_reg(comma(put_reg(head(out, m), w, RS)), w, RT);
    return target(comma(out), to);
}
// "{} {}, 0x{:08X}": M, rs, branch target
char* BranchZeroFmt(char* out, std::string_view m, std::uint32_t w, DecodeState& st) {
    const std::int64_t to = offset_to_addr(st.pc, w);
    reference(st, to, false);
    return target(comma(put_reg(head(out, m), w, RS)), to);
}
// "{} {}, {}, 0x{:04X}": M, rt, rs, imm16
char* ImmediateALU(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RT)), w, RS);
    return field<4>(comma(out), w & 0xFFFF);
}
// "{} {}, 0x{:04X}": M, rt, imm16
char* ImmediateLUI(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<4>(comma(put_reg(head(out, m), w, RT)), w & 0xFFFF);
}
// "{} {}, 0x{:04X}({})": M, rt, imm16, rs
char* LoadStoreInstruction(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = field<4>(comma(put_reg(head(out, m), w, RT)), w & 0xFFFF);
    *out++ = '(';
    out = put_reg(out, w, RS);
    *out++ = ')';
    return out;
}
// "{} {}, {}, 0x{:02X}": M, rd, rt, sa
char* ShiftAmount(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RD)), w, RT);
    return field<2>(comma(out), shift(w, SA, 5));
}
// "{} {}, {}, {}": M, rd, rt, rs
char* ShiftRegister(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RD)), w, RT);
    return put_reg(comma(out), w, RS);
}
// "{} {}": M, rs
char* JumpTarget(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(head(out, m), w, RS);
}
// "{} {}, {}": M, rd, rs
char* JumpRegister(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(comma(put_reg(head(out, m), w, RD)), w, RS);
}
// "{} 0x{:05X}": M, code20
char* Special(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return field<5>(head(out, m), shift(w, 6, 20));
}
// "{} {}": M, rd
char* MoveFromHILO(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(head(out, m), w, RD);
}
// "{} {}": M, rs
char* MoveToHILO(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(head(out, m), w, RS);
}
// "{} {}, {}": M, rs, rt
char* DivMult(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(comma(put_reg(head(out, m), w, RS)), w, RT);
}
// "{} {}, {}, {}": M, rd, rs, rt
char* RegisterALU(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    out = put_reg(comma(put_reg(head(out, m), w, RD)), w, RS);
    return put_reg(comma(out), w, RT);
}
// "{} {}, {}": M, rt, rd (the coprocessor register is named from REGS too)
char* CoprocessorMove(char* out, std::string_view m, std::uint32_t w, DecodeState&) {
    return put_reg(comma(put_reg(head(out, m), w, RT)), w, RD);
}

// ---- The decode tree -------------------------------------------------------------------------
// Children come before their parents. Groups and the root print UNKNOWN when a field value has
// no child.

constexpr DecodeNode leaf(std::string_view m, Formatter f) {
    return DecodeNode(m, f, LEAF);
}

template <std::size_t N>
constexpr DecodeNode sparse(std::string_view m, Formatter f, FieldRule r,
                            const DecodeChild (&map)[N]) {
    return DecodeNode(m, f, r, map, N);
}

template <unsigned W, std::size_t N>
constexpr std::array<const DecodeNode*, (1u << W)> dense_index(const DecodeChild (&map)[N]) {
    std::array<const DecodeNode*, (1u << W)> index{};
    for (const DecodeChild& c : map) index[c.value] = &c.node;
    return index;
}

template <std::size_t N, std::size_t M>
constexpr DecodeNode group(FieldRule r, const DecodeChild (&map)[N],
                           const std::array<const DecodeNode*, M>& index) {
    return DecodeNode("unknown", Unknown, r, map, N, index.data());
}

// opcode 0, function code: SID
//        0     1     2     3     4     5     6     7
// 0x00  sll   -     srl   sra   sllv  -     srlv  srav
// 0x08  jr    jalr  -     -     sysc  brk   -     -
// 0x10  mfhi  mthi  mflo  mtlo  -     -     -     -
// 0x18  mult  multu div   divu  -     -     -     -
// 0x20  add   addu  sub   subu  and   or    xor   nor
// 0x28  -     -     slt   sltu  -     -     -     -
constexpr DecodeChild SLL_MAP[] = {{0, leaf("nop", Empty)}};  // only the all-zero word
constexpr DecodeChild SPECIAL_MAP[] = {
    {0, sparse("sll", ShiftAmount, ALLBITS, SLL_MAP)},
    {2, leaf("srl", ShiftAmount)},
    {3, leaf("sra", ShiftAmount)},
    {4, leaf("sllv", ShiftRegister)},
    {6, leaf("srlv", ShiftRegister)},
    {7, leaf("srav", ShiftRegister)},
    {8, leaf("jr", JumpTarget)},
    {9, leaf("jalr", JumpRegister)},
    {12, leaf("syscall", Special)},
    {13, leaf("break", Special)},
    {16, leaf("mfhi", MoveFromHILO)},
    {17, leaf("mthi", MoveToHILO)},
    {18, leaf("mflo", MoveFromHILO)},
    {19, leaf("mtlo", MoveToHILO)},
    {24, leaf("mult", DivMult)},
    {25, leaf("multu", DivMult)},
    {26, leaf("div", DivMult)},
    {27, leaf("divu", DivMult)},
    {32, leaf("add", RegisterALU)},
    {33, leaf("addu", RegisterALU)},
    {34, leaf("sub", RegisterALU)},
    {35, leaf("subu", RegisterALU)},
    {36, leaf("and", RegisterALU)},
    {37, leaf("or", RegisterALU)},
    {38, leaf("xor", RegisterALU)},
    {39, leaf("nor", RegisterALU)},
    {42, leaf("slt", RegisterALU)},
    {43, leaf("sltu", RegisterALU)},
};
constexpr auto SPECIAL_INDEX = dense_index<6>(SPECIAL_MAP);

// opcode 1, rt: BID
// 0x00 bltz, 0x01 bgez, 0x10 bltzal, 0x11 bgezal
constexpr DecodeChild BCOND_MAP[] = {
    {0, leaf("bltz", Bcond)},
    {1, leaf("bgez", Bcond)},
    {16, leaf("bltzal", Bcond)},
    {17, leaf("bgezal", Bcond)},
};
constexpr auto BCOND_INDEX = dense_index<5>(BCOND_MAP);

// opcode 16 (COP0): CO selects moves (rs: MVFUNC) or operations (low 25 bits: TLBID)
constexpr DecodeChild COP0_MOVE_MAP[] = {
    {0, leaf("mfc0", CoprocessorMove)},
    {4, leaf("mtc0", CoprocessorMove)},
};
constexpr auto COP0_MOVE_INDEX = dense_index<5>(COP0_MOVE_MAP);
constexpr DecodeChild COP0_OP_MAP[] = {
    {1, leaf("tlbr", Empty)}, {2, leaf("tlbwi", Empty)}, {6, leaf("tlbwr", Empty)},
    {8, leaf("tlbp", Empty)}, {16, leaf("rfe", Empty)},
};
constexpr DecodeChild COP0_MAP[] = {
    {0, group(MVFUNC, COP0_MOVE_MAP, COP0_MOVE_INDEX)},
    {1, sparse("unknown", Unknown, TLBID, COP0_OP_MAP)},
};
constexpr auto COP0_INDEX = dense_index<1>(COP0_MAP);

// opcode 18 (COP2, the GTE): CO selects moves (rs: MVFUNC) or a command
constexpr DecodeChild COP2_MOVE_MAP[] = {
    {0, leaf("mfc2", CoprocessorMove)},
    {2, leaf("cfc2", CoprocessorMove)},
    {4, leaf("mtc2", CoprocessorMove)},
    {6, leaf("ctc2", CoprocessorMove)},
};
constexpr auto COP2_MOVE_INDEX = dense_index<5>(COP2_MOVE_MAP);
constexpr DecodeChild COP2_MAP[] = {
    {0, group(MVFUNC, COP2_MOVE_MAP, COP2_MOVE_INDEX)},
    {1, leaf("cop2", COP)},
};
constexpr auto COP2_INDEX = dense_index<1>(COP2_MAP);

// Major opcode: OPCODE
//        0     1     2     3     4     5     6     7
// 0x00  spec  bcnd  j     jal   beq   bne   blez  bgtz
// 0x08  addi  addiu slti  sltiu andi  ori   xori  lui
// 0x10  cop0  -     cop2  -     -     -     -     -
// 0x20  lb    lh    lwl   lw    lbu   lhu   lwr   -
// 0x28  sb    sh    swl   sw    -     -     swr   -
// 0x30  -     -     lwc2  -     -     -     -     -
// 0x38  -     -     swc2  -     -     -     -     -
constexpr DecodeChild ROOT_MAP[] = {
    {0, group(SID, SPECIAL_MAP, SPECIAL_INDEX)},
    {1, group(BID, BCOND_MAP, BCOND_INDEX)},
    {2, leaf("j", JType)},
    {3, leaf("jal", JType)},
    {4, leaf("beq", BranchEqualFmt)},
    {5, leaf("bne", BranchEqualFmt)},
    {6, leaf("blez", BranchZeroFmt)},
    {7, leaf("bgtz", BranchZeroFmt)},
    {8, leaf("addi", ImmediateALU)},
    {9, leaf("addiu", ImmediateALU)},
    {10, leaf("slti", ImmediateALU)},
    {11, leaf("sltiu", ImmediateALU)},
    {12, leaf("andi", ImmediateALU)},
    {13, leaf("ori", ImmediateALU)},
    {14, leaf("xori", ImmediateALU)},
    {15, leaf("lui", ImmediateLUI)},
    {16, group(CO, COP0_MAP, COP0_INDEX)},
    {18, group(CO, COP2_MAP, COP2_INDEX)},
    {32, leaf("lb", LoadStoreInstruction)},
    {33, leaf("lh", LoadStoreInstruction)},
    {34, leaf("lwl", LoadStoreInstruction)},
    {35, leaf("lw", LoadStoreInstruction)},
    {36, leaf("lbu", LoadStoreInstruction)},
    {37, leaf("lhu", LoadStoreInstruction)},
    {38, leaf("lwr", LoadStoreInstruction)},
    {40, leaf("sb", LoadStoreInstruction)},
    {41, leaf("sh", LoadStoreInstruction)},
    {42, leaf("swl", LoadStoreInstruction)},
    {43, leaf("sw", LoadStoreInstruction)},
    {46, leaf("swr", LoadStoreInstruction)},
    {50, leaf("lwc2", LoadStoreInstruction)},
    {58, leaf("swc2", LoadStoreInstruction)},
};
constexpr auto ROOT_INDEX = dense_index<6>(ROOT_MAP);
constexpr DecodeNode ROOT = group(OPCODE, ROOT_MAP, ROOT_INDEX);

// ---- Checks of the table that hold at compile time -------------------------------------------

template <std::size_t N>
constexpr bool well_formed(const DecodeChild (&map)[N], FieldRule rule) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rule.width < 32 && map[i].value >= (std::uint64_t{1} << rule.width)) return false;
        if (i > 0 && map[i].value <= map[i - 1].value) return false;  // sorted, no repeats
        if (map[i].node.mnemonic.size() > 8) return false;
        if ((map[i].node.child_count == 0) != (map[i].node.rule.width == 0)) return false;
    }
    return true;
}
static_assert(well_formed(ROOT_MAP, OPCODE));
static_assert(well_formed(SPECIAL_MAP, SID));
static_assert(well_formed(BCOND_MAP, BID));
static_assert(well_formed(COP0_MAP, CO) && well_formed(COP0_MOVE_MAP, MVFUNC));
static_assert(well_formed(COP0_OP_MAP, TLBID));
static_assert(well_formed(COP2_MAP, CO) && well_formed(COP2_MOVE_MAP, MVFUNC));
static_assert(well_formed(SLL_MAP, ALLBITS));
static_assert(shift(0xFFFFFFFFu, ALLBITS) == 0xFFFFFFFFu && shift(0xFFFFFFFFu, LEAF) == 0);
static_assert(int_to_s16(0xFFE8) == -24 && int_to_s16(0x7FFF) == 0x7FFF);
static_assert(offset_to_addr(0x80010000, 0x1000FFFF) == 0x80010000);
static_assert(jump_target(0x80010000, 0x0C004006) == 0x80010018);

constexpr const DecodeNode* NOP_NODE = &SLL_MAP[0].node;

}  // namespace

const DecodeNode& itree() {
    return ROOT;
}

const DecodeNode& walk(std::uint32_t word) {
    const DecodeNode* node = &ROOT;
    while (const DecodeNode* next = node->child(shift(word, node->rule))) node = next;
    return *node;
}

namespace detail {

char* decode_walk(char* out, std::uint32_t word, DecodeState& state, NopStyle nop) {
    const DecodeNode& node = walk(word);
    std::string_view m = node.upper();
    if (&node == NOP_NODE && nop == NopStyle::noop) m = std::string_view(NOOP_TEXT, 4);
    return node.formatter(out, m, word, state);
}

namespace {
// The walk as far as the opcode and function fields decide it, done at compile time. A leaf reached
// that way is final whatever the other bits are, unless it is the "nop" special case under "sll".
constexpr ShortcutTable build_shortcuts() {
    ShortcutTable table{};
    for (std::uint32_t key = 0; key < table.size(); ++key) {
        const std::uint32_t probe = ((key & 0xFC0) << 20) | (key & 0x3F);
        const DecodeNode* node = ROOT.child(shift(probe, OPCODE));
        if (node && node->rule.shift == SID.shift && node->rule.width == SID.width) {
            node = node->child(shift(probe, SID));
        }
        if (node && node->child_count == 0 && node != NOP_NODE) table[key] = node;
    }
    return table;
}
constexpr ShortcutTable SHORTCUT_TABLE = build_shortcuts();
}  // namespace

const ShortcutTable& SHORTCUTS = SHORTCUT_TABLE;

}  // namespace detail

std::string decode(std::uint32_t word, DecodeState& state, NopStyle nop) {
    char buf[MAX_INSTRUCTION_TEXT];
    return {buf, decode(buf, word, state, nop)};
}

// ---- TargetSet -------------------------------------------------------------------------------

void TargetSet::normalize() const {
    if (sorted_) return;
    std::sort(items_.begin(), items_.end());
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
    sorted_ = true;
}

bool TargetSet::contains(std::int64_t target) const {
    normalize();
    return std::binary_search(items_.begin(), items_.end(), target);
}

std::size_t TargetSet::size() const {
    normalize();
    return items_.size();
}

}  // namespace korvelin
