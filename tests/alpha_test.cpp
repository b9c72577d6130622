// labels: unit;stretch
// Images with opacities: resampling on premultiplied values under every method (no colour from
// under clear pixels, no precision lost at low opacities, today's bytes where everything is
// opaque), orientation, writers without opacities laying the image over white, and the
// library's pixels with opacities.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "image/memory_budget.h"
#include "image/pixel_rows.h"
#include "library/context.h"
#include "rezomat.h"
#include "stretch/orient.h"
#include "stretch/stretch.h"
#include "test_support.h"

namespace {

typedef std::function<uint8_t(int plane, int x, int y)> PlaneValue;

// One plane of a record as a gray record of its own.
Image PlaneAlone(const Image& image, int k)
{
    const uint8_t* plane = ImagePlane(image, k);
    return MakePicture(image.width, image.height, IMAGE_GRAY, false,
                   [&](int, int x, int y) { return plane[static_cast<size_t>(y) * image.width + x]; });
}

Image Stretched(const Image& source, int32_t width, int32_t height, int method)
{
    Image out = {};
    EXPECT_TRUE(StretchImage(TestJob(), &out, source, width, height, method));
    return out;
}

const int kMethods[] = {STRETCH_BILINEAR, STRETCH_NEAREST, STRETCH_BICUBIC, STRETCH_PHOTO};

}   // namespace

// The parameter types of the table tests stay out of the anonymous namespace: the test
// classes that hold them do not live in it.
struct Sides { int32_t width, height; };

// Enlarged, reduced, both at once, and a source too small for the cubic taps.
struct StretchSizes { const char* name; Sides from, to; };
void PrintTo(const StretchSizes& row, std::ostream* os) { *os << row.name; }

namespace {

const StretchSizes kSizes[] = {
    {"enlarged", {24, 10}, {61, 27}},
    {"reduced", {24, 10}, {7, 4}},
    {"wider_and_lower", {24, 10}, {40, 3}},
    {"tiny_source", {3, 2}, {11, 9}},
};

// Clear on the left (red under it), a soft edge of opacities 50 to 205 (odd rows 5 more), opaque
// on the right; every pixel that shows anything is blue (gray: level 40).
uint8_t HalfClearAlpha(int x, int y, int32_t width)
{
    const int edge = width * 5 / 12;
    if (x < edge) return 0;
    if (x < edge + 4) return static_cast<uint8_t>(50 * (x - edge + 1) + 5 * (y % 2));
    return 255;
}

}   // namespace

class AlphaStretch : public testing::TestWithParam<StretchSizes> {};

// Whatever the method, a pixel that shows anything has exactly the colour of the visible
// pixels: the red under the clear half never reaches it (the premultiplied sums hold no red,
// and a uniform colour divides back exactly). A pixel that comes out clear has the colour that
// resampling the colour plane alone gives under bilinear and cubic (nothing shows it, and a
// same-size run keeps it), and 0 under the photo filter; nearest neighbour carries each pixel
// as it is. The alpha plane is the one that resampling the opacities alone gives.
TEST_P(AlphaStretch, ClearColourNeverShowsAndOpacitiesResampleAlone)
{
    const StretchSizes& s = GetParam();
    for (int32_t kind : {IMAGE_RGB, IMAGE_GRAY}) {
        const int planes = PlaneCount(kind);
        const uint8_t visible[3] = {static_cast<uint8_t>(kind == IMAGE_GRAY ? 40 : 0), 0, 255};
        const uint8_t hidden[3] = {255, 0, 0};
        OwnedImage source(MakePicture(s.from.width, s.from.height, kind, true,
                                  [&](int k, int x, int y) -> uint8_t {
                                      const uint8_t a = HalfClearAlpha(x, y, s.from.width);
                                      if (k == planes) return a;
                                      return a ? visible[k] : hidden[k];
                                  }));
        OwnedImage alphaAlone(PlaneAlone(*source, planes));
        for (int method : kMethods) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " method " << method);
            OwnedImage out(Stretched(*source, s.to.width, s.to.height, method));
            ASSERT_TRUE(ImageHasAlpha(*out));
            OwnedImage expectedAlpha(Stretched(*alphaAlone, s.to.width, s.to.height, method));
            EXPECT_EQ(PlaneBytesOf(*out, planes), PlaneBytesOf(*expectedAlpha, 0));
            std::vector<Bytes> plainColour;   // each colour plane resampled alone
            for (int k = 0; k < planes; k++) {
                OwnedImage alone(PlaneAlone(*source, k));
                OwnedImage plain(Stretched(*alone, s.to.width, s.to.height, method));
                plainColour.push_back(PlaneBytesOf(*plain, 0));
            }
            int shown = 0, clear = 0;
            for (int32_t i = 0; i < s.to.width * s.to.height; i++) {
                const uint8_t a = out->alpha[i];
                (a ? shown : clear)++;
                for (int k = 0; k < planes; k++) {
                    if (a) {
                        ASSERT_EQ(ImagePlane(*out, k)[i], visible[k]) << "pixel " << i << " plane " << k;
                    } else if (method == STRETCH_PHOTO) {
                        ASSERT_EQ(ImagePlane(*out, k)[i], 0) << "pixel " << i;
                    } else if (method != STRETCH_NEAREST) {
                        ASSERT_EQ(ImagePlane(*out, k)[i], plainColour[k][i]) << "pixel " << i << " plane " << k;
                    }
                }
            }
            EXPECT_GT(shown, 0);   // the fixture has both sides at every size
            EXPECT_GT(clear, 0);
        }
    }
}

