// TIFF reader and writer. Reads the first directory of an uncompressed RGB file with three
// 8-bit samples per pixel, stored interleaved, in either byte order, in one strip or several.
// Writes every image as a little-endian file with a fixed 12-entry directory and one strip,
// converting gray and palette images to RGB. Refuses compression, planar storage, other
// sample sizes and counts, tiled files, and photometric interpretations other than 1 to 3.
#include "formats/tiff.h"

#include <cstdint>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/image_file.h"
#include "formats/tiff_internal.h"
#include "image/pixel_rows.h"
#include "image/job.h"
#include "platform/file_position.h"

// A file starts with the byte order ("II" or "MM"), 42 and the offset of the first directory.
// A directory is a 16-bit entry count, 12-byte entries and the offset of the next directory.
// Every integer, in the header and in the directories, is in the file's byte order.
constexpr uint32_t TIF_ORDER_LITTLE = 0x4949;   // "II"
constexpr uint32_t TIF_ORDER_BIG = 0x4D4D;      // "MM"
constexpr uint32_t TIF_MAGIC = 42;

constexpr uint32_t TIF_TYPE_SHORT = 3;          // 16-bit
constexpr uint32_t TIF_TYPE_LONG = 4;           // 32-bit
constexpr uint32_t TIF_TYPE_RATIONAL = 5;       // two LONGs: numerator, denominator
constexpr uint32_t TIF_FIELD_BYTES = 4;         // values that fit here stand in the entry

constexpr uint32_t TIF_TAG_SUBFILE_TYPE = 255;
constexpr uint32_t TIF_TAG_IMAGE_WIDTH = 256;
constexpr uint32_t TIF_TAG_IMAGE_LENGTH = 257;
constexpr uint32_t TIF_TAG_BITS_PER_SAMPLE = 258;
constexpr uint32_t TIF_TAG_COMPRESSION = 259;
constexpr uint32_t TIF_TAG_PHOTOMETRIC = 262;
constexpr uint32_t TIF_TAG_STRIP_OFFSETS = 273;
constexpr uint32_t TIF_TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint32_t TIF_TAG_ROWS_PER_STRIP = 278;
constexpr uint32_t TIF_TAG_X_RESOLUTION = 282;
constexpr uint32_t TIF_TAG_Y_RESOLUTION = 283;
constexpr uint32_t TIF_TAG_PLANAR_CONFIGURATION = 284;
constexpr uint32_t TIF_TAG_RESOLUTION_UNIT = 296;
constexpr uint32_t TIF_TAG_TILE_WIDTH = 322;
constexpr uint32_t TIF_TAG_TILE_LENGTH = 323;
constexpr uint32_t TIF_TAG_TILE_OFFSETS = 324;
constexpr uint32_t TIF_TAG_TILE_BYTE_COUNTS = 325;

constexpr uint32_t TIF_SAMPLES = 3;             // red, green, blue
constexpr uint32_t TIF_SAMPLE_BITS = 8;
constexpr uint32_t TIF_PHOTOMETRIC_FIRST = 1;   // 1 to 3 are all read as RGB
constexpr uint32_t TIF_PHOTOMETRIC_LAST = 3;
constexpr uint32_t TIF_PHOTOMETRIC_RGB = 2;
constexpr uint32_t TIF_SUBFILE_FULL_IMAGE = 1;  // SubfileType: the full-resolution image
constexpr uint32_t TIF_COMPRESSION_NONE = 1;
constexpr uint32_t TIF_PLANAR_CHUNKY = 1;       // PlanarConfiguration: samples interleaved
constexpr uint32_t TIF_RESOLUTION_DPI = 72;
constexpr uint32_t TIF_UNIT_INCH = 2;

// Sizes of the parts of a file.
constexpr uint32_t TIF_HEADER_BYTES = 8;        // byte order, 42, first directory offset
constexpr uint32_t TIF_COUNT_BYTES = 2;         // a directory's entry count
constexpr uint32_t TIF_ENTRY_BYTES = 12;
constexpr uint32_t TIF_NEXT_BYTES = 4;          // the offset of the next directory
constexpr uint32_t TIF_SHORT_BYTES = 2;
constexpr uint32_t TIF_RATIONAL_BYTES = 8;

// The file the writer makes: header, directory, then the values too large for their entries
// (sample sizes, x resolution, y resolution), then the single strip.
constexpr uint32_t TIF_WRITE_DIRECTORY = TIF_HEADER_BYTES;   // offset of the only directory
constexpr uint32_t TIF_WRITE_ENTRIES = 12;
constexpr uint32_t TIF_WRITE_BITS_AT =          // three SHORTs: 8, 8, 8
    TIF_WRITE_DIRECTORY + TIF_COUNT_BYTES + TIF_WRITE_ENTRIES * TIF_ENTRY_BYTES + TIF_NEXT_BYTES;
