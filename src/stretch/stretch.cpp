// The stretch engine. Every kernel maps destination index i of an axis with source length S and
// destination length D to the source position q = floor(i * S * 256 / D), in 1/256 pixel: the
// integer part is the source index, the low 8 bits the fraction toward the next pixel. Row
// positions come from StretchSourcePosition once per destination row, exact for every axis
// length although i * S * 256 can exceed 64 bits; column positions are stepped from one
// division per pass with an exact remainder, so each equals the quotient.
//
// The kernels work in passes over at most STRETCH_BLOCK_COLUMNS destination columns, whose
// positions and weights are computed once per pass into small tables on the stack. Bilinear and
// cubic blend each destination row vertically first, over the contiguous source columns that the
// pass reads (a loop the compiler vectorizes), and then horizontally from that row buffer. The
// blends are sums of integer products with no rounding in between, so the order of the two
// directions does not change any result. Rows whose fraction is 0 skip the vertical blend, and
// passes that read far apart source columns blend pixel by pixel. Nearest neighbour copies the
// row above when two destination rows take the same source row.
#include "stretch/stretch.h"
#include "stretch/stretch_internal.h"

#include <cstring>

#include "image/cpu_dispatch.h"
#include "image/pixel_rows.h"
#include "image/job.h"

constexpr int STRETCH_FRAC_BITS = 8;
constexpr int32_t STRETCH_ONE = 1 << STRETCH_FRAC_BITS;    // 256: one pixel in fixed point
constexpr int32_t STRETCH_HALF = STRETCH_ONE / 2;
constexpr int CUBIC_WEIGHT_BITS = 9;                       // cubic weights sum to 512
constexpr int CUBIC_SHIFT = 2 * CUBIC_WEIGHT_BITS;         // both directions: scale 2^18
constexpr int32_t CUBIC_OVERFLOW = 256 << CUBIC_SHIFT;     // sums from here on store 255

// Destination columns per pass: the pass's tables and row buffer stay in the first-level cache.
constexpr int32_t STRETCH_BLOCK_COLUMNS = 1024;
// Source columns (with edge copies) that a pass's row buffer holds; a pass ends early rather
// than read more.
constexpr int32_t STRETCH_SPAN_COLUMNS = 4096;
// A pass whose source span exceeds this many columns per destination column is blended pixel
// by pixel instead: blending every source column of the span would cost more than it saves.
constexpr int32_t STRETCH_SPARSE_RATIO = 8;

// The blending kernels are written once as always-inlined bodies and compiled for the baseline
// instruction set and, where the build carries it, for AVX2 (image/cpu_dispatch.h). Both come
// from the same integer code and give the same bytes; wider vectors double the throughput of
// the vertical blends and let the column gathers vectorize.
#define STRETCH_INLINE inline __attribute__((always_inline))

static inline int32_t MinIndex(int32_t a, int32_t b) { return a < b ? a : b; }
static inline int32_t MaxIndex(int32_t a, int32_t b) { return a > b ? a : b; }

// The neighbour index n + step, held at the last index of the axis.
static inline int32_t ClampIndex(int32_t index, int32_t length)
{
    return index < length ? index : length - 1;
}

// The source positions of consecutive destination indices along one axis. Going from i to i + 1
// adds S * 256 to the dividend, so the quotient grows by floor(S * 256 / D) and the remainder by
// (S * 256) mod D, with a carry of one when the remainder reaches D.
// Nothing here grows with i: S * 256 < 2^39, the position stays at most S * 256 and the
// remainder below D, so no step can overflow however long the axis.
struct StretchAxis {
    int64_t position;        // q of the current index
    int64_t remainder;       // (i * S * 256) mod D
    int64_t stepWhole;       // floor(S * 256 / D)
    int64_t stepRemainder;   // (S * 256) mod D
    int64_t dstLength;       // D
};