// Opacities of 1 to 4 under a colour far from 0: an 8-bit premultiplied value would keep
// almost nothing of it (201 x 1 / 255 is 0.79), but every pixel that shows comes out exactly
// that colour.
TEST_P(AlphaStretch, LowOpacitiesKeepTheirColourExactly)
{
    const StretchSizes& s = GetParam();
    const uint8_t colour[3] = {201, 77, 3};
    OwnedImage source(MakePicture(s.from.width, s.from.height, IMAGE_RGB, true,
                              [&](int k, int x, int y) -> uint8_t {
                                  return k == 3 ? static_cast<uint8_t>((x * 3 + y) % 5) : colour[k];
                              }));
    for (int method : kMethods) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        OwnedImage out(Stretched(*source, s.to.width, s.to.height, method));
        for (int32_t i = 0; i < s.to.width * s.to.height; i++) {
            if (!out->alpha[i]) continue;
            for (int k = 0; k < 3; k++) ASSERT_EQ(ImagePlane(*out, k)[i], colour[k]) << "pixel " << i;
        }
    }
}

// Where every pixel is opaque, the colour planes come out as they do without opacities, byte
// for byte, under every method: the premultiplied sums reduce to the plain ones.
TEST_P(AlphaStretch, OpaqueImagesGiveTheBytesOfImagesWithoutOpacities)
{
    const StretchSizes& s = GetParam();
    for (int32_t kind : {IMAGE_RGB, IMAGE_GRAY}) {
        const int planes = PlaneCount(kind);
        // Sharp steps and a smooth ramp: cubic and Lanczos ring and clamp on the steps.
        const PlaneValue value = [&](int k, int x, int y) -> uint8_t {
            if (k == planes) return 255;
            return static_cast<uint8_t>(((x / 3 + y) % 2) ? 250 - 7 * k : (x * 37 + y * 11 + k * 50) % 256);
        };
        OwnedImage withAlpha(MakePicture(s.from.width, s.from.height, kind, true, value));
        OwnedImage without(MakePicture(s.from.width, s.from.height, kind, false, value));
        for (int method : kMethods) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " method " << method);
            OwnedImage a(Stretched(*withAlpha, s.to.width, s.to.height, method));
            OwnedImage b(Stretched(*without, s.to.width, s.to.height, method));
            ASSERT_FALSE(ImageHasAlpha(*b));
            for (int k = 0; k < planes; k++) EXPECT_EQ(PlaneBytesOf(*a, k), PlaneBytesOf(*b, k)) << "plane " << k;
            EXPECT_EQ(PlaneBytesOf(*a, planes), Bytes(static_cast<size_t>(s.to.width) * s.to.height, 255));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AlphaStretch, testing::ValuesIn(kSizes), RowName<StretchSizes>);

