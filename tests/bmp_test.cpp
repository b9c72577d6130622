// labels: unit;formats
// BMP reader and writer: the exact bytes the writers produce, row padding and order, colour
// tables, the header checks, longer information headers and data offsets, files that end
// early, damaged files, and the writers' refusals and write failures.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "formats/bmp.h"
#include "formats/bmp_internal.h"
#include "formats/format_table.h"
#include "formats/image_file.h"
#include "test_support.h"

// Damaged size fields ask for images of many gigabytes, which cost AddressSanitizer seconds of
// shadow memory each. Under the sanitizer this program caps one allocation at 64 MiB, as fuzz
// builds cap the pixels, so such a request takes the allocation-failure path instead.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=64:allocator_may_return_null=1";
}

namespace {

constexpr uint32_t kTypeBM = 0x4D42;
constexpr uint32_t kHeadersBytes = 54;

// The header fields of a fixture; the defaults describe a valid file with a 40-byte header.
struct BMPFields {
    uint32_t type = kTypeBM;
    uint32_t fileSize = 0;
    uint32_t dataOffset = 0;
    uint32_t headerSize = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t planes = 1;
    uint32_t bits = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    uint32_t coloursUsed = 0;
};

// Both headers; an information header longer than 40 bytes is filled up with `filler`.
Bytes HeaderBytes(const BMPFields& f, uint8_t filler = 0)
{
    Bytes b;
    PutLE16(&b, f.type);
    PutLE32(&b, f.fileSize);
    PutLE16(&b, 0);
    PutLE16(&b, 0);
    PutLE32(&b, f.dataOffset);
    PutLE32(&b, f.headerSize);
    PutLE32(&b, static_cast<uint32_t>(f.width));
    PutLE32(&b, static_cast<uint32_t>(f.height));
    PutLE16(&b, f.planes);
    PutLE16(&b, f.bits);
    PutLE32(&b, f.compression);
    PutLE32(&b, f.imageSize);
    PutLE32(&b, 2835);
    PutLE32(&b, 2835);
    PutLE32(&b, f.coloursUsed);
    PutLE32(&b, 0);
    if (f.headerSize > 40) b.insert(b.end(), f.headerSize - 40, filler);
    return b;
}

// The stored rows of an image: blue, green, red (or one index) per pixel, each row filled up
// to rowBytes with padByte, bottom row first unless topDown.
Bytes StoredRows(const Image& image, size_t rowBytes, bool topDown, uint8_t padByte)
{
    Bytes b;
    for (int i = 0; i < image.height; i++) {
        const int y = topDown ? i : image.height - 1 - i;
        Bytes row;
        for (int x = 0; x < image.width; x++) {
            const size_t at = static_cast<size_t>(y) * image.width + x;
            if (image.kind == IMAGE_RGB) {
                row.push_back(image.plane2[at]);
                row.push_back(image.plane1[at]);
                row.push_back(image.plane0[at]);
            } else {
                row.push_back(image.plane0[at]);
            }
        }
        EXPECT_LE(row.size(), rowBytes);
        row.resize(rowBytes, padByte);
        PutBytes(&b, row);
    }
    return b;
}

// A colour table of `entries` entries (blue, green, red, 0) from the image's palette, or the
// gray ramp for a gray image.
Bytes TableBytes(const Image& image, uint32_t entries)
{
    Bytes b;
    for (uint32_t k = 0; k < entries; k++) {
        if (image.kind == IMAGE_GRAY) {
            b.insert(b.end(), {uint8_t(k), uint8_t(k), uint8_t(k), 0});
        } else {
            const uint8_t* rgb = image.palette + 3 * k;
            b.insert(b.end(), {rgb[2], rgb[1], rgb[0], 0});
        }
    }
    return b;
}

// A whole file as the writers lay it out, with the given row length and pad bytes.
Bytes WriterLayout(const Image& image, size_t rowBytes, uint8_t padByte = 0)
{
    const bool eightBit = image.kind != IMAGE_RGB;
    const Bytes rows = StoredRows(image, rowBytes, false, padByte);
    BMPFields f;
    f.bits = eightBit ? 8 : 24;
    f.dataOffset = eightBit ? 1078 : 54;
    f.width = image.width;
    f.height = image.height;
    f.imageSize = static_cast<uint32_t>(rows.size());
    f.fileSize = f.dataOffset + f.imageSize;
    f.coloursUsed = eightBit ? 256 : 0;
    Bytes b = HeaderBytes(f);
    if (eightBit) PutBytes(&b, TableBytes(image, 256));
    PutBytes(&b, rows);
    return b;
}

uint32_t GetLE32(const Bytes& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

// Loads the bytes through the worker and its owner, which frees the image on failure.
#ifndef _WIN32
// Reads the bytes through a pipe, which cannot seek, as `cat file.bmp > fifo` gives them to a
// run. A thread writes them and closes its end.
int LoadThroughPipe(const Bytes& bytes, Image* image)
{
    signal(SIGPIPE, SIG_IGN);   // a reader that stops early must not end the test
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return 0;
    }
    std::thread writer([&bytes, &ends] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        close(ends[1]);
    });
    FILE* file = fdopen(ends[0], "rb");
    const int ok = file ? ReadImageStream(TestJob(), file, image, ReadBMPFile, nullptr) : 0;
    if (file) fclose(file);
    else close(ends[0]);
    writer.join();
    return ok;
}
#endif

