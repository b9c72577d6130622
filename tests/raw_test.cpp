// labels: unit;formats
#include <gtest/gtest.h>

#include <ostream>

#include "formats/format_table.h"
#include "formats/image_file.h"
#include "formats/raw.h"
#include "formats/raw_internal.h"
#include "image/job.h"
#include "test_support.h"

// Builds the four-byte trailer that the RAW reader looks for, width then height as 16-bit
// little-endian values, so Footer(2, 2) gives {2, 0, 2, 0}.
static Bytes Footer(uint32_t width, uint32_t height)
{
    Bytes bytes;
    PutLE16(&bytes, width);
    PutLE16(&bytes, height);
    return bytes;
}

// A 2 x 2 image gives an 8-byte gray file (4 data bytes and the footer) and a 16-byte colour file
// (three 4-byte planes in plane order, then the footer).
TEST(RawWriter, GrayAndColourLayouts)
{
    TempDir dir;
    OwnedImage gray(MakeImage(2, 2, IMAGE_GRAY, PatternValue));
    OwnedImage rgb(MakeImage(2, 2, IMAGE_RGB, PatternValue));
    ASSERT_TRUE(SaveRAWGray(TestJob(), dir.Path("g.raw").c_str(), *gray));
    ASSERT_TRUE(SaveRAWColor(TestJob(), dir.Path("c.raw").c_str(), *rgb));

    Bytes expectedGray = PlaneBytesOf(*gray, 0);
    // The footer follows the data and holds width 2 and height 2 in little-endian order.
    PutBytes(&expectedGray, {2, 0, 2, 0});
    EXPECT_EQ(ReadFileBytes(dir.Path("g.raw")), expectedGray);
    Bytes expectedRgb;
    for (int p = 0; p < 3; p++) PutBytes(&expectedRgb, PlaneBytesOf(*rgb, p));
    PutBytes(&expectedRgb, {2, 0, 2, 0});
    EXPECT_EQ(ReadFileBytes(dir.Path("c.raw")), expectedRgb);

    // Read back without sizes: the data length tells gray from colour.
    OwnedImage grayBack;
    // Passing 0 for both sizes makes the loader take the sizes from the footer.
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("g.raw").c_str(), grayBack.get(), 0, 0));
    EXPECT_EQ(grayBack->kind, IMAGE_GRAY);
    EXPECT_EQ(PlaneBytesOf(*grayBack, 0), PlaneBytesOf(*gray, 0));
    OwnedImage rgbBack;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("c.raw").c_str(), rgbBack.get(), 0, 0));
    EXPECT_EQ(rgbBack->kind, IMAGE_RGB);
    for (int p = 0; p < 3; p++) EXPECT_EQ(PlaneBytesOf(*rgbBack, p), PlaneBytesOf(*rgb, p));
}

TEST(RawWriter, PaletteImagesExpandThroughThePaletteWithProgress)
{
    TempDir dir;
    // The palette image is saved through SaveImage rather than a RAW saver, and the bytes written
    // are still three expanded planes.
    OwnedImage image(MakeImage(3, 2, IMAGE_PALETTE, PatternValue));
    ProgressLog progress;
    ASSERT_TRUE(SaveImage(TestJob(), dir.Path("p.raw").c_str(), *image));
    // 33 * pass + (row * 100 / 2) / 3 for each of the two rows of the three passes, then Idle.
    EXPECT_EQ(progress.Text(),
              "Idle \b\b\b\b\b 16% \b\b\b\b\b 33% \b\b\b\b\b 49% \b\b\b\b\b"
              " 66% \b\b\b\b\b 82% \b\b\b\b\bIdle \b\b\b\b\b");
    // Each output plane holds one palette channel: index v of plane 0 becomes palette[3 * v +
    // channel], all red bytes first, then green, then blue.
    Bytes expected;
    for (int channel = 0; channel < 3; channel++) {
        for (uint8_t index : PlaneBytesOf(*image, 0)) {
            expected.push_back(image->palette[3 * index + channel]);
        }
    }
    // Footer for width 3 and height 2.
    PutBytes(&expected, {3, 0, 2, 0});
    EXPECT_EQ(ReadFileBytes(dir.Path("p.raw")), expected);
}

