// labels: unit;formats
// TGA and TIFF, the two formats that store every image as 24-bit colour: saving and loading
// gives the RGB planes back, and gray and palette images come back as the colours they showed.
// The behaviours the two share (true-colour pixels from gray and palette images, refusals,
// failed writes, missing files) are tested here once for both.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "formats/format_table.h"
#include "formats/tga.h"
#include "formats/tiff.h"
#include "test_support.h"

namespace {

struct RoundTripCase {
    const char* name;
    const char* file;   // the extension picks the format
    int32_t kind;
    int32_t width;
    int32_t height;
};

const RoundTripCase kRoundTripCases[] = {
    {"tga_rgb_5x3", "trip.tga", IMAGE_RGB, 5, 3},         {"tga_rgb_1x1", "trip.tga", IMAGE_RGB, 1, 1},
    {"tga_rgb_1x7", "trip.tga", IMAGE_RGB, 1, 7},         {"tga_gray_4x3", "trip.tga", IMAGE_GRAY, 4, 3},
    {"tga_palette_3x5", "trip.tga", IMAGE_PALETTE, 3, 5}, {"tif_rgb_5x3", "trip.tif", IMAGE_RGB, 5, 3},
    {"tif_rgb_1x1", "trip.tif", IMAGE_RGB, 1, 1},         {"tif_rgb_7x1", "trip.tif", IMAGE_RGB, 7, 1},
    {"tif_gray_4x3", "trip.tif", IMAGE_GRAY, 4, 3},       {"tif_palette_3x5", "trip.tif", IMAGE_PALETTE, 3, 5},
    {"tif_rgb_65636x1", "trip.tif", IMAGE_RGB, 65636, 1}, {"tif_rgb_3x65537", "trip.tif", IMAGE_RGB, 3, 65537},
};

// Shows a row by its name in test output.
void PrintTo(const RoundTripCase& row, std::ostream* os) { *os << row.name; }

class TrueColourRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(TrueColourRoundTrip, LoadsWhatWasSaved)
{
    const RoundTripCase& c = GetParam();
    OwnedImage source(MakeImage(c.width, c.height, c.kind, PatternValue));
    ASSERT_TRUE(source->allocated);
    TempDir dir;
    const std::string path = dir.Path(c.file);
    ASSERT_TRUE(SaveImage(TestJob(), path.c_str(), *source));
    OwnedImage loaded;
    ASSERT_TRUE(LoadImage(TestJob(), path.c_str(), loaded.get(), 0, 0));
    EXPECT_EQ(loaded->kind, IMAGE_RGB);
    ASSERT_EQ(loaded->width, c.width);
    ASSERT_EQ(loaded->height, c.height);
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        Bytes expected;
        if (c.kind == IMAGE_RGB) {
            expected = PlaneBytesOf(*source, p);
        } else {
            for (uint8_t v : PlaneBytesOf(*source, 0))
                expected.push_back(c.kind == IMAGE_GRAY ? v : source->palette[3 * v + p]);
        }
        EXPECT_EQ(PlaneBytesOf(*loaded, p), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TrueColourRoundTrip, testing::ValuesIn(kRoundTripCases),
                         RowName<RoundTripCase>);

// ---- What the two writers share ---------------------------------------------------------

typedef int (*Saver)(Job* job, const char* fileName, Image image);

// A writer and how its files lay out the pixels.
struct WriterCase {
    const char* name;
    const char* file;
    Saver save;
    size_t headerBytes;   // bytes before the first pixel
    bool blueFirst;       // pixels stored blue, green, red
};

const WriterCase kWriterCases[] = {
    {"tga", "out.tga", SaveTGA, 18, true},
    {"tif", "out.tif", SaveTIF, 180, false},
};

// Shows a row by its name in test output.
void PrintTo(const WriterCase& row, std::ostream* os) { *os << row.name; }

class TrueColourWrite : public testing::TestWithParam<WriterCase> {};

// Gray levels repeat in all three channels and palette indices expand through the palette;
// the header is the one an RGB image of the same size gets.
TEST_P(TrueColourWrite, GrayAndPalettePixelsBecomeTrueColour)
{
    const WriterCase& c = GetParam();
    OwnedImage gray;
    ASSERT_TRUE(AllocImage(TestBudget(), gray.get(), 2, 1, IMAGE_GRAY));
    gray->plane0[0] = 7;
    gray->plane0[1] = 200;
    gray->loaded = IMG_OK;

    OwnedImage palette;
    ASSERT_TRUE(AllocImage(TestBudget(), palette.get(), 2, 1, IMAGE_PALETTE));
    palette->plane0[0] = 5;
    palette->plane0[1] = 255;
    const uint8_t entry5[] = {10, 20, 30}, entry255[] = {1, 2, 3};
    memcpy(palette->palette + 15, entry5, 3);
    memcpy(palette->palette + 765, entry255, 3);
    palette->loaded = IMG_OK;

    OwnedImage rgb(MakeImage(2, 1, IMAGE_RGB, PatternValue));
    ASSERT_TRUE(rgb->allocated);

    TempDir dir;
    ASSERT_TRUE(c.save(TestJob(), dir.Path("gray").c_str(), *gray));
    ASSERT_TRUE(c.save(TestJob(), dir.Path("palette").c_str(), *palette));
    ASSERT_TRUE(c.save(TestJob(), dir.Path("rgb").c_str(), *rgb));
    const Bytes grayFile = ReadFileBytes(dir.Path("gray"));
    const Bytes paletteFile = ReadFileBytes(dir.Path("palette"));
    const Bytes rgbFile = ReadFileBytes(dir.Path("rgb"));
    ASSERT_EQ(grayFile.size(), c.headerBytes + 6);
    ASSERT_EQ(paletteFile.size(), c.headerBytes + 6);
    ASSERT_EQ(rgbFile.size(), c.headerBytes + 6);
    const Bytes header(rgbFile.begin(), rgbFile.begin() + static_cast<long>(c.headerBytes));
    EXPECT_EQ(Bytes(grayFile.begin(), grayFile.begin() + static_cast<long>(c.headerBytes)), header);
    EXPECT_EQ(Bytes(paletteFile.begin(), paletteFile.begin() + static_cast<long>(c.headerBytes)), header);
    const Bytes paletteRGB = c.blueFirst ? Bytes{30, 20, 10, 3, 2, 1} : Bytes{10, 20, 30, 1, 2, 3};
    EXPECT_EQ(Bytes(grayFile.begin() + static_cast<long>(c.headerBytes), grayFile.end()),
              (Bytes{7, 7, 7, 200, 200, 200}));
    EXPECT_EQ(Bytes(paletteFile.begin() + static_cast<long>(c.headerBytes), paletteFile.end()), paletteRGB);
}

// Progress: each row reports its share of the height before it is written or read, and a
// finished write or read reports idle.
TEST_P(TrueColourWrite, ReportsEachRowThenIdle)
{
    const WriterCase& c = GetParam();
    OwnedImage image(MakeImage(4, 3, IMAGE_PALETTE, PatternValue));
    ASSERT_TRUE(image->allocated);
    const std::vector<int> rows = {0, 33, 66, 0};
    TempDir dir;
    {
        ProgressLog log;
        ASSERT_TRUE(c.save(TestJob(), dir.Path(c.file).c_str(), *image));
        EXPECT_EQ(log.values(), rows);
    }
    ProgressLog log;
    OwnedImage loaded;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path(c.file).c_str(), loaded.get(), 0, 0));
    EXPECT_EQ(log.values(), rows);
}

