// JPEG reader worker on an open stream, for the owners, tests and fuzz targets. It owns
// nothing: the caller closes the stream and frees the image when it fails.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// A StreamReader; takes no options. Decodes the stream from its current position.
int ReadJPEGFile(Job* job, FILE* file, Image* image, const void* options);
