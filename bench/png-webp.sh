#!/usr/bin/env bash
# PNG and WebP, next to the tools people use for them:
#   exactness: every PNG kind (colour type, bit depth, tRNS, interlacing) through Rezomat PNG to
#              PNG at the same size against Pillow's decoding of the input; WebP lossless round
#              trips; WebP lossy decoded as dwebp decodes it (bench/png_webp_exact.py: pass/fail
#              lines, not timed)
#   png:   a 2048 x 1536 RGBA PNG (a photo-like render with a soft alpha mask: transparent,
#          opaque and in between) to 720 pixels wide, PNG out: Rezomat /H720 /A, and with /P;
#          vipsthumbnail -s 720; sharp's resize(720).png() (node); Pillow's LANCZOS resize
#   icons: 500 PNG icons of 128 x 128 RGBA (shapes with soft edges on transparency) to 64 x 64:
#          RezomatBatch (and with /P), Pillow in one process (LANCZOS), vipsthumbnail in one
#          process
#   webp:  the same picture without alpha (2048 x 1536 RGB PNG) to a lossy WebP at quality 75:
#          Rezomat in.png out.webp (its default quality) against cwebp -q 75 (its defaults
#          otherwise)
# Every peer writes its PNG with its own default compression. Prints the median wall time
# (hyperfine), the mean processor time, the median peak resident memory of three runs (GNU
# time), the output's size, Rezomat's ratio to each; then, for each goal, the ratio of Rezomat
# to its peer timed in alternate runs (A B A B ...: a machine whose load drifts slows both
# alike), and the goals:
#   png:   at most 0.5 x the fastest peer's time; peak memory at most the fastest peer's
#   icons: at most 0.3 x Pillow's time
#   webp:  output size within 2 % of cwebp's, time at most cwebp's
# and the png job's floor: inflating the file's pixel data alone (zlib, in one process).
# Ends with status 1 when an exactness check failed, 0 otherwise.
#
# Usage: bench/png-webp.sh [REZOMAT]
#   REZOMAT   the executable to time (RezomatBatch is taken from the same folder); by default
#             a Release build in build-bench/ is made.
#   RUNS=n    timed runs per command (default 7), after one warm-up run; as many pairs.
#   SHARP_DIR a folder for sharp (npm's prebuilt package, installed there if missing; default
#             /tmp/sharp-peer). It is a peer of the benchmark only.
#   KEEP=1    keep the scratch folder (the pictures, the last outputs) and print its name.
# Installs what it needs (Debian packages) when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
sharp_dir=${SHARP_DIR:-/tmp/sharp-peer}

packages=(hyperfine time libvips-tools python3-pil python3-numpy webp nodejs npm
          cmake g++ make libjpeg-dev liblcms2-dev libspng-dev zlib1g-dev libwebp-dev)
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
python=/usr/bin/python3   # the system's, which has python3-pil and python3-numpy

work=$(mktemp -d)
if [ -n "${KEEP:-}" ]; then
  echo "Pictures and outputs are kept in $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/exact"
exact_status=0
"$python" "$root/bench/png_webp_exact.py" "$rezomat" "$work/exact" | tee "$work/exact.txt" \
  || exact_status=$?
rm -rf "$work/exact"
cd "$work"
mkdir -p icons out
echo "Making the pictures..." >&2
"$python" - <<'PY'
import numpy as np
from PIL import Image, ImageDraw, ImageFilter
rng = np.random.default_rng(2048)
W, H = 2048, 1536
lanczos = getattr(Image, "Resampling", Image).LANCZOS
def field(w, h, cells, blur):
    """Smooth colour: a coarse random field enlarged, blurred."""
    small = Image.fromarray(rng.integers(0, 256, (cells[1], cells[0], 3), dtype=np.uint8))
    return small.resize((w, h), Image.BICUBIC).filter(ImageFilter.GaussianBlur(blur))
# A photo-like render: soft light over the whole frame, objects of every size in and out of
# focus, a fine texture (foliage, fabric) and film grain.
scene = field(W, H, (8, 6), 40)
for blur, count, sizes in ((24, 10, (200, 600)), (6, 60, (40, 250)), (1.2, 300, (6, 60))):
    layer = scene.copy()
    draw = ImageDraw.Draw(layer)
    for _ in range(count):
        x, y = int(rng.integers(0, W)), int(rng.integers(0, H))
        r = int(rng.integers(*sizes))
        colour = tuple(int(v) for v in rng.integers(0, 256, 3))
        if rng.random() < 0.5:
            draw.ellipse((x - r, y - r, x + r, y + r * 0.7), fill=colour)
        else:
            draw.polygon([(x + int(rng.integers(-r, r)), y + int(rng.integers(-r, r)))
                          for _ in range(5)], fill=colour)
    scene = Image.blend(scene, layer.filter(ImageFilter.GaussianBlur(blur)), 0.7)
