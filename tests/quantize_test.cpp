// labels: unit;quantize
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <string>
#include <vector>

#include "quantize/quantize.h"
#include "app/progress_field.h"
#include "test_support.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

bool operator==(const Rgb& a, const Rgb& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    char text[32];
    snprintf(text, sizeof(text), "(%02X,%02X,%02X)", c.r, c.g, c.b);
    return os << text;
}

const Rgb BLACK = {0, 0, 0};
const Rgb WHITE = {255, 255, 255};

// A loaded RGB image whose pixels, row by row, are the given colours.
void FillRgb(Image* image, int32_t width, int32_t height, const std::vector<Rgb>& pixels)
{
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width * height));
    ASSERT_TRUE(AllocImage(TestBudget(), image, width, height, IMAGE_RGB));
    for (size_t p = 0; p < pixels.size(); p++) {
        image->plane0[p] = pixels[p].r;
        image->plane1[p] = pixels[p].g;
        image->plane2[p] = pixels[p].b;
    }
    image->loaded = IMG_OK;
}

Rgb Entry(const Image& image, int index)
{
    const uint8_t* e = image.palette + 3 * index;
    return Rgb{e[0], e[1], e[2]};
}

// The progress field's texts in order, without their backspaces ("1%", "Busy", "Idle").
int Quantize(Image* destination, const Image& source, int32_t colourCount, int32_t firstIndex,
             std::vector<std::string>* progress = nullptr)
{
    ProgressLog log;
    const int ok = QuantizeImage(TestJob(), destination, source, colourCount, firstIndex);
    if (progress) {   // each field's text without its padding
        progress->clear();
        for (int percent : log.values()) {
            char field[11];
            FormatProgress(percent, field);
            std::string text(field, 5);
            text.erase(0, text.find_first_not_of(' '));
            text.erase(text.find_last_not_of(' ') + 1);
            progress->push_back(text);
        }
    }
    return ok;
}

// The colour of filler entry i: the bin whose key is i (red 0, green i AND 0xF8, blue
// (i AND 7) x 32) at the top of the bin.
Rgb FillerEntry(int i)
{
    const uint8_t green = static_cast<uint8_t>(i & 0xF8);
    const uint8_t blue = static_cast<uint8_t>((i & 7) * 32);
    return Rgb{0, static_cast<uint8_t>(green ? green | 0x07 : 0),
               static_cast<uint8_t>(blue ? blue | 0x1F : 0)};
}

// Key 0x132, (0x12, 0x34, 0x56): its palette entry is the bin's top, (0x1F, 0x37, 0x5F), but
// the nearest-entry search compares bin bottoms. The unchosen bin (0x10, 0x30, 0x20) lies as
// near to the bottom (0x10, 0x30, 0x40) as to entry 1, (0x10, 0x30, 0x00), so it takes the
// lower index 0; measured against the lifted entry it would take index 1.
TEST(Quantize, EntryIsBinTopButMappingUsesBinBottom)
{
    const Rgb keyed = {0x12, 0x34, 0x56};
    const Rgb second = {0x18, 0x33, 0x1F};
    const Rgb between = {0x10, 0x30, 0x20};
    OwnedImage source, destination;
    FillRgb(source.get(), 3, 2, {keyed, second, keyed, between, second, keyed});
    ASSERT_TRUE(Quantize(destination.get(), *source, 2, 0));

    const Image& d = *destination;
    EXPECT_EQ(d.kind, IMAGE_PALETTE);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 2);
    EXPECT_TRUE(d.loaded);
    EXPECT_EQ(Entry(d, 0), (Rgb{0x1F, 0x37, 0x5F}));
    EXPECT_EQ(Entry(d, 1), (Rgb{0x1F, 0x37, 0x00}));
    for (int i = 2; i < 256; i++) EXPECT_EQ(Entry(d, i), WHITE) << "entry " << i;
    EXPECT_EQ(PlaneBytesOf(d, 0), (Bytes{0, 1, 0, 0, 1, 0}));
}

