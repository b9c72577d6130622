#!/usr/bin/env bash
# The photo pipeline (/P) making thumbnails, next to the tools people use for that job:
#   single: one 6000 x 4000 JPEG photo (quality 90, 4:2:0) -> 256 pixels wide JPEG
#   folder: 20 such photos -> 20 thumbnails, each tool in one run
# The photo is python3-skimage's "coffee" photograph (600 x 400) enlarged ten times with
# Pillow's LANCZOS, with film grain and a fine texture added so that the file holds as much
# detail as a camera's (an enlarged photograph alone would be smooth and compress too well);
# the folder's photos are 20 variants of it (shifted, mirrored, their own grain).
# Single photo: Rezomat /P /H256 /A; djpeg -scale 1/8 to nowhere (decoding at the scale /P
# decodes at, 750 x 500 >= 2 x 256: the floor of any thumbnail made that way); vipsthumbnail
# -s 256; Pillow's thumbnail() (which decodes at a reduced scale through Image.draft) and its
# resize with LANCZOS (full decode); ImageMagick's -thumbnail, plain and with
# -define jpeg:size=512x (reduced decoding); sharp's resize(256) (node).
# Folder: RezomatBatch /P (default jobs), djpeg -scale 1/8 of each file in turn (the floor
# on one processor), sharp over all files at once (its default
# concurrency), vipsthumbnail with all files (one process), Pillow thumbnail() in one process.
# Prints the median wall time (hyperfine), the mean processor time, the median peak resident
# memory of three runs (GNU time), Rezomat's ratio to each, and the goals:
#   single photo: at most 0.25 x the fastest peer's time, at most 1.3 x djpeg -scale 1/8's
#   folder: at most 0.25 x the fastest peer's time
#   peak memory of the single photo: at most 0.25 x vipsthumbnail's
#
# Usage: bench/thumbnail.sh [REZOMAT]
#   REZOMAT   the executable to time (RezomatBatch is taken from the same folder); by default
#             a Release build in build-bench/ is made.
#   RUNS=n    timed runs per command (default 7), after one warm-up run.
#   SHARP_DIR a folder for sharp (npm's prebuilt package, installed there if missing; default
#             /tmp/sharp-peer). It is a peer of the benchmark only.
# Installs what it needs (Debian packages) when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
sharp_dir=${SHARP_DIR:-/tmp/sharp-peer}

packages=(hyperfine time libvips-tools python3-pil python3-skimage imagemagick
          libjpeg-turbo-progs nodejs npm cmake g++ make libjpeg-dev)
# node and npm may come from elsewhere than Debian's packages.
if command -v node >/dev/null && command -v npm >/dev/null; then SKIP_PACKAGES="nodejs npm"; fi
source "$root/bench/install_packages.sh"
# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"
install_packages "${packages[@]}"
if [ ! -d "$sharp_dir/node_modules/sharp" ]; then
  echo "Installing sharp into $sharp_dir" >&2
  mkdir -p "$sharp_dir"
  (cd "$sharp_dir" && { [ -f package.json ] || npm init -y >/dev/null; } && npm install sharp >&2)
fi

rezomat=${1:-}
if [ -z "$rezomat" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >/dev/null
  cmake --build "$root/build-bench" --target Rezomat RezomatBatch -j2 >/dev/null
  rezomat="$root/build-bench/Rezomat"
fi
rezomat=$(realpath "$rezomat")
batch=$(dirname "$rezomat")/RezomatBatch
if command -v magick >/dev/null; then
  imagemagick=(magick)
elif [ -x /usr/bin/convert-im6.q16 ]; then
  imagemagick=(/usr/bin/convert-im6.q16)
else
  imagemagick=(/usr/bin/convert)
fi
python=/usr/bin/python3   # the system's, which has python3-pil and python3-skimage

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p photos out
echo "Making the photos..." >&2
"$python" - <<'PY'
import random
from PIL import Image, ImageChops, ImageFilter
from skimage import data
random.seed(6000)
lanczos = getattr(Image, "Resampling", Image).LANCZOS
base = Image.fromarray(data.coffee()).resize((6000, 4000), lanczos)
# Fine texture: a blurred noise field (fibres, foliage, fabric), then grain per pixel.
texture = Image.effect_noise((6000, 4000), 40).filter(ImageFilter.GaussianBlur(0.8))
texture = Image.merge("RGB", (texture, texture, texture))
base = ImageChops.add(base, texture, 1.0, -128)
def grained(picture, sigma):
    grain = Image.merge("RGB", [Image.effect_noise(picture.size, sigma) for _ in range(3)])
    return ImageChops.add(picture, grain, 1.0, -128)
grained(base, 6).save("in.jpg", quality=90, subsampling=2)
for i in range(20):
    variant = ImageChops.offset(base, random.randrange(6000), random.randrange(4000))
    if i % 2:
        variant = variant.transpose(getattr(Image, "Transpose", Image).FLIP_LEFT_RIGHT)
    grained(variant, 6).save(f"photos/p{i:02d}.jpg", quality=90, subsampling=2)
PY
photo_bytes=$(stat -c %s in.jpg)

cat > pillow_thumbnail.py <<'PY'
import sys
from PIL import Image
out = sys.argv[1]
for path in sys.argv[2:]:
    image = Image.open(path)
    image.thumbnail((256, 256))   # Image.draft first: decodes at a reduced scale
    name = path.rsplit("/", 1)[-1]
    image.save(out if out.endswith(".jpg") else f"{out}/{name}")
PY
cat > pillow_lanczos.py <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1])
height = round(image.height * 256 / image.width)
image.resize((256, height), getattr(Image, "Resampling", Image).LANCZOS).save(sys.argv[2])
PY
cat > sharp_thumbnail.js <<'JS'
const sharp = require(process.env.SHARP_MODULE);
const [out, ...inputs] = process.argv.slice(2);
const path = require("path");
Promise.all(inputs.map((input) => sharp(input).resize(256).toFile(
  out.endsWith(".jpg") ? out : path.join(out, path.basename(input))))).catch((e) => {
  console.error(e);
  process.exit(1);
});
JS
export SHARP_MODULE=$sharp_dir/node_modules/sharp

