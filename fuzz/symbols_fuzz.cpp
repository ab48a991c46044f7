// Symbol files and LUI pairs: any text either reads or is refused at a line that exists, text
// that is not UTF-8 is always refused, every name taken can be a label, and the names written
// as a plain map read back to the same table. The same text after enough blank lines to be read
// in pieces on several threads reads the same, its line numbers moved by the blank lines. The same
// bytes scanned as code give data addresses in word order, each at a word of the code.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "data_refs.hpp"
#include "fuzz_support.hpp"
#include "symbols.hpp"

namespace {

using korvelin::Symbol;
using korvelin::SymbolFileError;
using korvelin::SymbolTable;

std::string plain_map(const std::vector<const Symbol*>& symbols) {
    std::string text;
    for (const Symbol* s : symbols)
        fmt::format_to(std::back_inserter(text), "{:08X} {}\n", s->address, s->name);
    return text;
}

// What a reading gives: the names, sorted, or the refusal's line; and the warnings' lines. (The
// reasons name other lines, as "(fuzz.map:3)".)
std::string outcome(std::string_view text, std::size_t lines_before) {
    SymbolTable table;
    std::string out;
    try {
        for (const auto& w : table.add_text(text, "fuzz.map"))
            out += fmt::format("warning {}\n", w.line - lines_before);
    } catch (const SymbolFileError& e) {
        return out + fmt::format("refused {}\n", e.line() - lines_before);
    }
    return out + plain_map(table.sorted());
}

void check_large_reading(std::string_view text) {
    constexpr std::size_t BLANK_LINES = std::size_t{1} << 19;            // the size read on threads
    if (text.size() > 4096 || text.starts_with("\xEF\xBB\xBF")) return;  // keep runs fast
    // Half a million lines cost about half a second: done for every input, they left the fuzzer
    // about one input a second (113 in a CI minute). One input in 64, chosen by its text, keeps
    // the threaded reader in every run and the rest of the checks at full speed.
    if (std::hash<std::string_view>{}(text) % 64 != 0) return;
    std::string large(BLANK_LINES, '\n');
    large += text;
    FUZZ_CHECK(outcome(large, BLANK_LINES) == outcome(text, 0));
}

void check_table(std::string_view text) {
    check_large_reading(text);
    SymbolTable table;
    try {
        const auto warnings = table.add_text(text, "fuzz.map");
        for (const auto& w : warnings) FUZZ_CHECK(w.line >= 1);
    } catch (const SymbolFileError& e) {
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        FUZZ_CHECK(e.line() >= 1 && e.line() <= lines + 1);
        return;
    }
    FUZZ_CHECK(korvelin::fuzz::is_valid_utf8(text));
    const std::vector<const Symbol*> symbols = table.sorted();
    for (const Symbol* s : symbols) {
        FUZZ_CHECK(korvelin::label_name_problem(s->name, s->address).empty());
        FUZZ_CHECK(table.find(s->address) == s);
        FUZZ_CHECK(table.address_of(s->name) && *table.address_of(s->name) == s->address);
    }
    SymbolTable back;
    FUZZ_CHECK(back.add_text(plain_map(symbols), "back.map").empty());
    FUZZ_CHECK(plain_map(back.sorted()) == plain_map(symbols));
}

void check_data_refs(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> code(data, size);
    const auto refs = korvelin::find_data_refs(code, [](std::size_t i) { return i % 7 == 3; });
    for (std::size_t i = 0; i < refs.size(); ++i) {
        FUZZ_CHECK(refs[i].index < size / 4);
        FUZZ_CHECK(i == 0 || refs[i - 1].index < refs[i].index);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_table({reinterpret_cast<const char*>(data), size});
    check_data_refs(data, size);
    return 0;
}
