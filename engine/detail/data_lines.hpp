#pragma once

// The data lines of a run with an analysis: each data region of the program's structure in
// the run's form, as assembler directives that give back exactly its bytes. Internal to the
// engine.
//   0x80012340 .word 0x3F800000
//   0x80012344 .asciz "Hello, PlayStation"
//   jtbl_0x80012358:
//   0x80012358 .word 0x80010234 ; label_0x80010234
// The assembler form writes the same with a blank for the address and "  # " for "; ".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "program_structure.hpp"
#include "listing_form.hpp"
#include "label_pass.hpp"

namespace korvelin::detail {

struct DataLines {
    ListingForm form;
    const RunNames* names = nullptr;
    const LabelMarks* labels = nullptr;  // label lines inside the region, or none
};

// Appends the lines of `region`, whose bytes are `bytes` and whose first byte is at `at` in the
// run's range, and returns how many lines it appended, not counting the label lines of the
// run's marks.
std::size_t put_data_region(std::string& out, const analysis::DataRegion& region,
                            std::span<const std::uint8_t> bytes, std::size_t at,
                            const DataLines& how);

// A string as the assembler writes it between quotes: '"' and '\' escaped, tabs, line ends and
// every byte outside printable ASCII as escapes ("\n", "\201").
void put_quoted(std::string& out, std::span<const std::uint8_t> text);

}  // namespace korvelin::detail
