// Fuzzes the JPEG reader: the input is the file, decoded through libjpeg from a memory stream.
// The library's warnings go to standard error.
#include <cstdint>
#include <cstdio>

#include "fuzz_input.h"
#include "formats/jpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* stream = OpenFuzzInput(data, size);
    if (!stream) return 0;
    Image image = {};
    ReadJPEGFile(stream, &image);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
