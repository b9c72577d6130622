// labels: slow;formats
// Every reader on damaged input: small valid files of each format, cut at every length and
// with each byte set to 0x00 and 0xFF and each bit flipped, read by the readers' workers
// from memory through the stream owner. Each copy loads (IMG_OK, a whole image of the
// reader's kind) or fails (0, the record freed by the owner); the sanitizer build turns any read past a buffer, leak or undefined
// operation into a failure. Afterwards the valid file still loads, so no failure leaves state
// behind (the JPEG library's error record is shared by every call).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "formats/bmp_internal.h"
#include "formats/format_table.h"
#include "formats/image_file.h"
#include "formats/jpeg.h"
#include "formats/jpeg_internal.h"
#include "formats/pcx_internal.h"
#include "formats/raw_internal.h"
#include "formats/tga_internal.h"
#include "formats/tiff_internal.h"
#include "test_support.h"

namespace {

const RAWReadOptions RAW_COLOR_FROM_FOOTER = {0, 0, RAW_COLOR_PLANES, nullptr};
const RAWReadOptions RAW_GRAY_FROM_FOOTER = {0, 0, RAW_GRAY_PLANES, nullptr};

// As the format table reads a RAW name: colour first, then gray on the same record, which
// the owner has freed after the colour reader failed.
int ReadRAW(Job* job, FILE* file, Image* image, const void*)
{
    if (ReadImageStream(job, file, image, ReadRAWFile, &RAW_COLOR_FROM_FOOTER)) return IMG_OK;
    rewind(file);
    return ReadRAWFile(job, file, image, &RAW_GRAY_FROM_FOOTER);
}

// A file written by our own writer for a 5 x 3 image of the kind, through the format table.
Bytes Written(const char* name, int32_t kind)
{
    TempDir dir;
    OwnedImage image(MakeImage(5, 3, kind, PatternValue));
    const std::string path = dir.Path(name);
    const int ok = SaveImage(TestJob(), path.c_str(), *image);
    return ok ? ReadFileBytes(path) : Bytes();
}

Bytes WrittenJPEG(int32_t kind, int32_t size, int quality)
{
    TempDir dir;
    OwnedImage image(MakeImage(size, size, kind, PatternValue));
    const std::string path = dir.Path("tiny.jpg");
    const int ok = SaveJPEG(TestJob(), path.c_str(), *image, quality);
    return ok ? ReadFileBytes(path) : Bytes();
}

// 3 x 2 pixels after an image ID of two bytes and a colour map of two 16-bit entries, rows
// bottom first: the reader skips both and honours the row order.
Bytes TGAWithIdAndMap()
{
    Bytes b = {2, 1, 2};
    PutLE16(&b, 0);
    PutLE16(&b, 2);
    b.push_back(16);
    PutLE32(&b, 0);
    PutLE16(&b, 3);
    PutLE16(&b, 2);
    PutBytes(&b, {24, 0});
    PutBytes(&b, {1, 2, 3, 4, 5, 6});
    for (int i = 0; i < 18; i++) b.push_back(static_cast<uint8_t>(10 * i + 7));
    return b;
}

void PutTIF16(Bytes* b, bool little, uint32_t value) { little ? PutLE16(b, value) : PutBE16(b, value); }
void PutTIF32(Bytes* b, bool little, uint32_t value) { little ? PutLE32(b, value) : PutBE32(b, value); }

// A 3 x 2 file in the given byte order. With twoStrips, one row per strip, stored last row
// first; otherwise one strip.
Bytes TIFPicture(bool little, bool twoStrips)
{
    const uint32_t entryCount = twoStrips ? 5 : 4;
    const uint32_t tail = 8 + 2 + 12 * entryCount + 4;
    Bytes b;
    PutText(&b, little ? "II" : "MM");
    PutTIF16(&b, little, 42);
    PutTIF32(&b, little, 8);
    PutTIF16(&b, little, entryCount);
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t first, uint32_t second) {
        PutTIF16(&b, little, tag);
        PutTIF16(&b, little, type);
        PutTIF32(&b, little, count);
        PutTIF16(&b, little, first);    // SHORT values stand in the field's first bytes
        PutTIF16(&b, little, second);
    };
    entry(256, 3, 1, 3, 0);
    entry(257, 3, 1, 2, 0);
    PutTIF16(&b, little, 258);   // three SHORTs do not fit: the field is their offset
    PutTIF16(&b, little, 3);
    PutTIF32(&b, little, 3);
    PutTIF32(&b, little, tail);
    if (twoStrips) {
        entry(273, 3, 2, tail + 6 + 9, tail + 6);   // row 0 is stored after row 1
        entry(278, 3, 1, 1, 0);
    } else {
        entry(273, 3, 1, tail + 6, 0);
    }
    PutTIF32(&b, little, 0);
    for (int i = 0; i < 3; i++) PutTIF16(&b, little, 8);
    for (int i = 0; i < 18; i++) b.push_back(static_cast<uint8_t>(13 * i + 1));
    return b;
}

// A loaded TGA image has the size its header gives.
void ExpectTGAHeaderSize(const Bytes& file, const Image& image)
{
    ASSERT_GE(file.size(), 17u);   // the depth byte must have been there
    EXPECT_EQ(image.width, file[12] | file[13] << 8);
    EXPECT_EQ(image.height, file[14] | file[15] << 8);
}

