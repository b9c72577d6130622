// RAW files: headerless planes (gray, or red, green and blue) and a 4-byte size footer.
#pragma once
#include <cstdint>

#include "image/image.h"

int LoadRAWColor(const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight);
int LoadRAWGray(const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight);
int SaveRAWGray(const char* fileName, Image image);
int SaveRAWColor(const char* fileName, Image image);
