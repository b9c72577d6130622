// PCX reader and writer: 8 bits per pixel in one plane, every row run-length encoded on its
// own, and a 256-colour palette in the last 768 bytes of the file behind the marker byte 12.
// Files load as palette images. Palette images are written with their palette, gray images
// with a gray ramp and RGB images after reduction to 256 colours. The reader refuses other
// depths and plane counts, empty windows and rows shorter than the window; the writer refuses
// sizes its 16-bit header fields cannot describe.
#include "formats/pcx.h"

#include <cstdlib>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/image_file.h"
#include "formats/pcx_internal.h"
#include "image/job.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "quantize/quantize.h"

// PCX: a 128-byte header, the encoded rows, the marker byte and the palette. Little-endian.
constexpr int PCX_HEADER_BYTES = 128;
constexpr int PCX_MANUFACTURER = 10;           // the first byte of every PCX file
constexpr int PCX_VERSION = 5;                 // written; not tested when reading
constexpr int PCX_ENCODING_RLE = 1;            // written; rows are always decoded as runs
constexpr int PCX_BITS_PER_PIXEL = 8;
constexpr int PCX_PLANES = 1;
constexpr int PCX_RESOLUTION = 100;            // dots per inch, both axes
constexpr int PCX_EGA_PALETTE_BYTES = 48;      // 16-colour palette, unused at 8 bits
constexpr int PCX_FILLER_BYTES = 58;           // zeros up to offset 128
constexpr int PCX_PALETTE_INFO_COLOR = 1;
constexpr int PCX_PALETTE_INFO_GRAY = 2;
constexpr int PCX_PALETTE_MARKER = 12;         // the byte just before the palette
constexpr int PCX_PALETTE_ENTRIES = 256;
constexpr int PCX_PALETTE_BYTES = 3 * PCX_PALETTE_ENTRIES;   // red, green, blue per entry
constexpr int PCX_TAIL_BYTES = 1 + PCX_PALETTE_BYTES;   // the marker and the palette

// Codes: a byte up to 192 is one pixel of that value; a byte above 192 is a count of
// byte - 192 pixels (1 to 63) of the value in the next byte.
constexpr int PCX_RUN_BASE = 192;
constexpr int PCX_MAX_RUN = 63;

constexpr int32_t PCX_MAX_WIDTH = 65532;       // bytes per line, the width raised to a
                                               // multiple of 4, must fit in 16 bits
constexpr int32_t PCX_MAX_HEIGHT = 65536;      // Ymax, the height - 1, must fit in 16 bits

static_assert(IMAGE_PALETTE_BYTES == PCX_PALETTE_BYTES, "the palette is copied byte for byte");

struct PCXHeader {                                // offset
    uint8_t  manufacturer;                        //   0  PCX_MANUFACTURER
    uint8_t  version;                             //   1
    uint8_t  encoding;                            //   2
    uint8_t  bitsPerPixel;                        //   3
    uint16_t xMin;                                //   4  window: width = xMax - xMin + 1
    uint16_t yMin;                                //   6          height = yMax - yMin + 1
    uint16_t xMax;                                //   8
    uint16_t yMax;                                //  10
    uint16_t hResolution;                         //  12
    uint16_t vResolution;                         //  14
    uint8_t  egaPalette[PCX_EGA_PALETTE_BYTES];   //  16
    uint8_t  reserved;                            //  64
    uint8_t  planes;                              //  65
    uint16_t bytesPerLine;                        //  66  decoded bytes per row, pad included
    uint16_t paletteInfo;                         //  68  PCX_PALETTE_INFO_*
};                                                //  70  filler up to 128

// Reads the header fields in file order. The filler is not read: the tail comes next. Bytes
// past the end read as 0xFF, and the tail check then fails.
static void ReadPCXHeader(FILE* file, PCXHeader* h)
{
    h->manufacturer = static_cast<uint8_t>(ReadByte(file));
    h->version = static_cast<uint8_t>(ReadByte(file));
    h->encoding = static_cast<uint8_t>(ReadByte(file));
    h->bitsPerPixel = static_cast<uint8_t>(ReadByte(file));
    h->xMin = static_cast<uint16_t>(ReadLE16(file));
    h->yMin = static_cast<uint16_t>(ReadLE16(file));
    h->xMax = static_cast<uint16_t>(ReadLE16(file));
    h->yMax = static_cast<uint16_t>(ReadLE16(file));
    h->hResolution = static_cast<uint16_t>(ReadLE16(file));
    h->vResolution = static_cast<uint16_t>(ReadLE16(file));
    if (fread(h->egaPalette, 1, PCX_EGA_PALETTE_BYTES, file) != PCX_EGA_PALETTE_BYTES)
        memset(h->egaPalette, 0, PCX_EGA_PALETTE_BYTES);
    h->reserved = static_cast<uint8_t>(ReadByte(file));
    h->planes = static_cast<uint8_t>(ReadByte(file));
    h->bytesPerLine = static_cast<uint16_t>(ReadLE16(file));
    h->paletteInfo = static_cast<uint16_t>(ReadLE16(file));
}

