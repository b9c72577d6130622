// Fuzzes the PNG reader: the input is the file. The job keeps metadata, so the iCCP and eXIf
// chunks are read (and the profile inflated) as a PNG output's load reads them.
#include "fuzz_input.h"
#include "formats/png_internal.h"
#include "image/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Metadata kept = {};
    FuzzJob()->metadata = &kept;
    FuzzReader(data, size, ReadPNGFile, nullptr);
    FuzzJob()->metadata = nullptr;
    FreeMetadata(&kept);
    return 0;
}
