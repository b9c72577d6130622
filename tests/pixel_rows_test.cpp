// labels: unit
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/pixel_rows.h"
#include "image/job.h"
#include "test_support.h"

namespace {

// The interleaved bytes that pixel (x, y) of the pattern image has in the order.
Bytes ExpectedPixel(const Image& image, int x, int y, PixelOrder order)
{
    // Planes are stored row after row with no padding, so pixel (x, y) sits at y * width + x in
    // every plane; x 2, y 1 in a 5-wide image is byte 7.
    const size_t at = static_cast<size_t>(y) * image.width + x;
    uint8_t r, g, b;
    if (image.kind == IMAGE_RGB) {
        r = image.plane0[at];
        g = image.plane1[at];
        b = image.plane2[at];
    } else if (image.kind == IMAGE_GRAY) {
        r = g = b = image.plane0[at];
    } else {
        // A palette entry is three bytes, R, G and B, found at three times the index that plane0
        // holds.
        const uint8_t* entry = image.palette + 3 * image.plane0[at];
        r = entry[0];
        g = entry[1];
        b = entry[2];
    }
    uint8_t a = 255;
    // Opacity is 255 when the record has no transparency, which is what the _opaque cases expect;
    // a palette record takes it per index from paletteAlpha, the other kinds from the alpha plane
    // at the same offset.
    if (image.transparent) a = image.kind == IMAGE_PALETTE ? image.paletteAlpha[image.plane0[at]] : image.alpha[at];
    // The single order is plane0's byte as stored, so a palette pixel stays its index and is not
    // looked up.
    if (order == PIXELS_SINGLE) return Bytes{image.plane0[at]};
    if (order == PIXELS_RGBA) return Bytes{r, g, b, a};
    if (order == PIXELS_GRAY_ALPHA) return Bytes{r, a};
    // Any order not matched above is written blue first.
    return order == PIXELS_RGB ? Bytes{r, g, b} : Bytes{b, g, r};
}

struct JoinCase {
    const char* name;
    int32_t kind;
    PixelOrder order;
    bool alpha;   // the record holds opacities
};

// Each kind is joined into each order listed for it; pairs named _opaque have no alpha in the
// record and must produce 255 for it.
const JoinCase kJoinCases[] = {
    {"rgb_as_rgb", IMAGE_RGB, PIXELS_RGB, false},
    {"rgb_as_bgr", IMAGE_RGB, PIXELS_BGR, false},
    {"gray_as_rgb", IMAGE_GRAY, PIXELS_RGB, false},
    {"gray_as_bgr", IMAGE_GRAY, PIXELS_BGR, false},
    {"gray_as_single", IMAGE_GRAY, PIXELS_SINGLE, false},
    {"palette_as_rgb", IMAGE_PALETTE, PIXELS_RGB, false},
    {"palette_as_bgr", IMAGE_PALETTE, PIXELS_BGR, false},
    {"palette_as_single", IMAGE_PALETTE, PIXELS_SINGLE, false},
    {"rgb_alpha_as_rgba", IMAGE_RGB, PIXELS_RGBA, true},
    {"rgb_as_rgba_opaque", IMAGE_RGB, PIXELS_RGBA, false},
    {"gray_alpha_as_gray_alpha", IMAGE_GRAY, PIXELS_GRAY_ALPHA, true},
    {"gray_as_gray_alpha_opaque", IMAGE_GRAY, PIXELS_GRAY_ALPHA, false},
    {"gray_alpha_as_rgba", IMAGE_GRAY, PIXELS_RGBA, true},
    {"palette_alpha_as_rgba", IMAGE_PALETTE, PIXELS_RGBA, true},
    {"palette_as_rgba_opaque", IMAGE_PALETTE, PIXELS_RGBA, false},
};

class JoinRows : public ::testing::TestWithParam<JoinCase> {};

// Widths around the vector lengths, so the vectorised body and its tail both run.
TEST_P(JoinRows, JoinGivesEachPixelInOrderAndSplitTakesItBack)
{
    const JoinCase& c = GetParam();
    for (int32_t width : {1, 5, 31, 67}) {
        SCOPED_TRACE(width);
        OwnedImage image(MakePicture(width, 3, c.kind, c.alpha, PatternValue));
        const size_t pixelBytes = static_cast<size_t>(PixelBytes(c.order));
        for (int32_t y = 0; y < 3; y++) {
            // For width 5 in RGBA the row is 20 bytes with the guard at index 20, so a JoinRow
            // that writes past its pixels fails the comparison.
            Bytes row(pixelBytes * width + 1, 0xEE);   // one guard byte
            JoinRow(*image, y, c.order, row.data());
            Bytes expected;
            for (int x = 0; x < width; x++) PutBytes(&expected, ExpectedPixel(*image, x, y, c.order));
            expected.push_back(0xEE);
            ASSERT_EQ(row, expected);
            // The round trip through SplitRow is checked only where the order carries what the
            // record stores: the single order, RGB records in RGB or BGR, and alpha records in
            // RGBA or gray-alpha; gray or palette expanded to colour, and RGBA from opaque RGB,
            // are joined but not split back.
            const bool splits = c.order == PIXELS_SINGLE || (c.kind == IMAGE_RGB && c.order != PIXELS_RGBA) ||
                                (c.alpha && c.kind == IMAGE_RGB) || (c.alpha && c.order == PIXELS_GRAY_ALPHA);
            if (splits) {
                // The copy starts zero-filled, so any byte that SplitRow leaves unwritten shows up
                // as a mismatch.
                OwnedImage copy(MakePicture(width, 3, c.kind, c.alpha, [](int, int, int) -> uint8_t { return 0; }));
                // All width pixels of the joined row go back into row y of the copy, starting at x
                // 0.
                SplitRow(row.data(), c.order, *copy, y, 0, static_cast<size_t>(width));
                for (int k = 0; k < StoredPlaneCount(*copy); k++) {
                    const uint8_t* want = ImagePlane(*image, k) + static_cast<size_t>(y) * width;
                    const uint8_t* got = ImagePlane(*copy, k) + static_cast<size_t>(y) * width;
                    ASSERT_EQ(Bytes(got, got + width), Bytes(want, want + width)) << "plane " << k;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, JoinRows, ::testing::ValuesIn(kJoinCases), RowName<JoinCase>);

TEST(PlaneAccess, CountsAndPlanesPerKind)
{
    OwnedImage rgb(MakeImage(2, 2, IMAGE_RGB, PatternValue));
    OwnedImage gray(MakeImage(2, 2, IMAGE_GRAY, PatternValue));
    OwnedImage palette(MakeImage(2, 2, IMAGE_PALETTE, PatternValue));
    EXPECT_EQ(PlaneCount(IMAGE_RGB), 3);
    EXPECT_EQ(PlaneCount(IMAGE_GRAY), 1);
    EXPECT_EQ(PlaneCount(IMAGE_PALETTE), 1);
    // A kind that is not known counts zero planes.
    EXPECT_EQ(PlaneCount(0x1234), 0);
    EXPECT_EQ(ImagePlane(*rgb, 0), rgb->plane0);
    EXPECT_EQ(ImagePlane(*rgb, 1), rgb->plane1);
    EXPECT_EQ(ImagePlane(*rgb, 2), rgb->plane2);
    // Indices past the last plane, and negative ones, give null rather than some other plane's
    // pointer.
    EXPECT_EQ(ImagePlane(*rgb, 3), nullptr);
    EXPECT_EQ(ImagePlane(*rgb, -1), nullptr);
    EXPECT_EQ(ImagePlane(*gray, 0), gray->plane0);
    EXPECT_EQ(ImagePlane(*gray, 1), nullptr);
    EXPECT_EQ(ImagePlane(*palette, 1), nullptr);
}

// A file of stored rows for a width x height RGB pattern in the layout.
Bytes StoredRows(const Image& image, const RowLayout& layout)
{
    // The reference file holds height stored rows; stored row s is image row height-1-s when
    // bottomUp, and its pixels run from the right edge when rightToLeft.
    Bytes file;
    for (int32_t s = 0; s < image.height; s++) {
        const int32_t y = layout.bottomUp ? image.height - 1 - s : s;
        Bytes row;
        for (int32_t i = 0; i < image.width; i++) {
            const int32_t x = layout.rightToLeft ? image.width - 1 - i : i;
            PutBytes(&row, ExpectedPixel(image, x, y, layout.order));
        }
        // Padding bytes are zero; for 7 BGR pixels the 21 bytes grow to 24.
        row.resize(layout.rowBytes, 0);
        PutBytes(&file, row);
    }
    return file;
}

struct LayoutCase {
    const char* name;
    int32_t kind;
    int32_t width;
    RowLayout layout;
    bool alpha;   // the record holds an alpha plane
};

// Rows of 7 pixels padded as BMP pads them, and a row longer than the loop's block.
const LayoutCase kLayoutCases[] = {
    {"bgr_bottom_up_padded", IMAGE_RGB, 7, {PIXELS_BGR, 24, 1, 0}, false},
    {"bgr_top_down", IMAGE_RGB, 7, {PIXELS_BGR, 21, 0, 0}, false},
    {"bgr_right_to_left", IMAGE_RGB, 7, {PIXELS_BGR, 21, 0, 1}, false},
    {"bgr_bottom_up_right_to_left", IMAGE_RGB, 7, {PIXELS_BGR, 21, 1, 1}, false},
    {"rgb_top_down", IMAGE_RGB, 7, {PIXELS_RGB, 21, 0, 0}, false},
    {"single_padded", IMAGE_PALETTE, 7, {PIXELS_SINGLE, 8, 1, 0}, false},
    {"rgb_row_longer_than_a_block", IMAGE_RGB, 30001, {PIXELS_RGB, 90004, 0, 0}, false},
    {"rgba_bottom_up_right_to_left", IMAGE_RGB, 7, {PIXELS_RGBA, 28, 1, 1}, true},
    {"gray_alpha_padded", IMAGE_GRAY, 7, {PIXELS_GRAY_ALPHA, 16, 0, 0}, true},
    {"rgba_row_longer_than_a_block", IMAGE_RGB, 30001, {PIXELS_RGBA, 120004, 0, 0}, true},
};

class ImageRows : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ImageRows, WriteGivesTheStoredRowsAndReadTakesThemBack)
{
    const LayoutCase& c = GetParam();
    OwnedImage image(MakePicture(c.width, 3, c.kind, c.alpha, PatternValue));
    // The expected bytes are built pixel by pixel with ExpectedPixel, not with JoinRow, so the
    // writer is compared against a separately built layout.
    Bytes expected = StoredRows(*image, c.layout);
    TempDir dir;
    const std::string path = dir.Path("rows");
    FILE* out = OpenFile(path, "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(WriteImageRows(TestJob(), out, *image, c.layout));
    ASSERT_EQ(fclose(out), 0);
    ASSERT_EQ(ReadFileBytes(path), expected);

    OwnedImage back(MakePicture(c.width, 3, c.kind, c.alpha, [](int, int, int) -> uint8_t { return 0; }));
    // The reader is fed the reference bytes, which the assertion above showed equal to the written
    // file.
    FILE* in = OpenBytes(&expected);
    ASSERT_NE(in, nullptr);
    // All three rows, from row 0, are read into a zeroed record; each stored plane must then match
    // the source.
    EXPECT_EQ(ReadImageRows(TestJob(), in, *back, c.layout, 0, 3), ROWS_COMPLETE);
    fclose(in);
    for (int k = 0; k < StoredPlaneCount(*image); k++)
        EXPECT_EQ(PlaneBytesOf(*back, k), PlaneBytesOf(*image, k)) << "plane " << k;
}

// Cut the stored rows at every length (at a few lengths for the long row): the rows and the
// pixels before the cut come back, a partly read pixel keeps its bytes with the rest 0, and
// everything after it stays 0.
TEST_P(ImageRows, AFileCutShortFillsWhatItReachesAndNothingMore)
{
    const LayoutCase& c = GetParam();
    OwnedImage image(MakePicture(c.width, 3, c.kind, c.alpha, PatternValue));
    const Bytes whole = StoredRows(*image, c.layout);
    // pixelBytes fixes where each pixel of a stored row begins when the expected record is built.
    const size_t pixelBytes = static_cast<size_t>(PixelBytes(c.layout.order));
    std::vector<size_t> cuts;
    if (whole.size() < 200) {
        for (size_t cut = 0; cut < whole.size(); cut++) cuts.push_back(cut);
    } else {
        // For the long rows only chosen lengths are cut, the last one byte short of the whole
        // file; with the 90004-byte RGB rows, a cut at 90004 ends the first stored row exactly.
        cuts = {0, 1, 65537, 65538, 65539, 65543, 65544, 65545, 90004, 90004 + 65539, whole.size() - 1};
    }
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        // What a careful reader makes of the first `cut` bytes, built pixel by pixel.
        OwnedImage expected(MakePicture(c.width, 3, c.kind, c.alpha, [](int, int, int) -> uint8_t { return 0; }));
        for (int32_t s = 0; s < 3; s++) {
            // The pattern image has 3 rows, so bottom-up stored row s is image row 2-s.
            const int32_t y = c.layout.bottomUp ? 2 - s : s;
            for (int32_t i = 0; i < c.width; i++) {
                // Padding bytes belong to no pixel; once a pixel starts at or past the cut, the
                // rest of this stored row and every later row are unread.
                const size_t at = s * c.layout.rowBytes + i * pixelBytes;
                if (at >= cut) break;
                Bytes pixel(whole.begin() + at, whole.begin() + at + pixelBytes);
                // For RGB with the cut one byte into a pixel, byte 0 is kept and bytes 1 and 2
                // become 0; a cut past the pixel's end leaves it whole.
                for (size_t b = cut - at; b < pixelBytes; b++) pixel[b] = 0;   // past the cut
                const int32_t x = c.layout.rightToLeft ? c.width - 1 - i : i;
                // Each layout case pairs kind and order in a way the JoinRows round trip checks,
                // so SplitRow is relied on here to place the single pixel at x.
                SplitRow(pixel.data(), c.layout.order, *expected, y, static_cast<size_t>(x), 1);
            }
        }
        Bytes part(whole.begin(), whole.begin() + cut);
        OwnedImage got(MakePicture(c.width, 3, c.kind, c.alpha, [](int, int, int) -> uint8_t { return 0; }));
        FILE* in = OpenBytes(&part);
        ASSERT_NE(in, nullptr);
        // Every cut is shorter than the whole file, so even a cut at 0 must report ROWS_ENDED
        // rather than ROWS_FAILED.
        EXPECT_EQ(ReadImageRows(TestJob(), in, *got, c.layout, 0, 3), ROWS_ENDED);
        fclose(in);
        for (int k = 0; k < StoredPlaneCount(*got); k++)
            ASSERT_EQ(PlaneBytesOf(*got, k), PlaneBytesOf(*expected, k)) << "plane " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImageRows, ::testing::ValuesIn(kLayoutCases),
                         RowName<LayoutCase>);

TEST(ImageRowsProgress, EachStoredRowReportsItsShareFromTheFirstRowAskedFor)
{
    OwnedImage image(MakeImage(2, 4, IMAGE_GRAY, PatternValue));
    // Rows of two 1-byte pixels with no padding; the file holds four such rows, all bytes 7, of
    // which only three are read.
    const RowLayout layout = {PIXELS_SINGLE, 2, 0, 0};
    Bytes file(8, 7);
    FILE* in = OpenBytes(&file);
    ASSERT_NE(in, nullptr);
    ProgressLog log;
    // Three rows from row 1 of a 4-row image report 1/4, 2/4 and 3/4 of the height, 25, 50 and 75,
    // so row 1 reports 25 rather than 50.
    EXPECT_EQ(ReadImageRows(TestJob(), in, *image, layout, 1, 3), ROWS_COMPLETE);   // a strip from row 1
    fclose(in);
    EXPECT_EQ(log.values(), (std::vector<int>{25, 50, 75}));
}

TEST(ImageRows, ALayoutTooShortForThePixelsIsRefused)
{
    OwnedImage image(MakeImage(5, 1, IMAGE_RGB, PatternValue));
    const RowLayout layout = {PIXELS_RGB, 14, 0, 0};   // 15 bytes of pixels
    // The file holds the 15 bytes the pixels need, so the refusal comes from the layout and not
    // from missing data.
    Bytes file(15, 1);
    FILE* in = OpenBytes(&file);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadImageRows(TestJob(), in, *image, layout, 0, 1), ROWS_FAILED);
    fclose(in);
    FILE* out = OpenScratchFile();
    ASSERT_NE(out, nullptr);
    // Writing refuses the same layout, before any row is produced.
    EXPECT_FALSE(WriteImageRows(TestJob(), out, *image, layout));
    fclose(out);
}

}  // namespace