int LoadBytes(Bytes bytes, Image* image, uint32_t bits = BMP_ANY_BITS)
{
    FILE* file = OpenBytes(&bytes);
    if (!file) {
        ADD_FAILURE() << "fmemopen failed";
        return 0;
    }
    const BMPReadOptions options = {bits};
    const int ok = ReadImageStream(TestJob(), file, image, ReadBMPFile, &options);
    fclose(file);
    return ok;
}

// Compares a loaded image with the expected one: kind, size, planes and, for palette
// images, all 256 palette entries.
void ExpectSameImage(const Image& got, const Image& want)
{
    ASSERT_TRUE(got.loaded);
    ASSERT_EQ(got.kind, want.kind);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const int planes = want.kind == IMAGE_RGB ? 3 : 1;
    for (int p = 0; p < planes; p++) EXPECT_EQ(PlaneBytesOf(got, p), PlaneBytesOf(want, p)) << "plane " << p;
    if (want.kind == IMAGE_PALETTE) {
        EXPECT_EQ(Bytes(got.palette, got.palette + 768), Bytes(want.palette, want.palette + 768));
    }
}

// The image that an 8-bit file made from `image` loads as: a gray image becomes a palette
// image with the gray ramp; palette entries from `colours` on are black.
Image ExpectedPaletteImage(const Image& image, uint32_t colours = 256)
{
    Image want = MakeImage(image.width, image.height, IMAGE_PALETTE, PatternValue);
    memcpy(want.plane0, image.plane0, static_cast<size_t>(image.width) * image.height);
    for (uint32_t k = 0; k < 256; k++) {
        for (int c = 0; c < 3; c++) {
            const uint8_t value = image.kind == IMAGE_GRAY ? uint8_t(k) : image.palette[3 * k + c];
            want.palette[3 * k + c] = k < colours ? value : 0;
        }
    }
    return want;
}

typedef int (*Saver)(Job* job, const char* fileName, Image image);

Saver WriterFor(int32_t kind)
{
    return kind == IMAGE_RGB ? SaveBMP24 : SaveBMP8;
}

// Writer layout: the exact bytes for widths whose row padding differs, and the reader taking
// the same file back whatever its pad bytes hold.
struct LayoutCase {
    const char* name;
    int32_t kind;
    int32_t width;
    int32_t height;
    size_t rowBytes;   // the padded row length worked out by hand
};

// Shows a row by its name in failure messages.
void PrintTo(const LayoutCase& row, std::ostream* os)
{
    *os << row.name;
}

