// Output through a temporary file and rename. The temporary file has a short name of its own
// in the target's directory, so the rename stays on one file system and works even when the
// target's name is as long as the file system allows. An existing target's permission bits
// (and, where we may, its owner) carry over; a new file gets what a plain create would give.
//
// Replacing needs the same right as writing the file in place: the effective user and group
// must be allowed to write the target, or the run fails and the target is left alone. The
// replacement is synced to the disk before the rename, so after a power loss the name holds
// either the old file or the whole new one, never an empty file. The directory is not synced
// after the rename: either entry left by a crash is a complete file, and syncing would only
// make the new name durable sooner at the cost of a second journal flush per run.
//
// While a temporary file exists its name is registered for the signal handler, which removes
// it when SIGINT, SIGTERM or SIGHUP ends the run and then lets the signal end the process as
// it would have. The handlers are installed once, with the first temporary file, over default
// dispositions only: a signal that whoever started us ignores (nohup, a background job) stays
// ignored. The name changes only while those signals are blocked, so the handler never sees
// a name that is half set or already freed. One output at a time is open in a run.
#include "platform/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/output_stream.h"
#include "platform/platform.h"

constexpr char OUTPUT_TEMP_NAME[] = ".rzm-XXXXXX";    // mkstemp template
constexpr int OUTPUT_CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file a signal must remove, or null. Read by the handler.
static const char* volatile outputPendingTemp = nullptr;
static int outputHandlersInstalled = 0;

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

static char* CopyText(const char* text)
{
    const size_t bytes = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(bytes));
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

// The temporary file's name: the target's directory followed by the template.
static char* TempPathFor(const char* targetPath)
{
    const char* slash = strrchr(targetPath, '/');
    const size_t dirBytes = slash ? static_cast<size_t>(slash - targetPath) + 1 : 0;
    char* path = static_cast<char*>(malloc(dirBytes + sizeof(OUTPUT_TEMP_NAME)));
    if (!path) return nullptr;
    memcpy(path, targetPath, dirBytes);
    memcpy(path + dirBytes, OUTPUT_TEMP_NAME, sizeof(OUTPUT_TEMP_NAME));
    return path;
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
    int ok = fchmod(fd, mode) == 0;
    if (ok && existing && (existing->st_uid != geteuid() || existing->st_gid != getegid())) {
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            // Not allowed to keep the owner: keep the file, drop set-id bits with it.
            fchmod(fd, mode & 0777);
        }
    }
    if (ok) out->file = fdopen(fd, "wb");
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

int OpenOutput(OutputFile* out, const char* fileName)
{
    memset(out, 0, sizeof(*out));
    struct stat target;
    const int exists = stat(fileName, &target) == 0;
    if (!exists && errno != ENOENT) return 0;          // a path we cannot look through

    struct stat link;
    const int dangling = !exists && lstat(fileName, &link) == 0;   // a link to nothing yet
    const int direct = dangling || (exists && !S_ISREG(target.st_mode));
    if (direct) {
        // Devices, FIFOs and links to a name not yet created are written in place; the open
        // itself checks the right to write.
        out->file = fopen(fileName, "wb");
    } else {
        // A file we may not write stays as it is, although its directory would let us
        // replace it. Root passes, as it would open the file.
        if (exists && faccessat(AT_FDCWD, fileName, W_OK, AT_EACCESS) != 0) return 0;
        out->targetPath = exists ? realpath(fileName, nullptr) : CopyText(fileName);
        if (!out->targetPath) {
            ReleaseOutput(out);
            return 0;
        }
        const mode_t mode = exists ? (target.st_mode & 07777) : CreateMode();
        if (!OpenTemporary(out, mode, exists ? &target : nullptr)) {
            ReleaseOutput(out);
            return 0;
        }
        out->replacing = exists;
    }
    if (!out->file) {
        ReleaseOutput(out);
        return 0;
    }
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
    ReleaseOutput(out);
    return ok ? PLATFORM_OK : 0;
}
