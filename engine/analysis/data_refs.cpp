#include "data_refs.hpp"

#include <array>

#include <fmt/format.h>

#include "detail/data_lines.hpp"
#include "detail/decode.hpp"
#include "find_structure.hpp"
#include "flow_refs.hpp"
#include "instruction_facts.hpp"
#include "io_ports.hpp"
#include "symbols.hpp"

namespace korvelin {
namespace {

// How an instruction completes the address of a pair whose hi its rs holds: ADDIU and every
// load and store add the sign-extended immediate, ORI puts it in the low half. ADDI, which
// traps on overflow, is not taken: compilers do not build addresses with it.
enum class Pairs : std::uint8_t { none, add, low_half };

Pairs pairing(const RowFacts& x) {
    if (x.access != Access::none) return Pairs::add;
    if (x.arithmetic == Arithmetic::add && x.immediate == Immediate::sign && !x.overflow_trap)
        return Pairs::add;
    if (x.arithmetic == Arithmetic::bitwise_or && x.immediate == Immediate::zero)
        return Pairs::low_half;
    return Pairs::none;
}

std::uint32_t completed(std::uint32_t hi, std::uint32_t word, Pairs how) {
    if (how == Pairs::low_half) return hi | field::imm16(word);
    return hi + static_cast<std::uint32_t>(field::simm16(word));  // modulo 2^32
}

}  // namespace

std::vector<DataRef> find_data_refs(std::span<const std::uint8_t> code,
                                    const std::function<bool(std::size_t)>& label_before,
                                    std::optional<std::uint32_t> word_before) {
    std::vector<DataRef> refs;
    std::array<std::uint32_t, 32> hi{};
    std::uint32_t live = 0;  // bit r: register r holds hi[r]
    // Bit k: the run ends k words on, after the delay slot of a branch or jump; every one ends
    // it, one in the delay slot of another too. The first word may be the delay slot of the
    // word before.
    unsigned ends = word_before && row_facts(*word_before).delay_slot ? 2 : 0;
    const std::size_t words = code.size() / 4;
    for (std::size_t i = 0; i < words; ++i) {
        if ((ends & 1) || (live != 0 && label_before(i))) live = 0;
        ends >>= 1;
        // The row's facts alone, found inline: the scan looks at a few of every word.
        const std::uint32_t word = word_at(code.data() + 4 * i);
        const RowFacts& x = detail::row_of(word).node->facts;
        const Pairs how = pairing(x);
        const unsigned rs = field::rs(word);
        if (how != Pairs::none && ((live >> rs) & 1))
            refs.push_back({i, completed(hi[rs], word, how)});
        live &= ~registers_of(x.writes, word);
        if (x.arithmetic == Arithmetic::upper) {
            const unsigned rt = field::rt(word);
            hi[rt] = field::imm16(word) << 16;
            live |= (std::uint32_t{1} << rt) & ~std::uint32_t{1};  // never the zero register
        }
        if (x.delay_slot) ends |= 2;
        // SYSCALL, BREAK and a word that is no instruction end the run after them.
        if (x.flow == ControlFlow::trap || x.flow == ControlFlow::system_call || x.no_instruction)
            live = 0;
    }
    return refs;
}

std::string data_ref_comment(std::uint32_t address, const SymbolTable* symbols) {
    const Symbol* s = symbols ? symbols->find(address) : nullptr;
    // A map's name that is the address's generated name shows no more than the generated labels
    // do, so that an emitted map read back gives the same comments.
    if (s && !is_generated_name(s->name, address))
        return fmt::format("0x{:08X} {}", address, s->name);
    const std::string port = ps1::io_port_name(address);
    if (!port.empty()) return fmt::format("0x{:08X} {}", address, port);
    return fmt::format("0x{:08X}", address);
}

namespace {

// With the run's structure: the string at an address of the range, quoted, after the comment.
void add_string(std::string& text, std::uint32_t address, const RunWords& words) {
    const analysis::ProgramStructure& s = *words.structure;
    const analysis::DataRegion* r = s.data_at(address);
    if (!r || r->kind != analysis::DataKind::string) return;
    const auto at = static_cast<std::size_t>(sub_wrap(address, words.first_pc));
    const auto region_end =
        static_cast<std::size_t>(sub_wrap(add_wrap(r->start, r->size), words.first_pc));
    const auto bytes = words.bytes.first(region_end);
    const std::size_t length = analysis::string_length(bytes, at);
    if (length == 0) return;
    text += " \"";
    detail::put_quoted(text, bytes.subspan(at, length));
    text += '"';
}

// The gp-relative addresses of the code: LW/SW/... off(gp) and ADDIU rt, gp, off.
void add_gp_refs(const RunWords& words, std::vector<LineComment>& comments) {
    const analysis::ProgramStructure& s = *words.structure;
    constexpr unsigned GP = 28;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::int64_t pc = add_wrap(words.first_pc, 4 * static_cast<std::int64_t>(i));
        const InstructionFacts f = facts_of(words.word(i));
        std::int16_t offset = 0;
        if (f.memory.kind != Access::none && f.memory.base == GP) {
            offset = f.memory.offset;
        } else if ((f.word >> 26) == 9 && ((f.word >> 21) & 31) == GP) {
            offset = static_cast<std::int16_t>(f.word & 0xFFFF);
        } else {
            continue;
        }
        if (!s.is_code(pc)) continue;
        const std::uint32_t address = *s.gp + static_cast<std::uint32_t>(std::int32_t{offset});
        std::string text = data_ref_comment(address, words.symbols);
        add_string(text, address, words);
        comments.push_back({i, std::move(text)});
    }
}

}  // namespace

void add_data_ref_comments(const RunWords& words, std::vector<LineComment>& comments) {
    if (words.structure) {
        // Along the control flow of the functions found, code only.
        for (const analysis::FlowRef& r : analysis::find_flow_refs(words.bytes, *words.structure)) {
            std::string text = data_ref_comment(r.address, words.symbols);
            add_string(text, r.address, words);
            comments.push_back({r.index, std::move(text)});
        }
        if (words.structure->gp) add_gp_refs(words, comments);
        return;
    }
    for (const DataRef& r : find_data_refs(words.bytes, words.label_before, words.word_before))
        comments.push_back({r.index, data_ref_comment(r.address, words.symbols)});
}

}  // namespace korvelin
