#include "decoder.hpp"

#include <algorithm>
#include <cstring>

#include "detail/decode.hpp"

namespace korvelin {
namespace {

// The all-zero word's mnemonic in the PSIG-compatible listing.
constexpr std::string_view NOOP_TEXT = "NOOP";

// ---- The decode tree -------------------------------------------------------------------------
// Children come before their parents. Groups and the root print UNKNOWN when a field value has
// no child.

constexpr DecodeNode leaf(std::string_view m, OperandForm f, RowFacts x) {
    return DecodeNode(m, f, x, LEAF);
}

template <std::size_t N>
constexpr DecodeNode sparse(std::string_view m, OperandForm f, RowFacts x, FieldRule r,
                            const DecodeChild (&map)[N]) {
    return DecodeNode(m, f, x, r, map, N);
}

template <unsigned W, std::size_t N>
constexpr std::array<const DecodeNode*, (1u << W)> dense_index(const DecodeChild (&map)[N]) {
    std::array<const DecodeNode*, (1u << W)> index{};
    for (const DecodeChild& c : map) index[c.value] = &c.node;
    return index;
}

// The facts of the root, the groups and the other nodes that name no instruction: the walk
// stops there on a word that is none.
constexpr RowFacts NO_INSTRUCTION{.no_instruction = true};

template <std::size_t N, std::size_t M>
constexpr DecodeNode group(FieldRule r, const DecodeChild (&map)[N],
                           const std::array<const DecodeNode*, M>& index) {
    return DecodeNode("unknown", OperandForm::Unknown, NO_INSTRUCTION, r, map, N, index.data());
}

// ---- The facts of the rows -------------------------------------------------------------------
// One per kind of instruction; the rows below name them.

constexpr std::uint8_t RS = FIELD_RS, RT = FIELD_RT, RD = FIELD_RD, RA = FIELD_RA, HI = FIELD_HI,
                       LO = FIELD_LO;

constexpr RowFacts NOTHING{};
constexpr RowFacts SHIFT{.reads = RT, .writes = RD};
constexpr RowFacts SHIFT_VARIABLE{.reads = RS | RT, .writes = RD};
constexpr RowFacts ALU{.reads = RS | RT, .writes = RD};
constexpr RowFacts ALU_ADD{.reads = RS | RT, .writes = RD, .arithmetic = Arithmetic::add};
constexpr RowFacts ALU_OR{.reads = RS | RT, .writes = RD, .arithmetic = Arithmetic::bitwise_or};
constexpr RowFacts ALU_TRAPPING{.reads = RS | RT, .writes = RD, .overflow_trap = true};
constexpr RowFacts MOVE_FROM_HI{.reads = HI, .writes = RD};
constexpr RowFacts MOVE_FROM_LO{.reads = LO, .writes = RD};
constexpr RowFacts MOVE_TO_HI{.reads = RS, .writes = HI};
constexpr RowFacts MOVE_TO_LO{.reads = RS, .writes = LO};
constexpr RowFacts MULTIPLY{.reads = RS | RT, .writes = HI | LO};

constexpr RowFacts JUMP_REGISTER{
    .reads = RS, .flow = ControlFlow::register_jump, .target = TargetRule::reg, .delay_slot = true};
constexpr RowFacts CALL_REGISTER{.reads = RS,
                                 .writes = RD,
                                 .flow = ControlFlow::call,
                                 .target = TargetRule::reg,
                                 .delay_slot = true,
                                 .links = true};
constexpr RowFacts SYSTEM_CALL{.flow = ControlFlow::system_call};
constexpr RowFacts TRAP{.flow = ControlFlow::trap};

constexpr RowFacts JUMP{
    .flow = ControlFlow::jump, .target = TargetRule::region, .delay_slot = true};
constexpr RowFacts CALL{.writes = RA,
                        .flow = ControlFlow::call,
                        .target = TargetRule::region,
                        .delay_slot = true,
                        .links = true};
constexpr RowFacts branch(std::uint8_t reads, Condition condition) {
    return {.reads = reads,
            .flow = ControlFlow::branch,
            .target = TargetRule::relative,
            .condition = condition,
            .delay_slot = true};
}
constexpr RowFacts branch_and_link(Condition condition) {
    return {.reads = RS,
            .writes = RA,
            .flow = ControlFlow::call,
            .target = TargetRule::relative,
            .condition = condition,
            .delay_slot = true,
            .links = true};
}

constexpr RowFacts IMMEDIATE_ADD{
    .reads = RS, .writes = RT, .immediate = Immediate::sign, .arithmetic = Arithmetic::add};
constexpr RowFacts IMMEDIATE_ADD_TRAPPING{.reads = RS,
                                          .writes = RT,
                                          .immediate = Immediate::sign,
                                          .arithmetic = Arithmetic::add,
                                          .overflow_trap = true};
constexpr RowFacts IMMEDIATE_SIGNED{.reads = RS, .writes = RT, .immediate = Immediate::sign};
constexpr RowFacts IMMEDIATE_LOGIC{.reads = RS, .writes = RT, .immediate = Immediate::zero};
constexpr RowFacts IMMEDIATE_OR{
    .reads = RS, .writes = RT, .immediate = Immediate::zero, .arithmetic = Arithmetic::bitwise_or};
constexpr RowFacts LOAD_UPPER{
    .writes = RT, .immediate = Immediate::upper, .arithmetic = Arithmetic::upper};

constexpr RowFacts load(std::uint8_t width, Extension extension) {
    return {.reads = RS,
            .writes = RT,
            .access = Access::load,
            .width = width,
            .extension = extension,
            .immediate = Immediate::sign};
}
constexpr RowFacts store(std::uint8_t width) {
    return {
        .reads = RS | RT, .access = Access::store, .width = width, .immediate = Immediate::sign};
}
// LWL and LWR merge the bytes they load into rt, so they read it too.
constexpr RowFacts LOAD_UNALIGNED{.reads = RS | RT,
                                  .writes = RT,
                                  .access = Access::load,
                                  .width = 4,
                                  .unaligned = true,
                                  .immediate = Immediate::sign};
constexpr RowFacts STORE_UNALIGNED{.reads = RS | RT,
                                   .access = Access::store,
                                   .width = 4,
                                   .unaligned = true,
                                   .immediate = Immediate::sign};
constexpr RowFacts LOAD_COPROCESSOR{.reads = RS,
                                    .cop_writes = CopField::rt,
                                    .access = Access::load,
                                    .width = 4,
                                    .immediate = Immediate::sign};
constexpr RowFacts STORE_COPROCESSOR{.reads = RS,
                                     .cop_reads = CopField::rt,
                                     .access = Access::store,
                                     .width = 4,
                                     .immediate = Immediate::sign};

constexpr RowFacts MOVE_FROM_COPROCESSOR{.writes = RT, .cop_reads = CopField::rd};
constexpr RowFacts MOVE_TO_COPROCESSOR{.reads = RT, .cop_writes = CopField::rd};
// COP0 operations and GTE commands work on the coprocessor's own registers only.
constexpr RowFacts COPROCESSOR_OPERATION{};

// opcode 0, function code: SID
//        0     1     2     3     4     5     6     7
// 0x00  sll   -     srl   sra   sllv  -     srlv  srav
// 0x08  jr    jalr  -     -     sysc  brk   -     -
// 0x10  mfhi  mthi  mflo  mtlo  -     -     -     -
// 0x18  mult  multu div   divu  -     -     -     -
// 0x20  add   addu  sub   subu  and   or    xor   nor
// 0x28  -     -     slt   sltu  -     -     -     -
constexpr DecodeChild SLL_MAP[] = {{0, leaf("nop", OperandForm::Empty, NOTHING)}};  // the zero word
constexpr DecodeChild SPECIAL_MAP[] = {
    {0, sparse("sll", OperandForm::ShiftAmount, SHIFT, ALLBITS, SLL_MAP)},
    {2, leaf("srl", OperandForm::ShiftAmount, SHIFT)},
    {3, leaf("sra", OperandForm::ShiftAmount, SHIFT)},
    {4, leaf("sllv", OperandForm::ShiftRegister, SHIFT_VARIABLE)},
    {6, leaf("srlv", OperandForm::ShiftRegister, SHIFT_VARIABLE)},
    {7, leaf("srav", OperandForm::ShiftRegister, SHIFT_VARIABLE)},
    {8, leaf("jr", OperandForm::JumpTarget, JUMP_REGISTER)},
    {9, leaf("jalr", OperandForm::JumpRegister, CALL_REGISTER)},
    {12, leaf("syscall", OperandForm::Special, SYSTEM_CALL)},
    {13, leaf("break", OperandForm::Special, TRAP)},
    {16, leaf("mfhi", OperandForm::MoveFromHILO, MOVE_FROM_HI)},
    {17, leaf("mthi", OperandForm::MoveToHILO, MOVE_TO_HI)},
    {18, leaf("mflo", OperandForm::MoveFromHILO, MOVE_FROM_LO)},
    {19, leaf("mtlo", OperandForm::MoveToHILO, MOVE_TO_LO)},
    {24, leaf("mult", OperandForm::DivMult, MULTIPLY)},
    {25, leaf("multu", OperandForm::DivMult, MULTIPLY)},
    {26, leaf("div", OperandForm::DivMult, MULTIPLY)},
    {27, leaf("divu", OperandForm::DivMult, MULTIPLY)},
    {32, leaf("add", OperandForm::RegisterALU, ALU_TRAPPING)},
    {33, leaf("addu", OperandForm::RegisterALU, ALU_ADD)},
    {34, leaf("sub", OperandForm::RegisterALU, ALU_TRAPPING)},
    {35, leaf("subu", OperandForm::RegisterALU, ALU)},
    {36, leaf("and", OperandForm::RegisterALU, ALU)},
    {37, leaf("or", OperandForm::RegisterALU, ALU_OR)},
    {38, leaf("xor", OperandForm::RegisterALU, ALU)},
    {39, leaf("nor", OperandForm::RegisterALU, ALU)},
    {42, leaf("slt", OperandForm::RegisterALU, ALU)},
    {43, leaf("sltu", OperandForm::RegisterALU, ALU)},
};
constexpr auto SPECIAL_INDEX = dense_index<6>(SPECIAL_MAP);

// opcode 1, rt: BID
// 0x00 bltz, 0x01 bgez, 0x10 bltzal, 0x11 bgezal
constexpr DecodeChild BCOND_MAP[] = {
    {0, leaf("bltz", OperandForm::Bcond, branch(RS, Condition::less_than_zero))},
    {1, leaf("bgez", OperandForm::Bcond, branch(RS, Condition::at_least_zero))},
    {16, leaf("bltzal", OperandForm::Bcond, branch_and_link(Condition::less_than_zero))},
    {17, leaf("bgezal", OperandForm::Bcond, branch_and_link(Condition::at_least_zero))},
};
constexpr auto BCOND_INDEX = dense_index<5>(BCOND_MAP);

// opcode 16 (COP0): CO selects moves (rs: MVFUNC) or operations (low 25 bits: TLBID)
constexpr DecodeChild COP0_MOVE_MAP[] = {
    {0, leaf("mfc0", OperandForm::CoprocessorMove, MOVE_FROM_COPROCESSOR)},
    {4, leaf("mtc0", OperandForm::CoprocessorMove, MOVE_TO_COPROCESSOR)},
};
constexpr auto COP0_MOVE_INDEX = dense_index<5>(COP0_MOVE_MAP);
constexpr DecodeChild COP0_OP_MAP[] = {
    {1, leaf("tlbr", OperandForm::Empty, COPROCESSOR_OPERATION)},
    {2, leaf("tlbwi", OperandForm::Empty, COPROCESSOR_OPERATION)},
    {6, leaf("tlbwr", OperandForm::Empty, COPROCESSOR_OPERATION)},
    {8, leaf("tlbp", OperandForm::Empty, COPROCESSOR_OPERATION)},
    {16, leaf("rfe", OperandForm::Empty, COPROCESSOR_OPERATION)},
};
constexpr DecodeChild COP0_MAP[] = {
    {0, group(MVFUNC, COP0_MOVE_MAP, COP0_MOVE_INDEX)},
    {1, sparse("unknown", OperandForm::Unknown, NO_INSTRUCTION, TLBID, COP0_OP_MAP)},
};
constexpr auto COP0_INDEX = dense_index<1>(COP0_MAP);

// opcode 18 (COP2, the GTE): CO selects moves (rs: MVFUNC) or a command
constexpr DecodeChild COP2_MOVE_MAP[] = {
    {0, leaf("mfc2", OperandForm::CoprocessorMove, MOVE_FROM_COPROCESSOR)},
    {2, leaf("cfc2", OperandForm::CoprocessorMove, MOVE_FROM_COPROCESSOR)},
    {4, leaf("mtc2", OperandForm::CoprocessorMove, MOVE_TO_COPROCESSOR)},
    {6, leaf("ctc2", OperandForm::CoprocessorMove, MOVE_TO_COPROCESSOR)},
};
constexpr auto COP2_MOVE_INDEX = dense_index<5>(COP2_MOVE_MAP);
constexpr DecodeChild COP2_MAP[] = {
    {0, group(MVFUNC, COP2_MOVE_MAP, COP2_MOVE_INDEX)},
    {1, leaf("cop2", OperandForm::COP, COPROCESSOR_OPERATION)},
};
constexpr auto COP2_INDEX = dense_index<1>(COP2_MAP);

// Major opcode: OPCODE
//        0     1     2     3     4     5     6     7
// 0x00  SPCL  bcnd  j     jal   beq   bne   blez  bgtz
// 0x08  addi  addiu slti  sltiu andi  ori   xori  lui
// 0x10  cop0  -     cop2  -     -     -     -     -
// 0x20  lb    lh    lwl   lw    lbu   lhu   lwr   -
// 0x28  sb    sh    swl   sw    -     -     swr   -
// 0x30  -     -     lwc2  -     -     -     -     -
// 0x38  -     -     swc2  -     -     -     -     -
constexpr DecodeChild ROOT_MAP[] = {
    {0, group(SID, SPECIAL_MAP, SPECIAL_INDEX)},
    {1, group(BID, BCOND_MAP, BCOND_INDEX)},
    {2, leaf("j", OperandForm::JType, JUMP)},
    {3, leaf("jal", OperandForm::JType, CALL)},
    {4, leaf("beq", OperandForm::BranchEqualFmt, branch(RS | RT, Condition::equal))},
    {5, leaf("bne", OperandForm::BranchEqualFmt, branch(RS | RT, Condition::not_equal))},
    {6, leaf("blez", OperandForm::BranchZeroFmt, branch(RS, Condition::at_most_zero))},
    {7, leaf("bgtz", OperandForm::BranchZeroFmt, branch(RS, Condition::greater_than_zero))},
    {8, leaf("addi", OperandForm::ImmediateALU, IMMEDIATE_ADD_TRAPPING)},
    {9, leaf("addiu", OperandForm::ImmediateALU, IMMEDIATE_ADD)},
    {10, leaf("slti", OperandForm::ImmediateALU, IMMEDIATE_SIGNED)},
    {11, leaf("sltiu", OperandForm::ImmediateALU, IMMEDIATE_SIGNED)},
    {12, leaf("andi", OperandForm::ImmediateALU, IMMEDIATE_LOGIC)},
    {13, leaf("ori", OperandForm::ImmediateALU, IMMEDIATE_OR)},
    {14, leaf("xori", OperandForm::ImmediateALU, IMMEDIATE_LOGIC)},
    {15, leaf("lui", OperandForm::ImmediateLUI, LOAD_UPPER)},
    {16, group(CO, COP0_MAP, COP0_INDEX)},
    {18, group(CO, COP2_MAP, COP2_INDEX)},
    {32, leaf("lb", OperandForm::LoadStoreInstruction, load(1, Extension::sign))},
    {33, leaf("lh", OperandForm::LoadStoreInstruction, load(2, Extension::sign))},
    {34, leaf("lwl", OperandForm::LoadStoreInstruction, LOAD_UNALIGNED)},
    {35, leaf("lw", OperandForm::LoadStoreInstruction, load(4, Extension::none))},
    {36, leaf("lbu", OperandForm::LoadStoreInstruction, load(1, Extension::zero))},
    {37, leaf("lhu", OperandForm::LoadStoreInstruction, load(2, Extension::zero))},
    {38, leaf("lwr", OperandForm::LoadStoreInstruction, LOAD_UNALIGNED)},
    {40, leaf("sb", OperandForm::LoadStoreInstruction, store(1))},
    {41, leaf("sh", OperandForm::LoadStoreInstruction, store(2))},
    {42, leaf("swl", OperandForm::LoadStoreInstruction, STORE_UNALIGNED)},
    {43, leaf("sw", OperandForm::LoadStoreInstruction, store(4))},
    {46, leaf("swr", OperandForm::LoadStoreInstruction, STORE_UNALIGNED)},
    {50, leaf("lwc2", OperandForm::LoadStoreInstruction, LOAD_COPROCESSOR)},
    {58, leaf("swc2", OperandForm::LoadStoreInstruction, STORE_COPROCESSOR)},
};
constexpr auto ROOT_INDEX = dense_index<6>(ROOT_MAP);
constexpr DecodeNode ROOT = group(OPCODE, ROOT_MAP, ROOT_INDEX);

// ---- Checks of the table that hold at compile time -------------------------------------------

template <std::size_t N>
constexpr bool well_formed(const DecodeChild (&map)[N], FieldRule rule) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rule.width < 32 && map[i].value >= (std::uint64_t{1} << rule.width)) return false;
        if (i > 0 && map[i].value <= map[i - 1].value) return false;  // sorted, no repeats
        if (map[i].node.mnemonic.size() > 7) return false;            // room for the blank after it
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
static_assert(field_value(0xFFFFFFFFu, ALLBITS) == 0xFFFFFFFFu &&
              field_value(0xFFFFFFFFu, LEAF) == 0);
static_assert(int_to_s16(0xFFE8) == -24 && int_to_s16(0x7FFF) == 0x7FFF);
static_assert(offset_to_addr(0x80010000, 0x1000FFFF) == 0x80010000);
static_assert(jump_target(0x80010000, 0x0C004006) == 0x80010018);

constexpr const DecodeNode* NOP_NODE = &SLL_MAP[0].node;

// ---- Checks of the facts, row by row ---------------------------------------------------------

// The register fields among a form's operands, as RegisterField bits (a coprocessor register
// counts as the field that names it).
constexpr std::uint8_t operand_fields(OperandForm form) {
    std::uint8_t fields = 0;
    const Formatter& f = formatter_of(form);
    for (std::size_t k = 0; k < f.arg_count; ++k) {
        const Arg a = f.args[k];
        if (a == Arg::rs) fields |= FIELD_RS;
        if (a == Arg::rt || a == Arg::mem_rt) fields |= FIELD_RT;
        if (a == Arg::rd || a == Arg::cop_rd) fields |= FIELD_RD;
    }
    return fields;
}
constexpr std::uint8_t field_of(CopField f) {
    return f == CopField::rt ? FIELD_RT : f == CopField::rd ? FIELD_RD : 0;
}
constexpr bool has_imm16(OperandForm form) {
    for (const Arg a : formatter_of(form).args)
        if (a == Arg::imm16) return true;
    return false;
}

// Whether a row's facts agree with each other and with its form.
constexpr bool sound(const DecodeNode& node) {
    const RowFacts& x = node.facts;
    const ControlFlow flow = x.flow;
    const bool transfers = flow == ControlFlow::branch || flow == ControlFlow::jump ||
                           flow == ControlFlow::call || flow == ControlFlow::register_jump;
    const std::uint8_t named = FIELD_RS | FIELD_RT | FIELD_RD;
    if (flow == ControlFlow::ret) return false;                // only a word is a return: JR ra
    if (x.delay_slot != transfers) return false;               // a delay slot iff a branch or jump
    if (x.links != (flow == ControlFlow::call)) return false;  // a link iff a call
    if (x.links && (x.writes & (FIELD_RA | FIELD_RD)) == 0) return false;
    if ((x.target != TargetRule::none) != transfers) return false;
    if (flow == ControlFlow::register_jump && x.target != TargetRule::reg) return false;
    if (x.target == TargetRule::reg && (x.reads & FIELD_RS) == 0) return false;
    if (flow == ControlFlow::branch && x.target != TargetRule::relative) return false;
    if (flow == ControlFlow::jump && x.target != TargetRule::region) return false;
    if ((x.condition != Condition::none) != (x.target == TargetRule::relative)) return false;
    // The target agrees with the form's.
    const TargetKind kind = target_kind(node.formatter);
    if ((kind == TargetKind::branch) != (x.target == TargetRule::relative)) return false;
    if ((kind == TargetKind::jump) != (x.target == TargetRule::region)) return false;
    // Memory: a load or a store, never both (one enum), of 1, 2 or 4 bytes at rs + offset.
    if ((x.access == Access::none) != (x.width == 0)) return false;
    if (x.width != 0 && x.width != 1 && x.width != 2 && x.width != 4) return false;
    if (x.access != Access::none && ((x.reads & FIELD_RS) == 0 || x.immediate != Immediate::sign ||
                                     node.formatter != OperandForm::LoadStoreInstruction))
        return false;
    if (x.access == Access::store && (x.writes != 0 || x.cop_writes != CopField::none))
        return false;
    if (x.access == Access::load && (x.writes & FIELD_RT) == 0 && x.cop_writes != CopField::rt)
        return false;
    if (x.extension != Extension::none && (x.access != Access::load || x.width == 4)) return false;
    if (x.unaligned && x.width != 4) return false;
    // Every register operand is read or written, and only those.
    const std::uint8_t cop = field_of(x.cop_reads) | field_of(x.cop_writes);
    if ((((x.reads | x.writes) & named) & cop) != 0) return false;
    if ((((x.reads | x.writes) & named) | cop) != operand_fields(node.formatter)) return false;
    // The immediate.
    if ((x.immediate != Immediate::none) != has_imm16(node.formatter)) return false;
    if ((x.arithmetic == Arithmetic::upper) != (x.immediate == Immediate::upper)) return false;
    if (x.overflow_trap && x.writes == 0) return false;
    return true;
}

// Calls f(node, mask, value) on every row below `node`, whose words match (w & mask) == value.
template <typename F>
constexpr void for_each_row(const DecodeNode& node, std::uint32_t mask, std::uint32_t value,
                            F&& f) {
    if (node.mnemonic != "unknown") f(node, mask, value);
    for (const DecodeChild& c : node.child_map())
        for_each_row(c.node, mask | mask_of(node.rule),
                     value | static_cast<std::uint32_t>(std::uint64_t{c.value} << node.rule.lsb),
                     f);
}

static_assert([] {
    bool ok = true;
    for_each_row(ROOT, 0, 0, [&](const DecodeNode& node, std::uint32_t, std::uint32_t) {
        ok = ok && sound(node);
    });
    return ok;
}());

// A group names no instruction and has no other fact; a row names one.
constexpr bool groups_without_facts(const DecodeNode& node) {
    if ((node.mnemonic == "unknown") != (node.facts == NO_INSTRUCTION)) return false;
    if (node.mnemonic != "unknown" && node.facts.no_instruction) return false;
    for (const DecodeChild& c : node.child_map())
        if (!groups_without_facts(c.node)) return false;
    return true;
}
static_assert(groups_without_facts(ROOT));

constexpr std::size_t ROW_COUNT = [] {
    std::size_t n = 0;
    for_each_row(ROOT, 0, 0, [&](const DecodeNode&, std::uint32_t, std::uint32_t) { ++n; });
    return n;
}();

constexpr std::array<DecodeRow, ROW_COUNT> ROWS = [] {
    std::array<DecodeRow, ROW_COUNT> rows{};
    std::size_t n = 0;
    for_each_row(ROOT, 0, 0, [&](const DecodeNode& node, std::uint32_t mask, std::uint32_t value) {
        rows[n++] = {&node, node.mnemonic, mask, value};
    });
    return rows;
}();

// The bits of the rules on the way from `from` to `to`, when `to` lies below it; else ~0 with
// found false.
constexpr std::uint32_t path_bits(const DecodeNode& from, const DecodeNode* to, bool& found) {
    if (&from == to) {
        found = true;
        return 0;
    }
    for (const DecodeChild& c : from.child_map()) {
        const std::uint32_t below = path_bits(c.node, to, found);
        if (found) return below | mask_of(from.rule);
    }
    return 0;
}

}  // namespace

