// PNG reader and writer through libspng, row by row over the stream. Every colour type and bit
// depth loads, interlaced or not: gray as IMAGE_GRAY, palette as IMAGE_PALETTE (a tRNS chunk
// gives the palette's opacities), the others as IMAGE_RGB, with an alpha plane when the file
// has an alpha channel or a tRNS colour key. 16-bit samples keep their high byte; 1, 2 and
// 4-bit gray levels are scaled to 0..255. Writing: palette images as 8-bit palette files,
// gray and RGB images as 8-bit gray and RGB files, each with its alpha when it has one. When
// the job keeps metadata, a load keeps the iCCP profile and the eXIf block and a save writes
// them back. A file that breaks off, fails a critical chunk's CRC or breaks the chunk order
// does not load.
#include "formats/png.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spng.h>
#include <zlib.h>

#include "formats/image_file.h"
#include "formats/png_internal.h"
#include "image/memory_budget.h"
#include "image/metadata.h"
#include "image/pixel_rows.h"

// Limits handed to the library. Sides up to INT32_MAX, the record's sizes. A chunk other than
// image data (a profile, text, EXIF) may hold PNG_CHUNK_LIMIT_BYTES, and what the library keeps
// of such chunks at once, inflated profiles included, PNG_CHUNK_CACHE_BYTES: a profile is a few
// kilobytes to a few megabytes, and an inflated bomb stops there. The library's allocator
// hooks take no pointer of ours, so they cannot reach the job's budget without state shared
// between jobs: instead, everything the limits let the library hold (chunks, rows, zlib's
// state) is counted against the budget before it may take it, and given back at the end.
constexpr uint32_t PNG_MAX_SIDE = INT32_MAX;
constexpr size_t PNG_CHUNK_LIMIT_BYTES = size_t{16} << 20;
constexpr size_t PNG_CHUNK_CACHE_BYTES = size_t{16} << 20;
// What the library holds besides chunks and rows: its context and zlib's inflate state (a
// 32 KiB window and tables) or deflate state (256 KiB at the default memory level).
constexpr uint64_t PNG_LIBRARY_BYTES = 512 * 1024;
// Rows of the file's size that the library holds at once (the scanline, the one above it, and
// the row it hands out or the filtered one it writes), besides our own.
constexpr uint64_t PNG_LIBRARY_ROWS = 4;

static_assert(PNG_COMPRESSION_STRATEGY == Z_RLE, "the writer's strategy is zlib's run-length one");

constexpr int PNG_EXIF_PREFIX_BYTES = 6;   // "Exif\0\0", as the JPEG APP1 marker holds it
static const uint8_t PNG_EXIF_PREFIX[PNG_EXIF_PREFIX_BYTES] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t PNG_WARNING_BYTES = 160;

// Adam7: where each pass's pixels start and how far apart they stand, in columns and rows.
constexpr int PNG_PASSES = 7;
constexpr uint32_t PNG_PASS_X0[PNG_PASSES] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t PNG_PASS_DX[PNG_PASSES] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t PNG_PASS_Y0[PNG_PASSES] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t PNG_PASS_DY[PNG_PASSES] = {8, 8, 8, 4, 4, 2, 2};

// The stream a load reads, and whether it ended before the library had all it asked for.
struct PngInput {
    FILE* file;
    int ended;
};

// Every read of the library: exactly length bytes from the stream, or the end of the data,
// which is noted: the library does not report every short read (one inside IEND's CRC goes
// unnoticed), and a file cut anywhere does not load.
static int PngReadStream(spng_ctx* /*ctx*/, void* user, void* to, size_t length)
{
    PngInput* input = static_cast<PngInput*>(user);
    if (fread(to, 1, length, input->file) == length) return 0;
    input->ended = 1;
    return SPNG_IO_EOF;
}

// Every write of the library: all of it, or an error.
static int PngWriteStream(spng_ctx* /*ctx*/, void* user, void* from, size_t length)
{
    FILE* file = static_cast<FILE*>(user);
    return fwrite(from, 1, length, file) == length ? 0 : SPNG_IO_ERROR;
}

