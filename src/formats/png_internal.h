// PNG workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// The zlib settings of the writer, chosen by measurement (bench/png_compression.sh).
constexpr int PNG_COMPRESSION_LEVEL = 6;

// A StreamReader; takes no options. Decodes the stream from its current position.
int ReadPNGFile(Job* job, FILE* file, Image* image, const void* options);
// A StreamWriter: any kind, 8 bits per sample.
int WritePNGFile(Job* job, FILE* file, const Image& image);
