// Pixel rows between files and planes. The split and join loops run over local plane pointers
// marked __restrict, with one store per channel and pixel, so the compiler keeps the pointers
// in registers and vectorises the interleaving; every format's time runs through them.
#include "image/pixel_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/cpu_dispatch.h"
#include "image/job.h"

// The interleaving loops are built for the baseline instruction set and, where the build
// carries it, for AVX2 (image/cpu_dispatch.h); both give the same bytes, and wider vectors take
// the three-way shuffles in fewer steps.
#define PIXEL_ROWS_INLINE inline __attribute__((always_inline))

// Bytes that a row loop reads or writes at once: a multiple of 3 and of 1, so a block always
// ends on a pixel boundary, and small enough that a file claiming rows of gigabytes costs no
// more than it holds.
constexpr size_t ROWS_BLOCK_BYTES = 12 * 5462;   // 65544 bytes: whole pixels of 1 to 4 bytes

int PixelBytes(PixelOrder order)
{
    switch (order) {
    case PIXELS_SINGLE: return 1;
    case PIXELS_GRAY_ALPHA: return 2;
    case PIXELS_RGBA: return 4;
    default: return 3;
    }
}

static size_t RowStart(const Image& image, int32_t y)
{
    return static_cast<size_t>(y) * static_cast<size_t>(image.width);
}

// Three channels of `count` pixels into three planes; c0, c1, c2 receive bytes 0, 1, 2 of
// each pixel.
PIXEL_ROWS_INLINE static void SplitThreeBody(const uint8_t* __restrict in, uint8_t* __restrict c0,
                                             uint8_t* __restrict c1, uint8_t* __restrict c2,
                                             size_t count)
{
    for (size_t x = 0; x < count; x++) {
        c0[x] = in[3 * x];
        c1[x] = in[3 * x + 1];
        c2[x] = in[3 * x + 2];
    }
}

PIXEL_ROWS_INLINE static void JoinThreeBody(const uint8_t* __restrict c0, const uint8_t* __restrict c1,
                                            const uint8_t* __restrict c2, uint8_t* __restrict out,
                                            size_t count)
{
    for (size_t x = 0; x < count; x++) {
        out[3 * x] = c0[x];
        out[3 * x + 1] = c1[x];
        out[3 * x + 2] = c2[x];
    }
}

#if IMAGE_AVX2_VARIANTS
IMAGE_TARGET_AVX2 static void SplitThreeAvx2(const uint8_t* in, uint8_t* c0, uint8_t* c1, uint8_t* c2,
                                             size_t count)
{
    SplitThreeBody(in, c0, c1, c2, count);
}

IMAGE_TARGET_AVX2 static void JoinThreeAvx2(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                                            uint8_t* out, size_t count)
{
    JoinThreeBody(c0, c1, c2, out, count);
}
#endif

static void SplitThree(const uint8_t* in, uint8_t* c0, uint8_t* c1, uint8_t* c2, size_t count)
{
#if IMAGE_AVX2_VARIANTS
    if (ProcessorHasAvx2()) {
        SplitThreeAvx2(in, c0, c1, c2, count);
        return;
    }
#endif
    SplitThreeBody(in, c0, c1, c2, count);
}

static void JoinThree(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, uint8_t* out, size_t count)
{
#if IMAGE_AVX2_VARIANTS
    if (ProcessorHasAvx2()) {
        JoinThreeAvx2(c0, c1, c2, out, count);
        return;
    }
#endif
    JoinThreeBody(c0, c1, c2, out, count);
}

// Gray and opacity pairs into two planes.
static void SplitTwo(const uint8_t* __restrict in, uint8_t* __restrict c0, uint8_t* __restrict c1,
                     size_t count)
{
    for (size_t x = 0; x < count; x++) {
        c0[x] = in[2 * x];
        c1[x] = in[2 * x + 1];
    }
}

// Red, green, blue and opacity into four planes.
static void SplitFour(const uint8_t* __restrict in, uint8_t* __restrict c0, uint8_t* __restrict c1,
                      uint8_t* __restrict c2, uint8_t* __restrict c3, size_t count)
{
    for (size_t x = 0; x < count; x++) {
        c0[x] = in[4 * x];
        c1[x] = in[4 * x + 1];
        c2[x] = in[4 * x + 2];
        c3[x] = in[4 * x + 3];
    }
}

