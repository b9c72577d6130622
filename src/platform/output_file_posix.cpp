// Output through a temporary file and rename. The temporary file has a short name of its own
// in the target's directory, so the rename stays on one file system and works even when the
// target's name is as long as the file system allows. An existing target's permission bits
// (and, where we may, its owner) carry over; a new file gets what a plain create would give.
//
// A symbolic link as the target is followed to the name at the end of its chain, whether a
// file is there yet or not; the temporary file is made beside that name and renamed to it, so
// the link stays a link. Only the last component is resolved, from the name as given: a path
// of any length that the system opens is replaced as well.
//
// Replacing needs the same right as writing the file in place: the effective user and group
// must be allowed to write the target, or the run fails and the target is left alone. The
// replacement is synced to the disk before the rename, so after a power loss the name holds
// either the old file or the whole new one, never an empty file. The directory is not synced
// after the rename: either entry left by a crash is a complete file, and syncing would only
// make the new name durable sooner at the cost of a second journal flush per run.
//
// While a temporary file exists its name is registered for the signal handler, which removes
// it when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the run and then lets the signal end the
// process as it would have. The handlers are installed once, with the first temporary file,
// over default dispositions only: a signal that whoever started us ignores (nohup, a
// background job) stays ignored. The name changes only while those signals are blocked, so
// the handler never sees a name that is half set or already freed. One output at a time is
// open in a run.
//
// While the output is open, SIGXFSZ is ignored: a write past the file size limit then fails
// with EFBIG, as on a full disk, and the temporary file goes on the usual failure path instead
// of being left behind by the signal's default action. The previous disposition comes back
// when the output is closed.
#include "platform/output_file.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/output_stream.h"
#include "platform/platform.h"

constexpr char OUTPUT_TEMP_NAME[] = ".rzm-XXXXXX";    // mkstemp template
constexpr int OUTPUT_CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int OUTPUT_LINK_DEPTH = 40;                 // links in a chain, as Linux follows

// The temporary file a signal must remove, or null. Read by the handler.
static const char* volatile outputPendingTemp = nullptr;
static int outputHandlersInstalled = 0;
static struct sigaction outputFileSizeAction;         // SIGXFSZ's disposition before the open

// Removes the registered temporary file, then ends the process by the same signal with its
// default action, so whoever waits for us sees which signal ended the run. Only
// async-signal-safe calls: unlink, signal and raise. The raised signal stays blocked until
// the handler returns and is delivered then.
static void RemoveOutputTempOnSignal(int signalNumber)
{
    const char* path = outputPendingTemp;
    if (path) unlink(path);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static void CleanupSignalSet(sigset_t* set)
{
    sigemptyset(set);
    for (int signalNumber : OUTPUT_CLEANUP_SIGNALS) sigaddset(set, signalNumber);
}

static void InstallOutputSignalHandlers()
{
    if (outputHandlersInstalled) return;
    outputHandlersInstalled = 1;
    struct sigaction action = {};
    action.sa_handler = RemoveOutputTempOnSignal;
    CleanupSignalSet(&action.sa_mask);   // one cleanup at a time
    for (int signalNumber : OUTPUT_CLEANUP_SIGNALS) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL) continue;   // ignored, or handled by someone else
        sigaction(signalNumber, &action, nullptr);
    }
}

// Blocks the cleanup signals while the registered name and the file it names change.
static void BlockCleanupSignals(sigset_t* previous)
{
    sigset_t set;
    CleanupSignalSet(&set);
    sigprocmask(SIG_BLOCK, &set, previous);
}

static void RestoreSignalMask(const sigset_t* previous)
{
    sigprocmask(SIG_SETMASK, previous, nullptr);
}

static void IgnoreFileSizeSignal()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &outputFileSizeAction);
}

static void RestoreFileSizeSignal()
{
    sigaction(SIGXFSZ, &outputFileSizeAction, nullptr);
}

