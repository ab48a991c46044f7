#pragma once

// The command line's library signature options: --lib-make, and --lib-sigs with --lib-report.

#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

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

// What a run no longer needs, freed on a thread of its own, which its destructor waits for.
// Freeing the 10,000 signatures of the bench took 4 ms, a tenth of the whole run, in which the
// listing waited; beside it, the listing is written meanwhile.
class FreedAside {
  public:
    FreedAside() = default;
    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, FreedAside>) explicit FreedAside(T&& value) {
        auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
        try {
            thread_ = std::jthread([held = std::move(held)]() mutable { held.reset(); });
        } catch (const std::system_error&) {
            // No thread to be had: freed here, when `held` goes.
        }
#endif
    }

  private:
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
    std::jthread thread_;
#endif
};

// --lib-sigs: reads the signature files, matches them over the range of `dis`, adds the names
// found to `symbols` (whose --map names win) and writes the --lib-report. Returns the
// signatures read, to be freed aside. Throws LibraryFailure.
[[nodiscard]] FreedAside name_library_functions(const Options& options, const PSXDisassembler& dis,
                                                SymbolTable& symbols);

}  // namespace cli
}  // namespace korvelin
