#!/usr/bin/env bash
# The Linux and the Windows build (or the x86-64 and the AArch64 Linux build) give the same
# bytes: every format converted at the same size into every format, and resized (down along one
# axis, up along the other, and through the photo pipeline) into every format; so are files cut
# short and files whose header claims more pixels than they hold. Each pair of runs must agree on the output file, standard
# output, standard error and the exit status. Files past 2 GiB and across 4 GiB (sparse: a few
# hundred kilobytes of disk) are converted too: there, where `long` has 32 bits, only 64-bit
# file positions reach the data.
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
for ext in pcx tga tif jpg png raw; do
    status=0
    (cd "$work" && "$linux" in.bmp "in.$ext" >/dev/null 2>&1) || status=$?
    [ "$status" -eq 1 ] || { echo "making in.$ext failed with status $status"; exit 1; }
    inputs+=("in.$ext")
done
(cd "$work" && "$linux" in.pcx in8.bmp >/dev/null 2>&1) || true
[ -s "$work/in8.bmp" ] || { echo "making in8.bmp failed"; exit 1; }
inputs+=(in8.bmp)
# WebP, lossy (the default) and lossless (/L), both with the Linux build's encoder.
(cd "$work" && "$linux" in.bmp in.webp >/dev/null 2>&1) || true
(cd "$work" && "$linux" in.bmp lossless.webp /L >/dev/null 2>&1) || true
[ -s "$work/in.webp" ] && [ -s "$work/lossless.webp" ] || { echo "making the WebP inputs failed"; exit 1; }
inputs+=(in.webp lossless.webp)
# Pictures with opacities: resized on premultiplied colours, and laid over white for the
# formats without transparency; the WebP one is encoded lossy with its alpha.
transparent=()
for sample in alpha.png:alpha gray-alpha.png:gray-alpha palette-alpha.png:palette-alpha alpha.webp:alpha; do
    "$make_sample" "$work/${sample%%:*}" "${sample#*:}" >/dev/null
    transparent+=("${sample%%:*}")
done
# Photos whose colours the photo pipeline converts through Little CMS: one described by an
# Adobe RGB profile, one in CMYK inks (YCCK, inverted as Photoshop stores them) with a print
# profile. Only /P reads them as photos; the default refuses CMYK.
photos=(adobe.jpg cmyk.jpg)
"$make_sample" "$work/adobe.jpg" adobe-rgb >/dev/null
"$make_sample" "$work/cmyk.jpg" cmyk >/dev/null

# The same pictures with the parts a reader finds by offset far into sparse files. Numbers go
# in as printf escapes, little-endian; put writes them at a byte offset (the gap stays a hole),
# copy moves a part of one file to an offset of another.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
put() { printf "$3" | dd of="$work/$1" bs=65536 oflag=seek_bytes seek="$2" conv=notrunc status=none; }
copy() {
    dd if="$work/$1" bs=65536 iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none |
        dd of="$work/$4" bs=65536 oflag=seek_bytes seek="$5" conv=notrunc status=none
}
size() { stat -c %s "$work/$1"; }
gib=$((1 << 30))
# TIFF (our writer's layout: a 12-entry directory at 8, its values up to 180, one strip at 180;
# the StripOffsets entry's count at 86 and value at 90): the strip past 2 GiB.
rows=$(($(size in.tif) - 180))
copy in.tif 0 180 far-strip.tif 0
put far-strip.tif 90 "$(le32 $((2 * gib + 4096)))"
copy in.tif 180 $rows far-strip.tif $((2 * gib + 4096))
# The directory and its values moved near 4 GiB, the sample sizes across it.
at=$((4 * gib - 152))
copy in.tif 0 $((180 + rows)) far-directory.tif 0
put far-directory.tif 4 "$(le32 $at)"
copy in.tif 8 172 far-directory.tif $at
for entry in 3:150 8:156 9:164; do   # BitsPerSample, XResolution, YResolution
    put far-directory.tif $((at + 2 + 12 * ${entry%:*} + 8)) "$(le32 $((at + ${entry#*:})))"
