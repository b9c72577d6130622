// RAW files: headerless planes (gray, or red, green and blue) and a 4-byte size footer.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/job.h"

int LoadRAWColor(Job* job, const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight);
// LoadRAWColor that tells why it failed: *tooShort is 1 when the file holds fewer bytes than
// three planes of its size need (a gray file may then be read by LoadRAWGray), 0 for every
// other failure (no file, no footer, no memory for the planes, a stop).
int LoadRAWColorPlanes(Job* job, const char* fileName, Image* image, int32_t rawWidth,
                       int32_t rawHeight, int* tooShort);
int LoadRAWGray(Job* job, const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight);
// Writes an IMAGE_GRAY image as one plane; refuses every other kind before creating a file.
int SaveRAWGray(Job* job, const char* fileName, Image image);
// Writes an IMAGE_RGB image, or an IMAGE_PALETTE image expanded through its palette, as three
// planes; refuses a gray image before creating a file.
int SaveRAWColor(Job* job, const char* fileName, Image image);
