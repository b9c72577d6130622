// labels: cli
// RezomatBatch against separate Rezomat runs: the same files, bytes, outcomes and messages, in
// both forms, at one worker and at four; the report lines and their order; the refusals; the
// exit statuses; --stop-on-error; --mkdir; jobs that wait for the shared memory budget; Ctrl+C.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;   // "a\0b"s keeps its NUL byte

typedef std::vector<std::string> Args;

const char* const FORMATS[] = {"bmp", "pcx", "tga", "tif", "jpg", "png", "raw"};

// A colour picture with detail in every plane, as a RAW file with its size footer.
Bytes ColourRaw(int width, int height)
{
    Bytes bytes;
    for (int plane = 0; plane < 3; plane++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                bytes.push_back(static_cast<uint8_t>(x * (7 + plane) + y * y * (3 + plane) + 40 * plane));
    PutLE16(&bytes, static_cast<uint32_t>(width));
    PutLE16(&bytes, static_cast<uint32_t>(height));
    return bytes;
}

// A folder name and a file name that make a path longer than 259 characters.
const std::string LONG_FOLDER(200, 'd');
const std::string LONG_OUTPUT = LONG_FOLDER + "/" + std::string(200, 'o') + ".jpg";
const std::string NON_ASCII_INPUT = "\xC3\xBC" "ber-\xCF\x86-\xC5\x82.bmp";   // über-φ-ł.bmp
const std::string NON_ASCII_OUTPUT = "\xD0\xB2\xD1\x8B\xD1\x85-\xC3\x9F.tga";   // вых-ß.tga

// The inputs of every case, made once (by Rezomat from a RAW picture) and copied into each
// case's folders: <format>_in.<format> in every format, a gray RAW file, a JPEG cut short (it
// loads with the JPEG library's warning), a file that is no picture, copies of the BMP under
// names that other cases replace or that hold a space or non-ASCII letters, and the folder of
// the long path.
class Inputs {
public:
    static const Inputs& Get()
    {
        static Inputs inputs;
        return inputs;
    }
    void CopyTo(const std::string& dir) const
    {
        for (const std::string& name : ListDir(dir_.path())) WriteFileBytes(dir + "/" + name, ReadFileBytes(dir_.Path(name)));
        fs::create_directory(fs::u8path(dir + "/" + LONG_FOLDER));
    }

private:
    Inputs()
    {
        WriteFileBytes(dir_.Path("raw_in.raw"), ColourRaw(40, 30));
        for (const char* format : FORMATS) {
            if (std::string(format) == "raw") continue;
            const std::string name = std::string(format) + "_in." + format;
            const RunResult made = RunRezomat({"raw_in.raw", name, "/H41"}, dir_.path());
            EXPECT_EQ(made.status, 1) << name;
        }
        Bytes gray;
        for (int k = 0; k < 24 * 16; k++) gray.push_back(static_cast<uint8_t>(k * 13));
        PutLE16(&gray, 24);
        PutLE16(&gray, 16);
        WriteFileBytes(dir_.Path("gray_in.raw"), gray);
        const Bytes jpeg = ReadFileBytes(dir_.Path("jpg_in.jpg"));
        WriteFileBytes(dir_.Path("cut.jpg"), Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
        WriteFileBytes(dir_.Path("bad_in.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
        const Bytes bmp = ReadFileBytes(dir_.Path("bmp_in.bmp"));
        for (const std::string& copy : {std::string("same.bmp"), std::string("inplace.bmp"),
                                        std::string("with space.bmp"), NON_ASCII_INPUT})
            WriteFileBytes(dir_.Path(copy), bmp);
    }
    TempDir dir_;
};

// Standard output without the progress field: each five characters and five backspaces.
std::string WithoutProgress(const std::string& out)
{
    std::string text;
    for (size_t i = 0; i < out.size(); i++) {
        if (i + 10 <= out.size() && out.compare(i + 5, 5, "\b\b\b\b\b") == 0) {
            i += 9;
            continue;
        }
        text += out[i];
    }
    return text;
}

// What a Rezomat run printed, its banner and progress field aside, as the report gives it: the
// lines of standard error (warnings, errors) and then of standard output, joined by " / ".
std::string MessageOf(const RunResult& run)
{
    std::string err = run.err;
    if (err.compare(0, strlen(REZOMAT_BANNER), REZOMAT_BANNER) == 0) err.erase(0, strlen(REZOMAT_BANNER));
    std::string joined;
    for (const std::string& text : {err, WithoutProgress(run.out)}) {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.empty()) continue;
            joined += (joined.empty() ? "" : " / ") + line;
        }
    }
    return joined;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

#ifdef _WIN32
bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
#endif

// One job as the report should give it.
struct ExpectedJob {
    int number;
    Args args;             // the Rezomat command line
    std::string input;     // the report's input and output fields
    std::string output;
};

// Every file below the folder (relative names) with its bytes.
std::map<std::string, Bytes> Tree(const std::string& dir)
{
    std::map<std::string, Bytes> files;
    std::error_code error;
    const fs::path top = fs::u8path(dir);
    for (fs::recursive_directory_iterator entry(top, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file()) files[fs::relative(entry->path(), top).u8string()] = ReadFileBytes(entry->path().u8string());
    return files;
}

// Runs each job with Rezomat in its own folder, one after another, and the batch in another
// folder with the same inputs; then compares the report (every line, in order, with Rezomat's
// outcome and message), the exit status and every file of the two folders, byte for byte.
void CompareWithRezomat(const std::vector<ExpectedJob>& jobs, const Args& batchArgs,
                        const std::string& commands = "")
{
    TempDir single, batch;
    Inputs::Get().CopyTo(single.path());
    Inputs::Get().CopyTo(batch.path());
    if (!commands.empty()) {
        WriteFileBytes(batch.Path("jobs.txt"), Bytes(commands.begin(), commands.end()));
        WriteFileBytes(single.Path("jobs.txt"), Bytes(commands.begin(), commands.end()));
    }
    std::vector<RunResult> runs;
    bool allSaved = true;
    for (const ExpectedJob& job : jobs) {
        runs.push_back(RunRezomat(job.args, single.path()));
        allSaved = allSaved && runs.back().status == 1;
    }
    const RunResult result = RunRezomatBatch(batchArgs, batch.path());
    EXPECT_EQ(result.status, allSaved ? 0 : 1) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), jobs.size()) << result.out;
    for (size_t k = 0; k < jobs.size(); k++) {
        SCOPED_TRACE("job " + std::to_string(jobs[k].number));
        const std::vector<std::string> fields = Fields(lines[k]);
        ASSERT_EQ(fields.size(), 5u) << lines[k];
        EXPECT_EQ(fields[0], std::to_string(jobs[k].number));
        EXPECT_EQ(fields[1], runs[k].status == 1 ? "saved" : "failed");
#ifdef _WIN32   // names are shown in the console's code page there, as Rezomat shows them
        if (IsAscii(jobs[k].input + jobs[k].output))
#endif
        {
            EXPECT_EQ(fields[2], jobs[k].input);
            EXPECT_EQ(fields[3], jobs[k].output);
        }
        EXPECT_EQ(fields[4], MessageOf(runs[k]));
    }
    const size_t failed = static_cast<size_t>(
        std::count_if(runs.begin(), runs.end(), [](const RunResult& r) { return r.status != 1; }));
    const std::string summary = std::to_string(jobs.size() - failed) + " saved, " + std::to_string(failed) + " failed, ";
    EXPECT_EQ(result.err.compare(0, summary.size(), summary), 0) << result.err;
    const std::map<std::string, Bytes> expected = Tree(single.path()), got = Tree(batch.path());
    for (const auto& file : expected) {
        const auto found = got.find(file.first);
        if (found == got.end()) ADD_FAILURE() << file.first << " not written by the batch";
        else EXPECT_TRUE(found->second == file.second) << file.first << " differs";
    }
    for (const auto& file : got)
        EXPECT_TRUE(expected.count(file.first)) << file.first << " written by the batch alone";
}

// The command-line table: every format into every format, after a slow job that ends last
// (its line still comes first), and the lines where Rezomat fails or does something special.
struct CommandLine {
    Args args;
    std::string input, output;
};

std::vector<CommandLine> CommandTable()
{
    std::vector<CommandLine> table = {
        {{"jpg_in.jpg", "big.jpg", "/H1600", "/V1200"}, "jpg_in.jpg", "big.jpg"},
        {{"gray_in.raw", "gray.bmp", "/Z", "/H0.5", "/A"}, "gray_in.raw", "gray.bmp"},
        {{"raw_in.raw", "given.tga", "/X40", "/Y30", "-h10"}, "raw_in.raw", "given.tga"},
        {{"same.bmp", "/H41"}, "same.bmp", "same.bmp"},                       // not stretched
        {{"inplace.bmp", "/H11"}, "inplace.bmp", "inplace.bmp"},              // replaces its input
        {{"/?"}, "", ""},
        {{"/H5"}, "", ""},                                                    // no input
        {{"tga_in.tga", "unknown.bmp", "/K"}, "tga_in.tga", "unknown.bmp"},
        {{"nothere.bmp", "n.jpg"}, "nothere.bmp", "n.jpg"},
        {{"bad_in.jpg", "bad.bmp", "/H5"}, "bad_in.jpg", "bad.bmp"},
        {{"cut.jpg", "cut.bmp", "/H30"}, "cut.jpg", "cut.bmp"},               // a warning, then Done
        {{"tif_in.tif", "nodir/m.jpg", "/H5"}, "tif_in.tif", "nodir/m.jpg"},
        {{"pcx_in.pcx", "zero.bmp", "/H0"}, "pcx_in.pcx", "zero.bmp"},
        {{"jpg_in.jpg", "first.bmp", "last.tga", "/H9"}, "jpg_in.jpg", "last.tga"},
        {{"with space.bmp", "out space.jpg", "/V7"}, "with space.bmp", "out space.jpg"},
        {{NON_ASCII_INPUT, NON_ASCII_OUTPUT, "/H13"}, NON_ASCII_INPUT, NON_ASCII_OUTPUT},
        {{"bmp_in.bmp", LONG_OUTPUT, "/H9"}, "bmp_in.bmp", LONG_OUTPUT},
        {{"jpg_in.jpg", "photo.jpg", "/P", "/H31", "/A", "/Q85"}, "jpg_in.jpg", "photo.jpg"},   // the photo pipeline
        {{"pcx_in.pcx", "photo.pcx", "-p", "/H31"}, "pcx_in.pcx", "photo.pcx"},
    };
    for (const char* from : FORMATS)
        for (const char* to : FORMATS) {
            const std::string input = std::string(from) + "_in." + from;
            const std::string output = std::string("x_") + from + "_to." + to;
            table.push_back({{input, output, "/H23", "/V17"}, input, output});
        }
    return table;
}

struct FormRow {
    const char* name;
    bool commands;
    int jobs;
};

const FormRow kForms[] = {
    {"files_1", false, 1}, {"files_4", false, 4}, {"commands_1", true, 1}, {"commands_4", true, 4},
};

void PrintTo(const FormRow& row, std::ostream* os) { *os << row.name; }

class BatchForms : public testing::TestWithParam<FormRow> {};

TEST_P(BatchForms, SameAsRezomatRuns)
{
    const FormRow& form = GetParam();
    const std::string jobsOption = "--jobs=" + std::to_string(form.jobs);
    if (form.commands) {
        // CR LF on every third line, an empty line after every fifth: numbers are line numbers.
        std::vector<ExpectedJob> jobs;
        std::string text;
        int line = 0;
        for (const CommandLine& row : CommandTable()) {
            for (size_t k = 0; k < row.args.size(); k++) text += (k ? "\t" : "") + row.args[k];
            text += ++line % 3 == 0 ? "\r\n" : "\n";
            jobs.push_back({line, row.args, row.input, row.output});
            if (line % 5 == 0) {
                text += line % 2 ? "\r\n" : "\n";
                line++;
            }
        }
        CompareWithRezomat(jobs, {"--commands", "jobs.txt", jobsOption}, text);
        return;
    }
    // One batch per output format, every input kind (and the failing ones) in each.
    const std::vector<std::string> inputs = {"jpg_in.jpg", "bmp_in.bmp", "pcx_in.pcx", "tga_in.tga", "tif_in.tif",
                                             "raw_in.raw", "bad_in.jpg", "cut.jpg", "nothere.bmp", NON_ASCII_INPUT};
    for (const char* to : FORMATS) {
        SCOPED_TRACE(to);
        std::vector<ExpectedJob> jobs;
        const Args size = std::string(to) == "jpg" ? Args{"/H23", "-V17", "/P", "/Q60"} : Args{"/H23", "-V17"};
        Args batchArgs = {jobsOption, "--output", std::string("f_%s.") + to};
        batchArgs.insert(batchArgs.begin() + 1, size.begin(), size.end());
        for (size_t k = 0; k < inputs.size(); k++) {
            const std::string stem = inputs[k].substr(0, inputs[k].rfind('.'));
            const std::string output = "f_" + stem + "." + to;
            Args args = {inputs[k], output};
            args.insert(args.end(), size.begin(), size.end());
            jobs.push_back({static_cast<int>(k + 1), args, inputs[k], output});
            batchArgs.push_back(inputs[k]);
        }
        CompareWithRezomat(jobs, batchArgs);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, BatchForms, testing::ValuesIn(kForms), RowName<FormRow>);

// A template counts from the current folder, %% is a percent sign, and the input's folder and
// extension go.
TEST(BatchTemplate, NamesFromTheCurrentFolder)
{
    TempDir dir;
    Inputs::Get().CopyTo(dir.path());
    fs::create_directory(fs::u8path(dir.Path("in")));
    fs::create_directory(fs::u8path(dir.Path("out")));
    WriteFileBytes(dir.Path("in/a.b.tga"), ReadFileBytes(dir.Path("tga_in.tga")));
    const RunResult result = RunRezomatBatch({"--output", "out/100%%-%s.jpg", "/H9", "in/a.b.tga", "bmp_in.bmp"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "1\tsaved\tin/a.b.tga\tout/100%-a.b.jpg\tDone out/100%-a.b.jpg\n"
                          "2\tsaved\tbmp_in.bmp\tout/100%-bmp_in.jpg\tDone out/100%-bmp_in.jpg\n");
    EXPECT_TRUE(FileExists(dir.Path("out/100%-a.b.jpg")));
    // One file needs no %s.
    EXPECT_EQ(RunRezomatBatch({"--output", "one.bmp", "/H9", "bmp_in.bmp"}, dir.path()).status, 0);
    EXPECT_TRUE(FileExists(dir.Path("one.bmp")));
}

// Refused before anything runs: status 2, one message naming the lines or arguments, nothing
// written and nothing on standard output.
struct RefusalCase {
    const char* name;
    Args args;
    std::string commands;   // jobs.txt, when not empty
    std::string message;    // a part of standard error
};

std::string Repeated(const std::string& part, int times)
{
    std::string text;
    for (int k = 0; k < times; k++) text += part;
    return text;
}

const RefusalCase kRefusals[] = {
    {"same_output", {"--output", "%s.jpg", "bmp_in.bmp", "sub/bmp_in.tga"}, "",
     "files 1 and 2 write the same file ('bmp_in.jpg', 'bmp_in.jpg')"},
    {"same_output_other_spelling", {"--commands", "jobs.txt"},
     "bmp_in.bmp\tout.jpg\n\ntga_in.tga\tsub/../out.jpg\n", "lines 1 and 3 write the same file ('out.jpg', 'sub/../out.jpg')"},
    {"same_output_dot_folder", {"--commands", "jobs.txt"},
     "bmp_in.bmp\tsub/o.jpg\ntga_in.tga\t./sub//o.jpg\n", "lines 1 and 2 write the same file"},
    {"output_is_another_input", {"--commands", "jobs.txt"},
     "bmp_in.bmp\t/H5\ntga_in.tga\tx.jpg\nbmp_in.bmp\ty.jpg\n",
     "line 1 writes 'bmp_in.bmp', the input of line 3 ('bmp_in.bmp')"},
    {"output_is_an_earlier_input", {"--commands", "jobs.txt"},
     "jpg_in.jpg\tq.tga\ntga_in.tga\t./jpg_in.jpg\n", "line 2 writes './jpg_in.jpg', the input of line 1 ('jpg_in.jpg')"},
    {"output_is_an_input_files_form", {"--output", "%s_small.jpg", "tga_in.tga", "tga_in_small.jpg"}, "",
     "file 1 writes 'tga_in_small.jpg', the input of file 2 ('tga_in_small.jpg')"},
    {"unknown_batch_option", {"--output", "%s.jpg", "--fast", "bmp_in.bmp"}, "", "unknown option '--fast'"},
    {"unknown_resize_option", {"--output", "%s.jpg", "/K", "bmp_in.bmp"}, "", "unknown option '/K'"},
    {"quality_out_of_range", {"--output", "%s.jpg", "/Q0", "bmp_in.bmp"}, "", "wrong quality '/Q0' (1 to 100)"},
    {"no_percent_s", {"--output", "thumb.jpg", "bmp_in.bmp", "tga_in.tga"}, "",
     "the template 'thumb.jpg' has no %s: all 2 files would be written to one name"},
    {"percent_percent_s", {"--output", "t%%s.jpg", "bmp_in.bmp", "tga_in.tga"}, "", "has no %s"},
    {"other_percent", {"--output", "%d.jpg", "bmp_in.bmp"}, "", "holds a '%' that is not %s or %%"},
    {"no_template", {"/H5", "bmp_in.bmp"}, "", "--output TEMPLATE is needed"},
    {"no_files", {"--output", "%s.jpg"}, "", "no files to resize"},
    {"jobs_zero", {"--jobs", "0", "--output", "%s.jpg", "bmp_in.bmp"}, "", "--jobs takes a number"},
    {"jobs_word", {"--jobs=many", "--output", "%s.jpg", "bmp_in.bmp"}, "", "--jobs takes a number"},
    {"commands_and_files", {"--commands", "jobs.txt", "bmp_in.bmp"}, "bmp_in.bmp\tx.jpg\n", "--commands takes"},
    {"commands_missing", {"--commands", "absent.txt"}, "", "cannot open the commands file 'absent.txt'"},
    {"name_like_an_option", {"--output", "%s.jpg", "--", "-x.bmp"}, "", "'-x.bmp' would be read as an option"},
    {"output_value_missing", {"bmp_in.bmp", "--output"}, "", "--output needs a value"},
    // 200,000 components, none of which exists, and their way back up.
    {"same_output_long_names", {"--commands", "jobs.txt"},
     "bmp_in.bmp\t" + Repeated("x/", 200000) + "o.jpg\ntga_in.tga\t" + Repeated("x/", 199999) + "y/../x/o.jpg\n",
     "lines 1 and 2 write the same file"},
    {"same_output_long_names_back_up", {"--commands", "jobs.txt"},
     "pcx_in.pcx\t" + Repeated("x/", 100000) + Repeated("../", 100000) + "back.jpg\ntif_in.tif\tback.jpg\n",
     "lines 1 and 2 write the same file"},
    {"nul_byte", {"--commands", "jobs.txt"},
     "bmp_in.bmp\to_nul\0x.bmp\t/H10\ntga_in.tga\to_two.bmp\t/H10\n"s,
     "line 1 of 'jobs.txt' holds a NUL byte"},
    {"nul_byte_after_an_empty_line", {"--commands", "jobs.txt"},
     "bmp_in.bmp\to.bmp\t/H10\n\n\0\n"s, "line 3 of 'jobs.txt' holds a NUL byte"},
#ifdef _WIN32   // names compare as Windows compares them
    {"same_output_other_case", {"--commands", "jobs.txt"}, "bmp_in.bmp\tOut.JPG\ntga_in.tga\tout.jpg\n",
     "lines 1 and 2 write the same file"},
    {"same_output_trailing_dot", {"--commands", "jobs.txt"}, "bmp_in.bmp\tout.jpg.\ntga_in.tga\tout.jpg\n",
     "lines 1 and 2 write the same file"},
    {"input_other_case", {"--commands", "jobs.txt"}, "bmp_in.bmp\tx.jpg\ntga_in.tga\tBMP_IN.bmp\n",
     "line 2 writes 'BMP_IN.bmp', the input of line 1"},
#endif
};

void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

class BatchRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(BatchRefusals, NothingRuns)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    Inputs::Get().CopyTo(dir.path());
    fs::create_directory(fs::u8path(dir.Path("sub")));
    WriteFileBytes(dir.Path("sub/bmp_in.tga"), ReadFileBytes(dir.Path("tga_in.tga")));
    WriteFileBytes(dir.Path("tga_in.jpg"), ReadFileBytes(dir.Path("jpg_in.jpg")));
    if (!c.commands.empty()) WriteFileBytes(dir.Path("jobs.txt"), Bytes(c.commands.begin(), c.commands.end()));
    const std::map<std::string, Bytes> before = Tree(dir.path());
    const RunResult result = RunRezomatBatch(c.args, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was run"), std::string::npos) << result.err;
    EXPECT_TRUE(Tree(dir.path()) == before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchRefusals, testing::ValuesIn(kRefusals), RowName<RefusalCase>);

#ifndef _WIN32
// Names that differ in case are two files where the file system says so; a symbolic link to
// the folder is the same folder.
TEST(BatchRefusalsPosix, CaseDiffersLinkDoesNot)
{
    TempDir dir;
    Inputs::Get().CopyTo(dir.path());
    const std::string cased = "bmp_in.bmp\tOut.jpg\ntga_in.tga\tout.jpg\n";
    WriteFileBytes(dir.Path("jobs.txt"), Bytes(cased.begin(), cased.end()));
    EXPECT_EQ(RunRezomatBatch({"--commands", "jobs.txt"}, dir.path()).status, 0);
    ASSERT_EQ(symlink(".", dir.Path("here").c_str()), 0);
    const std::string linked = "bmp_in.bmp\tl.jpg\ntga_in.tga\there/l.jpg\n";
    WriteFileBytes(dir.Path("jobs.txt"), Bytes(linked.begin(), linked.end()));
    const RunResult result = RunRezomatBatch({"--commands", "jobs.txt"}, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("lines 1 and 2 write the same file"), std::string::npos) << result.err;
}

// The check resolves each folder once and then looks at the last part of each name only, or
// once a folder gave many names, at its listing: every name gets the answer that resolving it
// whole gives, links in the last part (to a file, a folder, a missing name, another link) and
// in the folder part, dot parts, missing folders and a file used as a folder included, each
// folder met before and after its links are, and before and after it is listed.
TEST(BatchRefusalsPosix, FoldersResolvedOnceGiveTheWholeNamesAnswers)
{
    TempDir dir;
    std::filesystem::create_directories(std::filesystem::u8path(dir.Path("real/sub")));
    WriteFileBytes(dir.Path("real/file"), {'x'});
    ASSERT_EQ(symlink("real", dir.Path("folderlink").c_str()), 0);
    ASSERT_EQ(symlink("file", dir.Path("real/tofile").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir.Path("real/todir").c_str()), 0);
    ASSERT_EQ(symlink("../nowhere", dir.Path("real/tomissing").c_str()), 0);
    ASSERT_EQ(symlink("tofile", dir.Path("real/tolink").c_str()), 0);
    const char* const names[] = {
        "real/file", "real/new", "real/tofile", "real/todir", "real/tomissing", "real/tolink",
        "folderlink/file", "folderlink/tofile", "folderlink/new", "real/sub/../file",
        "real/todir/../file", "real/.", "real/..", "real/sub/", "missing/x", "missing/x/y",
        "real/file/x", "file", "real//file", "./real/new", "folderlink/../real/file",
    };
    ComparableNames* cached = NewComparableNames();
    ASSERT_NE(cached, nullptr);
    // The second pass finds every folder known; by the last, real/ and folderlink/ have given
    // enough names to be listed.
    for (int pass = 0; pass < 6; pass++) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + " (pass " + std::to_string(pass + 1) + ")");
            const std::string path = dir.Path(name);
            char* whole = ComparableFileName(path.c_str());
            char* once = ComparableFileNameOf(cached, path.c_str());
            ASSERT_NE(whole, nullptr);
            ASSERT_NE(once, nullptr);
            EXPECT_STREQ(once, whole);
            free(whole);
            free(once);
        }
    }
    FreeComparableNames(cached);
}
#endif

// Help, version, and a commands file with nothing to do.
TEST(BatchInfo, HelpVersionEmpty)
{
    TempDir dir;
    const RunResult help = RunRezomatBatch({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.compare(0, 20, "Usage: RezomatBatch "), 0) << help.out;
    const RunResult version = RunRezomatBatch({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("RezomatBatch [0-9]+\\.[0-9]+\\.[0-9]+ "
                                                             "\\(library [0-9]+\\.[0-9]+\\.[0-9]+\\)\n")))
        << version.out;
    WriteFileBytes(dir.Path("jobs.txt"), {'\n', '\r', '\n'});
    const RunResult empty = RunRezomatBatch({"--commands", "jobs.txt"}, dir.path());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err.compare(0, 18, "0 saved, 0 failed,"), 0) << empty.err;
}

// --stop-on-error: no job starts after the first failure; the ones not run are reported as
// skipped and count as not saved. --quiet reports the failures only, with no summary.
TEST(BatchStop, StopOnErrorAndQuiet)
{
    TempDir dir;
    Inputs::Get().CopyTo(dir.path());
    const Args files = {"bmp_in.bmp", "bad_in.jpg", "tga_in.tga", "tif_in.tif"};
    Args args = {"--jobs", "1", "--stop-on-error", "--output", "s_%s.jpg", "/H9"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult stopped = RunRezomatBatch(args, dir.path());
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "1\tsaved\tbmp_in.bmp\ts_bmp_in.jpg\tDone s_bmp_in.jpg\n"
                           "2\tfailed\tbad_in.jpg\ts_bad_in.jpg\tError: unable to load image 'bad_in.jpg'\n"
                           "3\tskipped\ttga_in.tga\ts_tga_in.jpg\tnot run: an earlier job failed (--stop-on-error)\n"
                           "4\tskipped\ttif_in.tif\ts_tif_in.jpg\tnot run: an earlier job failed (--stop-on-error)\n");
    EXPECT_EQ(stopped.err.compare(0, 29, "1 saved, 1 failed, 2 not run,"), 0) << stopped.err;
    EXPECT_TRUE(FileExists(dir.Path("s_bmp_in.jpg")));
    EXPECT_FALSE(FileExists(dir.Path("s_tga_in.jpg")));

    // Without it every job runs; the status is 1 all the same.
    args.erase(args.begin() + 2);
    args.insert(args.begin(), "--quiet");
    const RunResult quiet = RunRezomatBatch(args, dir.path());
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "2\tfailed\tbad_in.jpg\ts_bad_in.jpg\tError: unable to load image 'bad_in.jpg'\n");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(FileExists(dir.Path("s_tif_in.jpg")));

    // All saved: 0.
    const RunResult all = RunRezomatBatch({"--output", "s_%s.bmp", "bmp_in.bmp", "tga_in.tga"}, dir.path());
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err.compare(0, 18, "2 saved, 0 failed,"), 0) << all.err;
}

