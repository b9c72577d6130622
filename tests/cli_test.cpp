// labels: cli
// Runs the built executable on generated RAW inputs and checks its exit status, both output
// streams and the written file.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli_fixtures.h"
#include "test_support.h"

static uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(x * 7 + y * 3); }

// The inputs every case can use.
static void MakeInputs(const TempDir& dir)
{
    WriteFileBytes(dir.Path("in.raw"), IN_RAW);                       // 10, 20, 30, 40
    WriteFileBytes(dir.Path("w101.raw"), GrayRaw(101, 1, Ramp));
    WriteFileBytes(dir.Path("w99.raw"), GrayRaw(99, 1, Ramp));
    WriteFileBytes(dir.Path("big.raw"), GrayRaw(800, 600, Ramp));
    WriteFileBytes(dir.Path("small.raw"), GrayRaw(320, 240, Ramp));
    WriteFileBytes(dir.Path("line.raw"), GrayRaw(1000, 1, Ramp));
    WriteFileBytes(dir.Path("headerless.dat"), {1, 2, 3, 4, 5, 6});
}

struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;        // the whole of standard output
    std::string err;        // standard error after the banner
    const char* written;    // the file the run writes, or null
    Bytes bytes;            // its expected contents, when not empty
    size_t size;            // its expected length, when bytes is empty
};

static const std::string HELP =
    "Usage :  Rezomat infilename [outfilename] [options]\n"
    "Options :  \n"
    "             /? : commandline help\n"
    "            /Xm : source horizontal size (RAW file only)\n"
    "            /Ym : source vertical size (RAW file only)\n"
    "            /Hr : destination horizontal size (default to source size)\n"
    "            /Vr : destination vertical size   (default to source size)\n"
    "            /Z  : size value is zoom factor (default is pixel number)\n"
    "            /A  : keep aspect ratio (adjust to the minimal zoom factor)\n"
    "            /Qn : JPEG quality, 1 to 100 (default 75)\n"
    "            /P  : photo: antialiased, upright as EXIF says, smaller JPEG files\n"
    "            /L  : lossless WebP output (default lossy at the /Q quality)\n"
    "   .png and .webp files : read and written with transparency; formats without it get white\n";

const Bytes kRow8 = IN_RAW_H8;

