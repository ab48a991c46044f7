#include "data_refs.hpp"

#include <array>

#include <fmt/format.h>

#include "symbols.hpp"

namespace korvelin {
namespace {

// What an instruction does to the pairing: the register it writes, whether it starts or
// completes a pair, and whether the straight run goes on after it.
enum class Writes : std::uint8_t { none, rt, rd, ra };
enum class Pairs : std::uint8_t { none, sets_hi, add, low_half };
enum class Flow : std::uint8_t { straight, branch, ends };

// Bits [at, at + width) of an instruction word.
constexpr unsigned field(std::uint32_t word, unsigned at, unsigned width) {
    return (word >> at) & ((1u << width) - 1);
}

struct Effect {
    Writes writes = Writes::none;
    Pairs pairs = Pairs::none;
    Flow flow = Flow::straight;
};

constexpr Effect NONE{};
constexpr Effect WRITES_RT{Writes::rt};
constexpr Effect WRITES_RD{Writes::rd};
constexpr Effect BRANCH{Writes::none, Pairs::none, Flow::branch};
constexpr Effect LINK_BRANCH{Writes::ra, Pairs::none, Flow::branch};
constexpr Effect ENDS{Writes::none, Pairs::none, Flow::ends};
constexpr Effect LOAD{Writes::rt, Pairs::add};
constexpr Effect STORE{Writes::none, Pairs::add};  // also LWC2: it loads a GTE register

struct Row {
    std::uint8_t code;
    Effect effect;
};

template <std::size_t N>
constexpr std::array<Effect, 64> table(const Row (&rows)[N]) {
    std::array<Effect, 64> t{};
    t.fill(ENDS);  // a word that is no instruction ends the run
    for (const Row& r : rows) t[r.code] = r.effect;
    return t;
}

// Major opcode (0, 1, 16 and 18 are read further below)
//        0     1     2     3     4     5     6     7
// 0x00  SPCL  bcnd  j     jal   beq   bne   blez  bgtz
// 0x08  addi  addiu slti  sltiu andi  ori   xori  lui
// 0x20  lb    lh    lwl   lw    lbu   lhu   lwr   -
// 0x28  sb    sh    swl   sw    -     -     swr   -
// 0x30  -     -     lwc2  -     -     -     -     -
// 0x38  -     -     swc2  -     -     -     -     -
constexpr Row OPCODE_ROWS[] = {
    {2, BRANCH},     {3, LINK_BRANCH},
    {4, BRANCH},     {5, BRANCH},
    {6, BRANCH},     {7, BRANCH},
    {8, WRITES_RT},  {9, {Writes::rt, Pairs::add}},
    {10, WRITES_RT}, {11, WRITES_RT},
    {12, WRITES_RT}, {13, {Writes::rt, Pairs::low_half}},
    {14, WRITES_RT}, {15, {Writes::rt, Pairs::sets_hi}},
    {32, LOAD},      {33, LOAD},
    {34, LOAD},      {35, LOAD},
    {36, LOAD},      {37, LOAD},
    {38, LOAD},      {40, STORE},
    {41, STORE},     {42, STORE},
    {43, STORE},     {46, STORE},
    {50, STORE},     {58, STORE},
};
constexpr auto OPCODE_EFFECTS = table(OPCODE_ROWS);

// opcode 0, function code
//        0     1     2     3     4     5     6     7
// 0x00  sll   -     srl   sra   sllv  -     srlv  srav
// 0x08  jr    jalr  -     -     sysc  brk   -     -
// 0x10  mfhi  mthi  mflo  mtlo  -     -     -     -
// 0x18  mult  multu div   divu  -     -     -     -
// 0x20  add   addu  sub   subu  and   or    xor   nor
// 0x28  -     -     slt   sltu  -     -     -     -
constexpr Row SPECIAL_ROWS[] = {
    {0, WRITES_RD},  {2, WRITES_RD},  {3, WRITES_RD},  {4, WRITES_RD},
    {6, WRITES_RD},  {7, WRITES_RD},  {8, BRANCH},     {9, {Writes::rd, Pairs::none, Flow::branch}},
    {12, ENDS},      {13, ENDS},      {16, WRITES_RD}, {17, NONE},
    {18, WRITES_RD}, {19, NONE},      {24, NONE},      {25, NONE},
    {26, NONE},      {27, NONE},      {32, WRITES_RD}, {33, WRITES_RD},
    {34, WRITES_RD}, {35, WRITES_RD}, {36, WRITES_RD}, {37, WRITES_RD},
    {38, WRITES_RD}, {39, WRITES_RD}, {42, WRITES_RD}, {43, WRITES_RD},
};
constexpr auto SPECIAL_EFFECTS = table(SPECIAL_ROWS);

// opcode 1, rt: bltz, bgez, and the linking bltzal, bgezal
Effect regimm_effect(unsigned rt) {
    if (rt == 0 || rt == 1) return BRANCH;
    if (rt == 16 || rt == 17) return LINK_BRANCH;
    return ENDS;
}

// opcodes 16 (COP0) and 18 (COP2), rs: moves from the coprocessor write rt (mfc0, mfc2,
// cfc2); moves to it and its operations (rs >= 16) touch no general register.
Effect cop_effect(unsigned opcode, unsigned rs) {
    if (rs >= 16 || rs == 4) return NONE;
    if (rs == 0) return WRITES_RT;
    if (opcode == 18 && rs == 2) return WRITES_RT;
    if (opcode == 18 && rs == 6) return NONE;
    return ENDS;
}

Effect effect_of(std::uint32_t word) {
    const unsigned opcode = word >> 26;
    switch (opcode) {
        case 0:
            return SPECIAL_EFFECTS[word & 63];
        case 1:
            return regimm_effect(field(word, 16, 5));
        case 16:
        case 18:
            return cop_effect(opcode, field(word, 21, 5));
        default:
            return OPCODE_EFFECTS[opcode];
    }
}

unsigned written_register(std::uint32_t word, Writes w) {
    switch (w) {
        case Writes::rt:
            return field(word, 16, 5);
        case Writes::rd:
            return field(word, 11, 5);
        case Writes::ra:
            return 31;
        case Writes::none:
            break;
    }
    return 0;  // the zero register: writing it changes nothing
}

std::uint32_t completed(std::uint32_t hi, std::uint32_t word, Pairs how) {
    const std::uint32_t lo = word & 0xFFFF;
    if (how == Pairs::low_half) return hi | lo;
    return hi + static_cast<std::uint32_t>(static_cast<std::int16_t>(lo));  // modulo 2^32
}

}  // namespace

std::vector<DataRef> find_data_refs(std::span<const std::uint8_t> code,
                                    const std::function<bool(std::size_t)>& label_before) {
    constexpr std::size_t NO_END = static_cast<std::size_t>(-1);
    std::vector<DataRef> refs;
    std::array<std::uint32_t, 32> hi{};
    std::uint32_t live = 0;  // bit r: register r holds hi[r]
    std::size_t run_end = NO_END;
    const std::size_t words = code.size() / 4;
    for (std::size_t i = 0; i < words; ++i) {
        if (i == run_end || (live != 0 && label_before(i))) live = 0;
        const std::uint32_t word = word_at(code.data() + 4 * i);
        const Effect e = effect_of(word);
        const unsigned rs = field(word, 21, 5);
        if ((e.pairs == Pairs::add || e.pairs == Pairs::low_half) && ((live >> rs) & 1)) {
            refs.push_back({i, completed(hi[rs], word, e.pairs)});
        }
        live &= ~(std::uint32_t{1} << written_register(word, e.writes));
        if (e.pairs == Pairs::sets_hi) {
            const unsigned rt = field(word, 16, 5);
            hi[rt] = (word & 0xFFFF) << 16;
            live |= (std::uint32_t{1} << rt) & ~std::uint32_t{1};  // never the zero register
        }
        if (e.flow == Flow::branch) run_end = i + 2;
        if (e.flow == Flow::ends) live = 0;
    }
    return refs;
}

std::string data_ref_comment(std::uint32_t address, const SymbolTable* symbols) {
    const Symbol* s = symbols ? symbols->find(address) : nullptr;
    // A map's name that is the address's generated name shows no more than the generated labels
    // do, so that an emitted map read back gives the same comments.
    if (s && !is_generated_name(s->name, address))
        return fmt::format("0x{:08X} {}", address, s->name);
    return fmt::format("0x{:08X}", address);
}

Annotator data_ref_annotator(const SymbolTable* symbols) {
    return [symbols](const RunWords& words, std::vector<LineComment>& comments) {
        for (const DataRef& r : find_data_refs(words.bytes, words.label_before))
            comments.push_back({r.index, data_ref_comment(r.address, symbols)});
    };
}

}  // namespace korvelin
