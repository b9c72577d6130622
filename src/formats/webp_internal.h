// WebP workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// A StreamReader; takes no options. Reads the file from the stream's current position, which
// must be able to move (the chunks are walked before the picture is decoded).
int ReadWEBPFile(Job* job, FILE* file, Image* image, const void* options);
// A StreamWriter: any kind, lossy at job->quality or lossless when job->lossless is set.
int WriteWEBPFile(Job* job, FILE* file, const Image& image);

// The warning that goes with the refusal of an animated file.
extern const char* const WEBP_ANIMATED_WARNING;
