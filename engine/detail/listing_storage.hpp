#pragma once

// Storage of a Listing: the sink that a run fills, and what the Listing reads. Not part of the
// engine's interface.
//
// The run writes the final text, label lines and label names included, into large blocks, so
// reading or writing a listing is a walk over a few big pieces of text.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "listing.hpp"
#include "pages.hpp"

namespace korvelin {

struct Listing::Impl : ListingSink {
    // Lines never straddle blocks, so a block's text is a run of whole lines.
    static constexpr std::size_t BLOCK_BYTES = std::size_t{4} << 20;

    struct Free {
        Free() noexcept : bytes(0) {}
        explicit Free(std::size_t n) noexcept : bytes(n) {}
        void operator()(char* p) const { free_pages(p, bytes); }
        std::size_t bytes;
    };
    using Text = std::unique_ptr<char, Free>;
    struct Block {
        Text text;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };

    std::string header;  // the lines before the first instruction line, of the form
    std::size_t header_lines = 0;
    std::vector<Block> blocks;
    std::size_t line_count = 0;  // instruction and label lines
    std::vector<Block> spare;    // blocks of the last run, for reuse

    void begin(std::string_view text, std::size_t lines) override;
    std::span<char> room(std::size_t min, std::size_t rest) override;
    void used(char* end) override;
    void finish(std::size_t lines) override;

  private:
    // A block for the rest of a run that needs about `wanted` more bytes.
    void new_block(std::size_t wanted);
};

}  // namespace korvelin
