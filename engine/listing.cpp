#include <algorithm>
#include <cstring>

#include "file_io.hpp"
#include "hex.hpp"
#include "listing_impl.hpp"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace korvelin {

void Listing::Impl::new_block(std::size_t wanted) {
    finish_block();
    // A block from the last run if one is left, else a new one: small for small runs (the
    // window's preview), large otherwise. Large blocks ask for huge pages: first touching a
    // listing's memory page by page costs more than formatting it.
    Block block;
    if (!spare.empty()) {
        block = std::move(spare.back());
        spare.pop_back();
    } else {
        const std::size_t size =
            wanted >= BLOCK_BYTES / 2 ? BLOCK_BYTES : std::max<std::size_t>(wanted, 64 * 1024);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
        void* p = size == BLOCK_BYTES ? std::aligned_alloc(HUGE_PAGE, size) : std::malloc(size);
        if (p && size == BLOCK_BYTES) madvise(p, size, MADV_HUGEPAGE);
#else
        void* p = std::malloc(size);
#endif
        if (!p) throw std::bad_alloc();
        block.text.reset(static_cast<char*>(p));
        block.capacity = size;
    }
    block.used = 0;
    cursor = block.text.get();
    limit = cursor + block.capacity;
    blocks.push_back(std::move(block));
}

Listing::Listing() : impl_(std::make_unique<Impl>()) {}
Listing::~Listing() = default;
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;

std::size_t Listing::size() const {
    return impl_->header_lines + impl_->line_count;
}

namespace {

// Hands out the listing as a few large pieces of whole lines.
template <class Emit>
void for_each_piece(const Listing::Impl& l, Emit&& emit) {
    if (!l.header.empty()) emit(std::string_view(l.header));
    for (const Listing::Impl::Block& b : l.blocks) {
        if (b.used) emit(std::string_view(b.text.get(), b.used));
    }
}

// Splits pieces into lines; returns false from f to stop.
template <class F>
void for_each_line(const Listing::Impl& l, F&& f) {
    bool go = true;
    for_each_piece(l, [&](std::string_view piece) {
        while (go && !piece.empty()) {
            const std::size_t nl = piece.find('\n');
            const std::size_t n = nl == std::string_view::npos ? piece.size() : nl + 1;
            go = f(piece.substr(0, n));
            piece.remove_prefix(n);
        }
    });
}

}  // namespace

void Listing::for_each(const std::function<void(std::string_view)>& f, bool chunked) const {
    if (chunked) {
        for_each_piece(*impl_, f);
    } else {
        for_each_line(*impl_, [&](std::string_view line) {
            f(line);
            return true;
        });
    }
}

std::vector<std::string> Listing::lines(std::size_t first, std::size_t count) const {
    std::vector<std::string> out;
    std::size_t index = 0;
    for_each_line(*impl_, [&](std::string_view line) {
        if (index >= first) {
            if (out.size() >= count) return false;
            out.emplace_back(line);
        }
        ++index;
        return true;
    });
    return out;
}

std::string Listing::text() const {
    std::string out;
    for_each_piece(*impl_, [&](std::string_view piece) { out += piece; });
    return out;
}

void Listing::write_to(TextFileWriter& writer) const {
    for_each_piece(*impl_, [&](std::string_view piece) { writer.write(piece); });
}

}  // namespace korvelin
