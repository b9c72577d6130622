// Format selection by file extension: a name ending in a dot and one of the table's
// extensions, in any case, selects that format; every other name selects RAW.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/job.h"

constexpr int FORMAT_DOT_WINDOW = 5;                         // the dot is looked for in the last five characters
constexpr int FORMAT_EXTENSION_BYTES = FORMAT_DOT_WINDOW;   // so at most four characters follow it, and the terminator

// Copies the upper-cased extension of fileName into extension (empty when there is none).
// Only a dot within the last five characters counts. The name is the one the system gives the
// file: on Windows "dot.jpg." and "sp.bmp " create dot.jpg and sp.bmp, JPEG and BMP files.
void FileExtension(const char* fileName, char extension[FORMAT_EXTENSION_BYTES]);

// Loads through the reader of the name's format; RAW tries colour, then gray. The image counts
// against the job's budget; the job's reports name the load.
int LoadImage(Job* job, const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight);
// Whether the name's format keeps a picture's metadata (EXIF block, ICC profile): its reader
// fills the job's metadata record and its writer writes it back.
int CarriesMetadata(const char* fileName);
// Saves through the writer of the name's format and the image's kind. An image with opacities
// goes to a format that has none (RAW included) laid over white: each colour value becomes
// (c a + 255 (255 - a)) / 255, rounded; a gray or RGB image takes an opaque copy for that,
// counted against the job's budget while it is written.
int SaveImage(Job* job, const char* fileName, Image image);
