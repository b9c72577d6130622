// Writes a small sample picture (a colour gradient with a dark letter F) under the given
// name, in the format that the name's extension selects. With a second argument, a JPEG file
// that needs colour conversion: "adobe-rgb" the picture described by an Adobe RGB (1998)
// profile, "cmyk" its complement as CMYK inks, stored inverted with Adobe's marker as
// Photoshop stores them, described by a CMYK print profile made here.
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

int main(int argc, char** argv)
{
    const bool colour = argc == 3 && (strcmp(argv[2], "adobe-rgb") == 0 || strcmp(argv[2], "cmyk") == 0);
    if (argc != 2 && !colour) {
        fprintf(stderr, "usage: make_sample OUTPUT [adobe-rgb|cmyk]\n");
        return 2;
    }
    Image image = {};
    MemoryBudget budget;
    InitMemoryBudget(&budget, DefaultMemoryLimit(), nullptr);
    Job job;
    InitJob(&job, &budget);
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
