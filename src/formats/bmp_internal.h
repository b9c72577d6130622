// BMP workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdint>
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

constexpr uint32_t BMP_ANY_BITS = 0;   // accept 24-bit and 8-bit files alike

struct BMPReadOptions {
    uint32_t bits;   // 24, 8 or BMP_ANY_BITS
};

// A StreamReader: options point to BMPReadOptions; null reads either depth.
int ReadBMPFile(Job* job, FILE* file, Image* image, const void* options);
// StreamWriters: an IMAGE_RGB image as a 24-bit file; a palette or gray image as an 8-bit file.
int WriteBMP24File(Job* job, FILE* file, const Image& image);
int WriteBMP8File(Job* job, FILE* file, const Image& image);
