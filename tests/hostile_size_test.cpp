// labels: cli;slow
// Small files whose headers claim the largest sizes their fields can hold, converted to a
// small, the same and a destination huge along one axis, into several output formats. The
// program runs with a small memory budget, so the real limits apply: every run must end with
// status 1 (converted) or 0 (refused with a message), never killed by a signal or ended by a
// sanitizer, within a generous time bound and a peak memory of the budget plus a margin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "jpeg_markers.h"
#include "png_fixtures.h"
#include "sample_profiles.h"
#include "test_support.h"

namespace {

constexpr long BUDGET_BYTES = 512L * 1024 * 1024;
constexpr long MEMORY_BOUND_KB = (BUDGET_BYTES + 128L * 1024 * 1024) / 1024;
constexpr double TIME_BOUND_SECONDS = 60;
constexpr uint32_t LARGEST_INT32 = 0x7FFFFFFF;
constexpr uint32_t WIDE_2_24 = (1u << 24) + 3;   // just past 24 bits

// Pixel bytes behind each header: a few hundred, far fewer than any claimed image holds.
Bytes Filler(size_t count)
{
    Bytes bytes;
    for (size_t i = 0; i < count; i++) bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
    return bytes;
}

Bytes BMP24(uint32_t width, uint32_t height)
{
    Bytes b;
    PutLE16(&b, 19778);
    PutLE32(&b, 0);
    PutLE32(&b, 0);
    PutLE32(&b, 54);
    PutLE32(&b, 40);
    PutLE32(&b, width);
    PutLE32(&b, height);   // negative values: top-down
    PutLE16(&b, 1);
    PutLE16(&b, 24);
    for (int i = 0; i < 6; i++) PutLE32(&b, i == 2 || i == 3 ? 2835 : 0);
    PutBytes(&b, Filler(300));
    return b;
}

Bytes BMP8(uint32_t width, uint32_t height)
{
    Bytes b;
    PutLE16(&b, 19778);
    PutLE32(&b, 0);
    PutLE32(&b, 0);
    PutLE32(&b, 54 + 64);
    PutLE32(&b, 40);
    PutLE32(&b, width);
    PutLE32(&b, height);
    PutLE16(&b, 1);
    PutLE16(&b, 8);
    for (int i = 0; i < 6; i++) PutLE32(&b, i == 4 ? 16 : 0);   // 16 colours used
    PutBytes(&b, Filler(64 + 200));
    return b;
}

// Window xMin..xMax by yMin..yMax; the 769-byte palette tail makes it the largest fixture.
Bytes PCX(uint32_t xMin, uint32_t yMin, uint32_t xMax, uint32_t yMax, uint32_t bytesPerLine)
{
    Bytes b = {10, 5, 1, 8};
    PutLE16(&b, xMin);
    PutLE16(&b, yMin);
    PutLE16(&b, xMax);
    PutLE16(&b, yMax);
    PutLE16(&b, 100);
    PutLE16(&b, 100);
    b.resize(65, 0);
    b.push_back(1);   // planes
    PutLE16(&b, bytesPerLine);
    PutLE16(&b, 1);
    b.resize(128, 0);
    for (int i = 0; i < 100; i++) PutBytes(&b, {255, static_cast<uint8_t>(i)});   // runs of 63
    b.push_back(12);
    PutBytes(&b, Filler(768));
    return b;
}

Bytes TGA(uint32_t width, uint32_t height)
{
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE16(&b, width);
    PutLE16(&b, height);
    PutBytes(&b, {24, 0x20});
    PutBytes(&b, Filler(300));
    return b;
}

// Little-endian, one directory; the sizes as LONG (type 4) or SHORT (type 3) entries.
Bytes TIF(uint32_t width, uint32_t height, uint32_t sizeType)
{
    const uint32_t entries[][4] = {
        {256, sizeType, 1, width}, {257, sizeType, 1, height}, {258, 3, 3, 0},
        {259, 3, 1, 1},           {262, 3, 1, 2},             {273, 4, 1, 8 + 2 + 7 * 12 + 4},
        {277, 3, 1, 3},
    };
    Bytes b = {0x49, 0x49, 42, 0};
    PutLE32(&b, 8);
    PutLE16(&b, 7);
    for (const auto& e : entries) {
        PutLE16(&b, e[0]);
        PutLE16(&b, e[1]);
        PutLE32(&b, e[2]);
        PutLE32(&b, e[3]);
    }
    PutLE32(&b, 0);
    PutBytes(&b, Filler(300));
    return b;
}

// A 16 x 16 colour JPEG from the library itself, baseline or progressive, with the frame
// header's height and width replaced.
Bytes JPEG(uint32_t width, uint32_t height, bool progressive)
{
    Bytes samples, row = Filler(16 * 3);
    for (size_t y = 0; y < 16; y++) {
        PutBytes(&samples, row);
        row[(y + 1) % row.size()] ^= 0x55;
    }
    JpegCompression how;
    how.progressive = progressive;
    Bytes file = CompressJPEG(16, 16, samples, how);
    if (!ClaimJPEGSize(&file, width, height)) return Bytes();   // the row fails on its empty file
    return file;
}

// The same in CMYK inks (stored as YCCK, with Adobe's marker), which /P converts to sRGB.
Bytes CmykJPEG(uint32_t width, uint32_t height)
{
    Bytes samples, row = Filler(16 * 4);
    for (size_t y = 0; y < 16; y++) {
        PutBytes(&samples, row);
        row[(y + 1) % row.size()] ^= 0x55;
    }
    JpegCompression how;
    how.components = 4;
    how.inSpace = JCS_CMYK;
    how.fileSpace = JCS_YCCK;
    Bytes file = CompressJPEG(16, 16, samples, how);
    if (!ClaimJPEGSize(&file, width, height)) return Bytes();
    return file;
}

// The colour JPEG with an Adobe RGB (1998) profile, which /P converts from.
Bytes ProfiledJPEG(uint32_t width, uint32_t height)
{
    const Bytes bytes = AdobeRgbProfile();
    const Bytes file = JPEG(width, height, false);
    if (file.empty()) return file;
    return WithSegments(file, ProfilePieces(bytes, {bytes.size()}, {0}, 1));
}

// A simple WebP file whose one picture chunk claims the size on a few hundred bytes: a VP8L
// header (sides up to 16384, 14 bits each), or a VP8 key frame's (the same, with 2 bits of
// scale above them); the chunk's size is the bytes it holds, so only the data falls short.
Bytes WEBP(uint32_t width, uint32_t height, bool lossless)
{
    Bytes chunk;
    if (lossless) {
        chunk.push_back(0x2F);
        PutLE32(&chunk, (width - 1) | (height - 1) << 14);
    } else {
        const uint32_t partitionBytes = 200;
        PutLE16(&chunk, (partitionBytes << 5 | 1 << 4) & 0xFFFF);   // key frame, shown
        chunk.push_back(static_cast<uint8_t>(partitionBytes >> 11));
        PutBytes(&chunk, {0x9D, 0x01, 0x2A});
        PutLE16(&chunk, width);
        PutLE16(&chunk, height);
    }
    PutBytes(&chunk, Filler(300));
    Bytes b;
    PutText(&b, "RIFF");
    PutLE32(&b, static_cast<uint32_t>(4 + 8 + chunk.size()));
    PutText(&b, lossless ? "WEBPVP8L" : "WEBPVP8 ");
    PutLE32(&b, static_cast<uint32_t>(chunk.size()));
    PutBytes(&b, chunk);
    return b;
}

// The same lossless claim behind a VP8X header whose canvas agrees, with alpha.
Bytes ExtendedWEBP(uint32_t width, uint32_t height)
{
    const Bytes simple = WEBP(width, height, true);
    Bytes b;
    PutText(&b, "RIFF");
    PutLE32(&b, static_cast<uint32_t>(simple.size() - 8 + 18));
    PutText(&b, "WEBPVP8X");
    PutLE32(&b, 10);
    PutBytes(&b, {0x10, 0, 0, 0});   // alpha
    for (uint32_t side : {width - 1, height - 1}) PutBytes(&b, {uint8_t(side), uint8_t(side >> 8), uint8_t(side >> 16)});
    b.insert(b.end(), simple.begin() + 12, simple.end());
    return b;
}

Bytes RAWFooter(uint32_t width, uint32_t height)
{
    Bytes b = Filler(300);
    PutLE16(&b, width);
    PutLE16(&b, height);
    return b;
}

struct HostileFile {
    const char* name;
    const char* fileName;   // the extension chooses the reader
    Bytes bytes;
    std::vector<std::string> options;   // RAW sizes given on the command line
};

std::vector<HostileFile> HostileFiles()
{
    const uint32_t negativeLargest = static_cast<uint32_t>(-static_cast<int64_t>(LARGEST_INT32));
    return {
        {"bmp24_width_max", "in.bmp", BMP24(LARGEST_INT32, 1), {}},
        {"bmp24_height_max", "in.bmp", BMP24(1, LARGEST_INT32), {}},
        {"bmp24_both_max", "in.bmp", BMP24(LARGEST_INT32, LARGEST_INT32), {}},
        {"bmp24_topdown_height_max", "in.bmp", BMP24(3, negativeLargest), {}},
        {"bmp24_height_int32_min", "in.bmp", BMP24(3, 0x80000000u), {}},
        {"bmp24_width_past_2_24", "in.bmp", BMP24(WIDE_2_24, 2), {}},
        {"bmp8_width_max", "in.bmp", BMP8(LARGEST_INT32, 1), {}},
        {"bmp8_height_max", "in.bmp", BMP8(1, LARGEST_INT32), {}},
        {"bmp8_both_max", "in.bmp", BMP8(LARGEST_INT32, LARGEST_INT32), {}},
        {"pcx_width_max", "in.pcx", PCX(0, 0, 65534, 0, 65535), {}},
        {"pcx_height_max", "in.pcx", PCX(0, 0, 0, 65535, 4), {}},
        {"pcx_both_max", "in.pcx", PCX(0, 0, 65534, 65535, 65535), {}},
        {"pcx_window_reversed", "in.pcx", PCX(65535, 65535, 0, 0, 4), {}},
        {"tga_width_max", "in.tga", TGA(65535, 1), {}},
        {"tga_height_max", "in.tga", TGA(1, 65535), {}},
        {"tga_both_max", "in.tga", TGA(65535, 65535), {}},
        {"tif_long_width_max", "in.tif", TIF(LARGEST_INT32, 1, 4), {}},
        {"tif_long_height_max", "in.tif", TIF(1, LARGEST_INT32, 4), {}},
        {"tif_long_both_all_ones", "in.tif", TIF(0xFFFFFFFF, 0xFFFFFFFF, 4), {}},
        {"tif_long_width_past_2_24", "in.tif", TIF(WIDE_2_24, 1, 4), {}},
        {"tif_short_both_max", "in.tif", TIF(65535, 65535, 3), {}},
        {"jpeg_width_max", "in.jpg", JPEG(65500, 16, false), {}},
        {"jpeg_height_max", "in.jpg", JPEG(16, 65500, false), {}},
        {"jpeg_both_max", "in.jpg", JPEG(65500, 65500, false), {}},
        {"jpeg_both_65535", "in.jpg", JPEG(65535, 65535, false), {}},
        {"jpeg_progressive_width_max", "in.jpg", JPEG(65500, 16, true), {}},
        {"jpeg_progressive_both_max", "in.jpg", JPEG(65500, 65500, true), {}},
        {"jpeg_ycck_both_max", "in.jpg", CmykJPEG(65500, 65500), {}},
        {"jpeg_adobe_rgb_both_max", "in.jpg", ProfiledJPEG(65500, 65500), {}},
        {"webp_lossless_both_max", "in.webp", WEBP(16384, 16384, true), {}},
        {"webp_lossless_width_max", "in.webp", WEBP(16384, 1, true), {}},
        {"webp_lossy_both_max", "in.webp", WEBP(16383, 16383, false), {}},
        {"webp_extended_alpha_both_max", "in.webp", ExtendedWEBP(16384, 16384), {}},
        {"png_width_max", "in.png", PngClaimingSize(LARGEST_INT32, 1), {}},
        {"png_height_max", "in.png", PngClaimingSize(1, LARGEST_INT32), {}},
        {"png_both_max", "in.png", PngClaimingSize(LARGEST_INT32, LARGEST_INT32), {}},
        {"png_million_palette", "in.png", PngClaimingSize(1000000, 1000000, 3), {}},
        {"raw_footer_width_max", "in.raw", RAWFooter(65535, 1), {}},
        {"raw_footer_height_max", "in.raw", RAWFooter(1, 65535), {}},
        {"raw_footer_both_max", "in.raw", RAWFooter(65535, 65535), {}},
        {"raw_given_width_max", "in.raw", Filler(300), {"/X2147483647", "/Y1"}},
        {"raw_given_both_max", "in.raw", Filler(300), {"/X2147483647", "/Y2147483647"}},
    };
}

struct Destination {
    const char* name;
    std::vector<std::string> options;   // none: the source's own size, converted
};

const Destination kDestinations[] = {
    {"small", {"/H7", "/V5"}},
    {"same", {}},
    {"huge_width", {"/H2147483647", "/V1"}},
    {"huge_height", {"/H1", "/V2147483647"}},
    {"photo_small", {"/P", "/H7", "/V5"}},           // the photo pipeline: filter, reduced decode
    {"photo_huge_width", {"/P", "/H2147483647", "/V1"}},
};

const char* const kOutputs[] = {"out.bmp", "out.tif", "out.pcx", "out.jpg", "out.png", "out.raw", "out.webp"};

struct HostileCase {
    size_t file;          // index into HostileFiles()
    size_t destination;   // index into kDestinations
    size_t output;        // index into kOutputs
};

const std::vector<HostileFile>& Files()
{
    static const std::vector<HostileFile> files = HostileFiles();
    return files;
}

std::vector<HostileCase> AllCases()
{
    std::vector<HostileCase> cases;
    for (size_t f = 0; f < Files().size(); f++)
        for (size_t d = 0; d < sizeof(kDestinations) / sizeof(kDestinations[0]); d++)
            for (size_t o = 0; o < sizeof(kOutputs) / sizeof(kOutputs[0]); o++) cases.push_back({f, d, o});
    return cases;
}

std::string CaseName(const HostileCase& c)
{
    std::string output = kOutputs[c.output];
    return std::string(Files()[c.file].name) + "_to_" + kDestinations[c.destination].name + "_" +
           output.substr(output.find('.') + 1);
}

// Shows a row by its name in test output.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << CaseName(c); }

class HostileSize : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileSize, EndsWithStatusWithinBounds)
{
    const HostileFile& file = Files()[GetParam().file];
    const Destination& destination = kDestinations[GetParam().destination];
    const std::string output = kOutputs[GetParam().output];
    ASSERT_FALSE(file.bytes.empty());
    ASSERT_LT(file.bytes.size(), 2000u);
    TempDir dir;
    WriteFileBytes(dir.Path(file.fileName), file.bytes);

