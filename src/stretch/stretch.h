// The stretch engine: resamples every plane of an image to a new size with a bilinear,
// nearest-neighbour or cubic kernel in 8-bit fixed point, or with the photo resampler, a
// Lanczos-3 filter that averages over the whole source area of each destination pixel.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/job.h"

constexpr int STRETCH_BILINEAR = 0;
constexpr int STRETCH_NEAREST = 1;
constexpr int STRETCH_BICUBIC = 2;
constexpr int STRETCH_PHOTO = 3;

// Allocates destination with the source's kind and fills it. Under the first three methods
// palette images go through nearest neighbour and keep their palette; under STRETCH_PHOTO a
// palette image is resampled through its palette into an RGB destination. A source with
// opacities gives a destination with them: the alpha plane is resampled by the same kernel, the
// colour planes on premultiplied values (nearest neighbour carries colour and opacity as they
// are), so colour under clear pixels never shows; a destination pixel that comes out clear has
// colour 0. A palette image keeps its palette opacities, or under STRETCH_PHOTO gives an RGB
// destination with an alpha plane. Images without opacities give the same bytes as before
// opacities existed. Refuses an unloaded source and an unknown method before anything is
// allocated.
// Counts the destination (and STRETCH_PHOTO's working buffer) against the job's budget and
// reports progress to the job; a job asked to stop fails, with everything released again.
int StretchImage(Job* job, Image* destination, Image source, int32_t newWidth,
                 int32_t newHeight, int method);

// Kernels: planes are row-major with the width as the row stride. They write
// dstWidth x dstHeight bytes and only read srcPlane; the caller guarantees positive source sizes.
void StretchPlaneBilinear(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                          uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
void StretchPlaneNearest(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                         uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
void StretchPlaneBicubic(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                         uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
