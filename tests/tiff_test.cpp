// labels: unit;formats
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>

#include "formats/image_file.h"
#include "formats/tiff.h"
#include "formats/tiff_internal.h"
#include "test_support.h"

namespace {

constexpr uint16_t SHORT = 3;
constexpr uint16_t LONG = 4;
constexpr uint16_t RATIONAL = 5;

// ---- Fixture files ----------------------------------------------------------------------

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;   // a single SHORT: its low 16 bits stand in the field's first two bytes,
                      // its high 16 bits in the other two (which the SHORT does not use); else 32 bits
};

// A file in either byte order: the header, one directory at offset 8, and then `tail`, which
// starts at TailOffset(entries.size()).
struct TIFFixture {
    bool little = true;
    std::vector<Entry> entries;
    Bytes tail;
};

uint32_t TailOffset(size_t entryCount)
{
    return static_cast<uint32_t>(8 + 2 + 12 * entryCount + 4);
}

void Put16(Bytes* bytes, bool little, uint32_t value)
{
    if (little) PutLE16(bytes, value);
    else PutBE16(bytes, value);
}

void Put32(Bytes* bytes, bool little, uint32_t value)
{
    if (little) PutLE32(bytes, value);
    else PutBE32(bytes, value);
}

Bytes BuildTIF(const TIFFixture& f)
{
    Bytes bytes;
    PutText(&bytes, f.little ? "II" : "MM");
    Put16(&bytes, f.little, 42);
    Put32(&bytes, f.little, 8);
    Put16(&bytes, f.little, static_cast<uint32_t>(f.entries.size()));
    for (const Entry& e : f.entries) {
        Put16(&bytes, f.little, e.tag);
        Put16(&bytes, f.little, e.type);
        Put32(&bytes, f.little, e.count);
        if (e.type == SHORT && e.count == 1) {
            Put16(&bytes, f.little, e.value & 0xFFFF);
            Put16(&bytes, f.little, e.value >> 16);   // unused: 0 unless a test sets it
        } else {
            Put32(&bytes, f.little, e.value);
        }
    }
    Put32(&bytes, f.little, 0);   // no further directory
    PutBytes(&bytes, f.tail);
    return bytes;
}

Entry* FindEntry(TIFFixture* f, uint16_t tag)
{
    for (Entry& e : f->entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

void RemoveEntry(TIFFixture* f, uint16_t tag)
{
    f->entries.erase(std::remove_if(f->entries.begin(), f->entries.end(),
                                    [tag](const Entry& e) { return e.tag == tag; }),
                     f->entries.end());
}

Bytes PictureRow(int y)
{
    Bytes bytes;
    for (int x = 0; x < 3; x++)
        PutBytes(&bytes, {TEST_PICTURE[y][x][0], TEST_PICTURE[y][x][1], TEST_PICTURE[y][x][2]});
    return bytes;
}

// The picture in one strip, with the directory of a typical writer (eight entries); the
// tail holds BitsPerSample 8, 8, 8 and then the rows.
TIFFixture PictureFile(bool little)
{
    TIFFixture f;
    f.little = little;
    const uint32_t tail = TailOffset(9);
    f.entries = {
        {256, SHORT, 1, 3},          // ImageWidth
        {257, SHORT, 1, 2},          // ImageLength
        {258, SHORT, 3, tail},       // BitsPerSample at the start of the tail
        {259, SHORT, 1, 1},          // Compression: none
        {262, SHORT, 1, 2},          // PhotometricInterpretation: RGB
        {273, LONG, 1, tail + 6},    // StripOffsets
        {277, SHORT, 1, 3},          // SamplesPerPixel
        {278, LONG, 1, 2},           // RowsPerStrip
        {284, SHORT, 1, 1},          // PlanarConfiguration: interleaved
    };
    for (int i = 0; i < 3; i++) Put16(&f.tail, little, 8);
    PutBytes(&f.tail, PictureRow(0));
    PutBytes(&f.tail, PictureRow(1));
    return f;
}

// ---- Reading --------------------------------------------------------------------------

TEST(TIFRead, BothByteOrdersLoadTheSamePicture)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        Bytes bytes = BuildTIF(PictureFile(little));
        OwnedImage image;
        EXPECT_EQ(ReadFromBytes(&bytes, image.get(), ReadTIFFile), IMG_OK);
        ExpectTestPicture(*image);
    }
}

