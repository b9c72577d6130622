#!/usr/bin/env bash
# The floors of src/: a file includes headers of its own folder and of lower floors only.
#   platform (0)  <  image (1)  <  stretch, quantize (2)  <  formats (3)  <  library (4)  <  app (5)
# Every project include names its folder ("formats/bmp.h"), so the folder decides the floor;
# the one public header, "rezomat.h" (include/), stands on the library's floor.
# Outside src/platform no file calls the C library's seek or tell: file positions go through
# the platform's SeekFile and TellFile, which have 64 bits everywhere.
# Usage: layering_test.sh SOURCE_DIR
set -euo pipefail
shopt -s nullglob
src=$1/src
floor() {
    case $1 in
        platform) echo 0 ;;
        image) echo 1 ;;
        stretch | quantize) echo 2 ;;
        formats) echo 3 ;;
        library) echo 4 ;;
        app) echo 5 ;;
        *) echo 99 ;;
    esac
}
faults=0
for path in "$src"/*/*.cpp "$src"/*/*.h; do
    folder=$(basename "$(dirname "$path")")
    own=$(floor "$folder")
    while IFS= read -r line; do
        header=${line#*\"}
        header=${header%\"*}
        if [ "$header" = rezomat.h ]; then
            if [ "$(floor library)" -gt "$own" ]; then
                echo "${path#$1/}: includes the public header below the library's floor"
                faults=$((faults + 1))
            fi
            continue
        fi
        if [[ $header != */* ]]; then
            echo "${path#$1/}: includes \"$header\" without its folder"
            faults=$((faults + 1))
            continue
        fi
        target=${header%%/*}
        [ "$target" = "$folder" ] && continue
        if [ "$(floor "$target")" -ge "$own" ]; then
            echo "${path#$1/}: includes \"$header\", which is not on a lower floor"
            faults=$((faults + 1))
        fi
    done < <(grep -E '^#include "' "$path" || true)
    [ "$folder" = platform ] && continue
    while IFS= read -r line; do
        echo "${path#$1/}:${line%%:*}: calls the C library's seek or tell, not SeekFile or TellFile"
        faults=$((faults + 1))
    done < <(grep -nE '(^|[^[:alnum:]_])(fseek|ftell|fseeko|ftello|fseeko64|ftello64|_fseeki64|_ftelli64|lseek|lseek64|rewind|fgetpos|fsetpos)[[:space:]]*\(' "$path" || true)
done
[ "$faults" -eq 0 ] || exit 1
echo "every include in src/ goes to its own folder or a lower floor, and every seek and tell to the platform"
