// Pixel rows: how the formats move the rows of a file into an image's planes and back. A file
// row holds its pixels interleaved in some order (red, green, blue; blue, green, red; or one
// byte per pixel), padded to some length; the image holds one plane per channel. Callers loop
// over planes with PlaneCount and ImagePlane instead of naming plane0, plane1 and plane2.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// How the pixels of a file row stand.
enum PixelOrder {
    PIXELS_RGB,      // red, green, blue per pixel
    PIXELS_BGR,      // blue, green, red per pixel
    PIXELS_SINGLE,   // one byte per pixel: a gray level or a palette index, as the plane holds it
    PIXELS_RGBA,     // red, green, blue, opacity per pixel
    PIXELS_GRAY_ALPHA,   // gray level, opacity per pixel
};

// Bytes per pixel in the order: 1 to 4.
int PixelBytes(PixelOrder order);

// Splits `count` interleaved pixels into columns `first` to first + count - 1 of row y of the
// image's planes. An RGB image takes PIXELS_RGB or PIXELS_BGR, a gray or palette image
// PIXELS_SINGLE, an RGB or gray image with an alpha plane PIXELS_RGBA or PIXELS_GRAY_ALPHA;
// the caller keeps the columns within the row.
void SplitRow(const uint8_t* row, PixelOrder order, const Image& image, int32_t y, size_t first,
              size_t count);
// Joins row y of the image into `width` interleaved pixels. PIXELS_RGB and PIXELS_BGR take any
// kind: gray levels repeat in all three channels and palette indices expand through the
// palette. PIXELS_SINGLE takes a gray or palette image and copies its plane. PIXELS_RGBA
// takes any kind, opacities from the alpha plane or the palette's (255 where the record holds
// none); PIXELS_GRAY_ALPHA a gray image.
void JoinRow(const Image& image, int32_t y, PixelOrder order, uint8_t* row);

// Where the rows of a file stand and how each is laid out.
struct RowLayout {
    PixelOrder order;
    size_t rowBytes;    // stored bytes per row, padding included
    int bottomUp;       // nonzero: the first stored row is the image's last
    int rightToLeft;    // nonzero: each stored row runs from the last column to the first
};

// The result of reading rows.
enum RowsRead {
    ROWS_FAILED,     // a buffer could not be had, or the job was asked to stop; nothing is
                     // certain about the rows
    ROWS_ENDED,      // the file ended: the rows and columns it did not supply stay as they were
    ROWS_COMPLETE,   // every row asked for was read in full
};

// Reads stored rows `first` to first + count - 1 of the image (stored order: see bottomUp) from
// the stream, reporting each stored row's percentage of the image's height. A row that the
// file cuts short fills only the pixels it reaches (the missing bytes of a partly read pixel
// count as 0), and reading stops there.
RowsRead ReadImageRows(Job* job, FILE* file, const Image& image, const RowLayout& layout, int32_t first,
                       int32_t count);
// Writes every row of the image to the stream in stored order, padding bytes 0, reporting
// each stored row's percentage. Refuses (0) a layout whose rows cannot hold the pixels, and a
// failed allocation; write errors are left to the stream's error flag.
int WriteImageRows(Job* job, FILE* file, const Image& image, const RowLayout& layout);
