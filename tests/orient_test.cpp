// labels: unit;stretch
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "stretch/orient.h"
#include "test_support.h"

namespace {

// A picture whose pixels are given per plane: plane k holds the values + 40 * k, so a swap of
// planes shows; a palette picture gets a palette of its own.
struct Picture {
    int32_t width;
    int32_t height;
    Bytes values;   // top row first
};

Image MakePicture(MemoryBudget* budget, const Picture& p, int32_t kind)
{
    Image image = {};
    if (!AllocImage(budget, &image, p.width, p.height, kind)) return image;
    for (int k = 0; k < PlaneCount(kind); k++)
        for (size_t i = 0; i < p.values.size(); i++)
            ImagePlane(image, k)[i] = static_cast<uint8_t>(p.values[i] + 40 * k);
    if (kind == IMAGE_PALETTE)
        for (int i = 0; i < IMAGE_PALETTE_BYTES; i++) image.palette[i] = static_cast<uint8_t>(7 * i + 3);
    image.loaded = IMG_OK;
    return image;
}

void ExpectPicture(const Image& image, const Picture& p, int32_t kind)
{
    ASSERT_TRUE(image.allocated);
    EXPECT_TRUE(image.loaded);
    EXPECT_EQ(image.kind, kind);
    ASSERT_EQ(image.width, p.width);
    ASSERT_EQ(image.height, p.height);
    for (int k = 0; k < PlaneCount(kind); k++) {
        SCOPED_TRACE(testing::Message() << "plane " << k);
        Bytes expected = p.values;
        for (uint8_t& v : expected) v = static_cast<uint8_t>(v + 40 * k);
        const uint8_t* plane = ImagePlane(image, k);
        EXPECT_EQ(Bytes(plane, plane + expected.size()), expected);
    }
}

const int32_t KINDS[] = {IMAGE_GRAY, IMAGE_RGB, IMAGE_PALETTE};

// Stored pictures and how each orientation shows them upright, written out by hand from where
// the orientation puts the stored row 0 and column 0 (see the comments on the rows).
struct OrientCase {
    const char* name;
    Picture stored;
    int orientation;
    Picture upright;
};

//  1 2 3
//  4 5 6
const Picture P3X2 = {3, 2, {1, 2, 3, 4, 5, 6}};
// A column 1, 2, 3, 4 from the top, and a row 1 2 3 4.
const Picture P1X4 = {1, 4, {1, 2, 3, 4}};
const Picture P4X1 = {4, 1, {1, 2, 3, 4}};

const OrientCase kOrientCases[] = {
    {"3x2_1_as_stored", P3X2, 1, {3, 2, {1, 2, 3, 4, 5, 6}}},
    // Column 0 at the right.
    {"3x2_2_mirror", P3X2, 2, {3, 2, {3, 2, 1, 6, 5, 4}}},
    // Row 0 at the bottom, column 0 at the right.
    {"3x2_3_half_turn", P3X2, 3, {3, 2, {6, 5, 4, 3, 2, 1}}},
    // Row 0 at the bottom.
    {"3x2_4_flip", P3X2, 4, {3, 2, {4, 5, 6, 1, 2, 3}}},
    // Row 0 down the left side, column 0 along the top: pixel 1 at the top left.
    {"3x2_5_transpose", P3X2, 5, {2, 3, {1, 4, 2, 5, 3, 6}}},
    // Row 0 down the right side, column 0 along the top: pixel 1 at the top right.
    {"3x2_6_clockwise", P3X2, 6, {2, 3, {4, 1, 5, 2, 6, 3}}},
    // Row 0 up the right side, column 0 along the bottom: pixel 1 at the bottom right.
    {"3x2_7_transverse", P3X2, 7, {2, 3, {6, 3, 5, 2, 4, 1}}},
    // Row 0 up the left side, column 0 along the bottom: pixel 1 at the bottom left.
    {"3x2_8_counter_clockwise", P3X2, 8, {2, 3, {3, 6, 2, 5, 1, 4}}},

    {"1x4_1", P1X4, 1, {1, 4, {1, 2, 3, 4}}},
    {"1x4_2", P1X4, 2, {1, 4, {1, 2, 3, 4}}},
    {"1x4_3", P1X4, 3, {1, 4, {4, 3, 2, 1}}},
    {"1x4_4", P1X4, 4, {1, 4, {4, 3, 2, 1}}},
    {"1x4_5", P1X4, 5, {4, 1, {1, 2, 3, 4}}},
    {"1x4_6", P1X4, 6, {4, 1, {4, 3, 2, 1}}},
    {"1x4_7", P1X4, 7, {4, 1, {4, 3, 2, 1}}},
    {"1x4_8", P1X4, 8, {4, 1, {1, 2, 3, 4}}},

    {"4x1_1", P4X1, 1, {4, 1, {1, 2, 3, 4}}},
    {"4x1_2", P4X1, 2, {4, 1, {4, 3, 2, 1}}},
    {"4x1_3", P4X1, 3, {4, 1, {4, 3, 2, 1}}},
    {"4x1_4", P4X1, 4, {4, 1, {1, 2, 3, 4}}},
    {"4x1_5", P4X1, 5, {1, 4, {1, 2, 3, 4}}},
    {"4x1_6", P4X1, 6, {1, 4, {1, 2, 3, 4}}},
    {"4x1_7", P4X1, 7, {1, 4, {4, 3, 2, 1}}},
    {"4x1_8", P4X1, 8, {1, 4, {4, 3, 2, 1}}},
};

}   // namespace

