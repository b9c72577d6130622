// labels: interop
// platforms: linux
// Rezomat against independent programs: files that ImageMagick, cjpeg and libtiff's tools
// write are read by Rezomat and compared pixel for pixel with the peer's own decode, and files
// that Rezomat writes are decoded by a peer and compared with the image we wrote.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <string>

#include "formats/format_table.h"
#include "test_support.h"

namespace {

struct Picture {   // interleaved samples, as in PPM (3 channels) or PGM (1 channel)
    int width = 0;
    int height = 0;
    int channels = 0;
    Bytes samples;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

int Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

bool Have(const char* program)
{
    return Shell(std::string("command -v ") + program) == 0;
}

// Reads a binary PPM (P6) or PGM (P5) with a maxval of 255.
Picture ReadPNM(const std::string& path)
{
    Picture picture;
    const Bytes bytes = ReadFileBytes(path);
    size_t at = 0;
    auto token = [&]() {
        std::string text;
        while (at < bytes.size()) {
            const char c = static_cast<char>(bytes[at]);
            if (c == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
            } else if (isspace(static_cast<unsigned char>(c))) {
                if (!text.empty()) break;
                at++;
            } else {
                text += c;
                at++;
            }
        }
        return text;
    };
    const std::string magic = token();
    if (magic != "P6" && magic != "P5") return picture;
    const int width = atoi(token().c_str());
    const int height = atoi(token().c_str());
    if (atoi(token().c_str()) != 255) return picture;
    at++;   // the single white space after maxval
    const int channels = magic == "P6" ? 3 : 1;
    const size_t count = static_cast<size_t>(width) * height * channels;
    if (bytes.size() < at + count) return picture;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.samples.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + count));
    return picture;
}

