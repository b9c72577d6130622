// labels: cli
// /P, the photo pipeline, end to end: the picture is turned upright as its EXIF orientation
// says before the size rules see it, a JPEG is decoded at a reduced scale where that leaves
// the filter at least twice the destination, the antialiased filter does the rest, and the
// output carries no EXIF block and no ICC profile (the colours are sRGB: photo_colour_test)
// and has optimised Huffman tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/jpeg.h"
#include "jpeg_markers.h"
#include "rezomat.h"
#include "stretch/orient.h"
#include "stretch/stretch.h"
#include "test_support.h"

namespace {

struct Rgb {
    int r, g, b;
};

const Rgb RED = {230, 20, 20}, GREEN = {20, 200, 40}, BLUE = {30, 30, 220}, WHITE = {245, 245, 245};

// A picture in four quadrants: red at the top left, green at the top right, blue at the
// bottom left, white at the bottom right.
Bytes QuadrantSamples(int width, int height)
{
    Bytes samples;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const Rgb c = y < height / 2 ? (x < width / 2 ? RED : GREEN) : (x < width / 2 ? BLUE : WHITE);
            samples.push_back(static_cast<uint8_t>(c.r));
            samples.push_back(static_cast<uint8_t>(c.g));
            samples.push_back(static_cast<uint8_t>(c.b));
        }
    return samples;
}

Bytes QuadrantJPEG(int width, int height, const std::vector<Bytes>& segments)
{
    JpegCompression how;
    how.quality = 95;
    return WithSegments(CompressJPEG(width, height, QuadrantSamples(width, height), how), segments);
}

struct OrientationCase {
    int orientation;
    Rgb shown[4];   // the upright picture's quadrants: top left, top right, bottom left, bottom right
};

// Written out from what each EXIF orientation means, not from the code that turns.
const OrientationCase kOrientationCases[] = {
    {1, {RED, GREEN, BLUE, WHITE}}, {2, {GREEN, RED, WHITE, BLUE}}, {3, {WHITE, BLUE, GREEN, RED}},
    {4, {BLUE, WHITE, RED, GREEN}}, {5, {RED, BLUE, GREEN, WHITE}}, {6, {BLUE, RED, WHITE, GREEN}},
    {7, {WHITE, GREEN, BLUE, RED}}, {8, {GREEN, WHITE, RED, BLUE}},
};

class PhotoOrientation : public testing::TestWithParam<OrientationCase> {};

// A 64 x 48 photo to /H24 /A: 24 x 18 as stored, 24 x 32 for the quarter turns, whose picture
// is 48 wide as shown; each quadrant where the orientation shows it.
TEST_P(PhotoOrientation, TurnsBeforeSizing)
{
    const OrientationCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.Path("photo.jpg"), QuadrantJPEG(64, 48, {MarkerBytes(APP1, ExifBlock(static_cast<uint8_t>(c.orientation)))}));
    const RunResult run = RunRezomat({"photo.jpg", "small.bmp", "/P", "/H24", "/A"}, dir.path());
    ASSERT_EQ(run.status, 1) << run.err;
    OwnedImage out;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("small.bmp").c_str(), out.get(), 0, 0));
    const bool quarter = c.orientation >= 5;
    ASSERT_EQ(out->width, 24);
    ASSERT_EQ(out->height, quarter ? 32 : 18);
    const int xs[4] = {out->width / 4, out->width * 3 / 4, out->width / 4, out->width * 3 / 4};
    const int ys[4] = {out->height / 4, out->height / 4, out->height * 3 / 4, out->height * 3 / 4};
    for (int q = 0; q < 4; q++) {
        const size_t at = static_cast<size_t>(ys[q]) * static_cast<size_t>(out->width) + static_cast<size_t>(xs[q]);
        EXPECT_NEAR(out->plane0[at], c.shown[q].r, 24) << "quadrant " << q;
        EXPECT_NEAR(out->plane1[at], c.shown[q].g, 24) << "quadrant " << q;
        EXPECT_NEAR(out->plane2[at], c.shown[q].b, 24) << "quadrant " << q;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryValue, PhotoOrientation, testing::ValuesIn(kOrientationCases),
                         [](const testing::TestParamInfo<OrientationCase>& row) {
                             return "orientation_" + std::to_string(row.param.orientation);
                         });

