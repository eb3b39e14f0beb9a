#include "HugePages.h"

#include <cstdint>

#if defined (__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

void adviseHugePages ([[maybe_unused]] void* start, [[maybe_unused]] size_t numBytes) noexcept
{
   #if defined (__linux__) && defined (MADV_HUGEPAGE)
    // The advice applies to whole pages: those that lie inside the buffer.
    const auto pageSize = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto begin = ((std::uintptr_t) start + pageSize - 1) & ~(pageSize - 1);
    const auto end = ((std::uintptr_t) start + numBytes) & ~(pageSize - 1);

    if (end > begin)
        madvise ((void*) begin, end - begin, MADV_HUGEPAGE);
   #endif
}
