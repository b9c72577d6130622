#!/usr/bin/env bash
# Many files in one run: RezomatBatch against Pillow (one Python process for all files),
# vipsthumbnail (one process for all files), ImageMagick's mogrify (one process for all files)
# and Rezomat once per file under xargs -P (one process per file, as many at once as there are
# processors), each making the same sizes (vipsthumbnail writes its outputs relative to each
# input's folder unless given an absolute path, so it gets one):
#   job A: 2,000 BMP files of 64 x 64 to 32 x 32 (BMP out; vipsthumbnail, which has no BMP
#          writer, writes PPM)
#   job B: 200 JPEG files of 1024 x 640 to 256 x 160 (JPEG out, quality 75)
# Prints the median wall time (hyperfine) and processor time of each, the ratios to Pillow, the
# speed-up of --jobs 2 over --jobs 1 on job B, and the peak memory (GNU time) of job B at
# --jobs 2 against one Rezomat run on one of its files.
# Usage: bench/batch.sh [BUILD_DIR]   (a Release build with Rezomat and RezomatBatch; by
# default build-bench/ is made). RUNS=n timed runs per command (default 5).
# Installs what it needs (Debian packages) when missing: hyperfine, GNU time, Pillow
# (python3-pil), vipsthumbnail (libvips-tools), ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}

packages=(hyperfine time python3-pil libvips-tools imagemagick cmake g++ make libjpeg-dev)
source "$root/bench/install_packages.sh"
install_packages "${packages[@]}"

build=${1:-}
if [ -z "$build" ]; then
  build=$root/build-bench
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --target Rezomat RezomatBatch -j2 >/dev/null
fi
build=$(realpath "$build")
rezomat=$build/Rezomat
batch=$build/RezomatBatch
python=/usr/bin/python3
mogrify=/usr/bin/mogrify
processors=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p bmp jpg out
echo "Making the inputs..." >&2
"$python" - <<'PY'
from PIL import Image, ImageFilter
import random
random.seed(25)
# A smooth picture with detail: gradients and noise, blurred a little.
base = Image.effect_mandelbrot((1600, 1000), (-2.2, -1.2, 1.0, 1.2), 200).convert("RGB")
noise = Image.effect_noise((1600, 1000), 60).convert("RGB")
base = Image.blend(base, noise, 0.3).filter(ImageFilter.GaussianBlur(1.5))
for i in range(2000):
    x, y = random.randrange(0, 1600 - 64), random.randrange(0, 1000 - 64)
    base.crop((x, y, x + 64, y + 64)).save(f"bmp/b{i:04d}.bmp")
for i in range(200):
    x, y = random.randrange(0, 1600 - 1024), random.randrange(0, 1000 - 640)
    base.crop((x, y, x + 1024, y + 640)).save(f"jpg/j{i:03d}.jpg", quality=90)
PY
cat > pillow_batch.py <<'PY'
import os, sys
from PIL import Image
out, width, height, ext = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
bilinear = getattr(Image, "Resampling", Image).BILINEAR
for path in sys.argv[5:]:
    image = Image.open(path).resize((width, height), bilinear)
    name = os.path.splitext(os.path.basename(path))[0]
    if ext == "jpg":
        image.save(f"{out}/{name}.jpg", quality=75)
    else:
        image.save(f"{out}/{name}.{ext}")
PY

