// RAW reader and writer. A RAW file is one plane (gray) or three planes (red, green, blue) of
// width x height bytes, top row first, followed by the width and the height as little-endian
// 16-bit words. Nothing in the file tells gray from colour: the readers decide by the data
// length, and the size given on the command line replaces the footer when both values are set.
#include "formats/raw.h"

#include <cstdlib>

#include "formats/byte_order.h"
#include "formats/output_file.h"
#include "image/progress.h"
#include "formats/raw_internal.h"

constexpr int RAW_FOOTER_BYTES = 4;   // width, height: 16 bits each

// Reads the footer and checks it against the data length before it. Leaves the stream at 0.
static int ReadRAWFooter(FILE* file, int planes, int32_t* width, int32_t* height)
{
    if (fseek(file, -RAW_FOOTER_BYTES, SEEK_END) != 0) return 0;   // truncated: no footer
    const long dataBytes = ftell(file);
    if (dataBytes < 0) return 0;
    const uint32_t footerWidth = ReadWord(file, IMG_OK);
    const uint32_t footerHeight = ReadWord(file, IMG_OK);
    if (footerWidth == 0 || footerHeight == 0) return 0;             // bad: no pixels
    const uint64_t needBytes = uint64_t{footerWidth} * footerHeight * static_cast<uint64_t>(planes);
    if (needBytes > static_cast<uint64_t>(dataBytes)) return 0;     // truncated: fewer samples than claimed
    if (fseek(file, 0, SEEK_SET) != 0) return 0;
    *width = static_cast<int32_t>(footerWidth);
    *height = static_cast<int32_t>(footerHeight);
    return IMG_OK;
}

int ReadRAWFile(FILE* file, Image* image, int32_t rawWidth, int32_t rawHeight, int planes)
{
    int32_t width = rawWidth;
    int32_t height = rawHeight;
    if (rawWidth <= 0 || rawHeight <= 0) {   // one given value alone does not count
        if (!ReadRAWFooter(file, planes, &width, &height)) return 0;
    }
    const int32_t kind = planes == RAW_COLOR_PLANES ? IMAGE_RGB : IMAGE_GRAY;
    if (!AllocImage(image, width, height, kind)) return 0;
    ShowProgress(999);

    const size_t planeBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* targets[RAW_COLOR_PLANES] = {image->plane0, image->plane1, image->plane2};
    size_t readBytes = 0;
    for (int p = 0; p < planes; p++)   // every plane is read, even after a short one
        readBytes += fread(targets[p], 1, planeBytes, file);
    if (readBytes < planeBytes * static_cast<size_t>(planes)) {   // truncated
        FreeImage(image);
        ShowProgress(0);
        return 0;
    }
    image->loaded = IMG_OK;
    ShowProgress(0);
    return IMG_OK;
}

static int LoadRAW(const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight,
                   int planes)
{
    FILE* file = fopen(fileName, "rb");
    if (!file) return 0;
    const int ok = ReadRAWFile(file, image, rawWidth, rawHeight, planes);
    fclose(file);
    if (!ok) FreeImage(image);
    return ok ? IMG_OK : 0;
}

int LoadRAWColor(const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight)
{
    return LoadRAW(fileName, image, rawWidth, rawHeight, RAW_COLOR_PLANES);
}

int LoadRAWGray(const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight)
{
    return LoadRAW(fileName, image, rawWidth, rawHeight, RAW_GRAY_PLANES);
}

// Format notes: a palette image is written as three planes through its palette, one pass per
// channel, row by row through one shared row buffer.
static int WriteRAWPalettePlanes(FILE* file, const Image& image)
{
    uint8_t* row = static_cast<uint8_t*>(malloc(static_cast<size_t>(image.width)));
    if (!row) return 0;
    for (int channel = 0; channel < 3; channel++) {
        for (int32_t y = 0; y < image.height; y++) {
            ShowProgress(33 * channel + static_cast<int>(int64_t{y} * 100 / image.height) / 3);
            const uint8_t* indices = image.plane0 + static_cast<size_t>(y) * image.width;
            for (int32_t x = 0; x < image.width; x++)
                row[x] = image.palette[3 * indices[x] + channel];
            fwrite(row, 1, static_cast<size_t>(image.width), file);
        }
    }
    free(row);
    ShowProgress(0);
    return IMG_OK;
}

int WriteRAWFile(FILE* file, Image image)
{
    const size_t planeBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (image.kind == IMAGE_GRAY) {
        fwrite(image.plane0, 1, planeBytes, file);
    } else if (image.kind == IMAGE_RGB) {
        fwrite(image.plane0, 1, planeBytes, file);
        fwrite(image.plane1, 1, planeBytes, file);
        fwrite(image.plane2, 1, planeBytes, file);
    } else if (!WriteRAWPalettePlanes(file, image)) {
        return 0;
    }
    WriteWord(static_cast<uint32_t>(image.width), file, IMG_OK);    // low 16 bits only
    WriteWord(static_cast<uint32_t>(image.height), file, IMG_OK);
    return IMG_OK;
}

static int SaveRAW(const char* fileName, const Image& image)
{
    if (!image.loaded) return 0;
    OutputFile out;
    if (!OpenOutput(&out, fileName)) return 0;
    const int ok = WriteRAWFile(out.file, image);
    return CloseOutput(&out, ok);
}

int SaveRAWGray(const char* fileName, Image image)
{
    return SaveRAW(fileName, image);
}

int SaveRAWColor(const char* fileName, Image image)
{
    return SaveRAW(fileName, image);
}
