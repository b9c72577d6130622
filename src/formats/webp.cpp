// WebP reader and writer through libwebp. Still pictures load as IMAGE_RGB images, with an
// alpha plane when the file has alpha; animated files are refused with a warning, never read as
// their first frame. The reader walks the RIFF chunks before it decodes anything: a chunk that
// runs past the end of the RIFF data or of the file, a RIFF size beyond the file, or a first
// chunk that is not VP8, VP8L or VP8X fails the load. Bytes after the RIFF data are ignored.
// Every kind saves: lossy at the job's quality, or lossless (exact, alpha included) when the
// job asks for it. When the job keeps metadata, a load keeps the EXIF and ICCP chunks and a save
// writes them back in an extended (VP8X) file.
#include "formats/webp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "formats/image_file.h"
#include "formats/webp_internal.h"
#include "image/memory_budget.h"
#include "image/pixel_rows.h"
#include "image/plane_mapping.h"
#include "platform/file_position.h"

const char* const WEBP_ANIMATED_WARNING = "animated WebP files are not read: only still pictures are";

// ---- Layout --------------------------------------------------------------------------------
// "RIFF", the size of what follows (little-endian), "WEBP", then chunks: a four-character
// code, a little-endian payload size, the payload, and a pad byte after an odd payload. A
// simple file holds one VP8 (lossy) or VP8L (lossless) chunk; an extended one starts with
// VP8X (flags and the canvas size) and may hold ICCP before the picture, ALPH (the alpha of
// a lossy picture) right before it, and EXIF and XMP after it.
constexpr int WEBP_RIFF_HEADER_BYTES = 12;
constexpr int WEBP_CHUNK_HEADER_BYTES = 8;
constexpr uint32_t WEBP_MIN_RIFF_BYTES = 4 + WEBP_CHUNK_HEADER_BYTES;   // "WEBP" and one chunk header
constexpr uint32_t WEBP_MAX_RIFF_BYTES = 0xFFFFFFF6u;                    // libwebp's largest payload

constexpr int WEBP_VP8X_BYTES = 10;     // flags, 3 reserved, canvas width - 1, height - 1 (24 bits each)
constexpr uint8_t WEBP_FLAG_ANIMATION = 0x02;
constexpr uint8_t WEBP_FLAG_ALPHA = 0x10;

constexpr int WEBP_VP8_HEADER_BYTES = 10;   // frame tag (3), start code (3), width (2), height (2)
constexpr int WEBP_VP8L_HEADER_BYTES = 5;   // signature, then 14 + 14 + 1 + 3 bits
constexpr uint8_t WEBP_VP8L_SIGNATURE = 0x2F;
constexpr uint32_t WEBP_SIDE_MASK = 0x3FFF;  // sides are 14-bit fields

constexpr int WEBP_RGB_BYTES = 3;    // red, green, blue per decoded pixel
constexpr int WEBP_RGBA_BYTES = 4;   // and alpha

// What libwebp holds besides the output rows while it decodes, per stored pixel, counted
// against the budget for the length of the decode: a lossless picture is decoded as a whole
// ARGB image; the alpha of a lossy one as a whole plane (and its own lossless decode).
constexpr uint64_t WEBP_LOSSLESS_DECODE_BYTES_PER_PIXEL = 4;
constexpr uint64_t WEBP_ALPHA_DECODE_BYTES_PER_PIXEL = 5;
// What the encoder holds, per pixel: the joined rows and the YUV and alpha planes made from
// them (lossy), the alpha plane's own lossless coding, or the ARGB picture and the lossless
// coder's transforms and references.
constexpr uint64_t WEBP_LOSSY_ENCODE_BYTES_PER_PIXEL = 6;
constexpr uint64_t WEBP_ALPHA_ENCODE_BYTES_PER_PIXEL = 8;
constexpr uint64_t WEBP_LOSSLESS_ENCODE_BYTES_PER_PIXEL = 20;

constexpr size_t WEBP_READ_BYTES = 64 * 1024;   // the compressed data goes to the decoder in such pieces

