// RAW reader and writer. A RAW file is one plane (gray) or three planes (red, green, blue) of
// width x height bytes, top row first, followed by the width and the height as little-endian
// 16-bit words. Nothing in the file tells gray from colour: the readers decide by the data
// length, and the size given on the command line replaces the footer when both values are set.
#include "formats/raw.h"

#include <cstdlib>

#include "formats/byte_order.h"
#include "formats/image_file.h"
#include "formats/raw_internal.h"
#include "image/pixel_rows.h"
#include "image/job.h"
#include "platform/file_position.h"

constexpr int RAW_FOOTER_BYTES = 4;   // width, height: 16 bits each

// Reads the footer and checks it against the data length before it, which may pass 4 GiB.
// Leaves the stream at 0. *tooShort (when not null) is set when the data part is shorter than
// the planes that the footer's size needs.
static int ReadRAWFooter(FILE* file, int planes, int32_t* width, int32_t* height, int* tooShort)
{
    if (!SeekFile(file, -RAW_FOOTER_BYTES, SEEK_END)) return 0;    // truncated: no footer
    int64_t dataBytes;
    if (!TellFile(file, &dataBytes)) return 0;
    const uint32_t footerWidth = ReadLE16(file);
    const uint32_t footerHeight = ReadLE16(file);
    if (footerWidth == 0 || footerHeight == 0) return 0;             // bad: no pixels
    const uint64_t needBytes = uint64_t{footerWidth} * footerHeight * static_cast<uint64_t>(planes);
    if (needBytes > static_cast<uint64_t>(dataBytes)) {             // truncated: fewer samples than claimed
        if (tooShort) *tooShort = 1;
        return 0;
    }
    if (!SeekFile(file, 0, SEEK_SET)) return 0;
    *width = static_cast<int32_t>(footerWidth);
    *height = static_cast<int32_t>(footerHeight);
    return IMG_OK;
}

// Nonzero when the whole file holds fewer than bytes bytes (its length cannot be had: no).
static int FileShorterThan(FILE* file, uint64_t bytes)
{
    int64_t length;
    if (!SeekFile(file, 0, SEEK_END) || !TellFile(file, &length)) return 0;
    return static_cast<uint64_t>(length) < bytes;
}

int ReadRAWFile(Job* job, FILE* file, Image* image, const void* options)
{
    const RAWReadOptions& o = *static_cast<const RAWReadOptions*>(options);
    int32_t width = o.rawWidth;
    int32_t height = o.rawHeight;
    const bool given = o.rawWidth > 0 && o.rawHeight > 0;   // one given value alone does not count
    if (!given) {
        if (!ReadRAWFooter(file, o.planes, &width, &height, o.tooShort)) return 0;
    }
    const int32_t kind = o.planes == RAW_COLOR_PLANES ? IMAGE_RGB : IMAGE_GRAY;
    if (!AllocImage(job->budget, image, width, height, kind)) {
        // No memory for the planes. With the size given, a file too short for them would have
        // failed the read all the same: it is told apart (the footer's size was checked above).
        if (o.tooShort && given &&
            FileShorterThan(file, uint64_t{static_cast<uint32_t>(width)} *
                                      static_cast<uint32_t>(height) * static_cast<uint64_t>(o.planes)))
            *o.tooShort = 1;
        return 0;
    }
    ShowProgress(job, PROGRESS_BUSY);

    const size_t planeBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t readBytes = 0;
    for (int k = 0; k < PlaneCount(kind); k++)   // every plane is read, even after a short one
        readBytes += fread(ImagePlane(*image, k), 1, planeBytes, file);
    ShowProgress(job, 0);
    if (readBytes < planeBytes * static_cast<size_t>(PlaneCount(kind))) {   // truncated
        if (o.tooShort) *o.tooShort = 1;
        return 0;
    }
    image->loaded = IMG_OK;
    return IMG_OK;
}

int LoadRAWColor(Job* job, const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight)
{
    int tooShort = 0;
    return LoadRAWColorPlanes(job, fileName, image, rawWidth, rawHeight, &tooShort);
}

int LoadRAWColorPlanes(Job* job, const char* fileName, Image* image, int32_t rawWidth,
                       int32_t rawHeight, int* tooShort)
{
    *tooShort = 0;
    const RAWReadOptions options = {rawWidth, rawHeight, RAW_COLOR_PLANES, tooShort};
    return LoadImageFile(job, fileName, image, ReadRAWFile, &options);
}

int LoadRAWGray(Job* job, const char* fileName, Image* image, int32_t rawWidth, int32_t rawHeight)
{
    const RAWReadOptions options = {rawWidth, rawHeight, RAW_GRAY_PLANES, nullptr};
    return LoadImageFile(job, fileName, image, ReadRAWFile, &options);
}

// Format notes: a palette image is written as three planes through its palette, one pass per
// channel, row by row through one shared row buffer.
static int WriteRAWPalettePlanes(Job* job, FILE* file, const Image& image)
{
    uint8_t* row = static_cast<uint8_t*>(malloc(static_cast<size_t>(image.width)));
    if (!row) return 0;
    for (int channel = 0; channel < 3; channel++) {
        for (int32_t y = 0; y < image.height; y++) {
            if (!ShowProgress(job, 33 * channel + static_cast<int>(int64_t{y} * 100 / image.height) / 3)) {
                free(row);
                return 0;   // asked to stop
            }
            const uint8_t* indices = image.plane0 + static_cast<size_t>(y) * image.width;
            for (int32_t x = 0; x < image.width; x++)
                row[x] = image.palette[3 * indices[x] + channel];
            fwrite(row, 1, static_cast<size_t>(image.width), file);
        }
    }
    free(row);
    ShowProgress(job, 0);
    return IMG_OK;
}

int WriteRAWFile(Job* job, FILE* file, const Image& image)
{
    if (image.kind == IMAGE_PALETTE) {
        if (!WriteRAWPalettePlanes(job, file, image)) return 0;
    } else {   // each plane in one block: gray, or red, green and blue
        const size_t planeBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
        for (int k = 0; k < PlaneCount(image.kind); k++) fwrite(ImagePlane(image, k), 1, planeBytes, file);
    }
    WriteLE16(static_cast<uint32_t>(image.width), file);    // low 16 bits only
    WriteLE16(static_cast<uint32_t>(image.height), file);
    return IMG_OK;
}

// The gray writer takes gray images only: an RGB or palette image would need a conversion
// that the caller has to choose.
static int CheckRAWGray(const Image& image)
{
    if (!image.loaded) return 0;                // nothing to write
    if (image.kind != IMAGE_GRAY) return 0;     // unsupported: not one plane of gray levels
    return IMG_OK;
}

static int CheckRAWColor(const Image& image)
{
    if (!image.loaded) return 0;                                        // nothing to write
    if (image.kind != IMAGE_RGB && image.kind != IMAGE_PALETTE) return 0;   // unsupported: gray
    return IMG_OK;
}

int SaveRAWGray(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, CheckRAWGray, WriteRAWFile);
}

int SaveRAWColor(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, CheckRAWColor, WriteRAWFile);
}