// Without --mkdir a missing folder fails that job as Rezomat fails; with it the folders are
// made and the files are the ones Rezomat writes into an existing folder.
TEST(BatchFolders, MakeFolders)
{
    TempDir dir;
    Inputs::Get().CopyTo(dir.path());
    const RunResult without = RunRezomatBatch({"--output", "new/deeper/%s.jpg", "/H9", "bmp_in.bmp"}, dir.path());
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, "1\tfailed\tbmp_in.bmp\tnew/deeper/bmp_in.jpg\tError: unable to save image 'new/deeper/bmp_in.jpg'\n");
    EXPECT_FALSE(FileExists(dir.Path("new")));

    const std::string lines = "tga_in.tga\tnew/deeper/t.bmp\t/H9\nbmp_in.bmp\tother/b.jpg\t/H9\n";
    WriteFileBytes(dir.Path("jobs.txt"), Bytes(lines.begin(), lines.end()));
    const RunResult with = RunRezomatBatch({"--mkdir", "--commands", "jobs.txt"}, dir.path());
    EXPECT_EQ(with.status, 0) << with.err;
    ASSERT_EQ(RunRezomat({"tga_in.tga", "t.bmp", "/H9"}, dir.path()).status, 1);
    ASSERT_EQ(RunRezomat({"bmp_in.bmp", "b.jpg", "/H9"}, dir.path()).status, 1);
    EXPECT_EQ(ReadFileBytes(dir.Path("new/deeper/t.bmp")), ReadFileBytes(dir.Path("t.bmp")));
    EXPECT_EQ(ReadFileBytes(dir.Path("other/b.jpg")), ReadFileBytes(dir.Path("b.jpg")));
}

