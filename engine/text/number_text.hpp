#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvelin {

// Why a text is not number text.
enum class NumberErrc {
    empty,          // nothing but a comment or nothing at all
    leading_blank,  // the text begins with a blank or a tab
    syntax,         // a character or token that the grammar does not allow
    overflow,       // a literal or an intermediate result outside signed 64 bits
    too_deep,       // parentheses or signs nested deeper than MAX_NESTING
};

std::string_view describe(NumberErrc e);

struct NumberParse {
    std::optional<std::int64_t> value;  // set when the text is number text
    NumberErrc error = NumberErrc::syntax;
    std::size_t position = 0;  // byte offset of the fault in the text
};

// Nesting limit for parentheses and unary signs together.
inline constexpr int MAX_NESTING = 256;

// Reads number text: decimal, 0x/0o/0b literals, unary and infix + and -, parentheses,
// blanks and tabs between tokens and at the end, and a # comment. Never throws.
NumberParse parse_number_text(std::string_view text) noexcept;

// The typed error that the disassembler's setters throw for text that is not number text.
class NumberTextError : public std::invalid_argument {
  public:
    NumberTextError(std::string text, NumberErrc errc, std::size_t position);
    const std::string& text() const { return text_; }
    NumberErrc errc() const { return errc_; }
    std::size_t position() const { return position_; }

  private:
    std::string text_;
    NumberErrc errc_;
    std::size_t position_;
};

// parse_number_text, throwing NumberTextError on failure.
std::int64_t number_value(std::string_view text);

}  // namespace korvelin
