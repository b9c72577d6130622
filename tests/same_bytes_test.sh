#!/usr/bin/env bash
# The Linux and the Windows build give the same bytes: every format converted at the same size
# into every format, and resized (down along one axis, up along the other) into every format.
# Each pair of runs must agree on the output file, standard output, standard error and the
# exit status.
# Usage: same_bytes_test.sh LINUX_REZOMAT LINUX_MAKE_SAMPLE WINDOWS_REZOMAT EMULATOR...
set -euo pipefail
linux=$1
make_sample=$2
windows=$3
shift 3
emulator=("$@")     # how to run a Windows program here (wine)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"

# One picture in every format: 24-bit BMP from the sample tool, the others converted from it
# by the Linux build (its bytes are what is tested against the other build, not here); the
# PCX file read back as an 8-bit BMP adds the palette kind.
"$make_sample" "$work/in.bmp" >/dev/null
inputs=(in.bmp)
for ext in pcx tga tif jpg raw; do
    status=0
    (cd "$work" && "$linux" in.bmp "in.$ext" >/dev/null 2>&1) || status=$?
    [ "$status" -eq 1 ] || { echo "making in.$ext failed with status $status"; exit 1; }
    inputs+=("in.$ext")
done
(cd "$work" && "$linux" in.pcx in8.bmp >/dev/null 2>&1) || true
[ -s "$work/in8.bmp" ] || { echo "making in8.bmp failed"; exit 1; }
inputs+=(in8.bmp)
for input in "${inputs[@]}"; do
    cp "$work/$input" "$work/linux/" && cp "$work/$input" "$work/windows/"
done

runs=0
faults=0
# Runs one command line in both builds' folders and compares everything each left behind.
compare() {
    local output=$1
    shift
    local linuxStatus=0 windowsStatus=0
    (cd "$work/linux" && "$linux" "$@" >stdout 2>stderr) || linuxStatus=$?
    (cd "$work/windows" && "${emulator[@]}" "$windows" "$@" >stdout 2>stderr) || windowsStatus=$?
    runs=$((runs + 1))
    local what="Rezomat $*"
    if [ "$linuxStatus" -ne "$windowsStatus" ]; then
        echo "$what: exit status $linuxStatus on Linux, $windowsStatus on Windows"
        faults=$((faults + 1))
    fi
    [ "$linuxStatus" -eq 1 ] || { echo "$what: exit status $linuxStatus, expected 1"; faults=$((faults + 1)); }
    for stream in stdout stderr "$output"; do
        if ! cmp -s "$work/linux/$stream" "$work/windows/$stream"; then
            echo "$what: $stream differs"
            cmp "$work/linux/$stream" "$work/windows/$stream" 2>&1 | head -2 || true
            faults=$((faults + 1))
        fi
    done
    rm -f "$work/linux/$output" "$work/windows/$output"
}

outputs=(bmp pcx tga tif jpg raw)
for input in "${inputs[@]}"; do
    for ext in "${outputs[@]}"; do
        compare "out.$ext" "$input" "out.$ext"
        compare "out.$ext" "$input" "out.$ext" /H211 /V317
    done
done
echo "$runs command lines, $faults differences"
[ "$faults" -eq 0 ]