void WritePNM(const std::string& path, const Picture& picture)
{
    Bytes bytes;
    PutText(&bytes, (std::string(picture.channels == 3 ? "P6" : "P5") + "\n" +
                     std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n")
                        .c_str());
    PutBytes(&bytes, picture.samples);
    WriteFileBytes(path, bytes);
}

// A RAW file of ours as interleaved samples: three planes are RGB, one plane gray.
Picture ReadOurRaw(const std::string& path)
{
    Picture picture;
    const Bytes bytes = ReadFileBytes(path);
    if (bytes.size() < 4) return picture;
    const size_t n = bytes.size();
    const int width = bytes[n - 4] | bytes[n - 3] << 8;
    const int height = bytes[n - 2] | bytes[n - 1] << 8;
    const size_t plane = static_cast<size_t>(width) * height;
    const int channels = n - 4 >= 3 * plane ? 3 : 1;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    for (size_t i = 0; i < plane; i++)
        for (int c = 0; c < channels; c++) picture.samples.push_back(bytes[c * plane + i]);
    return picture;
}

void WriteOurRaw(const std::string& path, const Picture& picture)
{
    Bytes bytes;
    const size_t plane = static_cast<size_t>(picture.width) * picture.height;
    for (int c = 0; c < picture.channels; c++)
        for (size_t i = 0; i < plane; i++) bytes.push_back(picture.samples[i * picture.channels + c]);
    PutLE16(&bytes, static_cast<uint32_t>(picture.width));
    PutLE16(&bytes, static_cast<uint32_t>(picture.height));
    WriteFileBytes(path, bytes);
}

// An asymmetric 37 x 23 picture: every row, column and channel differs.
Picture TestPicture(int channels)
{
    Picture picture;
    picture.width = 37;
    picture.height = 23;
    picture.channels = channels;
    for (int y = 0; y < picture.height; y++)
        for (int x = 0; x < picture.width; x++)
            for (int c = 0; c < channels; c++)
                picture.samples.push_back(static_cast<uint8_t>(x * 6 + y * y * (c + 1) + c * 80 + (x > 20 && y < 8 ? 90 : 0)));
    return picture;
}

// Gray samples repeated into red, green and blue; RGB pictures unchanged.
Picture AsRGB(const Picture& picture)
{
    if (picture.channels != 1) return picture;
    Picture rgb = picture;
    rgb.channels = 3;
    rgb.samples.clear();
    for (uint8_t sample : picture.samples) rgb.samples.insert(rgb.samples.end(), 3, sample);
    return rgb;
}

void ExpectSamePicture(const Picture& ours, const Picture& peer)
{
    ASSERT_EQ(ours.width, peer.width);
    ASSERT_EQ(ours.height, peer.height);
    ASSERT_EQ(ours.channels, peer.channels);
    size_t differences = 0;
    for (size_t i = 0; i < ours.samples.size(); i++) differences += ours.samples[i] != peer.samples[i];
    EXPECT_EQ(differences, 0u) << "samples that differ";
}

// Rezomat: name -> out.raw at the same size.
Picture DecodeWithRezomat(const TempDir& dir, const std::string& name)
{
    const RunResult result = RunRezomat({name, "decoded.raw"}, dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    return ReadOurRaw(dir.Path("decoded.raw"));
}

// A BMP of ours or a peer's turned top-down: rows reversed, height negated.
void MakeTopDown(const std::string& from, const std::string& to)
{
    Bytes bytes = ReadFileBytes(from);
    const uint32_t offset = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | static_cast<uint32_t>(bytes[13]) << 24;
    const int width = bytes[18] | bytes[19] << 8;
    const int height = bytes[22] | bytes[23] << 8;
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    Bytes flipped(bytes.begin(), bytes.begin() + offset);
    for (int row = height - 1; row >= 0; row--) {
        const auto start = bytes.begin() + static_cast<long>(offset + row * rowBytes);
        flipped.insert(flipped.end(), start, start + static_cast<long>(rowBytes));
    }
    const uint32_t negative = static_cast<uint32_t>(-height);
    for (int i = 0; i < 4; i++) flipped[22 + i] = static_cast<uint8_t>(negative >> (8 * i));
    WriteFileBytes(to, flipped);
}

struct PeerFile {
    const char* name;      // the case
    const char* file;      // what the peer writes
    int channels;          // of the source picture
    const char* write;     // shell command: %IN is the PNM, %OUT the file
    const char* decode;    // shell command: %IN is the file, %OUT a PNM
    const char* program;   // needed on the PATH
};

const char* const kImDecode = "convert %IN -auto-orient -depth 8 ppm:%OUT";
const char* const kDjpeg = "djpeg -pnm -outfile %OUT %IN";

const PeerFile kPeerFiles[] = {
    {"bmp24_default_header", "a.bmp", 3, "convert %IN -type TrueColor %OUT", kImDecode, "convert"},
    {"bmp24_40_byte_header", "a.bmp", 3, "convert %IN -type TrueColor BMP3:%OUT", kImDecode, "convert"},
    {"bmp8_100_colours", "a.bmp", 3, "convert %IN -colors 100 -type Palette -compress none BMP3:%OUT", kImDecode, "convert"},
    {"bmp8_default_header", "a.bmp", 3, "convert %IN -colors 60 -type Palette -compress none %OUT", kImDecode, "convert"},
    {"tga_bottom_left", "a.tga", 3, "convert %IN %OUT", kImDecode, "convert"},
    {"tga_top_left", "a.tga", 3, "convert %IN -orient TopLeft %OUT", kImDecode, "convert"},
    {"tif_le_one_strip", "a.tif", 3,
     "convert %IN -compress none -endian LSB -define tiff:rows-per-strip=100 %OUT", kImDecode, "convert"},
    {"tif_be_one_strip", "a.tif", 3,
     "convert %IN -compress none -endian MSB -define tiff:rows-per-strip=100 %OUT", kImDecode, "convert"},
    {"tif_le_strips", "a.tif", 3,
     "convert %IN -compress none -endian LSB -define tiff:rows-per-strip=4 %OUT", kImDecode, "convert"},
    {"tif_be_strips", "a.tif", 3,
     "convert %IN -compress none -endian MSB -define tiff:rows-per-strip=5 %OUT", kImDecode, "convert"},
    {"tif_tiffcp_be_strips", "a.tif", 3,
     "convert %IN -compress none tmp.tif && tiffcp -c none -B -r 3 tmp.tif %OUT", kImDecode, "tiffcp"},
    {"pcx_8bit", "a.pcx", 3, "convert %IN -colors 200 -type Palette %OUT", kImDecode, "convert"},
    {"jpeg_baseline", "a.jpg", 3, "cjpeg -quality 85 -outfile %OUT %IN", kDjpeg, "cjpeg"},
    {"jpeg_progressive", "a.jpg", 3, "cjpeg -progressive -outfile %OUT %IN", kDjpeg, "cjpeg"},
    {"jpeg_gray", "a.jpg", 1, "cjpeg -grayscale -outfile %OUT %IN", kDjpeg, "cjpeg"},
    {"jpeg_gray_source", "a.jpg", 1, "cjpeg -outfile %OUT %IN", kDjpeg, "cjpeg"},
};

std::string Fill(std::string command, const std::string& in, const std::string& out)
{
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"%IN", in}, {"%OUT", out}}) {
        for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    }
    return command;
}