const CliCase kCliCases[] = {
    {"no_arguments", {}, 0, "", "Use: 'Rezomat /?' for help\n", nullptr, {}, 0},
    {"help", {"/?"}, 0, "", HELP, nullptr, {}, 0},
    {"help_before_unknown", {"in.raw", "-?", "/K"}, 0, "", HELP, nullptr, {}, 0},
    {"unknown_before_help", {"/Kx", "/?"}, 0, "", "Unknown option :/Kx\n", nullptr, {}, 0},
    {"lone_dash", {"in.raw", "-"}, 0, "", "Unknown option :-\n", nullptr, {}, 0},
    {"lone_slash", {"/"}, 0, "", "Unknown option :/\n", nullptr, {}, 0},
    {"only_options", {"/H5"}, 0, "", "Use: 'Rezomat /?' for help\n", nullptr, {}, 0},
    {"load_fails", {"missing.raw", "/H5"}, 0, "", "Error: unable to load image 'missing.raw'\n",
     nullptr, {}, 0},
    {"pixel_width", {"in.raw", "out.raw", "/H8"}, 1, RUN_GRAY + "Done out.raw\n", "", "out.raw",
     kRow8, 0},
    {"lower_case_and_dash", {"in.raw", "out.raw", "-h8", "-v1"}, 1, RUN_GRAY + "Done out.raw\n", "",
     "out.raw", kRow8, 0},
    {"zoom_word", {"in.raw", "out.raw", "/Zoom", "/H2"}, 1, RUN_GRAY + "Done out.raw\n", "",
     "out.raw", kRow8, 0},
    {"later_option_wins", {"in.raw", "out.raw", "/H3", "/H8"}, 1, RUN_GRAY + "Done out.raw\n", "",
     "out.raw", kRow8, 0},
    {"aspect_word_same_size", {"in.raw", "out.raw", "/Abc", "/H8"}, 1,
     RUN_GRAY + "Done out.raw\n", "", "out.raw", Footed({10, 20, 30, 40}, 4, 1), 0},
    {"h_without_number", {"in.raw", "/H", "/Vx"}, 0, LOAD + "Not stretched : in.raw\n", "",
     nullptr, {}, 0},
    {"h_zero", {"in.raw", "/H0"}, 0, LOAD, "Error: wrong destination size 0x1\n", nullptr, {}, 0},
    {"zoom_h_zero", {"in.raw", "/Z", "/H0", "/V3"}, 0, LOAD,
     "Error: wrong destination size 0x3\n", nullptr, {}, 0},
    {"h_negative_keeps_width", {"in.raw", "out.raw", "/H-5", "/V2"}, 1,
     RUN_GRAY + "Done out.raw\n", "", "out.raw",
     Footed({10, 20, 30, 40, 10, 20, 30, 40}, 4, 2), 0},
    {"h_truncates", {"in.raw", "out.raw", "/H640.9"}, 1, RUN_GRAY + "Done out.raw\n", "",
     "out.raw", {}, 640 + 4},
    {"zoom_half_of_101", {"w101.raw", "out.raw", "/Z", "/H0.5"}, 1, RUN_GRAY + "Done out.raw\n",
     "", "out.raw", {}, 51 + 4},
    {"zoom_half_of_99", {"w99.raw", "out.raw", "/Z", "/H0.5"}, 1, RUN_GRAY + "Done out.raw\n", "",
     "out.raw", {}, 50 + 4},
    {"aspect_800x600", {"big.raw", "out.raw", "/H640", "/A"}, 1, RUN_GRAY + "Done out.raw\n", "",
     "out.raw", {}, 640 * 480 + 4},
    {"aspect_keeps_320x240", {"small.raw", "/H640", "/A"}, 0,
     LOAD + "Not stretched : small.raw\n", "", nullptr, {}, 0},
    {"aspect_rounds_to_zero", {"line.raw", "/H1", "/V1", "/A"}, 0, LOAD,
     "Error: wrong destination size 1x0\n", nullptr, {}, 0},
    {"three_names_last_wins", {"in.raw", "first.raw", "last.raw", "/H8"}, 1,
     RUN_GRAY + "Done last.raw\n", "", "last.raw", kRow8, 0},
    {"empty_first_argument", {"", "in.raw", "out.raw", "/H8"}, 1, RUN_GRAY + "Done out.raw\n", "",
     "out.raw", kRow8, 0},
    {"empty_later_argument_clears_output", {"in.raw", "out.raw", "", "/H8"}, 1,
     RUN_GRAY + "Done in.raw\n", "", "in.raw", kRow8, 0},
    {"overwrites_input", {"in.raw", "/H8"}, 1, RUN_GRAY + "Done in.raw\n", "", "in.raw", kRow8, 0},
    // The colour reader allocates, finds too few bytes and gives way to the gray reader.
    {"given_raw_size", {"headerless.dat", "out.raw", "/X3", "/Y2", "/H3", "/V1"}, 1,
     LOAD + RUN_GRAY + "Done out.raw\n", "", "out.raw", Footed({1, 2, 3}, 3, 1), 0},
    {"nan_width", {"in.raw", "/Hnan"}, 0, LOAD, "Error: wrong destination size 0x1\n", nullptr, {}, 0},
    {"infinite_width", {"in.raw", "/Hinf"}, 0, LOAD,
     "Error: wrong destination size 2147483647x1\n", nullptr, {}, 0},
    {"width_of_2_to_the_31", {"in.raw", "/H2147483648"}, 0, LOAD,
     "Error: wrong destination size 2147483647x1\n", nullptr, {}, 0},
    {"zoom_beyond_int", {"in.raw", "/Z", "/V3e9"}, 0, LOAD,
     "Error: wrong destination size 4x2147483647\n", nullptr, {}, 0},
    {"minus_infinity_is_not_given", {"in.raw", "out.raw", "/H-inf", "/V2"}, 1,
     RUN_GRAY + "Done out.raw\n", "", "out.raw", Footed({10, 20, 30, 40, 10, 20, 30, 40}, 4, 2), 0},
    {"too_large_to_allocate", {"in.raw", "/H2000000000", "/V2000000000"}, 0,
     LOAD + "  1% \b\b\b\b\b" + IDLE, "Error: failed to do strech\n", nullptr, {}, 0},
    {"missing_output_directory", {"in.raw", "nodir/out.raw", "/H8"}, 0, RUN_GRAY,
     "Error: unable to save image 'nodir/out.raw'\n", nullptr, {}, 0},
#ifndef _WIN32   // a device, and on Windows "/dev/full" is an option
    {"save_fails", {"in.raw", "/dev/full", "/H8"}, 0, RUN_GRAY,
     "Error: unable to save image '/dev/full'\n", nullptr, {}, 0},
#endif
};

