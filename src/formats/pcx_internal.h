// PCX workers on open streams, for tests and fuzz targets.
#pragma once
#include <cstdio>

#include "image.h"

// Reads a whole PCX file into an IMAGE_PALETTE image. The stream must be seekable: the
// palette sits at its end. On failure the image may still hold buffers; the caller frees it.
int ReadPCXFile(FILE* file, Image* image);
