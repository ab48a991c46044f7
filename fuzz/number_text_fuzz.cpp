// Number text: the parser agrees with a second, independent reading of the grammar, the
// throwing form agrees with it, rewrites of a valid text that must keep (or negate) its value do
// so, and a setter given bad text changes nothing.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "disassembler.hpp"
#include "fuzz_support.hpp"
#include "number_text.hpp"

namespace {

using korvelin::NumberErrc;
using korvelin::NumberParse;
using korvelin::NumberTextError;
using korvelin::parse_number_text;

// The range is lopsided: the lowest value has no positive counterpart in 64 bits, so negating it
// has to be handled apart wherever a sign is flipped below.
constexpr std::int64_t INT64_LOWEST = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t INT64_HIGHEST = std::numeric_limits<std::int64_t>::max();

__extension__ typedef __int128 Wide;  // exact arithmetic for the reference reading

// The grammar read again, in 128-bit arithmetic with every literal and every result required
// to fit in 64 bits, and without a nesting limit: it reports the deepest nesting it met, so the
// limit can be allowed for.
class ReferenceReader {
  public:
    // Keeps only a view, so the text must outlive the reader. Reading moves pos_ and shortens
    // text_, so an object serves for one run.
    explicit ReferenceReader(std::string_view text) : text_(text) {}

    // A NUL is looked for before the comment is cut off, so one inside a comment refuses the text
    // too. A blank is refused only at the very start; later ones are skipped.
    std::optional<std::int64_t> run() {
        if (text_.find('\0') != std::string_view::npos) return std::nullopt;
        if (!text_.empty() && is_blank(text_[0])) return std::nullopt;
        text_ = text_.substr(0, text_.find('#'));
        Wide v = 0;
        if (!expr(0, v)) return std::nullopt;
        skip_blanks();
        // Anything left over refuses the text: in "1 2" the expression ends after 1 and the 2
        // remains.
        if (pos_ != text_.size()) return std::nullopt;
        // The cast loses nothing, since expr() succeeds only with a value that fits in 64 bits.
        return static_cast<std::int64_t>(v);
    }
    // Meaningful only after run(). It stays 0 when the text is refused before expr() starts, and
    // otherwise counts only the nesting reached before a refusal.
    int deepest() const { return deepest_; }

  private:
    static bool is_blank(char c) { return c == ' ' || c == '\t'; }
    static bool fits(Wide v) { return v >= INT64_LOWEST && v <= INT64_HIGHEST; }
    // NUL can stand for the end of the text because run() has already refused any text that holds
    // one.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }

    // Works from left to right: "10-3-2" gives 7, then 5. Each partial result must fit, so
    // "9223372036854775807+1-1" is refused at the first sum. Blanks after an operand are skipped
    // before returning, which lets operand() look for ')' directly.
    bool expr(int depth, Wide& v) {
        if (!operand(depth, v)) return false;
        for (;;) {
            skip_blanks();
            const char op = peek();
            if (op != '+' && op != '-') return true;
            ++pos_;
            skip_blanks();
            Wide rhs = 0;
            if (!operand(depth, rhs)) return false;
            v = op == '+' ? v + rhs : v - rhs;
            if (!fits(v)) return false;
        }
    }

    // A sign and a parenthesis each add one level: "-(-1)" reaches depth 3, where the literal is
    // read.
    bool operand(int depth, Wide& v) {
        deepest_ = std::max(deepest_, depth);
        const char c = peek();
        if (c == '+' || c == '-') {
            ++pos_;
            skip_blanks();
            if (!operand(depth + 1, v)) return false;
            if (c == '-') v = -v;
            // Negating can leave the range: "-(-9223372036854775807-1)" yields
            // 9223372036854775808, one too many.
            return fits(v);
        }
        if (c == '(') {
            ++pos_;
            skip_blanks();
            if (!expr(depth + 1, v) || peek() != ')') return false;
            ++pos_;
            return true;
        }
        return literal(v);
    }