// At the same size the default kernel, cubic and nearest neighbour keep every byte, the colour
// under clear pixels included: a PNG or a lossless WebP converted without a new size loses
// nothing.
TEST(AlphaStretchSameSize, KeepsEveryByteOfEveryPlane)
{
    for (int32_t kind : {IMAGE_RGB, IMAGE_GRAY}) {
        OwnedImage source(MakePicture(23, 9, kind, true, [](int k, int x, int y) -> uint8_t {
            return static_cast<uint8_t>(k == PlaneCount(IMAGE_RGB) ? (x * 41 + y * 7) % 5 * 60 : x * 11 + y * 29 + k * 83);
        }));
        for (int method : {STRETCH_BILINEAR, STRETCH_BICUBIC, STRETCH_NEAREST}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " method " << method);
            OwnedImage out(Stretched(*source, 23, 9, method));
            for (int k = 0; k < StoredPlaneCount(*source); k++)
                EXPECT_EQ(PlaneBytesOf(*out, k), PlaneBytesOf(*source, k)) << "plane " << k;
        }
    }
}

// A palette image with opacities keeps its palette and opacities under the blending methods
// (its indices go through nearest neighbour), and under the photo method becomes RGB with an
// alpha plane: the same bytes as its RGBA expansion gives.
TEST(AlphaStretchPalette, KeepsOpacitiesOrExpandsThem)
{
    OwnedImage source(MakePicture(19, 11, IMAGE_PALETTE, true,
                              [](int, int x, int y) { return static_cast<uint8_t>((x * 13 + y * 7) % 90); }));
    OwnedImage indices(PlaneAlone(*source, 0));
    for (int method : {STRETCH_BILINEAR, STRETCH_BICUBIC}) {
        OwnedImage out(Stretched(*source, 30, 6, method));
        ASSERT_EQ(out->kind, IMAGE_PALETTE);
        ASSERT_TRUE(ImageHasAlpha(*out));
        EXPECT_EQ(Bytes(out->paletteAlpha, out->paletteAlpha + 256), Bytes(source->paletteAlpha, source->paletteAlpha + 256));
        EXPECT_EQ(Bytes(out->palette, out->palette + 768), Bytes(source->palette, source->palette + 768));
        OwnedImage nearest(Stretched(*indices, 30, 6, STRETCH_NEAREST));
        EXPECT_EQ(PlaneBytesOf(*out, 0), PlaneBytesOf(*nearest, 0));
    }
    // The expansion: each pixel's palette entry and opacity.
    const Image& p = *source;
    OwnedImage expanded(MakePicture(19, 11, IMAGE_RGB, true, [&](int k, int x, int y) -> uint8_t {
        const uint8_t index = p.plane0[y * 19 + x];
        return k == 3 ? p.paletteAlpha[index] : p.palette[3 * index + k];
    }));
    for (Sides to : {Sides{45, 20}, Sides{6, 4}}) {
        OwnedImage out(Stretched(*source, to.width, to.height, STRETCH_PHOTO));
        OwnedImage want(Stretched(*expanded, to.width, to.height, STRETCH_PHOTO));
        ASSERT_EQ(out->kind, IMAGE_RGB);
        ASSERT_TRUE(ImageHasAlpha(*out));
        for (int k = 0; k < 4; k++) EXPECT_EQ(PlaneBytesOf(*out, k), PlaneBytesOf(*want, k)) << "plane " << k;
    }
}


