// The orientation of a photo from its EXIF data: which way the stored pixels must be turned
// to show the picture upright. Reads the Orientation tag of IFD0 and nothing else; blocks that
// are damaged, cut short or hostile answer the picture as stored.
#pragma once
#include <cstddef>
#include <cstdint>

// Orientation values 1 to 8: where the stored row 0 and column 0 lie in the upright picture.
constexpr int EXIF_ORIENTATION_NORMAL = 1;   // row 0 at the top, column 0 at the left
constexpr int EXIF_ORIENTATION_MIN = 1;
constexpr int EXIF_ORIENTATION_MAX = 8;

// The block as a JPEG load keeps it: "Exif\0\0", then the TIFF structure. Answers the
// Orientation of IFD0 (a SHORT, count 1, value 1 to 8), or EXIF_ORIENTATION_NORMAL when the
// block lacks the prefix, holds no such tag, or is damaged. Allocates nothing.
int ExifOrientation(const uint8_t* block, size_t bytes);

// The same for the TIFF structure alone (byte order, 42, offset of IFD0, ...), as PNG and WebP
// chunks hold it; its offsets count from its first byte.
int ExifOrientationTiff(const uint8_t* structure, size_t bytes);