const LayoutCase kLayoutCases[] = {
    {"rgb_width1", IMAGE_RGB, 1, 3, 4},        // 3 pixel bytes, 1 pad byte
    {"rgb_width2", IMAGE_RGB, 2, 2, 8},
    {"rgb_width4", IMAGE_RGB, 4, 2, 12},       // no pad bytes
    {"rgb_width5", IMAGE_RGB, 5, 3, 16},
    {"palette_width1", IMAGE_PALETTE, 1, 2, 4},
    {"palette_width4", IMAGE_PALETTE, 4, 3, 4},
    {"palette_width5", IMAGE_PALETTE, 5, 3, 8},
    {"gray_width3_ramp", IMAGE_GRAY, 3, 2, 4},
    {"gray_width5_ramp", IMAGE_GRAY, 5, 3, 8},
};

class BMPLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(BMPLayoutTest, WritesExactBytesAndReadsThemBack)
{
    const LayoutCase& c = GetParam();
    OwnedImage image(MakeImage(c.width, c.height, c.kind, PatternValue));
    TempDir dir;
    const std::string path = dir.Path("out.bmp");
    ASSERT_TRUE(WriterFor(c.kind)(TestJob(), path.c_str(), *image));

    const Bytes written = ReadFileBytes(path);
    EXPECT_EQ(written, WriterLayout(*image, c.rowBytes));
    ASSERT_GE(written.size(), kHeadersBytes);
    EXPECT_EQ(GetLE32(written, 2), written.size());   // the file-size field

    OwnedImage palette(c.kind == IMAGE_RGB ? Image{} : ExpectedPaletteImage(*image));
    const Image& want = c.kind == IMAGE_RGB ? *image : *palette;
    OwnedImage loaded;
    ASSERT_TRUE(LoadBMP(TestJob(), path.c_str(), loaded.get()));
    ExpectSameImage(*loaded, want);

    OwnedImage padded;   // pad bytes mean nothing
    ASSERT_TRUE(LoadBytes(WriterLayout(*image, c.rowBytes, 0xEE), padded.get()));
    ExpectSameImage(*padded, want);
}

INSTANTIATE_TEST_SUITE_P(Widths, BMPLayoutTest, testing::ValuesIn(kLayoutCases),
                         RowName<LayoutCase>);

// A 2 x 2 file written out by hand: the first stored row is the image's bottom row unless the
// height is negative; both orders of the same pixels load into the same image.
TEST(BMPReader, BottomUpAndTopDownLoadTheSameImage)
{
    const Bytes lowerRow = {1, 2, 3, 4, 5, 6, 0, 0};         // blue, green, red twice, 2 pad bytes
    const Bytes upperRow = {7, 8, 9, 10, 11, 12, 0, 0};
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        BMPFields f;
        f.width = 2;
        f.height = topDown ? -2 : 2;
        Bytes file = HeaderBytes(f);
        PutBytes(&file, topDown ? upperRow : lowerRow);
        PutBytes(&file, topDown ? lowerRow : upperRow);
        OwnedImage image;
        ASSERT_TRUE(LoadBytes(file, image.get()));
        ASSERT_EQ(image->kind, IMAGE_RGB);
        ASSERT_EQ(image->height, 2);
        EXPECT_EQ(PlaneBytesOf(*image, 0), Bytes({9, 12, 3, 6}));   // red: top row first
        EXPECT_EQ(PlaneBytesOf(*image, 1), Bytes({8, 11, 2, 5}));
        EXPECT_EQ(PlaneBytesOf(*image, 2), Bytes({7, 10, 1, 4}));
    }
}

TEST(BMPReader, TopDownPaletteFileMatchesBottomUp)
{
    OwnedImage source(MakeImage(5, 3, IMAGE_PALETTE, PatternValue));
    OwnedImage loaded[2];
    for (int topDown = 0; topDown < 2; topDown++) {
        BMPFields f;
        f.bits = 8;
        f.width = 5;
        f.height = topDown ? -3 : 3;
        Bytes file = HeaderBytes(f);
        PutBytes(&file, TableBytes(*source, 256));
        PutBytes(&file, StoredRows(*source, 8, topDown, 0));
        ASSERT_TRUE(LoadBytes(file, loaded[topDown].get()));
        ExpectSameImage(*loaded[topDown], *source);
    }
}

