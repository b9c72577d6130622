// The plain stretch kernels. Every kernel maps destination index i of an axis with source
// length S and destination length D to the source position q = floor(i * S * 256 / D), in
// 1/256 pixel, computed exactly in 64 bits for every destination pixel: the integer part is the
// source index, the low 8 bits the fraction toward the next pixel.
#include "stretch_reference.h"

#include <cstddef>

namespace {

constexpr int STRETCH_FRAC_BITS = 8;
constexpr int32_t STRETCH_ONE = 1 << STRETCH_FRAC_BITS;    // 256: one pixel in fixed point
constexpr int32_t STRETCH_HALF = STRETCH_ONE / 2;
constexpr int CUBIC_WEIGHT_BITS = 9;                       // cubic weights sum to 512
constexpr int CUBIC_SHIFT = 2 * CUBIC_WEIGHT_BITS;         // both directions: scale 2^18
constexpr int32_t CUBIC_OVERFLOW = 256 << CUBIC_SHIFT;     // sums from here on store 255

// Fixed-point source position of destination index i. The dividend i * S * 256 can pass 2^64,
// so the division is split: with i * S = a * D + r (0 <= r < D), floor(i * S * 256 / D) is
// 256 * a + floor(256 * r / D), because 256 * a is an integer; i * S and 256 * r fit in 64 bits.
inline int64_t SourcePosition(int32_t i, int32_t srcLength, int32_t dstLength)
{
    const uint64_t product = static_cast<uint64_t>(i) * static_cast<uint64_t>(srcLength);
    const uint64_t length = static_cast<uint64_t>(dstLength);
    return static_cast<int64_t>(STRETCH_ONE * (product / length) +
                                STRETCH_ONE * (product % length) / length);
}

inline int32_t PositionIndex(int64_t q) { return static_cast<int32_t>(q >> STRETCH_FRAC_BITS); }
inline int32_t PositionFraction(int64_t q) { return static_cast<int32_t>(q & (STRETCH_ONE - 1)); }
// The position rounded to the nearest pixel, a half rounding up.
inline int32_t PositionNearest(int64_t q) { return PositionIndex(q + STRETCH_HALF); }

// The neighbour index n + step, held at the last index of the axis.
inline int32_t ClampIndex(int32_t index, int32_t length)
{
    return index < length ? index : length - 1;
}

}  // namespace

void ReferenceStretchBilinear(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                              uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
    for (int32_t row = 0; row < dstHeight; row++) {
        const int64_t qy = SourcePosition(row, srcHeight, dstHeight);
        const int32_t iy = PositionIndex(qy);
        const int32_t ty = PositionFraction(qy);
        const uint8_t* top = srcPlane + static_cast<size_t>(iy) * srcWidth;
        const uint8_t* bottom = srcPlane + static_cast<size_t>(ClampIndex(iy + 1, srcHeight)) * srcWidth;
        uint8_t* out = dstPlane + static_cast<size_t>(row) * dstWidth;
        for (int32_t col = 0; col < dstWidth; col++) {
            const int64_t qx = SourcePosition(col, srcWidth, dstWidth);
            const int32_t ix = PositionIndex(qx);
            const int32_t tx = PositionFraction(qx);
            const int32_t ix1 = ClampIndex(ix + 1, srcWidth);
            // Each row blend is at most 255 * 256; the vertical blend at most 255 * 2^16.
            const int32_t upper = top[ix] * (STRETCH_ONE - tx) + top[ix1] * tx;
            const int32_t lower = bottom[ix] * (STRETCH_ONE - tx) + bottom[ix1] * tx;
            // Truncated: a weighted mean of bytes never exceeds 255, so no clamp.
            out[col] = static_cast<uint8_t>((upper * (STRETCH_ONE - ty) + lower * ty) >>
                                            (2 * STRETCH_FRAC_BITS));
        }
    }
}

void ReferenceStretchNearest(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                             uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
    for (int32_t row = 0; row < dstHeight; row++) {
        // Rounded to the nearest row, held at the last row.
        const int32_t ry = ClampIndex(PositionNearest(SourcePosition(row, srcHeight, dstHeight)), srcHeight);
        const uint8_t* in = srcPlane + static_cast<size_t>(ry) * srcWidth;
        uint8_t* out = dstPlane + static_cast<size_t>(row) * dstWidth;
        for (int32_t col = 0; col < dstWidth; col++) {
            out[col] = in[ClampIndex(PositionNearest(SourcePosition(col, srcWidth, dstWidth)), srcWidth)];
        }
    }
}

namespace {

// Catmull-Rom weights for the samples at offsets -1, 0, +1, +2 from fraction t; they sum to 512.
inline void CubicWeights(int32_t t, int32_t weights[4])
{
    const int32_t t2 = (t * t) >> STRETCH_FRAC_BITS;
    const int32_t t3 = (t2 * t) >> STRETCH_FRAC_BITS;
    weights[0] = 2 * t2 - t - t3;
    weights[1] = 3 * t3 - 5 * t2 + 512;
    weights[2] = t + 4 * t2 - 3 * t3;
    weights[3] = t3 - t2;
}

// The four sample indices around n, missing ones replaced by the nearest edge index.
inline void CubicTaps(int32_t n, int32_t length, int32_t taps[4])
{
    taps[0] = n > 0 ? n - 1 : 0;
    taps[1] = n;
    if (n < length - 2) {
        taps[2] = n + 1;
        taps[3] = n + 2;
    } else if (n < length - 1) {
        taps[2] = taps[3] = n + 1;
    } else {
        taps[2] = taps[3] = n;
    }
}

}  // namespace

void ReferenceStretchBicubic(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                             uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
    if (srcWidth < 4 || srcHeight < 4) {   // too small for four taps
        ReferenceStretchBilinear(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
        return;
    }
    for (int32_t row = 0; row < dstHeight; row++) {
        const int64_t qy = SourcePosition(row, srcHeight, dstHeight);
        int32_t wy[4], rows[4];
        CubicWeights(PositionFraction(qy), wy);
        CubicTaps(PositionIndex(qy), srcHeight, rows);
        uint8_t* out = dstPlane + static_cast<size_t>(row) * dstWidth;
        for (int32_t col = 0; col < dstWidth; col++) {
            const int64_t qx = SourcePosition(col, srcWidth, dstWidth);
            int32_t wx[4], cols[4];
            CubicWeights(PositionFraction(qx), wx);
            CubicTaps(PositionIndex(qx), srcWidth, cols);
            // |h| stays below 2 * 512 * 255 and |sum| below 2^29: both fit in 32 bits.
            int32_t sum = 0;
            for (int k = 0; k < 4; k++) {
                const uint8_t* in = srcPlane + static_cast<size_t>(rows[k]) * srcWidth;
                const int32_t h = wx[0] * in[cols[0]] + wx[1] * in[cols[1]] +
                                  wx[2] * in[cols[2]] + wx[3] * in[cols[3]];
                sum += wy[k] * h;
            }
            // Shift keeping the sign, then clamp to 0..255.
            out[col] = sum < 0 ? 0 : sum >= CUBIC_OVERFLOW ? 255
                                                          : static_cast<uint8_t>(sum >> CUBIC_SHIFT);
        }
    }
}
