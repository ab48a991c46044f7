#pragma once

// Storage of a Listing, shared by the listing run (which fills it) and the Listing (which reads
// it). Not part of the engine's interface.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disassembler.hpp"

namespace korvelin {

struct Listing::Impl {
    // Lines never straddle blocks, so a block's text is a run of whole lines.
    static constexpr std::size_t BLOCK_BYTES = std::size_t{4} << 20;
    static constexpr std::size_t MAX_LINE = 128;

    struct Block {
        std::unique_ptr<char[]> text;
        std::size_t used = 0;
        std::size_t lines = 0;
    };
    // A label line that stands before instruction line `line`.
    struct Label {
        std::size_t line;
        std::int64_t target;
        bool func;
    };
    // Instruction line `line` whose last operand is replaced by a label name.
    struct Rename {
        std::size_t line;
        std::int64_t target;
        bool func;
    };

    std::string header;  // PSIG header lines
    std::size_t header_lines = 0;
    std::vector<Block> blocks;
    std::vector<std::uint8_t> lens;  // length of every instruction line, "\n" included
    std::vector<Label> labels;       // by line, then by target
    std::vector<Rename> renames;     // by line

    // Space for at least MAX_LINE more bytes; `cursor` is where the next line goes.
    char* cursor = nullptr;
    char* limit = nullptr;

    void new_block() {
        finish_block();
        blocks.push_back({std::make_unique_for_overwrite<char[]>(BLOCK_BYTES), 0, 0});
        cursor = blocks.back().text.get();
        limit = cursor + BLOCK_BYTES;
        block_first_line = lens.size();
    }
    void finish_block() {
        if (blocks.empty() || !cursor) return;
        Block& b = blocks.back();
        b.used = static_cast<std::size_t>(cursor - b.text.get());
        b.lines = lens.size() - block_first_line;
    }
    std::size_t block_first_line = 0;
};

// Writes "func_0x{:08X}" or "label_0x{:08X}" and returns its end.
char* put_label_name(char* out, std::int64_t target, bool func);

}  // namespace korvelin
