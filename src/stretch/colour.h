// Colour conversion to sRGB through Little CMS 2, for the photo pipeline: an RGB or gray
// picture described by an embedded ICC profile, and CMYK rows described by theirs (or, without
// one, by the plain complement of the inks). Each conversion runs in a Little CMS context of
// its own whose every allocation counts against the job's memory budget and whose errors are
// noted, never printed: no state is shared between jobs.
//
// Rendering intent: relative colorimetric with black-point compensation. For the matrix-shaper
// profiles of cameras and editors (Adobe RGB, Display P3, ProPhoto) it is the only intent they
// define (perceptual falls back to it), it keeps every colour that sRGB can show exactly where
// it was and clips only what lies outside; black-point compensation maps the profile's black
// to sRGB's, so a CMYK print profile's black (ink on paper, never zero light) comes out black
// rather than dark gray.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "image/job.h"
#include "image/metadata.h"

// What ConvertToSrgb did.
constexpr int COLOUR_CONVERTED = 1;   // the pixels are sRGB now
constexpr int COLOUR_SAME = 2;        // the profile describes sRGB (or sRGB's gray): nothing to do
constexpr int COLOUR_IGNORED = 3;     // the profile was refused: the pixels are as they were

// Converts an IMAGE_RGB or IMAGE_GRAY image in place from the colours its profile describes to
// sRGB (a gray image stays gray, with sRGB's tone curve). A profile that Little CMS refuses, of
// another colour space than the pixels, or that does not fit in the budget is ignored: then
// *why names the reason, in a few words. Any other kind of image is left alone (COLOUR_SAME).
// Only the colour planes change: an alpha plane is left as it is.
int ConvertToSrgb(Job* job, Image* image, const uint8_t* profile, size_t profileBytes, const char** why);
// The same through the profile that a load kept in the record, which is then dropped from it:
// the converted picture no longer needs it, and an ignored one is not passed on either.
int ConvertKeptProfile(Job* job, Image* image, Metadata* kept, const char** why);

// A conversion of CMYK rows, 4 bytes a pixel, to RGB rows, 3 bytes a pixel.
struct CmykRows;

// Prepares the conversion through the profile (null: none) for rows whose ink values are
// stored inverted (0 full ink, as Adobe's applications write them) or not. A profile that
// cannot serve is replaced by the plain complement of the inks, and *why names the reason
// (else it is left null). Null only when the budget or the heap refuses the record.
CmykRows* OpenCmykRows(Job* job, const uint8_t* profile, size_t profileBytes, int inverted, const char** why);
void ConvertCmykRow(CmykRows* rows, const uint8_t* cmyk, uint8_t* rgb, size_t pixels);
// Releases everything the conversion took; null is allowed.
void CloseCmykRows(CmykRows* rows);
