#pragma once

// Storage of a Listing, shared by the listing run (which fills it) and the Listing (which reads
// it). Not part of the engine's interface.
//
// The run writes the final text, label lines and label names included, into large blocks, so
// reading or writing a listing is a walk over a few big pieces of text.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disassembler.hpp"
#include "formatters.hpp"
#include "hex.hpp"

namespace korvelin {

struct Listing::Impl {
    // Lines never straddle blocks, so a block's text is a run of whole lines.
    static constexpr std::size_t BLOCK_BYTES = std::size_t{4} << 20;

    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    using Text = std::unique_ptr<char, Free>;
    struct Block {
        Text text;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };

    std::string header;  // PSIG header lines
    std::size_t header_lines = 0;
    std::vector<Block> blocks;
    std::size_t line_count = 0;  // instruction and label lines

    // Where the next text goes, and the end of the current block.
    char* cursor = nullptr;
    char* limit = nullptr;
    std::vector<Block> spare;  // blocks of the last run, for reuse

    // A block for the rest of a run that needs about `wanted` more bytes.
    void new_block(std::size_t wanted);
    void finish_block() {
        if (!blocks.empty())
            blocks.back().used = static_cast<std::size_t>(cursor - blocks.back().text.get());
    }
};

// Writes "func_0x{:08X}" or "label_0x{:08X}" and returns its end; may store 8 bytes past it.
inline char* put_label_name(char* out, std::int64_t target, bool func) {
    return detail::put_target(out, 1 + func, target);
}

}  // namespace korvelin
