// labels: unit;formats
// PNG reader and writer: every colour type, bit depth and interlacing decoded as libspng's own
// 8-bit output and Pillow show it, the image kinds and alpha they load as, lossless round trips
// of every output kind, the palette and tRNS the writer makes, metadata kept and written back,
// and hostile files: huge claims, inflation bombs under a small budget, CRC errors, truncation,
// chunks out of order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <spng.h>

#include "formats/image_file.h"
#include "formats/png.h"
#include "formats/png_internal.h"
#include "image/memory_budget.h"
#include "image/metadata.h"
#include "image/pixel_rows.h"
#include "png_fixtures.h"
#include "test_support.h"

namespace {

// ---- Fixtures ----------------------------------------------------------------------------------

// A sample at the depth that differs in every channel, row and column, and reaches both ends
// of the range; 16-bit samples vary in their low byte too.
unsigned Sample(int x, int y, int c, int depth)
{
    const unsigned v = static_cast<unsigned>(x * 37 + y * 101 + c * 59 + 13);
    if (depth == 16) return (v * 2531u + static_cast<unsigned>(x) * 255u) & 0xFFFF;
    return v & ((1u << depth) - 1);
}

constexpr int GRAY = 0, RGB = 2, PALETTE = 3, GRAY_ALPHA = 4, RGBA = 6;

struct DecodeCase {
    const char* name;
    int colorType;
    int depth;
    bool trns;       // a tRNS chunk: palette opacities, or a colour key of the pixel at (1, 0)
};

const DecodeCase kDecodeCases[] = {
    {"gray1", GRAY, 1, false},      {"gray2", GRAY, 2, false},        {"gray4", GRAY, 4, false},
    {"gray8", GRAY, 8, false},      {"gray16", GRAY, 16, false},      {"gray1_key", GRAY, 1, true},
    {"gray4_key", GRAY, 4, true},   {"gray8_key", GRAY, 8, true},     {"gray16_key", GRAY, 16, true},
    {"gray_alpha8", GRAY_ALPHA, 8, false}, {"gray_alpha16", GRAY_ALPHA, 16, false},
    {"rgb8", RGB, 8, false},        {"rgb16", RGB, 16, false},        {"rgb8_key", RGB, 8, true},
    {"rgb16_key", RGB, 16, true},   {"rgba8", RGBA, 8, false},        {"rgba16", RGBA, 16, false},
    {"palette1", PALETTE, 1, false}, {"palette2", PALETTE, 2, false}, {"palette4", PALETTE, 4, false},
    {"palette8", PALETTE, 8, false}, {"palette2_trns", PALETTE, 2, true}, {"palette8_trns", PALETTE, 8, true},
};

// The palette's entries: as many as the depth indexes, at most 200; tRNS covers fewer than that.
int PaletteEntries(int depth) { return depth == 8 ? 200 : 1 << depth; }

PngBytes DecodeFixture(const DecodeCase& c, int width, int height, int interlace)
{
    const int depth = c.depth;
    const int entries = PaletteEntries(depth);
    PngSampleFn sample = [=](int x, int y, int ch) {
        const unsigned v = Sample(x, y, ch, depth);
        return c.colorType == PALETTE ? v % static_cast<unsigned>(entries) : v;
    };
    std::vector<PngBytes> chunks;
    if (c.colorType == PALETTE) {
        PngBytes plte;
        for (int i = 0; i < entries; i++) {
            plte.push_back(static_cast<uint8_t>(i * 7 + 1));
            plte.push_back(static_cast<uint8_t>(255 - i * 3));
            plte.push_back(static_cast<uint8_t>(i * 13 + 5));
        }
        chunks.push_back(PngChunk("PLTE", plte));
    }
    if (c.trns) {
        PngBytes trns;
        if (c.colorType == PALETTE) {
            for (int i = 0; i < entries - 1; i++) trns.push_back(static_cast<uint8_t>(i * 61 + 3));
        } else {
            for (int ch = 0; ch < (c.colorType == RGB ? 3 : 1); ch++) {
                trns.push_back(static_cast<uint8_t>(sample(1, 0, ch) >> 8));
                trns.push_back(static_cast<uint8_t>(sample(1, 0, ch)));
            }
        }
        chunks.push_back(PngChunk("tRNS", trns));
    }
    return PngFile(width, height, depth, c.colorType, interlace, sample, chunks);
}

// What libspng itself decodes: 8-bit RGBA with tRNS applied.
Bytes LibspngRGBA(const PngBytes& file, int* width, int* height)
{
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    spng_ihdr ihdr;
    size_t bytes = 0;
    Bytes out;
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes) == 0) {
        out.resize(bytes);
        if (spng_decode_image(ctx, out.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) out.clear();
        *width = static_cast<int>(ihdr.width);
        *height = static_cast<int>(ihdr.height);
    }
    spng_ctx_free(ctx);
    return out;
}

