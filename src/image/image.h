// AllocImage and FreeImage: the only code that gives an image record its buffers and takes
// them back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/record.h"

// Gives the record buffers for width x height pixels of the kind, counted against the budget
// until FreeImage. Planes are zero-filled. Refuses sizes of 0 or less, byte counts that
// overflow and buffers that do not fit in what the budget has left.
int AllocImage(MemoryBudget* budget, Image* image, int32_t width, int32_t height, int32_t kind);
// AllocImage with opacities: an alpha plane after a gray or RGB image's planes (zero-filled,
// like them), or 256 palette opacities for a palette image (all 255, opaque).
int AllocImageAlpha(MemoryBudget* budget, Image* image, int32_t width, int32_t height, int32_t kind);
// Nonzero when the record holds opacities: an alpha plane or palette opacities.
int ImageHasAlpha(const Image& image);
// Planes the record holds: its kind's colour planes and the alpha plane when it has one.
int StoredPlaneCount(const Image& image);
// Releases the record's buffers; does nothing on a record that holds none.
void FreeImage(Image* image);

// width x height x depth in bytes, for sizes read from files. Refuses values <= 0 and
// products that do not fit in size_t (or in 63 bits).
int PlaneBytes(int64_t width, int64_t height, size_t* bytes, int64_t depth = 1);

// Planes of a kind: 3 for RGB, 1 for gray and palette images, 0 for an unknown kind.
int PlaneCount(int32_t kind);
// Plane k of the image, 0 <= k < StoredPlaneCount(image): the colour planes, then the alpha
// plane; null for any other k.
uint8_t* ImagePlane(const Image& image, int k);
