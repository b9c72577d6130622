// Output through a temporary file and rename. The temporary file has a short name of its own
// in the target's directory, so the rename stays on one file system and works even when the
// target's name is as long as the file system allows.
//
// Names are resolved relative to directory descriptors, never by joining strings: the
// target's directory is opened once (O_PATH) from the name as given, and a symbolic link as
// the target is read there and followed, its text taken relative to its own directory, to the
// name at the end of its chain, whether a file is there yet or not. The temporary file is
// created, renamed and removed in that directory, so the link stays a link and no name the
// system opens is refused for its length.
//
// A caller that writes many files (a RezomatBatch worker, through its context's job) passes
// an OutputFolder: a new name there is created through the folder kept from the last output
// when the folder's name still leads to it (one lookup of the folder, compared by device and
// inode; a descriptor held open keeps its inode from being reused), and one lookup of the
// name shows it is new. Everything else (a name that exists, a link, a folder that changed or
// cannot be looked at) takes the full path below, so the outcome never depends on the keeping.
//
// Replacing needs the same right as writing the file in place: the effective user and group
// must be allowed to write the target, or the run fails and the target is left alone. The
// replacement gets the old file's owner, group and mode once its last byte is written (a
// write by a process without CAP_FSETID clears the set-id bits), and where the owner or group
// cannot be kept, the set-id bits go with them. It is synced to the disk before the rename,
// so after a power loss the name holds either the old file or the whole new one, never an
// empty file. The directory is not synced after the rename: either entry left by a crash is a
// complete file, and syncing would only make the new name durable sooner at the cost of a
// second journal flush per run.
//
// Every temporary file is listed for the signal handler (output_stream.h), which removes them
// all when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process and then lets the signal end
// it as it would have. InstallOutputCleanup installs the handlers, over default dispositions
// only. A thread creates a temporary file and lists it only while those signals are blocked
// in it, so its own handler never meets a file created but not listed; a handler on another
// thread waits for a create in progress there to end (the signal cannot end the process
// between the create and its listing), and removes only files that were created. The rename
// (or the removal) and the withdrawal from the list need no such block: a handler that runs
// between them, on this thread or another, finds the listed name gone and removes nothing.
//
// While an output is open, SIGXFSZ is blocked in its thread: a write past the file size limit
// then fails with EFBIG, as on a full disk, and the temporary file goes on the usual failure
// path. The thread's first output blocks it with the cleanup signals, in the one call that
// comes before the create. When the thread's last output closes, a SIGXFSZ left pending for it
// is taken away and the signal is unblocked again: no disposition of the process changes.
#include "platform/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/output_stream.h"
#include "platform/platform.h"
#ifdef PLATFORM_OUTPUT_FAULTS
#include "platform/output_faults.h"
#endif

constexpr char OUTPUT_TEMP_PREFIX[] = ".rzm-";
constexpr int OUTPUT_TEMP_LETTERS = 6;
constexpr int OUTPUT_TEMP_ATTEMPTS = 100;
constexpr int OUTPUT_CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int OUTPUT_LINK_DEPTH = 40;                 // links in a chain, as Linux follows
constexpr long OUTPUT_CREATE_WAIT_NS = 100000;        // the handler's wait for a create: 0.1 ms,
constexpr int OUTPUT_CREATE_WAITS = 50000;            // at most about 5 s per create

// What the signal handler needs of a temporary file: its directory and its name.
struct PendingTemp {
    int directory;
    char name[sizeof(OUTPUT_TEMP_PREFIX) + OUTPUT_TEMP_LETTERS];
};

// Whether the handlers are installed; the signal handling's own process-wide state.
static std::atomic<int> outputCleanupInstalled{0};

// This thread's open outputs, and whether SIGXFSZ was blocked before the first of them.
static thread_local int outputsOpenHere = 0;
static thread_local int fileSizeSignalWasBlocked = 0;
static thread_local int fileSizeSignalMayBePending = 0;   // an output here failed a write

