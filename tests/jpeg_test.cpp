// labels: unit;formats
// JPEG reader and writer: kinds and channel order on loading, what each kind saves as, round
// trips, agreement with an independent decoder, refused and damaged files, the writer's
// refusals and write failures, and silent fatal errors next to the library's warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#ifndef _WIN32
#include "file_size_limit.h"
#endif
#include "formats/format_table.h"
#include "formats/image_file.h"
#include "formats/jpeg.h"
#include "formats/jpeg_internal.h"
#include "image/memory_budget.h"
#include "image/job.h"
#include "test_support.h"

namespace {

// Quality 100 with the file's colour space given. A nonzero restartRows puts a restart marker
// after every restartRows MCU rows; progressive writes the library's standard series of scans.
Bytes CompressWithLibjpeg(int width, int height, int components, J_COLOR_SPACE inSpace,
                          J_COLOR_SPACE fileSpace, const Bytes& samples, int restartRows = 0,
                          bool progressive = false)
{
    JpegCompression how;
    how.components = components;
    how.inSpace = inSpace;
    how.fileSpace = fileSpace;
    how.quality = 100;
    how.restartRows = restartRows;
    how.progressive = progressive;
    return CompressJPEG(width, height, samples, how);
}

// Loads the bytes through the worker and its owner, which frees the image on failure.
int LoadBytes(Bytes bytes, Image* image)
{
    FILE* file = OpenBytes(&bytes);
    if (!file) {
        ADD_FAILURE() << "fmemopen failed";
        return 0;
    }
    const int ok = ReadImageStream(TestJob(), file, image, ReadJPEGFile, nullptr);
    fclose(file);
    return ok;
}

// The frame header of a file: size and component count (-1 when there is none).
struct Frame {
    int width = -1;
    int height = -1;
    int components = -1;
};

Frame FrameOf(const Bytes& file)
{
    Frame frame;
    size_t at = 2;   // after the start-of-image marker
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        if (marker >= 0xC0 && marker <= 0xC2 && at + 10 <= file.size()) {
            frame.height = file[at + 5] << 8 | file[at + 6];
            frame.width = file[at + 7] << 8 | file[at + 8];
            frame.components = file[at + 9];
            return frame;
        }
        at += 2 + length;
    }
    return frame;
}

// Offset of the first start-of-scan marker, or 0.
size_t ScanStart(const Bytes& file)
{
    for (size_t at = 2; at + 1 < file.size(); at++)
        if (file[at] == 0xFF && file[at + 1] == 0xDA) return at;
    return 0;
}

// A smooth image, which JPEG keeps within a few levels at quality 100.
uint8_t SmoothValue(int plane, int x, int y)
{
    return static_cast<uint8_t>(40 + 5 * x + 3 * y + 50 * plane);
}

// Smooth palette indices for MakeImage's palette (n, 255 - n, n / 2).
uint8_t SmoothIndex(int, int x, int y)
{
    return static_cast<uint8_t>(60 + 4 * x + 3 * y);
}

