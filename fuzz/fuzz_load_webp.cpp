// Fuzzes the WebP reader: the input is the file. The job keeps metadata, so the EXIF and ICCP
// chunks are read as a WebP output's load reads them; when the input's last byte is odd the
// reader is advised to decode at a third of the stored size, so the scaled decode runs too.
#include "fuzz_input.h"
#include "formats/webp_internal.h"
#include "image/metadata.h"

static void FuzzShrinkAdvice(void* /*user*/, int32_t width, int32_t height, int32_t* leastWidth,
                             int32_t* leastHeight)
{
    *leastWidth = width / 3;
    *leastHeight = height / 3;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Metadata kept = {};
    Job* job = FuzzJob();
    job->metadata = &kept;
    job->shrink = size > 0 && (data[size - 1] & 1) ? FuzzShrinkAdvice : nullptr;
    FuzzReader(data, size, ReadWEBPFile, nullptr);
    job->shrink = nullptr;
    job->metadata = nullptr;
    FreeMetadata(&kept);
    return 0;
}