static void RemovePendingTemp(const void* record)
{
    const PendingTemp* temp = static_cast<const PendingTemp*>(record);
    unlinkat(temp->directory, temp->name, 0);
}

static void WaitForCreate()
{
    const struct timespec pause = {0, OUTPUT_CREATE_WAIT_NS};
    nanosleep(&pause, nullptr);
}

// Removes every listed temporary file, once the creates in progress on other threads have
// ended, then ends the process by the same signal with its default action, so whoever waits
// for us sees which signal ended the run. Only async-signal-safe calls: unlinkat, nanosleep,
// signal and raise. The raised signal stays blocked until the handler returns and is
// delivered then.
static void RemoveOutputTempsOnSignal(int signalNumber)
{
    const int savedErrno = errno;
    RemovePendingFiles(RemovePendingTemp, WaitForCreate, OUTPUT_CREATE_WAITS);
#ifdef PLATFORM_OUTPUT_FAULTS
    OutputFaultCleanupRemoved();
#endif
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    errno = savedErrno;
}

static void CleanupSignalSet(sigset_t* set)
{
    sigemptyset(set);
    for (int signalNumber : OUTPUT_CLEANUP_SIGNALS) sigaddset(set, signalNumber);
}

void InstallOutputCleanup()
{
    if (outputCleanupInstalled.exchange(1)) return;
    struct sigaction action = {};
    action.sa_handler = RemoveOutputTempsOnSignal;
    CleanupSignalSet(&action.sa_mask);   // one cleanup at a time in a thread
    for (int signalNumber : OUTPUT_CLEANUP_SIGNALS) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL) continue;   // ignored, or handled by someone else
        sigaction(signalNumber, &action, nullptr);
    }
}

// The first output open in this thread blocks SIGXFSZ in it (an output written in place; a
// temporary file's create blocks it with the cleanup signals, CreateTemporary).
static void HoldFileSizeSignal()
{
    if (outputsOpenHere++ > 0) return;
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    fileSizeSignalWasBlocked = sigismember(&previous, SIGXFSZ) == 1;
}

