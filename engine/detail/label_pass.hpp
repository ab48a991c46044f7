#pragma once

// The label pass: which positions of a range are targets of its branches and jumps, and which
// of them are called. Done ahead of writing, so that label lines and label names go straight
// into the text. Internal to the engine.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "names.hpp"

namespace korvelin::detail {

// One bit per byte position of the range.
class Bitmap {
  public:
    // One word more than the bits need, so that 64 bits from any position can be read, and
    // a look-up at position 0 is valid in an empty map.
    explicit Bitmap(std::size_t bits = 0) : words_((bits + 63) / 64 + 1, 0) {}
    const std::uint64_t* data() const { return words_.data(); }
    std::uint64_t* data() { return words_.data(); }
    void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
    void reset(std::size_t i) { words_[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }
    bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
    // The 64 bits from bit i on, bit i lowest; i must lie in the map.
    std::uint64_t bits_at(std::size_t i) const {
        const unsigned r = i % 64;
        // Shifted in two steps, so that r = 0 shifts by 64 nowhere.
        return words_[i / 64] >> r | (words_[i / 64 + 1] << 1) << (63 - r);
    }
    std::size_t count() const {
        std::size_t n = 0;
        for (const std::uint64_t w : words_) n += static_cast<std::size_t>(std::popcount(w));
        return n;
    }
    // The first set bit at or after i, or NONE.
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t next(std::size_t i) const {
        std::size_t k = i / 64;
        if (k >= words_.size()) return NONE;
        std::uint64_t w = words_[k] & (~std::uint64_t{0} << (i % 64));
        while (w == 0) {
            if (++k == words_.size()) return NONE;
            w = words_[k];
        }
        return k * 64 + static_cast<std::size_t>(std::countr_zero(w));
    }

  private:
    std::vector<std::uint64_t> words_;
};

// The labels of a run: which byte positions of the range are targets, and which of them are
// called. Found by looking at every word's reference before the text is written, so that label
// lines and label names go straight into the text.
struct LabelMarks {
    std::int64_t base;   // RAM address of the range start
    std::uint64_t span;  // bytes in the range
    // Marks go per word when the range starts on a multiple of 4: then every target in it does
    // (branches land on words of the range, jumps on multiples of 4). Otherwise per byte.
    unsigned mark_shift = static_cast<std::uint64_t>(base) % 4 == 0 ? 2 : 0;
    // One more mark than the range holds, at span: marks of nothing go there.
    Bitmap targets{(span >> mark_shift) + 1};
    Bitmap calls{(span >> mark_shift) + 1};

    // The first target at or after a position, as a position, or Bitmap::NONE.
    std::size_t next_target(std::size_t from) const {
        const std::size_t mark =
            targets.next((from + (std::size_t{1} << mark_shift) - 1) >> mark_shift);
        return mark == Bitmap::NONE ? mark : mark << mark_shift;
    }
    bool called(std::size_t position) const { return calls.test(position >> mark_shift); }
};

// Marks the target of every reference of the words in the range, and the called ones.
void find_labels(LabelMarks& labels, const std::uint8_t* first_word, std::size_t words);

// Marks every named address of the range that a label line can stand before (with a mark per
// word, those on a word), and the function names as called.
void mark_symbols(LabelMarks& labels, std::span<const Symbol> symbols);

}  // namespace korvelin::detail
