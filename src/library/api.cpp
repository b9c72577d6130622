// The library's C interface over the engine: every call works through its context's job, so
// contexts on different threads share nothing but the process budget.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "formats/exif.h"
#include "formats/format_table.h"
#include "image/pixel_rows.h"
#include "library/context.h"
#include "platform/output_file.h"
#include "stretch/colour.h"
#include "stretch/orient.h"
#include "stretch/stretch.h"

int rz_version(void)
{
    // Minor and patch each take two decimal digits, so version 2.5.3 gives 2 * 10000 + 5 * 100 + 3
    // = 20503.
    return RZ_VERSION_MAJOR * 10000 + RZ_VERSION_MINOR * 100 + RZ_VERSION_PATCH;
}

// The job's sinks call the context's callbacks.
static int ContextProgress(void* user, int stage, int percent)
{
    // The job stores only the context as its user pointer, so a callback changed later through
    // rz_set_progress is used from the next report on, with no need to touch the job.
    rz_context* context = static_cast<rz_context*>(user);
    // With no callback installed the job gets 0; otherwise the callback's answer goes back to the
    // job unchanged.
    return context->progress ? context->progress(context->progressUser, stage, percent) : 0;
}

static void ContextWarning(void* user, const char* text)
{
    rz_context* context = static_cast<rz_context*>(user);
    // With no warning callback the text is dropped, so the library prints nothing of its own.
    if (context->warning) context->warning(context->warningUser, text);
}

rz_context* rz_context_new(void)
{
    // The nothrow form gives null instead of throwing, so a C caller sees a plain null on failure.
    rz_context* context = new (std::nothrow) rz_context;
    if (!context) return nullptr;
    // A limit of 0 becomes the default limit, and with no shared budget the block counts in the
    // process budget.
    context->block = NewBudgetBlock(0, nullptr);
    if (!context->block) {
        delete context;
        return nullptr;
    }
    context->limit = 0;
    context->quality = JOB_DEFAULT_QUALITY;
    context->photo = 0;
    // The job's budget points into this block; RenewBudgetBlock and BeginOperation repoint it
    // whenever the block changes.
    InitJob(&context->job, &context->block->budget);
    context->job.progress = ContextProgress;
    context->job.progressUser = context;
    context->job.warning = ContextWarning;
    context->job.warningUser = context;
    InitOutputFolder(&context->outputFolder);
    // The job keeps a pointer into the context itself, so it stays valid exactly as long as the
    // context does.
    context->job.outputFolder = &context->outputFolder;
    context->progress = nullptr;
    context->progressUser = nullptr;
    context->warning = nullptr;
    context->warningUser = nullptr;
    context->output = nullptr;
    context->outputUser = nullptr;
    context->errorCode = RZ_OK;
    // The message starts in the inline buffer; ClearMessage frees it only when it has moved to the
    // heap.
    context->message = context->shortMessage;
    context->shortMessage[0] = '\0';
    return context;
}

void rz_context_free(rz_context* context)
{
    if (!context) return;
    // Only the context's reference is dropped: each image made earlier holds its own, so the block
    // lives on until the last of those images is freed.
    DropBudgetBlock(context->block);
    ClearMessage(context);
    ReleaseOutputFolder(&context->outputFolder);
    delete context;
}

// Moves the context to a new block with the limit and shared budget; images already made
// keep counting in the old one until they are freed. 0 when no block could be had (the
// context then keeps the old one).
static int RenewBudgetBlock(rz_context* context, uint64_t limit, rz_budget* shared)
{
    // The new block is built before the old one is dropped, so a failure leaves the context on its
    // old block, limit and shared budget.
    BudgetBlock* block = NewBudgetBlock(limit, shared);
    if (!block) return 0;
    DropBudgetBlock(context->block);
    context->block = block;
    context->limit = limit;
    context->job.budget = &block->budget;
    return 1;
}

void rz_set_memory_limit(rz_context* context, uint64_t bytes)
{
    if (!context) return;
    // The current shared budget is passed on, so changing the limit keeps the context inside the
    // same shared budget.
    if (!RenewBudgetBlock(context, bytes, context->block->shared))
        FailOperation(context, RZ_ERROR_MEMORY, "Error: out of memory");
}

