// TGA reader and writer. Reads uncompressed true-colour files (image type 2) with 24 bits per
// pixel, after skipping the image ID and any colour map, stored from any of the four corners.
// Writes every image as such a file with the rows top first, converting gray and palette
// images to true colour. Refuses other image types and depths, a size of 0, and images too
// large for the 16-bit size fields.
#include "formats/tga.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/output_file.h"
#include "image/progress.h"
#include "formats/tga_internal.h"

// An 18-byte header, the image ID, an optional colour map, then the pixel rows: blue, green,
// red per pixel, no gap between rows. Integers are little-endian.
constexpr int TGA_MAP_SPEC_BYTES = 5;            // first entry, length, entry size
constexpr uint8_t TGA_TYPE_TRUECOLOR = 2;        // uncompressed true colour
constexpr uint8_t TGA_MAP_PRESENT = 1;           // colour-map type: a map follows the ID
constexpr uint8_t TGA_PIXEL_BITS = 24;
constexpr uint8_t TGA_DESCRIPTOR_RIGHT_TO_LEFT = 0x10;  // bit 4: each row stored from its right end
constexpr uint8_t TGA_DESCRIPTOR_TOP_DOWN = 0x20;  // bit 5: rows stored top row first
constexpr int32_t TGA_MAX_SIZE = 65535;          // width and height are 16-bit fields
constexpr int TGA_PIXEL_BYTES = 3;
constexpr size_t TGA_SKIP_BLOCK_BYTES = 4096;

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

// A header byte; past the end of the file it reads as 0xFF, like the integer fields.
static uint8_t ReadTGAByte(FILE* file)
{
    return static_cast<uint8_t>(getc(file) & 0xFF);
}

static void ReadTGAHeader(FILE* file, TGAHeader* h)
{
    h->idLength = ReadTGAByte(file);
    h->colorMapType = ReadTGAByte(file);
    h->imageType = ReadTGAByte(file);
    h->mapFirstEntry = static_cast<uint16_t>(ReadWord(file, IMG_OK));
    h->mapLength = static_cast<uint16_t>(ReadWord(file, IMG_OK));
    h->mapEntryBits = ReadTGAByte(file);
    h->xOrigin = static_cast<uint16_t>(ReadWord(file, IMG_OK));
    h->yOrigin = static_cast<uint16_t>(ReadWord(file, IMG_OK));
    h->width = static_cast<uint16_t>(ReadWord(file, IMG_OK));
    h->height = static_cast<uint16_t>(ReadWord(file, IMG_OK));
    h->pixelBits = ReadTGAByte(file);
    h->descriptor = ReadTGAByte(file);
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

// Reads and drops bytes, so that it works on any stream; stops at the end of the file.
static void SkipTGABytes(FILE* file, uint32_t bytes)
{
    uint8_t block[TGA_SKIP_BLOCK_BYTES];
    while (bytes > 0) {
        const size_t want = bytes < sizeof(block) ? bytes : sizeof(block);
        if (fread(block, 1, want, file) < want) return;   // truncated: no pixel data follows
        bytes -= static_cast<uint32_t>(want);
    }
}

// Turns a row of pixels stored right to left into left-to-right order.
static void MirrorTGARow(uint8_t* row, int32_t width)
{
    for (int32_t left = 0, right = width - 1; left < right; left++, right--) {
        uint8_t* a = row + TGA_PIXEL_BYTES * static_cast<size_t>(left);
        uint8_t* b = row + TGA_PIXEL_BYTES * static_cast<size_t>(right);
        for (int i = 0; i < TGA_PIXEL_BYTES; i++) {
            const uint8_t byte = a[i];
            a[i] = b[i];
            b[i] = byte;
        }
    }
}

// Format notes: with bit 5 of the descriptor clear (what most programs write) the rows are
// stored bottom row first; with it set, top row first. With bit 4 set, the pixels of each row
// run from right to left. A file that ends early leaves the rest of the image 0: the planes
// start zero-filled and the unread part of a row is cleared (in a right-to-left row, its left
// end).
static int ReadTGAPixels(FILE* file, const TGAHeader& h, Image* image)
{
    const int32_t width = h.width;
    const int32_t height = h.height;
    const size_t rowBytes = static_cast<size_t>(width) * TGA_PIXEL_BYTES;
    uint8_t* row = static_cast<uint8_t*>(malloc(rowBytes));
    if (!row) return 0;
    const int topDown = (h.descriptor & TGA_DESCRIPTOR_TOP_DOWN) != 0;
    const int rightToLeft = (h.descriptor & TGA_DESCRIPTOR_RIGHT_TO_LEFT) != 0;
    for (int32_t r = 0; r < height; r++) {
        ShowProgress(r * 100 / height);
        const size_t got = fread(row, 1, rowBytes, file);
        if (got < rowBytes) memset(row + got, 0, rowBytes - got);   // truncated
        if (rightToLeft) MirrorTGARow(row, width);
        const int32_t y = topDown ? r : height - 1 - r;
        const size_t at = static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; x++) {
            image->plane2[at + x] = row[3 * x];       // blue
            image->plane1[at + x] = row[3 * x + 1];   // green
            image->plane0[at + x] = row[3 * x + 2];   // red
        }
        if (got < rowBytes) break;   // the rows not yet read stay 0
    }
    free(row);
    return IMG_OK;
}

