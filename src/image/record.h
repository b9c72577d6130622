// The raster image record: separate 8-bit planes, top row first, plus a 256-entry palette
// for palette images, and how its buffers are held, so they are given back exactly as taken.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/result.h"

struct MemoryBudget;

constexpr int IMAGE_RGB = 0x0FFF;         // plane0 red, plane1 green, plane2 blue
constexpr int IMAGE_PALETTE = 0x1000;     // plane0 indices, palette 768 bytes
constexpr int IMAGE_GRAY = 0x1001;        // plane0 gray levels

constexpr int IMAGE_PALETTE_BYTES = 768;  // 256 entries of red, green, blue

constexpr int IMAGE_MAX_PLANES = 3;
constexpr int IMAGE_PALETTE_ALPHA_BYTES = 256;   // an opacity per palette entry

// How a record's planes are held, chosen when they are allocated and kept in the record, so
// that they are given back exactly as they were taken.
constexpr int32_t IMAGE_PLANES_HEAP = 1;             // a calloc block per plane
constexpr int32_t IMAGE_PLANES_SHARED_MAPPING = 2;   // one mapping holds every plane
constexpr int32_t IMAGE_PLANES_OWN_MAPPINGS = 3;     // a mapping per plane

struct Image {
    int32_t allocated;     // IMG_OK while the record holds buffers
    int32_t loaded;        // nonzero once every pixel has been written
    int32_t kind;          // IMAGE_*
    int32_t width;         // pixels per row, also the row stride
    int32_t height;        // rows
    uint8_t* plane0;       // red, index or gray plane
    uint8_t* plane1;       // green plane (RGB only)
    uint8_t* plane2;       // blue plane (RGB only)
    uint8_t* palette;      // 768 bytes (palette kind only)
    size_t mappingBytes;   // length of the shared mapping or of each plane's own, else 0
    size_t planeOffset;    // from the start of a plane's mapping to its first byte
    int32_t planeHome;     // IMAGE_PLANES_*, 0 while the record holds no planes
    MemoryBudget* budget;  // what the buffers count against while the record holds them
    int32_t transparent;   // nonzero: the record holds opacities (alpha, or paletteAlpha)
    uint8_t* alpha;        // opacity plane of a gray or RGB image, 0 clear to 255 opaque, not
                           // premultiplied; held like the colour planes, after them
    uint8_t* paletteAlpha; // 256 opacities, one per palette entry (palette kind only)
};

