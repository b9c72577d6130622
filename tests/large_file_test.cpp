// labels: unit;formats
// Files past 2 GiB and 4 GiB: the parts that a reader finds by offset (a TIFF strip, directory
// or offset array, a RAW footer, a PCX palette, BMP rows) lie beyond 2 GiB or across 4 GiB, in
// sparse files that take a few kilobytes of disk. Each loads to the same pixels as a small
// file, on every build: where `long` has 32 bits, a seek past 2 GiB fails unless it goes
// through the platform's 64-bit positions. A seek that the system refuses is no "not in the
// file": the load fails (POSIX builds, on a stream that refuses one offset).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "formats/bmp_internal.h"
#include "formats/format_table.h"
#include "formats/tiff_internal.h"
#include "pcx_fixtures.h"
#include "test_support.h"

namespace {

constexpr uint64_t GIB = uint64_t{1} << 30;
constexpr uint64_t PAST_2_GIB = 2 * GIB + 4096;
constexpr uint64_t PAST_4_GIB = 4 * GIB + 4096;

// Bytes at an offset of the file; the gaps between pieces are holes that read as zeros.
struct Piece {
    uint64_t offset;
    Bytes bytes;
};
typedef std::vector<Piece> Pieces;

uint32_t Offset32(uint64_t offset)
{
    EXPECT_LT(offset, uint64_t{1} << 32) << "a 32-bit field cannot hold the offset";
    return static_cast<uint32_t>(offset);
}

// ---- TIFF: little-endian, the test picture (3 x 2 RGB) ----------------------------------

constexpr uint32_t TIF_DIRECTORY_BYTES = 2 + 9 * 12 + 4;   // nine entries
constexpr uint32_t TIF_BITS_BYTES = 6;                     // BitsPerSample: 8, 8, 8

Bytes TIFHeader(uint32_t directoryAt)
{
    Bytes bytes;
    PutText(&bytes, "II");
    PutLE16(&bytes, 42);
    PutLE32(&bytes, directoryAt);
    return bytes;
}

void PutTIFEntry(Bytes* bytes, uint32_t tag, uint32_t type, uint32_t count, uint32_t value)
{
    PutLE16(bytes, tag);
    PutLE16(bytes, type);
    PutLE32(bytes, count);
    PutLE32(bytes, value);   // a SHORT stands in the first two bytes
}

// The directory of an uncompressed RGB picture whose sample sizes stand at bitsAt; its
// StripOffsets entry is a LONG with the given count and value, followed by the sample sizes.
Bytes TIFDirectoryAndBits(uint32_t bitsAt, uint32_t stripCount, uint32_t strips, uint32_t rowsPerStrip)
{
    Bytes bytes;
    PutLE16(&bytes, 9);
    PutTIFEntry(&bytes, 256, 3, 1, 3);                  // ImageWidth
    PutTIFEntry(&bytes, 257, 3, 1, 2);                  // ImageLength
    PutTIFEntry(&bytes, 258, 3, 3, bitsAt);             // BitsPerSample
    PutTIFEntry(&bytes, 259, 3, 1, 1);                  // Compression: none
    PutTIFEntry(&bytes, 262, 3, 1, 2);                  // PhotometricInterpretation: RGB
    PutTIFEntry(&bytes, 273, 4, stripCount, strips);    // StripOffsets
    PutTIFEntry(&bytes, 277, 3, 1, 3);                  // SamplesPerPixel
    PutTIFEntry(&bytes, 278, 4, 1, rowsPerStrip);       // RowsPerStrip
    PutTIFEntry(&bytes, 284, 3, 1, 1);                  // PlanarConfiguration: interleaved
    PutLE32(&bytes, 0);                                 // no further directory
    for (int i = 0; i < 3; i++) PutLE16(&bytes, 8);
    EXPECT_EQ(bytes.size(), TIF_DIRECTORY_BYTES + TIF_BITS_BYTES);
    return bytes;
}

Bytes TIFRow(int y)
{
    Bytes bytes;
    for (int x = 0; x < 3; x++)
        PutBytes(&bytes, {TEST_PICTURE[y][x][0], TEST_PICTURE[y][x][1], TEST_PICTURE[y][x][2]});
    return bytes;
}

Bytes TIFRows()
{
    Bytes bytes = TIFRow(0);
    PutBytes(&bytes, TIFRow(1));
    return bytes;
}

// Header and directory at the start, the one strip at `at`.
Pieces TIFStripAt(uint64_t at)
{
    Bytes start = TIFHeader(8);
    PutBytes(&start, TIFDirectoryAndBits(8 + TIF_DIRECTORY_BYTES, 1, Offset32(at), 2));
    return {{0, start}, {at, TIFRows()}};
}

// The strip after the header, the directory and the sample sizes after it at `at`, as
// writers that put the directory after the pixels make large files.
Pieces TIFDirectoryAt(uint64_t at)
{
    Bytes start = TIFHeader(Offset32(at));
    PutBytes(&start, TIFRows());
    return {{0, start}, {at, TIFDirectoryAndBits(Offset32(at + TIF_DIRECTORY_BYTES), 1, 8, 2)}};
}

// Two strips of one row, stored in reverse order just before their offset array at `at`.
Pieces TIFStripsAt(uint64_t at)
{
    Bytes start = TIFHeader(8);
    PutBytes(&start, TIFDirectoryAndBits(8 + TIF_DIRECTORY_BYTES, 2, Offset32(at), 1));
    Bytes offsets;
    PutLE32(&offsets, Offset32(at - 32));
    PutLE32(&offsets, Offset32(at - 64));
    return {{0, start}, {at - 64, TIFRow(1)}, {at - 32, TIFRow(0)}, {at, offsets}};
}

// ---- RAW, PCX, BMP ------------------------------------------------------------------------

// The three planes of the test picture at the start, the footer (3, 2) at `at`: the data
// before the footer holds far more than three planes, the file loads as colour.
Pieces RAWFooterAt(uint64_t at)
{
    Bytes planes;
    for (int p = 0; p < 3; p++) PutBytes(&planes, TestPicturePlane(p));
    Bytes footer;
    PutLE16(&footer, 3);
    PutLE16(&footer, 2);
    return {{0, planes}, {at, footer}};
}

// 3 x 2 indices, two of them above 192 (stored as runs of one), 4 bytes per line.
const uint8_t PCX_INDICES[6] = {1, 200, 3, 4, 5, 250};

// Header and rows at the start, the marker and the palette at `at`, the end of the file.
Pieces PCXPaletteAt(uint64_t at)
{
    Bytes start = HeaderBytes(Fields(3, 2, 4));
    PutBytes(&start, {1, 0xC1, 200, 3, 0});
    PutBytes(&start, {4, 5, 0xC1, 250, 0});
    Bytes tail = {12};
    PutBytes(&tail, TestPalette());
    return {{0, start}, {at, tail}};
}

// A 24-bit file whose data offset is `at`: the rows, bottom row first, blue, green, red,
// padded to 12 bytes.
Pieces BMPRowsAt(uint64_t at)
{
    Bytes headers;
    PutText(&headers, "BM");
    PutLE32(&headers, 0);                  // file size: not read
    PutLE32(&headers, 0);                  // reserved
    PutLE32(&headers, Offset32(at));       // data offset
    PutLE32(&headers, 40);
    PutLE32(&headers, 3);
    PutLE32(&headers, 2);
    PutLE16(&headers, 1);
    PutLE16(&headers, 24);
    for (int i = 0; i < 6; i++) PutLE32(&headers, 0);
    Bytes rows;
    for (int y = 1; y >= 0; y--) {
        for (int x = 0; x < 3; x++)
            PutBytes(&rows, {TEST_PICTURE[y][x][2], TEST_PICTURE[y][x][1], TEST_PICTURE[y][x][0]});
        PutBytes(&rows, {0, 0, 0});
    }
    return {{0, headers}, {at, rows}};
}

// ---- The cases ------------------------------------------------------------------------------

struct LargeCase {
    const char* name;
    const char* fileName;          // its extension chooses the reader
    Pieces (*build)(uint64_t at);
    uint64_t at;
};

const LargeCase kLargeCases[] = {
    {"tif_strip_past_2_gib", "far.tif", TIFStripAt, PAST_2_GIB},
    {"tif_strip_across_4_gib", "far.tif", TIFStripAt, 4 * GIB - 9},        // row 1 past 4 GiB
    {"tif_directory_past_2_gib", "far.tif", TIFDirectoryAt, PAST_2_GIB},
    {"tif_directory_across_4_gib", "far.tif", TIFDirectoryAt,              // sample sizes across
     4 * GIB - TIF_DIRECTORY_BYTES - 2},
    {"tif_strips_past_2_gib", "far.tif", TIFStripsAt, PAST_2_GIB},
    {"tif_strips_across_4_gib", "far.tif", TIFStripsAt, 4 * GIB - 4},      // offset 1 at 4 GiB
    {"raw_footer_past_2_gib", "far.raw", RAWFooterAt, PAST_2_GIB},
    {"raw_footer_past_4_gib", "far.raw", RAWFooterAt, PAST_4_GIB},
    {"pcx_palette_past_2_gib", "far.pcx", PCXPaletteAt, PAST_2_GIB},
    {"pcx_palette_past_4_gib", "far.pcx", PCXPaletteAt, PAST_4_GIB},
    {"bmp_rows_past_2_gib", "far.bmp", BMPRowsAt, PAST_2_GIB},
    {"bmp_rows_across_4_gib", "far.bmp", BMPRowsAt, 4 * GIB - 12},         // row 0 past 4 GiB
};

// Shows a row by its name in test output.
void PrintTo(const LargeCase& row, std::ostream* os) { *os << row.name; }

class LargeFile : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeFile, LoadsTheSamePixelsAsASmallFile)
{
    const LargeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.Path(c.fileName);
    for (const Piece& piece : c.build(c.at)) ASSERT_TRUE(WriteBytesAt(path, piece.offset, piece.bytes));

