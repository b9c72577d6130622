// Fuzzes the PCX reader: the input is the whole file, read through the worker and freed.
#include <cstdint>
#include <cstdio>

#include "pcx_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint8_t empty = 0;
    FILE* stream = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb")
                        : fmemopen(&empty, 1, "rb");
    if (!stream) return 0;
    if (!size) getc(stream);   // an empty file: positioned at the end
    Image image = {};
    ReadPCXFile(stream, &image);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