TEST(RawWriter, FooterKeepsTheLow16Bits)
{
    TempDir dir;
    // A width of 65537 is 0x10001, so only its low 16 bits, the value 1, fit in the footer.
    OwnedImage image(MakeImage(65537, 1, IMAGE_GRAY, PatternValue));
    ASSERT_TRUE(SaveRAWGray(TestJob(), dir.Path("wide").c_str(), *image));
    const Bytes bytes = ReadFileBytes(dir.Path("wide"));
    // There are 65537 gray data bytes and the 4-byte footer; the data is not cut to match the
    // footer.
    ASSERT_EQ(bytes.size(), 65537u + 4);
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), Bytes({1, 0, 1, 0}));
    OwnedImage back;   // the footer now says 1 x 1
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("wide").c_str(), back.get(), 0, 0));
    EXPECT_EQ(back->width, 1);
    EXPECT_EQ(back->kind, IMAGE_RGB);   // 65537 bytes hold three 1 x 1 planes
}

// Each saver writes the kinds its name says: the gray one a gray image as one plane, the
// colour one an RGB or palette image as three. Any other kind, and an unloaded image, is
// refused before a file is created, so an existing file keeps its contents.
struct RawSaverCase {
    const char* name;
    // Either SaveRAWGray or SaveRAWColor, called through the same signature; a nonzero return
    // means the file was written.
    int (*save)(Job* job, const char* fileName, Image image);
    int32_t kind;
    bool loaded;
    size_t fileBytes;   // 0: refused
};

void PrintTo(const RawSaverCase& row, std::ostream* os) { *os << row.name; }

// Each accepted row uses a 3 x 2 image: one 6-byte plane plus the footer gives 10 bytes, and three
// planes give 22. A palette image counts as three planes because it is expanded.
const RawSaverCase kRawSaverCases[] = {
    {"gray_saver_gray", SaveRAWGray, IMAGE_GRAY, true, 3 * 2 + 4},
    {"gray_saver_refuses_rgb", SaveRAWGray, IMAGE_RGB, true, 0},
    {"gray_saver_refuses_palette", SaveRAWGray, IMAGE_PALETTE, true, 0},
    {"gray_saver_refuses_unloaded", SaveRAWGray, IMAGE_GRAY, false, 0},
    {"colour_saver_rgb", SaveRAWColor, IMAGE_RGB, true, 3 * 3 * 2 + 4},
    {"colour_saver_palette", SaveRAWColor, IMAGE_PALETTE, true, 3 * 3 * 2 + 4},
    {"colour_saver_refuses_gray", SaveRAWColor, IMAGE_GRAY, true, 0},
    {"colour_saver_refuses_unloaded", SaveRAWColor, IMAGE_RGB, false, 0},
};

class RawSaver : public testing::TestWithParam<RawSaverCase> {};

TEST_P(RawSaver, WritesOnlyTheKindsItsNameSays)
{
    const RawSaverCase& c = GetParam();
    OwnedImage image(MakeImage(3, 2, c.kind, PatternValue));
    // Clearing the flag on a built image stands for an image that was never loaded, while its size
    // and kind stay the same.
    if (!c.loaded) image->loaded = 0;
    TempDir dir;
    const std::string path = dir.Path("out.raw");
    // The file is filled with "old" first, so a refused save can be told apart by the unchanged
    // contents.
    const Bytes previous = {'o', 'l', 'd'};
    WriteFileBytes(path, previous);
    EXPECT_EQ(c.save(TestJob(), path.c_str(), *image) != 0, c.fileBytes != 0);
    if (c.fileBytes) {
        EXPECT_EQ(ReadFileBytes(path).size(), c.fileBytes);
    } else {
        EXPECT_EQ(ReadFileBytes(path), previous);
    }
    // The directory holds only the target file, so a save leaves no side file behind, whether it
    // succeeds or is refused.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.raw"});
}