    // Takes an unsigned literal, so "-9223372036854775808" is refused here before its sign is
    // applied. A bare prefix such as "0x" leaves no digits and is refused as well.
    bool literal(Wide& v) {
        const std::string_view rest = text_.substr(pos_);
        int base = 10;
        std::string_view digits = "0123456789";
        if (rest.size() >= 2 && rest[0] == '0') {
            const char p = rest[1];
            if (p == 'x' || p == 'X') base = 16, digits = "0123456789abcdefABCDEF";
            if (p == 'o' || p == 'O') base = 8, digits = "01234567";
            if (p == 'b' || p == 'B') base = 2, digits = "01";
        }
        if (base != 10) pos_ += 2;
        const std::size_t first = pos_;
        while (pos_ < text_.size() && digits.find(text_[pos_]) != std::string_view::npos) ++pos_;
        const std::string_view lit = text_.substr(first, pos_ - first);
        if (lit.empty()) return false;
        // Decimal: all zeros, or no leading zero.
        if (base == 10 && lit[0] == '0' && lit.find_first_not_of('0') != std::string_view::npos)
            return false;
        v = 0;
        for (const char c : lit) {
            // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 5 + 10 = 15.
            // The digit filter above guarantees that only digits valid for the base arrive here.
            const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * base + d;
            // Tested after every digit, so v stays small enough that the next multiplication
            // cannot overflow Wide, however long the literal.
            if (v > INT64_HIGHEST) return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int deepest_ = 0;
};

// Below the nesting limit both readings agree exactly; near or past it the parser may refuse,
// but what it accepts must still be right.
void check_against_reference(std::string_view text, const NumberParse& r) {
    ReferenceReader ref(text);
    const std::optional<std::int64_t> expected = ref.run();
    // Here refusals must match too: two empty optionals compare equal, while a value against a
    // refusal fails.
    if (ref.deepest() < korvelin::MAX_NESTING - 1) {
        FUZZ_CHECK(r.value == expected);
    } else if (r.value) {
        FUZZ_CHECK(r.value == expected);
    }
    // The error is pinned even if the rest of the text is malformed. With a NUL present two
    // reasons for refusal apply, and which one is reported is left open.
    if (!text.empty() && (text[0] == ' ' || text[0] == '\t') &&
        text.find('\0') == std::string_view::npos) {
        FUZZ_CHECK(r.error == NumberErrc::leading_blank);
    }
}

// A refusal becomes an empty optional, which never equals a number, so comparing the result with a
// value also checks that the text was accepted.
std::optional<std::int64_t> value_of(std::string_view text) {
    return parse_number_text(text).value;
}

void check_agrees_with_number_value(std::string_view text, const NumberParse& r) {
    // The position may equal the text's size, for an error found at its end.
    FUZZ_CHECK(r.value || r.position <= text.size());
    try {
        const std::int64_t v = korvelin::number_value(text);
        FUZZ_CHECK(r.value && *r.value == v);
    } catch (const NumberTextError& e) {
        FUZZ_CHECK(!r.value);
        FUZZ_CHECK(e.errc() == r.error && e.position() == r.position);
        FUZZ_CHECK(e.text() == text);
    }
}

// Texts that denote the same value (or its negation) in other words.
void check_rewrites(std::string_view text, std::int64_t v) {
    // Text holding a '#' is left out, because whatever is appended, the closing parenthesis
    // included, would fall inside its comment.
    if (text.find('#') == std::string_view::npos) {
        const std::string t(text);
        FUZZ_CHECK(value_of(t + " \t") == v);
        FUZZ_CHECK(value_of(t + " # " + t) == v);
        // One more level of nesting may pass the limit; anything else must hold.
        const NumberParse paren = parse_number_text("(" + t + ")");
        FUZZ_CHECK(paren.value == v || paren.error == NumberErrc::too_deep);
        const NumberParse neg = parse_number_text("-(" + t + ")");
        if (v == INT64_LOWEST) {
            FUZZ_CHECK(!neg.value);
        } else {
            FUZZ_CHECK(neg.value == -v || neg.error == NumberErrc::too_deep);
        }
    }
    // Handled before the lines below, where -v would overflow and the decimal form would need a
    // literal above the highest value.
    if (v == INT64_LOWEST) {
        FUZZ_CHECK(value_of("-9223372036854775807-1") == v);
        return;
    }
    FUZZ_CHECK(value_of(fmt::format("{}", v)) == v);
    // For v = -26 the texts are "-26", "-0x1A", "-0X1a", "-0o32", "-0b11010" and "-26+0", and
    // "0-(-26)" must give 26.
    const std::int64_t mag = v < 0 ? -v : v;
    const char* sign = v < 0 ? "-" : "";
    FUZZ_CHECK(value_of(fmt::format("{}0x{:X}", sign, mag)) == v);
    FUZZ_CHECK(value_of(fmt::format("{}0X{:x}", sign, mag)) == v);
    FUZZ_CHECK(value_of(fmt::format("{}0o{:o}", sign, mag)) == v);
    FUZZ_CHECK(value_of(fmt::format("{}0b{:b}", sign, mag)) == v);
    FUZZ_CHECK(value_of(fmt::format("{}+0", v)) == v);
    FUZZ_CHECK(value_of(fmt::format("0-({})", v)) == -v);
}

struct Members {
    std::int64_t start, end, size, start_pc;
    friend bool operator==(const Members&, const Members&) = default;
};

// The values are listed in the field order of Members; swapping two would mislabel them without a
// compile error.
Members members(const korvelin::PSXDisassembler& d) {
    return {d.start(), d.end(), d.size(), d.start_pc()};
}

// Each setter either takes the value with size == end - start restored, or throws
// NumberTextError and leaves every member as it was.
void check_setters(std::string_view text, const NumberParse& r) {
    using korvelin::add_wrap;
    using korvelin::sub_wrap;
    korvelin::PSXDisassembler d(std::vector<std::uint8_t>(64, 0));
    for (int which = 0; which < 6; ++which) {
        // One object serves all six setters, so its state is reset each round to keep one setter's
        // result out of the next.
        d.set_start_pc(std::int64_t{0x80010000});
        d.set_start(std::int64_t{8});
        d.set_end(std::int64_t{40});
        const Members before = members(d);
        try {
            switch (which) {
                case 0:
                    d.set_start_pc(text);
                    break;
                case 1:
                    d.set_start(text);
                    break;
                case 2:
                    d.set_end(text);
                    break;
                case 3:
                    d.set_start_ram(text);
                    break;
                case 4:
                    d.set_end_ram(text);
                    break;
                default:
                    d.set_size(text);
                    break;
            }
        } catch (const NumberTextError&) {
            FUZZ_CHECK(!r.value);
            FUZZ_CHECK(members(d) == before);
            continue;
        }
        FUZZ_CHECK(r.value);
        const std::int64_t v = *r.value;
        const Members after = members(d);
        // The text can set either end to any 64-bit value, so a plain subtraction could overflow.
        FUZZ_CHECK(after.size == sub_wrap(after.end, after.start));
        switch (which) {
            case 0:
                FUZZ_CHECK(after.start_pc == v);
                break;
            case 1:
                FUZZ_CHECK(after.start == v);
                break;
            case 2:
                FUZZ_CHECK(after.end == v);
                break;
            case 3:
                // RAM addresses are taken relative to start_pc: 0x80010010 gives a start of 0x10.
                FUZZ_CHECK(after.start == sub_wrap(v, before.start_pc));
                break;
            case 4:
                FUZZ_CHECK(after.end == sub_wrap(v, before.start_pc));
                break;
            default:
                // Setting the size keeps the start and moves the end: size 16 with start 8 gives
                // end 24.
                FUZZ_CHECK(after.size == v && after.end == add_wrap(before.start, v));
                break;
        }
    }
}

}  // namespace

// The text is parsed once and that result is the yardstick for the checks. Rewrites need a value
// to compare with, so they run only on accepted text; the setters are tried with refused text too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const NumberParse r = parse_number_text(text);
    check_against_reference(text, r);
    check_agrees_with_number_value(text, r);
    if (r.value) check_rewrites(text, *r.value);
    check_setters(text, r);
    return 0;
}