// Black is key 0 and white key 4095; a chosen black bin stays black and a chosen white bin
// becomes pure white, whatever colours of the bin its pixels had.
TEST(Quantize, BlackAndWhiteBins)
{
    const Rgb nearWhite = {0xF3, 0xF9, 0xE1};
    const Rgb nearBlack = {0x0E, 0x06, 0x1B};
    OwnedImage source, destination;
    FillRgb(source.get(), 3, 2, {nearWhite, BLACK, WHITE, nearBlack, WHITE, BLACK});
    ASSERT_TRUE(Quantize(destination.get(), *source, 2, 0));

    // Three black and three white pixels: the tie goes to the lower key, black.
    EXPECT_EQ(Entry(*destination, 0), BLACK);
    EXPECT_EQ(Entry(*destination, 1), WHITE);
    EXPECT_EQ(PlaneBytesOf(*destination, 0), (Bytes{1, 0, 1, 0, 1, 0}));
}

// Bins of equal count are taken in key order; more popular bins come first.
TEST(Quantize, PopularityOrderAndTiesToLowerKey)
{
    const Rgb red = {0x80, 0x00, 0x00};     // key 0x800
    const Rgb green = {0x00, 0x80, 0x00};   // key 0x080
    const Rgb blue = {0x00, 0x00, 0xE0};    // key 0x007, one pixel only
    OwnedImage source, destination;
    FillRgb(source.get(), 5, 1, {red, blue, green, red, green});
    ASSERT_TRUE(Quantize(destination.get(), *source, 3, 0));

    EXPECT_EQ(Entry(*destination, 0), (Rgb{0x00, 0x87, 0x00}));
    EXPECT_EQ(Entry(*destination, 1), (Rgb{0x8F, 0x00, 0x00}));
    EXPECT_EQ(Entry(*destination, 2), (Rgb{0x00, 0x00, 0xFF}));
    EXPECT_EQ(PlaneBytesOf(*destination, 0), (Bytes{1, 2, 0, 1, 0}));
}

// Bins that were not chosen take the nearest chosen entry on the 0..31 scale (red in steps of
// 2, green 1, blue 4), the lowest index among equally near ones.
TEST(Quantize, UnchosenBinsTakeNearestEntry)
{
    const Rgb a = {0xF0, 0x00, 0x00};   // index 0, scale (30, 0, 0)
    const Rgb b = {0x00, 0x40, 0x00};   // index 1, scale (0, 8, 0)
    const Rgb c = {0x00, 0x40, 0x40};   // index 2, scale (0, 8, 8)
    struct MappingCase {
        const char* name;
        Rgb colour;
        uint8_t index;
    };
    const MappingCase cases[] = {
        {"tie_between_1_and_2", {0x00, 0x40, 0x20}, 1},    // 16 from b and from c
        {"nearest_is_0", {0xC0, 0x20, 0x20}, 0},           // 68, 608, 608
        {"nearest_is_2", {0x10, 0x50, 0x60}, 2},           // 1028, 152, 24
        {"same_bin_as_1", {0x07, 0x47, 0x1F}, 1},          // chosen bin: its own index
    };
    std::vector<Rgb> pixels = {a, a, a, a, a, b, b, b, c, c};
    for (const MappingCase& m : cases) pixels.push_back(m.colour);
    OwnedImage source, destination;
    FillRgb(source.get(), static_cast<int32_t>(pixels.size()), 1, pixels);
    ASSERT_TRUE(Quantize(destination.get(), *source, 3, 0));

    ASSERT_EQ(Entry(*destination, 0), (Rgb{0xFF, 0x00, 0x00}));
    ASSERT_EQ(Entry(*destination, 1), (Rgb{0x00, 0x47, 0x00}));
    ASSERT_EQ(Entry(*destination, 2), (Rgb{0x00, 0x47, 0x5F}));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(destination->plane0[10 + i], cases[i].index);
    }
}

// With fewer populated bins than entries, index i takes the bin whose key is i once every
// populated bin is chosen.
TEST(Quantize, AllWhiteImageFillsWithKeyBins)
{
    OwnedImage source, destination;
    FillRgb(source.get(), 3, 2, std::vector<Rgb>(6, WHITE));
    ASSERT_TRUE(Quantize(destination.get(), *source, 256, 0));

    EXPECT_EQ(Entry(*destination, 0), WHITE);
    EXPECT_EQ(Entry(*destination, 1), (Rgb{0x00, 0x00, 0x3F}));
    EXPECT_EQ(Entry(*destination, 8), (Rgb{0x00, 0x0F, 0x00}));
    for (int i = 1; i < 256; i++) EXPECT_EQ(Entry(*destination, i), FillerEntry(i)) << i;
    EXPECT_EQ(PlaneBytesOf(*destination, 0), Bytes(6, 0));
}