done
# Two strip offsets across 4 GiB, both naming the rows 1 MiB below it: a file past 4 GiB.
at=$((4 * gib - 4))
copy in.tif 0 180 far-strips.tif 0
put far-strips.tif 86 "$(le32 2)$(le32 $at)"
copy in.tif 180 $rows far-strips.tif $((4 * gib - (1 << 20)))
put far-strips.tif $at "$(le32 $((4 * gib - (1 << 20))))$(le32 $((4 * gib - (1 << 20))))"
# RAW: the footer past 4 GiB. PCX: the marker and palette past 4 GiB.
copy in.raw 0 $(($(size in.raw) - 4)) far.raw 0
copy in.raw $(($(size in.raw) - 4)) 4 far.raw $((4 * gib + 4096))
copy in.pcx 0 $(($(size in.pcx) - 769)) far.pcx 0
copy in.pcx $(($(size in.pcx) - 769)) 769 far.pcx $((4 * gib + 4096))
# BMP: the data offset (at 10) 4 KiB below 4 GiB, the rows across it.
copy in.bmp 0 54 far.bmp 0
put far.bmp 10 "$(le32 $((4 * gib - 4096)))"
copy in.bmp 54 $(($(size in.bmp) - 54)) far.bmp $((4 * gib - 4096))
far=(far-strip.tif far-directory.tif far-strips.tif far.raw far.pcx far.bmp)

for input in "${inputs[@]}" "${transparent[@]}" "${far[@]}" "${photos[@]}"; do
    cp --sparse=always "$work/$input" "$work/linux/" && cp --sparse=always "$work/$input" "$work/windows/"
done

runs=0
faults=0
restarts=0   # emulator starts that never reached the program
damaged=0   # 1: the inputs are damaged, and a run that saves nothing is compared as well
# Runs one command line in both builds' folders and compares everything each left behind.
compare() {
    local output=$1
    shift
    local linuxStatus=0 windowsStatus=0
    (cd "$work/linux" && "$linux" "$@" >stdout 2>stderr) || linuxStatus=$?
    # Every run writes the banner to standard error first: an empty one means the emulator
    # never started the program (Wine, with its own messages off, then ends with status 1).
    # Such a start is tried again, twice at most, and counted.
    local tries=0
    while :; do
        windowsStatus=0
        (cd "$work/windows" && "${emulator[@]}" "$windows" "$@" >stdout 2>stderr) || windowsStatus=$?
        [ ! -s "$work/windows/stderr" ] && [ "$tries" -lt 2 ] || break
        tries=$((tries + 1))
        restarts=$((restarts + 1))
        echo "Rezomat $*: the emulator did not start the program (status $windowsStatus); again"
    done
    runs=$((runs + 1))
    local what="Rezomat $*"
    if [ "$linuxStatus" -ne "$windowsStatus" ]; then
        echo "$what: exit status $linuxStatus on Linux, $windowsStatus on Windows"
        faults=$((faults + 1))
    fi
    [ "$linuxStatus" -eq 1 ] || [ "$damaged" -eq 1 ] ||
        { echo "$what: exit status $linuxStatus, expected 1"; faults=$((faults + 1)); }
    for stream in stdout stderr "$output"; do
        [ -e "$work/linux/$stream" ] || [ -e "$work/windows/$stream" ] || continue   # neither wrote it
        if ! cmp -s "$work/linux/$stream" "$work/windows/$stream"; then
            echo "$what: $stream differs"
            cmp "$work/linux/$stream" "$work/windows/$stream" 2>&1 | head -2 || true
            if [ "$stream" = stderr ]; then
                for side in linux windows; do
                    echo "  $side's: $(tail -n 1 "$work/$side/stderr" 2>/dev/null)"
                done
            fi
            faults=$((faults + 1))
        fi
    done
    rm -f "$work/linux/$output" "$work/windows/$output"
}

outputs=(bmp pcx tga tif jpg png raw webp)
for input in "${inputs[@]}" "${transparent[@]}"; do
    for ext in "${outputs[@]}"; do
        compare "out.$ext" "$input" "out.$ext"
        compare "out.$ext" "$input" "out.$ext" /H211 /V317
        compare "out.$ext" "$input" "out.$ext" /P /H40 /V30     # the photo filter, reduced decode
        compare "out.$ext" "$input" "out.$ext" /P /H700 /V5 /Q90
    done
done

for input in "${photos[@]}"; do
    for ext in "${outputs[@]}"; do
        compare "out.$ext" "$input" "out.$ext" /P /H40 /V30     # converted after a reduced decode
        compare "out.$ext" "$input" "out.$ext" /P /H700 /V500   # converted at the full size
    done
