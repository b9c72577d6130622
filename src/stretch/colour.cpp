// Colour conversion through Little CMS 2, in a context per conversion: its memory counts
// against the job's budget, its errors are kept quiet, and nothing of it outlives the call
// (ConvertToSrgb) or the conversion record (CmykRows).
#include "stretch/colour.h"

#include <cstdlib>
#include <cstring>

#include <lcms2.h>
#include <lcms2_plugin.h>

#include "image/memory_budget.h"

// What the context's allocator needs: the budget that its blocks count against.
struct ColourMemory {
    MemoryBudget* budget;
};

// Every block carries its size in front, so that freeing it gives back what it took; the
// header keeps the block's alignment at 16 bytes.
constexpr size_t COLOUR_BLOCK_HEADER = 16;

static MemoryBudget* ColourBudget(cmsContext context)
{
    const ColourMemory* memory = static_cast<const ColourMemory*>(cmsGetContextUserData(context));
    return memory ? memory->budget : nullptr;
}

static void* ColourMalloc(cmsContext context, cmsUInt32Number size)
{
    const uint64_t total = uint64_t{size} + COLOUR_BLOCK_HEADER;
    if (total > SIZE_MAX) return nullptr;
    MemoryBudget* budget = ColourBudget(context);
    if (budget && !ReserveMemory(budget, total)) return nullptr;   // beyond the budget
    uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(total)));
    if (!block) {
        if (budget) ReleaseMemory(budget, total);
        return nullptr;
    }
    const uint64_t counted = budget ? total : 0;   // a block made before the budget was known
    memcpy(block, &counted, sizeof counted);
    memcpy(block + sizeof counted, &total, sizeof total);
    return block + COLOUR_BLOCK_HEADER;
}

static void ColourFree(cmsContext context, void* pointer)
{
    if (!pointer) return;
    uint8_t* block = static_cast<uint8_t*>(pointer) - COLOUR_BLOCK_HEADER;
    uint64_t counted;
    memcpy(&counted, block, sizeof counted);
    MemoryBudget* budget = ColourBudget(context);
    if (budget && counted) ReleaseMemory(budget, counted);
    free(block);
}

static void* ColourRealloc(cmsContext context, void* pointer, cmsUInt32Number size)
{
    void* moved = ColourMalloc(context, size);
    if (!moved || !pointer) return moved;
    uint64_t total;
    memcpy(&total, static_cast<uint8_t*>(pointer) - COLOUR_BLOCK_HEADER + sizeof total, sizeof total);
    const uint64_t old = total - COLOUR_BLOCK_HEADER;
    memcpy(moved, pointer, static_cast<size_t>(old < size ? old : size));
    ColourFree(context, pointer);
    return moved;
}

// Little CMS reports errors through the context's handler; the conversion's own result says
// what failed, so the handler only keeps them off the process's streams.
static void ColourQuietError(cmsContext, cmsUInt32Number, const char*) {}

// A context of its own for one conversion, counted against the budget; null when refused.
// memory must outlive the context.
static cmsContext OpenColourContext(ColourMemory* memory)
{
    cmsPluginMemHandler handler = {};
    handler.base.Magic = cmsPluginMagicNumber;
    handler.base.ExpectedVersion = 2000;
    handler.base.Type = cmsPluginMemHandlerSig;
    handler.base.Next = nullptr;
    handler.MallocPtr = ColourMalloc;
    handler.FreePtr = ColourFree;
    handler.ReallocPtr = ColourRealloc;
    cmsContext context = cmsCreateContext(&handler, memory);
    if (context) cmsSetLogErrorHandlerTHR(context, ColourQuietError);
    return context;
}

// sRGB's tone curve: the parametric curve of type 4 with its standard parameters.
static cmsToneCurve* SrgbToneCurve(cmsContext context)
{
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(context, 4, parameters);
}

