// labels: unit
// platforms: linux
// Builds with guard pages (SANITIZE_MAPPED_PLANES) end every mapped plane and buffer right
// before an inaccessible page: reading or writing one byte past its end faults, for each plane
// of a shared mapping as for the last, while its last byte is the caller's. Built only there.
#include <gtest/gtest.h>

#include <csignal>

#include "image/image.h"
#include "image/pixel_rows.h"
#include "image/plane_mapping.h"
#include "test_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define GUARD_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GUARD_TEST_ASAN 1
#endif
#endif

#if defined(GUARD_TEST_ASAN)
#define EXPECT_FAULTS(statement) EXPECT_DEATH(statement, "SEGV")   // the sanitizer names the signal
#else
#define EXPECT_FAULTS(statement) EXPECT_EXIT(statement, testing::KilledBySignal(SIGSEGV), "")
#endif

struct GuardCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t kind;
};

void PrintTo(const GuardCase& row, std::ostream* os) { *os << row.name; }

const GuardCase kGuardCases[] = {
    {"rgb_planes_of_512_kib", 1024, 512, IMAGE_RGB},
    {"rgb_planes_of_odd_size", 1021, 517, IMAGE_RGB},
    {"gray_plane_of_odd_size", 1023, 1025, IMAGE_GRAY},
    {"palette_plane_of_odd_size", 1001, 601, IMAGE_PALETTE},
};

class GuardPage : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardPage, ByteAfterEachPlaneFaults)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const GuardCase& c = GetParam();
    Image image = {};
    ASSERT_TRUE(AllocImage(TestBudget(), &image, c.width, c.height, c.kind));
    ASSERT_NE(image.planeHome, IMAGE_PLANES_HEAP) << "planes of this size are mapped";
    const size_t bytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    for (int k = 0; k < PlaneCount(c.kind); k++) {
        SCOPED_TRACE(k);
        volatile uint8_t* plane = ImagePlane(image, k);
        plane[bytes - 1] = 0x5A;   // the last byte is the plane's
        EXPECT_EQ(plane[bytes - 1], 0x5A);
        EXPECT_FAULTS(plane[bytes] = 0x5A);
        EXPECT_FAULTS(static_cast<void>(plane[bytes] + 0));
    }
    FreeImage(&image);
}

INSTANTIATE_TEST_SUITE_P(Records, GuardPage, testing::ValuesIn(kGuardCases), RowName<GuardCase>);

TEST(GuardPage, ByteAfterMappedZeroedBufferFaults)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const size_t bytes = (size_t{3} << 20) + 5;   // mapped: 2 MiB or more
    volatile uint8_t* buffer = AllocZeroedBuffer(TestBudget(), bytes);
    ASSERT_NE(buffer, nullptr);
    buffer[bytes - 1] = 0x5A;
    EXPECT_FAULTS(buffer[bytes] = 0x5A);
    FreeZeroedBuffer(TestBudget(), const_cast<uint8_t*>(buffer), bytes);
}

}  // namespace