// The image as 8-bit RGBA (opaque where it has no alpha), top row first.
Bytes ImageRGBA(const Image& image)
{
    Bytes out(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    for (int32_t y = 0; y < image.height; y++)
        JoinRow(image, y, PIXELS_RGBA, out.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4);
    return out;
}

int LoadBytes(PngBytes bytes, Image* image, Job* job = TestJob())
{
    FILE* file = OpenBytes(&bytes);
    if (!file) {
        ADD_FAILURE() << "fmemopen failed";
        return 0;
    }
    const int ok = ReadImageStream(job, file, image, ReadPNGFile, nullptr);
    fclose(file);
    return ok;
}

Bytes SaveBytes(const Image& image, Job* job = TestJob())
{
    FILE* file = OpenScratchFile();
    if (!file) {
        ADD_FAILURE() << "no scratch file";
        return {};
    }
    const int ok = WritePNGFile(job, file, image);
    Bytes bytes = CloseScratchFile(file);
    if (!ok) bytes.clear();
    return bytes;
}

#ifndef _WIN32
// Pillow's decoding of the file as 8-bit RGBA: convert("RGBA"), except for 16-bit gray, which
// Pillow holds as 16-bit integers: their high byte, with tRNS as a colour key of 16-bit values.
// Empty when Python or Pillow is missing.
Bytes PillowRGBA(const std::string& path)
{
    static const char* const script =
        "import sys\n"
        "import numpy as np\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "if im.mode.startswith('I'):\n"
        "    a = np.array(im).astype(np.uint32)\n"
        "    g = (a >> 8).astype(np.uint8)\n"
        "    t = im.info.get('transparency')\n"
        "    al = np.full(g.shape, 255, np.uint8) if t is None else np.where(a == t, 0, 255).astype(np.uint8)\n"
        "    out = np.stack([g, g, g, al], axis=-1)\n"
        "else:\n"
        "    out = np.array(im.convert('RGBA'))\n"
        "sys.stdout.buffer.write(out.tobytes())\n";
    const std::string scriptPath = path + ".py", outPath = path + ".rgba";
    FILE* f = fopen(scriptPath.c_str(), "w");
    if (!f) return {};
    fputs(script, f);
    fclose(f);
    const std::string command = "/usr/bin/python3 " + scriptPath + " " + path + " > " + outPath + " 2>/dev/null";
    if (system(command.c_str()) != 0) return {};
    return ReadFileBytes(outPath);
}
#endif

// ---- Decoding ----------------------------------------------------------------------------------

struct DecodeRow {
    DecodeCase c;
    int interlace;
    std::string name;
};

std::vector<DecodeRow> DecodeRows()
{
    std::vector<DecodeRow> rows;
    for (const DecodeCase& c : kDecodeCases)
        for (int interlace = 0; interlace < 2; interlace++)
            rows.push_back({c, interlace, std::string(c.name) + (interlace ? "_adam7" : "")});
    return rows;
}

void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

class PngDecode : public testing::TestWithParam<DecodeRow> {};

// 13 x 11 gives every Adam7 pass pixels, and rows of 1, 2 and 4-bit samples that end inside a
// byte; 1 x 1 leaves most passes empty.
TEST_P(PngDecode, EqualsLibspngAndPillow)
{
    const DecodeRow& row = GetParam();
    const DecodeCase& c = row.c;
    for (const int side : {1, 13}) {
        const int width = side, height = side == 1 ? 1 : 11;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const PngBytes file = DecodeFixture(c, width, height, row.interlace);
        OwnedImage image;
        ASSERT_TRUE(LoadBytes(file, image.get()));
        const int32_t kind = c.colorType == PALETTE ? IMAGE_PALETTE
                             : c.colorType == GRAY || c.colorType == GRAY_ALPHA ? IMAGE_GRAY : IMAGE_RGB;
        EXPECT_EQ(image->kind, kind);
        EXPECT_EQ(image->width, width);
        EXPECT_EQ(image->height, height);
        EXPECT_EQ(ImageHasAlpha(*image) != 0, c.trns || c.colorType == GRAY_ALPHA || c.colorType == RGBA);
        const Bytes ours = ImageRGBA(*image);
        int w = 0, h = 0;
        EXPECT_EQ(ours, LibspngRGBA(file, &w, &h));
#ifndef _WIN32
        TempDir dir;
        WriteFileBytes(dir.Path("f.png"), file);
        const Bytes pillow = PillowRGBA(dir.Path("f.png"));
        if (pillow.empty()) continue;   // no Pillow here
        // Pillow compares a low-depth gray key against levels it has already scaled: it misses
        // the key, which libspng and we apply to the stored samples.
        if (c.colorType == GRAY && c.trns && c.depth < 8) continue;
        // Pillow also compares a 16-bit RGB key against the 8-bit colours it keeps.
        if (c.colorType == RGB && c.trns && c.depth == 16) continue;
        EXPECT_EQ(ours, pillow);
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PngDecode, testing::ValuesIn(DecodeRows()), RowName<DecodeRow>);

// Indices past the palette's end show black and opaque, as libspng's own 8-bit output shows
// them (Pillow pads the palette with a gray ramp instead).
TEST(PngPalette, IndicesPastTheEndAreBlackAndOpaque)
{
    PngBytes plte = {10, 20, 30, 40, 50, 60};
    const PngBytes file = PngFile(3, 1, 8, PALETTE, 0, [](int x, int, int) { return x == 0 ? 1u : x == 1 ? 2u : 255u; },
                                  {PngChunk("PLTE", plte), PngChunk("tRNS", {128})});
    OwnedImage image;
    ASSERT_TRUE(LoadBytes(file, image.get()));
    EXPECT_EQ(ImageRGBA(*image), Bytes({40, 50, 60, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    int width = 0, height = 0;
    EXPECT_EQ(ImageRGBA(*image), LibspngRGBA(file, &width, &height));
    EXPECT_EQ(image->paletteAlpha[0], 128);
}

// ---- Writing -----------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    int32_t kind;
    bool alpha;
    int colorType;   // what the file holds
};

const WriteCase kWriteCases[] = {
    {"rgb", IMAGE_RGB, false, RGB},          {"rgba", IMAGE_RGB, true, RGBA},
    {"gray", IMAGE_GRAY, false, GRAY},       {"gray_alpha", IMAGE_GRAY, true, GRAY_ALPHA},
    {"palette", IMAGE_PALETTE, false, PALETTE}, {"palette_alpha", IMAGE_PALETTE, true, PALETTE},
};

// An image of the kind with the test pattern; with alpha, a pattern of opacities (palette:
// entries 0 to 9 translucent).
Image MakeWriteImage(const WriteCase& c, int width, int height)
{
    Image image = MakeImage(width, height, c.kind, PatternValue);
    if (!c.alpha) return image;
    Image withAlpha = {};
    if (!AllocImageAlpha(TestBudget(), &withAlpha, width, height, c.kind)) {
        ADD_FAILURE() << "no alpha";
        return image;
    }
    for (int k = 0; k < PlaneCount(c.kind); k++)
        memcpy(ImagePlane(withAlpha, k), ImagePlane(image, k), static_cast<size_t>(width) * height);
    if (c.kind == IMAGE_PALETTE) {
        memcpy(withAlpha.palette, image.palette, IMAGE_PALETTE_BYTES);
        for (int i = 0; i < 10; i++) withAlpha.paletteAlpha[i] = static_cast<uint8_t>(i * 25);
    } else {
        for (size_t i = 0; i < static_cast<size_t>(width) * height; i++)
            withAlpha.alpha[i] = static_cast<uint8_t>(i * 89 + 7);
    }
    withAlpha.loaded = IMG_OK;
    FreeImage(&image);
    return withAlpha;
}

void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

class PngWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(PngWrite, RoundTripsWithoutLoss)
{
    const WriteCase& c = GetParam();
    for (const int width : {1, 5, 300}) {
        OwnedImage image(MakeWriteImage(c, width, 3));
        const Bytes file = SaveBytes(*image);
        ASSERT_GT(file.size(), 33u);
        EXPECT_EQ(file[24], 8) << "8 bits per sample";
        EXPECT_EQ(file[25], c.colorType);
        OwnedImage back;
        ASSERT_TRUE(LoadBytes(file, back.get()));
        EXPECT_EQ(back->kind, c.kind);
        EXPECT_EQ(ImageHasAlpha(*back) != 0, c.alpha);
        for (int k = 0; k < PlaneCount(c.kind); k++) EXPECT_EQ(PlaneBytesOf(*back, k), PlaneBytesOf(*image, k));
        EXPECT_EQ(ImageRGBA(*back), ImageRGBA(*image));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PngWrite, testing::ValuesIn(kWriteCases), RowName<WriteCase>);

// The length of a chunk of the file, or -1 when it has none.
long ChunkLength(const Bytes& file, const char* type)
{
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
        if (memcmp(&file[at + 4], type, 4) == 0) return static_cast<long>(length);
        at += size_t{length} + 12;
    }
    return -1;
}

// PLTE holds the entries up to the highest index used; tRNS stops after the last translucent
// entry, and is left out when every entry used is opaque.
TEST(PngWritePalette, TrimsPaletteAndOpacities)
{
    OwnedImage image(MakeImage(4, 1, IMAGE_PALETTE, [](int, int x, int) { return static_cast<uint8_t>(x * 2); }));
    EXPECT_EQ(ChunkLength(SaveBytes(*image), "PLTE"), 7 * 3);
    EXPECT_EQ(ChunkLength(SaveBytes(*image), "tRNS"), -1);
    OwnedImage translucent;
    ASSERT_TRUE(AllocImageAlpha(TestBudget(), translucent.get(), 4, 1, IMAGE_PALETTE));
    for (int x = 0; x < 4; x++) translucent->plane0[x] = static_cast<uint8_t>(x * 2);
    translucent->paletteAlpha[3] = 0;
    translucent->paletteAlpha[200] = 0;   // not used: not written
    translucent->loaded = IMG_OK;
    const Bytes file = SaveBytes(*translucent);
    EXPECT_EQ(ChunkLength(file, "tRNS"), 4);
    translucent->paletteAlpha[3] = 255;
    EXPECT_EQ(ChunkLength(SaveBytes(*translucent), "tRNS"), -1);
}

// ---- Metadata ----------------------------------------------------------------------------------

PngBytes ICCPChunk(const Bytes& profile)
{
    PngBytes data = {'i', 'c', 'c', 0, 0};
    const PngBytes packed = PngDeflate(profile);
    data.insert(data.end(), packed.begin(), packed.end());
    return PngChunk("iCCP", data);
}

// A little-endian TIFF structure with one IFD0 entry: the orientation; padded to `bytes`.
Bytes TiffOrientation(int orientation, size_t bytes = 26)
{
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
               static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
    b.resize(bytes < b.size() ? b.size() : bytes, 0);
    return b;
}

TEST(PngMetadata, KeepsProfileAndExifAndWritesThemBack)
{
    Bytes profile;
    for (int i = 0; i < 3000; i++) profile.push_back(static_cast<uint8_t>(i * 7 / 3));
    const Bytes tiff = TiffOrientation(6);
    const PngBytes file = PngFile(3, 2, 8, RGB, 0, [](int x, int y, int c) { return Sample(x, y, c, 8); },
                                  {ICCPChunk(profile)}, {PngChunk("eXIf", tiff)});
    Metadata kept = {};
    Job job = *TestJob();
    job.metadata = &kept;
    OwnedImage image;
    ASSERT_TRUE(LoadBytes(file, image.get(), &job));
    ASSERT_EQ(Bytes(kept.icc, kept.icc + kept.iccBytes), profile);
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    PutBytes(&exif, tiff);
    ASSERT_EQ(Bytes(kept.exif, kept.exif + kept.exifBytes), exif);

    const Bytes saved = SaveBytes(*image, &job);
    Metadata again = {};
    job.metadata = &again;
    OwnedImage back;
    ASSERT_TRUE(LoadBytes(saved, back.get(), &job));
    EXPECT_EQ(Bytes(again.icc, again.icc + again.iccBytes), profile);
    EXPECT_EQ(Bytes(again.exif, again.exif + again.exifBytes), exif);
    FreeMetadata(&again);
    FreeMetadata(&kept);

    OwnedImage plain;   // a job that keeps no metadata reads none and writes none
    ASSERT_TRUE(LoadBytes(file, plain.get()));
    EXPECT_EQ(ChunkLength(SaveBytes(*plain), "iCCP"), -1);
    EXPECT_EQ(ChunkLength(SaveBytes(*plain), "eXIf"), -1);
}

// An EXIF block larger than the JPEG marker that may carry it is dropped with a warning; the
// picture loads.
TEST(PngMetadata, DropsAnOversizedExifBlock)
{
    const PngBytes file = PngFile(3, 2, 8, GRAY, 0, [](int x, int y, int) { return Sample(x, y, 0, 8); }, {},
                                  {PngChunk("eXIf", TiffOrientation(6, METADATA_MAX_EXIF_BYTES))});
    Metadata kept = {};
    Job job = *TestJob();
    job.metadata = &kept;
    std::vector<std::string> warnings;
    job.warning = [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); };
    job.warningUser = &warnings;
    OwnedImage image;
    EXPECT_TRUE(LoadBytes(file, image.get(), &job));
    EXPECT_EQ(kept.exif, nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("EXIF block ignored"), std::string::npos) << warnings[0];
    FreeMetadata(&kept);
}

// ---- Hostile files -----------------------------------------------------------------------------

PngBytes GoodFile()
{
    return PngFile(5, 3, 8, PALETTE, 0, [](int x, int y, int) { return static_cast<unsigned>(x + y) % 3; },
                   {PngChunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}), PngChunk("tEXt", {'a', 0, 'b'})});
}

// Where each chunk of the file starts.
size_t ChunkAt(const PngBytes& file, const char* type)
{
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
        if (memcmp(&file[at + 4], type, 4) == 0) return at;
        at += size_t{length} + 12;
    }
    ADD_FAILURE() << "no " << type;
    return 0;
}

