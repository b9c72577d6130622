// JPEG files through libjpeg: gray and colour files load; every image kind saves.
#pragma once

#include "image/image.h"
#include "image/job.h"

constexpr int JPEG_DEFAULT_QUALITY = JOB_DEFAULT_QUALITY;   // the program's quality unless /Q asks for another

// Loads a gray file as IMAGE_GRAY and a colour file as IMAGE_RGB.
int LoadJPEG(Job* job, const char* fileName, Image* image);
// Writes a gray image as a 1-component file and an RGB or palette image as a 3-component
// file, at quality 0 to 100.
int SaveJPEG(Job* job, const char* fileName, Image image, int quality);
// SaveJPEG at the job's quality, the writer of the format table.
int SaveJPEGDefault(Job* job, const char* fileName, Image image);