struct PngLoad {                 // lives in ReadPNGFile's frame, zero-initialised
    Job* job;
    PngInput input;              // what the library reads
    spng_ctx* ctx;               // the library's decoder
    uint64_t reserved;           // counted against the budget for the library's own buffers
    uint8_t* fileRow;            // one row as the file holds it (malloc)
    uint8_t* row;                // the same row, 8 bits per sample, interleaved (malloc)
    spng_ihdr ihdr;
    spng_trns trns;
    int hasTrns;                 // the file has a tRNS chunk
    int channels;                // samples per pixel in the file
    int outChannels;             // samples per pixel in row: the file's, plus alpha from a key
    PixelOrder order;            // how row stands
};

// Samples per pixel of a colour type; 0 for a type the format does not have.
static int PngChannels(uint8_t colorType)
{
    switch (colorType) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return 1;
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_INDEXED: return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 0;
    }
}

// Counts bytes against the budget for the library, kept in the load until it ends.
static int PngReserve(PngLoad* load, uint64_t bytes)
{
    if (!ReserveMemory(load->job->budget, bytes)) return 0;   // beyond what the budget has left
    load->reserved += bytes;
    return IMG_OK;
}

// Decides whether the header describes an image this reader loads, and how its rows stand.
// The library has checked the header's fields against the format (depths per colour type,
// sides within its limits); the sizes are checked against the budget by the allocations.
static int PngCheckHeader(PngLoad* load)
{
    const spng_ihdr& h = load->ihdr;
    load->channels = PngChannels(h.color_type);
    if (load->channels == 0) return 0;                               // bad colour type
    if (h.width == 0 || h.height == 0) return 0;                     // bad: no pixels
    if (h.width > PNG_MAX_SIDE || h.height > PNG_MAX_SIDE) return 0; // unsupported: beyond our sizes
    const int keyed = load->hasTrns && (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                                        h.color_type == SPNG_COLOR_TYPE_TRUECOLOR);
    load->outChannels = load->channels + (keyed ? 1 : 0);
    switch (load->outChannels) {
    case 1: load->order = PIXELS_SINGLE; break;
    case 2: load->order = PIXELS_GRAY_ALPHA; break;
    case 3: load->order = PIXELS_RGB; break;
    default: load->order = PIXELS_RGBA; break;
    }
    return IMG_OK;
}

// The image kind and whether it has alpha, by colour type and tRNS.
static int32_t PngImageKind(const PngLoad& load, int* alpha)
{
    const uint8_t type = load.ihdr.color_type;
    *alpha = type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
             load.hasTrns;
    if (type == SPNG_COLOR_TYPE_INDEXED) return IMAGE_PALETTE;
    if (type == SPNG_COLOR_TYPE_GRAYSCALE || type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) return IMAGE_GRAY;
    return IMAGE_RGB;
}

// Sample k of a file row (big-endian, packed from the high bits for depths below 8).
static unsigned PngSample(const uint8_t* fileRow, size_t k, int depth)
{
    switch (depth) {
    case 16: return unsigned{fileRow[2 * k]} << 8 | fileRow[2 * k + 1];
    case 8: return fileRow[k];
    default: {
        const size_t bit = k * static_cast<size_t>(depth);
        const unsigned shift = 8 - static_cast<unsigned>(depth) - static_cast<unsigned>(bit & 7);
        return (fileRow[bit >> 3] >> shift) & ((1u << depth) - 1);
    }
    }
}

// A sample at the file's depth as 8 bits. Format notes: 16-bit samples keep their high byte
// (v >> 8), as libspng's own 8-bit output and Pillow's 8-bit modes do; gray levels of 1, 2 and
// 4 bits scale exactly to 0..255 (x 255, 85, 17). Palette indices are never scaled.
static uint8_t PngEightBits(unsigned sample, int depth, bool scale)
{
    if (depth == 16) return static_cast<uint8_t>(sample >> 8);
    if (depth == 8 || !scale) return static_cast<uint8_t>(sample);
    return static_cast<uint8_t>(sample * 255u / ((1u << depth) - 1));
}

