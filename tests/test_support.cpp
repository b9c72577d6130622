/*
 * Helpers shared by the tests: byte buffers built in either byte order, whole-file reads and
 * writes, a temporary directory removed on destruction, synthetic images filled from a callback,
 * damaged copies of valid input, and JPEG files made in memory. TestBudget and TestJob are
 * process-wide objects created on first use, and every image fixture, stream read and progress
 * record goes through them. A ProgressLog installs its recorder on that shared job for its
 * lifetime, so a second live log replaces the first, and whichever is destroyed first clears
 * recording for both.
 */
#include "test_support.h"

#include "app/progress_field.h"
#include "image/job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

const char* const REZOMAT_BANNER =
    "Vastora Version 1.2a\n"
    "Released 2026-12-12 by the Rezomat developers\n"
    "   rezomat@example.org\n"
    "   https://example.org/rezomat\n";

// Low byte first, and only the low 16 bits count: 0x1234 appends 34 12.
void PutLE16(Bytes* bytes, uint32_t value)
{
    bytes->push_back(static_cast<uint8_t>(value));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

// Two little-endian halves, low half first: 0x12345678 appends 78 56 34 12.
void PutLE32(Bytes* bytes, uint32_t value)
{
    PutLE16(bytes, value & 0xFFFF);
    PutLE16(bytes, value >> 16);
}

// High byte first: 0x1234 appends 12 34; bits above 16 are dropped.
void PutBE16(Bytes* bytes, uint32_t value)
{
    bytes->push_back(static_cast<uint8_t>(value >> 8));
    bytes->push_back(static_cast<uint8_t>(value));
}

// 0x12345678 appends 12 34 56 78.
void PutBE32(Bytes* bytes, uint32_t value)
{
    PutBE16(bytes, value >> 16);
    PutBE16(bytes, value & 0xFFFF);
}

void PutBytes(Bytes* bytes, const Bytes& more)
{
    bytes->insert(bytes->end(), more.begin(), more.end());
}

void PutText(Bytes* bytes, const char* text)
{
    bytes->insert(bytes->end(), text, text + strlen(text));
}

TempDir::TempDir() : path_(MakeTempDirectory()) {}

TempDir::~TempDir()
{
    namespace fs = std::filesystem;
    // Every filesystem call takes an error code, so a failure ends the walk or the removal quietly
    // instead of throwing from a destructor.
    std::error_code error;
    const fs::path top = fs::u8path(path_);
    // Tests leave directories without write permission (and on Windows read-only files):
    // everything gets its owner's write permission back first, links excepted, so that the
    // removal can go through. The walk enters each directory after its permissions changed.
    fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, error);
    // An iteration error ends the walk early; the entries not yet reached keep their permissions
    // and remove_all may then fail as quietly.
    for (fs::recursive_directory_iterator entry(top, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        // fs::permissions follows links unless told not to, so changing a link would change its
        // target, which may lie outside the directory.
        if (!entry->is_symlink(ignored))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(top, error);
}

// A file that cannot be opened yields an empty vector, the same as an empty file; reading runs in
// 64 KiB blocks until fread returns 0.
Bytes ReadFileBytes(const std::string& path)
{
    Bytes bytes;
    FILE* file = OpenFile(path, "rb");
    if (!file) return bytes;
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof(block), file)) > 0) bytes.insert(bytes.end(), block, block + got);
    fclose(file);
    return bytes;
}

// If the file cannot be opened nothing is reported; empty bytes still create or truncate the file
// to zero length.
void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = OpenFile(path, "wb");
    if (!file) return;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Pending writes are flushed and the stream rewound before the whole contents are read back; if
// either step fails the result is empty, and the stream is closed in every case except null.
Bytes CloseScratchFile(FILE* stream)
{
    Bytes bytes;
    if (!stream) return bytes;
    if (fflush(stream) == 0 && fseek(stream, 0, SEEK_SET) == 0) {
        uint8_t block[65536];
        size_t got;
        while ((got = fread(block, 1, sizeof(block), stream)) > 0) bytes.insert(bytes.end(), block, block + got);
    }
    fclose(stream);
    return bytes;
}

// symlink_status makes a dangling link count as existing; a failed lookup counts as absent.
bool FileExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(path), error));
}

// Names are sorted so the result does not depend on the filesystem's order; an error ends the
// listing with whatever was read so far.
std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(std::filesystem::u8path(path), error), end;
         !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns floor(a * b * 256 / d) by schoolbook long division in base 2^32, since the dividend
