// JPEG reader and writer through libjpeg with its default settings. Files whose default output
// is gray rows load as IMAGE_GRAY images, those whose default output is RGB rows as IMAGE_RGB
// images; CMYK (and YCCK, which the library turns into CMYK) load as IMAGE_RGB images in sRGB
// when the job asks for it, through their ICC profile, and are refused otherwise, as are other
// colour spaces. Gray images save as 1-component files, RGB
// and palette images (expanded through the palette) as 3-component files. When the job keeps
// metadata, a load keeps the EXIF block (APP1) and the ICC profile (APP2 pieces) and a save
// writes them back after the JFIF header. A fatal library error ends the call with 0 through a
// replacement error handler; warnings reach the job's warning sink in the library's own words.
#include "formats/jpeg.h"

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "formats/image_file.h"
#include "formats/jpeg_internal.h"
#include "image/pixel_rows.h"
#include "image/plane_mapping.h"
#include "image/job.h"
#include "stretch/colour.h"

constexpr int JPEG_RGB_COMPONENTS = 3;    // red, green, blue per pixel
constexpr int JPEG_GRAY_COMPONENTS = 1;
constexpr int JPEG_CMYK_COMPONENTS = 4;   // cyan, magenta, yellow, black per pixel
constexpr int JPEG_MAX_QUALITY = 100;

// The library's error manager and, directly behind it, the return point of the reader or
// writer that is running and the job whose warnings it passes on. Each load and save has its
// own, in its own frame, so any number of them run at once on different threads; the return
// point is valid only while that call runs.
struct JpegErrorRecord {
    jpeg_error_mgr manager;   // first member: the library object's err pointer designates the record
    jmp_buf returnPoint;
    void (*standardEmit)(j_common_ptr, int);   // the library's own choice of what to show
    Job* job;                 // takes the warnings, in the library's own words
    int dataEnded;            // the library has warned that the compressed data ended early
    JDIMENSION endedIMCURow;  // then: the iMCU row the decoder was reading
};

// Takes the place of error_exit. Prints nothing and leaves the library object to the running
// call, which destroys it on its error path. Never returns into the library.
[[noreturn]] static void JpegErrorExit(j_common_ptr cinfo)
{
    JpegErrorRecord* record = reinterpret_cast<JpegErrorRecord*>(cinfo->err);
    longjmp(record->returnPoint, 1);
}

constexpr int JPEG_MARKER_EOI = 0xD9;     // end of image

// Whether a warning says that the compressed data ended early: the file ended, or the end of
// image came where more data was due. (A restart marker met too soon is a different warning
// case: decoding resumes after it.)
static int JpegDataEnded(j_common_ptr cinfo)
{
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF) return 1;
    if (code != JWRN_HIT_MARKER || !cinfo->is_decompressor) return 0;
    return reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker == JPEG_MARKER_EOI;
}

// Passes every message to the library's own choice of what to show, and notes the warnings
// that say the compressed data ended early.
static void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    JpegErrorRecord* record = reinterpret_cast<JpegErrorRecord*>(cinfo->err);
    if (level < 0 && !record->dataEnded && JpegDataEnded(cinfo)) {
        record->dataEnded = 1;
        if (cinfo->is_decompressor)
            record->endedIMCURow = reinterpret_cast<j_decompress_ptr>(cinfo)->input_iMCU_row;
    }
    record->standardEmit(cinfo, level);
}

// What the library shows (the first warning of a file, as it decides) goes to the job as one
// line in the library's own words, never to the process's standard error.
static void JpegOutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    ShowWarning(reinterpret_cast<JpegErrorRecord*>(cinfo->err)->job, text);
}

// The standard error manager with error_exit and output_message replaced; its other entries
// keep their standard behaviour.
static jpeg_error_mgr* JpegSetupErrors(JpegErrorRecord* record, Job* job)
{
    jpeg_error_mgr* manager = jpeg_std_error(&record->manager);
    manager->error_exit = JpegErrorExit;
    manager->output_message = JpegOutputMessage;
    record->standardEmit = manager->emit_message;
    manager->emit_message = JpegEmitMessage;
    record->job = job;
    record->dataEnded = 0;
    record->endedIMCURow = 0;
    return manager;
}

