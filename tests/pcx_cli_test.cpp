// labels: cli
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcx_fixtures.h"
#include "test_support.h"

namespace {

// A PCX file of width x height pixels with the header our writer makes.
Bytes PcxFile(int width, int height, int paletteInfo, const Bytes& rows, const Bytes& palette)
{
    PcxFields fields = Fields(width, height, (width + 3) / 4 * 4);
    fields.paletteInfo = static_cast<uint16_t>(paletteInfo);
    return ::PcxFile(fields, rows, palette);
}

// The palette that 256 colours from a single-colour image of key 0x132, (0x12, 0x34, 0x56),
// give: the colour's bin top at 0, then for each index i the bin whose key is i, at its top.
Bytes SingleColourPalette()
{
    Bytes palette = {0x1F, 0x37, 0x5F};
    for (int i = 1; i < 256; i++) {
        const int green = i & 0xF8;
        const int blue = (i & 7) * 32;
        palette.push_back(0);
        palette.push_back(static_cast<uint8_t>(green ? green | 0x07 : 0));
        palette.push_back(static_cast<uint8_t>(blue ? blue | 0x1F : 0));
    }
    return palette;
}

// RAW: the planes, then width and height as little-endian 16-bit words.
Bytes RawFile(const std::vector<Bytes>& planes, int width, int height)
{
    Bytes file;
    for (const Bytes& plane : planes) PutBytes(&file, plane);
    PutLE16(&file, static_cast<uint32_t>(width));
    PutLE16(&file, static_cast<uint32_t>(height));
    return file;
}

struct CliCase {
    const char* name;
    const char* inputName;
    Bytes input;
    std::vector<std::string> options;
    const char* outputName;
    Bytes output;
};

void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

const CliCase kCliCases[] = {
    // A constant 6 x 4 colour image halved with the aspect kept: 3 x 2 pixels of index 0 and
    // a pad byte, each row one run of 4.
    {"rgb_raw_to_pcx_halved",
     "in.raw",
     RawFile({Bytes(24, 0x12), Bytes(24, 0x34), Bytes(24, 0x56)}, 6, 4),
     {"/H3", "/A"},
     "small.pcx",
     PcxFile(3, 2, 1, {196, 0, 196, 0}, SingleColourPalette())},
    // Indices {0, 1, 2} and {3, 3, 1}, written through the palette as three planes.
    {"pcx_to_raw",
     "in.pcx",
     PcxFile(3, 2, 1, {0, 1, 194, 2, 194, 3, 194, 1}, TestPalette()),
     {},
     "out.raw",
     RawFile({{1, 4, 7, 10, 10, 4},
              {255, 254, 253, 252, 252, 254},
              {0x5A, 0x5B, 0x58, 0x59, 0x59, 0x5B}},
             3, 2)},
    // A gray RAW file (too short for colour) keeps its levels as indices over the ramp.
    {"gray_raw_to_pcx",
     "gray.raw",
     RawFile({{1, 1, 1, 2, 200, 3, 3, 3, 3, 3, 255, 0, 0, 0, 192}}, 5, 3),
     {},
     "gray.pcx",
     PcxFile(5, 3, 2, {195, 1, 2, 196, 200, 200, 3, 193, 255, 195, 0, 196, 192},
             RampPalette())},
};

class PcxCli : public testing::TestWithParam<CliCase> {};

TEST_P(PcxCli, ConvertsEndToEnd)
{
    const CliCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.Path(c.inputName), c.input);
    std::vector<std::string> args = {c.inputName, c.outputName};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunRezomat(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, REZOMAT_BANNER);
    const std::string done = std::string("Done ") + c.outputName + "\n";
    ASSERT_GE(run.out.size(), done.size());
    EXPECT_EQ(run.out.substr(run.out.size() - done.size()), done);
    EXPECT_EQ(ReadFileBytes(dir.Path(c.outputName)), c.output);
}

INSTANTIATE_TEST_SUITE_P(Files, PcxCli, testing::ValuesIn(kCliCases),
                         [](const testing::TestParamInfo<CliCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(PcxCliErrors, FileWithoutPaletteMarkerDoesNotLoad)
{
    TempDir dir;
    Bytes file = PcxFile(3, 2, 1, {0, 1, 194, 2, 194, 3, 194, 1}, TestPalette());
    file.push_back(0);   // the marker is no longer 769 bytes from the end
    WriteFileBytes(dir.Path("bad.pcx"), file);
    const RunResult run = RunRezomat({"bad.pcx", "out.raw"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) + "Error: unable to load image 'bad.pcx'\n");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"bad.pcx"});
}

// 65533 columns do not fit the header's bytes-per-line field: nothing is written, and an
// existing file of that name keeps its contents.
TEST(PcxCliErrors, ImageTooWideIsNotSaved)
{
    TempDir dir;
    WriteFileBytes(dir.Path("wide.raw"),
                   RawFile({Bytes(65533, 7), Bytes(65533, 8), Bytes(65533, 9)}, 65533, 1));
    const Bytes previous = {1, 2, 3};
    WriteFileBytes(dir.Path("out.pcx"), previous);
    const RunResult run = RunRezomat({"wide.raw", "out.pcx"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string(REZOMAT_BANNER) + "Error: unable to save image 'out.pcx'\n");
    EXPECT_EQ(ReadFileBytes(dir.Path("out.pcx")), previous);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"out.pcx", "wide.raw"}));
}

}  // namespace
