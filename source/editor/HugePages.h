#pragma once

#include <cstddef>

/** Asks the system to back the memory with large pages where it can (Linux's
    transparent huge pages), so that a large buffer written from start to end takes
    one page fault for each 2 MiB rather than for each 4 KiB. Costs nothing and does
    nothing elsewhere, or where the system declines.
*/
void adviseHugePages (void* start, size_t numBytes) noexcept;