// Bytes of the directory part of a path: up to and including its last '/'.
static size_t DirectoryBytes(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// A path's directory part followed by a name (malloc), or null.
static char* PathBeside(const char* path, const char* name, size_t nameBytes)
{
    const size_t dirBytes = DirectoryBytes(path);
    if (nameBytes > SIZE_MAX - dirBytes - 1) return nullptr;
    char* joined = static_cast<char*>(malloc(dirBytes + nameBytes + 1));
    if (!joined) return nullptr;
    memcpy(joined, path, dirBytes);
    memcpy(joined + dirBytes, name, nameBytes);
    joined[dirBytes + nameBytes] = '\0';
    return joined;
}

// The temporary file's name: the target's directory followed by the template.
static char* TempPathFor(const char* targetPath)
{
    return PathBeside(targetPath, OUTPUT_TEMP_NAME, sizeof(OUTPUT_TEMP_NAME) - 1);
}

// The name the symbolic link at linkPath gives, read as the system reads it: an absolute
// text as it is, a relative one from the link's own directory (malloc), or null. The link's
// size is a hint only (some file systems report 0), so a text that fills the buffer is read
// again into a larger one.
static char* ReadLinkBeside(const char* linkPath, off_t sizeHint)
{
    size_t capacity = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    for (;;) {
        char* text = static_cast<char*>(malloc(capacity));
        if (!text) return nullptr;
        const ssize_t length = readlink(linkPath, text, capacity);
        if (length <= 0) {   // unreadable, or an empty text no link can hold
            free(text);
            return nullptr;
        }
        if (static_cast<size_t>(length) < capacity) {
            char* next = text[0] == '/' ? PathBeside("", text, static_cast<size_t>(length))
                                        : PathBeside(linkPath, text, static_cast<size_t>(length));
            free(text);
            return next;
        }
        free(text);
        if (capacity > SIZE_MAX / 2) return nullptr;
        capacity *= 2;   // the text may have been cut: read again with room to spare
    }
}

// The name the output goes to (malloc): fileName itself, or when it is a symbolic link, the
// name at the end of its chain, whether anything is there yet or not. Only the last component
// is followed; directories on the way stay as written, and the rename passes through them as
// the open would. Null when a link cannot be read, a name cannot be looked at, or the chain is
// longer than the system follows.
static char* ResolveOutputLinks(const char* fileName)
{
    char* path = CopyText(fileName);
    for (int depth = 0; path; depth++) {
        struct stat info;
        if (lstat(path, &info) != 0) {
            if (errno == ENOENT) return path;        // nothing there yet: the name to create
            break;
        }
        if (!S_ISLNK(info.st_mode)) return path;
        if (depth == OUTPUT_LINK_DEPTH) break;       // a loop, or more than the system follows
        char* next = ReadLinkBeside(path, info.st_size);
        free(path);
        path = next;
    }
    free(path);
    return nullptr;
}

static mode_t CreateMode()
{
    const mode_t mask = umask(0);   // reading the mask means setting it; put it back at once
    umask(mask);
    return 0666 & ~mask;
}

// Creates the temporary file and registers its name for the signal handler, as one step that
// a signal cannot split. The descriptor, or -1.
static int CreateTemporary(char* tempPath)
{
    InstallOutputSignalHandlers();
    sigset_t previous;
    BlockCleanupSignals(&previous);
    const int fd = mkstemp(tempPath);
    if (fd >= 0) outputPendingTemp = tempPath;
    RestoreSignalMask(&previous);
    return fd;
}

// Renames the temporary file over the target when ok, removes it otherwise, and forgets its
// name, as one step that a signal cannot split. PLATFORM_OK when the target has the new contents.
static int FinishTemporary(const OutputFile* out, int ok)
{
    sigset_t previous;
    BlockCleanupSignals(&previous);
    if (ok && rename(out->tempPath, out->targetPath) != 0) ok = 0;
    if (!ok) unlink(out->tempPath);
    if (outputPendingTemp == out->tempPath) outputPendingTemp = nullptr;
    RestoreSignalMask(&previous);
    return ok ? PLATFORM_OK : 0;
}

// Opens a temporary file beside targetPath with the given mode (and owner, when we may).
static int OpenTemporary(OutputFile* out, mode_t mode, const struct stat* existing)
{
    out->tempPath = TempPathFor(out->targetPath);
    if (!out->tempPath) return 0;
    const int fd = CreateTemporary(out->tempPath);
    if (fd < 0) {
        free(out->tempPath);
        out->tempPath = nullptr;
        return 0;
    }
    // The owner first: a change of owner clears the set-id bits, which the mode then sets.
    // Not allowed to keep the owner: keep the file, and drop the set-id bits with the owner.
    if (existing && (existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
        fchown(fd, existing->st_uid, existing->st_gid) != 0)
        mode &= 0777;
    if (fchmod(fd, mode) == 0) out->file = fdopen(fd, "wb");
    if (!out->file) {
        close(fd);
        FinishTemporary(out, 0);
        free(out->tempPath);
        out->tempPath = nullptr;
        return 0;
    }
    return PLATFORM_OK;
}

int SyncOutputStream(FILE* file)
{
    return fsync(fileno(file)) == 0 ? PLATFORM_OK : 0;
}

// The output for a regular file or a name not yet taken (existing: the file's status, or
// null): a temporary file beside the name the links lead to, with the file's mode and owner.
static int OpenReplacement(OutputFile* out, const char* fileName, const struct stat* existing)
{
    // A file we may not write stays as it is, although its directory would let us replace
    // it. Root passes, as it would open the file.
    if (existing && faccessat(AT_FDCWD, fileName, W_OK, AT_EACCESS) != 0) return 0;
    out->targetPath = ResolveOutputLinks(fileName);
    if (!out->targetPath) return 0;
    struct stat resolved;
    const int found = stat(out->targetPath, &resolved) == 0;
    if (found != (existing != nullptr)) return 0;   // changed since it was looked at
    if (existing && (resolved.st_dev != existing->st_dev || resolved.st_ino != existing->st_ino))
        return 0;   // the links lead elsewhere than the open goes (magic links under /proc)
    const mode_t mode = existing ? (existing->st_mode & 07777) : CreateMode();
    if (!OpenTemporary(out, mode, existing)) return 0;
    out->replacing = existing != nullptr;
    return PLATFORM_OK;
}

int OpenOutput(OutputFile* out, const char* fileName)
{
    memset(out, 0, sizeof(*out));
    struct stat target;
    const int exists = stat(fileName, &target) == 0;
    if (!exists && errno != ENOENT) return 0;          // a path we cannot look through
    if (exists && !S_ISREG(target.st_mode)) {
        // Devices and FIFOs are written in place; the open itself checks the right to write.
        out->file = fopen(fileName, "wb");
    } else if (!OpenReplacement(out, fileName, exists ? &target : nullptr)) {
        ReleaseOutput(out);
        return 0;
    }
    if (!out->file) {
        ReleaseOutput(out);
        return 0;
    }
    IgnoreFileSizeSignal();
    StartOutputStream(out);
    return PLATFORM_OK;
}

int CloseOutput(OutputFile* out, int ok)
{
    if (!out->file) {
        ReleaseOutput(out);
        return 0;
    }
    ok = EndOutputStream(out, ok);
    if (out->tempPath) ok = FinishTemporary(out, ok);
    RestoreFileSizeSignal();
    ReleaseOutput(out);
    return ok ? PLATFORM_OK : 0;
}

void InstallOutputCleanup()
{
    InstallOutputSignalHandlers();
}
