// The driver: one run resizes one image. Banner, option walk, load, destination size,
// resample, save, report. Exit status 1 after a successful save, 0 in every other case.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/progress_field.h"
#include "formats/format_table.h"
#include "image/image.h"
#include "image/progress.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "stretch/stretch.h"

static const char BANNER[] =
    "Vastora Version 1.2a\n"
    "Released 2026-12-12 by the Rezomat developers\n"
    "   rezomat@example.org\n"
    "   https://example.org/rezomat\n";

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
};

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
};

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

enum WalkResult { WALK_RUN, WALK_STOP };

static WalkResult WalkArguments(int argc, char** argv, RunSettings* settings)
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
            for (const char* line : HELP_LINES) fputs(line, stderr);
            return WALK_STOP;
        case 'A': case 'a': settings->keepAspect = IMG_OK; break;
        case 'H': case 'h': ScanDouble(arg + 2, &settings->hValue); break;
        case 'V': case 'v': ScanDouble(arg + 2, &settings->vValue); break;
        case 'X': case 'x': ScanInteger(arg + 2, &settings->rawWidth); break;
        case 'Y': case 'y': ScanInteger(arg + 2, &settings->rawHeight); break;
        case 'Z': case 'z': settings->zoomMode = IMG_OK; break;
        default:
            fputs("Unknown option :", stderr);
            WriteName(stderr, arg);
            fputs("\n", stderr);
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

// Works out the destination size; prints the wrong-size message and returns 0 when it is
// not a positive size that can be represented.
static int DestinationSize(const RunSettings& settings, const Image& source, int32_t* width,
                           int32_t* height)
{
    int ok = AxisSize(settings.hValue, source.width, settings.zoomMode, width);
    ok = AxisSize(settings.vValue, source.height, settings.zoomMode, height) && ok;
    if (ok && (*width <= 0 || *height <= 0)) ok = 0;
    if (ok && settings.keepAspect) {
        const double fx = static_cast<double>(*width) / source.width;
        const double fy = static_cast<double>(*height) / source.height;
        const double f = fx <= fy ? fx : fy;   // the smaller factor scales both axes
        ok = ToSize(source.width * f + 0.5, width);
        ok = ToSize(source.height * f + 0.5, height) && ok;
        if (ok && (*width <= 0 || *height <= 0)) ok = 0;   // a side rounded down to nothing
    }
    if (!ok) fprintf(stderr, "Error: wrong destination size %dx%d\n", *width, *height);
    return ok;
}

static int Run(int argc, char** argv)
{
    fputs(BANNER, stderr);
    RunSettings settings = {"", "", -1.0, -1.0, 0, 0, 0, 0};
    if (WalkArguments(argc, argv, &settings) == WALK_STOP) return 0;
    if (settings.inputName[0] == '\0') {
        fputs("Use: 'Rezomat /?' for help\n", stderr);
        return 0;
    }

    Image source = {};        // zero-filled: neither record holds buffers yet
    Image destination = {};
    if (!LoadImage(settings.inputName, &source, settings.rawWidth, settings.rawHeight)) {
        fputs("Error: unable to load image '", stderr);
        WriteName(stderr, settings.inputName);
        fputs("'\n", stderr);
        return 0;
    }

    int32_t width, height;
    if (!DestinationSize(settings, source, &width, &height)) {
        FreeImage(&source);
        return 0;
    }
    const char* outputName = settings.outputName;
    if (width == source.width && height == source.height && outputName[0] == '\0') {
        fputs("Not stretched : ", stdout);
        WriteName(stdout, settings.inputName);
        fputs("\n", stdout);
        FreeImage(&source);
        return 0;
    }
    if (outputName[0] == '\0') outputName = settings.inputName;   // the result replaces the input

    if (!StretchImage(&destination, source, width, height, STRETCH_BILINEAR)) {
        FreeImage(&source);
        fputs("Error: failed to do strech\n", stderr);
        return 0;
    }
    if (!SaveImage(outputName, destination)) {
        FreeImage(&destination);
        FreeImage(&source);
        fputs("Error: unable to save image '", stderr);
        WriteName(stderr, outputName);
        fputs("'\n", stderr);
        return 0;
    }
    FreeImage(&destination);
    FreeImage(&source);
    fputs("Done ", stdout);
    WriteName(stdout, outputName);
    fputs("\n", stdout);
    return 1;
}

int main(int argc, char** argv)
{
    InstallOutputCleanup();                // an interrupted run leaves no temporary file
    UseBinaryStandardStreams();            // the same bytes on every system
    SetProgressSink(WriteProgressField);   // before anything can report
    int count;
    char** args;
    ProgramArguments(argc, argv, &count, &args);   // on failure: argv as the system gave it
    const int status = Run(count, args);
    FreeProgramArguments(count, args, argv);
    return status;
}
