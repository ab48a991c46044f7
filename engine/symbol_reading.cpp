#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "detail/symbol_table_impl.hpp"

// std::thread, which some thread models of mingw-w64's libstdc++ lack.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define KORVELIN_SYMBOL_THREADS 1
#endif

namespace korvelin {

using detail::LineReader;
using detail::LineSymbol;
using detail::name_hash;
using detail::opens_ld_map;
using detail::PageVector;
using detail::Refused;

namespace {
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
}  // namespace

std::vector<SymbolWarning> SymbolTable::add_file(const std::string& path, SpecialFiles special) {
    const std::vector<std::uint8_t>& bytes = impl_->files.emplace_back(read_file(path, special));
    return impl_->add({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, path, false);
}

std::vector<SymbolWarning> SymbolTable::add_text(std::string_view text, const std::string& path) {
    return impl_->add(text, path, true);
}

namespace {

// Lines read into staged symbols: a whole piece of a file, or a batch of it.
struct LineRun {
    std::string_view text;           // what is left to read
    std::span<Staged> room;          // for the symbols of its lines, one a line at most
    std::uint32_t lines = 0;         // lines read, counted from the run's start
    std::size_t staged = 0;          // symbols in room, line numbers counted the same way
    std::optional<Refused> refused;  // of the last line read, which ends the run

    std::span<Staged> symbols() { return room.first(staged); }
    // Reads until the text ends, room is full or a line is refused.
    void read(LineReader& reader) {
        while (staged < room.size() && !text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            ++lines;
            try {
                if (const std::optional<LineSymbol> s = reader.read(line)) {
                    room[staged++] = {*s, lines, name_hash(s->name)};
                }
            } catch (Refused& e) {
                refused = std::move(e);
                return;
            }
        }
    }
};

// Files from PARALLEL_BYTES on are read in pieces of at least PIECE_BYTES on up to MAX_THREADS
// threads, each piece ending at a line end; their symbols are then taken in order, the first
// piece's while the threads still read. They are staged in one array of a symbol per line,
// which huge pages back (see allocate_pages()): grown piece by piece, the pieces' arrays first
// touched twice the memory page by page and more than doubled the page faults. On the
// 100,000-name benchmark map (2 MB), whole run, 80 runs: 35.9 against 31.4 ms mean, fastest
// 33.3 against 30.0 ms, 2026-12-18.
constexpr std::size_t PARALLEL_BYTES = std::size_t{1} << 19;
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 17;
constexpr unsigned MAX_THREADS = 8;

// Pieces of text, each with room for a symbol a line in `staged`, which is sized to fit.
std::vector<LineRun> pieces_of(std::string_view text, PageVector<Staged>& staged) {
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
    std::vector<std::size_t> lines;
    for (const LineRun& p : pieces)
        lines.push_back(static_cast<std::size_t>(std::count(p.text.begin(), p.text.end(), '\n')) +
                        1);
    staged.resize(std::accumulate(lines.begin(), lines.end(), std::size_t{0}));
    std::span<Staged> room = staged;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].room = room.first(lines[i]);
        room = room.subspan(lines[i]);
    }
    return pieces;
}

}  // namespace

// Lines are read BATCH at a time, or a piece on a thread of its own, and their symbols then
// taken, so that take_all() can look ahead. A line refused while reading waits until the
// symbols before it are taken, since one of them may be refused first.
std::vector<SymbolWarning> SymbolTable::Impl::add(std::string_view text, const std::string& path,
                                                  bool copy_names) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    reserve_more(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    const auto source = static_cast<std::uint32_t>(sources.size());
    sources.push_back(path);
    std::vector<SymbolWarning> warnings;
    std::uint32_t before = 0;  // lines of the runs taken
    const auto take_run = [&](LineRun& run) {
        for (Staged& s : run.symbols()) s.line += before;
        take_all(run.symbols(), source, path, copy_names, warnings);
        if (run.refused) throw SymbolFileError(path, before + run.lines, run.refused->reason);
        before += run.lines;
    };
#ifdef KORVELIN_SYMBOL_THREADS
    if (text.size() >= PARALLEL_BYTES && std::thread::hardware_concurrency() > 1) {
        PageVector<Staged> staged;
        std::vector<LineRun> pieces = pieces_of(text, staged);
        const bool ld_map = opens_ld_map(text);
        std::vector<std::exception_ptr> failures(pieces.size());
        // Joined on the way out, also when a symbol is refused while the others still read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            try {
                threads.emplace_back([&piece = pieces[i], &failure = failures[i], ld_map] {
                    try {
                        LineReader reader(ld_map);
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
            } else {
                LineReader reader(ld_map);
                pieces[i].read(reader);
            }
            if (failures[i]) std::rethrow_exception(failures[i]);
            take_run(pieces[i]);
        }
        return warnings;
    }
#endif
    constexpr std::size_t BATCH = 256;
    LineReader reader;
    std::array<Staged, BATCH> room;
    LineRun batch{text, room, 0, 0, {}};
    while (!batch.text.empty()) {
        batch.read(reader);
        take_run(batch);
        batch.lines = 0;
        batch.staged = 0;
    }
    return warnings;
}

}  // namespace korvelin
