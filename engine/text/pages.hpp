#pragma once

// Memory for large arrays, on huge pages where the system has them. Touching such memory for
// the first time page by page costs more than filling it: on Linux an array of HUGE_PAGE / 2 or
// more is mapped on its own, aligned to a huge page and asked to be backed by huge pages, so
// that it is touched in a few faults. Only whole huge pages inside the array are backed so,
// which keeps memory as it was. Smaller arrays, and every array elsewhere, come from malloc.

#include <cstddef>

namespace korvelin {

inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Throws std::bad_alloc.
void* allocate_pages(std::size_t bytes);
// Frees what allocate_pages(bytes) gave, with the same bytes.
void free_pages(void* p, std::size_t bytes);

}  // namespace korvelin