// The file with the last byte of a chunk's CRC changed.
PngBytes BadCRC(PngBytes file, const char* type)
{
    const size_t at = ChunkAt(file, type);
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
    file[at + 8 + length + 3] ^= 0x01;
    return file;
}

// The file with a chunk moved to just before IEND.
PngBytes MovedToEnd(PngBytes file, const char* type)
{
    const size_t at = ChunkAt(file, type);
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
    const PngBytes chunk(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + length + 12));
    file.erase(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + length + 12));
    file.insert(file.end() - 12, chunk.begin(), chunk.end());
    return file;
}

struct HostileCase {
    const char* name;
    PngBytes file;
    bool loads;
};

std::vector<HostileCase> HostileCases()
{
    PngBytes twoHeaders = GoodFile();
    const PngBytes ihdr = PngIHDR(5, 3, 8, PALETTE, 0);
    twoHeaders.insert(twoHeaders.begin() + 33, ihdr.begin(), ihdr.end());
    PngBytes noIend = GoodFile();
    noIend.resize(noIend.size() - 12);
    return {
        {"good", GoodFile(), true},
        {"crc_ihdr", BadCRC(GoodFile(), "IHDR"), false},
        {"crc_plte", BadCRC(GoodFile(), "PLTE"), false},
        {"crc_idat", BadCRC(GoodFile(), "IDAT"), false},
        {"crc_iend", BadCRC(GoodFile(), "IEND"), false},
        {"crc_text_tolerated", BadCRC(GoodFile(), "tEXt"), true},
        {"plte_after_idat", MovedToEnd(GoodFile(), "PLTE"), false},
        {"idat_after_text", MovedToEnd(GoodFile(), "IDAT"), true},   // tEXt may stand anywhere
        {"two_headers", twoHeaders, false},
        {"no_iend", noIend, false},
        {"gray_with_plte_ignored", PngFile(2, 2, 8, GRAY, 0, [](int, int, int) { return 7u; }, {PngChunk("PLTE", {1, 2, 3})}), true},
        {"palette_without_plte", PngFile(2, 2, 8, PALETTE, 0, [](int, int, int) { return 0u; }), false},
    };
}