// One coefficient array of a multi-scan file, in place of the library's own: the record lives
// in the library's image pool, the blocks in the job's one zero-filled buffer.
struct JpegCoefficientArray {
    JpegCoefficientArray* next;       // the job's arrays, last requested first
    JBLOCKARRAY rows;                 // a pointer per row into the job's buffer; null until realized
    JDIMENSION blocksPerRow;
    JDIMENSION rowCount;
    JDIMENSION maxAccess;             // rows one access may span
    JDIMENSION firstUndefinedRow;     // rows from here on were never written
    JDIMENSION firstLiveRow;          // rows before it were given back: no access may reach them
    JDIMENSION placedRows;            // while realizing: rows given their place in the buffer
    boolean preZero;                  // unwritten rows read as zero (else reading them is an error)
};

struct JpegLoad {                     // lives in ReadJPEGFile's frame, zero-initialised
    JpegErrorRecord errors;
    jpeg_decompress_struct cinfo;     // destroying a zeroed object is harmless
    Job* job;                         // the budget and the progress reports
    uint8_t* row;                     // one colour row from the library (malloc)
    uint8_t* cmykRow;                 // one CMYK row from the library (malloc); null for others
    CmykRows* cmyk;                   // their conversion to the RGB row; null for others
    JpegCoefficientArray* arrays;     // requested coefficient arrays (records in the image pool)
    uint8_t* coefficients;            // the blocks of every array: AllocZeroedBuffer
    size_t coefficientBytes;          // its size, counted against the memory budget
    size_t coefficientsGivenBack;     // of it, the rows given back behind the output pass
    size_t coefficientsDiscarded;     // the buffer's first bytes, returned to the system
    int outputPass;                   // the whole file is read: only the output pass reads rows
    void (*libraryRealize)(j_common_ptr);   // the library's own realize_virt_arrays
    int iccNextPiece;                 // the ICC piece due next, from 1; 0: the profile is dropped
    int iccPieces;                    // pieces the profile has, as its first piece says; 0: none yet
};

// The library's memory manager keeps a multi-scan file's coefficients in arrays that it zeroes
// on first access and takes from the heap in chunks of 4 KiB pages: for a large photograph the
// page faults and the zeroing cost as much as decoding. The three methods below take their
// place: every array is realized in one fresh buffer from AllocZeroedBuffer, which already
// reads as zero and lies on huge pages, and which the memory budget counts. The job owns the
// buffer and ReadJPEGFile releases it, whether the library finished or failed.
static JpegLoad* JpegLoadOf(j_common_ptr cinfo)
{
    return static_cast<JpegLoad*>(cinfo->client_data);
}

// The library's SIMD routines move coefficient blocks with aligned loads of up to 32 bytes
// (AVX2); a block is 128 bytes, so rows that start on such a boundary keep every block on one.
// A heap buffer is only 8-byte aligned on 32-bit Windows: the first row is placed on the boundary.
constexpr size_t JPEG_BLOCK_ALIGN = 32;

// request_virt_barray: notes the array; its blocks come when the arrays are realized.
static jvirt_barray_ptr JpegRequestCoefficients(j_common_ptr cinfo, int poolId, boolean preZero,
                                                JDIMENSION blocksPerRow, JDIMENSION rowCount,
                                                JDIMENSION maxAccess)
{
    if (poolId != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, poolId);   // as the library: image pool only
    JpegLoad* load = JpegLoadOf(cinfo);
    JpegCoefficientArray* array = static_cast<JpegCoefficientArray*>(
        (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(JpegCoefficientArray)));
    array->next = load->arrays;
    array->rows = nullptr;
    array->blocksPerRow = blocksPerRow;
    array->rowCount = rowCount;
    array->maxAccess = maxAccess;
    array->firstUndefinedRow = 0;
    array->firstLiveRow = 0;
    array->preZero = preZero;
    load->arrays = array;
    return reinterpret_cast<jvirt_barray_ptr>(array);   // opaque to the library's other modules
}

