// labels: cli
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

// A picture as red, green, blue bytes per pixel, top row first.
struct Picture {
    int width;
    int height;
    Bytes rgb;
};

Picture PatternPicture(int width, int height)
{
    Picture picture = {width, height, Bytes()};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int p = 0; p < 3; p++) picture.rgb.push_back(PatternValue(p, x, y));
    return picture;
}

Picture ConstantPicture(int width, int height, uint8_t red, uint8_t green, uint8_t blue)
{
    Picture picture = {width, height, Bytes()};
    for (int i = 0; i < width * height; i++) PutBytes(&picture.rgb, {red, green, blue});
    return picture;
}

size_t At(const Picture& picture, int x, int y)
{
    return 3 * (static_cast<size_t>(y) * picture.width + x);
}

// A true-colour TGA file: rows top first with descriptor 0x20 (what Rezomat writes), or
// bottom row first with descriptor 0 (what most other programs write); with rightToLeft,
// every row is stored from its right end and the descriptor has bit 4 set.
Bytes EncodeTGA(const Picture& picture, bool topDown, bool rightToLeft = false)
{
    Bytes bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE16(&bytes, picture.width);
    PutLE16(&bytes, picture.height);
    bytes.push_back(24);
    bytes.push_back(static_cast<uint8_t>((topDown ? 0x20 : 0x00) | (rightToLeft ? 0x10 : 0x00)));
    for (int r = 0; r < picture.height; r++) {
        const int y = topDown ? r : picture.height - 1 - r;
        for (int c = 0; c < picture.width; c++) {
            const int x = rightToLeft ? picture.width - 1 - c : c;
            const size_t at = At(picture, x, y);
            PutBytes(&bytes, {picture.rgb[at + 2], picture.rgb[at + 1], picture.rgb[at]});
        }
    }
    return bytes;
}

// The TIFF file Rezomat writes: little-endian, twelve entries, one strip at offset 180.
Bytes EncodeTIF(const Picture& picture)
{
    Bytes bytes = {0x49, 0x49, 42, 0, 8, 0, 0, 0, 12, 0};
    const uint32_t entries[12][4] = {
        {255, 4, 1, 1},
        {256, 4, 1, static_cast<uint32_t>(picture.width)},
        {257, 4, 1, static_cast<uint32_t>(picture.height)},
        {258, 3, 3, 158},
        {259, 3, 1, 1},
        {262, 3, 1, 2},
        {273, 4, 1, 180},
        {277, 3, 1, 3},
        {282, 5, 1, 164},
        {283, 5, 1, 172},
        {284, 3, 1, 1},
        {296, 3, 1, 2},
    };
    for (const auto& e : entries) {
        PutLE16(&bytes, e[0]);
        PutLE16(&bytes, e[1]);
        PutLE32(&bytes, e[2]);
        PutLE32(&bytes, e[3]);
    }
    PutLE32(&bytes, 0);
    PutBytes(&bytes, {8, 0, 8, 0, 8, 0, 72, 0, 0, 0, 1, 0, 0, 0, 72, 0, 0, 0, 1, 0, 0, 0});
    PutBytes(&bytes, picture.rgb);
    return bytes;
}

