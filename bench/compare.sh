#!/usr/bin/env bash
# Times Rezomat next to the tools people use for the same resize, on a real photograph:
#   1. JPEG 3840x2400 -> 1920x1200 at quality 75
#   2. the same photograph as a 24-bit BMP -> 24-bit BMP of half size
#   3. JPEG 3840x2400 -> 7680x4800 at quality 75
#   4. uncompressed TIFF -> TIFF at 0.37 of the size (1421x888)
#   5. 24-bit TGA -> TGA at 0.37 of the size
#   6. RAW (planes and size footer) -> RAW of half size; the peers, which do not read that
#      layout, read and write the same pixels as binary PPM, the nearest headerless form
#   7. JPEG -> PCX of half size (Rezomat writes 8-bit palette PCX, so it also quantises; the
#      peers write their own default PCX)
#   8. a 16000x16000 progressive 4:4:4 JPEG (the photograph stretched by libvips) -> JPEG of
#      half size: where a JPEG's memory matters most. Only Rezomat (and its baseline) and djpeg
#      decoding alone run it; the peers would take minutes and gigabytes.
# Peers: libvips (default threads and one thread), Pillow, GraphicsMagick, ImageMagick, all
# with a bilinear (triangle) filter. Floors: for the JPEG jobs the codec floor, djpeg of the
# input plus cjpeg of an image of the output's size, and for job 1 also djpeg alone with huge
# pages for its heap (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), the decoding that any JPEG job
# must do, against which the memory ratio is given too; for job 2 the I/O floor, reading the input (cat) plus writing a file of the
# output's size (dd). For every tool it prints the median wall time
# (hyperfine), the mean processor time (user + system; steadier than wall time on a busy
# machine, and above it for tools that use several threads), the peak resident memory (GNU
# time) and Rezomat's ratios to each peer.
#
# Usage: bench/compare.sh [REZOMAT [BASELINE]]
#   REZOMAT   the executable to time; by default a Release build in build-bench/ is made.
#   BASELINE  optionally an earlier build, timed alongside as "Rezomat (baseline)" so that one
#             run shows before and after.
#   RUNS=n    timed runs per command (default 7), after one warm-up run.
# Installs the peers, hyperfine, GNU time and the photograph (Debian packages) if missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}

packages=(hyperfine time libvips-tools python3-pil graphicsmagick imagemagick
          libjpeg-turbo-progs ukui-wallpapers cmake g++ make libjpeg-dev)
source "$root/bench/install_packages.sh"
install_packages "${packages[@]}"