const DecodeNode& itree() {
    return ROOT;
}

std::span<const DecodeRow> decode_rows() {
    return ROWS;
}

namespace {

constexpr const DecodeNode& walk_from(const DecodeNode& from, std::uint32_t word) {
    const DecodeNode* node = &from;
    while (const DecodeNode* next = node->child(field_value(word, node->rule))) node = next;
    return *node;
}

// Where the walk gets using only the opcode field and, in a group selected by the function
// code, that field too.
constexpr const DecodeNode* shortcut(std::uint32_t op, std::uint32_t fn) {
    const std::uint32_t probe = (op << 26) | fn;
    const DecodeNode* node = ROOT.child(field_value(probe, OPCODE));
    if (!node) return &ROOT;
    if (node->rule == SID) {
        if (const DecodeNode* next = node->child(field_value(probe, SID))) return next;
    }
    return node;
}

// The bits of a word that a shortcut is chosen by: the major opcode and the function code.
constexpr std::uint32_t SHORTCUT_BITS = 0xFC00003Fu;
constexpr bool within_shortcut(FieldRule r) {
    const std::uint64_t mask = ((std::uint64_t{1} << r.width) - 1) << r.lsb;
    return (mask & ~std::uint64_t{SHORTCUT_BITS}) == 0;
}

constexpr detail::ShortcutTable build_shortcuts() {
    detail::ShortcutTable table{};
    std::size_t count = 0;
    auto add = [&](const DecodeNode& node, std::uint64_t upper, std::size_t length) {
        if (count == table.entries.size()) throw "shortcut table too small";
        table.entries[count] = {upper, static_cast<std::uint8_t>(length), node.formatter,
                                node.child_count != 0};  // settled by fill() below
        table.nodes[count] = &node;
        bool found = false;
        table.selected[count] = path_bits(ROOT, &node, found);
        return static_cast<std::uint8_t>(count++);
    };
    auto entry_for = [&](const DecodeNode& node) {
        for (std::size_t i = 0; i < count; ++i) {
            if (table.nodes[i] == &node) return static_cast<std::uint8_t>(i);
        }
        return add(node, detail::pack8(node.upper(), true), node.mnemonic.size());
    };
    auto fill = [&](std::uint32_t op, std::uint32_t fn) {
        const std::uint32_t probe = (op << 26) | fn;
        const DecodeNode* node = shortcut(op, fn);
        const std::uint8_t i = entry_for(*node);
        if (node->rule == ALLBITS && node->child_count == 1 &&
            node->children[0].node.child_count == 0) {
            // A node that matches one whole word: only "sll", whose child takes the zero word.
            const DecodeNode& leaf = node->children[0].node;
            if (probe != 0 || node->children[0].value != 0 || &leaf != NOP_NODE)
                throw "only the all-zero word is matched whole";
            table.entries[i].walk_on = false;
            table.zero_entry = {entry_for(leaf), add(leaf, detail::pack8(NOOP_TEXT, true), 4)};
        } else if (within_shortcut(node->rule)) {
            // The two fields alone say where the walk stops: here, as nothing below matches.
            if (node->child(field_value(probe, node->rule))) throw "shortcut stops short";
            table.entries[i].walk_on = false;
        }
        return i;
    };
    // The function code matters only under a group selected by it; elsewhere one entry serves
    // all 64 function codes of an opcode (and the table builds in few steps).
    for (std::uint32_t op = 0; op < 64; ++op) {
        const DecodeNode* group = ROOT.child(op);
        const bool by_function = group && group->rule == SID;
        const std::uint8_t same = by_function ? 0 : fill(op, 0);
        for (std::uint32_t fn = 0; fn < 64; ++fn) {
            table.index[detail::shortcut_index(op << 26 | fn)] = by_function ? fill(op, fn) : same;
        }
    }
    return table;
}

// The target a row refers to for the label pass: one known from the word, a branch's or a
// jump's; a register jump's is not.
constexpr TargetRule reference_rule(const RowFacts& facts) {
    return facts.target == TargetRule::reg ? TargetRule::none : facts.target;
}

constexpr std::array<detail::ReferenceRule, 64> build_reference_rules() {
    std::array<detail::ReferenceRule, 64> rules{};
    for (std::uint32_t op = 0; op < 64; ++op) {
        for (std::uint32_t rt = 0; rt < 32; ++rt) {
            const std::uint32_t probe = (op << 26) | (rt << 16);
            const RowFacts& facts = walk_from(ROOT, probe).facts;
            const TargetRule rule = reference_rule(facts);
            if (rule == TargetRule::none) continue;
            rules[op].rt_refers |= 1u << rt;
            if (facts.links) rules[op].rt_calls |= 1u << rt;
            rules[op].jump = rule == TargetRule::region;
        }
    }
    return rules;
}
constexpr std::array<detail::ReferenceRule, 64> REFERENCE_RULE_TABLE = build_reference_rules();

// The label pass relies on two facts of the tree, checked here so that a tree that breaks them
// does not build.
//
// 1. Whether and how a word refers to a target follows from its opcode and rt fields alone:
//    every node that selects its child by other bits has the same kind of reference (none, a
//    branch, a jump, with the same call rule) in all of its subtree, itself included, as a
//    value without a child stops the walk on it.
constexpr std::uint32_t REFERENCE_BITS = 0xFC1F0000u;  // opcode and rt
constexpr bool same_reference(const DecodeNode& a, const DecodeNode& b) {
    const TargetRule rule = reference_rule(a.facts);
    return rule == reference_rule(b.facts) &&
           (rule == TargetRule::none || a.facts.links == b.facts.links);
}
constexpr bool uniform_below(const DecodeNode& top, const DecodeNode& node) {
    if (!same_reference(top, node)) return false;
    for (const DecodeChild& c : node.child_map())
        if (!uniform_below(top, c.node)) return false;
    return true;
}
constexpr bool referring_by_opcode_and_rt(const DecodeNode& node) {
    if ((mask_of(node.rule) & ~REFERENCE_BITS) != 0 && !uniform_below(node, node)) return false;
    for (const DecodeChild& c : node.child_map())
        if (!referring_by_opcode_and_rt(c.node)) return false;
    return true;
}
static_assert(referring_by_opcode_and_rt(ROOT));

// 2. The plain branches (every rt refers, none calls, the target is relative) take one
//    contiguous run of opcodes, which the label pass sifts out of a block by one range test.
constexpr bool plain_branch(const detail::ReferenceRule& r) {
    return r.rt_refers == ~0u && r.rt_calls == 0 && !r.jump;
}
static_assert([] {
    std::size_t runs = 0;
    for (std::size_t op = 0; op < 64; ++op)
        if (plain_branch(REFERENCE_RULE_TABLE[op]) &&
            (op == 0 || !plain_branch(REFERENCE_RULE_TABLE[op - 1])))
            ++runs;
    return runs == 1;
}());

}  // namespace

