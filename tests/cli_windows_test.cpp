// labels: cli
// platforms: windows
// What the executable does on Windows alone: '/' always begins an option; paths with drive
// letters and backslashes; long paths; names with trailing dots or spaces; Unicode file names,
// shown in the console's encoding; read-only files; devices and named pipes as targets;
// arguments that need quoting on the command line; a console control event during a write;
// the manifest the executable declares itself with.
#include "windows_first.h"   // first: before jpeglib.h

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixtures.h"
#include "formats/format_table.h"
#include "test_support.h"

namespace {

// in.raw in the folder, and the bytes and the progress (what it prints before "Done") of the BMP
// that a run on a plain name makes from it: what a run through any other name or target gives.
void MakeReference(const TempDir& dir, Bytes* expected, std::string* progress)
{
    WriteFileBytes(dir.Path("in.raw"), IN_RAW);
    const RunResult reference = RunRezomat({"in.raw", "ref.bmp", "/H8"}, dir.path());
    ASSERT_EQ(reference.status, 1);
    ASSERT_EQ(reference.out.substr(reference.out.size() - 13), "Done ref.bmp\n");
    *progress = reference.out.substr(0, reference.out.size() - 13);
    *expected = ReadFileBytes(dir.Path("ref.bmp"));
    ASSERT_FALSE(expected->empty());
}

std::string SaveMessage(const std::string& shown)
{
    return std::string(REZOMAT_BANNER) + "Error: unable to save image '" + shown + "'\n";
}

bool IsTemporaryName(const std::string& name) { return name.compare(0, 5, ".rzm-") == 0; }

void MakeDirectory(const std::string& path)
{
    ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::u8path(path))) << path;
}

// ---- Options --------------------------------------------------------------------------------

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;   // after the banner
};

// Arguments that would be absolute paths on Linux are options here, whatever follows.
const OptionCase kOptionCases[] = {
    {"absolute_unix_path", {"in.raw", "/tmp/x.bmp"}, "Unknown option :/tmp/x.bmp\n"},
    {"root_dot_path", {"in.raw", "/./out.raw"}, "Unknown option :/./out.raw\n"},
    {"first_argument", {"/work/in.raw", "out.raw"}, "Unknown option :/work/in.raw\n"},
    {"help_still_an_option", {"/?/x"}, ""},   // the help letter with more after it
};

void PrintTo(const OptionCase& row, std::ostream* os) { *os << row.name; }

class WindowsOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(WindowsOptions, SlashAlwaysBeginsAnOption)
{
    const OptionCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.Path("in.raw"), IN_RAW);
    const RunResult result = RunRezomat(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    if (c.err.empty()) EXPECT_EQ(result.err.find("Usage :", strlen(REZOMAT_BANNER)), strlen(REZOMAT_BANNER));
    else EXPECT_EQ(result.err, REZOMAT_BANNER + c.err);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"in.raw"}));
}

INSTANTIATE_TEST_SUITE_P(Slash, WindowsOptions, testing::ValuesIn(kOptionCases), RowName<OptionCase>);

// ---- Paths ----------------------------------------------------------------------------------

enum Prefix {
    AS_GIVEN,          // the names as they stand, the run in the test's directory
    DRIVE_BACKSLASH,   // "C:\...\dir\" before each name, the run elsewhere
    DRIVE_SLASH,       // "C:/.../dir/" before each name, the run elsewhere
};

struct PathCase {
    const char* name;
    Prefix prefix;
    std::string input;     // relative to the test's directory, as the run is given it
    std::string output;
    std::string written;   // the file that must appear, with '/' between names
    bool bmp;              // written as BMP (else RAW)
};

