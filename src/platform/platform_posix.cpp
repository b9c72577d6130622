// POSIX systems: names are bytes, the terminal is a tty, the memory size comes from sysconf
// (mappings: pages_posix.cpp).
#include "platform/platform.h"

#include <cstring>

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
    return isatty(STDOUT_FILENO);
}

uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes);
}
