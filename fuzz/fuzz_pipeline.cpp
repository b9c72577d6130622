// Fuzzes a whole run: load, resample, save. The first PIPELINE_HEADER_BYTES bytes of the input
// choose the input format, the destination size, the kernel and the output format; the rest
// is the input file, read through the reader's worker from a memory stream. The destination
// ranges from one pixel to 2^31 - 1 along each axis, so that sizes far beyond the source and
// far below it are both reached; the build's memory budget decides what can be allocated.
// The result is written to a file in a directory of this process's own and removed again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz_input.h"
#include "formats/bmp_internal.h"
#include "formats/format_table.h"
#include "formats/jpeg_internal.h"
#include "formats/pcx_internal.h"
#include "formats/png_internal.h"
#include "formats/raw_internal.h"
#include "formats/tga_internal.h"
#include "formats/tiff_internal.h"
#include "formats/webp_internal.h"
#include "stretch/stretch.h"

namespace {

// Header layout, all numbers little-endian:
//   0      input format (PIPELINE_INPUTS, modulo their count)
//   1      output format (PIPELINE_OUTPUTS, modulo their count)
//   2, 3   width mode, height mode: low two bits choose how the value is used (SIZE_*),
//          the width mode's next bits choose the kernel
//   4..7   width value      8..11  height value
//   12..15 RAW width given  16..19 RAW height given (as /X and /Y would give them)
constexpr size_t PIPELINE_HEADER_BYTES = 20;

enum InputFormat {
    INPUT_BMP, INPUT_PCX, INPUT_TGA, INPUT_TIF, INPUT_JPEG,
    INPUT_RAW_COLOR_FOOTER, INPUT_RAW_GRAY_FOOTER, INPUT_RAW_COLOR_GIVEN, INPUT_RAW_GRAY_GIVEN,
    INPUT_PNG, INPUT_WEBP, INPUT_COUNT
};

const char* const PIPELINE_OUTPUTS[] = {"out.bmp", "out.pcx", "out.tga", "out.tif",
                                        "out.jpg", "out.raw", "out.png", "out.webp"};
constexpr unsigned OUTPUT_COUNT = sizeof(PIPELINE_OUTPUTS) / sizeof(PIPELINE_OUTPUTS[0]);

enum SizeMode {
    SIZE_SAME,       // the source's own size
    SIZE_TIMES,      // the source's size times (value % 65536 + 1), at most 2^31 - 1
    SIZE_DIVIDED,    // the source's size divided by (value % 65536 + 1), at least 1
    SIZE_VALUE,      // the value itself, its low 31 bits (0 included: refused by the engine)
};

constexpr int64_t LARGEST_SIZE = 0x7FFFFFFF;

uint32_t Le32(const uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int32_t DestinationSize(uint8_t mode, uint32_t value, int32_t sourceSize)
{
    const int64_t factor = value % 65536 + 1;
    switch (mode & 3) {
    case SIZE_SAME:
        return sourceSize;
    case SIZE_TIMES: {
        const int64_t size = sourceSize * factor;
        return static_cast<int32_t>(size < LARGEST_SIZE ? size : LARGEST_SIZE);
    }
    case SIZE_DIVIDED: {
        const int64_t size = sourceSize / factor;
        return static_cast<int32_t>(size > 0 ? size : 1);
    }
    default:
        return static_cast<int32_t>(value & 0x7FFFFFFF);
    }
}

// The reader of each input format and its options; RAW's come from the header bytes.
int ReadInput(int format, FILE* stream, Image* image, int32_t rawWidth, int32_t rawHeight)
{
    const bool given = format == INPUT_RAW_COLOR_GIVEN || format == INPUT_RAW_GRAY_GIVEN;
    const bool color = format == INPUT_RAW_COLOR_FOOTER || format == INPUT_RAW_COLOR_GIVEN;
    const RAWReadOptions raw = {given ? rawWidth : 0, given ? rawHeight : 0,
                                color ? RAW_COLOR_PLANES : RAW_GRAY_PLANES, nullptr};
    switch (format) {
    case INPUT_BMP: return ReadImageStream(FuzzJob(), stream, image, ReadBMPFile, nullptr);
    case INPUT_PCX: return ReadImageStream(FuzzJob(), stream, image, ReadPCXFile, nullptr);
    case INPUT_TGA: return ReadImageStream(FuzzJob(), stream, image, ReadTGAFile, nullptr);
    case INPUT_TIF: return ReadImageStream(FuzzJob(), stream, image, ReadTIFFile, nullptr);
    case INPUT_JPEG: return ReadImageStream(FuzzJob(), stream, image, ReadJPEGFile, nullptr);
    case INPUT_PNG: return ReadImageStream(FuzzJob(), stream, image, ReadPNGFile, nullptr);
    case INPUT_WEBP: return ReadImageStream(FuzzJob(), stream, image, ReadWEBPFile, nullptr);
    default: return ReadImageStream(FuzzJob(), stream, image, ReadRAWFile, &raw);
    }
}

std::string outputDirectory;

void RemoveOutputDirectory()
{
    for (const char* name : PIPELINE_OUTPUTS) unlink((outputDirectory + "/" + name).c_str());
    rmdir(outputDirectory.c_str());
}

// A fresh directory for this process, removed at exit.
int SetUp()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rezomat-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) return 0;
    outputDirectory = pattern;
    atexit(RemoveOutputDirectory);
    return IMG_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int ready = SetUp();
    if (!ready || size < PIPELINE_HEADER_BYTES) return 0;
    const int input = data[0] % INPUT_COUNT;
    const char* output = PIPELINE_OUTPUTS[data[1] % OUTPUT_COUNT];
    const uint8_t widthMode = data[2];
    const uint8_t heightMode = data[3];
    // Bilinear, nearest or cubic; the photo filter (and the photo pipeline's CMYK load) when the
    // height mode's top bit is set.
    const int method = heightMode & 0x80 ? STRETCH_PHOTO : (widthMode >> 2) % 3;
    const int32_t rawWidth = static_cast<int32_t>(Le32(data + 12) & 0x7FFFFFFF);
    const int32_t rawHeight = static_cast<int32_t>(Le32(data + 16) & 0x7FFFFFFF);

    FILE* stream = OpenFuzzInput(data + PIPELINE_HEADER_BYTES, size - PIPELINE_HEADER_BYTES);
    if (!stream) return 0;
    Image source = {};
    FuzzJob()->convertCmyk = method == STRETCH_PHOTO;   // as the photo pipeline loads: CMYK to sRGB
    const int loaded = ReadInput(input, stream, &source, rawWidth, rawHeight);
    FuzzJob()->convertCmyk = 0;
    fclose(stream);
    if (!loaded) return 0;   // the owner has freed it
    const int32_t width = DestinationSize(widthMode, Le32(data + 4), source.width);
    const int32_t height = DestinationSize(heightMode, Le32(data + 8), source.height);
    Image destination = {};
    if (StretchImage(FuzzJob(), &destination, source, width, height, method)) {
        const std::string path = outputDirectory + "/" + output;
        SaveImage(FuzzJob(), path.c_str(), destination);
        unlink(path.c_str());
    }
    FreeImage(&destination);
    FreeImage(&source);
    return 0;
}
