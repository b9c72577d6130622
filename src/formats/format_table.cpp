// The format table: one row per recognised extension. A name whose extension has no row is
// RAW, for reading and writing alike; the file's contents never choose the format.
#include "formats/format_table.h"

#include <cstring>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/raw.h"
#include "formats/tga.h"
#include "formats/tiff.h"
#include "formats/webp.h"
#include "platform/platform.h"

typedef int (*FormatLoader)(Job* job, const char* fileName, Image* image);
typedef int (*FormatSaver)(Job* job, const char* fileName, Image image);

struct FormatRow {
    const char* extension;     // upper case, without the dot
    FormatLoader load;
    FormatSaver saveRGB;       // writer for IMAGE_RGB
    FormatSaver savePalette;   // writer for IMAGE_PALETTE
    FormatSaver saveGray;      // writer for IMAGE_GRAY
    int carriesMetadata;       // the reader keeps and the writer writes the job's metadata
    int keepsAlpha;            // the writers write opacities; else an image that has them is
                               // laid over white before it reaches them
};

static const FormatRow FORMAT_ROWS[] = {
    {"BMP", LoadBMP, SaveBMP24, SaveBMP8, SaveBMP8, 0, 0},
    {"TIF", LoadTIF, SaveTIF, SaveTIF, SaveTIF, 0, 0},
    {"TGA", LoadTGA, SaveTGA, SaveTGA, SaveTGA, 0, 0},
    {"PCX", LoadPCX, SavePCX, SavePCX, SavePCX, 0, 0},
    {"JPG", LoadJPEG, SaveJPEGDefault, SaveJPEGDefault, SaveJPEGDefault, IMG_OK, 0},
    {"JIF", LoadJPEG, SaveJPEGDefault, SaveJPEGDefault, SaveJPEGDefault, IMG_OK, 0},
    {"PNG", LoadPNG, SavePNG, SavePNG, SavePNG, IMG_OK, IMG_OK},
    {"WEBP", LoadWEBP, SaveWEBP, SaveWEBP, SaveWEBP, IMG_OK, IMG_OK},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},   // end of the table
};

void FileExtension(const char* fileName, char extension[FORMAT_EXTENSION_BYTES])
{
    extension[0] = '\0';
    const size_t length = NameLengthAsCreated(fileName);   // the name of the file the system makes
    size_t dot = length;
    for (size_t back = 1; back <= FORMAT_DOT_WINDOW && back <= length; back++) {
        if (fileName[length - back] == '.') {
            dot = length - back;
            break;
        }
    }
    if (dot == length) return;                                   // no dot in the window
    const char after = dot + 1 < length ? fileName[dot + 1] : '\0';
    if (after == '\0' || after == '\\' || after == '/') return;  // a dot ends the name or a directory
    size_t i = 0;
    for (const char* c = fileName + dot + 1; c < fileName + length; c++, i++)
        extension[i] = (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c;
    extension[i] = '\0';
}

static const FormatRow* FindFormat(const char* fileName)
{
    char extension[FORMAT_EXTENSION_BYTES];
    FileExtension(fileName, extension);
    for (const FormatRow* row = FORMAT_ROWS; row->extension; row++)
        if (strcmp(row->extension, extension) == 0) return row;
    return nullptr;   // RAW
}

int CarriesMetadata(const char* fileName)
{
    const FormatRow* row = FindFormat(fileName);
    return row ? row->carriesMetadata : 0;
}

int LoadImage(Job* job, const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight)
{
    job->stage = JOB_STAGE_LOAD;
    const FormatRow* row = FindFormat(fileName);
    if (row) return row->load(job, fileName, image);
    // The gray reader is for a file too short for three planes; a colour file that the memory
    // budget refused stays refused instead of loading as its first plane.
    int tooShort;
    if (LoadRAWColorPlanes(job, fileName, image, rawWidth, rawHeight, &tooShort)) return IMG_OK;
    if (!tooShort || job->stopped) return 0;
    return LoadRAWGray(job, fileName, image, rawWidth, rawHeight);   // the colour reader left it unallocated
}

// The row's writer for the image's kind, or RAW's where there is no row.
static int SaveWithRow(Job* job, const FormatRow* row, const char* fileName, const Image& image)
{
    if (!row) return image.kind == IMAGE_GRAY ? SaveRAWGray(job, fileName, image)
                                              : SaveRAWColor(job, fileName, image);
    if (image.kind == IMAGE_RGB) return row->saveRGB(job, fileName, image);
    if (image.kind == IMAGE_PALETTE) return row->savePalette(job, fileName, image);
    return row->saveGray(job, fileName, image);
}

// Colour c of opacity a laid over white: (c a + 255 (255 - a)) / 255, rounded to the nearest.
static inline uint8_t OverWhite(uint32_t colour, uint32_t alpha)
{
    return static_cast<uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// For writers that never see opacities: the image laid over white. A palette image is written
// through a copy of its record whose palette entries are laid over white (the index plane is
// shared: writers only read it); a gray or RGB image through an opaque record of its size,
// counted against the budget and released once written.
static int SaveOverWhite(Job* job, const FormatRow* row, const char* fileName, const Image& image)
{
    if (image.kind == IMAGE_PALETTE) {
        uint8_t palette[IMAGE_PALETTE_BYTES];
        for (int n = 0; n < IMAGE_PALETTE_BYTES; n++)
            palette[n] = OverWhite(image.palette[n], image.paletteAlpha[n / 3]);
        Image opaque = image;
        opaque.palette = palette;
        opaque.paletteAlpha = nullptr;
        opaque.transparent = 0;
        return SaveWithRow(job, row, fileName, opaque);
    }
    Image opaque = {};
    if (!AllocImage(job->budget, &opaque, image.width, image.height, image.kind)) return 0;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (int k = 0; k < PlaneCount(image.kind); k++) {
        const uint8_t* in = ImagePlane(image, k);
        uint8_t* out = ImagePlane(opaque, k);
        for (size_t i = 0; i < pixels; i++) out[i] = OverWhite(in[i], image.alpha[i]);
    }
    opaque.loaded = IMG_OK;
    const int saved = SaveWithRow(job, row, fileName, opaque);
    FreeImage(&opaque);
    return saved;
}

int SaveImage(Job* job, const char* fileName, Image image)
{
    job->stage = JOB_STAGE_SAVE;
    const FormatRow* row = FindFormat(fileName);
    if (ImageHasAlpha(image) && !(row && row->keepsAlpha))
        return SaveOverWhite(job, row, fileName, image);
    return SaveWithRow(job, row, fileName, image);
}
