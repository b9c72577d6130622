// The photo resampler: each destination pixel is a weighted average over the source area it
// stands for, through a separable Lanczos-3 filter, sinc(x) sinc(x / 3) for |x| < 3.
//
// Geometry. Destination index i of an axis with source length S and destination length D has
// its centre at source position c = (i + 1/2) S / D - 1/2 (source pixel j sits at j). The
// kernel is stretched by the reduction factor f = max(S / D, 1): a reduction reads the source
// pixels within 3 f of c, an enlargement those within 3, so an enlargement is Lanczos-3 at unit
// scale. Tap j weighs L((j - c) / f). Taps that would lie outside the image are left out and
// the rest renormalised, so edge pixels average what the image holds instead of repeating it.
//
// Arithmetic. Everything is integer. With M = max(S, D), (j - c) / f = N / (2 M) where
// N = 2 D j - ((2 i + 1) S - D): exact in 64 bits, as 2 D j and (2 i + 1) S stay below 2^63.
// L comes from a committed table (stretch/lanczos3_table.h, 1/256 steps of x, 2^30 for 1.0)
// interpolated linearly at the exact position N * 256 / (2 M); each weight is its L divided by
// the sum of the destination index's L values, rounded to 1/2^28, and the rounding remainder
// goes to the largest weight, so the weights of every destination index sum to exactly 2^28.
//
// Passes. Source rows are filtered horizontally once each into a ring of rows, as the vertical
// taps ask for them: the tap sets only move down, so the ring needs as many rows as the widest
// set, not a plane. A ring value is the horizontal sum at 1/65536 level, rounded to the nearest
// (a half up) and clamped to 0..255: ringing past the range of a pixel is not carried into the
// vertical pass, where it would compound. Each destination pixel is then the vertical weighted
// sum of its ring values, rounded to the nearest level (a half up) and clamped to 0..255. The
// fine ring keeps the second rounding from moving a result: a value a hair below a half stays
// below it. Sums are 64-bit: the weights' magnitudes sum to well under 2^31, which is 8.0
// (about 1.6 for Lanczos-3), so a horizontal sum stays within 255 * 2^31 and a vertical one
// within 2^24 * 2^31.
#include "stretch/stretch.h"
#include "stretch/stretch_internal.h"

#include <cstring>

#include "image/plane_mapping.h"
#include "stretch/lanczos3_table.h"

constexpr int PHOTO_RING_BITS = 16;   // horizontal results in 1/65536 level
constexpr int32_t PHOTO_RING_TOP = 255 << PHOTO_RING_BITS;   // level 255 in the ring
// The shifts that take a horizontal sum (weight scale, levels) to ring values and a vertical
// sum (weight scale, ring scale) to levels.
constexpr int PHOTO_ROW_SHIFT = PHOTO_WEIGHT_BITS - PHOTO_RING_BITS;
constexpr int PHOTO_OUT_SHIFT = PHOTO_WEIGHT_BITS + PHOTO_RING_BITS;

// floor(a / b) for b > 0, whatever the sign of a (C++ division truncates toward 0).
static inline int64_t PhotoFloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The source indices that destination index i reads: those j with |j - c| < 3 f, held inside
// 0 .. S - 1. With c2 = 2 D c = (2 i + 1) S - D and R = 6 M = 2 D * 3 f, they are the j with
// c2 - R < 2 D j < c2 + R. There is always one: c lies within 1/2 of a source pixel.
static void PhotoTapRange(int32_t i, int32_t srcLength, int32_t dstLength, int32_t* first,
                          int32_t* last)
{
    const int64_t twiceD = 2 * int64_t{dstLength};
    const int64_t reach = 6 * int64_t{srcLength > dstLength ? srcLength : dstLength};
    // (2 i + 1) < 2^32 and S < 2^31: the product is below 2^63.
    const int64_t centre = static_cast<int64_t>((2 * uint64_t(i) + 1) * uint64_t(srcLength)) -
                           dstLength;
    const int64_t lo = PhotoFloorDiv(centre - reach, twiceD) + 1;        // first j above
    const int64_t hi = -PhotoFloorDiv(-(centre + reach), twiceD) - 1;    // ceil, then below
    *first = static_cast<int32_t>(lo < 0 ? 0 : lo);
    *last = static_cast<int32_t>(hi > srcLength - 1 ? srcLength - 1 : hi);
}

