// JPEG reader and writer through libjpeg with its default settings. Files whose default output
// is gray rows load as IMAGE_GRAY images, those whose default output is RGB rows as IMAGE_RGB
// images; CMYK and other colour spaces are refused. Gray images save as 1-component files, RGB
// and palette images (expanded through the palette) as 3-component files. A fatal library
// error ends the call with 0 through a replacement error handler; warnings reach standard
// error in the library's own words.
#include "formats/jpeg.h"

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "formats/image_file.h"
#include "formats/jpeg_internal.h"
#include "image/pixel_rows.h"
#include "image/progress.h"

constexpr int JPEG_RGB_COMPONENTS = 3;    // red, green, blue per pixel
constexpr int JPEG_GRAY_COMPONENTS = 1;
constexpr int JPEG_MAX_QUALITY = 100;

// The library's error manager and, directly behind it, the return point of the reader or
// writer that is running. One record serves both, so one JPEG call runs at a time; each call
// sets it up afresh and the return point is valid only while that call runs.
struct JpegErrorRecord {
    jpeg_error_mgr manager;   // first member: the library object's err pointer designates the record
    jmp_buf returnPoint;
    void (*standardEmit)(j_common_ptr, int);   // the library's own message output
    int dataEnded;            // the library has warned that the compressed data ended early
    JDIMENSION endedIMCURow;  // then: the iMCU row the decoder was reading
};

static JpegErrorRecord jpegErrors;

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

// Passes every message to the library's own output, in its own words, and notes the warnings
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