    OwnedImage image;
    ASSERT_TRUE(LoadImage(TestJob(), path.c_str(), image.get(), -1, -1));
    if (c.build != PCXPaletteAt) {
        ExpectTestPicture(*image);
        return;
    }
    ASSERT_TRUE(image->loaded);
    EXPECT_EQ(image->kind, IMAGE_PALETTE);
    ASSERT_EQ(image->width, 3);
    ASSERT_EQ(image->height, 2);
    EXPECT_EQ(PlaneBytesOf(*image, 0), Bytes(PCX_INDICES, PCX_INDICES + 6));
    EXPECT_EQ(Bytes(image->palette, image->palette + IMAGE_PALETTE_BYTES), TestPalette());
}

INSTANTIATE_TEST_SUITE_P(Formats, LargeFile, testing::ValuesIn(kLargeCases), RowName<LargeCase>);

#ifndef _WIN32   // streams with a seek function of our own (fopencookie)

// The pieces as one file in memory, the gaps zero.
Bytes Flatten(const Pieces& pieces)
{
    Bytes bytes;
    for (const Piece& piece : pieces) {
        const size_t end = static_cast<size_t>(piece.offset) + piece.bytes.size();
        if (bytes.size() < end) bytes.resize(end);
        std::copy(piece.bytes.begin(), piece.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(piece.offset));
    }
    return bytes;
}