class OrientByHand : public testing::TestWithParam<OrientCase> {};

// Every kind: each plane turns the same way, and a palette image keeps its palette.
TEST_P(OrientByHand, MatchesTheUprightPicture)
{
    const OrientCase& c = GetParam();
    for (int32_t kind : KINDS) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        MemoryBudget budget;
        InitMemoryBudget(&budget, 1 << 20, nullptr);
        Job job;
        InitJob(&job, &budget);
        Image source = MakePicture(&budget, c.stored, kind);
        ASSERT_TRUE(source.allocated);
        Image upright = {};
        ASSERT_TRUE(OrientImage(&job, &upright, source, c.orientation));
        ExpectPicture(upright, c.upright, kind);
        if (kind == IMAGE_PALETTE) {
            EXPECT_EQ(memcmp(upright.palette, source.palette, IMAGE_PALETTE_BYTES), 0);
        }
        ExpectPicture(source, c.stored, kind);   // the source is only read
        FreeImage(&upright);
        FreeImage(&source);
        EXPECT_EQ(MemoryTaken(&budget), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Orientations, OrientByHand, testing::ValuesIn(kOrientCases),
                         RowName<OrientCase>);

namespace {

// Random pixels on sides that leave partial tiles at both ends of every band.
Picture RandomPicture(int32_t width, int32_t height, unsigned seed)
{
    std::mt19937 random(seed);
    Picture p = {width, height, Bytes(static_cast<size_t>(width) * height)};
    for (uint8_t& v : p.values) v = static_cast<uint8_t>(random() % 200);   // + 40 * 2 fits
    return p;
}

Picture Orient(MemoryBudget* budget, const Picture& p, int orientation)
{
    Job job;
    InitJob(&job, budget);
    Image source = MakePicture(budget, p, IMAGE_RGB);
    Image turned = {};
    Picture out = {0, 0, {}};
    if (OrientImage(&job, &turned, source, orientation)) {
        const size_t bytes = static_cast<size_t>(turned.width) * turned.height;
        out = {turned.width, turned.height, Bytes(turned.plane0, turned.plane0 + bytes)};
        for (int k = 1; k < 3; k++) {   // the other planes follow the first
            Bytes shifted = out.values;
            for (uint8_t& v : shifted) v = static_cast<uint8_t>(v + 40 * k);
            EXPECT_EQ(Bytes(ImagePlane(turned, k), ImagePlane(turned, k) + bytes), shifted);
        }
    }
    FreeImage(&turned);
    FreeImage(&source);
    return out;
}

bool SamePicture(const Picture& a, const Picture& b)
{
    return a.width == b.width && a.height == b.height && a.values == b.values;
}

}   // namespace

// On pictures of many tiles, turning twice gives what the turns make together: a quarter turn
// and its opposite cancel, two quarter turns make a half turn, each mirror undoes itself, a
// transpose then a mirror is a quarter turn. Catches a tile edge or band end that goes wrong
// where the 3 x 2 picture has none.
TEST(OrientImage, TurnsComposeOnLargePictures)
{
    struct Case { int first, second, together; };
    const Case cases[] = {
        {6, 8, 1}, {8, 6, 1}, {6, 6, 3}, {8, 8, 3}, {3, 3, 1}, {2, 2, 1}, {4, 4, 1},
        {5, 5, 1}, {7, 7, 1}, {5, 2, 6}, {5, 4, 8}, {2, 4, 3}, {7, 3, 5}, {2, 5, 8},
    };
    MemoryBudget budget;
    InitMemoryBudget(&budget, 64 << 20, nullptr);
    for (const Picture& p : {RandomPicture(131, 70, 1), RandomPicture(64, 129, 2),
                             RandomPicture(300, 1, 3)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << p.width << "x" << p.height << ": " << c.first
                                            << " then " << c.second);
            const Picture twice = Orient(&budget, Orient(&budget, p, c.first), c.second);
            const Picture once = Orient(&budget, p, c.together);
            ASSERT_GT(once.width, 0);
            EXPECT_TRUE(SamePicture(twice, once));
        }
    }
    EXPECT_EQ(MemoryTaken(&budget), 0u);
}