rz_budget* rz_budget_new(uint64_t bytes)
{
    rz_budget* budget = new (std::nothrow) rz_budget;
    if (!budget) return nullptr;
    // A request of 0 bytes gets the default limit, and the shared budget itself counts in the
    // process budget.
    InitMemoryBudget(&budget->budget, bytes ? bytes : DefaultMemoryLimit(), ProcessBudget());
    // This reference belongs to the caller; every block that uses the budget adds one, so
    // rz_budget_free while contexts or images still use it leaves it alive until the last of them
    // lets go.
    budget->references.store(1);
    return budget;
}

void rz_budget_free(rz_budget* budget)
{
    DropSharedBudget(budget);
}

void rz_set_budget(rz_context* context, rz_budget* budget)
{
    if (!context) return;
    // The limit is kept; a null budget moves the context straight back under the process budget.
    if (!RenewBudgetBlock(context, context->limit, budget))
        FailOperation(context, RZ_ERROR_MEMORY, "Error: out of memory");
}

void rz_set_progress(rz_context* context, int (*callback)(void*, int, int), void* user)
{
    if (!context) return;
    context->progress = callback;
    context->progressUser = user;
}

int rz_set_quality(rz_context* context, int quality)
{
    if (!context) return 0;
    // Clearing the last error first means rz_error_code reports the outcome of this call alone.
    BeginOperation(context);
    // An out-of-range value leaves the old quality in place; a valid one reaches the job only at
    // the next operation's BeginOperation.
    if (quality < JOB_MIN_QUALITY || quality > JOB_MAX_QUALITY) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: wrong quality %d (1 to 100)", quality);
        return 0;
    }
    context->quality = quality;
    return 1;
}

void rz_set_warning(rz_context* context, void (*callback)(void*, const char*), void* user)
{
    if (!context) return;
    context->warning = callback;
    context->warningUser = user;
}

void rz_set_output(rz_context* context, void (*callback)(void*, int, const char*), void* user)
{
    if (!context) return;
    context->output = callback;
    context->outputUser = user;
}

const char* rz_error_message(const rz_context* context)
{
    // A null context gets an empty string rather than null; a heap message stays valid only until
    // the next operation clears it.
    return context ? context->message : "";
}

int rz_error_code(const rz_context* context)
{
    return context ? context->errorCode : RZ_ERROR_ARGUMENT;
}

int rz_run(rz_context* context, int argc, const char* const* argv)
{
    if (!context) return 0;
    BeginOperation(context);
    // An argc of 0 with a null argv is accepted, since nothing would be read.
    if (argc < 0) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: argc is negative (%d)", argc);
        return 0;
    }
    if (argc > 0 && !argv) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: argv is null");
        return 0;
    }
    for (int i = 1; i < argc; i++) {   // argv[0] is not looked at
        if (!argv[i]) {
            FailOperation(context, RZ_ERROR_ARGUMENT, "Error: argv[%d] is null", i);
            return 0;
        }
    }
    // Every entry from index 1 up has now been checked, so RunCommandLine never meets a null
    // argument.
    return RunCommandLine(context, argc, argv);
}

// The photo pipeline's load: the pixels turned as the EXIF orientation says, and the
// orientation dropped with the EXIF block. The image is freed when the turn fails.
static int TurnUpright(rz_context* context, Image* image, Metadata* kept)
{
    // The orientation must be read before the EXIF block is dropped, because it is read out of
    // that block.
    const int orientation = kept->exif ? ExifOrientation(kept->exif, kept->exifBytes) : EXIF_ORIENTATION_NORMAL;
    // The block goes even for a normal orientation, so a later save never writes back an
    // orientation that the pixels no longer need.
    DropMetadataBlock(kept, &kept->exif, &kept->exifBytes);
    if (orientation == EXIF_ORIENTATION_NORMAL) return IMG_OK;
    Image upright = {};
    // The source is freed whether or not the turn worked, and the record takes the new one's
    // place, so the caller holds only one record either way.
    const int turned = OrientImage(&context->job, &upright, *image, orientation);
    FreeImage(image);
    *image = upright;
    return turned;
}

void rz_set_photo(rz_context* context, int enabled)
{
    if (!context) return;
    // Stored as 0 or 1 because BeginOperation copies it straight into the job's coding and CMYK
    // switches.
    context->photo = enabled ? 1 : 0;
}

