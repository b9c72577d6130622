// Fuzzes the JPEG reader: the input is the file, decoded through libjpeg from a memory stream.
// The library's warnings go to standard error.
#include <cstdint>
#include <cstdio>

#include "jpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint8_t empty = 0;
    FILE* stream = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fmemopen(&empty, 1, "rb");
    if (!stream) return 0;
    if (!size) getc(stream);   // an empty stream
    Image image = {};
    ReadJPEGFile(stream, &image);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