rezomat=${1:-}
if [ -z "$rezomat" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >/dev/null
  cmake --build "$root/build-bench" --target Rezomat -j2 >/dev/null
  rezomat="$root/build-bench/Rezomat"
fi
rezomat=$(realpath "$rezomat")
baseline=${2:-}
[ -z "$baseline" ] || baseline=$(realpath "$baseline")

# The real ImageMagick, not whatever else answers to "convert" first on the PATH.
if command -v magick >/dev/null; then
  imagemagick=(magick)
elif [ -x /usr/bin/convert-im6.q16 ]; then
  imagemagick=(/usr/bin/convert-im6.q16)
else
  imagemagick=(/usr/bin/convert)
fi
python=/usr/bin/python3   # the system's, which has python3-pil

photo=$(dpkg -L ukui-wallpapers | grep '/rhythm\.jpg$' | head -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$photo" in.jpg
djpeg -bmp -outfile in.bmp in.jpg                 # 24-bit BMP of the same pixels
djpeg -scale 1/2 -outfile half.ppm in.jpg         # output-size images for the codec floor
djpeg -scale 2/1 -outfile double.ppm in.jpg
djpeg -scale 1/2 -bmp -outfile half.bmp in.jpg   # the output-size file of the I/O floor
djpeg -outfile in.ppm in.jpg                      # the RAW job's pixels, for the peers
width=$(vipsheader -f width in.jpg)
height=$(vipsheader -f height in.jpg)
# The other inputs as Rezomat writes them (its writers make the forms its readers take): one
# uncompressed TIFF strip, 24-bit TGA, RAW planes with the size footer.
for ext in tif tga raw; do
  "$rezomat" in.bmp "in.$ext" >/dev/null 2>&1 || true
  [ -s "in.$ext" ] || { echo "could not make in.$ext" >&2; exit 1; }
done
small_w=$(( (width * 37 + 50) / 100 ))             # 0.37 of the size, rounded as libvips does
small_h=$(( (height * 37 + 50) / 100 ))
# Job 8's input: the photograph stretched to 16000x16000, progressive, no chroma subsampling.
vips resize in.jpg big.v "$("$python" -c "print(16000 / $width)")" \
  --vscale "$("$python" -c "print(16000 / $height)")" --kernel linear
vips jpegsave big.v big.jpg --Q 75 --interlace --subsample-mode off
rm -f big.v
big_w=$(vipsheader -f width big.jpg)
big_h=$(vipsheader -f height big.jpg)

cat > pillow_resize.py <<'EOF'
import sys
from PIL import Image
source, target, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
bilinear = getattr(Image, "Resampling", Image).BILINEAR
image = Image.open(source).resize((width, height), bilinear)
if target.endswith(".jpg"):
    image.save(target, quality=75)
else:
    image.save(target)
EOF

results=results.tsv
: > "$results"
: > notes.txt

# image_size FILE: "WIDTHxHEIGHT" of an image file, or of a RAW file by its size footer.
image_size() {
  case "$1" in
    *.raw)
      "$python" -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<HH", data[-4:])
print(f"{w}x{h}" if len(data) == 3 * w * h + 4 else "bad")' "$1" 2>/dev/null || true ;;
    *)
      local size
      size="$(vipsheader -f width "$1" 2>/dev/null || true)x$(vipsheader -f height "$1" 2>/dev/null || true)"
      [ "$size" != x ] || size=$(identify -format '%wx%h' "$1" 2>/dev/null || true)
      echo "$size" ;;
  esac
}

