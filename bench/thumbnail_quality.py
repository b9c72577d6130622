#!/usr/bin/env python3
"""Thumbnail quality of the photo resampler (STRETCH_PHOTO) next to the default bilinear
kernel and Pillow, run by hand (not in CI).

Pictures: a 2048 x 2048 zone plate, one-pixel red and black stripes, a 2048 x 1536 synthetic
scene (smooth shading, hard-edged shapes, fine texture), and the photographs that Debian's
python3-skimage carries (those it lacks are left out). Each is reduced by 8, 16 and 5.3 with:
  photo      STRETCH_PHOTO, through bench/photo_stretch (a build of this tree)
  bilinear   the default kernel, through the same driver
  lanczos    Pillow's resize with LANCZOS
  thumbnail  Pillow's thumbnail path: reduce() by a whole factor, then LANCZOS (reducing_gap 2)
Scores: PSNR (dB) against the exact area average (each output pixel the mean of its exact
source area, fractional pixels weighed by their share, in floating point); for the zone plate
also the alias RMS: the output's RMS deviation from mid-gray over the ring of the picture whose
frequencies lie past 1.2 times the output's Nyquist limit (and inside the source's), where a
perfect thumbnail is flat mid-gray.

Needs numpy and Pillow (apt-get install python3-numpy python3-pil; python3-skimage for the
photographs). Usage, from the top of the source tree after building photo_stretch
(-DBUILD_BENCHMARKS=ON):
    /usr/bin/python3 bench/thumbnail_quality.py [build/bench/photo_stretch]
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

FACTORS = [8.0, 16.0, 5.3]
METHOD_BILINEAR = 0
METHOD_PHOTO = 3


def zone_plate(n=2048):
    """cos(pi r^2 / n): the local frequency r / n cycles a pixel reaches the source's Nyquist
    limit (1/2) at r = n / 2."""
    c = (np.arange(n) - n / 2 + 0.5)
    r2 = c[None, :] ** 2 + c[:, None] ** 2
    gray = 127.5 + 127.5 * np.cos(np.pi * r2 / n)
    gray = np.clip(np.floor(gray + 0.5), 0, 255).astype(np.uint8)
    return np.repeat(gray[:, :, None], 3, axis=2)


def stripes(width=2048, height=1536):
    picture = np.zeros((height, width, 3), np.uint8)
    picture[:, 0::2, 0] = 255   # red in even columns, black in odd ones
    return picture


def scene(width=2048, height=1536, seed=5):
    """Smooth lighting, hard-edged discs and bars, and a fine noisy texture: what photographs
    hold, in a picture large enough for 16x."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    picture = np.stack([60 + 120 * x / width, 80 + 90 * y / height,
                        150 - 60 * (x + y) / (width + height)], axis=2)
    for _ in range(40):
        cx, cy, radius = rng.uniform(0, width), rng.uniform(0, height), rng.uniform(20, 300)
        colour = rng.uniform(0, 255, 3)
        inside = (x - cx) ** 2 + (y - cy) ** 2 < radius ** 2
        picture[inside] = colour
    for _ in range(30):
        x0, y0 = int(rng.uniform(0, width)), int(rng.uniform(0, height))
        picture[y0:y0 + int(rng.uniform(2, 12)), x0:x0 + int(rng.uniform(50, 600))] = \
            rng.uniform(0, 255, 3)
    texture = rng.normal(0, 18, (height, width, 1))
    picture[height // 2:, : width // 2] += texture[height // 2:, : width // 2]
    return np.clip(np.floor(picture + 0.5), 0, 255).astype(np.uint8)


def photographs():
    found = []
    try:
        import skimage
    except ImportError:
        return found
    folder = os.path.join(os.path.dirname(skimage.__file__), "data")
    for name in ["retina.jpg", "hubble_deep_field.jpg", "motorcycle_left.png", "coffee.png",
                 "astronaut.png"]:
        path = os.path.join(folder, name)
        try:
            found.append((name.split(".")[0], np.asarray(Image.open(path).convert("RGB"))))
        except OSError:
            pass
    return found


def area_matrix(src, dst):
    """dst x src: row i holds the share of each source pixel in [i S / D, (i + 1) S / D)."""
    matrix = np.zeros((dst, src))
    step = src / dst
    for i in range(dst):
        lo, hi = i * step, (i + 1) * step
        for j in range(int(np.floor(lo)), min(src, int(np.ceil(hi)))):
            matrix[i, j] = (min(hi, j + 1) - max(lo, j)) / step
    return matrix


def area_average(picture, width, height):
    ay = area_matrix(picture.shape[0], height)
    ax = area_matrix(picture.shape[1], width)
    planes = [ay @ picture[:, :, k].astype(np.float64) @ ax.T for k in range(3)]
    return np.stack(planes, axis=2)


def psnr(result, reference):
    mse = np.mean((result.astype(np.float64) - reference) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def alias_rms(result, source_size, factor):
    """RMS from mid-gray where the zone plate's frequency is past 1.2 x the output's Nyquist
    limit and below the source's own (r < n / 2)."""
    height, width = result.shape[:2]
    n = source_size
    # Output pixel centres in source coordinates, from the zone plate's centre.
    cx = (np.arange(width) + 0.5) * n / width - n / 2
    cy = (np.arange(height) + 0.5) * n / height - n / 2
    r = np.sqrt(cx[None, :] ** 2 + cy[:, None] ** 2)
    # Local frequency r / n cycles a source pixel; the output's Nyquist limit is
    # 1 / (2 factor) cycles a source pixel.
    ring = (r / n > 1.2 / (2 * factor)) & (r < n / 2 - 2 * factor)
    deviation = result[:, :, 0].astype(np.float64)[ring] - 127.5
    return float(np.sqrt(np.mean(deviation ** 2)))


def run_driver(driver, picture, width, height, method, folder):
    source = os.path.join(folder, "in.rgb")
    output = os.path.join(folder, "out.rgb")
    picture.tofile(source)
    subprocess.run([driver, source, str(picture.shape[1]), str(picture.shape[0]), output,
                    str(width), str(height), str(method)], check=True)
    return np.fromfile(output, np.uint8).reshape(height, width, 3)


def main():
    driver = sys.argv[1] if len(sys.argv) > 1 else "build/bench/photo_stretch"
    pictures = [("zone_plate", zone_plate()), ("stripes", stripes()), ("scene", scene())]
    found = photographs()
    if not found:
        print("(no photographs: python3-skimage is not installed)")
    pictures += found
    print("| Picture | Size | Factor | Photo | Bilinear | Pillow LANCZOS | Pillow thumbnail |"
          " Photo - LANCZOS |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for name, picture in pictures:
            for factor in FACTORS:
                width = max(1, int(round(picture.shape[1] / factor)))
                height = max(1, int(round(picture.shape[0] / factor)))
                image = Image.fromarray(picture)
                results = {
                    "photo": run_driver(driver, picture, width, height, METHOD_PHOTO, folder),
                    "bilinear": run_driver(driver, picture, width, height, METHOD_BILINEAR,
                                           folder),
                    "lanczos": np.asarray(image.resize((width, height), Image.LANCZOS)),
                    "thumbnail": np.asarray(image.resize((width, height), Image.LANCZOS,
                                                         reducing_gap=2.0)),
                }
                reference = area_average(picture, width, height)
                scores = {k: psnr(v, reference) for k, v in results.items()}
                cells = ["%.2f" % scores[k] for k in ["photo", "bilinear", "lanczos",
                                                       "thumbnail"]]
                if name == "zone_plate":
                    cells = [c + " / %.2f" % alias_rms(results[k], picture.shape[0], factor)
                             for c, k in zip(cells, ["photo", "bilinear", "lanczos",
                                                     "thumbnail"])]
                print("| %s | %dx%d | %g | %s | %+.2f |" % (
                    name, picture.shape[1], picture.shape[0], factor, " | ".join(cells),
                    scores["photo"] - scores["lanczos"]))
                sys.stdout.flush()
    print()
    print("PSNR in dB against the exact area average; zone plate: PSNR / alias RMS in levels.")


if __name__ == "__main__":
    main()