INSTANTIATE_TEST_SUITE_P(Formats, TrueColourWrite, testing::ValuesIn(kWriterCases), RowName<WriterCase>);

// Images the header cannot describe are refused before any file is made; an existing file
// of that name keeps its contents.
struct RefusedCase {
    const char* name;
    const char* file;
    Saver save;
    int32_t width;
    int32_t height;
    bool loaded;
};

const RefusedCase kRefusedCases[] = {
    {"tga_too_wide", "out.tga", SaveTGA, 65536, 1, true},
    {"tga_too_tall", "out.tga", SaveTGA, 1, 65536, true},
};

// Shows a row by its name in test output.
void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }

class TrueColourRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(TrueColourRefused, LeavesNoFileBehind)
{
    const RefusedCase& c = GetParam();
    OwnedImage image(MakeImage(c.width, c.height, IMAGE_GRAY, PatternValue));
    ASSERT_TRUE(image->allocated);
    if (!c.loaded) image->loaded = 0;
    TempDir dir;
    EXPECT_FALSE(c.save(TestJob(), dir.Path(std::string("new_") + c.file).c_str(), *image));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});

    const Bytes old = {'o', 'l', 'd'};
    WriteFileBytes(dir.Path(c.file), old);
    EXPECT_FALSE(c.save(TestJob(), dir.Path(c.file).c_str(), *image));
    EXPECT_EQ(ReadFileBytes(dir.Path(c.file)), old);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(Formats, TrueColourRefused, testing::ValuesIn(kRefusedCases), RowName<RefusedCase>);

}  // namespace
