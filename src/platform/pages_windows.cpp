// Windows: fresh zero-filled mappings from VirtualAlloc, on a boundary of our choosing.
#include "platform/platform.h"

#include <windows.h>

#ifdef PLATFORM_MAP_FAULTS
#include "platform/map_faults.h"   // only the tests' own copy of this file
#endif

size_t PageBytes()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize ? static_cast<size_t>(info.dwPageSize) : size_t{4096};
}

// Windows has no partial release of a reservation: reserve alignment bytes more, release it,
// and take the aligned part at once. Another thread could take that range in between; then
// try again, and finally keep a reservation alignment bytes larger and commit only its
// aligned part, so that the pages still start on the boundary (whole units given back by
// address then lie inside the reservation). UnmapPages releases a reservation by its base.
static uint8_t* ReserveZeroedPages(size_t bytes, size_t alignment)
{
    if (bytes > SIZE_MAX - alignment) return nullptr;
    for (int attempt = 0; attempt < 4; attempt++) {
        void* area = VirtualAlloc(nullptr, bytes + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (!area) return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(area);
        const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t{alignment - 1};
        VirtualFree(area, 0, MEM_RELEASE);
#ifdef PLATFORM_MAP_FAULTS
        if (MapFaultAlignedRangeTaken()) continue;
#endif
        void* pages = VirtualAlloc(reinterpret_cast<void*>(aligned), bytes,
                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (pages) return static_cast<uint8_t*>(pages);
    }
    void* area = VirtualAlloc(nullptr, bytes + alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (!area) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t{alignment - 1};
    void* pages = VirtualAlloc(reinterpret_cast<void*>(aligned), bytes, MEM_COMMIT, PAGE_READWRITE);
    if (!pages) VirtualFree(area, 0, MEM_RELEASE);
    return static_cast<uint8_t*>(pages);
}

uint8_t* MapZeroedPages(size_t bytes, size_t alignment)
{
#ifdef PLATFORM_MAP_FAULTS
    if (MapFaultRefuses(bytes)) return nullptr;
#endif
    uint8_t* pages = ReserveZeroedPages(bytes, alignment);
#ifdef PLATFORM_MAP_FAULTS
    if (pages) MapFaultMapped(pages, bytes);
#endif
    return pages;
}

// The release takes the whole reservation, from its base (before the pages when they came
// from the fallback); the size serves the tests' copy only.
void UnmapPages(uint8_t* pages, size_t bytes)
{
#ifdef PLATFORM_MAP_FAULTS
    if (!MapFaultUnmapped(pages, bytes)) return;
#else
    (void)bytes;
#endif
    MEMORY_BASIC_INFORMATION region;
    void* base = VirtualQuery(pages, &region, sizeof(region)) ? region.AllocationBase : pages;
    VirtualFree(base, 0, MEM_RELEASE);
}

int ProtectPages(uint8_t* pages, size_t bytes)
{
    DWORD previous;
    return VirtualProtect(pages, bytes, PAGE_NOACCESS, &previous) ? PLATFORM_OK : 0;
}

// Decommitted pages stay reserved, take no memory and no commit charge, and fault when touched;
// the release of the whole reservation takes them with it.
int DiscardPages(uint8_t* pages, size_t bytes)
{
    return VirtualFree(pages, bytes, MEM_DECOMMIT) ? PLATFORM_OK : 0;
}
