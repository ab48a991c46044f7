/*
 * Evaluates a short integer expression, such as "0x10 - (3 + 1)", to a signed 64-bit value, or
 * reports what is wrong and at which offset. parse_number_text() checks the text as a whole, drops
 * a "#" comment and gives the rest to a Reader, which computes the value while it parses, with no
 * tree in between. Its methods share one cursor and one error slot, and a false return ends the
 * parse at once. number_value() turns a failed parse into a NumberTextError.
 */
#include "number_text.hpp"

#include <limits>
#include <string>
#include <utility>

namespace korvelin {
namespace {

// Recursive descent over the grammar
//   expr    := operand { blanks ("+" | "-") blanks operand } blanks
//   operand := ("+" | "-") blanks operand | "(" blanks expr ")" | literal
// with all arithmetic checked against the signed 64-bit range.
class Reader {
  public:
    // Keeps only a view, so the characters must outlive the Reader. The cursor is not rewound, so
    // each Reader serves one run().
    explicit Reader(std::string_view text) : text_(text) {}

    NumberParse run() {
        NumberParse result;
        std::int64_t value = 0;
        if (expr(0, value)) {
            skip_blanks();
            // expr() stops at the first character that cannot continue it, so leftovers are caught
            // here: "1 2" fails at offset 2.
            if (pos_ == text_.size()) {
                result.value = value;
                return result;
            }
            fail(NumberErrc::syntax);
        }
        result.error = error_;
        result.position = error_pos_;
        return result;
    }

  private:
    // Folds from left to right, so "10 - 3 - 2" is 5. On false, value may hold a partial result
    // and must not be used.
    bool expr(int depth, std::int64_t& value) {
        if (!operand(depth, value)) return false;
        for (;;) {
            skip_blanks();
            const char op = peek();
            if (op != '+' && op != '-') return true;
            ++pos_;
            skip_blanks();
            std::int64_t rhs = 0;
            if (!operand(depth, rhs)) return false;
            const bool overflow = op == '+' ? __builtin_add_overflow(value, rhs, &value)
                                            : __builtin_sub_overflow(value, rhs, &value);
            // Each intermediate result must fit: "9223372036854775807 + 1 - 1" fails although its
            // end result would.
            if (overflow) return fail(NumberErrc::overflow);
        }
    }

    bool operand(int depth, std::int64_t& value) {
        // Bounds the recursion. Each sign and each parenthesis adds a level, while a long chain
        // such as "1+1+1" stays on one.
        if (depth >= MAX_NESTING) return fail(NumberErrc::too_deep);
        const char c = peek();
        if (c == '+' || c == '-') {
            ++pos_;
            skip_blanks();
            if (!operand(depth + 1, value)) return false;
            // A sign binds to its operand alone: "-1 + 2" is 1. Only the lowest 64-bit value
            // cannot be negated, and parentheses can produce it.
            if (c == '-' && __builtin_sub_overflow(std::int64_t{0}, value, &value)) {
                return fail(NumberErrc::overflow);
            }
            return true;
        }
        if (c == '(') {
            ++pos_;
            skip_blanks();
            if (!expr(depth + 1, value)) return false;
            // expr() has already skipped the blanks before the parenthesis.
            if (peek() != ')') return fail(NumberErrc::syntax);
            ++pos_;
            return true;
        }
        return literal(value);
    }

    bool literal(std::int64_t& value) {
        unsigned base = 10;
        // A lone "0" has no second character to look at and stays decimal.
        if (peek() == '0' && pos_ + 1 < text_.size()) {
            switch (text_[pos_ + 1]) {
                case 'x':
                case 'X':
                    base = 16;
                    break;
                case 'o':
                case 'O':
                    base = 8;
                    break;
                case 'b':
                case 'B':
                    base = 2;
                    break;
                default:
                    break;
            }
            if (base != 10) pos_ += 2;
        }
        const std::size_t first = pos_;
        std::uint64_t v = 0;
        constexpr std::uint64_t LIMIT = std::numeric_limits<std::int64_t>::max();
        for (int d; (d = digit(peek(), base)) >= 0; ++pos_) {
            // Tests before multiplying, so v never passes LIMIT. The sign is applied later, hence
            // "-9223372036854775808" overflows, while "-9223372036854775807 - 1" gives that value.
            if (v > (LIMIT - static_cast<unsigned>(d)) / base) return fail(NumberErrc::overflow);
            v = v * base + static_cast<unsigned>(d);
        }
        // Also catches a bare prefix: "0x" fails at offset 2.
        if (pos_ == first) return fail(NumberErrc::syntax);
        // Decimal: a run of zeros, or no leading zero at all.
        if (base == 10 && text_[first] == '0') {
            // "000" is 0, but "007" is refused, with the error at its first digit.
            for (std::size_t i = first; i < pos_; ++i) {
                if (text_[i] != '0') return fail(NumberErrc::syntax, first);
            }
        }
        // A literal must not run into letters, digits of another base, '_' or '.'.
        const char next = peek();
        if (is_word_char(next) || next == '.') return fail(NumberErrc::syntax);
        value = static_cast<std::int64_t>(v);
        return true;
    }

    static int digit(char c, unsigned base) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
    }
    static bool is_word_char(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_';
    }

    // '\0' can only mean the end here, since parse_number_text() refuses text containing one.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool fail(NumberErrc e) { return fail(e, pos_); }
    // Returns false so that callers can record an error and leave in one statement.
    bool fail(NumberErrc e, std::size_t at) {
        error_ = e;
        error_pos_ = at;
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    NumberErrc error_ = NumberErrc::syntax;
    std::size_t error_pos_ = 0;
};

NumberParse failure(NumberErrc e, std::size_t at) {
    NumberParse r;
    r.error = e;
    r.position = at;
    return r;
}

}  // namespace

std::string_view describe(NumberErrc e) {
    switch (e) {
        case NumberErrc::empty:
            return "no number given";
        case NumberErrc::leading_blank:
            return "number text must not begin with a blank";
        case NumberErrc::syntax:
            return "not a number";
        case NumberErrc::overflow:
            return "number outside the signed 64-bit range";
        case NumberErrc::too_deep:
            return "parentheses or signs nested too deeply";
    }
    return "not a number";
}

NumberParse parse_number_text(std::string_view text) noexcept {
    // A NUL anywhere, even in a comment, makes the text unreadable.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return failure(NumberErrc::syntax, nul);
    }
    if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) {
        return failure(NumberErrc::leading_blank, 0);
    }
    // Cutting only the tail keeps the Reader's offsets valid in the full text. Without a "#",
    // find() gives npos and substr() takes everything.
    const std::string_view body = text.substr(0, text.find('#'));
    if (body.find_first_not_of(" \t") == std::string_view::npos) {
        return failure(NumberErrc::empty, 0);
    }
    return Reader(body).run();
}

NumberTextError::NumberTextError(std::string text, NumberErrc errc, std::size_t position)
    : std::invalid_argument(std::string(describe(errc))),
      text_(std::move(text)),
      errc_(errc),
      position_(position) {}

std::int64_t number_value(std::string_view text) {
    const NumberParse r = parse_number_text(text);
    // Copies the text, so the exception does not depend on the caller's buffer.
    if (!r.value) throw NumberTextError(std::string(text), r.error, r.position);
    return *r.value;
}

}  // namespace korvelin
