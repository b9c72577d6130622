// Fuzzes the BMP reader: the input is the file, read with either depth allowed.
#include <cstdint>
#include <cstdio>

#include "fuzz_input.h"
#include "formats/bmp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* stream = OpenFuzzInput(data, size);
    if (!stream) return 0;
    Image image = {};
    ReadBMPFile(stream, &image, BMP_ANY_BITS);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