const PathCase kPathCases[] = {
    {"relative_backslashes", AS_GIVEN, "sub\\in.raw", "sub\\out.bmp", "sub/out.bmp", true},
    {"relative_backslashes_raw", AS_GIVEN, "sub\\in.raw", "sub\\out.raw", "sub/out.raw", false},
    {"drive_letter_backslashes", DRIVE_BACKSLASH, "sub\\in.raw", "sub\\out.bmp", "sub/out.bmp", true},
    {"drive_letter_slashes", DRIVE_SLASH, "sub/in.raw", "sub/out.bmp", "sub/out.bmp", true},
    {"drive_letter_upper_case_extension", DRIVE_BACKSLASH, "sub\\in.raw", "sub\\OUT.BMP", "sub/OUT.BMP", true},
    // Only the end of the whole name counts: a directory's extension is not the file's.
    {"extension_of_a_directory", AS_GIVEN, "sub\\in.raw", "sub.bmp\\out", "sub.bmp/out", false},
    {"extension_after_a_backslash", AS_GIVEN, "sub\\in.raw", "sub.raw\\x.bmp", "sub.raw/x.bmp", true},
};

void PrintTo(const PathCase& row, std::ostream* os) { *os << row.name; }

class WindowsPaths : public testing::TestWithParam<PathCase> {};

