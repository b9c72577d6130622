// labels: unit;formats
#include <gtest/gtest.h>

#include <string>

#include "formats/format_table.h"
#include "test_support.h"

TEST(FileExtension, OnlyADotInTheLastFiveCharactersCounts)
{
    struct Case { const char* name; const char* extension; };
    // An extension has at most four characters: "logo.webp" has four after its dot and gives
    // "WEBP", while "x.webpx" and "x.tar-1" have five, so the dot is sixth from the end and the
    // answer is empty; a separator after the dot also gives empty, and only letters are
    // upper-cased.
    const Case cases[] = {
        {"photo.bmp", "BMP"},        {"Photo.Bmp", "BMP"},     {"PHOTO.BMP", "BMP"},
        {"picture.jif", "JIF"},      {"archive.tar.tga", "TGA"},
        {"photo.jpeg", "JPEG"},      {"scan.tiff", "TIFF"},    {"a.b", "B"},
        {"noext", ""},               {"name.", ""},            {"..\\pic", ""},
        {"../pic", ""},              {"my.dir\\pic", ""},      {"my.dir/pic", ""},
        {".bmp", "BMP"},             {"x.tar-1", ""},          {"x.1-_", "1-_"},
        {"", ""},                    {".", ""},                {"v.\xe4x", "\xe4X"},
        {"logo.webp", "WEBP"},       {"LOGO.WebP", "WEBP"},    {"x.webpx", ""},
    };
    for (const Case& c : cases) {
        // The test reads the buffer as a C string, so FileExtension must terminate it even when
        // the answer is empty.
        char extension[FORMAT_EXTENSION_BYTES];
        FileExtension(c.name, extension);
        EXPECT_EQ(std::string(extension), c.extension) << c.name;
    }
}

// Names whose extension has no row are RAW for reading and writing alike.
TEST(FormatTable, UnrecognisedNamesAreRaw)
{
    TempDir dir;
    OwnedImage gray(MakeImage(3, 2, IMAGE_GRAY, PatternValue));
    OwnedImage palette(MakeImage(3, 2, IMAGE_PALETTE, PatternValue));
    const char* names[] = {"photo.jpeg", "scan.tiff", "noext", "name.", "a.bmpx"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        ASSERT_TRUE(SaveImage(TestJob(), path.c_str(), *gray));
        // A 3 x 2 gray image is one plane of 6 bytes, followed by a 4-byte footer.
        EXPECT_EQ(ReadFileBytes(path).size(), 6u + 4);   // one plane and the footer
        // The same path is overwritten, so the load below sees the three-plane file.
        ASSERT_TRUE(SaveImage(TestJob(), path.c_str(), *palette));   // palette: three planes, not one
        EXPECT_EQ(ReadFileBytes(path).size(), 18u + 4);
        OwnedImage back;
        // Zero width and height leave the size to the footer; three planes read back as RGB.
        ASSERT_TRUE(LoadImage(TestJob(), path.c_str(), back.get(), 0, 0));
        EXPECT_EQ(back->kind, IMAGE_RGB);
    }
}

// PNG names in any case select the PNG row, which carries metadata; "x.apng" stays RAW.
TEST(FormatTable, PngNamesSelectPng)
{
    TempDir dir;
    OwnedImage rgb(MakeImage(3, 2, IMAGE_RGB, PatternValue));
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const char* name : {"a.png", "B.PNG", "c.PnG"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        ASSERT_TRUE(SaveImage(TestJob(), path.c_str(), *rgb));
        const Bytes file = ReadFileBytes(path);
        ASSERT_GE(file.size(), signature.size());
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), signature);
        OwnedImage back;
        ASSERT_TRUE(LoadImage(TestJob(), path.c_str(), back.get(), 0, 0));
        // Plane 2 of the reloaded image matches the original, so the PNG write and read kept those
        // pixels.
        EXPECT_EQ(PlaneBytesOf(*back, 2), PlaneBytesOf(*rgb, 2));
        EXPECT_TRUE(CarriesMetadata(name));
    }
    // "apng" ends in "png" but is refused, so the whole extension must match.
    EXPECT_FALSE(CarriesMetadata("x.apng"));
}
