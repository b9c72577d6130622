// One command line, as the program runs it: option walk, load, destination size, resample,
// save, report. The program's messages go to the context's output sink, in the pieces and on
// the streams where the program prints them; the exit status is the result: 1 after a
// successful save, 0 in every other case.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/exif.h"
#include "formats/format_table.h"
#include "image/image.h"
#include "library/context.h"
#include "platform/platform.h"
#include "stretch/colour.h"
#include "stretch/orient.h"
#include "stretch/stretch.h"

static const char* const HELP_LINES[] = {
    "Usage :  Rezomat infilename [outfilename] [options]\n",
    "Options :  \n",
    "             /? : commandline help\n",
    "            /Xm : source horizontal size (RAW file only)\n",
    "            /Ym : source vertical size (RAW file only)\n",
    "            /Hr : destination horizontal size (default to source size)\n",
    "            /Vr : destination vertical size   (default to source size)\n",
    "            /Z  : size value is zoom factor (default is pixel number)\n",
    "            /A  : keep aspect ratio (adjust to the minimal zoom factor)\n",
    "            /Qn : JPEG quality, 1 to 100 (default 75)\n",
    "            /P  : photo: antialiased, upright as EXIF says, smaller JPEG files\n",
    "            /L  : lossless WebP output (default lossy at the /Q quality)\n",
    "   .png and .webp files : read and written with transparency; formats without it get white\n",
};

constexpr int PHOTO_SHRINK_MARGIN = 2;   // a reader's reduction leaves the filter at least this much

constexpr double DRIVER_SIZE_LIMIT = 2147483648.0;   // 2^31: the first size an int cannot hold

struct RunSettings {
    const char* inputName;    // empty until the first file name
    const char* outputName;   // empty: no output name
    double hValue;            // destination width or horizontal factor; < 0: not given
    double vValue;            // destination height or vertical factor; < 0: not given
    int32_t rawWidth;         // /X, RAW files only
    int32_t rawHeight;        // /Y, RAW files only
    int zoomMode;
    int keepAspect;
    int quality;              // /Q, lossy outputs only
    int photo;                // /P: the photo pipeline
    int lossless;             // /L: lossless outputs where the format has them (WebP)
};

// The context's message, as the program prints it: the text and its line end.
static void EmitMessage(rz_context* context, int stream)
{
    EmitText(context, stream, context->message);
    EmitText(context, stream, "\n");
}

// A message on standard error that holds a file name, in three pieces as the program prints
// it: the name is written as the console shows names.
static void EmitNamed(rz_context* context, const char* before, const char* name, const char* after)
{
    EmitText(context, RZ_STREAM_ERROR, before);
    EmitText(context, RZ_STREAM_ERROR, name);
    EmitText(context, RZ_STREAM_ERROR, after);
}

// Options begin with '-' or '/'. Where paths begin with '/', an argument that holds a further
// '/' is an absolute path, not an option.
static int IsOption(const char* arg)
{
    if (arg[0] == '-') return 1;
    if (arg[0] != '/') return 0;
    return !SlashArgumentMayBePath() || strchr(arg + 1, '/') == nullptr;
}

// Reads a decimal integer as "%d" does; out-of-range values are held at the int limits.
// Without digits the setting keeps its value.
static void ScanInteger(const char* text, int32_t* value)
{
    char* end;
    errno = 0;
    const long long parsed = strtoll(text, &end, 10);
    if (end == text) return;
    if (parsed > INT32_MAX) *value = INT32_MAX;
    else if (parsed < INT32_MIN) *value = INT32_MIN;
    else *value = static_cast<int32_t>(parsed);
}

static void ScanDouble(const char* text, double* value)
{
    double parsed;
    if (sscanf(text, "%lf", &parsed) == 1) *value = parsed;
}

// Reads /Q's value: a decimal integer from 1 to 100, the rest of the argument ignored as
// after any number. Anything else is refused with the argument named.
static int ScanQuality(rz_context* context, const char* arg, int* quality)
{
    int32_t value = 0;   // no digits: refused
    ScanInteger(arg + 2, &value);
    if (value < JOB_MIN_QUALITY || value > JOB_MAX_QUALITY) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: wrong quality '%s' (1 to 100)", arg);
        EmitNamed(context, "Error: wrong quality '", arg, "' (1 to 100)\n");
        return 0;
    }
    *quality = value;
    return IMG_OK;
}