TEST_P(WindowsPaths, NamesTheFilesTheyShould)
{
    const PathCase& c = GetParam();
    TempDir dir, elsewhere;
    for (const char* sub : {"sub", "sub.bmp", "sub.raw"}) MakeDirectory(dir.Path(sub));
    WriteFileBytes(dir.Path("sub/in.raw"), IN_RAW);
    // What the same job writes and prints with plain names.
    const std::string reference = c.bmp ? "ref.bmp" : "ref.raw";
    const RunResult plain = RunRezomat({"in.raw", reference, "/H8"}, dir.Path("sub"));
    ASSERT_EQ(plain.status, 1);
    const std::string done = "Done " + reference + "\n";
    ASSERT_EQ(plain.out.substr(plain.out.size() - done.size()), done);
    const std::string progress = plain.out.substr(0, plain.out.size() - done.size());
    const Bytes expected = ReadFileBytes(dir.Path("sub/" + reference));
    ASSERT_FALSE(expected.empty());
    if (!c.bmp) {
        EXPECT_EQ(expected, IN_RAW_H8);
    }
    std::string base;
    if (c.prefix == DRIVE_BACKSLASH) base = dir.path() + "\\";
    if (c.prefix == DRIVE_SLASH) {
        base = dir.path() + "/";
        std::replace(base.begin(), base.end(), '\\', '/');
    }
    if (c.prefix != AS_GIVEN) {
        ASSERT_EQ(base.substr(1, 2), c.prefix == DRIVE_SLASH ? ":/" : ":\\") << base;
    }
    const std::string in = base + c.input, out = base + c.output;

    const RunResult result = RunRezomat({in, out, "/H8"}, c.prefix == AS_GIVEN ? dir.path() : elsewhere.path());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, progress + "Done " + out + "\n");
    EXPECT_EQ(result.err, REZOMAT_BANNER);
    EXPECT_EQ(ReadFileBytes(dir.Path(c.written)), expected);
    const std::string folder = c.written.substr(0, c.written.find('/'));
    const std::string file = c.written.substr(c.written.find('/') + 1);
    std::vector<std::string> files = folder == "sub" ? std::vector<std::string>{"in.raw", reference}
                                                     : std::vector<std::string>{};
    files.push_back(file);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ListDir(dir.Path(folder)), files);   // that name exactly, and no temporary file
    EXPECT_TRUE(ListDir(elsewhere.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsPaths, testing::ValuesIn(kPathCases), RowName<PathCase>);

// ---- Long paths -----------------------------------------------------------------------------

// Three folders of 100 characters put every name in them past the 260 characters of a plain
// path. Wine takes such paths in any form (it does not enforce the limit), so these runs check
// the \\?\ form the program gives the API for them: the input opened, the temporary file
// created beside the target and moved over it, nothing left behind.
struct LongPathCase {
    const char* name;
    bool absolute;       // names given from the drive letter on; else relative to the run's directory
    bool slashes;        // '/' between names, and "." and ".." in the output's path
    bool replacing;      // the output exists before the run
};

const LongPathCase kLongPathCases[] = {
    {"relative", false, false, false},
    {"absolute", true, false, false},
    {"absolute_slashes_and_dot_folders", true, true, false},
    {"relative_replacing", false, false, true},
};

void PrintTo(const LongPathCase& row, std::ostream* os) { *os << row.name; }

class WindowsLongPaths : public testing::TestWithParam<LongPathCase> {};

// The test's own access to the long folder goes through the API in the \\?\ form: the C
// runtime's directory listing (and so std::filesystem's) stops at 260 characters.
std::vector<std::string> ListLongDir(const std::wstring& verbatim)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((verbatim + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveLongTree(const std::wstring& verbatim)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((verbatim + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = verbatim + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveLongTree(path);
            else DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(verbatim.c_str());
}

// Removes the long folder before its TempDir goes, whatever the test's end.
struct LongTree {
    std::wstring top;
    ~LongTree() { RemoveLongTree(top); }
};

TEST_P(WindowsLongPaths, AreReadAndWritten)
{
    const LongPathCase& c = GetParam();
    TempDir dir;
    Bytes expected;
    std::string progress;
    ASSERT_NO_FATAL_FAILURE(MakeReference(dir, &expected, &progress));

    const std::string a(100, 'a'), b(100, 'b'), c3(100, 'c');
    const std::string folder = a + "\\" + b + "\\" + c3;
    const LongTree tree{Widen("\\\\?\\" + dir.path() + "\\" + a)};
    const std::string place = "\\\\?\\" + dir.path() + "\\" + folder;
    MakeDirectory(place + "\\x");
    WriteFileBytes(place + "\\in.raw", IN_RAW);
    if (c.replacing) WriteFileBytes(place + "\\out.bmp", Bytes{'o', 'l', 'd'});
    std::string base = c.absolute ? dir.path() + "\\" : "";
    ASSERT_TRUE(!c.absolute || base.substr(1, 2) == ":\\") << base;
    std::string in = base + folder + "\\in.raw", out = base + folder + "\\x\\..\\.\\out.bmp";
    if (c.slashes) {
        std::replace(in.begin(), in.end(), '\\', '/');
        std::replace(out.begin(), out.end(), '\\', '/');
    } else {
        out = base + folder + "\\out.bmp";
    }
    ASSERT_GT(dir.path().size() + 1 + folder.size() + 8, 260u);

    const RunResult result = RunRezomat({in, out, "/H8"}, dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, progress + "Done " + out + "\n");
    EXPECT_EQ(result.err, REZOMAT_BANNER);
    EXPECT_EQ(ReadFileBytes(place + "\\out.bmp"), expected);
    EXPECT_EQ(ListLongDir(Widen(place)), std::vector<std::string>({"in.raw", "out.bmp", "x"}));   // no temporary file
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsLongPaths, testing::ValuesIn(kLongPathCases), RowName<LongPathCase>);

// ---- Trailing dots and spaces ---------------------------------------------------------------

// Windows drops trailing dots and spaces from a name: the file a run creates or opens for
// "dot.jpg." is dot.jpg, and the format is that name's. Each run must write the bytes of the
// same run on the plain name, under the plain name only.
struct TrailingCase {
    const char* name;
    std::string input;     // the input as given (in.raw, or pic.bmp: a BMP file)
    std::string output;    // the output as given
    std::string plainInput;
    std::string plainOutput;   // the name the file gets
};

const TrailingCase kTrailingCases[] = {
    {"jpeg_dot", "in.raw", "dot.jpg.", "in.raw", "dot.jpg"},
    {"bmp_space", "in.raw", "sp.bmp ", "in.raw", "sp.bmp"},
    {"tga_dots_and_spaces", "in.raw", "x.tga. . ", "in.raw", "x.tga"},
    {"pcx_upper_case", "in.raw", "UP.PCX..", "in.raw", "UP.PCX"},
    {"input_bmp_dot", "pic.bmp.", "out.raw", "pic.bmp", "out.raw"},
};

void PrintTo(const TrailingCase& row, std::ostream* os) { *os << row.name; }

class WindowsTrailing : public testing::TestWithParam<TrailingCase> {};

TEST_P(WindowsTrailing, TheFormatIsTheCreatedNames)
{
    const TrailingCase& c = GetParam();
    TempDir plain, dir;
    for (const TempDir* d : {&plain, &dir}) {
        WriteFileBytes(d->Path("in.raw"), IN_RAW);
        OwnedImage image(MakeImage(5, 3, IMAGE_RGB, PatternValue));
        ASSERT_TRUE(SaveImage(TestJob(), d->Path("pic.bmp").c_str(), *image));
    }
    const RunResult reference = RunRezomat({c.plainInput, c.plainOutput, "/H8"}, plain.path());
    ASSERT_EQ(reference.status, 1) << reference.err;
    const Bytes expected = ReadFileBytes(plain.Path(c.plainOutput));
    ASSERT_FALSE(expected.empty());

    const RunResult result = RunRezomat({c.input, c.output, "/H8"}, dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string done = "Done " + c.plainOutput + "\n";
    EXPECT_EQ(result.out, reference.out.substr(0, reference.out.size() - done.size()) + "Done " + c.output + "\n");
    EXPECT_EQ(result.err, REZOMAT_BANNER);
    EXPECT_EQ(ReadFileBytes(dir.Path(c.plainOutput)), expected);
    EXPECT_EQ(ListDir(dir.path()), ListDir(plain.path()));   // the plain name, and no temporary file
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsTrailing, testing::ValuesIn(kTrailingCases), RowName<TrailingCase>);

// ---- Unicode names --------------------------------------------------------------------------

// A name as the run prints it: in the console's output code page, or without a console (the
// test's runs have the test program's console, if any) in the ANSI code page; a character the
// code page lacks is '?', not a look-alike (no best-fit mapping).
std::string AsPrinted(const std::string& utf8)
{
    const UINT console = GetConsoleOutputCP();
    const UINT page = console ? console : GetACP();
    if (page == CP_UTF8) return utf8;
    const DWORD flags = page == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
    const std::wstring wide = Widen(utf8);
    const int bytes = WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), &text[0], bytes, nullptr, nullptr);
    return text;
}

// Among the characters: φ and ł, which a best-fit mapping would show as f and l.
const std::string IN_NAME = "b\xC3\xAFld-\xE7\x94\xBB\xE5\x83\x8F.bmp";                  // bïld-画像.bmp
const std::string OUT_NAME = "ausgabe-\xC3\xBC\xCF\x86\xE7\x94\xBB\xE5\x83\x8F.bmp";       // ausgabe-üφ画像.bmp
const std::string MISSING_NAME = "fehlt-\xC3\xAF\xC5\x82\xE7\x94\xBB.bmp";                  // fehlt-ïł画.bmp

// The names in the two code pages a Wine or Windows installation most likely has: Western
// European, where the accented letters exist and the Greek, Polish and Chinese ones do not,
// and UTF-8.
TEST(WindowsUnicode, ThePrintedFormIsTheCodePagesOwn)
{
    const UINT console = GetConsoleOutputCP();
    const UINT page = console ? console : GetACP();
    if (page == 1252) {
        EXPECT_EQ(AsPrinted(OUT_NAME), "ausgabe-\xFC???.bmp");
        EXPECT_EQ(AsPrinted(MISSING_NAME), "fehlt-\xEF??.bmp");
    } else if (page == CP_UTF8) {
        EXPECT_EQ(AsPrinted(OUT_NAME), OUT_NAME);
    } else {
        GTEST_SKIP() << "code page " << page << " (console " << console << "): no fixed expectation";
    }
}

TEST(WindowsUnicode, NamesAreOpenedCreatedAndPrinted)
{
    TempDir dir;
    {
        OwnedImage image(MakeImage(5, 3, IMAGE_RGB, PatternValue));
        ASSERT_TRUE(SaveImage(TestJob(), dir.Path("plain.bmp").c_str(), *image));
    }
    ASSERT_EQ(RunRezomat({"plain.bmp", "ref.bmp", "/H8"}, dir.path()).status, 1);
    const Bytes expected = ReadFileBytes(dir.Path("ref.bmp"));
    ASSERT_FALSE(expected.empty());
    // The input made through the wide API under its Unicode name.
    const std::wstring wideIn = Widen(dir.Path(IN_NAME));
    ASSERT_TRUE(CopyFileW(Widen(dir.Path("plain.bmp")).c_str(), wideIn.c_str(), TRUE));

    const RunResult result = RunRezomat({IN_NAME, OUT_NAME, "/H8"}, dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    ASSERT_GE(result.out.size(), 5 + AsPrinted(OUT_NAME).size() + 1);
    EXPECT_EQ(result.out.substr(result.out.size() - AsPrinted(OUT_NAME).size() - 6),
              "Done " + AsPrinted(OUT_NAME) + "\n");
    EXPECT_EQ(result.err, REZOMAT_BANNER);
    EXPECT_EQ(ReadFileBytes(dir.Path(OUT_NAME)), expected);
    EXPECT_NE(GetFileAttributesW(Widen(dir.Path(OUT_NAME)).c_str()), INVALID_FILE_ATTRIBUTES);
    std::vector<std::string> names = {"plain.bmp", "ref.bmp", IN_NAME, OUT_NAME};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListDir(dir.path()), names);   // exactly those names

    const RunResult missing = RunRezomat({MISSING_NAME, OUT_NAME}, dir.path());
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.err, std::string(REZOMAT_BANNER) + "Error: unable to load image '" +
                               AsPrinted(MISSING_NAME) + "'\n");
}

// ---- Read-only files ------------------------------------------------------------------------

struct ReadOnlyCase {
    const char* name;
    std::vector<std::string> args;
    const char* target;   // the read-only file the run must leave alone
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"other_output", {"in.raw", "locked.raw", "/H8"}, "locked.raw"},
    {"replacing_the_input", {"locked.raw", "/H8"}, "locked.raw"},
    {"bmp_output", {"in.raw", "locked.bmp", "/H8"}, "locked.bmp"},
};

void PrintTo(const ReadOnlyCase& row, std::ostream* os) { *os << row.name; }

class WindowsReadOnly : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(WindowsReadOnly, TargetStaysAsItWas)
{
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.Path("in.raw"), IN_RAW);
    WriteFileBytes(dir.Path(c.target), IN_RAW);   // a valid input, should the run read it
    const std::wstring target = Widen(dir.Path(c.target));
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::vector<std::string> before = ListDir(dir.path());

    const RunResult result = RunRezomat(c.args, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, RUN_GRAY);
    EXPECT_EQ(result.err, SaveMessage(c.target));
    EXPECT_EQ(ReadFileBytes(dir.Path(c.target)), IN_RAW);
    EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});
    EXPECT_EQ(ListDir(dir.path()), before);   // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(Targets, WindowsReadOnly, testing::ValuesIn(kReadOnlyCases), RowName<ReadOnlyCase>);

