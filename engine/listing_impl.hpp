#pragma once

// Storage of a Listing, shared by the listing run (which fills it) and the Listing (which reads
// it). Not part of the engine's interface.
//
// Label lines and label names are not materialised: the run keeps its references and two
// bitmaps over the byte positions of the range (targets, call targets), and readers merge them
// into the instruction lines as they go. That keeps the label pass linear and the listing
// little larger than its text.

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disassembler.hpp"

namespace korvelin {

class Bitmap {
  public:
    void assign(std::size_t bits) { words_.assign((bits + 63) / 64, 0); }
    void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
    bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
    bool empty() const { return words_.empty(); }
    std::size_t count() const {
        std::size_t n = 0;
        for (const std::uint64_t w : words_) n += static_cast<std::size_t>(std::popcount(w));
        return n;
    }
    // The first set bit at or after i, or `none`.
    std::size_t next(std::size_t i, std::size_t none) const {
        std::size_t k = i / 64;
        if (k >= words_.size()) return none;
        std::uint64_t w = words_[k] & (~std::uint64_t{0} << (i % 64));
        while (w == 0) {
            if (++k == words_.size()) return none;
            w = words_[k];
        }
        return k * 64 + static_cast<std::size_t>(std::countr_zero(w));
    }

  private:
    std::vector<std::uint64_t> words_;
};

struct Listing::Impl {
    // Lines never straddle blocks, so a block's text is a run of whole lines.
    static constexpr std::size_t BLOCK_BYTES = std::size_t{4} << 20;
    static constexpr std::size_t MAX_LINE = 128;

    struct Block {
        std::unique_ptr<char[]> text;
        std::size_t used = 0;
        std::size_t lines = 0;
    };

    std::string header;  // PSIG header lines
    std::size_t header_lines = 0;
    std::vector<Block> blocks;
    std::vector<std::uint8_t> lens;  // length of every instruction line, "\n" included

    // Labels, empty without a label pass. Positions count bytes from the range start `base`
    // (a RAM address); a position p belongs to instruction line p / 4.
    std::int64_t base = 0;
    std::uint64_t span = 0;       // bytes in the range
    std::vector<Reference> refs;  // all references of the run, in line order
    Bitmap targets;               // positions that get a label line
    Bitmap calls;                 // positions named func_ rather than label_
    std::size_t label_lines = 0;

    // The position of an address in the range, or `span` when it lies outside.
    std::uint64_t position(std::int64_t address) const {
        const auto p = static_cast<std::uint64_t>(sub_wrap(address, base));
        return p < span ? p : span;
    }

    // Space for at least MAX_LINE more bytes; `cursor` is where the next line goes.
    char* cursor = nullptr;
    char* limit = nullptr;
    std::size_t block_first_line = 0;
    std::vector<std::unique_ptr<char[]>> spare;  // blocks of the last run, for reuse

    void new_block() {
        finish_block();
        std::unique_ptr<char[]> text;
        if (!spare.empty()) {
            text = std::move(spare.back());
            spare.pop_back();
        } else {
            text = std::make_unique_for_overwrite<char[]>(BLOCK_BYTES);
        }
        cursor = text.get();
        limit = cursor + BLOCK_BYTES;
        blocks.push_back({std::move(text), 0, 0});
        block_first_line = lens.size();
    }
    void finish_block() {
        if (blocks.empty() || !cursor) return;
        Block& b = blocks.back();
        b.used = static_cast<std::size_t>(cursor - b.text.get());
        b.lines = lens.size() - block_first_line;
    }
};

// Writes "func_0x{:08X}" or "label_0x{:08X}" and returns its end.
char* put_label_name(char* out, std::int64_t target, bool func);

}  // namespace korvelin