// An EXIF block, as the record keeps it, starts with this; a WebP EXIF chunk holds the TIFF
// structure alone (some writers add the prefix: it is then kept as it is).
static const uint8_t WEBP_EXIF_PREFIX[] = {'E', 'x', 'i', 'f', 0, 0};
// A profile larger than a JPEG file can carry is not kept: every output that carries metadata
// can then write it back.
constexpr uint64_t WEBP_MAX_ICC_BYTES = 255ull * 65519;

struct WebpChunk {
    int64_t at;       // the payload's position in the file; 0: no such chunk
    uint32_t bytes;   // the payload's size
};

struct WebpLayout {            // what the chunk walk finds, in file order
    int64_t start;             // the RIFF header's position
    int64_t riffEnd;           // the position after the RIFF data
    int extended;              // the first chunk is VP8X
    uint8_t flags;             // its flags
    uint32_t canvasWidth;      // its canvas
    uint32_t canvasHeight;
    int animated;              // the animation flag, or an ANIM or ANMF chunk
    int alphaChunk;            // ALPH before the picture
    int lossless;              // the picture is VP8L
    int losslessAlpha;         // the VP8L header's alpha bit
    uint32_t width;            // the picture's size, from its bitstream header
    uint32_t height;
    WebpChunk picture;         // the VP8 or VP8L chunk
    WebpChunk icc;             // the first ICCP chunk
    WebpChunk exif;            // the first EXIF chunk
};

