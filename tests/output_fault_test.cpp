// labels: cli
// Output that cannot be written: every writer reports the failure, the run ends with the save
// message and status 0, an existing file keeps its contents and no temporary file remains.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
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

// Runs that depend on permissions run twice: as the tests' own user (root on CI, which may
// write anything) and as user 65534 through setpriv, for whom the bits apply.
const RunAs kRunAs[] = {RUN_AS_TEST_USER, RUN_AS_NOBODY};

// Skips the run as nobody where it cannot be had; true when the run goes ahead.
bool MayRunAs(RunAs who)
{
    return who != RUN_AS_NOBODY || UnprivilegedRunsUnavailable().empty();
}

// True when the run may write whatever the permission bits say.
bool IgnoresPermissions(RunAs who)
{
    return who == RUN_AS_TEST_USER && geteuid() == 0;
}

class ReadOnlyDirectory : public testing::TestWithParam<RunAs> {};

// A directory without write permission: as an ordinary user neither a new file nor the
// replacement of the input can be created there, and the input keeps its bytes; root may.
TEST_P(ReadOnlyDirectory, NothingIsCreatedWithoutTheRight)
{
    const RunAs who = GetParam();
    if (!MayRunAs(who)) GTEST_SKIP() << UnprivilegedRunsUnavailable();
    const bool mayWrite = IgnoresPermissions(who);
    const std::vector<std::string> targets = {"ro/new.bmp", "ro/in.bmp"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        TempDir dir;
        chmod(dir.path().c_str(), 0755);   // the unprivileged run must reach its files
        ASSERT_EQ(mkdir(dir.Path("ro").c_str(), 0755), 0);
        WriteInput(dir, "ro/in.bmp");
        chmod(dir.Path("ro/in.bmp").c_str(), 0666);   // the file itself may be written
        chmod(dir.Path("ro").c_str(), 0555);
        const Bytes original = ReadFileBytes(dir.Path("ro/in.bmp"));

        const RunResult result = RunRezomat({"ro/in.bmp", target, "/H8"}, dir.path(), 0, who == RUN_AS_NOBODY);
        std::vector<std::string> names = {"in.bmp"};
        if (mayWrite) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, REZOMAT_BANNER);
            EXPECT_NE(ReadFileBytes(dir.Path(target)), original);
            if (target != "ro/in.bmp") names.push_back("new.bmp");
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, SaveMessage(target));
            EXPECT_EQ(ReadFileBytes(dir.Path("ro/in.bmp")), original);
        }
        EXPECT_EQ(ListDir(dir.Path("ro")), names);
        chmod(dir.Path("ro").c_str(), 0755);
    }
}

INSTANTIATE_TEST_SUITE_P(Users, ReadOnlyDirectory, testing::ValuesIn(kRunAs),
                         [](const testing::TestParamInfo<RunAs>& row) { return std::string(RunAsName(row.param)); });

// A file the run has no right to write keeps its bytes, mode and owner, although its
// directory lets anyone create and rename files; a file it may write is replaced and keeps
// its mode (root keeps its owner and group too). As root the test makes the "own" file belong to user 65534; run
// as root, every file may be written.
struct PermissionCase {
    const char* name;
    mode_t dirMode;    // the shared directory
    mode_t fileMode;   // the target in it
    bool otherOwner;   // the target belongs to a third user (needs root to set up)
    bool replaced;     // an ordinary user may write the target, so it replaces it
};

const PermissionCase kPermissionCases[] = {
    {"read_only_own_file", 0777, 0444, false, false},
    {"other_users_file", 0777, 0644, true, false},
    {"other_users_file_sticky_directory", 01777, 0644, true, false},
    {"other_users_group_writable_file", 0777, 0664, true, false},
    {"other_users_world_writable_file", 0777, 0666, true, true},   // writable: replaced
};

void PrintTo(const PermissionCase& row, std::ostream* os) { *os << row.name; }

class OutputPermission : public testing::TestWithParam<std::tuple<PermissionCase, RunAs>> {};

TEST_P(OutputPermission, ReplacedOnlyWithTheRightToWrite)
{
    const PermissionCase& c = std::get<0>(GetParam());
    const RunAs who = std::get<1>(GetParam());
    const bool root = geteuid() == 0;
    if (c.otherOwner && !root) GTEST_SKIP() << "giving a file to another user needs root";
    if (!MayRunAs(who)) GTEST_SKIP() << UnprivilegedRunsUnavailable();
    TempDir dir;
    chmod(dir.path().c_str(), 0755);   // the unprivileged run must reach its files
    WriteInput(dir, "in.bmp");
    chmod(dir.Path("in.bmp").c_str(), 0644);
    ASSERT_EQ(mkdir(dir.Path("shared").c_str(), 0755), 0);
    chmod(dir.Path("shared").c_str(), c.dirMode);
    WriteInput(dir, "shared/out.bmp");
    const std::string target = dir.Path("shared/out.bmp");
    if (root) {
        // A third user (daemon, 1) with its own group; or the user the run becomes.
        const uid_t owner = c.otherOwner ? 1 : 65534;
        ASSERT_EQ(chown(target.c_str(), owner, owner), 0);
    }
    chmod(target.c_str(), c.fileMode);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    const Bytes original = ReadFileBytes(target);

    const RunResult result = RunRezomat({"in.bmp", "shared/out.bmp", "/H8"}, dir.path(), 0, who == RUN_AS_NOBODY);
    EXPECT_EQ(ListDir(dir.Path("shared")), std::vector<std::string>({"out.bmp"}));
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (IgnoresPermissions(who) || !c.replaced) {   // an ordinary user cannot give files away
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
    if (c.replaced || IgnoresPermissions(who)) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, REZOMAT_BANNER);
        EXPECT_NE(ReadFileBytes(target), original);
        return;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, SaveMessage("shared/out.bmp"));
    EXPECT_EQ(ReadFileBytes(target), original);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(Targets, OutputPermission,
                         testing::Combine(testing::ValuesIn(kPermissionCases), testing::ValuesIn(kRunAs)),
                         [](const testing::TestParamInfo<std::tuple<PermissionCase, RunAs>>& row) {
                             return std::string(std::get<0>(row.param).name) + "_" + RunAsName(std::get<1>(row.param));
                         });