// realize_virt_arrays: the library realizes its own arrays (of samples), then every requested
// coefficient array gets its rows in one buffer. Sizes come from the file: products and the
// sum are checked in 64 bits. A buffer beyond what the budget has left fails through the
// library's error path.
static void JpegRealizeCoefficients(j_common_ptr cinfo)
{
    JpegLoad* load = JpegLoadOf(cinfo);
    load->libraryRealize(cinfo);
    uint64_t total = 0;
    for (const JpegCoefficientArray* a = load->arrays; a; a = a->next) {
        if (a->rows) continue;                                          // realized before
        const uint64_t rowBytes = uint64_t{a->blocksPerRow} * sizeof(JBLOCK);   // < 2^40
        uint64_t bytes;
        if (__builtin_mul_overflow(rowBytes, uint64_t{a->rowCount}, &bytes) ||
            __builtin_add_overflow(total, bytes, &total) || total > SIZE_MAX)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);                    // not addressable here
    }
    if (total == 0) return;                                             // nothing to realize
    if (total > SIZE_MAX - (JPEG_BLOCK_ALIGN - 1)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    total += JPEG_BLOCK_ALIGN - 1;                                      // room to align the first row
    if (load->coefficients) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);    // one buffer per job
    load->coefficients = AllocZeroedBuffer(load->job->budget, static_cast<size_t>(total));
    if (!load->coefficients) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);    // beyond the budget
    load->coefficientBytes = static_cast<size_t>(total);
    for (JpegCoefficientArray* a = load->arrays; a; a = a->next) {   // none realized before
        a->rows = static_cast<JBLOCKARRAY>(
            (*cinfo->mem->alloc_large)(cinfo, JPOOL_IMAGE, size_t{a->rowCount} * sizeof(JBLOCKROW)));
        a->placedRows = 0;
    }
    // The arrays' rows interleaved, each next at the place of its share of its own array: the
    // output pass walks every array down at the same pace, so the rows it leaves behind make
    // one prefix of the buffer, which goes back to the system as one.
    uint8_t* next = load->coefficients + (-reinterpret_cast<uintptr_t>(load->coefficients) & (JPEG_BLOCK_ALIGN - 1));
    for (;;) {
        JpegCoefficientArray* first = nullptr;   // the array least far through its rows
        for (JpegCoefficientArray* a = load->arrays; a; a = a->next) {
            if (a->placedRows == a->rowCount) continue;   // all placed
            if (!first || uint64_t{a->placedRows} * first->rowCount < uint64_t{first->placedRows} * a->rowCount)
                first = a;
        }
        if (!first) break;
        first->rows[first->placedRows++] = reinterpret_cast<JBLOCKROW>(next);
        next += size_t{first->blocksPerRow} * sizeof(JBLOCK);
    }
}

// Once the whole file is read, the output pass walks down each array, one access per iMCU row,
// none starting above the last one's start: with block smoothing an access also takes
// the block rows above and below its own, and it starts at the first row it reads. Rows before
// an output access's start are therefore never read again, and they are given back there: to
// the memory budget at once, and as whole huge pages to the system. A later access that did
// reach them (a library that walked otherwise) fails the load rather than read what is gone.
static void JpegGiveBackRows(JpegLoad* load, JpegCoefficientArray* array, JDIMENSION startRow)
{
    const size_t bytes = size_t{startRow - array->firstLiveRow} * array->blocksPerRow * sizeof(JBLOCK);
    ReleaseMemory(load->job->budget, bytes);
    load->coefficientsGivenBack += bytes;
    array->firstLiveRow = startRow;
    // Every row before the first live row of any array is behind the pass.
    size_t front = load->coefficientBytes;
    for (const JpegCoefficientArray* a = load->arrays; a; a = a->next) {
        if (!a->rows || a->firstLiveRow == a->rowCount) continue;
        const size_t at = static_cast<size_t>(reinterpret_cast<uint8_t*>(a->rows[a->firstLiveRow]) - load->coefficients);
        if (at < front) front = at;
    }
    if (front <= load->coefficientsDiscarded) return;
    DiscardBufferPrefix(load->coefficients, load->coefficientBytes, load->coefficientsDiscarded, front);
    load->coefficientsDiscarded = front;
}

// access_virt_barray, with the library's checks: a writer may not skip rows, a reader of an
// array that is not pre-zeroed may not read rows never written. Unwritten rows of a pre-zeroed
// array are still zero in the fresh buffer.
static JBLOCKARRAY JpegAccessCoefficients(j_common_ptr cinfo, jvirt_barray_ptr handle,
                                          JDIMENSION startRow, JDIMENSION rowCount, boolean writable)
{
    JpegCoefficientArray* array = reinterpret_cast<JpegCoefficientArray*>(handle);
    const uint64_t endRow = uint64_t{startRow} + rowCount;
    if (endRow > array->rowCount || rowCount > array->maxAccess || !array->rows)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (startRow < array->firstLiveRow) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);   // given back
    JpegLoad* load = JpegLoadOf(cinfo);
    if (load->outputPass && !writable && startRow > array->firstLiveRow && startRow < array->rowCount)
        JpegGiveBackRows(load, array, startRow);
    if (array->firstUndefinedRow < endRow) {
        if (writable && array->firstUndefinedRow < startRow)
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);                   // the writer skipped rows
        if (writable) array->firstUndefinedRow = static_cast<JDIMENSION>(endRow);
        else if (!array->preZero) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);   // undefined rows read
    }
    return array->rows + startRow;
}