static uint32_t WebpLE16(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

static uint32_t WebpLE24(const uint8_t* p)
{
    return WebpLE16(p) | uint32_t{p[2]} << 16;
}

static uint32_t WebpLE32(const uint8_t* p)
{
    return WebpLE24(p) | uint32_t{p[3]} << 24;
}

// The stream and where it stands. Reads move forward by reading (through the stream's buffer)
// over gaps up to WEBP_SKIP_BY_READING and seek only over larger ones: a file of many small
// chunks then costs one pass through it, even where every seek empties the buffer.
constexpr int64_t WEBP_SKIP_BY_READING = 64 * 1024;

struct WebpStream {
    FILE* file;
    int64_t at;   // the stream's position
};

static int WebpReadAt(WebpStream* stream, int64_t at, uint8_t* to, size_t bytes)
{
    if (at < stream->at || at - stream->at > WEBP_SKIP_BY_READING) {
        if (!SeekFile(stream->file, at, SEEK_SET)) return 0;
        stream->at = at;
    }
    uint8_t skipped[4096];
    while (stream->at < at) {
        const size_t n = at - stream->at < int64_t(sizeof skipped) ? static_cast<size_t>(at - stream->at) : sizeof skipped;
        if (fread(skipped, 1, n, stream->file) != n) return 0;
        stream->at += static_cast<int64_t>(n);
    }
    const size_t read = fread(to, 1, bytes, stream->file);
    stream->at += static_cast<int64_t>(read);
    return read == bytes ? IMG_OK : 0;
}

// The size of a VP8 or VP8L picture from the first bytes of its chunk.
static int WebpReadPictureHeader(WebpStream* file, WebpLayout* layout, bool lossless)
{
    uint8_t h[WEBP_VP8_HEADER_BYTES];
    const uint32_t need = lossless ? WEBP_VP8L_HEADER_BYTES : WEBP_VP8_HEADER_BYTES;
    if (layout->picture.bytes < need) return 0;                          // truncated: no header
    if (!WebpReadAt(file, layout->picture.at, h, need)) return 0;
    layout->lossless = lossless ? 1 : 0;
    if (lossless) {
        const uint32_t bits = WebpLE32(h + 1);
        if (h[0] != WEBP_VP8L_SIGNATURE) return 0;                       // bad signature
        if (bits >> 29 != 0) return 0;                                   // unsupported version
        layout->width = (bits & WEBP_SIDE_MASK) + 1;
        layout->height = (bits >> 14 & WEBP_SIDE_MASK) + 1;
        layout->losslessAlpha = bits >> 28 & 1;
        return IMG_OK;
    }
    if (WebpLE24(h) & 1) return 0;                                       // unsupported: not a key frame
    if (h[3] != 0x9D || h[4] != 0x01 || h[5] != 0x2A) return 0;          // bad start code
    layout->width = WebpLE16(h + 6) & WEBP_SIDE_MASK;                    // the upper 2 bits are a scale hint
    layout->height = WebpLE16(h + 8) & WEBP_SIDE_MASK;
    if (layout->width == 0 || layout->height == 0) return 0;             // bad: no pixels
    return IMG_OK;
}

static bool WebpIs(const uint8_t* code, const char* name)
{
    return memcmp(code, name, 4) == 0;
}

// Walks the chunks, checking each size against the RIFF data and the file before it is used,
// and notes what the load needs. Refuses an animated file with a warning.
static int WebpWalkChunks(Job* job, WebpStream* file, WebpLayout* layout)
{
    int64_t fileEnd;
    if (!TellFile(file->file, &layout->start)) return 0;                 // unsupported: a stream that cannot move
    if (!SeekFile(file->file, 0, SEEK_END) || !TellFile(file->file, &fileEnd)) return 0;
    file->at = fileEnd;
    uint8_t h[WEBP_RIFF_HEADER_BYTES];
    if (fileEnd - layout->start < WEBP_RIFF_HEADER_BYTES) return 0;      // truncated: no header
    if (!WebpReadAt(file, layout->start, h, sizeof h)) return 0;
    if (!WebpIs(h, "RIFF") || !WebpIs(h + 8, "WEBP")) return 0;          // bad: not a WebP file
    const uint32_t riffBytes = WebpLE32(h + 4);
    if (riffBytes < WEBP_MIN_RIFF_BYTES) return 0;                       // bad: no room for a chunk
    if (riffBytes > WEBP_MAX_RIFF_BYTES) return 0;                       // bad: beyond libwebp's sizes
    if (int64_t{riffBytes} > fileEnd - layout->start - 8) return 0;      // truncated: the file ends first
    layout->riffEnd = layout->start + 8 + riffBytes;

    int64_t at = layout->start + WEBP_RIFF_HEADER_BYTES;
    for (bool first = true; layout->riffEnd - at >= WEBP_CHUNK_HEADER_BYTES; first = false) {
        uint8_t c[WEBP_CHUNK_HEADER_BYTES];
        if (!WebpReadAt(file, at, c, sizeof c)) return 0;
        const uint32_t bytes = WebpLE32(c + 4);
        const int64_t payload = at + WEBP_CHUNK_HEADER_BYTES;
        if (int64_t{bytes} > layout->riffEnd - payload) return 0;        // bad: the chunk runs past the end
        const WebpChunk chunk = {payload, bytes};
        const bool image = WebpIs(c, "VP8 ") || WebpIs(c, "VP8L");
        if (first && !image && !WebpIs(c, "VP8X")) return 0;             // bad: no picture or VP8X first
        if (first && WebpIs(c, "VP8X")) {
            uint8_t x[WEBP_VP8X_BYTES];
            if (bytes < WEBP_VP8X_BYTES) return 0;                       // bad: VP8X too short
            if (!WebpReadAt(file, payload, x, sizeof x)) return 0;
            layout->extended = 1;
            layout->flags = x[0];
            layout->canvasWidth = WebpLE24(x + 4) + 1;
            layout->canvasHeight = WebpLE24(x + 7) + 1;
            if (x[0] & WEBP_FLAG_ANIMATION) layout->animated = 1;
        } else if (WebpIs(c, "ANIM") || WebpIs(c, "ANMF")) {
            layout->animated = 1;
        }
        if (layout->animated) {
            ShowWarning(job, WEBP_ANIMATED_WARNING);
            return 0;                                                    // unsupported: animated
        }
        if (image && !layout->picture.at) {
            layout->picture = chunk;
            if (!WebpReadPictureHeader(file, layout, WebpIs(c, "VP8L"))) return 0;
            if (!layout->extended) break;                                // a simple file holds nothing more
        } else if (WebpIs(c, "ALPH") && !layout->picture.at) {
            layout->alphaChunk = 1;
        } else if (WebpIs(c, "ICCP") && !layout->icc.at) {
            layout->icc = chunk;
        } else if (WebpIs(c, "EXIF") && !layout->exif.at) {
            layout->exif = chunk;
        }
        at = payload + bytes + (bytes & 1);                              // and the pad byte
    }
    if (!layout->picture.at) return 0;                                   // bad: no picture
    if (layout->extended &&
        (layout->canvasWidth != layout->width || layout->canvasHeight != layout->height))
        return 0;                                                        // bad: canvas and picture differ
    return IMG_OK;
}

// Whether the decoded picture has alpha, as libwebp decides: a lossless picture by its header's
// bit, a lossy one by the VP8X flag or an ALPH chunk.
static int WebpHasAlpha(const WebpLayout& layout)
{
    if (layout.lossless) return layout.losslessAlpha;
    return layout.extended && ((layout.flags & WEBP_FLAG_ALPHA) || layout.alphaChunk);
}

// ---- Metadata --------------------------------------------------------------------------------
// Copies a chunk's payload into a block of the job's metadata, counted against the budget;
// prefix (if any) goes first unless the payload already starts with it.
static int WebpKeepChunk(Job* job, WebpStream* file, const WebpChunk& chunk, uint8_t** block, size_t* blockBytes,
                         const uint8_t* prefix, size_t prefixBytes)
{
    Metadata* metadata = job->metadata;
    uint8_t head[sizeof WEBP_EXIF_PREFIX] = {};
    if (prefix && chunk.bytes >= prefixBytes) {
        if (!WebpReadAt(file, chunk.at, head, prefixBytes)) return 0;
        if (memcmp(head, prefix, prefixBytes) == 0) prefix = nullptr;   // stored with its prefix
    }
    const size_t add = prefix ? prefixBytes : 0;
    uint8_t* room = GrowMetadataBlock(job->budget, metadata, block, blockBytes, add + chunk.bytes);
    if (!room) return 0;                                                 // beyond the budget
    if (add) memcpy(room, prefix, add);
    if (!WebpReadAt(file, chunk.at, room + add, chunk.bytes)) return 0;
    return IMG_OK;
}

static int WebpKeepMetadata(Job* job, WebpStream* file, const WebpLayout& layout)
{
    Metadata* metadata = job->metadata;
    if (!metadata) return IMG_OK;
    if (layout.exif.at) {
        if (uint64_t{layout.exif.bytes} + sizeof WEBP_EXIF_PREFIX > METADATA_MAX_EXIF_BYTES)
            ShowWarning(job, "EXIF block ignored: it is larger than 65533 bytes");
        else if (!WebpKeepChunk(job, file, layout.exif, &metadata->exif, &metadata->exifBytes,
                                WEBP_EXIF_PREFIX, sizeof WEBP_EXIF_PREFIX))
            return 0;
    }
    if (layout.icc.at && layout.icc.bytes > 0) {
        if (layout.icc.bytes > WEBP_MAX_ICC_BYTES)
            ShowWarning(job, "ICC profile ignored: it is larger than 16707345 bytes");
        else if (!WebpKeepChunk(job, file, layout.icc, &metadata->icc, &metadata->iccBytes, nullptr, 0))
            return 0;
    }
    return IMG_OK;
}

// ---- Decoding ------------------------------------------------------------------------------
// The size to decode at: the stored size, or under the job's shrink advice the smallest size
// of the same shape that keeps both sides at least as large as advised (libwebp's scaler
// averages with integer weights, so every build gives the same rows).
static void WebpChooseScale(Job* job, const WebpLayout& layout, uint32_t* width, uint32_t* height)
{
    *width = layout.width;
    *height = layout.height;
    if (!job->shrink) return;
    int32_t leastWidth = 0, leastHeight = 0;
    job->shrink(job->shrinkUser, static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height),
                &leastWidth, &leastHeight);
    const uint64_t w = layout.width, h = layout.height;
    const uint64_t lw = leastWidth > 0 ? uint64_t(leastWidth) : 0;
    const uint64_t lh = leastHeight > 0 ? uint64_t(leastHeight) : 0;
    if (lw == 0 && lh == 0) return;
    uint64_t sw, sh;
    if (lw * h >= lh * w) {   // the width binds: w, h < 2^14, so the products fit
        sw = lw;
        sh = (h * lw + w - 1) / w;   // rounded up: never below the advice
    } else {
        sh = lh;
        sw = (w * lh + h - 1) / h;
    }
    if (sw >= w || sh >= h || sw == 0 || sh == 0) return;   // no reduction to be had
    *width = static_cast<uint32_t>(sw);
    *height = static_cast<uint32_t>(sh);
}