// A replaced file keeps its owner, group and mode, set-id bits included, whoever replaces it:
// they are applied once the last byte is written (a write by an ordinary user clears the
// set-id bits), and compared with what the new file was made with (a directory with the
// set-group-ID bit gives new files its group, which would hand the file to that group). A
// group that cannot be kept gets no rights to the file.
struct KeptCase {
    const char* name;
    RunAs who;
    uid_t dirOwner;    // the directory the file is in
    gid_t dirGroup;
    mode_t dirMode;
    uid_t fileOwner;   // the file replaced
    gid_t fileGroup;
    mode_t fileMode;
    gid_t newGroup;    // the replacement's group and mode
    mode_t newMode;
};

const KeptCase kKeptCases[] = {
    {"own_setuid_file_as_nobody", RUN_AS_NOBODY, 65534, 65534, 0755, 65534, 65534, 04755, 65534, 04755},
    {"own_setuid_setgid_file_as_nobody", RUN_AS_NOBODY, 65534, 65534, 0755, 65534, 65534, 06755, 65534, 06755},
    {"own_setgid_file_as_nobody", RUN_AS_NOBODY, 65534, 65534, 0755, 65534, 65534, 02755, 65534, 02755},
    {"setuid_file_of_nobody_as_root", RUN_AS_TEST_USER, 0, 0, 0755, 65534, 65534, 06755, 65534, 06755},
    {"root_file_in_setgid_directory_as_root", RUN_AS_TEST_USER, 0, 65534, 02775, 0, 0, 0640, 0, 0640},
    {"own_file_in_setgid_directory_as_nobody", RUN_AS_NOBODY, 65534, 1, 02775, 65534, 65534, 0640, 65534, 0640},
    // The group (root) cannot be kept by a user who is not in it: the folder's group gets the
    // file, but none of the rights that root's group had beyond what everyone had.
    {"own_file_of_a_foreign_group_in_setgid_directory_as_nobody", RUN_AS_NOBODY, 65534, 65534, 02777,
     65534, 0, 0640, 65534, 0600},
    {"own_shared_file_of_a_foreign_group_in_setgid_directory_as_nobody", RUN_AS_NOBODY, 65534, 65534,
     02777, 65534, 0, 0674, 65534, 0644},
};

void PrintTo(const KeptCase& row, std::ostream* os) { *os << row.name; }

class OutputKeeps : public testing::TestWithParam<KeptCase> {};

TEST_P(OutputKeeps, OwnerGroupAndModeOfTheReplacedFile)
{
    const KeptCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    if (!MayRunAs(c.who)) GTEST_SKIP() << UnprivilegedRunsUnavailable();
    TempDir dir;
    chmod(dir.path().c_str(), 0755);   // the unprivileged run must reach its files
    WriteInput(dir, "in.bmp");
    chmod(dir.Path("in.bmp").c_str(), 0644);
    ASSERT_EQ(mkdir(dir.Path("d").c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.Path("d").c_str(), c.dirOwner, c.dirGroup), 0);
    ASSERT_EQ(chmod(dir.Path("d").c_str(), c.dirMode), 0);   // after chown, which clears set-id bits
    WriteInput(dir, "d/tool.bmp");
    const std::string target = dir.Path("d/tool.bmp");
    ASSERT_EQ(chown(target.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(chmod(target.c_str(), c.fileMode), 0);
    const Bytes original = ReadFileBytes(target);

    const RunResult result = RunRezomat({"in.bmp", "d/tool.bmp", "/H8"}, dir.path(), 0, c.who == RUN_AS_NOBODY);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, REZOMAT_BANNER);
    EXPECT_NE(ReadFileBytes(target), original);
    EXPECT_EQ(ListDir(dir.Path("d")), std::vector<std::string>({"tool.bmp"}));
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.newMode);
    EXPECT_EQ(after.st_uid, c.fileOwner);
    EXPECT_EQ(after.st_gid, c.newGroup);
}

INSTANTIATE_TEST_SUITE_P(Files, OutputKeeps, testing::ValuesIn(kKeptCases), RowName<KeptCase>);

#endif

}  // namespace
