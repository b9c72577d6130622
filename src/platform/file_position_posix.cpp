// POSIX systems: fseeko and ftello, whose off_t has 64 bits in every build (the build asks
// for 64-bit file offsets, which 32-bit systems otherwise leave at 32).
#include "platform/file_position.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

static_assert(sizeof(off_t) == 8, "file offsets have 64 bits: build with _FILE_OFFSET_BITS=64");

int SeekFile(FILE* file, int64_t offset, int whence)
{
    return fseeko(file, static_cast<off_t>(offset), whence) == 0 ? PLATFORM_OK : 0;
}

int TellFile(FILE* file, int64_t* position)
{
    const off_t at = ftello(file);
    if (at < 0) return 0;
    *position = static_cast<int64_t>(at);
    return PLATFORM_OK;
}

int StreamCanSeek(FILE* file)
{
    const int fd = fileno(file);   // -1 for a stream in memory, which seeks
    return fd < 0 || lseek(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE;
}
