// PCX workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// A StreamReader; takes no options. The stream must be able to seek (the palette is at its end).
int ReadPCXFile(Job* job, FILE* file, Image* image, const void* options);
// A StreamWriter: any kind; an RGB image is reduced to 256 colours first.
int WritePCXFile(Job* job, FILE* file, const Image& image);