// A line that ends before it loads (help, an unknown option, a refused quality) reads
// nothing: a later line may replace the file it names. Every line does what Rezomat does.
TEST(BatchLines, ALineThatNeverLoadsReadsNothing)
{
    const std::vector<ExpectedJob> jobs = {
        {1, {"inplace.bmp", "/?"}, "inplace.bmp", "inplace.bmp"},
        {2, {"inplace.bmp", "x.bmp", "-k"}, "inplace.bmp", "x.bmp"},
        {3, {"inplace.bmp", "y.jpg", "-q0"}, "inplace.bmp", "y.jpg"},
        {4, {"inplace.bmp", "/H11"}, "inplace.bmp", "inplace.bmp"},
    };
    const std::string commands = "inplace.bmp\t/?\ninplace.bmp\tx.bmp\t-k\ninplace.bmp\ty.jpg\t-q0\ninplace.bmp\t/H11\n";
    for (const char* workers : {"--jobs=1", "--jobs=3"}) {
        SCOPED_TRACE(workers);
        CompareWithRezomat(jobs, {"--commands", "jobs.txt", workers}, commands);
    }
}

#ifndef _WIN32
// A name that holds a line feed (or a TAB, or a CR) shows it as a space in every field, the
// message's included: the report keeps one line of five fields per job.
TEST(BatchReport, ALineFeedInANameIsASpaceInEveryField)
{
    TempDir dir;
    Inputs::Get().CopyTo(dir.path());
    WriteFileBytes(dir.Path("n\nl.bmp"), ReadFileBytes(dir.Path("bmp_in.bmp")));
    WriteFileBytes(dir.Path("t\tr\rc.bmp"), ReadFileBytes(dir.Path("bmp_in.bmp")));
    const RunResult result = RunRezomatBatch(
        {"--jobs", "1", "/H9", "--output", "o_%s.jpg", "n\nl.bmp", "t\tr\rc.bmp", "m\nissing.bmp"}, dir.path());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "1\tsaved\tn l.bmp\to_n l.jpg\tDone o_n l.jpg\n"
                          "2\tsaved\tt r c.bmp\to_t r c.jpg\tDone o_t r c.jpg\n"
                          "3\tfailed\tm issing.bmp\to_m issing.jpg\tError: unable to load image 'm issing.bmp'\n");
    EXPECT_TRUE(FileExists(dir.Path("o_n\nl.jpg")));
}
#endif