struct WebpLoad {                     // lives in ReadWEBPFile's frame, zero-initialised
    Job* job;
    WebPDecoderConfig config;         // the decoder keeps pointers into it while it lives
    WebPIDecoder* decoder;
    uint8_t* input;                   // one piece of compressed data (malloc)
    uint8_t* rows;                    // the decoder's output rows (AllocZeroedBuffer)
    size_t rowsBytes;
    size_t rowsGivenBack;             // of them, the rows already split into the planes
    uint64_t reserved;                // what libwebp holds besides, counted while it decodes
};

// Splits the rows the decoder has finished since the last call into the planes, reporting
// each row's percentage as the other readers do, and gives their bytes back: they are never
// touched again.
static int WebpTakeRows(WebpLoad* load, const Image& image, PixelOrder order, size_t stride, int32_t* taken)
{
    int lastY = 0;
    if (!WebPIDecGetRGB(load->decoder, &lastY, nullptr, nullptr, nullptr)) return IMG_OK;   // no rows yet
    if (lastY > image.height) return 0;                                   // more rows than planned
    if (lastY <= *taken) return IMG_OK;
    for (int32_t y = *taken; y < lastY; y++) {
        if (!ShowProgress(load->job, static_cast<int>(int64_t{y} * 100 / image.height))) return 0;   // asked to stop
        SplitRow(load->rows + static_cast<size_t>(y) * stride, order, image, y, 0, static_cast<size_t>(image.width));
    }
    const size_t from = static_cast<size_t>(*taken) * stride, to = static_cast<size_t>(lastY) * stride;
    ReleaseMemory(load->job->budget, to - from);
    DiscardBufferPrefix(load->rows, load->rowsBytes, from, to);
    load->rowsGivenBack = to;
    *taken = lastY;
    return IMG_OK;
}

