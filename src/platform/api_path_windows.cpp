// The names the Windows file API is given. A plain name (a drive path, a UNC path or a
// relative name) whose full path has MAX_PATH (260) characters or more is refused by the
// API unless the system enables long paths and the program declares it does too; the form
// \\?\ and the full path is taken at any length, everywhere. That form turns off the
// system's own clean-up of the name, so the full path is made first, as the system would make
// it from the plain name.
#include <cstdlib>
#include <cwchar>
#include <windows.h>

#include "platform/windows_text.h"

constexpr wchar_t API_PATH_VERBATIM[] = L"\\\\?\\";       // \\?\C:\dir\name
constexpr wchar_t API_PATH_VERBATIM_UNC[] = L"\\\\?\\UNC\\";   // \\?\UNC\server\share\name
constexpr wchar_t API_PATH_DEVICE[] = L"\\\\.\\";         // \\.\NUL, \\.\pipe\name
constexpr size_t API_PATH_PREFIX_UNITS = 4;               // the length of the prefixes above

static wchar_t* CopyWide(const wchar_t* text)
{
    const size_t units = wcslen(text) + 1;
    wchar_t* copy = static_cast<wchar_t*>(malloc(units * sizeof(wchar_t)));
    if (copy) wmemcpy(copy, text, units);
    return copy;
}

// prefix and then text from its unit skip on, malloc'ed, or null.
static wchar_t* Prefixed(const wchar_t* prefix, const wchar_t* text, size_t skip)
{
    const size_t prefixUnits = wcslen(prefix);
    const size_t textUnits = wcslen(text + skip) + 1;
    wchar_t* joined = static_cast<wchar_t*>(malloc((prefixUnits + textUnits) * sizeof(wchar_t)));
    if (!joined) return nullptr;
    wmemcpy(joined, prefix, prefixUnits);
    wmemcpy(joined + prefixUnits, text + skip, textUnits);
    return joined;
}

// The full path of name as the system makes it, malloc'ed; null when there is none (an empty
// or invalid name: the API refuses it as it stands) or no memory.
static wchar_t* FullPath(const wchar_t* name)
{
    const DWORD units = GetFullPathNameW(name, 0, nullptr, nullptr);   // with the terminator
    if (units == 0) return nullptr;
    wchar_t* full = static_cast<wchar_t*>(malloc(static_cast<size_t>(units) * sizeof(wchar_t)));
    if (!full) return nullptr;
    const DWORD got = GetFullPathNameW(name, units, full, nullptr);   // without the terminator
    if (got == 0 || got >= units) {
        free(full);
        return nullptr;
    }
    return full;
}

wchar_t* ApiPath(const wchar_t* name)
{
    // Taken as it stands (\\?\), or a device's name (\\.\), which the limit does not concern.
    if (wcsncmp(name, API_PATH_VERBATIM, API_PATH_PREFIX_UNITS) == 0 ||
        wcsncmp(name, API_PATH_DEVICE, API_PATH_PREFIX_UNITS) == 0)
        return CopyWide(name);
    wchar_t* full = FullPath(name);
    if (!full || wcslen(full) < MAX_PATH) {   // within the limit (MAX_PATH counts the terminator)
        free(full);
        return CopyWide(name);
    }
    wchar_t* path = nullptr;
    const int drive = full[0] != L'\0' && full[1] == L':' && full[2] == L'\\';
    const int unc = full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.';
    if (drive) path = Prefixed(API_PATH_VERBATIM, full, 0);
    else if (unc) path = Prefixed(API_PATH_VERBATIM_UNC, full, 2);   // "\\server" loses its "\\"
    else path = CopyWide(name);   // a device (C:\dir\NUL is \\.\NUL), as it stands
    free(full);
    return path;
}

wchar_t* ApiPathFromUtf8(const char* name)
{
    wchar_t* wide = WideFromUtf8(name);
    if (!wide) return nullptr;
    wchar_t* path = ApiPath(wide);
    free(wide);
    return path;
}
