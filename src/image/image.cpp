// AllocImage and FreeImage: every plane starts zero-filled (from calloc, or a fresh mapping for
// large planes, as the mapping policy decides), so a plane that a short file does not fill
// reads as 0, and every failure returns 0 instead of throwing. A record's bytes count against
// the memory budget while it holds them.
#include "image/image.h"

#include <cstdlib>
#include <cstring>

#include "image/memory_budget.h"
#include "image/plane_mapping.h"

// The byte count of each plane of an allocated record.
static size_t RecordPlaneBytes(const Image* image)
{
    return static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
}

int PlaneBytes(int64_t width, int64_t height, size_t* bytes, int64_t depth)
{
    if (width <= 0 || height <= 0 || depth <= 0) return 0;          // bad: no pixels
    const uint64_t limit = INT64_MAX;                                  // keeps sums of planes in range
    uint64_t product = static_cast<uint64_t>(width);
    if (static_cast<uint64_t>(height) > limit / product) return 0;    // width x height overflows
    product *= static_cast<uint64_t>(height);
    if (static_cast<uint64_t>(depth) > limit / product) return 0;     // x depth overflows
    product *= static_cast<uint64_t>(depth);
    if (product > SIZE_MAX) return 0;                                  // not addressable here
    *bytes = static_cast<size_t>(product);
    return IMG_OK;
}

// The bytes an allocated record counts against the budget: its planes (the alpha plane
// included), its palette and the palette's opacities.
static uint64_t RecordBytes(const Image* image)
{
    const uint64_t planes = static_cast<uint64_t>(StoredPlaneCount(*image)) * RecordPlaneBytes(image);
    if (image->kind != IMAGE_PALETTE) return planes;
    return planes + IMAGE_PALETTE_BYTES + (image->transparent ? IMAGE_PALETTE_ALPHA_BYTES : 0);
}

int StoredPlaneCount(const Image& image)
{
    const int colour = PlaneCount(image.kind);
    return colour && image.transparent && image.kind != IMAGE_PALETTE ? colour + 1 : colour;
}

int ImageHasAlpha(const Image& image)
{
    return image.allocated && image.transparent ? IMG_OK : 0;
}

// AllocImage, with or without opacities.
static int AllocRecord(MemoryBudget* budget, Image* image, int32_t width, int32_t height, int32_t kind,
                       int32_t transparent)
{
    if (image->allocated && image->width == width && image->height == height &&
        image->kind == kind && image->budget == budget && image->transparent == transparent)
        return IMG_OK;                                                 // reuse: nothing changes
    if (image->allocated) FreeImage(image);

    image->height = height;
    image->kind = kind;
    image->width = width;
    image->loaded = 0;
    image->allocated = 0;
    image->plane0 = nullptr;
    image->plane1 = nullptr;
    image->plane2 = nullptr;
    image->planeHome = 0;
    image->mappingBytes = 0;
    image->planeOffset = 0;
    image->budget = budget;
    image->transparent = transparent;
    image->alpha = nullptr;
    image->paletteAlpha = nullptr;

    const int planes = StoredPlaneCount(*image);
    if (!planes) return 0;                        // bad: unknown kind
    size_t planeBytes;
    if (!PlaneBytes(width, height, &planeBytes)) return 0;
    const uint64_t total = RecordBytes(image);    // int32 sides: 4 x planeBytes fits
    if (!ReserveMemory(budget, total)) return 0;          // beyond what the budget has left

    if (!AllocPlanes(image, planes, planeBytes)) {
        ReleaseMemory(budget, total);
        return 0;
    }
    if (kind == IMAGE_PALETTE) {                  // after the index plane
        image->palette = static_cast<uint8_t*>(calloc(IMAGE_PALETTE_BYTES, 1));
        if (!image->palette) {
            FreePlanes(image, planes);
            ReleaseMemory(budget, total);
            return 0;
        }
        if (transparent) {
            image->paletteAlpha = static_cast<uint8_t*>(malloc(IMAGE_PALETTE_ALPHA_BYTES));
            if (!image->paletteAlpha) {
                free(image->palette);
                image->palette = nullptr;
                FreePlanes(image, planes);
                ReleaseMemory(budget, total);
                return 0;
            }
            memset(image->paletteAlpha, 255, IMAGE_PALETTE_ALPHA_BYTES);
        }
    }
    image->allocated = IMG_OK;
    return IMG_OK;
}

int AllocImage(MemoryBudget* budget, Image* image, int32_t width, int32_t height, int32_t kind)
{
    return AllocRecord(budget, image, width, height, kind, 0);
}

int AllocImageAlpha(MemoryBudget* budget, Image* image, int32_t width, int32_t height, int32_t kind)
{
    return AllocRecord(budget, image, width, height, kind, IMG_OK);
}

void FreeImage(Image* image)
{
    if (!image->allocated) return;
    ReleaseMemory(image->budget, RecordBytes(image));
    if (image->kind == IMAGE_PALETTE) {                       // before its index plane
        free(image->paletteAlpha);
        free(image->palette);
    }
    FreePlanes(image, StoredPlaneCount(*image));
    image->height = 0;
    image->width = 0;
    image->loaded = 0;
    image->allocated = 0;
    image->palette = nullptr;
    image->paletteAlpha = nullptr;
    image->alpha = nullptr;
    image->transparent = 0;
    image->budget = nullptr;
}

int PlaneCount(int32_t kind)
{
    if (kind == IMAGE_RGB) return 3;
    if (kind == IMAGE_GRAY || kind == IMAGE_PALETTE) return 1;
    return 0;
}

uint8_t* ImagePlane(const Image& image, int k)
{
    if (k == PlaneCount(image.kind) && k < StoredPlaneCount(image)) return image.alpha;
    if (k < 0 || k >= PlaneCount(image.kind)) return nullptr;
    uint8_t* const planes[IMAGE_MAX_PLANES] = {image.plane0, image.plane1, image.plane2};
    return planes[k];
}