// ---- Devices --------------------------------------------------------------------------------

// The server end of a named pipe with a single instance, read whole on a thread of its own:
// one client can connect, once. Its name ends in ".bmp", so a run writes it a BMP file.
class PipeServer {
public:
    PipeServer()
    {
        name_ = "\\\\.\\pipe\\rezomat-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64()) + ".bmp";
        pipe_ = CreateNamedPipeW(Widen(name_).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                 1, 0, 65536, 0, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE) reader_ = std::thread([this] { Serve(); });
    }
    ~PipeServer()
    {
        Finish();
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
    const std::string& name() const { return name_; }
    // Waits for the reader: what the one connection wrote, and how many connections there were.
    const Bytes& Received()
    {
        Finish();
        return received_;
    }
    int connections() const { return connections_; }

private:
    void Serve()
    {
        if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        connections_++;
        if (stopping_) return;
        char block[4096];
        DWORD got = 0;
        while (ReadFile(pipe_, block, sizeof(block), &got, nullptr) && got > 0) received_.insert(received_.end(), block, block + got);
    }
    // A reader still waiting for a client (the run never connected) is released by one.
    void Finish()
    {
        if (!reader_.joinable()) return;
        stopping_ = true;
        HANDLE client = CreateFileW(Widen(name_).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            connections_--;   // not the run's
            CloseHandle(client);
        }
        reader_.join();
    }

    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    Bytes received_;
};

// The run opens a device once and writes through that handle: the pipe's one connection is
// the run's, and it receives the whole file.
TEST(WindowsDevices, ASingleInstancePipeReceivesTheWholeFile)
{
    TempDir dir;
    Bytes expected;
    std::string progress;
    ASSERT_NO_FATAL_FAILURE(MakeReference(dir, &expected, &progress));

    PipeServer server;
    ASSERT_TRUE(server.ok()) << "CreateNamedPipeW failed: " << GetLastError();
    const RunResult result = RunRezomat({"in.raw", server.name(), "/H8"}, dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, progress + "Done " + server.name() + "\n");
    EXPECT_EQ(result.err, REZOMAT_BANNER);
    EXPECT_EQ(server.Received(), expected);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"in.raw", "ref.bmp"}));
}

