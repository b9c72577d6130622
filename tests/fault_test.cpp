// labels: slow;formats
// Every reader on damaged input: a valid small file of each format, cut at every length and
// with single bytes changed, loads or fails cleanly. The sanitizer build turns any read past a
// buffer, leak or undefined operation into a failure.
#include <gtest/gtest.h>

#include <string>

#include "format_table.h"
#include "test_support.h"

struct SweepFormat {
    const char* name;
    int32_t kind;   // the kind of image written, so both BMP writers are covered
};

const SweepFormat kSweepFormats[] = {
    {"rgb.bmp", IMAGE_RGB}, {"gray.bmp", IMAGE_GRAY}, {"rgb.pcx", IMAGE_RGB},
    {"rgb.tga", IMAGE_RGB}, {"rgb.tif", IMAGE_RGB},   {"rgb.jpg", IMAGE_RGB},
    {"gray.jpg", IMAGE_GRAY}, {"rgb.raw", IMAGE_RGB}, {"gray.raw", IMAGE_GRAY},
};

class Sweep : public testing::TestWithParam<SweepFormat> {
protected:
    // Loads bytes saved under the format's name; the record must hold nothing on failure.
    void LoadCleanly(const TempDir& dir, const Bytes& bytes, const std::string& what)
    {
        const std::string path = dir.Path(std::string("cut.") + ExtensionOf(GetParam().name));
        WriteFileBytes(path, bytes);
        Image image = {};
        const int ok = LoadImage(path.c_str(), &image, 0, 0);
        if (ok) {
            EXPECT_TRUE(image.loaded) << what;
            EXPECT_GT(image.width, 0) << what;
            EXPECT_GT(image.height, 0) << what;
        } else {
            EXPECT_EQ(image.allocated, 0) << what;
            EXPECT_EQ(image.plane0, nullptr) << what;
        }
        FreeImage(&image);
    }

    static std::string ExtensionOf(const char* name)
    {
        const std::string text(name);
        return text.substr(text.rfind('.') + 1);
    }
};

TEST_P(Sweep, EveryCutAndEveryChangedByte)
{
    const SweepFormat& format = GetParam();
    TempDir dir;
    Image image = MakeImage(5, 3, format.kind, PatternValue);
    const std::string path = dir.Path(format.name);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SaveImage(path.c_str(), image));
    FreeImage(&image);
    const Bytes valid = ReadFileBytes(path);
    ASSERT_FALSE(valid.empty());

    for (size_t length = 0; length < valid.size(); length++)
        LoadCleanly(dir, Bytes(valid.begin(), valid.begin() + static_cast<long>(length)),
                    "cut at " + std::to_string(length));
    for (size_t at = 0; at < valid.size(); at++) {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(valid[at] ^ 0x80)}) {
            Bytes changed = valid;
            changed[at] = value;
            LoadCleanly(dir, changed, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
    }
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Formats, Sweep, testing::ValuesIn(kSweepFormats),
                         [](const testing::TestParamInfo<SweepFormat>& row) {
                             std::string name = row.param.name;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });
