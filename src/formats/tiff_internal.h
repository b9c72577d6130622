// TIFF workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"

// A StreamReader; takes no options. Reads from the start of the stream.
int ReadTIFFile(FILE* file, Image* image, const void* options);
// A StreamWriter: any kind, as a little-endian RGB file in one strip.
int WriteTIFFile(FILE* file, const Image& image);
