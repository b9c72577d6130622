// AllocImage and FreeImage: the record's buffers come from calloc, so a plane that a short
// file does not fill reads as 0, and every failure returns 0 instead of throwing.
#include "image.h"

#include <cstdlib>
#include <unistd.h>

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

uint64_t ImageMemoryLimit()
{
#ifdef FUZZ_MAX_PIXELS
    return uint64_t{FUZZ_MAX_PIXELS} * 3;
#else
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return UINT64_MAX;              // unknown: no extra limit
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes);
#endif
}

int AllocImage(Image* image, int32_t width, int32_t height, int32_t kind)
{
    if (image->allocated && image->width == width && image->height == height &&
        image->kind == kind)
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

    if (kind != IMAGE_RGB && kind != IMAGE_PALETTE && kind != IMAGE_GRAY) return 0;
    size_t planeBytes;
    if (!PlaneBytes(width, height, &planeBytes)) return 0;
    const uint64_t planes = kind == IMAGE_RGB ? 3 : 1;
    const uint64_t extra = kind == IMAGE_PALETTE ? IMAGE_PALETTE_BYTES : 0;
    if (planeBytes > (ImageMemoryLimit() - extra) / planes) return 0;  // beyond the memory limit

    image->plane0 = static_cast<uint8_t*>(calloc(planeBytes, 1));
    if (!image->plane0) return 0;
    if (kind == IMAGE_GRAY) {
        image->allocated = IMG_OK;
        return IMG_OK;
    }
    if (kind == IMAGE_PALETTE) {
        image->palette = static_cast<uint8_t*>(calloc(IMAGE_PALETTE_BYTES, 1));
        if (!image->palette) {
            free(image->plane0);
            image->plane0 = nullptr;
            return 0;
        }
        image->allocated = IMG_OK;
        return IMG_OK;
    }
    image->plane1 = static_cast<uint8_t*>(calloc(planeBytes, 1));
    if (!image->plane1) {
        free(image->plane0);
        image->plane0 = nullptr;
        return 0;
    }
    image->plane2 = static_cast<uint8_t*>(calloc(planeBytes, 1));
    if (!image->plane2) {
        free(image->plane0);
        free(image->plane1);
        image->plane0 = nullptr;
        image->plane1 = nullptr;
        return 0;
    }
    image->allocated = IMG_OK;
    return IMG_OK;
}

void FreeImage(Image* image)
{
    if (!image->allocated) return;
    if (image->kind == IMAGE_RGB) {
        free(image->plane0);
        free(image->plane1);
        free(image->plane2);
    } else if (image->kind == IMAGE_PALETTE) {
        free(image->palette);
        free(image->plane0);
    } else {
        free(image->plane0);
    }
    image->plane2 = nullptr;
    image->plane1 = nullptr;
    image->plane0 = nullptr;
    image->height = 0;
    image->width = 0;
    image->loaded = 0;
    image->allocated = 0;
    image->palette = nullptr;
}
