# Cross build for 32-bit Windows with MinGW-w64:
#   cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
# The dependency prefix defaults to build-windows-deps/i686 (-DREZOMAT_WINDOWS_DEPS=...).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(REZOMAT_MINGW_ARCH i686)
set(REZOMAT_MINGW_TRIPLET i686-w64-mingw32)
# Floating point in SSE2 registers, as on x86-64: the x87 unit's wider intermediates could
# round a computed size differently from the 64-bit builds.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