// Under every method a stop asked at any report fails with nothing left taken; a budget one
// step too small for the destination, its alpha plane or the photo plan's second ring fails the
// same way; the least budget that succeeds is more than the same image without opacities needs.
TEST(AlphaStretchJob, StopsAndSmallBudgetsReleaseEverything)
{
    const PlaneValue value = [](int k, int x, int y) { return static_cast<uint8_t>(x * 9 + y * 5 + k * 70); };
    OwnedImage source(MakePicture(30, 20, IMAGE_RGB, true, value));
    OwnedImage opaque(MakePicture(30, 20, IMAGE_RGB, false, value));
    for (int method : kMethods) {
        for (Sides to : {Sides{45, 13}, Sides{9, 7}}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " to " << to.width << "x" << to.height);
            OwnJob all(uint64_t{1} << 30);
            Image out = {};
            ASSERT_TRUE(StretchImage(&all.job, &out, *source, to.width, to.height, method));
            FreeImage(&out);
            ASSERT_GE(all.reports, 2);
            for (int stopAt = 1; stopAt <= all.reports; stopAt++) {
                OwnJob stopped(uint64_t{1} << 30);
                stopped.stopAt = stopAt;
                Image half = {};
                EXPECT_FALSE(StretchImage(&stopped.job, &half, *source, to.width, to.height, method)) << stopAt;
                EXPECT_FALSE(half.allocated);
                EXPECT_EQ(MemoryTaken(&stopped.budget), 0u);
            }
            // The least limit that succeeds, to the byte: every smaller one fails cleanly.
            auto succeeds = [&](const Image& from, uint64_t limit) {
                OwnJob small(limit);
                Image attempt = {};
                const int made = StretchImage(&small.job, &attempt, from, to.width, to.height, method);
                FreeImage(&attempt);
                EXPECT_EQ(MemoryTaken(&small.budget), 0u) << "limit " << limit;
                return made != 0;
            };
            auto leastBudget = [&](const Image& from) {
                uint64_t limit = 0;
                while (!succeeds(from, limit)) limit += 64;
                while (limit > 0 && succeeds(from, limit - 1)) limit--;
                return limit;
            };
            const uint64_t withAlpha = leastBudget(*source);
            EXPECT_GE(withAlpha, leastBudget(*opaque) + static_cast<uint64_t>(to.width) * to.height);
        }
    }
}

// Orientation turns the alpha plane with the colour planes, each exactly as that plane turns
// alone, and keeps a palette's opacities; the destination is released to the last byte.
TEST(AlphaOrient, TurnsTheAlphaPlaneWithTheColours)
{
    for (int32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_PALETTE}) {
        OwnedImage source(MakePicture(70, 9, kind, true, [](int k, int x, int y) {
            return static_cast<uint8_t>(x * 3 + y * 29 + k * 61);
        }));
        for (int orientation = 1; orientation <= 8; orientation++) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " orientation " << orientation);
            const uint64_t before = MemoryTaken(TestBudget());
            Image turned = {};
            ASSERT_TRUE(OrientImage(TestJob(), &turned, *source, orientation));
            ASSERT_TRUE(ImageHasAlpha(turned));
            ASSERT_EQ(StoredPlaneCount(turned), StoredPlaneCount(*source));
            for (int k = 0; k < StoredPlaneCount(*source); k++) {
                OwnedImage alone(PlaneAlone(*source, k));
                Image want = {};
                ASSERT_TRUE(OrientImage(TestJob(), &want, *alone, orientation));
                EXPECT_EQ(PlaneBytesOf(turned, k), PlaneBytesOf(want, 0)) << "plane " << k;
                FreeImage(&want);
            }
            if (kind == IMAGE_PALETTE) {
                EXPECT_EQ(Bytes(turned.paletteAlpha, turned.paletteAlpha + 256),
                          Bytes(source->paletteAlpha, source->paletteAlpha + 256));
            }
            FreeImage(&turned);
            EXPECT_EQ(MemoryTaken(TestBudget()), before);
        }
    }
}

namespace {

// (c a + 255 (255 - a)) / 255, rounded to the nearest: the colour laid over white.
uint8_t OverWhite(int c, int a)
{
    const int scaled = c * a + 255 * (255 - a);
    return static_cast<uint8_t>(scaled / 255 + (scaled % 255 >= 128 ? 1 : 0));
}

// The record laid over white by the formula, without opacities.
Image OverWhiteRecord(const Image& image)
{
    Image flat = MakePicture(image.width, image.height, image.kind, false, [&](int k, int x, int y) {
        const size_t at = static_cast<size_t>(y) * image.width + x;
        if (image.kind == IMAGE_PALETTE) return image.plane0[at];
        return OverWhite(ImagePlane(image, k)[at], image.alpha[at]);
    });
    if (image.kind == IMAGE_PALETTE)
        for (int n = 0; n < 768; n++) flat.palette[n] = OverWhite(image.palette[n], image.paletteAlpha[n / 3]);
    return flat;
}

}   // namespace

