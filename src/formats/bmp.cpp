// BMP reader and writer. Uncompressed 24-bit files load as IMAGE_RGB images, uncompressed
// 8-bit files with a colour table of up to 256 entries as IMAGE_PALETTE images. RGB images are
// written as 24-bit files, palette images as 8-bit files with their palette and gray images as
// 8-bit files with a gray ramp. Refused: other depths, compressed files, the old 12-byte
// information header, widths of 0 or less and a height of 0.
#include "formats/bmp.h"

#include <cstdlib>
#include <cstring>

#include "formats/bmp_internal.h"
#include "formats/byte_order.h"
#include "formats/image_file.h"
#include "image/pixel_rows.h"
#include "image/job.h"
#include "platform/file_position.h"

// BMP: a 14-byte file header, an information header of 40 bytes or more, for 8-bit files a
// colour table, then the pixel rows. Little-endian.
constexpr uint32_t BMP_TYPE = 19778;                  // the bytes "B" "M"
constexpr uint32_t BMP_FILE_HEADER_BYTES = 14;
constexpr uint32_t BMP_INFO_HEADER_BYTES = 40;        // written, and the shortest we read
constexpr uint32_t BMP_HEADERS_BYTES = 54;            // both headers as written
constexpr uint32_t BMP_COLOURS = 256;                 // entries of a full colour table
constexpr uint32_t BMP_ENTRY_BYTES = 4;               // blue, green, red, 0
constexpr uint32_t BMP_TABLE_BYTES = BMP_COLOURS * BMP_ENTRY_BYTES;
constexpr uint32_t BMP_PIXELS_PER_METRE = 2835;       // 72 dots per inch
constexpr uint32_t BMP_ROW_ALIGN = 4;                 // rows are padded to 4 bytes

struct BMPHeader {               // offset
    uint32_t type;               //  0  BMP_TYPE
    uint32_t fileSize;           //  2
    uint32_t reserved1;          //  6
    uint32_t reserved2;          //  8
    uint32_t dataOffset;         // 10  where the pixel rows start
    uint32_t headerSize;         // 14  information header bytes: 40, 108 or 124
    int32_t  width;              // 18
    int32_t  height;             // 22  negative: rows stored top-down
    uint32_t planes;             // 26  always 1
    uint32_t bitsPerPixel;       // 28  24 or 8
    uint32_t compression;        // 30  0: none
    uint32_t imageSize;          // 34
    uint32_t xPixelsPerMetre;    // 38
    uint32_t yPixelsPerMetre;    // 42
    uint32_t coloursUsed;        // 46  colour-table entries; 0 means 256
    uint32_t coloursImportant;   // 50
};

// Reads the 54 bytes of both headers in file order. Bytes past the end read as 0xFF.
static void ReadBMPHeader(FILE* file, BMPHeader* h)
{
    h->type = ReadLE16(file);
    h->fileSize = ReadLE32(file);
    h->reserved1 = ReadLE16(file);
    h->reserved2 = ReadLE16(file);
    h->dataOffset = ReadLE32(file);
    h->headerSize = ReadLE32(file);
    h->width = static_cast<int32_t>(ReadLE32(file));
    h->height = static_cast<int32_t>(ReadLE32(file));
    h->planes = ReadLE16(file);
    h->bitsPerPixel = ReadLE16(file);
    h->compression = ReadLE32(file);
    h->imageSize = ReadLE32(file);
    h->xPixelsPerMetre = ReadLE32(file);
    h->yPixelsPerMetre = ReadLE32(file);
    h->coloursUsed = ReadLE32(file);
    h->coloursImportant = ReadLE32(file);
}

// Decides whether the headers describe a file that the reader for `bits` loads
// (BMP_ANY_BITS: either reader).
static int CheckBMPHeader(const BMPHeader& h, uint32_t bits)
{
    if (h.type != BMP_TYPE) return 0;                                // bad: not a BMP file
    if (h.headerSize < BMP_INFO_HEADER_BYTES) return 0;              // unsupported: the old 12-byte header
    if (h.planes != 1) return 0;                                     // bad: a BMP has one plane
    if (h.compression != 0) return 0;                                // unsupported: run-length or bit fields
    if (h.bitsPerPixel != 24 && h.bitsPerPixel != 8) return 0;       // unsupported depth
    if (bits != BMP_ANY_BITS && h.bitsPerPixel != bits) return 0;    // not this reader's depth
    if (h.bitsPerPixel == 8 && h.coloursUsed > BMP_COLOURS) return 0;   // bad: an index holds 256 colours
    if (h.width <= 0) return 0;                                      // bad: no pixels
    if (h.height == 0) return 0;                                     // bad: no rows
    if (h.height == INT32_MIN) return 0;                             // bad: its negation overflows
    return IMG_OK;
}

// The bytes of a stored row of pixelBytes pixel bytes: the next multiple of 4.
static uint64_t PaddedRowBytes(uint64_t pixelBytes)
{
    return (pixelBytes + BMP_ROW_ALIGN - 1) / BMP_ROW_ALIGN * BMP_ROW_ALIGN;
}