constexpr uint32_t TIF_WRITE_XRES_AT = TIF_WRITE_BITS_AT + TIF_SAMPLES * TIF_SHORT_BYTES;   // 72 / 1
constexpr uint32_t TIF_WRITE_YRES_AT = TIF_WRITE_XRES_AT + TIF_RATIONAL_BYTES;             // 72 / 1
constexpr uint32_t TIF_WRITE_PIXELS_AT = TIF_WRITE_YRES_AT + TIF_RATIONAL_BYTES;
static_assert(TIF_WRITE_DIRECTORY == 8, "the directory follows the header");
static_assert(TIF_WRITE_BITS_AT == 158, "the sample sizes follow the directory");
static_assert(TIF_WRITE_XRES_AT == 164, "the x resolution follows the sample sizes");
static_assert(TIF_WRITE_YRES_AT == 172, "the y resolution follows the x resolution");
static_assert(TIF_WRITE_PIXELS_AT == 180, "the pixels follow the resolutions");

struct TIFEntry {      // offset in the entry
    uint32_t tag;      //  0  16 bits
    uint32_t type;     //  2  16 bits: TIF_TYPE_*
    uint32_t count;    //  4  number of values
    uint32_t field;    //  8  the whole value field as one 32-bit number
    uint32_t value;    //     LONG: the field; other types: its first 16-bit number
};

// What the reader keeps from the first directory. A later entry of a tag overrides an
// earlier one.
struct TIFDirectory {
    uint32_t width;          // ImageWidth: all of a LONG, the 16 bits of a SHORT; 0 while absent
    uint32_t height;         // ImageLength, read the same way; 0 while absent
    TIFEntry strips;         // the StripOffsets entry; all 0 while absent (one strip at 0)
    uint32_t rowsPerStrip;   // RowsPerStrip; meaningful only when hasRowsPerStrip is set
    int hasRowsPerStrip;
    int hasTiles;            // set by any of the four tile entries
};

static void ReadTIFEntry(FILE* file, int littleEndian, TIFEntry* e)
{
    e->tag = ReadWord(file, littleEndian);
    e->type = ReadWord(file, littleEndian);
    e->count = ReadDword(file, littleEndian);
    e->field = ReadDword(file, littleEndian);
    // A SHORT value stands in the first two bytes of the field: the high half of a
    // big-endian number, the low half of a little-endian one.
    if (e->type == TIF_TYPE_LONG) e->value = e->field;
    else e->value = littleEndian ? e->field & 0xFFFF : e->field >> 16;
}

static uint32_t TIFValueBytes(uint32_t type)
{
    return type == TIF_TYPE_SHORT ? 2 : 4;
}

// The file offset of value `index` of a SHORT or LONG entry whose values do not fit in the
// field.
static uint64_t TIFValueOffset(const TIFEntry& e, uint32_t index)
{
    return uint64_t{e.field} + uint64_t{index} * TIFValueBytes(e.type);
}

static int TIFValuesInField(const TIFEntry& e)
{
    return uint64_t{e.count} * TIFValueBytes(e.type) <= TIF_FIELD_BYTES ? IMG_OK : 0;
}

// Value `index` of a SHORT or LONG entry: from the field itself when all the values fit in
// it, else from the offset that the field holds. Leaves the stream anywhere. Fails only when
// the system refuses the seek; a value past the end of a file reads as all ones.
static int ReadTIFValue(FILE* file, int littleEndian, const TIFEntry& e, uint32_t index,
                        uint32_t* value)
{
    if (TIFValuesInField(e)) {
        if (e.type == TIF_TYPE_LONG) {
            *value = e.field;
        } else {
            const uint32_t shift = littleEndian ? 16 * index : 16 * (1 - index);
            *value = (e.field >> shift) & 0xFFFF;
        }
        return IMG_OK;
    }
    if (!SeekFile(file, static_cast<int64_t>(TIFValueOffset(e, index)), SEEK_SET)) return 0;
    *value = e.type == TIF_TYPE_LONG ? ReadDword(file, littleEndian) : ReadWord(file, littleEndian);
    return IMG_OK;
}

