#include <algorithm>
#include <cstring>

#include "hex.hpp"
#include "listing_impl.hpp"

namespace korvelin {

char* put_label_name(char* out, std::int64_t target, bool func) {
    out = hex::text(out, func ? "func_0x" : "label_0x");
    return hex::put8(out, target);
}

Listing::Listing() : impl_(std::make_unique<Impl>()) {}
Listing::~Listing() = default;
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;

std::size_t Listing::size() const {
    return impl_->header_lines + impl_->lens.size() + impl_->label_lines;
}

namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Walks the merged listing and hands out pieces of whole lines: long runs of untouched
// instruction lines straight from the blocks, and each label line or renamed line on its own.
template <class Emit>
void walk_pieces(const Listing::Impl& l, Emit&& emit) {
    if (!l.header.empty()) emit(std::string_view(l.header));

    // The next label position and the next reference whose target is in the range.
    std::size_t label = l.targets.empty() ? NONE : l.targets.next(0, NONE);
    auto ref = l.refs.begin();
    auto skip_outside = [&] {
        while (ref != l.refs.end() && l.position(ref->target) == l.span) ++ref;
    };
    skip_outside();

    std::size_t line = 0;  // index of the next instruction line
    char buf[Listing::Impl::MAX_LINE + 64];
    for (const Listing::Impl::Block& block : l.blocks) {
        const char* p = block.text.get();
        const char* run = p;
        const std::size_t block_end = line + block.lines;
        for (;;) {
            const std::size_t label_line = label == NONE ? NONE : label / 4;
            const std::size_t ref_line = ref == l.refs.end() ? NONE : l.position(ref->from) / 4;
            const std::size_t next = std::min(label_line, ref_line);
            if (next >= block_end) break;
            for (; line < next; ++line) p += l.lens[line];
            if (p != run) emit(std::string_view(run, static_cast<std::size_t>(p - run)));
            run = p;
            for (; label != NONE && label / 4 == line; label = l.targets.next(label + 1, NONE)) {
                char* e = put_label_name(buf, add_wrap(l.base, static_cast<std::int64_t>(label)),
                                         l.calls.test(label));
                *e++ = ':';
                *e++ = '\n';
                emit(std::string_view(buf, static_cast<std::size_t>(e - buf)));
            }
            if (ref_line == line) {
                // Everything up to the last blank stays; the target number goes.
                const std::size_t len = l.lens[line];
                std::size_t cut = len - 1;
                while (cut > 0 && p[cut - 1] != ' ') --cut;
                std::memcpy(buf, p, cut);
                char* e =
                    put_label_name(buf + cut, ref->target, l.calls.test(l.position(ref->target)));
                *e++ = '\n';
                emit(std::string_view(buf, static_cast<std::size_t>(e - buf)));
                ++ref;
                skip_outside();
                p += len;
                ++line;
                run = p;
            }
        }
        const char* block_end_text = block.text.get() + block.used;
        if (block_end_text != run) {
            emit(std::string_view(run, static_cast<std::size_t>(block_end_text - run)));
        }
        line = block_end;
    }
}

}  // namespace

void Listing::for_each(const std::function<void(std::string_view)>& f, bool chunked) const {
    walk_pieces(*impl_, [&](std::string_view piece) {
        if (chunked) {
            f(piece);
            return;
        }
        while (!piece.empty()) {
            const std::size_t nl = piece.find('\n');
            const std::size_t n = nl == std::string_view::npos ? piece.size() : nl + 1;
            f(piece.substr(0, n));
            piece.remove_prefix(n);
        }
    });
}

std::vector<std::string> Listing::lines(std::size_t first, std::size_t count) const {
    std::vector<std::string> out;
    std::size_t index = 0;
    const std::size_t last = count > size() ? size() : first + count;
    for_each([&](std::string_view line) {
        if (index >= first && index < last) out.emplace_back(line);
        ++index;
    });
    return out;
}

std::string Listing::text() const {
    std::string out;
    for_each([&](std::string_view piece) { out += piece; }, true);
    return out;
}

}  // namespace korvelin