// Refused before anything is allocated: nothing counted, the destination untouched.
TEST(OrientImage, RefusesBeforeAllocating)
{
    MemoryBudget budget;
    InitMemoryBudget(&budget, 1 << 20, nullptr);
    Job job;
    InitJob(&job, &budget);
    Image source = MakePicture(&budget, P3X2, IMAGE_RGB);
    const uint64_t taken = MemoryTaken(&budget);
    for (int orientation : {0, 9, -1, 1000}) {
        Image destination = {};
        EXPECT_FALSE(OrientImage(&job, &destination, source, orientation)) << orientation;
        EXPECT_FALSE(destination.allocated);
    }
    Image unloaded = source;
    unloaded.loaded = 0;
    Image destination = {};
    EXPECT_FALSE(OrientImage(&job, &destination, unloaded, 1));
    EXPECT_FALSE(destination.allocated);
    EXPECT_FALSE(OrientImage(&job, &source, source, 1));   // the source as its own destination
    EXPECT_TRUE(source.allocated);
    EXPECT_EQ(MemoryTaken(&budget), taken);
    FreeImage(&source);
}

// A destination that does not fit in the job's budget (here, an inner budget with room for the
// source only) fails with nothing held, and the job reports Idle.
TEST(OrientImage, BudgetRefusalHoldsNothing)
{
    MemoryBudget outer;
    InitMemoryBudget(&outer, 64 << 20, nullptr);
    const Picture p = RandomPicture(200, 100, 4);
    for (int32_t kind : KINDS) {
        for (int orientation : {1, 6}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " orientation " << orientation);
            Image source = MakePicture(&outer, p, kind);
            MemoryBudget inner;
            InitMemoryBudget(&inner, 200 * 100 - 1, &outer);   // not even one plane
            Job job;
            InitJob(&job, &inner);
            std::vector<int> reports;
            job.progress = [](void* user, int, int percent) {
                static_cast<std::vector<int>*>(user)->push_back(percent);
                return 0;
            };
            job.progressUser = &reports;
            Image destination = {};
            EXPECT_FALSE(OrientImage(&job, &destination, source, orientation));
            EXPECT_FALSE(destination.allocated);
            EXPECT_EQ(MemoryTaken(&inner), 0u);
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back(), 0);
            FreeImage(&source);
            EXPECT_EQ(MemoryTaken(&outer), 0u);
        }
    }
}

namespace {

struct StopAfter {
    int reports;    // reports taken so far
    int stopAt;     // the report that asks to stop; 0: none
    int stage;
    std::vector<int> percents;
};

int TakeReport(void* user, int stage, int percent)
{
    StopAfter* s = static_cast<StopAfter*>(user);
    s->stage = stage;
    s->percents.push_back(percent);
    return ++s->reports == s->stopAt;
}

}   // namespace

// Reports climb from 1 to at most 99 in the resampling stage; a stop asked at any report,
// the first (before the destination exists) to the last, fails with the destination released.
TEST(OrientImage, ProgressAndStop)
{
    MemoryBudget budget;
    InitMemoryBudget(&budget, 64 << 20, nullptr);
    const Picture p = RandomPicture(150, 200, 5);   // four bands of each plane after turning
    Image source = MakePicture(&budget, p, IMAGE_RGB);
    const uint64_t taken = MemoryTaken(&budget);

    for (int orientation : {1, 3, 6, 7}) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation);
        StopAfter all = {0, 0, 0, {}};
        Job job;
        InitJob(&job, &budget);
        job.progress = TakeReport;
        job.progressUser = &all;
        Image destination = {};
        ASSERT_TRUE(OrientImage(&job, &destination, source, orientation));
        FreeImage(&destination);
        EXPECT_EQ(all.stage, JOB_STAGE_STRETCH);
        ASSERT_GE(all.percents.size(), 4u);
        EXPECT_EQ(all.percents.front(), 1);
        for (size_t i = 1; i < all.percents.size(); i++) {
            EXPECT_GE(all.percents[i], all.percents[i - 1]);
            EXPECT_LE(all.percents[i], 99);
        }

        for (int stopAt = 1; stopAt <= all.reports; stopAt++) {
            SCOPED_TRACE(testing::Message() << "stop at report " << stopAt);
            StopAfter stop = {0, stopAt, 0, {}};
            Job stopped;
            InitJob(&stopped, &budget);
            stopped.progress = TakeReport;
            stopped.progressUser = &stop;
            Image half = {};
            EXPECT_FALSE(OrientImage(&stopped, &half, source, orientation));
            EXPECT_FALSE(half.allocated);
            EXPECT_EQ(stop.reports, stopAt);   // no report reaches the sink after the stop
            EXPECT_EQ(MemoryTaken(&budget), taken);
        }
    }
    FreeImage(&source);
}
