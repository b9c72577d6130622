// Positions in open files, as 64-bit byte offsets on every system. Where `long` has 32 bits
// (Windows, and 32-bit builds) the C library's own seek and tell stop at 2 GiB; every seek
// and tell of the program goes through these two instead, so a file past 2 GiB or 4 GiB reads
// the same everywhere.
#pragma once
#include <cstdint>
#include <cstdio>

// Moves the stream to offset from whence (SEEK_SET, SEEK_CUR or SEEK_END), as fseek does.
// PLATFORM_OK, or 0 when the system refuses the position (a negative one, a stream that
// cannot seek, a device error).
int SeekFile(FILE* file, int64_t offset, int whence);
// The stream's position in bytes from the start. PLATFORM_OK, or 0 when the system cannot
// tell it (*position is then left as it was).
int TellFile(FILE* file, int64_t* position);
// Nonzero when the stream's position can move: 0 for a pipe, a FIFO, a socket or a terminal,
// which can only be read through.
int StreamCanSeek(FILE* file);