// A big-endian TIFF file with two rows per strip, the strips stored last first.
Bytes EncodeBigEndianStripsTIF(const Picture& picture)
{
    const uint32_t rowsPerStrip = 2;
    const uint32_t strips = (static_cast<uint32_t>(picture.height) + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t entryCount = 8;
    const uint32_t bitsAt = 8 + 2 + 12 * entryCount + 4;
    const uint32_t offsetsAt = bitsAt + 6;
    const uint32_t dataAt = offsetsAt + 4 * strips;
    const size_t rowBytes = 3 * static_cast<size_t>(picture.width);

    Bytes data;
    std::vector<uint32_t> offsets(strips);
    for (uint32_t s = strips; s-- > 0;) {
        offsets[s] = dataAt + static_cast<uint32_t>(data.size());
        const size_t first = s * rowsPerStrip * rowBytes;
        const size_t end = std::min(picture.rgb.size(), first + rowsPerStrip * rowBytes);
        data.insert(data.end(), picture.rgb.begin() + static_cast<long>(first),
                    picture.rgb.begin() + static_cast<long>(end));
    }

    Bytes bytes;
    PutText(&bytes, "MM");
    PutBE16(&bytes, 42);
    PutBE32(&bytes, 8);
    PutBE16(&bytes, entryCount);
    const auto shortEntry = [&bytes](uint32_t tag, uint32_t value) {
        PutBE16(&bytes, tag);
        PutBE16(&bytes, 3);
        PutBE32(&bytes, 1);
        PutBE16(&bytes, value);   // a SHORT stands in the first two bytes
        PutBE16(&bytes, 0);
    };
    const auto arrayEntry = [&bytes](uint32_t tag, uint32_t type, uint32_t count, uint32_t at) {
        PutBE16(&bytes, tag);
        PutBE16(&bytes, type);
        PutBE32(&bytes, count);
        PutBE32(&bytes, at);
    };
    shortEntry(256, static_cast<uint32_t>(picture.width));
    shortEntry(257, static_cast<uint32_t>(picture.height));
    arrayEntry(258, 3, 3, bitsAt);
    shortEntry(259, 1);
    shortEntry(262, 2);
    arrayEntry(273, 4, strips, offsetsAt);
    shortEntry(277, 3);
    shortEntry(278, rowsPerStrip);
    PutBE32(&bytes, 0);
    PutBytes(&bytes, {0, 8, 0, 8, 0, 8});
    for (uint32_t offset : offsets) PutBE32(&bytes, offset);
    PutBytes(&bytes, data);
    return bytes;
}

// A RAW file: red, green and blue planes, then the width and the height.
Bytes EncodeRAW(const Picture& picture)
{
    Bytes bytes;
    for (int p = 0; p < 3; p++)
        for (size_t i = static_cast<size_t>(p); i < picture.rgb.size(); i += 3) bytes.push_back(picture.rgb[i]);
    PutLE16(&bytes, picture.width);
    PutLE16(&bytes, picture.height);
    return bytes;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void ExpectDone(const RunResult& run, const std::string& outName)
{
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, REZOMAT_BANNER);
    EXPECT_TRUE(EndsWith(run.out, "Done " + outName + "\n")) << run.out;
}

// ---- Conversions ------------------------------------------------------------------------

enum Encoding {
    TGA_BOTTOM_UP, TGA_TOP_DOWN, TGA_BOTTOM_RIGHT, TGA_TOP_RIGHT, TIF_OURS, TIF_BIG_ENDIAN_STRIPS, RAW_COLOR
};

Bytes Encode(const Picture& picture, Encoding encoding)
{
    switch (encoding) {
    case TGA_BOTTOM_UP: return EncodeTGA(picture, false);
    case TGA_TOP_DOWN: return EncodeTGA(picture, true);
    case TGA_BOTTOM_RIGHT: return EncodeTGA(picture, false, true);
    case TGA_TOP_RIGHT: return EncodeTGA(picture, true, true);
    case TIF_OURS: return EncodeTIF(picture);
    case TIF_BIG_ENDIAN_STRIPS: return EncodeBigEndianStripsTIF(picture);
    case RAW_COLOR: return EncodeRAW(picture);
    }
    return Bytes();
}

struct Endpoint {
    const char* name;
    Encoding encoding;
};

// Every source format into every destination format at the same size: the planes pass
// unchanged, so each output is the destination's encoding of the same picture.
TEST(TGATIFCli, ConvertsBetweenTGATIFAndRAW)
{
    const Picture picture = PatternPicture(5, 3);
    const Endpoint sources[] = {
        {"in.tga", TGA_BOTTOM_UP}, {"top.tga", TGA_TOP_DOWN}, {"right.tga", TGA_BOTTOM_RIGHT},
        {"top_right.tga", TGA_TOP_RIGHT}, {"in.tif", TIF_BIG_ENDIAN_STRIPS},
        {"ours.tif", TIF_OURS}, {"in.raw", RAW_COLOR},
    };
    const Endpoint targets[] = {{"out.tga", TGA_TOP_DOWN}, {"out.tif", TIF_OURS}, {"out.raw", RAW_COLOR}};
    for (const Endpoint& source : sources) {
        for (const Endpoint& target : targets) {
            SCOPED_TRACE(std::string(source.name) + " -> " + target.name);
            TempDir dir;
            WriteFileBytes(dir.Path(source.name), Encode(picture, source.encoding));
            const RunResult run = RunRezomat({source.name, target.name}, dir.path());
            ExpectDone(run, target.name);
            EXPECT_EQ(ReadFileBytes(dir.Path(target.name)), Encode(picture, target.encoding));
        }
    }
}

TEST(TGATIFCli, ExtensionsInAnyCase)
{
    const Picture picture = PatternPicture(3, 4);
    TempDir dir;
    WriteFileBytes(dir.Path("PIC.TGA"), EncodeTGA(picture, false));
    ExpectDone(RunRezomat({"PIC.TGA", "Out.Tif"}, dir.path()), "Out.Tif");
    EXPECT_EQ(ReadFileBytes(dir.Path("Out.Tif")), EncodeTIF(picture));
    ExpectDone(RunRezomat({"Out.Tif", "back.tGa"}, dir.path()), "back.tGa");
    EXPECT_EQ(ReadFileBytes(dir.Path("back.tGa")), EncodeTGA(picture, true));
}

// A gray RAW file becomes gray-level triplets in both formats.
TEST(TGATIFCli, GrayRawBecomesTrueColour)
{
    Bytes raw = {0, 40, 80, 120, 160, 200};
    PutLE16(&raw, 3);
    PutLE16(&raw, 2);
    Picture gray = {3, 2, Bytes()};
    for (int i = 0; i < 6; i++) {
        const uint8_t level = static_cast<uint8_t>(40 * i);
        PutBytes(&gray.rgb, {level, level, level});
    }
    TempDir dir;
    WriteFileBytes(dir.Path("gray.raw"), raw);
    ExpectDone(RunRezomat({"gray.raw", "gray.tga"}, dir.path()), "gray.tga");
    EXPECT_EQ(ReadFileBytes(dir.Path("gray.tga")), EncodeTGA(gray, true));
    ExpectDone(RunRezomat({"gray.raw", "gray.tif"}, dir.path()), "gray.tif");
    EXPECT_EQ(ReadFileBytes(dir.Path("gray.tif")), EncodeTIF(gray));
}

// Resizing a constant picture keeps it constant, whatever the kernel's weights.
TEST(TGATIFCli, ResizesAndReplacesTheInput)
{
    TempDir dir;
    WriteFileBytes(dir.Path("flat.tif"), EncodeTIF(ConstantPicture(5, 3, 200, 100, 50)));
    ExpectDone(RunRezomat({"flat.tif", "small.tga", "/H2", "/V4"}, dir.path()), "small.tga");
    EXPECT_EQ(ReadFileBytes(dir.Path("small.tga")), EncodeTGA(ConstantPicture(2, 4, 200, 100, 50), true));

    // Without an output name the result replaces the input, in the input's format.
    ExpectDone(RunRezomat({"small.tga", "-h7", "-v1"}, dir.path()), "small.tga");
    EXPECT_EQ(ReadFileBytes(dir.Path("small.tga")), EncodeTGA(ConstantPicture(7, 1, 200, 100, 50), true));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"flat.tif", "small.tga"}));
}

