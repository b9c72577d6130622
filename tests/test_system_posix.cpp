// The POSIX side of the test support's system part: mkdtemp, fmemopen, and a runner that
// forks and executes the built program, with the bounds only POSIX processes offer.
#include "test_support.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char* const NULL_DEVICE = "/dev/null";

std::string MakeTempDirectory()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rezomat-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        perror("MakeTempDirectory: mkdtemp");
        abort();
    }
    return buffer.data();
}

FILE* OpenFile(const std::string& path, const char* mode)
{
    return fopen(path.c_str(), mode);
}

FILE* OpenScratchFile()
{
    return tmpfile();
}

bool WriteBytesAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    static_assert(sizeof(off_t) == 8, "file offsets have 64 bits");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return close(fd) == 0 && done == bytes.size();
}

bool WritesIgnorePermissions()
{
    return geteuid() == 0;
}

void SetEnvironment(const char* name, const char* value)
{
    if (value) setenv(name, value, 1);
    else unsetenv(name);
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

// The entries as a null-terminated array for exec; the pointers point into the strings.
static std::vector<char*> NullTerminated(std::vector<std::string>* entries)
{
    std::vector<char*> array;
    for (std::string& entry : *entries) array.push_back(&entry[0]);
    array.push_back(nullptr);
    return array;
}

// setpriv's options that make a run user and group 65534 with no other groups.
static const char* const kUnprivilegedPrefix[] = {"setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups", "--"};

// The built executable and the arguments, as exec takes them; with unprivileged, setpriv's
// command line that runs them as user 65534 (exec it with execvpe, which finds setpriv).
static std::vector<char*> ProgramArgv(const char* binary, const std::vector<std::string>& args,
                                     bool unprivileged = false)
{
    std::vector<char*> argv;
    if (unprivileged)
        for (const char* word : kUnprivilegedPrefix) argv.push_back(const_cast<char*>(word));
    argv.push_back(const_cast<char*>(binary));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reads both pipes to their ends, as the child writes them, into out and err; closes them.
static void DrainPipes(int outFd, int errFd, std::string* out, std::string* err)
{
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {out, err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; k++) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char block[4096];
            const ssize_t got = read(fds[k].fd, block, sizeof(block));
            if (got > 0) {
                texts[k]->append(block, static_cast<size_t>(got));
                continue;
            }
            close(fds[k].fd);
            fds[k].fd = -1;   // poll passes over it from now on
            open--;
        }
    }
    for (const struct pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
}

static RunResult RunProgram(const char* binary, const std::vector<std::string>& args,
                            const std::string& cwd, long fileSizeLimit, bool unprivileged)
{
    RunResult result = {-1, "", "", 0};
    // Everything the child needs is built before the fork: it only calls async-signal-safe
    // functions from there on.
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp = NullTerminated(&environment);
    std::vector<char*> argv = ProgramArgv(binary, args, unprivileged);
    // Pipes, not files, take the output streams: the file size limit does not apply to them.
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (fileSizeLimit > 0) {
            // The program itself must keep a write past the limit from ending the run.
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    DrainPipes(outPipe[0], errPipe[0], &result.out, &result.err);
    int status = 0;
    struct rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

RunResult RunRezomat(const std::vector<std::string>& args, const std::string& cwd,
                     long fileSizeLimit, bool unprivileged)
{
    return RunProgram(REZOMAT_BINARY, args, cwd, fileSizeLimit, unprivileged);
}

RunResult RunRezomatBatch(const std::vector<std::string>& args, const std::string& cwd)
{
    return RunProgram(REZOMAT_BATCH_BINARY, args, cwd, 0, false);
}

std::string UnprivilegedRunsUnavailable()
{
    static const std::string reason = [] () -> std::string {
        if (geteuid() != 0) return "runs as another user need the tests to run as root";
        const char* path = getenv("PATH");
        std::string rest = path ? path : "/usr/bin:/bin";
        bool found = false;
        while (!found && !rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string folder = rest.substr(0, colon);
            found = access((folder + "/setpriv").c_str(), X_OK) == 0;
            rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        }
        if (!found) return "setpriv (util-linux) is missing";
        // The help text ends with status 0.
        const RunResult help = RunRezomat({"/?"}, "/", 0, true);
        if (help.status != 0)
            return "user 65534 cannot run " + std::string(REZOMAT_BINARY) + ": " + help.err;
        return "";
    }();
    return reason;
}

const char* RunAsName(RunAs who)
{
    return who == RUN_AS_NOBODY ? "as_nobody" : "as_test_user";
}

static pid_t StartProgram(const char* binary, const std::vector<std::string>& args,
                          const std::string& cwd, int ignoredSignal)
{
    std::vector<char*> argv = ProgramArgv(binary, args);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) _exit(127);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // Known dispositions whatever the test runner inherited; an ignored one is kept
        // across exec.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(signalNumber, SIG_DFL);
        if (ignoredSignal) signal(ignoredSignal, SIG_IGN);
        struct rlimit noCore = {0, 0};   // SIGQUIT leaves no core file in the test's directory
        setrlimit(RLIMIT_CORE, &noCore);
        execv(binary, argv.data());
        _exit(127);
    }
    return pid;
}

pid_t StartRezomat(const std::vector<std::string>& args, const std::string& cwd, int ignoredSignal)
{
    return StartProgram(REZOMAT_BINARY, args, cwd, ignoredSignal);
}

pid_t StartRezomatBatch(const std::vector<std::string>& args, const std::string& cwd)
{
    return StartProgram(REZOMAT_BATCH_BINARY, args, cwd, 0);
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
    std::vector<char*> envp = NullTerminated(&environment);
    std::vector<char*> argv = ProgramArgv(REZOMAT_BINARY, args);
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

