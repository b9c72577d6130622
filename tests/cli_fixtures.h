// What the command-line tests share: the progress field's text of a gray RAW run and small
// gray RAW files.
#pragma once
#include <cstdint>
#include <string>

#include "test_support.h"

static const std::string BUSY = "Busy \b\b\b\b\b";
static const std::string IDLE = "Idle \b\b\b\b\b";
static const std::string LOAD = BUSY + IDLE;                                    // RAW reader
static const std::string STRETCH_GRAY = "  1% \b\b\b\b\b 95% \b\b\b\b\b";
static const std::string RUN_GRAY = LOAD + STRETCH_GRAY;                        // before the report

// The pixels, then the 4-byte footer with the width and the height.
inline Bytes Footed(Bytes pixels, int width, int height)
{
    PutLE16(&pixels, static_cast<uint32_t>(width));
    PutLE16(&pixels, static_cast<uint32_t>(height));
    return pixels;
}

inline Bytes GrayRaw(int width, int height, uint8_t (*value)(int x, int y))
{
    Bytes bytes;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) bytes.push_back(value(x, y));
    return Footed(bytes, width, height);
}

inline uint8_t Row4(int x, int) { return static_cast<uint8_t>(10 * (x + 1)); }

// in.raw of the command-line tests, 4 x 1: 10, 20, 30, 40; and what /H8 makes of it.
static const Bytes IN_RAW = GrayRaw(4, 1, Row4);
static const Bytes IN_RAW_H8 = Footed({10, 15, 20, 25, 30, 35, 40, 40}, 8, 1);