// needs up to 70 bits. d must not be 0, and with a < d the quotient stays below b * 256. Example:
// a 3, b 5, d 7 gives digits {0, 0, 3840}, quotient 548, remainder 4.
uint64_t ScaledQuotient(uint32_t a, uint32_t b, uint32_t d)
{
    const uint64_t product = uint64_t{a} * b;   // below 2^62
    // The dividend product * 256 in three 32-bit digits, the most significant first.
    const uint32_t digits[3] = {static_cast<uint32_t>(product >> 56),
                                static_cast<uint32_t>(product >> 24),
                                static_cast<uint32_t>(product << 8)};
    uint64_t quotient = 0, remainder = 0;
    for (const uint32_t digit : digits) {
        const uint64_t current = remainder << 32 | digit;   // remainder < d < 2^31: no overflow
        quotient = quotient << 32 | current / d;
        remainder = current % d;
    }
    return quotient;
}

std::string QuoteWindowsArgument(const std::string& argument)
{
    // An empty argument is quoted too, so that it still counts as one argument.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; others stand as they are.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');   // they precede the closing quote
    return quoted + "\"";
}

// Allocates through the shared budget and aborts on failure, then fills every stored plane row by
// row from value(plane, x, y) and marks the image loaded only once it is filled.
Image MakePicture(int32_t width, int32_t height, int32_t kind, bool transparent,
                  const std::function<uint8_t(int plane, int x, int y)>& value)
{
    Image image = {};
    const int made = transparent ? AllocImageAlpha(TestBudget(), &image, width, height, kind)
                                 : AllocImage(TestBudget(), &image, width, height, kind);
    if (!made) {   // a fixture that cannot exist: stop here
        fprintf(stderr, "MakeImage: cannot allocate %dx%d of kind %d\n", width, height, kind);
        abort();
    }
    const int count = StoredPlaneCount(image);
    for (int p = 0; p < count; p++) {
        uint8_t* plane = ImagePlane(image, p);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) plane[y * width + x] = value(p, x, y);
    }
    // Palette entry n is (n, 255 - n, n / 2), so n 10 gives (10, 245, 5); alpha wraps modulo 256,
    // so n 100 gives 255 - 300 = -45, stored as 211.
    if (kind == IMAGE_PALETTE) {
        for (int n = 0; n < 256; n++) {
            image.palette[3 * n] = static_cast<uint8_t>(n);
            image.palette[3 * n + 1] = static_cast<uint8_t>(255 - n);
            image.palette[3 * n + 2] = static_cast<uint8_t>(n / 2);
            if (transparent) image.paletteAlpha[n] = static_cast<uint8_t>(255 - 3 * n);
        }
    }
    image.loaded = IMG_OK;
    return image;
}

Image MakeImage(int32_t width, int32_t height, int32_t kind,
                const std::function<uint8_t(int plane, int x, int y)>& value)
{
    return MakePicture(width, height, kind, false, value);
}

Image MakeAlphaImage(int32_t width, int32_t height, int32_t kind,
                     const std::function<uint8_t(int plane, int x, int y)>& value)
{
    return MakePicture(width, height, kind, true, value);
}

// The squared row makes rows differ non-linearly; sums wrap modulo 256: plane 1, x 2, y 3 gives 34
// + 279 + 67 + 5 = 385, stored as 129.
uint8_t PatternValue(int plane, int x, int y)
{
    return static_cast<uint8_t>(17 * x + 31 * y * y + 67 * plane + 5);
}

// Copies width * height bytes; a plane that ImagePlane reports as null gives an empty vector.
Bytes PlaneBytesOf(const Image& image, int plane)
{
    const uint8_t* data = ImagePlane(image, plane);
    if (!data) return Bytes();
    return Bytes(data, data + static_cast<size_t>(image.width) * image.height);
}

// Calls back first with every strict prefix, from empty up to one byte short, then for each
// position with 0x00, 0xFF and each single-bit flip, so n valid bytes produce 11n calls.
void ForEachDamagedCopy(const Bytes& valid,
                        const std::function<void(const Bytes& damaged, const std::string& what)>& callback)
{
    for (size_t length = 0; length < valid.size(); length++)
        callback(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length)),
                 "cut at " + std::to_string(length));
    Bytes damaged = valid;
    for (size_t at = 0; at < valid.size(); at++) {
        uint8_t values[10] = {0x00, 0xFF};
        for (int bit = 0; bit < 8; bit++) values[2 + bit] = static_cast<uint8_t>(valid[at] ^ (1 << bit));
        for (const uint8_t value : values) {
            damaged[at] = value;
            char what[40];
            snprintf(what, sizeof(what), "byte %zu = 0x%02x", at, value);
            callback(damaged, what);
        }
        // Restoring the byte keeps every later copy within one byte of the valid input.
        damaged[at] = valid[at];
    }
}

// Created once on first call with the default limit; every test image draws from this one budget.
MemoryBudget* TestBudget()
{
    static MemoryBudget* budget = [] {
        static MemoryBudget made;
        InitMemoryBudget(&made, DefaultMemoryLimit(), nullptr);
        return &made;
    }();
    return budget;
}

