// labels: unit;formats
// What every reader and writer promises, in one table over all of them: a missing file fails
// with the record left empty; a writer refuses an unloaded image before it creates a file; a
// failed write (a full device, a missing directory, a file size limit) is reported and leaves
// the old file and no temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#ifndef _WIN32
#include <unistd.h>

#include "file_size_limit.h"
#endif

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/raw.h"
#include "formats/tga.h"
#include "formats/tiff.h"
#include "test_support.h"

namespace {

int LoadRAWColorFromFooter(Job* job, const char* name, Image* image) { return LoadRAWColor(job, name, image, 0, 0); }
int LoadRAWGrayFromFooter(Job* job, const char* name, Image* image) { return LoadRAWGray(job, name, image, 0, 0); }

struct FormatCase {
    const char* name;
    const char* file;                                // a name with the format's extension
    int (*load)(Job*, const char*, Image*);
    int (*save)(Job*, const char*, Image);
    int32_t kind;                                    // a kind the writer takes
};

const FormatCase kFormatCases[] = {
    {"bmp24", "x.bmp", LoadBMP24, SaveBMP24, IMAGE_RGB},
    {"bmp8_gray", "x.bmp", LoadBMP8, SaveBMP8, IMAGE_GRAY},
    {"bmp8_palette", "x.bmp", LoadBMP, SaveBMP8, IMAGE_PALETTE},
    {"pcx_rgb", "x.pcx", LoadPCX, SavePCX, IMAGE_RGB},
    {"pcx_palette", "x.pcx", LoadPCX, SavePCX, IMAGE_PALETTE},
    {"pcx_gray", "x.pcx", LoadPCX, SavePCX, IMAGE_GRAY},
    {"tga", "x.tga", LoadTGA, SaveTGA, IMAGE_RGB},
    {"tif", "x.tif", LoadTIF, SaveTIF, IMAGE_RGB},
    {"jpeg_rgb", "x.jpg", LoadJPEG, SaveJPEGDefault, IMAGE_RGB},
    {"jpeg_gray", "x.jpg", LoadJPEG, SaveJPEGDefault, IMAGE_GRAY},
    {"png_rgb", "x.png", LoadPNG, SavePNG, IMAGE_RGB},
    {"png_palette", "x.png", LoadPNG, SavePNG, IMAGE_PALETTE},
    {"png_gray", "x.png", LoadPNG, SavePNG, IMAGE_GRAY},
    {"raw_color", "x.raw", LoadRAWColorFromFooter, SaveRAWColor, IMAGE_RGB},
    {"raw_gray", "x.raw", LoadRAWGrayFromFooter, SaveRAWGray, IMAGE_GRAY},
};

// Shows a row by its name in test output.
void PrintTo(const FormatCase& row, std::ostream* os) { *os << row.name; }

class FormatContract : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatContract, AMissingFileFailsWithTheRecordEmpty)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    Image image = {};
    EXPECT_FALSE(c.load(TestJob(), dir.Path(c.file).c_str(), &image));
    EXPECT_FALSE(c.load(TestJob(), dir.Path(std::string("missing/") + c.file).c_str(), &image));
    EXPECT_EQ(image.allocated, 0);
    EXPECT_EQ(image.plane0, nullptr);
}

TEST_P(FormatContract, AnUnloadedImageIsRefusedBeforeAFileIsCreated)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    OwnedImage image(MakeImage(5, 3, c.kind, PatternValue));
    image->loaded = 0;
    EXPECT_FALSE(c.save(TestJob(), dir.Path(c.file).c_str(), *image));
    EXPECT_TRUE(ListDir(dir.path()).empty());
    const Bytes old = {'o', 'l', 'd'};   // an existing file of that name stays as it was
    WriteFileBytes(dir.Path(c.file), old);
    EXPECT_FALSE(c.save(TestJob(), dir.Path(c.file).c_str(), *image));
    EXPECT_EQ(ReadFileBytes(dir.Path(c.file)), old);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({c.file}));
}

TEST_P(FormatContract, AFileThatCannotBeCreatedIsReported)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    OwnedImage image(MakeImage(5, 3, c.kind, PatternValue));
    EXPECT_FALSE(c.save(TestJob(), dir.Path(std::string("missing/") + c.file).c_str(), *image));
    // A directory of the name is not replaced, and nothing is left beside it.
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir.Path(c.file))));
    EXPECT_FALSE(c.save(TestJob(), dir.Path(c.file).c_str(), *image));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({c.file}));
    EXPECT_TRUE(ListDir(dir.Path(c.file)).empty());
}

#ifndef _WIN32   // a file size limit for a child process; the full device

TEST_P(FormatContract, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    OwnedImage image(MakeImage(300, 200, c.kind, PatternValue));   // more than the limit
    const std::string path = dir.Path(c.file);
    const Bytes old = {'o', 'l', 'd'};
    WriteFileBytes(path, old);
    EXPECT_EQ(SaveWithFileSizeLimit(1000, [&] { return c.save(TestJob(), path.c_str(), *image); }), 0);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({c.file}));   // no temporary left
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(c.save(TestJob(), "/dev/full", *image));   // written in place: the error shows at the end
    }
}

#endif

INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatContract, testing::ValuesIn(kFormatCases),
                         RowName<FormatCase>);

}  // namespace