// Every sample must be 8 bits. The three values do not fit in the field, so they are read
// where it points, and the stream goes back to the directory afterwards.
static int CheckTIFBitsPerSample(FILE* file, int littleEndian, const TIFEntry& e)
{
    if (e.count != TIF_SAMPLES) return 0;                                 // unsupported: not three samples
    if (e.type != TIF_TYPE_SHORT && e.type != TIF_TYPE_LONG) return 0;    // bad: sizes are integers
    int64_t resume;
    if (!TellFile(file, &resume)) return 0;
    int ok = IMG_OK;
    for (uint32_t i = 0; i < TIF_SAMPLES && ok; i++) {
        uint32_t bits = 0;
        if (!ReadTIFValue(file, littleEndian, e, i, &bits)) ok = 0;      // truncated: sizes missing
        else if (bits != TIF_SAMPLE_BITS) ok = 0;                         // unsupported: not 8 bits
    }
    if (!SeekFile(file, resume, SEEK_SET)) return 0;
    return ok;
}

// Decides about one directory entry: refuses what this reader cannot load and keeps what it
// needs. A refusal ends the reading at that entry.
static int ApplyTIFEntry(FILE* file, int littleEndian, const TIFEntry& e, TIFDirectory* dir)
{
    switch (e.tag) {
    case TIF_TAG_SUBFILE_TYPE:
        return e.value == TIF_SUBFILE_FULL_IMAGE ? IMG_OK : 0;      // unsupported: reduced image or page
    case TIF_TAG_COMPRESSION:
        return e.value == TIF_COMPRESSION_NONE ? IMG_OK : 0;        // unsupported: compressed
    case TIF_TAG_PLANAR_CONFIGURATION:
        return e.value == TIF_PLANAR_CHUNKY ? IMG_OK : 0;           // unsupported: separate planes
    case TIF_TAG_IMAGE_WIDTH:
        dir->width = e.value;                                       // a LONG counts in full
        return IMG_OK;
    case TIF_TAG_IMAGE_LENGTH:
        dir->height = e.value;
        return IMG_OK;
    case TIF_TAG_BITS_PER_SAMPLE:
        return CheckTIFBitsPerSample(file, littleEndian, e);        // three 8-bit samples only
    case TIF_TAG_SAMPLES_PER_PIXEL:
        return e.value == TIF_SAMPLES ? IMG_OK : 0;                 // unsupported: not three samples
    case TIF_TAG_PHOTOMETRIC: {
        const uint32_t photometric = e.value & 0xFFFF;
        if (photometric < TIF_PHOTOMETRIC_FIRST) return 0;          // unsupported: white is zero
        if (photometric > TIF_PHOTOMETRIC_LAST) return 0;           // unsupported: mask, CMYK, YCbCr, ...
        return IMG_OK;
    }
    case TIF_TAG_STRIP_OFFSETS:
        dir->strips = e;
        return IMG_OK;
    case TIF_TAG_ROWS_PER_STRIP:
        dir->rowsPerStrip = e.value;
        dir->hasRowsPerStrip = 1;
        return IMG_OK;
    case TIF_TAG_TILE_WIDTH:
    case TIF_TAG_TILE_LENGTH:
    case TIF_TAG_TILE_OFFSETS:
    case TIF_TAG_TILE_BYTE_COUNTS:
        dir->hasTiles = 1;
        return IMG_OK;
    default:
        return IMG_OK;                                              // not needed here
    }
}

// Reads the header and the first directory. Only the first directory counts; the offset of
// the next one is not read.
static int ReadTIFDirectory(FILE* file, int* littleEndian, TIFDirectory* dir)
{
    const uint32_t order = ReadLE16(file);   // "II" and "MM" read alike in either order
    if (order == TIF_ORDER_LITTLE) *littleEndian = BYTES_LITTLE_ENDIAN;
    else if (order == TIF_ORDER_BIG) *littleEndian = BYTES_BIG_ENDIAN;
    else return 0;                                                  // bad: not a TIFF file
    if (ReadWord(file, *littleEndian) != TIF_MAGIC) return 0;       // bad: not a TIFF file
    const uint32_t directoryAt = ReadDword(file, *littleEndian);
    // A directory past the end of a file reads as no entries, and the size check refuses it.
    if (!SeekFile(file, directoryAt, SEEK_SET)) return 0;           // refused by the system

    const uint32_t entryCount = ReadWord(file, *littleEndian);
    for (uint32_t i = 0; i < entryCount; i++) {
        TIFEntry e;
        ReadTIFEntry(file, *littleEndian, &e);
        // Past the end every entry reads as tag 65535, which is ignored: stop there.
        const int ended = feof(file);
        if (!ApplyTIFEntry(file, *littleEndian, e, dir)) return 0;
        if (ended) break;
    }
    return IMG_OK;
}