// Turns the pixels of a file row at columns x0, x0 + dx, ... into 8-bit interleaved pixels at
// the same columns of load->row, with alpha from the tRNS colour key where the file has one: a
// pixel whose samples all equal the key's, at the file's depth, is transparent.
static void PngConvertRow(PngLoad* load, uint32_t x0, uint32_t dx)
{
    const int depth = load->ihdr.bit_depth;
    const bool scale = load->ihdr.color_type != SPNG_COLOR_TYPE_INDEXED;
    const size_t channels = static_cast<size_t>(load->channels);
    const size_t out = static_cast<size_t>(load->outChannels);
    const bool keyed = out > channels;
    const unsigned key[3] = {load->channels == 1 ? load->trns.gray : load->trns.red, load->trns.green,
                             load->trns.blue};
    for (size_t x = x0; x < load->ihdr.width; x += dx) {
        bool matches = true;
        for (size_t c = 0; c < channels; c++) {
            const unsigned sample = PngSample(load->fileRow, x * channels + c, depth);
            if (keyed && sample != key[c]) matches = false;
            load->row[x * out + c] = PngEightBits(sample, depth, scale);
        }
        if (keyed) load->row[x * out + channels] = matches ? 0 : 255;
    }
}

// Puts the converted pixels at columns x0, x0 + dx, ... of load->row into row y of the image.
static void PngStoreRow(const PngLoad& load, const Image& image, int32_t y, uint32_t x0, uint32_t dx)
{
    if (x0 == 0 && dx == 1) {
        SplitRow(load.row, load.order, image, y, 0, static_cast<size_t>(image.width));
        return;
    }
    const size_t bytes = static_cast<size_t>(PixelBytes(load.order));
    for (size_t x = x0; x < static_cast<size_t>(image.width); x += dx)
        SplitRow(load.row + x * bytes, load.order, image, y, x, 1);
}

// Copies PLTE into the image's palette and tRNS into its opacities. Entries the file does not
// give stay black and opaque: an index past the palette's end shows as black.
static void PngCopyPalette(spng_ctx* ctx, const PngLoad& load, Image* image)
{
    spng_plte plte;
    if (spng_get_plte(ctx, &plte) == 0) {
        for (uint32_t i = 0; i < plte.n_entries && i < 256; i++) {
            image->palette[3 * i] = plte.entries[i].red;
            image->palette[3 * i + 1] = plte.entries[i].green;
            image->palette[3 * i + 2] = plte.entries[i].blue;
        }
    }
    if (!load.hasTrns || !image->paletteAlpha) return;
    for (uint32_t i = 0; i < load.trns.n_type3_entries && i < 256; i++)
        image->paletteAlpha[i] = load.trns.type3_alpha[i];
}

// Keeps the iCCP profile (the library inflates it, within its cache limit) and the eXIf block
// in the job's metadata. An EXIF block too large for the JPEG marker it may be written to is
// dropped with a warning; a profile or block the budget refuses fails the load, as with JPEG.
static int PngKeepProfile(PngLoad* load)
{
    Metadata* metadata = load->job->metadata;
    spng_iccp iccp;
    if (metadata->icc || spng_get_iccp(load->ctx, &iccp) != 0 || iccp.profile_len == 0) return IMG_OK;
    uint8_t* room = GrowMetadataBlock(load->job->budget, metadata, &metadata->icc, &metadata->iccBytes,
                                      iccp.profile_len);
    if (!room) return 0;   // the budget refused
    memcpy(room, iccp.profile, iccp.profile_len);
    return IMG_OK;
}

static int PngKeepExif(PngLoad* load)
{
    Metadata* metadata = load->job->metadata;
    spng_exif exif;
    if (metadata->exif || spng_get_exif(load->ctx, &exif) != 0 || exif.length == 0) return IMG_OK;
    if (exif.length > METADATA_MAX_EXIF_BYTES - PNG_EXIF_PREFIX_BYTES) {
        char text[PNG_WARNING_BYTES];
        snprintf(text, sizeof text, "EXIF block ignored: %zu bytes, more than %zu", exif.length,
                 METADATA_MAX_EXIF_BYTES - PNG_EXIF_PREFIX_BYTES);
        ShowWarning(load->job, text);
        return IMG_OK;
    }
    uint8_t* room = GrowMetadataBlock(load->job->budget, metadata, &metadata->exif, &metadata->exifBytes,
                                      PNG_EXIF_PREFIX_BYTES + exif.length);
    if (!room) return 0;   // the budget refused
    memcpy(room, PNG_EXIF_PREFIX, PNG_EXIF_PREFIX_BYTES);
    memcpy(room + PNG_EXIF_PREFIX_BYTES, exif.data, exif.length);
    return IMG_OK;
}