// One change to the directory of the picture file per row: a new value for an entry (added
// when missing), or the entry removed.
struct DirectoryCase {
    const char* name;
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
    bool remove;
    bool loads;
};

const DirectoryCase kDirectoryCases[] = {
    {"unchanged", 0, 0, 0, 0, false, true},
    {"subfile_type_1", 255, LONG, 1, 1, false, true},
    {"subfile_type_2", 255, SHORT, 1, 2, false, false},
    {"compression_5", 259, SHORT, 1, 5, false, false},
    {"no_compression_entry", 259, 0, 0, 0, true, true},
    {"planar_configuration_2", 284, SHORT, 1, 2, false, false},
    {"bits_per_sample_count_1", 258, SHORT, 1, 8, false, false},
    {"bits_per_sample_count_4", 258, SHORT, 4, 0, false, false},
    {"bits_per_sample_offset_past_end", 258, SHORT, 3, 5000, false, false},
    {"photometric_0", 262, SHORT, 1, 0, false, false},
    {"photometric_1", 262, SHORT, 1, 1, false, true},
    {"photometric_3", 262, SHORT, 1, 3, false, true},
    {"photometric_4", 262, SHORT, 1, 4, false, false},
    {"photometric_5", 262, SHORT, 1, 5, false, false},
    {"photometric_long_65538", 262, LONG, 1, 65536 + 2, false, true},
    {"samples_per_pixel_4", 277, SHORT, 1, 4, false, false},
    {"samples_per_pixel_1", 277, SHORT, 1, 1, false, false},
    {"no_samples_per_pixel", 277, 0, 0, 0, true, true},
    {"width_long_3", 256, LONG, 1, 3, false, true},
    {"height_long_2", 257, LONG, 1, 2, false, true},
    {"width_short_3_beside_1", 256, SHORT, 1, 0x00010003, false, true},
    {"height_short_2_beside_ffff", 257, SHORT, 1, 0xFFFF0002, false, true},
    {"width_0", 256, SHORT, 1, 0, false, false},
    {"width_long_0", 256, LONG, 1, 0, false, false},
    {"width_long_2147483651", 256, LONG, 1, 0x80000003, false, false},
    {"height_long_2147483650", 257, LONG, 1, 0x80000002, false, false},
    {"width_long_4294901763", 256, LONG, 1, 0xFFFF0003, false, false},
    {"tile_width", 322, SHORT, 1, 16, false, false},
    {"tile_length", 323, LONG, 1, 16, false, false},
    {"tile_offsets", 324, LONG, 1, 200, false, false},
    {"tile_byte_counts", 325, LONG, 1, 18, false, false},
    {"no_width", 256, 0, 0, 0, true, false},
    {"no_height", 257, 0, 0, 0, true, false},
    {"unknown_tag", 700, SHORT, 1, 9, false, true},
};

// Shows a row by its name in test output.
void PrintTo(const DirectoryCase& row, std::ostream* os) { *os << row.name; }

class TIFDirectory : public testing::TestWithParam<DirectoryCase> {};