// Decides, once the directory is read, whether the image can be loaded.
static int CheckTIFDirectory(const TIFDirectory& dir)
{
    if (dir.hasTiles) return 0;                                     // unsupported: tiles, not strips
    if (dir.width == 0 || dir.height == 0) return 0;                // bad: size missing or 0
    if (dir.width > INT32_MAX || dir.height > INT32_MAX) return 0;  // bad: size beyond an image's range
    size_t planeBytes;
    if (!PlaneBytes(dir.width, dir.height, &planeBytes)) return 0;  // size not representable
    if (dir.strips.count > 1) {
        if (dir.strips.type != TIF_TYPE_SHORT && dir.strips.type != TIF_TYPE_LONG)
            return 0;                                               // bad: offsets are integers
        if (dir.hasRowsPerStrip && dir.rowsPerStrip == 0) return 0; // bad: strips without rows
    }
    return IMG_OK;
}

// Reads rowCount rows from the strip at offset into the image from row firstRow on. A strip
// that starts or ends beyond the end of the file (fileBytes long) leaves its missing rows 0;
// the next strip is read all the same. Fails when the system refuses the seek to a strip in
// the file or no buffer could be had.
static int ReadTIFStrip(Job* job, FILE* file, uint64_t fileBytes, uint32_t offset, uint32_t firstRow,
                        uint32_t rowCount, Image* image)
{
    if (offset > fileBytes) return IMG_OK;                          // truncated: not in the file
    if (!SeekFile(file, offset, SEEK_SET)) return 0;                // refused by the system
    const RowLayout layout = {PIXELS_RGB, static_cast<size_t>(image->width) * PixelBytes(PIXELS_RGB), 0, 0};
    const RowsRead read = ReadImageRows(job, file, *image, layout, static_cast<int32_t>(firstRow),
                                        static_cast<int32_t>(rowCount));
    return read == ROWS_FAILED ? 0 : IMG_OK;
}

// Format notes: with one strip (a StripOffsets count of 0 or 1) the rows follow each other
// from the offset in the entry's value, or from offset 0 when the entry is missing. With
// several, the entry points to an array of strip offsets and each strip holds RowsPerStrip
// rows (all rows when that entry is missing). Only the strips that the rows need are read,
// and only offsets that lie inside the file: rows whose strip is not listed stay 0. Offsets
// have 32 bits, and the file may go on past 4 GiB.
static int ReadTIFPixels(Job* job, FILE* file, int littleEndian, const TIFDirectory& dir, Image* image)
{
    const uint32_t height = dir.height;
    uint64_t fileBytes;
    if (!StreamBytes(file, &fileBytes)) return 0;                   // refused by the system
    if (dir.strips.count <= 1) return ReadTIFStrip(job, file, fileBytes, dir.strips.value, 0, height, image);

    const uint32_t rowsPerStrip =
        dir.hasRowsPerStrip && dir.rowsPerStrip < height ? dir.rowsPerStrip : height;
    const uint32_t stripsNeeded = (height + rowsPerStrip - 1) / rowsPerStrip;   // at most height
    const uint32_t strips = dir.strips.count < stripsNeeded ? dir.strips.count : stripsNeeded;
    const uint32_t valueBytes = TIFValueBytes(dir.strips.type);
    for (uint32_t s = 0; s < strips; s++) {
        if (!TIFValuesInField(dir.strips) && TIFValueOffset(dir.strips, s) + valueBytes > fileBytes)
            break;                                                  // truncated: offsets end here
        uint32_t offset;
        if (!ReadTIFValue(file, littleEndian, dir.strips, s, &offset)) return 0;   // refused
        const uint32_t firstRow = s * rowsPerStrip;
        const uint32_t rowCount = height - firstRow < rowsPerStrip ? height - firstRow : rowsPerStrip;
        if (!ReadTIFStrip(job, file, fileBytes, offset, firstRow, rowCount, image)) return 0;
    }
    return IMG_OK;
}

int ReadTIFFile(Job* job, FILE* file, Image* image, const void* /*options*/)
{
    int littleEndian = BYTES_LITTLE_ENDIAN;
    TIFDirectory dir;
    memset(&dir, 0, sizeof(dir));
    if (!ReadTIFDirectory(file, &littleEndian, &dir)) return 0;
    if (!CheckTIFDirectory(dir)) return 0;
    if (!AllocImage(job->budget, image, static_cast<int32_t>(dir.width), static_cast<int32_t>(dir.height),
                    IMAGE_RGB))
        return 0;
    if (!ReadTIFPixels(job, file, littleEndian, dir, image)) return 0;
    image->loaded = IMG_OK;
    ShowProgress(job, 0);
    return IMG_OK;
}

