// Shared helpers for the tests: byte builders, temporary directories, image fixtures and a
// runner for the Rezomat executable.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "formats/image_file.h"
#include "image/image.h"

typedef std::vector<uint8_t> Bytes;

// The name of a table row in test output: the row's `name` field.
template <typename Row>
std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

void PutLE16(Bytes* bytes, uint32_t value);
void PutLE32(Bytes* bytes, uint32_t value);
void PutBE16(Bytes* bytes, uint32_t value);
void PutBE32(Bytes* bytes, uint32_t value);
void PutBytes(Bytes* bytes, const Bytes& more);
void PutText(Bytes* bytes, const char* text);

// A read-only stream over the bytes (fmemopen); the vector must outlive the stream.
FILE* OpenBytes(Bytes* bytes);

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);
// Names in the directory other than "." and "..", sorted.
std::vector<std::string> ListDir(const std::string& path);

// A loaded image of the kind whose pixels follow value(plane, x, y); a palette image gets
// the palette entry n = (n, 255 - n, n / 2). Aborts the test program when it cannot allocate.
Image MakeImage(int32_t width, int32_t height, int32_t kind,
                uint8_t (*value)(int plane, int x, int y));
// A 3 x 2 RGB picture with a different value in every channel of every pixel: (red, green,
// blue) per pixel, top row first. The true-colour readers' fixtures store it.
extern const uint8_t TEST_PICTURE[2][3][3];
// One of its planes (0 red, 1 green, 2 blue), top row first.
Bytes TestPicturePlane(int plane);
// Expects a loaded 3 x 2 RGB image holding the picture.
void ExpectTestPicture(const Image& image);

// How CompressJPEG has libjpeg compress a test picture; the defaults are the library's.
struct JpegCompression {
    int components = 3;                        // bytes per pixel of the samples
    J_COLOR_SPACE inSpace = JCS_RGB;           // what the samples hold
    J_COLOR_SPACE fileSpace = JCS_YCbCr;       // what the file stores
    int quality = 75;
    int restartRows = 0;                       // nonzero: a restart marker every that many MCU rows
    bool progressive = false;                  // the library's standard series of scans
    const jpeg_scan_info* scans = nullptr;     // else these scans, when given
    int scanCount = 0;
};
// Compresses samples (components bytes per pixel, rows top first) with libjpeg directly, for
// files our writer never makes.
Bytes CompressJPEG(int width, int height, const Bytes& samples, const JpegCompression& how);
// Writes width and height into the file's first frame header, big-endian, as a file that
// claims another size; false when the file has no frame header.
bool ClaimJPEGSize(Bytes* file, uint32_t width, uint32_t height);

// Reads the bytes through the reader and the stream owner, which frees the image when the
// read fails.
int ReadFromBytes(Bytes* bytes, Image* image, StreamReader read, const void* options = nullptr);

// Owns an image record and frees it when it goes out of scope.
class OwnedImage {
public:
    OwnedImage() : image_() {}
    explicit OwnedImage(Image image) : image_(image) {}
    ~OwnedImage() { FreeImage(&image_); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    Image* get() { return &image_; }
    Image* operator->() { return &image_; }
    Image& operator*() { return image_; }

private:
    Image image_;
};

// Records the engine's progress reports while it lives (it installs itself as the sink and
// removes itself at the end), for the tests of progress; no other test sees progress.
class ProgressLog {
public:
    ProgressLog();
    ~ProgressLog();
    ProgressLog(const ProgressLog&) = delete;
    ProgressLog& operator=(const ProgressLog&) = delete;
    const std::vector<int>& values() const { return values_; }
    // The progress field's text for every report, as the program writes it.
    std::string Text() const;

private:
    std::vector<int> values_;
};

// An asymmetric pattern: differs in every plane, row and column.
uint8_t PatternValue(int plane, int x, int y);
// The plane contents as vectors, for comparisons with clear failure messages.
Bytes PlaneBytesOf(const Image& image, int plane);

struct RunResult {
    int status;         // exit status, or -1 when the process did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
    long maxRssKb;      // the process's peak resident memory
};
// Runs the built Rezomat with the arguments in directory cwd. A nonzero fileSizeLimit caps the
// bytes any file of the run may hold (writes beyond it fail), to provoke write errors. With
// unprivileged set, a run started as root gives up root first (user and group 65534), so that
// permission bits apply to it.
RunResult RunRezomat(const std::vector<std::string>& args, const std::string& cwd,
                     long fileSizeLimit = 0, bool unprivileged = false);
// Starts the built Rezomat with the arguments in directory cwd and returns at once, for tests
// that act on the run while it goes on. Its output streams go to /dev/null. SIGINT, SIGTERM
// and SIGHUP start with their default actions; a nonzero ignoredSignal is ignored from the
// start instead, as nohup does with SIGHUP. The process id, or -1.
pid_t StartRezomat(const std::vector<std::string>& args, const std::string& cwd,
                   int ignoredSignal = 0);
// Waits for a process from StartRezomat to end; its wait status, or -1.
int WaitForRezomat(pid_t pid);
// The banner every run writes first to standard error.
extern const char* const REZOMAT_BANNER;

// Bounds for a child run: variables added to its environment ("NAME=value"), the wall time
// after which it is killed and the resident memory past which it is killed (0: no bound).
struct ChildLimits {
    std::vector<std::string> environment;
    double seconds = 0;
    long rssLimitKb = 0;
};
struct BoundedRunResult {
    RunResult run;          // status -1 when the child was killed or ended by a signal
    int signal = 0;         // the signal that ended it, if any
    bool timedOut = false;  // killed at the time bound
    bool overMemory = false;   // killed once its resident memory passed the bound
    double seconds = 0;     // wall time of the run
};
// Runs the built Rezomat like RunRezomat, with the limits' environment, watching the child and
// killing it at either bound, so that a runaway run fails its test instead of the machine.
BoundedRunResult RunRezomatBounded(const std::vector<std::string>& args, const std::string& cwd,
                                   const ChildLimits& limits);

// Damaged copies of a valid file: cut at every length below its own, then each byte set to
// 0x00, to 0xFF and with each of its bits flipped in turn. The callback gets each copy and a
// description of the damage ("cut at 12", "byte 7 = 0xff").
void ForEachDamagedCopy(const Bytes& valid,
                        const std::function<void(const Bytes& damaged, const std::string& what)>& callback);
