// PNG files through libspng: every colour type and bit depth loads; every image kind saves,
// with its alpha.
#pragma once

#include "image/image.h"
#include "image/job.h"

// Loads a gray file as IMAGE_GRAY, a palette file as IMAGE_PALETTE and the others as
// IMAGE_RGB, with alpha when the file has an alpha channel or a tRNS chunk.
int LoadPNG(Job* job, const char* fileName, Image* image);
// Writes a palette image as a palette file, a gray image as 8-bit gray and an RGB image as
// 8-bit RGB; with alpha, gray with alpha and RGBA.
int SavePNG(Job* job, const char* fileName, Image image);
