// Windows: fresh zero-filled mappings from VirtualAlloc, on a boundary of our choosing.
#include "platform/platform.h"

#include <windows.h>

#ifdef PLATFORM_MAP_FAULTS
#include "platform/map_faults.h"   // only the tests' own copy of this file
#endif

size_t PageBytes()
{
    static const size_t page = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize ? static_cast<size_t>(info.dwPageSize) : size_t{4096};
    }();
    return page;
}

// Windows has no partial release of a reservation: reserve alignment bytes more, release it,
// and take the aligned part at once. Another thread could take that range in between; then
// try again, and finally accept the system's own (64 KiB) alignment.
static uint8_t* ReserveZeroedPages(size_t bytes, size_t alignment)
{
    if (bytes > SIZE_MAX - alignment) return nullptr;
    for (int attempt = 0; attempt < 4; attempt++) {
        void* area = VirtualAlloc(nullptr, bytes + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (!area) return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(area);
        const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t{alignment - 1};
        VirtualFree(area, 0, MEM_RELEASE);
        void* pages = VirtualAlloc(reinterpret_cast<void*>(aligned), bytes,
                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (pages) return static_cast<uint8_t*>(pages);
    }
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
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

// The release takes the whole reservation; the size serves the tests' copy only.
void UnmapPages(uint8_t* pages, size_t bytes)
{
#ifdef PLATFORM_MAP_FAULTS
    if (!MapFaultUnmapped(pages, bytes)) return;
#else
    (void)bytes;
#endif
    VirtualFree(pages, 0, MEM_RELEASE);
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
