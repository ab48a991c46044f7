// The reader of large symbol files: a text read in pieces on several threads.

#include <algorithm>
#include <exception>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "detail/symbol_line_run.hpp"

// std::thread, which some thread models of mingw-w64's libstdc++ lack.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define KORVELIN_SYMBOL_THREADS 1
#endif

namespace korvelin::detail {

#ifdef KORVELIN_SYMBOL_THREADS
namespace {

// Texts from PARALLEL_BYTES on are read in pieces of at least PIECE_BYTES on up to MAX_THREADS
// threads, each piece ending at a line end; their symbols are then taken in order, the first
// piece's while the threads still read. They are staged in one array with room for a symbol a
// line, which huge pages back (see allocate_pages()) and which is touched only where symbols
// are staged: grown piece by piece, the pieces' arrays first touched twice the memory page by
// page and more than doubled the page faults. On the 100,000-name benchmark map (2 MB), whole
// run, 80 runs: 35.9 against 31.4 ms mean, fastest 33.3 against 30.0 ms, 2026-12-18.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 17;
constexpr unsigned MAX_THREADS = 8;

// Pieces of text, each with room in `staged` for the symbols its lines can name.
std::vector<LineRun> pieces_of(std::string_view text, std::unique_ptr<PageArray<Staged>>& staged) {
    const std::size_t count = std::min<std::size_t>(
        {std::thread::hardware_concurrency(), MAX_THREADS, text.size() / PIECE_BYTES});
    std::vector<LineRun> pieces;
    pieces.reserve(count);
    while (!text.empty()) {
        const std::size_t left = count - pieces.size();
        std::size_t end = left <= 1 ? text.size() : text.find('\n', text.size() / left);
        end = end == std::string_view::npos ? text.size() : std::min(end + 1, text.size());
        pieces.push_back({});
        pieces.back().text = text.substr(0, end);
        text.remove_prefix(end);
    }
    std::vector<std::size_t> most;
    for (const LineRun& p : pieces) most.push_back(most_symbols(p.text));
    staged = std::make_unique<PageArray<Staged>>(
        std::accumulate(most.begin(), most.end(), std::size_t{0}));
    std::span<Staged> room(staged->data(), staged->size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].room = room.first(most[i]);
        room = room.subspan(most[i]);
    }
    return pieces;
}

}  // namespace

// Lines read a piece on a thread of its own, and their symbols then taken in order. A line
// refused while reading waits until the symbols before it are taken, since one of them may be
// refused first.
void read_in_pieces(SymbolTable::Impl& table, std::string_view text, FileReading& r) {
    if (std::thread::hardware_concurrency() <= 1) {
        read_in_batches(table, text, r);
        return;
    }
    std::unique_ptr<PageArray<Staged>> staged;
    std::vector<LineRun> pieces = pieces_of(text, staged);
    const std::size_t first_bytes = pieces.front().text.size();
    // Each piece's reader is told how the file's lines read. Which kind it tells the lines after
    // a refused line does not matter: reading ends at a refused line.
    if (!r.reader.kind_known()) {
        if (const std::optional<bool> ld = first_line_opens_ld_map(text)) r.reader.set_ld_map(*ld);
    }
    const bool ld_map = r.reader.ld_map();
    const std::string_view segment = table.segment;
    std::vector<std::exception_ptr> failures(pieces.size());
    // Joined on the way out, also when a symbol is refused while the others still read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        try {
            threads.emplace_back([&piece = pieces[i], &failure = failures[i], ld_map, segment] {
                try {
                    LineReader reader(ld_map, segment);
                    piece.read(reader);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            break;  // no more threads: the pieces left are read here
        }
    }
    // The first piece is taken while the threads still read the others.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && i <= threads.size()) {
            threads[i - 1].join();
        } else if (i == 0) {
            pieces[i].read(r.reader);
            // The table grows once for the symbols the whole text is likely to hold, as many
            // for its size as the first piece: grown step by step, its arrays were copied and
            // touched again and again, twice the page faults of the whole run (4,430 against
            // 2,250 on the 100,000-name benchmark map) and 30% more time.
            // An eighth more, as the other pieces may hold a few more names for their size.
            table.reserve_more(static_cast<std::size_t>(
                1.125 * static_cast<double>(pieces[0].staged) * static_cast<double>(text.size()) /
                static_cast<double>(std::max<std::size_t>(first_bytes, 1))));
        } else {
            LineReader reader(ld_map, segment);
            pieces[i].read(reader);
        }
        if (failures[i]) std::rethrow_exception(failures[i]);
        take_run(table, pieces[i], r);
    }
}

#else
void read_in_pieces(SymbolTable::Impl& table, std::string_view text, FileReading& r) {
    read_in_batches(table, text, r);
}
#endif

}  // namespace korvelin::detail