TEST(WindowsDevices, NulTakesTheOutput)
{
    TempDir dir;
    WriteFileBytes(dir.Path("in.raw"), IN_RAW);
    for (const char* device : {"NUL", "nul"}) {
        const RunResult result = RunRezomat({"in.raw", device, "/H8"}, dir.path());
        EXPECT_EQ(result.status, 1) << device << ": " << result.err;
        EXPECT_EQ(result.out, RUN_GRAY + "Done " + device + "\n");
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"in.raw"})) << device;
    }
}

// ---- The command line -----------------------------------------------------------------------

struct ArgumentCase {
    const char* name;
    std::string argument;   // the input name: the load fails and the message shows it
};

const ArgumentCase kArgumentCases[] = {
    {"space", "my file.bmp"},
    {"quotes", "say \"hi\".bmp"},
    {"backslash_before_quote", "a\\\"b.bmp"},
    {"trailing_backslash_after_space", "no dir\\"},
    {"trailing_backslashes", "no dir\\\\"},
    {"tab", "a\tb.bmp"},
};

void PrintTo(const ArgumentCase& row, std::ostream* os) { *os << row.name; }

class WindowsCommandLine : public testing::TestWithParam<ArgumentCase> {};

// The runner quotes every argument for the command line; the program reads each back whole.
TEST_P(WindowsCommandLine, ArgumentsArriveAsGiven)
{
    TempDir dir;
    const std::string& arg = GetParam().argument;
    const RunResult result = RunRezomat({"", arg, "", "-K\"" + arg}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, std::string(REZOMAT_BANNER) + "Unknown option :-K\"" + arg + "\n");
    const RunResult load = RunRezomat({"", arg, ""}, dir.path());
    EXPECT_EQ(load.status, 0);
    EXPECT_EQ(load.err, std::string(REZOMAT_BANNER) + "Error: unable to load image '" + arg + "'\n");
}