// Every writer without opacities (and RAW) writes an image with opacities as the same image
// laid over white: the same file as the flattened record gives, and for BMP and RAW the
// flattened values read back. The image is left as it was and the copy released.
TEST(AlphaSave, FormatsWithoutOpacitiesLayTheImageOverWhite)
{
    const char* const names[] = {"out.bmp", "out.tga", "out.tif", "out.pcx", "out.jpg", "out.raw"};
    for (int32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_PALETTE}) {
        OwnedImage image(MakePicture(13, 7, kind, true, [&](int k, int x, int y) -> uint8_t {
            if (k == PlaneCount(kind)) return static_cast<uint8_t>((x * 40 + y * 17) % 256);   // 0 and 255 included
            return static_cast<uint8_t>(x * 23 + y * 51 + k * 89);
        }));
        if (kind == IMAGE_PALETTE) image->paletteAlpha[0] = 0;   // a clear entry too
        OwnedImage flat(OverWhiteRecord(*image));
        for (const char* name : names) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " " << name);
            TempDir dir;
            const std::string got = dir.Path(std::string("a_") + name);
            const std::string want = dir.Path(std::string("b_") + name);
            const uint64_t before = MemoryTaken(TestBudget());
            ASSERT_TRUE(SaveImage(TestJob(), got.c_str(), *image));
            EXPECT_EQ(MemoryTaken(TestBudget()), before);
            ASSERT_TRUE(ImageHasAlpha(*image));
            ASSERT_TRUE(SaveImage(TestJob(), want.c_str(), *flat));
            EXPECT_EQ(ReadFileBytes(got), ReadFileBytes(want));
        }
        // The values themselves, read back: BMP keeps the kind's planes (a gray image as a palette
        // of grays), RAW holds the planes one after the other.
        TempDir dir;
        const std::string bmp = dir.Path("v.bmp");
        ASSERT_TRUE(SaveImage(TestJob(), bmp.c_str(), *image));
        OwnedImage back;
        ASSERT_TRUE(LoadImage(TestJob(), bmp.c_str(), back.get(), 0, 0));
        for (int y = 0; y < 7; y++) {
            Bytes row(4 * 13), flatRow(4 * 13);
            JoinRow(*back, y, PIXELS_RGBA, row.data());
            JoinRow(*flat, y, PIXELS_RGBA, flatRow.data());
            ASSERT_EQ(row, flatRow) << "row " << y;
        }
        if (kind == IMAGE_PALETTE) continue;   // RAW writes a palette image as RGB planes
        const std::string raw = dir.Path("v.raw");
        ASSERT_TRUE(SaveImage(TestJob(), raw.c_str(), *image));
        Bytes planes;
        for (int k = 0; k < PlaneCount(kind); k++) {
            const uint8_t* in = ImagePlane(*image, k);
            for (int i = 0; i < 13 * 7; i++) planes.push_back(OverWhite(in[i], image->alpha[i]));
        }
        PutLE16(&planes, 13);   // the footer: width and height
        PutLE16(&planes, 7);
        EXPECT_EQ(ReadFileBytes(raw), planes);
    }
}

// A budget without room for the opaque copy refuses the save: no file, nothing left taken.
TEST(AlphaSave, ABudgetWithoutRoomForTheCopyFailsCleanly)
{
    OwnedImage image(MakePicture(40, 30, IMAGE_RGB, true,
                             [](int k, int x, int y) { return static_cast<uint8_t>(x * 7 + y * 3 + k * 50); }));
    OwnJob small(3 * 40 * 30 - 1);
    TempDir dir;
    const std::string name = dir.Path("out.bmp");
    EXPECT_FALSE(SaveImage(&small.job, name.c_str(), *image));
    EXPECT_EQ(MemoryTaken(&small.budget), 0u);
    EXPECT_FALSE(FileExists(name));
}

namespace {

struct LibraryContext {
    rz_context* context = rz_context_new();
    ~LibraryContext() { rz_context_free(context); }
};

Bytes CopyOut(const rz_image* image)
{
    const size_t row = static_cast<size_t>(rz_image_width(image)) * rz_image_channels(image);
    Bytes pixels(row * rz_image_height(image) + 1, 0xEE);   // a guard byte
    EXPECT_EQ(rz_image_copy_pixels(image, pixels.data(), row), 1);
    EXPECT_EQ(pixels.back(), 0xEE);
    pixels.pop_back();
    return pixels;
}

}   // namespace