// The shrink advice of the tests: the least size the decoded picture must keep.
struct Least {
    int32_t width, height;
};

void AdviseLeast(void* user, int32_t, int32_t, int32_t* width, int32_t* height)
{
    *width = static_cast<const Least*>(user)->width;
    *height = static_cast<const Least*>(user)->height;
}

// What the pipeline should write, made step by step with the engine: the decoder's reduction
// that keeps twice the destination, the turn, the filter, a JPEG with optimised tables.
Bytes ComposedPhoto(const std::string& input, const std::string& output, Least least, int orientation,
                    int32_t width, int32_t height)
{
    OwnedImage loaded, upright, small;
    Job* job = TestJob();
    job->shrink = AdviseLeast;
    job->shrinkUser = &least;
    const int ok = LoadImage(job, input.c_str(), loaded.get(), 0, 0);
    job->shrink = nullptr;
    if (!ok || !OrientImage(job, upright.get(), *loaded, orientation)) return {};
    if (!StretchImage(job, small.get(), *upright, width, height, STRETCH_PHOTO)) return {};
    job->optimizeCoding = 1;
    const int saved = SaveImage(job, output.c_str(), *small);
    job->optimizeCoding = 0;
    return saved ? ReadFileBytes(output) : Bytes();
}

// A 1600 x 1200 photo stored on its side: /H100 /A is 100 x 133 as shown (133 x 100 stored),
// so the decoder must keep 266 x 200 stored: 1/4 (400 x 300) does, 1/8 (200 x 150) does not.
// /H240 /A keeps 640 x 480 stored: 1/2 (800 x 600). /V1000 /A is 750 x 1000 as shown: no
// reduction keeps twice that.
TEST(PhotoPipeline, DecodesAtTheScaleThatLeavesTwiceTheDestination)
{
    TempDir dir;
    const Bytes exif = ExifBlock(6);
    WriteFileBytes(dir.Path("photo.jpg"), QuadrantJPEG(1600, 1200, {MarkerBytes(APP1, exif)}));
    const struct {
        const char* size;
        Least least;
        int32_t width, height;   // as shown
    } cases[] = {
        {"/H100", {266, 200}, 100, 133},
        {"/H240", {640, 480}, 240, 320},
        {"/V1000", {2000, 1500}, 750, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const RunResult run = RunRezomat({"photo.jpg", "out.jpg", "/P", c.size, "/A"}, dir.path());
        ASSERT_EQ(run.status, 1) << run.err;
        const Bytes out = ReadFileBytes(dir.Path("out.jpg"));
        EXPECT_EQ(out, ComposedPhoto(dir.Path("photo.jpg"), dir.Path("expected.jpg"), c.least, 6, c.width, c.height));
        EXPECT_EQ(ExifOf(out), Bytes()) << "the output is upright and carries no orientation";
    }
}

// Under /P the EXIF block and the ICC profile go (this one, not a profile, with a warning);
// /Q sets the quality; the tables are optimised: fewer bytes than the same run written with
// the standard tables, the same pixels.
TEST(PhotoPipeline, DropsTheMetadataAndOptimisesTheTables)
{
    TempDir dir;
    const Bytes profile = Profile(4000);
    WriteFileBytes(dir.Path("photo.jpg"), QuadrantJPEG(320, 240, {MarkerBytes(APP1, ExifBlock(1)),
                                                                ProfilePieces(profile, {4000}, {0}, 1)[0]}));
    const RunResult run = RunRezomat({"photo.jpg", "p.jpg", "/P", "/H100", "/A", "/Q60"}, dir.path());
    ASSERT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) + "Warning: ICC profile of 'photo.jpg' ignored: it cannot be read\n");
    const Bytes out = ReadFileBytes(dir.Path("p.jpg"));
    EXPECT_EQ(ProfileOf(out), Bytes());
    EXPECT_EQ(ExifOf(out), Bytes());

    OwnedImage written, plain;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("p.jpg").c_str(), written.get(), 0, 0));
    TestJob()->quality = 60;
    ASSERT_TRUE(SaveImage(TestJob(), dir.Path("standard.jpg").c_str(), *written));   // standard tables
    TestJob()->quality = JOB_DEFAULT_QUALITY;
    OwnedImage reloaded;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("standard.jpg").c_str(), reloaded.get(), 0, 0));
    TestJob()->optimizeCoding = 1;
    TestJob()->quality = 60;
    ASSERT_TRUE(SaveImage(TestJob(), dir.Path("optimised.jpg").c_str(), *written));
    TestJob()->optimizeCoding = 0;
    TestJob()->quality = JOB_DEFAULT_QUALITY;
    OwnedImage optimised;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("optimised.jpg").c_str(), optimised.get(), 0, 0));
    for (int p = 0; p < 3; p++) EXPECT_EQ(PlaneBytesOf(*optimised, p), PlaneBytesOf(*reloaded, p));
    EXPECT_LT(ReadFileBytes(dir.Path("optimised.jpg")).size(), ReadFileBytes(dir.Path("standard.jpg")).size());
}