static void StartAxis(StretchAxis* axis, int32_t srcLength, int32_t dstLength)
{
    const int64_t span = static_cast<int64_t>(srcLength) * STRETCH_ONE;
    axis->position = 0;
    axis->remainder = 0;
    axis->stepWhole = span / dstLength;
    axis->stepRemainder = span % dstLength;
    axis->dstLength = dstLength;
}

static inline void StepAxis(StretchAxis* axis)
{
    axis->position += axis->stepWhole;
    axis->remainder += axis->stepRemainder;
    if (axis->remainder >= axis->dstLength) {
        axis->remainder -= axis->dstLength;
        axis->position++;
    }
}

// The columns of one pass: where each destination column reads, relative to the pass's first
// source column `base`, and its fraction.
struct StretchColumns {
    int32_t count;                             // destination columns in the pass
    int32_t base;                              // source column that offset 0 stands for
    int32_t span;                              // source columns from base that the pass reads
    int32_t offset[STRETCH_BLOCK_COLUMNS];     // source index n - base
    int32_t fraction[STRETCH_BLOCK_COLUMNS];   // t, 0..255
};

// Plans the pass that starts at the axis's current column, of at most `remaining` columns.
// Each column reads source columns n - before to n + after, so the pass reads from
// base = n(first) - before; it takes columns while they keep the span within the row buffer.
static void PlanColumns(StretchAxis* axis, int32_t remaining, int32_t before, int32_t after,
                        StretchColumns* columns)
{
    const int32_t limit = MinIndex(remaining, STRETCH_BLOCK_COLUMNS);
    const int32_t base = static_cast<int32_t>(axis->position >> STRETCH_FRAC_BITS) - before;
    int32_t count = 0;
    int32_t n = base + before;
    do {
        n = static_cast<int32_t>(axis->position >> STRETCH_FRAC_BITS);
        columns->offset[count] = n - base;
        columns->fraction[count] = static_cast<int32_t>(axis->position & (STRETCH_ONE - 1));
        count++;
        StepAxis(axis);
    } while (count < limit &&
             (axis->position >> STRETCH_FRAC_BITS) + after - base < STRETCH_SPAN_COLUMNS);
    columns->count = count;
    columns->base = base;
    columns->span = n - base + after + 1;   // n - base first: n + after can pass INT32_MAX
}

// How the columns of a bilinear pass read: blending two neighbours, taking whole source
// columns (every fraction 0), or taking every second source column from the first (halving).
enum BilinearColumnShape { BILINEAR_BLEND, BILINEAR_WHOLE, BILINEAR_HALVING };

static BilinearColumnShape ShapeOfColumns(const StretchColumns& columns)
{
    bool whole = true, halving = true;
    for (int32_t k = 0; k < columns.count; k++) {
        whole = whole && columns.fraction[k] == 0;
        halving = halving && columns.offset[k] == 2 * k;
    }
    return !whole ? BILINEAR_BLEND : halving ? BILINEAR_HALVING : BILINEAR_WHOLE;
}

