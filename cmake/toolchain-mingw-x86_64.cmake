# Cross build for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
# The dependency prefix defaults to build-windows-deps/x86_64 (-DREZOMAT_WINDOWS_DEPS=...).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(REZOMAT_MINGW_ARCH x86_64)
set(REZOMAT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