// Shows a row by its name in test output.
void PrintTo(const PeerFile& row, std::ostream* os) { *os << row.name; }

class PeerWrites : public testing::TestWithParam<PeerFile> {};

TEST_P(PeerWrites, RezomatReadsWhatThePeerDecodes)
{
    const PeerFile& c = GetParam();
    if (!Have(c.program) || !Have("convert")) GTEST_SKIP() << c.program << " is not installed";
    TempDir dir;
    const Picture source = TestPicture(c.channels);
    WritePNM(dir.Path(c.channels == 3 ? "in.ppm" : "in.pgm"), source);
    const std::string in = c.channels == 3 ? "in.ppm" : "in.pgm";
    ASSERT_EQ(Shell("cd " + Quoted(dir.path()) + " && " + Fill(c.write, in, c.file)), 0);
    ASSERT_EQ(Shell("cd " + Quoted(dir.path()) + " && " + Fill(c.decode, c.file, "peer.pnm")), 0);
    const Picture peer = ReadPNM(dir.Path("peer.pnm"));
    ASSERT_GT(peer.width, 0);
    ExpectSamePicture(DecodeWithRezomat(dir, c.file), peer);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerWrites, testing::ValuesIn(kPeerFiles),
                         [](const testing::TestParamInfo<PeerFile>& row) { return row.param.name; });

TEST(PeerWritesBmp, TopDownRowsReadLikeBottomUp)
{
    if (!Have("convert")) GTEST_SKIP() << "convert is not installed";
    TempDir dir;
    WritePNM(dir.Path("in.ppm"), TestPicture(3));
    ASSERT_EQ(Shell("cd " + Quoted(dir.path()) + " && convert in.ppm -type TrueColor BMP3:up.bmp"), 0);
    MakeTopDown(dir.Path("up.bmp"), dir.Path("down.bmp"));
    ASSERT_EQ(Shell("cd " + Quoted(dir.path()) + " && convert down.bmp -depth 8 peer.ppm"), 0);
    const Picture peer = ReadPNM(dir.Path("peer.ppm"));
    ExpectSamePicture(DecodeWithRezomat(dir, "down.bmp"), peer);
    ExpectSamePicture(peer, TestPicture(3));
}

struct OurFile {
    const char* name;
    const char* file;
    int channels;          // of the RAW source
    bool exact;            // the peer's decode equals the source (else: equals our own decode)
    const char* decode;    // peer command
    const char* program;
};

const OurFile kOurFiles[] = {
    {"bmp24", "o.bmp", 3, true, kImDecode, "convert"},
    {"bmp8_gray", "o.bmp", 1, true, kImDecode, "convert"},
    {"tga", "o.tga", 3, true, kImDecode, "convert"},
    {"tga_from_gray", "o.tga", 1, false, kImDecode, "convert"},
    {"tif", "o.tif", 3, true, kImDecode, "convert"},
    {"tif_tiffcp", "o.tif", 3, true, "tiffcp -c none o.tif re.tif && convert re.tif -depth 8 %OUT", "tiffcp"},
    {"pcx_quantized", "o.pcx", 3, false, kImDecode, "convert"},
    {"pcx_gray", "o.pcx", 1, false, kImDecode, "convert"},
    {"jpeg", "o.jpg", 3, false, kDjpeg, "djpeg"},
    {"jpeg_gray", "o.jpg", 1, false, kDjpeg, "djpeg"},
};

