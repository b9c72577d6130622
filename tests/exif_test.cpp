// labels: unit;formats
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "formats/exif.h"
#include "test_support.h"

namespace {

constexpr uint16_t TAG_MAKE = 0x010F;
constexpr uint16_t TAG_ORIENTATION = 0x0112;
constexpr uint16_t TAG_X_RESOLUTION = 0x011A;
constexpr uint16_t TYPE_ASCII = 2;
constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t TYPE_LONG = 4;
constexpr uint16_t TYPE_RATIONAL = 5;

struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;   // SHORT: in the field's first two bytes; else the whole four
};

// What a camera writes around the orientation: a maker name and a resolution elsewhere in the
// block, the orientation between them.
Field Orientation(uint32_t value) { return {TAG_ORIENTATION, TYPE_SHORT, 1, value}; }
const Field MAKE = {TAG_MAKE, TYPE_ASCII, 6, 0x40};
const Field RESOLUTION = {TAG_X_RESOLUTION, TYPE_RATIONAL, 1, 0x48};

// How a block is laid out: a TIFF header, `gap` bytes, IFD0 with the fields, its next-IFD
// pointer, and `tail` bytes of zeros.
struct Layout {
    bool bigEndian = false;
    std::vector<Field> fields;
    uint32_t gap = 0;            // bytes between the header and IFD0
    int64_t ifdOffset = -1;      // what the header says; -1: where IFD0 is
    int32_t countField = -1;     // what IFD0's count says; -1: the number of fields
    int64_t next = 0;            // IFD0's next pointer; -1: IFD0 itself
    uint32_t tail = 16;
};

void Put16(Bytes* b, bool big, uint32_t v) { big ? PutBE16(b, v) : PutLE16(b, v); }
void Put32(Bytes* b, bool big, uint32_t v) { big ? PutBE32(b, v) : PutLE32(b, v); }

Bytes Tiff(const Layout& l)
{
    Bytes b;
    PutText(&b, l.bigEndian ? "MM" : "II");
    Put16(&b, l.bigEndian, 42);
    const uint32_t ifd = 8 + l.gap;
    Put32(&b, l.bigEndian, l.ifdOffset < 0 ? ifd : static_cast<uint32_t>(l.ifdOffset));
    b.resize(ifd, 0);
    Put16(&b, l.bigEndian, l.countField < 0 ? static_cast<uint32_t>(l.fields.size())
                                             : static_cast<uint32_t>(l.countField));
    for (const Field& f : l.fields) {
        Put16(&b, l.bigEndian, f.tag);
        Put16(&b, l.bigEndian, f.type);
        Put32(&b, l.bigEndian, f.count);
        if (f.type == TYPE_SHORT) {
            Put16(&b, l.bigEndian, f.value);
            Put16(&b, l.bigEndian, 0);
        } else {
            Put32(&b, l.bigEndian, f.value);
        }
    }
    Put32(&b, l.bigEndian, l.next < 0 ? ifd : static_cast<uint32_t>(l.next));
    b.resize(b.size() + l.tail, 0);
    return b;
}

Bytes Block(const Bytes& tiff)
{
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    PutBytes(&b, tiff);
    return b;
}

// The parser on exactly `bytes` bytes of heap, so that the sanitizers see any read past them.
int OrientationOfFirst(const Bytes& block, size_t bytes)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes ? bytes : 1]);
    if (bytes) memcpy(copy.get(), block.data(), bytes);
    return ExifOrientation(copy.get(), bytes);
}

int OrientationOf(const Bytes& block) { return OrientationOfFirst(block, block.size()); }

// Bytes of a block up to the end of IFD0's entry k.
size_t EndOfEntry(uint32_t gap, size_t k) { return 6 + 8 + gap + 2 + 12 * (k + 1); }

}   // namespace

// Every value in both byte orders, with the tag alone and among others.
TEST(ExifOrientation, EveryValueInBothByteOrders)
{
    for (bool big : {false, true}) {
        for (uint32_t value = 1; value <= 8; value++) {
            SCOPED_TRACE(testing::Message() << (big ? "MM " : "II ") << value);
            Layout alone;
            alone.bigEndian = big;
            alone.fields = {Orientation(value)};
            EXPECT_EQ(OrientationOf(Block(Tiff(alone))), static_cast<int>(value));
            Layout among = alone;
            among.fields = {MAKE, Orientation(value), RESOLUTION};
            EXPECT_EQ(OrientationOf(Block(Tiff(among))), static_cast<int>(value));
            // The TIFF structure alone, as PNG and WebP hold it.
            const Bytes tiff = Tiff(among);
            EXPECT_EQ(ExifOrientationTiff(tiff.data(), tiff.size()), static_cast<int>(value));
        }
    }
}

