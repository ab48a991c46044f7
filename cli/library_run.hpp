#pragma once

// The command line's library signature options: --lib-make, and --lib-sigs with --lib-report.

#include <ostream>
#include <string>

#include "options.hpp"

namespace korvelin {

class PSXDisassembler;
class SymbolTable;

namespace cli {

// A failure of these options: the run ends with status 1 after the message.
struct LibraryFailure {
    std::string message;
};

// --lib-make: writes the signatures of the objects in INPUT to OUTPUT and says how many on
// `out`. Returns the exit status; throws LibraryFailure.
int make_signature_file(const Options& options, std::ostream& out);

// Refuses a --lib-report FILE without --lib-sigs, or one that is a file the run reads or
// writes, and an OUTPUT that is a --lib-sigs file. Throws LibraryFailure.
void check_library_paths(const Options& options);

// --lib-sigs: reads the signature files, matches them over the range of `dis`, adds the names
// found to `symbols` (whose --map names win) and writes the --lib-report. Throws
// LibraryFailure.
void name_library_functions(const Options& options, const PSXDisassembler& dis,
                            SymbolTable& symbols);

}  // namespace cli
}  // namespace korvelin