// The last output closed in this thread takes away a SIGXFSZ that its writes left pending,
// and unblocks the signal unless it was blocked before. The signal comes only with a write
// that fails (EFBIG), which fails its output too: when every output closed here since the
// signal was blocked wrote all it had (written nonzero), nothing can be pending for them and
// nothing is looked for.
static void ReleaseFileSizeSignal(int written)
{
    if (!written) fileSizeSignalMayBePending = 1;
    if (--outputsOpenHere > 0 || fileSizeSignalWasBlocked) return;
    sigset_t set, pending;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    if (fileSizeSignalMayBePending && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
        const struct timespec now = {0, 0};
        sigtimedwait(&set, nullptr, &now);
    }
    fileSizeSignalMayBePending = 0;
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The directory part of path as a new text (malloc; "." for a plain name), with *last set to
// where its last component begins in path. Null when path ends in a slash (it then names a
// directory) or no memory is left.
static char* DirectoryPart(const char* path, const char** last)
{
    const char* slash = strrchr(path, '/');
    *last = slash ? slash + 1 : path;
    if (**last == '\0') return nullptr;
    const size_t dirBytes = slash ? (slash == path ? 1 : static_cast<size_t>(slash - path)) : 1;
    char* dirPart = static_cast<char*>(malloc(dirBytes + 1));
    if (!dirPart) return nullptr;
    if (slash) memcpy(dirPart, path, dirBytes);
    else dirPart[0] = '.';
    dirPart[dirBytes] = '\0';
    return dirPart;
}

// Opens the directory part of path (relative to base when it is relative) for use as a
// directory descriptor, and copies its last component (malloc). The directory of a plain name
// is base's own ("."). PLATFORM_OK, or 0 when the directory cannot be opened or path ends in
// a slash (it then names a directory).
static int OpenDirectoryOf(int base, const char* path, int* directory, char** name)
{
    const char* last;
    char* dirPart = DirectoryPart(path, &last);
    if (!dirPart) return 0;
    *directory = openat(base, dirPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
    free(dirPart);
    if (*directory < 0) return 0;
    *name = CopyText(last);
    if (*name) return PLATFORM_OK;
    close(*directory);
    *directory = -1;
    return 0;
}

// The text of the symbolic link name in directory (malloc), or null. The link's size is a
// hint only (some file systems report 0), so a text that fills the buffer is read again into
// a larger one.
static char* ReadLinkText(int directory, const char* name, off_t sizeHint)
{
    size_t capacity = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
    for (;;) {
        char* text = static_cast<char*>(malloc(capacity));
        if (!text) return nullptr;
        const ssize_t length = readlinkat(directory, name, text, capacity);
        if (length <= 0) {   // unreadable, or an empty text no link can hold
            free(text);
            return nullptr;
        }
        if (static_cast<size_t>(length) < capacity) {
            text[length] = '\0';
            return text;
        }
        free(text);
        if (capacity > SIZE_MAX / 2) return nullptr;
        capacity *= 2;   // the text may have been cut: read again with room to spare
    }
}

// Where the output goes: out->directory and out->targetPath get the directory and name of
// fileName itself, or when it is a symbolic link, of the name at the end of its chain, whether
// anything is there yet or not, each link's text read relative to its own directory. Only the
// last component is followed; directories on the way are passed through as an open would.
// PLATFORM_OK, or 0 when a link cannot be read, a name cannot be looked at, or the chain is
// longer than the system follows.
static int ResolveOutputLinks(OutputFile* out, const char* fileName)
{
    int directory;
    char* name;
    if (!OpenDirectoryOf(AT_FDCWD, fileName, &directory, &name)) return 0;
    for (int depth = 0;; depth++) {
        struct stat info;
        const int seen = fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!seen && errno != ENOENT) break;
        if (!seen || !S_ISLNK(info.st_mode)) {   // the name to replace or create
            out->directory = directory;
            out->targetPath = name;
            return PLATFORM_OK;
        }
        if (depth == OUTPUT_LINK_DEPTH) break;       // a loop, or more than the system follows
        char* text = ReadLinkText(directory, name, info.st_size);
        int next = -1;
        char* nextName = nullptr;
        const int found = text && OpenDirectoryOf(directory, text, &next, &nextName);
        free(text);
        close(directory);
        free(name);
        if (!found) return 0;
        directory = next;
        name = nextName;
    }
    close(directory);
    free(name);
    return 0;
}

// A fresh name for a temporary file in record->name: the prefix and letters mixed from the
// clock, the process, the record's address and the attempt.
static void NameTemporary(PendingTemp* record, int attempt, long processId)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                   (static_cast<uint64_t>(processId) << 40) ^ reinterpret_cast<uintptr_t>(record) ^
                   static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
    mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9u;   // spreads every input bit
    mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBu;
    mix ^= mix >> 31;
    memcpy(record->name, OUTPUT_TEMP_PREFIX, sizeof(OUTPUT_TEMP_PREFIX) - 1);
    for (int k = 0; k < OUTPUT_TEMP_LETTERS; k++) {
        record->name[sizeof(OUTPUT_TEMP_PREFIX) - 1 + k] = letters[mix % (sizeof(letters) - 1)];
        mix /= sizeof(letters) - 1;
    }
    record->name[sizeof(record->name) - 1] = '\0';
}

// Leaves out->directory open for good, whoever holds it: a cleanup has begun and may still
// read a record that names it, and the process is ending.
static void KeepDirectoryForCleanup(OutputFile* out)
{
    if (out->folder) out->folder->directory = -1;
    out->directory = -1;
}