// L(|N| / (2 M)) in 1/2^30, interpolated linearly between the table's samples, truncating.
// The caller guarantees |N| < 6 M, so the index stays below 3 * 256 and its neighbour exists.
static int64_t PhotoKernel(int64_t n, int64_t twiceM)
{
    const int64_t at = (n < 0 ? -n : n) * PHOTO_KERNEL_STEPS;   // < 6 * 2^31 * 256 < 2^42
    const int64_t index = at / twiceM;
    const int64_t rest = at % twiceM;
    const int64_t low = PHOTO_KERNEL[index];
    const int64_t rise = PHOTO_KERNEL[index + 1] - low;          // |rise| < 2^23
    return low + rise * rest / twiceM;                           // rise * rest < 2^56
}

// Fills the axis's firsts, starts and weights (the arrays are in place, sized by
// CountPhotoTaps).
static void WeighPhotoAxis(PhotoAxis* axis, int32_t srcLength)
{
    const int32_t dstLength = axis->dstLength;
    const int64_t twiceD = 2 * int64_t{dstLength};
    const int64_t twiceM = 2 * int64_t{srcLength > dstLength ? srcLength : dstLength};
    int64_t at = 0;
    axis->start[0] = 0;
    for (int32_t i = 0; i < dstLength; i++) {
        int32_t first, last;
        PhotoTapRange(i, srcLength, dstLength, &first, &last);
        const int64_t centre =
            static_cast<int64_t>((2 * uint64_t(i) + 1) * uint64_t(srcLength)) - dstLength;
        int32_t* weight = axis->weight + at;
        const int32_t count = last - first + 1;
        // L values first, kept in the weights' place while their sum forms: each at most 2^30
        // and 0 outside the support, the sum of at most 2^31 of them below 2^61.
        int64_t total = 0;
        for (int32_t k = 0; k < count; k++) {
            const int64_t value = PhotoKernel(twiceD * (first + k) - centre, twiceM);
            weight[k] = static_cast<int32_t>(value);
            total += value;
        }
        // total > 0: the centre's nearest pixel lies within 1/2 of it, where L is above 0.6,
        // and what the cut side loses is the kernel's smaller negative lobes.
        int64_t sum = 0;
        int32_t largest = 0;
        for (int32_t k = 0; k < count; k++) {
            // value * 2^28 / total, to the nearest (a half up): 2 value 2^28 + total < 2^60.
            const int64_t value = weight[k];
            weight[k] = static_cast<int32_t>(PhotoFloorDiv(
                2 * value * PHOTO_WEIGHT_ONE + total, 2 * total));
            sum += weight[k];
            if (weight[k] > weight[largest]) largest = k;
        }
        weight[largest] += static_cast<int32_t>(PHOTO_WEIGHT_ONE - sum);   // exactly 1.0
        axis->first[i] = first;
        at += count;
        axis->start[i + 1] = at;
    }
}

// The taps that an axis needs in all, and the most of one destination index.
static int64_t CountPhotoTaps(int32_t srcLength, int32_t dstLength, int32_t* widest)
{
    int64_t taps = 0;
    *widest = 0;
    for (int32_t i = 0; i < dstLength; i++) {
        int32_t first, last;
        PhotoTapRange(i, srcLength, dstLength, &first, &last);
        const int32_t count = last - first + 1;
        taps += count;
        if (count > *widest) *widest = count;
    }
    return taps;
}

// Adds count items of itemBytes to *bytes; 0 once the total would pass 2^62.
static int AddPhotoBytes(uint64_t* bytes, uint64_t count, uint64_t itemBytes)
{
    const uint64_t limit = uint64_t{1} << 62;
    if (count > limit / itemBytes) return 0;
    if (count * itemBytes > limit - *bytes) return 0;
    *bytes += count * itemBytes;
    return IMG_OK;
}

