// labels: unit;formats
// WebP through libwebp: lossless round trips exact with and without alpha; lossy files, ours
// and cwebp's, decoded as dwebp decodes them (skipped where the webp tools are missing); the
// reduced decode of /P as dwebp -scale makes it; animated files refused with their message;
// hostile and damaged files fail cleanly; EXIF and ICC chunks carried by default and honoured
// under /P; the library's lossless setting. Files are taken apart here by a chunk walker of
// the test's own, and fixtures are made with libwebp directly, not with the code under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>

#include "formats/format_table.h"
#include "formats/webp_internal.h"
#include "image/pixel_rows.h"
#include "jpeg_markers.h"
#include "rezomat.h"
#include "test_support.h"

namespace {

// ---- Fixtures --------------------------------------------------------------------------------

// An asymmetric opacity: fully transparent, fully opaque and values between.
uint8_t AlphaValue(int x, int y)
{
    if (x == 0 && y == 0) return 0;
    if ((x + 2 * y) % 5 == 0) return 255;
    return static_cast<uint8_t>((x * 37 + y * 91 + 11) % 256);
}

// A loaded picture of the kind (with an alpha plane when asked) in PatternValue.
Image MakePicture(int32_t width, int32_t height, int32_t kind, bool alpha)
{
    Image image = {};
    const int ok = alpha ? AllocImageAlpha(TestBudget(), &image, width, height, kind)
                         : AllocImage(TestBudget(), &image, width, height, kind);
    if (!ok) abort();
    for (int p = 0; p < PlaneCount(kind); p++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) ImagePlane(image, p)[y * width + x] = PatternValue(p, x, y);
    if (kind == IMAGE_PALETTE)
        for (int n = 0; n < 256; n++) {
            image.palette[3 * n] = static_cast<uint8_t>(n);
            image.palette[3 * n + 1] = static_cast<uint8_t>(255 - n);
            image.palette[3 * n + 2] = static_cast<uint8_t>(n / 3);
        }
    if (alpha && kind != IMAGE_PALETTE)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) image.alpha[y * width + x] = AlphaValue(x, y);
    image.loaded = IMG_OK;
    return image;
}

// The image as interleaved RGBA rows (alpha 255 where it has none), as a peer's PAM holds it.
Bytes RGBAOf(const Image& image)
{
    Bytes rgba(4 * static_cast<size_t>(image.width) * image.height);
    for (int32_t y = 0; y < image.height; y++)
        JoinRow(image, y, PIXELS_RGBA, rgba.data() + 4 * static_cast<size_t>(y) * image.width);
    return rgba;
}

// A WebP file made by libwebp from RGBA pixels: lossy at the quality, or lossless.
Bytes EncodeWithLibwebp(int width, int height, const Bytes& rgba, float quality, bool lossless)
{
    uint8_t* out = nullptr;
    const int stride = 4 * width;
    const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, stride, &out)
                                 : WebPEncodeRGBA(rgba.data(), width, height, stride, quality, &out);
    Bytes file(out, out + size);
    WebPFree(out);
    return file;
}

Bytes PatternRGBA(int width, int height, bool alpha)
{
    Bytes rgba;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            for (int p = 0; p < 3; p++) rgba.push_back(PatternValue(p, x, y));
            rgba.push_back(alpha ? AlphaValue(x, y) : 255);
        }
    return rgba;
}

// The file with the chunks added (ICCP, EXIF, ...) through libwebpmux: an extended file.
Bytes WithChunks(const Bytes& file, const std::vector<std::pair<const char*, Bytes>>& chunks)
{
    const WebPData image = {file.data(), file.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    EXPECT_NE(mux, nullptr);
    if (!mux) return Bytes();
    for (const auto& chunk : chunks) {
        const WebPData data = {chunk.second.data(), chunk.second.size()};
        EXPECT_EQ(WebPMuxSetChunk(mux, chunk.first, &data, 1), WEBP_MUX_OK) << chunk.first;
    }
    WebPData assembled = {};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// An animated file of two frames, made with libwebpmux's animation encoder.
Bytes AnimatedFile(int width, int height)
{
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return Bytes();
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    for (int frame = 0; frame < 2; frame++) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width;
        picture.height = height;
        picture.use_argb = 1;
        Bytes rgba = PatternRGBA(width, height, false);
        for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = static_cast<uint8_t>(rgba[i] + 100 * frame);
        WebPPictureImportRGBA(&picture, rgba.data(), 4 * width);
        WebPAnimEncoderAdd(encoder, &picture, 100 * frame, &config);
        WebPPictureFree(&picture);
    }
    WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
    WebPData data = {};
    WebPAnimEncoderAssemble(encoder, &data);
    Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return file;
}

struct Chunk {
    std::string code;
    Bytes payload;
};

// The chunks of a RIFF WebP file, in order (the test's own walker).
std::vector<Chunk> ChunksOf(const Bytes& file)
{
    std::vector<Chunk> chunks;
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 || memcmp(file.data() + 8, "WEBP", 4) != 0)
        return chunks;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t{file[at + 7]} << 24;
        if (size > file.size() - at - 8) break;
        chunks.push_back({std::string(file.begin() + at, file.begin() + at + 4),
                          Bytes(file.begin() + at + 8, file.begin() + at + 8 + size)});
        at += 8 + size + (size & 1);
    }
    return chunks;
}