TEST(BMPReader, PixelBytesAreBlueGreenRedBothWays)
{
    BMPFields f;
    f.width = 1;
    f.height = 1;
    Bytes file = HeaderBytes(f);
    PutBytes(&file, {0x10, 0x20, 0x30, 0x00});
    OwnedImage image;
    ASSERT_TRUE(LoadBytes(file, image.get()));
    EXPECT_EQ(image->plane0[0], 0x30);   // red
    EXPECT_EQ(image->plane1[0], 0x20);
    EXPECT_EQ(image->plane2[0], 0x10);   // blue

    TempDir dir;
    const std::string path = dir.Path("pixel.bmp");
    ASSERT_TRUE(SaveBMP24(TestJob(), path.c_str(), *image));
    const Bytes written = ReadFileBytes(path);
    ASSERT_EQ(written.size(), 58u);
    EXPECT_EQ(Bytes(written.begin() + 54, written.end()), Bytes({0x10, 0x20, 0x30, 0x00}));
}

// Colour tables shorter than 256 entries: the rows follow the table, and the entries the
// table does not hold are black.
struct TableCase {
    const char* name;
    uint32_t coloursUsed;
    uint32_t entries;      // entries stored in the file
    size_t rowsAt;         // offset of the first pixel row, worked out by hand
};

void PrintTo(const TableCase& row, std::ostream* os)
{
    *os << row.name;
}

const TableCase kTableCases[] = {
    {"sixteen_colours", 16, 16, 118},
    {"zero_means_256", 0, 256, 1078},
    {"one_colour", 1, 1, 58},
    {"all_256", 256, 256, 1078},
};

class BMPTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(BMPTableTest, RowsFollowTheTableAndMissingEntriesAreBlack)
{
    const TableCase& c = GetParam();
    OwnedImage source(MakeImage(5, 2, IMAGE_PALETTE, PatternValue));
    const uint8_t indices[] = {3, 15, 16, 200, 255, 0, 1, 17, 100, 254};   // several beyond 16
    memcpy(source->plane0, indices, sizeof(indices));
    BMPFields f;
    f.bits = 8;
    f.width = 5;
    f.height = 2;
    f.coloursUsed = c.coloursUsed;
    f.dataOffset = static_cast<uint32_t>(c.rowsAt);
    Bytes file = HeaderBytes(f);
    PutBytes(&file, TableBytes(*source, c.entries));
    ASSERT_EQ(file.size(), c.rowsAt);
    PutBytes(&file, StoredRows(*source, 8, false, 0));

    OwnedImage image;
    ASSERT_TRUE(LoadBytes(file, image.get()));
    OwnedImage want(ExpectedPaletteImage(*source, c.entries));
    ExpectSameImage(*image, *want);
}

INSTANTIATE_TEST_SUITE_P(ColourTables, BMPTableTest, testing::ValuesIn(kTableCases),
                         RowName<TableCase>);

// One header rule per row: a valid file with one field changed.
struct HeaderCase {
    const char* name;
    uint32_t bits;      // the valid file it starts from: 24 or 8
    size_t offset;      // the field changed
    int fieldBytes;     // 2 or 4
    uint32_t value;
    bool loads;
};

void PrintTo(const HeaderCase& row, std::ostream* os)
{
    *os << row.name;
}

