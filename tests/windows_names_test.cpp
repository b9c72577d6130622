// labels: unit
// platforms: windows
// How the Windows build hands names to the system and shows them: the \\?\ form of long full
// paths (what the file API is given for each name), names in a code page without best-fit
// look-alikes, and the extension of the name the system creates. Wine takes paths of any
// length, so the conversion itself is checked here, name by name.
#include "windows_first.h"   // first: before jpeglib.h

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "formats/format_table.h"
#include "platform/windows_text.h"
#include "test_support.h"

namespace {

// ---- The names the API is given -------------------------------------------------------------

// Folder names of 100 characters: three of them make a full path past the limit of 260
// (MAX_PATH, the terminator included), and each stays within a file system's 255.
const std::wstring F1(100, L'a'), F2(100, L'b'), F3(100, L'c');
const std::wstring LONG_DIR = F1 + L"\\" + F2 + L"\\" + F3;   // 302 characters
const std::wstring LONG_DIR_SLASHES = F1 + L"/" + F2 + L"/" + F3;

// C:\aaa...\name.bmp with exactly `units` characters (at least 12).
std::wstring DrivePathOfLength(size_t units)
{
    const std::wstring name = L"\\name.bmp";
    const size_t folder = units - 3 - name.size();
    std::wstring path = L"C:\\" + std::wstring(folder < 100 ? folder : 100, L'd');
    if (folder > 100) path += L"\\" + std::wstring(folder - 101, L'e');
    return path + name;
}

enum Base {
    ABSOLUTE_NAME,   // expected as it stands
    RELATIVE_SHORT,  // given relative to the current directory; expected as it stands
    RELATIVE_LONG,   // given relative to the current directory; expected after "\\?\" + that directory + "\"
};

struct ApiPathCase {
    const char* name;
    Base base;
    std::wstring given;
    std::wstring expected;
};

const ApiPathCase kApiPathCases[] = {
    // Names within the limit go as they are: the system cleans them up itself.
    {"short_drive_path", ABSOLUTE_NAME, L"C:\\photos\\out.bmp", L"C:\\photos\\out.bmp"},
    {"short_with_slashes_and_dots", ABSOLUTE_NAME, L"C:/photos/./x/../out.bmp", L"C:/photos/./x/../out.bmp"},
    {"short_trailing_dot", ABSOLUTE_NAME, L"C:\\photos\\dot.jpg.", L"C:\\photos\\dot.jpg."},
    {"short_unc", ABSOLUTE_NAME, L"\\\\server\\share\\out.bmp", L"\\\\server\\share\\out.bmp"},
    {"short_relative", RELATIVE_SHORT, L"sub\\..\\out.bmp", L"sub\\..\\out.bmp"},
    {"259_characters", ABSOLUTE_NAME, DrivePathOfLength(259), DrivePathOfLength(259)},
    // At the limit and past it: the full path in the \\?\ form.
    {"260_characters", ABSOLUTE_NAME, DrivePathOfLength(260), L"\\\\?\\" + DrivePathOfLength(260)},
    {"long_drive_path", ABSOLUTE_NAME, L"C:\\" + LONG_DIR + L"\\out.bmp", L"\\\\?\\C:\\" + LONG_DIR + L"\\out.bmp"},
    {"long_with_slashes", ABSOLUTE_NAME, L"C:/" + LONG_DIR_SLASHES + L"/out.bmp",
     L"\\\\?\\C:\\" + LONG_DIR + L"\\out.bmp"},
    {"long_with_dot_folders", ABSOLUTE_NAME, L"C:\\" + LONG_DIR + L"\\.\\x\\..\\out.bmp",
     L"\\\\?\\C:\\" + LONG_DIR + L"\\out.bmp"},
    {"long_trailing_dot", ABSOLUTE_NAME, L"C:\\" + LONG_DIR + L"\\dot.jpg.", L"\\\\?\\C:\\" + LONG_DIR + L"\\dot.jpg"},
    {"long_trailing_space", ABSOLUTE_NAME, L"C:\\" + LONG_DIR + L"\\sp.bmp ", L"\\\\?\\C:\\" + LONG_DIR + L"\\sp.bmp"},
    {"long_unc", ABSOLUTE_NAME, L"\\\\server\\share\\" + LONG_DIR + L"\\out.bmp",
     L"\\\\?\\UNC\\server\\share\\" + LONG_DIR + L"\\out.bmp"},
    {"long_unc_slashes", ABSOLUTE_NAME, L"//server/share/" + LONG_DIR_SLASHES + L"/out.bmp",
     L"\\\\?\\UNC\\server\\share\\" + LONG_DIR + L"\\out.bmp"},
    {"long_relative", RELATIVE_LONG, LONG_DIR + L"\\out.bmp", LONG_DIR + L"\\out.bmp"},
    {"long_relative_with_dots", RELATIVE_LONG, L"x\\..\\" + LONG_DIR_SLASHES + L"/./out.bmp", LONG_DIR + L"\\out.bmp"},
    // Already in the \\?\ form, or the device namespace: as they stand, cleaned up or not.
    {"verbatim", ABSOLUTE_NAME, L"\\\\?\\C:\\" + LONG_DIR + L"\\..\\out.bmp.", L"\\\\?\\C:\\" + LONG_DIR + L"\\..\\out.bmp."},
    {"verbatim_unc", ABSOLUTE_NAME, L"\\\\?\\UNC\\server\\share\\" + LONG_DIR, L"\\\\?\\UNC\\server\\share\\" + LONG_DIR},
    {"named_pipe", ABSOLUTE_NAME, L"\\\\.\\pipe\\rezomat", L"\\\\.\\pipe\\rezomat"},
    {"long_device_namespace", ABSOLUTE_NAME, L"\\\\.\\pipe\\" + LONG_DIR, L"\\\\.\\pipe\\" + LONG_DIR},
    // Devices.
    {"nul", ABSOLUTE_NAME, L"NUL", L"NUL"},
    {"con", ABSOLUTE_NAME, L"CON", L"CON"},
    {"com1", ABSOLUTE_NAME, L"COM1", L"COM1"},
    {"empty", ABSOLUTE_NAME, L"", L""},
};

void PrintTo(const ApiPathCase& row, std::ostream* os) { *os << row.name; }

class ApiPathNames : public testing::TestWithParam<ApiPathCase> {};

// Runs in a directory of its own, so relative names have a known full path.
TEST_P(ApiPathNames, AreWhatTheApiIsGiven)
{
    const ApiPathCase& c = GetParam();
    TempDir dir;
    const std::wstring directory = Widen(dir.path());
    ASSERT_EQ(directory.substr(1, 2), L":\\") << dir.path();   // a drive path
    wchar_t previous[32768];
    const DWORD previousUnits = GetCurrentDirectoryW(32768, previous);
    ASSERT_GT(previousUnits, 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(directory.c_str()));
    wchar_t* path = ApiPath(c.given.c_str());
    SetCurrentDirectoryW(previous);
    ASSERT_NE(path, nullptr);
    const std::wstring got = path;
    free(path);

    const std::wstring expected = c.base == RELATIVE_LONG ? L"\\\\?\\" + directory + L"\\" + c.expected : c.expected;
    EXPECT_EQ(Narrow(got), Narrow(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, ApiPathNames, testing::ValuesIn(kApiPathCases), RowName<ApiPathCase>);

// The UTF-8 entry: the same conversion, and non-ASCII names count in UTF-16 units.
TEST(ApiPathNames, Utf8NamesConvertToo)
{
    const std::string folder = "\xC3\xBC" + std::string(99, 'u');   // ü and 99 u: 100 units, 101 bytes
    const std::string given = "C:\\" + folder + "\\" + folder + "\\" + folder + "\\out.bmp";
    wchar_t* path = ApiPathFromUtf8(given.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(Narrow(path), "\\\\?\\" + given);
    free(path);
    const std::string fits = "C:\\" + folder + "\\" + folder + "\\x.bmp";   // 213 units
    path = ApiPathFromUtf8(fits.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(Narrow(path), fits);
    free(path);
}

// ---- Names in a code page -------------------------------------------------------------------

struct NarrowCase {
    const char* name;
    UINT codePage;
    std::wstring text;
    std::string expected;
};

const NarrowCase kNarrowCases[] = {
    // A character the code page lacks is '?', never a look-alike (best fit: φ -> f, ł -> l).
    {"western_lacks_phi_and_l_stroke", 1252, L"out-\x03C6\x0142\x00FC.bmp", "out-??\xFC.bmp"},
    {"western_lacks_cjk", 1252, L"\x753B\x50CF.bmp", "??.bmp"},
    {"dos_has_phi_lacks_l_stroke", 437, L"out-\x03C6\x0142.bmp", "out-\xED?.bmp"},
    {"central_european_has_l_stroke", 1250, L"out-\x03C6\x0142.bmp", "out-?\xB3.bmp"},
    // UTF-8 and UTF-7 take no flags: every character stays.
    {"utf8", CP_UTF8, L"out-\x03C6\x0142.bmp", "out-\xCF\x86\xC5\x82.bmp"},
    {"utf7", CP_UTF7, L"a+b", "a+-b"},
    // The symbol code page (its characters at U+F020 to U+F0FF) refuses the no-best-fit flag:
    // converted without it.
    {"symbol", 42, L"\xF061\xF062", "ab"},
};

void PrintTo(const NarrowCase& row, std::ostream* os) { *os << row.name; }

class NarrowNames : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowNames, LackingCharactersBecomeQuestionMarks)
{
    const NarrowCase& c = GetParam();
    char* narrow = NarrowFromWide(c.text.c_str(), c.codePage);
    ASSERT_NE(narrow, nullptr) << "error " << GetLastError();
    EXPECT_EQ(std::string(narrow), c.expected);
    free(narrow);
}

INSTANTIATE_TEST_SUITE_P(CodePages, NarrowNames, testing::ValuesIn(kNarrowCases), RowName<NarrowCase>);

// ---- The extension of the name the system creates ---------------------------------------------

TEST(WindowsExtension, IsTheExtensionOfTheNameTheSystemCreates)
{
    struct Case { const char* name; const char* extension; };
    const Case cases[] = {
        {"dot.jpg.", "JPG"},      {"sp.bmp ", "BMP"},        {"mixed.tga. . ", "TGA"},
        {"dir\\out.pcx...", "PCX"}, {"name.", ""},           {"name. ", ""},
        {"...", ""},              {" ", ""},                 {"a.b.", "B"},
        {"dot.jpg.x", "X"},       {"inner .bmp", "BMP"},
        // The \\?\ form is taken as it stands: the dot stays, and so no extension.
        {"\\\\?\\C:\\dir\\dot.jpg.", ""}, {"\\\\?\\C:\\dir\\dot.jpg", "JPG"},
    };
    for (const Case& c : cases) {
        char extension[FORMAT_EXTENSION_BYTES];
        FileExtension(c.name, extension);
        EXPECT_EQ(std::string(extension), c.extension) << c.name;
    }
}

}  // namespace
