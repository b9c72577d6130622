#!/usr/bin/env python3
"""Exactness of Rezomat's PNG and WebP reading and writing, printed as pass/fail lines.

PNG: every colour type and bit depth (gray 1/2/4/8/16, gray with a tRNS key, gray with alpha
8/16, RGB 8/16, RGB with a tRNS key, RGBA 8/16, palette 1/2/4/8 with and without tRNS), plain
and interlaced, at 67 x 45 (rows that end inside a byte, every Adam7 pass partly filled) and
5 x 3 (empty passes), each row with its own filter. The files are written here (Pillow cannot
write most of these kinds) and checked against Pillow's decoding first; each goes through
`Rezomat a.png b.png` (no size options: the same size) and b.png must decode, by Pillow, to
the same pixels as a.png. A 16-bit sample v counts as its high byte, v >> 8, as libspng's own
8-bit decoding and Pillow's (for colour and alpha) give it.
WebP: lossless (/L) round trips exact, with and without alpha (Rezomat's file decoded by
dwebp and by Rezomat; cwebp's lossless file decoded by Rezomat); lossy: Rezomat's decoding of
a file made by cwebp, and of one it made itself, equal to dwebp's decoding of the same file.

Usage: png_webp_exact.py REZOMAT FOLDER   (FOLDER: an empty scratch folder)
Prints a line per check and, last, "exactness: P of N passed"; exit status 0 when all passed.
"""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

rezomat, folder = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(30)

GRAY, RGB, PALETTE, GRAY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GRAY: 1, RGB: 3, PALETTE: 1, GRAY_ALPHA: 2, RGBA: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


# --- a PNG writer for every kind ------------------------------------------------------------
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def packed_rows(samples, depth):
    """samples: (h, w * channels) integers -> (h, bytes per row) uint8, big-endian, MSB first."""
    if depth == 16:
        return samples.astype(">u2").view(np.uint8).reshape(samples.shape[0], -1)
    if depth == 8:
        return samples.astype(np.uint8)
    bits = (samples[..., None] >> np.arange(depth - 1, -1, -1)) & 1
    return np.packbits(bits.reshape(samples.shape[0], -1).astype(np.uint8), axis=1)


def filtered(rows, bpp, first_filter):
    """Each row with its own filter type (0 to 4 in turn), computed from the raw bytes."""
    out = bytearray()
    prior = np.zeros(rows.shape[1], np.int32)
    for y, row in enumerate(rows.astype(np.int32)):
        kind = (first_filter + y) % 5
        left = np.concatenate([np.zeros(bpp, np.int32), row[:-bpp]]) if bpp < len(row) \
            else np.zeros(len(row), np.int32)
        upper_left = np.concatenate([np.zeros(bpp, np.int32), prior[:-bpp]]) if bpp < len(row) \
            else np.zeros(len(row), np.int32)
        if kind == 0:
            value = row
        elif kind == 1:
            value = row - left
        elif kind == 2:
            value = row - prior
        elif kind == 3:
            value = row - (left + prior) // 2
        else:
            p = left + prior - upper_left
            pa, pb, pc = abs(p - left), abs(p - prior), abs(p - upper_left)
            predictor = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, prior,
                                                                           upper_left))
            value = row - predictor
        out.append(kind)
        out += (value & 0xFF).astype(np.uint8).tobytes()
        prior = row
    return bytes(out)


def write_png(path, samples, colour, depth, interlaced, palette=None, trns=None):
    """samples: (h, w, channels) integers in 0 .. 2^depth - 1."""
    h, w, channels = samples.shape
    bpp = max(1, channels * depth // 8)
    if interlaced:
        data = b""
        for n, (x0, y0, dx, dy) in enumerate(ADAM7):
            part = samples[y0::dy, x0::dx]
            if part.shape[0] and part.shape[1]:
                data += filtered(packed_rows(part.reshape(part.shape[0], -1), depth), bpp, n)
    else:
        data = filtered(packed_rows(samples.reshape(h, -1), depth), bpp, 0)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, int(interlaced)))
    if palette is not None:
        png += chunk(b"PLTE", palette.astype(np.uint8).tobytes())
    if trns is not None:
        png += chunk(b"tRNS", trns)
    png += chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def png_kind(path):
    """The colour type, depth, interlace and tRNS of a PNG file, as words."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "not a PNG"
    depth, colour, interlace = data[24], data[25], data[28]
    names = {GRAY: "gray", RGB: "RGB", PALETTE: "palette", GRAY_ALPHA: "gray+alpha",
             RGBA: "RGBA"}
    text = f"{names.get(colour, colour)} {depth}"
    if b"tRNS" in data:
        text += " + tRNS"
    return text + (", interlaced" if interlace else "")


# --- the pixels each file stands for ---------------------------------------------------------
def to8(values, depth):
    """Samples of a depth to 8 bits: low depths scaled exactly, 16 bits as their high byte."""
    values = values.astype(np.int64)
    if depth == 16:
        return (values >> 8).astype(np.uint8)
    return (values * 255 // ((1 << depth) - 1)).astype(np.uint8)


def canonical(image):
    """Pillow's decoding of a file as an RGBA array (16-bit gray taken as above)."""
    if image.mode in ("I", "I;16", "I;16B"):
        gray = to8(np.asarray(image).astype(np.int64), 16)
        rgba = np.dstack([gray, gray, gray, np.full_like(gray, 255)])
        key = image.info.get("transparency")
        if key is not None:
            rgba[..., 3] = np.where(np.asarray(image) == key, 0, 255)
        return rgba
    return np.asarray(image.convert("RGBA"))


