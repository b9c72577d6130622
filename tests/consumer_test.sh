#!/usr/bin/env bash
# Builds the example program (examples/resize.c) against an installed Rezomat as a user
# would: with the README's two pkg-config command lines (rezomat.pc, the shared library, and
# rezomat-static.pc, librezomat.a), with librezomat.a by its path and rezomat.pc's --static
# flags, and through find_package(Rezomat) in a C-only project with Rezomat::rezomat and with
# Rezomat::rezomat_static; runs each build on two files and compares what it writes, byte for
# byte, with what the Rezomat program writes for the same command line. The shared builds
# must load librezomat.so.1, the static ones must not.
#
# Usage:
#   consumer_test.sh --install BUILD_DIR   installs the build tree into a temporary prefix
#                                          (cmake --install) and uses its bin/Rezomat
#   consumer_test.sh --prefix PREFIX       an installed tree: PREFIX/bin/Rezomat, the header,
#                                          the libraries, rezomat.pc and the CMake package
#                                          (--prefix /usr: the Debian packages)
# A cross build's extracted packages are tested through the environment:
#   CC                       the C compiler (default cc)
#   LDFLAGS                  extra link options, for the static library's libjpeg
#   PKG_CONFIG_LIBDIR, PKG_CONFIG_SYSROOT_DIR   where pkg-config looks
#   CONSUMER_CMAKE_ARGS      extra configure arguments (a toolchain file, Rezomat_DIR=...)
#   CONSUMER_RUN             the emulator that runs the built programs (qemu-aarch64 -L ...)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../examples
readme=$here/../README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compiler=${CC:-cc}
run=${CONSUMER_RUN:-}

case ${1:-} in
  --install)
    prefix=$work/prefix
    cmake --install "$2" --prefix "$prefix" >"$work/install.log"
    # Where the libraries went (lib/<multiarch> on Debian): the directory of rezomat.pc.
    pc=$(find "$prefix" -name rezomat.pc)
    [ -n "$pc" ] || { echo "no rezomat.pc installed under $prefix"; exit 1; }
    export PKG_CONFIG_PATH=$(dirname "$pc")
    cmake_prefix=(-DCMAKE_PREFIX_PATH="$prefix")
    ;;
  --prefix)
    prefix=$2
    cmake_prefix=()
    [ "$prefix" = /usr ] || cmake_prefix=(-DCMAKE_PREFIX_PATH="$prefix")
    ;;
  *)
    echo "usage: $0 --install BUILD_DIR | --prefix PREFIX" >&2
    exit 2
    ;;
esac
program=$prefix/bin/Rezomat
[ -x "$program" ] || { echo "no $program"; exit 1; }

# A 40 x 24 RGB RAW file (three samples a pixel, then width and height as 16-bit
# little-endian words) with a pattern in every channel.
LC_ALL=C awk 'BEGIN {
    for (y = 0; y < 24; y++) for (x = 0; x < 40; x++)
        printf "%c%c%c", (x * 6 + y) % 256, (y * 10 + x * x) % 256, (x * y * 3) % 256
    printf "%c%c%c%c", 40, 0, 24, 0 }' >"$work/in.raw"
[ "$(stat -c %s "$work/in.raw")" = 2884 ] || { echo "in.raw: wrong size"; exit 1; }
cases=("out.jpg 100 37" "out.tga 17 61")

# What the program writes: its exit status is 1 after a successful save.
mkdir "$work/expected"
for c in "${cases[@]}"; do
  read -r name width height <<<"$c"
  status=0
  (cd "$work/expected" && $run "$program" ../in.raw "$name" /H"$width" /V"$height" >/dev/null 2>&1) ||
    status=$?
  [ "$status" -eq 1 ] || { echo "Rezomat $name: exit status $status, expected 1"; exit 1; }
done

failures=0
# try NAME PROGRAM: runs a built example on every case and compares its files.
try() {
  local label=$1 resize=$2 c name width height
  mkdir "$work/$label"
  for c in "${cases[@]}"; do
    read -r name width height <<<"$c"
    if ! (cd "$work/$label" && $run "$resize" ../in.raw "$name" "$width" "$height"); then
      echo "FAIL: $label: resize in.raw $name $width $height failed"
      failures=$((failures + 1))
    elif ! cmp "$work/$label/$name" "$work/expected/$name"; then
      echo "FAIL: $label: $name differs from the program's"
      failures=$((failures + 1))
    fi
  done
  echo "$label: $(file -b "$resize" | cut -d, -f1-2); ${#cases[@]} files as the program writes them"
}

