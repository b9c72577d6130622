// POSIX systems: names are bytes, the terminal is a tty, memory comes from sysconf and mmap.
#include "platform/platform.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

int ProgramArguments(int argc, char** argv, int* count, char*** args)
{
    *count = argc;
    *args = argv;
    return PLATFORM_OK;
}

void FreeProgramArguments(int, char**, char**) {}

void UseBinaryStandardStreams() {}

int SlashArgumentMayBePath()
{
    return 1;
}

void WriteName(FILE* stream, const char* name)
{
    fputs(name, stream);
}

FILE* OpenInputFile(const char* name)
{
    return fopen(name, "rb");
}

size_t NameLengthAsCreated(const char* name)
{
    return strlen(name);
}

int StdoutIsTerminal()
{
    static const int terminal = isatty(STDOUT_FILENO);
    return terminal;
}

uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes);
}

size_t PageBytes()
{
    static const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
}

// Maps alignment bytes more than asked, then gives back the parts before the boundary and
// after the end.
uint8_t* MapZeroedPages(size_t bytes, size_t alignment)
{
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
    return reinterpret_cast<uint8_t*>(aligned);
}

void UnmapPages(uint8_t* pages, size_t bytes)
{
    munmap(pages, bytes);
}
