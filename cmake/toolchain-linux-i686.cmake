# 32-bit Linux build with the host's multilib compilers (g++-multilib):
#   cmake -S . -B build-linux-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i686.cmake
# It stands in for the 32-bit Windows build's tests where the machine runs no 32-bit Windows
# programs (see .ci/windows): the same 32-bit size_t, pointers and SSE2 arithmetic. The
# dependency prefix (static libjpeg, Little CMS, zlib, libspng, libwebp and GoogleTest built
# with -m32, see .ci/cross-deps) defaults to
# build-windows-deps/linux-i686 (-DREZOMAT_LINUX_I686_DEPS=...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Floating point in SSE2 registers, as in the 32-bit Windows build and on x86-64. File sizes,
# offsets and inode numbers in 64 bits, as Windows' file functions and the 64-bit builds have
# them: without, stat() refuses files past 2 GiB, and readdir() under QEMU's emulation refuses
# the 64-bit directory offsets that ext4 gives a 64-bit emulator.
# The kernel's x86 headers serve both widths: Debian's gcc-multilib only links /usr/include/asm
# to the x86-64 ones, and it cannot be installed beside the AArch64 cross compilers, so the
# 32-bit build names them itself (last, after every header of the 32-bit C library).
set(REZOMAT_I686_FLAGS "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${REZOMAT_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${REZOMAT_I686_FLAGS}")
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)

if(NOT REZOMAT_LINUX_I686_DEPS)
  get_filename_component(REZOMAT_LINUX_I686_DEPS
    "${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/linux-i686" ABSOLUTE)
endif()
set(REZOMAT_LINUX_I686_DEPS "${REZOMAT_LINUX_I686_DEPS}" CACHE PATH
  "Prefix of the 32-bit dependencies (static libraries, GoogleTest)")
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REZOMAT_LINUX_I686_DEPS)

# The libraries and GoogleTest come from the prefix only, never from the host's 64-bit /usr; the C
# and C++ runtimes are the compiler's own 32-bit ones.
set(CMAKE_FIND_ROOT_PATH "${REZOMAT_LINUX_I686_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # programs (nasm, groff) run on the build host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${REZOMAT_LINUX_I686_DEPS}")

# The programs are run directly: where the kernel runs no 32-bit programs, .ci/windows has
# registered QEMU's i386 user-mode emulator with binfmt_misc, which also runs the children
# the tests start.
