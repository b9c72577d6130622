// JPEG reader worker on an open stream, for tests and fuzz targets.
#pragma once
#include <cstdio>

#include "image.h"

// Decodes the stream from its current position. On failure the image holds no buffers.
int ReadJPEGFile(FILE* file, Image* image);