// Creates the temporary file in out->directory, with the mode given, and lists it for the
// signal handler; its name goes to out->tempPath. The create runs as a create in progress of
// the list, which a cleanup waits for, and the name is listed only once the file exists; once
// a cleanup has begun nothing is created, and a file created as it began is removed here too.
// The cleanup signals are blocked in this thread meanwhile, and with them SIGXFSZ when this is
// the thread's first output; on success it stays blocked for the output, which the thread then
// counts as open (ReleaseFileSizeSignal ends that). The descriptor, or -1.
static int CreateTemporary(OutputFile* out, mode_t mode)
{
    long processId;
    if (!out->folder) {
        processId = getpid();
    } else {
        if (out->folder->processId == 0) out->folder->processId = getpid();
        processId = out->folder->processId;
    }
    PendingSlot* slot = TakePendingSlot();
    if (!slot) return -1;
    PendingTemp* record = static_cast<PendingTemp*>(malloc(sizeof(PendingTemp)));
    if (!record) {
        GivePendingSlotBack(slot);
        return -1;
    }
    record->directory = out->directory;
    const int firstHere = outputsOpenHere == 0;
    sigset_t blocked, previous;
    CleanupSignalSet(&blocked);
    if (firstHere) sigaddset(&blocked, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    int fd = -1;
    for (int attempt = 0; attempt < OUTPUT_TEMP_ATTEMPTS; attempt++) {
        NameTemporary(record, attempt, processId);
        if (!BeginPendingCreate(slot)) break;   // the process is ending: create nothing
#ifdef PLATFORM_OUTPUT_FAULTS
        OutputFaultCreating();
#endif
        fd = openat(out->directory, record->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        const int clash = fd < 0 && errno == EEXIST;
        EndPendingCreate(slot, fd >= 0 ? record : nullptr);
        if (!clash) break;
    }
    const int published = fd >= 0;   // a cleanup may read the record from now on
#ifdef PLATFORM_OUTPUT_FAULTS
    if (published) OutputFaultCreated();
#endif
    if (fd >= 0 && PendingCleanupBegun()) {   // the process is ending: leave nothing behind
        unlinkat(out->directory, record->name, 0);
        close(fd);
        fd = -1;
    }
    if (fd >= 0) out->tempPath = CopyText(record->name);
    if (fd >= 0 && !out->tempPath) {
        unlinkat(out->directory, record->name, 0);
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        out->slot = slot;
        out->pending = record;
        if (firstHere) fileSizeSignalWasBlocked = sigismember(&previous, SIGXFSZ) == 1;
        outputsOpenHere++;
        sigaddset(&previous, SIGXFSZ);   // held while the output is open
    } else if (GivePendingSlotBack(slot) || !published) {
        free(record);   // withdrawn, or never listed
    } else {
        KeepDirectoryForCleanup(out);   // the cleanup may still use it: the process ends
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return fd;
}

// Renames the temporary file over the target when ok, removes it otherwise, then withdraws it
// from the list. A cleanup that runs in between, in this thread or another, finds the listed
// name gone: an unlinkat that fails, as for a name removed by anyone else. PLATFORM_OK when
// the target has the new contents.
static int FinishTemporary(OutputFile* out, int ok)
{
    if (ok && renameat(out->directory, out->tempPath, out->directory, out->targetPath) != 0) ok = 0;
    if (!ok) unlinkat(out->directory, out->tempPath, 0);
#ifdef PLATFORM_OUTPUT_FAULTS
    OutputFaultMoved();
#endif
    if (GivePendingSlotBack(out->slot)) {
        free(out->pending);
    } else {
        KeepDirectoryForCleanup(out);   // a cleanup may be reading the record: both stay
    }
    out->slot = nullptr;
    out->pending = nullptr;
    return ok ? PLATFORM_OK : 0;
}

// The temporary file's stream works on its descriptor directly (the cookie): unlike fdopen,
// it asks the system nothing when it opens. Writes go on until all is written or one fails
// (EINTR aside); a short count marks the stream failed.
static ssize_t WriteTemporary(void* cookie, const char* data, size_t bytes)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    size_t done = 0;
    while (done < bytes) {
        const ssize_t wrote = write(fd, data + done, bytes - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(wrote);
    }
    return static_cast<ssize_t>(done);
}

static int SeekTemporary(void* cookie, off64_t* offset, int whence)
{
    const off64_t at = lseek64(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

static int CloseTemporary(void* cookie)
{
    return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

// Gives the temporary file's descriptor its stream (out->file), which closes it. When none can
// be had, the file is closed and removed and the output no longer counts as open here.
// PLATFORM_OK or 0.
static int StreamTemporary(OutputFile* out, int fd)
{
    const cookie_io_functions_t functions = {nullptr, WriteTemporary, SeekTemporary, CloseTemporary};
    out->file = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "wb", functions);
    if (out->file) {
        out->descriptor = fd;
        return PLATFORM_OK;
    }
    close(fd);
    FinishTemporary(out, 0);
    ReleaseFileSizeSignal(1);
    return 0;
}

// Frees and closes what the record holds.
static void ReleasePosixOutput(OutputFile* out)
{
    if (out->directory >= 0 && !out->folder) close(out->directory);
    out->directory = -1;
    out->descriptor = -1;   // closed with the stream
    ReleaseOutput(out);
}

// Gives the written replacement the replaced file's owner, group and mode: the owner and group
// first, as a change of them clears the set-id bits, which the mode then sets. What the file
// was made with is compared, not the process's own IDs: a directory with the set-group-ID bit
// gives new files its group. Not allowed to keep the owner: keep the group alone if we may,
// and drop the set-id bits. Not allowed to keep the group either: the group the file was made
// with never had the old file, so it gets none of the old group's rights beyond what everyone
// had.
static int ApplyKeptOwnerAndMode(const OutputFile* out, int fd)
{
    struct stat made;
    if (fstat(fd, &made) != 0) return 0;
    mode_t mode = out->keptMode;
    if ((made.st_uid != out->keptOwner || made.st_gid != out->keptGroup) &&
        fchown(fd, out->keptOwner, out->keptGroup) != 0) {
        mode &= 0777;
        if (made.st_gid != out->keptGroup && fchown(fd, static_cast<uid_t>(-1), out->keptGroup) != 0)
            mode &= ~static_cast<mode_t>(S_IRWXG) | ((mode & S_IRWXO) << 3);   // what all may do
    }
    return fchmod(fd, mode) == 0 ? PLATFORM_OK : 0;
}

int SettleOutputStream(OutputFile* out)
{
    const int fd = out->descriptor;
    if (out->replacing && out->tempPath && !ApplyKeptOwnerAndMode(out, fd)) return 0;
    // The replacement is on the disk before its name is: a new name needs no sync, as a
    // crash then loses nothing that was there.
    if (out->replacing && fsync(fd) != 0) return 0;
    return PLATFORM_OK;
}

// The output for a regular file or a name not yet taken (existing: the file's status, or
// null): a temporary file beside the name the links lead to. A replacement is made readable
// by its owner only and gets the file's owner and mode once written; a new file is created
// as a plain create would make it.
static int OpenReplacement(OutputFile* out, const char* fileName, const struct stat* existing)
{
    // A file we may not write stays as it is, although its directory would let us replace
    // it. Root passes, as it would open the file.
    if (existing && faccessat(AT_FDCWD, fileName, W_OK, AT_EACCESS) != 0) return 0;
    if (!ResolveOutputLinks(out, fileName)) return 0;
    struct stat resolved;
    const int found = fstatat(out->directory, out->targetPath, &resolved, 0) == 0;
    if (found != (existing != nullptr)) return 0;   // changed since it was looked at
    if (existing && (resolved.st_dev != existing->st_dev || resolved.st_ino != existing->st_ino))
        return 0;   // the links lead elsewhere than the open goes (magic links under /proc)
    if (existing) {
        out->keptMode = existing->st_mode & 07777;
        out->keptOwner = existing->st_uid;
        out->keptGroup = existing->st_gid;
    }
    const int fd = CreateTemporary(out, existing ? 0600 : 0666);
    if (fd < 0) return 0;
    out->replacing = existing != nullptr;
    return StreamTemporary(out, fd);
}

void InitOutputFolder(OutputFolder* folder)
{
    folder->directory = -1;
    folder->name = nullptr;
    folder->device = 0;
    folder->inode = 0;
    folder->processId = 0;
}

// Closes the folder kept, if any; the process's ID stays.
static void DropFolder(OutputFolder* folder)
{
    if (folder->directory >= 0) close(folder->directory);
    free(folder->name);
    folder->directory = -1;
    folder->name = nullptr;
}

void ReleaseOutputFolder(OutputFolder* folder)
{
    DropFolder(folder);
    folder->processId = 0;
}

// Makes the folder hold the directory that dirPart names now (taking dirPart, malloc): the one
// kept when the name still leads to it, else the one the name leads to, opened afresh.
// PLATFORM_OK, or 0 when the name leads to no directory that can be opened (the folder then
// holds none).
static int HoldFolder(OutputFolder* folder, char* dirPart)
{
    struct stat info;
    if (folder->directory >= 0 && strcmp(folder->name, dirPart) == 0 && stat(dirPart, &info) == 0 &&
        info.st_dev == folder->device && info.st_ino == folder->inode) {
        free(dirPart);
        return PLATFORM_OK;
    }
    DropFolder(folder);
    const int directory = openat(AT_FDCWD, dirPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || fstat(directory, &info) != 0) {
        if (directory >= 0) close(directory);
        free(dirPart);
        return 0;
    }
    folder->directory = directory;
    folder->name = dirPart;
    folder->device = info.st_dev;
    folder->inode = info.st_ino;
    return PLATFORM_OK;
}

// What OpenNewInFolder found.
constexpr int OUTPUT_NOT_NEW = -1;   // not a new name in a folder that could be kept: the full path decides

// The output for a name that does not exist yet, created through the folder kept: the same
// temporary file, in the same directory, as OpenReplacement makes for a new name. PLATFORM_OK,
// 0 when the create failed (as it would have on the full path), or OUTPUT_NOT_NEW.
static int OpenNewInFolder(OutputFile* out, const char* fileName, OutputFolder* folder)
{
    const char* last;
    char* dirPart = DirectoryPart(fileName, &last);
    if (!dirPart || !HoldFolder(folder, dirPart)) return OUTPUT_NOT_NEW;
    struct stat info;
    if (fstatat(folder->directory, last, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return OUTPUT_NOT_NEW;   // there is something (a file, a link), or we cannot tell
    out->targetPath = CopyText(last);
    if (!out->targetPath) return 0;
    out->directory = folder->directory;
    out->folder = folder;
    const int fd = CreateTemporary(out, 0666);
    if (fd < 0) return 0;
    return StreamTemporary(out, fd);
}

int OpenOutput(OutputFile* out, const char* fileName, OutputFolder* folder)
{
    memset(out, 0, sizeof(*out));
    out->directory = -1;
    out->descriptor = -1;
    const int opened = folder ? OpenNewInFolder(out, fileName, folder) : OUTPUT_NOT_NEW;
    if (opened != OUTPUT_NOT_NEW) {
        if (!opened) {
            ReleasePosixOutput(out);
            return 0;
        }
        StartOutputStream(out);
        return PLATFORM_OK;
    }
    struct stat target;
    const int exists = stat(fileName, &target) == 0;
    if (!exists && errno != ENOENT) return 0;          // a path we cannot look through
    if (exists && !S_ISREG(target.st_mode)) {
        // Devices and FIFOs are written in place; the open itself checks the right to write.
        out->file = fopen(fileName, "wb");
        if (!out->file) {
            ReleasePosixOutput(out);
            return 0;
        }
        HoldFileSizeSignal();
    } else if (!OpenReplacement(out, fileName, exists ? &target : nullptr)) {
        ReleasePosixOutput(out);
        return 0;
    }
    StartOutputStream(out);
    return PLATFORM_OK;
}

int CloseOutput(OutputFile* out, int ok)
{
    if (!out->file) {
        ReleasePosixOutput(out);
        return 0;
    }
    ok = EndOutputStream(out, ok);
    if (out->tempPath) ok = FinishTemporary(out, ok);
    ReleaseFileSizeSignal(ok);
    ReleasePosixOutput(out);
    return ok ? PLATFORM_OK : 0;
}
