#!/usr/bin/env python3
# Builds the pipeline target's seeds from the readers' corpora: each reader seed with a few
# 20-byte headers in front (input format, output format, size modes and values, RAW sizes;
# see fuzz_pipeline.cpp). The sizes stay small enough for a plain replay; the fuzzer finds
# the large ones. Run from anywhere; writes fuzz/corpus/pipeline/.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
OUT = os.path.join(CORPUS, "pipeline")

INPUTS = {"bmp": [0], "pcx": [1], "tga": [2], "tif": [3], "jpeg": [4], "raw": [5, 6, 7, 8],
          "png": [9], "webp": [10]}
OUTPUT_NAMES = ["bmp", "pcx", "tga", "tif", "jpg", "raw", "png", "webp"]
SAME, TIMES, DIVIDED, VALUE = 0, 1, 2, 3
BILINEAR, NEAREST, BICUBIC = 0, 1, 2

# (label, width mode, height mode, width value, height value)
SIZES = [
    ("same", SAME, SAME, 0, 0),
    ("times3_half", TIMES | (NEAREST << 2), DIVIDED, 2, 1),
    ("7x5", VALUE | (BICUBIC << 2), VALUE, 7, 5),
    ("wide_100000x1", VALUE, VALUE, 100000, 1),
    ("1x50000_tall", VALUE | (NEAREST << 2), VALUE, 1, 50000),
]


def header(inp, out, size, raw_width=3, raw_height=2):
    _, wmode, hmode, wval, hval = size
    return bytes([inp, out, wmode, hmode]) + struct.pack("<IIII", wval, hval, raw_width, raw_height)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if not name.startswith("crash-"):
            os.remove(os.path.join(OUT, name))
    count = 0
    for reader, inputs in sorted(INPUTS.items()):
        directory = os.path.join(CORPUS, reader)
        for seed in sorted(os.listdir(directory)):
            with open(os.path.join(directory, seed), "rb") as f:
                data = f.read()
            if reader == "raw":
                data = data[3:]   # the RAW target's own three mode bytes
            for inp in inputs:
                # every size for the formats with few seeds, two in turn for RAW's many
                chosen = SIZES if reader != "raw" else [SIZES[count % 5], SIZES[(count + 2) % 5]]
                for k, size in enumerate(chosen):
                    out = (count + k) % len(OUTPUT_NAMES)
                    name = "%s_%d_%s_%s_to_%s" % (reader, inp, seed[:12], size[0], OUTPUT_NAMES[out])
                    with open(os.path.join(OUT, name), "wb") as f:
                        f.write(header(inp, out, size) + data)
                count += 1
    print("wrote seeds to", OUT)


if __name__ == "__main__":
    main()