static int WebpDecode(WebpLoad* load, FILE* file, Image* image, const WebpLayout& layout)
{
    Job* job = load->job;
    const int alpha = WebpHasAlpha(layout);
    uint32_t width, height;
    WebpChooseScale(job, layout, &width, &height);
    const int pixelBytes = alpha ? WEBP_RGBA_BYTES : WEBP_RGB_BYTES;

    // Everything the load will hold, checked against what the budget has left before any of it
    // is taken: the planes, the decoder's output rows, what libwebp keeps while it decodes and
    // the compressed data it is given.
    size_t planeBytes, rowsBytes;
    if (!PlaneBytes(width, height, &planeBytes, pixelBytes)) return 0;   // bad: no pixels
    rowsBytes = planeBytes;
    const uint64_t stored = uint64_t{layout.width} * layout.height;      // < 2^28
    uint64_t reserved = layout.picture.bytes;
    if (layout.lossless) reserved += WEBP_LOSSLESS_DECODE_BYTES_PER_PIXEL * stored;
    else if (layout.alphaChunk) reserved += WEBP_ALPHA_DECODE_BYTES_PER_PIXEL * stored;
    const uint64_t total = uint64_t{planeBytes} + rowsBytes + reserved;   // < 2^34
    if (total > MemoryLeft(job->budget)) return 0;                       // beyond the budget, nothing taken
    if (!ReserveMemory(job->budget, reserved)) return 0;
    load->reserved = reserved;

    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    if (!(alpha ? AllocImageAlpha(job->budget, image, w, h, IMAGE_RGB) : AllocImage(job->budget, image, w, h, IMAGE_RGB)))
        return 0;
    load->rows = AllocZeroedBuffer(job->budget, rowsBytes);
    if (!load->rows) return 0;
    load->rowsBytes = rowsBytes;
    load->input = static_cast<uint8_t*>(malloc(WEBP_READ_BYTES));
    if (!load->input) return 0;

    WebPDecoderConfig& config = load->config;
    if (!WebPInitDecoderConfig(&config)) return 0;                       // a libwebp of another interface
    const size_t stride = static_cast<size_t>(pixelBytes) * width;
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = load->rows;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = rowsBytes;
    if (width != layout.width || height != layout.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = w;
        config.options.scaled_height = h;
    }
    load->decoder = WebPIDecode(nullptr, 0, &config);
    if (!load->decoder) return 0;

    // The file from its RIFF header to the end of the picture's chunk: what follows it (EXIF,
    // XMP) is no business of the decoder's.
    const PixelOrder order = alpha ? PIXELS_RGBA : PIXELS_RGB;
    const int64_t end = layout.picture.at + layout.picture.bytes;
    if (!SeekFile(file, layout.start, SEEK_SET)) return 0;
    int64_t at = layout.start;
    int32_t taken = 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED && at < end) {
        const size_t bytes = end - at < int64_t(WEBP_READ_BYTES) ? static_cast<size_t>(end - at) : WEBP_READ_BYTES;
        if (fread(load->input, 1, bytes, file) != bytes) return 0;       // truncated under us
        at += static_cast<int64_t>(bytes);
        status = WebPIAppend(load->decoder, load->input, bytes);
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) return 0;   // bad data
        if (!WebpTakeRows(load, *image, order, stride, &taken)) return 0;
    }
    if (status != VP8_STATUS_OK) return 0;                               // truncated: the picture needs more data
    return taken == image->height ? IMG_OK : 0;                          // every row came
}

