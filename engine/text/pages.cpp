/*
 * Takes large blocks from an anonymous mapping where MADV_HUGEPAGE exists, and the rest from
 * malloc. Both functions compare the byte count with the same threshold, so the size given on
 * release selects the matching way to free. Surplus pages go back before a block is handed out,
 * leaving one range that a single munmap releases.
 */
#include "pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace korvelin {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace {
// bytes rounded up to whole pages of the system.
std::size_t whole_pages(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
}  // namespace
#endif

void* allocate_pages(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE / 2) {
        // Mapped a huge page larger, then cut down to an aligned start and the size asked for.
        const std::size_t mapped = bytes + HUGE_PAGE;
        void* p =
            ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        const auto base = reinterpret_cast<std::uintptr_t>(p);
        // The mask works because HUGE_PAGE is a power of two: base 0x201000 gives start 0x400000,
        // and the 0x1FF000 bytes before it are unmapped.
        const std::uintptr_t start = (base + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        const std::size_t used = whole_pages(bytes);
        if (start > base) ::munmap(p, start - base);
        if (base + mapped > start + used)
            ::munmap(reinterpret_cast<void*>(start + used), base + mapped - (start + used));
        ::madvise(reinterpret_cast<void*>(start), used, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(start);
    }
#endif
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void free_pages(void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE / 2) {
        ::munmap(p, whole_pages(bytes));
        return;
    }
#endif
    std::free(p);
}

}  // namespace korvelin
