#include <algorithm>
#include <cstring>

#include "detail/listing_storage.hpp"

namespace korvelin {

void Listing::Impl::new_block(std::size_t wanted) {
    // A block from the last run if one is left, else a new one: small for small runs (the
    // window's preview), large otherwise. Large blocks are on huge pages (pages.hpp): first
    // touching a listing's memory page by page costs more than formatting it. Against malloc,
    // measured on a new listing per run (labelled): 12.9 ns per word against 33.9 ns; with
    // blocks reused from the last run, no difference within 1%, 2026-12-18.
    Block block;
    if (!spare.empty()) {
        block = std::move(spare.back());
        spare.pop_back();
    }
    if (block.capacity < wanted && block.capacity < BLOCK_BYTES) {
        const std::size_t size =
            wanted >= BLOCK_BYTES / 2 ? BLOCK_BYTES : std::max<std::size_t>(wanted, 64 * 1024);
        block.text = Text(static_cast<char*>(allocate_pages(size)), Free{size});
        block.capacity = size;
    }
    block.used = 0;
    blocks.push_back(std::move(block));
}

void Listing::Impl::begin(std::string_view text, std::size_t lines) {
    for (Block& b : blocks) spare.push_back(std::move(b));
    blocks.clear();
    header.assign(text);
    header_lines = lines;
    line_count = 0;
}

std::span<char> Listing::Impl::room(std::size_t min, std::size_t rest) {
    if (blocks.empty() || blocks.back().capacity - blocks.back().used < min)
        new_block(std::max(min, rest));
    Block& b = blocks.back();
    return {b.text.get() + b.used, b.capacity - b.used};
}

void Listing::Impl::used(char* end) {
    Block& b = blocks.back();
    b.used = static_cast<std::size_t>(end - b.text.get());
}

void Listing::Impl::finish(std::size_t lines) {
    line_count = lines;
    spare.clear();  // whatever this run did not need is released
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

ListingSink& Listing::sink() {
    return *impl_;
}

// ---- PassingSink -------------------------------------------------------------------------------

namespace {
// The text between two pieces handed on. Left untouched until written, so a small listing
// touches only the pages it uses.
constexpr std::size_t PASSING_BUFFER_BYTES = std::size_t{1} << 20;
}  // namespace

void PassingSink::Free::operator()(char* p) const {
    std::free(p);
}

PassingSink::PassingSink() : buffer_(static_cast<char*>(std::malloc(PASSING_BUFFER_BYTES))) {
    if (!buffer_) throw std::bad_alloc();
}

PassingSink::~PassingSink() = default;

void PassingSink::begin(std::string_view header, std::size_t) {
    if (!header.empty()) put(header);
}

std::span<char> PassingSink::room(std::size_t min, std::size_t) {
    if (PASSING_BUFFER_BYTES - used_ < min) {
        put(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }
    if (PASSING_BUFFER_BYTES < min) throw std::bad_alloc();  // runs ask for far less
    return {buffer_.get() + used_, PASSING_BUFFER_BYTES - used_};
}

void PassingSink::used(char* end) {
    used_ = static_cast<std::size_t>(end - buffer_.get());
}

void PassingSink::finish(std::size_t) {
    if (used_) put(std::string_view(buffer_.get(), used_));
    used_ = 0;
}

}  // namespace korvelin
