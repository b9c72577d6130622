// PCX files built in tests: header fields, the palettes the tests use, and whole files.
#pragma once
#include <cstdint>

#include "test_support.h"

// Header fields as a file states them; the defaults are what the writer puts there.
struct PcxFields {
    uint8_t manufacturer = 10;
    uint8_t version = 5;
    uint8_t encoding = 1;
    uint8_t bitsPerPixel = 8;
    uint16_t xMin = 0;
    uint16_t yMin = 0;
    uint16_t xMax = 0;
    uint16_t yMax = 0;
    uint8_t planes = 1;
    uint16_t bytesPerLine = 0;
    uint16_t paletteInfo = 1;
};

inline PcxFields Fields(int width, int height, int bytesPerLine)
{
    PcxFields f;
    f.xMax = static_cast<uint16_t>(width - 1);
    f.yMax = static_cast<uint16_t>(height - 1);
    f.bytesPerLine = static_cast<uint16_t>(bytesPerLine);
    return f;
}

inline Bytes HeaderBytes(const PcxFields& f)
{
    Bytes b = {f.manufacturer, f.version, f.encoding, f.bitsPerPixel};
    PutLE16(&b, f.xMin);
    PutLE16(&b, f.yMin);
    PutLE16(&b, f.xMax);
    PutLE16(&b, f.yMax);
    PutLE16(&b, 100);             // horizontal resolution
    PutLE16(&b, 100);             // vertical resolution
    PutBytes(&b, Bytes(48, 0));   // 16-colour palette
    b.push_back(0);               // reserved
    b.push_back(f.planes);
    PutLE16(&b, f.bytesPerLine);
    PutLE16(&b, f.paletteInfo);
    PutBytes(&b, Bytes(58, 0));
    return b;
}

// A palette whose entries all differ and whose channels differ: (3n + 1, 255 - n, n XOR 0x5A).
inline Bytes TestPalette()
{
    Bytes palette;
    for (int n = 0; n < 256; n++) {
        palette.push_back(static_cast<uint8_t>(3 * n + 1));
        palette.push_back(static_cast<uint8_t>(255 - n));
        palette.push_back(static_cast<uint8_t>(n ^ 0x5A));
    }
    return palette;
}

inline Bytes RampPalette()
{
    Bytes palette;
    for (int n = 0; n < 256; n++) palette.insert(palette.end(), 3, static_cast<uint8_t>(n));
    return palette;
}

inline Bytes PcxFile(const PcxFields& fields, const Bytes& data, const Bytes& palette = TestPalette())
{
    Bytes file = HeaderBytes(fields);
    PutBytes(&file, data);
    file.push_back(12);
    PutBytes(&file, palette);
    return file;
}
