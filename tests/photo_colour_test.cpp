// labels: cli
// /P's colours: a photo whose ICC profile is not sRGB's comes out converted to sRGB, within a
// small colour difference of Little CMS's own floating-point transform of the same pixels,
// and carries no profile; an sRGB profile changes nothing; a profile that cannot serve is
// ignored with a warning; CMYK and YCCK JPEGs, inverted as Adobe's applications store them or
// not, load as sRGB through their profile or the plain complement of the inks. Without /P all
// of it is as before: CMYK refused, profiles carried unconverted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <lcms2.h>

#include "formats/format_table.h"
#include "jpeg_markers.h"
#include "rezomat.h"
#include "sample_profiles.h"
#include "test_support.h"

namespace {

constexpr int APP14 = 0xEE;
constexpr size_t PIECE_BYTES = 65519;   // the most one APP2 marker holds

// ---- Profiles, made with Little CMS ------------------------------------------------------------

Bytes SrgbProfile()
{
    return SavedProfile(cmsCreate_sRGBProfile());
}

// The profile as APP2 pieces, each as large as a marker allows.
std::vector<Bytes> Pieces(const Bytes& profile)
{
    std::vector<size_t> sizes;
    std::vector<int> order;
    for (size_t at = 0; at < profile.size(); at += PIECE_BYTES) {
        sizes.push_back(std::min(PIECE_BYTES, profile.size() - at));
        order.push_back(static_cast<int>(order.size()));
    }
    return ProfilePieces(profile, sizes, order, static_cast<int>(sizes.size()));
}

// ---- Reference colours --------------------------------------------------------------------------

struct Reference {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_NOOPTIMIZE);
    ~Reference()
    {
        cmsDeleteTransform(toLab);
        cmsCloseProfile(lab);
        cmsCloseProfile(srgb);
    }
    // Little CMS's floating-point transform from the profile to sRGB, with the pipeline's
    // intent and black-point compensation, unoptimised.
    cmsHTRANSFORM FromProfile(const Bytes& profile, cmsUInt32Number format) const
    {
        cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        cmsHTRANSFORM transform = cmsCreateTransform(from, format, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
        cmsCloseProfile(from);
        return transform;
    }
    // CIEDE2000 between an 8-bit sRGB pixel and a reference one (held to sRGB's range, as an
    // 8-bit result must be).
    double DeltaE(const uint8_t pixel[3], const double reference[3]) const
    {
        double a[3], b[3];
        for (int i = 0; i < 3; i++) {
            a[i] = pixel[i] / 255.0;
            b[i] = std::min(1.0, std::max(0.0, reference[i]));
        }
        cmsCIELab labA, labB;
        cmsDoTransform(toLab, a, &labA, 1);
        cmsDoTransform(toLab, b, &labB, 1);
        return cmsCIE2000DeltaE(&labA, &labB, 1, 1, 1);
    }
};

// ---- Pictures -----------------------------------------------------------------------------------

// Smooth ramps that reach every corner of the cube, saturated colours included.
Bytes RampSamples(int width, int height)
{
    Bytes samples;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            samples.push_back(static_cast<uint8_t>(x * 255 / (width - 1)));
            samples.push_back(static_cast<uint8_t>(y * 255 / (height - 1)));
            samples.push_back(static_cast<uint8_t>((x + y) % 2 ? 255 - x * 255 / (width - 1) : 40));
        }
    return samples;
}

Bytes RampJPEG(int width, int height)
{
    JpegCompression how;
    how.quality = 95;
    return CompressJPEG(width, height, RampSamples(width, height), how);
}

Bytes GrayJPEG(int width, int height)
{
    Bytes samples;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) samples.push_back(static_cast<uint8_t>((x * 4 + y) % 256));
    JpegCompression how;
    how.components = 1;
    how.inSpace = how.fileSpace = JCS_GRAYSCALE;
    how.quality = 95;
    return CompressJPEG(width, height, samples, how);
}

struct Pixels {
    int32_t width = 0, height = 0;
    Bytes rgb;   // 3 bytes a pixel
};

