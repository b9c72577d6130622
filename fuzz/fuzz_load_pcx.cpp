// Fuzzes the PCX reader: the input is the whole file, read through the worker and freed.
#include <cstdint>
#include <cstdio>

#include "fuzz_input.h"
#include "formats/pcx_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* stream = OpenFuzzInput(data, size);
    if (!stream) return 0;
    Image image = {};
    ReadPCXFile(stream, &image);
    FreeImage(&image);
    fclose(stream);
    return 0;
}
