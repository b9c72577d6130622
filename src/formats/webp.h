// WebP files through libwebp: still pictures, lossy or lossless, with or without alpha.
#pragma once

#include "image/image.h"
#include "image/job.h"

// Loads a still picture as IMAGE_RGB, with an alpha plane when the file has alpha. Animated
// files are refused.
int LoadWEBP(Job* job, const char* fileName, Image* image);
// Writes any kind as a lossy file at the job's quality, or a lossless one when the job asks
// for it; the alpha plane, when the image has one, goes with it.
int SaveWEBP(Job* job, const char* fileName, Image image);
