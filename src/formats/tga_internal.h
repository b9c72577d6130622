// TGA workers on open streams, for tests and fuzz targets.
#pragma once
#include <cstdio>

#include "image.h"

// Reads a type-2, 24-bit file, stored from any corner, into an IMAGE_RGB image. On failure
// the image may still hold buffers; the caller releases them with FreeImage.
int ReadTGAFile(FILE* file, Image* image);
// Writes the header and the pixel rows of a loaded image that the header can describe
// (see SaveTGA): gray and palette images as true colour.
int WriteTGAFile(FILE* file, Image image);
