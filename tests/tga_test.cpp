// labels: unit;formats
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "formats/image_file.h"
#include "formats/tga.h"
#include "formats/tga_internal.h"
#include "test_support.h"

namespace {

// The header fields of a fixture file, in file order.
struct TGAFields {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 2;
    uint16_t mapFirstEntry = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t width = 3;
    uint16_t height = 2;
    uint8_t pixelBits = 24;
    uint8_t descriptor = 0x20;
};

Bytes TGAHeaderBytes(const TGAFields& f)
{
    Bytes bytes = {f.idLength, f.colorMapType, f.imageType};
    PutLE16(&bytes, f.mapFirstEntry);
    PutLE16(&bytes, f.mapLength);
    bytes.push_back(f.mapEntryBits);
    PutLE16(&bytes, 0);   // x origin
    PutLE16(&bytes, 0);   // y origin
    PutLE16(&bytes, f.width);
    PutLE16(&bytes, f.height);
    bytes.push_back(f.pixelBits);
    bytes.push_back(f.descriptor);
    return bytes;
}

// The picture's rows as stored: blue, green, red per pixel, top row first or bottom row first,
// each row from the left or from the right.
Bytes PictureRows(bool topDown, bool rightToLeft = false)
{
    Bytes bytes;
    for (int r = 0; r < 2; r++) {
        const int y = topDown ? r : 1 - r;
        for (int c = 0; c < 3; c++) {
            const int x = rightToLeft ? 2 - c : c;
            bytes.push_back(TEST_PICTURE[y][x][2]);
            bytes.push_back(TEST_PICTURE[y][x][1]);
            bytes.push_back(TEST_PICTURE[y][x][0]);
        }
    }
    return bytes;
}

// ---- Reading --------------------------------------------------------------------------

// Files as other programs write them: whatever comes between the header and the pixels is
// skipped, and the descriptor decides the row order. Every row stores the same picture.
struct LayoutCase {
    const char* name;
    uint8_t idLength;
    uint8_t colorMapType;
    uint16_t mapLength;
    uint8_t mapEntryBits;
    uint8_t descriptor;
    size_t gapBytes;   // bytes of ID and colour map before the pixels
};

const LayoutCase kLayoutCases[] = {
    {"top_left", 0, 0, 0, 0, 0x20, 0},
    {"bottom_left", 0, 0, 0, 0, 0x00, 0},
    {"bottom_left_with_alpha_bits", 0, 0, 0, 0, 0x08, 0},
    {"image_id", 7, 0, 0, 0, 0x20, 7},
    {"image_id_bottom_left", 255, 0, 0, 0, 0x00, 255},
    {"colour_map_24_bit", 0, 1, 4, 24, 0x20, 12},
    {"colour_map_15_bit", 0, 1, 5, 15, 0x00, 10},
    {"colour_map_and_id", 3, 1, 2, 32, 0x20, 3 + 8},
    {"map_fields_without_map", 0, 0, 9, 24, 0x20, 0},
};

// Shows a row by its name in test output.
void PrintTo(const LayoutCase& row, std::ostream* os) { *os << row.name; }

class TGALayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(TGALayout, LoadsThePictureTheRightWayUp)
{
    const LayoutCase& c = GetParam();
    TGAFields f;
    f.idLength = c.idLength;
    f.colorMapType = c.colorMapType;
    f.mapLength = c.mapLength;
    f.mapEntryBits = c.mapEntryBits;
    f.descriptor = c.descriptor;
    Bytes bytes = TGAHeaderBytes(f);
    for (size_t i = 0; i < c.gapBytes; i++) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
    PutBytes(&bytes, PictureRows((c.descriptor & 0x20) != 0));

