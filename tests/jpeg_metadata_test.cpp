// labels: cli;formats
// A JPEG photo resized into a JPEG file keeps its EXIF block and ICC profile byte for byte,
// and everything else in the file (the pixels, every other marker) is what the same run makes
// of the picture without them. The markers are put into the input and read back out of the
// output here, by a marker walker of the test's own, not by the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "rezomat.h"
#include "jpeg_markers.h"
#include "test_support.h"

namespace {

uint8_t Photo(int plane, int x, int y)
{
    return static_cast<uint8_t>((x * (plane + 2) + y * (4 - plane)) % 256);
}

// plain.jpg in the folder: the photo-like picture of the size, as our writer makes it.
bool WritePlainJPEG(const TempDir& dir, int32_t width, int32_t height)
{
    OwnedImage picture(MakeImage(width, height, IMAGE_RGB, Photo));
    return SaveImage(TestJob(), dir.Path("plain.jpg").c_str(), *picture) != 0;
}

struct CarryCase {
    const char* name;
    std::vector<Bytes> segments;   // put into the input after its JFIF header
    Bytes exif;                    // what the output must carry (empty: none)
    Bytes profile;
    const char* warning;           // on standard error after the banner, or ""
};

void PrintTo(const CarryCase& row, std::ostream* os) { *os << row.name; }

Bytes Payload(const char* text, const Bytes& more)
{
    Bytes payload;
    PutText(&payload, text);
    PutBytes(&payload, more);
    return payload;
}

std::vector<CarryCase> CarryCases()
{
    const Bytes exif = ExifBlock(6);
    const Bytes small = Profile(3000);
    const Bytes large = Profile(70000);   // more than one marker holds
    const Bytes xmp = Payload("http://ns.adobe.com/xap/1.0/", Bytes(40, 'x'));
    std::vector<Bytes> both = {MarkerBytes(APP1, exif)};
    for (const Bytes& piece : ProfilePieces(small, {1000, 1000, 1000}, {0, 1, 2}, 3)) both.push_back(piece);
    return {
        {"exif_only", {MarkerBytes(APP1, exif)}, exif, {}, ""},
        {"profile_in_one_piece", ProfilePieces(small, {3000}, {0}, 1), {}, small, ""},
        {"exif_and_profile_in_three_pieces", both, exif, small, ""},
        {"profile_past_one_marker", ProfilePieces(large, {60000, 10000}, {0, 1}, 2), {}, large, ""},
        {"xmp_is_not_exif", {MarkerBytes(APP1, xmp), MarkerBytes(APP1, exif)}, exif, {}, ""},
        {"pieces_out_of_order", ProfilePieces(small, {1000, 1000, 1000}, {1, 0, 2}, 3), {}, {},
         "ICC profile ignored: its pieces are out of order\n"},
        {"piece_missing", ProfilePieces(small, {1000, 1000, 1000}, {0, 1}, 3), {}, {},
         "ICC profile ignored: pieces of it are missing\n"},
    };
}

class JpegMetadataRun : public testing::TestWithParam<CarryCase> {};

// Into a new JPEG file and in place: the output carries what the input did, and without its
// APP1 and APP2 segments it is the file the same run makes of the input without them.
TEST_P(JpegMetadataRun, CarriesExifAndProfileAndNothingElseChanges)
{
    const CarryCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(WritePlainJPEG(dir, 96, 64));
    const Bytes plain = ReadFileBytes(dir.Path("plain.jpg"));
    const Bytes input = WithSegments(plain, c.segments);
    WriteFileBytes(dir.Path("photo.jpg"), input);
    WriteFileBytes(dir.Path("inplace.jpg"), input);

    const RunResult bare = RunRezomat({"plain.jpg", "bare.jpg", "/H48", "/A"}, dir.path());
    ASSERT_EQ(bare.status, 1);
    const RunResult run = RunRezomat({"photo.jpg", "small.jpg", "/H48", "/A"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) + c.warning);
    const RunResult inPlace = RunRezomat({"inplace.jpg", "/H48", "/A"}, dir.path());
    EXPECT_EQ(inPlace.status, 1);

    for (const char* name : {"small.jpg", "inplace.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes out = ReadFileBytes(dir.Path(name));
        EXPECT_EQ(ExifOf(out), c.exif);
        EXPECT_EQ(ProfileOf(out), c.profile);
        EXPECT_EQ(WithoutMetadata(out), ReadFileBytes(dir.Path("bare.jpg")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegMetadataRun, testing::ValuesIn(CarryCases()), RowName<CarryCase>);

// Other output formats are written as before: the same bytes as from the bare input.
TEST(JpegMetadata, OnlyJPEGOutputsCarryIt)
{
    TempDir dir;
    ASSERT_TRUE(WritePlainJPEG(dir, 40, 30));
    const Bytes exif = ExifBlock(3);
    WriteFileBytes(dir.Path("photo.jpg"),
                   WithSegments(ReadFileBytes(dir.Path("plain.jpg")),
                                {MarkerBytes(APP1, exif), ProfilePieces(Profile(500), {500}, {0}, 1)[0]}));
    for (const char* output : {"o.bmp", "o.tif", "o.tga", "o.pcx", "o.raw"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(RunRezomat({"photo.jpg", std::string("m") + output, "/H20"}, dir.path()).status, 1);
        ASSERT_EQ(RunRezomat({"plain.jpg", std::string("p") + output, "/H20"}, dir.path()).status, 1);
        EXPECT_EQ(ReadFileBytes(dir.Path(std::string("m") + output)), ReadFileBytes(dir.Path(std::string("p") + output)));
    }
}

// Data that ends inside a metadata segment fails the load, as any cut header does. A segment
// whose length is below its own two bytes is passed over as the JPEG library passes over the
// segments it skips: with its warning, and nothing carried.
TEST(JpegMetadata, CutOrBadSegments)
{
    TempDir dir;
    ASSERT_TRUE(WritePlainJPEG(dir, 16, 16));
    const Bytes withExif = WithSegments(ReadFileBytes(dir.Path("plain.jpg")), {MarkerBytes(APP1, ExifBlock(1))});
    const size_t exifStart = SOI_BYTES + 2 + (size_t{withExif[4]} << 8 | withExif[5]);
    Bytes badLength = withExif;
    badLength[exifStart + 2] = 0;
    badLength[exifStart + 3] = 1;
    const struct {
        const char* name;
        Bytes file;
        int status;
        const char* message;   // found on standard error
    } cases[] = {
        {"cut_in_exif", Bytes(withExif.begin(), withExif.begin() + static_cast<long>(exifStart + 12)), 0,
         "Error: unable to load image 'bad.jpg'\n"},
        {"cut_in_length", Bytes(withExif.begin(), withExif.begin() + static_cast<long>(exifStart + 3)), 0,
         "Error: unable to load image 'bad.jpg'\n"},
        {"length_below_two", badLength, 1, "Corrupt JPEG data: 32 extraneous bytes before marker 0xdb\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.Path("bad.jpg"), c.file);
        for (const char* output : {"out.jpg", "out.bmp"}) {   // keeping metadata or not
            const RunResult run = RunRezomat({"bad.jpg", output, "/H8"}, dir.path());
            EXPECT_EQ(run.status, c.status) << output;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(FileExists(dir.Path(output)), c.status == 1);
        }
        if (c.status == 1) {
            EXPECT_EQ(ExifOf(ReadFileBytes(dir.Path("out.jpg"))), Bytes());
        }
        remove(dir.Path("out.jpg").c_str());
        remove(dir.Path("out.bmp").c_str());
    }
}

// The library: rz_load keeps the metadata with the image, rz_resize passes it on, rz_save
// writes it: the file the program writes. A profile the memory limit cannot hold fails the
// load as a memory failure, never a picture without it.
TEST(JpegMetadata, TheLibraryCarriesItThroughLoadResizeAndSave)
{
    TempDir dir;
    ASSERT_TRUE(WritePlainJPEG(dir, 96, 64));
    const Bytes profile = Profile(200000);
    WriteFileBytes(dir.Path("photo.jpg"),
                   WithSegments(ReadFileBytes(dir.Path("plain.jpg")),
                                ProfilePieces(profile, {65000, 65000, 65000, 5000}, {0, 1, 2, 3}, 4)));
    ASSERT_EQ(RunRezomat({"photo.jpg", "program.jpg", "/H48", "/V32"}, dir.path()).status, 1);

    rz_context* context = rz_context_new();
    rz_image* loaded = rz_load(context, dir.Path("photo.jpg").c_str(), 0, 0);
    ASSERT_NE(loaded, nullptr);
    rz_image* small = rz_resize(context, loaded, 48, 32);
    ASSERT_NE(small, nullptr);
    rz_image_free(loaded);
    ASSERT_EQ(rz_save(context, small, dir.Path("library.jpg").c_str()), 1);
    rz_image_free(small);
    EXPECT_EQ(ReadFileBytes(dir.Path("library.jpg")), ReadFileBytes(dir.Path("program.jpg")));
    EXPECT_EQ(ProfileOf(ReadFileBytes(dir.Path("library.jpg"))), profile);

    // The planes take 96 x 64 x 3 bytes; the profile does not fit beside them.
    rz_set_memory_limit(context, 96 * 64 * 3 + 100000);
    EXPECT_EQ(rz_load(context, dir.Path("photo.jpg").c_str(), 0, 0), nullptr);
    EXPECT_EQ(rz_error_code(context), RZ_ERROR_MEMORY);
    rz_context_free(context);
}

}  // namespace