// Shows a row by its name in test output.
void PrintTo(const CliCase& row, std::ostream* os) { *os << row.name; }

class Cli : public testing::TestWithParam<CliCase> {};

TEST_P(Cli, Run)
{
    const CliCase& c = GetParam();
    TempDir dir;
    MakeInputs(dir);
    const std::vector<std::string> before = ListDir(dir.path());
    const RunResult result = RunRezomat(c.args, dir.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, REZOMAT_BANNER + c.err);
    std::vector<std::string> expectedFiles = before;
    if (c.written) {
        const Bytes written = ReadFileBytes(dir.Path(c.written));
        if (!c.bytes.empty()) EXPECT_EQ(written, c.bytes);
        else EXPECT_EQ(written.size(), c.size);
        expectedFiles.push_back(c.written);
        std::sort(expectedFiles.begin(), expectedFiles.end());
        expectedFiles.erase(std::unique(expectedFiles.begin(), expectedFiles.end()), expectedFiles.end());
    }
    EXPECT_EQ(ListDir(dir.path()), expectedFiles);   // nothing else written, no temporaries left
}

INSTANTIATE_TEST_SUITE_P(Cases, Cli, testing::ValuesIn(kCliCases),
                         [](const testing::TestParamInfo<CliCase>& row) { return row.param.name; });

TEST(CliPaths, AbsolutePathsAreFileNames)
{
    TempDir dir;
    MakeInputs(dir);
    const std::string in = dir.Path("in.raw");
    const std::string out = dir.Path("out.raw");
    const RunResult result = RunRezomat({in, out, "/H8"}, "/");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, RUN_GRAY + "Done " + out + "\n");
    EXPECT_EQ(ReadFileBytes(out), kRow8);
}

TEST(CliPaths, NamesLongerThan259Characters)
{
    TempDir dir;
    MakeInputs(dir);
    const std::string sub(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir.Path(sub))));
    const std::string out = sub + "/" + std::string(200, 'o') + ".raw";
    const RunResult result = RunRezomat({"in.raw", out, "/H8"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, RUN_GRAY + "Done " + out + "\n");
    EXPECT_EQ(ReadFileBytes(dir.Path(out)), kRow8);
}

// A directory where the output should go cannot be replaced by a file.
TEST(CliPaths, DirectoryInThePlaceOfTheOutputStays)
{
    TempDir dir;
    MakeInputs(dir);
    std::vector<std::string> after = ListDir(dir.path());
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir.Path("taken.raw"))));
    const RunResult result = RunRezomat({"in.raw", "taken.raw", "/H8"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, std::string(REZOMAT_BANNER) + "Error: unable to save image 'taken.raw'\n");
    EXPECT_TRUE(ListDir(dir.Path("taken.raw")).empty());
    after.push_back("taken.raw");   // no temporary file left
    std::sort(after.begin(), after.end());
    EXPECT_EQ(ListDir(dir.path()), after);
}

