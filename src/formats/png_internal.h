// PNG workers on open streams, for the owners, tests and fuzz targets. They own nothing: the
// caller closes the stream and frees the image when a worker fails.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// The zlib settings of the writer, chosen by measurement (bench/png_compression.sh): every
// row filter tried per row (the library's adaptive choice; palette images take none), then
// zlib's run-length strategy (Z_RLE, 3). On photographs it makes files as small as level 6
// with the filtered strategy, or smaller, in a tenth to a half of the time; on screenshots
// and icons it costs a few percent of size. Resized pictures are photographs for this
// purpose. Under Z_RLE the level only needs to be above 0.
constexpr int PNG_COMPRESSION_LEVEL = 6;
constexpr int PNG_COMPRESSION_STRATEGY = 3;   // Z_RLE

// A StreamReader; takes no options. Decodes the stream from its current position.
int ReadPNGFile(Job* job, FILE* file, Image* image, const void* options);
// A StreamWriter: any kind, 8 bits per sample.
int WritePNGFile(Job* job, FILE* file, const Image& image);