// Two and four channels go in and come out as they went in (rows further apart than needed
// too); resized, the opacity channel is the opacities resized alone and every pixel that shows
// keeps the one colour the picture shows, under the default filter and the photo one.
TEST(AlphaLibrary, PixelsWithOpacitiesInResizedAndOut)
{
    for (int channels : {2, 4}) {
        for (int photo : {0, 1}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, photo " << photo);
            LibraryContext c;
            ASSERT_NE(c.context, nullptr);
            rz_set_photo(c.context, photo);
            const int width = 17, height = 9;
            const size_t stride = static_cast<size_t>(width) * channels + 3;
            Bytes pixels(stride * height, 0), opacities(static_cast<size_t>(width) * height);
            for (int y = 0; y < height; y++) {
                for (int x = 0; x < width; x++) {
                    uint8_t* p = pixels.data() + y * stride + x * channels;
                    const uint8_t a = static_cast<uint8_t>(x < 6 ? 0 : x < 9 ? 60 * (x - 5) : 255);
                    for (int k = 0; k + 1 < channels; k++) p[k] = a ? static_cast<uint8_t>(30 + 50 * k) : 255;
                    p[channels - 1] = a;
                    opacities[y * width + x] = a;
                }
            }
            rz_image* image = rz_image_from_pixels(c.context, width, height, channels, pixels.data(), stride);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(rz_image_channels(image), channels);
            Bytes packed;
            for (int y = 0; y < height; y++)
                packed.insert(packed.end(), pixels.begin() + y * stride, pixels.begin() + y * stride + width * channels);
            EXPECT_EQ(CopyOut(image), packed);

            rz_image* alone = rz_image_from_pixels(c.context, width, height, 1, opacities.data(), width);
            ASSERT_NE(alone, nullptr);
            EXPECT_EQ(rz_image_channels(alone), 1);
            for (Sides to : {Sides{40, 20}, Sides{5, 4}}) {
                rz_image* resized = rz_resize(c.context, image, to.width, to.height);
                rz_image* alphaResized = rz_resize(c.context, alone, to.width, to.height);
                ASSERT_NE(resized, nullptr);
                ASSERT_NE(alphaResized, nullptr);
                EXPECT_EQ(rz_image_channels(resized), channels);
                const Bytes out = CopyOut(resized);
                const Bytes alpha = CopyOut(alphaResized);
                for (size_t i = 0; i < alpha.size(); i++) {
                    const uint8_t* p = out.data() + i * channels;
                    ASSERT_EQ(p[channels - 1], alpha[i]) << "pixel " << i;
                    for (int k = 0; k + 1 < channels; k++) {   // clear: see AlphaStretch
                        if (alpha[i]) {
                            ASSERT_EQ(p[k], 30 + 50 * k) << "pixel " << i << " channel " << k;
                        } else if (photo) {
                            ASSERT_EQ(p[k], 0) << "pixel " << i << " channel " << k;
                        }
                    }
                }
                rz_image_free(alphaResized);
                rz_image_free(resized);
            }
            rz_image_free(alone);
            rz_image_free(image);
        }
    }
}

// A palette image with opacities comes out as RGBA through its palette, as it comes out RGB
// without them.
TEST(AlphaLibrary, PaletteOpacitiesComeOutAsAFourthChannel)
{
    LibraryContext c;
    ASSERT_NE(c.context, nullptr);
    Image palette = MakePicture(5, 3, IMAGE_PALETTE, true,
                            [](int, int x, int y) { return static_cast<uint8_t>(x + 5 * y); });
    rz_image* image = WrapImage(c.context, &palette);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(rz_image_channels(image), 4);
    Bytes expected;
    for (int n = 0; n < 15; n++)
        PutBytes(&expected, Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n),
                                  static_cast<uint8_t>(n / 2), static_cast<uint8_t>(255 - 3 * n)});
    EXPECT_EQ(CopyOut(image), expected);
    rz_image_free(image);
}
