// labels: unit
// Records around the sizes where planes move from the heap into one shared mapping: every
// plane starts zero-filled, holds all of its bytes without touching another plane's, and the
// record's bytes go back to the memory budget with it.
#include <gtest/gtest.h>

#include <cstring>

#include "image/image.h"
#include "image/pixel_rows.h"
#include "image/plane_mapping.h"
#include "test_support.h"

namespace {

struct MappingCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t kind;
};

void PrintTo(const MappingCase& row, std::ostream* os) { *os << row.name; }

const MappingCase kMappingCases[] = {
    {"rgb_planes_just_under_512_kib", 1023, 512, IMAGE_RGB},
    {"rgb_planes_of_512_kib", 1024, 512, IMAGE_RGB},
    {"rgb_planes_of_odd_size_over_512_kib", 1021, 517, IMAGE_RGB},
    {"gray_plane_of_512_kib", 512, 1024, IMAGE_GRAY},
    {"palette_plane_of_600_kb", 1000, 600, IMAGE_PALETTE},
    {"rgb_planes_a_row_over_2_mib", 2048, 1025, IMAGE_RGB},
    {"rgb_planes_of_9_mb", 3840, 2400, IMAGE_RGB},
};

class PlaneMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(PlaneMapping, PlanesStartZeroHoldTheirOwnBytesAndGiveTheBudgetBack)
{
    const MappingCase& c = GetParam();
    const uint64_t takenBefore = MemoryTaken(TestBudget());
    Image image = {};
    ASSERT_TRUE(AllocImage(TestBudget(), &image, c.width, c.height, c.kind));
    const size_t bytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    const int planes = PlaneCount(c.kind);
    for (int p = 0; p < planes; p++) {
        const uint8_t* plane = ImagePlane(image, p);
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(Bytes(plane, plane + bytes), Bytes(bytes, 0)) << "plane " << p;
    }
    for (int p = 0; p < planes; p++) memset(ImagePlane(image, p), 0x40 + p, bytes);   // every byte, to the last
    if (c.kind == IMAGE_PALETTE) {
        EXPECT_EQ(Bytes(image.palette, image.palette + IMAGE_PALETTE_BYTES), Bytes(IMAGE_PALETTE_BYTES, 0));
        memset(image.palette, 0x7F, IMAGE_PALETTE_BYTES);
    }
    for (int p = 0; p < planes; p++) {
        const uint8_t* plane = ImagePlane(image, p);
        EXPECT_EQ(Bytes(plane, plane + bytes), Bytes(bytes, static_cast<uint8_t>(0x40 + p)))
            << "plane " << p << " was overwritten by another";
    }
    const uint64_t record = uint64_t{bytes} * static_cast<uint64_t>(planes) +
                            (c.kind == IMAGE_PALETTE ? IMAGE_PALETTE_BYTES : 0);
    EXPECT_EQ(MemoryTaken(TestBudget()) - takenBefore, record);
    FreeImage(&image);
    EXPECT_EQ(MemoryTaken(TestBudget()), takenBefore);
    EXPECT_EQ(image.plane0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaneMapping, testing::ValuesIn(kMappingCases),
                         RowName<MappingCase>);

// A zero-filled buffer of the budget, on either side of the size where it is mapped: zero to
// its last byte, writable, counted exactly while it is held.
TEST(ZeroedBuffer, StartsZeroAndIsCountedUntilFreed)
{
    for (const size_t bytes : {size_t{0}, size_t{100}, (size_t{2} << 20) - 1, size_t{2} << 20,
                               (size_t{55} << 20) + 12345}) {
        SCOPED_TRACE(bytes);
        const uint64_t takenBefore = MemoryTaken(TestBudget());
        uint8_t* buffer = AllocZeroedBuffer(TestBudget(), bytes);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(MemoryTaken(TestBudget()) - takenBefore, bytes);
        EXPECT_EQ(Bytes(buffer, buffer + bytes), Bytes(bytes, 0));
        memset(buffer, 0xA5, bytes);
        FreeZeroedBuffer(TestBudget(), buffer, bytes);
        EXPECT_EQ(MemoryTaken(TestBudget()), takenBefore);
    }
    EXPECT_EQ(AllocZeroedBuffer(TestBudget(), MemoryLeft(TestBudget()) + 1), nullptr);   // beyond the budget
}

// Parts of a buffer given back before the rest: a prefix goes back to the system in whole
// 2 MiB units as it grows, part by part, and touching it then faults (under AddressSanitizer,
// whose heap keeps such a buffer, the part is poisoned instead); the bytes after it keep their
// values and stay writable; the budget takes the released bytes at once and the remainder
// when the buffer is freed.
TEST(ZeroedBuffer, GivenBackPrefixIsGoneAndTheRestStays)
{
    const size_t mib = size_t{1} << 20;
    const size_t bytes = 7 * mib + 123;
    const uint64_t takenBefore = MemoryTaken(TestBudget());
    uint8_t* buffer = AllocZeroedBuffer(TestBudget(), bytes);
    ASSERT_NE(buffer, nullptr);
    memset(buffer, 0xA5, bytes);
    DiscardBufferPrefix(buffer, bytes, 0, 3 * mib + 10);         // parts end anywhere
    DiscardBufferPrefix(buffer, bytes, 3 * mib + 10, 5 * mib);
    ReleaseMemory(TestBudget(), 5 * mib);
    EXPECT_EQ(MemoryTaken(TestBudget()) - takenBefore, bytes - 5 * mib);
    memset(buffer + 5 * mib, 0x3C, bytes - 5 * mib);
    EXPECT_EQ(Bytes(buffer + 5 * mib, buffer + bytes), Bytes(bytes - 5 * mib, 0x3C));
#if !defined(_WIN32)
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    volatile uint8_t* gone = buffer;
    for (const size_t at : {size_t{0}, 2 * mib - 1, 2 * mib, 4 * mib - 4096 - 1}) {
        SCOPED_TRACE(at);
        EXPECT_DEATH(static_cast<void>(gone[at] + 0), "");
        EXPECT_DEATH(gone[at] = 1, "");
    }
#endif
    FreeGivenBackBuffer(TestBudget(), buffer, bytes, 5 * mib);
    EXPECT_EQ(MemoryTaken(TestBudget()), takenBefore);
}

}  // namespace
