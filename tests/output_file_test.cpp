// labels: unit;formats
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/file_position.h"
#include "platform/output_file.h"
#include "test_support.h"

static int WriteThrough(const std::string& path, const char* text, int ok, OutputFolder* folder = nullptr)
{
    OutputFile out;
    if (!OpenOutput(&out, path.c_str(), folder)) return -1;
    fputs(text, out.file);
    return CloseOutput(&out, ok);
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

// A writer may go back in its output and tell where it is, whichever way the output was opened:
// a new name, a replacement, a new name in a kept folder.
TEST(OutputFile, WritersMaySeekAndTell)
{
    TempDir dir;
    WriteFileBytes(dir.Path("old"), {'o', 'l', 'd'});
    OutputFolder folder;
    InitOutputFolder(&folder);
    const struct {
        const char* name;
        OutputFolder* folder;
    } cases[] = {{"new", nullptr}, {"old", nullptr}, {"kept", &folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFile out;
        ASSERT_TRUE(OpenOutput(&out, dir.Path(c.name).c_str(), c.folder));
        int64_t at = -1;
        EXPECT_GE(fputs("abcdef", out.file), 0);
        EXPECT_TRUE(SeekFile(out.file, 1, SEEK_SET));
        EXPECT_EQ(fputc('X', out.file), 'X');
        EXPECT_TRUE(TellFile(out.file, &at));
        EXPECT_EQ(at, 2);
        EXPECT_TRUE(SeekFile(out.file, 0, SEEK_END));
        EXPECT_TRUE(TellFile(out.file, &at));
        EXPECT_EQ(at, 6);
        EXPECT_EQ(fputc('g', out.file), 'g');
        EXPECT_TRUE(CloseOutput(&out, IMG_OK));
        EXPECT_EQ(ReadFileBytes(dir.Path(c.name)), Bytes({'a', 'X', 'c', 'd', 'e', 'f', 'g'}));
    }
    ReleaseOutputFolder(&folder);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"kept", "new", "old"}));
}

TEST(OutputFile, UnopenableTargetsFailWithoutLeftovers)
{
    TempDir dir;
    EXPECT_EQ(WriteThrough(dir.Path("missing/x.raw"), "x", IMG_OK), -1);
    std::filesystem::create_directory(std::filesystem::u8path(dir.Path("adir")));
    EXPECT_EQ(WriteThrough(dir.Path("adir"), "x", IMG_OK), -1);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"adir"}));
    EXPECT_TRUE(ListDir(dir.Path("adir")).empty());
}

// A device is written in place, not replaced by a file.
TEST(OutputFile, NullDeviceIsWrittenDirectly)
{
    EXPECT_TRUE(WriteThrough(NULL_DEVICE, "gone", IMG_OK));
}

TEST(OutputFile, NamesAsLongAsTheFileSystemAllows)
{
    TempDir dir;
    const std::string name(255, 'n');
    EXPECT_TRUE(WriteThrough(dir.Path(name), "long", IMG_OK));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({name}));
}

// Without the right to write a file, a run may not replace it, although the directory would
// allow the rename. Root has that right, as it would open the file for writing; on Windows
// the read-only attribute holds for everyone.
TEST(OutputFile, ReplacingNeedsTheRightToWriteTheFile)
{
    namespace fs = std::filesystem;
    TempDir dir;
    WriteFileBytes(dir.Path("locked"), {'o', 'l', 'd'});
    const fs::path locked = fs::u8path(dir.Path("locked"));
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::perms before = fs::status(locked).permissions();
    const bool mayWrite = WritesIgnorePermissions();
    EXPECT_EQ(WriteThrough(dir.Path("locked"), "new", IMG_OK), mayWrite ? IMG_OK : -1);
    EXPECT_EQ(ReadFileBytes(dir.Path("locked")),
              mayWrite ? Bytes({'n', 'e', 'w'}) : Bytes({'o', 'l', 'd'}));
    EXPECT_EQ((before & fs::perms::owner_write), fs::perms::none);
    if (!mayWrite) {
        EXPECT_EQ(fs::status(locked).permissions(), before);   // the file itself untouched
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"locked"}));
}

#ifndef _WIN32   // permission bits and umask, symbolic links, devices, signals

