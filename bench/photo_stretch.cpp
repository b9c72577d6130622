// Resamples a headerless interleaved 8-bit RGB file with StretchImage, for
// bench/thumbnail_quality.py:
//   photo_stretch INPUT WIDTH HEIGHT OUTPUT NEW_WIDTH NEW_HEIGHT METHOD
// METHOD is the method code (0 bilinear, 1 nearest, 2 cubic, 3 photo). Exit status 0 on
// success, 1 with a line on standard error otherwise.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/image.h"
#include "image/job.h"
#include "image/memory_budget.h"
#include "stretch/stretch.h"

// Prints the message prefixed with the program's name and returns 1, so that main can end with
// return Fail(...) as its exit status.
static int Fail(const char* what)
{
    fprintf(stderr, "photo_stretch: %s\n", what);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 8) return Fail("usage: INPUT WIDTH HEIGHT OUTPUT NEW_WIDTH NEW_HEIGHT METHOD");
    // atoi gives 0 for text that is not a number, so a bad size argument shows up when AllocImage
    // refuses it.
    const int32_t width = atoi(argv[2]), height = atoi(argv[3]);
    const int32_t newWidth = atoi(argv[5]), newHeight = atoi(argv[6]);
    const int method = atoi(argv[7]);
    MemoryBudget budget;
    InitMemoryBudget(&budget, DefaultMemoryLimit(), nullptr);
    Job job;
    InitJob(&job, &budget);

    Image source = {};
    if (!AllocImage(&budget, &source, width, height, IMAGE_RGB)) return Fail("bad source size");
    // The product is formed in size_t, so 70000 x 70000 gives 4,900,000,000 rather than
    // overflowing int32_t.
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint8_t> bytes(3 * pixels);
    FILE* in = fopen(argv[1], "rb");
    // The read counts only when all 3 * pixels bytes arrived; bytes beyond that are never read.
    const bool read = in && fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    if (in) fclose(in);
    if (!read) return Fail("cannot read the input");
    // Splits the interleaved bytes into planes: byte 3 * i + k goes to plane k, so byte 7 goes to
    // plane 1 at index 2.
    for (size_t i = 0; i < pixels; i++)
        for (int k = 0; k < 3; k++) ImagePlane(source, k)[i] = bytes[3 * i + k];
    source.loaded = IMG_OK;

    Image destination = {};
    if (!StretchImage(&job, &destination, source, newWidth, newHeight, method))
        return Fail("the resample failed");
    const size_t newPixels = static_cast<size_t>(newWidth) * newHeight;
    bytes.assign(3 * newPixels, 0);
    for (size_t i = 0; i < newPixels; i++)
        for (int k = 0; k < 3; k++) bytes[3 * i + k] = ImagePlane(destination, k)[i];
    FILE* out = fopen(argv[4], "wb");
    const bool written = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // A failure at close is reported too, since buffered bytes may only be written then.
    if (out && fclose(out) != 0) return Fail("cannot write the output");
    FreeImage(&destination);
    FreeImage(&source);
    return written ? 0 : Fail("cannot write the output");
}