def expected_rgba(samples, colour, depth, palette, trns):
    """What a file of these samples holds, as 8-bit RGBA."""
    h, w, _ = samples.shape
    if colour == PALETTE:
        rgb = palette[samples[..., 0]]
        alpha_table = np.full(len(palette), 255, np.uint8)
        if trns is not None:
            alpha_table[:len(trns)] = np.frombuffer(trns, np.uint8)
        return np.dstack([rgb, alpha_table[samples[..., 0]]]).astype(np.uint8)
    eight = to8(samples, depth)
    if colour in (GRAY, GRAY_ALPHA):
        rgb = np.repeat(eight[..., :1], 3, axis=2)
    else:
        rgb = eight[..., :3]
    if colour in (GRAY_ALPHA, RGBA):
        alpha = eight[..., -1]
    elif trns is not None:
        key = np.array(struct.unpack(">" + "H" * CHANNELS[colour], trns))
        alpha = np.where((samples == key).all(axis=2), 0, 255).astype(np.uint8)
    else:
        alpha = np.full((h, w), 255, np.uint8)
    return np.dstack([rgb, alpha]).astype(np.uint8)


def pillow_view(samples, colour, depth, palette, trns):
    """What Pillow's decoding of the file must equal: the same as expected_rgba except that
    Pillow keeps the high byte of 16-bit colour and alpha samples (not of 16-bit gray)."""
    if depth == 16 and colour != GRAY:
        rgba = expected_rgba((samples >> 8) * 257, colour, 16, palette, None)
        if trns is not None:
            key = np.array(struct.unpack(">" + "H" * CHANNELS[colour], trns))
            rgba[..., 3] = np.where((samples == key).all(axis=2), 0, rgba[..., 3])
        return rgba
    return expected_rgba(samples, colour, depth, palette, trns)


class Difference:
    """How a result differs from its reference; hidden: only in the colour under pixels that
    are fully transparent in both (alpha 0), which no viewer shows."""
    def __init__(self, text, hidden=False):
        self.text, self.hidden = text, hidden

    def __str__(self):
        return self.text


def describe(difference_mask, ours, reference):
    hidden = difference_mask & (reference[..., 3] == 0) & (ours[..., 3] == 0)
    visible = difference_mask & ~hidden
    hidden_text = f"the colour under {int(hidden.sum())} fully transparent pixels is not kept"
    if not visible.any():
        return Difference(hidden_text, True)
    largest = int(np.abs(ours[visible].astype(int) - reference[visible].astype(int)).max())
    return Difference(f"{int(visible.sum())} pixels differ, by up to {largest}"
                      + (f"; {hidden_text}" if hidden.any() else ""))


