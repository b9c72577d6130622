// TGA workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"

// A StreamReader; takes no options.
int ReadTGAFile(FILE* file, Image* image, const void* options);
// A StreamWriter: any kind, as 24-bit true colour with the top row first.
int WriteTGAFile(FILE* file, const Image& image);