int PlanPhoto(MemoryBudget* budget, PhotoPlan* plan, int32_t srcWidth, int32_t srcHeight,
              int32_t dstWidth, int32_t dstHeight, bool lookup, bool alpha)
{
    memset(plan, 0, sizeof(*plan));
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return 0;   // bad
    // Every destination index has a start, a first tap and at least one weight, and every
    // column a sum and a ring value: a size whose least need the budget cannot meet is
    // refused before its taps are counted, which takes a pass over each axis.
    uint64_t least = 0;
    if (!AddPhotoBytes(&least, uint64_t(dstWidth), 8 + 8 + 4 + 4 + 4) ||
        !AddPhotoBytes(&least, uint64_t(dstHeight), 8 + 4 + 4) || least > MemoryLeft(budget))
        return 0;
    int32_t widestColumn, widestRow;
    const int64_t columnTaps = CountPhotoTaps(srcWidth, dstWidth, &widestColumn);
    const int64_t rowTaps = CountPhotoTaps(srcHeight, dstHeight, &widestRow);
    // The buffer's parts, largest items first so that each part stays aligned.
    uint64_t bytes = 0;
    const int ok = AddPhotoBytes(&bytes, uint64_t(dstWidth) + 1, sizeof(int64_t)) &&
                   AddPhotoBytes(&bytes, uint64_t(dstHeight) + 1, sizeof(int64_t)) &&
                   AddPhotoBytes(&bytes, uint64_t(dstWidth), sizeof(int64_t)) &&
                   AddPhotoBytes(&bytes, uint64_t(dstWidth), sizeof(int32_t)) &&
                   AddPhotoBytes(&bytes, uint64_t(dstHeight), sizeof(int32_t)) &&
                   AddPhotoBytes(&bytes, uint64_t(columnTaps), sizeof(int32_t)) &&
                   AddPhotoBytes(&bytes, uint64_t(rowTaps), sizeof(int32_t)) &&
                   AddPhotoBytes(&bytes, uint64_t(dstWidth) * uint64_t(widestRow),
                                 sizeof(int32_t)) &&
                   (!lookup || AddPhotoBytes(&bytes, uint64_t(srcWidth), 1)) &&
                   (!alpha || (AddPhotoBytes(&bytes, uint64_t(dstWidth), sizeof(int64_t)) &&
                               AddPhotoBytes(&bytes, uint64_t(dstWidth) * uint64_t(widestRow),
                                             sizeof(int32_t)) &&
                               (!lookup || AddPhotoBytes(&bytes, uint64_t(srcWidth), 1))));
    // A whole number of the largest items: a buffer placed to end at a guard page then starts
    // aligned too.
    if (!ok || !AddPhotoBytes(&bytes, 1, sizeof(int64_t) - 1)) return 0;
    bytes &= ~uint64_t{sizeof(int64_t) - 1};
    if (bytes > SIZE_MAX) return 0;          // not addressable here
    uint8_t* block = AllocZeroedBuffer(budget, static_cast<size_t>(bytes));
    if (!block) return 0;                    // beyond the budget or the system's memory

    uint8_t* at = block;
    auto take = [&at](uint64_t count, size_t itemBytes) {
        uint8_t* part = at;
        at += static_cast<size_t>(count) * itemBytes;
        return part;
    };
    plan->columns.start = reinterpret_cast<int64_t*>(take(uint64_t(dstWidth) + 1, 8));
    plan->rows.start = reinterpret_cast<int64_t*>(take(uint64_t(dstHeight) + 1, 8));
    plan->sums = reinterpret_cast<int64_t*>(take(uint64_t(dstWidth), 8));
    plan->alphaSums = alpha ? reinterpret_cast<int64_t*>(take(uint64_t(dstWidth), 8)) : nullptr;
    plan->columns.first = reinterpret_cast<int32_t*>(take(uint64_t(dstWidth), 4));
    plan->rows.first = reinterpret_cast<int32_t*>(take(uint64_t(dstHeight), 4));
    plan->columns.weight = reinterpret_cast<int32_t*>(take(uint64_t(columnTaps), 4));
    plan->rows.weight = reinterpret_cast<int32_t*>(take(uint64_t(rowTaps), 4));
    plan->ring = reinterpret_cast<int32_t*>(take(uint64_t(dstWidth) * uint64_t(widestRow), 4));
    plan->alphaRing = alpha ? reinterpret_cast<int32_t*>(
                                  take(uint64_t(dstWidth) * uint64_t(widestRow), 4))
                            : nullptr;
    plan->line = lookup ? take(uint64_t(srcWidth), 1) : nullptr;
    plan->alphaLine = lookup && alpha ? take(uint64_t(srcWidth), 1) : nullptr;

    plan->srcWidth = srcWidth;
    plan->srcHeight = srcHeight;
    plan->columns.dstLength = dstWidth;
    plan->columns.widest = widestColumn;
    plan->rows.dstLength = dstHeight;
    plan->rows.widest = widestRow;
    plan->block = block;
    plan->blockBytes = static_cast<size_t>(bytes);
    plan->budget = budget;
    WeighPhotoAxis(&plan->columns, srcWidth);
    WeighPhotoAxis(&plan->rows, srcHeight);
    return IMG_OK;
}

void FreePhotoPlan(PhotoPlan* plan)
{
    if (plan->block) FreeZeroedBuffer(plan->budget, plan->block, plan->blockBytes);
    memset(plan, 0, sizeof(*plan));
}

