// labels: slow;stretch
// Row positions where i * S * 256 no longer fits in 64 bits: a one-column source of 2^31 - 1
// rows shrunk to 2^24 + 2^22 rows, so that i * S passes 2^55 for the last fifth of the
// destination rows. The 2 GiB source costs 1 MiB: one block of noise mapped again and again
// over the whole plane, so every source row holds the byte of its offset modulo 1 MiB.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stretch/stretch.h"
#include "stretch/stretch_internal.h"

namespace {

typedef void (*Kernel)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t);

constexpr int32_t SRC_HEIGHT = INT32_MAX;                // prime: fractions take every value
constexpr int32_t DST_HEIGHT = (1 << 24) + (1 << 22);    // rows from 2^24 + 8 on pass 2^55
constexpr size_t BLOCK_BYTES = size_t{1} << 20;          // the repeated block
constexpr size_t PLANE_SPAN = size_t{1} << 31;           // whole blocks covering the plane

__extension__ typedef unsigned __int128 Wide;

struct KernelCase {
    const char* name;
    Kernel kernel;
    bool nearest;   // rounds to the nearest row rather than blending rows n and n + 1
};
// Cubic needs four source columns, which would make the plane four times as large; its rows
// take their positions from the same function as these.
const KernelCase kKernels[] = {
    {"bilinear", StretchPlaneBilinear, false},
    {"bilinear_baseline", StretchPlaneBilinearBaseline, false},
    {"nearest", StretchPlaneNearest, true},
};

class StretchPast2To55 : public testing::TestWithParam<KernelCase> {
protected:
    static void SetUpTestSuite()
    {
        const int block = memfd_create("stretch-block", 0);
        if (block < 0) return;
        std::vector<uint8_t> noise(BLOCK_BYTES);
        uint32_t state = 12345;
        for (uint8_t& byte : noise) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(state >> 23);
        }
        void* plane = MAP_FAILED;
        if (write(block, noise.data(), noise.size()) == static_cast<ssize_t>(noise.size()))
            plane = mmap(nullptr, PLANE_SPAN, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        bool mapped = plane != MAP_FAILED;
        for (size_t at = 0; mapped && at < PLANE_SPAN; at += BLOCK_BYTES)
            mapped = mmap(static_cast<uint8_t*>(plane) + at, BLOCK_BYTES, PROT_READ,
                          MAP_SHARED | MAP_FIXED | MAP_POPULATE, block, 0) != MAP_FAILED;
        close(block);
        if (mapped) source_ = static_cast<const uint8_t*>(plane);
        else if (plane != MAP_FAILED) munmap(plane, PLANE_SPAN);
    }
    static void TearDownTestSuite()
    {
        if (source_) munmap(const_cast<uint8_t*>(source_), PLANE_SPAN);
        source_ = nullptr;
    }
    static const uint8_t* source_;
};
const uint8_t* StretchPast2To55::source_ = nullptr;

// Every destination row against the rules applied to the position formed in 128 bits:
// nearest takes the rounded row, bilinear blends rows n and n + 1 with the fraction.
TEST_P(StretchPast2To55, EveryRowReadsItsSourceRow)
{
    ASSERT_NE(source_, nullptr) << "could not map the source plane";
    const KernelCase& c = GetParam();
    std::vector<uint8_t> out(DST_HEIGHT, 0);
    c.kernel(source_, 1, SRC_HEIGHT, out.data(), 1, DST_HEIGHT);
    auto at = [](int64_t row) { return int{source_[row < SRC_HEIGHT ? row : SRC_HEIGHT - 1]}; };
    int64_t pastLimit = 0;
    for (int64_t i = 0; i < DST_HEIGHT; i++) {
        const int64_t q = static_cast<int64_t>(Wide(i) * SRC_HEIGHT * 256 / DST_HEIGHT);
        const int64_t n = q >> 8, t = q & 255;
        const int expected = c.nearest ? at((q + 128) >> 8)
                                       : (at(n) * (256 - t) + at(n + 1) * t) >> 8;
        pastLimit += i * SRC_HEIGHT >= (int64_t{1} << 55);
        ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "row " << i << ", position " << q;
    }
    EXPECT_GT(pastLimit, DST_HEIGHT / 6);   // the case does reach past 2^55
}

INSTANTIATE_TEST_SUITE_P(Kernels, StretchPast2To55, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<KernelCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
