// Output through a temporary file and a replacing move, on Windows. The temporary file has a
// short name of its own in the target's directory, so the move stays on one volume. A new
// file gets the directory's default rights; a replaced file's attributes are not carried over.
//
// Replacing needs the same right as writing the file in place: the target must open for
// writing (its read-only attribute and its access rights refuse that), or the run fails and
// the target is left alone. The replacement is flushed to the disk before the move, and the
// move itself is written through, so after a power loss the name holds the old file or the
// whole new one. Devices (NUL, CON, COM1, a named pipe) are written directly, through the one
// handle that told them apart: a second open would find a single-instance pipe's one
// connection taken, or toggle a serial port's lines once more.
//
// Names reach the API through ApiPath, so a long full path (the temporary file's name too)
// goes in its \\?\ form.
//
// Every temporary file is listed for the console control handler (output_stream.h), which
// deletes them all when Ctrl+C, Ctrl+Break or closing the console ends the run, then lets the
// default handler end the process. InstallOutputCleanup installs the handler. The handler runs
// on a thread of its own and reads the list without locks; it waits for a create in progress
// to end before it reads that entry (the default handler could otherwise end the process
// between the create and its listing), a temporary file is listed once it is created, and no
// create begins once the handler has. The temporary file is opened with delete sharing, so
// the handler can delete it while another thread still writes.
#include "platform/output_file.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/output_stream.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

constexpr wchar_t OUTPUT_TEMP_PREFIX[] = L".rzm-";
constexpr int OUTPUT_TEMP_HEX_DIGITS = 8;
constexpr int OUTPUT_TEMP_ATTEMPTS = 64;
constexpr int OUTPUT_CREATE_WAITS = 5000;   // the handler's waits of 1 ms for a create: 5 s or more

// Whether the handler is installed; the console handling's own process-wide state.
static std::atomic<int> outputCleanupInstalled{0};

static void DeletePendingTemp(const void* record)
{
    DeleteFileW(static_cast<const wchar_t*>(record));
}

static void WaitForCreate()
{
    Sleep(1);
}

static BOOL WINAPI DeleteOutputTempsOnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    RemovePendingFiles(DeletePendingTemp, WaitForCreate, OUTPUT_CREATE_WAITS);
    return FALSE;   // the default handler ends the process
}

void InstallOutputCleanup()
{
    if (outputCleanupInstalled.exchange(1)) return;
    SetConsoleCtrlHandler(DeleteOutputTempsOnControl, TRUE);
}

// Where the directory part of a wide path ends: after its last separator, or after a drive's
// colon ("C:name" names a file in the drive's current directory).
static size_t DirectoryUnits(const wchar_t* path)
{
    size_t end = 0;
    for (size_t i = 0; path[i]; i++) {
        if (path[i] == L'\\' || path[i] == L'/' || (i == 1 && path[i] == L':')) end = i + 1;
    }
    return end;
}

// A temporary name beside the target, different on every call, as the API is given it (its
// directory's name and the temporary part together may pass the limit the target kept to).
static wchar_t* TempPathFor(const wchar_t* target, unsigned serial)
{
    const size_t dir = DirectoryUnits(target);
    const size_t prefix = wcslen(OUTPUT_TEMP_PREFIX);
    const size_t units = dir + prefix + OUTPUT_TEMP_HEX_DIGITS + 1;
    wchar_t* name = static_cast<wchar_t*>(malloc(units * sizeof(wchar_t)));
    if (!name) return nullptr;
    wmemcpy(name, target, dir);
    wmemcpy(name + dir, OUTPUT_TEMP_PREFIX, prefix);
    static const wchar_t digits[] = L"0123456789abcdef";
    for (int k = 0; k < OUTPUT_TEMP_HEX_DIGITS; k++)
        name[dir + prefix + k] = digits[(serial >> (4 * (OUTPUT_TEMP_HEX_DIGITS - 1 - k))) & 15];
    name[units - 1] = L'\0';
    wchar_t* path = ApiPath(name);
    free(name);
    return path;
}