struct DamageCase {
    const char* name;
    Bytes (*valid)();
    StreamReader read;
    int32_t kind;   // the kind every loaded image has; 0: any (BMP's depth byte, RAW's size)
    void (*checkLoaded)(const Bytes& file, const Image& image);   // more checks, or null
};

const DamageCase kDamageCases[] = {
    {"bmp_24bit", [] { return Written("rgb.bmp", IMAGE_RGB); }, ReadBMPFile, 0, nullptr},
    {"bmp_8bit_gray", [] { return Written("gray.bmp", IMAGE_GRAY); }, ReadBMPFile, 0, nullptr},
    {"bmp_8bit_palette", [] { return Written("pal.bmp", IMAGE_PALETTE); }, ReadBMPFile, 0, nullptr},
    {"pcx_from_rgb", [] { return Written("rgb.pcx", IMAGE_RGB); }, ReadPCXFile, IMAGE_PALETTE, nullptr},
    {"pcx_palette", [] { return Written("pal.pcx", IMAGE_PALETTE); }, ReadPCXFile, IMAGE_PALETTE, nullptr},
    {"tga_ours", [] { return Written("rgb.tga", IMAGE_RGB); }, ReadTGAFile, IMAGE_RGB, ExpectTGAHeaderSize},
    {"tga_id_map_bottom_up", TGAWithIdAndMap, ReadTGAFile, IMAGE_RGB, ExpectTGAHeaderSize},
    {"tif_ours", [] { return Written("rgb.tif", IMAGE_RGB); }, ReadTIFFile, IMAGE_RGB, nullptr},
    {"tif_big_endian", [] { return TIFPicture(false, false); }, ReadTIFFile, IMAGE_RGB, nullptr},
    {"tif_two_strips_reversed", [] { return TIFPicture(true, true); }, ReadTIFFile, IMAGE_RGB, nullptr},
    {"jpeg_rgb_5x3", [] { return Written("rgb.jpg", IMAGE_RGB); }, ReadJPEGFile, IMAGE_RGB, nullptr},
    {"jpeg_rgb_8x8_q50", [] { return WrittenJPEG(IMAGE_RGB, 8, 50); }, ReadJPEGFile, IMAGE_RGB, nullptr},
    {"jpeg_gray_8x8_q50", [] { return WrittenJPEG(IMAGE_GRAY, 8, 50); }, ReadJPEGFile, IMAGE_GRAY, nullptr},
    {"raw_color", [] { return Written("rgb.raw", IMAGE_RGB); }, ReadRAW, 0, nullptr},
    {"raw_gray", [] { return Written("gray.raw", IMAGE_GRAY); }, ReadRAW, 0, nullptr},
};

// Shows a row by its name in test output.
void PrintTo(const DamageCase& row, std::ostream* os) { *os << row.name; }

// Reads the bytes through the owner and the worker from a memory stream into the caller's
// record; the reader's result.
int ReadFromMemory(const DamageCase& c, Bytes bytes, Image* image)
{
    FILE* file = OpenBytes(&bytes);
    if (!file) {
        ADD_FAILURE() << "fmemopen failed";
        return 0;
    }
    const int ok = ReadImageStream(TestJob(), file, image, c.read, nullptr);
    fclose(file);
    return ok;
}

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, EveryCopyLoadsWholeOrFailsWithNothingAllocated)
{
    const DamageCase& c = GetParam();
    const Bytes valid = c.valid();
    ASSERT_FALSE(valid.empty());
    int loads = 0, refusals = 0;
    testing::internal::CaptureStderr();   // the JPEG library's warnings
    ForEachDamagedCopy(valid, [&](const Bytes& damaged, const std::string& what) {
        OwnedImage got;
        const int ok = ReadFromMemory(c, damaged, got.get());
        if (ok) {
            loads++;
            EXPECT_EQ(ok, IMG_OK) << what;
            EXPECT_TRUE(got->loaded) << what;
            EXPECT_GT(got->width, 0) << what;
            EXPECT_GT(got->height, 0) << what;
            EXPECT_NE(got->plane0, nullptr) << what;
            if (c.kind) {
                EXPECT_EQ(got->kind, c.kind) << what;
            } else {
                EXPECT_TRUE(got->kind == IMAGE_RGB || got->kind == IMAGE_PALETTE ||
                            got->kind == IMAGE_GRAY) << what;
            }
            EXPECT_TRUE(got->kind != IMAGE_PALETTE || got->palette) << what;
            if (c.checkLoaded) {
                SCOPED_TRACE(what);
                c.checkLoaded(damaged, *got);
            }
        } else {
            refusals++;
            EXPECT_EQ(got->allocated, 0) << what;
            EXPECT_EQ(got->plane0, nullptr) << what;
        }
    });
    testing::internal::GetCapturedStderr();
    EXPECT_GT(loads, 0);
    EXPECT_GT(refusals, 0);

    OwnedImage again;
    EXPECT_EQ(ReadFromMemory(c, valid, again.get()), IMG_OK);
    if (c.kind) {
        EXPECT_EQ(again->kind, c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Damage, testing::ValuesIn(kDamageCases), RowName<DamageCase>);

}  // namespace
