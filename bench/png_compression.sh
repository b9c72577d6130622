#!/usr/bin/env bash
# Size against time of the PNG writer's zlib settings, beside Pillow's and libvips' defaults,
# on pictures made here with ImageMagick: a photograph-like picture (smooth fractal noise),
# a screenshot-like one (ImageMagick's logo on flat colour, with a bar of flat boxes), and an RGBA icon. The
# writer's choice (src/formats/png_internal.h) is the setting with the best size for its time.
#
#   bench/png_compression.sh [PICTURE...]   (needs g++, libspng-dev, ImageMagick; Pillow and
#                                           vips are measured when present; pictures given
#                                           are measured too, as RGB)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rezomat-png-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

g++ -O2 -std=c++17 -o "$work/png_encode" "$here/png_encode.cpp" -lspng -lz

# The pictures, as PNG (for the peers) and as headerless samples (for png_encode).
convert -size 1600x1200 -seed 7 plasma:fractal -blur 0x1.5 -depth 8 "$work/photo.png"
convert logo: -resize 1280x960 -background '#eeeeee' -gravity north -extent 1280x1000 \
  -fill '#3366cc' -draw 'rectangle 0,960 1280,1000' -fill white -draw 'rectangle 20,970 300,990' \
  "$work/screen.png"
convert logo: -resize 256x192 -fuzz 2% -transparent white "$work/icon.png"
pictures="photo screen icon"
n=0
for given in "$@"; do
  n=$((n + 1))
  convert "$given" -depth 8 -type TrueColor -alpha off "PNG24:$work/given$n.png"
  pictures="$pictures given$n"
done
for picture in $pictures; do
  channels=3
  map=rgb
  if [ "$picture" = icon ]; then channels=4; map=rgba; fi
  size=$(identify -format '%w %h' "$work/$picture.png")
  convert "$work/$picture.png" -depth 8 "$map:$work/$picture.raw"
  echo "$picture $size $channels" >> "$work/list"
done

printf '%-7s %-28s %10s %9s\n' picture setting bytes ms
while read -r picture width height channels; do
  for setting in "1 248 1" "3 248 1" "6 248 1" "9 248 1" "6 248 0" "1 248 3" "3 248 3" "6 248 3" \
                 "9 248 3" "6 8 0" "6 128 1" "6 128 3"; do
    set -- $setting
    result=$("$work/png_encode" "$work/$picture.raw" "$width" "$height" "$channels" "$1" "$2" "$3")
    printf '%-7s %-28s %10s %9s\n' "$picture" "level $1 filters $2 strategy $3" $result
  done
  if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    /usr/bin/python3 - "$work/$picture.png" "$work/pillow.png" "$picture" <<'PY'
import os, sys, time
from PIL import Image
im = Image.open(sys.argv[1]); im.load()
best = 1e30
for _ in range(3):
    start = time.perf_counter()
    im.save(sys.argv[2])
    best = min(best, (time.perf_counter() - start) * 1000)
print("%-7s %-28s %10d %9.1f" % (sys.argv[3], "Pillow default", os.path.getsize(sys.argv[2]), best))
PY
  fi
  if command -v vips >/dev/null; then
    best=
    for run in 1 2 3; do
      start=$(date +%s%N)
      vips copy "$work/$picture.png" "$work/vips.png"
      ms=$(( ($(date +%s%N) - start) / 1000000 ))
      if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    printf '%-7s %-28s %10s %9s\n' "$picture" "vips default (whole run)" "$(stat -c %s "$work/vips.png")" "$best"
  fi
done < "$work/list"