#ifdef __linux__
// Watches a file for reads (IN_ACCESS) and ends of reading (IN_CLOSE_NOWRITE).
class FileWatch {
public:
    explicit FileWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE), 0) << path;
    }
    ~FileWatch() { close(fd_); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    // The events seen since the last call, or-ed; waits up to the milliseconds for the first.
    uint32_t Events(int milliseconds = 0)
    {
        uint32_t seen = 0;
        pollfd ready = {fd_, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0) return 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(fd_, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen |= event->mask;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return seen;
    }

private:
    int fd_;
};

// Without --mkdir, a job whose output folder is missing fails before its input is read: the
// input is opened but never read, and the message is Rezomat's for the same command line. An
// input that cannot be read fails as Rezomat fails, with the load's message.
TEST(BatchFolders, AMissingOutputFolderFailsBeforeTheInputIsRead)
{
    TempDir dir;
    Inputs::Get().CopyTo(dir.path());
    FileWatch watch(dir.Path("jpg_in.jpg"));
    const RunResult batch = RunRezomatBatch({"/H9", "--output", "thumbs/%s.jpg", "jpg_in.jpg", "nothere.bmp"}, dir.path());
    EXPECT_EQ(watch.Events() & IN_ACCESS, 0u) << "the input was read";
    const RunResult good = RunRezomat({"jpg_in.jpg", "thumbs/jpg_in.jpg", "/H9"}, dir.path());
    const RunResult missing = RunRezomat({"nothere.bmp", "thumbs/nothere.jpg", "/H9"}, dir.path());
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.out, "1\tfailed\tjpg_in.jpg\tthumbs/jpg_in.jpg\t" + MessageOf(good) + "\n" +
                         "2\tfailed\tnothere.bmp\tthumbs/nothere.jpg\t" + MessageOf(missing) + "\n");
    EXPECT_EQ(MessageOf(good), "Error: unable to save image 'thumbs/jpg_in.jpg'");
    EXPECT_FALSE(FileExists(dir.Path("thumbs")));

    // The watch sees reads: with the folder there, the same job reads its input.
    watch.Events();
    fs::create_directory(fs::u8path(dir.Path("thumbs")));
    EXPECT_EQ(RunRezomatBatch({"/H9", "--output", "thumbs/%s.jpg", "jpg_in.jpg"}, dir.path()).status, 0);
    EXPECT_NE(watch.Events() & IN_ACCESS, 0u);
}
#endif

