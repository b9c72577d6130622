// PCX files: 8 bits per pixel, one plane, run-length encoded rows and a 256-colour palette at
// the end of the file.
#pragma once

#include "image/image.h"

int LoadPCX(const char* fileName, Image* image);
int SavePCX(const char* fileName, Image image);