Bytes ChunkOf(const Bytes& file, const char* code)
{
    for (const Chunk& c : ChunksOf(file))
        if (c.code == code) return c.payload;
    return Bytes();
}

// ---- Peers -------------------------------------------------------------------------------------

int Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

bool Have(const char* program)
{
    return Shell(std::string("command -v ") + program) == 0;
}

struct PeerPicture {   // RGBA rows from a PAM file
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// Reads the PAM (P7, RGB_ALPHA, maxval 255) that dwebp -pam writes.
PeerPicture ReadPAM(const std::string& path)
{
    PeerPicture picture;
    const Bytes bytes = ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    if (text.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return picture;
    const std::string header = text.substr(0, end);
    auto field = [&](const char* name) {
        const size_t at = header.find(std::string(name) + " ");
        return at == std::string::npos ? 0 : atoi(header.c_str() + at + strlen(name) + 1);
    };
    if (field("DEPTH") != 4 || field("MAXVAL") != 255) return picture;
    picture.width = field("WIDTH");
    picture.height = field("HEIGHT");
    const size_t count = 4 * static_cast<size_t>(picture.width) * picture.height;
    const size_t data = end + 7;
    if (bytes.size() < data + count) return PeerPicture();
    picture.rgba.assign(bytes.begin() + static_cast<long>(data), bytes.begin() + static_cast<long>(data + count));
    return picture;
}

void WritePAM(const std::string& path, int width, int height, const Bytes& rgba)
{
    Bytes bytes;
    PutText(&bytes, ("P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n").c_str());
    PutBytes(&bytes, rgba);
    WriteFileBytes(path, bytes);
}

// dwebp's decoding of the file (with "-scale W H" and the like in options).
PeerPicture DecodeWithDwebp(const TempDir& dir, const std::string& name, const std::string& options = "")
{
    const std::string pam = dir.Path(name + ".pam");
    EXPECT_EQ(Shell("dwebp '" + dir.Path(name) + "' " + options + " -pam -o '" + pam + "'"), 0);
    return ReadPAM(pam);
}

// Expects the loaded image to hold the peer's pixels; the alpha only where the image has it
// (the peer's is 255 elsewhere).
void ExpectPeerPixels(const Image& image, const PeerPicture& peer, bool alpha)
{
    ASSERT_EQ(image.width, peer.width);
    ASSERT_EQ(image.height, peer.height);
    EXPECT_EQ(ImageHasAlpha(image) != 0, alpha);
    EXPECT_EQ(RGBAOf(image), peer.rgba);
}

// Loads the file through the table's reader with a job of its own, collecting warnings.
struct Loaded {
    int ok = 0;
    std::vector<std::string> warnings;
};

void CollectWarning(void* user, const char* text)
{
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

Loaded LoadBytes(Bytes bytes, Image* image, MemoryBudget* budget = TestBudget(), Metadata* metadata = nullptr)
{
    Loaded loaded;
    Job job;
    InitJob(&job, budget);
    job.warning = CollectWarning;
    job.warningUser = &loaded.warnings;
    job.metadata = metadata;
    FILE* file = OpenBytes(&bytes);
    if (!file) return loaded;
    loaded.ok = ReadImageStream(&job, file, image, ReadWEBPFile, nullptr);
    fclose(file);
    return loaded;
}

// Saves through the table's writer (by the name's extension) with the job's settings.
bool SaveAs(const std::string& path, const Image& image, int quality, bool lossless)
{
    Job job;
    InitJob(&job, TestBudget());
    job.quality = quality;
    job.lossless = lossless ? 1 : 0;
    return SaveImage(&job, path.c_str(), image) != 0;
}

// ---- Round trips ---------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    int32_t kind;
    bool alpha;
    int32_t width, height;
};

const RoundTripCase kRoundTrips[] = {
    {"rgb_5x3", IMAGE_RGB, false, 5, 3},
    {"rgb_alpha_7x5", IMAGE_RGB, true, 7, 5},
    {"rgb_alpha_1x1", IMAGE_RGB, true, 1, 1},
    {"gray_9x4", IMAGE_GRAY, false, 9, 4},
    {"gray_alpha_3x8", IMAGE_GRAY, true, 3, 8},
    {"palette_6x5", IMAGE_PALETTE, false, 6, 5},
    {"rgb_alpha_133x67", IMAGE_RGB, true, 133, 67},
};

class WebpRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Lossless: every colour (under transparent pixels too) and every opacity comes back; gray and
// palette pictures come back as their RGB expansion.
TEST_P(WebpRoundTrip, LosslessIsExact)
{
    const RoundTripCase& c = GetParam();
    TempDir dir;
    OwnedImage picture(MakePicture(c.width, c.height, c.kind, c.alpha));
    ASSERT_TRUE(SaveAs(dir.Path("out.webp"), *picture, 75, true));
    OwnedImage loaded;
    ASSERT_TRUE(LoadBytes(ReadFileBytes(dir.Path("out.webp")), loaded.get()).ok);
    EXPECT_EQ(loaded->kind, IMAGE_RGB);
    EXPECT_EQ(ImageHasAlpha(*loaded) != 0, c.alpha);
    EXPECT_EQ(RGBAOf(*loaded), RGBAOf(*picture));
}

// Lossy: the file we write decodes in our reader exactly as dwebp decodes it, alpha included.
TEST_P(WebpRoundTrip, LossyDecodesAsDwebp)
{
    if (!Have("dwebp")) GTEST_SKIP() << "dwebp is not installed";
    const RoundTripCase& c = GetParam();
    TempDir dir;
    OwnedImage picture(MakePicture(c.width, c.height, c.kind, c.alpha));
    ASSERT_TRUE(SaveAs(dir.Path("out.webp"), *picture, 75, false));
    OwnedImage loaded;
    ASSERT_TRUE(LoadBytes(ReadFileBytes(dir.Path("out.webp")), loaded.get()).ok);
    ExpectPeerPixels(*loaded, DecodeWithDwebp(dir, "out.webp"), c.alpha);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebpRoundTrip, testing::ValuesIn(kRoundTrips), RowName<RoundTripCase>);

// ---- Files of the peers ----------------------------------------------------------------------

struct PeerCase {
    const char* name;
    const char* options;   // cwebp's
    bool alpha;
};

const PeerCase kPeerFiles[] = {
    {"lossy_q80", "-q 80", false},
    {"lossy_q30_alpha", "-q 30", true},
    {"lossy_alpha_lossy", "-q 60 -alpha_q 40 -alpha_filter best", true},
    {"lossy_sharp_yuv", "-q 90 -sharp_yuv", false},
    {"lossless", "-lossless", false},
    {"lossless_alpha_exact", "-lossless -exact -z 9", true},
    {"near_lossless_alpha", "-near_lossless 40", true},
};

class WebpPeerFile : public testing::TestWithParam<PeerCase> {};

TEST_P(WebpPeerFile, ReadsAsDwebpDecodes)
{
    if (!Have("cwebp") || !Have("dwebp")) GTEST_SKIP() << "cwebp or dwebp is not installed";
    const PeerCase& c = GetParam();
    TempDir dir;
    WritePAM(dir.Path("in.pam"), 61, 43, PatternRGBA(61, 43, c.alpha));
    ASSERT_EQ(Shell(std::string("cwebp ") + c.options + " '" + dir.Path("in.pam") + "' -o '" + dir.Path("in.webp") + "'"), 0);
    OwnedImage loaded;
    ASSERT_TRUE(LoadBytes(ReadFileBytes(dir.Path("in.webp")), loaded.get()).ok);
    ExpectPeerPixels(*loaded, DecodeWithDwebp(dir, "in.webp"), c.alpha);
}

INSTANTIATE_TEST_SUITE_P(Cwebp, WebpPeerFile, testing::ValuesIn(kPeerFiles), RowName<PeerCase>);

// Under shrink advice the reader decodes at the smallest size of the picture's shape that keeps
// both sides at least as advised, with libwebp's own scaler: as dwebp -scale gives it.
struct ShrinkCase {
    const char* name;
    bool lossless;
    bool alpha;
    int32_t leastWidth, leastHeight;
    int32_t width, height;   // expected decoded size of a 200 x 130 picture
};

const ShrinkCase kShrinks[] = {
    {"lossy_width_binds", false, false, 50, 10, 50, 33},
    {"lossy_height_binds", false, false, 10, 40, 62, 40},
    {"lossy_alpha", false, true, 77, 0, 77, 51},
    {"lossless_alpha", true, true, 0, 65, 100, 65},
    {"no_reduction_to_be_had", false, false, 200, 1, 200, 130},
};

void AdviseSize(void* user, int32_t /*width*/, int32_t /*height*/, int32_t* leastWidth, int32_t* leastHeight)
{
    const ShrinkCase* c = static_cast<const ShrinkCase*>(user);
    *leastWidth = c->leastWidth;
    *leastHeight = c->leastHeight;
}

class WebpShrink : public testing::TestWithParam<ShrinkCase> {};

TEST_P(WebpShrink, DecodesAtTheAdvisedSizeAsDwebpScales)
{
    const ShrinkCase& c = GetParam();
    TempDir dir;
    Bytes file = EncodeWithLibwebp(200, 130, PatternRGBA(200, 130, c.alpha), 70, c.lossless);
    WriteFileBytes(dir.Path("in.webp"), file);
    Job job;
    InitJob(&job, TestBudget());
    job.shrink = AdviseSize;
    job.shrinkUser = const_cast<ShrinkCase*>(&c);
    OwnedImage loaded;
    FILE* stream = OpenBytes(&file);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(ReadImageStream(&job, stream, loaded.get(), ReadWEBPFile, nullptr));
    fclose(stream);
    EXPECT_EQ(loaded->width, c.width);
    EXPECT_EQ(loaded->height, c.height);
    if (!Have("dwebp")) GTEST_SKIP() << "dwebp is not installed";
    const std::string scale = c.width == 200 ? "" : "-scale " + std::to_string(c.width) + " " + std::to_string(c.height);
    ExpectPeerPixels(*loaded, DecodeWithDwebp(dir, "in.webp", scale), c.alpha);
}

INSTANTIATE_TEST_SUITE_P(Advice, WebpShrink, testing::ValuesIn(kShrinks), RowName<ShrinkCase>);

// ---- The writer ----------------------------------------------------------------------------

TEST(WebpWriter, QualityChangesTheSize)
{
    TempDir dir;
    OwnedImage picture(MakePicture(96, 64, IMAGE_RGB, false));
    ASSERT_TRUE(SaveAs(dir.Path("q20.webp"), *picture, 20, false));
    ASSERT_TRUE(SaveAs(dir.Path("q75.webp"), *picture, 75, false));
    ASSERT_TRUE(SaveAs(dir.Path("q95.webp"), *picture, 95, false));
    const size_t q20 = ReadFileBytes(dir.Path("q20.webp")).size(), q75 = ReadFileBytes(dir.Path("q75.webp")).size(),
                 q95 = ReadFileBytes(dir.Path("q95.webp")).size();
    EXPECT_LT(q20, q75);
    EXPECT_LT(q75, q95);
}

// At the default settings our file is libwebp's own at the same quality (WebPConfigInit and the
// quality, as cwebp does), byte for byte, alpha or not.
TEST(WebpWriter, LossyIsLibwebpsDefaultEncoding)
{
    TempDir dir;
    for (bool alpha : {false, true}) {
        OwnedImage picture(MakePicture(45, 31, IMAGE_RGB, alpha));
        ASSERT_TRUE(SaveAs(dir.Path("out.webp"), *picture, 75, false));
        EXPECT_EQ(ReadFileBytes(dir.Path("out.webp")), EncodeWithLibwebp(45, 31, RGBAOf(*picture), 75, false))
            << (alpha ? "with alpha" : "without alpha");
    }
}

// An opaque picture makes a simple lossy file (one VP8 chunk); one with alpha an extended file
// with its ALPH chunk; lossless a VP8L chunk.
TEST(WebpWriter, ChunksFollowTheImage)
{
    TempDir dir;
    OwnedImage opaque(MakePicture(8, 6, IMAGE_RGB, false));
    OwnedImage clear(MakePicture(8, 6, IMAGE_RGB, true));
    ASSERT_TRUE(SaveAs(dir.Path("opaque.webp"), *opaque, 75, false));
    ASSERT_TRUE(SaveAs(dir.Path("clear.webp"), *clear, 75, false));
    ASSERT_TRUE(SaveAs(dir.Path("lossless.webp"), *clear, 75, true));
    auto codes = [&](const char* name) {
        std::string text;
        for (const Chunk& c : ChunksOf(ReadFileBytes(dir.Path(name)))) text += c.code + ",";
        return text;
    };
    EXPECT_EQ(codes("opaque.webp"), "VP8 ,");
    EXPECT_EQ(codes("clear.webp"), "VP8X,ALPH,VP8 ,");
    EXPECT_EQ(codes("lossless.webp"), "VP8L,");
}

TEST(WebpWriter, RefusesSidesBeyondWebP)
{
    TempDir dir;
    OwnedImage wide(MakePicture(16384, 1, IMAGE_GRAY, false));
    EXPECT_FALSE(SaveAs(dir.Path("wide.webp"), *wide, 75, false));
    EXPECT_FALSE(FileExists(dir.Path("wide.webp")));
    OwnedImage widest(MakePicture(16383, 1, IMAGE_GRAY, false));
    EXPECT_TRUE(SaveAs(dir.Path("widest.webp"), *widest, 75, true));
}

// ---- Refusals and hostile files ------------------------------------------------------------

TEST(WebpReader, AnimatedFileIsRefusedWithItsMessage)
{
    const Bytes animated = AnimatedFile(9, 7);
    ASSERT_FALSE(animated.empty());
    ASSERT_FALSE(ChunkOf(animated, "ANIM").empty());
    OwnedImage image;
    const Loaded loaded = LoadBytes(animated, image.get());
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(image->allocated, 0);
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_EQ(loaded.warnings[0], WEBP_ANIMATED_WARNING);

    TempDir dir;
    WriteFileBytes(dir.Path("anim.webp"), animated);
    const RunResult run = RunRezomat({"anim.webp", "out.bmp"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) +
                           "animated WebP files are not read: only still pictures are\n"
                           "Error: unable to load image 'anim.webp'\n");
    EXPECT_FALSE(FileExists(dir.Path("out.bmp")));
}

// A valid 3 x 2 lossless file with alpha, and a lossy one, from libwebp.
Bytes SmallLossless() { return EncodeWithLibwebp(3, 2, PatternRGBA(3, 2, true), 75, true); }
Bytes SmallLossy() { return EncodeWithLibwebp(17, 9, PatternRGBA(17, 9, false), 75, false); }

void PutLE32At(Bytes* file, size_t at, uint32_t value)
{
    if (file->size() < at + 4) {
        ADD_FAILURE() << "no room for 4 bytes at " << at;
        return;
    }
    for (size_t i = 0; i < 4; i++) file->at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// A simple file's one chunk claiming sides of 16383 x 16383: a VP8L header on a few bytes.
Bytes HugeLosslessClaim(uint32_t chunkBytes, size_t dataBytes)
{
    Bytes file;
    PutText(&file, "RIFF");
    PutLE32(&file, static_cast<uint32_t>(4 + 8 + dataBytes));
    PutText(&file, "WEBPVP8L");
    PutLE32(&file, chunkBytes);
    file.push_back(0x2F);
    PutLE32(&file, 16382 | 16382u << 14);
    while (file.size() < 20 + dataBytes) file.push_back(0);
    return file;
}

struct HostileCase {
    const char* name;
    Bytes file;
};

std::vector<HostileCase> HostileCases()
{
    std::vector<HostileCase> cases;
    const Bytes lossy = SmallLossy();
    cases.push_back({"huge_claim_chunk_past_end", HugeLosslessClaim(1000000, 20)});
    Bytes cut(lossy.begin(), lossy.begin() + static_cast<long>(lossy.size() / 2));
    cases.push_back({"truncated_half", cut});
    Bytes riffCut = cut;
    PutLE32At(&riffCut, 4, static_cast<uint32_t>(riffCut.size() - 8));   // the RIFF agrees, the chunk does not
    cases.push_back({"chunk_size_past_riff_end", riffCut});
    Bytes lying = lossy;
    PutLE32At(&lying, 16, 0xFFFFFFF0u);
    cases.push_back({"chunk_size_all_but_max", lying});
    Bytes garbage(lossy.begin(), lossy.begin() + 12);
    for (int i = 0; i < 40; i++) garbage.push_back(static_cast<uint8_t>(i * 53 + 7));
    PutLE32At(&garbage, 4, static_cast<uint32_t>(garbage.size() - 8));
    cases.push_back({"garbage_after_riff_header", garbage});
    Bytes noRiff = lossy;
    noRiff[0] = 'X';
    cases.push_back({"not_riff", noRiff});
    Bytes riffPastFile = lossy;
    PutLE32At(&riffPastFile, 4, static_cast<uint32_t>(lossy.size()));   // 8 more than the file holds
    cases.push_back({"riff_size_past_file", riffPastFile});
    Bytes headerOnly(lossy.begin(), lossy.begin() + 12);
    PutLE32At(&headerOnly, 4, 4);
    cases.push_back({"no_chunk", headerOnly});
    // An extended file whose canvas is not the picture's size.
    Bytes canvas = WithChunks(lossy, {{"EXIF", ExifBlock(1)}});
    const size_t vp8x = 12;
    EXPECT_EQ(std::string(canvas.begin() + vp8x, canvas.begin() + vp8x + 4), "VP8X");
    canvas[vp8x + 8 + 4] ^= 1;   // canvas width - 1, lowest byte
    cases.push_back({"canvas_differs", canvas});
    // A VP8L picture whose version bits are set, and a VP8 one that is not a key frame.
    Bytes version = SmallLossless();
    version[24] |= 0x20;
    cases.push_back({"vp8l_version_1", version});
    Bytes interframe = lossy;
    interframe[20] |= 1;
    cases.push_back({"vp8_not_key_frame", interframe});
    return cases;
}

class WebpHostile : public testing::TestWithParam<size_t> {};

TEST_P(WebpHostile, FailsCleanly)
{
    const HostileCase c = HostileCases()[GetParam()];
    ASSERT_FALSE(c.file.empty());
    MemoryBudget budget;
    InitMemoryBudget(&budget, uint64_t{64} << 30, nullptr);   // room for anything the file claims
    OwnedImage image;
    EXPECT_FALSE(LoadBytes(c.file, image.get(), &budget).ok);
    EXPECT_EQ(image->allocated, 0);
    EXPECT_EQ(MemoryTaken(&budget), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, WebpHostile, testing::Range<size_t>(0, 11),
                         [](const testing::TestParamInfo<size_t>& row) { return HostileCases()[row.param].name; });

// A valid file of a large picture (a constant one compresses to a few bytes) under a budget
// that cannot hold it fails before anything is taken; the same picture loads where the budget
// has room.
TEST(WebpReader, LargePictureBeyondTheBudgetFailsBeforeTakingAnything)
{
    const int side = 2048;
    const Bytes file = EncodeWithLibwebp(side, side, Bytes(4 * size_t{side} * side, 200), 75, true);
    ASSERT_LT(file.size(), 2000u);
    MemoryBudget small;
    InitMemoryBudget(&small, 16 << 20, nullptr);   // the planes alone take 12 MiB, the rows as much
    OwnedImage refused;
    EXPECT_FALSE(LoadBytes(file, refused.get(), &small).ok);
    EXPECT_EQ(MemoryTaken(&small), 0u);
    OwnedImage loaded;
    ASSERT_TRUE(LoadBytes(file, loaded.get()).ok);
    EXPECT_EQ(loaded->width, side);
    EXPECT_EQ(loaded->plane1[size_t{side} * side - 1], 200);
}

// Bytes after the RIFF data are no part of the picture: they are ignored.
TEST(WebpReader, BytesAfterTheRiffDataAreIgnored)
{
    Bytes file = SmallLossless();
    OwnedImage plain;
    ASSERT_TRUE(LoadBytes(file, plain.get()).ok);
    for (int i = 0; i < 33; i++) file.push_back(static_cast<uint8_t>(0xA5 ^ i));
    OwnedImage trailed;
    ASSERT_TRUE(LoadBytes(file, trailed.get()).ok);
    EXPECT_EQ(RGBAOf(*trailed), RGBAOf(*plain));
    const Bytes rgba = RGBAOf(*plain), pattern = PatternRGBA(3, 2, true);
    for (size_t i = 3; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i], pattern[i]) << "opacity " << i / 4;
}

// Every damaged copy of small files loads or fails; a failure leaves the record freed.
TEST(WebpReader, DamagedCopiesLoadOrFailCleanly)
{
    for (const Bytes& valid : {SmallLossless(), SmallLossy(), WithChunks(SmallLossy(), {{"ICCP", Profile(40)}})}) {
        ForEachDamagedCopy(valid, [](const Bytes& damaged, const std::string& what) {
            OwnedImage image;
            const int ok = LoadBytes(damaged, image.get()).ok;
            if (!ok) EXPECT_EQ(image->allocated, 0) << what;
            else EXPECT_TRUE(image->loaded) << what;
        });
    }
}

// ---- Metadata ------------------------------------------------------------------------------

// The reader keeps the EXIF chunk with the JPEG block's prefix (added, or kept when the chunk
// has it) and the ICCP chunk as stored.
TEST(WebpMetadata, ReaderKeepsExifAndProfile)
{
    const Bytes exif = ExifBlock(6);
    const Bytes tiff(exif.begin() + 6, exif.end());
    const Bytes profile = Profile(3001);
    for (const Bytes& stored : {tiff, exif}) {
        Metadata metadata = {};
        OwnedImage image;
        ASSERT_TRUE(LoadBytes(WithChunks(SmallLossy(), {{"ICCP", profile}, {"EXIF", stored}}), image.get(),
                              TestBudget(), &metadata).ok);
        EXPECT_EQ(Bytes(metadata.exif, metadata.exif + metadata.exifBytes), exif);
        EXPECT_EQ(Bytes(metadata.icc, metadata.icc + metadata.iccBytes), profile);
        FreeMetadata(&metadata);
    }
}

// By default a WebP resized into a WebP (or a JPEG) carries its profile and EXIF block; the
// WebP output holds the TIFF structure in its EXIF chunk, as WebP files do.
TEST(WebpMetadata, CarriedByDefault)
{
    TempDir dir;
    const Bytes exif = ExifBlock(6);
    const Bytes profile = Profile(2000);
    WriteFileBytes(dir.Path("in.webp"),
                   WithChunks(SmallLossy(), {{"ICCP", profile}, {"EXIF", Bytes(exif.begin() + 6, exif.end())}}));
    const RunResult webp = RunRezomat({"in.webp", "out.webp", "/H9", "/V5"}, dir.path());
    ASSERT_EQ(webp.status, 1) << webp.err;
    const Bytes out = ReadFileBytes(dir.Path("out.webp"));
    EXPECT_EQ(ChunkOf(out, "ICCP"), profile);
    EXPECT_EQ(ChunkOf(out, "EXIF"), Bytes(exif.begin() + 6, exif.end()));
    const RunResult jpeg = RunRezomat({"in.webp", "out.jpg", "/H9", "/V5"}, dir.path());
    ASSERT_EQ(jpeg.status, 1) << jpeg.err;
    EXPECT_EQ(ExifOf(ReadFileBytes(dir.Path("out.jpg"))), exif);
    EXPECT_EQ(ProfileOf(ReadFileBytes(dir.Path("out.jpg"))), profile);
    // A JPEG's metadata goes into a WebP output too.
    const RunResult back = RunRezomat({"out.jpg", "back.webp"}, dir.path());
    ASSERT_EQ(back.status, 1) << back.err;
    EXPECT_EQ(ChunkOf(ReadFileBytes(dir.Path("back.webp")), "ICCP"), profile);
}

// Under /P the orientation is applied (6: a quarter turn clockwise; the 17 x 9 picture comes
// out 9 x 17 at the same scale) and nothing is carried.
TEST(WebpMetadata, HonouredUnderPhoto)
{
    TempDir dir;
    const Bytes exif = ExifBlock(6);
    WriteFileBytes(dir.Path("in.webp"), WithChunks(SmallLossless(), {{"EXIF", Bytes(exif.begin() + 6, exif.end())}}));
    const RunResult run = RunRezomat({"in.webp", "out.webp", "/P", "/L"}, dir.path());
    ASSERT_EQ(run.status, 1) << run.err;
    const Bytes out = ReadFileBytes(dir.Path("out.webp"));
    EXPECT_TRUE(ChunkOf(out, "EXIF").empty());
    EXPECT_TRUE(ChunkOf(out, "VP8X").empty());
    OwnedImage upright;
    ASSERT_TRUE(LoadBytes(out, upright.get()).ok);
    ASSERT_EQ(upright->width, 2);
    ASSERT_EQ(upright->height, 3);
    // Turned clockwise: the stored bottom-left pixel (0, 1) is the upright top-left (its colour;
    // the opacity is the resampler's business).
    const Bytes stored = PatternRGBA(3, 2, true);
    const Bytes turned = RGBAOf(*upright);
    EXPECT_EQ(Bytes(turned.begin(), turned.begin() + 3), Bytes(stored.begin() + 12, stored.begin() + 15));
}

// ---- The program and the library ---------------------------------------------------------------

// /L writes lossless: a BMP through WebP comes back exact. Without it the output is lossy, and
// /Q sets its quality.
TEST(WebpProgram, LosslessOptionAndQuality)
{
    TempDir dir;
    OwnedImage picture(MakePicture(31, 17, IMAGE_RGB, false));
    ASSERT_TRUE(SaveImage(TestJob(), dir.Path("in.bmp").c_str(), *picture));
    for (const char* option : {"/L", "-l"}) {
        const RunResult run = RunRezomat({"in.bmp", "out.webp", option}, dir.path());
        ASSERT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(ChunksOf(ReadFileBytes(dir.Path("out.webp")))[0].code, "VP8L");
        ASSERT_EQ(RunRezomat({"out.webp", "back.bmp"}, dir.path()).status, 1);
        EXPECT_EQ(ReadFileBytes(dir.Path("back.bmp")), ReadFileBytes(dir.Path("in.bmp")));
    }
    ASSERT_EQ(RunRezomat({"in.bmp", "q10.webp", "/Q10"}, dir.path()).status, 1);
    ASSERT_EQ(RunRezomat({"in.bmp", "q90.webp", "/Q90"}, dir.path()).status, 1);
    EXPECT_EQ(ChunksOf(ReadFileBytes(dir.Path("q90.webp")))[0].code, "VP8 ");
    EXPECT_LT(ReadFileBytes(dir.Path("q10.webp")).size(), ReadFileBytes(dir.Path("q90.webp")).size());
    // Any case of the extension.
    ASSERT_EQ(RunRezomat({"in.bmp", "OUT.WebP", "/L"}, dir.path()).status, 1);
    EXPECT_EQ(ChunksOf(ReadFileBytes(dir.Path("OUT.WebP")))[0].code, "VP8L");
    // RezomatBatch passes /L on as it passes /Q.
    const RunResult batch = RunRezomatBatch({"--quiet", "--output", "batch-%s.webp", "/L", "in.bmp"}, dir.path());
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(ReadFileBytes(dir.Path("batch-in.webp")), ReadFileBytes(dir.Path("out.webp")));
}

// A picture with alpha resized into a WebP keeps its opacities: the fully transparent corner
// stays fully transparent, the opaque pixels opaque.
TEST(WebpProgram, OpacitiesSurviveAResize)
{
    TempDir dir;
    OwnedImage picture(MakePicture(40, 30, IMAGE_RGB, true));
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) picture->alpha[y * 40 + x] = x < 20 && y < 15 ? 0 : 255;
    WriteFileBytes(dir.Path("in.webp"), EncodeWithLibwebp(40, 30, RGBAOf(*picture), 75, true));
    for (const char* method : {"/L", "/P"}) {
        const RunResult run = RunRezomat({"in.webp", "out.webp", "/H20", "/V15", "/L", method}, dir.path());
        ASSERT_EQ(run.status, 1) << run.err;
        OwnedImage out;
        ASSERT_TRUE(LoadBytes(ReadFileBytes(dir.Path("out.webp")), out.get()).ok);
        ASSERT_TRUE(ImageHasAlpha(*out)) << method;
        EXPECT_EQ(out->alpha[0], 0) << method;
        EXPECT_EQ(out->alpha[20 * 15 - 1], 255) << method;
    }
}

TEST(WebpLibrary, SetLosslessWritesExactFiles)
{
    TempDir dir;
    rz_context* context = rz_context_new();
    ASSERT_NE(context, nullptr);
    Bytes rgb;
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 11; x++)
            for (int p = 0; p < 3; p++) rgb.push_back(PatternValue(p, x, y));
    rz_image* image = rz_image_from_pixels(context, 11, 6, 3, rgb.data(), 33);
    ASSERT_NE(image, nullptr);
    const std::string lossless = dir.Path("lossless.webp"), lossy = dir.Path("lossy.webp");
    rz_set_lossless(context, 1);
    ASSERT_EQ(rz_save(context, image, lossless.c_str()), 1);
    rz_set_lossless(context, 0);
    ASSERT_EQ(rz_save(context, image, lossy.c_str()), 1);
    rz_image_free(image);
    EXPECT_EQ(ChunksOf(ReadFileBytes(lossless))[0].code, "VP8L");
    EXPECT_EQ(ChunksOf(ReadFileBytes(lossy))[0].code, "VP8 ");
    rz_image* back = rz_load(context, lossless.c_str(), 0, 0);
    ASSERT_NE(back, nullptr);
    Bytes pixels(rgb.size());
    ASSERT_EQ(rz_image_copy_pixels(back, pixels.data(), 33), 1);
    EXPECT_EQ(pixels, rgb);
    rz_image_free(back);
    rz_context_free(context);
}

}  // namespace