TEST(PngHostile, DamagedStructureFailsCleanly)
{
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        const uint64_t before = MemoryTaken(TestBudget());
        OwnedImage image;
        EXPECT_EQ(LoadBytes(c.file, image.get()) != 0, c.loads);
        if (!c.loads) {
            EXPECT_EQ(image->allocated, 0);
        }
        FreeImage(image.get());
        EXPECT_EQ(MemoryTaken(TestBudget()), before);
    }
}

// Every cut of a valid file fails (the file must reach IEND), and damaged bytes either load or
// fail with the record freed; the sanitizers watch for the rest.
TEST(PngHostile, TruncationAndDamage)
{
    const PngBytes good = DecodeFixture(kDecodeCases[21], 13, 11, 1);   // palette, tRNS, Adam7
    for (size_t cut = 0; cut < good.size(); cut++) {
        OwnedImage image;
        EXPECT_FALSE(LoadBytes(PngBytes(good.begin(), good.begin() + static_cast<long>(cut)), image.get())) << cut;
        EXPECT_EQ(image->allocated, 0);
    }
    ForEachDamagedCopy(good, [](const Bytes& damaged, const std::string& what) {
        OwnedImage image;
        if (!LoadBytes(damaged, image.get())) {
            EXPECT_EQ(image->allocated, 0) << what;
        }
    });
}