# measure JOB NAME OUTPUT WIDTH HEIGHT COMMAND...: checks the output's size once, then records
# the median wall time and the median peak memory of the command. OUTPUT "-" skips the check.
measure() {
  local job=$1 name=$2 output=$3 w=$4 h=$5
  shift 5
  rm -f "$output"
  "$@" >/dev/null 2>&1 || true        # Rezomat ends with status 1 after a successful save
  if [ "$output" != "-" ]; then
    local size
    size=$(image_size "$output")
    if [ "$size" != "${w}x${h}" ]; then
      printf '%s\t%s\tfailed\tfailed\tfailed\n' "$job" "$name" >> "$results"
      echo "  $name: no ${w}x${h} output (got '$size'); not timed" >&2
      return
    fi
  fi
  hyperfine -N -i --warmup 1 --runs "$runs" --style none --export-json timing.json \
    -- "$(printf '%q ' "$@")" >/dev/null 2>&1
  local memory=() kb
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o memory.txt "$@" >/dev/null 2>&1 || true
    kb=$(tail -n1 memory.txt)
    memory+=("$kb")
  done
  local median cpu
  read -r median cpu < <("$python" -c '
import json
r = json.load(open("timing.json"))["results"][0]
print(r["median"], r["user"] + r["system"])')
  kb=$(printf '%s\n' "${memory[@]}" | sort -n | sed -n 2p)
  printf '%s\t%s\t%s\t%s\t%s\n' "$job" "$name" "$median" "$cpu" "$kb" >> "$results"
  echo "  $name: ${median} s wall, ${cpu} s processor, ${kb} KiB" >&2
}

# run_job JOB INPUT OUTPUT_EXTENSION WIDTH HEIGHT SCALE FLOOR_IMAGE [PEER_INPUT PEER_EXTENSION]
# The peers read PEER_INPUT and write PEER_EXTENSION when given (the RAW job), else the same.
# FLOOR_IMAGE "decoding" times djpeg decoding the input alone, and no peer.
run_job() {
  local job=$1 input=$2 ext=$3 w=$4 h=$5 scale=$6 floor=$7
  local peer_input=${8:-$2} peer_ext=${9:-$3}
  local vips_out="out.$peer_ext"
  [ "$peer_ext" = jpg ] && vips_out="out.jpg[Q=75]"
  echo "Job $job: $input $(image_size "$input") -> ${w}x${h} $ext" >&2
  measure "$job" "Rezomat" "out.$ext" "$w" "$h" "$rezomat" "$input" "out.$ext" "/H$w" "/V$h"
  if [ -n "$baseline" ]; then
    cp out.$ext "rezomat.$ext" 2>/dev/null || true
    measure "$job" "Rezomat (baseline)" "out.$ext" "$w" "$h" \
      "$baseline" "$input" "out.$ext" "/H$w" "/V$h"
    if cmp -s out.$ext "rezomat.$ext"; then
      echo "Job $job: Rezomat's output is identical to the baseline's" >> notes.txt
    else
      echo "Job $job: Rezomat's output DIFFERS from the baseline's" >> notes.txt
    fi
  fi
  local out="out.$peer_ext"
  if [ "$floor" = decoding ]; then
    measure "$job" "decoding alone: djpeg" "-" 0 0 djpeg -outfile /dev/null "$input"
    return
  fi
  measure "$job" "libvips" "$out" "$w" "$h" \
    vips resize "$peer_input" "$vips_out" "$scale" --kernel linear
  measure "$job" "libvips, 1 thread" "$out" "$w" "$h" \
    env VIPS_CONCURRENCY=1 vips resize "$peer_input" "$vips_out" "$scale" --kernel linear
  measure "$job" "Pillow" "$out" "$w" "$h" \
    "$python" pillow_resize.py "$peer_input" "$out" "$w" "$h"
  local quality=()
  [ "$peer_ext" = jpg ] && quality=(-quality 75)
  measure "$job" "GraphicsMagick" "$out" "$w" "$h" \
    gm convert "$peer_input" -filter Triangle -resize "${w}x${h}!" "${quality[@]}" "$out"
  measure "$job" "ImageMagick" "$out" "$w" "$h" \
    "${imagemagick[@]}" "$peer_input" -interpolate bilinear -interpolative-resize "${w}x${h}!" \
    "${quality[@]}" "$out"
  case "$floor" in
    "") ;;
    io:*)   # read the input, write a file of the output's size
      measure "$job" "floor: read" "-" 0 0 cat "$input"
      measure "$job" "floor: write" "-" 0 0 dd if="${floor#io:}" of=out.io bs=256k status=none ;;
    *)
      measure "$job" "floor: djpeg" "-" 0 0 djpeg -outfile /dev/null "$input"
      measure "$job" "floor: cjpeg" "out.jpg" "$w" "$h" cjpeg -quality 75 -outfile out.jpg "$floor"
      if [ "$job" = 1 ]; then
        measure "$job" "decoding alone: djpeg, huge pages" "-" 0 0 \
          env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 djpeg -outfile /dev/null "$input"
      fi ;;
  esac
}

run_job 1 in.jpg jpg $((width / 2)) $((height / 2)) 0.5 half.ppm
run_job 2 in.bmp bmp $((width / 2)) $((height / 2)) 0.5 io:half.bmp
run_job 3 in.jpg jpg $((width * 2)) $((height * 2)) 2 double.ppm
run_job 4 in.tif tif "$small_w" "$small_h" 0.37 ""
run_job 5 in.tga tga "$small_w" "$small_h" 0.37 ""
run_job 6 in.raw raw $((width / 2)) $((height / 2)) 0.5 "" in.ppm ppm
run_job 7 in.jpg pcx $((width / 2)) $((height / 2)) 0.5 ""
run_job 8 big.jpg jpg $((big_w / 2)) $((big_h / 2)) 0.5 decoding

