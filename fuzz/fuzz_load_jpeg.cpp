// Fuzzes the JPEG reader: the input is the file. The job keeps metadata, so the EXIF and ICC
// markers are read as a JPEG output's load reads them, and converts CMYK as the photo
// pipeline's load does: a CMYK or YCCK file goes through its profile (or the inks) to sRGB.
#include "fuzz_input.h"
#include "formats/jpeg_internal.h"
#include "image/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Metadata kept = {};
    FuzzJob()->metadata = &kept;
    FuzzJob()->convertCmyk = 1;
    FuzzReader(data, size, ReadJPEGFile, nullptr);
    FuzzJob()->convertCmyk = 0;
    FuzzJob()->metadata = nullptr;
    FreeMetadata(&kept);
    return 0;
}
