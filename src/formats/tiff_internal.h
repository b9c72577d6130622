// TIFF workers on open streams, for tests and fuzz targets.
#pragma once
#include <cstdint>
#include <cstdio>

#include "image.h"

// Reads the first image of an uncompressed RGB file, in either byte order, into an IMAGE_RGB
// image. The stream must be seekable. On failure the image may still hold buffers; the
// caller releases them with FreeImage.
int ReadTIFFile(FILE* file, Image* image);
// Writes a loaded image as a little-endian file with one directory and one strip: gray and
// palette images as RGB.
int WriteTIFFile(FILE* file, Image image);
// Writes one 12-byte directory entry: tag and type as 16-bit, count and value as 32-bit
// numbers in the given byte order.
void WriteTifEntry(uint32_t tag, uint32_t type, uint32_t count, uint32_t value, FILE* stream,
                   int littleEndian);
