// Fuzzes the BMP reader: the input is the file, read with either depth allowed.
#include "fuzz_input.h"
#include "formats/bmp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader(data, size, ReadBMPFile, nullptr);
}