// ---- Failures ---------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    const char* inName;
    int offset;        // byte of the input to change; -1: none
    uint8_t value;
    const char* outName;
    const char* message;
};

// Changed bytes: TGA image type (2) and width (12); the value of the TIFF file's sixth
// entry, PhotometricInterpretation (10 + 5 x 12 + 8 = 78), and its byte-order mark (0).
const FailureCase kFailureCases[] = {
    {"tga_run_length", "rle.tga", 2, 10, "out.tif", "Error: unable to load image 'rle.tga'\n"},
    {"tga_zero_width", "thin.tga", 12, 0, "out.tif", "Error: unable to load image 'thin.tga'\n"},
    {"tif_photometric_5", "cmyk.tif", 78, 5, "out.tga", "Error: unable to load image 'cmyk.tif'\n"},
    {"tif_bad_order_mark", "bad.tif", 0, 'X', "out.tga", "Error: unable to load image 'bad.tif'\n"},
    {"missing_input", "absent.tga", -1, 0, "out.tif", "Error: unable to load image 'absent.tga'\n"},
    {"tga_into_missing_directory", "in.tga", -1, 0, "missing/out.tga",
     "Error: unable to save image 'missing/out.tga'\n"},
    {"tif_into_missing_directory", "in.tif", -1, 0, "missing/out.tif",
     "Error: unable to save image 'missing/out.tif'\n"},
};

