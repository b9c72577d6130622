// PCX files: 8 bits per pixel, one plane, run-length encoded rows and a 256-colour palette at
// the end of the file.
#pragma once

#include "image/image.h"
#include "image/job.h"

int LoadPCX(Job* job, const char* fileName, Image* image);
int SavePCX(Job* job, const char* fileName, Image image);
