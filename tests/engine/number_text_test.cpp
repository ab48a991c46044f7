/*
 * Checks how parse_number_text turns a sum of integers into a signed 64-bit value or an error
 * code. One table pairs texts with their values; the other lists texts that must leave the value
 * empty, give one particular error and make number_value throw. A last test reads parentheses
 * nested to just below the limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "number_text.hpp"

namespace korvelin {
namespace {

struct Good {
    std::string text;
    std::int64_t value;
};

TEST(NumberText, Values) {
    // The sign is applied after the literal is read, so -9223372036854775808 is among the overflow
    // errors and INT64_MIN has to be written as -9223372036854775807-1.
    const Good cases[] = {
        {"0", 0},
        {"000", 0},
        {"2048", 2048},
        {"0x800", 0x800},
        {"0X800", 0x800},
        {"0xfF", 255},
        {"0o17", 15},
        {"0O17", 15},
        {"0b101", 5},
        {"0B101", 5},
        {"0x80010000+0x800", 0x80010800},
        {"-0x10", -16},
        {"--5", 5},
        {"-+-5", 5},
        {"- 5", -5},
        {"1-2-3", -4},  // left to right
        {"1-(2-3)", 2},
        {"((7))", 7},
        {"( 1 + 2 )", 3},
        {"1\t+\t2\t", 3},
        {"0x800 # start", 2048},
        {"0x800#", 2048},
        {"5 ", 5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775807-1", INT64_MIN},
        {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
        {"-0x7FFFFFFFFFFFFFFF-1", INT64_MIN},
    };
    for (const Good& c : cases) {
        const NumberParse r = parse_number_text(c.text);
        // ASSERT ends the test here, since reading an empty optional on the next line would be
        // undefined.
        ASSERT_TRUE(r.value.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(*r.value, c.value) << '"' << c.text << '"';
    }
}

struct Bad {
    // A std::string built with a length can hold a NUL. Made from the bare literal, the text "5\0"
    // would end at the NUL and read as a valid 5.
    std::string text;
    NumberErrc error;
};

TEST(NumberText, Errors) {
    const Bad cases[] = {
        {"", NumberErrc::empty},
        {"# only a comment", NumberErrc::empty},
        {" 5", NumberErrc::leading_blank},
        {"\t5", NumberErrc::leading_blank},
        {"08", NumberErrc::syntax},
        {"007", NumberErrc::syntax},
        {"1_000", NumberErrc::syntax},
        {"1.5", NumberErrc::syntax},
        {"1e3", NumberErrc::syntax},
        {"0x", NumberErrc::syntax},
        {"0xg", NumberErrc::syntax},
        {"0x1g", NumberErrc::syntax},
        {"0o8", NumberErrc::syntax},
        {"0b2", NumberErrc::syntax},
        {"0b", NumberErrc::syntax},
        {"abc", NumberErrc::syntax},
        {"1+", NumberErrc::syntax},
        {"(1", NumberErrc::syntax},
        {"1)", NumberErrc::syntax},
        {"()", NumberErrc::syntax},
        {"2*3", NumberErrc::syntax},
        {"1 2", NumberErrc::syntax},
        {"'5'", NumberErrc::syntax},
        {"5\n", NumberErrc::syntax},
        {"0x10 y", NumberErrc::syntax},
        {std::string("5\0", 2), NumberErrc::syntax},
        {std::string("5 #\0", 4), NumberErrc::syntax},
        {"9223372036854775808", NumberErrc::overflow},
        {"-9223372036854775808", NumberErrc::overflow},
        {"-9223372036854775807-2", NumberErrc::overflow},
        {"0x10000000000000000", NumberErrc::overflow},
        {"-0x8000000000000000", NumberErrc::overflow},  // 2^63 as a literal is too big
        {"9223372036854775807+1", NumberErrc::overflow},
        {"-(-9223372036854775807-1)", NumberErrc::overflow},
        {std::string(1000, '(') + "1" + std::string(1000, ')'), NumberErrc::too_deep},
        {std::string(1000, '-') + "1", NumberErrc::too_deep},
    };
    for (const Bad& c : cases) {
        const NumberParse r = parse_number_text(c.text);
        EXPECT_FALSE(r.value.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(r.error, c.error) << '"' << c.text << '"';
        EXPECT_THROW(number_value(c.text), NumberTextError) << '"' << c.text << '"';
    }
}

TEST(NumberText, NestingUpToTheLimitIsRead) {
    // MAX_NESTING must be at least 1, as a negative depth would turn into a huge string length
    // below.
    const int depth = MAX_NESTING - 1;
    const std::string text = std::string(depth, '(') + "1" + std::string(depth, ')');
    // An empty optional compares unequal to 1, so a refused text fails this check without being
    // dereferenced.
    EXPECT_EQ(parse_number_text(text).value, 1);
}

}  // namespace
}  // namespace korvelin