#ifndef _WIN32   // file size limits, symbolic links and signals

TEST(CliPaths, FailedOverwriteKeepsTheInput)
{
    TempDir dir;
    MakeInputs(dir);
    const Bytes original = ReadFileBytes(dir.Path("in.raw"));
    const std::vector<std::string> inputs = ListDir(dir.path());
    // The result (804 bytes) cannot be written past a 400-byte file size limit.
    RunResult result = RunRezomat({"in.raw", "/H800"}, dir.path(), 400);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, RUN_GRAY);
    EXPECT_EQ(result.err, std::string(REZOMAT_BANNER) + "Error: unable to save image 'in.raw'\n");
    EXPECT_EQ(ReadFileBytes(dir.Path("in.raw")), original);
    EXPECT_EQ(ListDir(dir.path()), inputs);   // no temporary file left
}

// A directory chain whose absolute path is longer than the system's path limit, entered
// step by step with relative names; the test runs inside it while the object lives and
// climbs back out, removing every level, when it goes.
class DeepDirectory {
public:
    explicit DeepDirectory(const std::string& top) : home_(open(".", O_RDONLY | O_DIRECTORY))
    {
        if (home_ < 0 || chdir(top.c_str()) != 0) return;
        const std::string level(200, 'd');
        for (size_t pathBytes = top.size(); pathBytes <= PATH_MAX; pathBytes += level.size() + 1) {
            if (mkdir(level.c_str(), 0755) != 0 || chdir(level.c_str()) != 0) return;
            levels_++;
        }
        entered_ = true;
    }
    ~DeepDirectory()
    {
        const std::string level(200, 'd');
        for (; levels_ > 0; levels_--) {
            for (const std::string& name : ListDir(".")) unlink(name.c_str());
            if (chdir("..") != 0) break;
            rmdir(level.c_str());
        }
        if (home_ >= 0 && fchdir(home_) == 0) close(home_);
    }
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;
    bool entered() const { return entered_; }

private:
    int home_;
    int levels_ = 0;
    bool entered_ = false;
};

// Deeper than the path limit, a run writes a new file, replaces it, and replaces it again
// through a symbolic link, all by relative names, as a direct open would allow.
TEST(CliPaths, ReplacesFilesBelowThePathLimit)
{
    TempDir dir;
    DeepDirectory deep(dir.path());
    ASSERT_TRUE(deep.entered());
    WriteFileBytes("in.raw", IN_RAW);
    ASSERT_EQ(symlink("new.raw", "link.raw"), 0);
    for (const char* out : {"new.raw", "new.raw", "link.raw"}) {
        SCOPED_TRACE(out);
        const RunResult result = RunRezomat({"in.raw", out, "/H8"}, ".");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, REZOMAT_BANNER);
        EXPECT_EQ(ReadFileBytes("new.raw"), kRow8);
        EXPECT_EQ(ListDir("."), std::vector<std::string>({"in.raw", "link.raw", "new.raw"}));
    }
}