// The standard error manager with error_exit replaced; its other entries keep their standard
// behaviour, so warnings still go to standard error.
static jpeg_error_mgr* JpegSetupErrors()
{
    jpeg_error_mgr* manager = jpeg_std_error(&jpegErrors.manager);
    manager->error_exit = JpegErrorExit;
    jpegErrors.standardEmit = manager->emit_message;
    manager->emit_message = JpegEmitMessage;
    jpegErrors.dataEnded = 0;
    jpegErrors.endedIMCURow = 0;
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

struct JpegLoadJob {                  // lives in ReadJPEGFile's frame, zero-initialised
    jpeg_decompress_struct cinfo;     // destroying a zeroed object is harmless
    uint8_t* row;                     // one colour row from the library (malloc)
    JpegCoefficientArray* arrays;     // requested coefficient arrays (records in the image pool)
    uint8_t* coefficients;            // the blocks of every array: AllocZeroedBuffer
    size_t coefficientBytes;          // its size, counted against the memory budget
    size_t coefficientsGivenBack;     // of it, the rows given back behind the output pass
    size_t coefficientsDiscarded;     // the buffer's first bytes, returned to the system
    int outputPass;                   // the whole file is read: only the output pass reads rows
    void (*libraryRealize)(j_common_ptr);   // the library's own realize_virt_arrays
};

// The library's memory manager keeps a multi-scan file's coefficients in arrays that it zeroes
// on first access and takes from the heap in chunks of 4 KiB pages: for a large photograph the
// page faults and the zeroing cost as much as decoding. The three methods below take their
// place: every array is realized in one fresh buffer from AllocZeroedBuffer, which already
// reads as zero and lies on huge pages, and which the memory budget counts. The job owns the
// buffer and ReadJPEGFile releases it, whether the library finished or failed.
static JpegLoadJob* JpegJobOf(j_common_ptr cinfo)
{
    return static_cast<JpegLoadJob*>(cinfo->client_data);
}

// request_virt_barray: notes the array; its blocks come when the arrays are realized.
static jvirt_barray_ptr JpegRequestCoefficients(j_common_ptr cinfo, int poolId, boolean preZero,
                                                JDIMENSION blocksPerRow, JDIMENSION rowCount,
                                                JDIMENSION maxAccess)
{
    if (poolId != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, poolId);   // as the library: image pool only
    JpegLoadJob* job = JpegJobOf(cinfo);
    JpegCoefficientArray* array = static_cast<JpegCoefficientArray*>(
        (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(JpegCoefficientArray)));
    array->next = job->arrays;
    array->rows = nullptr;
    array->blocksPerRow = blocksPerRow;
    array->rowCount = rowCount;
    array->maxAccess = maxAccess;
    array->firstUndefinedRow = 0;
    array->firstLiveRow = 0;
    array->preZero = preZero;
    job->arrays = array;
    return reinterpret_cast<jvirt_barray_ptr>(array);   // opaque to the library's other modules
}

// realize_virt_arrays: the library realizes its own arrays (of samples), then every requested
// coefficient array gets its rows in one buffer. Sizes come from the file: products and the
// sum are checked in 64 bits. A buffer beyond what the budget has left fails through the
// library's error path.
static void JpegRealizeCoefficients(j_common_ptr cinfo)
{
    JpegLoadJob* job = JpegJobOf(cinfo);
    job->libraryRealize(cinfo);
    uint64_t total = 0;
    for (const JpegCoefficientArray* a = job->arrays; a; a = a->next) {
        if (a->rows) continue;                                          // realized before
        const uint64_t rowBytes = uint64_t{a->blocksPerRow} * sizeof(JBLOCK);   // < 2^40
        uint64_t bytes;
        if (__builtin_mul_overflow(rowBytes, uint64_t{a->rowCount}, &bytes) ||
            __builtin_add_overflow(total, bytes, &total) || total > SIZE_MAX)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);                    // not addressable here
    }
    if (total == 0) return;                                             // nothing to realize
    if (job->coefficients) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);    // one buffer per job
    job->coefficients = AllocZeroedBuffer(static_cast<size_t>(total));
    if (!job->coefficients) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);    // beyond the budget
    job->coefficientBytes = static_cast<size_t>(total);
    for (JpegCoefficientArray* a = job->arrays; a; a = a->next) {   // none realized before
        a->rows = static_cast<JBLOCKARRAY>(
            (*cinfo->mem->alloc_large)(cinfo, JPOOL_IMAGE, size_t{a->rowCount} * sizeof(JBLOCKROW)));
        a->placedRows = 0;
    }
    // The arrays' rows interleaved, each next at the place of its share of its own array: the
    // output pass walks every array down at the same pace, so the rows it leaves behind make
    // one prefix of the buffer, which goes back to the system as one.
    uint8_t* next = job->coefficients;
    for (;;) {
        JpegCoefficientArray* first = nullptr;   // the array least far through its rows
        for (JpegCoefficientArray* a = job->arrays; a; a = a->next) {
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
static void JpegGiveBackRows(JpegLoadJob* job, JpegCoefficientArray* array, JDIMENSION startRow)
{
    const size_t bytes = size_t{startRow - array->firstLiveRow} * array->blocksPerRow * sizeof(JBLOCK);
    ReleaseMemory(bytes);
    job->coefficientsGivenBack += bytes;
    array->firstLiveRow = startRow;
    // Every row before the first live row of any array is behind the pass.
    size_t front = job->coefficientBytes;
    for (const JpegCoefficientArray* a = job->arrays; a; a = a->next) {
        if (!a->rows || a->firstLiveRow == a->rowCount) continue;
        const size_t at = static_cast<size_t>(reinterpret_cast<uint8_t*>(a->rows[a->firstLiveRow]) - job->coefficients);
        if (at < front) front = at;
    }
    if (front <= job->coefficientsDiscarded) return;
    DiscardBufferPrefix(job->coefficients, job->coefficientBytes, job->coefficientsDiscarded, front);
    job->coefficientsDiscarded = front;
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
    JpegLoadJob* job = JpegJobOf(cinfo);
    if (job->outputPass && !writable && startRow > array->firstLiveRow && startRow < array->rowCount)
        JpegGiveBackRows(job, array, startRow);
    if (array->firstUndefinedRow < endRow) {
        if (writable && array->firstUndefinedRow < startRow)
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);                   // the writer skipped rows
        if (writable) array->firstUndefinedRow = static_cast<JDIMENSION>(endRow);
        else if (!array->preZero) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);   // undefined rows read
    }
    return array->rows + startRow;
}

// Puts the three methods in the library object's memory manager; call after it was created.
static void JpegUseOwnCoefficients(JpegLoadJob* job)
{
    jpeg_memory_mgr* mem = job->cinfo.mem;
    job->cinfo.client_data = job;
    job->libraryRealize = mem->realize_virt_arrays;
    mem->request_virt_barray = JpegRequestCoefficients;
    mem->realize_virt_arrays = JpegRealizeCoefficients;
    mem->access_virt_barray = JpegAccessCoefficients;
}

