// labels: unit;formats
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "output_file.h"
#include "test_support.h"

static int WriteThrough(const std::string& path, const char* text, int ok)
{
    OutputFile out;
    if (!OpenOutput(&out, path.c_str())) return -1;
    fputs(text, out.file);
    return CloseOutput(&out, ok);
}

static mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(OutputFile, NewFileGetsPlainCreatePermissions)
{
    TempDir dir;
    const mode_t old = umask(027);
    EXPECT_TRUE(WriteThrough(dir.Path("new.raw"), "abc", IMG_OK));
    umask(old);
    EXPECT_EQ(ReadFileBytes(dir.Path("new.raw")), Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(ModeOf(dir.Path("new.raw")), 0640u);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"new.raw"}));
}

TEST(OutputFile, ReplacingKeepsPermissionBits)
{
    TempDir dir;
    WriteFileBytes(dir.Path("old"), {'x'});
    chmod(dir.Path("old").c_str(), 0604);
    EXPECT_TRUE(WriteThrough(dir.Path("old"), "new", IMG_OK));
    EXPECT_EQ(ReadFileBytes(dir.Path("old")), Bytes({'n', 'e', 'w'}));
    EXPECT_EQ(ModeOf(dir.Path("old")), 0604u);
}

TEST(OutputFile, FailureKeepsTheOldContentsAndLeavesNoTemporary)
{
    TempDir dir;
    WriteFileBytes(dir.Path("keep"), {'o', 'l', 'd'});
    EXPECT_EQ(WriteThrough(dir.Path("keep"), "partial", 0), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path("keep")), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(WriteThrough(dir.Path("fresh"), "partial", 0), 0);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"keep"}));
}

TEST(OutputFile, SymbolicLinksAreWrittenThrough)
{
    TempDir dir;
    mkdir(dir.Path("sub").c_str(), 0755);
    WriteFileBytes(dir.Path("sub/real"), {'x'});
    ASSERT_EQ(symlink("sub/real", dir.Path("link").c_str()), 0);
    EXPECT_TRUE(WriteThrough(dir.Path("link"), "via", IMG_OK));
    struct stat info;
    ASSERT_EQ(lstat(dir.Path("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFileBytes(dir.Path("sub/real")), Bytes({'v', 'i', 'a'}));
    EXPECT_EQ(ListDir(dir.Path("sub")), std::vector<std::string>({"real"}));
}

TEST(OutputFile, DevicesAreWrittenDirectlyAndFailuresReported)
{
    EXPECT_TRUE(WriteThrough("/dev/null", "gone", IMG_OK));
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(WriteThrough("/dev/full", "no room", IMG_OK), 0);
    }
}

TEST(OutputFile, UnopenableTargetsFailWithoutLeftovers)
{
    TempDir dir;
    EXPECT_EQ(WriteThrough(dir.Path("missing/x.raw"), "x", IMG_OK), -1);
    mkdir(dir.Path("adir").c_str(), 0755);
    EXPECT_EQ(WriteThrough(dir.Path("adir"), "x", IMG_OK), -1);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"adir"}));
    EXPECT_TRUE(ListDir(dir.Path("adir")).empty());
}

TEST(OutputFile, NamesAsLongAsTheFileSystemAllows)
{
    TempDir dir;
    const std::string name(255, 'n');
    EXPECT_TRUE(WriteThrough(dir.Path(name), "long", IMG_OK));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({name}));
}