Pixels LoadPixels(const std::string& path)
{
    Pixels pixels;
    OwnedImage image;
    if (!LoadImage(TestJob(), path.c_str(), image.get(), 0, 0)) return pixels;
    pixels.width = image->width;
    pixels.height = image->height;
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (size_t i = 0; i < count; i++) {
        pixels.rgb.push_back(image->plane0[i]);
        pixels.rgb.push_back(image->kind == IMAGE_RGB ? image->plane1[i] : image->plane0[i]);
        pixels.rgb.push_back(image->kind == IMAGE_RGB ? image->plane2[i] : image->plane0[i]);
    }
    return pixels;
}

std::string Banner(const std::string& rest)
{
    return std::string(REZOMAT_BANNER) + rest;
}

// ---- RGB and gray pictures with a profile -------------------------------------------------------

struct WideCase {
    const char* name;
    Bytes (*profile)();
};

const WideCase kWideCases[] = {{"adobe_rgb", AdobeRgbProfile}, {"display_p3", DisplayP3Profile}};

class WideGamut : public testing::TestWithParam<WideCase> {};

// The same photo with and without its profile through the same /P run: what the profile run
// writes is the other run's pixels through the reference transform, within a ΔE2000 of 1.
TEST_P(WideGamut, ConvertsToSrgbAsTheReferenceTransformDoes)
{
    const Bytes profile = GetParam().profile();
    TempDir dir;
    const Bytes plain = RampJPEG(96, 64);
    WriteFileBytes(dir.Path("plain.jpg"), plain);
    WriteFileBytes(dir.Path("photo.jpg"), WithSegments(plain, Pieces(profile)));
    for (const char* name : {"plain", "photo"}) {
        const RunResult run = RunRezomat({std::string(name) + ".jpg", std::string(name) + ".bmp", "/P", "/H48", "/A"},
                                         dir.path());
        ASSERT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, Banner(""));
    }
    const Pixels before = LoadPixels(dir.Path("plain.bmp")), after = LoadPixels(dir.Path("photo.bmp"));
    ASSERT_EQ(after.width, 48);
    ASSERT_EQ(after.rgb.size(), before.rgb.size());

    Reference reference;
    cmsHTRANSFORM transform = reference.FromProfile(profile, TYPE_RGB_DBL);
    ASSERT_NE(transform, nullptr);
    double worst = 0;
    int moved = 0;   // pixels that the conversion changed visibly
    for (size_t i = 0; i < before.rgb.size(); i += 3) {
        const double in[3] = {before.rgb[i] / 255.0, before.rgb[i + 1] / 255.0, before.rgb[i + 2] / 255.0};
        double expected[3];
        cmsDoTransform(transform, in, expected, 1);
        worst = std::max(worst, reference.DeltaE(&after.rgb[i], expected));
        if (std::abs(after.rgb[i] - before.rgb[i]) + std::abs(after.rgb[i + 1] - before.rgb[i + 1]) > 8) moved++;
    }
    cmsDeleteTransform(transform);
    RecordProperty("worst_delta_e_2000", std::to_string(worst));
    printf("%s: worst CIEDE2000 against the reference %.3f\n", GetParam().name, worst);
    EXPECT_LT(worst, 1.0);
    EXPECT_GT(moved, static_cast<int>(before.rgb.size() / 3 / 4)) << "the colours must have been converted";

    // A JPEG output carries no profile: its pixels are sRGB.
    ASSERT_EQ(RunRezomat({"photo.jpg", "photo_out.jpg", "/P", "/H48", "/A"}, dir.path()).status, 1);
    EXPECT_EQ(ProfileOf(ReadFileBytes(dir.Path("photo_out.jpg"))), Bytes());
    // Without /P the profile is carried, and the pixels are the plain run's.
    ASSERT_EQ(RunRezomat({"photo.jpg", "default.jpg", "/H48", "/V32"}, dir.path()).status, 1);
    EXPECT_EQ(ProfileOf(ReadFileBytes(dir.Path("default.jpg"))), profile);
}

INSTANTIATE_TEST_SUITE_P(Profiles, WideGamut, testing::ValuesIn(kWideCases),
                         [](const testing::TestParamInfo<WideCase>& row) { return std::string(row.param.name); });