// Shows a row by its name in test output.
void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

class TGATIFCliFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(TGATIFCliFailure, EndsWithOneMessage)
{
    const FailureCase& c = GetParam();
    const Picture picture = PatternPicture(4, 3);
    const std::string inName = c.inName;
    TempDir dir;
    if (inName != "absent.tga") {
        Bytes input = EndsWith(inName, ".tga") ? EncodeTGA(picture, true) : EncodeTIF(picture);
        if (c.offset >= 0) input[static_cast<size_t>(c.offset)] = c.value;
        WriteFileBytes(dir.Path(inName), input);
    }
    const RunResult run = RunRezomat({c.inName, c.outName}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) + c.message);
    EXPECT_FALSE(EndsWith(run.out, "\n")) << run.out;   // no Done line
    const std::vector<std::string> left = ListDir(dir.path());
    EXPECT_EQ(left, inName == "absent.tga" ? std::vector<std::string>{} : std::vector<std::string>{inName});
}

INSTANTIATE_TEST_SUITE_P(TGATIF, TGATIFCliFailure, testing::ValuesIn(kFailureCases), RowName<FailureCase>);

// ---- Other programs ---------------------------------------------------------------------
#ifndef _WIN32   // ImageMagick and libtiff's tools through a POSIX shell

bool HaveImageMagick()
{
    return std::system("convert -version >/dev/null 2>&1") == 0;
}

int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

Bytes PPM(const Picture& picture)
{
    Bytes bytes;
    PutText(&bytes, ("P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) +
                     "\n255\n").c_str());
    PutBytes(&bytes, picture.rgb);
    return bytes;
}

// ImageMagick reads what Rezomat writes, and Rezomat reads ImageMagick's uncompressed TIFF
// files in both byte orders with several strips and its top-left TGA files.
TEST(TGATIFCli, AgreesWithImageMagick)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const Picture picture = PatternPicture(13, 9);
    TempDir dir;
    WriteFileBytes(dir.Path("in.ppm"), PPM(picture));
    WriteFileBytes(dir.Path("in.raw"), EncodeRAW(picture));

    for (const char* name : {"ours.tga", "ours.tif"}) {
        SCOPED_TRACE(name);
        ExpectDone(RunRezomat({"in.raw", name}, dir.path()), name);
        ASSERT_EQ(Shell("convert " + Quoted(dir.Path(name)) + " -auto-orient -depth 8 " +
                        Quoted("rgb:" + dir.Path("back.rgb")) + " 2>/dev/null"), 0);   // it warns: no StripByteCounts
        EXPECT_EQ(ReadFileBytes(dir.Path("back.rgb")), picture.rgb);
    }

    const std::string peers[] = {
        "-compress none -define tiff:rows-per-strip=2 -endian LSB",
        "-compress none -define tiff:rows-per-strip=4 -endian MSB",
        "-compress none -orient TopLeft",
    };
    const char* peerNames[] = {"lsb.tif", "msb.tif", "peer.tga"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(peerNames[i]);
        ASSERT_EQ(Shell("convert " + Quoted(dir.Path("in.ppm")) + " " + peers[i] + " " +
                        Quoted(dir.Path(peerNames[i]))), 0);
        ExpectDone(RunRezomat({peerNames[i], "back.raw"}, dir.path()), "back.raw");
        EXPECT_EQ(ReadFileBytes(dir.Path("back.raw")), EncodeRAW(picture));
    }
}