// Chooses the image kind for the library's default output: 3-component RGB or 1-component
// gray rows. 0 for anything else.
static int32_t JpegImageKind(const jpeg_decompress_struct& cinfo)
{
    if (cinfo.num_components == JPEG_RGB_COMPONENTS && cinfo.out_color_space == JCS_RGB)
        return IMAGE_RGB;
    if (cinfo.num_components == JPEG_GRAY_COMPONENTS && cinfo.out_color_space == JCS_GRAYSCALE)
        return IMAGE_GRAY;
    return 0;   // unsupported: CMYK, YCCK and other colour spaces
}

// Everything the library does for one load. Any library call may leave through JpegErrorExit;
// whatever needs releasing then is reachable from the job and the image.
static int JpegDecodeImage(JpegLoadJob* job, FILE* file, Image* image)
{
    jpeg_decompress_struct* cinfo = &job->cinfo;
    jpeg_create_decompress(cinfo);
    JpegUseOwnCoefficients(job);
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    const int32_t kind = JpegImageKind(*cinfo);
    if (!kind) return 0;
    if (cinfo->image_width > INT32_MAX || cinfo->image_height > INT32_MAX) return 0;   // bad: beyond our sizes
    if (!AllocImage(image, static_cast<int32_t>(cinfo->image_width),
                    static_cast<int32_t>(cinfo->image_height), kind))
        return 0;   // no pixels, or beyond what the memory budget has left
    const size_t width = cinfo->image_width;
    if (kind == IMAGE_RGB) {
        job->row = static_cast<uint8_t*>(malloc(JPEG_RGB_COMPONENTS * width));
        if (!job->row) return 0;
    }

    // A multi-scan file's coefficients are counted against the budget as they are realized;
    // any other large buffer of the library gets what the budget has left. It has no backing
    // store: a buffer beyond that fails through the error handler.
    const uint64_t left = MemoryLeft();
    cinfo->mem->max_memory_to_use = left == 0 ? 1 : left < LONG_MAX ? static_cast<long>(left) : LONG_MAX;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
        cinfo->output_components != cinfo->num_components)
        return 0;   // rows of another size than the planes hold
    // A multi-scan file has been read whole by now (to its end, or to where its data ended):
    // from here on its coefficients are only read, by the output pass.
    job->outputPass = jpeg_input_complete(cinfo) ? 1 : 0;
    // Format notes: when the data of a file read row by row ends early, the library warns once
    // and would go on to make up every remaining row. Reading goes on only to the end of the
    // iMCU row in which the data ran out, whose rows the decoder filled from the file up to the
    // cut, and those rows are kept exactly as the decoder gives them; the rows after it stay 0,
    // as in the other formats. A few bytes claiming a huge image then cost neither the time to
    // decode it nor the memory to fill it. Data that ended while the library buffered a whole
    // multi-scan file (before the first row) is decoded in full.
    const int endedBeforeRows = jpegErrors.dataEnded;
    const JDIMENSION iMCURows = DCTSIZE * static_cast<JDIMENSION>(cinfo->max_v_samp_factor);
    JDIMENSION stopRow = cinfo->output_height;   // lowered once the data has ended
    JSAMPROW rows[1];
    while (cinfo->output_scanline < stopRow) {
        const JDIMENSION r = cinfo->output_scanline;   // rows read so far
        ShowProgress(static_cast<int>(uint64_t{r} * 100 / cinfo->output_height));
        uint8_t* target = image->plane0 + size_t{r} * width;
        rows[0] = kind == IMAGE_GRAY ? target : job->row;   // gray rows land in place
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) return 0;   // no row came
        if (kind == IMAGE_RGB) SplitRow(job->row, PIXELS_RGB, *image, static_cast<int32_t>(r), 0, width);
        if (jpegErrors.dataEnded && !endedBeforeRows) {   // truncated: the rest stays 0
            const uint64_t end = (uint64_t{jpegErrors.endedIMCURow} + 1) * iMCURows;
            if (end < stopRow) stopRow = static_cast<JDIMENSION>(end);
        }
    }
    if (stopRow < cinfo->output_height) return IMG_OK;   // the library's object is destroyed unfinished
    jpeg_finish_decompress(cinfo);
    return IMG_OK;
}