results=results.tsv
: > "$results"
# timed JOB NAME COMMAND: the median wall time and the mean processor time of the command
# (run through sh), after one warm-up run. Every run writes into an empty folder: new files.
# (Rezomat replacing an existing file syncs the new contents to the disk before the rename,
# which the peers do not; REPLACE=1 times runs over the previous run's files instead.)
timed() {
  local job=$1 name=$2 command=$3
  rm -rf out && mkdir out
  local prepare="rm -rf $work/out && mkdir $work/out"
  [ "${REPLACE:-0}" = 1 ] && prepare=true
  hyperfine -i --warmup 1 --runs "$runs" --prepare "$prepare" --style none --export-json timing.json \
    -- "$command" >/dev/null 2>&1
  local files
  files=$(find out -type f | wc -l)
  read -r median cpu < <("$python" -c '
import json
r = json.load(open("timing.json"))["results"][0]
print(r["median"], r["user"] + r["system"])')
  printf '%s\t%s\t%s\t%s\t%s\n' "$job" "$name" "$median" "$cpu" "$files" >> "$results"
  echo "  $job $name: $median s wall, $cpu s processor, $files files" >&2
}

bmps="bmp/*.bmp"
timed A "RezomatBatch" "$batch /H32 /V32 --output out/%s.bmp $bmps >/dev/null 2>&1"
timed A "RezomatBatch --jobs 1" "$batch --jobs 1 /H32 /V32 --output out/%s.bmp $bmps >/dev/null 2>&1"
timed A "Pillow" "$python pillow_batch.py out 32 32 bmp $bmps"
timed A "vipsthumbnail" "vipsthumbnail -s 32x32! -o '$work/out/%s.ppm' $bmps"
timed A "mogrify" "$mogrify -path out -filter Triangle -resize 32x32! $bmps"
timed A "Rezomat per file, xargs -P$processors" "ls $bmps | sed 's|.*/||; s|\\.bmp\$||' | xargs -P$processors -I{} $rezomat bmp/{}.bmp out/{}.bmp /H32 /V32 >/dev/null 2>&1"

jpgs="jpg/*.jpg"
timed B "RezomatBatch" "$batch /H256 /V160 --output out/%s.jpg $jpgs >/dev/null 2>&1"
timed B "RezomatBatch --jobs 1" "$batch --jobs 1 /H256 /V160 --output out/%s.jpg $jpgs >/dev/null 2>&1"
timed B "RezomatBatch --jobs 2" "$batch --jobs 2 /H256 /V160 --output out/%s.jpg $jpgs >/dev/null 2>&1"
timed B "Pillow" "$python pillow_batch.py out 256 160 jpg $jpgs"
timed B "vipsthumbnail" "vipsthumbnail -s 256x160! -o '$work/out/%s.jpg[Q=75]' $jpgs"
timed B "mogrify" "$mogrify -path out -filter Triangle -resize 256x160! -quality 75 $jpgs"
timed B "Rezomat per file, xargs -P$processors" "ls $jpgs | sed 's|.*/||; s|\\.jpg\$||' | xargs -P$processors -I{} $rezomat jpg/{}.jpg out/{}.jpg /H256 /V160 >/dev/null 2>&1"

# Peak memory: the JPEG batch at --jobs 2, and one Rezomat run on one of its files.
peak() { /usr/bin/time -f %M -o memory.txt "$@" >/dev/null 2>&1 || true; tail -n1 memory.txt; }
batch_kb=$(for _ in 1 2 3; do peak "$batch" --jobs 2 /H256 /V160 --output out/%s.jpg jpg/*.jpg; done | sort -n | sed -n 2p)
single_kb=$(for _ in 1 2 3; do peak "$rezomat" jpg/j000.jpg out/one.jpg /H256 /V160; done | sort -n | sed -n 2p)

"$python" - "$results" "$batch_kb" "$single_kb" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
batch_kb, single_kb = int(sys.argv[2]), int(sys.argv[3])
titles = {"A": "2,000 BMP 64x64 -> 32x32", "B": "200 JPEG 1024x640 -> 256x160"}
print("| Job | Tool | Wall s | Processor s | Files | Time / Pillow's |")
print("|---|---|---|---|---|---|")
for job in ("A", "B"):
    pillow = next(float(r[2]) for r in rows if r[0] == job and r[1] == "Pillow")
    for j, name, wall, cpu, files in rows:
        if j == job:
            print(f"| {titles[job]} | {name} | {float(wall):.3f} | {float(cpu):.3f} | {files} | {float(wall) / pillow:.2f} |")
b = {r[1]: float(r[2]) for r in rows if r[0] == "B"}
a = {r[1]: float(r[2]) for r in rows if r[0] == "A"}
print()
print(f"Goal A: RezomatBatch / Pillow = {a['RezomatBatch'] / a['Pillow']:.2f} (at most 0.3)")
print(f"Goal B: RezomatBatch / Pillow = {b['RezomatBatch'] / b['Pillow']:.2f} (at most 0.3)")
print(f"Goal B: --jobs 1 / --jobs 2 = {b['RezomatBatch --jobs 1'] / b['RezomatBatch --jobs 2']:.2f} (at least 1.7)")
print(f"Goal B: peak memory at --jobs 2 {batch_kb / 1024:.1f} MiB / one Rezomat run {single_kb / 1024:.1f} MiB = "
      f"{batch_kb / single_kb:.2f} (at most 2.5)")
PY