// Pure blue has key 7. The filler index 7 takes key 7 again, which makes its count positive,
// so index 8 chooses the blue bin a second time and the pixels end on index 8.
TEST(Quantize, AllBlueImageRevivesItsBin)
{
    const Rgb blue = {0x00, 0x00, 0xFF};
    OwnedImage source, destination;
    FillRgb(source.get(), 5, 3, std::vector<Rgb>(15, blue));
    ASSERT_TRUE(Quantize(destination.get(), *source, 256, 0));

    EXPECT_EQ(Entry(*destination, 0), blue);
    EXPECT_EQ(Entry(*destination, 7), blue);
    EXPECT_EQ(Entry(*destination, 8), blue);
    for (int i = 1; i < 7; i++) EXPECT_EQ(Entry(*destination, i), FillerEntry(i)) << i;
    for (int i = 9; i < 256; i++) EXPECT_EQ(Entry(*destination, i), FillerEntry(i)) << i;
    EXPECT_EQ(PlaneBytesOf(*destination, 0), Bytes(15, 8));
}

// Entries below the chosen range are black, entries above it white.
TEST(Quantize, FirstIndexShiftsTheChosenRange)
{
    const Rgb orange = {0xE0, 0x80, 0x20};
    const Rgb teal = {0x20, 0x90, 0x90};
    OwnedImage source, destination;
    FillRgb(source.get(), 3, 1, {teal, orange, orange});
    // A destination that already holds a palette image of this size keeps its buffers, so
    // every entry must be written, the black ones included.
    *destination = MakeImage(3, 1, IMAGE_PALETTE, PatternValue);
    ASSERT_TRUE(destination->allocated);
    ASSERT_TRUE(Quantize(destination.get(), *source, 224, 16));

    for (int i = 0; i < 16; i++) EXPECT_EQ(Entry(*destination, i), BLACK) << i;
    EXPECT_EQ(Entry(*destination, 16), (Rgb{0xEF, 0x87, 0x3F}));
    EXPECT_EQ(Entry(*destination, 17), (Rgb{0x2F, 0x97, 0x9F}));
    for (int i = 18; i < 240; i++) EXPECT_EQ(Entry(*destination, i), FillerEntry(i)) << i;
    for (int i = 240; i < 256; i++) EXPECT_EQ(Entry(*destination, i), WHITE) << i;
    EXPECT_EQ(PlaneBytesOf(*destination, 0), (Bytes{17, 16, 16}));
}

TEST(Quantize, ReportsItsMilestones)
{
    OwnedImage source, destination;
    FillRgb(source.get(), 2, 2, {WHITE, BLACK, BLACK, WHITE});
    std::vector<std::string> progress;
    ASSERT_TRUE(Quantize(destination.get(), *source, 256, 0, &progress));
    EXPECT_EQ(progress,
              (std::vector<std::string>{"1%", "5%", "25%", "40%", "80%", "95%", "Idle"}));
}

// A destination that cannot be allocated fails after the first milestone and ends Idle.
TEST(Quantize, DestinationAllocationFailure)
{
    Image source = {};
    source.loaded = IMG_OK;
    source.kind = IMAGE_RGB;
    source.width = 1 << 30;   // 2^60 bytes: beyond any memory limit
    source.height = 1 << 30;
    Image destination = {};
    std::vector<std::string> progress;
    EXPECT_FALSE(Quantize(&destination, source, 256, 0, &progress));
    EXPECT_FALSE(destination.allocated);
    EXPECT_EQ(progress, (std::vector<std::string>{"1%", "Idle"}));
}

struct RejectCase {
    const char* name;
    int32_t kind;
    int32_t loaded;
    int32_t colourCount;
    int32_t firstIndex;
};