int MaxDifference(const Bytes& a, const Bytes& b)
{
    EXPECT_EQ(a.size(), b.size());
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// The red, green and blue planes an image shows: a palette image through its palette.
std::vector<Bytes> ShownPlanes(const Image& image)
{
    if (image.kind == IMAGE_GRAY) return {PlaneBytesOf(image, 0)};
    if (image.kind == IMAGE_RGB) return {PlaneBytesOf(image, 0), PlaneBytesOf(image, 1), PlaneBytesOf(image, 2)};
    std::vector<Bytes> planes(3);
    for (const uint8_t index : PlaneBytesOf(image, 0))
        for (int c = 0; c < 3; c++) planes[c].push_back(image.palette[3 * index + c]);
    return planes;
}

// Files whose kind the reader decides: gray and colour load, with red in plane0; colour
// spaces other than RGB and gray are refused.
struct KindCase {
    const char* name;
    int components;
    J_COLOR_SPACE inSpace;
    J_COLOR_SPACE fileSpace;
    int32_t kind;   // 0: refused
};

// Shows a row by its name in failure messages.
void PrintTo(const KindCase& row, std::ostream* os)
{
    *os << row.name;
}

const KindCase kKindCases[] = {
    {"gray", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, IMAGE_GRAY},
    {"ycbcr_colour", 3, JCS_RGB, JCS_YCbCr, IMAGE_RGB},
    {"rgb_colour", 3, JCS_RGB, JCS_RGB, IMAGE_RGB},
    {"cmyk", 4, JCS_CMYK, JCS_CMYK, 0},
    {"ycck", 4, JCS_CMYK, JCS_YCCK, 0},
};

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

class JPEGKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(JPEGKindTest, LoadsGrayAndColourWithRedFirst)
{
    const KindCase& c = GetParam();
    const uint8_t colour[4] = {200, 30, 60, 90};   // red, green, blue (or C, M, Y, K); gray uses the first
    Bytes samples;
    for (int i = 0; i < 16 * 8; i++) samples.insert(samples.end(), colour, colour + c.components);
    const Bytes file = CompressWithLibjpeg(16, 8, c.components, c.inSpace, c.fileSpace, samples);

    OwnedImage image;
    testing::internal::CaptureStderr();
    const int ok = LoadBytes(file, image.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");   // refusals are silent
    if (!c.kind) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(image->allocated, 0);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(image->loaded);
    ASSERT_EQ(image->kind, c.kind);
    ASSERT_EQ(image->width, 16);
    ASSERT_EQ(image->height, 8);
    const int planes = c.kind == IMAGE_RGB ? 3 : 1;
    for (int p = 0; p < planes; p++) {
        SCOPED_TRACE(testing::Message() << "plane " << p);
        EXPECT_LE(MaxDifference(PlaneBytesOf(*image, p), Bytes(16 * 8, colour[p])), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JPEGKindTest, testing::ValuesIn(kKindCases), CaseName<KindCase>);

// Round trips: gray saves as a 1-component file, RGB and palette images as 3-component files,
// and the pixels come back within a few levels at quality 100.
struct RoundTripCase {
    const char* name;
    int32_t kind;
    int32_t width;
    int32_t height;
    int components;   // in the written file
};

void PrintTo(const RoundTripCase& row, std::ostream* os)
{
    *os << row.name;
}

const RoundTripCase kRoundTripCases[] = {
    {"gray_5x3", IMAGE_GRAY, 5, 3, 1},
    {"gray_17x9", IMAGE_GRAY, 17, 9, 1},
    {"rgb_1x1", IMAGE_RGB, 1, 1, 3},       // writer rows of 3 bytes: not padded
    {"rgb_5x3", IMAGE_RGB, 5, 3, 3},       // 15 bytes
    {"rgb_17x9", IMAGE_RGB, 17, 9, 3},
    {"palette_1x2", IMAGE_PALETTE, 1, 2, 3},
    {"palette_5x3", IMAGE_PALETTE, 5, 3, 3},
    {"palette_17x9", IMAGE_PALETTE, 17, 9, 3},
};

class JPEGRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(JPEGRoundTripTest, SavesTheRightComponentsAndLoadsBackClose)
{
    const RoundTripCase& c = GetParam();
    OwnedImage image(MakeImage(c.width, c.height, c.kind,
                               c.kind == IMAGE_PALETTE ? SmoothIndex : SmoothValue));
    TempDir dir;
    const std::string path = dir.Path("round.jpg");
    ASSERT_TRUE(SaveJPEG(TestJob(), path.c_str(), *image, 100));
    const Frame frame = FrameOf(ReadFileBytes(path));
    EXPECT_EQ(frame.components, c.components);
    EXPECT_EQ(frame.width, c.width);
    EXPECT_EQ(frame.height, c.height);

    OwnedImage loaded;
    ASSERT_TRUE(LoadJPEG(TestJob(), path.c_str(), loaded.get()));
    EXPECT_EQ(loaded->kind, c.kind == IMAGE_GRAY ? IMAGE_GRAY : IMAGE_RGB);
    const std::vector<Bytes> want = ShownPlanes(*image);
    const std::vector<Bytes> got = ShownPlanes(*loaded);
    ASSERT_EQ(got.size(), want.size());
    for (size_t p = 0; p < want.size(); p++) {
        SCOPED_TRACE(testing::Message() << "plane " << p);
        EXPECT_LE(MaxDifference(got[p], want[p]), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JPEGRoundTripTest, testing::ValuesIn(kRoundTripCases),
                         CaseName<RoundTripCase>);

#ifndef _WIN32   // djpeg through a POSIX shell

// Decodes a file with djpeg into planes (one for gray, three for colour); empty when djpeg
// is missing or fails.
std::vector<Bytes> DecodeWithDjpeg(const std::string& path, int* width, int* height)
{
    const std::string command = "djpeg -pnm '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    Bytes pnm;
    int ch;
    while ((ch = getc(pipe)) != EOF) pnm.push_back(static_cast<uint8_t>(ch));
    if (pclose(pipe) != 0) return {};
    char magic[3] = {};
    int maxValue = 0, consumed = 0;
    const std::string text(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 64));
    if (sscanf(text.c_str(), "%2s %d %d %d%n", magic, width, height, &maxValue, &consumed) != 4) return {};
    const int planes = strcmp(magic, "P6") == 0 ? 3 : 1;
    const size_t start = static_cast<size_t>(consumed) + 1;   // one whitespace byte after the header
    const size_t pixels = static_cast<size_t>(*width) * *height;
    if (pnm.size() != start + pixels * planes) return {};
    std::vector<Bytes> result(planes);
    for (size_t i = 0; i < pixels; i++)
        for (int p = 0; p < planes; p++) result[p].push_back(pnm[start + i * planes + p]);
    return result;
}

// An independent decoder gives the same pixels as our reader for the files our writer makes.
TEST(JPEGWriter, DjpegDecodesOurFilesToTheSamePixelsAsOurReader)
{
    if (system("command -v djpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "djpeg is not installed";
    TempDir dir;
    for (const int32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_PALETTE}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        OwnedImage image(MakeImage(13, 7, kind, PatternValue));
        const std::string path = dir.Path("ours.jpg");
        ASSERT_TRUE(SaveJPEG(TestJob(), path.c_str(), *image, JPEG_DEFAULT_QUALITY));
        OwnedImage loaded;
        ASSERT_TRUE(LoadJPEG(TestJob(), path.c_str(), loaded.get()));
        int width = 0, height = 0;
        const std::vector<Bytes> decoded = DecodeWithDjpeg(path, &width, &height);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(width, 13);
        EXPECT_EQ(height, 7);
        ASSERT_EQ(decoded.size(), kind == IMAGE_GRAY ? 1u : 3u);
        for (size_t p = 0; p < decoded.size(); p++)
            EXPECT_EQ(PlaneBytesOf(*loaded, static_cast<int>(p)), decoded[p]) << "plane " << p;
    }
}

#endif

// Files that are not JPEG data fail silently and leave nothing allocated.
TEST(JPEGReader, RefusesWhatIsNotAJpegFile)
{
    Bytes bmpLike;
    PutText(&bmpLike, "BM");
    bmpLike.resize(200, 0x11);
    Bytes soiOnly = {0xFF, 0xD8};
    Bytes tablesOnly = {0xFF, 0xD8, 0xFF, 0xD9};   // no image between the markers
    struct Case {
        const char* name;
        Bytes bytes;
        bool warns;   // the data ends early: the library's warning comes before the failure
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"text", {'h', 'e', 'l', 'l', 'o'}, false},
        {"bmp_bytes", bmpLike, false},
        {"no_image", tablesOnly, false},
        {"start_marker_only", soiOnly, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("photo.jpg");
        WriteFileBytes(path, c.bytes);
        Image image = {};
        testing::internal::CaptureStderr();
        EXPECT_FALSE(LoadJPEG(TestJob(), path.c_str(), &image));
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.warns) {
            EXPECT_NE(err.find("Premature end of JPEG file"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");   // fatal errors print nothing
        }
        EXPECT_EQ(image.allocated, 0);
        EXPECT_EQ(image.plane0, nullptr);
    }
    Image image = {};
    EXPECT_FALSE(LoadJPEG(TestJob(), dir.Path("absent.jpg").c_str(), &image));
}

// A file cut inside its compressed data loads, with the library's warning on standard error;
// one cut inside its headers fails.
TEST(JPEGReader, CutFilesLoadOnlyWhenTheHeadersAreWhole)
{
    OwnedImage image(MakeImage(64, 48, IMAGE_RGB, PatternValue));
    TempDir dir;
    const std::string whole = dir.Path("whole.jpg");
    ASSERT_TRUE(SaveJPEG(TestJob(), whole.c_str(), *image, JPEG_DEFAULT_QUALITY));
    const Bytes file = ReadFileBytes(whole);
    const size_t scan = ScanStart(file);
    ASSERT_GT(scan, 0u);
    struct Case {
        const char* name;
        size_t length;
        bool loads;
    };
    const Case cases[] = {
        {"inside_compressed_data", scan + (file.size() - scan) / 2, true},
        {"just_after_scan_header", scan + 14, true},
        {"inside_tables", 30, false},
        {"before_scan_header", scan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("cut.jpg");
        WriteFileBytes(path, Bytes(file.begin(), file.begin() + c.length));
        OwnedImage loaded;
        testing::internal::CaptureStderr();
        const int ok = LoadJPEG(TestJob(), path.c_str(), loaded.get());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok != 0, c.loads);
        EXPECT_NE(err.find("Premature end of JPEG file"), std::string::npos) << err;
        if (c.loads) {
            EXPECT_EQ(loaded->kind, IMAGE_RGB);
            EXPECT_EQ(loaded->width, 64);
            EXPECT_EQ(loaded->height, 48);
            EXPECT_TRUE(loaded->loaded);
        } else {
            EXPECT_EQ(loaded->allocated, 0);
        }
    }
}

// Rows after the point where the data ended are not made up: they stay 0, while the rows
// decoded before it match the whole file's.
TEST(JPEGReader, RowsAfterTheDataEndedStayZero)
{
    TempDir dir;
    const std::string whole = dir.Path("whole.jpg");
    {
        OwnedImage image(MakeImage(64, 48, IMAGE_RGB, PatternValue));
        ASSERT_TRUE(SaveJPEG(TestJob(), whole.c_str(), *image, JPEG_DEFAULT_QUALITY));
    }
    const Bytes file = ReadFileBytes(whole);
    const size_t scan = ScanStart(file);
    ASSERT_GT(scan, 0u);
    WriteFileBytes(dir.Path("cut.jpg"), Bytes(file.begin(), file.begin() + static_cast<long>(scan + (file.size() - scan) / 2)));

    OwnedImage full, cut;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoadJPEG(TestJob(), whole.c_str(), full.get()));
    ASSERT_TRUE(LoadJPEG(TestJob(), dir.Path("cut.jpg").c_str(), cut.get()));
    testing::internal::GetCapturedStderr();
    for (int p = 0; p < 3; p++) {
        const Bytes fullPlane = PlaneBytesOf(*full, p);
        const Bytes cutPlane = PlaneBytesOf(*cut, p);
        EXPECT_EQ(Bytes(cutPlane.begin(), cutPlane.begin() + 64), Bytes(fullPlane.begin(), fullPlane.begin() + 64))
            << "first row of plane " << p;
        EXPECT_EQ(Bytes(cutPlane.end() - 64, cutPlane.end()), Bytes(64, 0)) << "last row of plane " << p;
    }
}

// Decodes every row of the file with libjpeg's defaults, as the library gives them whether or
// not the data is whole: components bytes per pixel, rows top first.
Bytes DecodeWithLibjpeg(const Bytes& file, int* components, unsigned denominator = 1)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    errors.emit_message = [](j_common_ptr, int) {};   // the cut's warning is expected
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    jpeg_start_decompress(&cinfo);
    *components = cinfo.output_components;
    const size_t rowBytes = size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components);
    Bytes samples(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = samples.data() + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return samples;
}

// Offsets of the restart markers after the first start-of-scan marker.
std::vector<size_t> RestartMarkers(const Bytes& file)
{
    std::vector<size_t> markers;
    for (size_t at = ScanStart(file) + 2; at + 1 < file.size(); at++)
        if (file[at] == 0xFF && file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7) markers.push_back(at);
    return markers;
}

// A shrink advice for the test job: the least size the decoded picture must keep.
struct Least {
    int32_t width, height;
};

void AdviseLeast(void* user, int32_t, int32_t, int32_t* width, int32_t* height)
{
    *width = static_cast<const Least*>(user)->width;
    *height = static_cast<const Least*>(user)->height;
}

// Gives the test job the advice while it lives.
class ShrinkAdvised {
public:
    explicit ShrinkAdvised(Least least) : least_(least)
    {
        TestJob()->shrink = least.width || least.height ? AdviseLeast : nullptr;
        TestJob()->shrinkUser = &least_;
    }
    ~ShrinkAdvised() { TestJob()->shrink = nullptr; }
    ShrinkAdvised(const ShrinkAdvised&) = delete;
    ShrinkAdvised& operator=(const ShrinkAdvised&) = delete;

private:
    Least least_;
};

struct CutRowCase {
    const char* name;
    int components;   // 3: 4:2:0 colour, iMCU rows of 16; 1: gray, iMCU rows of 8
    int iMCURows;
    size_t cutRow;    // the iMCU row whose data the cut ends in
    unsigned denominator = 1;   // decoded at this reduction
};

void PrintTo(const CutRowCase& row, std::ostream* os) { *os << row.name; }

const CutRowCase kCutRowCases[] = {
    {"colour_cut_in_first_imcu_row", 3, 16, 0},
    {"colour_cut_in_third_imcu_row", 3, 16, 2},
    {"colour_cut_in_last_imcu_row", 3, 16, 4},
    {"gray_cut_in_fourth_imcu_row", 1, 8, 3},
    {"colour_cut_in_third_imcu_row_decoded_at_a_quarter", 3, 4, 2, 4},
    {"gray_cut_in_fourth_imcu_row_decoded_at_an_eighth", 1, 1, 3, 8},
};

class JPEGCutRowTest : public testing::TestWithParam<CutRowCase> {};

// A file cut inside the data of one iMCU row keeps every row up to the end of that iMCU row
// exactly as the library decodes them from the cut file; the rows after it are 0, where the
// library would make rows up. Every iMCU row ends with a restart marker, so the markers before
// the cut tell which iMCU row the data ran out in.
TEST_P(JPEGCutRowTest, KeepsTheRowsUpToTheEndOfTheIMCURowWhereTheDataEnded)
{
    const CutRowCase& c = GetParam();
    const int fullWidth = 48, fullHeight = 80;   // 5 colour or 10 gray iMCU rows
    Bytes samples(static_cast<size_t>(fullWidth) * fullHeight * c.components);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = PatternValue(static_cast<int>(i % c.components), static_cast<int>(i / c.components % fullWidth),
                                  static_cast<int>(i / c.components / fullWidth));
    const J_COLOR_SPACE space = c.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    const Bytes file = CompressWithLibjpeg(fullWidth, fullHeight, c.components, space,
                                           c.components == 3 ? JCS_YCbCr : JCS_GRAYSCALE, samples, 1);
    const std::vector<size_t> markers = RestartMarkers(file);
    const int width = fullWidth / static_cast<int>(c.denominator), height = fullHeight / static_cast<int>(c.denominator);
    ASSERT_EQ(markers.size(), static_cast<size_t>(height / c.iMCURows - 1));
    const size_t begin = c.cutRow == 0 ? ScanStart(file) + 14 : markers[c.cutRow - 1] + 2;
    const size_t end = c.cutRow < markers.size() ? markers[c.cutRow] : file.size() - 2;
    const Bytes cut(file.begin(), file.begin() + static_cast<long>((begin + end) / 2));

    int components = 0;
    const Bytes library = DecodeWithLibjpeg(cut, &components, c.denominator);
    ASSERT_EQ(components, c.components);
    OwnedImage image;
    testing::internal::CaptureStderr();
    {
        const int32_t least = static_cast<int32_t>(height);   // allows this reduction and no more
        ShrinkAdvised advised({c.denominator > 1 ? 1 : 0, c.denominator > 1 ? least : 0});
        ASSERT_TRUE(LoadBytes(cut, image.get()));
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Premature end of JPEG file"), std::string::npos);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);

    const size_t kept = std::min<size_t>(height, (c.cutRow + 1) * c.iMCURows);
    for (int p = 0; p < c.components; p++) {
        const Bytes plane = PlaneBytesOf(*image, p);
        for (size_t y = 0; y < static_cast<size_t>(height); y++) {
            Bytes expected(width, 0);
            for (size_t x = 0; y < kept && x < static_cast<size_t>(width); x++)
                expected[x] = library[(y * width + x) * c.components + p];
            EXPECT_EQ(Bytes(plane.begin() + y * width, plane.begin() + (y + 1) * width), expected)
                << "plane " << p << " row " << y;
        }
    }
    // The fixture shows the rule: the last row kept holds decoded data, and the library makes
    // up rows after it.
    const size_t rowBytes = static_cast<size_t>(width) * c.components;
    EXPECT_NE(Bytes(library.begin() + (kept - 1) * rowBytes, library.begin() + kept * rowBytes), Bytes(rowBytes, 0));
    if (kept < static_cast<size_t>(height)) {
        EXPECT_NE(Bytes(library.begin() + kept * rowBytes, library.end()), Bytes(library.size() - kept * rowBytes, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, JPEGCutRowTest, testing::ValuesIn(kCutRowCases), CaseName<CutRowCase>);

// With a shrink advice the reader decodes at the largest reduction (1/8, 1/4, 1/2) that keeps
// the picture at least the size advised, to exactly the pixels the library gives at that
// scale; sides that do not divide evenly round up, as the library's do.
TEST(JPEGReader, DecodesAtTheLargestReductionTheAdviceAllows)
{
    const int width = 203, height = 97;
    Bytes samples(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = PatternValue(static_cast<int>(i % 3), static_cast<int>(i / 3 % width), static_cast<int>(i / 3 / width));
    const Bytes file = CompressWithLibjpeg(width, height, 3, JCS_RGB, JCS_YCbCr, samples, 0);
    const struct {
        Least least;
        unsigned denominator;
    } cases[] = {
        {{0, 0}, 1},      {{26, 13}, 8},    {{26, 0}, 8},   {{27, 1}, 4},  {{1, 13}, 8},
        {{1, 14}, 4},     {{51, 25}, 4},    {{52, 1}, 2},   {{102, 49}, 2}, {{102, 50}, 1},
        {{203, 97}, 1},   {{5000, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "least " << c.least.width << " x " << c.least.height);
        int components = 0;
        const Bytes library = DecodeWithLibjpeg(file, &components, c.denominator);
        OwnedImage image;
        {
            ShrinkAdvised advised(c.least);
            ASSERT_TRUE(LoadBytes(file, image.get()));
        }
        const int w = (width + static_cast<int>(c.denominator) - 1) / static_cast<int>(c.denominator);
        const int h = (height + static_cast<int>(c.denominator) - 1) / static_cast<int>(c.denominator);
        ASSERT_EQ(image->width, w);
        ASSERT_EQ(image->height, h);
        for (int p = 0; p < 3; p++) {
            Bytes expected(static_cast<size_t>(w) * h);
            for (size_t i = 0; i < expected.size(); i++) expected[i] = library[i * 3 + static_cast<size_t>(p)];
            EXPECT_EQ(PlaneBytesOf(*image, p), expected) << "plane " << p;
        }
    }
}

// Multi-scan files, whose coefficients the reader keeps in its own buffer instead of the
// library's arrays, and gives back row by row behind the output pass: whole, cut and damaged,
// in every sampling, with scans that leave the decoder smoothing blocks (it then reads the
// block rows above and below each one), they load to exactly the pixels that the library
// decodes on its own (data that ends before the first row is decoded in full). The buffer's
// bytes go back to the memory budget while the rows are read, not only at the end: by the last
// row most of them are back, after the load only the planes count, and after the image is freed
// nothing. The large files' buffers are mapped, and their rows are returned to the system as
// the pass moves on.
enum ScanSeries {
    LIBRARY_PROGRESSION,   // the library's standard progressive series
    SCAN_PER_COMPONENT,    // sequential, one scan for each component
    DC_ONLY,               // progressive, one DC scan: smoothing takes two block rows each way
    AC_FIRST_BITS,         // progressive, DC then every AC band without its last bit: smoothing
};

struct MultiScanCase {
    const char* name;
    int components;
    ScanSeries series;
    int lumaH, lumaV;        // sampling of the first component of a colour file
    int width, height;
    double cutAt;            // 0: whole; else the share of the file kept
    size_t garbageScan;      // 0: none; else the scan (from 1) whose entropy data is overwritten
};

void PrintTo(const MultiScanCase& row, std::ostream* os) { *os << row.name; }

// 100 x 70 leaves partial MCUs at the right and bottom edges; 1024 x 768 and larger have
// coefficient buffers of 2 MiB or more, which are mapped.
const MultiScanCase kMultiScanCases[] = {
    {"progressive_colour_420", 3, LIBRARY_PROGRESSION, 2, 2, 100, 70, 0, 0},
    {"progressive_colour_422", 3, LIBRARY_PROGRESSION, 2, 1, 100, 70, 0, 0},
    {"progressive_colour_444", 3, LIBRARY_PROGRESSION, 1, 1, 100, 70, 0, 0},
    {"progressive_gray", 1, LIBRARY_PROGRESSION, 1, 1, 100, 70, 0, 0},
    {"progressive_cut_in_a_later_scan", 3, LIBRARY_PROGRESSION, 2, 2, 100, 70, 0.7, 0},
    {"progressive_cut_in_the_first_scan", 3, LIBRARY_PROGRESSION, 2, 2, 100, 70, 0.1, 0},
    {"progressive_corrupt_later_scan", 3, LIBRARY_PROGRESSION, 2, 2, 100, 70, 0, 4},
    {"scan_per_component", 3, SCAN_PER_COMPONENT, 2, 2, 100, 70, 0, 0},
    {"scan_per_component_cut_in_the_last", 3, SCAN_PER_COMPONENT, 2, 2, 100, 70, 0.85, 0},
    {"scan_per_component_corrupt_second", 3, SCAN_PER_COMPONENT, 2, 2, 100, 70, 0, 2},
    {"smoothing_dc_only_444", 3, DC_ONLY, 1, 1, 100, 70, 0, 0},
    {"smoothing_dc_only_420", 3, DC_ONLY, 2, 2, 100, 70, 0, 0},
    {"smoothing_dc_only_gray", 1, DC_ONLY, 1, 1, 100, 70, 0, 0},
    {"smoothing_ac_first_bits_422", 3, AC_FIRST_BITS, 2, 1, 100, 70, 0, 0},
    {"smoothing_ac_first_bits_cut", 3, AC_FIRST_BITS, 2, 2, 100, 70, 0.6, 0},
    {"large_progressive_444", 3, LIBRARY_PROGRESSION, 1, 1, 1024, 768, 0, 0},
    {"large_progressive_420_cut_late", 3, LIBRARY_PROGRESSION, 2, 2, 1536, 1024, 0.9, 0},
    {"large_progressive_422_corrupt_later_scan", 3, LIBRARY_PROGRESSION, 2, 1, 1024, 1024, 0, 5},
    {"large_smoothing_dc_only_420", 3, DC_ONLY, 2, 2, 1536, 1024, 0, 0},
    {"large_smoothing_ac_first_bits_444_cut_early", 3, AC_FIRST_BITS, 1, 1, 1024, 768, 0.3, 0},
    {"large_gray", 1, LIBRARY_PROGRESSION, 1, 1, 2048, 1024, 0, 0},
};

// A file of several scans with libjpeg (a DC_ONLY file has one, progressive, scan).
Bytes CompressMultiScan(const MultiScanCase& c)
{
    const int components = c.components;
    Bytes samples(static_cast<size_t>(c.width) * c.height * components);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = PatternValue(static_cast<int>(i % components), static_cast<int>(i / components % c.width),
                                  static_cast<int>(i / components / c.width));
    JpegCompression how;
    how.components = components;
    how.inSpace = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    how.fileSpace = components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;
    how.quality = 100;
    how.lumaH = components == 3 ? c.lumaH : 1;
    how.lumaV = components == 3 ? c.lumaV : 1;
    jpeg_scan_info scans[4];
    const jpeg_scan_info allDC = {components, {0, 1, 2, 0}, 0, 0, 0, 0};
    switch (c.series) {
    case LIBRARY_PROGRESSION:
        how.progressive = true;
        break;
    case SCAN_PER_COMPONENT:
        for (int k = 0; k < components; k++) scans[k] = {1, {k, 0, 0, 0}, 0, 63, 0, 0};
        how.scans = scans;
        how.scanCount = components;
        break;
    case DC_ONLY:
        scans[0] = allDC;
        how.scans = scans;
        how.scanCount = 1;
        break;
    case AC_FIRST_BITS:
        scans[0] = allDC;
        for (int k = 0; k < components; k++) scans[1 + k] = {1, {k, 0, 0, 0}, 1, 63, 0, 1};
        how.scans = scans;
        how.scanCount = 1 + components;
        break;
    }
    return CompressJPEG(c.width, c.height, samples, how);
}

// Offset of the scan'th start-of-scan marker (from 1), or 0.
size_t NthScanStart(const Bytes& file, size_t scan)
{
    for (size_t at = 2; at + 1 < file.size(); at++)
        if (file[at] == 0xFF && file[at + 1] == 0xDA && --scan == 0) return at;
    return 0;
}

size_t ScanCount(const Bytes& file)
{
    size_t scans = 0;
    for (size_t at = 2; at + 1 < file.size(); at++)
        if (file[at] == 0xFF && file[at + 1] == 0xDA) scans++;
    return scans;
}

// The memory budget's count at each progress report of the load.
std::vector<uint64_t> takenAtReports;
int NoteMemoryTaken(void*, int, int)
{
    takenAtReports.push_back(MemoryTaken(TestBudget()));
    return 0;
}

class JPEGMultiScanTest : public testing::TestWithParam<MultiScanCase> {};

TEST_P(JPEGMultiScanTest, LoadsThePixelsTheLibraryDecodesAndGivesTheBufferBackAsItGoes)
{
    const MultiScanCase& c = GetParam();
    Bytes file = CompressMultiScan(c);
    ASSERT_GE(ScanCount(file), c.series == DC_ONLY ? 1u : 3u);
    if (c.garbageScan > 0) {   // 16 bytes a little into the scan's data, none of them 0xFF
        const size_t scan = NthScanStart(file, c.garbageScan);
        ASSERT_GT(scan, 0u);
        const size_t data = scan + 2 + (size_t{file[scan + 2]} << 8 | file[scan + 3]);
        const size_t marker = static_cast<size_t>(
            std::find(file.begin() + static_cast<long>(data), file.end(), uint8_t{0xFF}) - file.begin());
        ASSERT_GE(marker, data + 24) << "the scan's data is too short for the damage";
        for (size_t i = data + 4; i < data + 20; i++) file[i] = static_cast<uint8_t>(0x21 + (i * 37) % 0xC0);
    }
    if (c.cutAt > 0) file.resize(static_cast<size_t>(static_cast<double>(file.size()) * c.cutAt));

    int components = 0;
    const Bytes library = DecodeWithLibjpeg(file, &components);
    ASSERT_EQ(components, c.components);
    const uint64_t planeBytes = uint64_t{static_cast<uint64_t>(c.width) * c.height * c.components};
    const uint64_t takenBefore = MemoryTaken(TestBudget());
    {
        OwnedImage image;
        takenAtReports.clear();
        TestJob()->progress = NoteMemoryTaken;
        testing::internal::CaptureStderr();
        const int ok = LoadBytes(file, image.get());
        const std::string err = testing::internal::GetCapturedStderr();
        TestJob()->progress = nullptr;
        ASSERT_TRUE(ok) << err;
        if (c.cutAt > 0) {
            EXPECT_NE(err.find("Premature end of JPEG file"), std::string::npos);
        }
        if (c.garbageScan > 0) {
            EXPECT_NE(err.find("Corrupt JPEG data"), std::string::npos) << err;
        }
        for (int p = 0; p < c.components; p++) {
            Bytes expected(static_cast<size_t>(c.width) * c.height);
            for (size_t i = 0; i < expected.size(); i++) expected[i] = library[i * c.components + p];
            EXPECT_EQ(PlaneBytesOf(*image, p), expected) << "plane " << p;
        }
        // One report before each row: at the first the whole buffer counts beside the planes,
        // at the last only what the last iMCU row's access still spans: with smoothing its own
        // and the two above (one more is allowed for the partial rows of subsampled planes).
        ASSERT_EQ(takenAtReports.size(), static_cast<size_t>(c.height));
        const uint64_t buffer = takenAtReports.front() - takenBefore - planeBytes;
        EXPECT_GT(buffer, 0u);
        const int imcuHeight = 8 * (c.components == 3 ? c.lumaV : 1);
        const uint64_t imcuRows = static_cast<uint64_t>((c.height + imcuHeight - 1) / imcuHeight);
        EXPECT_LE(takenAtReports.back() - takenBefore - planeBytes, buffer * 4 / imcuRows)
            << "the rows behind the output pass still count (" << imcuRows << " iMCU rows)";
        EXPECT_TRUE(std::is_sorted(takenAtReports.rbegin(), takenAtReports.rend()));
        EXPECT_EQ(MemoryTaken(TestBudget()), takenBefore + planeBytes) << "after the load only the planes count";
    }
    EXPECT_EQ(MemoryTaken(TestBudget()), takenBefore);
}

INSTANTIATE_TEST_SUITE_P(Files, JPEGMultiScanTest, testing::ValuesIn(kMultiScanCases),
                         CaseName<MultiScanCase>);

// The coefficient buffer counts against the run's memory budget to the byte, beside the
// planes: a gray progressive 1024 x 1024 file needs its 1 MiB plane and 2 MiB of coefficients
// (128 bytes for each of 128 x 128 blocks). A byte less and the load fails; exactly that much
// and the run goes on to save.
TEST(JPEGReader, CoefficientBufferCountsAgainstTheBudgetToTheByte)
{
    const int side = 1024;
    Bytes samples(static_cast<size_t>(side) * side);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = PatternValue(0, static_cast<int>(i % side), static_cast<int>(i / side));
    TempDir dir;
    WriteFileBytes(dir.Path("big.jpg"),
                   CompressWithLibjpeg(side, side, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, samples, 0, true));
    // The image, the coefficient blocks, and 31 bytes of room to put the first block row on
    // a 32-byte boundary (the library's aligned vector loads).
    const uint64_t needed = uint64_t{side} * side + uint64_t{side / 8} * (side / 8) * sizeof(JBLOCK) + 31;
    const std::string banner = REZOMAT_BANNER;
    for (const uint64_t budget : {needed - 1, needed}) {
        SCOPED_TRACE(budget);
        ChildLimits limits;
        limits.environment = {"REZOMAT_MEMORY_LIMIT=" + std::to_string(budget)};
        limits.seconds = 60;
        const BoundedRunResult result = RunRezomatBounded({"big.jpg", "out.raw", "/H16", "/V16"}, dir.path(), limits);
        if (budget < needed) {
            EXPECT_EQ(result.run.status, 0);
            EXPECT_EQ(result.run.err, banner + "Error: unable to load image 'big.jpg'\n");
            EXPECT_FALSE(FileExists(dir.Path("out.raw")));
        } else {
            EXPECT_EQ(result.run.status, 1) << result.run.err;
            EXPECT_EQ(ReadFileBytes(dir.Path("out.raw")).size(), 16u * 16u + 4u);
        }
    }
}

// A fatal error after the image was allocated (a progressive scan with a bad successive
// approximation, met while the library takes in the scans): the worker returns 0, silently,
// and leaves the image to its caller; the owner frees it.
TEST(JPEGReader, FatalErrorAfterAllocationLeavesTheImageToTheOwner)
{
    const Bytes samples(16 * 16 * 3, 128);
    Bytes file = CompressWithLibjpeg(16, 16, 3, JCS_RGB, JCS_YCbCr, samples, 0, true);
    const size_t scan = ScanStart(file);
    ASSERT_GT(scan, 0u);
    const size_t components = file[scan + 4];
    file[scan + 5 + 2 * components + 2] = 0x0F;   // Ah 0, Al 15: beyond 13
    {
        Bytes bytes = file;
        FILE* stream = OpenBytes(&bytes);
        ASSERT_NE(stream, nullptr);
        OwnedImage image;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ReadJPEGFile(TestJob(), stream, image.get(), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        fclose(stream);
        EXPECT_TRUE(image->allocated);
        EXPECT_FALSE(image->loaded);
    }
    const uint64_t takenBefore = MemoryTaken(TestBudget());
    Image image = {};
    EXPECT_FALSE(LoadBytes(file, &image));
    EXPECT_FALSE(image.allocated);
    EXPECT_EQ(image.plane0, nullptr);
    EXPECT_EQ(MemoryTaken(TestBudget()), takenBefore) << "the coefficient buffer was not given back";
}

// Both directions report each row's share of the height before the row, and nothing else.
TEST(JPEGProgress, EveryRowOfReadingAndWriting)
{
    for (const int32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_PALETTE}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        OwnedImage image(MakeImage(5, 3, kind, PatternValue));
        TempDir dir;
        const std::string path = dir.Path("rows.jpg");
        {
            ProgressLog progress;
            ASSERT_TRUE(SaveJPEG(TestJob(), path.c_str(), *image, JPEG_DEFAULT_QUALITY));
            EXPECT_EQ(progress.values(), (std::vector<int>{0, 33, 66}));
        }
        OwnedImage loaded;
        ProgressLog progress;
        ASSERT_TRUE(LoadJPEG(TestJob(), path.c_str(), loaded.get()));
        EXPECT_EQ(progress.values(), (std::vector<int>{0, 33, 66}));
    }
}

// Quality is 0 to 100; anything else is refused before a file exists.
TEST(JPEGWriter, QualityOutsideZeroToHundredIsRefusedWithoutAFile)
{
    struct Case {
        int quality;
        bool saves;
    };
    const Case cases[] = {{-1, false}, {0, true}, {100, true}, {101, false}, {-100000, false}};
    OwnedImage image(MakeImage(9, 5, IMAGE_RGB, PatternValue));
    TempDir dir;
    size_t sizes[2] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality);
        const std::string path = dir.Path("q" + std::to_string(c.quality) + ".jpg");
        EXPECT_EQ(SaveJPEG(TestJob(), path.c_str(), *image, c.quality) != 0, c.saves);
        EXPECT_EQ(FileExists(path), c.saves);
        if (c.saves) sizes[c.quality == 100] = ReadFileBytes(path).size();
    }
    EXPECT_LT(sizes[0], sizes[1]);   // the quality reaches the library
}

// The format table writes quality 75 for both extensions, in any case.
TEST(JPEGFormatTable, SavesAtQuality75UnderJpgAndJif)
{
    OwnedImage image(MakeImage(9, 5, IMAGE_RGB, PatternValue));
    TempDir dir;
    const std::string reference = dir.Path("reference");
    ASSERT_TRUE(SaveJPEG(TestJob(), reference.c_str(), *image, 75));
    const Bytes want = ReadFileBytes(reference);
    for (const char* name : {"photo.jpg", "PHOTO.JPG", "picture.jif", "Picture.Jif"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        ASSERT_TRUE(SaveImage(TestJob(), path.c_str(), *image));
        EXPECT_EQ(ReadFileBytes(path), want);
        OwnedImage loaded;
        ASSERT_TRUE(LoadImage(TestJob(), path.c_str(), loaded.get(), 0, 0));
        EXPECT_EQ(loaded->kind, IMAGE_RGB);
    }
}

// Images the writer refuses before it creates a file: not loaded, or a side beyond what
// libjpeg takes (65500). A side of exactly 65500 is written.
TEST(JPEGWriter, RefusesImagesLibjpegCannotTakeWithoutAFile)
{
    OwnedImage unloaded(MakeImage(3, 2, IMAGE_RGB, PatternValue));
    unloaded->loaded = 0;
    OwnedImage wide(MakeImage(65501, 1, IMAGE_GRAY, PatternValue));
    OwnedImage high(MakeImage(1, 65501, IMAGE_RGB, PatternValue));
    OwnedImage widest(MakeImage(65500, 1, IMAGE_GRAY, PatternValue));
    struct Case {
        const char* name;
        const Image* image;
        bool saves;
    };
    const Case cases[] = {
        {"unloaded", unloaded.get(), false},
        {"width_65501", wide.get(), false},
        {"height_65501", high.get(), false},
        {"width_65500", widest.get(), true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(std::string(c.name) + ".jpg");
        EXPECT_EQ(SaveJPEG(TestJob(), path.c_str(), *c.image, JPEG_DEFAULT_QUALITY) != 0, c.saves);
        EXPECT_EQ(FileExists(path), c.saves);
        if (c.saves) {
            OwnedImage loaded;
            ASSERT_TRUE(LoadJPEG(TestJob(), path.c_str(), loaded.get()));
            EXPECT_EQ(loaded->width, 65500);
        }
    }
}

#ifndef _WIN32   // a file size limit for a child process; the full device

// A write that fails inside the library is reported, and the file that was there keeps its
// contents; no temporary file is left.
TEST(JPEGWriter, FailedWriteIsReportedAndKeepsTheOldFile)
{
    OwnedImage image(MakeImage(300, 200, IMAGE_RGB, PatternValue));
    TempDir dir;
    const std::string path = dir.Path("keep.jpg");
    const Bytes old = {'o', 'l', 'd'};
    WriteFileBytes(path, old);
    EXPECT_EQ(SaveWithFileSizeLimit(4096, [&] { return SaveJPEG(TestJob(), path.c_str(), *image, 90); }), 0);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({"keep.jpg"}));
    if (FileExists("/dev/full")) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SaveJPEG(TestJob(), "/dev/full", *image, 90));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    ASSERT_TRUE(SaveJPEG(TestJob(), path.c_str(), *image, 90));   // the error record is set up afresh
    OwnedImage loaded;
    EXPECT_TRUE(LoadJPEG(TestJob(), path.c_str(), loaded.get()));
}

#endif

}  // namespace