rz_image* rz_load(rz_context* context, const char* fileName, int rawWidth, int rawHeight)
{
    if (!context) return nullptr;
    BeginOperation(context);
    if (!fileName) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: the file name is null");
        return nullptr;
    }
    Image image = {};
    Metadata kept = {};   // what the file carries, for a save that writes it back
    // The job points at this local only while LoadImage runs and is reset right after, so no later
    // operation sees a pointer into a finished call.
    context->job.metadata = &kept;
    const int ok = LoadImage(&context->job, fileName, &image, rawWidth, rawHeight);
    context->job.metadata = nullptr;
    if (!ok) {
        FreeMetadata(&kept);
        FailOperation(context, RZ_ERROR_FAILED, "Error: unable to load image '%s'", fileName);
        return nullptr;
    }
    // An orientation is applied only in photo mode; otherwise the EXIF block is kept exactly as
    // loaded.
    if (context->photo && !TurnUpright(context, &image, &kept)) {
        FreeMetadata(&kept);
        FailOperation(context, RZ_ERROR_FAILED, "Error: unable to load image '%s'", fileName);
        return nullptr;
    }
    // WrapImage takes the image and metadata; if it fails it frees both itself, so nothing is
    // freed here.
    rz_image* loaded = WrapImage(context, &image, &kept);
    if (!loaded) FailOperation(context, RZ_ERROR_MEMORY, "Error: unable to load image '%s'", fileName);
    return loaded;
}

// The photo pipeline's colours, as the program converts them: the resized picture to sRGB
// through the source's ICC profile, which the result then does not carry. A profile that
// cannot serve is ignored with a warning. 0 only when the job was asked to stop.
static int ConvertResizedColours(rz_context* context, Metadata* kept, Image* picture)
{
    const char* why = nullptr;
    const int result = ConvertKeptProfile(&context->job, picture, kept, &why);
    if (result == COLOUR_IGNORED) {
        char text[160];
        // snprintf cuts a long reason to fit the 160 bytes rather than overrunning them.
        snprintf(text, sizeof text, "Warning: ICC profile ignored: %s", why);
        ShowWarning(&context->job, text);
    }
    return result != 0;
}

rz_image* rz_resize(rz_context* context, const rz_image* source, int width, int height)
{
    if (!context) return nullptr;
    BeginOperation(context);
    if (!source) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: the source image is null");
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: wrong destination size %dx%d", width, height);
        return nullptr;
    }
    Image destination = {};
    // Photo mode picks the photo method, and every other resize is bilinear.
    const int method = context->photo ? STRETCH_PHOTO : STRETCH_BILINEAR;
    if (!StretchImage(&context->job, &destination, source->image, width, height, method)) {
        FailOperation(context, RZ_ERROR_FAILED, "Error: failed to do strech");
        return nullptr;
    }
    Metadata kept;
    // The result gets its own copy, counted against the job's budget, so converting its profile
    // below leaves the source untouched.
    if (!CopyMetadata(context->job.budget, &kept, source->metadata)) {
        FreeImage(&destination);
        FailOperation(context, RZ_ERROR_FAILED, "Error: failed to do strech");   // the budget refused
        return nullptr;
    }
    // The conversion works on the copy, because the profile it uses is dropped from what the
    // result carries.
    if (context->photo && !ConvertResizedColours(context, &kept, &destination)) {
        FreeMetadata(&kept);
        FreeImage(&destination);
        FailOperation(context, RZ_ERROR_FAILED, "Error: failed to do strech");
        return nullptr;
    }
    rz_image* resized = WrapImage(context, &destination, &kept);
    if (!resized) FailOperation(context, RZ_ERROR_MEMORY, "Error: failed to do strech");
    return resized;
}

int rz_save(rz_context* context, const rz_image* image, const char* fileName)
{
    if (!context) return 0;
    BeginOperation(context);
    if (!image) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: the image is null");
        return 0;
    }
    if (!fileName) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: the file name is null");
        return 0;
    }
    // The pointer is cleared right after the save, so the job never keeps a reference into a
    // caller's image.
    context->job.metadata = const_cast<Metadata*>(&image->metadata);   // written, never changed
    const int saved = SaveImage(&context->job, fileName, image->image);
    context->job.metadata = nullptr;
    if (!saved) {
        FailOperation(context, RZ_ERROR_FAILED, "Error: unable to save image '%s'", fileName);
        return 0;
    }
    return 1;
}