// Decides whether the header describes an image this reader loads. Version and encoding are
// not looked at: every file is decoded as runs.
static int CheckPCXHeader(const PCXHeader& h)
{
    if (h.manufacturer != PCX_MANUFACTURER) return 0;   // bad: not a PCX file
    if (h.bitsPerPixel != PCX_BITS_PER_PIXEL) return 0; // unsupported: not 256 colours
    if (h.planes != PCX_PLANES) return 0;               // unsupported: planar colour
    if (h.xMax < h.xMin) return 0;                      // bad: no columns
    if (h.yMax < h.yMin) return 0;                      // bad: no rows
    const int32_t width = int32_t{h.xMax} - h.xMin + 1;
    if (h.bytesPerLine < width) return 0;               // bad: rows shorter than the window
    return IMG_OK;
}

// Format notes: the marker and the palette are always the last 769 bytes of the file,
// however long the pixel data is, so they are found from the end (past 4 GiB in a large file).
static int ReadPCXTail(FILE* file, uint8_t* tail)
{
    if (!SeekFile(file, -PCX_TAIL_BYTES, SEEK_END)) return 0;       // truncated: no room for a palette
    if (fread(tail, 1, PCX_TAIL_BYTES, file) != PCX_TAIL_BYTES) return 0;   // truncated
    return IMG_OK;
}

// Format notes: every row decodes to bytesPerLine bytes, the width pixels and then pad bytes
// that are dropped. A run that reaches past the end of a line fills the rest of that line
// and is cut there; the next row starts with a new code byte. Pixel data that ends early is
// not an error: decoding stops at once, and what it did not reach keeps the zeros of the
// allocation. bytesPerLine >= width was checked, so every row stores exactly width bytes.
static int DecodePCXRows(Job* job, FILE* file, int32_t width, int32_t height,
                         int32_t bytesPerLine, uint8_t* indices)
{
    uint8_t* out = indices;
    for (int32_t y = 0; y < height; y++) {
        if (!ShowProgress(job, y * 100 / height)) return 0;   // height <= 65536: the product fits
        int32_t col = 0;
        while (col < bytesPerLine) {
            const int code = GetByteUnlocked(file);   // one thread reads this stream
            if (code == EOF) return IMG_OK;
            int value = code;
            int32_t count = 1;
            if (code > PCX_RUN_BASE) {
                count = code - PCX_RUN_BASE;
                value = GetByteUnlocked(file);
                if (value == EOF) return IMG_OK;
            }
            if (col < width) {
                const int32_t stored = count < width - col ? count : width - col;
                memset(out, value, static_cast<size_t>(stored));
                out += stored;
                col += stored;
                count -= stored;
            }
            col += count < bytesPerLine - col ? count : bytesPerLine - col;   // pad bytes
        }
    }
    return IMG_OK;
}

int ReadPCXFile(Job* job, FILE* file, Image* image, const void* /*options*/)
{
    PCXHeader h;
    ReadPCXHeader(file, &h);
    if (!CheckPCXHeader(h)) return 0;
    uint8_t tail[PCX_TAIL_BYTES];
    if (!ReadPCXTail(file, tail)) return 0;
    if (tail[0] != PCX_PALETTE_MARKER) return 0;        // bad: no palette at the end

    const int32_t width = int32_t{h.xMax} - h.xMin + 1;
    const int32_t height = int32_t{h.yMax} - h.yMin + 1;
    if (!AllocImage(job->budget, image, width, height, IMAGE_PALETTE)) return 0;
    ShowProgress(job, PROGRESS_BUSY);
    memcpy(image->palette, tail + 1, PCX_PALETTE_BYTES);
    if (!SeekFile(file, PCX_HEADER_BYTES, SEEK_SET)) {   // the pixel data cannot be reached
        ShowProgress(job, 0);
        return 0;
    }
    if (!DecodePCXRows(job, file, width, height, h.bytesPerLine, image->plane0)) return 0;
    image->loaded = IMG_OK;
    ShowProgress(job, 0);
    return IMG_OK;
}