// The signal tests need the default dispositions, even when the test runner was started with
// some of them ignored (a background job of a shell ignores SIGINT). Set before any test runs,
// so the output layer installs its handlers on all four.
static const bool kDefaultSignals = [] {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(signalNumber, SIG_DFL);
    return true;
}();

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

TEST(OutputFile, FullDeviceIsWrittenDirectlyAndItsFailureReported)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
    EXPECT_EQ(WriteThrough("/dev/full", "no room", IMG_OK), 0);
}

TEST(OutputFile, DanglingLinksAreWrittenThroughToTheNameTheyGive)
{
    TempDir dir;
    mkdir(dir.Path("sub").c_str(), 0755);
    ASSERT_EQ(symlink("sub/later", dir.Path("link").c_str()), 0);
    EXPECT_TRUE(WriteThrough(dir.Path("link"), "made", IMG_OK));
    struct stat info;
    ASSERT_EQ(lstat(dir.Path("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFileBytes(dir.Path("sub/later")), Bytes({'m', 'a', 'd', 'e'}));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"link", "sub"}));
    EXPECT_EQ(ListDir(dir.Path("sub")), std::vector<std::string>({"later"}));

    // A link into a directory that does not exist cannot be written through.
    ASSERT_EQ(symlink("nodir/later", dir.Path("nowhere").c_str()), 0);
    EXPECT_EQ(WriteThrough(dir.Path("nowhere"), "x", IMG_OK), -1);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"link", "nowhere", "sub"}));
}

// A symbolic link leads the output to the name at the end of its chain, each link read from
// its own directory. The temporary file is made beside that name: a failed write leaves
// nothing anywhere, a finished one puts the bytes there, and the links stay links.
struct LinkCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;   // link, the text it holds
    const char* written;   // the name the output is opened with
    const char* lands;     // the file that gets the bytes
    bool exists;           // that file holds "old" before
};

const LinkCase kLinkCases[] = {
    {"dangling", {{"link", "sub/later"}}, "link", "sub/later", false},
    {"dangling_in_a_subdirectory", {{"sub/link", "later"}}, "sub/link", "sub/later", false},
    {"dangling_chain_across_directories", {{"link", "sub/hop"}, {"sub/hop", "../other/end"}},
     "link", "other/end", false},
    {"chain_to_an_existing_file", {{"link", "sub/hop"}, {"sub/hop", "../other/end"}}, "link",
     "other/end", true},
};

void PrintTo(const LinkCase& row, std::ostream* os) { *os << row.name; }

class OutputLink : public testing::TestWithParam<LinkCase> {};

static std::vector<std::vector<std::string>> ListTree(const TempDir& dir)
{
    return {ListDir(dir.path()), ListDir(dir.Path("sub")), ListDir(dir.Path("other"))};
}