// Shows a row by its name in test output.
void PrintTo(const OurFile& row, std::ostream* os) { *os << row.name; }

class RezomatWrites : public testing::TestWithParam<OurFile> {};

TEST_P(RezomatWrites, ThePeerDecodesWhatWeWrote)
{
    const OurFile& c = GetParam();
    if (!Have(c.program) || !Have("convert")) GTEST_SKIP() << c.program << " is not installed";
    TempDir dir;
    const Picture source = TestPicture(c.channels);
    WriteOurRaw(dir.Path("in.raw"), source);
    const RunResult result = RunRezomat({"in.raw", c.file}, dir.path());
    ASSERT_EQ(result.status, 1) << result.err;
    ASSERT_EQ(Shell("cd " + Quoted(dir.path()) + " && " + Fill(c.decode, c.file, "peer.pnm")), 0);
    Picture peer = ReadPNM(dir.Path("peer.pnm"));
    ASSERT_GT(peer.width, 0);
    if (c.exact) {
        ExpectSamePicture(AsRGB(peer), AsRGB(source));
        return;
    }
    // Our own reader's decode of the same file; the peer must agree with it.
    ExpectSamePicture(AsRGB(DecodeWithRezomat(dir, c.file)), AsRGB(peer));
}

INSTANTIATE_TEST_SUITE_P(Peers, RezomatWrites, testing::ValuesIn(kOurFiles),
                         [](const testing::TestParamInfo<OurFile>& row) { return row.param.name; });

// ImageMagick writes CMYK JPEGs as Photoshop does: inverted inks behind Adobe's APP14 marker.
// /P reads them as ImageMagick's own conversion to sRGB shows them (a file without a profile:
// the complement of the inks), within a level; without /P they are refused.
TEST(PeerWritesCmyk, PhotoReadsTheInksAsThePeerShowsThem)
{
    if (!Have("convert")) GTEST_SKIP() << "convert is not installed";
    TempDir dir;
    ASSERT_EQ(Shell("cd " + Quoted(dir.path()) +
                    " && convert -size 16x16 xc:'cmyk(255,0,0,0)' xc:'cmyk(0,0,0,255)' xc:'cmyk(0,0,0,0)'"
                    " xc:'cmyk(0,255,255,0)' xc:'cmyk(40,90,160,20)' +append -quality 100 inks.jpg"
                    " && convert inks.jpg -colorspace sRGB -depth 8 peer.ppm"),
              0);
    const Picture peer = ReadPNM(dir.Path("peer.ppm"));
    ASSERT_EQ(peer.width, 80);
    EXPECT_EQ(RunRezomat({"inks.jpg", "refused.bmp", "/H40", "/A"}, dir.path()).status, 0);
    ASSERT_EQ(RunRezomat({"inks.jpg", "ours.bmp", "/P"}, dir.path()).status, 1);
    OwnedImage ours;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("ours.bmp").c_str(), ours.get(), 0, 0));
    ASSERT_EQ(ours->width, peer.width);
    ASSERT_EQ(ours->height, peer.height);
    for (size_t i = 0; i < static_cast<size_t>(peer.width) * static_cast<size_t>(peer.height); i++) {
        EXPECT_NEAR(ours->plane0[i], peer.samples[3 * i], 1) << "pixel " << i;
        EXPECT_NEAR(ours->plane1[i], peer.samples[3 * i + 1], 1) << "pixel " << i;
        EXPECT_NEAR(ours->plane2[i], peer.samples[3 * i + 2], 1) << "pixel " << i;
    }
}

}  // namespace
