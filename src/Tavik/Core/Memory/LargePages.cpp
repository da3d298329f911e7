#include "Tavik/Core/Memory/LargePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace tavik {

void adviseLargePages(void* begin, std::size_t bytes)
{
    constexpr std::uintptr_t largePage = 2 * 1024 * 1024;
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t from = (first + largePage - 1) / largePage * largePage;
    const std::uintptr_t to = (first + bytes) / largePage * largePage;
    // Only a hint: a kernel without such pages, or a block inside no whole one, is left as it is.
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

} // namespace tavik
