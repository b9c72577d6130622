// TIFF workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// A StreamReader; takes no options. Reads from the start of the stream.
int ReadTIFFile(Job* job, FILE* file, Image* image, const void* options);
// A StreamWriter: any kind, as a little-endian RGB file in one strip.
int WriteTIFFile(Job* job, FILE* file, const Image& image);
