// Text conversions between the program's UTF-8 and Windows' UTF-16, for the Windows sources of
// this folder.
#pragma once
#include <windows.h>

// The text in the code page (CP_UTF8 for UTF-8), malloc'ed, or null. Characters the code page
// lacks become its default character.
char* NarrowFromWide(const wchar_t* text, UINT codePage);
// The UTF-16 form of UTF-8 text, malloc'ed, or null. Invalid sequences become U+FFFD.
wchar_t* WideFromUtf8(const char* text);