// A read-only stream over bytes whose seeks to one offset the system refuses, as a system
// refuses positions its offsets cannot hold. Unbuffered, so that every seek reaches it.
struct RefusingStream {
    const Bytes* bytes;
    int64_t position;
    int64_t refused;
};

ssize_t ReadRefusing(void* cookie, char* buffer, size_t size)
{
    RefusingStream* s = static_cast<RefusingStream*>(cookie);
    const int64_t length = static_cast<int64_t>(s->bytes->size());
    if (s->position >= length) return 0;
    const size_t count = std::min(size, static_cast<size_t>(length - s->position));
    memcpy(buffer, s->bytes->data() + s->position, count);
    s->position += static_cast<int64_t>(count);
    return static_cast<ssize_t>(count);
}

int SeekRefusing(void* cookie, off64_t* offset, int whence)
{
    RefusingStream* s = static_cast<RefusingStream*>(cookie);
    const int64_t base = whence == SEEK_SET ? 0
                       : whence == SEEK_CUR ? s->position
                                            : static_cast<int64_t>(s->bytes->size());
    const int64_t target = base + *offset;
    if (target < 0 || target == s->refused) {
        errno = EINVAL;
        return -1;
    }
    s->position = target;
    *offset = target;
    return 0;
}

// Reads the bytes through the reader and the stream owner, on a stream that refuses seeks to
// the offset `refused`.
int LoadRefusing(const Bytes& bytes, int64_t refused, StreamReader read, Image* image)
{
    RefusingStream state = {&bytes, 0, refused};
    cookie_io_functions_t functions = {ReadRefusing, nullptr, SeekRefusing, nullptr};
    FILE* file = fopencookie(&state, "rb", functions);
    if (!file) return -1;
    setvbuf(file, nullptr, _IONBF, 0);
    const int ok = ReadImageStream(TestJob(), file, image, read, nullptr);
    fclose(file);
    return ok;
}

struct RefusedCase {
    const char* name;
    Pieces (*build)(uint64_t at);
    StreamReader read;
    uint64_t refused;     // the offset the system refuses to seek to
};

// The files of the cases above with their far part at 512 (strips at 448 and 480).
constexpr uint64_t NEAR_AT = 512;

const RefusedCase kRefusedCases[] = {
    {"tif_strip", TIFStripAt, ReadTIFFile, NEAR_AT},
    {"tif_strip_offsets", TIFStripsAt, ReadTIFFile, NEAR_AT},
    {"tif_second_strip", TIFStripsAt, ReadTIFFile, NEAR_AT - 64},
    {"bmp_rows", BMPRowsAt, ReadBMPFile, NEAR_AT},
};

// Shows a row by its name in test output.
void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }

class RefusedSeek : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSeek, FailsTheLoad)
{
    const RefusedCase& c = GetParam();
    const Bytes bytes = Flatten(c.build(NEAR_AT));
    {
        OwnedImage image;   // the same stream refusing an offset that no seek goes to
        ASSERT_EQ(LoadRefusing(bytes, 1, c.read, image.get()), IMG_OK);
        ExpectTestPicture(*image);
    }
    OwnedImage image;
    EXPECT_EQ(LoadRefusing(bytes, static_cast<int64_t>(c.refused), c.read, image.get()), 0);
    EXPECT_FALSE(image->allocated);
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusedSeek, testing::ValuesIn(kRefusedCases), RowName<RefusedCase>);

#endif

}  // namespace
