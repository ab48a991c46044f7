/*
 * Writes listings of a disc's files on several threads. The workers take the next file from a
 * shared counter until none is left, and each outcome goes into that file's own slot. Once all
 * have finished, the slots are gathered into failures in the order of the files.
 */
#include "disc_listings.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "disassembler.hpp"
#include "file_io.hpp"
#include "text.hpp"

namespace korvelin::disc {

namespace {

// The name a PSIG header shows: the file's own name, without its version.
std::string listed_name(const DiscEntry& e) {
    const std::string_view name = path_file_name(e.path);
    return std::string(name.substr(0, name.find(';')));
}

// Returns the error text, or nothing on success, so that one bad file does not stop the rest.
// settings is a copy because input_path differs for each file.
std::optional<std::string> list_one(const Disc& disc, const ListedFile& f, RunSettings settings) {
    try {
        PSXDisassembler dis(disc.read(*f.entry));
        settings.input_path = listed_name(*f.entry);
        dis.write_listing(f.output, settings);
        return std::nullopt;
    } catch (const DiscError& e) {
        return e.what();
    } catch (const FileError& e) {
        return "cannot write the listing: " + e.errno_text();
    } catch (const std::bad_alloc&) {
        return std::string("out of memory");
    }
}

}  // namespace

std::vector<ListFailure> list_files(const Disc& disc, std::span<const ListedFile> files,
                                    const RunSettings& settings, unsigned threads,
                                    const std::function<void(std::size_t done)>& progress) {
    std::vector<std::optional<std::string>> results(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::size_t done = 0;
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            results[i] = list_one(disc, files[i], settings);
            // Calls to progress never overlap, and the count they receive rises by one each time.
            const std::lock_guard<std::mutex> hold(lock);
            if (progress) progress(++done);
        }
    };
    const unsigned n =
        std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(files.size())));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too: 8 threads for 3 files start two more.
    for (unsigned t = 1; t < n; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    std::vector<ListFailure> failures;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (results[i]) failures.push_back({.entry = files[i].entry, .message = *results[i]});
    return failures;
}

}  // namespace korvelin::disc