TEST_P(OutputLink, FailureLeavesNothingAndSuccessLandsWhereTheLinksLead)
{
    const LinkCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.Path("other").c_str(), 0755), 0);
    if (c.exists) WriteFileBytes(dir.Path(c.lands), {'o', 'l', 'd'});
    for (const auto& link : c.links) ASSERT_EQ(symlink(link.second, dir.Path(link.first).c_str()), 0);
    const std::vector<std::vector<std::string>> before = ListTree(dir);

    EXPECT_EQ(WriteThrough(dir.Path(c.written), "partial", 0), 0);
    EXPECT_EQ(ListTree(dir), before);
    if (c.exists) {
        EXPECT_EQ(ReadFileBytes(dir.Path(c.lands)), Bytes({'o', 'l', 'd'}));
    }

    EXPECT_TRUE(WriteThrough(dir.Path(c.written), "made", IMG_OK));
    EXPECT_EQ(ReadFileBytes(dir.Path(c.lands)), Bytes({'m', 'a', 'd', 'e'}));
    for (const auto& link : c.links) {
        struct stat info;
        ASSERT_EQ(lstat(dir.Path(link.first).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link.first;
    }
    EXPECT_TRUE(FileExists(dir.Path(c.lands)));
    const size_t entries = before[0].size() + before[1].size() + before[2].size();
    const std::vector<std::vector<std::string>> after = ListTree(dir);
    EXPECT_EQ(after[0].size() + after[1].size() + after[2].size(), entries + (c.exists ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Links, OutputLink, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& row) { return row.param.name; });

// A caller that keeps its output folder between files writes each file where a caller
// resolving every name afresh would, whatever happened to the folder since the last file: the
// folder renamed and another made under its name (or the same name removed and made again,
// which may not reuse the kept folder's inode), replaced by a link or by a file, gone, or the
// target turned into a link. Each case runs twice, with a kept folder and afresh, from the
// same tree, and the two trees must match, besides the table's own expectation.
struct KeptFolderCase {
    const char* name;
    bool throughLink;                     // the files are named through the folder link "via"
    void (*change)(const TempDir& dir);   // what happens between the first file and the second
    const char* lands;                    // where the second file lands, or null: it fails
};

static void MoveAside(const TempDir& dir)
{
    ASSERT_EQ(rename(dir.Path("out").c_str(), dir.Path("old").c_str()), 0);
}

const KeptFolderCase kKeptFolderCases[] = {
    {"unchanged", false, [](const TempDir&) {}, "out/second"},
    {"renamed_and_made_again", false, [](const TempDir& dir) {
         MoveAside(dir);
         ASSERT_EQ(mkdir(dir.Path("out").c_str(), 0755), 0);
     }, "out/second"},
    {"removed_and_made_again", false, [](const TempDir& dir) {
         ASSERT_EQ(unlink(dir.Path("out/first").c_str()), 0);
         ASSERT_EQ(rmdir(dir.Path("out").c_str()), 0);
         ASSERT_EQ(mkdir(dir.Path("out").c_str(), 0755), 0);
     }, "out/second"},
    {"replaced_by_a_link", false, [](const TempDir& dir) {
         MoveAside(dir);
         ASSERT_EQ(mkdir(dir.Path("other").c_str(), 0755), 0);
         ASSERT_EQ(symlink("other", dir.Path("out").c_str()), 0);
     }, "other/second"},
    {"link_turned_to_another_folder", true, [](const TempDir& dir) {
         ASSERT_EQ(mkdir(dir.Path("other").c_str(), 0755), 0);
         ASSERT_EQ(unlink(dir.Path("via").c_str()), 0);
         ASSERT_EQ(symlink("other", dir.Path("via").c_str()), 0);
     }, "other/second"},
    {"renamed_away", false, MoveAside, nullptr},
    {"replaced_by_a_file", false, [](const TempDir& dir) {
         MoveAside(dir);
         WriteFileBytes(dir.Path("out"), {'f'});
     }, nullptr},
    {"target_made_a_link", false, [](const TempDir& dir) {
         ASSERT_EQ(mkdir(dir.Path("other").c_str(), 0755), 0);
         ASSERT_EQ(symlink("../other/end", dir.Path("out/second").c_str()), 0);
     }, "other/end"},
};

void PrintTo(const KeptFolderCase& row, std::ostream* os) { *os << row.name; }

class OutputKeptFolder : public testing::TestWithParam<KeptFolderCase> {};

// Every name below the directory, links not followed, with a file's bytes or a link's text.
static std::vector<std::pair<std::string, std::string>> TreeOf(const std::string& top)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::u8path(top))) {
        const std::string name = fs::relative(entry.path(), fs::u8path(top)).u8string();
        if (entry.is_symlink()) {
            tree.emplace_back(name, "link " + fs::read_symlink(entry.path()).u8string());
        } else if (entry.is_regular_file()) {
            const Bytes bytes = ReadFileBytes(entry.path().u8string());
            tree.emplace_back(name, "file " + std::string(bytes.begin(), bytes.end()));
        } else {
            tree.emplace_back(name, "folder");
        }
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

TEST_P(OutputKeptFolder, WritesWhereAFreshRunWould)
{
    const KeptFolderCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> trees[2];
    int results[2];
    for (int kept = 0; kept < 2; kept++) {
        SCOPED_TRACE(kept ? "kept folder" : "afresh");
        TempDir dir;
        ASSERT_EQ(mkdir(dir.Path("out").c_str(), 0755), 0);
        OutputFolder folder;
        InitOutputFolder(&folder);
        OutputFolder* keeper = kept ? &folder : nullptr;
        const std::string folderName = c.throughLink ? "via" : "out";
        if (c.throughLink) {
            ASSERT_EQ(symlink("out", dir.Path("via").c_str()), 0);
        }
        EXPECT_EQ(WriteThrough(dir.Path(folderName + "/first"), "1", IMG_OK, keeper), IMG_OK);
        c.change(dir);
        results[kept] = WriteThrough(dir.Path(folderName + "/second"), "2", IMG_OK, keeper);
        ReleaseOutputFolder(&folder);
        EXPECT_EQ(results[kept], c.lands ? IMG_OK : -1);
        if (c.lands) {
            EXPECT_EQ(ReadFileBytes(dir.Path(c.lands)), Bytes({'2'}));
        }
        trees[kept] = TreeOf(dir.path());
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(trees[1], trees[0]);
}

INSTANTIATE_TEST_SUITE_P(Changes, OutputKeptFolder, testing::ValuesIn(kKeptFolderCases),
                         [](const testing::TestParamInfo<KeptFolderCase>& row) { return row.param.name; });

// Root replacing another user's file keeps its owner, its group and its set-id bits: the
// owner changes first, as a change of owner clears those bits.
TEST(OutputFile, RootKeepsAnotherUsersOwnerAndSetIdBits)
{
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    struct OwnerCase { uid_t uid; gid_t gid; mode_t mode; };
    const OwnerCase cases[] = {{1, 1, 06755}, {1, 1, 04711}, {0, 1, 02750}};
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid) + " mode " + std::to_string(c.mode));
        TempDir dir;
        const std::string path = dir.Path("tool");
        WriteFileBytes(path, {'o', 'l', 'd'});
        ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);   // after chown, which clears set-id bits
        EXPECT_TRUE(WriteThrough(path, "new", IMG_OK));
        EXPECT_EQ(ReadFileBytes(path), Bytes({'n', 'e', 'w'}));
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.uid);
        EXPECT_EQ(info.st_gid, c.gid);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
    }
}