    OwnedImage image;
    EXPECT_TRUE(ReadFromBytes(&bytes, image.get(), ReadTGAFile));
    ExpectTestPicture(*image);
}

INSTANTIATE_TEST_SUITE_P(TGA, TGALayout, testing::ValuesIn(kLayoutCases),
                         RowName<LayoutCase>);

// The descriptor's bits 4 (rows stored right to left) and 5 (top row first) name the corner
// the stored pixels start from. A 5x3 picture stored from each corner loads the same way up.
struct OriginCase {
    const char* name;
    uint8_t descriptor;
};

const OriginCase kOriginCases[] = {
    {"bottom_left", 0x00},
    {"bottom_right", 0x10},
    {"top_left", 0x20},
    {"top_right", 0x30},
    {"bottom_right_with_alpha_bits", 0x18},
    {"top_right_with_alpha_bits", 0x38},
};

// Shows a row by its name in test output.
void PrintTo(const OriginCase& row, std::ostream* os) { *os << row.name; }

class TGAOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(TGAOrigin, LoadsThePictureUnmirrored)
{
    const OriginCase& c = GetParam();
    const int width = 5, height = 3;
    const bool rightToLeft = (c.descriptor & 0x10) != 0;
    const bool topDown = (c.descriptor & 0x20) != 0;
    TGAFields f;
    f.width = width;
    f.height = height;
    f.descriptor = c.descriptor;
    Bytes bytes = TGAHeaderBytes(f);
    for (int r = 0; r < height; r++) {
        const int y = topDown ? r : height - 1 - r;
        for (int s = 0; s < width; s++) {
            const int x = rightToLeft ? width - 1 - s : s;
            PutBytes(&bytes, {PatternValue(2, x, y), PatternValue(1, x, y), PatternValue(0, x, y)});
        }
    }

    OwnedImage image;
    ASSERT_EQ(ReadFromBytes(&bytes, image.get(), ReadTGAFile), IMG_OK);
    EXPECT_EQ(image->kind, IMAGE_RGB);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    const uint8_t* planes[3] = {image->plane0, image->plane1, image->plane2};
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                EXPECT_EQ(planes[p][y * width + x], PatternValue(p, x, y))
                    << "plane " << p << " x " << x << " y " << y;
}

INSTANTIATE_TEST_SUITE_P(TGA, TGAOrigin, testing::ValuesIn(kOriginCases), RowName<OriginCase>);

struct HeaderCase {
    const char* name;
    size_t offset;   // header byte to change
    uint8_t value;
    bool loads;
};

const HeaderCase kHeaderCases[] = {
    {"valid_24_bit", 2, 2, true},
    {"run_length_encoded", 2, 10, false},
    {"gray", 2, 3, false},
    {"colour_mapped", 2, 1, false},
    {"no_image_data", 2, 0, false},
    {"depth_32", 16, 32, false},
    {"depth_16", 16, 16, false},
    {"depth_8", 16, 8, false},
    {"zero_width", 12, 0, false},
    {"zero_height", 14, 0, false},
};

// Shows a row by its name in test output.
void PrintTo(const HeaderCase& row, std::ostream* os) { *os << row.name; }

class TGAHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(TGAHeader, DecidesWhetherTheFileLoads)
{
    const HeaderCase& c = GetParam();
    TGAFields f;
    Bytes bytes = TGAHeaderBytes(f);
    bytes[c.offset] = c.value;
    PutBytes(&bytes, PictureRows(true));
    TempDir dir;
    WriteFileBytes(dir.Path("in.tga"), bytes);