int LoadTIF(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadTIFFile, nullptr);
}

// One 12-byte directory entry: tag and type as 16-bit, count and value as 32-bit numbers.
static void WriteTIFEntry(uint32_t tag, uint32_t type, uint32_t count, uint32_t value, FILE* file)
{
    WriteLE16(tag, file);
    WriteLE16(type, file);
    WriteLE32(count, file);
    WriteLE32(value, file);   // a SHORT stands in the first two bytes
}

// Decides whether the image can be written: loaded and of a known kind.
static int CheckTIFImage(const Image& image)
{
    if (!image.loaded) return 0;                                         // nothing to write
    if (image.kind != IMAGE_RGB && image.kind != IMAGE_GRAY && image.kind != IMAGE_PALETTE)
        return 0;                                                        // unknown kind
    if (image.width <= 0 || image.height <= 0) return 0;                // bad: no pixels
    return IMG_OK;
}

struct TIFWrittenEntry {
    uint32_t tag;
    uint32_t type;
    uint32_t count;
    uint32_t value;   // the value, or the offset of values that do not fit
};

// The 180 bytes before the pixels: header, directory, sample sizes and resolutions.
static void WriteTIFHeader(FILE* file, const Image& image)
{
    const TIFWrittenEntry entries[TIF_WRITE_ENTRIES] = {
        // tag                          type               count        value
        {TIF_TAG_SUBFILE_TYPE,          TIF_TYPE_LONG,     1,           TIF_SUBFILE_FULL_IMAGE},
        {TIF_TAG_IMAGE_WIDTH,           TIF_TYPE_LONG,     1,           static_cast<uint32_t>(image.width)},
        {TIF_TAG_IMAGE_LENGTH,          TIF_TYPE_LONG,     1,           static_cast<uint32_t>(image.height)},
        {TIF_TAG_BITS_PER_SAMPLE,       TIF_TYPE_SHORT,    TIF_SAMPLES, TIF_WRITE_BITS_AT},
        {TIF_TAG_COMPRESSION,           TIF_TYPE_SHORT,    1,           TIF_COMPRESSION_NONE},
        {TIF_TAG_PHOTOMETRIC,           TIF_TYPE_SHORT,    1,           TIF_PHOTOMETRIC_RGB},
        {TIF_TAG_STRIP_OFFSETS,         TIF_TYPE_LONG,     1,           TIF_WRITE_PIXELS_AT},
        {TIF_TAG_SAMPLES_PER_PIXEL,     TIF_TYPE_SHORT,    1,           TIF_SAMPLES},
        {TIF_TAG_X_RESOLUTION,          TIF_TYPE_RATIONAL, 1,           TIF_WRITE_XRES_AT},
        {TIF_TAG_Y_RESOLUTION,          TIF_TYPE_RATIONAL, 1,           TIF_WRITE_YRES_AT},
        {TIF_TAG_PLANAR_CONFIGURATION,  TIF_TYPE_SHORT,    1,           TIF_PLANAR_CHUNKY},
        {TIF_TAG_RESOLUTION_UNIT,       TIF_TYPE_SHORT,    1,           TIF_UNIT_INCH},
    };
    WriteLE16(TIF_ORDER_LITTLE, file);
    WriteLE16(TIF_MAGIC, file);
    WriteLE32(TIF_WRITE_DIRECTORY, file);
    WriteLE16(TIF_WRITE_ENTRIES, file);
    for (const TIFWrittenEntry& e : entries) WriteTIFEntry(e.tag, e.type, e.count, e.value, file);
    WriteLE32(0, file);                                  // no further directory
    for (uint32_t i = 0; i < TIF_SAMPLES; i++) WriteLE16(TIF_SAMPLE_BITS, file);
    WriteLE32(TIF_RESOLUTION_DPI, file);                 // XResolution 72 / 1
    WriteLE32(1, file);
    WriteLE32(TIF_RESOLUTION_DPI, file);                 // YResolution 72 / 1
    WriteLE32(1, file);
}

// Gray levels and palette entries are written as RGB.
int WriteTIFFile(Job* job, FILE* file, const Image& image)
{
    if (!CheckTIFImage(image)) return 0;
    WriteTIFHeader(file, image);
    const RowLayout layout = {PIXELS_RGB, static_cast<size_t>(image.width) * PixelBytes(PIXELS_RGB), 0, 0};
    if (!WriteImageRows(job, file, image, layout)) return 0;
    ShowProgress(job, 0);
    return IMG_OK;
}

int SaveTIF(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, CheckTIFImage, WriteTIFFile);
}