// Scanlines of the file over every pass, for the progress reports.
static uint64_t PngScanlines(const spng_ihdr& h)
{
    if (h.interlace_method != SPNG_INTERLACE_ADAM7) return h.height;
    uint64_t total = 0;
    for (int p = 0; p < PNG_PASSES; p++) {
        if (h.width <= PNG_PASS_X0[p] || h.height <= PNG_PASS_Y0[p]) continue;   // an empty pass
        total += (uint64_t{h.height} - PNG_PASS_Y0[p] + PNG_PASS_DY[p] - 1) / PNG_PASS_DY[p];
    }
    return total;
}

// Everything the library does for one load; the state lives in the load, which the owner
// releases whatever happened.
static int PngDecode(PngLoad* load, FILE* file, Image* image)
{
    Job* job = load->job;
    // The chunk limits, and what they let the library hold, counted before it reads anything;
    // a budget with less room than that gives the library half of what it has left.
    const uint64_t half = MemoryLeft(job->budget) / 2;
    const size_t cacheBytes = half < PNG_CHUNK_CACHE_BYTES ? static_cast<size_t>(half) : PNG_CHUNK_CACHE_BYTES;
    const size_t chunkBytes = cacheBytes < PNG_CHUNK_LIMIT_BYTES ? cacheBytes : PNG_CHUNK_LIMIT_BYTES;
    if (!PngReserve(load, PNG_LIBRARY_BYTES + cacheBytes)) return 0;
    load->ctx = spng_ctx_new(0);
    if (!load->ctx) return 0;
    spng_ctx* ctx = load->ctx;
    load->input.file = file;
    if (spng_set_png_stream(ctx, PngReadStream, &load->input) != 0) return 0;
    if (spng_set_image_limits(ctx, PNG_MAX_SIDE, PNG_MAX_SIDE) != 0) return 0;
    if (spng_set_chunk_limits(ctx, chunkBytes, cacheBytes) != 0) return 0;
    // A CRC error in a critical chunk fails the load; an ancillary chunk whose CRC fails is
    // dropped, and the picture loads without it.
    if (spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD) != 0) return 0;

    if (spng_get_ihdr(ctx, &load->ihdr) != 0) return 0;   // not a PNG, or a bad header
    load->hasTrns = spng_get_trns(ctx, &load->trns) == 0;
    if (!PngCheckHeader(load)) return 0;
    const spng_ihdr& h = load->ihdr;
    int alpha;
    const int32_t kind = PngImageKind(*load, &alpha);
    const int32_t width = static_cast<int32_t>(h.width), height = static_cast<int32_t>(h.height);
    if (!(alpha ? AllocImageAlpha(job->budget, image, width, height, kind)
                : AllocImage(job->budget, image, width, height, kind)))
        return 0;   // no pixels, or beyond what the memory budget has left
    if (kind == IMAGE_PALETTE) PngCopyPalette(ctx, *load, image);

    // The file's row (up to 8 bytes a pixel) and ours (up to 4), in 64 bits: a 32-bit build
    // may hold the planes and still not address such a row.
    const uint64_t fileRowBytes = (uint64_t{h.width} * static_cast<uint64_t>(load->channels) * h.bit_depth + 7) / 8;
    const uint64_t rowBytes = uint64_t{h.width} * static_cast<uint64_t>(load->outChannels);
    if (fileRowBytes > SIZE_MAX || rowBytes > SIZE_MAX) return 0;   // unsupported: not addressable here
    if (!PngReserve(load, (PNG_LIBRARY_ROWS + 1) * fileRowBytes + rowBytes)) return 0;
    load->fileRow = static_cast<uint8_t*>(malloc(static_cast<size_t>(fileRowBytes)));
    load->row = static_cast<uint8_t*>(malloc(static_cast<size_t>(rowBytes)));
    if (!load->fileRow || !load->row) return 0;

    if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE) != 0) return 0;
    const uint64_t scanlines = PngScanlines(h);
    for (uint64_t done = 0;; done++) {
        if (!ShowProgress(job, static_cast<int>(done * 100 / scanlines))) return 0;   // asked to stop
        spng_row_info info;
        const int next = spng_get_row_info(ctx, &info);
        if (next == SPNG_EOI) break;   // the last pass with pixels has ended
        if (next != 0) return 0;
        memset(load->fileRow, 0, static_cast<size_t>(fileRowBytes));
        const int result = spng_decode_row(ctx, load->fileRow, static_cast<size_t>(fileRowBytes));
        if (result != 0 && result != SPNG_EOI) return 0;   // truncated, or the data is bad
        if (info.row_num >= h.height) return 0;              // not a row of the image
        const bool interlaced = h.interlace_method == SPNG_INTERLACE_ADAM7;
        const int pass = interlaced && info.pass >= 0 && info.pass < PNG_PASSES ? info.pass : PNG_PASSES - 1;
        const uint32_t x0 = interlaced ? PNG_PASS_X0[pass] : 0, dx = interlaced ? PNG_PASS_DX[pass] : 1;
        if (h.bit_depth == 8 && load->outChannels == load->channels && !interlaced) {
            // 8-bit samples without a colour key are the image's bytes as they stand
            SplitRow(load->fileRow, load->order, *image, static_cast<int32_t>(info.row_num), 0,
                     static_cast<size_t>(image->width));
        } else {
            PngConvertRow(load, x0, dx);
            PngStoreRow(*load, *image, static_cast<int32_t>(info.row_num), x0, dx);
        }
        if (result == SPNG_EOI) break;
    }
    // The chunks after the image data, to IEND: a file that ends before it is truncated.
    if (spng_decode_chunks(ctx) != 0 || load->input.ended) return 0;
    if (job->metadata && (!PngKeepProfile(load) || !PngKeepExif(load))) return 0;
    return IMG_OK;
}