enum WalkResult { WALK_RUN, WALK_STOP };

static WalkResult WalkArguments(rz_context* context, int argc, const char* const* argv,
                                RunSettings* settings)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!IsOption(arg)) {
            if (settings->inputName[0] == '\0') settings->inputName = arg;
            else settings->outputName = arg;
            continue;
        }
        switch (arg[1]) {
        case '?':
            for (const char* line : HELP_LINES) EmitText(context, RZ_STREAM_ERROR, line);
            return WALK_STOP;
        case 'A': case 'a': settings->keepAspect = IMG_OK; break;
        case 'H': case 'h': ScanDouble(arg + 2, &settings->hValue); break;
        case 'V': case 'v': ScanDouble(arg + 2, &settings->vValue); break;
        case 'X': case 'x': ScanInteger(arg + 2, &settings->rawWidth); break;
        case 'Y': case 'y': ScanInteger(arg + 2, &settings->rawHeight); break;
        case 'Z': case 'z': settings->zoomMode = IMG_OK; break;
        case 'P': case 'p': settings->photo = IMG_OK; break;
        case 'L': case 'l': settings->lossless = IMG_OK; break;
        case 'Q': case 'q':
            if (!ScanQuality(context, arg, &settings->quality)) return WALK_STOP;
            break;
        default:
            EmitText(context, RZ_STREAM_ERROR, "Unknown option :");
            EmitText(context, RZ_STREAM_ERROR, arg);
            EmitText(context, RZ_STREAM_ERROR, "\n");
            FailOperation(context, RZ_ERROR_ARGUMENT, "Unknown option :%s", arg);
            return WALK_STOP;
        }
    }
    return WALK_RUN;
}

// A size in double precision as an int, truncated toward zero. A size that an int cannot
// hold (NaN, 2^31 or more) is refused; it is reported as 0 (NaN) or as the largest int.
static int ToSize(double size, int32_t* result)
{
    if (std::isnan(size)) {
        *result = 0;
        return 0;
    }
    if (size >= DRIVER_SIZE_LIMIT) {
        *result = INT32_MAX;
        return 0;
    }
    if (size <= -DRIVER_SIZE_LIMIT) {
        *result = INT32_MIN;
        return 0;
    }
    *result = static_cast<int32_t>(size);
    return IMG_OK;
}

// The destination length of one axis of source length sourceSize.
static int AxisSize(double value, int32_t sourceSize, int zoomMode, int32_t* size)
{
    if (value < 0.0) {   // not given: the source size
        *size = sourceSize;
        return IMG_OK;
    }
    return ToSize(zoomMode ? sourceSize * value + 0.5 : value, size);
}

// The destination size for a source of sourceWidth x sourceHeight; 0 when it is not a
// positive size that can be represented.
static int ComputeSize(const RunSettings& settings, int32_t sourceWidth, int32_t sourceHeight, int32_t* width,
                       int32_t* height)
{
    int ok = AxisSize(settings.hValue, sourceWidth, settings.zoomMode, width);
    ok = AxisSize(settings.vValue, sourceHeight, settings.zoomMode, height) && ok;
    if (ok && (*width <= 0 || *height <= 0)) ok = 0;
    if (ok && settings.keepAspect) {
        const double fx = static_cast<double>(*width) / sourceWidth;
        const double fy = static_cast<double>(*height) / sourceHeight;
        const double f = fx <= fy ? fx : fy;   // the smaller factor scales both axes
        ok = ToSize(sourceWidth * f + 0.5, width);
        ok = ToSize(sourceHeight * f + 0.5, height) && ok;
        if (ok && (*width <= 0 || *height <= 0)) ok = 0;   // a side rounded down to nothing
    }
    return ok;
}

// Works out the destination size; prints the wrong-size message and returns 0 when it is
// not a positive size that can be represented.
static int DestinationSize(rz_context* context, const RunSettings& settings, int32_t sourceWidth,
                           int32_t sourceHeight, int32_t* width, int32_t* height)
{
    const int ok = ComputeSize(settings, sourceWidth, sourceHeight, width, height);
    if (!ok) {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Error: wrong destination size %dx%d", *width,
                      *height);
        EmitMessage(context, RZ_STREAM_ERROR);
    }
    return ok;
}

