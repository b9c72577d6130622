// Windows: names are UTF-16 to the system and UTF-8 inside the program; the terminal is a
// console; the memory size comes from GlobalMemoryStatusEx (mappings: pages_windows.cpp).
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/windows_text.h"

// Without best-fit mapping a character the code page lacks becomes the default character
// instead of a look-alike ('φ' would be 'f', 'ł' 'l'). UTF-8 and UTF-7 have every character
// and take no flags; a few other code pages (symbol, ISO-2022) refuse the flag too, and are
// converted without it.
char* NarrowFromWide(const wchar_t* text, UINT codePage)
{
    DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
    int bytes = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 && flags && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        bytes = WideCharToMultiByte(codePage, flags, text, -1, nullptr, 0, nullptr, nullptr);
    }
    if (bytes <= 0) return nullptr;
    char* narrow = static_cast<char*>(malloc(static_cast<size_t>(bytes)));
    if (!narrow) return nullptr;
    if (WideCharToMultiByte(codePage, flags, text, -1, narrow, bytes, nullptr, nullptr) != bytes) {
        free(narrow);
        return nullptr;
    }
    return narrow;
}

wchar_t* WideFromUtf8(const char* text)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    wchar_t* wide = static_cast<wchar_t*>(malloc(static_cast<size_t>(units) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) != units) {
        free(wide);
        return nullptr;
    }
    return wide;
}

int ProgramArguments(int argc, char** argv, int* count, char*** args)
{
    *count = argc;
    *args = argv;
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (!wide) return 0;
    char** converted = static_cast<char**>(calloc(static_cast<size_t>(wideCount) + 1, sizeof(char*)));
    int ok = converted != nullptr;
    for (int i = 0; ok && i < wideCount; i++) {
        converted[i] = NarrowFromWide(wide[i], CP_UTF8);
        if (!converted[i]) ok = 0;
    }
    LocalFree(wide);
    if (!ok) {
        FreeProgramArguments(wideCount, converted, nullptr);
        return 0;
    }
    *count = wideCount;
    *args = converted;
    return PLATFORM_OK;
}

void FreeProgramArguments(int count, char** args, char** argv)
{
    if (!args || args == argv) return;
    for (int i = 0; i < count; i++) free(args[i]);
    free(args);
}

void UseBinaryStandardStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

int SlashArgumentMayBePath()
{
    return 0;
}

// The console's output code page, or the system's ANSI code page without a console.
static UINT NameCodePage()
{
    const UINT console = GetConsoleOutputCP();
    return console ? console : GetACP();
}

void WriteName(FILE* stream, const char* name)
{
    wchar_t* wide = WideFromUtf8(name);
    char* shown = wide ? NarrowFromWide(wide, NameCodePage()) : nullptr;
    fputs(shown ? shown : name, stream);   // not convertible: the bytes as they are
    free(shown);
    free(wide);
}

FILE* OpenInputFile(const char* name)
{
    wchar_t* path = ApiPathFromUtf8(name);
    if (!path) return nullptr;
    FILE* file = _wfopen(path, L"rb");
    free(path);
    return file;
}

size_t NameLengthAsCreated(const char* name)
{
    size_t length = strlen(name);
    if (strncmp(name, "\\\\?\\", 4) == 0) return length;   // a \\?\ name is taken as it stands
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) length--;
    return length;
}

int StdoutIsTerminal()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 1 : 0;
}

uint64_t PhysicalMemoryBytes()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

int StderrIsTerminal()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ? 1 : 0;
}

char* ComparableFileName(const char* name)
{
    if (!name || !*name) return nullptr;
    wchar_t* wide = WideFromUtf8(name);
    if (!wide) return nullptr;
    DWORD units = GetFullPathNameW(wide, 0, nullptr, nullptr);
    wchar_t* full = units ? static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t))) : nullptr;
    if (full && GetFullPathNameW(wide, units, full, nullptr) >= units) {
        free(full);
        full = nullptr;
    }
    free(wide);
    if (!full) return nullptr;
    // An existing file's short (8.3) names made long; a name that does not exist stays.
    units = GetLongPathNameW(full, nullptr, 0);
    wchar_t* longName = units ? static_cast<wchar_t*>(malloc(units * sizeof(wchar_t))) : nullptr;
    if (longName && GetLongPathNameW(full, longName, units) < units) {
        free(full);
        full = longName;
    } else {
        free(longName);
    }
    // Windows drops trailing dots and spaces from the name it creates (not in the \\?\ form).
    size_t length = wcslen(full);
    if (wcsncmp(full, L"\\\\?\\", 4) != 0)
        while (length > 0 && (full[length - 1] == L'.' || full[length - 1] == L' ')) length--;
    full[length] = L'\0';
    CharUpperBuffW(full, static_cast<DWORD>(length));
    char* narrow = NarrowFromWide(full, CP_UTF8);
    free(full);
    return narrow;
}

// Names compare without case and with their short forms made long: each is resolved whole.
struct ComparableNames {
    int unused;
};

ComparableNames* NewComparableNames()
{
    return static_cast<ComparableNames*>(calloc(1, sizeof(ComparableNames)));
}

void FreeComparableNames(ComparableNames* names)
{
    free(names);
}

char* ComparableFileNameOf(ComparableNames* /*names*/, const char* name)
{
    return ComparableFileName(name);
}

int OutputFolderMissing(const char* name)
{
    wchar_t* wide = WideFromUtf8(name);
    if (!wide) return 0;
    const DWORD units = GetFullPathNameW(wide, 0, nullptr, nullptr);   // with the terminator
    wchar_t* full = units ? static_cast<wchar_t*>(malloc(units * sizeof(wchar_t))) : nullptr;
    const DWORD got = full ? GetFullPathNameW(wide, units, full, nullptr) : 0;
    free(wide);
    int missing = 0;
    if (got > 0 && got < units && wcsncmp(full, L"\\\\.\\", 4) != 0) {   // a device (\\.\NUL): no folder
        wchar_t* last = wcsrchr(full, L'\\');
        if (last && last > full && last[-1] != L':' && last[-1] != L'\\') {   // not a root
            *last = L'\0';
            wchar_t* path = ApiPath(full);   // a long one in the \\?\ form
            if (path) {
                const DWORD attributes = GetFileAttributesW(path);
                const DWORD error = GetLastError();
                if (attributes == INVALID_FILE_ATTRIBUTES)
                    missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
                else
                    missing = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
                free(path);
            }
        }
    }
    free(full);
    return missing ? PLATFORM_OK : 0;
}
