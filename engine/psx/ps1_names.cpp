/*
 * Recognises GTE commands in COP2 words and writes them as text, driven by the command table. The
 * table is checked and turned into a 64-slot index at compile time, so a lookup at run time is one
 * array read and a few mask tests. gte_command() decides whether a word names a command; the
 * ignored-bits and text functions both go through it and so agree on which words count.
 */
#include "ps1_names.hpp"

#include <cstring>

namespace korvelin::ps1 {
namespace {

constexpr std::uint32_t COMMAND_BITS = 0x1FFFFFF;  // the low 25 bits of "COP2 imm25"
constexpr std::uint32_t COP2_IMM25 = 0x25;         // bits 31-25: 0100101b
constexpr std::uint32_t REAL_NUMBER = 0x3F;
constexpr std::uint32_t ALWAYS_ZERO = 0x1800 | 0x3C0;  // bits 12-11 and 9-6
constexpr std::uint32_t FAKE_NUMBER = 0x1F00000;       // bits 24-20
// The bits a word may differ in from its command's reference word.
constexpr std::uint32_t IGNORABLE = FAKE_NUMBER | GTE_SF | GTE_MVMVA | GTE_LM;
// A change to the masks that leaves one of the 25 command bits in no group stops the build here.
static_assert((IGNORABLE | ALWAYS_ZERO | REAL_NUMBER) == COMMAND_BITS);

constexpr bool well_formed_commands() {
    for (std::size_t i = 0; i < GTE_COMMANDS.size(); ++i) {
        const GteCommand& c = GTE_COMMANDS[i];
        if ((c.word & ~COMMAND_BITS) != 0 || (c.word & ALWAYS_ZERO) != 0) return false;
        if ((c.reads & ~std::uint32_t{GTE_SF | GTE_MVMVA | GTE_LM}) != 0) return false;
        if ((c.word & GTE_MVMVA) != 0) return false;  // only MVMVA reads them, and it has none
        // Strictly rising real numbers also keep two rows from landing in one slot of
        // build_index(), where the later would replace the earlier.
        if (i > 0 && (c.word & REAL_NUMBER) <= (GTE_COMMANDS[i - 1].word & REAL_NUMBER))
            return false;  // sorted by real number, no repeats
    }
    return true;
}
static_assert(well_formed_commands());

// Slots that no row fills stay nullptr, which gte_command() takes as no such command.
constexpr std::array<const GteCommand*, 64> build_index() {
    std::array<const GteCommand*, 64> index{};
    for (const GteCommand& c : GTE_COMMANDS) index[c.word & REAL_NUMBER] = &c;
    return index;
}
constexpr std::array<const GteCommand*, 64> BY_REAL_NUMBER = build_index();

char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// ", key=value" after the first field, "key=value" after the mnemonic's blank.
char* put_field(char* out, bool first, std::string_view key, std::string_view value) {
    out = put(out, first ? " " : ", ");
    out = put(out, key);
    *out++ = '=';
    return put(out, value);
}

std::string_view flag(std::uint32_t word, std::uint32_t bit) {
    return (word & bit) != 0 ? "1" : "0";
}

}  // namespace

const GteCommand* gte_command(std::uint32_t word) {
    if ((word >> 25) != COP2_IMM25) return nullptr;
    const GteCommand* c = BY_REAL_NUMBER[word & REAL_NUMBER];
    if (c == nullptr || (word & ALWAYS_ZERO) != 0) return nullptr;
    // The reads test comes first: a command that does not read mx is still named whatever bits
    // 18-17 hold.
    if ((c->reads & GTE_MX) != 0 && MVMVA_MATRICES[(word >> 17) & 3].empty()) return nullptr;
    return c;
}

// For 0x4A080001 the command is RTPS, 0x0180001: the XOR gives 0x4A100000, IGNORABLE drops the
// opcode bits, and 0x100000 from the fake number is left. Bits the command reads are masked out,
// as the text already shows them.
std::uint32_t gte_ignored_bits(std::uint32_t word) {
    const GteCommand* c = gte_command(word);
    return c ? (word ^ c->word) & IGNORABLE & ~c->reads : 0;
}

char* put_gte_command(char* out, std::uint32_t word) {
    const GteCommand* c = gte_command(word);
    if (c == nullptr) return nullptr;
    out = put(out, c->mnemonic);
    bool first = true;
    if ((c->reads & GTE_SF) != 0) {
        out = put_field(out, first, "sf", flag(word, GTE_SF));
        first = false;
    }
    if ((c->reads & GTE_MVMVA) != 0) {
        out = put_field(out, first, "mx", MVMVA_MATRICES[(word >> 17) & 3]);
        out = put_field(out, false, "v", MVMVA_VECTORS[(word >> 15) & 3]);
        out = put_field(out, false, "cv", MVMVA_TRANSLATIONS[(word >> 13) & 3]);
        first = false;
    }
    if ((c->reads & GTE_LM) != 0) out = put_field(out, first, "lm", flag(word, GTE_LM));
    return out;
}

std::optional<std::string> gte_command_text(std::uint32_t word) {
    char buf[MAX_GTE_TEXT];
    char* end = put_gte_command(buf, word);
    if (end == nullptr) return std::nullopt;
    // put_gte_command() writes no terminating zero, so the end pointer sets the length.
    return std::string(buf, end);
}

}  // namespace korvelin::ps1