// One source row filtered horizontally into ring values: the weighted sum of its taps, at
// 1/65536 level rounded to the nearest (a half up), clamped to 0..255.
static void FilterPhotoRow(const PhotoAxis& columns, const uint8_t* __restrict in,
                           int32_t* __restrict out)
{
    const int32_t* __restrict weight = columns.weight;
    for (int32_t x = 0; x < columns.dstLength; x++) {
        const uint8_t* taps = in + columns.first[x];
        const int64_t from = columns.start[x];
        const int64_t count = columns.start[x + 1] - from;
        int64_t sum = 0;
        for (int64_t k = 0; k < count; k++) sum += int64_t{weight[from + k]} * taps[k];
        const int64_t value = PhotoFloorDiv(sum + (int64_t{1} << (PHOTO_ROW_SHIFT - 1)),
                                            int64_t{1} << PHOTO_ROW_SHIFT);
        out[x] = static_cast<int32_t>(value < 0 ? 0 : value > PHOTO_RING_TOP ? PHOTO_RING_TOP
                                                                             : value);
    }
}

void StretchPlanePhoto(const PhotoPlan& plan, const uint8_t* srcPlane, const uint8_t* lookup,
                       uint8_t* dstPlane)
{
    const PhotoAxis& rows = plan.rows;
    const int32_t srcWidth = plan.srcWidth;
    const int32_t dstWidth = plan.columns.dstLength;
    const size_t ringRow = static_cast<size_t>(dstWidth);
    int32_t filtered = 0;   // source rows below this one have been filtered into the ring
    for (int32_t y = 0; y < rows.dstLength; y++) {
        const int32_t first = rows.first[y];
        const int64_t from = rows.start[y];
        const int32_t count = static_cast<int32_t>(rows.start[y + 1] - from);
        // The tap sets only move down and none is wider than the ring, so rows first ..
        // filtered - 1 are still in it, at their row number modulo the ring's rows.
        for (int32_t r = filtered > first ? filtered : first; r < first + count; r++) {
            const uint8_t* in = srcPlane + static_cast<size_t>(r) * static_cast<size_t>(srcWidth);
            if (lookup) {
                for (int32_t x = 0; x < srcWidth; x++) plan.line[x] = lookup[in[x]];
                in = plan.line;
            }
            FilterPhotoRow(plan.columns, in,
                           plan.ring + static_cast<size_t>(r % rows.widest) * ringRow);
        }
        if (first + count > filtered) filtered = first + count;

        int64_t* __restrict sums = plan.sums;
        for (int32_t x = 0; x < dstWidth; x++) sums[x] = 0;
        for (int32_t k = 0; k < count; k++) {
            const int64_t w = rows.weight[from + k];
            if (w == 0) continue;   // whole-pixel positions: the taps beside the centre
            const int32_t* __restrict line =
                plan.ring + static_cast<size_t>((first + k) % rows.widest) * ringRow;
            for (int32_t x = 0; x < dstWidth; x++) sums[x] += w * line[x];
        }
        uint8_t* out = dstPlane + static_cast<size_t>(y) * ringRow;
        const int64_t half = int64_t{1} << (PHOTO_OUT_SHIFT - 1);
        const int64_t over = int64_t{256} << PHOTO_OUT_SHIFT;
        for (int32_t x = 0; x < dstWidth; x++) {
            const int64_t sum = sums[x] + half;   // to the nearest level, a half up
            // Clamped to 0..255; in between, the shift of a non-negative sum is its floor.
            out[x] = sum < 0       ? 0
                     : sum >= over ? 255
                                   : static_cast<uint8_t>(sum >> PHOTO_OUT_SHIFT);
        }
    }
}

// With opacities. Each pass resamples premultiplied values and divides by the resampled
// opacity at once, so colour under clear pixels carries no weight and nothing is rounded to
// 8 bits in between. Horizontally, with P = sum of w c a and A = sum of w a over a row's taps,
// the colour ring holds P / A at 1/65536 level (rounded, a half up, clamped to 0..255) and the
// opacity ring A as FilterPhotoRow makes it. Vertically, with C and O those ring values, a
// destination colour is sum(w (C O >> 16)) / sum(w O), rounded to the nearest level, a half
// up, and clamped. Where every tap is opaque, A = 255 2^28 and O = 255 2^16, and both passes
// reduce to the opaque path's sums and roundings: the same bytes as without opacities.
// Magnitudes: P < 2^45 and P 2^17 < 2^62; C O < 2^48, so the vertical sums stay below 2^61.