// A 70-byte file that claims 1,000,000 x 1,000,000 fails at once, taking nothing; an IDAT
// that inflates far past the budget fails within it; so does an iCCP bomb.
TEST(PngHostile, HugeClaimsAndBombsStayWithinTheBudget)
{
    const PngBytes claim = PngClaimingSize(1000000, 1000000);
    EXPECT_LE(claim.size(), 80u);
    MemoryBudget small;
    InitMemoryBudget(&small, uint64_t{64} << 20, nullptr);
    Job job = *TestJob();
    job.budget = &small;
    OwnedImage image;
    EXPECT_FALSE(LoadBytes(claim, image.get(), &job));
    EXPECT_FALSE(LoadBytes(PngClaimingSize(0x7FFFFFFF, 0x7FFFFFFF), image.get(), &job));

    // 40000 x 40000 gray zeros, 1.6 GB of rows (the first 64 MiB of them in the file, which
    // is as far as the zeros are made): refused by the budget before any row is read. Then
    // 16 x 16 whose data goes on inflating to 1 GiB past its rows.
    const PngBytes bomb = PngZeroBomb(40000, 40000, uint64_t{64} << 20);
    EXPECT_LT(bomb.size(), 1u << 20);
    EXPECT_FALSE(LoadBytes(bomb, image.get(), &job));
    EXPECT_EQ(MemoryTaken(&small), 0u);
    const PngBytes tail = PngZeroBomb(16, 16, uint64_t{1} << 30);
    const int tailLoads = LoadBytes(tail, image.get(), &job);
    if (tailLoads) {
        Bytes black;
        for (int i = 0; i < 16 * 16; i++) PutBytes(&black, {0, 0, 0, 255});
        EXPECT_EQ(ImageRGBA(*image), black);
    }
    FreeImage(image.get());
    EXPECT_EQ(MemoryTaken(&small), 0u);

    // A profile of 64 MiB of zeros in a few hundred kilobytes: the library stops inflating at
    // its limit; the load fails or goes on without the profile, and nothing stays taken.
    Metadata kept = {};
    job.metadata = &kept;
    const PngBytes profileBomb = PngFile(2, 2, 8, GRAY, 0, [](int, int, int) { return 1u; },
                                         {ICCPChunk(Bytes(size_t{64} << 20, 0))});
    const int ok = LoadBytes(profileBomb, image.get(), &job);
    EXPECT_EQ(kept.icc, nullptr);
    if (ok) {
        EXPECT_EQ(image->width, 2);
    }
    FreeImage(image.get());
    FreeMetadata(&kept);
    EXPECT_EQ(MemoryTaken(&small), 0u);
}