int LoadPCX(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadPCXFile, nullptr);
}

// Everything the writer acquires, released in one place.
struct PCXSaveJob {
    Image reduced;             // an RGB image reduced to 256 colours; empty for other kinds
    uint8_t* work;             // one encoded row at a time, then the gray ramp
    const uint8_t* indices;    // the plane written as pixel data
    const uint8_t* palette;    // the palette written at the end; null: the gray ramp
    int idleShown;             // the save's last report (Idle) was made
};

static void ReleasePCXSaveJob(PCXSaveJob* save)
{
    free(save->work);
    save->work = nullptr;
    FreeImage(&save->reduced);
}

// Bytes per line: the width raised to the next multiple of 4.
static int32_t PCXBytesPerLine(int32_t width)
{
    return (width + 3) & ~int32_t{3};
}

// Decides whether the image can be written; nothing has been created yet.
static int CheckPCXImage(const Image& image)
{
    if (!image.loaded) return 0;                       // nothing to write
    if (image.kind != IMAGE_RGB && image.kind != IMAGE_PALETTE && image.kind != IMAGE_GRAY)
        return 0;                                      // unknown kind
    if (image.width <= 0 || image.height <= 0) return 0;   // no pixels
    if (image.width > PCX_MAX_WIDTH) return 0;         // bytes per line would not fit 16 bits
    if (image.height > PCX_MAX_HEIGHT) return 0;       // Ymax would not fit 16 bits
    return IMG_OK;
}

// Chooses the index plane and the palette by kind, reducing an RGB image first, and takes
// the work buffer: large enough for one encoded row (at most two bytes per position) and for
// the gray ramp.
static int PreparePCXSave(Job* job, PCXSaveJob* save, const Image& image)
{
    if (image.kind == IMAGE_RGB) {
        if (!QuantizeImage(job, &save->reduced, image, PCX_PALETTE_ENTRIES, 0)) return 0;
        save->indices = save->reduced.plane0;
        save->palette = save->reduced.palette;
    } else {
        save->indices = image.plane0;
        save->palette = image.kind == IMAGE_PALETTE ? image.palette : nullptr;
    }
    const size_t rowBytes = 2 * static_cast<size_t>(PCXBytesPerLine(image.width));
    save->work = static_cast<uint8_t*>(malloc(rowBytes > PCX_PALETTE_BYTES ? rowBytes
                                                                          : PCX_PALETTE_BYTES));
    return save->work ? IMG_OK : 0;
}

static void WritePCXHeader(FILE* file, const PCXHeader& h)
{
    putc(h.manufacturer, file);
    putc(h.version, file);
    putc(h.encoding, file);
    putc(h.bitsPerPixel, file);
    WriteLE16(h.xMin, file);
    WriteLE16(h.yMin, file);
    WriteLE16(h.xMax, file);
    WriteLE16(h.yMax, file);
    WriteLE16(h.hResolution, file);
    WriteLE16(h.vResolution, file);
    fwrite(h.egaPalette, 1, PCX_EGA_PALETTE_BYTES, file);
    putc(h.reserved, file);
    putc(h.planes, file);
    WriteLE16(h.bytesPerLine, file);
    WriteLE16(h.paletteInfo, file);
    static const uint8_t filler[PCX_FILLER_BYTES] = {};
    fwrite(filler, 1, PCX_FILLER_BYTES, file);
}

