// Windows: the C runtime's 64-bit seek and tell; fseek and ftell take a 32-bit long there.
#include "platform/file_position.h"

#include <io.h>
#include <windows.h>

#include "platform/platform.h"

int SeekFile(FILE* file, int64_t offset, int whence)
{
    return _fseeki64(file, offset, whence) == 0 ? PLATFORM_OK : 0;
}

int TellFile(FILE* file, int64_t* position)
{
    const int64_t at = _ftelli64(file);
    if (at < 0) return 0;
    *position = at;
    return PLATFORM_OK;
}

int StreamCanSeek(FILE* file)
{
    const int fd = _fileno(file);
    if (fd < 0) return 1;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_DISK;
}