// What the photo pipeline learns while the input loads: the size as stored, when a reader
// that can decode at a reduced scale tells it (else the image's own), for the size rules.
struct PhotoLoad {
    const RunSettings* settings;
    const Metadata* metadata;   // the EXIF block, read before the reader asks for advice
    int32_t storedWidth;        // 0 until a reader tells it
    int32_t storedHeight;
};

static int PhotoOrientation(const Metadata& metadata)
{
    return metadata.exif ? ExifOrientation(metadata.exif, metadata.exifBytes) : EXIF_ORIENTATION_NORMAL;
}

// Orientations 5 to 8 turn the picture a quarter: its width and height change places.
constexpr int EXIF_ORIENTATION_FIRST_QUARTER = 5;

static int SwapsSides(int orientation)
{
    return orientation >= EXIF_ORIENTATION_FIRST_QUARTER;
}

static int32_t AtMostInt(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// The reader's shrink advice: keep the picture at least PHOTO_SHRINK_MARGIN times the
// destination on each axis, so the filter still does the last reduction itself.
static void PhotoShrinkAdvice(void* user, int32_t width, int32_t height, int32_t* leastWidth, int32_t* leastHeight)
{
    PhotoLoad* load = static_cast<PhotoLoad*>(user);
    load->storedWidth = width;
    load->storedHeight = height;
    const int swapped = SwapsSides(PhotoOrientation(*load->metadata));
    int32_t w, h;
    if (!ComputeSize(*load->settings, swapped ? height : width, swapped ? width : height, &w, &h))
        return;   // no reduction: the run fails on the size after the load
    *leastWidth = AtMostInt(int64_t{PHOTO_SHRINK_MARGIN} * (swapped ? h : w));
    *leastHeight = AtMostInt(int64_t{PHOTO_SHRINK_MARGIN} * (swapped ? w : h));
}

// Loads the input; under /P reduced as far as the advice allows and turned upright. The size
// the size rules start from is the picture's as shown, before any reduction.
static int LoadSource(rz_context* context, const RunSettings& settings, Metadata* kept, Image* source,
                      int32_t* sourceWidth, int32_t* sourceHeight)
{
    Job* job = &context->job;
    PhotoLoad photo = {&settings, kept, 0, 0};
    if (settings.photo) {
        job->shrink = PhotoShrinkAdvice;
        job->shrinkUser = &photo;
    }
    const int loaded = LoadImage(job, settings.inputName, source, settings.rawWidth, settings.rawHeight);
    job->shrink = nullptr;
    job->shrinkUser = nullptr;
    if (!loaded) {
        FailOperation(context, RZ_ERROR_FAILED, "Error: unable to load image '%s'",
                      settings.inputName);
        EmitNamed(context, "Error: unable to load image '", settings.inputName, "'\n");
        return 0;
    }
    *sourceWidth = photo.storedWidth ? photo.storedWidth : source->width;
    *sourceHeight = photo.storedWidth ? photo.storedHeight : source->height;
    if (!settings.photo) return IMG_OK;
    const int orientation = PhotoOrientation(*kept);
    DropMetadataBlock(kept, &kept->exif, &kept->exifBytes);   // the output is upright: no orientation
    if (orientation == EXIF_ORIENTATION_NORMAL) return IMG_OK;
    Image upright = {};
    const int turned = OrientImage(job, &upright, *source, orientation);
    FreeImage(source);
    if (!turned) {
        FailOperation(context, RZ_ERROR_FAILED, "Error: failed to do strech");
        EmitMessage(context, RZ_STREAM_ERROR);
        return 0;
    }
    *source = upright;
    if (SwapsSides(orientation)) {
        const int32_t width = *sourceWidth;
        *sourceWidth = *sourceHeight;
        *sourceHeight = width;
    }
    return IMG_OK;
}

// The photo pipeline's colours: a picture whose ICC profile is not sRGB's is converted to
// sRGB, and the output carries no profile. The conversion runs on the resampled picture, the
// smallest the pipeline holds: the filter works on the stored values either way, and a
// thumbnail costs the transform a few thousand pixels where the source has millions. A profile
// that cannot serve is ignored with a warning, and the picture stays as it was. 0 only when the
// job was asked to stop.
static int ConvertPhotoColours(rz_context* context, const RunSettings& settings, Metadata* kept, Image* picture)
{
    const char* why = nullptr;
    const int result = ConvertKeptProfile(&context->job, picture, kept, &why);
    if (result == COLOUR_IGNORED) {
        EmitNamed(context, "Warning: ICC profile of '", settings.inputName, "' ignored: ");
        EmitText(context, RZ_STREAM_ERROR, why);
        EmitText(context, RZ_STREAM_ERROR, "\n");
    }
    return result != 0;
}

// Load, size, resample, save and report, for a command line whose options were accepted.
static int RunImage(rz_context* context, const RunSettings& settings, Metadata* kept)
{
    Job* job = &context->job;
    Image source = {};        // zero-filled: neither record holds buffers yet
    Image destination = {};
    int32_t sourceWidth, sourceHeight;
    if (!LoadSource(context, settings, kept, &source, &sourceWidth, &sourceHeight)) return 0;

    int32_t width, height;
    if (!DestinationSize(context, settings, sourceWidth, sourceHeight, &width, &height)) {
        FreeImage(&source);
        return 0;
    }
    const char* outputName = settings.outputName;
    if (width == sourceWidth && height == sourceHeight && outputName[0] == '\0') {
        EmitText(context, RZ_STREAM_OUTPUT, "Not stretched : ");
        EmitText(context, RZ_STREAM_OUTPUT, settings.inputName);
        EmitText(context, RZ_STREAM_OUTPUT, "\n");
        FreeImage(&source);
        return 0;
    }
    if (outputName[0] == '\0') outputName = settings.inputName;   // the result replaces the input

    const int method = settings.photo ? STRETCH_PHOTO : STRETCH_BILINEAR;
    if (!StretchImage(job, &destination, source, width, height, method)) {
        FreeImage(&source);
        FailOperation(context, RZ_ERROR_FAILED, "Error: failed to do strech");
        EmitMessage(context, RZ_STREAM_ERROR);
        return 0;
    }
    if (settings.photo && !ConvertPhotoColours(context, settings, kept, &destination)) {
        FreeImage(&destination);
        FreeImage(&source);
        FailOperation(context, RZ_ERROR_FAILED, "Error: failed to do strech");
        EmitMessage(context, RZ_STREAM_ERROR);
        return 0;
    }
    if (!SaveImage(job, outputName, destination)) {
        FreeImage(&destination);
        FreeImage(&source);
        FailOperation(context, RZ_ERROR_FAILED, "Error: unable to save image '%s'", outputName);
        EmitNamed(context, "Error: unable to save image '", outputName, "'\n");
        return 0;
    }
    FreeImage(&destination);
    FreeImage(&source);
    EmitText(context, RZ_STREAM_OUTPUT, "Done ");
    EmitText(context, RZ_STREAM_OUTPUT, outputName);
    EmitText(context, RZ_STREAM_OUTPUT, "\n");
    return 1;
}

int RunCommandLine(rz_context* context, int argc, const char* const* argv)
{
    RunSettings settings = {"", "", -1.0, -1.0, 0, 0, 0, 0, JOB_DEFAULT_QUALITY, 0, 0};
    if (WalkArguments(context, argc, argv, &settings) == WALK_STOP) return 0;
    if (settings.inputName[0] == '\0') {
        FailOperation(context, RZ_ERROR_ARGUMENT, "Use: 'Rezomat /?' for help");
        EmitMessage(context, RZ_STREAM_ERROR);
        return 0;
    }

    // The output keeps the input's metadata where its format carries it; the photo pipeline
    // reads it always (the orientation and the colours) and passes on neither.
    Job* job = &context->job;
    job->quality = settings.quality;   // the command line's, not rz_set_quality's
    job->lossless = settings.lossless ? 1 : 0;   // and /L's, not rz_set_lossless's
    job->optimizeCoding = settings.photo;
    job->convertCmyk = settings.photo;
    Metadata kept = {};
    const char* target = settings.outputName[0] ? settings.outputName : settings.inputName;
    job->metadata = CarriesMetadata(target) || settings.photo ? &kept : nullptr;
    const int status = RunImage(context, settings, &kept);
    job->metadata = nullptr;
    job->optimizeCoding = 0;
    job->convertCmyk = 0;
    job->lossless = 0;
    FreeMetadata(&kept);
    return status;
}
