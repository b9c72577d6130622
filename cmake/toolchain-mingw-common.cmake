# Shared part of the MinGW-w64 cross toolchains: toolchain-mingw-x86_64.cmake and
# toolchain-mingw-i686.cmake set REZOMAT_MINGW_ARCH (the directory name of the dependency
# prefix) and REZOMAT_MINGW_TRIPLET, then include this file.
#
# The compilers are Debian's posix-thread variants, whose C++ runtime has std::thread and
# std::mutex. Everything is linked statically, so an executable needs no DLL beyond Windows'
# own. Libraries and headers are looked up only in the dependency prefix (static libjpeg, Little
# CMS, zlib, libspng, libwebp and GoogleTest, see .ci/windows and .ci/cross-deps) and the MinGW
# system root, never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${REZOMAT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${REZOMAT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${REZOMAT_MINGW_TRIPLET}-windres)   # the executable's manifest

# The prefix holding the cross-built libraries and GoogleTest; by default the one that
# .ci/windows builds in the checkout that holds this file.
if(NOT REZOMAT_WINDOWS_DEPS)
  get_filename_component(REZOMAT_WINDOWS_DEPS
    "${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/${REZOMAT_MINGW_ARCH}" ABSOLUTE)
endif()
set(REZOMAT_WINDOWS_DEPS "${REZOMAT_WINDOWS_DEPS}" CACHE PATH
  "Prefix of the cross-built dependencies (static libraries, GoogleTest)")
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REZOMAT_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${REZOMAT_WINDOWS_DEPS}" /usr/${REZOMAT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # programs (nasm, groff) run on the build host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${REZOMAT_WINDOWS_DEPS}")

# No libstdc++, libgcc or libwinpthread DLL: the whole runtime is linked into each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and GoogleTest's discovery run the executables under Wine (see .ci/windows for the
# prefix and server it expects). Wine's launcher, wine, first starts its 32-bit loader; on a
# machine whose kernel runs no 32-bit programs that fails for every program, and the 64-bit
# build names Wine's 64-bit loader instead: -DREZOMAT_WINE=/usr/lib/wine/wine64.
find_program(REZOMAT_WINE NAMES wine NO_CMAKE_FIND_ROOT_PATH)
if(REZOMAT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${REZOMAT_WINE}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
