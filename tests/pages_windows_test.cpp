// labels: unit
// platforms: windows
// Mapped buffers on Windows start on a huge-page boundary however their reservation was made,
// so the whole units that a buffer gives back are decommitted and the rest stays. This program
// builds its own copy of the page functions (PLATFORM_MAP_FAULTS), whose aligned reservation
// can be found taken, as when another thread takes the range first; after four such attempts
// the pages come from the fallback reservation.
#include "windows_first.h"   // first: before jpeglib.h

#include <gtest/gtest.h>

#include <cstring>

#include "image/plane_mapping.h"
#include "platform/map_faults.h"

namespace {

int alignedRangesTaken = 0;   // attempts still to be refused

}  // namespace

int MapFaultRefuses(size_t)
{
    return 0;
}

void MapFaultMapped(const uint8_t*, size_t) {}

int MapFaultUnmapped(const uint8_t*, size_t)
{
    return 1;
}

int MapFaultAlignedRangeTaken()
{
    if (alignedRangesTaken == 0) return 0;
    alignedRangesTaken--;
    return 1;
}

namespace {

constexpr size_t kMiB = size_t{1} << 20;

DWORD StateOf(const uint8_t* page)
{
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(page, &region, sizeof(region))) return 0;
    return region.State;
}

struct ReservationCase {
    const char* name;
    int taken;   // aligned attempts found taken: 4 reaches the fallback
};

const ReservationCase kReservationCases[] = {
    {"aligned_at_once", 0},
    {"aligned_at_the_last_attempt", 3},
    {"fallback_reservation", 4},
};

void PrintTo(const ReservationCase& row, std::ostream* os) { *os << row.name; }

class GivenBackPages : public testing::TestWithParam<ReservationCase> {};

// A buffer of 8 MiB, all written, gives back its first 6 MiB: the whole units before that
// point (at least 4 MiB from its start) are decommitted, the rest keeps its bytes, and the
// release frees the whole reservation.
TEST_P(GivenBackPages, AreDecommittedWhereverTheReservationLies)
{
    const ReservationCase& c = GetParam();
    alignedRangesTaken = c.taken;
    const size_t bytes = 8 * kMiB;
    uint8_t* block = AllocBufferBlock(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(alignedRangesTaken, 0);
    memset(block, 1, bytes);
    DiscardBufferBlock(block, bytes, 0, 6 * kMiB);
    for (size_t at = kMiB; at < 4 * kMiB; at += kMiB)
        EXPECT_EQ(StateOf(block + at), static_cast<DWORD>(MEM_RESERVE)) << "at " << at / kMiB << " MiB";
    EXPECT_EQ(StateOf(block + 7 * kMiB), static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(block[bytes - 1], 1);
    FreeBufferBlock(block, bytes);
    EXPECT_EQ(StateOf(block + 7 * kMiB), static_cast<DWORD>(MEM_FREE));
}

INSTANTIATE_TEST_SUITE_P(Reservations, GivenBackPages, testing::ValuesIn(kReservationCases),
                         [](const testing::TestParamInfo<ReservationCase>& row) { return std::string(row.param.name); });

}  // namespace