    OwnedImage image;
    const int ok = LoadTGA(TestJob(), dir.Path("in.tga").c_str(), image.get());
    EXPECT_EQ(ok != 0, c.loads);
    if (c.loads) {
        EXPECT_EQ(ok, IMG_OK);
        ExpectTestPicture(*image);
    } else {
        EXPECT_FALSE(image->allocated);   // nothing left behind
    }
}

INSTANTIATE_TEST_SUITE_P(TGA, TGAHeader, testing::ValuesIn(kHeaderCases),
                         RowName<HeaderCase>);

TEST(TGARead, LargestSizeFieldsAreReadUnsigned)
{
    TGAFields f;
    f.width = 65535;
    f.height = 1;
    Bytes bytes = TGAHeaderBytes(f);
    bytes.push_back(1);   // blue of the first pixel; the rest of the row is missing
    bytes.push_back(2);
    bytes.push_back(3);
    OwnedImage image;
    ASSERT_TRUE(ReadFromBytes(&bytes, image.get(), ReadTGAFile));
    EXPECT_EQ(image->width, 65535);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(image->plane0[0], 3);
    EXPECT_EQ(image->plane2[0], 1);
    EXPECT_EQ(image->plane0[65534], 0);
}

// A file that ends early loads; every pixel it does not supply is 0.
struct TruncatedCase {
    const char* name;
    uint8_t descriptor;
    uint8_t idLength;
    size_t pixelBytes;   // pixel bytes kept after the header and the ID
};

const TruncatedCase kTruncatedCases[] = {
    {"top_down_mid_pixel", 0x20, 0, 9 + 4},
    {"bottom_up_mid_pixel", 0x00, 0, 9 + 4},
    {"top_down_one_row", 0x20, 0, 9},
    {"top_right_mid_pixel", 0x30, 0, 9 + 4},
    {"bottom_right_mid_pixel", 0x10, 0, 9 + 4},
    {"no_pixels", 0x20, 0, 0},
    {"id_runs_past_end", 0x20, 200, 0},
};

// Shows a row by its name in test output.
void PrintTo(const TruncatedCase& row, std::ostream* os) { *os << row.name; }

class TGATruncated : public testing::TestWithParam<TruncatedCase> {};

TEST_P(TGATruncated, MissingPixelsAreZero)
{
    const TruncatedCase& c = GetParam();
    TGAFields f;
    f.descriptor = c.descriptor;
    f.idLength = c.idLength;
    Bytes bytes = TGAHeaderBytes(f);
    const size_t idKept = c.idLength > 20 ? 20 : c.idLength;
    for (size_t i = 0; i < idKept; i++) bytes.push_back(0x55);   // an ID cut short
    if (idKept == c.idLength) {
        const Bytes rows = PictureRows((c.descriptor & 0x20) != 0, (c.descriptor & 0x10) != 0);
        bytes.insert(bytes.end(), rows.begin(), rows.begin() + static_cast<long>(c.pixelBytes));
    }

    // Expected planes: the stored bytes that are present, 0 for the rest.
    const bool topDown = (c.descriptor & 0x20) != 0;
    const bool rightToLeft = (c.descriptor & 0x10) != 0;
    Bytes expected[3] = {Bytes(6, 0), Bytes(6, 0), Bytes(6, 0)};
    for (size_t i = 0; i < c.pixelBytes && idKept == c.idLength; i++) {
        const size_t stored = i / 9;
        const size_t x = rightToLeft ? 2 - (i % 9) / 3 : (i % 9) / 3;
        const int y = topDown ? static_cast<int>(stored) : 1 - static_cast<int>(stored);
        const int plane = 2 - static_cast<int>(i % 3);   // blue, green, red
        expected[plane][static_cast<size_t>(y) * 3 + x] = TEST_PICTURE[y][x][plane];
    }

    OwnedImage image;
    ASSERT_TRUE(ReadFromBytes(&bytes, image.get(), ReadTGAFile));
    EXPECT_TRUE(image->loaded);
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(PlaneBytesOf(*image, p), expected[p]);
    }
}

INSTANTIATE_TEST_SUITE_P(TGA, TGATruncated, testing::ValuesIn(kTruncatedCases),
                         RowName<TruncatedCase>);

// ---- Writing --------------------------------------------------------------------------

TEST(TGAWrite, TwoPixelImageIsHeaderAndBlueGreenRed)
{
    OwnedImage image;
    ASSERT_TRUE(AllocImage(TestBudget(), image.get(), 2, 1, IMAGE_RGB));
    const uint8_t red[] = {1, 4}, green[] = {2, 5}, blue[] = {3, 6};
    memcpy(image->plane0, red, 2);
    memcpy(image->plane1, green, 2);
    memcpy(image->plane2, blue, 2);
    image->loaded = IMG_OK;
    TempDir dir;
    ASSERT_TRUE(SaveTGA(TestJob(), dir.Path("out.tga").c_str(), *image));

    const Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 32,
                            3, 2, 1, 6, 5, 4};
    EXPECT_EQ(ReadFileBytes(dir.Path("out.tga")), expected);
}

TEST(TGAWrite, HeaderOf640By480Image)
{
    OwnedImage image(MakeImage(640, 480, IMAGE_GRAY, PatternValue));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    ASSERT_TRUE(SaveTGA(TestJob(), dir.Path("big.tga").c_str(), *image));
    const Bytes written = ReadFileBytes(dir.Path("big.tga"));
    ASSERT_EQ(written.size(), 18u + 3u * 640 * 480);
    const Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 2, 224, 1, 24, 32};
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 18), expected);
}

TEST(TGAWrite, LargestSizeIsWritten)
{
    OwnedImage image(MakeImage(65535, 1, IMAGE_GRAY, PatternValue));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    ASSERT_TRUE(SaveTGA(TestJob(), dir.Path("wide.tga").c_str(), *image));
    const Bytes written = ReadFileBytes(dir.Path("wide.tga"));
    ASSERT_EQ(written.size(), 18u + 3u * 65535);
    EXPECT_EQ(written[12], 0xFF);
    EXPECT_EQ(written[13], 0xFF);
}

}  // namespace
