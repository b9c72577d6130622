// TGA workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// A StreamReader; takes no options.
int ReadTGAFile(Job* job, FILE* file, Image* image, const void* options);
// A StreamWriter: any kind, as 24-bit true colour with the top row first.
int WriteTGAFile(Job* job, FILE* file, const Image& image);
