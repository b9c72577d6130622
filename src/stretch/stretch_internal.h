// The blending kernels as compiled for the baseline instruction set. StretchPlaneBilinear and
// StretchPlaneBicubic run a build for wider vectors where the processor has them; tests call
// these to check the baseline build on such processors too. Same arguments and bytes.
#pragma once
#include <cstdint>

void StretchPlaneBilinearBaseline(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                                  uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
void StretchPlaneBicubicBaseline(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                                 uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
