// labels: unit;formats
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/image_file.h"
#include "formats/pcx.h"
#include "formats/pcx_internal.h"
#include "image/job.h"
#include "quantize/quantize.h"
#include "pcx_fixtures.h"
#include "test_support.h"

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTailBytes = 769;   // the marker 12 and 768 palette bytes

// Reads through the worker's owner, which releases the record on failure, as LoadPCX does.
int LoadBytes(Bytes bytes, Image* image)
{
    FILE* file = OpenBytes(&bytes);
    if (!file) return 0;
    const int ok = ReadImageStream(TestJob(), file, image, ReadPCXFile, nullptr);
    fclose(file);
    return ok;
}

Bytes PaletteOf(const Image& image)
{
    return Bytes(image.palette, image.palette + 768);
}

// The bytes between the header and the tail of a written file.
Bytes PixelData(const Bytes& file)
{
    if (file.size() < kHeaderBytes + kTailBytes) return Bytes();
    return Bytes(file.begin() + kHeaderBytes, file.end() - kTailBytes);
}

uint32_t Word(const Bytes& file, size_t offset)
{
    return file[offset] | (file[offset + 1] << 8);
}

template <typename T>
std::string CaseName(const testing::TestParamInfo<T>& row)
{
    return std::string(row.param.name);
}

// Failure messages name the row instead of dumping its bytes.
template <typename T>
void PrintCase(const T& c, std::ostream* os)
{
    *os << c.name;
}

// ---- Reading ----

struct DecodeCase {
    const char* name;
    uint16_t xMin, xMax, yMin, yMax, bytesPerLine;
    Bytes data;
    Bytes pixels;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    PrintCase(c, os);
}