int ReadTGAFile(FILE* file, Image* image)
{
    TGAHeader h;
    ReadTGAHeader(file, &h);
    if (!CheckTGAHeader(h)) return 0;
    SkipTGABytes(file, TGASkipBytes(h));
    if (!AllocImage(image, h.width, h.height, IMAGE_RGB)) return 0;
    if (!ReadTGAPixels(file, h, image)) return 0;
    image->loaded = IMG_OK;
    ShowProgress(0);
    return IMG_OK;
}

int LoadTGA(const char* fileName, Image* image)
{
    FILE* file = fopen(fileName, "rb");
    if (!file) return 0;
    const int ok = ReadTGAFile(file, image);
    fclose(file);
    if (!ok) FreeImage(image);   // does nothing if it was never allocated
    return ok ? IMG_OK : 0;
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
    WriteWord(0, file, IMG_OK);                       // x origin
    WriteWord(0, file, IMG_OK);                       // y origin
    WriteWord(static_cast<uint32_t>(image.width), file, IMG_OK);
    WriteWord(static_cast<uint32_t>(image.height), file, IMG_OK);
    putc(TGA_PIXEL_BITS, file);
    putc(TGA_DESCRIPTOR_TOP_DOWN, file);              // top-left origin, no alpha bits
}

// One row as blue, green, red bytes; gray levels and palette entries become true colour.
static void FillTGARow(const Image& image, int32_t y, uint8_t* row)
{
    const size_t at = static_cast<size_t>(y) * image.width;
    for (int32_t x = 0; x < image.width; x++) {
        uint8_t* out = row + 3 * static_cast<size_t>(x);
        if (image.kind == IMAGE_RGB) {
            out[0] = image.plane2[at + x];
            out[1] = image.plane1[at + x];
            out[2] = image.plane0[at + x];
        } else if (image.kind == IMAGE_GRAY) {
            out[0] = out[1] = out[2] = image.plane0[at + x];
        } else {
            const uint8_t* entry = image.palette + 3 * image.plane0[at + x];
            out[0] = entry[2];
            out[1] = entry[1];
            out[2] = entry[0];
        }
    }
}

int WriteTGAFile(FILE* file, Image image)
{
    if (!CheckTGAImage(image)) return 0;
    const size_t rowBytes = static_cast<size_t>(image.width) * TGA_PIXEL_BYTES;
    uint8_t* row = static_cast<uint8_t*>(malloc(rowBytes));
    if (!row) return 0;
    WriteTGAHeader(file, image);
    for (int32_t y = 0; y < image.height; y++) {
        ShowProgress(y * 100 / image.height);
        FillTGARow(image, y, row);
        fwrite(row, 1, rowBytes, file);
    }
    free(row);
    ShowProgress(0);
    return IMG_OK;
}

int SaveTGA(const char* fileName, Image image)
{
    if (!CheckTGAImage(image)) return 0;   // refused before any file is created
    OutputFile out;
    if (!OpenOutput(&out, fileName)) return 0;
    const int ok = WriteTGAFile(out.file, image);
    return CloseOutput(&out, ok);
}
