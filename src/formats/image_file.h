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
// A writer that needs more than the image (a quality, data prepared before the file is
// created): its part of the save reaches that through the job.
typedef int (*JobWriter)(FILE* file, const Image& image, void* job);
// Decides, before any file is created, whether the image can be written, and prepares in the
// job what the writer needs; whatever it takes, the job's owner releases.
typedef int (*JobCheck)(const Image& image, void* job);

// Runs the reader on the stream; a failed read leaves the image freed. IMG_OK or 0.
int ReadImageStream(FILE* file, Image* image, StreamReader read, const void* options);
// Opens the file for reading with a large buffer and reads it as ReadImageStream does.
int LoadImageFile(const char* fileName, Image* image, StreamReader read, const void* options);
// Checks the image, writes it through the output layer (a temporary file renamed over the
// target only when every write succeeded) and reports the result. IMG_OK or 0.
int SaveImageFile(const char* fileName, const Image& image, ImageCheck check, StreamWriter write);
// The same save for a writer with a job: check (and prepare), open, write, close.
int SaveImageJob(const char* fileName, const Image& image, JobCheck check, JobWriter write, void* job);