void SplitRow(const uint8_t* row, PixelOrder order, const Image& image, int32_t y, size_t first,
              size_t count)
{
    const size_t at = RowStart(image, y) + first;
    if (order == PIXELS_SINGLE) {
        memcpy(image.plane0 + at, row, count);
        return;
    }
    if (order == PIXELS_GRAY_ALPHA) {
        SplitTwo(row, image.plane0 + at, image.alpha + at, count);
        return;
    }
    if (order == PIXELS_RGBA) {
        SplitFour(row, image.plane0 + at, image.plane1 + at, image.plane2 + at, image.alpha + at, count);
        return;
    }
    uint8_t* red = image.plane0 + at;
    uint8_t* green = image.plane1 + at;
    uint8_t* blue = image.plane2 + at;
    if (order == PIXELS_RGB) SplitThree(row, red, green, blue, count);
    else SplitThree(row, blue, green, red, count);
}

// Palette indices expanded to three bytes per pixel; `swap` puts blue first.
static void JoinPalette(const uint8_t* __restrict index, const uint8_t* __restrict palette,
                        int swap, uint8_t* __restrict out, size_t count)
{
    const int first = swap ? 2 : 0;
    const int last = swap ? 0 : 2;
    for (size_t x = 0; x < count; x++) {
        const uint8_t* entry = palette + 3 * index[x];
        out[3 * x] = entry[first];
        out[3 * x + 1] = entry[1];
        out[3 * x + 2] = entry[last];
    }
}

// Row y as red, green, blue and opacity per pixel; opaque where the record holds no opacities.
static void JoinFour(const Image& image, size_t at, uint8_t* __restrict out, size_t width)
{
    const uint8_t* index = image.plane0 + at;
    const bool rgb = image.kind == IMAGE_RGB;
    const bool palette = image.kind == IMAGE_PALETTE;
    const uint8_t* green = rgb ? image.plane1 + at : index;
    const uint8_t* blue = rgb ? image.plane2 + at : index;
    const uint8_t* alpha = image.transparent && !palette ? image.alpha + at : nullptr;
    for (size_t x = 0; x < width; x++) {
        if (palette) {
            const uint8_t* entry = image.palette + 3 * index[x];
            out[4 * x] = entry[0];
            out[4 * x + 1] = entry[1];
            out[4 * x + 2] = entry[2];
            out[4 * x + 3] = image.transparent ? image.paletteAlpha[index[x]] : 255;
            continue;
        }
        out[4 * x] = index[x];
        out[4 * x + 1] = green[x];
        out[4 * x + 2] = blue[x];
        out[4 * x + 3] = alpha ? alpha[x] : 255;
    }
}

void JoinRow(const Image& image, int32_t y, PixelOrder order, uint8_t* row)
{
    const size_t width = static_cast<size_t>(image.width);
    const size_t at = RowStart(image, y);
    const uint8_t* plane0 = image.plane0 + at;
    if (order == PIXELS_SINGLE) {
        memcpy(row, plane0, width);
        return;
    }
    if (order == PIXELS_RGBA) {
        JoinFour(image, at, row, width);
        return;
    }
    if (order == PIXELS_GRAY_ALPHA) {
        for (size_t x = 0; x < width; x++) {
            row[2 * x] = plane0[x];
            row[2 * x + 1] = image.transparent ? image.alpha[at + x] : 255;
        }
        return;
    }
    const int swap = order == PIXELS_BGR;
    if (image.kind == IMAGE_RGB) {
        const uint8_t* green = image.plane1 + at;
        const uint8_t* blue = image.plane2 + at;
        if (swap) JoinThree(blue, green, plane0, row, width);
        else JoinThree(plane0, green, blue, row, width);
    } else if (image.kind == IMAGE_GRAY) {
        JoinThree(plane0, plane0, plane0, row, width);
    } else {
        JoinPalette(plane0, image.palette, swap, row, width);
    }
}

// Reverses columns 0 to width - 1 of row y in every plane.
static void MirrorRow(const Image& image, int32_t y)
{
    const size_t at = RowStart(image, y);
    for (int k = 0; k < StoredPlaneCount(image); k++) {
        uint8_t* plane = ImagePlane(image, k) + at;
        std::reverse(plane, plane + image.width);
    }
}