results=results.tsv
: > "$results"
# timed JOB NAME COMMAND: the median wall time and mean processor time of the command (run
# through sh) after one warm-up run, every run writing into an empty folder; then the median
# peak resident memory of three runs.
timed() {
  local job=$1 name=$2 command=$3
  measure "$command"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$job" "$name" "$median" "$cpu" "$kb" "$files" >> "$results"
  echo "  $job $name: $median s wall, $cpu s processor, $kb KiB peak, $files files" >&2
}

# /usr/bin/time measures the shell too when the command goes through sh -c; "exec" makes the
# measured process the tool itself.
timed single "Rezomat /P" "exec $rezomat in.jpg out/t.jpg /P /H256 /A >/dev/null"
timed single "djpeg -scale 1/8 (floor)" "exec djpeg -scale 1/8 -outfile /dev/null in.jpg"
timed single "vipsthumbnail" "exec vipsthumbnail -s 256 -o $work/out/t.jpg in.jpg"
timed single "Pillow thumbnail()" "exec $python pillow_thumbnail.py out/t.jpg in.jpg"
timed single "Pillow resize LANCZOS" "exec $python pillow_lanczos.py in.jpg out/t.jpg"
timed single "ImageMagick -thumbnail" "exec ${imagemagick[*]} in.jpg -thumbnail 256x out/t.jpg"
timed single "ImageMagick -thumbnail, jpeg:size=512x" \
  "exec ${imagemagick[*]} -define jpeg:size=512x in.jpg -thumbnail 256x out/t.jpg"
timed single "sharp" "exec node sharp_thumbnail.js out/t.jpg in.jpg"

photos="photos/*.jpg"
timed folder "RezomatBatch /P" "exec $batch /P /H256 /A --output out/%s.jpg $photos >/dev/null"
timed folder "djpeg -scale 1/8 of each (floor)" \
  "for f in $photos; do djpeg -scale 1/8 -outfile /dev/null \$f; done"
timed folder "sharp, all at once" "exec node sharp_thumbnail.js out $photos"
timed folder "vipsthumbnail, one process" "exec vipsthumbnail -s 256 -o '$work/out/%s.jpg' $photos"
timed folder "Pillow thumbnail(), one process" "exec $python pillow_thumbnail.py out $photos"

"$python" - "$results" "$photo_bytes" "$(nproc)" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
photo_bytes, processors = int(sys.argv[2]), sys.argv[3]
print(f"6000 x 4000 JPEG, quality 90, 4:2:0, {photo_bytes / 1e6:.1f} MB; {processors} processors")
print()
print("| Job | Tool | Wall s | Processor s | Peak MiB | Files | Rezomat's time / this |")
print("|---|---|---|---|---|---|---|")
by = {}
for job, name, wall, cpu, kb, files in rows:
    by[(job, name)] = (float(wall), float(cpu), int(kb))
for job, name, wall, cpu, kb, files in rows:
    ours = by[(job, "Rezomat /P" if job == "single" else "RezomatBatch /P")][0]
    title = "one photo" if job == "single" else "20 photos"
    print(f"| {title} | {name} | {float(wall):.3f} | {float(cpu):.3f} | {int(kb) / 1024:.1f} "
          f"| {files} | {ours / float(wall):.2f} |")
print()
def fastest_peer(job, ours):
    peers = [(v[0], n) for (j, n), v in by.items() if j == job and n != ours and "(floor)" not in n]
    return min(peers)
ours = by[("single", "Rezomat /P")]
t, name = fastest_peer("single", "Rezomat /P")
print(f"Goal: one photo, Rezomat / fastest peer ({name}) = {ours[0] / t:.2f} (at most 0.25)")
floor = by[("single", "djpeg -scale 1/8 (floor)")][0]
print(f"Goal: one photo, Rezomat / djpeg -scale 1/8 = {ours[0] / floor:.2f} (at most 1.3)")
folder = by[("folder", "RezomatBatch /P")][0]
t, name = fastest_peer("folder", "RezomatBatch /P")
print(f"Goal: 20 photos, RezomatBatch / fastest peer ({name}) = {folder / t:.2f} (at most 0.25)")
vips = by[("single", "vipsthumbnail")][2]
print(f"Goal: one photo, peak memory Rezomat {ours[2] / 1024:.1f} MiB / vipsthumbnail "
      f"{vips / 1024:.1f} MiB = {ours[2] / vips:.2f} (at most 0.25)")
PY
