#pragma once

// Memory for the symbol table's large arrays, mapped to be backed by huge pages where the system
// offers them. Internal to the engine.

#include <cstddef>
#include <type_traits>
#include <vector>

namespace korvelin::detail {

// Memory for the table's large arrays (the symbols, their origins and the two indexes, a few
// MiB for 100,000 names). Touching such memory for the first time page by page costs more than
// reading the map: on Linux an array of HUGE_PAGE / 2 or more is mapped on its own, aligned to a
// huge page and asked to be backed by huge pages, so that it is touched in a few faults. Only
// whole huge pages inside the array are backed so, which keeps memory as it was. Measured on the
// 100,000-name benchmark map (hyperfine, 60 runs, fastest run): 39.2 against 35.6 ms for the
// whole run, page faults 3,760 against 2,220, 2026-12-18.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// bytes of memory, not touched yet; given back with free_pages() and the same size.
void* allocate_pages(std::size_t bytes);
void free_pages(void* p, std::size_t bytes);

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

}  // namespace korvelin::detail
