// labels: cli
// End-to-end runs between BMP and JPEG files: exit status, both output streams, and the
// written file compared byte for byte with what the engine makes of the same input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "stretch/stretch.h"
#include "test_support.h"

namespace {

// A photo-like picture: smooth gradients with a dark letter L.
uint8_t PhotoValue(int plane, int x, int y)
{
    const bool ink = (x % 97 >= 10 && x % 97 < 20 && y % 89 >= 10 && y % 89 < 60) ||
                     (x % 97 >= 10 && x % 97 < 45 && y % 89 >= 50 && y % 89 < 60);
    if (ink) return static_cast<uint8_t>(20 + 20 * plane);
    return static_cast<uint8_t>((x * (plane + 1) + y * (3 - plane)) % 256);
}

// What the run should write: the input loaded, resampled to the size and saved under the
// output name's format at the quality given, done by the engine itself in a directory of its
// own.
Bytes ExpectedOutput(const std::string& input, const char* outputName, int32_t width, int32_t height,
                     int quality = JOB_DEFAULT_QUALITY)
{
    TempDir dir;
    OwnedImage source;
    OwnedImage destination;
    if (!LoadImage(TestJob(), input.c_str(), source.get(), 0, 0)) return {};
    const std::string path = dir.Path(outputName);
    int ok = StretchImage(TestJob(), destination.get(), *source, width, height, STRETCH_BILINEAR);
    if (ok && source->kind == IMAGE_PALETTE) {
        memcpy(destination->palette, source->palette, IMAGE_PALETTE_BYTES);
    }
    TestJob()->quality = quality;
    if (ok) ok = SaveImage(TestJob(), path.c_str(), *destination);
    TestJob()->quality = JOB_DEFAULT_QUALITY;
    return ok ? ReadFileBytes(path) : Bytes();
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct RunCase {
    const char* name;
    const char* input;                 // written first from a PhotoValue image
    int32_t kind;
    int32_t width;
    int32_t height;
    std::vector<std::string> options;
    const char* output;                // empty: the result replaces the input
    int32_t outWidth;
    int32_t outHeight;
    int32_t outKind;                   // the kind the output loads as
};

// Shows a row by its name in failure messages.
void PrintTo(const RunCase& row, std::ostream* os)
{
    *os << row.name;
}

const RunCase kRunCases[] = {
    {"bmp_to_jpg_keeping_aspect", "photo.bmp", IMAGE_RGB, 640, 480, {"/H320", "/A"}, "small.jpg", 320, 240, IMAGE_RGB},
    {"jpg_to_bmp_keeping_aspect", "small.jpg", IMAGE_RGB, 320, 240, {"/H640", "/V1000", "/A"}, "photo.bmp", 640, 480, IMAGE_RGB},
    {"gray_jpg_to_8bit_bmp", "scan.jpg", IMAGE_GRAY, 101, 61, {"/H50", "/V30"}, "scan.bmp", 50, 30, IMAGE_PALETTE},
    {"palette_bmp_to_jif_by_zoom", "PHOTO.BMP", IMAGE_PALETTE, 64, 48, {"/Z", "/H0.5", "/V0.5"}, "thumb.Jif", 32, 24, IMAGE_RGB},
    {"bmp_replaced_in_place", "in.bmp", IMAGE_RGB, 33, 17, {"-h16", "-a"}, "", 16, 8, IMAGE_RGB},
    {"gray_jpg_to_jpg", "gray.JPG", IMAGE_GRAY, 40, 30, {"/H200", "/V60", "/A"}, "big.jpg", 80, 60, IMAGE_GRAY},
};

class BMPJPEGRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(BMPJPEGRunTest, WritesWhatTheEngineMakes)
{
    const RunCase& c = GetParam();
    TempDir dir;
    {
        OwnedImage picture(MakeImage(c.width, c.height, c.kind, PhotoValue));
        ASSERT_TRUE(SaveImage(TestJob(), dir.Path(c.input).c_str(), *picture));
    }
    const std::string outputName = c.output[0] ? c.output : c.input;
    const Bytes want = ExpectedOutput(dir.Path(c.input), outputName.c_str(), c.outWidth, c.outHeight);
    ASSERT_FALSE(want.empty());

    std::vector<std::string> args = {c.input};
    if (c.output[0]) args.push_back(c.output);
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunRezomat(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, REZOMAT_BANNER);
    EXPECT_TRUE(EndsWith(run.out, "Done " + outputName + "\n")) << run.out;
    EXPECT_EQ(ReadFileBytes(dir.Path(outputName)), want);

    OwnedImage written;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path(outputName).c_str(), written.get(), 0, 0));
    EXPECT_EQ(written->kind, c.outKind);
    EXPECT_EQ(written->width, c.outWidth);
    EXPECT_EQ(written->height, c.outHeight);
}

