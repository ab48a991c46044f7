#pragma once

// The symbol table's storage: its names and its two hash indexes. Internal to the engine.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pages.hpp"

namespace korvelin::detail {

// The table's large arrays (the symbols, their origins and the two indexes, a few MiB for
// 100,000 names) on huge pages (pages.hpp). Against malloc, measured on the 100,000-name
// benchmark map (hyperfine, 60 runs, fastest run): 39.2 against 35.6 ms for the whole run, page
// faults 3,760 against 2,220, 2026-12-18.
template <typename T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <typename U>
    explicit PageAllocator(const PageAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_pages(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { free_pages(p, n * sizeof(T)); }
    bool operator==(const PageAllocator&) const = default;
};

template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

// Room for n objects, neither constructed nor touched until written, so that memory is taken
// only for the part that is used. The objects are made with std::construct_at.
template <typename T>
class PageArray {
    static_assert(std::is_trivially_destructible_v<T>, "the objects are never destroyed");

  public:
    explicit PageArray(std::size_t n)
        : data_(n ? static_cast<T*>(allocate_pages(n * sizeof(T))) : nullptr), size_(n) {}
    ~PageArray() {
        if (data_) free_pages(data_, size_ * sizeof(T));
    }
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;

    T* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    T* data_;
    std::size_t size_;
};

// Names copied into large blocks that never move, so that the views in the symbols stay valid
// and a million names cost a few allocations instead of a million.
class NameStore {
  public:
    std::string_view keep(std::string_view name) {
        if (name.size() > room_) {
            const std::size_t size = std::max(BLOCK, name.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            next_ = blocks_.back().get();
            room_ = size;
        }
        std::memcpy(next_, name.data(), name.size());
        const std::string_view kept(next_, name.size());
        next_ += name.size();
        room_ -= name.size();
        return kept;
    }

  private:
    static constexpr std::size_t BLOCK = std::size_t{1} << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
};

// An open-addressing hash index from keys to symbol numbers: each slot holds a key's 32-bit
// hash and its number + 1 (0 = empty), probed linearly, at most half full. A look-up costs one
// cache miss in the slots and a comparison of the key only when the hashes match. Measured
// against std::unordered_map in the same table (GCC 12, -O3, names "FUN_xxxxxxxx"): 19 against
// 23 ms for 100,000 lines, 335 against 450 ms and 77 against 139 MiB for a million.
class FlatIndex {
  public:
    // The number stored under a key of this hash for which same(number) holds, or NONE.
    template <typename Same>
    std::uint32_t find(std::uint32_t hash, Same same) const {
        if (slots_.empty()) return NONE;
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return NONE;
            if (static_cast<std::uint32_t>(slot >> 32) == hash &&
                same(static_cast<std::uint32_t>(slot) - 1))
                return static_cast<std::uint32_t>(slot) - 1;
        }
    }
    // Stores a number for a key known to be absent.
    void insert(std::uint32_t hash, std::uint32_t number) {
        if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1);
        place(std::uint64_t{hash} << 32 | (number + 1));
        ++count_;
    }
    // Asks for the slot where a look-up of this hash begins, ahead of the look-up.
    void prefetch(std::uint32_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask()]);
    }
    // Makes room for n keys in all.
    void reserve(std::size_t n) {
        if (2 * n > slots_.size()) grow(n);
    }

    static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);

  private:
    std::size_t mask() const { return slots_.size() - 1; }
    void place(std::uint64_t slot) {
        std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask();
        while (slots_[i] != 0) i = (i + 1) & mask();
        slots_[i] = slot;
    }
    void grow(std::size_t n) {
        PageVector<std::uint64_t> old(std::bit_ceil(std::max<std::size_t>(16, 2 * n)), 0);
        old.swap(slots_);
        for (const std::uint64_t slot : old)
            if (slot != 0) place(slot);
    }
    PageVector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// A bit for each of a number of hashes, set where a key of the hash may be: a look-up of a key
// that is not there stops at its bit, in a few KiB that stay in the first-level cache, instead
// of at its slot of the index. BITS_PER_KEY bits a key: with 16, about one absent key in
// sixteen goes on to the index.
template <std::size_t BITS_PER_KEY = 16>
class PresenceBits {
  public:
    bool may_hold(std::uint32_t hash) const {
        if (shift_ == 32) return false;
        const std::uint32_t bit = hash >> shift_;
        return bits_[bit / 64] >> (bit % 64) & 1;
    }
    void add(std::uint32_t hash) {
        const std::uint32_t bit = hash >> shift_;
        bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    // Whether there is room for n keys; if not, reset() and add them all again.
    bool fits(std::size_t n) const { return BITS_PER_KEY * n <= (std::size_t{1} << (32 - shift_)); }
    // No key held, and room for n.
    void reset(std::size_t n) {
        const std::size_t bits = std::bit_ceil(std::max<std::size_t>(64 * 64, BITS_PER_KEY * n));
        shift_ = 32 - std::countr_zero(bits);
        bits_.assign(bits / 64, 0);
    }

  private:
    std::vector<std::uint64_t> bits_;
    int shift_ = 32;  // the hash's bits above this pick the bit; 32: no bits, nothing held
};

inline std::uint32_t address_hash(std::uint32_t x) {
    // A 32-bit integer mixer: every input bit reaches the low bits that pick the slot. Each step
    // can be undone, so equal hashes mean equal addresses.
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

inline std::uint32_t name_hash(std::string_view name) {
    const std::size_t h = std::hash<std::string_view>{}(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace korvelin::detail
