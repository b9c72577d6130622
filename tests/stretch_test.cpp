// labels: unit;stretch
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "stretch/stretch.h"
#include "stretch/stretch_internal.h"
#include "test_support.h"

typedef void (*Kernel)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t);

static Bytes Stretch(Kernel kernel, const Bytes& src, int32_t srcWidth, int32_t srcHeight,
                     int32_t dstWidth, int32_t dstHeight)
{
    Bytes dst(static_cast<size_t>(dstWidth) * dstHeight, 0xAA);
    kernel(src.data(), srcWidth, srcHeight, dst.data(), dstWidth, dstHeight);
    return dst;
}

// Rows worked out by hand from the fixed-point rules.
TEST(StretchKernels, HandComputedRows)
{
    struct Case {
        const char* name;
        Kernel kernel;
        Bytes src;
        int32_t srcWidth, srcHeight, dstWidth, dstHeight;
        Bytes expected;
    };
    const Case cases[] = {
        {"bilinear_4_to_8", StretchPlaneBilinear, {10, 20, 30, 40}, 4, 1, 8, 1,
         {10, 15, 20, 25, 30, 35, 40, 40}},
        {"nearest_4_to_8", StretchPlaneNearest, {10, 20, 30, 40}, 4, 1, 8, 1,
         {10, 20, 20, 30, 30, 40, 40, 40}},
        // Pixel 1 lies at 1.5: the truncated mean of 10 and 21.
        {"bilinear_3_to_2", StretchPlaneBilinear, {0, 10, 21}, 3, 1, 2, 1, {0, 15}},
        // Halving takes every even pixel; the odd ones are dropped, not averaged.
        {"bilinear_halving", StretchPlaneBilinear, {1, 99, 2, 98, 3, 97}, 6, 1, 3, 1, {1, 2, 3}},
        // Vertically the same rules: rows 10 and 30 to four rows.
        {"bilinear_vertical", StretchPlaneBilinear, {10, 30}, 1, 2, 1, 4, {10, 20, 30, 30}},
        // Nearest never reads past the last row or column when enlarging.
        {"nearest_2x2_to_5x5", StretchPlaneNearest, {1, 2, 3, 4}, 2, 2, 5, 5,
         {1, 1, 2, 2, 2, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 3, 3, 4, 4, 4, 3, 3, 4, 4, 4}},
        // Cubic falls back to bilinear below four samples on an axis.
        {"cubic_narrow_is_bilinear", StretchPlaneBicubic, {10, 20, 30, 40}, 4, 1, 8, 1,
         {10, 15, 20, 25, 30, 35, 40, 40}},
        // Bilinear blends in two steps: (top*(256-ty) + bottom*ty) >> 16, no rounding term.
        {"bilinear_2x2_to_3x3", StretchPlaneBilinear, {0, 255, 255, 0}, 2, 2, 3, 3,
         {0, 169, 255, 169, 113, 85, 255, 85, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Stretch(c.kernel, c.src, c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight),
                  c.expected);
    }
}

// A step of six 0s and six 255s doubled in width: the cubic overshoot is clamped.
TEST(StretchKernels, CubicStepClampsOvershoot)
{
    Bytes row(12, 0);
    for (int x = 6; x < 12; x++) row[x] = 255;
    Bytes src;
    for (int y = 0; y < 4; y++) PutBytes(&src, row);
    const Bytes dst = Stretch(StretchPlaneBicubic, src, 12, 4, 24, 4);
    for (int y = 0; y < 4; y++) {
        SCOPED_TRACE(y);
        EXPECT_EQ(dst[y * 24 + 9], 0);     // raw value -16
        EXPECT_EQ(dst[y * 24 + 11], 127);  // half-way across the step
        EXPECT_EQ(dst[y * 24 + 13], 255);  // raw value 270
        EXPECT_EQ(dst[y * 24 + 0], 0);
        EXPECT_EQ(dst[y * 24 + 23], 255);
    }
}

TEST(StretchKernels, SameSizeCopiesAndOnePixelFills)
{
    const Kernel kernels[] = {StretchPlaneBilinear, StretchPlaneNearest, StretchPlaneBicubic};
    Bytes src;
    for (int i = 0; i < 7 * 5; i++) src.push_back(static_cast<uint8_t>(i * 37 + 11));
    for (Kernel kernel : kernels) {
        EXPECT_EQ(Stretch(kernel, src, 7, 5, 7, 5), src);
        EXPECT_EQ(Stretch(kernel, {77}, 1, 1, 6, 4), Bytes(24, 77));
        EXPECT_EQ(Stretch(kernel, Bytes(35, 200), 7, 5, 13, 3), Bytes(39, 200));   // constant stays
    }
}

TEST(StretchKernels, NothingWrittenForEmptyDestinations)
{
    const Bytes src = {1, 2, 3, 4};
    uint8_t dst[4] = {9, 9, 9, 9};
    StretchPlaneBilinear(src.data(), 2, 2, dst, 2, 0);
    StretchPlaneNearest(src.data(), 2, 2, dst, 0, 2);
    StretchPlaneBicubic(src.data(), 2, 2, dst, -1, 2);
    EXPECT_EQ(Bytes(dst, dst + 4), Bytes(4, 9));
}

TEST(StretchKernels, WidePositionsUseWideArithmetic)
{
    // 20000 -> 19999 columns: i * S * 256 passes 2^31 long before the last pixel.
    const int32_t width = 20000;
    Bytes src(width);
    for (int32_t x = 0; x < width; x++) src[x] = static_cast<uint8_t>(x % 251);
    const Bytes dst = Stretch(StretchPlaneNearest, src, width, 1, width - 1, 1);
    const int32_t i = width - 2;
    const int64_t q = int64_t{i} * width * 256 / (width - 1);
    EXPECT_EQ(dst[i], src[(q + 128) >> 8]);
}

// Past 2^23 pixels on an axis the fixed-point position itself needs more than 32 bits.
TEST(StretchKernels, AxesBeyondTwoToThe23Pixels)
{
    const int32_t width = (1 << 24) + 12345;
    Bytes src(static_cast<size_t>(width) * 4);
    for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i % 251);
    const Bytes nearest = Stretch(StretchPlaneNearest, src, width, 4, 16, 1);
    const Bytes bilinear = Stretch(StretchPlaneBilinear, src, width, 4, 16, 1);
    const Bytes cubic = Stretch(StretchPlaneBicubic, src, width, 4, 16, 1);
    for (int32_t i = 0; i < 16; i++) {
        const int64_t q = int64_t{i} * width * 256 / 16;
        const int64_t ix = q >> 8, tx = q & 255;
        EXPECT_EQ(nearest[i], src[(q + 128) >> 8]) << i;
        EXPECT_EQ(bilinear[i], (src[ix] * (256 - tx) + src[ix + 1] * tx) * 256 >> 16) << i;
        EXPECT_EQ(cubic[i], src[ix]) << i;   // every fraction is 0 here: 16 divides width * 256
    }
}

