// labels: cli
// Output that cannot be written: every writer reports the failure, the run ends with the save
// message and status 0, an existing file keeps its contents and no temporary file remains.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "format_table.h"
#include "test_support.h"

namespace {

const char* const kFormats[] = {"bmp", "pcx", "tga", "tif", "jpg", "raw"};

std::string SaveMessage(const std::string& name)
{
    return std::string(REZOMAT_BANNER) + "Error: unable to save image '" + name + "'\n";
}

// A valid 5 x 3 colour file of each format, named in.<ext>.
void WriteInput(const TempDir& dir, const std::string& name)
{
    Image image = MakeImage(5, 3, IMAGE_RGB, PatternValue);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SaveImage(dir.Path(name).c_str(), image));
    testing::internal::GetCapturedStdout();
    FreeImage(&image);
}

TEST(OutputFaults, EveryWriterReportsAFullDevice)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        TempDir dir;
        WriteInput(dir, "in.raw");
        const std::string out = std::string("full.") + ext;   // a link to the full device
        ASSERT_EQ(symlink("/dev/full", dir.Path(out).c_str()), 0);
        const RunResult result = RunRezomat({"in.raw", out, "/H40", "/V30"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, SaveMessage(out));
        EXPECT_EQ(result.out.find("Done"), std::string::npos);
    }
}

// The result replaces the input in place, but grows past the file size limit: the write
// fails and the input stays as it was.
TEST(OutputFaults, FailedOverwriteOfTheInputKeepsItInEveryFormat)
{
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        TempDir dir;
        const std::string in = std::string("in.") + ext;
        WriteInput(dir, in);
        const Bytes original = ReadFileBytes(dir.Path(in));
        const RunResult result = RunRezomat({in, "/H200", "/V200"}, dir.path(), 1000);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, SaveMessage(in));
        EXPECT_EQ(ReadFileBytes(dir.Path(in)), original);
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({in}));
    }
}

TEST(OutputFaults, ReadOnlyDirectory)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0755);   // the unprivileged run must reach its files
    ASSERT_EQ(mkdir(dir.Path("ro").c_str(), 0755), 0);
    WriteInput(dir, "ro/in.bmp");
    chmod(dir.Path("ro/in.bmp").c_str(), 0666);   // the file itself may be written
    chmod(dir.Path("ro").c_str(), 0555);
    const Bytes original = ReadFileBytes(dir.Path("ro/in.bmp"));

    // A new file in the directory, and the input replaced in place: neither can be created.
    const std::vector<std::string> targets = {"ro/new.bmp", "ro/in.bmp"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const RunResult result = RunRezomat({"ro/in.bmp", target, "/H8"}, dir.path(), 0, true);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, SaveMessage(target));
        EXPECT_EQ(ReadFileBytes(dir.Path("ro/in.bmp")), original);
        EXPECT_EQ(ListDir(dir.Path("ro")), std::vector<std::string>({"in.bmp"}));
    }
    chmod(dir.Path("ro").c_str(), 0755);
}

TEST(OutputFaults, MissingDirectoryInEveryFormat)
{
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        TempDir dir;
        WriteInput(dir, "in.raw");
        const std::string out = std::string("missing/out.") + ext;
        const RunResult result = RunRezomat({"in.raw", out, "/H8"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, SaveMessage(out));
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"in.raw"}));
    }
}

}  // namespace