static int StoredRowPercent(int32_t stored, int32_t height)
{
    return static_cast<int>(int64_t{stored} * 100 / height);
}

static int32_t ImageRowOf(int32_t stored, const Image& image, const RowLayout& layout)
{
    return layout.bottomUp ? image.height - 1 - stored : stored;
}

// Reads one stored row in blocks into row y; false when the file ended inside it.
static bool ReadOneRow(FILE* file, const Image& image, const RowLayout& layout, int32_t y,
                       uint8_t* block, size_t blockBytes)
{
    const size_t pixelBytes = static_cast<size_t>(PixelBytes(layout.order));
    const uint64_t dataBytes = uint64_t{pixelBytes} * static_cast<uint64_t>(image.width);
    uint64_t done = 0;   // bytes of the stored row read so far
    bool ended = false;
    while (done < layout.rowBytes && !ended) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(layout.rowBytes - done, blockBytes));
        const size_t got = fread(block, 1, want, file);
        ended = got < want;
        if (done < dataBytes) {   // the block holds pixels, perhaps followed by padding
            const size_t have = static_cast<size_t>(std::min<uint64_t>(got, dataBytes - done));
            size_t pixels = have / pixelBytes;
            const size_t partial = have % pixelBytes;   // only where the file ended
            if (partial) {
                memset(block + have, 0, pixelBytes - partial);   // its missing bytes count as 0
                pixels++;
            }
            SplitRow(block, layout.order, image, y, static_cast<size_t>(done / pixelBytes), pixels);
        }
        done += got;
    }
    if (layout.rightToLeft) MirrorRow(image, y);
    return !ended;
}

RowsRead ReadImageRows(Job* job, FILE* file, const Image& image, const RowLayout& layout, int32_t first,
                       int32_t count)
{
    const uint64_t dataBytes = uint64_t{static_cast<uint64_t>(PixelBytes(layout.order))} *
                               static_cast<uint64_t>(image.width);
    if (layout.rowBytes < dataBytes) return ROWS_FAILED;   // the rows cannot hold the pixels
    const size_t blockBytes = static_cast<size_t>(std::min<uint64_t>(layout.rowBytes, ROWS_BLOCK_BYTES));
    uint8_t* block = static_cast<uint8_t*>(malloc(blockBytes ? blockBytes : 1));
    if (!block) return ROWS_FAILED;
    RowsRead result = ROWS_COMPLETE;
    for (int32_t i = 0; i < count; i++) {
        const int32_t stored = first + i;
        if (!ShowProgress(job, StoredRowPercent(stored, image.height))) {
            result = ROWS_FAILED;   // asked to stop
            break;
        }
        if (!ReadOneRow(file, image, layout, ImageRowOf(stored, image, layout), block, blockBytes)) {
            result = ROWS_ENDED;   // the rows after it stay as they were
            break;
        }
    }
    free(block);
    return result;
}

int WriteImageRows(Job* job, FILE* file, const Image& image, const RowLayout& layout)
{
    const size_t pixelBytes = static_cast<size_t>(PixelBytes(layout.order));
    const uint64_t dataBytes = uint64_t{pixelBytes} * static_cast<uint64_t>(image.width);
    if (layout.rowBytes < dataBytes) return 0;   // the rows cannot hold the pixels
    uint8_t* row = static_cast<uint8_t*>(calloc(layout.rowBytes ? layout.rowBytes : 1, 1));
    if (!row) return 0;   // padding bytes stay 0
    for (int32_t stored = 0; stored < image.height; stored++) {
        if (!ShowProgress(job, StoredRowPercent(stored, image.height))) {
            free(row);
            return 0;   // asked to stop
        }
        JoinRow(image, ImageRowOf(stored, image, layout), layout.order, row);
        if (layout.rightToLeft) {
            for (size_t l = 0, r = static_cast<size_t>(image.width) - 1; l < r; l++, r--)
                std::swap_ranges(row + l * pixelBytes, row + (l + 1) * pixelBytes, row + r * pixelBytes);
        }
        fwrite(row, 1, layout.rowBytes, file);
    }
    free(row);
    return IMG_OK;
}
