// The fuzz input as a read-only stream, for the readers' workers. fmemopen refuses a size of
// 0, so an empty input becomes a one-byte stream already read to its end.
#pragma once
#include <cstdint>
#include <cstdio>

inline FILE* OpenFuzzInput(const uint8_t* data, size_t size)
{
    static uint8_t empty = 0;
    if (size) return fmemopen(const_cast<uint8_t*>(data), size, "rb");
    FILE* stream = fmemopen(&empty, 1, "rb");
    if (stream) getc(stream);
    return stream;
}