// Puts the three methods in the library object's memory manager; call after it was created.
static void JpegUseOwnCoefficients(JpegLoad* load)
{
    jpeg_memory_mgr* mem = load->cinfo.mem;
    load->cinfo.client_data = load;
    load->libraryRealize = mem->realize_virt_arrays;
    mem->request_virt_barray = JpegRequestCoefficients;
    mem->realize_virt_arrays = JpegRealizeCoefficients;
    mem->access_virt_barray = JpegAccessCoefficients;
}

// ---- Metadata markers ----------------------------------------------------------------------
// APP1 "Exif\0\0" (the first one): the EXIF block. APP2 "ICC_PROFILE\0", piece number, piece
// count: the ICC profile in pieces numbered from 1, joined in order. Pieces out of order, a
// count that changes or a profile that stops short drop the profile, with a warning; the
// picture loads as it would without it.
static const uint8_t JPEG_EXIF_ID[] = {'E', 'x', 'i', 'f', 0, 0};
static const uint8_t JPEG_ICC_ID[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr size_t JPEG_ICC_HEADER_BYTES = sizeof JPEG_ICC_ID + 2;   // and the piece number and count

// Reads (or, into null, skips) bytes of the marker being read. Data that ends inside a
// marker ends the load: the stdio source would go on giving made-up end-of-image markers.
static void JpegMarkerBytes(j_decompress_ptr cinfo, uint8_t* to, size_t bytes)
{
    jpeg_source_mgr* src = cinfo->src;
    while (bytes > 0) {
        if (src->bytes_in_buffer == 0) {
            if (!src->fill_input_buffer(cinfo)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
            if (JpegLoadOf(reinterpret_cast<j_common_ptr>(cinfo))->errors.dataEnded)
                ERREXIT(cinfo, JERR_INPUT_EOF);
        }
        const size_t n = bytes < src->bytes_in_buffer ? bytes : src->bytes_in_buffer;
        if (to) {
            memcpy(to, src->next_input_byte, n);
            to += n;
        }
        src->next_input_byte += n;
        src->bytes_in_buffer -= n;
        bytes -= n;
    }
}

// The payload length of the marker being read (its two length bytes excluded). A length
// below 2 reads as an empty payload: the library then skips the bytes that follow up to the
// next marker, with a warning, as it does for the markers it skips itself.
static size_t JpegMarkerLength(j_decompress_ptr cinfo)
{
    uint8_t length[2];
    JpegMarkerBytes(cinfo, length, sizeof length);
    const size_t bytes = size_t{length[0]} << 8 | length[1];
    return bytes < 2 ? 0 : bytes - 2;
}

// Reads the first bytes of a payload into id (fewer when the payload is shorter); whether
// they are the identifier wanted.
static bool JpegMarkerIs(j_decompress_ptr cinfo, size_t length, const uint8_t* want, size_t wantBytes,
                         uint8_t* id, size_t* idBytes)
{
    *idBytes = length < wantBytes ? length : wantBytes;
    JpegMarkerBytes(cinfo, id, *idBytes);
    return *idBytes == wantBytes && memcmp(id, want, wantBytes) == 0;
}

static boolean JpegKeepExif(j_decompress_ptr cinfo)
{
    JpegLoad* load = JpegLoadOf(reinterpret_cast<j_common_ptr>(cinfo));
    Metadata* metadata = load->job->metadata;
    const size_t length = JpegMarkerLength(cinfo);
    uint8_t id[sizeof JPEG_EXIF_ID];
    size_t idBytes;
    if (!JpegMarkerIs(cinfo, length, JPEG_EXIF_ID, sizeof id, id, &idBytes) || metadata->exif) {
        JpegMarkerBytes(cinfo, nullptr, length - idBytes);   // XMP and others, or a second block
        return TRUE;
    }
    uint8_t* room = GrowMetadataBlock(load->job->budget, metadata, &metadata->exif, &metadata->exifBytes, length);
    if (!room) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);   // the budget refused: a memory failure
    memcpy(room, id, idBytes);
    JpegMarkerBytes(cinfo, room + idBytes, length - idBytes);
    return TRUE;
}

static void JpegDropProfile(JpegLoad* load, const char* why)
{
    Metadata* metadata = load->job->metadata;
    DropMetadataBlock(metadata, &metadata->icc, &metadata->iccBytes);
    load->iccNextPiece = 0;
    ShowWarning(load->job, why);
}

static boolean JpegKeepProfile(j_decompress_ptr cinfo)
{
    JpegLoad* load = JpegLoadOf(reinterpret_cast<j_common_ptr>(cinfo));
    Metadata* metadata = load->job->metadata;
    const size_t length = JpegMarkerLength(cinfo);
    uint8_t id[JPEG_ICC_HEADER_BYTES];
    size_t idBytes;
    const bool icc = JpegMarkerIs(cinfo, length, JPEG_ICC_ID, sizeof JPEG_ICC_ID, id, &idBytes);
    if (icc) {   // the piece number and count
        JpegMarkerBytes(cinfo, id + idBytes, length - idBytes < 2 ? length - idBytes : 2);
        idBytes = length < JPEG_ICC_HEADER_BYTES ? length : JPEG_ICC_HEADER_BYTES;
    }
    const bool complete = load->iccPieces > 0 && load->iccNextPiece > load->iccPieces;
    if (!icc || load->iccNextPiece == 0 || complete) {   // not a piece, or no profile to add to
        JpegMarkerBytes(cinfo, nullptr, length - idBytes);
        return TRUE;
    }
    const int piece = idBytes == JPEG_ICC_HEADER_BYTES ? id[sizeof JPEG_ICC_ID] : 0;
    const int pieces = idBytes == JPEG_ICC_HEADER_BYTES ? id[sizeof JPEG_ICC_ID + 1] : 0;
    if (piece != load->iccNextPiece || pieces == 0 || (load->iccPieces && pieces != load->iccPieces)) {
        JpegDropProfile(load, "ICC profile ignored: its pieces are out of order");
        JpegMarkerBytes(cinfo, nullptr, length - idBytes);
        return TRUE;
    }
    load->iccPieces = pieces;
    load->iccNextPiece++;
    if (length == idBytes) return TRUE;   // an empty piece
    uint8_t* room = GrowMetadataBlock(load->job->budget, metadata, &metadata->icc, &metadata->iccBytes,
                                      length - idBytes);
    if (!room) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);   // the budget refused: a memory failure
    JpegMarkerBytes(cinfo, room, length - idBytes);
    return TRUE;
}

