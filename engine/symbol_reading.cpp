// The reading of symbol files into the table: a file or text is read a slice at a time, and a
// large slice in pieces on several threads.

#include <algorithm>
#include <array>
#include <memory>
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

using detail::first_line_opens_ld_map;
using detail::LineReader;
using detail::LineSymbol;
using detail::name_hash;
using detail::PageArray;
using detail::Refused;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Text is read SLICE_BYTES at a time (cut at a line end), so that what a reading holds beside
// the names it takes is bounded: the staged symbols of one slice and, for a file, one slice of
// its text. A file up to that size is read whole and kept, its names pointing into it.
constexpr std::size_t SLICE_BYTES = std::size_t{32} << 20;

// Slices from PARALLEL_BYTES on are read in pieces of at least PIECE_BYTES on up to MAX_THREADS
// threads, each piece ending at a line end; their symbols are then taken in order, the first
// piece's while the threads still read. They are staged in one array with room for a symbol a
// line, which huge pages back (see allocate_pages()) and which is touched only where symbols
// are staged: grown piece by piece, the pieces' arrays first touched twice the memory page by
// page and more than doubled the page faults. On the 100,000-name benchmark map (2 MB), whole
// run, 80 runs: 35.9 against 31.4 ms mean, fastest 33.3 against 30.0 ms, 2026-12-18.
constexpr std::size_t PARALLEL_BYTES = std::size_t{1} << 19;
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 17;
constexpr unsigned MAX_THREADS = 8;

// The most symbols the lines of text can name: a symbol line has three characters at least
// ("0 a"), and one line end after each but the last.
std::size_t most_symbols(std::string_view text) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return std::min(lines, text.size() / 4 + 1);
}

// Lines read into staged symbols: a whole piece of a slice, or a batch of it.
struct LineRun {
    std::string_view text;           // what is left to read
    std::span<Staged> room;          // for the symbols of its lines, not yet made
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
                    std::construct_at(&room[staged++], Staged{*s, lines, name_hash(s->name)});
                }
            } catch (Refused& e) {
                refused = std::move(e);
                return;
            }
        }
    }
};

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

// Takes the symbols of a run read, then its refusal if it had one.
void take_run(SymbolTable::Impl& table, LineRun& run, FileReading& r) {
    for (Staged& s : run.symbols()) s.line += r.lines_before;
    table.take_all(run.symbols(), r);
    if (run.refused) {
        throw SymbolFileError(r.path, r.lines_before + run.lines, run.refused->reason);
    }
    r.lines_before += run.lines;
}