const DecodeNode& walk(std::uint32_t word) {
    return walk_from(ROOT, word);
}

namespace detail {

constexpr ShortcutTable SHORTCUTS = build_shortcuts();
const std::array<ReferenceRule, 64>& REFERENCE_RULES = REFERENCE_RULE_TABLE;
constexpr std::uint64_t referring_opcodes() {
    std::uint64_t bits = 0;
    for (std::size_t op = 0; op < 64; ++op) {
        if (REFERENCE_RULE_TABLE[op].rt_refers) bits |= std::uint64_t{1} << op;
    }
    return bits;
}
constexpr std::uint64_t REFERRING_OPCODE_BITS = referring_opcodes();
const std::uint64_t& REFERRING_OPCODES = REFERRING_OPCODE_BITS;

char* decode_from(char* out, std::uint32_t word, const DecodeNode& from, std::int64_t pc,
                  const RunNames& names) {
    const DecodeNode& node = walk_from(from, word);
    if (names.hooked_forms & form_bit(node.formatter)) {
        if (char* end = names.hook(out, word, pc, names)) return end;
    }
    std::uint64_t m = pack8(node.upper(), true);
    unsigned length = static_cast<unsigned>(node.mnemonic.size());
    if (&node == NOP_NODE && names.nop == NopStyle::noop) {
        m = pack8(NOOP_TEXT, true);
        length = static_cast<unsigned>(NOOP_TEXT.size());
    }
    return render_form(node.formatter, out, m, length, word, pc, names);
}

char* render_hooked(char* out, std::uint64_t mnemonic, unsigned length, std::uint32_t w,
                    std::int64_t pc, const RunNames& names) {
    if (char* end = names.hook(out, w, pc, names)) return end;
    // Declined: the template of the word's own form.
    return render_form(walk_from(ROOT, w).formatter, out, mnemonic, length, w, pc, names);
}

EntryForms entry_forms(std::uint32_t hooked_forms) {
    EntryForms forms{};
    for (std::size_t i = 0; i < forms.size(); ++i)
        forms[i] = run_form(SHORTCUTS.entries[i].formatter, hooked_forms);
    return forms;
}

char* render_wide(char* out, const Template& t, std::uint32_t w, std::int64_t target,
                  const RunNames& names) {
    for (const Slot& s : t.operands) {
        if (s.len == 0) continue;
        std::memcpy(out, &s.sep, 2);
        out += s.sep_len;
        if (!s.number) {
            std::size_t cls = class_of<RegPick::gpr>(w);
            if (s.pick == RegPick::cop_move) cls = class_of<RegPick::cop_move>(w);
            if (s.pick == RegPick::memory) cls = class_of<RegPick::memory>(w);
            out = put_register(out, names.registers->classes[cls][(w >> s.reg_lsb) & 31]);
            continue;
        }
        // Only a target can be this wide.
        out = put_target(out, target_prefix(target, names.targets), target);
    }
    std::memcpy(out, &t.suffix, 2);
    return out + t.suffix_len;
}

}  // namespace detail

std::string decode_text(std::uint32_t word, std::int64_t pc, NopStyle nop, const RunNames& names) {
    char buf[MAX_INSTRUCTION_TEXT + MAX_NAME_LENGTH];  // room for a name from a symbol table
    RunNames with_nop = names;
    with_nop.nop = nop;
    const std::size_t i = detail::shortcut_of(word, nop);
    const OperandForm form =
        detail::run_form(detail::SHORTCUTS.entries[i].formatter, names.hooked_forms);
    return {buf, detail::decode_entry(buf, word, i, form, pc, with_nop)};
}

std::string decode(std::uint32_t word, DecodeState& state, NopStyle nop, const RunNames& names) {
    std::string text = decode_text(word, state.pc, nop, names);
    if (const FormReference ref = detail::reference_in(word, state.pc); ref.any) {
        state.labels.push_back({state.pc, ref.target});
        if (ref.call) state.bjal_set.insert(ref.target);
    }
    return text;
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
