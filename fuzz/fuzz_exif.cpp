// Fuzzes the EXIF orientation parser: the input is a block as a JPEG load keeps it, and the
// same bytes as a bare TIFF structure. Each is copied to a buffer of exactly its length, so
// that the sanitizers see any read past it under the replay main too. An answer outside 1 to 8
// is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/exif.h"

static void CheckOrientation(int orientation)
{
    if (orientation < EXIF_ORIENTATION_MIN || orientation > EXIF_ORIENTATION_MAX) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t* block = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!block) return 0;
    if (size) memcpy(block, data, size);
    CheckOrientation(ExifOrientation(block, size));
    CheckOrientation(ExifOrientationTiff(block, size));
    free(block);
    return 0;
}
