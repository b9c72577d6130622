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
#include "formats/output_file.h"
#include "image/progress.h"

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
constexpr size_t BMP_SKIP_BLOCK_BYTES = 4096;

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
    h->type = ReadWord(file, IMG_OK);
    h->fileSize = ReadDword(file, IMG_OK);
    h->reserved1 = ReadWord(file, IMG_OK);
    h->reserved2 = ReadWord(file, IMG_OK);
    h->dataOffset = ReadDword(file, IMG_OK);
    h->headerSize = ReadDword(file, IMG_OK);
    h->width = static_cast<int32_t>(ReadDword(file, IMG_OK));
    h->height = static_cast<int32_t>(ReadDword(file, IMG_OK));
    h->planes = ReadWord(file, IMG_OK);
    h->bitsPerPixel = ReadWord(file, IMG_OK);
    h->compression = ReadDword(file, IMG_OK);
    h->imageSize = ReadDword(file, IMG_OK);
    h->xPixelsPerMetre = ReadDword(file, IMG_OK);
    h->yPixelsPerMetre = ReadDword(file, IMG_OK);
    h->coloursUsed = ReadDword(file, IMG_OK);
    h->coloursImportant = ReadDword(file, IMG_OK);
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

// Reads and drops count bytes, or up to the end of the file when it ends first.
static void SkipBMPBytes(FILE* file, uint64_t count)
{
    uint8_t block[BMP_SKIP_BLOCK_BYTES];
    while (count > 0) {
        const size_t want = count < sizeof(block) ? static_cast<size_t>(count) : sizeof(block);
        const size_t got = fread(block, 1, want, file);
        count -= got;
        if (got < want) return;   // the file has ended
    }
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

// The image row that the i-th stored row fills.
static int32_t BMPTargetRow(int32_t i, int32_t height, int topDown)
{
    return topDown ? i : height - 1 - i;
}

// Format notes: each stored row holds blue, green, red for every pixel and is padded to a
// multiple of 4 bytes; rows are stored bottom row first unless the file is top-down. A file
// that ends early still loads: the planes are zero-filled at allocation, a short row fills only
// the pixels it reaches (the missing bytes of its last pixel cleared, never left over from the
// row before), and the rows after it are not touched.
static int ReadBMP24Pixels(FILE* file, Image* image, int topDown)
{
    const size_t width = static_cast<size_t>(image->width);
    const int32_t height = image->height;
    const size_t rowBytes = static_cast<size_t>(PaddedRowBytes(uint64_t{3} * width));   // below the planes' size
    uint8_t* row = AllocBuffer(rowBytes);   // up to 6 GiB for the widest row: counted
    if (!row) return 0;
    for (int32_t i = 0; i < height; i++) {
        ShowProgress(static_cast<int>(int64_t{i} * 100 / height));
        const size_t got = fread(row, 1, rowBytes, file);
        size_t pixels = width;
        if (got < rowBytes) {                          // the file ends inside this row
            const size_t reached = (got + 2) / 3;      // pixels with at least one byte
            if (reached < width) pixels = reached;
            if (3 * pixels > got) memset(row + got, 0, 3 * pixels - got);
        }
        const size_t at = static_cast<size_t>(BMPTargetRow(i, height, topDown)) * width;
        uint8_t* red = image->plane0 + at;     // locals: the byte stores cannot move them
        uint8_t* green = image->plane1 + at;
        uint8_t* blue = image->plane2 + at;
        for (size_t x = 0; x < pixels; x++) {
            red[x] = row[3 * x + 2];
            green[x] = row[3 * x + 1];
            blue[x] = row[3 * x];
        }
        if (got < rowBytes) break;   // the file has ended: the remaining rows stay 0
    }
    FreeBuffer(row, rowBytes);
    return IMG_OK;
}

// Format notes: each stored row holds one colour-table index per pixel, padded to a multiple
// of 4 bytes. Rows go straight into the index plane; a file that ends early leaves the rest
// of the zero-filled plane as it is.
static int ReadBMP8Pixels(FILE* file, Image* image, int topDown)
{
    const size_t width = static_cast<size_t>(image->width);
    const int32_t height = image->height;
    const size_t padBytes = static_cast<size_t>(PaddedRowBytes(width)) - width;
    uint8_t pad[BMP_ROW_ALIGN];
    for (int32_t i = 0; i < height; i++) {
        ShowProgress(static_cast<int>(int64_t{i} * 100 / height));
        uint8_t* target = image->plane0 + static_cast<size_t>(BMPTargetRow(i, height, topDown)) * width;
        if (fread(target, 1, width, file) < width) break;           // the file has ended
        if (padBytes && fread(pad, 1, padBytes, file) < padBytes) break;
    }
    return IMG_OK;
}

// Format notes: the colour table starts right after the information header, whatever its
// size, and the pixel rows start at the data offset when it lies beyond the headers and the
// colour table; a smaller data offset is ignored and the rows follow directly.
int ReadBMPFile(FILE* file, Image* image, uint32_t bits)
{
    BMPHeader h;
    ReadBMPHeader(file, &h);
    if (!CheckBMPHeader(h, bits)) return 0;
    const int topDown = h.height < 0;
    const int32_t height = topDown ? -h.height : h.height;
    const int32_t kind = h.bitsPerPixel == 24 ? IMAGE_RGB : IMAGE_PALETTE;
    if (!AllocImage(image, h.width, height, kind)) return 0;

    uint64_t reached = uint64_t{BMP_FILE_HEADER_BYTES} + h.headerSize;
    SkipBMPBytes(file, h.headerSize - BMP_INFO_HEADER_BYTES);   // the rest of a longer header
    if (kind == IMAGE_PALETTE) {
        const uint32_t colours = h.coloursUsed ? h.coloursUsed : BMP_COLOURS;
        if (!ReadBMPColourTable(file, image, colours)) {
            FreeImage(image);
            return 0;
        }
        reached += uint64_t{colours} * BMP_ENTRY_BYTES;
    }
    if (h.dataOffset > reached) SkipBMPBytes(file, h.dataOffset - reached);   // a gap before the rows

    const int ok = kind == IMAGE_RGB ? ReadBMP24Pixels(file, image, topDown)
                                     : ReadBMP8Pixels(file, image, topDown);
    if (!ok) {
        FreeImage(image);
        return 0;
    }
    image->loaded = IMG_OK;
    ShowProgress(0);
    return IMG_OK;
}

static int LoadBMPDepth(const char* fileName, Image* image, uint32_t bits)
{
    FILE* file = fopen(fileName, "rb");
    if (!file) return 0;
    const int ok = ReadBMPFile(file, image, bits);
    fclose(file);
    if (!ok) FreeImage(image);
    return ok ? IMG_OK : 0;
}

int LoadBMP(const char* fileName, Image* image)
{
    FILE* file = fopen(fileName, "rb");
    if (!file) return 0;
    BMPHeader h;
    ReadBMPHeader(file, &h);
    fclose(file);
    if (!CheckBMPHeader(h, BMP_ANY_BITS)) return 0;
    return h.bitsPerPixel == 24 ? LoadBMP24(fileName, image) : LoadBMP8(fileName, image);
}

int LoadBMP24(const char* fileName, Image* image)
{
    return LoadBMPDepth(fileName, image, 24);
}

int LoadBMP8(const char* fileName, Image* image)
{
    return LoadBMPDepth(fileName, image, 8);
}

// Decides whether the headers can describe the image as a file of `bits` per pixel whose
// rows start at dataOffset: the file-size field has 32 bits. Gives the padded row length.
static int CheckBMPImage(const Image& image, uint32_t bits, uint32_t dataOffset, size_t* rowBytes)
{
    if (!image.loaded) return 0;                                     // no pixels to write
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
    WriteWord(BMP_TYPE, file, IMG_OK);
    WriteDword(dataOffset + imageBytes, file, IMG_OK);              // file size
    WriteWord(0, file, IMG_OK);
    WriteWord(0, file, IMG_OK);
    WriteDword(dataOffset, file, IMG_OK);
    WriteDword(BMP_INFO_HEADER_BYTES, file, IMG_OK);
    WriteDword(static_cast<uint32_t>(image.width), file, IMG_OK);
    WriteDword(static_cast<uint32_t>(image.height), file, IMG_OK);  // positive: bottom-up rows
    WriteWord(1, file, IMG_OK);                                       // planes
    WriteWord(bits, file, IMG_OK);
    WriteDword(0, file, IMG_OK);                                      // no compression
    WriteDword(imageBytes, file, IMG_OK);
    WriteDword(BMP_PIXELS_PER_METRE, file, IMG_OK);
    WriteDword(BMP_PIXELS_PER_METRE, file, IMG_OK);
    WriteDword(bits == 8 ? BMP_COLOURS : 0, file, IMG_OK);           // colours used
    WriteDword(0, file, IMG_OK);                                      // colours important
}

// Writes the rows bottom row first, blue, green, red, through the row buffer, whose pad
// bytes stay 0.
static void WriteBMP24Rows(FILE* file, const Image& image, uint8_t* row, size_t rowBytes)
{
    const size_t width = static_cast<size_t>(image.width);
    for (int32_t i = 0; i < image.height; i++) {
        ShowProgress(static_cast<int>(int64_t{i} * 100 / image.height));
        const size_t at = static_cast<size_t>(image.height - 1 - i) * width;
        const uint8_t* red = image.plane0 + at;   // locals: the byte stores cannot move them
        const uint8_t* green = image.plane1 + at;
        const uint8_t* blue = image.plane2 + at;
        for (size_t x = 0; x < width; x++) {
            row[3 * x] = blue[x];
            row[3 * x + 1] = green[x];
            row[3 * x + 2] = red[x];
        }
        fwrite(row, 1, rowBytes, file);
    }
}

int SaveBMP24(const char* fileName, Image image)
{
    if (image.kind != IMAGE_RGB) return 0;   // the 8-bit writer takes the other kinds
    size_t rowBytes;
    if (!CheckBMPImage(image, 24, BMP_HEADERS_BYTES, &rowBytes)) return 0;
    uint8_t* row = static_cast<uint8_t*>(calloc(rowBytes, 1));
    if (!row) return 0;
    OutputFile out;
    if (!OpenOutput(&out, fileName)) {
        free(row);
        return 0;
    }
    WriteBMPHeaders(out.file, image, 24, BMP_HEADERS_BYTES, rowBytes);
    WriteBMP24Rows(out.file, image, row, rowBytes);
    const int ok = CloseOutput(&out, IMG_OK);
    free(row);
    ShowProgress(0);
    return ok;
}

// Format notes: the colour table always has 256 entries of blue, green, red, 0: the image's
// palette, or for a gray image the ramp 0 to 255. The buffer holds the table first and then
// each row, its pad bytes cleared.
static void WriteBMP8Table(FILE* file, const Image& image, uint8_t* buffer)
{
    for (uint32_t k = 0; k < BMP_COLOURS; k++) {
        uint8_t* entry = buffer + k * BMP_ENTRY_BYTES;
        if (image.kind == IMAGE_PALETTE) {
            entry[0] = image.palette[3 * k + 2];
            entry[1] = image.palette[3 * k + 1];
            entry[2] = image.palette[3 * k];
        } else {
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(k);
        }
        entry[3] = 0;
    }
    fwrite(buffer, 1, BMP_TABLE_BYTES, file);
}

static void WriteBMP8Rows(FILE* file, const Image& image, uint8_t* buffer, size_t rowBytes)
{
    const size_t width = static_cast<size_t>(image.width);
    memset(buffer, 0, rowBytes);   // pad bytes are 0
    for (int32_t i = 0; i < image.height; i++) {
        ShowProgress(static_cast<int>(int64_t{i} * 100 / image.height));
        memcpy(buffer, image.plane0 + static_cast<size_t>(image.height - 1 - i) * width, width);
        fwrite(buffer, 1, rowBytes, file);
    }
}

int SaveBMP8(const char* fileName, Image image)
{
    if (image.kind != IMAGE_PALETTE && image.kind != IMAGE_GRAY) return 0;   // RGB takes 24 bits
    const uint32_t dataOffset = BMP_HEADERS_BYTES + BMP_TABLE_BYTES;
    size_t rowBytes;
    if (!CheckBMPImage(image, 8, dataOffset, &rowBytes)) return 0;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(rowBytes > BMP_TABLE_BYTES ? rowBytes : BMP_TABLE_BYTES));
    if (!buffer) return 0;
    OutputFile out;
    if (!OpenOutput(&out, fileName)) {
        free(buffer);
        return 0;
    }
    WriteBMPHeaders(out.file, image, 8, dataOffset, rowBytes);
    WriteBMP8Table(out.file, image, buffer);
    WriteBMP8Rows(out.file, image, buffer, rowBytes);
    const int ok = CloseOutput(&out, IMG_OK);
    free(buffer);
    ShowProgress(0);
    return ok;
}
