// The owners of image files: open, hand the stream to a format's worker, close, and release on
// failure. Workers parse and fill (or write) and own nothing: they never close the stream and
// never free the image; when a worker fails, its owner frees the image.
#pragma once
#include <cstdio>

#include "image/image.h"
#include "image/job.h"

// A format's reader on an open stream, with the format's own options (or null).
typedef int (*StreamReader)(Job* job, FILE* file, Image* image, const void* options);
// A format's writer on an open stream.
typedef int (*StreamWriter)(Job* job, FILE* file, const Image& image);
// Decides, before any file is created, whether a writer can describe the image.
typedef int (*ImageCheck)(const Image& image);
// A writer that needs more than the image (a quality, data prepared before the file is
// created): its part of the save reaches that through the state.
typedef int (*StatefulWriter)(Job* job, FILE* file, const Image& image, void* state);
// Decides, before any file is created, whether the image can be written, and prepares in the
// state what the writer needs; whatever it takes, the state's owner releases.
typedef int (*StatefulCheck)(Job* job, const Image& image, void* state);

// Runs the reader on the stream; a failed read, or a job asked to stop, leaves the image
// freed. IMG_OK or 0.
int ReadImageStream(Job* job, FILE* file, Image* image, StreamReader read, const void* options);
// Opens the file for reading with a large buffer and reads it as ReadImageStream does.
int LoadImageFile(Job* job, const char* fileName, Image* image, StreamReader read, const void* options);
// Checks the image, writes it through the output layer (a temporary file renamed over the
// target only when every write succeeded and the job was not asked to stop) and reports the
// result. IMG_OK or 0.
int SaveImageFile(Job* job, const char* fileName, const Image& image, ImageCheck check, StreamWriter write);
// The same save for a writer with a state: check (and prepare), open, write, close.
int SaveImageStateful(Job* job, const char* fileName, const Image& image, StatefulCheck check,
                      StatefulWriter write, void* state);