// The row's name becomes the test name, so each name must be a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(Kinds, RawSaver, testing::ValuesIn(kRawSaverCases),
                         [](const testing::TestParamInfo<RawSaverCase>& row) { return row.param.name; });

// Each row: the file's bytes, the sizes given as /X and /Y, and what LoadImage makes of it.
struct RawReadCase {
    const char* name;
    Bytes file;
    int32_t rawWidth, rawHeight;
    bool loads;
    int32_t kind, width, height;
    Bytes plane0;
};

// Joins the byte pieces in order; this is used to put the data in front of a footer.
static Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) PutBytes(&all, part);
    return all;
}

// Shows a row by its name in test output.
void PrintTo(const RawReadCase& row, std::ostream* os) { *os << row.name; }

class RawRead : public testing::TestWithParam<RawReadCase> {};

TEST_P(RawRead, LoadsOrFailsCleanly)
{
    const RawReadCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.Path("in.dat"), c.file);
    OwnedImage image;
    // Sizes of 0 or less for either side make the loader fall back to the footer, as the rows of
    // the table show.
    const int ok = LoadImage(TestJob(), dir.Path("in.dat").c_str(), image.get(), c.rawWidth, c.rawHeight);
    ASSERT_EQ(ok != 0, c.loads);
    // A failed load must leave nothing allocated, so the image needs no freeing.
    if (!c.loads) {
        EXPECT_EQ(image->allocated, 0);
        EXPECT_EQ(image->plane0, nullptr);
        return;
    }
    EXPECT_EQ(image->kind, c.kind);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(PlaneBytesOf(*image, 0), c.plane0);
}

