// Fuzzes the JPEG reader: the input is the file.
#include "fuzz_input.h"
#include "formats/jpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader(data, size, ReadJPEGFile, nullptr);
}