int ReadWEBPFile(Job* job, FILE* file, Image* image, const void* /*options*/)
{
    WebpLayout layout = {};
    WebpStream stream = {file, 0};
    if (!WebpWalkChunks(job, &stream, &layout)) return 0;
    if (!WebpKeepMetadata(job, &stream, layout)) return 0;   // before the shrink advice, which reads the EXIF
    WebpLoad load = {};
    load.job = job;
    const int ok = WebpDecode(&load, file, image, layout);
    if (load.decoder) WebPIDelete(load.decoder);
    free(load.input);
    if (load.rows) FreeGivenBackBuffer(job->budget, load.rows, load.rowsBytes, load.rowsGivenBack);
    ReleaseMemory(job->budget, load.reserved);
    if (!ok) return 0;   // the image, if allocated, is the owner's to free
    image->loaded = IMG_OK;
    return IMG_OK;
}

int LoadWEBP(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadWEBPFile, nullptr);
}

// ---- Encoding ------------------------------------------------------------------------------
// Where the encoder's bytes go: straight to the stream, or, when metadata is to be added, into
// a buffer counted against the budget, which libwebpmux then assembles with the chunks.
struct WebpOutput {
    Job* job;
    FILE* file;          // null: into bytes
    uint8_t* bytes;      // malloc; counted against the budget
    size_t size;
    size_t capacity;
    int failed;
};

static int WebpWriteOut(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    WebpOutput* out = static_cast<WebpOutput*>(picture->custom_ptr);
    if (out->failed) return 0;
    if (out->file) {
        if (fwrite(data, 1, size, out->file) != size) out->failed = 1;
        return !out->failed;
    }
    if (size > out->capacity - out->size) {
        size_t capacity = out->capacity ? out->capacity : 64 * 1024;
        while (capacity - out->size < size) {
            if (capacity > SIZE_MAX / 2) { out->failed = 1; return 0; }
            capacity *= 2;
        }
        if (!ReserveMemory(out->job->budget, capacity - out->capacity)) { out->failed = 1; return 0; }
        uint8_t* grown = static_cast<uint8_t*>(realloc(out->bytes, capacity));
        if (!grown) {
            ReleaseMemory(out->job->budget, capacity - out->capacity);
            out->failed = 1;
            return 0;
        }
        out->bytes = grown;
        out->capacity = capacity;
    }
    memcpy(out->bytes + out->size, data, size);
    out->size += size;
    return 1;
}

