// labels: cli;slow
// Headers that claim huge images on small files: every run fails with the load message or
// loads (the missing pixels 0) and resamples within bounded time and memory; nothing is
// killed. A short file costs what it holds, not what it claims. With a small memory budget
// (REZOMAT_MEMORY_LIMIT) the same claims show the budget's limits: a load or a resample that
// would pass it fails with the usual message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>


#include "formats/format_table.h"
#include "test_support.h"

namespace {

constexpr long OVERSIZE_RSS_LIMIT_KB = 1024 * 1024;   // far below any of the claimed images
constexpr double OVERSIZE_SECONDS_LIMIT = 60.0;       // generous: a runaway decode takes minutes

void PutLE16At(Bytes* bytes, size_t at, uint32_t value)
{
    (*bytes)[at] = static_cast<uint8_t>(value);
    (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutLE32At(Bytes* bytes, size_t at, uint32_t value)
{
    PutLE16At(bytes, at, value & 0xFFFF);
    PutLE16At(bytes, at + 2, value >> 16);
}

void ClaimTIF(Bytes* file)   // ImageWidth and ImageLength entries of the first directory
{
    const uint32_t directory = (*file)[4] | (*file)[5] << 8 | (*file)[6] << 16 | static_cast<uint32_t>((*file)[7]) << 24;
    const uint32_t entries = (*file)[directory] | (*file)[directory + 1] << 8;
    for (uint32_t i = 0; i < entries; i++) {
        const size_t at = directory + 2 + 12 * i;
        const uint32_t tag = (*file)[at] | (*file)[at + 1] << 8;
        if (tag == 256 || tag == 257) PutLE32At(file, at + 8, 65535);
    }
}

void ClaimTGA(Bytes* file)
{
    PutLE16At(file, 12, 65535);
    PutLE16At(file, 14, 65535);
}

void ClaimPCX(Bytes* file)   // window 0..65534 both ways, 65535 bytes per line
{
    PutLE32At(file, 4, 0);
    PutLE16At(file, 8, 65534);
    PutLE16At(file, 10, 65534);
    PutLE16At(file, 66, 65535);
}

void ClaimRAW(Bytes* file)
{
    PutLE32At(file, file->size() - 4, 0xFFFFFFFF);
}

void ClaimBMP(Bytes* file)   // the widest width a BMP can state, one row
{
    PutLE32At(file, 18, 0x7FFFFFFF);
    PutLE32At(file, 22, 1);
}

void ClaimJPEG(Bytes* file) { ClaimJPEGSize(file, 65500, 65500); }   // the frame header's size

// A TIFF of 65535 x 65535 pixels in 65535 strips of one row, every strip offset beyond the
// end of the file: no strip has data, so no row is touched.
void ClaimTIFStripsPastTheEnd(Bytes* file)
{
    const uint32_t strips = 65535, arrayAt = 8 + 2 + 4 * 12 + 4;
    Bytes tif = {'I', 'I', 42, 0};
    PutLE32(&tif, 8);
    PutLE16(&tif, 4);
    const uint32_t entries[4][4] = {
        {256, 4, 1, 65535}, {257, 4, 1, 65535}, {273, 4, strips, arrayAt}, {278, 4, 1, 1}};
    for (const auto& e : entries) {
        PutLE16(&tif, e[0]);
        PutLE16(&tif, e[1]);
        PutLE32(&tif, e[2]);
        PutLE32(&tif, e[3]);
    }
    PutLE32(&tif, 0);
    for (uint32_t s = 0; s < strips; s++) PutLE32(&tif, 0x7FFFFF00);
    *file = tif;
}

// A small progressive JPEG (several scans) from libjpeg whose frame header claims side x side
// pixels, with 4:2:0 sampling.
Bytes ProgressiveJPEGClaiming(uint32_t side)
{
    Bytes samples;
    for (int y = 0; y < 16; y++)
        for (int i = 0; i < 16 * 3; i++) samples.push_back(PatternValue(i % 3, i / 3, y));
    JpegCompression how;
    how.progressive = true;
    Bytes file = CompressJPEG(16, 16, samples, how);
    ClaimJPEGSize(&file, side, side);
    return file;
}

void ClaimProgressive16000(Bytes* file) { *file = ProgressiveJPEGClaiming(16000); }
void ClaimProgressive64250(Bytes* file) { *file = ProgressiveJPEGClaiming(64250); }

enum Outcome { LOADS, LOAD_FAILS, STRETCH_FAILS };

struct OversizeCase {
    const char* name;
    const char* file;
    void (*claim)(Bytes*);   // null: the small file as saved
    const char* budget;      // REZOMAT_MEMORY_LIMIT for the run; null: not set
    const char* side;        // the destination's width and height
    Outcome outcome;
};

// Claims of 13 GB of planes load within a budget of 16 GB (the machines that run this suite
// have more than 16 GB), costing only what the few bytes hold.
const OversizeCase kOversizeCases[] = {
    {"tif_65535_square", "big.tif", ClaimTIF, "16000000000", "16", LOADS},
    {"tif_strips_past_the_end", "big.tif", ClaimTIFStripsPastTheEnd, "16000000000", "16", LOADS},
    {"tga_65535_square", "big.tga", ClaimTGA, "16000000000", "16", LOADS},
    {"pcx_65535_square", "big.pcx", ClaimPCX, nullptr, "16", LOADS},
    {"raw_65535_square", "big.raw", ClaimRAW, nullptr, "16", LOAD_FAILS},
    {"bmp_width_2_31_minus_1", "big.bmp", ClaimBMP, "16000000000", "16", LOADS},
    {"jpeg_65500_square", "big.jpg", ClaimJPEG, "16000000000", "16", LOADS},
    // 12.9 GB of planes against a budget of 1 GB; an invalid budget is ignored, which leaves
    // the default (half the machine's memory) for 4.3 GB of planes.
    {"budget_refuses_tga_planes", "big.tga", ClaimTGA, "1000000000", "16", LOAD_FAILS},
    {"budget_not_a_byte_count", "big.pcx", ClaimPCX, "1e9", "16", LOADS},
    // The planes fit, the library's coefficient buffer for the scans does not.
    {"budget_refuses_progressive_16000_coefficients", "big.jpg", ClaimProgressive16000,
     "1000000000", "16", LOAD_FAILS},
    {"budget_refuses_progressive_64250_square", "big.jpg", ClaimProgressive64250,
     "13000000000", "16", LOAD_FAILS},
    // 1.1 KB claiming 24.8 GB of planes and coefficients: refused by the default budget.
    {"default_budget_refuses_progressive_64250_square", "big.jpg", ClaimProgressive64250,
     nullptr, "16", LOAD_FAILS},
    // The source loads; its 8000 x 8000 destination does not fit.
    {"budget_refuses_destination", "small.tga", nullptr, "100000000", "8000", STRETCH_FAILS},
};

// Shows a row by its name in test output.
void PrintTo(const OversizeCase& row, std::ostream* os) { *os << row.name; }

class Oversize : public testing::TestWithParam<OversizeCase> {};

TEST_P(Oversize, FailsOrLoadsWithinBoundedMemory)
{
    const OversizeCase& c = GetParam();
    TempDir dir;
    if (!c.claim) {
        ASSERT_TRUE(c.budget) << "a row without a claim tests a budget";
    }
    {
        OwnedImage image(MakeImage(5, 3, IMAGE_RGB, PatternValue));
        ASSERT_TRUE(SaveImage(TestJob(), dir.Path(c.file).c_str(), *image));
    }
    Bytes file = ReadFileBytes(dir.Path(c.file));
    const Bytes original = file;
    if (c.claim) {
        c.claim(&file);
        ASSERT_NE(file, original) << "the size fields were not found";
        WriteFileBytes(dir.Path(c.file), file);
    }

    if (c.budget) SetEnvironment("REZOMAT_MEMORY_LIMIT", c.budget);
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = RunRezomat({c.file, "out.raw", std::string("/H") + c.side, std::string("/V") + c.side}, dir.path());
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    SetEnvironment("REZOMAT_MEMORY_LIMIT", nullptr);
    EXPECT_LT(result.maxRssKb, OVERSIZE_RSS_LIMIT_KB);
    EXPECT_LT(seconds.count(), OVERSIZE_SECONDS_LIMIT);
    const std::string banner = REZOMAT_BANNER;
    // Every claim that loads holds 4.29 GB of planes or more, beyond the 4 GiB that a 32-bit
    // process has for everything: there its load fails with the usual message.
    const Outcome outcome = c.outcome == LOADS && sizeof(size_t) < 8 ? LOAD_FAILS : c.outcome;
    if (outcome == STRETCH_FAILS) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, banner + "Error: failed to do strech\n");
        EXPECT_FALSE(FileExists(dir.Path("out.raw")));
    } else if (outcome == LOADS) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.substr(0, banner.size()), banner);
        EXPECT_EQ(result.out.substr(result.out.size() - 13), "Done out.raw\n");
        EXPECT_EQ(ReadFileBytes(dir.Path("out.raw")).size(), 16u * 16u * 3u + 4u);
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, banner + "Error: unable to load image '" + c.file + "'\n");
        EXPECT_FALSE(FileExists(dir.Path("out.raw")));
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, Oversize, testing::ValuesIn(kOversizeCases),
                         [](const testing::TestParamInfo<OversizeCase>& row) { return row.param.name; });

}  // namespace
