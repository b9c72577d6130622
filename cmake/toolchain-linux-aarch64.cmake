# 64-bit ARM Linux build on an x86-64 Debian machine:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-aarch64.cmake
# The compiler is Debian's g++-aarch64-linux-gnu, with its AArch64 binutils, C library and C++
# library. clang for the aarch64-linux-gnu target gives the same program over the same
# libraries (-DREZOMAT_AARCH64_CLANG=ON), though it vectorises fewer of the resampling loops.
# The dependency prefix (static libjpeg, Little CMS, zlib, libspng, libwebp, GoogleTest and
# Google Benchmark built for AArch64, see .ci/arm64 and .ci/cross-deps) defaults to
# build-windows-deps/linux-aarch64 (-DREZOMAT_LINUX_AARCH64_DEPS=...).
# The programs run here under QEMU's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(REZOMAT_AARCH64_CLANG "${REZOMAT_AARCH64_CLANG}" CACHE BOOL "Compile with clang, not g++-aarch64-linux-gnu")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REZOMAT_AARCH64_CLANG)
if(NOT REZOMAT_AARCH64_CLANG)
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
else()
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
  set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
  set(CMAKE_ASM_COMPILER_TARGET aarch64-linux-gnu)
endif()
# The AArch64 binutils for archives, stripping (the package) and reading the executable.
set(CMAKE_AR /usr/bin/aarch64-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/aarch64-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/aarch64-linux-gnu-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP /usr/bin/aarch64-linux-gnu-objdump CACHE FILEPATH "")

if(NOT REZOMAT_LINUX_AARCH64_DEPS)
  get_filename_component(REZOMAT_LINUX_AARCH64_DEPS
    "${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/linux-aarch64" ABSOLUTE)
endif()
set(REZOMAT_LINUX_AARCH64_DEPS "${REZOMAT_LINUX_AARCH64_DEPS}" CACHE PATH
  "Prefix of the AArch64 dependencies (static libraries, GoogleTest, Google Benchmark)")
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REZOMAT_LINUX_AARCH64_DEPS)

# The libraries, GoogleTest and Google Benchmark come from the prefix only, never from the host's
# x86-64 /usr; the C and C++ runtimes are the cross compiler's own, in /usr/aarch64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH "${REZOMAT_LINUX_AARCH64_DEPS}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # programs (groff) run on the build host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${REZOMAT_LINUX_AARCH64_DEPS}")

# CTest starts each test program with the emulator; the Rezomat that the tests start is run by
# the kernel through the handler that .ci/arm64 registers with binfmt_misc, which finds the
# dynamic loader and the C library through QEMU_LD_PREFIX in the environment.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L /usr/aarch64-linux-gnu)

