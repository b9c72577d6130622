// Fuzzes the TIFF reader: the input is the file.
#include <cstdint>
#include <cstdio>

#include "fuzz_input.h"
#include "formats/tiff_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* stream = OpenFuzzInput(data, size);
    if (!stream) return 0;
    Image image = {};
    ReadTIFFile(stream, &image);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