static uint8_t IndexValue(int, int x, int y) { return static_cast<uint8_t>(x + 10 * y); }

TEST(StretchImage, PaletteImagesUseNearestAndKeepThePalette)
{
    OwnedImage source(MakeImage(2, 2, IMAGE_PALETTE, IndexValue));
    for (int method : {STRETCH_BILINEAR, STRETCH_NEAREST, STRETCH_BICUBIC}) {
        OwnedImage destination;
        ProgressLog progress;
        ASSERT_TRUE(StretchImage(TestJob(), destination.get(), *source, 4, 1, method));
        EXPECT_EQ(progress.Text(),
                  "  1% \b\b\b\b\b 99% \b\b\b\b\bIdle \b\b\b\b\b");
        EXPECT_EQ(destination->kind, IMAGE_PALETTE);
        EXPECT_TRUE(destination->loaded);
        EXPECT_EQ(PlaneBytesOf(*destination, 0), Bytes({0, 1, 1, 1}));   // no blending of indices
        EXPECT_EQ(memcmp(destination->palette, source->palette, IMAGE_PALETTE_BYTES), 0);
    }
}

TEST(StretchImage, EveryPlaneOfRGBAndGrayWithProgress)
{
    struct Case { int32_t kind; const char* progress; };
    const Case cases[] = {
        {IMAGE_RGB, "  1% \b\b\b\b\b 33% \b\b\b\b\b 66% \b\b\b\b\b 99% \b\b\b\b\b"},
        {IMAGE_GRAY, "  1% \b\b\b\b\b 95% \b\b\b\b\b"},
    };
    for (const Case& c : cases) {
        OwnedImage source(MakeImage(5, 3, c.kind, PatternValue));
        OwnedImage destination;
        ProgressLog progress;
        ASSERT_TRUE(StretchImage(TestJob(), destination.get(), *source, 9, 4, STRETCH_BICUBIC));
        EXPECT_EQ(progress.Text(), c.progress);
        const int planes = c.kind == IMAGE_RGB ? 3 : 1;
        for (int p = 0; p < planes; p++) {
            const Bytes expected =
                Stretch(StretchPlaneBicubic, PlaneBytesOf(*source, p), 5, 3, 9, 4);
            EXPECT_EQ(PlaneBytesOf(*destination, p), expected) << "plane " << p;
        }
    }
}