pixels = np.asarray(scene).astype(np.float32)
texture = np.asarray(Image.effect_noise((W, H), 40).filter(ImageFilter.GaussianBlur(0.8)))
pixels += (texture.astype(np.float32) - 128)[..., None] * 0.6
pixels += rng.normal(0, 3.5, (H, W, 3))
rgb = np.clip(pixels + 0.5, 0, 255).astype(np.uint8)
# A soft alpha mask: the subject cut out with feathered edges, a half-transparent band, holes.
mask = Image.new("L", (W, H), 0)
draw = ImageDraw.Draw(mask)
draw.ellipse((160, 120, 1300, 1420), fill=255)
draw.rounded_rectangle((1000, 300, 1900, 1100), 120, fill=255)
draw.rectangle((0, 1250, W, 1400), fill=110)
for _ in range(12):
    x, y, r = int(rng.integers(300, 1700)), int(rng.integers(200, 1300)), int(rng.integers(20, 90))
    draw.ellipse((x - r, y - r, x + r, y + r), fill=int(rng.integers(0, 200)))
mask = np.asarray(mask.filter(ImageFilter.GaussianBlur(14)))
Image.fromarray(np.dstack([rgb, mask]), "RGBA").save("in.png")
Image.fromarray(rgb, "RGB").save("photo.png")
# Icons: a few shapes with soft (antialiased) edges on a transparent ground, some on a plate,
# some with a shadow, drawn four times larger and reduced.
for i in range(500):
    big = Image.new("RGBA", (512, 512), (0, 0, 0, 0))
    if rng.random() < 0.4:   # a plate
        plate = Image.new("RGBA", (512, 512), (0, 0, 0, 0))
        ImageDraw.Draw(plate).rounded_rectangle(
            (24, 24, 488, 488), 90, fill=tuple(int(v) for v in rng.integers(0, 256, 3)) + (255,))
        big.alpha_composite(plate)
    shapes = Image.new("RGBA", (512, 512), (0, 0, 0, 0))
    draw = ImageDraw.Draw(shapes)
    for _ in range(int(rng.integers(1, 5))):
        colour = tuple(int(v) for v in rng.integers(0, 256, 3)) + (int(rng.choice([255, 255, 180])),)
        x, y, r = (int(v) for v in rng.integers((120, 120, 40), (392, 392, 150)))
        kind = rng.integers(0, 3)
        if kind == 0:
            draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
        elif kind == 1:
            draw.polygon([(x, y - r), (x + r, y + r), (x - r, y + r)], fill=colour)
        else:
            draw.line((x - r, y - r, x + r, y + r), fill=colour, width=int(rng.integers(12, 40)))
    if rng.random() < 0.5:   # a soft shadow under the shapes
        shadow = Image.new("RGBA", (512, 512), (0, 0, 0, 0))
        shadow.putalpha(shapes.getchannel("A").point(lambda a: a // 2))
        big.alpha_composite(shadow.filter(ImageFilter.GaussianBlur(10)), (8, 12))
    big.alpha_composite(shapes)
    big.resize((128, 128), lanczos).save(f"icons/i{i:03d}.png")
PY
input_bytes=$(stat -c %s in.png)
photo_bytes=$(stat -c %s photo.png)

cat > pillow_png.py <<'PY'
import os, sys
from PIL import Image
lanczos = getattr(Image, "Resampling", Image).LANCZOS
width, out = int(sys.argv[1]), sys.argv[2]
for path in sys.argv[3:]:
    image = Image.open(path)
    height = round(image.height * width / image.width)
    target = out if out.endswith(".png") else os.path.join(out, os.path.basename(path))
    image.resize((width, height), lanczos).save(target)   # PNG with Pillow's defaults
PY
cat > sharp_png.js <<'JS'
const sharp = require(process.env.SHARP_MODULE);
const [input, output] = process.argv.slice(2);
sharp(input).resize(720).png().toFile(output).catch((e) => {
  console.error(e);
  process.exit(1);
});
JS
export SHARP_MODULE=$sharp_dir/node_modules/sharp

results=results.tsv
: > "$results"
# timed JOB NAME COMMAND: the median wall time and mean processor time of the command (run
# through sh) after one warm-up run, every run writing into an empty folder; then the median
# peak resident memory of three runs and the bytes written.
timed() {
  local job=$1 name=$2 command=$3
  measure "$command"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$job" "$name" "$median" "$cpu" "$kb" "$files" "$bytes" \
    >> "$results"
  echo "  $job $name: $median s wall, $cpu s processor, $kb KiB peak, $files files, $bytes bytes" >&2
}

# paired JOB NAME_A COMMAND_A NAME_B COMMAND_B: the two commands in alternate runs, one warm-up
# each, then RUNS pairs; the median, least and largest of the pairs' ratios of wall time A / B,
# and the median ratio of their processor times (the kernel's account of each run, which load
# from other work does not inflate as it does wall time).
paired() {
  local job=$1 name_a=$2 command_a=$3 name_b=$4 command_b=$5
  local ratio
  ratio=$("$python" - "$work" "$runs" "$command_a" "$command_b" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, runs, commands = sys.argv[1], int(sys.argv[2]), sys.argv[3:5]
def once(command):
    shutil.rmtree(f"{work}/out", ignore_errors=True)
    os.mkdir(f"{work}/out")
    start = time.perf_counter()
    child = subprocess.Popen(["sh", "-c", command], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0   # reaped above
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime
for command in commands:
    once(command)
walls, cpus = [], []
for i in range(runs):
    if i % 2 == 0:
        a = once(commands[0])
        b = once(commands[1])
    else:
        b = once(commands[1])
        a = once(commands[0])
    walls.append(a[0] / b[0])
    cpus.append(a[1] / b[1])
print(f"{statistics.median(walls):.3f} {min(walls):.3f} {max(walls):.3f} {statistics.median(cpus):.3f}")
PY
)
  printf '%s\t%s\t%s\t%s\n' "$job" "$name_a" "$name_b" "$ratio" >> pairs.tsv
  echo "  $job $name_a / $name_b in alternate runs: $ratio (wall: median, least, largest; processor: median)" >&2
}
: > pairs.tsv

# /usr/bin/time measures the shell too when the command goes through sh -c; "exec" makes the
# measured process the tool itself.
timed png "Rezomat" "exec $rezomat in.png out/t.png /H720 /A >/dev/null"
timed png "Rezomat /P" "exec $rezomat in.png out/t.png /P /H720 /A >/dev/null"
timed png "vipsthumbnail" "exec vipsthumbnail in.png -s 720 -o $work/out/t.png"
timed png "sharp" "exec node sharp_png.js in.png out/t.png"
timed png "Pillow LANCZOS" "exec $python pillow_png.py 720 out/t.png in.png"

icons="icons/*.png"
timed icons "RezomatBatch" "exec $batch /H64 /V64 --output out/%s.png $icons >/dev/null"
timed icons "RezomatBatch /P" "exec $batch /P /H64 /V64 --output out/%s.png $icons >/dev/null"
timed icons "Pillow LANCZOS, one process" "exec $python pillow_png.py 64 out $icons"
timed icons "vipsthumbnail, one process" "exec vipsthumbnail -s 64 -o '$work/out/%s.png' $icons"

timed webp "Rezomat" "exec $rezomat photo.png out/p.webp >/dev/null"
timed webp "cwebp -q 75" "exec cwebp -quiet -q 75 photo.png -o out/p.webp"

# The goals' ratios, each against its peer in alternate runs: the png job's fastest peer (by the
# medians above), Pillow for the icons, cwebp.
fastest=$("$python" -c '
import sys
rows = [l.rstrip("\n").split("\t") for l in open("results.tsv")]
print(min((float(r[2]), r[1]) for r in rows if r[0] == "png" and not r[1].startswith("Rezomat"))[1])')
declare -A png_commands=(
  [vipsthumbnail]="exec vipsthumbnail in.png -s 720 -o $work/out/t.png"
  [sharp]="exec node sharp_png.js in.png out/t.png"
  [Pillow LANCZOS]="exec $python pillow_png.py 720 out/t.png in.png")
paired png "Rezomat" "exec $rezomat in.png out/t.png /H720 /A >/dev/null" \
  "$fastest" "${png_commands[$fastest]}"
paired png "Rezomat /P" "exec $rezomat in.png out/t.png /P /H720 /A >/dev/null" \
  "$fastest" "${png_commands[$fastest]}"
paired icons "RezomatBatch" "exec $batch /H64 /V64 --output out/%s.png $icons >/dev/null" \
  "Pillow LANCZOS, one process" "exec $python pillow_png.py 64 out $icons"
paired webp "Rezomat" "exec $rezomat photo.png out/p.webp >/dev/null" \
  "cwebp -q 75" "exec cwebp -quiet -q 75 photo.png -o out/p.webp"

# The floor of the png job for every tool: inflating the file's pixel data (zlib, the library
# every tool here decodes PNG with), in one process, the least of five runs.
inflate=$("$python" - <<'PY'
import struct, time, zlib
data = open("in.png", "rb").read()
at, idat = 8, b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IDAT":
        idat += data[at + 8:at + 8 + length]
    at += 12 + length
best = None
for _ in range(5):
    start = time.process_time()
    pixels = zlib.decompress(idat)
    spent = time.process_time() - start
    best = spent if best is None else min(best, spent)
print(f"{best:.3f} {len(idat)} {len(pixels)}")
PY
)
echo "  png zlib inflate of the pixel data: $inflate (s, bytes in, bytes out)" >&2
load=$(cut -d' ' -f1-3 /proc/loadavg)
"$python" - "$results" pairs.tsv "$input_bytes" "$photo_bytes" "$(nproc)" "$load" \
  "$work/exact.txt" "$inflate" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
pairs = {(r[0], r[1]): (r[2], *map(float, r[3].split())) for r in
         (l.rstrip("\n").split("\t") for l in open(sys.argv[2]))}
input_bytes, photo_bytes, processors, load = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
exact = open(sys.argv[7]).read().strip().splitlines()
inflate, compressed, inflated = float(sys.argv[8].split()[0]), *map(int, sys.argv[8].split()[1:])
print()
print(f"2048 x 1536 RGBA PNG {input_bytes / 1e6:.1f} MB; the same picture as RGB PNG "
      f"{photo_bytes / 1e6:.1f} MB; {processors} processors, load average {load} at the end")
print()
print("| Job | Tool | Wall s | Processor s | Peak MiB | Output KB | Rezomat's time / this |")
print("|---|---|---|---|---|---|---|")
by = {(job, name): (float(wall), float(cpu), int(kb), int(b))
      for job, name, wall, cpu, kb, files, b in rows}
ours_name = {"png": "Rezomat", "icons": "RezomatBatch", "webp": "Rezomat"}
titles = {"png": "2048x1536 RGBA PNG -> 720 wide PNG", "icons": "500 icons 128x128 -> 64x64 PNG",
          "webp": "2048x1536 PNG -> WebP quality 75"}
for job, name, wall, cpu, kb, files, b in rows:
    ours = by[(job, ours_name[job])][0]
    print(f"| {titles[job]} | {name} | {float(wall):.3f} | {float(cpu):.3f} | "
          f"{int(kb) / 1024:.1f} | {int(b) / 1000:.0f} | {ours / float(wall):.2f} |")
print()
ours_cpu = by[("png", "Rezomat")][1]
print(f"Floor of the png job: inflating its {compressed / 1e6:.1f} MB of zlib data to "
      f"{inflated / 1e6:.1f} MB of rows takes {inflate:.3f} s of processor time in one process "
      f"(zlib, least of 5), {inflate / ours_cpu:.2f} of Rezomat's processor time")
print(f"Exactness: {exact[-1].split(': ', 1)[1]}")
def goal(text, value, limit, at_most=True):
    met = value <= limit if at_most else value >= limit
    print(f"Goal: {text} = {value:.2f} (at most {limit}): {'met' if met else 'NOT met'}")
for name in ("Rezomat", "Rezomat /P"):
    peer, median, low, high, cpu = pairs[("png", name)]
    goal(f"png, {name} / fastest peer ({peer}), alternate runs (range {low:.2f} to {high:.2f}; "
         f"processor time {cpu:.2f})", median, 0.5)
    goal(f"png, {name} / {peer}, medians", by[("png", name)][0] / by[("png", peer)][0], 0.5)
peer, median, low, high, cpu = pairs[("icons", "RezomatBatch")]
goal(f"icons, RezomatBatch / {peer}, alternate runs (range {low:.2f} to {high:.2f}; "
     f"processor time {cpu:.2f})", median, 0.3)
goal(f"icons, RezomatBatch / {peer}, medians",
     by[("icons", "RezomatBatch")][0] / by[("icons", peer)][0], 0.3)
ours, cwebp = by[("webp", "Rezomat")], by[("webp", "cwebp -q 75")]
size = ours[3] / cwebp[3]
print(f"Goal: webp, Rezomat's file {ours[3]} bytes / cwebp's {cwebp[3]} bytes = {size:.4f} "
      f"(within 0.98 to 1.02): {'met' if abs(size - 1) <= 0.02 else 'NOT met'}")
peer, median, low, high, cpu = pairs[("webp", "Rezomat")]
goal(f"webp, Rezomat / cwebp time, alternate runs (range {low:.2f} to {high:.2f}; "
     f"processor time {cpu:.2f})", median, 1.0)
peers = [(v[0], n) for (j, n), v in by.items() if j == "png" and not n.startswith("Rezomat")]
t, fastest = min(peers)
for name in ("Rezomat", "Rezomat /P"):
    goal(f"png, peak memory {name} {by[('png', name)][2] / 1024:.1f} MiB / fastest peer "
         f"({fastest}) {by[('png', fastest)][2] / 1024:.1f} MiB",
         by[("png", name)][2] / by[("png", fastest)][2], 1.0)
PY
exit "$exact_status"