// A colour RAW file whose three planes do not fit in memory fails for memory, in Rezomat and
// in the batch alike; it is never read as its first plane and saved as a gray picture.
TEST(BatchMemory, AColourRawFileIsNeverSavedAsGray)
{
    TempDir dir;
    WriteFileBytes(dir.Path("c.raw"), ColourRaw(1000, 1000));   // 3 MB of planes, 1 MB a plane
    const std::string commands = "c.raw\tout.bmp\t/H10\n";
    WriteFileBytes(dir.Path("jobs.txt"), Bytes(commands.begin(), commands.end()));
    SetEnvironment("REZOMAT_MEMORY_LIMIT", "2500000");
    const RunResult single = RunRezomat({"c.raw", "out.bmp", "/H10"}, dir.path());
    const RunResult batch = RunRezomatBatch({"--jobs", "1", "--commands", "jobs.txt"}, dir.path());
    SetEnvironment("REZOMAT_MEMORY_LIMIT", nullptr);
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(MessageOf(single), "Error: unable to load image 'c.raw'");
    EXPECT_EQ(batch.out, "1\tfailed\tc.raw\tout.bmp\tError: unable to load image 'c.raw'\n");
    EXPECT_FALSE(FileExists(dir.Path("out.bmp")));
}

#ifdef __linux__
// Writes all the bytes to the descriptor; false when the reader went.
bool WriteAll(int fd, const Bytes& bytes, size_t from, size_t to)
{
    while (from < to) {
        const ssize_t wrote = write(fd, bytes.data() + from, to - from);
        if (wrote <= 0) return false;
        from += static_cast<size_t>(wrote);
    }
    return true;
}