TEST(StretchImage, RefusalsLeaveTheDestinationAlone)
{
    OwnedImage source(MakeImage(3, 3, IMAGE_GRAY, PatternValue));
    OwnedImage destination;
    ProgressLog refused;
    EXPECT_FALSE(StretchImage(TestJob(), destination.get(), *source, 4, 4,
                              STRETCH_PHOTO + 1));   // unknown method
    EXPECT_FALSE(StretchImage(TestJob(), destination.get(), *source, 4, 4, -1));
    EXPECT_EQ(refused.Text(), "");
    EXPECT_EQ(destination->allocated, 0);

    source->loaded = 0;
    EXPECT_FALSE(StretchImage(TestJob(), destination.get(), *source, 4, 4, STRETCH_BILINEAR));
    EXPECT_EQ(destination->allocated, 0);
    source->loaded = IMG_OK;

    EXPECT_FALSE(StretchImage(TestJob(), destination.get(), *source, INT32_MAX, INT32_MAX, STRETCH_BILINEAR));
    EXPECT_EQ(refused.Text(), "  1% \b\b\b\b\bIdle \b\b\b\b\b");
    EXPECT_EQ(destination->allocated, 0);
}

// The source position against the same quotient formed by long division, for axis lengths from 1 to
// 2^31 - 1 in every pairing and indices at both ends and inside, then for random triples of
// every magnitude: i * S * 256 passes 2^63 once i * S reaches 2^55, so plain 64-bit arithmetic
// fails for the large pairs.
TEST(StretchSourcePosition, ExactForEveryAxisLength)
{
    int32_t wrongInSixtyFourBits = 0;
    auto check = [&wrongInSixtyFourBits](int32_t i, int32_t srcLength, int32_t dstLength) {
        SCOPED_TRACE("S " + std::to_string(srcLength) + ", D " + std::to_string(dstLength) +
                     ", i " + std::to_string(i));
        const uint64_t exact = ScaledQuotient(uint32_t(i), uint32_t(srcLength), uint32_t(dstLength));
        const int64_t position = StretchSourcePosition(i, srcLength, dstLength);
        ASSERT_EQ(uint64_t(position), exact);
        ASSERT_LT(position, int64_t{srcLength} * 256);
        wrongInSixtyFourBits += ScaledProduct64(uint32_t(i), uint32_t(srcLength)) / uint32_t(dstLength) != exact;
    };
    const int32_t lengths[] = {1, 2, 3, 7, 255, 256, 257, 65535, 1 << 23, (1 << 24) + 12345,
                               (1 << 27) - 1, 1 << 27, 1 << 29, 1000000007, INT32_MAX - 1,
                               INT32_MAX};
    for (int32_t srcLength : lengths) {
        for (int32_t dstLength : lengths) {
            const int32_t indices[] = {0, 1, 2, dstLength / 3, dstLength / 2, dstLength / 2 + 1,
                                       dstLength - 2, dstLength - 1};
            for (int32_t i : indices)
                if (i >= 0 && i < dstLength) check(i, srcLength, dstLength);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(wrongInSixtyFourBits, 0);   // the table does reach past 64 bits
    std::mt19937 random(55);
    auto length = [&random]() {   // 1 .. 2^31 - 1, every bit length equally often
        const uint32_t bits = 1 + random() % 31;
        return static_cast<int32_t>(1 + random() % ((uint32_t{1} << bits) - 1));
    };
    for (int run = 0; run < 100000 && !HasFatalFailure(); run++) {
        const int32_t srcLength = length(), dstLength = length();
        check(static_cast<int32_t>(random() % uint32_t(dstLength)), srcLength, dstLength);
    }
}