// Every input kind goes through /P into every output format; a palette picture is filtered
// as RGB (a PCX output is quantized again), and the sizes are the size rules'.
TEST(PhotoPipeline, EveryKindIntoEveryFormat)
{
    TempDir dir;
    const auto value = [](int plane, int x, int y) { return static_cast<uint8_t>((x * 5 + y * 3 + plane * 80) % 256); };
    const struct {
        const char* name;
        int32_t kind;
    } inputs[] = {{"rgb.bmp", IMAGE_RGB}, {"palette.bmp", IMAGE_PALETTE}, {"gray.tif", IMAGE_GRAY},
                  {"rgb.pcx", IMAGE_PALETTE}, {"rgb.tga", IMAGE_RGB}, {"gray.jpg", IMAGE_GRAY},
                  {"palette.png", IMAGE_PALETTE}, {"gray.png", IMAGE_GRAY}};
    for (const auto& in : inputs) {
        OwnedImage picture(MakeImage(90, 60, in.kind, value));
        ASSERT_TRUE(SaveImage(TestJob(), dir.Path(in.name).c_str(), *picture));
    }
    for (const auto& in : inputs) {
        for (const char* out : {"o.bmp", "o.pcx", "o.tga", "o.tif", "o.jpg", "o.png", "o.raw"}) {
            SCOPED_TRACE(std::string(in.name) + " -> " + out);
            const RunResult run = RunRezomat({in.name, out, "/P", "/Z", "/H0.5", "/V0.5"}, dir.path());
            ASSERT_EQ(run.status, 1) << run.err;
            OwnedImage written;
            ASSERT_TRUE(LoadImage(TestJob(), dir.Path(out).c_str(), written.get(), 45, 30));
            EXPECT_EQ(written->width, 45);
            EXPECT_EQ(written->height, 30);
        }
    }
}

// rz_set_photo gives the library the pipeline: rz_load turns the picture upright, rz_resize
// filters, rz_save optimises; the file is the program's where no reduction on load applies.
TEST(PhotoPipeline, TheLibraryGivesWhatTheProgramGives)
{
    TempDir dir;
    WriteFileBytes(dir.Path("photo.jpg"), QuadrantJPEG(64, 48, {MarkerBytes(APP1, ExifBlock(6))}));
    ASSERT_EQ(RunRezomat({"photo.jpg", "program.jpg", "/P", "/H40", "/A"}, dir.path()).status, 1);

    rz_context* context = rz_context_new();
    rz_image* stored = rz_load(context, dir.Path("photo.jpg").c_str(), 0, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(rz_image_width(stored), 64);   // without the pipeline: as stored
    rz_image_free(stored);

    rz_set_photo(context, 1);
    rz_image* upright = rz_load(context, dir.Path("photo.jpg").c_str(), 0, 0);
    ASSERT_NE(upright, nullptr);
    EXPECT_EQ(rz_image_width(upright), 48);
    EXPECT_EQ(rz_image_height(upright), 64);
    rz_image* small = rz_resize(context, upright, 40, 53);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(rz_save(context, small, dir.Path("library.jpg").c_str()), 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("library.jpg")), ReadFileBytes(dir.Path("program.jpg")));
    rz_image_free(small);
    rz_image_free(upright);
    rz_context_free(context);
}

}  // namespace