// Past the file size limit the write fails with EFBIG instead of SIGXFSZ ending the run: the
// output reports the failure, removes its temporary file and keeps the old contents. After the
// close the signal's default action is back, so a plain write past the limit ends the child
// by SIGXFSZ, once "plain" exists (old code ends it at the first write, before "plain").
// With a second output open in the thread, which succeeds and closes last, the signal that
// the first one's failed write left pending is still taken away before the signal is
// unblocked.
TEST(OutputFile, FileSizeLimitFailsTheWriteWhileTheOutputIsOpen)
{
    for (bool anotherOpen : {false, true}) {
        SCOPED_TRACE(anotherOpen ? "another output open, closed last" : "one output");
        TempDir dir;
        WriteFileBytes(dir.Path("target"), {'o', 'l', 'd'});
        const std::string text(4000, 'x');
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_DFL);
            const struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            const struct rlimit limit = {1000, 1000};
            setrlimit(RLIMIT_FSIZE, &limit);
            OutputFile other;
            if (anotherOpen && !OpenOutput(&other, dir.Path("other").c_str())) _exit(5);
            if (WriteThrough(dir.Path("target"), text.c_str(), IMG_OK) != 0) _exit(2);
            if (anotherOpen && (fputs("small", other.file) < 0 || !CloseOutput(&other, IMG_OK))) _exit(6);
            FILE* plain = fopen(dir.Path("plain").c_str(), "wb");
            if (!plain) _exit(3);
            fputs(text.c_str(), plain);
            fflush(plain);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
        const std::vector<std::string> expected = anotherOpen
                                                      ? std::vector<std::string>({"other", "plain", "target"})
                                                      : std::vector<std::string>({"plain", "target"});
        EXPECT_EQ(ListDir(dir.path()), expected);
        EXPECT_EQ(ReadFileBytes(dir.Path("target")), Bytes({'o', 'l', 'd'}));
    }
}

// A signal that ends the run while the temporary file exists removes it, and the process
// still ends by that signal. The child opens the output, says so through a pipe and waits.
struct SignalCase {
    const char* name;
    int signalNumber;
    bool replacing;   // the target exists before the run
};

const SignalCase kSignalCases[] = {
    {"interrupt_replacing", SIGINT, true},
    {"terminate_replacing", SIGTERM, true},
    {"hangup_replacing", SIGHUP, true},
    {"quit_replacing", SIGQUIT, true},
    {"terminate_new_file", SIGTERM, false},
};

void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }

class OutputSignal : public testing::TestWithParam<SignalCase> {};