INSTANTIATE_TEST_SUITE_P(Runs, BMPJPEGRunTest, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& row) { return std::string(row.param.name); });

// Files that cannot be read or written end the run with the driver's message and status 0,
// and leave no output file.
TEST(BMPJPEGRun, FailuresReportTheFileAndWriteNothing)
{
    TempDir dir;
    {
        OwnedImage picture(MakeImage(20, 10, IMAGE_RGB, PhotoValue));
        ASSERT_TRUE(SaveImage(TestJob(), dir.Path("photo.bmp").c_str(), *picture));
    }
    WriteFileBytes(dir.Path("bad.bmp"), Bytes(80, 0x42));
    WriteFileBytes(dir.Path("bad.jpg"), Bytes(80, 0x42));
    WriteFileBytes(dir.Path("empty.jpg"), Bytes());
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* absent;   // a file the run must not leave behind
    };
    const Case cases[] = {
        {{"bad.bmp", "out.jpg", "/H10"}, "Error: unable to load image 'bad.bmp'\n", "out.jpg"},
        {{"bad.jpg", "out.bmp", "/H10"}, "Error: unable to load image 'bad.jpg'\n", "out.bmp"},
        {{"empty.jpg", "out.bmp", "/H10"}, "Error: unable to load image 'empty.jpg'\n", "out.bmp"},
        {{"photo.bmp", "nodir/out.jpg", "/H10"}, "Error: unable to save image 'nodir/out.jpg'\n", "nodir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult run = RunRezomat(c.args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) + c.message);
        EXPECT_FALSE(FileExists(dir.Path(c.absent)));
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"bad.bmp", "bad.jpg", "empty.jpg", "photo.bmp"}));
}

// /Q sets the quality of a JPEG output and nothing else: the run writes what the engine writes
// at that quality, /Q75 is the default's file, and a lossless output does not change.
TEST(BMPJPEGRun, QualityOptionSetsTheJPEGQualityOnly)
{
    TempDir dir;
    {
        OwnedImage picture(MakeImage(120, 90, IMAGE_RGB, PhotoValue));
        ASSERT_TRUE(SaveImage(TestJob(), dir.Path("photo.bmp").c_str(), *picture));
    }
    struct Case {
        const char* option;   // empty: none
        const char* output;
        int quality;          // what the file is written at
    };
    const Case cases[] = {
        {"", "out.jpg", 75},     {"/Q75", "out.jpg", 75}, {"/Q50", "out.jpg", 50},
        {"-q100", "out.jpg", 100}, {"/Q1", "out.jpg", 1},   {"/Q30x", "out.jpg", 30},
        {"/Q10", "out.bmp", 75},
    };
    Bytes atDefault, atFifty;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.output);
        std::vector<std::string> args = {"photo.bmp", c.output, "/H60", "/A"};
        if (c.option[0]) args.push_back(c.option);
        const RunResult run = RunRezomat(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, REZOMAT_BANNER);
        const Bytes written = ReadFileBytes(dir.Path(c.output));
        EXPECT_EQ(written, ExpectedOutput(dir.Path("photo.bmp"), c.output, 60, 45, c.quality));
        if (c.option[0] == '\0') atDefault = written;
        if (c.quality == 50) atFifty = written;
    }
    EXPECT_NE(atDefault, atFifty);   // the quality reaches the encoder
}

// A quality outside 1 to 100, or none, ends the run before the input is read: the message
// names the argument, even for an input that does not exist, and nothing is written.
TEST(BMPJPEGRun, QualityOutsideItsRangeIsRefusedBeforeLoading)
{
    TempDir dir;
    for (const char* option : {"/Q0", "/Q101", "-q-5", "/Q", "/Qhigh", "/Q99999999999"}) {
        SCOPED_TRACE(option);
        const RunResult run = RunRezomat({"absent.bmp", "out.jpg", "/H10", option}, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) + "Error: wrong quality '" + option + "' (1 to 100)\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

}  // namespace