// One source row filtered horizontally into colour and opacity ring values.
static void FilterPhotoRowAlpha(const PhotoAxis& columns, const uint8_t* __restrict in,
                                const uint8_t* __restrict alphaIn, int32_t* __restrict out,
                                int32_t* __restrict alphaOut)
{
    const int32_t* __restrict weight = columns.weight;
    for (int32_t x = 0; x < columns.dstLength; x++) {
        const int64_t first = columns.first[x];
        const int64_t from = columns.start[x];
        const int64_t count = columns.start[x + 1] - from;
        int64_t premultiplied = 0, opacity = 0;
        for (int64_t k = 0; k < count; k++) {
            const int64_t w = weight[from + k];
            const int64_t a = alphaIn[first + k];
            opacity += w * a;
            premultiplied += w * a * in[first + k];
        }
        const int64_t level = PhotoFloorDiv(opacity + (int64_t{1} << (PHOTO_ROW_SHIFT - 1)),
                                            int64_t{1} << PHOTO_ROW_SHIFT);
        alphaOut[x] = static_cast<int32_t>(level < 0 ? 0 : level > PHOTO_RING_TOP ? PHOTO_RING_TOP
                                                                                  : level);
        if (opacity <= 0 || premultiplied <= 0) {
            out[x] = 0;
            continue;
        }
        const int64_t colour = (2 * (premultiplied << PHOTO_RING_BITS) + opacity) / (2 * opacity);
        out[x] = static_cast<int32_t>(colour > PHOTO_RING_TOP ? PHOTO_RING_TOP : colour);
    }
}

void StretchPlanePhotoAlpha(const PhotoPlan& plan, const uint8_t* srcPlane, const uint8_t* lookup,
                            const uint8_t* srcAlpha, const uint8_t* alphaLookup,
                            const uint8_t* dstAlpha, uint8_t* dstPlane)
{
    const PhotoAxis& rows = plan.rows;
    const int32_t srcWidth = plan.srcWidth;
    const int32_t dstWidth = plan.columns.dstLength;
    const size_t ringRow = static_cast<size_t>(dstWidth);
    int32_t filtered = 0;   // as in StretchPlanePhoto
    for (int32_t y = 0; y < rows.dstLength; y++) {
        const int32_t first = rows.first[y];
        const int64_t from = rows.start[y];
        const int32_t count = static_cast<int32_t>(rows.start[y + 1] - from);
        for (int32_t r = filtered > first ? filtered : first; r < first + count; r++) {
            const size_t at = static_cast<size_t>(r) * static_cast<size_t>(srcWidth);
            const uint8_t* in = srcPlane + at;
            const uint8_t* alphaIn = srcAlpha + at;
            if (lookup) {
                for (int32_t x = 0; x < srcWidth; x++) plan.line[x] = lookup[in[x]];
                in = plan.line;
            }
            if (alphaLookup) {
                for (int32_t x = 0; x < srcWidth; x++) plan.alphaLine[x] = alphaLookup[alphaIn[x]];
                alphaIn = plan.alphaLine;
            }
            const size_t slot = static_cast<size_t>(r % rows.widest) * ringRow;
            FilterPhotoRowAlpha(plan.columns, in, alphaIn, plan.ring + slot, plan.alphaRing + slot);
        }
        if (first + count > filtered) filtered = first + count;

        int64_t* __restrict sums = plan.sums;
        int64_t* __restrict alphaSums = plan.alphaSums;
        for (int32_t x = 0; x < dstWidth; x++) sums[x] = alphaSums[x] = 0;
        for (int32_t k = 0; k < count; k++) {
            const int64_t w = rows.weight[from + k];
            if (w == 0) continue;
            const size_t slot = static_cast<size_t>((first + k) % rows.widest) * ringRow;
            const int32_t* __restrict line = plan.ring + slot;
            const int32_t* __restrict alphaLine = plan.alphaRing + slot;
            for (int32_t x = 0; x < dstWidth; x++) {
                const int64_t opacity = alphaLine[x];
                sums[x] += w * ((line[x] * opacity) >> PHOTO_RING_BITS);
                alphaSums[x] += w * opacity;
            }
        }
        const size_t row = static_cast<size_t>(y) * ringRow;
        uint8_t* out = dstPlane + row;
        for (int32_t x = 0; x < dstWidth; x++) {
            const int64_t premultiplied = sums[x], opacity = alphaSums[x];
            if (dstAlpha[row + x] == 0 || opacity <= 0 || premultiplied <= 0) {
                out[x] = 0;   // clear, or nothing but ringing below 0
                continue;
            }
            const int64_t level = (2 * premultiplied + opacity) / (2 * opacity);
            out[x] = static_cast<uint8_t>(level > 255 ? 255 : level);
        }
    }
}
