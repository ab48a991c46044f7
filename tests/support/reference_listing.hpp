#pragma once

// A listing made the plain way, as the reference that tests and the fuzzer compare the engine's
// fast listing with: every word decoded on its own, its references collected, then label lines
// put before the words they name and label names put in place of targets. Nothing here shares
// the engine's label pass or line writer.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listing_choices.hpp"

namespace korvelin::reference {

struct Run {
    std::span<const std::uint8_t> data;
    std::int64_t start_pc = 0;
    std::int64_t start = 0;  // the clamped range: whole words from start to end
    std::int64_t end = 0;
    ListingForm form = PLAIN_FORM;
    std::string_view input_path;
    std::tm date{};  // for the PSIG header
};

// The lines of the run, each ending in "\n".
std::vector<std::string> listing(const Run& run);

// A date for a PSIG header.
std::tm date_of(int day, int month, int year);

// RunSettings for a form with labels on or off, as the tests name them, dated 01.02.2024.
RunSettings settings(std::string_view input_path = {}, bool no_labels = false, bool psig = false,
                     bool words = false);

}  // namespace korvelin::reference
