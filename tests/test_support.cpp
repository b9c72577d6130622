#include "test_support.h"

#include "app/progress_field.h"
#include "image/progress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char* const REZOMAT_BANNER =
    "Vastora Version 1.2a\n"
    "Released 2026-12-12 by the Rezomat developers\n"
    "   rezomat@example.org\n"
    "   https://example.org/rezomat\n";

void PutLE16(Bytes* bytes, uint32_t value)
{
    bytes->push_back(static_cast<uint8_t>(value));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

void PutLE32(Bytes* bytes, uint32_t value)
{
    PutLE16(bytes, value & 0xFFFF);
    PutLE16(bytes, value >> 16);
}

void PutBE16(Bytes* bytes, uint32_t value)
{
    bytes->push_back(static_cast<uint8_t>(value >> 8));
    bytes->push_back(static_cast<uint8_t>(value));
}

void PutBE32(Bytes* bytes, uint32_t value)
{
    PutBE16(bytes, value >> 16);
    PutBE16(bytes, value & 0xFFFF);
}

void PutBytes(Bytes* bytes, const Bytes& more)
{
    bytes->insert(bytes->end(), more.begin(), more.end());
}

void PutText(Bytes* bytes, const char* text)
{
    bytes->insert(bytes->end(), text, text + strlen(text));
}

FILE* OpenBytes(Bytes* bytes)
{
    static uint8_t empty = 0;   // fmemopen refuses a null buffer or a size of 0
    if (bytes->empty()) {
        FILE* file = fmemopen(&empty, 1, "rb");
        if (file) fgetc(file);   // positioned at the end: reads see an empty stream
        return file;
    }
    return fmemopen(bytes->data(), bytes->size(), "rb");
}

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rezomat-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {   // without it every path would point somewhere unknown
        perror("TempDir: mkdtemp");
        abort();
    }
    path_ = buffer.data();
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

TempDir::~TempDir()
{
    if (!path_.empty()) {
        chmod(path_.c_str(), 0700);
        nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

Bytes ReadFileBytes(const std::string& path)
{
    Bytes bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof(block), file)) > 0) bytes.insert(bytes.end(), block, block + got);
    fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

Image MakeImage(int32_t width, int32_t height, int32_t kind,
                uint8_t (*value)(int plane, int x, int y))
{
    Image image = {};
    if (!AllocImage(&image, width, height, kind)) {   // a fixture that cannot exist: stop here
        fprintf(stderr, "MakeImage: cannot allocate %dx%d of kind %d\n", width, height, kind);
        abort();
    }
    uint8_t* planes[3] = {image.plane0, image.plane1, image.plane2};
    const int count = kind == IMAGE_RGB ? 3 : 1;
    for (int p = 0; p < count; p++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) planes[p][y * width + x] = value(p, x, y);
    if (kind == IMAGE_PALETTE) {
        for (int n = 0; n < 256; n++) {
            image.palette[3 * n] = static_cast<uint8_t>(n);
            image.palette[3 * n + 1] = static_cast<uint8_t>(255 - n);
            image.palette[3 * n + 2] = static_cast<uint8_t>(n / 2);
        }
    }
    image.loaded = IMG_OK;
    return image;
}

uint8_t PatternValue(int plane, int x, int y)
{
    return static_cast<uint8_t>(17 * x + 31 * y * y + 67 * plane + 5);
}

Bytes PlaneBytesOf(const Image& image, int plane)
{
    const uint8_t* planes[3] = {image.plane0, image.plane1, image.plane2};
    const uint8_t* data = planes[plane];
    if (!data) return Bytes();
    return Bytes(data, data + static_cast<size_t>(image.width) * image.height);
}

static std::string ReadAll(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char block[4096];
    ssize_t got;
    while ((got = read(fd, block, sizeof(block))) > 0) text.append(block, static_cast<size_t>(got));
    return text;
}

// Sanitizer exit statuses of a child: a report from AddressSanitizer (leaks included) or
// UndefinedBehaviorSanitizer must not end the run with 1, which is Rezomat's status for a
// successful save and which the sanitizers use by default. No test accepts these two.
constexpr int SANITIZER_EXIT_ADDRESS = 86;
constexpr int SANITIZER_EXIT_UNDEFINED = 87;

// The child's environment: the parent's, with the sanitizer options extended. An option given
// later wins, so the exit statuses are appended to whatever the parent had set.
static std::vector<std::string> ChildEnvironment()
{
    struct Extension { const char* name; std::string append; };
    Extension extensions[] = {
        {"ASAN_OPTIONS", "exitcode=" + std::to_string(SANITIZER_EXIT_ADDRESS)},
        {"LSAN_OPTIONS", "exitcode=" + std::to_string(SANITIZER_EXIT_ADDRESS)},
        {"UBSAN_OPTIONS",
         "halt_on_error=1:exitcode=" + std::to_string(SANITIZER_EXIT_UNDEFINED)},
    };
    std::vector<std::string> environment;
    std::vector<std::string> values(sizeof extensions / sizeof extensions[0]);
    for (char** entry = environ; *entry; entry++) {
        const std::string text = *entry;
        bool extended = false;
        for (size_t k = 0; k < values.size(); k++) {
            const std::string prefix = std::string(extensions[k].name) + "=";
            if (text.compare(0, prefix.size(), prefix) == 0) {
                values[k] = text.substr(prefix.size());
                extended = true;
            }
        }
        if (!extended) environment.push_back(text);
    }
    for (size_t k = 0; k < values.size(); k++)
        environment.push_back(std::string(extensions[k].name) + "=" + values[k] +
                              (values[k].empty() ? "" : ":") + extensions[k].append);
    return environment;
}

RunResult RunRezomat(const std::vector<std::string>& args, const std::string& cwd,
                     long fileSizeLimit, bool unprivileged)
{
    RunResult result = {-1, "", "", 0};
    // Everything the child needs is built before the fork: it only calls async-signal-safe
    // functions from there on.
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(REZOMAT_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    FILE* outFile = tmpfile();
    FILE* errFile = tmpfile();
    if (!outFile || !errFile) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        if (fileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);   // a write past the limit then fails with EFBIG
            struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(fileno(outFile), STDOUT_FILENO);
        dup2(fileno(errFile), STDERR_FILENO);
        execve(REZOMAT_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.maxRssKb = usage.ru_maxrss;
    result.out = ReadAll(fileno(outFile));
    result.err = ReadAll(fileno(errFile));
    fclose(outFile);
    fclose(errFile);
    return result;
}

pid_t StartRezomat(const std::vector<std::string>& args, const std::string& cwd, int ignoredSignal)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(REZOMAT_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) _exit(127);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // Known dispositions whatever the test runner inherited; an ignored one is kept
        // across exec.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
        if (ignoredSignal) signal(ignoredSignal, SIG_IGN);
        execv(REZOMAT_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

int WaitForRezomat(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// Resident memory of a running process in kilobytes, 0 when it cannot be read.
static long ResidentKb(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/statm";
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return 0;
    long pages = 0, resident = 0;
    const int got = fscanf(file, "%ld %ld", &pages, &resident);
    fclose(file);
    return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

BoundedRunResult RunRezomatBounded(const std::vector<std::string>& args, const std::string& cwd,
                                   const ChildLimits& limits)
{
    BoundedRunResult result;
    result.run = {-1, "", "", 0};
    FILE* outFile = tmpfile();
    FILE* errFile = tmpfile();
    if (!outFile || !errFile) {
        if (outFile) fclose(outFile);
        if (errFile) fclose(errFile);
        return result;
    }
    // The child's environment (sanitizer exit statuses included) with the given variables in
    // place of any of the same name, all built before the fork.
    std::vector<std::string> environment;
    for (const std::string& entry : ChildEnvironment()) {
        bool replaced = false;
        for (const std::string& variable : limits.environment) {
            const size_t equals = variable.find('=');
            replaced = replaced || entry.compare(0, equals + 1, variable, 0, equals + 1) == 0;
        }
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), limits.environment.begin(), limits.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(REZOMAT_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        dup2(fileno(outFile), STDOUT_FILENO);
        dup2(fileno(errFile), STDERR_FILENO);
        execve(REZOMAT_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    bool reaped = false;
    while (pid > 0 && !reaped) {
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) {
            reaped = true;
            break;
        }
        if (got < 0) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) +
                               static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
        if (limits.seconds > 0 && elapsed > limits.seconds) result.timedOut = true;
        if (limits.rssLimitKb > 0 && ResidentKb(pid) > limits.rssLimitKb) result.overMemory = true;
        if (result.timedOut || result.overMemory) {
            kill(pid, SIGKILL);
            reaped = wait4(pid, &status, 0, &usage) == pid;
            break;
        }
        usleep(2000);
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    result.seconds = static_cast<double>(now.tv_sec - start.tv_sec) +
                     static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (reaped && WIFEXITED(status)) result.run.status = WEXITSTATUS(status);
    if (reaped && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.run.maxRssKb = usage.ru_maxrss;
    result.run.out = ReadAll(fileno(outFile));
    result.run.err = ReadAll(fileno(errFile));
    fclose(outFile);
    fclose(errFile);
    return result;
}

void ForEachDamagedCopy(const Bytes& valid,
                        const std::function<void(const Bytes& damaged, const std::string& what)>& callback)
{
    for (size_t length = 0; length < valid.size(); length++)
        callback(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length)),
                 "cut at " + std::to_string(length));
    Bytes damaged = valid;
    for (size_t at = 0; at < valid.size(); at++) {
        uint8_t values[10] = {0x00, 0xFF};
        for (int bit = 0; bit < 8; bit++) values[2 + bit] = static_cast<uint8_t>(valid[at] ^ (1 << bit));
        for (const uint8_t value : values) {
            damaged[at] = value;
            char what[40];
            snprintf(what, sizeof(what), "byte %zu = 0x%02x", at, value);
            callback(damaged, what);
        }
        damaged[at] = valid[at];
    }
}

static ProgressLog* activeProgressLog = nullptr;

static void RecordProgress(int percent)
{
    if (activeProgressLog) const_cast<std::vector<int>&>(activeProgressLog->values()).push_back(percent);
}

ProgressLog::ProgressLog()
{
    activeProgressLog = this;
    SetProgressSink(RecordProgress);
}

ProgressLog::~ProgressLog()
{
    SetProgressSink(nullptr);
    activeProgressLog = nullptr;
}

std::string ProgressLog::Text() const
{
    std::string text;
    for (int percent : values_) {
        char field[11];
        FormatProgress(percent, field);
        text += field;
    }
    return text;
}

const uint8_t TEST_PICTURE[2][3][3] = {
    {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
    {{11, 21, 31}, {41, 51, 61}, {71, 81, 91}},
};

Bytes TestPicturePlane(int plane)
{
    Bytes bytes;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) bytes.push_back(TEST_PICTURE[y][x][plane]);
    return bytes;
}

void ExpectTestPicture(const Image& image)
{
    ASSERT_TRUE(image.loaded);
    EXPECT_EQ(image.kind, IMAGE_RGB);
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(PlaneBytesOf(image, p), TestPicturePlane(p));
    }
}

int ReadFromBytes(Bytes* bytes, Image* image, StreamReader read, const void* options)
{
    FILE* file = OpenBytes(bytes);
    if (!file) {
        ADD_FAILURE() << "fmemopen failed";
        return 0;
    }
    const int ok = ReadImageStream(file, image, read, options);
    fclose(file);
    return ok;
}

Bytes CompressJPEG(int width, int height, const Bytes& samples, const JpegCompression& how)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = how.components;
    cinfo.in_color_space = how.inSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, how.fileSpace);
    jpeg_set_quality(&cinfo, how.quality, TRUE);
    cinfo.restart_in_rows = how.restartRows;
    if (how.progressive) jpeg_simple_progression(&cinfo);
    if (how.scans) {
        cinfo.scan_info = how.scans;
        cinfo.num_scans = how.scanCount;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(how.components);
    for (int y = 0; y < height; y++) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(y) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(buffer, buffer + size);
    free(buffer);
    return file;
}

bool ClaimJPEGSize(Bytes* file, uint32_t width, uint32_t height)
{
    Bytes& b = *file;
    for (size_t at = 2; at + 9 < b.size(); at++) {
        if (b[at] == 0xFF && b[at + 1] >= 0xC0 && b[at + 1] <= 0xC2) {   // baseline, extended, progressive
            b[at + 5] = static_cast<uint8_t>(height >> 8);
            b[at + 6] = static_cast<uint8_t>(height);
            b[at + 7] = static_cast<uint8_t>(width >> 8);
            b[at + 8] = static_cast<uint8_t>(width);
            return true;
        }
    }
    return false;
}