TEST_P(TIFDirectory, DecidesWhetherTheFileLoads)
{
    const DirectoryCase& c = GetParam();
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TIFFixture f = PictureFile(little);
        if (c.remove) {
            RemoveEntry(&f, c.tag);
        } else if (c.tag != 0) {
            Entry* e = FindEntry(&f, c.tag);
            if (!e) {
                f.entries.push_back({c.tag, c.type, c.count, c.value});
            } else {
                *e = {c.tag, c.type, c.count, c.value};
            }
        }
        // The tail moves with the number of entries: point the offsets at it again.
        const uint32_t tail = TailOffset(f.entries.size());
        for (Entry& e : f.entries) {
            if (e.tag == 258 && e.count == 3 && e.value != 5000) e.value = tail;
            if (e.tag == 273) e.value = tail + 6;
        }
        TempDir dir;
        WriteFileBytes(dir.Path("in.tif"), BuildTIF(f));

        OwnedImage image;
        const int ok = LoadTIF(TestJob(), dir.Path("in.tif").c_str(), image.get());
        EXPECT_EQ(ok != 0, c.loads);
        if (c.loads) {
            EXPECT_EQ(ok, IMG_OK);
            ExpectTestPicture(*image);
        } else {
            EXPECT_FALSE(image->allocated);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TIF, TIFDirectory, testing::ValuesIn(kDirectoryCases),
                         RowName<DirectoryCase>);

// A whole tiled file, as tiling writers make it: one 16x16 tile holds the 3x2 picture in its
// top left corner, and there are no strips. Without StripOffsets the strip reader would take
// the header for pixels and load nonsense.
TEST(TIFRead, TiledFileIsRefused)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TIFFixture f;
        f.little = little;
        const uint32_t tail = TailOffset(10);
        const uint32_t tileBytes = 16 * 16 * 3;
        f.entries = {
            {256, SHORT, 1, 3},   {257, SHORT, 1, 2},         {258, SHORT, 3, tail}, {259, SHORT, 1, 1},
            {262, SHORT, 1, 2},   {277, SHORT, 1, 3},         {322, SHORT, 1, 16},   {323, SHORT, 1, 16},
            {324, LONG, 1, tail + 6}, {325, LONG, 1, tileBytes},
        };
        for (int i = 0; i < 3; i++) Put16(&f.tail, little, 8);
        Bytes tile(tileBytes, 0);
        for (int y = 0; y < 2; y++) {
            const Bytes row = PictureRow(y);
            std::copy(row.begin(), row.end(), tile.begin() + 16 * 3 * y);
        }
        PutBytes(&f.tail, tile);
        Bytes bytes = BuildTIF(f);
        OwnedImage image;
        EXPECT_FALSE(ReadFromBytes(&bytes, image.get(), ReadTIFFile));
        EXPECT_FALSE(image->allocated);
    }
}

// Sizes stored as LONG count with all 32 bits: images wider or taller than 65535 pixels load
// at their full size, in both byte orders.
struct LongSizeCase {
    const char* name;
    bool little;
    uint32_t width;
    uint32_t height;
};

const LongSizeCase kLongSizeCases[] = {
    {"wide_65636x1_little", true, 65636, 1},
    {"wide_65636x1_big", false, 65636, 1},
    {"tall_3x65539_big", false, 3, 65539},
    {"wide_65537x3_little", true, 65537, 3},
};

// Shows a row by its name in test output.
void PrintTo(const LongSizeCase& row, std::ostream* os) { *os << row.name; }

class TIFLongSize : public testing::TestWithParam<LongSizeCase> {};

