// PNG files built byte by byte for the tests: any colour type, bit depth and interlacing, with
// chunks put in by hand, so that damaged and hostile files are as easy to make as good ones.
// Samples are given as a function of (x, y, channel) at the file's depth.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

typedef std::vector<uint8_t> PngBytes;

inline void PngPutBE32(PngBytes* bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<uint8_t>(value >> shift));
}

// One chunk: length, type, data, CRC over type and data.
inline PngBytes PngChunk(const char* type, const PngBytes& data)
{
    PngBytes chunk;
    PngPutBE32(&chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    PngPutBE32(&chunk, static_cast<uint32_t>(crc));
    return chunk;
}

inline PngBytes PngDeflate(const PngBytes& data, int level = 9)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    PngBytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

// A zlib stream of `bytes` zeros, made a megabyte at a time: gigabytes of rows in a small file.
inline PngBytes PngDeflateZeros(uint64_t bytes)
{
    z_stream z = {};
    deflateInit(&z, 9);
    const PngBytes zeros(1 << 20, 0);
    PngBytes out, buffer(1 << 16);
    uint64_t left = bytes;
    int flush = Z_NO_FLUSH;
    do {
        const uInt take = left < zeros.size() ? static_cast<uInt>(left) : static_cast<uInt>(zeros.size());
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = take;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.insert(out.end(), buffer.begin(), buffer.end() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

inline int PngFixtureChannels(int colorType)
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

inline PngBytes PngIHDR(uint32_t width, uint32_t height, int depth, int colorType, int interlace)
{
    PngBytes d;
    PngPutBE32(&d, width);
    PngPutBE32(&d, height);
    d.push_back(static_cast<uint8_t>(depth));
    d.push_back(static_cast<uint8_t>(colorType));
    d.push_back(0);
    d.push_back(0);
    d.push_back(static_cast<uint8_t>(interlace));
    return PngChunk("IHDR", d);
}

typedef std::function<unsigned(int x, int y, int channel)> PngSampleFn;

// The filtered scanlines (filter type 0) of the image, pass by pass when interlaced.
inline PngBytes PngScanlines(int width, int height, int depth, int colorType, int interlace,
                             const PngSampleFn& sample)
{
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    const int channels = PngFixtureChannels(colorType);
    PngBytes out;
    const int passes = interlace ? 7 : 1;
    for (int p = 0; p < passes; p++) {
        const int sx = interlace ? x0[p] : 0, sy = interlace ? y0[p] : 0;
        const int stepX = interlace ? dx[p] : 1, stepY = interlace ? dy[p] : 1;
        if (sx >= width || sy >= height) continue;   // an empty pass has no scanlines
        for (int y = sy; y < height; y += stepY) {
            out.push_back(0);
            uint32_t bits = 0;
            int count = 0;
            for (int x = sx; x < width; x += stepX) {
                for (int c = 0; c < channels; c++) {
                    const unsigned v = sample(x, y, c);
                    if (depth == 16) {
                        out.push_back(static_cast<uint8_t>(v >> 8));
                        out.push_back(static_cast<uint8_t>(v));
                    } else if (depth == 8) {
                        out.push_back(static_cast<uint8_t>(v));
                    } else {
                        bits = bits << depth | (v & ((1u << depth) - 1));
                        count += depth;
                        if (count == 8) {
                            out.push_back(static_cast<uint8_t>(bits));
                            bits = 0;
                            count = 0;
                        }
                    }
                }
            }
            if (count > 0) out.push_back(static_cast<uint8_t>(bits << (8 - count)));
        }
    }
    return out;
}

// A whole file: signature, IHDR, the chunks given (PLTE, tRNS, iCCP, ...), one IDAT, IEND.
inline PngBytes PngFile(int width, int height, int depth, int colorType, int interlace,
                        const PngSampleFn& sample, const std::vector<PngBytes>& before = {},
                        const std::vector<PngBytes>& after = {})
{
    PngBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const PngBytes ihdr = PngIHDR(static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth,
                                  colorType, interlace);
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    for (const PngBytes& chunk : before) file.insert(file.end(), chunk.begin(), chunk.end());
    const PngBytes idat = PngChunk("IDAT", PngDeflate(PngScanlines(width, height, depth, colorType, interlace, sample)));
    file.insert(file.end(), idat.begin(), idat.end());
    for (const PngBytes& chunk : after) file.insert(file.end(), chunk.begin(), chunk.end());
    const PngBytes iend = PngChunk("IEND", {});
    file.insert(file.end(), iend.begin(), iend.end());
    return file;
}

// A file that claims width x height and holds a few rows of data at most: IHDR, then an IDAT
// with a short zlib stream, then IEND. About 70 bytes.
inline PngBytes PngClaimingSize(uint32_t width, uint32_t height, int colorType = 2)
{
    PngBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const PngBytes ihdr = PngIHDR(width, height, 8, colorType, 0);
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    const PngBytes idat = PngChunk("IDAT", PngDeflate(PngBytes(16, 0)));
    file.insert(file.end(), idat.begin(), idat.end());
    const PngBytes iend = PngChunk("IEND", {});
    file.insert(file.end(), iend.begin(), iend.end());
    return file;
}

// A file of width x height 8-bit gray whose one IDAT inflates to `bytes` zeros.
inline PngBytes PngZeroBomb(uint32_t width, uint32_t height, uint64_t bytes)
{
    PngBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const PngBytes ihdr = PngIHDR(width, height, 8, 0, 0);
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    const PngBytes idat = PngChunk("IDAT", PngDeflateZeros(bytes));
    file.insert(file.end(), idat.begin(), idat.end());
    const PngBytes iend = PngChunk("IEND", {});
    file.insert(file.end(), iend.begin(), iend.end());
    return file;
}
