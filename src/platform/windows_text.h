// Text conversions between the program's UTF-8 and Windows' UTF-16, and the names the Windows
// API is given, for the Windows sources of this folder.
#pragma once
#include <windows.h>

// The text in the code page (CP_UTF8 for UTF-8), malloc'ed, or null. Characters the code page
// lacks become its default character ('?'), never a look-alike letter (no best-fit mapping:
// 'φ' is not 'f').
char* NarrowFromWide(const wchar_t* text, UINT codePage);
// The UTF-16 form of UTF-8 text, malloc'ed, or null. Invalid sequences become U+FFFD.
wchar_t* WideFromUtf8(const char* text);

// The name the file API is given for a file name, malloc'ed, or null. A name whose full path
// has MAX_PATH characters or more, which the API refuses in its plain form unless long paths
// are enabled, is given as that full path in the \\?\ form, which it takes at any length:
// "\\?\C:\dir\...", "\\?\UNC\server\share\...". The full path comes first (from
// GetFullPathNameW: relative names made absolute, '/' turned into '\', "." and ".." resolved,
// trailing dots and spaces dropped), because the system takes a \\?\ name exactly as it
// stands. Every other name is given as it is: shorter names, names already in the \\?\ or
// \\.\ form, and devices (NUL, CON, COM1).
wchar_t* ApiPath(const wchar_t* name);
// The same for a UTF-8 name.
wchar_t* ApiPathFromUtf8(const char* name);