# pkg-config: the README's command lines, run as they are written in a folder that holds
# examples/. Its cc is the compiler under test with warnings as errors, an rpath to a prefix
# outside the system's library directories (for the shared library) and LDFLAGS.
cflags=$(pkg-config --cflags rezomat)
rpath=()
for flag in $(pkg-config --libs-only-L rezomat); do rpath+=(-Wl,-rpath,"${flag#-L}"); done
cc() {
  # shellcheck disable=SC2086  # the flags are split on purpose
  command "$compiler" -Wall -Wextra -Werror "$@" "${rpath[@]}" ${LDFLAGS:-}
}
mapfile -t readme_builds < <(grep -E '^cc -std=c99 examples/resize\.c \$\(pkg-config ' "$readme")
[ "${#readme_builds[@]}" -eq 2 ] ||
  { echo "expected two pkg-config command lines in $readme, found: ${readme_builds[*]}"; exit 1; }
for line in "${readme_builds[@]}"; do
  case $line in
    *"--libs rezomat)"*) label=pkg-config-shared ;;
    *"--libs rezomat-static)"*) label=pkg-config-static ;;
    *) echo "README: a pkg-config command line for neither rezomat.pc nor rezomat-static.pc: $line"; exit 1 ;;
  esac
  mkdir "$work/readme-$label"
  ln -s "$examples" "$work/readme-$label/examples"
  echo "README: $line"
  (cd "$work/readme-$label" && eval "$line") || { echo "FAIL: $label: the README's command line failed"; exit 1; }
  try "$label" "$work/readme-$label/resize"
done
unset -f cc

# pkg-config, static, by hand: librezomat.a by its path, with what rezomat.pc says it needs
# besides (--static).
libdir=$(pkg-config --variable=libdir rezomat)
[ -z "${PKG_CONFIG_SYSROOT_DIR:-}" ] || [[ $libdir == "$PKG_CONFIG_SYSROOT_DIR"* ]] ||
  libdir=$PKG_CONFIG_SYSROOT_DIR$libdir
# shellcheck disable=SC2086
"$compiler" -std=c99 -Wall -Wextra -Werror $cflags "$examples/resize.c" -o "$work/resize-archive" \
  "$libdir/librezomat.a" $(pkg-config --libs-only-other --libs-only-l --static rezomat |
    sed 's/-lrezomat//') ${LDFLAGS:-}
try pkg-config-archive "$work/resize-archive"

# find_package(Rezomat CONFIG): Rezomat::rezomat and Rezomat::rezomat_static, each from the
# example's project, which enables C alone: the targets bring what they need to link.
for kind in shared static; do
  static=OFF
  [ "$kind" = shared ] || static=ON
  # shellcheck disable=SC2086
  cmake -S "$examples" -B "$work/cmake-$kind" -DCMAKE_C_COMPILER="$compiler" -DREZOMAT_EXAMPLE_STATIC=$static \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" "${cmake_prefix[@]}" ${CONSUMER_CMAKE_ARGS:-} \
    >"$work/cmake-$kind.log" || { cat "$work/cmake-$kind.log"; exit 1; }
  cmake --build "$work/cmake-$kind" >>"$work/cmake-$kind.log" || { cat "$work/cmake-$kind.log"; exit 1; }
  ! grep -q '^CMAKE_CXX_COMPILER' "$work/cmake-$kind/CMakeCache.txt" ||
    { echo "FAIL: find_package-$kind: the example's project enabled C++"; failures=$((failures + 1)); }
  try "find_package-$kind" "$work/cmake-$kind/resize"
done

# The shared builds really load librezomat.so.1, the static ones do not.
for build in readme-pkg-config-shared/resize cmake-shared/resize; do
  readelf -d "$work/$build" | grep -q 'NEEDED.*\[librezomat\.so\.1\]' ||
    { echo "FAIL: $build does not need librezomat.so.1"; failures=$((failures + 1)); }
done
for build in readme-pkg-config-static/resize resize-archive cmake-static/resize; do
  ! readelf -d "$work/$build" | grep -q 'NEEDED.*librezomat' ||
    { echo "FAIL: $build needs the shared library"; failures=$((failures + 1)); }
done

# A failed load gives the program's message through rz_error_message.
if (cd "$work" && $run "$work/readme-pkg-config-shared/resize" missing.bmp out.bmp 5 5 2>err.txt); then
  echo "FAIL: resizing a missing file succeeded"
  failures=$((failures + 1))
elif ! grep -q "missing.bmp" "$work/err.txt"; then
  echo "FAIL: the message for a missing file does not name it: $(cat "$work/err.txt")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "the example, built five ways against $prefix, writes what the program writes"
