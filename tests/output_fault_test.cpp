// labels: cli
// Output that cannot be written: every writer reports the failure, the run ends with the save
// message and status 0, an existing file keeps its contents and no temporary file remains.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "formats/format_table.h"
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
    OwnedImage image(MakeImage(5, 3, IMAGE_RGB, PatternValue));
    ASSERT_TRUE(SaveImage(TestJob(), dir.Path(name).c_str(), *image));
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

#ifndef _WIN32   // devices, file size limits, permission bits and owners, users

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

// A symbolic link to a name not yet created, in another directory: the result is written
// beside that name and renamed to it, so a write that fails at the file size limit leaves
// nothing there (nor a temporary file), and the run ends with the save message.
TEST(OutputFaults, FailedSaveThroughADanglingLinkLeavesNothingInEveryFormat)
{
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        TempDir dir;
        WriteInput(dir, "in.raw");
        ASSERT_EQ(mkdir(dir.Path("d").c_str(), 0755), 0);
        const std::string link = std::string("link.") + ext;
        ASSERT_EQ(symlink((std::string("d/target.") + ext).c_str(), dir.Path(link).c_str()), 0);
        const std::vector<std::string> before = ListDir(dir.path());
        const RunResult result = RunRezomat({"in.raw", link, "/H200", "/V200"}, dir.path(), 1000);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, SaveMessage(link));
        EXPECT_EQ(ListDir(dir.path()), before);
        EXPECT_TRUE(ListDir(dir.Path("d")).empty());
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

// A file the run has no right to write keeps its bytes, mode and owner, although its
// directory lets anyone create and rename files; a file it may write is replaced. The run is unprivileged; run as root, the
// test makes the "own" file belong to the user the run becomes.
struct PermissionCase {
    const char* name;
    mode_t dirMode;    // the shared directory
    mode_t fileMode;   // the target in it
    bool otherOwner;   // the target belongs to a third user (needs root to set up)
    bool replaced;     // the run may write the target, so it replaces it
};

const PermissionCase kPermissionCases[] = {
    {"read_only_own_file", 0777, 0444, false, false},
    {"other_users_file", 0777, 0644, true, false},
    {"other_users_file_sticky_directory", 01777, 0644, true, false},
    {"other_users_group_writable_file", 0777, 0664, true, false},
    {"other_users_world_writable_file", 0777, 0666, true, true},   // writable: replaced
};

void PrintTo(const PermissionCase& row, std::ostream* os) { *os << row.name; }

class OutputPermission : public testing::TestWithParam<PermissionCase> {};

TEST_P(OutputPermission, ReplacedOnlyWithTheRightToWrite)
{
    const PermissionCase& c = GetParam();
    const bool root = geteuid() == 0;
    if (c.otherOwner && !root) GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);   // the unprivileged run must reach its files
    WriteInput(dir, "in.bmp");
    chmod(dir.Path("in.bmp").c_str(), 0644);
    ASSERT_EQ(mkdir(dir.Path("shared").c_str(), 0755), 0);
    chmod(dir.Path("shared").c_str(), c.dirMode);
    WriteInput(dir, "shared/out.bmp");
    const std::string target = dir.Path("shared/out.bmp");
    chmod(target.c_str(), c.fileMode);
    if (root) {
        // A third user (daemon, 1) with its own group; or the user the run becomes.
        const uid_t owner = c.otherOwner ? 1 : 65534;
        ASSERT_EQ(chown(target.c_str(), owner, owner), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    const Bytes original = ReadFileBytes(target);

    const RunResult result = RunRezomat({"in.bmp", "shared/out.bmp", "/H8"}, dir.path(), 0, true);
    EXPECT_EQ(ListDir(dir.Path("shared")), std::vector<std::string>({"out.bmp"}));
    if (c.replaced) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, REZOMAT_BANNER);
        EXPECT_NE(ReadFileBytes(target), original);
        return;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, SaveMessage("shared/out.bmp"));
    EXPECT_EQ(ReadFileBytes(target), original);
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

INSTANTIATE_TEST_SUITE_P(Targets, OutputPermission, testing::ValuesIn(kPermissionCases),
                         [](const testing::TestParamInfo<PermissionCase>& row) { return row.param.name; });

#endif

}  // namespace
