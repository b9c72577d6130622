// Fuzzes the BMP reader: the input is the file, read with either depth allowed.
#include <cstdint>
#include <cstdio>

#include "bmp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint8_t empty = 0;
    FILE* stream = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fmemopen(&empty, 1, "rb");
    if (!stream) return 0;
    if (!size) getc(stream);   // an empty stream
    Image image = {};
    ReadBMPFile(stream, &image, BMP_ANY_BITS);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
