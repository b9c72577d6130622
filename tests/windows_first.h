// windows.h for the Windows tests, lean and without the min and max macros. A test includes it
// before jpeglib.h (through test_support.h), which then keeps Windows' INT32.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
