#pragma once

// What one listing run makes: the form of its lines, the names it prints and the comments it
// adds. Chosen once per run; the run reads it and nothing else about its output.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder.hpp"
#include "names.hpp"
#include "program_structure.hpp"

namespace korvelin {

// How an instruction line begins: with the word's address as "0x{:08X} ", or with a blank.
enum class LineStart : std::uint8_t { address, blank };

// Where a run's lines come from, for the lines before the first instruction line.
struct RunStart {
    std::string_view input_path;          // as the run's settings name it
    std::optional<std::tm> date;          // the settings' date, or none for the local date
    std::span<const std::uint8_t> input;  // every byte of the input
    bool exe;                             // the input is a PS-X EXE
    std::int64_t start = 0, end = 0;      // the listed range of file positions, whole words
    std::int64_t start_pc = 0;            // the RAM address of file position 0
    std::size_t words = 0;                // in the range
};

// Writes the lines before the first instruction line of a form.
using HeaderLines = std::string (*)(const RunStart& run);

// The PSIG form's comment header: the date, the input's file name, the program and version,
// code_start and, when not the usual one, file_index.
std::string psig_header_lines(const RunStart& run);

// What a line of the listing holds, and the lines before the first.
struct ListingForm {
    LineStart line_start = LineStart::address;
    bool raw_words = false;   // the word as 8 hex digits after the address
    bool label_lines = true;  // "label_0x…:" / "func_0x…:" before each target in the range
    bool label_names = true;  // targets in the range print as those names
    NopStyle nop = NopStyle::nop;
    HeaderLines header = nullptr;      // none: the listing starts with its first line
    std::string_view comment = " ; ";  // between an instruction and its comment
    // Data lines one per word (a string in pieces of four bytes, no jump table label), for a
    // view that finds a word's line by its position: the window's preview.
    bool word_lines = false;

    friend constexpr bool operator==(const ListingForm&, const ListingForm&) = default;
};

// "0x80010000 ADDIU sp, sp, 0xFFE8" with label lines.
inline constexpr ListingForm PLAIN_FORM{};
// The PSIG-compatible form: " ADDIU sp, sp, 0xFFE8", NOOP, a comment header.
inline constexpr ListingForm PSIG_FORM{
    .line_start = LineStart::blank, .nop = NopStyle::noop, .header = psig_header_lines};
// "0x80010000 27BDFFE8 ADDIU sp, sp, 0xFFE8".
inline constexpr ListingForm WORDS_FORM{.raw_words = true};

// A form with label lines and label names on or off.
constexpr ListingForm with_labels(ListingForm form, bool labels) {
    form.label_lines = form.label_names = labels;
    return form;
}

// The words of a run, as an annotator sees them.
struct RunWords {
    std::span<const std::uint8_t> bytes;  // whole words, least significant byte first
    std::int64_t first_pc = 0;            // RAM address of the first
    // True when a label line stands before word i (labels on and a target there).
    std::function<bool(std::size_t)> label_before;
    // The word of the input just before the first, when the input has one after its header:
    // a pattern whose first word is in a delay slot is found alike in any range.
    std::optional<std::uint32_t> word_before;
    // The run's names from symbol files, or none.
    const SymbolTable* symbols = nullptr;
    // The run's program structure when it has one (RunSettings::analysis): annotators then
    // comment code only, and may name what an address holds.
    const analysis::ProgramStructure* structure = nullptr;

    std::size_t size() const { return bytes.size() / 4; }
    std::uint32_t word(std::size_t i) const { return word_at(bytes.data() + 4 * i); }
};

// A comment for the instruction line of one word of the run.
struct LineComment {
    std::size_t word = 0;  // index in the run
    std::string text;
};

// A pass over a run's words before its lines are written, appending the comments it makes.
// Several annotators' comments for one word are joined with "; ".
using Annotator = std::function<void(const RunWords&, std::vector<LineComment>&)>;

// How a run finds its program's structure (functions, code and data, strings, jump tables),
// or none: every word is then an instruction. gp is the user's value, else a PS-X EXE header's
// when it is not 0.
struct AnalysisChoice {
    analysis::StructureFinder find = nullptr;
    std::optional<std::uint32_t> gp;
};

// Everything a run is told.
struct RunSettings {
    ListingForm form = PLAIN_FORM;
    std::string input_path;       // named in the header
    std::optional<std::tm> date;  // the PSIG header's; the local date of the run when none
    // The names of registers, targets and the forms the run renders its own way; the run sets
    // its targets from its labels and its symbols from `symbols`.
    RunNames names = PLAIN_NAMES;
    // Names read from symbol files, or none. Shared, so that a run made on another thread keeps
    // the table while its owner moves on.
    std::shared_ptr<const SymbolTable> symbols;
    std::vector<Annotator> annotators;
    AnalysisChoice analysis;
};

}  // namespace korvelin
