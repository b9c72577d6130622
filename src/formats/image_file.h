// The owners of image files: open, hand the stream to a format's worker, close, and release on
// failure. Workers parse and fill (or write) and own nothing: they never close the stream and
// never free the image; when a worker fails, its owner frees the image.
#pragma once
#include <cstdio>

#include "image/image.h"

// A format's reader on an open stream, with the format's own options (or null).
typedef int (*StreamReader)(FILE* file, Image* image, const void* options);
// A format's writer on an open stream.
typedef int (*StreamWriter)(FILE* file, const Image& image);
// Decides, before any file is created, whether a writer can describe the image.
typedef int (*ImageCheck)(const Image& image);

// Runs the reader on the stream; a failed read leaves the image freed. IMG_OK or 0.
int ReadImageStream(FILE* file, Image* image, StreamReader read, const void* options);
// Opens the file for reading with a large buffer and reads it as ReadImageStream does.
int LoadImageFile(const char* fileName, Image* image, StreamReader read, const void* options);
// Checks the image, writes it through the output layer (a temporary file renamed over the
// target only when every write succeeded) and reports the result. IMG_OK or 0.
int SaveImageFile(const char* fileName, const Image& image, ImageCheck check, StreamWriter write);
