// labels: unit
// The test support's own promises that the other tests build on, on every platform: arguments
// quoted for a Windows command line come back as given, temporary directories go with
// everything in them, and files and listings carry UTF-8 names.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct QuoteCase {
    const char* name;
    std::string argument;
    std::string quoted;   // as it stands on the command line
};

const QuoteCase kQuoteCases[] = {
    {"plain", "in.bmp", "in.bmp"},
    {"empty", "", "\"\""},
    {"space", "my file.bmp", "\"my file.bmp\""},
    {"tab", "a\tb", "\"a\tb\""},
    {"quotes", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"lone_quote", "\"", "\"\\\"\""},
    // Backslashes are literal unless a quote follows them.
    {"backslashes_unquoted", "C:\\dir\\in.bmp", "C:\\dir\\in.bmp"},
    {"backslashes_in_quotes", "C:\\my dir\\in.bmp", "\"C:\\my dir\\in.bmp\""},
    {"trailing_backslash", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"trailing_backslashes", "a b\\\\", "\"a b\\\\\\\\\""},
    {"backslash_before_quote", "a\\\"b", "\"a\\\\\\\"b\""},
    {"two_backslashes_before_quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    {"unicode", "b\xC3\xAFld \xE7\x94\xBB.bmp", "\"b\xC3\xAFld \xE7\x94\xBB.bmp\""},
};

void PrintTo(const QuoteCase& row, std::ostream* os) { *os << row.name; }

// Reads one argument back by the Microsoft C runtime's rules: 2n backslashes before a quote
// are n backslashes and the quote opens or closes quoting, 2n + 1 are n and a literal quote;
// other backslashes are literal; outside quotes a space or a tab ends the argument.
std::vector<std::string> ParseCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
        if (at == line.size()) return args;
        std::string arg;
        bool quoted = false;
        for (;;) {
            size_t backslashes = 0;
            for (; at < line.size() && line[at] == '\\'; at++) backslashes++;
            if (at < line.size() && line[at] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) arg += '"';
                else quoted = !quoted;
                at++;
                continue;
            }
            arg.append(backslashes, '\\');
            if (at == line.size() || (!quoted && (line[at] == ' ' || line[at] == '\t'))) break;
            arg += line[at++];
        }
        args.push_back(arg);
    }
}

class WindowsQuoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsQuoting, QuotesWhatTheRulesNeed)
{
    EXPECT_EQ(QuoteWindowsArgument(GetParam().argument), GetParam().quoted);
}

// Every argument, between others, is read back as itself.
TEST_P(WindowsQuoting, ReadsBackAsGiven)
{
    const std::string line = "first " + QuoteWindowsArgument(GetParam().argument) + " last";
    EXPECT_EQ(ParseCommandLine(line), std::vector<std::string>({"first", GetParam().argument, "last"}));
}

INSTANTIATE_TEST_SUITE_P(Arguments, WindowsQuoting, testing::ValuesIn(kQuoteCases), RowName<QuoteCase>);

// The reference quotient of the resampling tests, where the dividend passes 64 bits and where
// it does not.
TEST(ScaledQuotient, ExactPast64Bits)
{
    EXPECT_EQ(ScaledQuotient(2147483647, 2147483647, 2147483647), 549755813632u);
    EXPECT_EQ(ScaledQuotient(1u << 30, 1u << 30, 1u << 29), 549755813888u);
    EXPECT_EQ(ScaledQuotient(1000000007, 2147483646, 20971520), 26214400159086u);
    EXPECT_EQ(ScaledQuotient(20971519, 2147483647, 20971520), 549755787417u);
    EXPECT_EQ(ScaledQuotient(3, 5, 7), 548u);
    EXPECT_EQ(ScaledQuotient(0, 2147483647, 1), 0u);
}

TEST(TempDir, GoesWithReadOnlyFilesAndDirectoriesInIt)
{
    namespace fs = std::filesystem;
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        ASSERT_TRUE(fs::create_directories(fs::u8path(dir.Path("locked/inner"))));
        WriteFileBytes(dir.Path("locked/inner/file"), {1, 2, 3});
        WriteFileBytes(dir.Path("read-only"), {4});
        const fs::perms writes = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        for (const char* name : {"locked/inner/file", "read-only", "locked/inner", "locked"})
            fs::permissions(fs::u8path(dir.Path(name)), writes, fs::perm_options::remove);
        EXPECT_EQ(ListDir(path), std::vector<std::string>({"locked", "read-only"}));
    }
    EXPECT_FALSE(FileExists(path));
}

TEST(TempDir, EachIsNewAndEmpty)
{
    TempDir first, second;
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(FileExists(first.path()));
    EXPECT_TRUE(ListDir(first.path()).empty());
}

// Files made and read by UTF-8 name, and listed under exactly that name.
TEST(Files, UnicodeNamesRoundTrip)
{
    TempDir dir;
    const std::string name = "b\xC3\xAFld-\xE7\x94\xBB\xE5\x83\x8F.bmp";   // bïld-画像.bmp
    WriteFileBytes(dir.Path(name), {7, 8, 9});
    EXPECT_TRUE(FileExists(dir.Path(name)));
    EXPECT_EQ(ReadFileBytes(dir.Path(name)), Bytes({7, 8, 9}));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>({name}));
    EXPECT_FALSE(FileExists(dir.Path("bild.bmp")));
}

TEST(Streams, BytesReadBackAndScratchFilesGiveWhatWasWritten)
{
    Bytes bytes = {0, 10, 13, 26, 255};   // line ends and the old end-of-file mark stay bytes
    FILE* in = OpenBytes(&bytes);
    ASSERT_NE(in, nullptr);
    Bytes read;
    for (int c; (c = fgetc(in)) != EOF;) read.push_back(static_cast<uint8_t>(c));
    fclose(in);
    EXPECT_EQ(read, bytes);

    Bytes empty;
    in = OpenBytes(&empty);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fgetc(in), EOF);
    fclose(in);

    FILE* scratch = OpenScratchFile();
    ASSERT_NE(scratch, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), scratch);
    EXPECT_EQ(CloseScratchFile(scratch), bytes);
}

}  // namespace
