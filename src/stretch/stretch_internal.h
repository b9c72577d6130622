// The blending kernels as compiled for the baseline instruction set. StretchPlaneBilinear and
// StretchPlaneBicubic run a build for wider vectors where the processor has them; tests call
// these to check the baseline build on such processors too. Same arguments and bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/memory_budget.h"

void StretchPlaneBilinearBaseline(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                                  uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
void StretchPlaneBicubicBaseline(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                                 uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);

// Fixed-point source position q = floor(i * S * 256 / D) of destination index i on an axis of
// source length S and destination length D, in 1/256 pixel, for 0 <= i < D and 1 <= S, D <=
// 2^31 - 1. It is below S * 256 < 2^39, and its integer part, the source index, is below S.
// The dividend i * S * 256 reaches 2^70, so it is never formed. With i * S = a * D + r and
// 0 <= r < D, i * S * 256 / D = 256 * a + 256 * r / D, and as 256 * a is an integer,
// floor(i * S * 256 / D) = 256 * a + floor(256 * r / D). Here i * S < 2^62, a < S and
// 256 * r < 2^39, so every step is exact in 64 bits.
inline int64_t StretchSourcePosition(int32_t i, int32_t srcLength, int32_t dstLength)
{
    const uint64_t product = static_cast<uint64_t>(i) * static_cast<uint64_t>(srcLength);
    const uint64_t length = static_cast<uint64_t>(dstLength);
    return static_cast<int64_t>(256 * (product / length) + 256 * (product % length) / length);
}

// The photo resampler (STRETCH_PHOTO): a separable Lanczos-3 filter whose support widens with
// the reduction. Weights are fixed point with PHOTO_WEIGHT_ONE for 1.0; every destination
// index's weights sum to exactly PHOTO_WEIGHT_ONE.
constexpr int PHOTO_WEIGHT_BITS = 28;
constexpr int32_t PHOTO_WEIGHT_ONE = int32_t{1} << PHOTO_WEIGHT_BITS;

// The taps of one axis: destination index i reads the source indices first[i] ..
// first[i] + start[i + 1] - start[i] - 1 with the weights weight[start[i]] onwards.
struct PhotoAxis {
    int32_t dstLength;
    int32_t widest;      // the most taps of any destination index
    int32_t* first;      // dstLength entries
    int64_t* start;      // dstLength + 1 entries, start[0] = 0
    int32_t* weight;     // start[dstLength] entries
};

// What the photo resampler needs for one size pair, in one buffer counted against the budget:
// the taps of both axes, a ring of horizontally filtered source rows (as many as the widest
// vertical tap set), one row of vertical sums, and for palette sources one expanded row.
struct PhotoPlan {
    int32_t srcWidth, srcHeight;
    PhotoAxis columns;   // source columns to destination columns
    PhotoAxis rows;      // source rows to destination rows
    int32_t* ring;       // rows.widest rows of dstWidth values, 1/65536 level each
    int64_t* sums;       // dstWidth vertical sums
    uint8_t* line;       // srcWidth bytes, only when planned for a lookup; else null
    // Only when planned for opacities, else null: the ring of horizontally filtered opacities
    // (as `ring`), their vertical sums (as `sums`) and, with a lookup, an expanded row of them.
    int32_t* alphaRing;
    int64_t* alphaSums;
    uint8_t* alphaLine;
    uint8_t* block;      // the one buffer behind all of these
    size_t blockBytes;
    MemoryBudget* budget;
};

// Plans srcWidth x srcHeight to dstWidth x dstHeight (all positive). `lookup` says whether
// planes will come through a 256-entry lookup (palette indices), which needs the row buffer;
// `alpha` whether colour planes will be resampled with their opacities (StretchPlanePhotoAlpha),
// which needs a second ring. IMG_OK, or 0 with nothing taken when the sizes are not positive, a
// byte count overflows or the budget refuses.
int PlanPhoto(MemoryBudget* budget, PhotoPlan* plan, int32_t srcWidth, int32_t srcHeight,
              int32_t dstWidth, int32_t dstHeight, bool lookup, bool alpha = false);
// Gives back what PlanPhoto took; does nothing for a plan that holds nothing.
void FreePhotoPlan(PhotoPlan* plan);
// Resamples one plane: srcPlane is srcWidth x srcHeight, dstPlane dstWidth x dstHeight. With
// a lookup (256 entries, the plan made for one) each source byte stands for lookup[byte].
void StretchPlanePhoto(const PhotoPlan& plan, const uint8_t* srcPlane, const uint8_t* lookup,
                       uint8_t* dstPlane);
// Resamples one colour plane of an image with opacities on premultiplied values (a plan made
// for them): srcAlpha holds the source opacities (through alphaLookup when it is not null, as
// the colour goes through lookup), dstAlpha the destination's, already resampled alone; a
// destination pixel whose opacity is 0 gets colour 0.
void StretchPlanePhotoAlpha(const PhotoPlan& plan, const uint8_t* srcPlane, const uint8_t* lookup,
                            const uint8_t* srcAlpha, const uint8_t* alphaLookup,
                            const uint8_t* dstAlpha, uint8_t* dstPlane);