// Creates a new temporary file beside the target and lists it for the handler: the create
// runs as a create in progress of the list, which the handler waits for, and the name is
// listed once the file exists; once the handler has begun nothing is created, and a file
// created as it began is deleted here too. The handle, or INVALID_HANDLE_VALUE; out->slot and
// out->pending get the entry and the listed name, which FinishTemporary gives back.
static HANDLE CreateTemporary(OutputFile* out, const wchar_t* target)
{
    PendingSlot* slot = TakePendingSlot();
    if (!slot) return INVALID_HANDLE_VALUE;
    unsigned serial = GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(slot));
    for (int attempt = 0; attempt < OUTPUT_TEMP_ATTEMPTS; attempt++, serial = serial * 1664525u + 1013904223u) {
        wchar_t* path = TempPathFor(target, serial);
        if (!path) break;
        if (!BeginPendingCreate(slot)) {   // the process is ending: create nothing
            free(path);
            break;
        }
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        EndPendingCreate(slot, file != INVALID_HANDLE_VALUE ? path : nullptr);
        if (file != INVALID_HANDLE_VALUE && PendingCleanupBegun()) {   // the process is ending
            CloseHandle(file);
            DeleteFileW(path);
            return INVALID_HANDLE_VALUE;   // the handler may be reading the name: it stays
        }
        if (file != INVALID_HANDLE_VALUE) {
            out->slot = slot;
            out->pending = path;
            return file;
        }
        free(path);   // never listed
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;   // not a name clash
    }
    GivePendingSlotBack(slot);
    return INVALID_HANDLE_VALUE;
}

// Moves the listed temporary file over the target when ok (and target is not null), deletes
// it otherwise, and withdraws and frees its name. PLATFORM_OK when the target has the new
// contents.
static int FinishTemporary(OutputFile* out, const wchar_t* target, int ok)
{
    const wchar_t* tempPath = static_cast<const wchar_t*>(out->pending);
    if (!target || (ok && !MoveFileExW(tempPath, target, MOVEFILE_REPLACE_EXISTING |
                                                             MOVEFILE_WRITE_THROUGH)))
        ok = 0;
    if (!ok) DeleteFileW(tempPath);
    if (GivePendingSlotBack(out->slot)) free(out->pending);   // else the handler may read it
    out->slot = nullptr;
    out->pending = nullptr;
    return ok ? PLATFORM_OK : 0;
}

// A stream that writes to the handle, or null; the handle is closed either way when the
// stream is.
static FILE* StreamForHandle(HANDLE handle)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "wb");
    if (!file) _close(fd);
    return file;
}

enum TargetKind { TARGET_NEW, TARGET_FILE, TARGET_DEVICE, TARGET_REFUSED };

// What the name is: nothing yet, an existing file that we may write, a device, or refused (a
// directory, a file we may not write, a path that cannot be looked through). The target is
// opened once, for writing, as a write in place would open it; a device's handle is kept in
// *device for the write, any other is closed.
static TargetKind ClassifyTarget(const wchar_t* target, HANDLE* device)
{
    *device = INVALID_HANDLE_VALUE;
    HANDLE handle = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return TARGET_REFUSED;   // read-only, denied, a directory
        return TARGET_NEW;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        *device = handle;
        return TARGET_DEVICE;
    }
    // The read-only attribute holds for every user, administrators included; checked apart
    // because a system that emulates it with permission bits lets a superuser open the file.
    BY_HANDLE_FILE_INFORMATION information;
    const BOOL known = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return TARGET_REFUSED;
    return TARGET_FILE;
}

int SettleOutputStream(OutputFile* out)
{
    if (!out->replacing) return PLATFORM_OK;   // a new name loses nothing in a crash
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out->file)));
    return FlushFileBuffers(handle) ? PLATFORM_OK : 0;
}

// Windows resolves each output's name afresh: the folder record keeps nothing.
void InitOutputFolder(OutputFolder* folder)
{
    memset(folder, 0, sizeof(*folder));
    folder->directory = -1;
}

void ReleaseOutputFolder(OutputFolder* folder)
{
    InitOutputFolder(folder);
}

int OpenOutput(OutputFile* out, const char* fileName, OutputFolder* /*folder*/)
{
    memset(out, 0, sizeof(*out));
    wchar_t* target = ApiPathFromUtf8(fileName);
    if (!target) return 0;
    HANDLE device;
    const TargetKind kind = ClassifyTarget(target, &device);
    if (kind == TARGET_REFUSED) {
        free(target);
        return 0;
    }
    if (kind == TARGET_DEVICE) {
        out->file = StreamForHandle(device);
        free(target);
    } else {
        HANDLE handle = CreateTemporary(out, target);
        free(target);
        if (handle == INVALID_HANDLE_VALUE) return 0;
        out->targetPath = CopyText(fileName);
        out->tempPath = NarrowFromWide(static_cast<const wchar_t*>(out->pending), CP_UTF8);
        if (out->targetPath && out->tempPath) out->file = StreamForHandle(handle);
        else CloseHandle(handle);
        if (!out->file) {
            FinishTemporary(out, nullptr, 0);
            ReleaseOutput(out);
            return 0;
        }
        out->replacing = kind == TARGET_FILE;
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
    if (out->tempPath) {
        wchar_t* target = ApiPathFromUtf8(out->targetPath);
        ok = FinishTemporary(out, target, ok);
        free(target);
    }
    ReleaseOutput(out);
    return ok ? PLATFORM_OK : 0;
}
