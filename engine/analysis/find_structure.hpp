#pragma once

// The analysis that finds the structure of a program (program_structure.hpp says how it tells
// code from data): functions, data regions, strings, jump tables.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "program_structure.hpp"

namespace korvelin::analysis {

// Analyses the whole words of `bytes`, the first at first_pc (a trailing partial word is
// left out). Linear in the words, but for the look-backs of jump tables (a few words each).
ProgramStructure analyze(std::span<const std::uint8_t> bytes, std::int64_t first_pc,
                         const AnalysisInputs& inputs);

// analyze() as a run's StructureFinder.
std::shared_ptr<const ProgramStructure> find_structure(std::span<const std::uint8_t> bytes,
                                                       std::int64_t first_pc,
                                                       const AnalysisInputs& inputs);

// The length of the string at `at` (its characters, without the NUL) when one starts there:
// at least 4 printable characters, ASCII or Shift-JIS pairs, then a NUL within `bytes`; else 0.
std::size_t string_length(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace korvelin::analysis
