// labels: unit;stretch
// The production kernels against the plain reference form kept with the benchmarks: every
// destination byte must agree, for named edge shapes and for many random sizes and ratios.
// The blending kernels are checked both as dispatched (wide vectors where the processor has
// them) and as built for the baseline instruction set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stretch/stretch.h"
#include "stretch/stretch_internal.h"
#include "stretch_reference.h"

namespace {

typedef void (*Kernel)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t);

struct KernelPair {
    const char* name;
    Kernel production;
    Kernel reference;
};
const KernelPair kKernels[] = {
    {"bilinear", StretchPlaneBilinear, ReferenceStretchBilinear},
    {"nearest", StretchPlaneNearest, ReferenceStretchNearest},
    {"bicubic", StretchPlaneBicubic, ReferenceStretchBicubic},
    {"bilinear_baseline", StretchPlaneBilinearBaseline, ReferenceStretchBilinear},
    {"bicubic_baseline", StretchPlaneBicubicBaseline, ReferenceStretchBicubic},
};

enum Content { NOISE, EXTREMES, RAMP };

// Noise exercises every weight; 0/255 extremes drive the cubic sums past both clamps; a ramp
// that differs in every row and column shows a source pixel taken from the wrong place.
std::vector<uint8_t> MakeSource(int32_t width, int32_t height, Content content, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
    for (size_t at = 0; at < plane.size(); at++) {
        const size_t x = at % static_cast<size_t>(width), y = at / static_cast<size_t>(width);
        switch (content) {
        case NOISE: plane[at] = static_cast<uint8_t>(random()); break;
        case EXTREMES: plane[at] = (random() & 1) ? 255 : 0; break;
        case RAMP: plane[at] = static_cast<uint8_t>(x * 7 + y * 13 + x / 251 + y / 241); break;
        }
    }
    return plane;
}

// Runs both forms of every kernel from different prefilled buffers, so a byte that the
// production kernel leaves unwritten shows up as a difference.
void ExpectSameAsReference(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                           int32_t dstHeight, Content content, uint32_t seed)
{
    const std::vector<uint8_t> source = MakeSource(srcWidth, srcHeight, content, seed);
    const size_t dstBytes = dstWidth > 0 && dstHeight > 0
                                ? static_cast<size_t>(dstWidth) * dstHeight : 0;
    for (const KernelPair& kernel : kKernels) {
        SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(srcWidth) + "x" +
                     std::to_string(srcHeight) + " -> " + std::to_string(dstWidth) + "x" +
                     std::to_string(dstHeight));
        std::vector<uint8_t> expected(dstBytes, 0x5A), actual(dstBytes, 0xA5);
        kernel.reference(source.data(), srcWidth, srcHeight, expected.data(), dstWidth,
                         dstHeight);
        kernel.production(source.data(), srcWidth, srcHeight, actual.data(), dstWidth,
                          dstHeight);
        size_t firstDifference = 0;
        while (firstDifference < dstBytes && expected[firstDifference] == actual[firstDifference])
            firstDifference++;
        ASSERT_EQ(firstDifference, dstBytes)
            << "first difference at x " << firstDifference % static_cast<size_t>(dstWidth)
            << ", y " << firstDifference / static_cast<size_t>(dstWidth) << ": reference "
            << int{expected[firstDifference]} << ", production "
            << int{actual[firstDifference]};
    }
}

struct ShapeCase {
    const char* name;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};
const ShapeCase kShapeCases[] = {
    {"one_by_one_to_one_by_one", 1, 1, 1, 1},
    {"one_pixel_to_many", 1, 1, 37, 23},
    {"one_column_up", 1, 40, 9, 97},
    {"one_column_down", 1, 97, 3, 40},
    {"one_row_up", 53, 1, 131, 5},
    {"one_row_down", 131, 1, 17, 2},
    {"to_one_column", 67, 45, 1, 30},
    {"to_one_row", 67, 45, 80, 1},
    {"width_2_up", 2, 9, 11, 20},
    {"width_3_up", 3, 9, 10, 20},
    {"height_3_down", 40, 3, 23, 2},
    {"width_4_smallest_cubic", 4, 4, 15, 9},
    {"width_5_down", 5, 6, 3, 4},
    {"identity", 61, 29, 61, 29},
    {"half", 64, 48, 32, 24},
    {"half_in_several_passes", 4100, 6, 2050, 3},
    {"third_whole_columns", 3003, 9, 1001, 3},
    {"half_width_odd_height", 96, 7, 48, 5},
    {"first_pass_fractions_0_and_1", 400001, 2, 200000, 1},   // step 512 + 256 / 200000
    {"double", 33, 21, 66, 42},
    {"exact_triple", 17, 11, 51, 33},
    {"one_to_3000_wide", 1, 2, 3000, 3},
    {"one_to_3000_tall", 2, 1, 3, 3000},
    {"3000_to_one_wide", 3000, 2, 1, 3},
    {"3000_to_one_tall", 3, 3000, 2, 1},
    {"wide_positions_beyond_32_bits", 9000, 3, 7001, 4},    // i * S * 256 reaches 2^34
    {"tall_positions_beyond_32_bits", 3, 9000, 4, 7001},
    {"long_row_down_by_one", 20000, 2, 19999, 2},
    {"long_row_up_by_one", 19999, 2, 20000, 3},
    {"blocks_of_columns_plus_one", 700, 5, 4097, 6},
    {"blocks_of_columns_minus_one", 5000, 5, 4095, 4},
    {"row_buffer_ends_passes_early", 6000, 5, 1100, 4},    // over 4096 source columns a pass
    {"sparse_columns_many_passes", 30000, 5, 2100, 6},     // over 8 source columns per column
    {"zero_width_destination", 10, 10, 0, 5},
    {"zero_height_destination", 10, 10, 5, 0},
    {"negative_destination", 10, 10, -3, -2},
};

class StretchShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(StretchShapeTest, MatchesReference)
{
    const ShapeCase& c = GetParam();
    for (Content content : {NOISE, EXTREMES, RAMP})
        ExpectSameAsReference(c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, content,
                              static_cast<uint32_t>(c.srcWidth * 31 + c.dstHeight));
}

INSTANTIATE_TEST_SUITE_P(Shapes, StretchShapeTest, testing::ValuesIn(kShapeCases),
                         [](const testing::TestParamInfo<ShapeCase>& row) {
                             return std::string(row.param.name);
                         });

// Random sizes and ratios, both axes independently up or down, from tiny planes to blocks of
// several thousand columns.
TEST(StretchRandom, MatchesReferenceOverRandomSizes)
{
    std::mt19937 random(20261212);
    for (int run = 0; run < 400; run++) {
        const int32_t limit = run % 10 == 0 ? 3000 : run % 3 == 0 ? 300 : 40;
        const int32_t srcWidth = 1 + static_cast<int32_t>(random() % limit);
        const int32_t dstWidth = 1 + static_cast<int32_t>(random() % limit);
        // Keep each plane small enough that the run stays quick.
        const int32_t tall = static_cast<int32_t>(120000 / std::max(srcWidth, dstWidth));
        const int32_t heightLimit = std::max(1, std::min(limit, tall));
        const int32_t srcHeight = 1 + static_cast<int32_t>(random() % heightLimit);
        const int32_t dstHeight = 1 + static_cast<int32_t>(random() % heightLimit);
        const Content content = static_cast<Content>(run % 3);
        ExpectSameAsReference(srcWidth, srcHeight, dstWidth, dstHeight, content,
                              static_cast<uint32_t>(run));
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Axes of 2^23 pixels and more, where positions reach 2^31 and beyond, checked by hand. Ten
// million source pixels map to ten destination pixels at whole source positions j * 1,000,000,
// whose values are 20 * j plus the other coordinate's offset; every kernel must copy them.
TEST(StretchLongAxes, PositionsBeyond31BitsReadTheRightPixels)
{
    constexpr int32_t LONG = 10000000;   // 2^23 is 8,388,608
    constexpr int32_t SHORT = 4;         // the least that cubic does not hand to bilinear
    constexpr int32_t STEPS = 10;
    auto value = [](int32_t along, int32_t across) {
        return static_cast<uint8_t>(along / 1000000 * 20 + across * 3 + along % 5);
    };
    const Kernel kernels[] = {StretchPlaneBilinear, StretchPlaneNearest, StretchPlaneBicubic,
                              StretchPlaneBilinearBaseline, StretchPlaneBicubicBaseline};
    std::vector<uint8_t> tall(static_cast<size_t>(LONG) * SHORT), wide(tall.size());
    for (int32_t along = 0; along < LONG; along++) {
        for (int32_t across = 0; across < SHORT; across++) {
            tall[static_cast<size_t>(along) * SHORT + across] = value(along, across);
            wide[static_cast<size_t>(across) * LONG + along] = value(along, across);
        }
    }
    for (size_t k = 0; k < sizeof kernels / sizeof kernels[0]; k++) {
        SCOPED_TRACE("kernel " + std::to_string(k));
        std::vector<uint8_t> down(STEPS * SHORT, 0);
        kernels[k](tall.data(), SHORT, LONG, down.data(), SHORT, STEPS);
        for (int32_t j = 0; j < STEPS; j++)
            for (int32_t x = 0; x < SHORT; x++)
                EXPECT_EQ(down[static_cast<size_t>(j) * SHORT + x], 20 * j + 3 * x)
                    << "tall plane, row " << j << ", column " << x;
        std::fill(down.begin(), down.end(), 0);
        kernels[k](wide.data(), LONG, SHORT, down.data(), STEPS, SHORT);
        for (int32_t y = 0; y < SHORT; y++)
            for (int32_t j = 0; j < STEPS; j++)
                EXPECT_EQ(down[static_cast<size_t>(y) * STEPS + j], 20 * j + 3 * y)
                    << "wide plane, row " << y << ", column " << j;
    }
}

}  // namespace