struct LayoutCase {
    const char* name;
    Layout layout;
    int expected;
};

Layout Make(bool big, std::vector<Field> fields)
{
    Layout l;
    l.bigEndian = big;
    l.fields = std::move(fields);
    return l;
}

Layout With(Layout l, void (*change)(Layout*))
{
    change(&l);
    return l;
}

const std::vector<Field> CAMERA = {MAKE, Orientation(6), RESOLUTION};

const LayoutCase kLayoutCases[] = {
    {"camera_ii", Make(false, CAMERA), 6},
    {"camera_mm", Make(true, CAMERA), 6},
    {"no_orientation", Make(false, {MAKE, RESOLUTION}), 1},
    {"empty_ifd0", Make(true, {}), 1},
    // A LONG holding 6: in little-endian order its first two bytes read 6 as a SHORT would.
    {"orientation_in_long_ii", Make(false, {{TAG_ORIENTATION, TYPE_LONG, 1, 6}}), 1},
    {"orientation_in_long_mm", Make(true, {{TAG_ORIENTATION, TYPE_LONG, 1, 6}}), 1},
    {"orientation_as_ascii", Make(false, {{TAG_ORIENTATION, TYPE_ASCII, 1, 6}}), 1},
    {"count_0", Make(false, {{TAG_ORIENTATION, TYPE_SHORT, 0, 6}}), 1},
    {"count_2", Make(false, {{TAG_ORIENTATION, TYPE_SHORT, 2, 6}}), 1},
    {"count_huge", Make(true, {{TAG_ORIENTATION, TYPE_SHORT, 0xFFFFFFFF, 6}}), 1},
    {"value_0", Make(false, {Orientation(0)}), 1},
    {"value_9", Make(false, {Orientation(9)}), 1},
    {"value_0xffff", Make(true, {Orientation(0xFFFF)}), 1},
    // 6 in the wrong half of a big-endian SHORT is 0x0600.
    {"value_0x0600_mm", Make(true, {Orientation(0x0600)}), 1},
    // The first Orientation decides, even when a later one would do.
    {"first_of_two_decides", Make(false, {Orientation(3), Orientation(6)}), 3},
    {"damaged_first_of_two", Make(false, {Orientation(0), Orientation(6)}), 1},
    // IFD0 where the header says, at any offset past the header, odd ones included.
    {"odd_offset", With(Make(false, CAMERA), [](Layout* l) { l->gap = 1; }), 6},
    {"odd_offset_mm", With(Make(true, CAMERA), [](Layout* l) { l->gap = 7; }), 6},
    {"offset_0", With(Make(false, CAMERA), [](Layout* l) { l->ifdOffset = 0; }), 1},
    {"offset_in_header", With(Make(false, CAMERA), [](Layout* l) { l->ifdOffset = 4; }), 1},
    {"offset_past_end", With(Make(false, CAMERA), [](Layout* l) { l->ifdOffset = 4096; }), 1},
    {"offset_at_last_byte",
     With(Make(false, CAMERA), [](Layout* l) { l->ifdOffset = 8 + 2 + 36 + 4 + 16 - 1; }), 1},
    {"offset_0xffffffff",
     With(Make(true, CAMERA), [](Layout* l) { l->ifdOffset = 0xFFFFFFFF; }), 1},
    // A count past the block's end: the entries that fit are read, the rest are not there.
    {"count_past_end_tag_fits",
     With(Make(false, CAMERA), [](Layout* l) { l->countField = 0xFFFF; l->tail = 0; }), 6},
    {"count_past_end_tag_beyond",
     With(Make(true, {MAKE, RESOLUTION}),
          [](Layout* l) { l->countField = 3; l->next = TAG_ORIENTATION << 16 | TYPE_SHORT; l->tail = 0; }),
     1},
    // A count below the entries stops before the orientation.
    {"count_stops_before_tag", With(Make(false, CAMERA), [](Layout* l) { l->countField = 1; }), 1},
    // IFD0's next pointer back to itself, or to the header: only IFD0 is read.
    {"ifd_loop_to_itself", With(Make(false, CAMERA), [](Layout* l) { l->next = -1; }), 6},
    {"ifd_loop_without_tag", With(Make(true, {MAKE}), [](Layout* l) { l->next = -1; }), 1},
    {"next_to_header", With(Make(false, CAMERA), [](Layout* l) { l->next = 0; }), 6},
};

class ExifLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ExifLayout, AnswersTheOrientationOfIFD0)
{
    EXPECT_EQ(OrientationOf(Block(Tiff(GetParam().layout))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExifLayout, testing::ValuesIn(kLayoutCases), RowName<LayoutCase>);

// An orientation in IFD1 (the thumbnail's directory) is not the photo's.
TEST(ExifOrientation, ReadsOnlyIFD0)
{
    Layout l = Make(false, {MAKE});
    Bytes tiff = Tiff(l);
    const uint32_t ifd1 = static_cast<uint32_t>(tiff.size());
    const size_t nextAt = 8 + 2 + 12;   // IFD0's next pointer
    tiff[nextAt] = static_cast<uint8_t>(ifd1);
    PutLE16(&tiff, 1);
    PutLE16(&tiff, TAG_ORIENTATION);
    PutLE16(&tiff, TYPE_SHORT);
    PutLE32(&tiff, 1);
    PutLE32(&tiff, 6);
    PutLE32(&tiff, 0);
    EXPECT_EQ(OrientationOf(Block(tiff)), 1);
    // The same directory as IFD0 is read.
    tiff[4] = static_cast<uint8_t>(ifd1);
    EXPECT_EQ(OrientationOf(Block(tiff)), 6);
}

// The block's frame: prefix, byte order and the number 42.
TEST(ExifOrientation, RefusesBlocksThatAreNotExif)
{
    const Bytes tiff = Tiff(Make(false, CAMERA));
    const Bytes good = Block(tiff);
    ASSERT_EQ(OrientationOf(good), 6);

    struct Case { const char* name; size_t offset; uint8_t value; };
    const Case cases[] = {
        {"prefix_case", 0, 'e'},  {"prefix_last_zero", 5, 1}, {"order_im", 7, 'M'},
        {"order_xx", 6, 'X'},     {"magic_43", 8, 43},        {"magic_high_byte", 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        bad[c.offset] = c.value;
        EXPECT_EQ(OrientationOf(bad), 1);
    }
    // The TIFF structure needs the entry point that expects no prefix, and the other way round.
    EXPECT_EQ(OrientationOf(tiff), 1);
    EXPECT_EQ(ExifOrientationTiff(good.data(), good.size()), 1);
    // Nothing at all.
    EXPECT_EQ(ExifOrientation(nullptr, 0), 1);
    EXPECT_EQ(ExifOrientation(nullptr, 100), 1);
    EXPECT_EQ(ExifOrientationTiff(nullptr, 0), 1);
    EXPECT_EQ(OrientationOfFirst(good, 0), 1);
}

// A block cut at every length answers the orientation only once the whole entry is there,
// and reads nothing past the cut (the sanitizers watch each exact-size copy).
TEST(ExifOrientation, CutAtEveryLength)
{
    for (bool big : {false, true}) {
        for (uint32_t gap : {0u, 3u}) {
            Layout l = Make(big, CAMERA);
            l.gap = gap;
            const Bytes block = Block(Tiff(l));
            const size_t needed = EndOfEntry(gap, 1);   // the orientation is entry 1
            for (size_t bytes = 0; bytes <= block.size(); bytes++) {
                SCOPED_TRACE(testing::Message() << (big ? "MM" : "II") << " gap " << gap
                                                << " cut at " << bytes);
                EXPECT_EQ(OrientationOfFirst(block, bytes), bytes >= needed ? 6 : 1);
            }
        }
    }
}

// Every byte of a camera block set to 0x00 and 0xFF and every bit flipped: the answer is always
// an orientation, and the parser stays within the block.
TEST(ExifOrientation, DamagedBytesGiveAnOrientation)
{
    const Bytes good = Block(Tiff(Make(true, CAMERA)));
    for (size_t i = 0; i < good.size(); i++) {
        std::vector<Bytes> variants;
        for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}}) {
            variants.push_back(good);
            variants.back()[i] = value;
        }
        for (int bit = 0; bit < 8; bit++) {
            variants.push_back(good);
            variants.back()[i] = static_cast<uint8_t>(variants.back()[i] ^ (1 << bit));
        }
        for (const Bytes& v : variants) {
            const int orientation = OrientationOf(v);
            EXPECT_GE(orientation, 1);
            EXPECT_LE(orientation, 8);
        }
    }
}