const HeaderCase kHeaderCases[] = {
    {"valid_24bit", 24, 0, 2, kTypeBM, true},
    {"valid_8bit", 8, 0, 2, kTypeBM, true},
    {"type_BA", 24, 0, 2, 0x4142, false},
    {"type_swapped", 8, 0, 2, 0x424D, false},
    {"planes_0", 24, 26, 2, 0, false},
    {"planes_2", 8, 26, 2, 2, false},
    {"bits_1", 8, 28, 2, 1, false},
    {"bits_4", 8, 28, 2, 4, false},
    {"bits_16", 24, 28, 2, 16, false},
    {"bits_32", 24, 28, 2, 32, false},
    {"rle8", 8, 30, 4, 1, false},
    {"rle4", 8, 30, 4, 2, false},
    {"bit_fields", 24, 30, 4, 3, false},
    {"colours_used_256", 8, 46, 4, 256, true},
    {"colours_used_257", 8, 46, 4, 257, false},
    {"colours_used_huge", 8, 46, 4, 0xFFFFFFFF, false},
    {"colours_used_ignored_in_24bit", 24, 46, 4, 257, true},
    {"width_0", 24, 18, 4, 0, false},
    {"width_negative", 8, 18, 4, 0xFFFFFFFF, false},
    {"height_0", 24, 22, 4, 0, false},
    {"height_int32_min", 24, 22, 4, 0x80000000, false},
    {"core_header_12", 24, 14, 4, 12, false},
    {"header_39", 8, 14, 4, 39, false},
    {"file_size_ignored", 24, 2, 4, 7, true},
    {"image_size_ignored", 8, 34, 4, 0xFFFFFFFF, true},
};

// A valid 3 x 2 file of the given depth.
Bytes ValidFile(uint32_t bits, Image* source)
{
    *source = MakeImage(3, 2, bits == 24 ? IMAGE_RGB : IMAGE_PALETTE, PatternValue);
    BMPFields f;
    f.bits = bits;
    f.width = 3;
    f.height = 2;
    Bytes file = HeaderBytes(f);
    if (bits == 8) PutBytes(&file, TableBytes(*source, 256));
    PutBytes(&file, StoredRows(*source, bits == 24 ? 12 : 4, false, 0));
    return file;
}

class BMPHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(BMPHeaderTest, LoadsOnlyWhatItSupports)
{
    const HeaderCase& c = GetParam();
    OwnedImage source;
    Bytes file = ValidFile(c.bits, source.get());
    for (int i = 0; i < c.fieldBytes; i++) file[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    TempDir dir;
    const std::string path = dir.Path("case.bmp");
    WriteFileBytes(path, file);

    OwnedImage image;
    EXPECT_EQ(LoadBMP(TestJob(), path.c_str(), image.get()) != 0, c.loads);
    if (c.loads) {
        ExpectSameImage(*image, *source);
    } else {
        EXPECT_EQ(image->allocated, 0);
        EXPECT_EQ(image->plane0, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, BMPHeaderTest, testing::ValuesIn(kHeaderCases),
                         RowName<HeaderCase>);

TEST(BMPReader, EachDepthReaderTakesOnlyItsOwnDepth)
{
    struct Case {
        uint32_t fileBits;
        int (*load)(Job*, const char*, Image*);
        bool loads;
    };
    const Case cases[] = {
        {24, LoadBMP24, true}, {8, LoadBMP8, true}, {24, LoadBMP8, false}, {8, LoadBMP24, false},
        {24, LoadBMP, true}, {8, LoadBMP, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileBits << "-bit file, case " << (&c - cases));
        OwnedImage source;
        const std::string path = dir.Path("depth.bmp");
        WriteFileBytes(path, ValidFile(c.fileBits, source.get()));
        OwnedImage image;
        EXPECT_EQ(c.load(TestJob(), path.c_str(), image.get()) != 0, c.loads);
        if (c.loads) {
            ExpectSameImage(*image, *source);
        } else {
            EXPECT_EQ(image->allocated, 0);
        }
    }
}

// Longer information headers and data offsets: the colour table follows the information
// header, and the rows start at the data offset when it lies beyond the headers and table,
// whether the file is read from memory or from a pipe, which cannot seek to them.
struct OffsetCase {
    const char* name;
    uint32_t bits;
    uint32_t headerSize;
    uint32_t coloursUsed;
    uint32_t dataOffset;   // the field's value
    size_t gapBytes;       // junk between the table (or headers) and the rows
};

void PrintTo(const OffsetCase& row, std::ostream* os)
{
    *os << row.name;
}

const OffsetCase kOffsetCases[] = {
    {"v4_header_24bit", 24, 108, 0, 122, 0},
    {"v5_header_24bit", 24, 124, 0, 138, 0},
    {"v5_header_8bit_16_colours", 8, 124, 16, 202, 0},
    {"v5_header_8bit_256_colours", 8, 124, 0, 1162, 0},
    {"v5_header_small_offset_ignored", 24, 124, 0, 54, 0},
    {"gap_after_headers_24bit", 24, 40, 0, 66, 12},
    {"gap_after_table_8bit", 8, 40, 16, 126, 8},
    {"offset_zero_ignored", 24, 40, 0, 0, 0},
    {"offset_inside_table_ignored", 8, 40, 16, 60, 0},
    {"v5_header_gap_8bit", 8, 124, 2, 150, 4},
};

class BMPOffsetTest : public testing::TestWithParam<OffsetCase> {};

TEST_P(BMPOffsetTest, TableAndRowsComeFromTheirPlaces)
{
    const OffsetCase& c = GetParam();
    const int32_t kind = c.bits == 24 ? IMAGE_RGB : IMAGE_PALETTE;
    OwnedImage source(MakeImage(3, 3, kind, PatternValue));
    const uint32_t entries = c.coloursUsed ? c.coloursUsed : 256;
    BMPFields f;
    f.bits = c.bits;
    f.headerSize = c.headerSize;
    f.width = 3;
    f.height = 3;
    f.coloursUsed = c.coloursUsed;
    f.dataOffset = c.dataOffset;
    Bytes file = HeaderBytes(f, 0x5A);
    if (c.bits == 8) PutBytes(&file, TableBytes(*source, entries));
    file.insert(file.end(), c.gapBytes, 0xA5);
    PutBytes(&file, StoredRows(*source, c.bits == 24 ? 12 : 4, false, 0));

    OwnedImage image;
    ASSERT_TRUE(LoadBytes(file, image.get()));
    OwnedImage want(c.bits == 24 ? MakeImage(3, 3, IMAGE_RGB, PatternValue)
                                 : ExpectedPaletteImage(*source, entries));
    ExpectSameImage(*image, *want);
#ifndef _WIN32
    // From a pipe, which cannot seek, the gap is read through.
    OwnedImage piped;
    ASSERT_TRUE(LoadThroughPipe(file, piped.get()));
    ExpectSameImage(*piped, *want);
#endif
}

INSTANTIATE_TEST_SUITE_P(Layouts, BMPOffsetTest, testing::ValuesIn(kOffsetCases),
                         RowName<OffsetCase>);

// A file cut at every length: cut inside a field the reader checks, it fails; otherwise it
// loads, and every palette byte and pixel byte lies in the file or is 0, so a short row
// never repeats bytes from the row before.
TEST(BMPReader, FileEndingEarlyLoadsWithMissingPixelsZero)
{
    // 24-bit, 3 x 3, rows of 12 bytes; the checked fields end at offset 34 (compression).
    OwnedImage rgb(MakeImage(3, 3, IMAGE_RGB, PatternValue));
    BMPFields f;
    f.width = 3;
    f.height = 3;
    const Bytes rgbFile = [&] {
        Bytes b = HeaderBytes(f);
        PutBytes(&b, StoredRows(*rgb, 12, false, 0));
        return b;
    }();
    for (size_t cut = 0; cut <= rgbFile.size(); cut++) {
        SCOPED_TRACE(testing::Message() << "24-bit file cut at " << cut);
        OwnedImage image;
        const int ok = LoadBytes(Bytes(rgbFile.begin(), rgbFile.begin() + cut), image.get());
        ASSERT_EQ(ok != 0, cut >= 34);
        if (!ok) {
            EXPECT_EQ(image->allocated, 0);
            continue;
        }
        for (int i = 0; i < 3; i++) {
            const int y = 2 - i;
            for (int x = 0; x < 3; x++) {
                for (int p = 0; p < 3; p++) {
                    const size_t at = 54 + 12 * i + 3 * x + (2 - p);   // blue, green, red
                    const uint8_t* planes[3] = {rgb->plane0, rgb->plane1, rgb->plane2};
                    const uint8_t* got[3] = {image->plane0, image->plane1, image->plane2};
                    ASSERT_EQ(got[p][3 * y + x], at < cut ? planes[p][3 * y + x] : 0)
                        << "x " << x << " y " << y << " plane " << p;
                }
            }
        }
    }

    // 8-bit, 5 x 2, 16 colours, rows of 8 bytes from 118; the checked fields end at 50.
    OwnedImage pal(MakeImage(5, 2, IMAGE_PALETTE, PatternValue));
    f.bits = 8;
    f.width = 5;
    f.height = 2;
    f.coloursUsed = 16;
    Bytes palFile = HeaderBytes(f);
    PutBytes(&palFile, TableBytes(*pal, 16));
    PutBytes(&palFile, StoredRows(*pal, 8, false, 0));
    for (size_t cut = 0; cut <= palFile.size(); cut++) {
        SCOPED_TRACE(testing::Message() << "8-bit file cut at " << cut);
        OwnedImage image;
        const int ok = LoadBytes(Bytes(palFile.begin(), palFile.begin() + cut), image.get());
        ASSERT_EQ(ok != 0, cut >= 50);
        if (!ok) {
            EXPECT_EQ(image->allocated, 0);
            continue;
        }
        for (int j = 0; j < 256; j++) {
            for (int c = 0; c < 3; c++) {
                const size_t at = 54 + 4 * j + (2 - c);
                const uint8_t want = j < 16 && at < cut ? pal->palette[3 * j + c] : 0;
                ASSERT_EQ(image->palette[3 * j + c], want) << "entry " << j << " channel " << c;
            }
        }
        for (int i = 0; i < 2; i++) {
            for (int x = 0; x < 5; x++) {
                const int y = 1 - i;
                const size_t at = 118 + 8 * i + x;
                ASSERT_EQ(image->plane0[5 * y + x], at < cut ? pal->plane0[5 * y + x] : 0);
            }
        }
    }
}

// The writers refuse what the headers cannot describe, and create no file.
TEST(BMPWriter, RefusesImagesItCannotWriteWithoutCreatingAFile)
{
    OwnedImage rgb(MakeImage(3, 2, IMAGE_RGB, PatternValue));
    OwnedImage gray(MakeImage(3, 2, IMAGE_GRAY, PatternValue));
    OwnedImage pal(MakeImage(3, 2, IMAGE_PALETTE, PatternValue));
    Image unloadedRgb = *rgb;   // a copy of the record, not of the planes
    unloadedRgb.loaded = 0;
    Image unloadedPal = *pal;
    unloadedPal.loaded = 0;
    // Records whose file-size field would pass 32 bits; their planes are never read.
    const Image hugeRgb = {0, IMG_OK, IMAGE_RGB, 40000, 40000, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr};
    const Image hugeGray = {0, IMG_OK, IMAGE_GRAY, 65536, 65536, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr};
    const Image emptyRgb = {0, IMG_OK, IMAGE_RGB, 0, 2, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr};
    struct Case {
        const char* name;
        Saver save;
        const Image* image;
    };
    const Case cases[] = {
        {"unloaded_rgb", SaveBMP24, &unloadedRgb},
        {"unloaded_palette", SaveBMP8, &unloadedPal},
        {"gray_as_24bit", SaveBMP24, gray.get()},
        {"palette_as_24bit", SaveBMP24, pal.get()},
        {"rgb_as_8bit", SaveBMP8, rgb.get()},
        {"file_size_beyond_32_bits", SaveBMP24, &hugeRgb},
        {"gray_beyond_32_bits", SaveBMP8, &hugeGray},
        {"zero_width", SaveBMP24, &emptyRgb},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(std::string(c.name) + ".bmp");
        EXPECT_FALSE(c.save(TestJob(), path.c_str(), *c.image));
        EXPECT_FALSE(FileExists(path));
    }
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(BMPWriter, ReplacesAnExistingFile)
{
    OwnedImage image(MakeImage(5, 3, IMAGE_RGB, PatternValue));
    TempDir dir;
    const std::string path = dir.Path("photo.bmp");
    WriteFileBytes(path, Bytes(5000, 0x77));
    ASSERT_TRUE(SaveBMP24(TestJob(), path.c_str(), *image));
    EXPECT_EQ(ReadFileBytes(path), WriterLayout(*image, 16));
}

// Progress: each stored row reports its share of the height before it is read or written,
// whatever the row order, and a finished read or write reports idle.
TEST(BMPProgress, EachStoredRowThenIdle)
{
    const std::vector<int> rows = {0, 33, 66, 0};
    OwnedImage rgb(MakeImage(2, 3, IMAGE_RGB, PatternValue));
    OwnedImage pal(MakeImage(5, 3, IMAGE_PALETTE, PatternValue));
    TempDir dir;
    {
        ProgressLog log;
        ASSERT_TRUE(SaveBMP24(TestJob(), dir.Path("rgb.bmp").c_str(), *rgb));
        EXPECT_EQ(log.values(), rows);
    }
    {
        ProgressLog log;
        ASSERT_TRUE(SaveBMP8(TestJob(), dir.Path("pal.bmp").c_str(), *pal));
        EXPECT_EQ(log.values(), rows);
    }
    for (const char* name : {"rgb.bmp", "pal.bmp"}) {
        SCOPED_TRACE(name);
        ProgressLog log;
        OwnedImage loaded;
        ASSERT_TRUE(LoadBMP(TestJob(), dir.Path(name).c_str(), loaded.get()));
        EXPECT_EQ(log.values(), rows);
    }
    BMPFields f;   // a top-down file cut inside its second row: reading stops at that row
    f.width = 2;
    f.height = -3;
    Bytes file = HeaderBytes(f);
    PutBytes(&file, StoredRows(*rgb, 8, true, 0));
    file.resize(54 + 8 + 5);
    ProgressLog log;
    OwnedImage loaded;
    ASSERT_TRUE(LoadBytes(file, loaded.get()));
    EXPECT_EQ(log.values(), std::vector<int>({0, 33, 0}));
}

// The format table sends every mix of case of ".bmp" here, by the image's kind.
TEST(BMPFormatTable, RoutesByExtensionAndKind)
{
    struct Case {
        const char* name;
        int32_t kind;
        uint32_t bits;   // the bits field of the written file
    };
    const Case cases[] = {
        {"photo.bmp", IMAGE_RGB, 24},
        {"PHOTO.BMP", IMAGE_PALETTE, 8},
        {"Photo.Bmp", IMAGE_GRAY, 8},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage image(MakeImage(5, 3, c.kind, PatternValue));
        const std::string path = dir.Path(c.name);
        ASSERT_TRUE(SaveImage(TestJob(), path.c_str(), *image));
        const Bytes written = ReadFileBytes(path);
        ASSERT_GE(written.size(), kHeadersBytes);
        EXPECT_EQ(written[28], c.bits);
        EXPECT_EQ(written, WriterLayout(*image, c.bits == 24 ? 16 : 8));
        OwnedImage loaded;
        ASSERT_TRUE(LoadImage(TestJob(), path.c_str(), loaded.get(), 0, 0));
        EXPECT_EQ(loaded->kind, c.bits == 24 ? IMAGE_RGB : IMAGE_PALETTE);
        EXPECT_EQ(PlaneBytesOf(*loaded, 0), PlaneBytesOf(*image, 0));
    }
}

}  // namespace