int ReadPNGFile(Job* job, FILE* file, Image* image, const void* /*options*/)
{
    PngLoad load = {};
    load.job = job;
    const int ok = PngDecode(&load, file, image);
    spng_ctx_free(load.ctx);   // nothing of the library outlives the call
    free(load.fileRow);
    free(load.row);
    ReleaseMemory(job->budget, load.reserved);
    if (!ok) return 0;   // the image, if allocated, is the owner's to free
    image->loaded = IMG_OK;
    return IMG_OK;
}

int LoadPNG(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadPNGFile, nullptr);
}

// ---- Writing ---------------------------------------------------------------------------------

// Decides whether the image can be written: any kind the record has, of any size it has.
static int PngCheckImage(const Image& image)
{
    if (!image.loaded) return 0;                                      // no pixels to write
    if (image.kind != IMAGE_RGB && image.kind != IMAGE_PALETTE && image.kind != IMAGE_GRAY)
        return 0;                                                     // bad: unknown kind
    if (image.width <= 0 || image.height <= 0) return 0;              // bad: no pixels
    return IMG_OK;
}

struct PngSave {                 // lives in WritePNGFile's frame, zero-initialised
    Job* job;
    spng_ctx* ctx;               // the library's encoder
    uint8_t* row;                // one interleaved row (malloc)
    uint64_t reserved;           // counted against the budget for the library's buffers and ours
};

// PLTE holds the entries up to the highest index the picture uses, tRNS the opacities up to
// the last that is not opaque (none when all are).
static int PngSetPalette(spng_ctx* ctx, const Image& image)
{
    unsigned highest = 0;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (size_t i = 0; i < pixels && highest < 255; i++)
        if (image.plane0[i] > highest) highest = image.plane0[i];
    spng_plte plte = {};
    plte.n_entries = highest + 1;
    for (unsigned i = 0; i <= highest; i++) {
        plte.entries[i].red = image.palette[3 * i];
        plte.entries[i].green = image.palette[3 * i + 1];
        plte.entries[i].blue = image.palette[3 * i + 2];
        plte.entries[i].alpha = 255;
    }
    if (spng_set_plte(ctx, &plte) != 0) return 0;
    if (!ImageHasAlpha(image) || !image.paletteAlpha) return IMG_OK;
    spng_trns trns = {};
    for (unsigned i = 0; i <= highest; i++) {
        trns.type3_alpha[i] = image.paletteAlpha[i];
        if (image.paletteAlpha[i] < 255) trns.n_type3_entries = i + 1;
    }
    if (trns.n_type3_entries == 0) return IMG_OK;   // all opaque: no chunk
    return spng_set_trns(ctx, &trns) == 0 ? IMG_OK : 0;
}