// An sRGB profile describes what the pixels already are: the output is the one of the same
// photo without a profile, byte for byte, into a lossless and a JPEG output alike.
TEST(PhotoColours, AnSrgbProfileChangesNothingAndIsDropped)
{
    TempDir dir;
    const Bytes plain = RampJPEG(96, 64);
    WriteFileBytes(dir.Path("plain.jpg"), plain);
    WriteFileBytes(dir.Path("photo.jpg"), WithSegments(plain, Pieces(SrgbProfile())));
    for (const char* out : {".bmp", ".jpg"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(RunRezomat({"plain.jpg", std::string("a") + out, "/P", "/H40", "/A"}, dir.path()).status, 1);
        const RunResult run = RunRezomat({"photo.jpg", std::string("b") + out, "/P", "/H40", "/A"}, dir.path());
        ASSERT_EQ(run.status, 1);
        EXPECT_EQ(run.err, Banner(""));
        EXPECT_EQ(ReadFileBytes(dir.Path(std::string("b") + out)), ReadFileBytes(dir.Path(std::string("a") + out)));
    }
}

// A gray photo with a linear gray profile stays gray, its levels on sRGB's tone curve: each
// within one level of the reference transform's.
TEST(PhotoColours, GrayConvertsToSrgbsToneCurve)
{
    TempDir dir;
    const Bytes plain = GrayJPEG(64, 16);
    const Bytes profile = LinearGrayProfile();
    WriteFileBytes(dir.Path("plain.jpg"), plain);
    WriteFileBytes(dir.Path("photo.jpg"), WithSegments(plain, Pieces(profile)));
    ASSERT_EQ(RunRezomat({"plain.jpg", "plain.bmp", "/P", "/H32", "/A"}, dir.path()).status, 1);
    ASSERT_EQ(RunRezomat({"photo.jpg", "photo.bmp", "/P", "/H32", "/A"}, dir.path()).status, 1);
    OwnedImage before, after;
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("plain.bmp").c_str(), before.get(), 0, 0));
    ASSERT_TRUE(LoadImage(TestJob(), dir.Path("photo.bmp").c_str(), after.get(), 0, 0));
    ASSERT_NE(after->kind, IMAGE_RGB) << "a gray picture stays gray (a BMP of gray levels)";

    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsToneCurve* curve = SrgbToneCurve();
    cmsHPROFILE to = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    cmsHTRANSFORM reference = cmsCreateTransform(from, TYPE_GRAY_DBL, to, TYPE_GRAY_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    ASSERT_NE(reference, nullptr);
    int changed = 0;
    for (size_t i = 0; i < static_cast<size_t>(after->width) * static_cast<size_t>(after->height); i++) {
        const double in = before->plane0[i] / 255.0;
        double expected;
        cmsDoTransform(reference, &in, &expected, 1);
        EXPECT_NEAR(after->plane0[i], expected * 255.0, 1.0) << "level " << int{before->plane0[i]};
        if (after->plane0[i] != before->plane0[i]) changed++;
    }
    cmsDeleteTransform(reference);
    EXPECT_GT(changed, 0);
}

// ---- Profiles that cannot serve ----------------------------------------------------------------

struct BadCase {
    const char* name;
    bool gray;                  // the picture is gray, else RGB
    Bytes (*profile)();
    const char* why;
};

Bytes TruncatedProfile()
{
    Bytes profile = AdobeRgbProfile();
    profile.resize(profile.size() / 2);
    return profile;
}

Bytes GarbageProfile()
{
    return Profile(3000);
}

Bytes HeaderOnlyProfile()   // a header that claims a large profile, and nothing after it
{
    Bytes profile = AdobeRgbProfile();
    profile.resize(128);
    profile[0] = 0x7F;   // 2 GiB and more
    return profile;
}

const BadCase kBadCases[] = {
    {"truncated", false, TruncatedProfile, "it cannot be applied"},   // its header and tag list read
    {"garbage", false, GarbageProfile, "it cannot be read"},
    {"claims_two_gigabytes", false, HeaderOnlyProfile, "it cannot be read"},
    {"cmyk_on_rgb", false, CmykPrintProfile, "it describes other colours than the picture's"},
    {"gray_on_rgb", false, LinearGrayProfile, "it describes other colours than the picture's"},
    {"rgb_on_gray", true, AdobeRgbProfile, "it describes other colours than the picture's"},
};

class BadProfile : public testing::TestWithParam<BadCase> {};