// Encodes one row of width indices padded to bytesPerLine positions; returns the encoded
// length, at most 2 x bytesPerLine. Runs stop at 63 pixels. The pad bytes repeat the last
// pixel: they join the last run when it ends at the last pixel and still fits in 63, and
// form a run of their own otherwise. Values of 192 and above always take the two-byte form,
// so no code byte of 192 is ever written.
static size_t EncodePCXRow(const uint8_t* row, int32_t width, int32_t bytesPerLine,
                           uint8_t* encoded)
{
    const int32_t pad = bytesPerLine - width;
    size_t length = 0;
    int32_t i = 0;
    while (i < bytesPerLine) {
        uint8_t value;
        int32_t run;
        if (i < width) {
            value = row[i];
            run = 1;
            i++;
            while (i < width && row[i] == value && run < PCX_MAX_RUN) {
                run++;
                i++;
            }
            if (i == width && run + pad <= PCX_MAX_RUN) {
                run += pad;
                i = bytesPerLine;
            }
        } else {
            value = row[width - 1];
            run = pad;
            i = bytesPerLine;
        }
        if (run > 1 || value >= PCX_RUN_BASE)
            encoded[length++] = static_cast<uint8_t>(PCX_RUN_BASE + run);
        encoded[length++] = value;
    }
    return length;
}

static int WritePCXData(Job* job, FILE* file, const Image& image, const PCXSaveJob& save)
{
    const int32_t bytesPerLine = PCXBytesPerLine(image.width);
    PCXHeader h = {};
    h.manufacturer = PCX_MANUFACTURER;
    h.version = PCX_VERSION;
    h.encoding = PCX_ENCODING_RLE;
    h.bitsPerPixel = PCX_BITS_PER_PIXEL;
    h.xMax = static_cast<uint16_t>(image.width - 1);
    h.yMax = static_cast<uint16_t>(image.height - 1);
    h.hResolution = PCX_RESOLUTION;
    h.vResolution = PCX_RESOLUTION;
    h.planes = PCX_PLANES;
    h.bytesPerLine = static_cast<uint16_t>(bytesPerLine);
    h.paletteInfo = image.kind == IMAGE_GRAY ? PCX_PALETTE_INFO_GRAY : PCX_PALETTE_INFO_COLOR;
    WritePCXHeader(file, h);

    for (int32_t y = 0; y < image.height; y++) {
        if (!ShowProgress(job, y * 100 / image.height)) return 0;   // height <= 65536: the product fits
        const uint8_t* row = save.indices + static_cast<size_t>(y) * image.width;
        const size_t length = EncodePCXRow(row, image.width, bytesPerLine, save.work);
        fwrite(save.work, 1, length, file);
    }

    putc(PCX_PALETTE_MARKER, file);
    const uint8_t* palette = save.palette;
    if (!palette) {   // gray: entry i is (i, i, i), so the gray levels serve as indices
        for (int i = 0; i < PCX_PALETTE_ENTRIES; i++) memset(save.work + 3 * i, i, 3);
        palette = save.work;
    }
    fwrite(palette, 1, PCX_PALETTE_BYTES, file);
    return IMG_OK;   // a failed write shows in the stream's error state
}

int WritePCXFile(Job* job, FILE* file, const Image& image)
{
    if (!CheckPCXImage(image)) return 0;   // also when called without SavePCX's check
    PCXSaveJob save = {};
    ShowProgress(job, PROGRESS_BUSY);
    const int ok = PreparePCXSave(job, &save, image) && WritePCXData(job, file, image, save);
    ReleasePCXSaveJob(&save);
    ShowProgress(job, 0);
    return ok ? IMG_OK : 0;
}

// The preparation and the writer as a save's job, the PCXSaveJob.
static int PreparePCXOutput(Job* job, const Image& image, void* save)
{
    return PreparePCXSave(job, static_cast<PCXSaveJob*>(save), image);
}

// The last report (Idle) comes before the output is closed, so a stop it asks for still
// keeps the file from being named.
static int WritePCXOutput(Job* job, FILE* file, const Image& image, void* state)
{
    PCXSaveJob* save = static_cast<PCXSaveJob*>(state);
    if (!WritePCXData(job, file, image, *save)) return 0;
    save->idleShown = 1;
    return ShowProgress(job, 0);
}

// Format notes: the reduction of an RGB image and the work buffer come before the file is
// created, so a save that cannot be prepared creates nothing, and Busy shows from the start.
// A save that failed before its last report ends with Idle all the same.
int SavePCX(Job* job, const char* fileName, Image image)
{
    if (!CheckPCXImage(image)) return 0;
    PCXSaveJob save = {};
    ShowProgress(job, PROGRESS_BUSY);
    const int ok = SaveImageStateful(job, fileName, image, PreparePCXOutput, WritePCXOutput, &save);
    ReleasePCXSaveJob(&save);
    if (!save.idleShown) ShowProgress(job, 0);
    return ok ? IMG_OK : 0;
}
