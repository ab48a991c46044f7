#include "detail/label_pass.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detail/decode.hpp"

namespace korvelin::detail {
namespace {

// Referring words come in two kinds, as the reference rules tell: plain branches, which refer
// for every rt, call for none and whose target is relative to their own address, and the rest.
// Each kind is sifted out of a block by a range of major opcodes.
struct OpcodeRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool holds(std::uint32_t word) const { return field::opcode(word) - first < count; }
};
struct Sieve {
    OpcodeRange branches;  // plain branches only
    OpcodeRange others;    // every other referring opcode, and maybe some plain branches
};

Sieve sieve_of(const std::array<ReferenceRule, 64>& rules) {
    const auto plain = [&](std::uint32_t op) {
        return rules[op].rt_refers == ~0u && rules[op].rt_calls == 0 && !rules[op].jump;
    };
    Sieve sieve;
    std::uint32_t op = 0;
    while (op < 64 && !plain(op)) ++op;
    sieve.branches.first = op;
    while (op < 64 && plain(op)) ++op;
    sieve.branches.count = op - sieve.branches.first;
    std::uint64_t rest = REFERRING_OPCODES;
    if (sieve.branches.count != 0)
        rest &=
            ~(((std::uint64_t{2} << (op - 1)) - 1) >> sieve.branches.first << sieve.branches.first);
    if (rest != 0) {
        sieve.others.first = static_cast<std::uint32_t>(std::countr_zero(rest));
        sieve.others.count =
            static_cast<std::uint32_t>(64 - std::countl_zero(rest)) - sieve.others.first;
    }
    return sieve;
}

// The words of a block of up to 64 of each kind, as bits.
struct Candidates {
    std::uint64_t branches = 0;
    std::uint64_t others = 0;
};

[[gnu::always_inline]] inline Candidates sift(const std::uint8_t* block, std::size_t n,
                                              const Sieve& sieve) {
    Candidates c;
#if defined(__SSE2__)
    if (n == 64) {
        // Sixteen words per step, by their top bytes: a word is of a kind when its top byte
        // less the kind's first is at most its last, compared as unsigned bytes. Against the
        // scalar loop below for every block, measured: 1.4 ns per word in a labelled run (12.6 ns
        // against 14.0 ns), 1.5 ns in PSIG, 2026-12-18.
        const auto first = [](const OpcodeRange& r) {
            return _mm_set1_epi8(static_cast<char>(r.first << 2));
        };
        const auto last = [](const OpcodeRange& r) {
            return _mm_set1_epi8(static_cast<char>((r.count << 2) - 1));
        };
        const __m128i zero = _mm_setzero_si128();
        const __m128i branch_first = first(sieve.branches);
        const __m128i branch_last = last(sieve.branches);
        const __m128i other_first = first(sieve.others);
        const __m128i other_last = last(sieve.others);
        for (std::size_t j = 0; j < 64; j += 16) {
            __m128i v[4];
            for (std::size_t k = 0; k < 4; ++k) {
                std::memcpy(&v[k], block + 4 * (j + 4 * k), 16);  // little-endian, as the host
                v[k] = _mm_srli_epi32(v[k], 24);
            }
            const __m128i top =
                _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
            const __m128i branch =
                _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(top, branch_first), branch_last), zero);
            const __m128i other =
                _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(top, other_first), other_last), zero);
            c.branches |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(branch))} << j;
            c.others |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(other))} << j;
        }
        // A kind of no opcodes matched every top byte above.
        if (sieve.branches.count == 0) c.branches = 0;
        if (sieve.others.count == 0) c.others = 0;
        return c;
    }
#endif
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t w = word_at(block + 4 * j);
        c.branches |= std::uint64_t{sieve.branches.holds(w)} << j;
        c.others |= std::uint64_t{sieve.others.holds(w)} << j;
    }
    return c;
}