// The profile that the pixels are converted to: sRGB, or for gray pixels a gray profile with
// sRGB's tone curve and the D50 white that profile connection uses.
static cmsHPROFILE OpenTargetProfile(cmsContext context, int gray)
{
    if (!gray) return cmsCreate_sRGBProfileTHR(context);
    cmsToneCurve* curve = SrgbToneCurve(context);
    if (!curve) return nullptr;
    cmsHPROFILE profile = cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return profile;
}

constexpr cmsUInt32Number COLOUR_INTENT = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number COLOUR_FLAGS = cmsFLAGS_BLACKPOINTCOMPENSATION;
// CMYK profiles are tables; optimised, Little CMS samples the whole conversion into a new table
// of its own, which on a coarse profile (9 levels a channel) missed the profile's colours by
// up to 3.1 CIEDE2000. Unoptimised it interpolates the profile's own table (0.07 to 0.26),
// at about 0.2 to 0.7 microseconds a pixel: a 12-megapixel file costs 2 s more at full size,
// and a thumbnail's reduced decode a small share of that.
constexpr cmsUInt32Number CMYK_FLAGS = cmsFLAGS_NOOPTIMIZE;

// The profile as the pixels' source: opened, of the pixels' colour space and of a class that
// describes a device or a colour space (not a link between two). Null, with the reason, else.
static cmsHPROFILE OpenSourceProfile(cmsContext context, const uint8_t* bytes, size_t size,
                                     cmsColorSpaceSignature space, const char** why)
{
    if (size > UINT32_MAX) {
        *why = "it is too large";
        return nullptr;
    }
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(context, bytes, static_cast<cmsUInt32Number>(size));
    if (!profile) {
        *why = "it cannot be read";
        return nullptr;
    }
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    if (cmsGetColorSpace(profile) != space || kind == cmsSigLinkClass || kind == cmsSigAbstractClass ||
        kind == cmsSigNamedColorClass) {
        cmsCloseProfile(profile);
        *why = "it describes other colours than the picture's";
        return nullptr;
    }
    return profile;
}

// A transform from the profile to the target, or null with the reason.
static cmsHTRANSFORM OpenTransform(cmsContext context, const uint8_t* bytes, size_t size,
                                   cmsColorSpaceSignature space, cmsUInt32Number inFormat, int grayTarget,
                                   cmsUInt32Number outFormat, cmsUInt32Number flags, const char** why)
{
    cmsHPROFILE source = OpenSourceProfile(context, bytes, size, space, why);
    if (!source) return nullptr;
    cmsHPROFILE target = OpenTargetProfile(context, grayTarget);
    cmsHTRANSFORM transform = nullptr;
    if (target)
        transform = cmsCreateTransformTHR(context, source, inFormat, target, outFormat, COLOUR_INTENT, COLOUR_FLAGS | flags);
    if (target) cmsCloseProfile(target);
    cmsCloseProfile(source);
    if (!transform) *why = "it cannot be applied";
    return transform;
}

// Whether the transform leaves every sample of a grid and of the gray axis as it was: then
// the profile describes sRGB, as far as 8-bit pixels can tell, and nothing is converted.
constexpr int COLOUR_GRID_STEPS = 17;   // 0, 16, ..., 240, 255 on each axis

static int GridLevel(int step)
{
    return step == COLOUR_GRID_STEPS - 1 ? 255 : step * 16;
}

static int LeavesPixelsAlone(cmsHTRANSFORM transform)
{
    uint8_t in[COLOUR_GRID_STEPS * 3], out[COLOUR_GRID_STEPS * 3];
    for (int r = 0; r < COLOUR_GRID_STEPS; r++)
        for (int g = 0; g < COLOUR_GRID_STEPS; g++) {
            for (int b = 0; b < COLOUR_GRID_STEPS; b++) {
                in[3 * b] = static_cast<uint8_t>(GridLevel(r));
                in[3 * b + 1] = static_cast<uint8_t>(GridLevel(g));
                in[3 * b + 2] = static_cast<uint8_t>(GridLevel(b));
            }
            cmsDoTransform(transform, in, out, COLOUR_GRID_STEPS);
            if (memcmp(in, out, sizeof in) != 0) return 0;
        }
    for (int v = 0; v < 256; v++) {   // the gray axis, level by level
        const uint8_t level = static_cast<uint8_t>(v);
        uint8_t pixel[3] = {level, level, level}, result[3];
        cmsDoTransform(transform, pixel, result, 1);
        if (memcmp(pixel, result, 3) != 0) return 0;
    }
    return 1;
}