// Files stored from the right: ImageMagick, once it has applied the orientation, sees the same
// picture in the hand-built files as Rezomat loads.
TEST(TGATIFCli, RightToLeftTGAAgreesWithImageMagick)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const Picture picture = PatternPicture(7, 5);
    for (bool topDown : {true, false}) {
        SCOPED_TRACE(topDown ? "top right" : "bottom right");
        TempDir dir;
        WriteFileBytes(dir.Path("right.tga"), EncodeTGA(picture, topDown, true));
        ASSERT_EQ(Shell("convert " + Quoted(dir.Path("right.tga")) + " -auto-orient -depth 8 " +
                        Quoted("rgb:" + dir.Path("peer.rgb"))), 0);
        EXPECT_EQ(ReadFileBytes(dir.Path("peer.rgb")), picture.rgb);
        ExpectDone(RunRezomat({"right.tga", "back.raw"}, dir.path()), "back.raw");
        EXPECT_EQ(ReadFileBytes(dir.Path("back.raw")), EncodeRAW(picture));
    }
}

bool HaveTiffcp()
{
    return std::system("command -v tiffcp >/dev/null 2>&1 && command -v tiffinfo >/dev/null 2>&1") == 0;
}

// libtiff's tiffcp turns Rezomat's file into a tiled one, which is refused, and into one with
// several strips, which loads: the refusal is about the tiles.
TEST(TGATIFCli, TiledFilesFromTiffcpAreRefused)
{
    if (!HaveTiffcp()) GTEST_SKIP() << "libtiff's tiffcp and tiffinfo are not installed";
    const Picture picture = PatternPicture(37, 21);
    TempDir dir;
    WriteFileBytes(dir.Path("ours.tif"), EncodeTIF(picture));
    ASSERT_EQ(Shell("tiffcp -c none -t -w 16 -l 16 " + Quoted(dir.Path("ours.tif")) + " " +
                    Quoted(dir.Path("tiled.tif")) + " 2>/dev/null"), 0);
    ASSERT_EQ(Shell("tiffinfo " + Quoted(dir.Path("tiled.tif")) + " 2>/dev/null | grep -q 'Tile Width: 16'"), 0);
    ASSERT_EQ(Shell("tiffcp -c none -s -r 4 " + Quoted(dir.Path("ours.tif")) + " " +
                    Quoted(dir.Path("strips.tif")) + " 2>/dev/null"), 0);

    const RunResult tiled = RunRezomat({"tiled.tif", "out.raw"}, dir.path());
    EXPECT_EQ(tiled.status, 0);
    EXPECT_EQ(tiled.err, std::string(REZOMAT_BANNER) + "Error: unable to load image 'tiled.tif'\n");
    EXPECT_FALSE(FileExists(dir.Path("out.raw")));

    ExpectDone(RunRezomat({"strips.tif", "out.raw"}, dir.path()), "out.raw");
    EXPECT_EQ(ReadFileBytes(dir.Path("out.raw")), EncodeRAW(picture));
}

// libtiff stores a size above 65535 as LONG and a smaller one as SHORT. Its copies of a wide
// and a tall file, big-endian with one row per strip and little-endian with 4096, load at
// their full size and come back as the file they were made from.
TEST(TGATIFCli, TiffcpFilesWiderOrTallerThan65535Pixels)
{
    if (!HaveTiffcp()) GTEST_SKIP() << "libtiff's tiffcp and tiffinfo are not installed";
    const char* const layouts[] = {"-B -r 1", "-L -r 4096"};
    for (const Picture& picture : {PatternPicture(65636, 1), PatternPicture(3, 65537)}) {
        for (const char* layout : layouts) {
            SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " + layout);
            TempDir dir;
            WriteFileBytes(dir.Path("in.tif"), EncodeTIF(picture));
            ASSERT_EQ(Shell(std::string("tiffcp -c none ") + layout + " " + Quoted(dir.Path("in.tif")) + " " +
                            Quoted(dir.Path("peer.tif")) + " 2>/dev/null"), 0);
            const std::string size = picture.width > 65535 ? "Image Width: 65636 Image Length: 1"
                                                           : "Image Width: 3 Image Length: 65537";
            ASSERT_EQ(Shell("tiffinfo " + Quoted(dir.Path("peer.tif")) + " 2>/dev/null | grep -q '" + size + "'"), 0);
            ExpectDone(RunRezomat({"peer.tif", "out.tif"}, dir.path()), "out.tif");
            EXPECT_TRUE(ReadFileBytes(dir.Path("out.tif")) == EncodeTIF(picture));   // no dump of 200 kB
        }
    }
}

#endif

}  // namespace