TEST_P(TIFLongSize, LoadsTheFullSize)
{
    const LongSizeCase& c = GetParam();
    TIFFixture f;
    f.little = c.little;
    const uint32_t tail = TailOffset(6);
    f.entries = {{256, LONG, 1, c.width}, {257, LONG, 1, c.height}, {258, SHORT, 3, tail},
                 {262, SHORT, 1, 2},      {273, LONG, 1, tail + 6}, {277, SHORT, 1, 3}};
    for (int i = 0; i < 3; i++) Put16(&f.tail, c.little, 8);
    const uint64_t pixels = uint64_t{c.width} * c.height;
    for (uint64_t i = 0; i < pixels; i++)
        for (int p = 0; p < 3; p++)
            f.tail.push_back(PatternValue(p, static_cast<int>(i % c.width), static_cast<int>(i / c.width)));
    Bytes bytes = BuildTIF(f);

    OwnedImage image;
    ASSERT_EQ(ReadFromBytes(&bytes, image.get(), ReadTIFFile), IMG_OK);
    ASSERT_EQ(image->width, static_cast<int32_t>(c.width));
    ASSERT_EQ(image->height, static_cast<int32_t>(c.height));
    const uint8_t* planes[3] = {image->plane0, image->plane1, image->plane2};
    for (int p = 0; p < 3; p++) {
        uint64_t wrong = 0;
        for (uint64_t i = 0; i < pixels; i++) {
            const uint8_t expected = PatternValue(p, static_cast<int>(i % c.width), static_cast<int>(i / c.width));
            if (planes[p][i] != expected && wrong++ < 5)
                ADD_FAILURE() << "plane " << p << " pixel " << i << ": " << int{planes[p][i]} << " != "
                              << int{expected};
        }
        EXPECT_EQ(wrong, 0u) << "plane " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(TIF, TIFLongSize, testing::ValuesIn(kLongSizeCases), RowName<LongSizeCase>);

// The sample sizes that BitsPerSample points to.
struct SampleBitsCase {
    const char* name;
    uint16_t type;
    uint32_t bits[3];
    bool loads;
};

const SampleBitsCase kSampleBitsCases[] = {
    {"short_8_8_8", SHORT, {8, 8, 8}, true},
    {"long_8_8_8", LONG, {8, 8, 8}, true},
    {"short_16_16_16", SHORT, {16, 16, 16}, false},
    {"short_8_8_16", SHORT, {8, 8, 16}, false},
    {"short_1_1_1", SHORT, {1, 1, 1}, false},
    {"rational_type", RATIONAL, {8, 8, 8}, false},
};

// Shows a row by its name in test output.
void PrintTo(const SampleBitsCase& row, std::ostream* os) { *os << row.name; }

class TIFSampleBits : public testing::TestWithParam<SampleBitsCase> {};

TEST_P(TIFSampleBits, OnlyEightBitSamplesLoad)
{
    const SampleBitsCase& c = GetParam();
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TIFFixture f = PictureFile(little);
        const uint32_t tail = TailOffset(f.entries.size());
        f.tail.clear();
        for (uint32_t bits : c.bits) {
            if (c.type == SHORT) Put16(&f.tail, little, bits);
            else Put32(&f.tail, little, bits);
        }
        const uint32_t pixelsAt = tail + static_cast<uint32_t>(f.tail.size());
        PutBytes(&f.tail, PictureRow(0));
        PutBytes(&f.tail, PictureRow(1));
        FindEntry(&f, 258)->type = c.type;
        FindEntry(&f, 273)->value = pixelsAt;
        Bytes bytes = BuildTIF(f);

        OwnedImage image;
        const int ok = ReadFromBytes(&bytes, image.get(), ReadTIFFile);
        EXPECT_EQ(ok != 0, c.loads);
        if (c.loads) ExpectTestPicture(*image);
    }
}

INSTANTIATE_TEST_SUITE_P(TIF, TIFSampleBits, testing::ValuesIn(kSampleBitsCases),
                         RowName<SampleBitsCase>);

// Every occurrence of a checked tag is checked, and a later size entry overrides an earlier
// one.
TEST(TIFRead, LaterEntriesAreCheckedAndOverride)
{
    TIFFixture good = PictureFile(true);
    good.entries.insert(good.entries.begin(), {256, SHORT, 1, 7});   // overridden by the 3
    good.entries.push_back({259, SHORT, 1, 1});
    TIFFixture bad = good;
    bad.entries.push_back({259, SHORT, 1, 7});
    for (TIFFixture* f : {&good, &bad}) {
        const uint32_t tail = TailOffset(f->entries.size());
        FindEntry(f, 258)->value = tail;
        FindEntry(f, 273)->value = tail + 6;
    }
    Bytes goodBytes = BuildTIF(good);
    Bytes badBytes = BuildTIF(bad);
    OwnedImage goodImage;
    EXPECT_TRUE(ReadFromBytes(&goodBytes, goodImage.get(), ReadTIFFile));
    ExpectTestPicture(*goodImage);
    OwnedImage badImage;
    EXPECT_FALSE(ReadFromBytes(&badBytes, badImage.get(), ReadTIFFile));
}

struct HeaderCase {
    const char* name;
    size_t offset;
    uint8_t value;
};

const HeaderCase kHeaderCases[] = {
    {"order_mark_IM", 1, 'M'},
    {"order_mark_ii", 0, 'i'},
    {"magic_43", 2, 43},
    {"directory_past_end", 7, 0x10},
};

// Shows a row by its name in test output.
void PrintTo(const HeaderCase& row, std::ostream* os) { *os << row.name; }

class TIFHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(TIFHeader, IsRefused)
{
    const HeaderCase& c = GetParam();
    Bytes bytes = BuildTIF(PictureFile(true));
    bytes[c.offset] = c.value;
    OwnedImage image;
    EXPECT_FALSE(ReadFromBytes(&bytes, image.get(), ReadTIFFile));
}

INSTANTIATE_TEST_SUITE_P(TIF, TIFHeader, testing::ValuesIn(kHeaderCases), RowName<HeaderCase>);

// Without a StripOffsets entry the rows are read from the start of the file.
TEST(TIFRead, NoStripOffsetsReadsFromOffsetZero)
{
    TIFFixture f = PictureFile(true);
    RemoveEntry(&f, 273);
    FindEntry(&f, 258)->value = TailOffset(f.entries.size());
    Bytes bytes = BuildTIF(f);
    OwnedImage image;
    ASSERT_TRUE(ReadFromBytes(&bytes, image.get(), ReadTIFFile));
    const uint8_t* planes[3] = {image->plane0, image->plane1, image->plane2};
    for (size_t i = 0; i < 18; i++) EXPECT_EQ(planes[i % 3][i / 3], bytes[i]) << i;
}

// A single-strip offset stored as a SHORT stands in the field's first two bytes.
TEST(TIFRead, ShortStripOffset)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TIFFixture f = PictureFile(little);
        Entry* strips = FindEntry(&f, 273);
        strips->type = SHORT;
        Bytes bytes = BuildTIF(f);
        OwnedImage image;
        EXPECT_TRUE(ReadFromBytes(&bytes, image.get(), ReadTIFFile));
        ExpectTestPicture(*image);
    }
}