// One bilinear row from a buffer `line` of blended values (source bytes, or their vertical
// blends at scale 256): value = (line[n] * (256 - t) + line[n + 1] * t) >> shift. The first
// `inner` columns have a right neighbour; the rest sit on the last source column, where the
// neighbour is that column itself and the blend is line[n] * 256, as it is for every column
// whose fraction is 0.
template <typename Sample, int SHIFT>
static STRETCH_INLINE void BlendColumnsBilinear(const Sample* __restrict line,
                                                const StretchColumns& columns, int32_t inner,
                                                BilinearColumnShape shape,
                                                uint8_t* __restrict out)
{
    if (shape == BILINEAR_HALVING) {   // a strided copy, which vectorizes
        for (int32_t k = 0; k < columns.count; k++)
            out[k] = static_cast<uint8_t>(
                (static_cast<uint32_t>(line[2 * k]) << STRETCH_FRAC_BITS) >> SHIFT);
        return;
    }
    const int32_t* __restrict offset = columns.offset;
    if (shape == BILINEAR_WHOLE) {
        for (int32_t k = 0; k < columns.count; k++)
            out[k] = static_cast<uint8_t>(
                (static_cast<uint32_t>(line[offset[k]]) << STRETCH_FRAC_BITS) >> SHIFT);
        return;
    }
    const int32_t* __restrict fraction = columns.fraction;
    for (int32_t k = 0; k < inner; k++) {
        const int32_t left = line[offset[k]];
        const int32_t right = line[offset[k] + 1];
        // left * (256 - t) + right * t with one multiply: at most 255 * 2^16, never negative.
        const int32_t sum = (left << STRETCH_FRAC_BITS) + (right - left) * fraction[k];
        out[k] = static_cast<uint8_t>(sum >> SHIFT);   // truncated; a mean never exceeds 255
    }
    for (int32_t k = inner; k < columns.count; k++)
        out[k] = static_cast<uint8_t>(
            (static_cast<uint32_t>(line[offset[k]]) << STRETCH_FRAC_BITS) >> SHIFT);
}

static STRETCH_INLINE void BilinearPlane(const uint8_t* srcPlane, int32_t srcWidth,
                                         int32_t srcHeight, uint8_t* dstPlane, int32_t dstWidth,
                                         int32_t dstHeight)
{
    if (dstWidth <= 0 || dstHeight <= 0) return;
    StretchAxis axis;
    StartAxis(&axis, srcWidth, dstWidth);
    StretchColumns columns;
    // Vertical blends, at most 255 * 256; 32-bit entries let the column gathers vectorize.
    int32_t blended[STRETCH_SPAN_COLUMNS];
    for (int32_t first = 0; first < dstWidth; first += columns.count) {
        PlanColumns(&axis, dstWidth - first, 0, 1, &columns);
        const int32_t base = columns.base;
        const int32_t last = srcWidth - 1 - base;   // offset of the last source column
        int32_t inner = columns.count;
        while (inner > 0 && columns.offset[inner - 1] >= last) inner--;
        const int32_t span = MinIndex(columns.span, last + 1);
        const bool sparse = span > STRETCH_SPARSE_RATIO * columns.count;
        const BilinearColumnShape shape = ShapeOfColumns(columns);
        for (int32_t row = 0; row < dstHeight; row++) {
            const int64_t qy = StretchSourcePosition(row, srcHeight, dstHeight);
            const int32_t iy = static_cast<int32_t>(qy >> STRETCH_FRAC_BITS);
            const uint32_t ty = static_cast<uint32_t>(qy & (STRETCH_ONE - 1));
            const uint8_t* top = srcPlane + static_cast<size_t>(iy) * srcWidth + base;
            uint8_t* out = dstPlane + static_cast<size_t>(row) * dstWidth + first;
            if (ty == 0 || iy == srcHeight - 1) {   // the lower row has no weight or is the same
                BlendColumnsBilinear<uint8_t, STRETCH_FRAC_BITS>(top, columns, inner, shape, out);
                continue;
            }
            const uint8_t* bottom = top + srcWidth;
            if (sparse) {
                for (int32_t k = 0; k < columns.count; k++) {
                    const int32_t n = columns.offset[k];
                    const int32_t n1 = k < inner ? n + 1 : n;
                    const uint32_t t = static_cast<uint32_t>(columns.fraction[k]);
                    const uint32_t upper = top[n] * (STRETCH_ONE - t) + top[n1] * t;
                    const uint32_t lower = bottom[n] * (STRETCH_ONE - t) + bottom[n1] * t;
                    // At most 255 * 2^16; truncated.
                    out[k] = static_cast<uint8_t>((upper * (STRETCH_ONE - ty) + lower * ty) >>
                                                  (2 * STRETCH_FRAC_BITS));
                }
                continue;
            }
            for (int32_t c = 0; c < span; c++)
                blended[c] = static_cast<int32_t>(top[c] * (STRETCH_ONE - ty) + bottom[c] * ty);
            BlendColumnsBilinear<int32_t, 2 * STRETCH_FRAC_BITS>(blended, columns, inner, shape,
                                                                 out);
        }
    }
}

