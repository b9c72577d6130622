// RAW workers on open streams, for tests and fuzz targets.
#pragma once
#include <cstdint>
#include <cstdio>

#include "image.h"

constexpr int RAW_COLOR_PLANES = 3;
constexpr int RAW_GRAY_PLANES = 1;

// Reads a RAW file of `planes` planes (3: IMAGE_RGB, 1: IMAGE_GRAY). The size comes from
// rawWidth and rawHeight when both are positive, else from the footer. On failure the image
// holds no buffers.
int ReadRAWFile(FILE* file, Image* image, int32_t rawWidth, int32_t rawHeight, int planes);
// Writes the planes (a palette image expanded through its palette) and the footer.
int WriteRAWFile(FILE* file, Image image);
