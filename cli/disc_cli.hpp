#pragma once

// The command line's runs on disc images: the listing of one file of a disc, the disc's file
// table, and the listings of every executable on it.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "listing_form.hpp"
#include "options.hpp"

namespace korvelin {

struct DiscInput {
    std::vector<std::uint8_t> bytes;  // of the file listed
    std::string box;                  // the lines that name the disc and the file
    std::string file_name;            // the file's own name, as a PSIG header shows it
};

// Reads the file of INPUT's disc that the options choose: --disc-file's, else the boot file.
// Throws disc::DiscError; the warnings of the reads go to err.
DiscInput read_disc_input(const cli::Options& options, std::ostream& err, std::string_view prog);

// Writes the file table of INPUT's disc to OUTPUT, whole or not at all. Throws
// disc::DiscError and FileError.
void write_disc_table(const cli::Options& options, std::ostream& err, std::string_view prog);

// Lists every PS-X EXE of INPUT's disc into the folder OUTPUT on all cores, with a progress bar
// where err is a terminal's standard error, and names each listing written on out. Returns the
// exit status: 1 when any failed (each named on err). Throws disc::DiscError for a disc that
// cannot be read and FileError for a folder that cannot be made.
int list_disc_executables(const cli::Options& options, const RunSettings& settings,
                          std::ostream& out, std::ostream& err, std::string_view prog);

}  // namespace korvelin
