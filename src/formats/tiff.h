// TIFF files: uncompressed interleaved RGB with 8 bits per sample.
#pragma once
#include "image/image.h"

int LoadTIF(const char* fileName, Image* image);
int SaveTIF(const char* fileName, Image image);