// The run warns, names the file, succeeds, and writes what the photo without a profile gives.
TEST_P(BadProfile, IsIgnoredWithAWarning)
{
    const BadCase& c = GetParam();
    TempDir dir;
    const Bytes plain = c.gray ? GrayJPEG(48, 32) : RampJPEG(48, 32);
    WriteFileBytes(dir.Path("plain.jpg"), plain);
    WriteFileBytes(dir.Path("photo.jpg"), WithSegments(plain, Pieces(c.profile())));
    ASSERT_EQ(RunRezomat({"plain.jpg", "plain.jpg.bmp", "/P", "/H24", "/A"}, dir.path()).status, 1);
    const RunResult run = RunRezomat({"photo.jpg", "photo.bmp", "/P", "/H24", "/A"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Done photo.bmp\n"), std::string::npos);
    EXPECT_EQ(run.err, Banner(std::string("Warning: ICC profile of 'photo.jpg' ignored: ") + c.why + "\n"));
    EXPECT_EQ(ReadFileBytes(dir.Path("photo.bmp")), ReadFileBytes(dir.Path("plain.jpg.bmp")));
}

INSTANTIATE_TEST_SUITE_P(Profiles, BadProfile, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& row) { return std::string(row.param.name); });

struct Messages {
    std::string text;
};

void KeepMessage(void* user, int, const char* text)
{
    static_cast<Messages*>(user)->text += text;
}

void KeepWarning(void* user, const char* text)
{
    static_cast<Messages*>(user)->text += std::string("[") + text + "]";
}

// A profile of 3 MB: held as the file's metadata it fits the budget, but Little CMS's copy of
// it does not fit beside it; the conversion is refused by the budget and the run goes on
// without it. With room for both, the same photo converts.
TEST(PhotoColours, AProfileBeyondTheBudgetIsIgnored)
{
    TempDir dir;
    // Adobe RGB with a 3 MB copyright text: still a valid profile.
    Bytes adobe = AdobeRgbProfile();
    cmsHPROFILE large = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
    ASSERT_NE(large, nullptr);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    const std::string filler(3000000, 'x');
    cmsMLUsetASCII(text, "en", "US", filler.c_str());
    cmsWriteTag(large, cmsSigCopyrightTag, text);
    cmsMLUfree(text);
    const Bytes profile = SavedProfile(large);
    ASSERT_GT(profile.size(), 3000000u);

    const Bytes plain = RampJPEG(48, 32);
    WriteFileBytes(dir.Path("plain.jpg"), plain);
    WriteFileBytes(dir.Path("photo.jpg"), WithSegments(plain, Pieces(profile)));
    ASSERT_EQ(RunRezomat({"plain.jpg", "plain.bmp", "/P", "/H24", "/A"}, dir.path()).status, 1);
    const struct {
        uint64_t limit;
        bool converted;
    } cases[] = {{profile.size() + 1500000, false}, {3 * profile.size() + 4000000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        rz_context* context = rz_context_new();
        Messages messages;
        rz_set_output(context, KeepMessage, &messages);
        rz_set_warning(context, KeepWarning, &messages);
        rz_set_memory_limit(context, c.limit);
        const char* argv[] = {"Rezomat", "photo.jpg", "photo.bmp", "/P", "/H24", "/A"};
        const std::string input = dir.Path("photo.jpg"), output = dir.Path("photo.bmp");
        argv[1] = input.c_str();
        argv[2] = output.c_str();
        EXPECT_EQ(rz_run(context, 6, argv), 1) << messages.text;
        rz_context_free(context);
        const std::string warning = "Warning: ICC profile of '" + input + "' ignored: it cannot be read\n";
        EXPECT_EQ(messages.text.find(warning) != std::string::npos, !c.converted) << messages.text;
        EXPECT_EQ(ReadFileBytes(output) == ReadFileBytes(dir.Path("plain.bmp")), !c.converted);
    }
}

// rz_set_photo gives the library the same colours: rz_resize converts to sRGB and drops the
// profile, so the file is the program's; a profile that cannot serve reaches the warning sink.
TEST(PhotoColours, TheLibraryConvertsAsTheProgramDoes)
{
    TempDir dir;
    const Bytes plain = RampJPEG(64, 48);
    WriteFileBytes(dir.Path("photo.jpg"), WithSegments(plain, Pieces(DisplayP3Profile())));
    WriteFileBytes(dir.Path("bad.jpg"), WithSegments(plain, Pieces(Profile(2000))));
    ASSERT_EQ(RunRezomat({"photo.jpg", "program.jpg", "/P", "/H40", "/V30"}, dir.path()).status, 1);

    rz_context* context = rz_context_new();
    Messages warnings;
    rz_set_warning(context, KeepWarning, &warnings);
    rz_set_photo(context, 1);
    for (const char* name : {"photo", "bad"}) {
        rz_image* loaded = rz_load(context, dir.Path(std::string(name) + ".jpg").c_str(), 0, 0);
        ASSERT_NE(loaded, nullptr);
        rz_image* small = rz_resize(context, loaded, 40, 30);
        rz_image_free(loaded);
        ASSERT_NE(small, nullptr);
        ASSERT_EQ(rz_save(context, small, dir.Path(std::string(name) + "_library.jpg").c_str()), 1);
        rz_image_free(small);
    }
    rz_context_free(context);
    const Bytes library = ReadFileBytes(dir.Path("photo_library.jpg"));
    EXPECT_EQ(library, ReadFileBytes(dir.Path("program.jpg")));
    EXPECT_EQ(ProfileOf(library), Bytes());
    EXPECT_EQ(warnings.text, "[Warning: ICC profile ignored: it cannot be read]");
    EXPECT_EQ(ProfileOf(ReadFileBytes(dir.Path("bad_library.jpg"))), Bytes());
}

// ---- CMYK ---------------------------------------------------------------------------------------

struct Rgb8 {
    int r, g, b;
};

struct Inks {
    int c, m, y, k;
};

// Four patches of 16 x 16 in a row, each a whole number of the encoder's blocks.
const Inks PATCHES[4] = {{255, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}, {0, 255, 255, 0}};   // cyan, black, paper, red
constexpr int PATCH = 16;

struct CmykCase {
    const char* name;
    J_COLOR_SPACE fileSpace;   // JCS_CMYK or JCS_YCCK
    bool adobe;                // stored inverted, with Adobe's APP14 marker; else plain, without
    bool profile;
    Rgb8 plain[4];             // without a profile: the complement of the inks
};

// The file without its APP14 marker.
Bytes WithoutAdobeMarker(const Bytes& file)
{
    size_t scanStart;
    Bytes out(file.begin(), file.begin() + SOI_BYTES);
    for (const Segment& s : HeaderSegments(file, &scanStart))
        if (s.marker != APP14 && s.marker != 0xDA) PutBytes(&out, MarkerBytes(s.marker, s.payload));
    out.insert(out.end(), file.begin() + static_cast<long>(scanStart), file.end());
    return out;
}

Bytes CmykJPEG(const CmykCase& c)
{
    Bytes samples;
    for (int y = 0; y < PATCH; y++)
        for (const Inks& inks : PATCHES)
            for (int x = 0; x < PATCH; x++)
                for (int v : {inks.c, inks.m, inks.y, inks.k}) samples.push_back(static_cast<uint8_t>(c.adobe ? 255 - v : v));
    JpegCompression how;
    how.components = 4;
    how.inSpace = JCS_CMYK;
    how.fileSpace = c.fileSpace;
    how.quality = 100;
    const Bytes file = CompressJPEG(4 * PATCH, PATCH, samples, how);   // libjpeg writes APP14
    return c.adobe ? file : WithoutAdobeMarker(file);
}

// The file's CMYK samples as libjpeg decodes them, 4 bytes a pixel.
Bytes DecodeCmyk(const Bytes& file)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    Bytes samples(size_t{cinfo.output_width} * cinfo.output_height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = samples.data() + size_t{cinfo.output_scanline} * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return samples;
}

const CmykCase kCmykCases[] = {
    {"cmyk", JCS_CMYK, false, false, {{0, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 0, 0}}},
    {"cmyk_adobe", JCS_CMYK, true, false, {{0, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 0, 0}}},
    {"ycck_adobe", JCS_YCCK, true, false, {{0, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 0, 0}}},
    {"cmyk_profile", JCS_CMYK, false, true, {}},
    {"cmyk_adobe_profile", JCS_CMYK, true, true, {}},
    {"ycck_adobe_profile", JCS_YCCK, true, true, {}},
};

class CmykPhoto : public testing::TestWithParam<CmykCase> {};

// Under /P the patches come out in their colours: through the profile within a ΔE2000 of 1 of
// the reference transform of the decoded samples; without one as the complement of the inks,
// within 2 levels (the encoder's rounding on flat patches at quality 100). Without /P the
// file is refused as before.
TEST_P(CmykPhoto, LoadsAsSrgbUnderPhotoOnly)
{
    const CmykCase& c = GetParam();
    TempDir dir;
    const Bytes profile = CmykPrintProfile();
    const Bytes file = c.profile ? WithSegments(CmykJPEG(c), Pieces(profile)) : CmykJPEG(c);
    WriteFileBytes(dir.Path("inks.jpg"), file);

    const RunResult refused = RunRezomat({"inks.jpg", "out.bmp", "/H32", "/A"}, dir.path());
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.err, Banner("Error: unable to load image 'inks.jpg'\n"));

    const RunResult run = RunRezomat({"inks.jpg", "out.bmp", "/P"}, dir.path());
    ASSERT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, Banner(""));
    const Pixels out = LoadPixels(dir.Path("out.bmp"));
    ASSERT_EQ(out.width, 4 * PATCH);
    ASSERT_EQ(out.height, PATCH);
    if (!c.profile) {
        for (int p = 0; p < 4; p++) {
            const size_t at = 3 * (size_t{PATCH} / 2 * out.width + size_t{PATCH} * p + PATCH / 2);
            EXPECT_NEAR(out.rgb[at], c.plain[p].r, 2) << "patch " << p;
            EXPECT_NEAR(out.rgb[at + 1], c.plain[p].g, 2) << "patch " << p;
            EXPECT_NEAR(out.rgb[at + 2], c.plain[p].b, 2) << "patch " << p;
        }
        return;
    }
    Reference reference;
    cmsHTRANSFORM transform = reference.FromProfile(profile, TYPE_CMYK_DBL);
    ASSERT_NE(transform, nullptr);
    const Bytes samples = DecodeCmyk(file);
    double worst = 0;
    for (size_t i = 0; i < samples.size() / 4; i++) {
        double inks[4];   // percentages of ink
        for (int j = 0; j < 4; j++) inks[j] = (c.adobe ? 255 - samples[4 * i + j] : samples[4 * i + j]) * 100.0 / 255.0;
        double expected[3];
        cmsDoTransform(transform, inks, expected, 1);
        worst = std::max(worst, reference.DeltaE(&out.rgb[3 * i], expected));
    }
    cmsDeleteTransform(transform);
    printf("%s: worst CIEDE2000 against the reference %.3f\n", c.name, worst);
    EXPECT_LT(worst, 1.0);
    // Cyan through the profile is not the plain complement: the profile was used.
    EXPECT_GT(out.rgb[3 * (PATCH / 2 * out.width + PATCH / 2) + 1], 200);
    EXPECT_LT(out.rgb[3 * (PATCH / 2 * out.width + PATCH / 2) + 1], 240);
}

