// Writes a small sample picture (a colour gradient with a dark letter F) under the given
// name, in the format that the name's extension selects. With a second argument, a JPEG file
// that needs colour conversion: "adobe-rgb" the picture described by an Adobe RGB (1998)
// profile, "cmyk" its complement as CMYK inks, stored inverted with Adobe's marker as
// Photoshop stores them, described by a CMYK print profile made here. "alpha", "gray-alpha"
// and "palette-alpha" give the picture opacities, for a format that keeps them: a clear
// border (whose colour underneath is pure red: a resize that let it bleed would show it), a
// soft-edged disc and a half-clear letter.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "formats/format_table.h"
#include "image/image.h"
#include "image/job.h"
#include "sample_profiles.h"

constexpr int SAMPLE_WIDTH = 320;
constexpr int SAMPLE_HEIGHT = 240;

static bool InLetterF(int x, int y)
{
    const bool stem = x >= 100 && x < 130 && y >= 40 && y < 200;
    const bool top = x >= 100 && x < 220 && y >= 40 && y < 70;
    const bool middle = x >= 100 && x < 190 && y >= 105 && y < 130;
    return stem || top || middle;
}

// The picture as a JPEG file with the profile: RGB samples, or their complement as CMYK inks.
static int WriteColourSample(const char* name, const Image& image, bool cmyk)
{
    const ProfileBytes profile = cmyk ? CmykPrintProfile() : AdobeRgbProfile();
    FILE* file = profile.empty() ? nullptr : fopen(name, "wb");
    if (!file) return 0;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);   // a failure here ends the tool, as libjpeg does
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = SAMPLE_WIDTH;
    cinfo.image_height = SAMPLE_HEIGHT;
    cinfo.input_components = cmyk ? 4 : 3;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (cmyk) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_icc_profile(&cinfo, profile.data(), static_cast<unsigned>(profile.size()));
    unsigned char row[SAMPLE_WIDTH * 4];
    for (int y = 0; y < SAMPLE_HEIGHT; y++) {
        for (int x = 0; x < SAMPLE_WIDTH; x++) {
            const int at = y * SAMPLE_WIDTH + x;
            const uint8_t rgb[3] = {image.plane0[at], image.plane1[at], image.plane2[at]};
            if (!cmyk) {
                memcpy(row + 3 * x, rgb, 3);
                continue;
            }
            const uint8_t k = static_cast<uint8_t>(x < SAMPLE_WIDTH / 4 ? 0 : 255 - (rgb[0] > rgb[1] ? rgb[0] : rgb[1]));
            for (int i = 0; i < 3; i++) row[4 * x + i] = static_cast<uint8_t>(rgb[i] + k > 255 ? 255 : rgb[i] + k);   // inverted: 255 - ink
            row[4 * x + 3] = static_cast<uint8_t>(255 - k);
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return fclose(file) == 0;
}

// The opacity of the transparent samples at (x, y).
static uint8_t SampleOpacity(int x, int y)
{
    if (x < 16 || y < 16 || x >= SAMPLE_WIDTH - 16 || y >= SAMPLE_HEIGHT - 16) return 0;
    if (InLetterF(x, y)) return 128;
    const int dx = x - 240, dy = y - 150;
    const int d2 = dx * dx + dy * dy;                       // a disc of radius 60, soft over 20
    if (d2 <= 40 * 40) return 255;
    if (d2 >= 60 * 60) return 200;
    return static_cast<uint8_t>(255 - 55 * (d2 - 1600) / 2000);
}

// The sample with opacities as the kind asks: RGB with an alpha plane, gray (the green
// channel) with one, or a palette of 216 colours and opacities (the red-green-blue cube of
// 6 levels; entry 215 is clear red, the border's).
static int FillTransparentSample(MemoryBudget* budget, Image* image, int32_t kind)
{
    if (!AllocImageAlpha(budget, image, SAMPLE_WIDTH, SAMPLE_HEIGHT, kind)) return 0;
    for (int y = 0; y < SAMPLE_HEIGHT; y++) {
        for (int x = 0; x < SAMPLE_WIDTH; x++) {
            const int at = y * SAMPLE_WIDTH + x;
            const uint8_t opacity = SampleOpacity(x, y);
            const int red = opacity == 0 ? 255 : x * 255 / (SAMPLE_WIDTH - 1);
            const int green = opacity == 0 ? 0 : y * 255 / (SAMPLE_HEIGHT - 1);
            const int blue = opacity == 0 ? 0 : 255 - red;
            if (kind == IMAGE_PALETTE) {
                image->plane0[at] = opacity == 0 ? 215 : static_cast<uint8_t>(36 * (red * 5 / 255) + 6 * (green * 5 / 255) + blue * 5 / 255);
                continue;
            }
            image->plane0[at] = static_cast<uint8_t>(kind == IMAGE_GRAY ? green : red);
            if (kind == IMAGE_RGB) {
                image->plane1[at] = static_cast<uint8_t>(green);
                image->plane2[at] = static_cast<uint8_t>(blue);
            }
            image->alpha[at] = opacity;
        }
    }
    if (kind == IMAGE_PALETTE) {
        for (int n = 0; n < 215; n++) {
            image->palette[3 * n] = static_cast<uint8_t>(n / 36 * 51);
            image->palette[3 * n + 1] = static_cast<uint8_t>(n / 6 % 6 * 51);
            image->palette[3 * n + 2] = static_cast<uint8_t>(n % 6 * 51);
            image->paletteAlpha[n] = static_cast<uint8_t>(n % 3 == 0 ? 128 : 255);
        }
        image->palette[3 * 215] = 255;   // clear red
        image->paletteAlpha[215] = 0;
    }
    image->loaded = IMG_OK;
    return IMG_OK;
}

int main(int argc, char** argv)
{
    const char* variant = argc == 3 ? argv[2] : "";
    const bool colour = strcmp(variant, "adobe-rgb") == 0 || strcmp(variant, "cmyk") == 0;
    const int32_t transparentKind = strcmp(variant, "alpha") == 0 ? IMAGE_RGB
                                    : strcmp(variant, "gray-alpha") == 0 ? IMAGE_GRAY
                                    : strcmp(variant, "palette-alpha") == 0 ? IMAGE_PALETTE : 0;
    if (argc != 2 && !colour && !transparentKind) {
        fprintf(stderr, "usage: make_sample OUTPUT [adobe-rgb|cmyk|alpha|gray-alpha|palette-alpha]\n");
        return 2;
    }
    Image image = {};
    MemoryBudget budget;
    InitMemoryBudget(&budget, DefaultMemoryLimit(), nullptr);
    Job job;
    InitJob(&job, &budget);
    if (transparentKind) {
        const int ok = FillTransparentSample(&budget, &image, transparentKind) && SaveImage(&job, argv[1], image);
        FreeImage(&image);
        if (!ok) fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return ok ? 0 : 1;
    }
    if (!AllocImage(&budget, &image, SAMPLE_WIDTH, SAMPLE_HEIGHT, IMAGE_RGB)) return 1;
    for (int y = 0; y < SAMPLE_HEIGHT; y++) {
        for (int x = 0; x < SAMPLE_WIDTH; x++) {
            const int at = y * SAMPLE_WIDTH + x;
            const bool ink = InLetterF(x, y);
            image.plane0[at] = ink ? 20 : static_cast<uint8_t>(x * 255 / (SAMPLE_WIDTH - 1));
            image.plane1[at] = ink ? 20 : static_cast<uint8_t>(y * 255 / (SAMPLE_HEIGHT - 1));
            image.plane2[at] = ink ? 60 : static_cast<uint8_t>(255 - x * 255 / (SAMPLE_WIDTH - 1));
        }
    }
    image.loaded = IMG_OK;
    const int ok = colour ? WriteColourSample(argv[1], image, strcmp(argv[2], "cmyk") == 0)
                          : SaveImage(&job, argv[1], image);
    FreeImage(&image);
    if (!ok) {
        fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