def run_rezomat(*args):
    result = subprocess.run([rezomat, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, errors="replace")
    if result.returncode != 1:   # Rezomat's status after a successful save
        lines = [l for l in result.stderr.splitlines() if l.startswith(("Error", "Warning"))]
        return " / ".join(lines) or f"status {result.returncode}"
    return None


def compare(reference, path):
    """None when the file at path decodes (by Pillow) to reference, else a Difference."""
    try:
        ours = canonical(Image.open(path))
    except Exception as error:   # noqa: BLE001 -- any failure to read is a failed check
        return Difference(f"Pillow cannot read the result: {error}")
    if ours.shape != reference.shape:
        return Difference(f"size {ours.shape[1]}x{ours.shape[0]}, "
                          f"not {reference.shape[1]}x{reference.shape[0]}")
    mask = (ours != reference).any(axis=2)
    return describe(mask, ours, reference) if mask.any() else None


counts = {"pass": 0, "pass*": 0, "FAIL": 0}


def report(problem, text):
    """problem: None (identical), a Difference or an error's text."""
    outcome = "pass" if problem is None else \
        "pass*" if isinstance(problem, Difference) and problem.hidden else "FAIL"
    counts[outcome] += 1
    print(f"  {outcome:5}  {text}" + (f": {problem}" if problem else ""), flush=True)


# --- PNG kinds ------------------------------------------------------------------------------
def samples_for(colour, depth, w, h, palette_size=0):
    top = palette_size - 1 if colour == PALETTE else (1 << depth) - 1
    channels = CHANNELS[colour]
    values = rng.integers(0, top + 1, (h, w, channels), dtype=np.int64)
    # a ramp over the first row so that both ends of the range are there
    values[0, :, :] = (np.arange(w)[:, None] * top // max(1, w - 1))
    if colour in (GRAY_ALPHA, RGBA):   # alpha: opaque, transparent and in between
        alpha = values[..., -1]
        alpha[1::3, :] = top
        alpha[2::5, :] = 0
    return values


KINDS = [("gray", GRAY, d, False) for d in (1, 2, 4, 8, 16)] + [
    ("gray + tRNS key", GRAY, 8, True),
    ("gray+alpha", GRAY_ALPHA, 8, False), ("gray+alpha", GRAY_ALPHA, 16, False),
    ("RGB", RGB, 8, False), ("RGB", RGB, 16, False), ("RGB + tRNS key", RGB, 8, True),
    ("RGBA", RGBA, 8, False), ("RGBA", RGBA, 16, False)] + [
    (name, PALETTE, d, trns) for d in (1, 2, 4, 8)
    for name, trns in (("palette", False), ("palette + tRNS", True))]

print("pass: identical; pass*: identical but for the colour under fully transparent pixels "
      "(alpha 0, shown by no viewer)")
print("PNG to PNG at the same size (Rezomat a.png b.png), b.png against Pillow's decoding of a.png:")
for name, colour, depth, with_trns in KINDS:
    problems, generator_problems, kinds_out = [], [], set()
    for w, h in ((67, 45), (5, 3)):
        palette_size = 0
        palette = trns = None
        if colour == PALETTE:
            palette_size = min(1 << depth, 200)   # an 8-bit palette of 200 colours, not 256
            palette = rng.integers(0, 256, (palette_size, 3))
            if with_trns:   # fewer entries than the palette: the rest are opaque
                entries = max(1, palette_size * 3 // 4)
                table = rng.integers(0, 256, entries)
                table[0], table[-1] = 0, 128
                trns = table.astype(np.uint8).tobytes()
        samples = samples_for(colour, depth, w, h, palette_size)
        if with_trns and colour != PALETTE:
            key = samples[h // 2, w // 2].copy()
            samples[::4, ::3] = key   # a pattern of the transparent colour
            trns = struct.pack(">" + "H" * len(key), *key)
        reference = expected_rgba(samples, colour, depth, palette, trns)
        for interlaced in (False, True):
            label = f"{'interlaced' if interlaced else 'plain'} {w}x{h}"
            stem = f"{folder}/{name.replace(' ', '').replace('+', '_')}{depth}_{w}_{int(interlaced)}"
            write_png(stem + ".png", samples, colour, depth, interlaced, palette, trns)
            problem = compare(pillow_view(samples, colour, depth, palette, trns), stem + ".png")
            if problem:   # the written file is not what it was meant to be: a fault here
                generator_problems.append(f"{label}: input not as written ({problem})")
                continue
            error = run_rezomat(stem + ".png", stem + ".out.png")
            if error:
                problems.append(Difference(f"{label}: {error}"))
                continue
            kinds_out.add(png_kind(stem + ".out.png").replace(", interlaced", ""))
            problem = compare(reference, stem + ".out.png")
            if problem and not problem.hidden and depth == 16:
                high_byte = compare(pillow_view(samples, colour, depth, palette, trns)
                                    if colour != GRAY else
                                    expected_rgba(samples >> 8, colour, 8, palette, trns and
                                                  struct.pack(">H", key[0] >> 8)),
                                    stem + ".out.png")
                if high_byte is None or high_byte.hidden:
                    problem.text += " (each sample is v >> 8, its high byte, not round(v / 257))"
            if problem:
                problems.append(problem)
                problem.text = f"{label}: {problem.text}"
    title = f"{name} {depth}-bit".ljust(24)
    summary = f"{title} plain and interlaced, 67x45 and 5x3 -> {', '.join(sorted(kinds_out))}"
    if generator_problems:
        report(f"bench fault: {'; '.join(generator_problems)}", title)
    elif problems:
        worst = next((p for p in problems if not p.hidden), problems[0])
        more = f" (and {len(problems) - 1} more of the 4 files)" if len(problems) > 1 else ""
        report(Difference(worst.text + more, worst.hidden), summary)
    else:
        report(None, summary)


# --- WebP ------------------------------------------------------------------------------------
def picture(w, h, alpha):
    """A small photo-like picture: soft colour fields, shapes, texture, grain; with a soft
    alpha mask (opaque, transparent and in between) when asked."""
    base = Image.fromarray(rng.integers(0, 256, (6, 8, 3), dtype=np.uint8)).resize(
        (w, h), Image.BICUBIC)
    draw = ImageDraw.Draw(base)
    for _ in range(12):
        x, y = int(rng.integers(0, w)), int(rng.integers(0, h))
        r = int(rng.integers(8, w // 4))
        draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(int(v) for v in rng.integers(0, 256, 3)))
    base = base.filter(ImageFilter.GaussianBlur(2))
    pixels = np.asarray(base).astype(np.int32) + rng.normal(0, 6, (h, w, 3)).astype(np.int32)
    pixels = np.clip(pixels, 0, 255).astype(np.uint8)
    if not alpha:
        return pixels
    mask = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(mask)
    draw.ellipse((w // 8, h // 8, w * 5 // 8, h * 7 // 8), fill=255)
    draw.rectangle((w // 2, h // 3, w * 15 // 16, h * 2 // 3), fill=140)
    mask = np.asarray(mask.filter(ImageFilter.GaussianBlur(6)))
    return np.dstack([pixels, mask])


def rgba_of(array):
    return array if array.shape[2] == 4 else np.dstack([array, np.full(array.shape[:2], 255, np.uint8)])


def tool(*args):
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode == 0


print("WebP:")
for alpha in (False, True):
    kind = "with alpha" if alpha else "without alpha"
    source = picture(320, 240, alpha)
    stem = f"{folder}/webp_{'rgba' if alpha else 'rgb'}"
    Image.fromarray(source).save(stem + ".png")
    reference = rgba_of(source)

    # lossless: Rezomat's /L file, decoded by dwebp and by Rezomat
    error = run_rezomat(stem + ".png", stem + ".l.webp", "/L")
    if error:
        report(f"Rezomat /L: {error}", f"lossless {kind}")
    else:
        if not tool("dwebp", "-quiet", stem + ".l.webp", "-o", stem + ".l.dwebp.png"):
            report("dwebp cannot decode it", f"lossless {kind}: Rezomat /L")
        else:
            report(compare(reference, stem + ".l.dwebp.png"),
                   f"lossless {kind}: Rezomat /L, decoded by dwebp, equals the input")
        error = run_rezomat(stem + ".l.webp", stem + ".l.back.png")
        report(error or compare(reference, stem + ".l.back.png"),
               f"lossless {kind}: Rezomat /L, decoded by Rezomat, equals the input")
    # lossless: cwebp's file (exact: the colour under transparent pixels kept) read by Rezomat
    tool("cwebp", "-quiet", "-lossless", "-exact", stem + ".png", "-o", stem + ".cl.webp")
    error = run_rezomat(stem + ".cl.webp", stem + ".cl.png")
    report(error or compare(reference, stem + ".cl.png"),
           f"lossless {kind}: cwebp -lossless -exact, decoded by Rezomat, equals the input")

    # lossy: a file by cwebp -q 75 and one by Rezomat, decoded by Rezomat and by dwebp
    tool("cwebp", "-quiet", "-q", "75", stem + ".png", "-o", stem + ".c.webp")
    made = run_rezomat(stem + ".png", stem + ".r.webp")
    for maker, webp in (("cwebp -q 75", stem + ".c.webp"), ("Rezomat (/Q 75)", stem + ".r.webp")):
        if maker.startswith("Rezomat") and made:
            report(f"Rezomat cannot write WebP: {made}", f"lossy {kind}")
            continue
        tool("dwebp", "-quiet", webp, "-o", webp + ".dwebp.png")
        error = run_rezomat(webp, webp + ".rezomat.png")
        try:
            dwebp = canonical(Image.open(webp + ".dwebp.png"))
        except Exception as failure:   # noqa: BLE001
            report(f"dwebp cannot decode it: {failure}", f"lossy {kind}: {maker}'s file")
            continue
        report(error or compare(dwebp, webp + ".rezomat.png"),
               f"lossy {kind}: {maker}'s file, decoded by Rezomat, equals dwebp's decoding")

total = sum(counts.values())
print(f"exactness: {counts['pass']} of {total} identical, {counts['pass*']} identical but for the "
      f"colour under fully transparent pixels, {counts['FAIL']} failed")
sys.exit(0 if counts["FAIL"] == 0 else 1)