const RejectCase kRejectCases[] = {
    {"colour_count_0", IMAGE_RGB, IMG_OK, 0, 0},
    {"colour_count_257", IMAGE_RGB, IMG_OK, 257, 0},
    {"first_index_negative", IMAGE_RGB, IMG_OK, 16, -1},
    {"range_ends_past_256", IMAGE_RGB, IMG_OK, 100, 200},
    {"range_ends_at_257", IMAGE_RGB, IMG_OK, 1, 256},
    {"palette_source", IMAGE_PALETTE, IMG_OK, 256, 0},
    {"gray_source", IMAGE_GRAY, IMG_OK, 256, 0},
    {"source_not_loaded", IMAGE_RGB, 0, 256, 0},
};

// Shows a row by its name in test output.
void PrintTo(const RejectCase& row, std::ostream* os) { *os << row.name; }

class QuantizeRejects : public testing::TestWithParam<RejectCase> {};

// Refused arguments leave the destination as it was and show no progress.
TEST_P(QuantizeRejects, LeavesDestinationUntouched)
{
    const RejectCase& c = GetParam();
    OwnedImage source(MakeImage(3, 2, c.kind, PatternValue));
    ASSERT_TRUE(source->allocated);
    source->loaded = c.loaded;
    OwnedImage destination(MakeImage(2, 2, IMAGE_GRAY, PatternValue));
    ASSERT_TRUE(destination->allocated);
    const Image before = *destination;
    const Bytes pixelsBefore = PlaneBytesOf(*destination, 0);

    std::vector<std::string> progress;
    EXPECT_FALSE(Quantize(destination.get(), *source, c.colourCount, c.firstIndex, &progress));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(destination->allocated, before.allocated);
    EXPECT_EQ(destination->loaded, before.loaded);
    EXPECT_EQ(destination->kind, IMAGE_GRAY);
    EXPECT_EQ(destination->width, 2);
    EXPECT_EQ(destination->height, 2);
    EXPECT_EQ(destination->plane0, before.plane0);
    EXPECT_EQ(PlaneBytesOf(*destination, 0), pixelsBefore);
}

INSTANTIATE_TEST_SUITE_P(Arguments, QuantizeRejects, testing::ValuesIn(kRejectCases),
                         [](const testing::TestParamInfo<RejectCase>& row) {
                             return std::string(row.param.name);
                         });

// The widest accepted range still works: 256 colours from index 0 with more populated bins
// than entries leaves no white entries, and every pixel of a chosen bin keeps its own entry.
TEST(Quantize, MoreBinsThanEntries)
{
    std::vector<Rgb> pixels;
    for (int red = 0; red < 16; red++)   // 16 x 32 = 512 bins of one pixel each, and a
        for (int green = 0; green < 32; green++)   // second pixel for (0xF0, 0xF8, 0)
            pixels.push_back(Rgb{static_cast<uint8_t>(red * 16), static_cast<uint8_t>(green * 8), 0});
    pixels.push_back(Rgb{0xF0, 0xF8, 0x00});
    OwnedImage source, destination;
    FillRgb(source.get(), static_cast<int32_t>(pixels.size()), 1, pixels);
    ASSERT_TRUE(Quantize(destination.get(), *source, 256, 0));

    // The most popular bin first, then the bins of one pixel by key until the entries run out:
    // red 0 to 7 with every green, except the last one, (0x70, 0xF8, 0).
    EXPECT_EQ(Entry(*destination, 0), (Rgb{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(Entry(*destination, 1), BLACK);
    EXPECT_EQ(Entry(*destination, 2), (Rgb{0x00, 0x0F, 0x00}));
    EXPECT_EQ(Entry(*destination, 255), (Rgb{0x7F, 0xF7, 0x00}));
    const uint8_t* indices = destination->plane0;
    EXPECT_EQ(indices[0], 1);              // (0, 0, 0)
    EXPECT_EQ(indices[7 * 32 + 30], 255);  // (0x70, 0xF0, 0): chosen last
    EXPECT_EQ(indices[7 * 32 + 31], 255);  // (0x70, 0xF8, 0): 1 from entry 255, 256 from entry 0
    EXPECT_EQ(indices[15 * 32], 225);      // (0xF0, 0, 0): 256 from (0x70, 0, 0), 961 from entry 0
    EXPECT_EQ(indices[512], 0);            // the second pixel of the most popular bin
}

}  // namespace