// Files with several strips: StripOffsets points to an array of offsets, and each strip holds
// RowsPerStrip rows. The 3x5 picture below is stored with its strips in reverse order, so
// only a reader that follows the offsets gets it right.
uint8_t StripPicture(int plane, int x, int y)
{
    return static_cast<uint8_t>(100 * plane + 10 * y + x + 1);
}

struct StripCase {
    const char* name;
    bool little;
    uint16_t type;
    uint32_t rowsPerStrip;   // 0: no RowsPerStrip entry
    uint32_t stripsListed;   // offsets in the array (may be fewer than the strips)
    uint32_t rowsLoaded;     // rows the file supplies; the rest must be 0
};

const StripCase kStripCases[] = {
    {"long_offsets_two_rows", true, LONG, 2, 3, 5},
    {"long_offsets_big_endian", false, LONG, 2, 3, 5},
    {"short_offsets_one_row", true, SHORT, 1, 5, 5},
    {"short_offsets_big_endian", false, SHORT, 1, 5, 5},
    {"short_offsets_in_field", true, SHORT, 3, 2, 5},
    {"short_offsets_in_field_big_endian", false, SHORT, 3, 2, 5},
    {"rows_per_strip_beyond_height", true, LONG, 9, 2, 5},
    {"no_rows_per_strip", true, LONG, 0, 2, 5},
    {"more_offsets_than_strips", true, LONG, 2, 7, 5},
    {"fewer_offsets_than_strips", true, LONG, 2, 2, 4},
    {"one_listed_of_five", true, SHORT, 1, 2, 2},
};

