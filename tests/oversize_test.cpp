// labels: cli;slow
// Headers that claim huge images on small files: every run fails with the load message or
// loads (the missing pixels 0) and resamples within bounded memory; nothing is killed.
#include <gtest/gtest.h>

#include <string>

#include "format_table.h"
#include "test_support.h"

namespace {

constexpr long OVERSIZE_RSS_LIMIT_KB = 1024 * 1024;   // far below any of the claimed images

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

void ClaimJPEG(Bytes* file)   // the frame header's height and width, big-endian
{
    for (size_t at = 2; at + 9 < file->size(); at++) {
        if ((*file)[at] == 0xFF && (*file)[at + 1] == 0xC0) {
            for (size_t k : {at + 5, at + 7}) {
                (*file)[k] = 0xFF;
                (*file)[k + 1] = 0xDC;   // 65500
            }
            return;
        }
    }
}

struct OversizeCase {
    const char* name;
    const char* file;
    void (*claim)(Bytes*);
    bool loads;
};

const OversizeCase kOversizeCases[] = {
    {"tif_65535_square", "big.tif", ClaimTIF, true},
    {"tga_65535_square", "big.tga", ClaimTGA, true},
    {"pcx_65535_square", "big.pcx", ClaimPCX, true},
    {"raw_65535_square", "big.raw", ClaimRAW, false},
    {"bmp_width_2_31_minus_1", "big.bmp", ClaimBMP, true},
    {"jpeg_65500_square", "big.jpg", ClaimJPEG, true},
};

class Oversize : public testing::TestWithParam<OversizeCase> {};

TEST_P(Oversize, FailsOrLoadsWithinBoundedMemory)
{
    const OversizeCase& c = GetParam();
    TempDir dir;
    Image image = MakeImage(5, 3, IMAGE_RGB, PatternValue);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SaveImage(dir.Path(c.file).c_str(), image));
    testing::internal::GetCapturedStdout();
    FreeImage(&image);
    Bytes file = ReadFileBytes(dir.Path(c.file));
    const Bytes original = file;
    c.claim(&file);
    ASSERT_NE(file, original) << "the size fields were not found";
    WriteFileBytes(dir.Path(c.file), file);

    const RunResult result = RunRezomat({c.file, "out.raw", "/H16", "/V16"}, dir.path());
    EXPECT_LT(result.maxRssKb, OVERSIZE_RSS_LIMIT_KB);
    const std::string banner = REZOMAT_BANNER;
    if (c.loads) {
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
