#pragma once

// Writing a run's lines: the instruction lines with their label lines and comments, in the
// run's form. Internal to the engine.

#include <cstddef>
#include <cstdint>
#include <span>

#include "listing.hpp"
#include "listing_form.hpp"
#include "program_structure.hpp"
#include "label_pass.hpp"

namespace korvelin::detail {

// What write_lines() is given: the words, their form and names, their labels and comments.
struct LinePlan {
    const std::uint8_t* first_word = nullptr;
    std::size_t words = 0;
    std::int64_t first_pc = 0;
    ListingForm form;
    RunNames names;                         // targets, symbols and nop set by the run
    const LabelMarks* labels = nullptr;     // with label lines, the run's marks
    std::span<const LineComment> comments;  // by ascending word, one per word at most
    // With an analysis: its data regions are written as data lines, and comments on their
    // words are left out.
    const analysis::ProgramStructure* structure = nullptr;
};

// Writes the lines into the sink and returns how many it wrote, label lines included.
std::size_t write_lines(const LinePlan& run, ListingSink& sink);

}  // namespace korvelin::detail