static int WebpEncodeProgress(int percent, const WebPPicture* picture)
{
    const WebpOutput* out = static_cast<const WebpOutput*>(picture->custom_ptr);
    return ShowProgress(out->job, percent < 100 ? percent : 99) ? 1 : 0;   // 0 stops the encoder
}

struct WebpSave {                     // lives in WriteWEBPFile's frame, zero-initialised
    WebPPicture picture;
    WebpOutput out;
    uint8_t* rows;                    // joined rows (malloc): one RGBA row (lossless), or every
                                      // row until libwebp has taken them (lossy)
    uint64_t reserved;                // what the encoder holds, counted while it encodes
    WebPMux* mux;
    WebPData assembled;               // the file with its metadata (libwebpmux's)
    uint64_t assembledReserved;
};

// Decides whether the image can be written: libwebp takes sides up to WEBP_MAX_DIMENSION.
static int WebpCheckImage(const Image& image)
{
    if (!image.loaded) return 0;                                          // no pixels to write
    if (image.kind != IMAGE_RGB && image.kind != IMAGE_PALETTE && image.kind != IMAGE_GRAY)
        return 0;                                                         // bad: unknown kind
    if (image.width <= 0 || image.height <= 0) return 0;                  // bad: no pixels
    if (image.width > WEBP_MAX_DIMENSION) return 0;                       // unsupported: too wide for WebP
    if (image.height > WEBP_MAX_DIMENSION) return 0;                      // unsupported: too high for WebP
    return IMG_OK;
}

// The metadata to write: the job's EXIF block without its "Exif\0\0" prefix, and its profile.
static WebPData WebpExifPayload(const Metadata& metadata)
{
    WebPData data = {metadata.exif, metadata.exifBytes};
    if (metadata.exifBytes >= sizeof WEBP_EXIF_PREFIX &&
        memcmp(metadata.exif, WEBP_EXIF_PREFIX, sizeof WEBP_EXIF_PREFIX) == 0) {
        data.bytes += sizeof WEBP_EXIF_PREFIX;
        data.size -= sizeof WEBP_EXIF_PREFIX;
    }
    return data;
}

// Assembles the encoded picture with the job's ICC profile and EXIF block (an extended file)
// and writes it.
static int WebpWriteWithMetadata(WebpSave* save, FILE* file, const Metadata& metadata)
{
    const WebPData picture = {save->out.bytes, save->out.size};
    save->mux = WebPMuxCreate(&picture, 0);
    if (!save->mux) return 0;
    const WebPData icc = {metadata.icc, metadata.iccBytes};
    const WebPData exif = WebpExifPayload(metadata);
    if (icc.size > 0 && WebPMuxSetChunk(save->mux, "ICCP", &icc, 0) != WEBP_MUX_OK) return 0;
    if (exif.size > 0 && WebPMuxSetChunk(save->mux, "EXIF", &exif, 0) != WEBP_MUX_OK) return 0;
    // The assembled file: the picture, the chunks and their headers.
    const uint64_t bytes = uint64_t{picture.size} + icc.size + exif.size + 64;
    if (!ReserveMemory(save->out.job->budget, bytes)) return 0;
    save->assembledReserved = bytes;
    if (WebPMuxAssemble(save->mux, &save->assembled) != WEBP_MUX_OK) return 0;
    return fwrite(save->assembled.bytes, 1, save->assembled.size, file) == save->assembled.size ? IMG_OK : 0;
}

