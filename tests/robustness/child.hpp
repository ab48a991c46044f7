#pragma once

// The shared test helpers under the names the bad-input table uses.

#include <filesystem>
#include <string>

#include "process.hpp"

namespace korvelin::robustness {

using test::ChildResult;
using test::run_child;
using test::write_bytes;
using ScratchDir = test::TempDir;

inline std::string read_bytes(const std::filesystem::path& path) {
    return test::read_text(path);
}

}  // namespace korvelin::robustness
