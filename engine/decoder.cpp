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

constexpr DecodeNode leaf(std::string_view m, Form f) {
    return DecodeNode(m, f, LEAF);
}

template <std::size_t N>
constexpr DecodeNode sparse(std::string_view m, Form f, FieldRule r, const DecodeChild (&map)[N]) {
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
    return DecodeNode("unknown", Form::Unknown, r, map, N, index.data());
}

// opcode 0, function code: SID
//        0     1     2     3     4     5     6     7
// 0x00  sll   -     srl   sra   sllv  -     srlv  srav
// 0x08  jr    jalr  -     -     sysc  brk   -     -
// 0x10  mfhi  mthi  mflo  mtlo  -     -     -     -
// 0x18  mult  multu div   divu  -     -     -     -
// 0x20  add   addu  sub   subu  and   or    xor   nor
// 0x28  -     -     slt   sltu  -     -     -     -
constexpr DecodeChild SLL_MAP[] = {{0, leaf("nop", Form::Empty)}};  // only the all-zero word
constexpr DecodeChild SPECIAL_MAP[] = {
    {0, sparse("sll", Form::ShiftAmount, ALLBITS, SLL_MAP)},
    {2, leaf("srl", Form::ShiftAmount)},
    {3, leaf("sra", Form::ShiftAmount)},
    {4, leaf("sllv", Form::ShiftRegister)},
    {6, leaf("srlv", Form::ShiftRegister)},
    {7, leaf("srav", Form::ShiftRegister)},
    {8, leaf("jr", Form::JumpTarget)},
    {9, leaf("jalr", Form::JumpRegister)},
    {12, leaf("syscall", Form::Special)},
    {13, leaf("break", Form::Special)},
    {16, leaf("mfhi", Form::MoveFromHILO)},
    {17, leaf("mthi", Form::MoveToHILO)},
    {18, leaf("mflo", Form::MoveFromHILO)},
    {19, leaf("mtlo", Form::MoveToHILO)},
    {24, leaf("mult", Form::DivMult)},
    {25, leaf("multu", Form::DivMult)},
    {26, leaf("div", Form::DivMult)},
    {27, leaf("divu", Form::DivMult)},
    {32, leaf("add", Form::RegisterALU)},
    {33, leaf("addu", Form::RegisterALU)},
    {34, leaf("sub", Form::RegisterALU)},
    {35, leaf("subu", Form::RegisterALU)},
    {36, leaf("and", Form::RegisterALU)},
    {37, leaf("or", Form::RegisterALU)},
    {38, leaf("xor", Form::RegisterALU)},
    {39, leaf("nor", Form::RegisterALU)},
    {42, leaf("slt", Form::RegisterALU)},
    {43, leaf("sltu", Form::RegisterALU)},
};
constexpr auto SPECIAL_INDEX = dense_index<6>(SPECIAL_MAP);

// opcode 1, rt: BID
// 0x00 bltz, 0x01 bgez, 0x10 bltzal, 0x11 bgezal
constexpr DecodeChild BCOND_MAP[] = {
    {0, leaf("bltz", Form::Bcond)},
    {1, leaf("bgez", Form::Bcond)},
    {16, leaf("bltzal", Form::Bcond)},
    {17, leaf("bgezal", Form::Bcond)},
};
constexpr auto BCOND_INDEX = dense_index<5>(BCOND_MAP);

// opcode 16 (COP0): CO selects moves (rs: MVFUNC) or operations (low 25 bits: TLBID)
constexpr DecodeChild COP0_MOVE_MAP[] = {
    {0, leaf("mfc0", Form::CoprocessorMove)},
    {4, leaf("mtc0", Form::CoprocessorMove)},
};
constexpr auto COP0_MOVE_INDEX = dense_index<5>(COP0_MOVE_MAP);
constexpr DecodeChild COP0_OP_MAP[] = {
    {1, leaf("tlbr", Form::Empty)},  {2, leaf("tlbwi", Form::Empty)},
    {6, leaf("tlbwr", Form::Empty)}, {8, leaf("tlbp", Form::Empty)},
    {16, leaf("rfe", Form::Empty)},
};
constexpr DecodeChild COP0_MAP[] = {
    {0, group(MVFUNC, COP0_MOVE_MAP, COP0_MOVE_INDEX)},
    {1, sparse("unknown", Form::Unknown, TLBID, COP0_OP_MAP)},
};
constexpr auto COP0_INDEX = dense_index<1>(COP0_MAP);