// Format notes: the colour table has `colours` entries of blue, green, red and a byte that
// carries no meaning. Entries that the table does not hold, or that a short file does not
// supply, are black.
static int ReadBMPColourTable(FILE* file, Image* image, uint32_t colours)
{
    uint8_t* table = static_cast<uint8_t*>(malloc(BMP_TABLE_BYTES));
    if (!table) return 0;
    const size_t got = fread(table, 1, size_t{colours} * BMP_ENTRY_BYTES, file);
    memset(table + got, 0, BMP_TABLE_BYTES - got);   // entries not read are black
    for (uint32_t j = 0; j < BMP_COLOURS; j++) {
        const uint8_t* entry = table + j * BMP_ENTRY_BYTES;
        uint8_t* rgb = image->palette + 3 * j;
        rgb[0] = entry[2];
        rgb[1] = entry[1];
        rgb[2] = entry[0];
    }
    free(table);
    return IMG_OK;
}

// Format notes: each stored row holds blue, green, red for every pixel (24-bit) or one
// colour-table index per pixel (8-bit) and is padded to a multiple of 4 bytes; rows are stored
// bottom row first unless the file is top-down. A file that ends early still loads: the planes
// are zero-filled at allocation, a short row fills only the pixels it reaches (the missing
// bytes of its last pixel cleared) and the rows after it are not touched.
static int ReadBMPPixels(Job* job, FILE* file, Image* image, int topDown)
{
    const PixelOrder order = image->kind == IMAGE_RGB ? PIXELS_BGR : PIXELS_SINGLE;
    const uint64_t pixelBytes = static_cast<uint64_t>(PixelBytes(order)) * static_cast<uint64_t>(image->width);
    const RowLayout layout = {order, static_cast<size_t>(PaddedRowBytes(pixelBytes)), !topDown, 0};
    return ReadImageRows(job, file, *image, layout, 0, image->height) == ROWS_FAILED ? 0 : IMG_OK;
}

// Goes to the data offset, which may lie near 4 GiB: by a seek, since reading through the gap
// would read gigabytes for nothing. An offset past the end of the file goes to its end, and
// the rows stay 0 as in any file that ends early. A stream that cannot seek (a pipe) is read
// through the gap instead, from where the headers and table ended (reached); where a stream
// can seek, a seek the system refuses fails the load.
static int SeekBMPRows(FILE* file, uint32_t dataOffset, uint64_t reached)
{
    if (!StreamCanSeek(file)) {
        SkipBytes(file, dataOffset - reached);   // a stream that ends early leaves the rows 0
        return IMG_OK;
    }
    uint64_t fileBytes;
    if (!StreamBytes(file, &fileBytes)) return 0;
    const uint64_t rowsAt = dataOffset < fileBytes ? dataOffset : fileBytes;
    return SeekFile(file, static_cast<int64_t>(rowsAt), SEEK_SET) ? IMG_OK : 0;
}

// Format notes: the colour table starts right after the information header, whatever its
// size, and the pixel rows start at the data offset when it lies beyond the headers and the
// colour table; a smaller data offset is ignored and the rows follow directly.
int ReadBMPFile(Job* job, FILE* file, Image* image, const void* options)
{
    const uint32_t bits = options ? static_cast<const BMPReadOptions*>(options)->bits : BMP_ANY_BITS;
    BMPHeader h;
    ReadBMPHeader(file, &h);
    if (!CheckBMPHeader(h, bits)) return 0;   // refused before any buffer is taken
    const int topDown = h.height < 0;
    const int32_t height = topDown ? -h.height : h.height;
    const int32_t kind = h.bitsPerPixel == 24 ? IMAGE_RGB : IMAGE_PALETTE;
    if (!AllocImage(job->budget, image, h.width, height, kind)) return 0;

    uint64_t reached = uint64_t{BMP_FILE_HEADER_BYTES} + h.headerSize;
    SkipBytes(file, h.headerSize - BMP_INFO_HEADER_BYTES);   // the rest of a longer header
    if (kind == IMAGE_PALETTE) {
        const uint32_t colours = h.coloursUsed ? h.coloursUsed : BMP_COLOURS;
        if (!ReadBMPColourTable(file, image, colours)) return 0;
        reached += uint64_t{colours} * BMP_ENTRY_BYTES;
    }
    if (h.dataOffset > reached && !SeekBMPRows(file, h.dataOffset, reached)) return 0;   // a gap before the rows

    if (!ReadBMPPixels(job, file, image, topDown)) return 0;
    image->loaded = IMG_OK;
    ShowProgress(job, 0);
    return IMG_OK;
}

static const BMPReadOptions BMP_READ_24 = {24};
static const BMPReadOptions BMP_READ_8 = {8};

int LoadBMP(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadBMPFile, nullptr);
}

int LoadBMP24(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadBMPFile, &BMP_READ_24);
}

int LoadBMP8(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadBMPFile, &BMP_READ_8);
}