// A branch's offset in bytes, as the 64-bit two's complement of its sign-extended field.
inline std::uint64_t offset_of(std::uint32_t word) {
    return static_cast<std::uint64_t>(int_to_s16(word) * 4);
}

// Marks the target of every reference in the range, and the called ones. MARK_SHIFT is the marks'.
template <unsigned MARK_SHIFT>
[[gnu::noinline]] void mark_targets(LabelMarks& labels, const std::uint8_t* first_word,
                                    std::size_t words) {
    const auto& rules = REFERENCE_RULES;
    static const Sieve sieve = sieve_of(rules);
    // Locals, so that they stay in registers across the stores to the maps.
    const std::int64_t base = labels.base;
    const std::uint64_t span = labels.span;
    std::uint64_t* const targets = labels.targets.data();
    std::uint64_t* const calls = labels.calls.data();
    // Chosen with masks where there is no pattern to predict: whether a word refers, to a
    // call, to a target in the range. What is not kept is marked at span, then cleared.
    for (std::size_t first = 0; first < words; first += 64) {
        const std::uint8_t* block = first_word + 4 * first;
        const Candidates c = sift(block, std::min<std::size_t>(64, words - first), sieve);
        const std::uint64_t own = 4 * first + 4;  // the delay slot's position of word 0
        for (std::uint64_t b = c.branches; b; b &= b - 1) {
            const auto j = static_cast<std::size_t>(std::countr_zero(b));
            const std::uint32_t w = word_at(block + 4 * j);
            const std::uint64_t pos = own + 4 * j + offset_of(w);
            const std::uint64_t at = (pos < span ? pos : span) >> MARK_SHIFT;
            targets[at / 64] |= std::uint64_t{1} << (at % 64);
        }
        for (std::uint64_t o = c.others & ~c.branches; o; o &= o - 1) {
            const auto j = static_cast<std::size_t>(std::countr_zero(o));
            const std::uint32_t w = word_at(block + 4 * j);
            const ReferenceRule& rule = rules[field::opcode(w)];
            const unsigned rt = field::rt(w);
            const std::uint64_t branch = own + 4 * j + offset_of(w);
            const auto pc = add_wrap(base, static_cast<std::int64_t>(own - 4 + 4 * j));
            const auto jump = static_cast<std::uint64_t>(sub_wrap(jump_target(pc, w), base));
            const std::uint64_t is_jump = std::uint64_t{0} - rule.jump;
            const std::uint64_t pos = branch ^ ((branch ^ jump) & is_jump);
            const std::uint64_t kept =
                std::uint64_t{0} - (((rule.rt_refers >> rt) & 1) & std::uint64_t{pos < span});
            const std::uint64_t at = (span ^ ((span ^ pos) & kept)) >> MARK_SHIFT;
            targets[at / 64] |= std::uint64_t{1} << (at % 64);
            calls[at / 64] |= std::uint64_t{(rule.rt_calls >> rt) & 1} << (at % 64);
        }
    }
    labels.targets.reset(span >> MARK_SHIFT);
    labels.calls.reset(span >> MARK_SHIFT);
}

}  // namespace

void find_labels(LabelMarks& labels, const std::uint8_t* first_word, std::size_t words) {
    if (labels.mark_shift == 2)
        mark_targets<2>(labels, first_word, words);
    else
        mark_targets<0>(labels, first_word, words);
}

void mark_symbols(LabelMarks& labels, std::span<const Symbol> symbols) {
    const std::uint64_t step = std::uint64_t{1} << labels.mark_shift;
    for (const Symbol& s : symbols) {
        const auto pos = static_cast<std::uint64_t>(sub_wrap(s.address, labels.base));
        if (pos >= labels.span || pos % step != 0) continue;
        labels.targets.set(pos >> labels.mark_shift);
        if (s.kind == SymbolKind::function) labels.calls.set(pos >> labels.mark_shift);
    }
}

}  // namespace korvelin::detail