// One worked example per row: with a 2 x 2 footer, a plane is 4 bytes. Seven data bytes reach one
// plane but not three (12), so the image is gray and only the first 4 bytes are used. With 3 bytes
// the data is shorter than one plane, so the load fails. A 65535-square footer wants far more than
// the 10 bytes present. Given 3 x 2, a plane is 6 bytes: 22 bytes reach 18 (three planes), so the
// footer is read as pixel data; 7 bytes give gray, and 5 bytes fail. A single given side is
// ignored and the footer is used.
const RawReadCase kRawReadCases[] = {
    {"gray_from_footer", Concat({{1, 2, 3, 4}, Footer(2, 2)}), 0, 0, true, IMAGE_GRAY, 2, 2, {1, 2, 3, 4}},
    {"colour_from_footer", Concat({Bytes(12, 7), Footer(2, 2)}), 0, 0, true, IMAGE_RGB, 2, 2, Bytes(4, 7)},
    {"between_one_and_three_planes_is_gray", Concat({{1, 2, 3, 4, 5, 6, 7}, Footer(2, 2)}), 0, 0,
     true, IMAGE_GRAY, 2, 2, {1, 2, 3, 4}},
    {"shorter_than_a_footer", {1, 2, 3}, 0, 0, false, 0, 0, 0, {}},
    {"empty", {}, 0, 0, false, 0, 0, 0, {}},
    {"zero_width", Concat({{1, 2}, Footer(0, 2)}), 0, 0, false, 0, 0, 0, {}},
    {"zero_height", Concat({{1, 2}, Footer(2, 0)}), 0, 0, false, 0, 0, 0, {}},
    {"footer_claims_too_much", Concat({Bytes(3, 1), Footer(2, 2)}), 0, 0, false, 0, 0, 0, {}},
    {"footer_65535_square", Concat({Bytes(10, 1), Footer(65535, 65535)}), 0, 0, false, 0, 0, 0, {}},
    {"given_sizes_ignore_footer", Concat({{9, 8, 7, 6, 5, 4}, Bytes(12, 3), Footer(1, 1)}), 3, 2, true,
     IMAGE_RGB, 3, 2, {9, 8, 7, 6, 5, 4}},
    {"given_sizes_too_big_for_colour", {9, 8, 7, 6, 5, 4, 3}, 3, 2, true, IMAGE_GRAY, 3, 2,
     {9, 8, 7, 6, 5, 4}},
    {"given_sizes_too_big_for_both", {9, 8, 7, 6, 5}, 3, 2, false, 0, 0, 0, {}},
    {"only_width_given_uses_footer", Concat({{1, 2, 3, 4}, Footer(2, 2)}), 4, 0, true,
     IMAGE_GRAY, 2, 2, {1, 2, 3, 4}},
    {"only_height_given_uses_footer", Concat({{1, 2, 3, 4}, Footer(4, 1)}), 0, 9, true,
     IMAGE_GRAY, 4, 1, {1, 2, 3, 4}},
    {"negative_sizes_use_footer", Concat({{1, 2, 3, 4}, Footer(1, 4)}), -1, -1, true,
     IMAGE_GRAY, 1, 4, {1, 2, 3, 4}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RawRead, testing::ValuesIn(kRawReadCases),
                         [](const testing::TestParamInfo<RawReadCase>& row) { return row.param.name; });

// The load fails whether or not sizes are given, and the image stays unallocated.
TEST(RawRead, MissingFileFails)
{
    TempDir dir;
    Image image = {};
    EXPECT_FALSE(LoadImage(TestJob(), dir.Path("absent").c_str(), &image, 0, 0));
    EXPECT_FALSE(LoadImage(TestJob(), dir.Path("absent").c_str(), &image, 4, 4));
    EXPECT_EQ(image.allocated, 0);
}

TEST(RawRead, WorkerShowsBusyThenIdle)
{
    // This test calls the worker directly on an in-memory stream, with no file on disk.
    Bytes file = Concat({{1, 2, 3, 4}, Footer(2, 2)});
    FILE* stream = OpenBytes(&file);
    ASSERT_NE(stream, nullptr);
    OwnedImage image;
    ProgressLog progress;
    // Width and height 0 here make the worker read the sizes from the footer.
    const RAWReadOptions options = {0, 0, RAW_GRAY_PLANES, nullptr};
    ASSERT_TRUE(ReadRAWFile(TestJob(), stream, image.get(), &options));
    // Progress is reported as Busy, then back to 0, even on a successful read.
    EXPECT_EQ(progress.values(), (std::vector<int>{PROGRESS_BUSY, 0}));
    fclose(stream);
    EXPECT_EQ(PlaneBytesOf(*image, 0), Bytes({1, 2, 3, 4}));
}

// A file shorter than the planes of the given size fails after the image was allocated: the
// worker shows Busy then Idle and leaves the image to its caller; the owner frees it.
TEST(RawRead, ShortFileLeavesTheImageToTheOwner)
{
    // Seven bytes fall short of the 12 that three 2 x 2 planes need.
    Bytes file = {1, 2, 3, 4, 5, 6, 7};
    const RAWReadOptions options = {2, 2, RAW_COLOR_PLANES, nullptr};   // 12 bytes wanted
    {
        FILE* stream = OpenBytes(&file);
        ASSERT_NE(stream, nullptr);
        OwnedImage image;
        ProgressLog progress;
        EXPECT_FALSE(ReadRAWFile(TestJob(), stream, image.get(), &options));
        fclose(stream);
        EXPECT_EQ(progress.values(), (std::vector<int>{PROGRESS_BUSY, 0}));
        // The worker has allocated the image but not marked it loaded; OwnedImage frees it when
        // this block ends.
        EXPECT_TRUE(image->allocated);
        EXPECT_FALSE(image->loaded);
    }
    FILE* stream = OpenBytes(&file);
    ASSERT_NE(stream, nullptr);
    Image image = {};
    // ReadImageStream wraps the same worker, and on failure it leaves the image unallocated with
    // plane0 null, so the caller has nothing to free.
    EXPECT_FALSE(ReadImageStream(TestJob(), stream, &image, ReadRAWFile, &options));
    fclose(stream);
    EXPECT_EQ(image.allocated, 0);
    EXPECT_EQ(image.plane0, nullptr);
}
