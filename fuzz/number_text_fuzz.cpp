// Number text: the parser never throws and never misreads, the throwing form agrees with it,
// rewrites of a valid text that must keep (or negate) its value do so, and a setter given bad
// text changes nothing.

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

constexpr std::int64_t INT64_LOWEST = std::numeric_limits<std::int64_t>::min();

std::optional<std::int64_t> value_of(std::string_view text) {
    return parse_number_text(text).value;
}

void check_agrees_with_number_value(std::string_view text, const NumberParse& r) {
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
    if (v == INT64_LOWEST) {
        // No literal reaches it; the sum does.
        FUZZ_CHECK(value_of("-9223372036854775807-1") == v);
        FUZZ_CHECK(!value_of(fmt::format("{}", v)));
        return;
    }
    FUZZ_CHECK(value_of(fmt::format("{}", v)) == v);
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
        d.set_start_pc(std::int64_t{0x80010000});
        d.set_start(std::int64_t{8});
        d.set_end(std::int64_t{40});
        const Members before = members(d);
        try {
            switch (which) {
                case 0: d.set_start_pc(text); break;
                case 1: d.set_start(text); break;
                case 2: d.set_end(text); break;
                case 3: d.set_start_ram(text); break;
                case 4: d.set_end_ram(text); break;
                default: d.set_size(text); break;
            }
        } catch (const NumberTextError&) {
            FUZZ_CHECK(!r.value);
            FUZZ_CHECK(members(d) == before);
            continue;
        }
        FUZZ_CHECK(r.value);
        const std::int64_t v = *r.value;
        const Members after = members(d);
        FUZZ_CHECK(after.size == sub_wrap(after.end, after.start));
        switch (which) {
            case 0: FUZZ_CHECK(after.start_pc == v); break;
            case 1: FUZZ_CHECK(after.start == v); break;
            case 2: FUZZ_CHECK(after.end == v); break;
            case 3: FUZZ_CHECK(after.start == sub_wrap(v, before.start_pc)); break;
            case 4: FUZZ_CHECK(after.end == sub_wrap(v, before.start_pc)); break;
            default: FUZZ_CHECK(after.size == v && after.end == add_wrap(before.start, v)); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const NumberParse r = parse_number_text(text);
    check_agrees_with_number_value(text, r);
    if (r.value) check_rewrites(text, *r.value);
    check_setters(text, r);
    return 0;
}