static int WebpEncode(WebpSave* save, Job* job, FILE* file, const Image& image)
{
    WebPConfig config;
    if (!WebPConfigInit(&config)) return 0;   // a libwebp of another interface
    if (job->quality < 0 || job->quality > 100) return 0;                 // bad quality
    config.quality = static_cast<float>(job->quality);
    if (job->lossless) {
        config.lossless = 1;
        config.exact = 1;   // the colour under transparent pixels is kept too: planes come back as they were
    }
    if (!WebPValidateConfig(&config)) return 0;

    const uint64_t pixels = uint64_t{static_cast<uint32_t>(image.width)} * static_cast<uint32_t>(image.height);
    const int alpha = ImageHasAlpha(image);
    uint64_t perPixel = job->lossless ? WEBP_LOSSLESS_ENCODE_BYTES_PER_PIXEL : WEBP_LOSSY_ENCODE_BYTES_PER_PIXEL;
    if (alpha && !job->lossless) perPixel += WEBP_ALPHA_ENCODE_BYTES_PER_PIXEL;
    if (!ReserveMemory(job->budget, perPixel * pixels)) return 0;        // beyond the budget
    save->reserved = perPixel * pixels;

    const Metadata* metadata = job->metadata;
    const bool withMetadata = metadata && (metadata->iccBytes > 0 || metadata->exifBytes > 0);
    save->out.job = job;
    save->out.file = withMetadata ? nullptr : file;

    WebPPicture* picture = &save->picture;
    if (!WebPPictureInit(picture)) return 0;
    picture->width = image.width;
    picture->height = image.height;
    const size_t width = static_cast<size_t>(image.width);
    if (job->lossless) {
        // The lossless coder works on ARGB words: filled row by row from the planes (a palette
        // image through its palette, a gray one in all three channels).
        picture->use_argb = 1;
        if (!WebPPictureAlloc(picture)) return 0;
        save->rows = static_cast<uint8_t*>(malloc(WEBP_RGBA_BYTES * width));
        if (!save->rows) return 0;
        for (int32_t y = 0; y < image.height; y++) {
            JoinRow(image, y, PIXELS_RGBA, save->rows);
            uint32_t* argb = picture->argb + static_cast<size_t>(y) * static_cast<size_t>(picture->argb_stride);
            for (size_t x = 0; x < width; x++) {
                const uint8_t* p = save->rows + WEBP_RGBA_BYTES * x;
                argb[x] = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            }
        }
    } else {
        // The lossy coder works on YUV planes, which libwebp makes from interleaved rows as it
        // does for its own tools (the same bytes as cwebp's at the same settings); the rows go
        // before the picture is encoded.
        const int pixelBytes = alpha ? WEBP_RGBA_BYTES : WEBP_RGB_BYTES;
        const size_t stride = static_cast<size_t>(pixelBytes) * width;
        save->rows = static_cast<uint8_t*>(malloc(stride * static_cast<size_t>(image.height)));
        if (!save->rows) return 0;
        for (int32_t y = 0; y < image.height; y++)
            JoinRow(image, y, alpha ? PIXELS_RGBA : PIXELS_RGB, save->rows + stride * static_cast<size_t>(y));
        const int imported = alpha ? WebPPictureImportRGBA(picture, save->rows, static_cast<int>(stride))
                                   : WebPPictureImportRGB(picture, save->rows, static_cast<int>(stride));
        free(save->rows);
        save->rows = nullptr;
        if (!imported) return 0;
    }
    picture->writer = WebpWriteOut;
    picture->custom_ptr = &save->out;
    picture->progress_hook = WebpEncodeProgress;
    if (!WebPEncode(&config, picture) || save->out.failed) return 0;
    if (!withMetadata) return IMG_OK;
    return WebpWriteWithMetadata(save, file, *metadata);
}

int WriteWEBPFile(Job* job, FILE* file, const Image& image)
{
    WebpSave save = {};
    const int ok = WebpEncode(&save, job, file, image);
    WebPDataClear(&save.assembled);
    WebPMuxDelete(save.mux);
    WebPPictureFree(&save.picture);
    free(save.rows);
    free(save.out.bytes);
    ReleaseMemory(job->budget, save.out.capacity + save.reserved + save.assembledReserved);
    return ok;
}

int SaveWEBP(Job* job, const char* fileName, Image image)
{
    return SaveImageFile(job, fileName, image, WebpCheckImage, WriteWEBPFile);
}