// Reads the header, keeping the metadata markers when the job asks for them.
static void JpegReadHeader(JpegLoad* load)
{
    jpeg_decompress_struct* cinfo = &load->cinfo;
    if (!load->job->metadata) {
        jpeg_read_header(cinfo, TRUE);
        return;
    }
    load->iccNextPiece = 1;
    jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, JpegKeepExif);
    jpeg_set_marker_processor(cinfo, JPEG_APP0 + 2, JpegKeepProfile);
    jpeg_read_header(cinfo, TRUE);
    if (load->iccNextPiece > 0 && load->iccPieces > 0 && load->iccNextPiece <= load->iccPieces)
        JpegDropProfile(load, "ICC profile ignored: pieces of it are missing");
}

// ---- Decoding at a reduced scale -------------------------------------------------------------
// The decoder can scale each 8 x 8 block to 4 x 4, 2 x 2 or 1 x 1 as it decodes (1 x 1 is the
// block's exact average), at a fraction of the work. The job's advice says how small the
// picture may come out; the largest of these reductions that keeps it at least that size is
// taken.
constexpr unsigned JPEG_SCALE_DENOMINATORS[] = {8, 4, 2};

static uint64_t JpegScaledSide(JDIMENSION side, unsigned denominator)
{
    return (uint64_t{side} + denominator - 1) / denominator;   // the decoder rounds up
}

static void JpegChooseScale(Job* job, jpeg_decompress_struct* cinfo)
{
    if (!job->shrink) return;
    int32_t leastWidth = 0, leastHeight = 0;
    job->shrink(job->shrinkUser, static_cast<int32_t>(cinfo->image_width),
                static_cast<int32_t>(cinfo->image_height), &leastWidth, &leastHeight);
    if (leastWidth <= 0 && leastHeight <= 0) return;
    for (unsigned denominator : JPEG_SCALE_DENOMINATORS) {
        if (JpegScaledSide(cinfo->image_width, denominator) >= static_cast<uint64_t>(leastWidth > 0 ? leastWidth : 0) &&
            JpegScaledSide(cinfo->image_height, denominator) >= static_cast<uint64_t>(leastHeight > 0 ? leastHeight : 0)) {
            cinfo->scale_num = 1;
            cinfo->scale_denom = denominator;
            return;
        }
    }
}

