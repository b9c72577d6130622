// labels: unit
// The C interface: one command line gives what the program gives, a stop asked for by the
// progress callback leaves nothing behind, memory limits and shared budgets refuse what does
// not fit, pixels go in and out unchanged, and warnings reach the caller, not standard error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include "app/progress_field.h"
#include "formats/format_table.h"
#include "image/memory_budget.h"
#include "library/context.h"
#include "rezomat.h"
#include "test_support.h"

extern "C" int LibraryUsableFromC(const char* input, const char* output);

namespace {

uint8_t Pattern(int plane, int x, int y)
{
    return static_cast<uint8_t>(x * 13 + y * 7 + plane * 71);
}

// Interleaved pixels of the pattern, rowBytes apart (the padding holds 0xEE).
Bytes PatternPixels(int width, int height, int channels, size_t rowBytes)
{
    Bytes pixels(rowBytes * static_cast<size_t>(height), 0xEE);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < channels; c++)
                pixels[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x * channels + c)] =
                    Pattern(c, x, y);
    return pixels;
}

// Saves the pattern through the library as the file.
void WritePattern(const std::string& path, int width, int height, int channels)
{
    rz_context* context = rz_context_new();
    ASSERT_NE(context, nullptr);
    const size_t rowBytes = static_cast<size_t>(width * channels);
    const Bytes pixels = PatternPixels(width, height, channels, rowBytes);
    rz_image* image = rz_image_from_pixels(context, width, height, channels, pixels.data(), rowBytes);
    ASSERT_NE(image, nullptr) << rz_error_message(context);
    ASSERT_EQ(rz_save(context, image, path.c_str()), 1) << rz_error_message(context);
    rz_image_free(image);
    rz_context_free(context);
}

