#pragma once

// The structure of a program as data: its functions, the stretches that hold data rather than
// code (strings, jump tables, other words), and the jump tables with their entries. The analysis
// finds it (analysis/find_structure.hpp) and the forms render it: the run knows it by this
// header only.
//
// How the analysis tells code from data:
//   1. Code is what a path of execution reaches from a function start: the entry point (pc0),
//      every named function of a map, every JAL and tail-jump target, the targets of resolved
//      jump tables. A path follows branches both ways, stops after a return (JR ra) or an
//      unconditional jump and its delay slot, and at a word that is no instruction.
//   2. Where a function ends (the last word its paths reach), what follows it is tried as the
//      next function (after zero padding): it is taken when its paths reach a return and meet
//      no word that fails to decode or has bits set that no field covers. Further on in such a
//      gap only a prologue (ADDIU sp, sp, -N) starts a function.
//   3. Everything else is data: NUL-terminated strings of at least 4 printable characters
//      (ASCII, or Shift-JIS pairs) starting on a word, the jump tables, and words.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvelin {
class SymbolTable;
}

namespace korvelin::analysis {

// What a run is told about the program beyond its words.
struct AnalysisInputs {
    std::optional<std::int64_t> entry;     // pc0 of a PS-X EXE
    std::optional<std::uint32_t> gp;       // the value of gp (the header's gp0 or the user's)
    const SymbolTable* symbols = nullptr;  // function names as further starts
};

struct Function {
    std::int64_t start = 0;  // RAM address
    std::int64_t size = 0;   // bytes, to the end of the last word its paths reach
    bool called = false;     // a JAL or a tail jump reaches it
    friend bool operator==(const Function&, const Function&) = default;
};

enum class DataKind : std::uint8_t {
    words,       // data of no other kind, shown as words
    string,      // one or more NUL-terminated strings, each padded with zeros to a word
    jump_table,  // the entries of a jump table: code addresses
};

// A stretch of data: whole words, not overlapping any other.
struct DataRegion {
    std::int64_t start = 0;  // RAM address
    std::int64_t size = 0;   // bytes
    DataKind kind = DataKind::words;
    friend bool operator==(const DataRegion&, const DataRegion&) = default;
};

struct JumpTable {
    std::int64_t start = 0;  // RAM address of the first entry
    std::int64_t jump = 0;   // the JR that goes through it
    std::vector<std::int64_t> targets;
    friend bool operator==(const JumpTable&, const JumpTable&) = default;
};

// The analysis of a range of words.
struct ProgramStructure {
    std::int64_t first_pc = 0;  // the address of the range's first word
    std::size_t words = 0;
    std::optional<std::uint32_t> gp;
    std::vector<Function> functions;     // by start
    std::vector<DataRegion> data;        // by start; the words of no region are code
    std::vector<JumpTable> jump_tables;  // by start
    // The branch and jump targets of the code inside the range (label lines), by address;
    // function starts are not among them.
    std::vector<std::int64_t> labels;

    // The region holding an address, or nullptr. Found by the distance from the range's start,
    // so that a range whose addresses wrap around is searched the same way.
    const DataRegion* data_at(std::int64_t address) const {
        const auto offset = [this](std::int64_t a) {
            return static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(first_pc);
        };
        const std::uint64_t d = offset(address);
        auto it = std::upper_bound(
            data.begin(), data.end(), d,
            [&](std::uint64_t x, const DataRegion& r) { return x < offset(r.start); });
        if (it == data.begin()) return nullptr;
        --it;
        return d - offset(it->start) < static_cast<std::uint64_t>(it->size) ? &*it : nullptr;
    }
    // True when the word at an address of the range is code.
    bool is_code(std::int64_t address) const { return data_at(address) == nullptr; }
};

// What finds the structure of a run's words, the first at first_pc (find_structure.hpp); a run
// takes it from its settings.
using StructureFinder = std::shared_ptr<const ProgramStructure> (*)(
    std::span<const std::uint8_t> bytes, std::int64_t first_pc, const AnalysisInputs& inputs);

}  // namespace korvelin::analysis
