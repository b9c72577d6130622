#!/usr/bin/env python3
# Makes the PNG reader's seeds in fuzz/corpus/png/: small files of every colour type, several
# depths, interlaced and not, with tRNS, iCCP and eXIf chunks, and a header claiming a huge
# size. Written byte by byte (zlib and struct only), so every chunk is where the seed says.
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "png")

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def sample(x, y, c, depth):
    v = x * 37 + y * 101 + c * 59 + 13
    return (v * 2531 + x * 255) & 0xFFFF if depth == 16 else v & ((1 << depth) - 1)


def scanlines(width, height, depth, color, interlace):
    out = bytearray()
    passes = PASSES if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        if x0 >= width or y0 >= height:
            continue
        for y in range(y0, height, dy):
            out.append(0)
            bits, count = 0, 0
            for x in range(x0, width, dx):
                for c in range(CHANNELS[color]):
                    v = sample(x, y, c, depth)
                    if color == 3:
                        v %= min(1 << depth, 5)
                    if depth == 16:
                        out += struct.pack(">H", v)
                    elif depth == 8:
                        out.append(v)
                    else:
                        bits, count = (bits << depth) | v, count + depth
                        if count == 8:
                            out.append(bits)
                            bits, count = 0, 0
            if count:
                out.append((bits << (8 - count)) & 0xFF)
    return bytes(out)


def png(width, height, depth, color, interlace, before=(), after=()):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, interlace)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    for c in before:
        data += c
    data += chunk(b"IDAT", zlib.compress(scanlines(width, height, depth, color, interlace), 9))
    for c in after:
        data += c
    return data + chunk(b"IEND", b"")


PLTE = chunk(b"PLTE", bytes([10, 20, 30, 200, 100, 50, 0, 255, 0, 255, 255, 255, 1, 2, 3]))
EXIF = chunk(b"eXIf", bytes([0x49, 0x49, 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0]))
ICCP = chunk(b"iCCP", b"icc\x00\x00" + zlib.compress(bytes(range(256)) * 4))

SEEDS = {
    "gray1_7x5_adam7_key": png(7, 5, 1, 0, 1, [chunk(b"tRNS", b"\x00\x01")]),
    "gray4_9x3": png(9, 3, 4, 0, 0),
    "gray16_5x4_key": png(5, 4, 16, 0, 0, [chunk(b"tRNS", struct.pack(">H", sample(1, 0, 0, 16)))]),
    "gray_alpha8_6x5_adam7": png(6, 5, 8, 4, 1),
    "rgb8_5x3_key_exif": png(5, 3, 8, 2, 0, [chunk(b"tRNS", struct.pack(">HHH", 13, 72, 131))], [EXIF]),
    "rgb16_4x3_iccp": png(4, 3, 16, 2, 0, [ICCP]),
    "rgba8_9x9_adam7": png(9, 9, 8, 6, 1),
    "rgba16_3x2": png(3, 2, 16, 6, 0),
    "palette2_5x3_trns": png(5, 3, 2, 3, 0, [PLTE, chunk(b"tRNS", b"\x00\x80")]),
    "palette8_9x9_adam7": png(9, 9, 8, 3, 1, [PLTE]),
    "claims_1000000x1000000": png(1, 1, 8, 2, 0)[:16] + chunk(b"IHDR", struct.pack(">IIBBBBB", 1000000, 1000000, 8, 2, 0, 0, 0))[8:] + png(1, 1, 8, 2, 0)[33:],
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
