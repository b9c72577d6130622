// Output through a temporary file and rename. The temporary file has a short name of its own
// in the target's directory, so the rename stays on one file system and works even when the
// target's name is as long as the file system allows. An existing target's permission bits
// (and, where we may, its owner) carry over; a new file gets what a plain create would give.
#include "output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"

constexpr size_t OUTPUT_BUFFER_BYTES = 256 * 1024;   // large blocks for whole-row writes
constexpr char OUTPUT_TEMP_NAME[] = ".rzm-XXXXXX";    // mkstemp template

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

static void ReleaseOutput(OutputFile* out)
{
    free(out->targetPath);
    free(out->tempPath);
    free(out->buffer);
    out->targetPath = nullptr;
    out->tempPath = nullptr;
    out->buffer = nullptr;
    out->file = nullptr;
}

// Opens a temporary file beside targetPath with the given mode (and owner, when we may).
static int OpenTemporary(OutputFile* out, mode_t mode, const struct stat* existing)
{
    out->tempPath = TempPathFor(out->targetPath);
    if (!out->tempPath) return 0;
    const int fd = mkstemp(out->tempPath);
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
        unlink(out->tempPath);
        free(out->tempPath);
        out->tempPath = nullptr;
        return 0;
    }
    return IMG_OK;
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
        // Devices, FIFOs and links to a name not yet created are written in place.
        out->file = fopen(fileName, "wb");
    } else {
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
    }
    if (!out->file) {
        ReleaseOutput(out);
        return 0;
    }
    out->buffer = static_cast<char*>(malloc(OUTPUT_BUFFER_BYTES));
    if (out->buffer) setvbuf(out->file, out->buffer, _IOFBF, OUTPUT_BUFFER_BYTES);
    return IMG_OK;
}

int CloseOutput(OutputFile* out, int ok)
{
    if (!out->file) {
        ReleaseOutput(out);
        return 0;
    }
    if (fflush(out->file) != 0) ok = 0;
    if (ferror(out->file)) ok = 0;
    if (fclose(out->file) != 0) ok = 0;
    if (out->tempPath) {
        if (ok && rename(out->tempPath, out->targetPath) != 0) ok = 0;
        if (!ok) unlink(out->tempPath);
    }
    ReleaseOutput(out);
    return ok ? IMG_OK : 0;
}
