// TGA files: uncompressed true colour, 24 bits per pixel.
#pragma once
#include "image.h"

int LoadTGA(const char* fileName, Image* image);
int SaveTGA(const char* fileName, Image image);