// opcode 18 (COP2, the GTE): CO selects moves (rs: MVFUNC) or a command
constexpr DecodeChild COP2_MOVE_MAP[] = {
    {0, leaf("mfc2", Form::CoprocessorMove)},
    {2, leaf("cfc2", Form::CoprocessorMove)},
    {4, leaf("mtc2", Form::CoprocessorMove)},
    {6, leaf("ctc2", Form::CoprocessorMove)},
};
constexpr auto COP2_MOVE_INDEX = dense_index<5>(COP2_MOVE_MAP);
constexpr DecodeChild COP2_MAP[] = {
    {0, group(MVFUNC, COP2_MOVE_MAP, COP2_MOVE_INDEX)},
    {1, leaf("cop2", Form::COP)},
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
    {2, leaf("j", Form::JType)},
    {3, leaf("jal", Form::JType)},
    {4, leaf("beq", Form::BranchEqualFmt)},
    {5, leaf("bne", Form::BranchEqualFmt)},
    {6, leaf("blez", Form::BranchZeroFmt)},
    {7, leaf("bgtz", Form::BranchZeroFmt)},
    {8, leaf("addi", Form::ImmediateALU)},
    {9, leaf("addiu", Form::ImmediateALU)},
    {10, leaf("slti", Form::ImmediateALU)},
    {11, leaf("sltiu", Form::ImmediateALU)},
    {12, leaf("andi", Form::ImmediateALU)},
    {13, leaf("ori", Form::ImmediateALU)},
    {14, leaf("xori", Form::ImmediateALU)},
    {15, leaf("lui", Form::ImmediateLUI)},
    {16, group(CO, COP0_MAP, COP0_INDEX)},
    {18, group(CO, COP2_MAP, COP2_INDEX)},
    {32, leaf("lb", Form::LoadStoreInstruction)},
    {33, leaf("lh", Form::LoadStoreInstruction)},
    {34, leaf("lwl", Form::LoadStoreInstruction)},
    {35, leaf("lw", Form::LoadStoreInstruction)},
    {36, leaf("lbu", Form::LoadStoreInstruction)},
    {37, leaf("lhu", Form::LoadStoreInstruction)},
    {38, leaf("lwr", Form::LoadStoreInstruction)},
    {40, leaf("sb", Form::LoadStoreInstruction)},
    {41, leaf("sh", Form::LoadStoreInstruction)},
    {42, leaf("swl", Form::LoadStoreInstruction)},
    {43, leaf("sw", Form::LoadStoreInstruction)},
    {46, leaf("swr", Form::LoadStoreInstruction)},
    {50, leaf("lwc2", Form::LoadStoreInstruction)},
    {58, leaf("swc2", Form::LoadStoreInstruction)},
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
static_assert(shift(0xFFFFFFFFu, ALLBITS) == 0xFFFFFFFFu && shift(0xFFFFFFFFu, LEAF) == 0);
static_assert(int_to_s16(0xFFE8) == -24 && int_to_s16(0x7FFF) == 0x7FFF);
static_assert(offset_to_addr(0x80010000, 0x1000FFFF) == 0x80010000);
static_assert(jump_target(0x80010000, 0x0C004006) == 0x80010018);

constexpr const DecodeNode* NOP_NODE = &SLL_MAP[0].node;

}  // namespace

const DecodeNode& itree() {
    return ROOT;
}

namespace {

constexpr const DecodeNode& walk_from(const DecodeNode& from, std::uint32_t word) {
    const DecodeNode* node = &from;
    while (const DecodeNode* next = node->child(shift(word, node->rule))) node = next;
    return *node;
}

// Where the walk gets using only the opcode field and, in a group selected by the function
// code, that field too.
constexpr const DecodeNode* shortcut(std::uint32_t op, std::uint32_t fn) {
    const std::uint32_t probe = (op << 26) | fn;
    const DecodeNode* node = ROOT.child(shift(probe, OPCODE));
    if (!node) return &ROOT;
    if (node->rule == SID) {
        if (const DecodeNode* next = node->child(shift(probe, SID))) return next;
    }
    return node;
}

// The bits of a word that a shortcut is chosen by: the major opcode and the function code.
constexpr std::uint32_t SHORTCUT_BITS = 0xFC00003Fu;
constexpr bool within_shortcut(FieldRule r) {
    const std::uint64_t mask = ((std::uint64_t{1} << r.width) - 1) << r.shift;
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
            if (node->child(shift(probe, node->rule))) throw "shortcut stops short";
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

constexpr std::array<detail::ReferenceRule, 64> build_reference_rules() {
    std::array<detail::ReferenceRule, 64> rules{};
    for (std::uint32_t op = 0; op < 64; ++op) {
        for (std::uint32_t rt = 0; rt < 32; ++rt) {
            const std::uint32_t probe = (op << 26) | (rt << 16);
            const DecodeNode& node = walk_from(ROOT, probe);
            const FormReference ref = reference_of(node.formatter, probe, 0);
            if (!ref.any) continue;
            rules[op].rt_refers |= 1u << rt;
            if (ref.call) rules[op].rt_calls |= 1u << rt;
            rules[op].jump = node.formatter == Form::JType;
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
    return target_kind(a.formatter) == target_kind(b.formatter) &&
           formatter_of(a.formatter).call == formatter_of(b.formatter).call;
}
constexpr bool uniform_below(const DecodeNode& top, const DecodeNode& node) {
    if (!same_reference(top, node)) return false;
    for (const DecodeChild& c : node.child_map())
        if (!uniform_below(top, c.node)) return false;
    return true;
}
constexpr bool referring_by_opcode_and_rt(const DecodeNode& node) {
    const std::uint64_t mask = ((std::uint64_t{1} << node.rule.width) - 1) << node.rule.shift;
    if ((mask & ~std::uint64_t{REFERENCE_BITS}) != 0 && !uniform_below(node, node)) return false;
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
    return format(node.formatter, out, m, length, word, pc, names);
}

char* render_hooked(char* out, std::uint64_t mnemonic, unsigned length, std::uint32_t w,
                    std::int64_t pc, const RunNames& names) {
    if (char* end = names.hook(out, w, pc, names)) return end;
    // Declined: the template of the word's own form.
    return format(walk_from(ROOT, w).formatter, out, mnemonic, length, w, pc, names);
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
    const Form form = detail::run_form(detail::SHORTCUTS.entries[i].formatter, names.hooked_forms);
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