static bool IsTemporaryName(const std::string& name) { return name.compare(0, 5, ".rzm-") == 0; }

TEST_P(OutputSignal, RemovesTheTemporaryFile)
{
    const SignalCase& c = GetParam();
    TempDir dir;
    if (c.replacing) WriteFileBytes(dir.Path("target"), {'o', 'l', 'd'});
    const std::vector<std::string> before = ListDir(dir.path());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const struct rlimit noCore = {0, 0};   // SIGQUIT leaves no core file behind
        setrlimit(RLIMIT_CORE, &noCore);
        InstallOutputCleanup();
        OutputFile out;
        if (!OpenOutput(&out, dir.Path("target").c_str())) _exit(2);
        fputs("partial", out.file);
        fflush(out.file);
        if (write(ready[1], "r", 1) != 1) _exit(3);
        for (;;) pause();   // ended only by the signal
    }
    close(ready[1]);
    char byte = 0;
    const bool opened = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (opened) {
        const std::vector<std::string> during = ListDir(dir.path());
        EXPECT_EQ(during.size(), before.size() + 1);
        EXPECT_TRUE(IsTemporaryName(during.front())) << during.front();
        kill(pid, c.signalNumber);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(opened) << "the child could not open the output, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signalNumber);
    EXPECT_EQ(ListDir(dir.path()), before);
    if (c.replacing) {
        EXPECT_EQ(ReadFileBytes(dir.Path("target")), Bytes({'o', 'l', 'd'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputSignal, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase>& row) { return row.param.name; });

// Several outputs open at once, on several threads: a signal removes every temporary file,
// whichever thread it reaches, and the outputs finished before it stay. The child opens three
// outputs and finishes one on its main thread, and four threads do the same with one each,
// then says so through a pipe and waits for the signal.
TEST(OutputFile, SignalRemovesTheTemporaryFilesOfEveryOpenOutput)
{
    TempDir dir;
    for (int k = 0; k < 7; k++) WriteFileBytes(dir.Path("open" + std::to_string(k)), {'o', 'l', 'd'});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        InstallOutputCleanup();
        // Opens output k (left open, half written) and writes finished k whole.
        auto openAndFinish = [&dir](int k, OutputFile* out) {
            if (!OpenOutput(out, dir.Path("open" + std::to_string(k)).c_str())) return false;
            fputs("partial", out->file);
            fflush(out->file);
            return WriteThrough(dir.Path("done" + std::to_string(k)), "done", IMG_OK) == IMG_OK;
        };
        OutputFile outs[7];
        bool ok = true;
        for (int k = 0; k < 3; k++) ok = openAndFinish(k, &outs[k]) && ok;
        bool threadOk[7] = {};
        std::vector<std::thread> threads;
        for (int k = 3; k < 7; k++)
            threads.emplace_back([&, k] { threadOk[k] = openAndFinish(k, &outs[k]); });
        for (std::thread& t : threads) t.join();
        for (int k = 3; k < 7; k++) ok = ok && threadOk[k];
        if (!ok) _exit(2);
        // Threads that wait with the outputs' cleanup signals open to them, as the main thread.
        std::vector<std::thread> waiters;
        for (int k = 0; k < 3; k++) waiters.emplace_back([] { for (;;) pause(); });
        if (write(ready[1], "r", 1) != 1) _exit(3);
        for (;;) pause();   // ended only by the signal
    }
    close(ready[1]);
    char byte = 0;
    const bool opened = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    size_t temporaries = 0;
    if (opened) {
        for (const std::string& name : ListDir(dir.path())) temporaries += name.compare(0, 5, ".rzm-") == 0;
        kill(pid, SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(opened) << "the child could not open its outputs, status " << status;
    EXPECT_EQ(temporaries, 7u);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    std::vector<std::string> expected;
    for (int k = 0; k < 7; k++) {
        expected.push_back("done" + std::to_string(k));
        expected.push_back("open" + std::to_string(k));
        EXPECT_EQ(ReadFileBytes(dir.Path("done" + std::to_string(k))), Bytes({'d', 'o', 'n', 'e'}));
        EXPECT_EQ(ReadFileBytes(dir.Path("open" + std::to_string(k))), Bytes({'o', 'l', 'd'}));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir.path()), expected);
}

// Without InstallOutputCleanup the layer installs no handler and changes no disposition, so a
// program that uses it keeps its own: after an output is opened and closed (and one is kept
// open), the cleanup signals and SIGXFSZ still have their default actions. In a child, whose
// dispositions the test sets.
TEST(OutputFile, NoHandlerIsInstalledWithoutInstallOutputCleanup)
{
    TempDir dir;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};
        for (int signalNumber : watched) signal(signalNumber, SIG_DFL);
        if (WriteThrough(dir.Path("closed"), "x", IMG_OK) != IMG_OK) _exit(2);
        OutputFile out;
        if (!OpenOutput(&out, dir.Path("open").c_str())) _exit(3);
        for (int signalNumber : watched) {
            struct sigaction action;
            if (sigaction(signalNumber, nullptr, &action) != 0) _exit(4);
            if (action.sa_handler != SIG_DFL) _exit(10 + signalNumber);
        }
        CloseOutput(&out, IMG_OK);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "above 10: signal 10 less had a handler";
}

// A directory chain under the test's directory, made and removed through descriptors, as its
// full path may be longer than the system takes in one name.
class DescriptorTree {
public:
    explicit DescriptorTree(const std::string& top) : top_(open(top.c_str(), O_PATH | O_DIRECTORY)) {}
    ~DescriptorTree()
    {
        for (size_t k = made_.size(); k-- > 0;) {
            const int parent = k == 0 ? top_ : made_[k - 1].second;
            const int self = made_[k].second;
            for (const std::string& name : ListByDescriptor(self)) unlinkat(self, name.c_str(), 0);
            close(self);
            unlinkat(parent, made_[k].first.c_str(), AT_REMOVEDIR);
        }
        if (top_ >= 0) close(top_);
    }
    DescriptorTree(const DescriptorTree&) = delete;
    DescriptorTree& operator=(const DescriptorTree&) = delete;
    // Makes count levels named name below the deepest level made so far (or the top): the
    // relative path from that level, with a trailing slash.
    std::string Descend(const std::string& name, int count)
    {
        std::string path;
        for (int k = 0; k < count; k++) {
            const int parent = made_.empty() ? top_ : made_.back().second;
            if (mkdirat(parent, name.c_str(), 0755) != 0) return "";
            made_.push_back({name, openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY)});
            path += name + "/";
        }
        return path;
    }
    int Level(size_t k) const { return made_[k].second; }
    size_t Levels() const { return made_.size(); }

private:
    static std::vector<std::string> ListByDescriptor(int fd)
    {
        return ListDir("/proc/self/fd/" + std::to_string(fd));
    }
    int top_;
    std::vector<std::pair<std::string, int>> made_;
};

// A link whose directory and relative text together pass the path limit, although the link's
// own name does not: the output is written through it, to a new file and over it again, and
// the link stays a link.
TEST(OutputFile, LinksWhoseFolderAndTextPassThePathLimit)
{
    TempDir dir;
    DescriptorTree tree(dir.path());
    const std::string near = tree.Descend(std::string(250, 'a'), 12);
    ASSERT_FALSE(near.empty());
    const size_t linkLevel = tree.Levels() - 1;
    const std::string far = tree.Descend(std::string(250, 'b'), 5);
    ASSERT_FALSE(far.empty());
    const std::string text = far + "target";
    ASSERT_EQ(symlinkat(text.c_str(), tree.Level(linkLevel), "link"), 0);
    const std::string link = dir.path() + "/" + near + "link";
    ASSERT_LT(link.size(), static_cast<size_t>(PATH_MAX));
    ASSERT_GT(dir.path().size() + near.size() + text.size(), static_cast<size_t>(PATH_MAX));

    for (const char* contents : {"made", "again"}) {
        SCOPED_TRACE(contents);
        EXPECT_EQ(WriteThrough(link, contents, IMG_OK), IMG_OK);
        const std::string written(contents);
        EXPECT_EQ(ReadFileBytes(link), Bytes(written.begin(), written.end()));
        struct stat info;
        ASSERT_EQ(fstatat(tree.Level(linkLevel), "link", &info, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(ListDir("/proc/self/fd/" + std::to_string(tree.Level(tree.Levels() - 1))),
                  std::vector<std::string>({"target"}));
    }
}

#endif

