// labels: unit;formats
// TGA and TIFF store every image as 24-bit colour: saving and loading gives the RGB planes
// back, and gray and palette images come back as the colours they showed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "formats/format_table.h"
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
    Image source = MakeImage(c.width, c.height, c.kind, PatternValue);
    ASSERT_TRUE(source.allocated);
    TempDir dir;
    const std::string path = dir.Path(c.file);
    ASSERT_TRUE(SaveImage(path.c_str(), source));
    Image loaded = {};
    ASSERT_TRUE(LoadImage(path.c_str(), &loaded, 0, 0));
    EXPECT_EQ(loaded.kind, IMAGE_RGB);
    ASSERT_EQ(loaded.width, c.width);
    ASSERT_EQ(loaded.height, c.height);
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        Bytes expected;
        if (c.kind == IMAGE_RGB) {
            expected = PlaneBytesOf(source, p);
        } else {
            for (uint8_t v : PlaneBytesOf(source, 0))
                expected.push_back(c.kind == IMAGE_GRAY ? v : source.palette[3 * v + p]);
        }
        EXPECT_EQ(PlaneBytesOf(loaded, p), expected);
    }
    FreeImage(&loaded);
    FreeImage(&source);
}

INSTANTIATE_TEST_SUITE_P(Formats, TrueColourRoundTrip, testing::ValuesIn(kRoundTripCases),
                         [](const testing::TestParamInfo<RoundTripCase>& row) { return row.param.name; });

}  // namespace