// Output rows that one block row gives at the scale chosen.
static int JpegScaledBlockRows(const jpeg_decompress_struct& cinfo)
{
#if JPEG_LIB_VERSION >= 70
    return cinfo.min_DCT_v_scaled_size;
#else
    return cinfo.min_DCT_scaled_size;
#endif
}

// Chooses the image kind for the library's default output: 3-component RGB or 1-component
// gray rows; 4-component CMYK rows too when the job converts them. 0 for anything else.
static int32_t JpegImageKind(const jpeg_decompress_struct& cinfo, const Job& job)
{
    if (cinfo.num_components == JPEG_RGB_COMPONENTS && cinfo.out_color_space == JCS_RGB)
        return IMAGE_RGB;
    if (cinfo.num_components == JPEG_GRAY_COMPONENTS && cinfo.out_color_space == JCS_GRAYSCALE)
        return IMAGE_GRAY;
    if (job.convertCmyk && cinfo.num_components == JPEG_CMYK_COMPONENTS && cinfo.out_color_space == JCS_CMYK)
        return IMAGE_RGB;
    return 0;   // unsupported: CMYK and YCCK unless converted, other colour spaces
}

constexpr size_t JPEG_WARNING_BYTES = 160;

// The conversion of a CMYK file's rows to sRGB, through the profile the file carries. The
// profile is then spent: the picture is sRGB, and a save must not describe it as CMYK. Adobe's
// applications store the inks inverted (0 full ink) and say so with their APP14 marker.
static int JpegOpenCmyk(JpegLoad* load, size_t width)
{
    Job* job = load->job;
    Metadata* metadata = job->metadata;
    const uint8_t* profile = metadata ? metadata->icc : nullptr;
    const size_t profileBytes = metadata ? metadata->iccBytes : 0;
    const char* why = nullptr;
    load->cmyk = OpenCmykRows(job, profile, profileBytes, load->cinfo.saw_Adobe_marker ? 1 : 0, &why);
    if (!load->cmyk) return 0;
    if (why) {
        char text[JPEG_WARNING_BYTES];
        snprintf(text, sizeof text, "ICC profile ignored: %s", why);
        ShowWarning(job, text);
    }
    if (metadata) DropMetadataBlock(metadata, &metadata->icc, &metadata->iccBytes);
    load->cmykRow = static_cast<uint8_t*>(malloc(JPEG_CMYK_COMPONENTS * width));
    return load->cmykRow ? IMG_OK : 0;
}

