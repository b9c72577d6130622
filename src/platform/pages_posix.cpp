// POSIX systems: fresh zero-filled mappings from mmap, on a boundary of our choosing.
#include "platform/platform.h"

#include <sys/mman.h>
#include <unistd.h>

#ifdef PLATFORM_MAP_FAULTS
#include "platform/map_faults.h"   // only the tests' own copy of this file
#endif

size_t PageBytes()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
}

// Maps alignment bytes more than asked, then gives back the parts before the boundary and
// after the end.
uint8_t* MapZeroedPages(size_t bytes, size_t alignment)
{
#ifdef PLATFORM_MAP_FAULTS
    if (MapFaultRefuses(bytes)) return nullptr;
#endif
    if (bytes > SIZE_MAX - alignment) return nullptr;
    const size_t spare = bytes + alignment;
    void* area = mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t{alignment - 1};
    const size_t head = aligned - start;
    if (head) munmap(area, head);
    if (spare - head > bytes) munmap(reinterpret_cast<void*>(aligned + bytes), spare - head - bytes);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);   // advice: refused, nothing changes
#ifdef PLATFORM_MAP_FAULTS
    MapFaultMapped(reinterpret_cast<uint8_t*>(aligned), bytes);
#endif
    return reinterpret_cast<uint8_t*>(aligned);
}

void UnmapPages(uint8_t* pages, size_t bytes)
{
#ifdef PLATFORM_MAP_FAULTS
    if (!MapFaultUnmapped(pages, bytes)) return;
#endif
    munmap(pages, bytes);
}

int ProtectPages(uint8_t* pages, size_t bytes)
{
    return mprotect(pages, bytes, PROT_NONE) == 0 ? PLATFORM_OK : 0;
}

// A fresh inaccessible mapping takes the pages' place: the old pages are freed and the range
// faults when touched, in one call (protecting, then advising, costs a second one each time).
int DiscardPages(uint8_t* pages, size_t bytes)
{
    void* area = mmap(pages, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    return area == static_cast<void*>(pages) ? PLATFORM_OK : 0;
}
