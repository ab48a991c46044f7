#pragma once

// Names under an output folder for files of a disc: a name from the disc never makes a path
// outside the folder.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::disc {

// One relative path ("/" between names) per disc path ("\BIN\OVL.EXE;1" -> "BIN/OVL.EXE" and
// the suffix), in the same order. Versions are left out; ".", ".." and empty names, control
// characters, characters no Windows name may hold, names Windows keeps for devices, final dots
// and blanks are replaced, so every path stays inside the folder on every system; two paths
// that would be one file where case is ignored get "~2", "~3" before the suffix.
std::vector<std::string> output_names(std::span<const std::string> disc_paths,
                                      std::string_view suffix);

}  // namespace korvelin::disc
