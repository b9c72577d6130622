// TIFF files: uncompressed interleaved RGB with 8 bits per sample.
#pragma once
#include "image/image.h"
#include "image/job.h"

int LoadTIF(Job* job, const char* fileName, Image* image);
int SaveTIF(Job* job, const char* fileName, Image image);