INSTANTIATE_TEST_SUITE_P(Quoting, WindowsCommandLine, testing::ValuesIn(kArgumentCases), RowName<ArgumentCase>);

// ---- Interruption ---------------------------------------------------------------------------

// Ctrl+Break during the write of a large output ends the run: the temporary file goes, an
// existing target keeps its bytes. The run is started in a process group of its own, which
// the event is sent to; the test waits until the temporary file exists.
struct InterruptCase {
    const char* name;
    bool replacing;   // out.jpg exists before the run
};

const InterruptCase kInterruptCases[] = {
    {"replacing", true},
    {"new_file", false},
};

void PrintTo(const InterruptCase& row, std::ostream* os) { *os << row.name; }

class WindowsInterrupt : public testing::TestWithParam<InterruptCase> {};

bool HasTemporary(const std::string& dir)
{
    const std::vector<std::string> names = ListDir(dir);
    return std::any_of(names.begin(), names.end(), IsTemporaryName);
}

constexpr DWORD EXIT_BY_CONTROL_EVENT = 0xC000013A;   // STATUS_CONTROL_C_EXIT

TEST_P(WindowsInterrupt, LeavesNoTemporaryFile)
{
    const InterruptCase& c = GetParam();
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

    DWORD code = 1;
    for (int attempt = 0; attempt < 3 && code == 1; attempt++) {
        unsigned long id = 0;
        HANDLE run = StartRezomat({"colour.raw", "out.jpg", "/H4000", "/V4000"}, dir.path(),
                                  CREATE_NEW_PROCESS_GROUP, &id);
        ASSERT_NE(run, nullptr) << "CreateProcessW failed: " << GetLastError();
        while (!HasTemporary(dir.path()) && WaitForSingleObject(run, 1) == WAIT_TIMEOUT) {
        }
        if (WaitForSingleObject(run, 0) == WAIT_OBJECT_0) {   // done before it was seen
            code = WaitForRezomat(run);
            ASSERT_EQ(code, 1u);
            if (c.replacing) WriteFileBytes(dir.Path("out.jpg"), old);
            else std::filesystem::remove(std::filesystem::u8path(dir.Path("out.jpg")));
            continue;
        }
        if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id)) {
            const DWORD error = GetLastError();
            TerminateProcess(run, 2);
            WaitForRezomat(run);
            GTEST_SKIP() << "the console control event could not be delivered: GenerateConsoleCtrlEvent "
                            "failed with error " << error << " (a run without a console, as under Wine "
                            "started without a terminal, cannot be sent one)";
        }
        code = WaitForRezomat(run);
    }
    ASSERT_NE(code, 1u) << "every run ended before the event reached it";
    // Windows' default handler ends a process with STATUS_CONTROL_C_EXIT; Wine's with 0.
    EXPECT_TRUE(code == EXIT_BY_CONTROL_EVENT || code == 0) << "exit code " << std::hex << code;
    EXPECT_EQ(ListDir(dir.path()), before);
    if (c.replacing) {
        EXPECT_EQ(ReadFileBytes(dir.Path("out.jpg")), old);
    }
}