// Shows a row by its name in test output.
void PrintTo(const StripCase& row, std::ostream* os) { *os << row.name; }

class TIFStrips : public testing::TestWithParam<StripCase> {};

TEST_P(TIFStrips, LoadsEveryListedStrip)
{
    const StripCase& c = GetParam();
    const int width = 3, height = 5;
    const uint32_t rowsPerStrip = c.rowsPerStrip ? c.rowsPerStrip : height;
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t valueBytes = c.type == SHORT ? 2 : 4;
    const bool inField = c.stripsListed * valueBytes <= 4;

    TIFFixture f;
    f.little = c.little;
    f.entries = {{256, SHORT, 1, width}, {257, SHORT, 1, height}, {262, SHORT, 1, 2},
                 {273, c.type, c.stripsListed, 0}};
    if (c.rowsPerStrip) f.entries.push_back({278, SHORT, 1, c.rowsPerStrip});
    const uint32_t tail = TailOffset(f.entries.size());
    const uint32_t arrayBytes = inField ? 0 : c.stripsListed * valueBytes;

    // Strip data after the array, last strip first; listed offsets beyond the needed strips
    // point at garbage that must not be read.
    std::vector<uint32_t> offsets(c.stripsListed, 0xFFFF);
    Bytes data;
    for (uint32_t s = strips; s-- > 0;) {
        if (s < c.stripsListed) offsets[s] = tail + arrayBytes + static_cast<uint32_t>(data.size());
        for (uint32_t y = s * rowsPerStrip; y < std::min<uint32_t>(height, (s + 1) * rowsPerStrip); y++)
            for (int x = 0; x < width; x++)
                for (int p = 0; p < 3; p++) data.push_back(StripPicture(p, x, static_cast<int>(y)));
    }
    Entry* stripEntry = FindEntry(&f, 273);
    if (inField && c.stripsListed == 2 && c.type == SHORT) {
        stripEntry->value = c.little ? offsets[0] | offsets[1] << 16 : offsets[0] << 16 | offsets[1];
    } else {
        stripEntry->value = tail;
        for (uint32_t offset : offsets) {
            if (c.type == SHORT) Put16(&f.tail, c.little, offset);
            else Put32(&f.tail, c.little, offset);
        }
    }
    PutBytes(&f.tail, data);
    Bytes bytes = BuildTIF(f);

    OwnedImage image;
    ProgressLog log;
    ASSERT_EQ(ReadFromBytes(&bytes, image.get(), ReadTIFFile), IMG_OK);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    // Progress follows the rows the listed strips hold, in strip order, then idle.
    std::vector<int> progress;
    for (uint32_t y = 0; y < c.rowsLoaded; y++) progress.push_back(static_cast<int>(y * 100 / height));
    progress.push_back(0);
    EXPECT_EQ(log.values(), progress);
    const uint8_t* planes[3] = {image->plane0, image->plane1, image->plane2};
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const uint8_t expected = static_cast<uint32_t>(y) < c.rowsLoaded ? StripPicture(p, x, y) : 0;
                EXPECT_EQ(planes[p][y * width + x], expected) << "plane " << p << " x " << x << " y " << y;
            }
}

INSTANTIATE_TEST_SUITE_P(TIF, TIFStrips, testing::ValuesIn(kStripCases), RowName<StripCase>);

// Several strips with bad counts or offsets: the reader neither loops on nor allocates by the
// count, and leaves rows it cannot find 0.
struct BadStripCase {
    const char* name;
    uint16_t type;
    uint32_t count;
    uint32_t arrayAt;   // 0: the tail
    uint32_t rowsPerStrip;
    bool loads;
};

