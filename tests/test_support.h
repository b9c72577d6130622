// Shared helpers for the tests: byte builders, temporary directories, image fixtures and (in
// test_system.h) a runner for the Rezomat executable.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "formats/image_file.h"
#include "image/image.h"
#include "image/job.h"
#include "test_system.h"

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

// A read-only stream over the bytes (fmemopen; a temporary file on Windows); the vector must
// outlive the stream.
FILE* OpenBytes(Bytes* bytes);

// Closes a stream from OpenScratchFile and returns what was written to it.
Bytes CloseScratchFile(FILE* stream);

// A fresh directory under the system's temporary directory, removed with everything in it
// (read-only files and directories included) when the object goes. Paths are UTF-8.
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
// True when the name exists, as a file, a directory or a link (even a dangling one).
bool FileExists(const std::string& path);
// Names in the directory other than "." and "..", sorted.
std::vector<std::string> ListDir(const std::string& path);

// A job of its own: its budget holds exactly `limit` bytes and its sink asks to stop at the
// report numbered stopAt (from 1; 0 never).
struct OwnJob {
    MemoryBudget budget;
    Job job;
    int reports = 0;
    int stopAt = 0;
    explicit OwnJob(uint64_t limit)
    {
        InitMemoryBudget(&budget, limit, nullptr);
        InitJob(&job, &budget);
        job.progressUser = this;
        job.progress = [](void* user, int, int) {
            OwnJob* self = static_cast<OwnJob*>(user);
            return ++self->reports == self->stopAt ? 1 : 0;
        };
    }
};

// A loaded image of the kind whose pixels follow value(plane, x, y); a palette image gets
// the palette entry n = (n, 255 - n, n / 2). Aborts the test program when it cannot allocate.
Image MakeImage(int32_t width, int32_t height, int32_t kind,
                const std::function<uint8_t(int plane, int x, int y)>& value);
// MakeImage with opacities: the alpha plane (after the colour planes, value's plane
// PlaneCount(kind)) or, for a palette image, palette opacities 255 - 3n.
Image MakeAlphaImage(int32_t width, int32_t height, int32_t kind,
                     const std::function<uint8_t(int plane, int x, int y)>& value);
// MakeAlphaImage when `alpha` is set, else MakeImage.
Image MakePicture(int32_t width, int32_t height, int32_t kind, bool alpha,
                  const std::function<uint8_t(int plane, int x, int y)>& value);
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
    int lumaH = 0, lumaV = 0;                  // nonzero: the first component's sampling factors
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

// The job that tests hand to the engine: one per test program, its budget the default limit
// inside no other; warnings go to standard error as the program prints them, progress to a
// ProgressLog while one lives.
Job* TestJob();
MemoryBudget* TestBudget();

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

// The quotient a * b * 256 / d, exact although the dividend may pass 64 bits, by long
// division in 32-bit digits (no 128-bit type, which 32-bit targets lack). For a, b, d below
// 2^31 and d > 0; the quotient must fit in 64 bits.
uint64_t ScaledQuotient(uint32_t a, uint32_t b, uint32_t d);
// The same dividend cut to its low 64 bits, as plain 64-bit arithmetic forms it.
inline uint64_t ScaledProduct64(uint32_t a, uint32_t b) { return uint64_t{a} * b * 256; }

// The banner every run writes first to standard error.
extern const char* const REZOMAT_BANNER;

// Damaged copies of a valid file: cut at every length below its own, then each byte set to
// 0x00, to 0xFF and with each of its bits flipped in turn. The callback gets each copy and a
// description of the damage ("cut at 12", "byte 7 = 0xff").
void ForEachDamagedCopy(const Bytes& valid,
                        const std::function<void(const Bytes& damaged, const std::string& what)>& callback);