// The only function of the reader that calls setjmp. It holds no object with a destructor
// and changes no local after setjmp: the state lives in the job.
static int JpegDecode(JpegLoadJob* job, FILE* file, Image* image)
{
    job->cinfo.err = JpegSetupErrors();
    if (setjmp(jpegErrors.returnPoint)) return 0;   // the library failed below us
    return JpegDecodeImage(job, file, image);
}

int ReadJPEGFile(FILE* file, Image* image, const void* /*options*/)
{
    JpegLoadJob job = {};
    const int ok = JpegDecode(&job, file, image);
    jpeg_destroy_decompress(&job.cinfo);   // nothing of the library outlives the call
    FreeGivenBackBuffer(job.coefficients, job.coefficientBytes, job.coefficientsGivenBack);
    free(job.row);
    if (!ok) return 0;   // the image, if allocated, is the owner's to free
    image->loaded = IMG_OK;
    return IMG_OK;
}

int LoadJPEG(const char* fileName, Image* image)
{
    return LoadImageFile(fileName, image, ReadJPEGFile, nullptr);
}

struct JpegSaveJob {                  // lives in WriteJPEGStream's frame, zero-initialised
    jpeg_compress_struct cinfo;       // destroying a zeroed object is harmless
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
static int JpegEncodeImage(JpegSaveJob* job, FILE* file, const Image& image, int quality)
{
    jpeg_compress_struct* cinfo = &job->cinfo;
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
    jpeg_start_compress(cinfo, TRUE);

    JSAMPROW rows[1];
    for (int32_t y = 0; y < image.height; y++) {
        ShowProgress(static_cast<int>(int64_t{y} * 100 / image.height));
        if (image.kind == IMAGE_GRAY) {
            rows[0] = image.plane0 + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        } else {
            JoinRow(image, y, PIXELS_RGB, job->row);   // a palette image through its palette
            rows[0] = job->row;
        }
        if (jpeg_write_scanlines(cinfo, rows, 1) != 1) return 0;   // the row was not taken
    }
    jpeg_finish_compress(cinfo);   // writes and flushes the rest of the data to the stream
    return IMG_OK;
}

// The only function of the writer that calls setjmp. It holds no object with a destructor
// and changes no local after setjmp: the state lives in the job.
static int JpegEncode(JpegSaveJob* job, FILE* file, const Image& image, int quality)
{
    job->cinfo.err = JpegSetupErrors();
    if (setjmp(jpegErrors.returnPoint)) return 0;   // the library failed below us
    return JpegEncodeImage(job, file, image, quality);
}

// The writer on an open stream, at the quality given; the image has passed JpegCheckImage.
// Whether the library finished or failed, nothing of it outlives the call.
static int WriteJPEGStream(FILE* file, const Image& image, int quality)
{
    JpegSaveJob job = {};
    if (image.kind != IMAGE_GRAY) {   // the library takes exactly 3 x width bytes per row
        job.row = static_cast<uint8_t*>(malloc(JPEG_RGB_COMPONENTS * static_cast<size_t>(image.width)));
        if (!job.row) return 0;
    }
    const int ok = JpegEncode(&job, file, image, quality);
    jpeg_destroy_compress(&job.cinfo);
    free(job.row);
    return ok;
}

// The check and the writer as a save's job, which holds the quality.
static int JpegCheckSave(const Image& image, void* quality)
{
    return JpegCheckImage(image, *static_cast<const int*>(quality));
}

static int JpegWriteSave(FILE* file, const Image& image, void* quality)
{
    return WriteJPEGStream(file, image, *static_cast<const int*>(quality));
}

int SaveJPEG(const char* fileName, Image image, int quality)
{
    return SaveImageJob(fileName, image, JpegCheckSave, JpegWriteSave, &quality);
}

int SaveJPEGDefault(const char* fileName, Image image)
{
    return SaveJPEG(fileName, image, JPEG_DEFAULT_QUALITY);
}