INSTANTIATE_TEST_SUITE_P(ControlBreak, WindowsInterrupt, testing::ValuesIn(kInterruptCases),
                         RowName<InterruptCase>);

// ---- The manifest ---------------------------------------------------------------------------

// The executable carries an application manifest (resource 1 of type RT_MANIFEST) that the
// system reads as declaring long paths and the invoker's rights, and that names Windows 7 to
// 11 as the systems it is written for.
TEST(WindowsExecutable, DeclaresLongPathsInItsManifest)
{
    const std::wstring program = WindowsPath(REZOMAT_BINARY);
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));   // RT_MANIFEST
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    const std::string manifest = bytes ? std::string(bytes, SizeofResource(module, resource)) : std::string();
    FreeLibrary(module);
    ASSERT_FALSE(manifest.empty()) << "no manifest resource";
    for (const char* windows : {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",     // 10 and 11
                                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",     // 8.1
                                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",     // 8
                                "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {  // 7
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + windows + "\"/>"), std::string::npos) << windows;
    }
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);   // names are shown in the console's code page

    // What the system makes of it: the activation context built from the resource.
    ACTCTXW context = {};
    context.cbSize = sizeof(context);
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = program.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE activation = CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << "the manifest is refused: error " << GetLastError();
    wchar_t setting[16] = {};
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxSettingsW(0, activation, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"longPathAware", setting, 16, &written)) << "error " << GetLastError();
    EXPECT_EQ(Narrow(setting), "true");
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    EXPECT_TRUE(QueryActCtxW(0, activation, nullptr, RunlevelInformationInActivationContext, &level, sizeof(level),
                             &written)) << "error " << GetLastError();
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);
    ReleaseActCtx(activation);
}

}  // namespace
