// The reading of symbol files into the table: a file or text is read a slice at a time, each
// slice in batches or, when large, in pieces on several threads (symbol_threads.cpp).

#include <algorithm>
#include <memory>
#include <optional>

#include "detail/symbol_line_run.hpp"

namespace korvelin {

using detail::PageArray;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Text is read SLICE_BYTES at a time (cut at a line end), so that what a reading holds beside
// the names it takes is bounded: the staged symbols of one slice and, for a file, one slice of
// its text. A file up to that size is read whole and kept, its names pointing into it.
constexpr std::size_t SLICE_BYTES = std::size_t{32} << 20;

// Reads a slice of whole lines.
void read_slice(SymbolTable::Impl& table, std::string_view text, FileReading& r) {
    if (text.size() >= detail::PARALLEL_BYTES) {
        detail::read_in_pieces(table, text, r);
    } else {
        detail::read_in_batches(table, text, r);
    }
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
