// JPEG reader worker on an open stream, for the owners, tests and fuzz targets. It owns
// nothing: the caller closes the stream and frees the image when it fails.
#pragma once
#include <cstdio>

#include "image/image.h"

// A StreamReader; takes no options. Decodes the stream from its current position.
int ReadJPEGFile(FILE* file, Image* image, const void* options);
