// BMP files: uncompressed 24-bit (IMAGE_RGB) and 8-bit with a colour table (IMAGE_PALETTE).
#pragma once

#include "image/image.h"

// Reads the headers and hands the file to the 24-bit or the 8-bit reader.
int LoadBMP(const char* fileName, Image* image);
int LoadBMP24(const char* fileName, Image* image);
int LoadBMP8(const char* fileName, Image* image);
// Writes an IMAGE_RGB image as a 24-bit file.
int SaveBMP24(const char* fileName, Image image);
// Writes an IMAGE_PALETTE image with its palette, or an IMAGE_GRAY image with a gray ramp,
// as an 8-bit file.
int SaveBMP8(const char* fileName, Image image);
