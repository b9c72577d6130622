// TGA files: uncompressed true colour, 24 bits per pixel.
#pragma once
#include "image/image.h"

int LoadTGA(const char* fileName, Image* image);
int SaveTGA(const char* fileName, Image image);
