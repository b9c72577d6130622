#!/usr/bin/env bash
# WebP writing next to libwebp's own cwebp at the same settings: a 2048 x 1536 photo-like
# picture (smooth gradients, soft discs, film grain; made with numpy) written by
#   Rezomat in.bmp out.webp /Qn        against  cwebp -q n in.ppm      (n = 50, 75, 90)
#   Rezomat in.bmp out.webp /L         against  cwebp -lossless in.ppm
# and read back by Rezomat (to a RAW file) against dwebp (to a PPM file). Prints for each the
# output sizes, whether the two files are the same bytes, and the median wall and processor
# time and peak resident memory of RUNS runs (GNU time). Goals: size within 2 % of cwebp's,
# time no worse. Rezomat's times include reading the BMP and splitting it into planes,
# cwebp's reading the PPM.
#
# Usage: bench/webp_encode.sh [REZOMAT]   (default: build/Rezomat)
#   RUNS=n   timed runs per command (default 7)
set -euo pipefail
rezomat=$(realpath "${1:-build/Rezomat}")
runs=${RUNS:-7}
for tool in cwebp dwebp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian: webp, time)"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'EOF'
import numpy as np
from PIL import Image, ImageFilter
rng = np.random.default_rng(7)
h, w = 1536, 2048
y, x = np.mgrid[0:h, 0:w]
img = np.stack([128 + 90 * np.sin(x / 170.0) * np.cos(y / 230.0),
                110 + 80 * np.cos((x + y) / 300.0),
                90 + 70 * np.sin(y / 120.0 + x / 400.0)], -1)
for _ in range(60):
    cx, cy, r = rng.integers(0, w), rng.integers(0, h), rng.integers(20, 200)
    inside = (x - cx) ** 2 + (y - cy) ** 2 < r * r
    img[inside] = img[inside] * 0.4 + rng.integers(0, 255, 3) * 0.6
img += rng.normal(0, 6, img.shape)
picture = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(0.8))
picture.save("in.bmp")
picture.save("in.ppm")
EOF

# Median wall seconds, median processor seconds and median peak kB of the command's runs.
measure() {
  local log=$work/time.log
  : >"$log"
  for _ in $(seq "$runs"); do
    /usr/bin/time -a -o "$log" -f "%e %U %S %M" "$@" >/dev/null 2>&1
  done
  /usr/bin/python3 -c "
import statistics, sys
rows = [l.split() for l in open('$log') if len(l.split()) == 4]
print('%.3f s  %.3f s cpu  %d kB' % (statistics.median(float(r[0]) for r in rows),
      statistics.median(float(r[1]) + float(r[2]) for r in rows),
      statistics.median(int(r[3]) for r in rows)))"
}

printf '%-10s %-9s %10s %10s %6s  %s\n' case tool bytes ratio same "median wall, cpu, peak"
for setting in q50 q75 q90 lossless; do
  case $setting in
    lossless) ours=(/L); theirs=(-lossless) ;;
    *) ours=("/Q${setting#q}"); theirs=(-q "${setting#q}") ;;
  esac
  "$rezomat" in.bmp ours.webp "${ours[@]}" >/dev/null 2>&1 || true
  cwebp -quiet "${theirs[@]}" in.ppm -o theirs.webp
  a=$(stat -c %s ours.webp)
  b=$(stat -c %s theirs.webp)
  same=no
  cmp -s ours.webp theirs.webp && same=yes
  printf '%-10s %-9s %10d %10s %6s  %s\n' "$setting" Rezomat "$a" "$(echo "scale=4; $a / $b" | bc)" "$same" \
    "$(measure "$rezomat" in.bmp ours.webp "${ours[@]}")"
  printf '%-10s %-9s %10d %10s %6s  %s\n' "$setting" cwebp "$b" 1 "" \
    "$(measure cwebp -quiet "${theirs[@]}" in.ppm -o theirs.webp)"
  printf '%-10s %-9s %10s %10s %6s  %s\n' "$setting" "read" "" "" "" \
    "Rezomat $(measure "$rezomat" ours.webp out.raw) | dwebp $(measure dwebp -quiet ours.webp -ppm -o out.ppm)"
done
