// The plain form of the three stretch kernels: one exact 64-bit division per destination
// pixel and every rule written out where it applies. The benchmark measures the production
// kernels against it, and the reference test requires them to agree with it byte for byte.
#pragma once
#include <cstdint>

void ReferenceStretchBilinear(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                              uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
void ReferenceStretchNearest(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                             uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
void ReferenceStretchBicubic(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                             uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight);
