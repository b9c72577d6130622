// RAW workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdint>
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

constexpr int RAW_COLOR_PLANES = 3;
constexpr int RAW_GRAY_PLANES = 1;

struct RAWReadOptions {
    int32_t rawWidth;    // the size given on the command line; used when both are positive,
    int32_t rawHeight;   // otherwise the footer's
    int planes;          // RAW_COLOR_PLANES (IMAGE_RGB) or RAW_GRAY_PLANES (IMAGE_GRAY)
    int* tooShort;       // or null; set to 1 when the read fails because the file holds fewer
                         // bytes than the planes need (its footer's size, or the size given),
                         // left alone for every other failure (no memory, no footer, a stop)
};

// A StreamReader: options point to RAWReadOptions (required).
int ReadRAWFile(Job* job, FILE* file, Image* image, const void* options);
// A StreamWriter: a gray image as one plane, any other kind as three (a palette image
// expanded through its palette), then the footer.
int WriteRAWFile(Job* job, FILE* file, const Image& image);
