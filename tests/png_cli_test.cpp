// labels: cli
// PNG through the program: a PNG output carries the input's ICC profile and EXIF block by
// default, as a JPEG output does; under /P a PNG's eXIf orientation turns the picture upright
// and its iCCP profile converts it to sRGB, and neither is carried; a transparent picture
// resized into a PNG keeps its transparency.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/png.h"
#include "image/metadata.h"
#include "image/pixel_rows.h"
#include "png_fixtures.h"
#include "sample_profiles.h"
#include "test_support.h"

namespace {

// A TIFF structure with one IFD0 entry: the orientation.
Bytes TiffOrientation(int orientation)
{
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
            static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

PngBytes ICCPChunk(const Bytes& profile)
{
    PngBytes data = {'i', 'c', 'c', 0, 0};
    const PngBytes packed = PngDeflate(profile);
    data.insert(data.end(), packed.begin(), packed.end());
    return PngChunk("iCCP", data);
}

// Four flat quadrants, stored: red top left, green top right, blue bottom left, gray bottom right.
unsigned Quadrant(int x, int y, int c, int width, int height)
{
    static const unsigned colours[4][3] = {{200, 40, 60}, {40, 180, 70}, {50, 60, 190}, {128, 128, 128}};
    return colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)][c];
}

PngBytes QuadrantPNG(int width, int height, const std::vector<PngBytes>& before, const std::vector<PngBytes>& after)
{
    return PngFile(width, height, 8, 2, 0, [=](int x, int y, int c) { return Quadrant(x, y, c, width, height); },
                   before, after);
}

struct Loaded {
    Image image = {};
    Metadata metadata = {};
    int ok = 0;
    ~Loaded()
    {
        FreeImage(&image);
        FreeMetadata(&metadata);
    }
};

void LoadWithMetadata(const std::string& path, Loaded* out)
{
    Job job = *TestJob();
    job.metadata = &out->metadata;
    out->ok = LoadPNG(&job, path.c_str(), &out->image);
}

Bytes PixelAt(const Image& image, int x, int y)
{
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 4);
    JoinRow(image, y, PIXELS_RGBA, row.data());
    return Bytes(row.begin() + x * 4, row.begin() + x * 4 + 4);
}

// Whether two pixels differ by at most 2 in each channel: /P's filter leaves flat areas within
// a level or two.
bool Near(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] > b[i] + 2 || b[i] > a[i] + 2) return false;
    return true;
}

TEST(PngCli, CarriesProfileAndExifByDefault)
{
    TempDir dir;
    const Bytes profile = AdobeRgbProfile();
    WriteFileBytes(dir.Path("in.png"), QuadrantPNG(16, 12, {ICCPChunk(profile)}, {PngChunk("eXIf", TiffOrientation(6))}));
    const RunResult run = RunRezomat({"in.png", "out.png", "/H8", "/V6"}, dir.path());
    ASSERT_EQ(run.status, 1) << run.err;
    Loaded out;
    LoadWithMetadata(dir.Path("out.png"), &out);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.image.width, 8);
    EXPECT_EQ(out.image.height, 6);
    EXPECT_EQ(Bytes(out.metadata.icc, out.metadata.icc + out.metadata.iccBytes), profile);
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    PutBytes(&exif, TiffOrientation(6));
    EXPECT_EQ(Bytes(out.metadata.exif, out.metadata.exif + out.metadata.exifBytes), exif);
}

// Orientation 6: the stored picture turns a quarter clockwise, so the stored bottom left
// (blue) shows at the top left, the stored top right (green) at the bottom right, and a
// 16 x 12 picture stands 12 wide and 16 high. The Adobe RGB profile's colours come out as
// sRGB: not the stored values, which a profile-free input keeps.
TEST(PngCli, PhotoPipelineTurnsUprightAndConvertsWithoutCarrying)
{
    TempDir dir;
    WriteFileBytes(dir.Path("in.png"),
                   QuadrantPNG(16, 12, {ICCPChunk(AdobeRgbProfile())}, {PngChunk("eXIf", TiffOrientation(6))}));
    WriteFileBytes(dir.Path("plain.png"), QuadrantPNG(16, 12, {}, {PngChunk("eXIf", TiffOrientation(6))}));
    ASSERT_EQ(RunRezomat({"in.png", "out.png", "/P", "/H6", "/A"}, dir.path()).status, 1);
    ASSERT_EQ(RunRezomat({"plain.png", "plain_out.png", "/P", "/H6", "/A"}, dir.path()).status, 1);
    Loaded out, plain;
    LoadWithMetadata(dir.Path("out.png"), &out);
    LoadWithMetadata(dir.Path("plain_out.png"), &plain);
    ASSERT_TRUE(out.ok);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(out.image.width, 6);
    EXPECT_EQ(out.image.height, 8);
    EXPECT_EQ(out.metadata.icc, nullptr);
    EXPECT_EQ(out.metadata.exif, nullptr);
    EXPECT_EQ(plain.metadata.exif, nullptr);
    EXPECT_TRUE(Near(PixelAt(plain.image, 0, 0), {50, 60, 190, 255})) << "blue at the top left";
    EXPECT_TRUE(Near(PixelAt(plain.image, 5, 0), {200, 40, 60, 255})) << "red at the top right";
    EXPECT_TRUE(Near(PixelAt(plain.image, 5, 7), {40, 180, 70, 255})) << "green at the bottom right";
    EXPECT_FALSE(Near(PixelAt(out.image, 0, 0), PixelAt(plain.image, 0, 0))) << "converted from Adobe RGB";
}

// A coarse check of transparency through resampling: an opaque half and a clear half stay so.
TEST(PngCli, TransparentPictureKeepsAlpha)
{
    TempDir dir;
    WriteFileBytes(dir.Path("in.png"), PngFile(16, 16, 8, 6, 0, [](int x, int, int c) {
                       return c == 3 ? (x < 8 ? 255u : 0u) : 100u;
                   }));
    ASSERT_EQ(RunRezomat({"in.png", "out.png", "/H8", "/V8"}, dir.path()).status, 1);
    const Bytes file = ReadFileBytes(dir.Path("out.png"));
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[25], 6) << "RGBA";
    Loaded out;
    LoadWithMetadata(dir.Path("out.png"), &out);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(PixelAt(out.image, 0, 4)[3], 255);
    EXPECT_EQ(PixelAt(out.image, 7, 4)[3], 0);
}

}   // namespace