// The transform over an RGB image's planes, a run of pixels at a time through a small buffer.
constexpr size_t COLOUR_RUN_PIXELS = 256;

static int ConvertPlanes(Job* job, cmsHTRANSFORM transform, Image* image)
{
    const size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    uint8_t run[COLOUR_RUN_PIXELS * 3];
    for (size_t start = 0; start < pixels; start += COLOUR_RUN_PIXELS) {
        if (start % (COLOUR_RUN_PIXELS * 64) == 0 &&
            !ShowProgress(job, static_cast<int>(static_cast<uint64_t>(start) * 100 / pixels)))
            return 0;   // asked to stop
        const size_t count = pixels - start < COLOUR_RUN_PIXELS ? pixels - start : COLOUR_RUN_PIXELS;
        for (size_t i = 0; i < count; i++) {
            run[3 * i] = image->plane0[start + i];
            run[3 * i + 1] = image->plane1[start + i];
            run[3 * i + 2] = image->plane2[start + i];
        }
        cmsDoTransform(transform, run, run, static_cast<cmsUInt32Number>(count));
        for (size_t i = 0; i < count; i++) {
            image->plane0[start + i] = run[3 * i];
            image->plane1[start + i] = run[3 * i + 1];
            image->plane2[start + i] = run[3 * i + 2];
        }
    }
    return IMG_OK;
}

// A gray picture through a table of its 256 levels, each the unoptimised transform's value in
// double precision rounded to the nearest level: Little CMS's 8-bit gray path samples the
// joined curves coarsely, and misses the dark levels of a linear profile by up to 9 levels.
static int GrayLevels(cmsHTRANSFORM transform, uint8_t table[256])
{
    int same = 1;
    for (int v = 0; v < 256; v++) {
        const cmsFloat64Number in = v / 255.0;
        cmsFloat64Number out = 0;
        cmsDoTransform(transform, &in, &out, 1);
        const double scaled = out * 255.0 + 0.5;
        table[v] = static_cast<uint8_t>(scaled <= 0 ? 0 : scaled >= 255 ? 255 : static_cast<int>(scaled));
        if (table[v] != v) same = 0;
    }
    return same;
}

static int ConvertGrayPlane(Job* job, const uint8_t table[256], Image* image)
{
    const size_t width = static_cast<size_t>(image->width);
    for (int32_t y = 0; y < image->height; y++) {
        if (!ShowProgress(job, static_cast<int>(int64_t{y} * 100 / image->height))) return 0;   // asked to stop
        uint8_t* row = image->plane0 + static_cast<size_t>(y) * width;
        for (size_t x = 0; x < width; x++) row[x] = table[row[x]];
    }
    return IMG_OK;
}

int ConvertToSrgb(Job* job, Image* image, const uint8_t* profile, size_t profileBytes, const char** why)
{
    *why = nullptr;
    if (!profile || profileBytes == 0 || !image->loaded) return COLOUR_SAME;
    if (image->kind != IMAGE_RGB && image->kind != IMAGE_GRAY) return COLOUR_SAME;
    const int gray = image->kind == IMAGE_GRAY;
    ColourMemory memory = {job->budget};
    cmsContext context = OpenColourContext(&memory);
    if (!context) {
        *why = "there is no memory for it";
        return COLOUR_IGNORED;
    }
    const cmsUInt32Number format = gray ? TYPE_GRAY_DBL : TYPE_RGB_8;
    cmsHTRANSFORM transform = OpenTransform(context, profile, profileBytes, gray ? cmsSigGrayData : cmsSigRgbData,
                                            format, gray, format, gray ? cmsFLAGS_NOOPTIMIZE : 0, why);
    int result = COLOUR_IGNORED;
    uint8_t table[256];
    if (transform && gray) {
        if (GrayLevels(transform, table)) result = COLOUR_SAME;
        else result = ConvertGrayPlane(job, table, image) ? COLOUR_CONVERTED : 0;
    } else if (transform) {
        if (LeavesPixelsAlone(transform)) result = COLOUR_SAME;
        else result = ConvertPlanes(job, transform, image) ? COLOUR_CONVERTED : 0;
    }
    if (transform) cmsDeleteTransform(transform);
    cmsDeleteContext(context);
    return result;
}

