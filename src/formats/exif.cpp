// EXIF orientation: finds the Orientation tag in IFD0 of a TIFF structure held in memory.
// Every offset and count from the block is checked in 64 bits against the block's length
// before a byte is read; only IFD0 is read, so no chain of directories (a loop included) is
// followed. Anything unexpected answers EXIF_ORIENTATION_NORMAL: the picture as stored.
#include "formats/exif.h"

#include <cstring>

// The kept block starts with this identifier; the TIFF structure follows it.
static const uint8_t EXIF_ID[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t EXIF_ID_BYTES = sizeof EXIF_ID;

// TIFF: an 8-byte header, then directories anywhere in the structure. Offsets count from the
// header's first byte.
constexpr size_t EXIF_TIFF_HEADER_BYTES = 8;   // byte order, 42, offset of IFD0
constexpr uint32_t EXIF_TIFF_MAGIC = 42;
constexpr size_t EXIF_COUNT_BYTES = 2;         // a directory's entry count
constexpr size_t EXIF_ENTRY_BYTES = 12;        // tag, type, count, value or its offset

struct ExifEntry {        // offset in the entry
    uint32_t tag;         //  0  EXIF_TAG_*
    uint32_t type;        //  2  EXIF_TYPE_*
    uint32_t count;       //  4  values of the type
    const uint8_t* value; //  8  four bytes: values of up to 4 bytes are held here
};

constexpr uint32_t EXIF_TAG_ORIENTATION = 0x0112;
constexpr uint32_t EXIF_TYPE_SHORT = 3;        // 16-bit unsigned

// A view of the TIFF structure and its byte order.
struct ExifTiff {
    const uint8_t* bytes;
    size_t length;
    int littleEndian;     // "II"; "MM" is big-endian
};

// 16 and 32 bits at p in the structure's byte order; the caller has checked that they lie
// within the structure.
static uint32_t ExifWord(const ExifTiff& tiff, const uint8_t* p)
{
    return tiff.littleEndian ? uint32_t{p[0]} | uint32_t{p[1]} << 8
                             : uint32_t{p[0]} << 8 | uint32_t{p[1]};
}

static uint32_t ExifDword(const ExifTiff& tiff, const uint8_t* p)
{
    return tiff.littleEndian ? ExifWord(tiff, p) | ExifWord(tiff, p + 2) << 16
                             : ExifWord(tiff, p) << 16 | ExifWord(tiff, p + 2);
}

// Whether `bytes` bytes from `offset` lie within the structure; in 64 bits, so that no offset
// read from the block can wrap.
static bool ExifHolds(const ExifTiff& tiff, uint64_t offset, uint64_t bytes)
{
    return offset <= tiff.length && bytes <= tiff.length - offset;
}

// Reads entry `index` of the directory whose entries start at `first`; the caller has checked
// that it lies within the structure.
static ExifEntry ReadExifEntry(const ExifTiff& tiff, uint64_t first, uint64_t index)
{
    const uint8_t* p = tiff.bytes + first + index * EXIF_ENTRY_BYTES;
    ExifEntry entry;
    entry.tag = ExifWord(tiff, p);
    entry.type = ExifWord(tiff, p + 2);
    entry.count = ExifDword(tiff, p + 4);
    entry.value = p + 8;
    return entry;
}

// The orientation an entry holds, or 0 when it is not a usable Orientation.
static int OrientationOfExifEntry(const ExifTiff& tiff, const ExifEntry& entry)
{
    if (entry.type != EXIF_TYPE_SHORT) return 0;                  // bad: the tag is a SHORT
    if (entry.count != 1) return 0;                               // bad: one value
    const uint32_t value = ExifWord(tiff, entry.value);           // first two bytes of the field
    if (value < EXIF_ORIENTATION_MIN) return 0;                   // bad: 0 is no orientation
    if (value > EXIF_ORIENTATION_MAX) return 0;                   // bad: only 8 exist
    return static_cast<int>(value);
}

int ExifOrientationTiff(const uint8_t* structure, size_t bytes)
{
    if (!structure) return EXIF_ORIENTATION_NORMAL;
    ExifTiff tiff = {structure, bytes, 0};
    if (!ExifHolds(tiff, 0, EXIF_TIFF_HEADER_BYTES)) return EXIF_ORIENTATION_NORMAL;   // truncated
    if (structure[0] == 'I' && structure[1] == 'I') tiff.littleEndian = 1;
    else if (structure[0] != 'M' || structure[1] != 'M') return EXIF_ORIENTATION_NORMAL;       // bad order
    if (ExifWord(tiff, structure + 2) != EXIF_TIFF_MAGIC) return EXIF_ORIENTATION_NORMAL;  // bad: not TIFF

    // Odd offsets are taken as they are: bytes are read one at a time.
    const uint64_t directory = ExifDword(tiff, structure + 4);
    if (directory < EXIF_TIFF_HEADER_BYTES) return EXIF_ORIENTATION_NORMAL;   // bad: 0 or in the header
    if (!ExifHolds(tiff, directory, EXIF_COUNT_BYTES)) return EXIF_ORIENTATION_NORMAL;   // past the end

    // Only the entries that lie wholly within the structure are read: a count that claims more
    // is cut to them, so a block cut short still answers from the entries it holds.
    const uint64_t first = directory + EXIF_COUNT_BYTES;
    const uint64_t fits = (tiff.length - first) / EXIF_ENTRY_BYTES;
    uint64_t count = ExifWord(tiff, structure + directory);
    if (count > fits) count = fits;                               // truncated

    // The first Orientation entry decides; a directory holds each tag once.
    for (uint64_t k = 0; k < count; k++) {
        const ExifEntry entry = ReadExifEntry(tiff, first, k);
        if (entry.tag != EXIF_TAG_ORIENTATION) continue;
        const int orientation = OrientationOfExifEntry(tiff, entry);
        return orientation ? orientation : EXIF_ORIENTATION_NORMAL;
    }
    return EXIF_ORIENTATION_NORMAL;
}

int ExifOrientation(const uint8_t* block, size_t bytes)
{
    if (!block || bytes < EXIF_ID_BYTES) return EXIF_ORIENTATION_NORMAL;   // truncated
    if (memcmp(block, EXIF_ID, EXIF_ID_BYTES) != 0) return EXIF_ORIENTATION_NORMAL;   // not EXIF
    return ExifOrientationTiff(block + EXIF_ID_BYTES, bytes - EXIF_ID_BYTES);
}