// Everything the library does for one load. Any library call may leave through JpegErrorExit;
// whatever needs releasing then is reachable from the job and the image.
static int JpegDecodeImage(JpegLoad* load, FILE* file, Image* image)
{
    jpeg_decompress_struct* cinfo = &load->cinfo;
    jpeg_create_decompress(cinfo);
    JpegUseOwnCoefficients(load);
    jpeg_stdio_src(cinfo, file);
    JpegReadHeader(load);
    const int32_t kind = JpegImageKind(*cinfo, *load->job);
    if (!kind) return 0;
    const bool cmyk = cinfo->num_components == JPEG_CMYK_COMPONENTS;
    if (cinfo->image_width > INT32_MAX || cinfo->image_height > INT32_MAX) return 0;   // bad: beyond our sizes
    JpegChooseScale(load->job, cinfo);
    jpeg_calc_output_dimensions(cinfo);
    if (!AllocImage(load->job->budget, image, static_cast<int32_t>(cinfo->output_width),
                    static_cast<int32_t>(cinfo->output_height), kind))
        return 0;   // no pixels, or beyond what the memory budget has left
    const size_t width = cinfo->output_width;
    const JDIMENSION planned = cinfo->output_width, plannedRows = cinfo->output_height;
    if (kind == IMAGE_RGB) {
        load->row = static_cast<uint8_t*>(malloc(JPEG_RGB_COMPONENTS * width));
        if (!load->row) return 0;
    }
    if (cmyk && !JpegOpenCmyk(load, width)) return 0;

    // A multi-scan file's coefficients are counted against the budget as they are realized;
    // any other large buffer of the library gets what the budget has left. It has no backing
    // store: a buffer beyond that fails through the error handler.
    const uint64_t left = MemoryLeft(load->job->budget);
    cinfo->mem->max_memory_to_use = left == 0 ? 1 : left < LONG_MAX ? static_cast<long>(left) : LONG_MAX;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != planned || cinfo->output_height != plannedRows ||
        cinfo->output_components != cinfo->num_components)
        return 0;   // rows of another size than the planes hold
    // A multi-scan file has been read whole by now (to its end, or to where its data ended):
    // from here on its coefficients are only read, by the output pass.
    load->outputPass = jpeg_input_complete(cinfo) ? 1 : 0;
    // Format notes: when the data of a file read row by row ends early, the library warns once
    // and would go on to make up every remaining row. Reading goes on only to the end of the
    // iMCU row in which the data ran out, whose rows the decoder filled from the file up to the
    // cut, and those rows are kept exactly as the decoder gives them; the rows after it stay 0,
    // as in the other formats. A few bytes claiming a huge image then cost neither the time to
    // decode it nor the memory to fill it. Data that ended while the library buffered a whole
    // multi-scan file (before the first row) is decoded in full.
    const int endedBeforeRows = load->errors.dataEnded;
    const JDIMENSION iMCURows = static_cast<JDIMENSION>(JpegScaledBlockRows(*cinfo) * cinfo->max_v_samp_factor);
    JDIMENSION stopRow = cinfo->output_height;   // lowered once the data has ended
    JSAMPROW rows[1];
    while (cinfo->output_scanline < stopRow) {
        const JDIMENSION r = cinfo->output_scanline;   // rows read so far
        if (!ShowProgress(load->job, static_cast<int>(uint64_t{r} * 100 / cinfo->output_height)))
            return 0;   // asked to stop
        uint8_t* target = image->plane0 + size_t{r} * width;
        rows[0] = kind == IMAGE_GRAY ? target : cmyk ? load->cmykRow : load->row;   // gray rows land in place
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) return 0;   // no row came
        if (cmyk) ConvertCmykRow(load->cmyk, load->cmykRow, load->row, width);
        if (kind == IMAGE_RGB) SplitRow(load->row, PIXELS_RGB, *image, static_cast<int32_t>(r), 0, width);
        if (load->errors.dataEnded && !endedBeforeRows) {   // truncated: the rest stays 0
            const uint64_t end = (uint64_t{load->errors.endedIMCURow} + 1) * iMCURows;
            if (end < stopRow) stopRow = static_cast<JDIMENSION>(end);
        }
    }
    if (stopRow < cinfo->output_height) return IMG_OK;   // the library's object is destroyed unfinished
    jpeg_finish_decompress(cinfo);
    return IMG_OK;
}

// The only function of the reader that calls setjmp. It holds no object with a destructor
// and changes no local after setjmp: the state lives in the job.
static int JpegDecode(JpegLoad* load, FILE* file, Image* image)
{
    load->cinfo.err = JpegSetupErrors(&load->errors, load->job);
    if (setjmp(load->errors.returnPoint)) return 0;   // the library failed below us
    return JpegDecodeImage(load, file, image);
}

int ReadJPEGFile(Job* job, FILE* file, Image* image, const void* /*options*/)
{
    JpegLoad load = {};
    load.job = job;
    const int ok = JpegDecode(&load, file, image);
    jpeg_destroy_decompress(&load.cinfo);   // nothing of the library outlives the call
    FreeGivenBackBuffer(job->budget, load.coefficients, load.coefficientBytes,
                        load.coefficientsGivenBack);
    free(load.row);
    free(load.cmykRow);
    CloseCmykRows(load.cmyk);
    if (!ok) return 0;   // the image, if allocated, is the owner's to free
    image->loaded = IMG_OK;
    return IMG_OK;
}

int LoadJPEG(Job* job, const char* fileName, Image* image)
{
    return LoadImageFile(job, fileName, image, ReadJPEGFile, nullptr);
}

struct JpegSave {                     // lives in WriteJPEGStream's frame, zero-initialised
    JpegErrorRecord errors;
    jpeg_compress_struct cinfo;       // destroying a zeroed object is harmless
    Job* job;                         // the progress reports
    uint8_t* row;                     // one colour row for the library (malloc); null for gray
};

