// BMP reader worker on an open stream, for tests and fuzz targets.
#pragma once
#include <cstdint>
#include <cstdio>

#include "image.h"

constexpr uint32_t BMP_ANY_BITS = 0;   // accept 24-bit and 8-bit files alike

// Reads a BMP file from its first byte. bits is 24, 8 or BMP_ANY_BITS: a file of another
// depth is refused. On failure the image holds no buffers.
int ReadBMPFile(FILE* file, Image* image, uint32_t bits);
