// TGA files: uncompressed true colour, 24 bits per pixel.
#pragma once
#include "image/image.h"
#include "image/job.h"

int LoadTGA(Job* job, const char* fileName, Image* image);
int SaveTGA(Job* job, const char* fileName, Image image);