done

# Every far file gives the same bytes in both builds, and in the Linux build those of its small
# original.
for input in "${far[@]}"; do
    compare out.bmp "$input" out.bmp
    original=in.${input##*.}
    (cd "$work" && { "$linux" "$original" small.bmp; "$linux" "$input" far-out.bmp; } >/dev/null 2>&1) || true
    if ! cmp -s "$work/small.bmp" "$work/far-out.bmp"; then
        echo "Rezomat $input far-out.bmp: not the pixels of $original"
        faults=$((faults + 1))
    fi
    rm -f "$work/small.bmp" "$work/far-out.bmp"
done
# Damaged inputs made from the pictures above. Cut short: the first half of each file.
# Oversize: each header claims 4000 x 3000 pixels (a RAW footer 65535 x 65535) on the same
# few bytes; the missing pixels load as 0, resized here as above, and at the same size under a
# budget that refuses the planes (REZOMAT_MEMORY_LIMIT). Some load, some do not; both builds
# must say and write the same.
damaged=1
byte_at() { od -An -tu"$3" -j"$2" -N"$3" "$work/$1" | tr -d ' '; }                  # file offset width
damages=()
for input in "${inputs[@]}"; do
    size=$(stat -c %s "$work/$input")
    head -c $((size / 2)) "$work/$input" >"$work/short-$input"
    damages+=("short-$input")
    cp "$work/$input" "$work/big-$input"
    case $input in
        *.bmp) put "big-$input" 18 '\xa0\x0f\x00\x00\xb8\x0b\x00\x00' ;;   # width, height
        in.tga) put "big-$input" 12 '\xa0\x0f\xb8\x0b' ;;
        in.pcx) put "big-$input" 8 '\x9f\x0f\xb7\x0b' && put "big-$input" 66 '\xa0\x0f' ;;   # window, line
        in.raw) put "big-$input" $((size - 4)) '\xff\xff\xff\xff' ;;
        in.png) put "big-$input" 16 '\x00\x00\x0f\xa0\x00\x00\x0b\xb8' ;;   # IHDR (its CRC now fails)
        in.jpg)   # the frame header (after the first 0xFF 0xC0): height and width, big-endian
            sof=$(LC_ALL=C grep -obUaP '\xff\xc0' "$work/$input" | head -n 1 | cut -d: -f1)
            put "big-$input" $((sof + 5)) '\x0b\xb8\x0f\xa0' ;;
        *.webp)   # the bitstream header of the one picture chunk at 20: VP8's sides at 6, VP8L's
            case $(dd if="$work/$input" bs=1 skip=12 count=4 status=none) in
                "VP8 ") put "big-$input" 26 '\xa0\x0f\xb8\x0b' ;;
                VP8L) put "big-$input" 21 '\x9f\xcf\xed\x02' ;;   # 14 + 14 bits: 4000, 3000
            esac ;;
        in.tif)   # ImageWidth (256) and ImageLength (257) in the first directory
            directory=$(byte_at "$input" 4 4)
            for ((k = 0; k < $(byte_at "$input" "$directory" 2); k++)); do
                at=$((directory + 2 + 12 * k))
                case $(byte_at "$input" "$at" 2) in
                    256) put "big-$input" $((at + 8)) '\xa0\x0f\x00\x00' ;;
                    257) put "big-$input" $((at + 8)) '\xb8\x0b\x00\x00' ;;
                esac
            done ;;
    esac
    if cmp -s "$work/$input" "$work/big-$input"; then echo "big-$input: no size field changed"; exit 1; fi
    damages+=("big-$input")
done
for input in "${damages[@]}"; do
    cp "$work/$input" "$work/linux/" && cp "$work/$input" "$work/windows/"
done
for input in "${damages[@]}"; do
    for ext in "${outputs[@]}"; do
        case $input in
            big-*) REZOMAT_MEMORY_LIMIT=1000000 compare "out.$ext" "$input" "out.$ext" ;;
            *) compare "out.$ext" "$input" "out.$ext" ;;
        esac
        compare "out.$ext" "$input" "out.$ext" /H211 /V317
        compare "out.$ext" "$input" "out.$ext" /P /H40 /V30     # the photo filter, reduced decode
    done
done

echo "$runs command lines, $faults differences, $restarts emulator restarts"
[ "$faults" -eq 0 ]
