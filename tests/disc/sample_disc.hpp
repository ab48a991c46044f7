#pragma once

// The test disc most cases use, made once per test program: SYSTEM.CNF naming HELLO.EXE, the
// sample executable, a second executable in a folder and a data file.

#include <filesystem>
#include <memory>

#include "disc_maker.hpp"
#include "process.hpp"

namespace korvelin::test {

inline const DiscFiles& sample_files() {
    static const DiscFiles files = [] {
        std::string hello = read_text(KORVELIN_SAMPLE);
        Bytes data(5000, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
        return DiscFiles{
            {"SYSTEM.CNF", "BOOT = cdrom:\\HELLO.EXE;1\r\nTCB = 4\r\nSTACK = 801FFFF0\r\n"},
            {"HELLO.EXE", hello},
            {"BIN/TOOL.EXE", make_exe(0x80020000, 8192, 1)},
            {"DATA/OVL.BIN", data},
        };
    }();
    return files;
}

// The folder of the test program's discs, removed at its end.
inline const TempDir& disc_folder() {
    static const TempDir dir;
    return dir;
}

// The sample disc as an ISO made by xorriso.
inline const std::filesystem::path& sample_iso() {
    static const std::filesystem::path iso = [] {
        const std::filesystem::path p = disc_folder() / "sample.iso";
        make_iso(p, sample_files(), "KORVELIN", disc_folder().path());
        return p;
    }();
    return iso;
}

inline Bytes sample_iso_bytes() {
    return read_text(sample_iso());
}

}  // namespace korvelin::test
