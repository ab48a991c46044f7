#pragma once

// Listings of many files of a disc at once, one file of output each, on several threads.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "disc.hpp"
#include "listing_form.hpp"

namespace korvelin::disc {

struct ListedFile {
    const DiscEntry* entry = nullptr;
    std::string output;  // the listing's path; its folder exists
};

struct ListFailure {
    const DiscEntry* entry = nullptr;
    std::string message;
};

// Lists each file as the program lists an extracted one (no range: a PS-X EXE's code, any
// other file from its start), each into its output whole or not at all, `threads` at a time.
// settings.input_path is set per file to its name on the disc. progress(done) is called, one
// call at a time, after each file. Returns the files that failed, in the order given.
std::vector<ListFailure> list_files(const Disc& disc, std::span<const ListedFile> files,
                                    const RunSettings& settings, unsigned threads,
                                    const std::function<void(std::size_t done)>& progress);

}  // namespace korvelin::disc