// ---- CMYK rows -------------------------------------------------------------------------------

struct CmykRows {
    ColourMemory memory;        // the context's user data: lives as long as the record
    cmsContext context;         // null: the plain complement of the inks
    cmsHTRANSFORM transform;
    int inverted;               // stored values are 255 minus the ink
};

CmykRows* OpenCmykRows(Job* job, const uint8_t* profile, size_t profileBytes, int inverted, const char** why)
{
    *why = nullptr;
    if (!ReserveMemory(job->budget, sizeof(CmykRows))) return nullptr;
    CmykRows* rows = static_cast<CmykRows*>(calloc(1, sizeof(CmykRows)));
    if (!rows) {
        ReleaseMemory(job->budget, sizeof(CmykRows));
        return nullptr;
    }
    rows->memory.budget = job->budget;
    rows->inverted = inverted;
    if (!profile || profileBytes == 0) return rows;
    rows->context = OpenColourContext(&rows->memory);
    if (!rows->context) {
        *why = "there is no memory for it";
        return rows;
    }
    const cmsUInt32Number format = inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    rows->transform = OpenTransform(rows->context, profile, profileBytes, cmsSigCmykData, format, 0, TYPE_RGB_8,
                                    CMYK_FLAGS, why);
    if (!rows->transform) {
        cmsDeleteContext(rows->context);
        rows->context = nullptr;
    }
    return rows;
}

// Without a profile, each ink takes its share of the light away: red = (1 - C)(1 - K), and
// so on, rounded to the nearest level, in integers.
static uint8_t PlainInk(int ink, int black)
{
    return static_cast<uint8_t>(((255 - ink) * (255 - black) + 127) / 255);
}

void ConvertCmykRow(CmykRows* rows, const uint8_t* cmyk, uint8_t* rgb, size_t pixels)
{
    if (rows->transform) {
        while (pixels > 0) {   // cmsDoTransform counts pixels in 32 bits
            const size_t count = pixels < UINT32_MAX ? pixels : UINT32_MAX;
            cmsDoTransform(rows->transform, cmyk, rgb, static_cast<cmsUInt32Number>(count));
            cmyk += 4 * count;
            rgb += 3 * count;
            pixels -= count;
        }
        return;
    }
    const int flip = rows->inverted ? 255 : 0;
    for (size_t i = 0; i < pixels; i++) {
        const int k = cmyk[4 * i + 3] ^ flip;
        rgb[3 * i] = PlainInk(cmyk[4 * i] ^ flip, k);
        rgb[3 * i + 1] = PlainInk(cmyk[4 * i + 1] ^ flip, k);
        rgb[3 * i + 2] = PlainInk(cmyk[4 * i + 2] ^ flip, k);
    }
}

void CloseCmykRows(CmykRows* rows)
{
    if (!rows) return;
    if (rows->transform) cmsDeleteTransform(rows->transform);
    if (rows->context) cmsDeleteContext(rows->context);
    MemoryBudget* budget = rows->memory.budget;
    free(rows);
    ReleaseMemory(budget, sizeof(CmykRows));
}

int ConvertKeptProfile(Job* job, Image* image, Metadata* kept, const char** why)
{
    const int result = ConvertToSrgb(job, image, kept->icc, kept->iccBytes, why);
    DropMetadataBlock(kept, &kept->icc, &kept->iccBytes);
    return result;
}