#ifdef KORVELIN_SYMBOL_THREADS
// Lines read a piece on a thread of its own, and their symbols then taken in order. A line
// refused while reading waits until the symbols before it are taken, since one of them may be
// refused first.
void read_in_pieces(SymbolTable::Impl& table, std::string_view text, FileReading& r) {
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
#endif

// Lines read BATCH at a time and their symbols then taken, so that take_all() can look ahead.
void read_in_batches(SymbolTable::Impl& table, std::string_view text, FileReading& r) {
    constexpr std::size_t BATCH = 256;
    table.reserve_more(most_symbols(text));  // a small text: at most a quarter of its bytes
    std::array<Staged, BATCH> room;
    LineRun batch{text, room, 0, 0, {}};
    while (!batch.text.empty()) {
        batch.read(r.reader);
        take_run(table, batch, r);
        batch.lines = 0;
        batch.staged = 0;
    }
}

// Reads a slice of whole lines.
void read_slice(SymbolTable::Impl& table, std::string_view text, FileReading& r) {
#ifdef KORVELIN_SYMBOL_THREADS
    if (text.size() >= PARALLEL_BYTES && std::thread::hardware_concurrency() > 1) {
        read_in_pieces(table, text, r);
        return;
    }
#endif
    read_in_batches(table, text, r);
}

// The length of the first slice of text: SLICE_BYTES or less, up to a line end, unless the
// text ends sooner or its first line is longer.
std::size_t slice_length(std::string_view text) {
    if (text.size() <= SLICE_BYTES) return text.size();
    const std::size_t end = text.rfind('\n', SLICE_BYTES - 1);
    if (end != std::string_view::npos) return end + 1;
    const std::size_t first = text.find('\n');
    return first == std::string_view::npos ? text.size() : first + 1;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

}  // namespace

void SymbolTable::Impl::read_text(std::string_view text, FileReading& r) {
    while (!text.empty()) {
        const std::size_t n = slice_length(text);
        read_slice(*this, text.substr(0, n), r);
        text.remove_prefix(n);
    }
}

std::vector<SymbolWarning> SymbolTable::add_text(std::string_view text, const std::string& path) {
    FileReading r = impl_->begin(path, true);
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    impl_->read_text(text, r);
    return impl_->finish(r);
}

// A file up to SLICE_BYTES is read whole and kept, so that its symbols' names can point into
// it instead of into copies: on the 100,000-name benchmark map, 35.6 against 34.5 ms for the
// whole run (fastest of 60), page faults 2,220 against 1,950, 2026-12-18. One that holds few
// names for its size (a file of blank lines or comments) is not kept: its names are copied.
// A larger file, or a pipe, is read a slice at a time into one buffer, its names copied.
std::vector<SymbolWarning> SymbolTable::add_file(const std::string& path, SpecialFiles special) {
    FileReader file(path, special);
    const std::size_t symbols_before = impl_->symbols.size();
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    bool whole = false;
    if (const std::optional<std::uint64_t> size = file.size(); size && *size <= SLICE_BYTES) {
        bytes.resize(static_cast<std::size_t>(*size) + 1);  // one more, to see the file end
        used = file.read(bytes.data(), bytes.size());
        whole = used <= *size;
    }
    FileReading r = impl_->begin(path, !whole);
    if (whole) {
        bytes.resize(used);
        // Kept before it is read: the names read before a refused line stay in the table.
        const std::vector<std::uint8_t>& kept = impl_->files.emplace_back(std::move(bytes));
        std::string_view text = as_text(kept, used);
        if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
        impl_->read_text(text, r);
        std::size_t name_bytes = 0;
        for (std::size_t i = symbols_before; i < impl_->symbols.size(); ++i)
            name_bytes += impl_->symbols[i].name.size();
        if (name_bytes * 8 < used) {
            impl_->copy_names_of_last(impl_->symbols.size() - symbols_before);
            impl_->files.pop_back();
        }
        return impl_->finish(r);
    }
    // A slice and the part line of the one before it, in memory touched only as the file fills
    // it, so that a small map through a pipe takes little.
    auto buffer =
        std::make_unique<PageArray<std::uint8_t>>(std::max(SLICE_BYTES + SLICE_BYTES / 8, used));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used), buffer->data());
    bytes = {};
    bool first = true;
    for (bool end = false; !end;) {
        const std::size_t want = buffer->size() - used;
        const std::size_t got = file.read(buffer->data() + used, want);
        end = got < want;
        used += got;
        std::string_view text(reinterpret_cast<const char*>(buffer->data()), used);
        const std::size_t skipped =
            first && text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
        text.remove_prefix(skipped);
        const std::size_t line_end = text.rfind('\n');
        if (!end && line_end == std::string_view::npos) {
            // One line longer than the buffer.
            auto larger = std::make_unique<PageArray<std::uint8_t>>(2 * buffer->size());
            std::copy(buffer->data(), buffer->data() + used, larger->data());
            buffer = std::move(larger);
            continue;
        }
        first = false;
        const std::size_t taken = end ? text.size() : line_end + 1;
        impl_->read_text(text.substr(0, taken), r);
        used -= skipped + taken;
        std::copy(buffer->data() + skipped + taken, buffer->data() + skipped + taken + used,
                  buffer->data());
    }
    return impl_->finish(r);
}

}  // namespace korvelin
