// The blending kernels as compiled for the baseline instruction set. StretchPlaneBilinear and
// StretchPlaneBicubic run a build for wider vectors where the processor has them; tests call
// these to check the baseline build on such processors too. Same arguments and bytes.
#pragma once
#include <cstdint>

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