// A symbolic link to a name that does not exist yet is written through: the run creates the
// file the link names and the link stays.
TEST(CliPaths, DanglingLinkIsWrittenThrough)
{
    TempDir dir;
    MakeInputs(dir);
    ASSERT_EQ(symlink("made.raw", dir.Path("link.raw").c_str()), 0);
    const RunResult result = RunRezomat({"in.raw", "link.raw", "/H8"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, RUN_GRAY + "Done link.raw\n");
    EXPECT_EQ(ReadFileBytes(dir.Path("made.raw")), kRow8);
    struct stat info;
    ASSERT_EQ(lstat(dir.Path("link.raw").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A signal that ends a run while the result is being written leaves no temporary file, and
// an existing target keeps its bytes; the run's status shows the signal. A signal the run
// was started with ignored (nohup) stays ignored. The job, a colour enlargement to a
// 4000 x 4000 JPEG, writes for long enough to be caught: the test waits until the temporary
// file appears, stops the run, and signals it only while the temporary file is there.
struct CliSignalCase {
    const char* name;
    int signalNumber;
    bool replacing;   // out.jpg exists before the run
    bool ignored;     // the run starts with the signal ignored
};

const CliSignalCase kCliSignalCases[] = {
    {"interrupt", SIGINT, true, false},
    {"terminate", SIGTERM, true, false},
    {"hangup", SIGHUP, true, false},
    {"quit", SIGQUIT, true, false},
    {"terminate_new_file", SIGTERM, false, false},
    {"hangup_under_nohup", SIGHUP, true, true},
};

void PrintTo(const CliSignalCase& row, std::ostream* os) { *os << row.name; }

static bool HasTemporary(const std::string& dir)
{
    for (const std::string& name : ListDir(dir))
        if (name.compare(0, 5, ".rzm-") == 0) return true;
    return false;
}

// Starts the run and delivers the signal while its temporary file exists. The wait status,
// or -1 when the run ended before it could be caught.
static int SignalWhileWriting(const TempDir& dir, const CliSignalCase& c)
{
    const pid_t pid = StartRezomat({"colour.raw", "out.jpg", "/H4000", "/V4000"}, dir.path(),
                                   c.ignored ? c.signalNumber : 0);
    if (pid < 0) return -1;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return -1;   // done before it was seen
        if (!HasTemporary(dir.path())) {
            usleep(200);
            continue;
        }
        kill(pid, SIGSTOP);
        if (waitpid(pid, &status, WUNTRACED) != pid) return -1;
        if (!WIFSTOPPED(status)) return -1;                      // ended meanwhile
        if (HasTemporary(dir.path())) break;
        kill(pid, SIGCONT);                                      // renamed just now: too late
        WaitForRezomat(pid);
        return -1;
    }
    kill(pid, c.signalNumber);   // pending while stopped, delivered on SIGCONT
    kill(pid, SIGCONT);
    return WaitForRezomat(pid);
}

class CliSignal : public testing::TestWithParam<CliSignalCase> {};

TEST_P(CliSignal, LeavesNoTemporaryFile)
{
    const CliSignalCase& c = GetParam();
    TempDir dir;
    Bytes colour;
    for (int plane = 0; plane < 3; plane++)   // busy, different planes: slow to encode
        for (uint32_t i = 0; i < 64 * 48; i++)
            colour.push_back(static_cast<uint8_t>((i * 2654435761u) >> (8 * plane + 3)));
    PutLE16(&colour, 64);
    PutLE16(&colour, 48);
    WriteFileBytes(dir.Path("colour.raw"), colour);
    const Bytes old = {'o', 'l', 'd'};
    if (c.replacing) WriteFileBytes(dir.Path("out.jpg"), old);
    const std::vector<std::string> before = ListDir(dir.path());

    int status = -1;
    for (int attempt = 0; attempt < 3 && status == -1; attempt++) status = SignalWhileWriting(dir, c);
    ASSERT_NE(status, -1) << "every run ended before its temporary file was seen";
    if (c.ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        const Bytes written = ReadFileBytes(dir.Path("out.jpg"));
        ASSERT_GE(written.size(), 2u);
        EXPECT_EQ(written[0], 0xFF);   // a whole JPEG replaced the old bytes
        EXPECT_EQ(written[1], 0xD8);
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << "status " << status;
        if (c.replacing) {
            EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), old);
        }
    }
    EXPECT_EQ(ListDir(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, testing::ValuesIn(kCliSignalCases),
                         [](const testing::TestParamInfo<CliSignalCase>& row) { return row.param.name; });

#endif