"$python" - "$results" "$width" "$height" "$small_w" "$small_h" "$big_w" "$big_h" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
width, height, small_w, small_h, big_w, big_h = (int(a) for a in sys.argv[2:8])
half, double = f"{width // 2}x{height // 2}", f"{width * 2}x{height * 2}"
size, small = f"{width}x{height}", f"{small_w}x{small_h}"
titles = {
    "1": f"Job 1: JPEG {size} -> {half}, quality 75",
    "2": f"Job 2: 24-bit BMP {size} -> {half}",
    "3": f"Job 3: JPEG {size} -> {double}, quality 75",
    "4": f"Job 4: TIFF {size} -> {small} (x0.37)",
    "5": f"Job 5: TGA {size} -> {small} (x0.37)",
    "6": f"Job 6: RAW {size} -> {half} (peers: the same pixels as PPM)",
    "7": f"Job 7: JPEG {size} -> PCX {half}",
    "8": f"Job 8: progressive 4:4:4 JPEG {big_w}x{big_h} -> {big_w // 2}x{big_h // 2}, quality 75",
}
# Floors made of two commands: times add, memory is the larger of the two.
FLOORS = {
    "codec floor (djpeg + cjpeg)": ("floor: djpeg", "floor: cjpeg"),
    "I/O floor (read + write)": ("floor: read", "floor: write"),
}
ALONES = ("decoding alone: djpeg, huge pages", "decoding alone: djpeg")   # floors of their own
for job in sorted(titles):
    entries = [(name, wall) for j, name, wall, cpu, kb in rows if j == job]
    timed = {name: (float(wall), float(cpu), int(kb) / 1024)
             for j, name, wall, cpu, kb in rows if j == job and wall != "failed"}
    djpeg = timed.get("floor: djpeg") or timed.get("decoding alone: djpeg")   # plain djpeg
    floors = []
    for floor, (first, second) in FLOORS.items():
        if first in timed and second in timed:
            d, c = timed.pop(first), timed.pop(second)
            timed[floor] = (d[0] + c[0], d[1] + c[1], max(d[2], c[2]))
            entries.append((floor, ""))
            floors.append(floor)
    alone = [name for name in ALONES if name in timed]
    floors += alone
    ours = timed.get("Rezomat")
    print()
    print(titles[job])
    print(f"  {'tool':34} {'wall s':>7} {'cpu s':>7} {'peak MiB':>9}"
          f"   {'Rezomat/tool:':13} {'wall':>5} {'cpu':>5} {'memory':>6}")
    for name, wall in entries:
        if name.startswith("floor: "):
            continue
        if wall == "failed":
            print(f"  {name:34} {'failed':>7}")
            continue
        t, c, m = timed[name]
        ratio = f"{ours[0] / t:5.2f} {ours[1] / c:5.2f} {ours[2] / m:6.2f}" if ours else ""
        print(f"  {name:34} {t:7.3f} {c:7.3f} {m:9.1f}   {'':13} {ratio}")
    peers = {n: v for n, v in timed.items() if not n.startswith("Rezomat") and n not in floors}
    if ours and peers:
        fastest = min(peers, key=lambda n: peers[n][0])
        smallest = min(peers, key=lambda n: peers[n][2])
        line = (f"  Rezomat / fastest peer ({fastest}): {ours[0] / peers[fastest][0]:.2f} wall; "
                f"memory / smallest peer ({smallest}): {ours[2] / peers[smallest][2]:.2f}")
        for floor in floors:
            line += f"; / {floor}: {ours[0] / timed[floor][0]:.2f} wall"
        print(line)
    if ours and djpeg:
        print(f"  Rezomat / djpeg decoding the input alone: {ours[0] / djpeg[0]:.2f} wall, "
              f"{ours[2] / djpeg[2]:.2f} memory")
EOF
if [ -s notes.txt ]; then
  echo
  cat notes.txt
fi