const BadStripCase kBadStripCases[] = {
    {"huge_count", LONG, 0xFFFFFFFF, 0, 1, true},
    {"array_past_end", LONG, 5, 100000, 1, true},
    {"array_at_last_bytes", LONG, 5, 0xFFFFFFFE, 1, true},
    {"rows_per_strip_0", LONG, 5, 0, 0, false},
    {"byte_offsets", 1, 5, 0, 1, false},
};

// Shows a row by its name in test output.
void PrintTo(const BadStripCase& row, std::ostream* os) { *os << row.name; }

class TIFBadStrips : public testing::TestWithParam<BadStripCase> {};

TEST_P(TIFBadStrips, AreBounded)
{
    const BadStripCase& c = GetParam();
    TIFFixture f;
    f.entries = {{256, SHORT, 1, 3}, {257, SHORT, 1, 5}, {273, c.type, c.count, 0},
                 {278, LONG, 1, c.rowsPerStrip}};
    const uint32_t tail = TailOffset(f.entries.size());
    f.entries[2].value = c.arrayAt ? c.arrayAt : tail;
    Put32(&f.tail, true, tail + 8);   // strip 0 follows two offsets
    Put32(&f.tail, true, 0xFFFFFF00);  // strip 1 lies far beyond the end
    for (int i = 0; i < 9; i++) f.tail.push_back(static_cast<uint8_t>(i + 1));   // row 0
    Bytes bytes = BuildTIF(f);

    OwnedImage image;
    const int ok = ReadFromBytes(&bytes, image.get(), ReadTIFFile);
    EXPECT_EQ(ok != 0, c.loads);
    if (ok) {
        const Bytes planes[3] = {PlaneBytesOf(*image, 0), PlaneBytesOf(*image, 1), PlaneBytesOf(*image, 2)};
        for (int p = 0; p < 3; p++) {
            Bytes expected(15, 0);
            if (!c.arrayAt)
                for (int x = 0; x < 3; x++) expected[static_cast<size_t>(x)] = static_cast<uint8_t>(3 * x + p + 1);
            EXPECT_EQ(planes[p], expected) << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TIF, TIFBadStrips, testing::ValuesIn(kBadStripCases), RowName<BadStripCase>);

// With one strip, RowsPerStrip does not matter: every row follows from the one offset.
TEST(TIFRead, SingleStripIgnoresRowsPerStrip)
{
    TIFFixture f = PictureFile(false);
    FindEntry(&f, 278)->value = 1;
    Bytes bytes = BuildTIF(f);
    OwnedImage image;
    EXPECT_TRUE(ReadFromBytes(&bytes, image.get(), ReadTIFFile));
    ExpectTestPicture(*image);
}

// A file that ends early loads; what it does not supply is 0.
TEST(TIFRead, ShortFileLeavesMissingPixelsZero)
{
    const Bytes full = BuildTIF(PictureFile(true));
    for (size_t cut : {size_t{0}, size_t{4}, size_t{9}, size_t{10}, size_t{17}}) {
        SCOPED_TRACE(cut);
        Bytes bytes(full.begin(), full.end() - static_cast<long>(cut));
        OwnedImage image;
        ASSERT_TRUE(ReadFromBytes(&bytes, image.get(), ReadTIFFile));
        const size_t kept = 18 - cut;
        for (int p = 0; p < 3; p++) {
            Bytes expected = TestPicturePlane(p);
            for (size_t i = 0; i < 6; i++)
                if (3 * i + static_cast<size_t>(p) >= kept) expected[i] = 0;
            EXPECT_EQ(PlaneBytesOf(*image, p), expected) << p;
        }
    }
}

// ---- Writing --------------------------------------------------------------------------

// The 180 bytes every written file starts with, built from the layout table.
Bytes WrittenHeader(uint32_t width, uint32_t height)
{
    Bytes bytes = {0x49, 0x49, 42, 0, 8, 0, 0, 0, 12, 0};
    const uint32_t entries[12][4] = {
        {255, 4, 1, 1},   {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, 158},
        {259, 3, 1, 1},   {262, 3, 1, 2},     {273, 4, 1, 180},    {277, 3, 1, 3},
        {282, 5, 1, 164}, {283, 5, 1, 172},   {284, 3, 1, 1},      {296, 3, 1, 2},
    };
    for (const auto& e : entries) {
        PutLE16(&bytes, e[0]);
        PutLE16(&bytes, e[1]);
        PutLE32(&bytes, e[2]);
        PutLE32(&bytes, e[3]);
    }
    PutLE32(&bytes, 0);
    PutBytes(&bytes, {8, 0, 8, 0, 8, 0});
    PutBytes(&bytes, {72, 0, 0, 0, 1, 0, 0, 0, 72, 0, 0, 0, 1, 0, 0, 0});
    return bytes;
}

TEST(TIFWrite, WholeFilesOfSmallImages)
{
    OwnedImage one;
    ASSERT_TRUE(AllocImage(TestBudget(), one.get(), 1, 1, IMAGE_RGB));
    one->plane0[0] = 1;
    one->plane1[0] = 2;
    one->plane2[0] = 3;
    one->loaded = IMG_OK;
    OwnedImage four(MakeImage(2, 2, IMAGE_RGB, PatternValue));
    ASSERT_TRUE(four->allocated);

    TempDir dir;
    ASSERT_EQ(SaveTIF(TestJob(), dir.Path("one.tif").c_str(), *one), IMG_OK);
    ASSERT_EQ(SaveTIF(TestJob(), dir.Path("four.tif").c_str(), *four), IMG_OK);

    Bytes expectOne = WrittenHeader(1, 1);
    PutBytes(&expectOne, {1, 2, 3});
    Bytes expectFour = WrittenHeader(2, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++)
            for (int p = 0; p < 3; p++) expectFour.push_back(PatternValue(p, x, y));
    const Bytes writtenOne = ReadFileBytes(dir.Path("one.tif"));
    const Bytes writtenFour = ReadFileBytes(dir.Path("four.tif"));
    EXPECT_EQ(writtenOne.size(), 183u);
    EXPECT_EQ(writtenOne, expectOne);
    EXPECT_EQ(writtenFour.size(), 192u);
    EXPECT_EQ(writtenFour, expectFour);
}

TEST(TIFWrite, HeaderAndWidthEntryOf640PixelWideImage)
{
    OwnedImage image(MakeImage(640, 3, IMAGE_GRAY, PatternValue));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    ASSERT_TRUE(SaveTIF(TestJob(), dir.Path("wide.tif").c_str(), *image));
    const Bytes written = ReadFileBytes(dir.Path("wide.tif"));
    ASSERT_EQ(written.size(), 180u + 3u * 640 * 3);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 10), (Bytes{0x49, 0x49, 42, 0, 8, 0, 0, 0, 12, 0}));
    EXPECT_EQ(Bytes(written.begin() + 22, written.begin() + 34), (Bytes{0, 1, 4, 0, 1, 0, 0, 0, 128, 2, 0, 0}));
}

TEST(TIFWrite, FullWidthGoesIntoTheLongEntry)
{
    OwnedImage image(MakeImage(65536 + 100, 1, IMAGE_GRAY, PatternValue));
    ASSERT_TRUE(image->allocated);
    TempDir dir;
    ASSERT_TRUE(SaveTIF(TestJob(), dir.Path("wide.tif").c_str(), *image));
    const Bytes written = ReadFileBytes(dir.Path("wide.tif"));
    ASSERT_EQ(written.size(), 180u + 3u * (65536 + 100));
    EXPECT_EQ(Bytes(written.begin() + 30, written.begin() + 34), (Bytes{100, 0, 1, 0}));
}

}  // namespace