const DecodeCase kDecodeCases[] = {
    {"single_bytes", 0, 3, 0, 0, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {"code_byte_192_is_one_pixel", 0, 1, 0, 0, 2, {192, 7}, {192, 7}},
    {"run_of_one_192", 0, 1, 0, 0, 2, {193, 192, 7}, {192, 7}},
    {"run_covers_pixels_and_pad", 0, 4, 0, 0, 8, {200, 7}, {7, 7, 7, 7, 7}},
    {"pad_bytes_are_dropped", 0, 2, 0, 1, 4, {10, 20, 30, 99, 40, 50, 60, 99},
     {10, 20, 30, 40, 50, 60}},
    {"run_past_line_end_is_cut", 0, 1, 0, 1, 4, {198, 5, 9, 8, 0, 0}, {5, 5, 9, 8}},
    {"run_split_between_pixel_and_pad", 0, 2, 0, 0, 4, {10, 195, 20}, {10, 20, 20}},
    {"runs_of_63_and_37", 0, 99, 0, 0, 100, {255, 9, 229, 9}, Bytes(100, 9)},
    {"window_not_at_origin", 5, 7, 3, 4, 3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
};

class PcxDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PcxDecode, RowsDecodeToPixels)
{
    const DecodeCase& c = GetParam();
    PcxFields f;
    f.xMin = c.xMin;
    f.xMax = c.xMax;
    f.yMin = c.yMin;
    f.yMax = c.yMax;
    f.bytesPerLine = c.bytesPerLine;
    OwnedImage image;
    ASSERT_TRUE(LoadBytes(PcxFile(f, c.data), image.get()));
    EXPECT_EQ(image->kind, IMAGE_PALETTE);
    EXPECT_TRUE(image->loaded);
    EXPECT_EQ(image->width, c.xMax - c.xMin + 1);
    EXPECT_EQ(image->height, c.yMax - c.yMin + 1);
    EXPECT_EQ(PlaneBytesOf(*image, 0), c.pixels);
    EXPECT_EQ(PaletteOf(*image), TestPalette());
}

INSTANTIATE_TEST_SUITE_P(Codes, PcxDecode, testing::ValuesIn(kDecodeCases), CaseName<DecodeCase>);

// Format notes for the next two tests: decoding does not know where the pixel data ends, so
// once the rows run out of data it goes on through the marker and the palette, and it stops
// only at the end of the file. Whatever it never reaches stays 0.
TEST(PcxRead, PixelDataEndingEarlyLoads)
{
    const Bytes zeroPalette(768, 0);
    OwnedImage image;
    ASSERT_TRUE(LoadBytes(PcxFile(Fields(2, 500, 2), {1, 2}, zeroPalette), image.get()));
    Bytes expected(1000, 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 12;   // the marker read as a pixel
    EXPECT_EQ(PlaneBytesOf(*image, 0), expected);
    EXPECT_EQ(PaletteOf(*image), zeroPalette);
}

// A count byte as the file's last byte has no value to go with it: nothing of it is stored.
TEST(PcxRead, CountByteAtEndOfFileStoresNothing)
{
    Bytes palette(767, 5);
    palette.push_back(197);
    OwnedImage image;
    ASSERT_TRUE(LoadBytes(PcxFile(Fields(1000, 1, 1000), {}, palette), image.get()));
    Bytes expected(1000, 0);
    expected[0] = 12;
    for (int x = 1; x <= 767; x++) expected[x] = 5;
    EXPECT_EQ(PlaneBytesOf(*image, 0), expected);
}

// Busy while the palette is taken, then each row's share of the height before it is decoded,
// then Idle.
TEST(PcxRead, ProgressOfEveryRow)
{
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};   // one byte per 1-pixel row
    OwnedImage image;
    ProgressLog progress;
    ASSERT_TRUE(LoadBytes(PcxFile(Fields(1, 7, 1), data), image.get()));
    EXPECT_EQ(progress.values(), (std::vector<int>{PROGRESS_BUSY, 0, 14, 28, 42, 57, 71, 85, 0}));
    EXPECT_EQ(PlaneBytesOf(*image, 0), data);
}

// The header's values are little-endian and the header's bytes past the end of the file read
// as 0xFF: a file cut inside the header is refused before anything is allocated, and the
// worker shows no progress for it.
TEST(PcxRead, CutHeaderIsRefusedWithoutProgress)
{
    Bytes bytes = HeaderBytes(Fields(3, 2, 4));
    bytes.resize(10);
    Image image = {};
    ProgressLog progress;
    FILE* file = OpenBytes(&bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(ReadPCXFile(TestJob(), file, &image, nullptr));
    fclose(file);
    EXPECT_FALSE(image.allocated);
    EXPECT_TRUE(progress.values().empty());
}

struct HeaderCase {
    const char* name;
    void (*mutate)(Bytes* file);
    bool loads;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    PrintCase(c, os);
}

void SetWord(Bytes* file, size_t offset, uint32_t value)
{
    (*file)[offset] = static_cast<uint8_t>(value);
    (*file)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The base file is 3 x 2 pixels with 4 bytes per line.
const HeaderCase kHeaderCases[] = {
    {"valid", [](Bytes*) {}, true},
    {"manufacturer_11", [](Bytes* f) { (*f)[0] = 11; }, false},
    {"version_0", [](Bytes* f) { (*f)[1] = 0; }, true},
    {"encoding_0", [](Bytes* f) { (*f)[2] = 0; }, true},
    {"bits_per_pixel_4", [](Bytes* f) { (*f)[3] = 4; }, false},
    {"bits_per_pixel_24", [](Bytes* f) { (*f)[3] = 24; }, false},
    {"planes_3", [](Bytes* f) { (*f)[65] = 3; }, false},
    {"xmax_below_xmin", [](Bytes* f) { SetWord(f, 4, 3); }, false},
    {"ymax_below_ymin", [](Bytes* f) { SetWord(f, 6, 2); }, false},
    {"xmin_equals_xmax", [](Bytes* f) { SetWord(f, 4, 2); }, true},
    {"bytes_per_line_below_width", [](Bytes* f) { SetWord(f, 66, 2); }, false},
    {"bytes_per_line_equals_width", [](Bytes* f) { SetWord(f, 66, 3); }, true},
    {"window_of_65536_columns", [](Bytes* f) { SetWord(f, 8, 65535); SetWord(f, 66, 65535); },
     false},
    {"marker_13", [](Bytes* f) { (*f)[f->size() - 769] = 13; }, false},
    {"byte_after_palette", [](Bytes* f) { f->push_back(0); }, false},
    {"byte_after_palette_behind_a_12",
     [](Bytes* f) {
         (*f)[f->size() - 768] = 12;
         f->push_back(0);
     },
     true},
    {"shorter_than_769_bytes", [](Bytes* f) { f->resize(768); }, false},
    {"header_only", [](Bytes* f) { f->resize(128); }, false},
    {"empty", [](Bytes* f) { f->clear(); }, false},
};

class PcxHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(PcxHeader, DecidesWhetherTheFileLoads)
{
    const HeaderCase& c = GetParam();
    Bytes bytes = PcxFile(Fields(3, 2, 4), {1, 2, 3, 0, 4, 5, 6, 0});
    c.mutate(&bytes);
    TempDir dir;
    WriteFileBytes(dir.Path("in.pcx"), bytes);
    OwnedImage image;
    EXPECT_EQ(LoadPCX(TestJob(), dir.Path("in.pcx").c_str(), image.get()) != 0, c.loads);
    if (c.loads) {
        EXPECT_EQ(image->kind, IMAGE_PALETTE);
        EXPECT_TRUE(image->loaded);
        // The palette is always the last 768 bytes of the file.
        EXPECT_EQ(PaletteOf(*image), Bytes(bytes.end() - 768, bytes.end()));
    } else {
        EXPECT_FALSE(image->allocated);
        EXPECT_EQ(image->plane0, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, PcxHeader, testing::ValuesIn(kHeaderCases), CaseName<HeaderCase>);

// ---- Writing ----

// A loaded one-row palette image of the given indices.
Image PaletteRow(const Bytes& indices)
{
    Image image = {};
    if (!AllocImage(TestBudget(), &image, static_cast<int32_t>(indices.size()), 1, IMAGE_PALETTE)) return image;
    std::copy(indices.begin(), indices.end(), image.plane0);
    const Bytes palette = TestPalette();
    std::copy(palette.begin(), palette.end(), image.palette);
    image.loaded = IMG_OK;
    return image;
}

// One pixel of value first, then count pixels of value.
Bytes Row(uint8_t first, size_t count, uint8_t value)
{
    Bytes row(count + 1, value);
    row[0] = first;
    return row;
}

struct EncodeCase {
    const char* name;
    Bytes indices;
    Bytes encoded;
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    PrintCase(c, os);
}

const EncodeCase kEncodeCases[] = {
    {"four_values_no_pad", {1, 2, 3, 4}, {1, 2, 3, 4}},
    {"run_takes_three_pad_bytes", {7, 7, 7, 7, 7}, {200, 7}},
    {"last_pixel_takes_the_pad", {10, 20, 30}, {10, 20, 194, 30}},
    {"lone_200_in_two_bytes", {200}, {196, 200}},
    {"191_is_a_single_byte", {10, 191, 20}, {10, 191, 194, 20}},
    {"192_takes_two_bytes", {10, 192, 20}, {10, 193, 192, 194, 20}},
    {"runs_of_63_and_37", Bytes(100, 9), {255, 9, 229, 9}},
    {"full_run_leaves_the_pad", Bytes(63, 9), {255, 9, 9}},
    {"pad_run_above_191", Bytes(63, 200), {255, 200, 193, 200}},
    {"pad_does_not_fit_run_of_61", Bytes(61, 9), {253, 9, 195, 9}},
    {"pad_joins_second_run", Bytes(65, 9), {255, 9, 197, 9}},
    {"pad_fills_run_to_63", Row(1, 60, 9), {1, 255, 9}},
    {"several_runs", {4, 4, 4, 5, 5, 6}, {195, 4, 194, 5, 195, 6}},
};

class PcxEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(PcxEncode, RowIsWrittenAsCodes)
{
    const EncodeCase& c = GetParam();
    OwnedImage image(PaletteRow(c.indices));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    const std::string path = dir.Path("row.pcx");
    ASSERT_TRUE(SavePCX(TestJob(), path.c_str(), *image));
    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), kHeaderBytes + c.encoded.size() + kTailBytes);
    EXPECT_EQ(PixelData(file), c.encoded);
    EXPECT_EQ(Word(file, 66), (c.indices.size() + 3) / 4 * 4);   // bytes per line

    OwnedImage loaded;
    ASSERT_TRUE(LoadPCX(TestJob(), path.c_str(), loaded.get()));
    EXPECT_EQ(PlaneBytesOf(*loaded, 0), c.indices);
}

INSTANTIATE_TEST_SUITE_P(Rows, PcxEncode, testing::ValuesIn(kEncodeCases), CaseName<EncodeCase>);

const uint8_t kGrayRows[3][5] = {
    {1, 1, 1, 2, 200},
    {3, 3, 3, 3, 3},
    {255, 0, 0, 0, 192},
};

uint8_t GrayValue(int, int x, int y)
{
    return kGrayRows[y][x];
}

// A gray image is written with palette info 2 and the ramp, and reads back as a palette
// image whose indices are the gray levels.
TEST(PcxWrite, GrayImageWithRamp)
{
    OwnedImage image(MakeImage(5, 3, IMAGE_GRAY, GrayValue));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    const std::string path = dir.Path("gray.pcx");
    ASSERT_TRUE(SavePCX(TestJob(), path.c_str(), *image));

    PcxFields f = Fields(5, 3, 8);
    f.paletteInfo = 2;
    const Bytes rows = {195, 1, 2, 196, 200,       // 1 x 3, 2, then 200 and the 3 pad bytes
                        200, 3,                    // 3 x 5 and the pad
                        193, 255, 195, 0, 196, 192};
    EXPECT_EQ(ReadFileBytes(path), PcxFile(f, rows, RampPalette()));

    OwnedImage loaded;
    ASSERT_TRUE(LoadPCX(TestJob(), path.c_str(), loaded.get()));
    EXPECT_EQ(loaded->kind, IMAGE_PALETTE);
    EXPECT_EQ(PlaneBytesOf(*loaded, 0), PlaneBytesOf(*image, 0));
    EXPECT_EQ(PaletteOf(*loaded), RampPalette());
}

TEST(PcxWrite, PaletteImageRoundTrip)
{
    for (int width : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE(width);
        OwnedImage image(MakeImage(width, 3, IMAGE_PALETTE, PatternValue));
        ASSERT_TRUE(image->allocated);
        TempDir dir;
        const std::string path = dir.Path("palette.pcx");
        ASSERT_TRUE(SavePCX(TestJob(), path.c_str(), *image));
        EXPECT_EQ(Word(ReadFileBytes(path), 68), 1u);   // palette info

        OwnedImage loaded;
        ASSERT_TRUE(LoadPCX(TestJob(), path.c_str(), loaded.get()));
        EXPECT_EQ(loaded->width, width);
        EXPECT_EQ(loaded->height, 3);
        EXPECT_EQ(PlaneBytesOf(*loaded, 0), PlaneBytesOf(*image, 0));
        EXPECT_EQ(PaletteOf(*loaded), PaletteOf(*image));
    }
}

// The top of a colour's bin, as the quantizer's palette shows it.
void BinTop(uint8_t r, uint8_t g, uint8_t b, uint8_t* top)
{
    top[0] = static_cast<uint8_t>((r & 0xF0) ? (r & 0xF0) | 0x0F : 0);
    top[1] = static_cast<uint8_t>((g & 0xF8) ? (g & 0xF8) | 0x07 : 0);
    top[2] = static_cast<uint8_t>((b & 0xE0) ? (b & 0xE0) | 0x1F : 0);
}

// An RGB image is reduced to 256 colours and written with the reduced image's indices and
// palette. With fewer bins than entries every pixel shows the top of its own bin.
TEST(PcxWrite, RgbImageThroughQuantizer)
{
    OwnedImage image(MakeImage(5, 3, IMAGE_RGB, PatternValue));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    const std::string path = dir.Path("rgb.pcx");
    ASSERT_TRUE(SavePCX(TestJob(), path.c_str(), *image));
    EXPECT_EQ(Word(ReadFileBytes(path), 68), 1u);   // palette info

    OwnedImage loaded;
    ASSERT_TRUE(LoadPCX(TestJob(), path.c_str(), loaded.get()));
    OwnedImage reduced;
    ASSERT_TRUE(QuantizeImage(TestJob(), reduced.get(), *image, 256, 0));
    EXPECT_EQ(PlaneBytesOf(*loaded, 0), PlaneBytesOf(*reduced, 0));
    EXPECT_EQ(PaletteOf(*loaded), PaletteOf(*reduced));
    for (int p = 0; p < 15; p++) {
        uint8_t top[3];
        BinTop(image->plane0[p], image->plane1[p], image->plane2[p], top);
        const uint8_t* shown = loaded->palette + 3 * loaded->plane0[p];
        EXPECT_EQ(Bytes(shown, shown + 3), Bytes(top, top + 3)) << "pixel " << p;
    }
}

struct SizeCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t kind;
    bool writes;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    PrintCase(c, os);
}

const SizeCase kSizeCases[] = {
    {"width_65532", 65532, 1, IMAGE_PALETTE, true},
    {"width_65533", 65533, 1, IMAGE_PALETTE, false},
    {"height_65536", 1, 65536, IMAGE_GRAY, true},
    {"height_65537", 1, 65537, IMAGE_GRAY, false},
    {"rgb_width_65533", 65533, 1, IMAGE_RGB, false},
};

class PcxSizeLimits : public testing::TestWithParam<SizeCase> {};

// The 16-bit header fields bound the size; a refused image leaves an existing file as it was.
TEST_P(PcxSizeLimits, WritesOnlyWhatTheHeaderDescribes)
{
    const SizeCase& c = GetParam();
    OwnedImage image(MakeImage(c.width, c.height, c.kind, PatternValue));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    const std::string path = dir.Path("big.pcx");
    const Bytes previous = {1, 2, 3};
    WriteFileBytes(path, previous);
    const int saved = SavePCX(TestJob(), path.c_str(), *image);
    OwnedImage loaded;
    const int reloaded = c.writes && LoadPCX(TestJob(), path.c_str(), loaded.get());
    EXPECT_EQ(saved != 0, c.writes);
    if (c.writes) {
        EXPECT_TRUE(reloaded);
        EXPECT_EQ(loaded->width, c.width);
        EXPECT_EQ(loaded->height, c.height);
        EXPECT_EQ(PlaneBytesOf(*loaded, 0), PlaneBytesOf(*image, 0));
    } else {
        EXPECT_EQ(ReadFileBytes(path), previous);
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"big.pcx"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, PcxSizeLimits, testing::ValuesIn(kSizeCases), CaseName<SizeCase>);

struct WriteProgressCase {
    const char* name;
    int32_t kind;
    std::vector<int> progress;
};

void PrintTo(const WriteProgressCase& c, std::ostream* os)
{
    PrintCase(c, os);
}

const WriteProgressCase kWriteProgressCases[] = {
    {"palette", IMAGE_PALETTE, {PROGRESS_BUSY, 0, 33, 66, 0}},
    {"gray", IMAGE_GRAY, {PROGRESS_BUSY, 0, 33, 66, 0}},
    // the reduction reports its own steps and ends Idle before the rows are written
    {"rgb", IMAGE_RGB, {PROGRESS_BUSY, 1, 5, 25, 40, 80, 95, 0, 0, 33, 66, 0}},
};

class PcxWriteProgress : public testing::TestWithParam<WriteProgressCase> {};

// The worker on a stream writes what SavePCX writes, with the same progress, and gives back
// every buffer it took (an RGB image's reduced copy included).
TEST_P(PcxWriteProgress, WorkerWritesTheSavedFileAndReleasesItsJob)
{
    const WriteProgressCase& c = GetParam();
    OwnedImage image(MakeImage(5, 3, c.kind, PatternValue));
    TempDir dir;
    const std::string path = dir.Path("saved.pcx");
    const uint64_t taken = MemoryTaken(TestBudget());
    {
        ProgressLog progress;
        ASSERT_TRUE(SavePCX(TestJob(), path.c_str(), *image));
        EXPECT_EQ(progress.values(), c.progress);
    }
    EXPECT_EQ(MemoryTaken(TestBudget()), taken);

    FILE* stream = OpenScratchFile();
    ASSERT_NE(stream, nullptr);
    ProgressLog progress;
    const int ok = WritePCXFile(TestJob(), stream, *image);
    const Bytes written = CloseScratchFile(stream);
    EXPECT_TRUE(ok);
    EXPECT_EQ(progress.values(), c.progress);
    EXPECT_EQ(written, ReadFileBytes(path));
    EXPECT_EQ(MemoryTaken(TestBudget()), taken);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PcxWriteProgress, testing::ValuesIn(kWriteProgressCases),
                         CaseName<WriteProgressCase>);

// Called without SavePCX's check, the worker still refuses what the header cannot describe,
// before it writes or reports anything.
TEST(PcxWrite, WorkerRefusesWhatTheHeaderCannotDescribe)
{
    OwnedImage image(MakeImage(65533, 1, IMAGE_RGB, PatternValue));
    FILE* stream = OpenScratchFile();
    ASSERT_NE(stream, nullptr);
    ProgressLog progress;
    EXPECT_FALSE(WritePCXFile(TestJob(), stream, *image));
    EXPECT_TRUE(CloseScratchFile(stream).empty());
    EXPECT_TRUE(progress.values().empty());
}

}  // namespace