// Decides whether a file of `bits` per pixel whose rows start at dataOffset can hold the
// image: 24 bits take an RGB image, 8 bits a palette or gray image, and the file-size field
// has 32 bits. Gives the padded row length.
static int CheckBMPImage(const Image& image, uint32_t bits, uint32_t dataOffset, size_t* rowBytes)
{
    if (!image.loaded) return 0;                                     // no pixels to write
    if (bits == 24 && image.kind != IMAGE_RGB) return 0;             // the 8-bit writer takes the other kinds
    if (bits == 8 && image.kind != IMAGE_PALETTE && image.kind != IMAGE_GRAY) return 0;   // RGB takes 24 bits
    if (image.width <= 0 || image.height <= 0) return 0;             // bad: no pixels
    const uint64_t row = PaddedRowBytes(uint64_t{bits / 8} * static_cast<uint64_t>(image.width));
    if (row > (UINT32_MAX - dataOffset) / static_cast<uint64_t>(image.height)) return 0;   // file size beyond 32 bits
    *rowBytes = static_cast<size_t>(row);
    return IMG_OK;
}

// Writes both headers. The file size and the image size follow from the row length.
static void WriteBMPHeaders(FILE* file, const Image& image, uint32_t bits, uint32_t dataOffset,
                            size_t rowBytes)
{
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * static_cast<size_t>(image.height));
    WriteLE16(BMP_TYPE, file);
    WriteLE32(dataOffset + imageBytes, file);              // file size
    WriteLE16(0, file);
    WriteLE16(0, file);
    WriteLE32(dataOffset, file);
    WriteLE32(BMP_INFO_HEADER_BYTES, file);
    WriteLE32(static_cast<uint32_t>(image.width), file);
    WriteLE32(static_cast<uint32_t>(image.height), file);  // positive: bottom-up rows
    WriteLE16(1, file);                                    // planes
    WriteLE16(bits, file);
    WriteLE32(0, file);                                    // no compression
    WriteLE32(imageBytes, file);
    WriteLE32(BMP_PIXELS_PER_METRE, file);
    WriteLE32(BMP_PIXELS_PER_METRE, file);
    WriteLE32(bits == 8 ? BMP_COLOURS : 0, file);          // colours used
    WriteLE32(0, file);                                    // colours important
}

// Writes the rows bottom row first, padded with 0 bytes, after the headers.
static int WriteBMPRows(Job* job, FILE* file, const Image& image, PixelOrder order, size_t rowBytes)
{
    const RowLayout layout = {order, rowBytes, 1, 0};
    if (!WriteImageRows(job, file, image, layout)) return 0;
    ShowProgress(job, 0);
    return IMG_OK;
}

static int CheckBMP24Image(const Image& image)
{
    size_t rowBytes;
    return CheckBMPImage(image, 24, BMP_HEADERS_BYTES, &rowBytes);
}

int WriteBMP24File(Job* job, FILE* file, const Image& image)
{
    size_t rowBytes;
    if (!CheckBMPImage(image, 24, BMP_HEADERS_BYTES, &rowBytes)) return 0;
    WriteBMPHeaders(file, image, 24, BMP_HEADERS_BYTES, rowBytes);
    return WriteBMPRows(job, file, image, PIXELS_BGR, rowBytes);
}

int SaveBMP24(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, CheckBMP24Image, WriteBMP24File);
}

constexpr uint32_t BMP8_DATA_OFFSET = BMP_HEADERS_BYTES + BMP_TABLE_BYTES;

// Format notes: the colour table always has 256 entries of blue, green, red, 0: the image's
// palette, or for a gray image the ramp 0 to 255.
static void WriteBMP8Table(FILE* file, const Image& image)
{
    uint8_t table[BMP_TABLE_BYTES];
    for (uint32_t k = 0; k < BMP_COLOURS; k++) {
        uint8_t* entry = table + k * BMP_ENTRY_BYTES;
        if (image.kind == IMAGE_PALETTE) {
            entry[0] = image.palette[3 * k + 2];
            entry[1] = image.palette[3 * k + 1];
            entry[2] = image.palette[3 * k];
        } else {
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(k);
        }
        entry[3] = 0;
    }
    fwrite(table, 1, BMP_TABLE_BYTES, file);
}

static int CheckBMP8Image(const Image& image)
{
    size_t rowBytes;
    return CheckBMPImage(image, 8, BMP8_DATA_OFFSET, &rowBytes);
}

int WriteBMP8File(Job* job, FILE* file, const Image& image)
{
    size_t rowBytes;
    if (!CheckBMPImage(image, 8, BMP8_DATA_OFFSET, &rowBytes)) return 0;
    WriteBMPHeaders(file, image, 8, BMP8_DATA_OFFSET, rowBytes);
    WriteBMP8Table(file, image);
    return WriteBMPRows(job, file, image, PIXELS_SINGLE, rowBytes);
}

int SaveBMP8(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, CheckBMP8Image, WriteBMP8File);
}
