// labels: unit;stretch
// The photo resampler against a plain double-precision form of the same filter, its weights,
// and its contract with the job: the budget, progress reports and a stop at any of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/memory_budget.h"
#include "stretch/stretch.h"
#include "stretch/stretch_internal.h"
#include "test_support.h"

namespace {

struct SizePair {
    const char* name;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// Reductions by whole and broken factors, enlargements, and sides of one pixel.
const SizePair kSizePairs[] = {
    {"halved", 64, 48, 32, 24},
    {"third", 63, 45, 21, 15},
    {"eighth", 128, 96, 16, 12},
    {"sixteenth", 256, 160, 16, 10},
    {"by_7_3", 146, 73, 20, 10},
    {"by_5_3_and_2_1", 159, 42, 30, 20},
    {"wide_to_tall", 90, 7, 9, 40},
    {"doubled", 13, 9, 26, 18},
    {"enlarged_by_2_7", 10, 7, 27, 19},
    {"tiny_enlarged", 3, 2, 11, 9},
    {"one_pixel_source", 1, 1, 7, 5},
    {"one_column_source", 1, 37, 5, 6},
    {"one_row_destination", 41, 13, 9, 1},
    {"to_one_pixel", 23, 17, 1, 1},
    {"odd_to_even", 7, 5, 6, 4},
};

// Runs the resampler on one plane through a plan taken from the test budget.
Bytes Photo(const Bytes& src, const SizePair& size, const uint8_t* lookup = nullptr)
{
    Bytes dst(static_cast<size_t>(size.dstWidth) * size.dstHeight, 0xAA);
    PhotoPlan plan;
    if (!PlanPhoto(TestBudget(), &plan, size.srcWidth, size.srcHeight, size.dstWidth,
                   size.dstHeight, lookup != nullptr)) {
        ADD_FAILURE() << "no plan for " << size.name;
        return dst;
    }
    StretchPlanePhoto(plan, src.data(), lookup, dst.data());
    FreePhotoPlan(&plan);
    return dst;
}

// The filter as written down: Lanczos-3 from the library's sin, the taps within three kernel
// widths of the centre (i + 1/2) S / D - 1/2 inside the image, renormalised, in doubles;
// columns first, each result held in 0..255, then rows, rounded to the nearest level.
double Lanczos3(double x)
{
    x = std::fabs(x);
    if (x == 0) return 1;
    if (x >= 3) return 0;
    const double px = 3.14159265358979323846 * x;   // pi (M_PI is not standard C++)
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

struct AxisTaps {
    std::vector<int32_t> first;
    std::vector<std::vector<double>> weights;
};

AxisTaps ReferenceAxis(int32_t srcLength, int32_t dstLength)
{
    AxisTaps axis;
    const double scale = static_cast<double>(srcLength) / dstLength;
    const double width = scale > 1 ? scale : 1;
    for (int32_t i = 0; i < dstLength; i++) {
        const double centre = (i + 0.5) * scale - 0.5;
        std::vector<double> weights;
        int32_t first = -1;
        double total = 0;
        for (int32_t j = 0; j < srcLength; j++) {
            if (std::fabs(j - centre) >= 3 * width) continue;
            if (first < 0) first = j;
            weights.push_back(Lanczos3((j - centre) / width));
            total += weights.back();
        }
        for (double& w : weights) w /= total;
        axis.first.push_back(first);
        axis.weights.push_back(weights);
    }
    return axis;
}

Bytes ReferencePhoto(const Bytes& src, const SizePair& size)
{
    const AxisTaps columns = ReferenceAxis(size.srcWidth, size.dstWidth);
    const AxisTaps rows = ReferenceAxis(size.srcHeight, size.dstHeight);
    std::vector<double> across(static_cast<size_t>(size.dstWidth) * size.srcHeight);
    for (int32_t y = 0; y < size.srcHeight; y++)
        for (int32_t x = 0; x < size.dstWidth; x++) {
            double sum = 0;
            for (size_t k = 0; k < columns.weights[x].size(); k++)
                sum += columns.weights[x][k] *
                       src[static_cast<size_t>(y) * size.srcWidth + columns.first[x] + k];
            across[static_cast<size_t>(y) * size.dstWidth + x] = sum < 0 ? 0 : sum > 255 ? 255 : sum;
        }
    Bytes dst(static_cast<size_t>(size.dstWidth) * size.dstHeight);
    for (int32_t y = 0; y < size.dstHeight; y++)
        for (int32_t x = 0; x < size.dstWidth; x++) {
            double sum = 0;
            for (size_t k = 0; k < rows.weights[y].size(); k++)
                sum += rows.weights[y][k] *
                       across[(rows.first[y] + k) * size.dstWidth + x];
            const double rounded = std::floor(sum + 0.5);
            dst[static_cast<size_t>(y) * size.dstWidth + x] =
                static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
        }
    return dst;
}

// Noise over a pattern of hard edges (0 and 255 side by side, so the negative lobes overshoot
// and the clamping is reached) and smooth ramps.
Bytes TestPlane(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes plane(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            int value = ((x / 3 + y / 2) % 4 == 0) ? 255 : (x * 7 + y * 3) % 64;
            if (random() % 5 == 0) value = static_cast<int>(random() % 256);
            plane[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value);
        }
    return plane;
}

class PhotoSizes : public testing::TestWithParam<SizePair> {};

// Every weight sums to exactly one, so a constant plane comes out exactly constant, for the
// extremes of the clamp as well as a level between.
TEST_P(PhotoSizes, ConstantPlaneStaysExactlyConstant)
{
    const SizePair& size = GetParam();
    for (int level : {0, 1, 137, 254, 255}) {
        const Bytes src(static_cast<size_t>(size.srcWidth) * size.srcHeight,
                        static_cast<uint8_t>(level));
        EXPECT_EQ(Photo(src, size),
                  Bytes(static_cast<size_t>(size.dstWidth) * size.dstHeight,
                        static_cast<uint8_t>(level)))
            << "level " << level;
    }
}

// Within one level of the double-precision filter at every pixel; most pixels are equal.
TEST_P(PhotoSizes, AgreesWithTheDoublePrecisionFilter)
{
    const SizePair& size = GetParam();
    const Bytes src = TestPlane(size.srcWidth, size.srcHeight, 7);
    const Bytes got = Photo(src, size);
    const Bytes expected = ReferencePhoto(src, size);
    size_t equal = 0;
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_LE(std::abs(got[i] - expected[i]), 1)
            << "pixel " << i % size.dstWidth << ", " << i / size.dstWidth;
        equal += got[i] == expected[i];
    }
    EXPECT_GE(equal * 10, got.size() * 9);   // off by one only where the sum lies near a half
}

INSTANTIATE_TEST_SUITE_P(Stretch, PhotoSizes, testing::ValuesIn(kSizePairs),
                         RowName<SizePair>);

// The same size reads each source pixel alone: L is 1 at 0 and 0 at every other whole x.
TEST(PhotoStretch, SameSizeCopies)
{
    const SizePair size = {"same", 37, 23, 37, 23};
    const Bytes src = TestPlane(37, 23, 3);
    EXPECT_EQ(Photo(src, size), src);
}

// The weights of each destination index: every one sums to exactly 1.0 in fixed point, the
// taps stay inside the source and move forward, none is wider than the widest, and they
// match the double-precision weights to a few units of 2^-28 (the table's interpolation).
TEST(PhotoStretch, EveryWeightSetSumsToOne)
{
    struct Axis { int32_t srcLength, dstLength; };
    const Axis axes[] = {{1, 1}, {2, 2}, {5, 1}, {13, 13}, {7, 3}, {1000, 137}, {3000, 7},
                         {1, 3000}, {4, 3000}, {100000, 1}, {99991, 3}};
    for (const Axis& a : axes) {
        SCOPED_TRACE(std::to_string(a.srcLength) + " to " + std::to_string(a.dstLength));
        PhotoPlan plan;
        ASSERT_TRUE(PlanPhoto(TestBudget(), &plan, a.srcLength, 1, a.dstLength, 1, false));
        const PhotoAxis& axis = plan.columns;
        const AxisTaps reference = ReferenceAxis(a.srcLength, a.dstLength);
        int32_t widest = 0;
        for (int32_t i = 0; i < a.dstLength; i++) {
            const int64_t count = axis.start[i + 1] - axis.start[i];
            ASSERT_GE(count, 1);
            ASSERT_GE(axis.first[i], 0);
            ASSERT_LE(axis.first[i] + count, a.srcLength);
            if (i > 0) {
                ASSERT_GE(axis.first[i], axis.first[i - 1]);
                ASSERT_GE(axis.first[i] + count,
                          axis.first[i - 1] + axis.start[i] - axis.start[i - 1]);
            }
            ASSERT_EQ(axis.first[i], reference.first[i]) << i;
            ASSERT_EQ(static_cast<size_t>(count), reference.weights[i].size()) << i;
            // The table's interpolation is within 10^-5 of L, over the sum of L values, which
            // grows with the reduction; one weight (the largest, before the rounding
            // remainder of at most half a unit a tap went to it) may be further off.
            const double reduction = a.srcLength > a.dstLength
                                         ? static_cast<double>(a.srcLength) / a.dstLength : 1;
            const double slack = 1e-5 * PHOTO_WEIGHT_ONE / reduction + 1;
            const int32_t* weight = axis.weight + axis.start[i];
            int64_t sum = 0, further = 0;
            for (int64_t k = 0; k < count; k++) {
                sum += weight[k];
                const double off = std::fabs(weight[k] - reference.weights[i][k] * PHOTO_WEIGHT_ONE);
                ASSERT_LE(off, slack + count / 2.0) << "index " << i << ", tap " << k;
                further += off > slack;
            }
            ASSERT_LE(further, 1) << i;
            ASSERT_EQ(sum, PHOTO_WEIGHT_ONE) << i;
            if (count > widest) widest = static_cast<int32_t>(count);
        }
        EXPECT_EQ(axis.widest, widest);
        FreePhotoPlan(&plan);
    }
}

// Long axes: 100000 rows into one pixel and 7 columns into 3000, against the double form.
TEST(PhotoStretch, LongAxesMatchTheDoublePrecisionFilter)
{
    const SizePair sizes[] = {{"tall_to_one", 1, 100000, 1, 1},
                              {"tall_to_three", 1, 100000, 1, 3},
                              {"seven_to_3000", 7, 1, 3000, 1},
                              {"one_to_3000", 1, 1, 3000, 2}};
    for (const SizePair& size : sizes) {
        SCOPED_TRACE(size.name);
        const Bytes src = TestPlane(size.srcWidth, size.srcHeight, 11);
        const Bytes got = Photo(src, size);
        const Bytes expected = ReferencePhoto(src, size);
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_LE(std::abs(got[i] - expected[i]), 1) << "pixel " << i;
    }
}

// A palette source comes out as RGB: each plane is the resampled plane of its palette channel.
// The reports are those of an RGB image, with no Idle after them.
TEST(PhotoStretch, PaletteSourceGivesRGB)
{
    OwnedImage source(MakeImage(23, 17, IMAGE_PALETTE, PatternValue));
    OwnedImage destination;
    ProgressLog progress;
    ASSERT_TRUE(StretchImage(TestJob(), destination.get(), *source, 7, 5, STRETCH_PHOTO));
    EXPECT_EQ(progress.Text(), "  1% \b\b\b\b\b 33% \b\b\b\b\b 66% \b\b\b\b\b 99% \b\b\b\b\b");
    ASSERT_EQ(destination->kind, IMAGE_RGB);
    EXPECT_TRUE(destination->loaded);
    EXPECT_EQ(destination->palette, nullptr);
    const SizePair size = {"palette", 23, 17, 7, 5};
    const Bytes indices = PlaneBytesOf(*source, 0);
    for (int k = 0; k < 3; k++) {
        Bytes expanded;
        for (uint8_t index : indices) expanded.push_back(source->palette[3 * index + k]);
        EXPECT_EQ(PlaneBytesOf(*destination, k), Photo(expanded, size)) << "plane " << k;
    }
}

TEST(PhotoStretch, EveryPlaneOfRGBAndGray)
{
    struct Case { int32_t kind; const char* progress; };
    const Case cases[] = {
        {IMAGE_RGB, "  1% \b\b\b\b\b 33% \b\b\b\b\b 66% \b\b\b\b\b 99% \b\b\b\b\b"},
        {IMAGE_GRAY, "  1% \b\b\b\b\b 95% \b\b\b\b\b"},
    };
    for (const Case& c : cases) {
        OwnedImage source(MakeImage(31, 19, c.kind, PatternValue));
        OwnedImage destination;
        ProgressLog progress;
        ASSERT_TRUE(StretchImage(TestJob(), destination.get(), *source, 9, 40, STRETCH_PHOTO));
        EXPECT_EQ(progress.Text(), c.progress);
        EXPECT_EQ(destination->kind, c.kind);
        const SizePair size = {"planes", 31, 19, 9, 40};
        for (int k = 0; k < PlaneCount(c.kind); k++)
            EXPECT_EQ(PlaneBytesOf(*destination, k), Photo(PlaneBytesOf(*source, k), size))
                << "plane " << k;
    }
}

// The bytes a destination of the size and its plan take.
uint64_t PhotoBytes(int32_t kind, const SizePair& size)
{
    PhotoPlan plan;
    EXPECT_TRUE(PlanPhoto(TestBudget(), &plan, size.srcWidth, size.srcHeight, size.dstWidth,
                          size.dstHeight, kind == IMAGE_PALETTE));
    const uint64_t planBytes = plan.blockBytes;
    FreePhotoPlan(&plan);
    const int planes = kind == IMAGE_GRAY ? 1 : 3;
    return planBytes + uint64_t(planes) * size.dstWidth * size.dstHeight;
}

// A budget one byte short of the destination and the plan, or of the destination alone,
// fails with nothing left taken and the destination unallocated; the exact budget succeeds.
TEST(PhotoStretch, BudgetTooSmallFailsCleanly)
{
    const SizePair size = {"budget", 97, 61, 13, 8};
    for (int32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_PALETTE}) {
        SCOPED_TRACE(kind);
        OwnedImage source(MakeImage(size.srcWidth, size.srcHeight, kind, PatternValue));
        const uint64_t needed = PhotoBytes(kind, size);
        const uint64_t destinationBytes =
            uint64_t(kind == IMAGE_GRAY ? 1 : 3) * size.dstWidth * size.dstHeight;
        for (uint64_t limit : {needed - 1, destinationBytes - 1, uint64_t{0}}) {
            OwnJob own(limit);
            OwnedImage destination;
            EXPECT_FALSE(StretchImage(&own.job, destination.get(), *source, size.dstWidth,
                                      size.dstHeight, STRETCH_PHOTO)) << limit;
            EXPECT_EQ(destination->allocated, 0);
            EXPECT_EQ(MemoryTaken(&own.budget), 0u);
        }
        OwnJob exact(needed);
        OwnedImage destination;
        EXPECT_TRUE(StretchImage(&exact.job, destination.get(), *source, size.dstWidth,
                                 size.dstHeight, STRETCH_PHOTO));
        EXPECT_EQ(MemoryTaken(&exact.budget), destinationBytes);   // the plan is given back
    }
}

// Asked to stop at any of its reports, the job fails with the destination and the plan given
// back; the run that is never stopped makes its reports and succeeds.
TEST(PhotoStretch, StopAtAnyReportFailsCleanly)
{
    for (int32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_PALETTE}) {
        OwnedImage source(MakeImage(40, 30, kind, PatternValue));
        OwnJob whole(uint64_t{1} << 30);
        OwnedImage made;
        ASSERT_TRUE(StretchImage(&whole.job, made.get(), *source, 11, 7, STRETCH_PHOTO));
        const int reports = whole.reports;
        EXPECT_EQ(reports, kind == IMAGE_GRAY ? 2 : 4);
        for (int stopAt = 1; stopAt <= reports; stopAt++) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", stop at " + std::to_string(stopAt));
            OwnJob own(uint64_t{1} << 30);
            own.stopAt = stopAt;
            OwnedImage destination;
            EXPECT_FALSE(StretchImage(&own.job, destination.get(), *source, 11, 7, STRETCH_PHOTO));
            EXPECT_EQ(own.reports, stopAt);
            EXPECT_EQ(destination->allocated, 0);
            EXPECT_EQ(MemoryTaken(&own.budget), 0u);
        }
    }
}

// Sizes that cannot be planned are refused before anything is taken.
TEST(PhotoStretch, RefusedSizesTakeNothing)
{
    OwnedImage source(MakeImage(5, 5, IMAGE_GRAY, PatternValue));
    for (const SizePair& size : {SizePair{"zero", 5, 5, 0, 3}, SizePair{"negative", 5, 5, 4, -1},
                                 SizePair{"huge", 5, 5, INT32_MAX, INT32_MAX}}) {
        SCOPED_TRACE(size.name);
        OwnJob own(uint64_t{1} << 30);
        OwnedImage destination;
        EXPECT_FALSE(StretchImage(&own.job, destination.get(), *source, size.dstWidth,
                                  size.dstHeight, STRETCH_PHOTO));
        EXPECT_EQ(destination->allocated, 0);
        EXPECT_EQ(MemoryTaken(&own.budget), 0u);
        PhotoPlan plan;
        EXPECT_FALSE(PlanPhoto(&own.budget, &plan, size.srcWidth, size.srcHeight,
                               size.dstWidth, size.dstHeight, false));
        EXPECT_EQ(plan.block, nullptr);
        EXPECT_EQ(MemoryTaken(&own.budget), 0u);
    }
}

}  // namespace