// Opens a FIFO for writing once its reader has opened it, within about 20 s; -1 else.
int OpenFifoWriter(const std::string& path)
{
    for (int wait = 0; wait < 20000; wait++) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);   // blocking writes from now on
            return fd;
        }
        usleep(1000);
    }
    return -1;
}

// Two workers, a shared budget of 5 MB: a colour RAW file (3 MB) loads while another job holds
// 3 MB. It waits for that job and is saved in colour, as at one worker; its first plane is never
// saved as a gray picture. The order is forced: the other job reads a FIFO that this test fills,
// a second FIFO holds the RAW job back until the other job holds its planes, and the other job
// ends only once the RAW file has been opened and closed (its first attempt).
TEST(BatchMemory, AColourRawFileRefusedBesideAnotherJobWaitsInsteadOfTurningGray)
{
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const Bytes colour = ColourRaw(1000, 1000);
    WriteFileBytes(dir.Path("c.raw"), colour);
    ASSERT_EQ(mkfifo(dir.Path("held.raw").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.Path("gate.raw").c_str(), 0600), 0);
    const std::string commands = "held.raw\theld.bmp\t/X1000\t/Y1000\t/H10\n"
                                 "gate.raw\tgate.bmp\t/X2\t/Y2\t/H1\n"
                                 "c.raw\tout.bmp\t/H10\n";
    WriteFileBytes(dir.Path("jobs.txt"), Bytes(commands.begin(), commands.end()));
    FileWatch watch(dir.Path("c.raw"));
    SetEnvironment("REZOMAT_MEMORY_LIMIT", "5000000");
    const pid_t pid = StartRezomatBatch({"--jobs", "2", "--commands", "jobs.txt"}, dir.path());
    SetEnvironment("REZOMAT_MEMORY_LIMIT", nullptr);
    ASSERT_GT(pid, 0);
    const int held = OpenFifoWriter(dir.Path("held.raw"));
    ASSERT_GE(held, 0);
    // More than a pipe holds: the write returns once the job reads, after it took its planes.
    const size_t first = 256 * 1024;
    EXPECT_TRUE(WriteAll(held, colour, 0, first));
    const int gate = OpenFifoWriter(dir.Path("gate.raw"));
    ASSERT_GE(gate, 0);
    EXPECT_TRUE(WriteAll(gate, colour, 0, 12));
    close(gate);
    bool attempted = false;   // the RAW job opened and closed c.raw: its first attempt is over
    for (int wait = 0; wait < 200 && !attempted; wait++) attempted = (watch.Events(100) & IN_CLOSE_NOWRITE) != 0;
    EXPECT_TRUE(attempted);
    EXPECT_TRUE(WriteAll(held, colour, first, 3000000));
    close(held);
    const int status = WaitForRezomat(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const Bytes out = ReadFileBytes(dir.Path("out.bmp"));
    ASSERT_GT(out.size(), 30u);
    EXPECT_EQ(out[28], 24) << "bits a pixel: saved as gray";
}
#endif

// A memory limit under which one job fits but two do not: at four workers the jobs wait for
// memory instead of failing, and every outcome and byte is that of the job run alone (a job
// too big even alone fails as it does alone). The outcomes do not depend on --jobs.
TEST(BatchMemory, JobsWaitForTheSharedBudget)
{
    TempDir source;
    WriteFileBytes(source.Path("c.raw"), ColourRaw(600, 600));
    ASSERT_EQ(RunRezomat({"c.raw", "c.bmp"}, source.path()).status, 1);
    const Bytes bmp = ReadFileBytes(source.Path("c.bmp"));
    std::vector<ExpectedJob> jobs;
    Args batchArgs = {"--commands", "jobs.txt"};
    std::string commands;
    for (int k = 1; k <= 9; k++) {
        const std::string input = "m" + std::to_string(k) + ".bmp";
        const std::string output = "m" + std::to_string(k) + (k % 2 ? ".jpg" : ".pcx");
        // The fifth job needs more than the limit: it fails, alone too.
        Args args = {input, output, k == 5 ? "/H2400" : "/H1200", k == 5 ? "/V2400" : "/V1200"};
        jobs.push_back({k, args, input, output});
        commands += input + "\t" + output + "\t" + args[2] + "\t" + args[3] + "\n";
    }
    // Alone, a job takes about 5.4 MB here (the BMP's planes and the enlarged ones); the fifth
    // about 18.4 MB.
    SetEnvironment("REZOMAT_MEMORY_LIMIT", "7000000");
    for (const char* workers : {"1", "4"}) {
        SCOPED_TRACE(workers);
        Args args = batchArgs;
        args.push_back(std::string("--jobs=") + workers);
        TempDir single, batch;
        for (int k = 1; k <= 9; k++) {
            WriteFileBytes(single.Path("m" + std::to_string(k) + ".bmp"), bmp);
            WriteFileBytes(batch.Path("m" + std::to_string(k) + ".bmp"), bmp);
        }
        WriteFileBytes(batch.Path("jobs.txt"), Bytes(commands.begin(), commands.end()));
        std::vector<std::string> messages;
        for (const ExpectedJob& job : jobs) {
            const RunResult run = RunRezomat(job.args, single.path());
            EXPECT_EQ(run.status, job.number == 5 ? 0 : 1) << MessageOf(run);
            messages.push_back(std::to_string(job.number) + "\t" + (run.status == 1 ? "saved" : "failed") + "\t" +
                               job.input + "\t" + job.output + "\t" + MessageOf(run));
        }
        const RunResult result = RunRezomatBatch(args, batch.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(Lines(result.out), messages);
        std::map<std::string, Bytes> got = Tree(batch.path());
        got.erase("jobs.txt");
        EXPECT_TRUE(got == Tree(single.path()));
    }
    SetEnvironment("REZOMAT_MEMORY_LIMIT", nullptr);
}

#ifndef _WIN32
// Ctrl+C while the batch writes: the run ends by SIGINT, every output finished before it is
// kept whole (the bytes Rezomat writes), and no temporary file is left. The jobs are colour
// enlargements to 3000 x 3000 JPEG files, long enough to be caught writing.
void InterruptWhileWriting(const char* workers)
{
    TempDir dir;
    WriteFileBytes(dir.Path("c.raw"), ColourRaw(64, 48));
    ASSERT_EQ(RunRezomat({"c.raw", "reference.jpg", "/H3000", "/V3000"}, dir.path()).status, 1);
    const Bytes reference = ReadFileBytes(dir.Path("reference.jpg"));
    fs::create_directory(fs::u8path(dir.Path("out")));
    Args args = {"--jobs", workers, "/H3000", "/V3000", "--output", "out/%s.jpg"};
    for (int k = 0; k < 12; k++) {
        const std::string name = "in" + std::to_string(k) + ".raw";
        WriteFileBytes(dir.Path(name), ReadFileBytes(dir.Path("c.raw")));
        args.push_back(name);
    }
    const pid_t pid = StartRezomatBatch(args, dir.path());
    ASSERT_GT(pid, 0);
    // Wait for one finished output and a temporary file beside it, then interrupt.
    bool caught = false;
    for (int wait = 0; wait < 20000 && !caught; wait++) {
        bool finished = false, temporary = false;
        for (const std::string& name : ListDir(dir.Path("out"))) {
            if (name.compare(0, 5, ".rzm-") == 0) temporary = true;
            else finished = true;
        }
        if (finished && temporary) {
            kill(pid, SIGINT);
            caught = true;
        } else {
            usleep(1000);
        }
    }
    const int status = WaitForRezomat(pid);
    ASSERT_TRUE(caught) << "the batch was never seen writing after a finished job";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    size_t kept = 0;
    for (const std::string& name : ListDir(dir.Path("out"))) {
        EXPECT_NE(name.compare(0, 5, ".rzm-"), 0) << "temporary file left: " << name;
        EXPECT_TRUE(ReadFileBytes(dir.Path("out/" + name)) == reference) << name;
        kept++;
    }
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 12u);
}

TEST(BatchInterrupt, OneWorker) { InterruptWhileWriting("1"); }
// Several temporary files are pending at once here: every one of them goes.
TEST(BatchInterrupt, FourWorkers) { InterruptWhileWriting("4"); }
#endif

}  // namespace
