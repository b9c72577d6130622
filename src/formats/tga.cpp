// TGA reader and writer. Reads uncompressed true-colour files (image type 2) with 24 bits per
// pixel, after skipping the image ID and any colour map, stored from any of the four corners.
// Writes every image as such a file with the rows top first, converting gray and palette
// images to true colour. Refuses other image types and depths, a size of 0, and images too
// large for the 16-bit size fields.
#include "formats/tga.h"

#include <cstdint>

#include "formats/byte_order.h"
#include "formats/image_file.h"
#include "formats/tga_internal.h"
#include "image/pixel_rows.h"
#include "image/job.h"

// An 18-byte header, the image ID, an optional colour map, then the pixel rows: blue, green,
// red per pixel, no gap between rows. Integers are little-endian.
constexpr int TGA_MAP_SPEC_BYTES = 5;            // first entry, length, entry size
constexpr uint8_t TGA_TYPE_TRUECOLOR = 2;        // uncompressed true colour
constexpr uint8_t TGA_MAP_PRESENT = 1;           // colour-map type: a map follows the ID
constexpr uint8_t TGA_PIXEL_BITS = 24;
constexpr uint8_t TGA_DESCRIPTOR_RIGHT_TO_LEFT = 0x10;  // bit 4: each row stored from its right end
constexpr uint8_t TGA_DESCRIPTOR_TOP_DOWN = 0x20;  // bit 5: rows stored top row first
constexpr int32_t TGA_MAX_SIZE = 65535;          // width and height are 16-bit fields

struct TGAHeader {            // offset
    uint8_t idLength;         //  0  bytes of image ID after the header
    uint8_t colorMapType;     //  1  TGA_MAP_PRESENT: a colour map follows the ID
    uint8_t imageType;        //  2  TGA_TYPE_*
    uint16_t mapFirstEntry;   //  3  index of the first colour-map entry
    uint16_t mapLength;       //  5  colour-map entries
    uint8_t mapEntryBits;     //  7  bits per colour-map entry
    uint16_t xOrigin;         //  8
    uint16_t yOrigin;         // 10
    uint16_t width;           // 12
    uint16_t height;          // 14
    uint8_t pixelBits;        // 16
    uint8_t descriptor;       // 17  bit 4: rows stored right to left; bit 5: top-down
};

static void ReadTGAHeader(FILE* file, TGAHeader* h)
{
    h->idLength = static_cast<uint8_t>(ReadByte(file));
    h->colorMapType = static_cast<uint8_t>(ReadByte(file));
    h->imageType = static_cast<uint8_t>(ReadByte(file));
    h->mapFirstEntry = static_cast<uint16_t>(ReadLE16(file));
    h->mapLength = static_cast<uint16_t>(ReadLE16(file));
    h->mapEntryBits = static_cast<uint8_t>(ReadByte(file));
    h->xOrigin = static_cast<uint16_t>(ReadLE16(file));
    h->yOrigin = static_cast<uint16_t>(ReadLE16(file));
    h->width = static_cast<uint16_t>(ReadLE16(file));
    h->height = static_cast<uint16_t>(ReadLE16(file));
    h->pixelBits = static_cast<uint8_t>(ReadByte(file));
    h->descriptor = static_cast<uint8_t>(ReadByte(file));
}

// Decides whether the header describes an image this reader loads.
static int CheckTGAHeader(const TGAHeader& h)
{
    if (h.imageType != TGA_TYPE_TRUECOLOR) return 0;   // unsupported: compressed, gray, mapped
    if (h.pixelBits != TGA_PIXEL_BITS) return 0;       // unsupported: only three bytes per pixel
    if (h.width == 0 || h.height == 0) return 0;       // bad: no pixels
    size_t planeBytes;
    if (!PlaneBytes(h.width, h.height, &planeBytes)) return 0;   // size not representable
    return IMG_OK;
}

// Bytes between the header and the pixel data: the image ID and, when present, the colour
// map. At most 255 + 65535 x 32 bytes.
static uint32_t TGASkipBytes(const TGAHeader& h)
{
    uint32_t skip = h.idLength;
    if (h.colorMapType == TGA_MAP_PRESENT)
        skip += uint32_t{h.mapLength} * ((uint32_t{h.mapEntryBits} + 7) / 8);
    return skip;
}

// Format notes: with bit 5 of the descriptor clear (what most programs write) the rows are
// stored bottom row first; with it set, top row first. With bit 4 set, the pixels of each row
// run from right to left. Rows have no padding. A file that ends early leaves the rest of the
// image 0: the planes start zero-filled and a short row fills only the pixels it reaches (in a
// right-to-left row, its right end).
int ReadTGAFile(Job* job, FILE* file, Image* image, const void* /*options*/)
{
    TGAHeader h;
    ReadTGAHeader(file, &h);
    if (!CheckTGAHeader(h)) return 0;
    SkipBytes(file, TGASkipBytes(h));   // a short file has no pixel data: the image stays 0
    if (!AllocImage(job->budget, image, h.width, h.height, IMAGE_RGB)) return 0;
    const RowLayout layout = {PIXELS_BGR, size_t{h.width} * PixelBytes(PIXELS_BGR),
                              (h.descriptor & TGA_DESCRIPTOR_TOP_DOWN) == 0,
                              (h.descriptor & TGA_DESCRIPTOR_RIGHT_TO_LEFT) != 0};
    if (ReadImageRows(job, file, *image, layout, 0, image->height) == ROWS_FAILED) return 0;
    image->loaded = IMG_OK;
    ShowProgress(job, 0);
    return IMG_OK;
}

int LoadTGA(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadTGAFile, nullptr);
}

// Decides whether the image can be written: loaded, of a known kind, and small enough for the
// 16-bit size fields.
static int CheckTGAImage(const Image& image)
{
    if (!image.loaded) return 0;                                         // nothing to write
    if (image.kind != IMAGE_RGB && image.kind != IMAGE_GRAY && image.kind != IMAGE_PALETTE)
        return 0;                                                        // unknown kind
    if (image.width <= 0 || image.height <= 0) return 0;                // bad: no pixels
    if (image.width > TGA_MAX_SIZE || image.height > TGA_MAX_SIZE) return 0;   // too large for the header
    return IMG_OK;
}

static void WriteTGAHeader(FILE* file, const Image& image)
{
    putc(0, file);                                    // no image ID
    putc(0, file);                                    // no colour map
    putc(TGA_TYPE_TRUECOLOR, file);
    for (int i = 0; i < TGA_MAP_SPEC_BYTES; i++) putc(0, file);   // colour-map specification
    WriteLE16(0, file);                               // x origin
    WriteLE16(0, file);                               // y origin
    WriteLE16(static_cast<uint32_t>(image.width), file);
    WriteLE16(static_cast<uint32_t>(image.height), file);
    putc(TGA_PIXEL_BITS, file);
    putc(TGA_DESCRIPTOR_TOP_DOWN, file);              // top-left origin, no alpha bits
}

// Gray levels and palette entries are written as true colour.
int WriteTGAFile(Job* job, FILE* file, const Image& image)
{
    if (!CheckTGAImage(image)) return 0;
    WriteTGAHeader(file, image);
    const RowLayout layout = {PIXELS_BGR, static_cast<size_t>(image.width) * PixelBytes(PIXELS_BGR), 0, 0};
    if (!WriteImageRows(job, file, image, layout)) return 0;
    ShowProgress(job, 0);
    return IMG_OK;
}

int SaveTGA(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, CheckTGAImage, WriteTGAFile);
}