// Moves into a directory for the life of the object.
class InDirectory {
public:
    explicit InDirectory(const std::string& path)
    {
        char here[4096];
        EXPECT_NE(getcwd(here, sizeof here), nullptr);
        previous_ = here;
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::string previous_;
};

// What a context reported during one command line, rebuilt as the program prints it.
struct Reports {
    std::string out;                 // progress fields and messages for standard output
    std::string err;                 // messages and warnings for standard error
    std::vector<std::pair<int, int>> progress;   // stage, percent
    std::vector<std::string> warnings;
    int stopStage = 0;               // a report of this stage asks to stop (0: none)
    int stopAfter = 0;               // after this many reports of that stage
};

int RecordProgress(void* user, int stage, int percent)
{
    Reports* reports = static_cast<Reports*>(user);
    reports->progress.emplace_back(stage, percent);
    char field[11];
    FormatProgress(percent, field);
    reports->out += field;
    if (stage != reports->stopStage) return 0;
    return reports->stopAfter-- <= 0 ? 1 : 0;
}

void RecordWarning(void* user, const char* text)
{
    Reports* reports = static_cast<Reports*>(user);
    reports->warnings.emplace_back(text);
    reports->err += std::string(text) + "\n";
}

void RecordOutput(void* user, int stream, const char* text)
{
    Reports* reports = static_cast<Reports*>(user);
    (stream == RZ_STREAM_OUTPUT ? reports->out : reports->err) += text;
}

rz_context* RecordingContext(Reports* reports)
{
    rz_context* context = rz_context_new();
    rz_set_progress(context, RecordProgress, reports);
    rz_set_warning(context, RecordWarning, reports);
    rz_set_output(context, RecordOutput, reports);
    return context;
}

int RunInDirectory(rz_context* context, const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<const char*> argv = {"Rezomat"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    InDirectory in(dir);
    return rz_run(context, static_cast<int>(argv.size()), argv.data());
}

// A truncated JPEG: the library warns that the data ended early.
void WriteCutJPEG(const std::string& path)
{
    WritePattern(path, 64, 48, 3);
    Bytes file = ReadFileBytes(path);
    file.resize(file.size() * 2 / 3);
    WriteFileBytes(path, file);
}

void MakeInputs(const TempDir& dir)
{
    WritePattern(dir.Path("rgb.bmp"), 21, 13, 3);
    WritePattern(dir.Path("gray.tif"), 17, 9, 1);
    WritePattern(dir.Path("rgb.raw"), 12, 10, 3);
    WriteCutJPEG(dir.Path("cut.jpg"));
}

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    int code;                 // rz_error_code afterwards
    const char* message;      // rz_error_message afterwards
    const char* output;       // the file written, or null
};

const RunCase kRunCases[] = {
    {"bmp_to_jpeg", {"rgb.bmp", "o.jpg", "/H40", "/A"}, 1, RZ_OK, "", "o.jpg"},
    {"tif_to_pcx_zoom", {"gray.tif", "o.pcx", "/Z", "/H0.5", "/V2"}, 1, RZ_OK, "", "o.pcx"},
    {"rgb_to_pcx_quantized", {"rgb.bmp", "o.pcx", "/H30"}, 1, RZ_OK, "", "o.pcx"},
    {"raw_footer_to_tga", {"rgb.raw", "o.tga", "/V5"}, 1, RZ_OK, "", "o.tga"},
    {"cut_jpeg_warns", {"cut.jpg", "o.bmp", "/H32"}, 1, RZ_OK, "", "o.bmp"},
    {"jpeg_quality", {"rgb.bmp", "o.jpg", "/H40", "-q40"}, 1, RZ_OK, "", "o.jpg"},
    {"quality_refused", {"rgb.bmp", "o.jpg", "/Q101"}, 0, RZ_ERROR_ARGUMENT, "Error: wrong quality '/Q101' (1 to 100)", nullptr},
    {"help", {"/?", "rgb.bmp"}, 0, RZ_OK, "", nullptr},
    {"unknown_option", {"rgb.bmp", "-k"}, 0, RZ_ERROR_ARGUMENT, "Unknown option :-k", nullptr},
    {"no_input", {"/H5"}, 0, RZ_ERROR_ARGUMENT, "Use: 'Rezomat /?' for help", nullptr},
    {"missing_input", {"none.bmp", "o.bmp"}, 0, RZ_ERROR_FAILED, "Error: unable to load image 'none.bmp'", nullptr},
    {"wrong_size", {"rgb.bmp", "o.bmp", "/H0"}, 0, RZ_ERROR_ARGUMENT, "Error: wrong destination size 0x13", nullptr},
    {"not_stretched", {"rgb.bmp"}, 0, RZ_OK, "", nullptr},
    {"save_fails", {"rgb.bmp", "missing/o.bmp", "/H5"}, 0, RZ_ERROR_FAILED, "Error: unable to save image 'missing/o.bmp'", nullptr},
};

class LibraryRunTest : public testing::TestWithParam<RunCase> {};

// rz_run in one folder and the program in another give the same files, the same exit status
// and, rebuilt from the callbacks, the same bytes on both streams (the banner aside).
TEST_P(LibraryRunTest, GivesWhatTheProgramGives)
{
    const RunCase& c = GetParam();
    TempDir libraryDir, programDir;
    MakeInputs(libraryDir);
    MakeInputs(programDir);

    Reports reports;
    rz_context* context = RecordingContext(&reports);
    const int status = RunInDirectory(context, libraryDir.path(), c.args);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(rz_error_code(context), c.code);
    EXPECT_STREQ(rz_error_message(context), c.message);
    rz_context_free(context);

    const RunResult program = RunRezomat(c.args, programDir.path());
    EXPECT_EQ(program.status, status);
    EXPECT_EQ(program.out, reports.out);
    EXPECT_EQ(program.err, std::string(REZOMAT_BANNER) + reports.err);
    EXPECT_EQ(ListDir(libraryDir.path()), ListDir(programDir.path()));
    if (c.output) {
        EXPECT_EQ(ReadFileBytes(libraryDir.Path(c.output)), ReadFileBytes(programDir.Path(c.output)));
    }
    if (std::string(c.name) == "cut_jpeg_warns") {
        ASSERT_EQ(reports.warnings.size(), 1u);
        EXPECT_NE(reports.warnings[0].find("Premature end of JPEG file"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LibraryRunTest, testing::ValuesIn(kRunCases), RowName<RunCase>);

struct StopCase {
    const char* name;
    std::vector<std::string> args;
    int stage;        // the stage whose report asks to stop
    int after;        // after this many of its reports
    const char* message;
};

const StopCase kStopCases[] = {
    {"load_bmp_rows", {"big.bmp", "o.bmp", "/H50"}, RZ_STAGE_LOAD, 3, "Error: unable to load image 'big.bmp'"},
    {"load_jpeg_rows", {"big.jpg", "o.bmp", "/H50"}, RZ_STAGE_LOAD, 5, "Error: unable to load image 'big.jpg'"},
    {"stretch", {"big.bmp", "o.bmp", "/H50"}, RZ_STAGE_STRETCH, 1, "Error: failed to do strech"},
    {"save_bmp_rows", {"big.bmp", "o.bmp", "/H50"}, RZ_STAGE_SAVE, 4, "Error: unable to save image 'o.bmp'"},
    {"save_jpeg_rows", {"big.bmp", "o.jpg", "/H50"}, RZ_STAGE_SAVE, 4, "Error: unable to save image 'o.jpg'"},
    {"save_pcx_quantizing", {"big.bmp", "o.pcx", "/H50"}, RZ_STAGE_SAVE, 2, "Error: unable to save image 'o.pcx'"},
    {"save_raw_palette_planes", {"big.pcx", "o.raw", "/H50"}, RZ_STAGE_SAVE, 6, "Error: unable to save image 'o.raw'"},
    {"save_replacing_a_file", {"big.bmp", "old.tif", "/H50"}, RZ_STAGE_SAVE, 4, "Error: unable to save image 'old.tif'"},
};

class LibraryStopTest : public testing::TestWithParam<StopCase> {};

// A stop asked for at any step fails the run with that step's message: no output and no
// temporary file, an existing target as it was, every byte of memory given back, and no
// report after the one that asked.
TEST_P(LibraryStopTest, LeavesNothingBehind)
{
    const StopCase& c = GetParam();
    TempDir dir;
    WritePattern(dir.Path("big.bmp"), 120, 90, 3);
    WritePattern(dir.Path("big.jpg"), 120, 90, 3);
    WritePattern(dir.Path("big.pcx"), 120, 90, 3);
    WriteFileBytes(dir.Path("old.tif"), Bytes{1, 2, 3});
    const std::vector<std::string> before = ListDir(dir.path());
    const uint64_t taken = MemoryTaken(ProcessBudget());

    Reports reports;
    reports.stopStage = c.stage;
    reports.stopAfter = c.after;
    rz_context* context = RecordingContext(&reports);
    EXPECT_EQ(RunInDirectory(context, dir.path(), c.args), 0);
    EXPECT_EQ(rz_error_code(context), RZ_ERROR_CANCELLED);
    EXPECT_STREQ(rz_error_message(context), c.message);
    rz_context_free(context);

    EXPECT_EQ(ListDir(dir.path()), before);
    EXPECT_EQ(ReadFileBytes(dir.Path("old.tif")), (Bytes{1, 2, 3}));
    EXPECT_EQ(MemoryTaken(ProcessBudget()), taken);
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_EQ(reports.progress.back().first, c.stage) << "a report came after the stop";
    int ofStage = 0;
    for (const auto& report : reports.progress) ofStage += report.first == c.stage;
    EXPECT_EQ(ofStage, c.after + 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, LibraryStopTest, testing::ValuesIn(kStopCases), RowName<StopCase>);

// Every writer, cancelled at each of its save reports in turn, the last one included: a report
// that can cancel comes before the output is final, so each cancelled run fails as cancelled
// and leaves the folder as it was (no output, no temporary file); the run that is not
// cancelled saves. The inputs give each writer its own path: gray, colour and palette images
// (RAW writes gray and colour planes in one block each, without reports).
struct SaveStopCase {
    const char* name;
    std::vector<std::string> args;
    const char* output;
};

const SaveStopCase kSaveStopCases[] = {
    {"bmp_colour", {"rgb.bmp", "o.bmp", "/H20"}, "o.bmp"},
    {"bmp_gray", {"gray.tif", "o.bmp", "/H20"}, "o.bmp"},
    {"bmp_palette", {"pal.pcx", "o.bmp", "/H20"}, "o.bmp"},
    {"pcx_quantized", {"rgb.bmp", "o.pcx", "/H20"}, "o.pcx"},
    {"pcx_gray", {"gray.tif", "o.pcx", "/H20"}, "o.pcx"},
    {"pcx_palette", {"pal.pcx", "o.pcx", "/H20"}, "o.pcx"},
    {"tga", {"rgb.bmp", "o.tga", "/H20"}, "o.tga"},
    {"tif", {"rgb.bmp", "o.tif", "/H20"}, "o.tif"},
    {"jpeg_colour", {"rgb.bmp", "o.jpg", "/H20"}, "o.jpg"},
    {"jpeg_gray", {"gray.tif", "o.jpg", "/H20"}, "o.jpg"},
    {"raw_palette", {"pal.pcx", "o.raw", "/H20"}, "o.raw"},
    {"replacing_the_input", {"copy.pcx", "/H20"}, "copy.pcx"},
};

class LibrarySaveStopTest : public testing::TestWithParam<SaveStopCase> {};

TEST_P(LibrarySaveStopTest, EveryReportCancelsBeforeTheOutputIsFinal)
{
    const SaveStopCase& c = GetParam();
    TempDir dir;
    WritePattern(dir.Path("rgb.bmp"), 40, 30, 3);
    WritePattern(dir.Path("gray.tif"), 40, 30, 1);
    WritePattern(dir.Path("pal.pcx"), 40, 30, 3);
    WritePattern(dir.Path("copy.pcx"), 40, 30, 3);
    const std::vector<std::string> before = ListDir(dir.path());
    const Bytes copyBefore = ReadFileBytes(dir.Path("copy.pcx"));

    // How many reports the save gives when nobody cancels, in a folder of its own.
    TempDir clean;
    for (const std::string& name : before) WriteFileBytes(clean.Path(name), ReadFileBytes(dir.Path(name)));
    Reports full;
    rz_context* context = RecordingContext(&full);
    EXPECT_EQ(RunInDirectory(context, clean.path(), c.args), 1);
    EXPECT_EQ(rz_error_code(context), RZ_OK);
    rz_context_free(context);
    EXPECT_FALSE(ReadFileBytes(clean.Path(c.output)).empty());
    int saveReports = 0;
    for (const auto& report : full.progress) saveReports += report.first == RZ_STAGE_SAVE;
    ASSERT_GT(saveReports, 0);

    for (int stopAfter = 0; stopAfter < saveReports; stopAfter++) {
        SCOPED_TRACE("cancelled at save report " + std::to_string(stopAfter + 1) + " of " +
                     std::to_string(saveReports));
        Reports reports;
        reports.stopStage = RZ_STAGE_SAVE;
        reports.stopAfter = stopAfter;
        context = RecordingContext(&reports);
        EXPECT_EQ(RunInDirectory(context, dir.path(), c.args), 0);
        EXPECT_EQ(rz_error_code(context), RZ_ERROR_CANCELLED);
        EXPECT_EQ(std::string(rz_error_message(context)),
                  std::string("Error: unable to save image '") + c.output + "'");
        rz_context_free(context);
        EXPECT_EQ(reports.out.find("Done"), std::string::npos);
        EXPECT_EQ(ListDir(dir.path()), before);
        EXPECT_EQ(ReadFileBytes(dir.Path("copy.pcx")), copyBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, LibrarySaveStopTest, testing::ValuesIn(kSaveStopCases),
                         RowName<SaveStopCase>);

// A context's own limit refuses what does not fit with RZ_ERROR_MEMORY; 0 brings back the
// default. Images count until they are freed, even after their context is gone.
TEST(LibraryMemory, AContextsLimitRefusesWhatDoesNotFitAndImagesCountUntilFreed)
{
    TempDir dir;
    WritePattern(dir.Path("in.tga"), 100, 50, 3);   // 15000 bytes of planes
    const uint64_t taken = MemoryTaken(ProcessBudget());
    rz_context* context = rz_context_new();
    rz_set_memory_limit(context, 14999);
    EXPECT_EQ(rz_load(context, dir.Path("in.tga").c_str(), 0, 0), nullptr);
    EXPECT_EQ(rz_error_code(context), RZ_ERROR_MEMORY);
    EXPECT_EQ(std::string(rz_error_message(context)),
              "Error: unable to load image '" + dir.Path("in.tga") + "'");
    rz_set_memory_limit(context, 15000);
    rz_image* image = rz_load(context, dir.Path("in.tga").c_str(), 0, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(rz_error_code(context), RZ_OK);
    EXPECT_STREQ(rz_error_message(context), "");
    EXPECT_EQ(rz_resize(context, image, 2, 2), nullptr) << "12 more bytes do not fit";
    EXPECT_EQ(rz_error_code(context), RZ_ERROR_MEMORY);
    rz_set_memory_limit(context, 0);   // the default
    rz_image* small = rz_resize(context, image, 2, 2);
    ASSERT_NE(small, nullptr);
    rz_context_free(context);
    EXPECT_EQ(MemoryTaken(ProcessBudget()), taken + 15000 + 12);
    rz_image_free(image);
    rz_image_free(small);
    EXPECT_EQ(MemoryTaken(ProcessBudget()), taken);
}

// Contexts that share a budget hold at most its bytes together: a load that fits alone fails
// with RZ_ERROR_MEMORY_SHARED beside another's image and succeeds once that one is freed.
TEST(LibraryMemory, ContextsSharingABudgetHoldItsBytesTogether)
{
    TempDir dir;
    WritePattern(dir.Path("a.bmp"), 100, 50, 1);
    const uint64_t before = MemoryTaken(ProcessBudget());
    rz_context* probe = rz_context_new();
    rz_image* one = rz_load(probe, dir.Path("a.bmp").c_str(), 0, 0);
    ASSERT_NE(one, nullptr);
    const uint64_t each = MemoryTaken(ProcessBudget()) - before;   // what one load holds
    EXPECT_GE(each, 5000u);
    rz_image_free(one);
    rz_context_free(probe);
    rz_budget* budget = rz_budget_new(2 * each - 1);
    rz_context* first = rz_context_new();
    rz_context* second = rz_context_new();
    rz_set_budget(first, budget);
    rz_set_budget(second, budget);
    rz_budget_free(budget);   // the contexts keep it alive
    rz_image* held = rz_load(first, dir.Path("a.bmp").c_str(), 0, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(rz_load(second, dir.Path("a.bmp").c_str(), 0, 0), nullptr);
    EXPECT_EQ(rz_error_code(second), RZ_ERROR_MEMORY_SHARED);
    rz_image_free(held);
    rz_image* now = rz_load(second, dir.Path("a.bmp").c_str(), 0, 0);
    EXPECT_NE(now, nullptr) << rz_error_message(second);
    rz_image_free(now);
    rz_context_free(first);
    rz_context_free(second);
}

// A RAW file is read as gray only when it is too short for three planes. A colour file whose
// planes the shared budget refuses fails for memory, as every other format does, and loads in
// colour once the other context's image is gone; it never comes back as its first plane.
struct RawBudgetCase {
    const char* name;
    int channels;          // of the file: 3 planes or 1
    int given;             // /X and /Y: the size given instead of the footer's
    int loadedChannels;    // 0: refused
};

const RawBudgetCase kRawBudgetCases[] = {
    {"colour_footer", 3, 0, 0},
    {"colour_given", 3, 1000, 0},
    {"gray_footer", 1, 0, 1},
    {"gray_given", 1, 1000, 1},   // too short for three planes, whatever memory says
};

void PrintTo(const RawBudgetCase& row, std::ostream* os) { *os << row.name; }

class LibraryRawBudget : public testing::TestWithParam<RawBudgetCase> {};

TEST_P(LibraryRawBudget, ColourRefusedIsNotReadAsGray)
{
    const RawBudgetCase& c = GetParam();
    TempDir dir;
    const std::string name = dir.Path("in.raw");
    WritePattern(name, 1000, 1000, c.channels);
    rz_budget* budget = rz_budget_new(5000000);
    rz_context* other = rz_context_new();
    rz_context* context = rz_context_new();
    rz_set_budget(other, budget);
    rz_set_budget(context, budget);
    rz_budget_free(budget);
    const Bytes pixels(3000000, 7);
    rz_image* held = rz_image_from_pixels(other, 1000, 1000, 3, pixels.data(), 3000);   // 3 MB of 5
    ASSERT_NE(held, nullptr);

    rz_image* image = rz_load(context, name.c_str(), c.given, c.given);
    if (c.loadedChannels == 0) {
        EXPECT_EQ(image, nullptr) << rz_image_channels(image) << " channel(s)";
        EXPECT_EQ(rz_error_code(context), RZ_ERROR_MEMORY_SHARED);
        EXPECT_EQ(std::string(rz_error_message(context)), "Error: unable to load image '" + name + "'");
        rz_image_free(held);
        held = nullptr;
        image = rz_load(context, name.c_str(), c.given, c.given);   // the budget is free now
        ASSERT_NE(image, nullptr) << rz_error_message(context);
        EXPECT_EQ(rz_image_channels(image), 3);
    } else {
        ASSERT_NE(image, nullptr) << rz_error_message(context);
        EXPECT_EQ(rz_image_channels(image), c.loadedChannels);
        EXPECT_EQ(rz_error_code(context), RZ_OK);
    }
    rz_image_free(image);
    rz_image_free(held);
    rz_context_free(context);
    rz_context_free(other);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryRawBudget, testing::ValuesIn(kRawBudgetCases), RowName<RawBudgetCase>);

// Pixels come back as they went in, whatever the row padding, with or without opacities; a
// palette image comes out as RGB through its palette; invalid arguments are refused with
// RZ_ERROR_ARGUMENT.
TEST(LibraryPixels, GoInAndComeOutUnchanged)
{
    rz_context* context = rz_context_new();
    for (int channels : {1, 2, 3, 4}) {
        const Bytes in = PatternPixels(7, 5, channels, 7 * static_cast<size_t>(channels) + 3);
        rz_image* image = rz_image_from_pixels(context, 7, 5, channels, in.data(), 7 * channels + 3);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(rz_image_width(image), 7);
        EXPECT_EQ(rz_image_height(image), 5);
        EXPECT_EQ(rz_image_channels(image), channels);
        Bytes out(in.size(), 0xEE);
        ASSERT_EQ(rz_image_copy_pixels(image, out.data(), 7 * channels + 3), 1);
        EXPECT_EQ(out, in) << channels << " channel(s)";
        EXPECT_EQ(rz_image_copy_pixels(image, out.data(), 7 * channels - 1), 0) << "rows too short";
        rz_image_free(image);
    }

    TempDir dir;   // a 2 x 1 palette image: indices 1 and 2
    {
        OwnedImage palette(MakeImage(2, 1, IMAGE_PALETTE, [](int, int x, int) { return static_cast<uint8_t>(x + 1); }));
        ASSERT_TRUE(SaveImage(TestJob(), dir.Path("p.pcx").c_str(), *palette));
    }
    rz_image* palette = rz_load(context, dir.Path("p.pcx").c_str(), 0, 0);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(rz_image_channels(palette), 3);
    uint8_t rgb[6];
    ASSERT_EQ(rz_image_copy_pixels(palette, rgb, 6), 1);
    EXPECT_EQ(Bytes(rgb, rgb + 6), (Bytes{1, 254, 0, 2, 253, 1}));   // entry n: n, 255 - n, n / 2
    rz_image_free(palette);

    const uint8_t pixel[3] = {1, 2, 3};
    const struct { int width, height, channels; size_t rowBytes; } refused[] = {
        {0, 1, 3, 3}, {1, 0, 3, 3}, {1, 1, 0, 3}, {1, 1, 5, 5}, {2, 1, 3, 5}, {-1, 1, 1, 1},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(rz_image_from_pixels(context, r.width, r.height, r.channels, pixel, r.rowBytes), nullptr);
        EXPECT_EQ(rz_error_code(context), RZ_ERROR_ARGUMENT);
    }
    EXPECT_EQ(rz_image_from_pixels(context, 1, 1, 3, nullptr, 3), nullptr);
    EXPECT_EQ(rz_resize(context, nullptr, 2, 2), nullptr);
    EXPECT_EQ(rz_error_code(context), RZ_ERROR_ARGUMENT);
    rz_context_free(context);
}

// rz_set_quality sets what rz_save writes JPEG files at, as /Q does for the program; a value
// outside 1 to 100 is refused and changes nothing; rz_run takes its quality from its own
// command line only.
TEST(LibraryQuality, SetsWhatSaveWritesAndLeavesRunToItsCommandLine)
{
    TempDir dir;
    MakeInputs(dir);
    const auto program = [&](std::vector<std::string> args) {
        EXPECT_EQ(RunRezomat(args, dir.path()).status, 1);
        return ReadFileBytes(dir.Path(args[1]));
    };
    const Bytes at40 = program({"rgb.bmp", "p40.jpg", "/Q40"});
    const Bytes at75 = program({"rgb.bmp", "p75.jpg"});
    ASSERT_NE(at40, at75);

    rz_context* context = rz_context_new();
    rz_image* image = rz_load(context, dir.Path("rgb.bmp").c_str(), 0, 0);
    ASSERT_NE(image, nullptr);
    for (int refused : {0, 101, -1}) {
        EXPECT_EQ(rz_set_quality(context, refused), 0) << refused;
        EXPECT_EQ(rz_error_code(context), RZ_ERROR_ARGUMENT);
    }
    ASSERT_EQ(rz_save(context, image, dir.Path("l75.jpg").c_str()), 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("l75.jpg")), at75) << "refused values left the default";
    ASSERT_EQ(rz_set_quality(context, 40), 1);
    ASSERT_EQ(rz_save(context, image, dir.Path("l40.jpg").c_str()), 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("l40.jpg")), at40);

    const std::string in = dir.Path("rgb.bmp"), out = dir.Path("r75.jpg");
    const char* const argv[] = {"Rezomat", in.c_str(), out.c_str()};
    EXPECT_EQ(rz_run(context, 3, argv), 1);
    EXPECT_EQ(ReadFileBytes(out), at75);
    ASSERT_EQ(rz_save(context, image, dir.Path("after.jpg").c_str()), 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("after.jpg")), at40) << "rz_run kept the context's quality";
    rz_image_free(image);
    rz_context_free(context);
}

// An invalid argument fails with RZ_ERROR_ARGUMENT and a message that names it; nothing is
// read, written or dereferenced.
struct ArgumentCase {
    const char* name;
    int (*call)(rz_context* context, const rz_image* image);   // nonzero when it succeeded
    const char* message;
};

const char* const kNullInArgv[] = {"Rezomat", nullptr, "b.bmp"};
const char* const kNullLastInArgv[] = {"Rezomat", "a.bmp", "b.bmp", nullptr};
const uint8_t kPixel[3] = {1, 2, 3};

const ArgumentCase kArgumentCases[] = {
    {"run_null_element", [](rz_context* c, const rz_image*) { return rz_run(c, 3, kNullInArgv); },
     "Error: argv[1] is null"},
    {"run_null_last", [](rz_context* c, const rz_image*) { return rz_run(c, 4, kNullLastInArgv); },
     "Error: argv[3] is null"},
    {"run_null_argv", [](rz_context* c, const rz_image*) { return rz_run(c, 2, nullptr); }, "Error: argv is null"},
    {"run_negative_argc", [](rz_context* c, const rz_image*) { return rz_run(c, -1, kNullInArgv); },
     "Error: argc is negative (-1)"},
    {"load_null_name", [](rz_context* c, const rz_image*) { return rz_load(c, nullptr, 0, 0) != nullptr ? 1 : 0; },
     "Error: the file name is null"},
    {"resize_null_source", [](rz_context* c, const rz_image*) { return rz_resize(c, nullptr, 5, 5) != nullptr ? 1 : 0; },
     "Error: the source image is null"},
    {"resize_zero_width", [](rz_context* c, const rz_image* i) { return rz_resize(c, i, 0, 5) != nullptr ? 1 : 0; },
     "Error: wrong destination size 0x5"},
    {"save_null_image", [](rz_context* c, const rz_image*) { return rz_save(c, nullptr, "never.bmp"); },
     "Error: the image is null"},
    {"save_null_name", [](rz_context* c, const rz_image* i) { return rz_save(c, i, nullptr); },
     "Error: the file name is null"},
    {"pixels_null", [](rz_context* c, const rz_image*) { return rz_image_from_pixels(c, 1, 1, 3, nullptr, 3) != nullptr ? 1 : 0; },
     "Error: the pixels are null"},
    {"pixels_zero_height", [](rz_context* c, const rz_image*) { return rz_image_from_pixels(c, 1, 0, 3, kPixel, 3) != nullptr ? 1 : 0; },
     "Error: wrong image size 1x0"},
    {"pixels_five_channels", [](rz_context* c, const rz_image*) { return rz_image_from_pixels(c, 1, 1, 5, kPixel, 5) != nullptr ? 1 : 0; },
     "Error: wrong channel count 5 (1 to 4)"},
    {"pixels_no_channels", [](rz_context* c, const rz_image*) { return rz_image_from_pixels(c, 1, 1, 0, kPixel, 3) != nullptr ? 1 : 0; },
     "Error: wrong channel count 0 (1 to 4)"},
    {"pixels_short_rows", [](rz_context* c, const rz_image*) { return rz_image_from_pixels(c, 2, 1, 3, kPixel, 5) != nullptr ? 1 : 0; },
     "Error: rowBytes 5 is less than 2 x 3"},
};

void PrintTo(const ArgumentCase& row, std::ostream* os) { *os << row.name; }

class LibraryArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(LibraryArguments, NameTheArgument)
{
    TempDir dir;
    InDirectory here(dir.path());
    rz_context* context = rz_context_new();
    ASSERT_NE(context, nullptr);
    rz_image* image = rz_image_from_pixels(context, 1, 1, 3, kPixel, 3);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(GetParam().call(context, image), 0);
    EXPECT_EQ(rz_error_code(context), RZ_ERROR_ARGUMENT);
    EXPECT_STREQ(rz_error_message(context), GetParam().message);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>());
    rz_image_free(image);
    rz_context_free(context);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryArguments, testing::ValuesIn(kArgumentCases), RowName<ArgumentCase>);

// The JPEG library's warnings reach the warning callback, or nobody: never standard error.
TEST(LibraryWarnings, ReachTheCallbackNotStandardError)
{
    TempDir dir;
    WriteCutJPEG(dir.Path("cut.jpg"));
    rz_context* context = rz_context_new();
    testing::internal::CaptureStderr();
    rz_image* quiet = rz_load(context, dir.Path("cut.jpg").c_str(), 0, 0);   // no callback
    Reports reports;
    rz_set_warning(context, RecordWarning, &reports);
    rz_image* heard = rz_load(context, dir.Path("cut.jpg").c_str(), 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(heard, nullptr);
    ASSERT_EQ(reports.warnings.size(), 1u);
    EXPECT_NE(reports.warnings[0].find("Premature end of JPEG file"), std::string::npos);
    rz_image_free(quiet);
    rz_image_free(heard);
    rz_context_free(context);
}

// The header compiles as C99 and its calls work from C.
TEST(LibraryInC, ResizesAFile)
{
    TempDir dir;
    WritePattern(dir.Path("in.bmp"), 30, 20, 3);
    ASSERT_EQ(LibraryUsableFromC(dir.Path("in.bmp").c_str(), dir.Path("out.tif").c_str()), 1);
    const RunResult program = RunRezomat({"in.bmp", "ref.tif", "/H15", "/V10"}, dir.path());
    ASSERT_EQ(program.status, 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("out.tif")), ReadFileBytes(dir.Path("ref.tif")));
    EXPECT_EQ(rz_version(), RZ_VERSION_MAJOR * 10000 + RZ_VERSION_MINOR * 100 + RZ_VERSION_PATCH);
}

}  // namespace