// Writes the job's profile and EXIF block (without its "Exif\0\0", which eXIf does not hold).
// The library refuses an EXIF block that does not start as a TIFF structure: it is then left
// out, with a warning.
static int PngSetMetadata(PngSave* save)
{
    const Metadata* metadata = save->job->metadata;
    if (!metadata) return IMG_OK;
    if (metadata->icc && metadata->iccBytes > 0) {
        spng_iccp iccp = {};
        strcpy(iccp.profile_name, "ICC Profile");
        iccp.profile_len = metadata->iccBytes;
        iccp.profile = reinterpret_cast<char*>(metadata->icc);
        if (spng_set_iccp(save->ctx, &iccp) != 0) ShowWarning(save->job, "ICC profile not written");
    }
    if (metadata->exif && metadata->exifBytes > PNG_EXIF_PREFIX_BYTES &&
        memcmp(metadata->exif, PNG_EXIF_PREFIX, PNG_EXIF_PREFIX_BYTES) == 0) {
        spng_exif exif = {};
        exif.length = metadata->exifBytes - PNG_EXIF_PREFIX_BYTES;
        exif.data = reinterpret_cast<char*>(metadata->exif + PNG_EXIF_PREFIX_BYTES);
        if (spng_set_exif(save->ctx, &exif) != 0) ShowWarning(save->job, "EXIF block not written");
    }
    return IMG_OK;
}

// Everything the library does for one save; the state lives in the save.
static int PngEncode(PngSave* save, FILE* file, const Image& image)
{
    save->ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!save->ctx) return 0;
    spng_ctx* ctx = save->ctx;
    if (spng_set_png_stream(ctx, PngWriteStream, file) != 0) return 0;
    const bool alpha = ImageHasAlpha(image) != 0;
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = 8;
    PixelOrder order;
    if (image.kind == IMAGE_PALETTE) {
        ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
        order = PIXELS_SINGLE;
    } else if (image.kind == IMAGE_GRAY) {
        ihdr.color_type = alpha ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE;
        order = alpha ? PIXELS_GRAY_ALPHA : PIXELS_SINGLE;
    } else {
        ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
        order = alpha ? PIXELS_RGBA : PIXELS_RGB;
    }
    if (spng_set_ihdr(ctx, &ihdr) != 0) return 0;
    if (image.kind == IMAGE_PALETTE && !PngSetPalette(ctx, image)) return 0;
    if (!PngSetMetadata(save)) return 0;
    if (spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, PNG_COMPRESSION_LEVEL) != 0) return 0;
    if (spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, PNG_COMPRESSION_STRATEGY) != 0) return 0;

    // The row fits: the image's planes hold as many bytes per pixel as the row takes. The
    // library holds the row, the one above it and a filtered one, and zlib's deflate state.
    const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(PixelBytes(order));
    const uint64_t libraryBytes = PNG_LIBRARY_BYTES + (PNG_LIBRARY_ROWS + 1) * (uint64_t{rowBytes} + 1);
    if (!ReserveMemory(save->job->budget, libraryBytes)) return 0;   // beyond what the budget has left
    save->reserved = libraryBytes;
    save->row = static_cast<uint8_t*>(malloc(rowBytes));
    if (!save->row) return 0;
    if (spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
        return 0;
    for (int32_t y = 0; y < image.height; y++) {
        if (!ShowProgress(save->job, static_cast<int>(int64_t{y} * 100 / image.height)))
            return 0;   // asked to stop
        JoinRow(image, y, order, save->row);
        const int result = spng_encode_row(ctx, save->row, rowBytes);
        if (result == SPNG_EOI) return y == image.height - 1 ? IMG_OK : 0;   // the last row ends the file
        if (result != 0) return 0;   // a write failed
    }
    return 0;   // the library did not take the last row as the end
}

int WritePNGFile(Job* job, FILE* file, const Image& image)
{
    PngSave save = {};
    save.job = job;
    const int ok = PngEncode(&save, file, image);
    spng_ctx_free(save.ctx);
    free(save.row);
    ReleaseMemory(job->budget, save.reserved);
    return ok;
}

int SavePNG(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, PngCheckImage, WritePNGFile);
}