INSTANTIATE_TEST_SUITE_P(Files, CmykPhoto, testing::ValuesIn(kCmykCases),
                         [](const testing::TestParamInfo<CmykCase>& row) { return std::string(row.param.name); });

// A CMYK file whose profile cannot serve loads through the complement of the inks, with the
// reader's warning; a JPEG output carries no profile.
TEST(PhotoColours, ACmykFileWithABadProfileUsesTheInks)
{
    TempDir dir;
    const CmykCase c = kCmykCases[1];
    WriteFileBytes(dir.Path("plain.jpg"), CmykJPEG(c));
    WriteFileBytes(dir.Path("inks.jpg"), WithSegments(CmykJPEG(c), Pieces(AdobeRgbProfile())));
    ASSERT_EQ(RunRezomat({"plain.jpg", "plain.bmp", "/P"}, dir.path()).status, 1);
    const RunResult run = RunRezomat({"inks.jpg", "inks.bmp", "/P"}, dir.path());
    ASSERT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Banner("ICC profile ignored: it describes other colours than the picture's\n"));
    EXPECT_EQ(ReadFileBytes(dir.Path("inks.bmp")), ReadFileBytes(dir.Path("plain.bmp")));
    ASSERT_EQ(RunRezomat({"inks.jpg", "inks_out.jpg", "/P"}, dir.path()).status, 1);
    EXPECT_EQ(ProfileOf(ReadFileBytes(dir.Path("inks_out.jpg"))), Bytes());
}

}  // namespace