// Progress rises row by row through a load.
TEST(PngProgress, ReportsEveryRow)
{
    const PngBytes file = DecodeFixture(kDecodeCases[11], 13, 50, 0);
    ProgressLog log;
    OwnedImage image;
    ASSERT_TRUE(LoadBytes(file, image.get()));
    ASSERT_GE(log.values().size(), 50u);
    for (size_t i = 1; i < log.values().size(); i++) EXPECT_GE(log.values()[i], log.values()[i - 1]);
}

}   // namespace

namespace {

// A sink that asks the job to stop at its third report.
int StopAtThird(void* user, int /*stage*/, int /*percent*/)
{
    return ++*static_cast<int*>(user) >= 3;
}

// A job asked to stop while rows stream fails its load (the record freed) and its save.
TEST(PngProgress, StopsWhenAsked)
{
    const PngBytes file = DecodeFixture(kDecodeCases[15], 13, 20, 1);   // RGBA, Adam7
    int reports = 0;
    Job job = *TestJob();
    job.progress = StopAtThird;
    job.progressUser = &reports;
    OwnedImage image;
    EXPECT_FALSE(LoadBytes(file, image.get(), &job));
    EXPECT_EQ(image->allocated, 0);
    EXPECT_EQ(reports, 3);

    OwnedImage loaded;
    ASSERT_TRUE(LoadBytes(file, loaded.get()));
    reports = 0;
    job.stopped = 0;
    FILE* out = OpenScratchFile();
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(WritePNGFile(&job, out, *loaded));
    CloseScratchFile(out);
    EXPECT_EQ(reports, 3);
}

}   // namespace