    std::vector<std::string> args = {file.fileName, output};
    args.insert(args.end(), file.options.begin(), file.options.end());
    args.insert(args.end(), destination.options.begin(), destination.options.end());
    ChildLimits limits;
    limits.environment = {"REZOMAT_MEMORY_LIMIT=" + std::to_string(BUDGET_BYTES)};
    limits.seconds = TIME_BOUND_SECONDS;
    limits.rssLimitKb = MEMORY_BOUND_KB;
    const BoundedRunResult result = RunRezomatBounded(args, dir.path(), limits);

    EXPECT_FALSE(result.timedOut) << "still running after " << TIME_BOUND_SECONDS << " s";
    EXPECT_FALSE(result.overMemory) << "killed past " << MEMORY_BOUND_KB << " kB";
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal;
    EXPECT_TRUE(result.run.status == 0 || result.run.status == 1)
        << "status " << result.run.status << "\n" << result.run.err;
    EXPECT_LE(result.run.maxRssKb, MEMORY_BOUND_KB);
    const std::string banner = REZOMAT_BANNER;
    EXPECT_EQ(result.run.err.substr(0, banner.size()), banner);
    if (result.run.status == 1) {
        const std::string done = "Done " + output + "\n";
        ASSERT_GE(result.run.out.size(), done.size());
        EXPECT_EQ(result.run.out.substr(result.run.out.size() - done.size()), done);
        EXPECT_FALSE(ReadFileBytes(dir.Path(output)).empty());
    } else if (result.run.status == 0) {
        EXPECT_NE(result.run.err.find("Error: ", banner.size()), std::string::npos) << result.run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Claims, HostileSize, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<HostileCase>& row) { return CaseName(row.param); });

}  // namespace
