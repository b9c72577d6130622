// Fuzzes the colour conversion through an ICC profile: the input is a profile as a JPEG load
// keeps it, copied to a buffer of exactly its length. It converts a small RGB and a small gray
// picture to sRGB and a few CMYK pixels (as stored and inverted) in a budget of its own. A
// budget that does not come back to empty afterwards is a finding: every byte that Little CMS
// took through the conversion's context must have been given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/image.h"
#include "image/job.h"
#include "image/memory_budget.h"
#include "stretch/colour.h"

constexpr uint64_t FUZZ_ICC_BUDGET = 64u << 20;   // a small budget, as for a thumbnail
constexpr int32_t FUZZ_ICC_SIDE = 7;
constexpr size_t FUZZ_CMYK_PIXELS = 5;

static void ConvertPicture(Job* job, int32_t kind, const uint8_t* profile, size_t size)
{
    Image image = {};
    if (!AllocImage(job->budget, &image, FUZZ_ICC_SIDE, FUZZ_ICC_SIDE, kind)) return;
    for (int k = 0; k < PlaneCount(kind); k++) {
        uint8_t* plane = ImagePlane(image, k);
        for (int32_t i = 0; i < FUZZ_ICC_SIDE * FUZZ_ICC_SIDE; i++) plane[i] = static_cast<uint8_t>(i * 37 + k * 85);
    }
    image.loaded = IMG_OK;
    const char* why = nullptr;
    const int result = ConvertToSrgb(job, &image, profile, size, &why);
    if (result != COLOUR_CONVERTED && result != COLOUR_SAME && result != COLOUR_IGNORED) abort();
    if ((result == COLOUR_IGNORED) != (why != nullptr)) abort();   // a refusal says why, only a refusal
    FreeImage(&image);
}

static void ConvertInks(Job* job, int inverted, const uint8_t* profile, size_t size)
{
    static const uint8_t inks[FUZZ_CMYK_PIXELS * 4] = {255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0,
                                                       0, 255, 255, 0, 40, 90, 160, 20};
    uint8_t rgb[FUZZ_CMYK_PIXELS * 3];
    const char* why = nullptr;
    CmykRows* rows = OpenCmykRows(job, profile, size, inverted, &why);
    if (!rows) return;
    ConvertCmykRow(rows, inks, rgb, FUZZ_CMYK_PIXELS);
    CloseCmykRows(rows);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t* profile = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!profile) return 0;
    if (size) memcpy(profile, data, size);
    MemoryBudget budget;
    InitMemoryBudget(&budget, FUZZ_ICC_BUDGET, nullptr);
    Job job;
    InitJob(&job, &budget);
    ConvertPicture(&job, IMAGE_RGB, profile, size);
    ConvertPicture(&job, IMAGE_GRAY, profile, size);
    ConvertInks(&job, 0, profile, size);
    ConvertInks(&job, 1, profile, size);
    if (MemoryTaken(&budget) != 0) abort();   // something of a conversion outlived it
    free(profile);
    return 0;
}