// Warnings on standard error, as the program prints them, so tests can capture them there.
static void PrintWarning(void* /*user*/, const char* text)
{
    fprintf(stderr, "%s\n", text);
}

// The job reports warnings on standard error and is shared by every caller.
Job* TestJob()
{
    static Job* job = [] {
        static Job made;
        InitJob(&made, TestBudget());
        made.warning = PrintWarning;
        return &made;
    }();
    // Clearing stopped keeps a job halted by an earlier test from cutting short the next one.
    job->stopped = 0;   // each use starts afresh
    return job;
}

// The stage is ignored: only the sequence of percentages is kept, in call order.
static int RecordProgress(void* user, int /*stage*/, int percent)
{
    static_cast<std::vector<int>*>(user)->push_back(percent);
    return 0;
}

ProgressLog::ProgressLog()
{
    TestJob()->progress = RecordProgress;
    TestJob()->progressUser = &values_;
}

ProgressLog::~ProgressLog()
{
    TestJob()->progress = nullptr;
    TestJob()->progressUser = nullptr;
}

// Each recorded percentage is rendered by FormatProgress into an 11-byte field, and the fields are
// joined in order, as in "  1% \b\b\b\b\b".
std::string ProgressLog::Text() const
{
    std::string text;
    for (int percent : values_) {
        char field[11];
        FormatProgress(percent, field);
        text += field;
    }
    return text;
}

// Two rows of three pixels with three channels each; channel p of the pixel at x, y is
// TEST_PICTURE[y][x][p].
const uint8_t TEST_PICTURE[2][3][3] = {
    {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
    {{11, 21, 31}, {41, 51, 61}, {71, 81, 91}},
};

Bytes TestPicturePlane(int plane)
{
    Bytes bytes;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) bytes.push_back(TEST_PICTURE[y][x][plane]);
    return bytes;
}

// The size checks are fatal so that the plane comparisons never run against a picture of the wrong
// shape.
void ExpectTestPicture(const Image& image)
{
    ASSERT_TRUE(image.loaded);
    EXPECT_EQ(image.kind, IMAGE_RGB);
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(PlaneBytesOf(image, p), TestPicturePlane(p));
    }
}

// If no stream can be opened over the bytes, the failure is recorded and 0 returned; otherwise the
// result is ReadImageStream's and the stream is closed afterwards.
int ReadFromBytes(Bytes* bytes, Image* image, StreamReader read, const void* options)
{
    FILE* file = OpenBytes(bytes);
    if (!file) {
        ADD_FAILURE() << "cannot open a stream over the bytes";
        return 0;
    }
    const int ok = ReadImageStream(TestJob(), file, image, read, options);
    fclose(file);
    return ok;
}

// Samples are interleaved rows of width * components bytes. libjpeg needs input_components and
// in_color_space before jpeg_set_defaults, and jpeg_set_colorspace resets the component table, so
// the sampling factors are set only after it. A given scan script replaces the one set for
// progression; the buffer allocated by jpeg_mem_dest is released with free.
Bytes CompressJPEG(int width, int height, const Bytes& samples, const JpegCompression& how)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = how.components;
    cinfo.in_color_space = how.inSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, how.fileSpace);
    jpeg_set_quality(&cinfo, how.quality, TRUE);
    cinfo.restart_in_rows = how.restartRows;
    if (how.lumaH) cinfo.comp_info[0].h_samp_factor = how.lumaH;
    if (how.lumaV) cinfo.comp_info[0].v_samp_factor = how.lumaV;
    if (how.progressive) jpeg_simple_progression(&cinfo);
    if (how.scans) {
        cinfo.scan_info = how.scans;
        cinfo.num_scans = how.scanCount;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(how.components);
    for (int y = 0; y < height; y++) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(y) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(buffer, buffer + size);
    free(buffer);
    return file;
}

// Finds the first SOF0, SOF1 or SOF2 marker after the opening two bytes and overwrites its
// big-endian height and width, which sit 5 to 8 bytes past the marker; only the low 16 bits of
// each are kept, and false means no such marker was found.
bool ClaimJPEGSize(Bytes* file, uint32_t width, uint32_t height)
{
    Bytes& b = *file;
    for (size_t at = 2; at + 9 < b.size(); at++) {
        if (b[at] == 0xFF && b[at + 1] >= 0xC0 && b[at + 1] <= 0xC2) {   // baseline, extended, progressive
            b[at + 5] = static_cast<uint8_t>(height >> 8);
            b[at + 6] = static_cast<uint8_t>(height);
            b[at + 7] = static_cast<uint8_t>(width >> 8);
            b[at + 8] = static_cast<uint8_t>(width);
            return true;
        }
    }
    return false;
}