void rz_image_free(rz_image* image)
{
    if (!image) return;
    // The buffers are released before the block is dropped, because they give their bytes back to
    // the block's budget, which this drop may delete.
    FreeImage(&image->image);
    FreeMetadata(&image->metadata);
    DropBudgetBlock(image->block);
    delete image;
}

// The interleaved order of a channel count: 1 gray, 2 gray and opacity, 3 RGB, 4 RGB and
// opacity; 0 for any other count.
static int ChannelOrder(int channels, PixelOrder* order)
{
    static const PixelOrder ORDERS[] = {PIXELS_SINGLE, PIXELS_GRAY_ALPHA, PIXELS_RGB, PIXELS_RGBA};
    if (channels < 1 || channels > 4) return 0;
    *order = ORDERS[channels - 1];
    return 1;
}

rz_image* rz_image_from_pixels(rz_context* context, int width, int height, int channels,
                               const uint8_t* pixels, size_t rowBytes)
{
    if (!context) return nullptr;
    BeginOperation(context);
    PixelOrder order;
    if (!pixels) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: the pixels are null");
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: wrong image size %dx%d", width, height);
        return nullptr;
    }
    if (!ChannelOrder(channels, &order)) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: wrong channel count %d (1 to 4)", channels);
        return nullptr;
    }
    // Dividing avoids overflowing width * channels: width 100 with 4 channels refuses rowBytes 399
    // (99 < 100), accepts 400, and through truncation also 403.
    if (rowBytes / static_cast<size_t>(channels) < static_cast<size_t>(width)) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: rowBytes %llu is less than %d x %d",
                      static_cast<unsigned long long>(rowBytes), width, channels);
        return nullptr;
    }
    Image image = {};
    // Channel counts 1 and 2 make a gray record and 3 and 4 an RGB one; the even counts carry
    // opacity, so they get an alpha plane.
    const int32_t kind = channels <= 2 ? IMAGE_GRAY : IMAGE_RGB;
    const int made = channels % 2 == 0 ? AllocImageAlpha(context->job.budget, &image, width, height, kind)
                                       : AllocImage(context->job.budget, &image, width, height, kind);
    if (!made) {
        FailOperation(context, RZ_ERROR_FAILED, "Error: unable to make an image of %dx%d", width,
                      height);
        return nullptr;
    }
    // Row offsets are computed in size_t, so a large image cannot overflow int; each call splits
    // the whole row, from column 0 for width pixels.
    for (int32_t y = 0; y < height; y++)
        SplitRow(pixels + static_cast<size_t>(y) * rowBytes, order, image, y, 0,
                 static_cast<size_t>(width));
    // The record is marked loaded only after every row has been written.
    image.loaded = IMG_OK;
    rz_image* wrapped = WrapImage(context, &image);
    if (!wrapped) FailOperation(context, RZ_ERROR_MEMORY, "Error: unable to make an image of %dx%d",
                                width, height);
    return wrapped;
}

int rz_image_width(const rz_image* image)
{
    return image ? image->image.width : 0;
}

int rz_image_height(const rz_image* image)
{
    return image ? image->image.height : 0;
}

int rz_image_channels(const rz_image* image)
{
    if (!image) return 0;
    const int alpha = ImageHasAlpha(image->image) ? 1 : 0;
    // Any kind other than gray counts 3 colour channels, palette included, and an opacity plane
    // adds one.
    return (image->image.kind == IMAGE_GRAY ? 1 : 3) + alpha;
}

int rz_image_copy_pixels(const rz_image* image, uint8_t* pixels, size_t rowBytes)
{
    if (!image || !pixels) return 0;
    const Image& record = image->image;
    const int channels = rz_image_channels(image);
    // The channel count is at least 1 for a non-null image, so the division is always defined; the
    // caller's buffer must hold height rows of rowBytes each.
    if (rowBytes / static_cast<size_t>(channels) < static_cast<size_t>(record.width)) return 0;
    PixelOrder order = PIXELS_SINGLE;
    if (!ChannelOrder(channels, &order)) return 0;
    for (int32_t y = 0; y < record.height; y++)
        JoinRow(record, y, order, pixels + static_cast<size_t>(y) * rowBytes);
    return 1;
}

void rz_install_interrupt_cleanup(void)
{
    // This call takes no context, so it acts on the whole process and not on any one context.
    InstallOutputCleanup();
}
