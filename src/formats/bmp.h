// BMP files: uncompressed 24-bit (IMAGE_RGB) and 8-bit with a colour table (IMAGE_PALETTE).
#pragma once

#include "image/image.h"
#include "image/job.h"

// Reads a file of either depth; refuses a bad header before it takes any buffer.
int LoadBMP(Job* job, const char* fileName, Image* image);
// Read only files of 24 bits, or only of 8 bits, per pixel.
int LoadBMP24(Job* job, const char* fileName, Image* image);
int LoadBMP8(Job* job, const char* fileName, Image* image);
// Writes an IMAGE_RGB image as a 24-bit file.
int SaveBMP24(Job* job, const char* fileName, Image image);
// Writes an IMAGE_PALETTE image with its palette, or an IMAGE_GRAY image with a gray ramp,
// as an 8-bit file.
int SaveBMP8(Job* job, const char* fileName, Image image);