// Decides whether the image can be written: libjpeg takes sides up to JPEG_MAX_DIMENSION.
static int JpegCheckImage(const Image& image, int quality)
{
    if (!image.loaded) return 0;                                      // no pixels to write
    if (quality < 0 || quality > JPEG_MAX_QUALITY) return 0;          // bad quality
    if (image.kind != IMAGE_RGB && image.kind != IMAGE_PALETTE && image.kind != IMAGE_GRAY)
        return 0;                                                     // bad: unknown kind
    if (image.width <= 0 || image.height <= 0) return 0;              // bad: no pixels
    if (image.width > JPEG_MAX_DIMENSION) return 0;                   // unsupported: too wide for libjpeg
    if (image.height > JPEG_MAX_DIMENSION) return 0;                  // unsupported: too high for libjpeg
    return IMG_OK;
}

// Everything the library does for one save. Any library call may leave through
// JpegErrorExit, including a short write or a failed flush at the end; whatever needs
// releasing then is reachable from the job.
static int JpegEncodeImage(JpegSave* save, FILE* file, const Image& image, int quality)
{
    jpeg_compress_struct* cinfo = &save->cinfo;
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    if (image.kind == IMAGE_GRAY) {
        cinfo->input_components = JPEG_GRAY_COMPONENTS;
        cinfo->in_color_space = JCS_GRAYSCALE;
    } else {
        cinfo->input_components = JPEG_RGB_COMPONENTS;
        cinfo->in_color_space = JCS_RGB;
    }
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);   // baseline tables
    if (save->job->optimizeCoding) cinfo->optimize_coding = TRUE;   // the same pixels, fewer bytes
    jpeg_start_compress(cinfo, TRUE);
    const Metadata* metadata = save->job->metadata;   // after the JFIF header, as it was read
    if (metadata && metadata->exifBytes > 0 && metadata->exifBytes <= METADATA_MAX_EXIF_BYTES)
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, metadata->exif, static_cast<unsigned>(metadata->exifBytes));
    if (metadata && metadata->iccBytes > 0 && metadata->iccBytes <= UINT_MAX)
        jpeg_write_icc_profile(cinfo, metadata->icc, static_cast<unsigned>(metadata->iccBytes));

    JSAMPROW rows[1];
    for (int32_t y = 0; y < image.height; y++) {
        if (!ShowProgress(save->job, static_cast<int>(int64_t{y} * 100 / image.height)))
            return 0;   // asked to stop
        if (image.kind == IMAGE_GRAY) {
            rows[0] = image.plane0 + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        } else {
            JoinRow(image, y, PIXELS_RGB, save->row);   // a palette image through its palette
            rows[0] = save->row;
        }
        if (jpeg_write_scanlines(cinfo, rows, 1) != 1) return 0;   // the row was not taken
    }
    jpeg_finish_compress(cinfo);   // writes and flushes the rest of the data to the stream
    return IMG_OK;
}

// The only function of the writer that calls setjmp. It holds no object with a destructor
// and changes no local after setjmp: the state lives in the job.
static int JpegEncode(JpegSave* save, FILE* file, const Image& image, int quality)
{
    save->cinfo.err = JpegSetupErrors(&save->errors, save->job);
    if (setjmp(save->errors.returnPoint)) return 0;   // the library failed below us
    return JpegEncodeImage(save, file, image, quality);
}

// The writer on an open stream, at the quality given; the image has passed JpegCheckImage.
// Whether the library finished or failed, nothing of it outlives the call.
static int WriteJPEGStream(Job* job, FILE* file, const Image& image, int quality)
{
    JpegSave save = {};
    save.job = job;
    if (image.kind != IMAGE_GRAY) {   // the library takes exactly 3 x width bytes per row
        save.row = static_cast<uint8_t*>(malloc(JPEG_RGB_COMPONENTS * static_cast<size_t>(image.width)));
        if (!save.row) return 0;
    }
    const int ok = JpegEncode(&save, file, image, quality);
    jpeg_destroy_compress(&save.cinfo);
    free(save.row);
    return ok;
}

// The check and the writer as a save's state, which holds the quality.
static int JpegCheckSave(Job* /*job*/, const Image& image, void* quality)
{
    return JpegCheckImage(image, *static_cast<const int*>(quality));
}

static int JpegWriteSave(Job* job, FILE* file, const Image& image, void* quality)
{
    return WriteJPEGStream(job, file, image, *static_cast<const int*>(quality));
}

int SaveJPEG(Job* job, const char* fileName, Image image, int quality)
{
    return SaveImageStateful(job, fileName, image, JpegCheckSave, JpegWriteSave, &quality);
}

int SaveJPEGDefault(Job* job, const char* fileName, Image image)
{
    return SaveJPEG(job, fileName, image, job->quality);
}