void StretchPlaneBilinearBaseline(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                                  uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
    BilinearPlane(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
}

#if IMAGE_AVX2_VARIANTS
IMAGE_TARGET_AVX2 static void BilinearPlaneAvx2(
    const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight, uint8_t* dstPlane,
    int32_t dstWidth, int32_t dstHeight)
{
    BilinearPlane(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
}
#endif

void StretchPlaneBilinear(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                          uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
#if IMAGE_AVX2_VARIANTS
    if (ProcessorHasAvx2()) {
        BilinearPlaneAvx2(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
        return;
    }
#endif
    StretchPlaneBilinearBaseline(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
}

void StretchPlaneNearest(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                         uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
    if (dstWidth <= 0 || dstHeight <= 0) return;
    StretchAxis axis;
    StartAxis(&axis, srcWidth, dstWidth);
    int32_t pick[STRETCH_BLOCK_COLUMNS];
    for (int32_t first = 0; first < dstWidth; first += STRETCH_BLOCK_COLUMNS) {
        const int32_t count = MinIndex(dstWidth - first, STRETCH_BLOCK_COLUMNS);
        for (int32_t k = 0; k < count; k++) {
            // Rounded to the nearest column, a half rounding up, held at the last column.
            pick[k] = ClampIndex(static_cast<int32_t>((axis.position + STRETCH_HALF) >>
                                                      STRETCH_FRAC_BITS),
                                 srcWidth);
            StepAxis(&axis);
        }
        int32_t previousRow = -1;
        for (int32_t row = 0; row < dstHeight; row++) {
            const int64_t qy = StretchSourcePosition(row, srcHeight, dstHeight);
            // Rounded to the nearest row, a half rounding up, held at the last row.
            const int32_t ry = ClampIndex(
                static_cast<int32_t>((qy + STRETCH_HALF) >> STRETCH_FRAC_BITS), srcHeight);
            uint8_t* out = dstPlane + static_cast<size_t>(row) * dstWidth + first;
            if (ry == previousRow) {   // same source row: the same bytes as the row above
                memcpy(out, out - dstWidth, static_cast<size_t>(count));
                continue;
            }
            const uint8_t* in = srcPlane + static_cast<size_t>(ry) * srcWidth;
            for (int32_t k = 0; k < count; k++) out[k] = in[pick[k]];
            previousRow = ry;
        }
    }
}

// Catmull-Rom weights for the samples at offsets -1, 0, +1, +2 from fraction t; they sum to 512.
static inline void CubicWeights(int32_t t, int32_t weights[4])
{
    const int32_t t2 = (t * t) >> STRETCH_FRAC_BITS;
    const int32_t t3 = (t2 * t) >> STRETCH_FRAC_BITS;
    weights[0] = 2 * t2 - t - t3;
    weights[1] = 3 * t3 - 5 * t2 + 512;
    weights[2] = t + 4 * t2 - 3 * t3;
    weights[3] = t3 - t2;
}

// The four sample indices around n, missing ones replaced by the nearest edge index.
static inline void CubicTaps(int32_t n, int32_t length, int32_t taps[4])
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

// The cubic result of a sum at scale 2^18: shifted keeping the sign, then clamped to 0..255.
static inline uint8_t CubicValue(int32_t sum)
{
    return sum < 0 ? 0 : sum >= CUBIC_OVERFLOW ? 255 : static_cast<uint8_t>(sum >> CUBIC_SHIFT);
}

static STRETCH_INLINE void BicubicPlane(const uint8_t* srcPlane, int32_t srcWidth,
                                        int32_t srcHeight, uint8_t* dstPlane, int32_t dstWidth,
                                        int32_t dstHeight)
{
    if (srcWidth < 4 || srcHeight < 4) {   // too small for four taps
        StretchPlaneBilinear(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
        return;
    }
    if (dstWidth <= 0 || dstHeight <= 0) return;
    StretchAxis axis;
    StartAxis(&axis, srcWidth, dstWidth);
    StretchColumns columns;
    int16_t wx[STRETCH_BLOCK_COLUMNS][4];   // column weights: -64..512
    // Vertical sums, at most 2 * 512 * 255 in size, for source columns base .. base + span - 1;
    // columns beyond either edge hold a copy of the edge column, so that the taps n - 1 .. n + 2
    // of every destination column are four consecutive entries.
    int32_t blended[STRETCH_SPAN_COLUMNS];
    for (int32_t first = 0; first < dstWidth; first += columns.count) {
        PlanColumns(&axis, dstWidth - first, 1, 2, &columns);
        for (int32_t k = 0; k < columns.count; k++) {
            int32_t weights[4];
            CubicWeights(columns.fraction[k], weights);
            for (int j = 0; j < 4; j++) wx[k][j] = static_cast<int16_t>(weights[j]);
        }
        const int32_t base = columns.base;   // n(first) - 1: -1 when the pass starts at column 0
        const int32_t from = MaxIndex(0, -base);                            // first real column
        // Past the last; srcWidth - base is formed in 64 bits, as base can be -1.
        const int32_t to = static_cast<int32_t>(
            columns.span < int64_t{srcWidth} - base ? columns.span : int64_t{srcWidth} - base);
        const bool sparse = columns.span > STRETCH_SPARSE_RATIO * columns.count;
        for (int32_t row = 0; row < dstHeight; row++) {
            const int64_t qy = StretchSourcePosition(row, srcHeight, dstHeight);
            int32_t wy[4], rows[4];
            CubicWeights(static_cast<int32_t>(qy & (STRETCH_ONE - 1)), wy);
            CubicTaps(static_cast<int32_t>(qy >> STRETCH_FRAC_BITS), srcHeight, rows);
            uint8_t* out = dstPlane + static_cast<size_t>(row) * dstWidth + first;
            const uint8_t* in[4];
            for (int k = 0; k < 4; k++)
                in[k] = srcPlane + static_cast<size_t>(rows[k]) * srcWidth;
            if (sparse) {
                for (int32_t k = 0; k < columns.count; k++) {
                    int32_t cols[4];
                    CubicTaps(columns.offset[k] + base, srcWidth, cols);
                    int32_t sum = 0;
                    for (int r = 0; r < 4; r++) {
                        const int32_t h = wx[k][0] * in[r][cols[0]] + wx[k][1] * in[r][cols[1]] +
                                          wx[k][2] * in[r][cols[2]] + wx[k][3] * in[r][cols[3]];
                        sum += wy[r] * h;
                    }
                    out[k] = CubicValue(sum);
                }
                continue;
            }
            const size_t start = static_cast<size_t>(base + from);   // first real column
            int32_t* line = blended + from;
            if (wy[0] == 0 && wy[2] == 0 && wy[3] == 0) {   // fraction 0: the centre row alone
                const uint8_t* centre = in[1] + start;
                for (int32_t c = 0; c < to - from; c++) line[c] = centre[c] << CUBIC_WEIGHT_BITS;
            } else {
                const uint8_t* in0 = in[0] + start;
                const uint8_t* in1 = in[1] + start;
                const uint8_t* in2 = in[2] + start;
                const uint8_t* in3 = in[3] + start;
                for (int32_t c = 0; c < to - from; c++)
                    line[c] = wy[0] * in0[c] + wy[1] * in1[c] + wy[2] * in2[c] + wy[3] * in3[c];
            }
            for (int32_t c = 0; c < from; c++) blended[c] = blended[from];
            for (int32_t c = to; c < columns.span; c++) blended[c] = blended[to - 1];
            for (int32_t k = 0; k < columns.count; k++) {
                const int32_t* taps = blended + columns.offset[k] - 1;
                // |sum| stays below 2^29: fits in 32 bits.
                const int32_t sum = wx[k][0] * taps[0] + wx[k][1] * taps[1] +
                                    wx[k][2] * taps[2] + wx[k][3] * taps[3];
                out[k] = CubicValue(sum);
            }
        }
    }
}

void StretchPlaneBicubicBaseline(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                                 uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
    BicubicPlane(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
}

#if IMAGE_AVX2_VARIANTS
IMAGE_TARGET_AVX2 static void BicubicPlaneAvx2(
    const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight, uint8_t* dstPlane,
    int32_t dstWidth, int32_t dstHeight)
{
    BicubicPlane(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
}
#endif

void StretchPlaneBicubic(const uint8_t* srcPlane, int32_t srcWidth, int32_t srcHeight,
                         uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight)
{
#if IMAGE_AVX2_VARIANTS
    if (ProcessorHasAvx2()) {
        BicubicPlaneAvx2(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
        return;
    }
#endif
    StretchPlaneBicubicBaseline(srcPlane, srcWidth, srcHeight, dstPlane, dstWidth, dstHeight);
}

// The taps of one axis at source position q for the bilinear or cubic kernel: up to four source
// indices, held inside the axis as the kernels hold them, and their weights (bilinear: 256 - t
// and t, then two taps of weight 0; cubic: the Catmull-Rom weights).
static inline void AxisTaps(int64_t q, int32_t length, bool cubic, int32_t taps[4],
                            int32_t weights[4])
{
    const int32_t n = static_cast<int32_t>(q >> STRETCH_FRAC_BITS);
    const int32_t t = static_cast<int32_t>(q & (STRETCH_ONE - 1));
    if (cubic) {
        CubicTaps(n, length, taps);
        CubicWeights(t, weights);
        return;
    }
    taps[0] = n;
    taps[1] = taps[2] = taps[3] = ClampIndex(n + 1, length);
    weights[0] = STRETCH_ONE - t;
    weights[1] = t;
    weights[2] = weights[3] = 0;
}

// One colour plane of an image with opacities, bilinear or cubic, on premultiplied values:
// with w the products of a pixel's column and row weights, its colour is
// sum(w c a) / sum(w a), formed exactly in 64 bits and truncated as the plain kernels
// truncate (and clamped to 0..255), so colour under clear pixels carries no weight and no
// precision is lost to an 8-bit premultiplied plane. Where every tap is opaque the quotient is
// sum(w c) / 2^16 (2^18 for cubic): the plain kernel's bytes. A pixel whose resampled opacity
// (dstAlpha) is 0 shows nothing of its colour, which is then sum(w c) / sum(w), as if no
// pixel were clear: colour that no opacity shows comes through unchanged (the same size keeps
// every pixel's bytes) and never mixes into visible pixels. Magnitudes: |w| <= 2^18 and
// c a <= 65025 over 16 taps, below 2^38.
static void StretchPlanePremultiplied(const uint8_t* srcPlane, const uint8_t* srcAlpha,
                                      int32_t srcWidth, int32_t srcHeight, const uint8_t* dstAlpha,
                                      uint8_t* dstPlane, int32_t dstWidth, int32_t dstHeight,
                                      bool cubic)
{
    if (srcWidth < 4 || srcHeight < 4) cubic = false;   // as StretchPlaneBicubic falls back
    const int taps = cubic ? 4 : 2;                      // bilinear's last two weigh nothing
    int64_t qx[STRETCH_BLOCK_COLUMNS];
    for (int32_t first = 0; first < dstWidth; first += STRETCH_BLOCK_COLUMNS) {
        const int32_t count = MinIndex(dstWidth - first, STRETCH_BLOCK_COLUMNS);
        for (int32_t k = 0; k < count; k++)
            qx[k] = StretchSourcePosition(first + k, srcWidth, dstWidth);
        for (int32_t row = 0; row < dstHeight; row++) {
            int32_t rows[4], wy[4];
            AxisTaps(StretchSourcePosition(row, srcHeight, dstHeight), srcHeight, cubic, rows, wy);
            const size_t at = static_cast<size_t>(row) * dstWidth + first;
            for (int32_t k = 0; k < count; k++) {
                int32_t cols[4], wx[4];
                AxisTaps(qx[k], srcWidth, cubic, cols, wx);
                int64_t premultiplied = 0, opacity = 0, straight = 0, weights = 0;
                for (int r = 0; r < taps; r++) {
                    if (wy[r] == 0) continue;
                    const size_t line = static_cast<size_t>(rows[r]) * srcWidth;
                    for (int c = 0; c < taps; c++) {
                        const int64_t w = int64_t{wy[r]} * wx[c];
                        const int64_t a = srcAlpha[line + cols[c]];
                        opacity += w * a;
                        premultiplied += w * a * srcPlane[line + cols[c]];
                        straight += w * srcPlane[line + cols[c]];
                        weights += w;
                    }
                }
                int64_t level = 0;
                if (dstAlpha[at + k] == 0)   // clear: the colour as if nothing were clear
                    level = weights > 0 && straight > 0 ? straight / weights : 0;
                else if (opacity > 0 && premultiplied > 0)
                    level = premultiplied / opacity;
                dstPlane[at + k] = static_cast<uint8_t>(level > 255 ? 255 : level);
            }
        }
    }
}

typedef void (*StretchKernel)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t);

// Indexed by the method code; STRETCH_PHOTO, which follows them, has a plan and a pass of its
// own (stretch_photo.cpp).
static const StretchKernel STRETCH_KERNELS[] = {
    StretchPlaneBilinear,   // STRETCH_BILINEAR
    StretchPlaneNearest,    // STRETCH_NEAREST
    StretchPlaneBicubic,    // STRETCH_BICUBIC
};
static_assert(sizeof(STRETCH_KERNELS) / sizeof(STRETCH_KERNELS[0]) == STRETCH_PHOTO,
              "the kernel table ends where the photo method begins");

// The progress reported once plane k of an image of the kind is done: a third per RGB plane,
// 95 for the one gray plane, 99 for the one palette plane (which is then Idle).
static int StretchMilestone(int32_t kind, int k)
{
    if (kind == IMAGE_RGB) return 33 * (k + 1);
    return kind == IMAGE_GRAY ? 95 : 99;
}

// STRETCH_PHOTO: the destination and the plan are taken before the first plane; a palette
// source gives an RGB destination, each plane of it read through one channel of the palette,
// and reports as an RGB image does. A source with opacities (an alpha plane, or palette
// opacities) gives a destination with an alpha plane: resampled alone first, then each colour
// plane on premultiplied values.
static int StretchImagePhoto(Job* job, Image* destination, const Image& source,
                             int32_t newWidth, int32_t newHeight)
{
    const bool palette = source.kind == IMAGE_PALETTE;
    const bool alpha = ImageHasAlpha(source);
    const int32_t kind = palette ? IMAGE_RGB : source.kind;
    const int made = alpha ? AllocImageAlpha(job->budget, destination, newWidth, newHeight, kind)
                           : AllocImage(job->budget, destination, newWidth, newHeight, kind);
    if (!made) {
        ShowProgress(job, 0);
        return 0;
    }
    PhotoPlan plan;
    if (!PlanPhoto(job->budget, &plan, source.width, source.height, newWidth, newHeight,
                   palette, alpha)) {
        FreeImage(destination);
        ShowProgress(job, 0);
        return 0;
    }
    destination->loaded = IMG_OK;
    const uint8_t* srcAlpha = palette ? source.plane0 : source.alpha;
    const uint8_t* alphaLookup = palette ? source.paletteAlpha : nullptr;
    if (alpha) StretchPlanePhoto(plan, srcAlpha, alphaLookup, destination->alpha);
    for (int k = 0; k < PlaneCount(kind) && !job->stopped; k++) {
        uint8_t channel[256];   // palette entry n's value in this plane
        if (palette)
            for (int n = 0; n < 256; n++) channel[n] = source.palette[3 * n + k];
        const uint8_t* srcPlane = ImagePlane(source, palette ? 0 : k);
        const uint8_t* lookup = palette ? channel : nullptr;
        if (alpha)
            StretchPlanePhotoAlpha(plan, srcPlane, lookup, srcAlpha, alphaLookup,
                                   destination->alpha, ImagePlane(*destination, k));
        else
            StretchPlanePhoto(plan, srcPlane, lookup, ImagePlane(*destination, k));
        if (!ShowProgress(job, StretchMilestone(kind, k))) break;
    }
    FreePhotoPlan(&plan);
    if (job->stopped) {   // asked to stop: no half-made destination is left
        FreeImage(destination);
        return 0;
    }
    return IMG_OK;
}

// Under the first three methods an image with opacities has its alpha plane resampled alone
// by the method's kernel, then its colour planes on premultiplied values (nearest neighbour
// carries each pixel's colour and opacity as they are); a palette image keeps its palette and
// its opacities.
int StretchImage(Job* job, Image* destination, Image source, int32_t newWidth,
                 int32_t newHeight, int method)
{
    job->stage = JOB_STAGE_STRETCH;
    if (!source.loaded) return 0;
    if (method < 0 || method > STRETCH_PHOTO) return 0;   // unknown: nothing allocated
    if (!ShowProgress(job, 1)) return 0;
    if (method == STRETCH_PHOTO) return StretchImagePhoto(job, destination, source, newWidth,
                                                          newHeight);
    const bool alpha = ImageHasAlpha(source);
    const int made = alpha ? AllocImageAlpha(job->budget, destination, newWidth, newHeight,
                                             source.kind)
                           : AllocImage(job->budget, destination, newWidth, newHeight, source.kind);
    if (!made) {
        ShowProgress(job, 0);
        return 0;
    }
    destination->loaded = IMG_OK;

    const bool palette = source.kind == IMAGE_PALETTE;
    if (palette) memcpy(destination->palette, source.palette, IMAGE_PALETTE_BYTES);
    if (palette && alpha)
        memcpy(destination->paletteAlpha, source.paletteAlpha, IMAGE_PALETTE_ALPHA_BYTES);
    const StretchKernel kernel = palette ? StretchPlaneNearest   // indices must not be blended
                                         : STRETCH_KERNELS[method];
    const bool premultiply = alpha && !palette && method != STRETCH_NEAREST;
    if (alpha && !palette)
        kernel(source.alpha, source.width, source.height, destination->alpha, newWidth, newHeight);
    for (int k = 0; k < PlaneCount(source.kind); k++) {
        if (premultiply)
            StretchPlanePremultiplied(ImagePlane(source, k), source.alpha, source.width,
                                      source.height, destination->alpha,
                                      ImagePlane(*destination, k), newWidth, newHeight,
                                      method == STRETCH_BICUBIC);
        else
            kernel(ImagePlane(source, k), source.width, source.height,
                   ImagePlane(*destination, k), newWidth, newHeight);
        if (!ShowProgress(job, StretchMilestone(source.kind, k))) break;
    }
    if (palette) ShowProgress(job, 0);
    if (job->stopped) {   // asked to stop: no half-made destination is left
        FreeImage(destination);
        return 0;
    }
    return IMG_OK;
}
