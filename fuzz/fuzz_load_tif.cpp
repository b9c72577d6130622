// Fuzzes the TIFF reader: the input is the file.
#include <cstdint>
#include <cstdio>

#include "tiff_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint8_t empty = 0;
    FILE* stream = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fmemopen(&empty, 1, "rb");
    if (!stream) return 0;
    if (!size) getc(stream);   // an empty file: the stream starts at its end
    Image image = {};
    ReadTIFFile(stream, &image);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
