// The raster image record: separate 8-bit planes, top row first, plus a 256-entry palette
// for palette images. AllocImage and FreeImage are the only code that gives a record its
// buffers and takes them back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/memory_budget.h"   // the budget that AllocImage counts against

constexpr int IMG_OK = 0x0FFF;            // truth value of the system's own operations

constexpr int IMAGE_RGB = 0x0FFF;         // plane0 red, plane1 green, plane2 blue
constexpr int IMAGE_PALETTE = 0x1000;     // plane0 indices, palette 768 bytes
constexpr int IMAGE_GRAY = 0x1001;        // plane0 gray levels

constexpr int IMAGE_PALETTE_BYTES = 768;  // 256 entries of red, green, blue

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
};

// Gives the record buffers for width x height pixels of the kind. Planes are zero-filled.
// Refuses sizes of 0 or less, byte counts that overflow and buffers that do not fit in what
// the memory budget has left.
int AllocImage(Image* image, int32_t width, int32_t height, int32_t kind);
// Releases the record's buffers; does nothing on a record that holds none.
void FreeImage(Image* image);

// width x height x depth in bytes, for sizes read from files. Refuses values <= 0 and
// products that do not fit in size_t (or in 63 bits).
int PlaneBytes(int64_t width, int64_t height, size_t* bytes, int64_t depth = 1);
