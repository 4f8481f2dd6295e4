#!/usr/bin/env python3
"""Makes the README's pictures of the example image: dim-before.png and dim-after.png (the image
before and after tonestretch, shown at twice its size) and histogram.svg (its brightness
histogram before and after, with the black and white values marked).

The "after" image and the two values come from running the built tonestretch on
examples/dim.ppm. Only the standard library is used: the PNG files are written here (signature,
IHDR, one IDAT of zlib-compressed rows, IEND) and the SVG is drawn by hand.

    python3 docs/make_pictures.py [--binary build/tonestretch]            # writes docs/*
    python3 docs/make_pictures.py --binary build/tonestretch --check      # compares with docs/*
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EXAMPLE = os.path.join(ROOT, "examples", "dim.ppm")
OUTPUTS = ("dim-before.png", "dim-after.png", "histogram.svg")
SCALE = 2  # the example is small: each pixel becomes SCALE x SCALE


def parse_ppm(data):
    """A raw PPM with maxval 255 (what the example is and what tonestretch makes of it):
    returns (width, height, bytes of the raster)."""
    fields, pos = [], 2
    if data[:2] != b"P6":
        raise ValueError("not a raw PPM")
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while data[pos:pos + 1].isdigit():
            pos += 1
        fields.append(int(data[start:pos]))
    width, height, maxval = fields
    if maxval != 255:
        raise ValueError("maxval %d, expected 255" % maxval)
    raster = data[pos + 1:pos + 1 + 3 * width * height]
    if len(raster) != 3 * width * height:
        raise ValueError("raster too short")
    return width, height, raster


def brightness(r, g, b):
    # tonestretch's weighted sum, in double precision in this order, truncated.
    return int((r * 0.2989 + g * 0.5866) + b * 0.1145)


def histogram(raster):
    counts = [0] * 256
    for i in range(0, len(raster), 3):
        counts[brightness(raster[i], raster[i + 1], raster[i + 2])] += 1
    return counts


def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


def encode_png(width, height, raster, scale):
    """An 8-bit RGB PNG of the raster, each pixel repeated scale times in both directions; every
    row has filter type 0 (none)."""
    rows = []
    for y in range(height):
        line = raster[3 * width * y:3 * width * (y + 1)]
        wide = b"".join(line[3 * x:3 * x + 3] * scale for x in range(width))
        rows.extend([b"\x00" + wide] * scale)
    header = struct.pack(">IIBBBBB", width * scale, height * scale, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + png_chunk(b"IEND", b""))


def decode_png(data):
    """Reads back what encode_png writes, checking every chunk's CRC: (width, height, raster)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if crc != zlib.crc32(tag + body):
            raise ValueError("bad CRC in chunk %r" % tag)
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            if (depth, kind) != (8, 2):
                raise ValueError("not 8-bit RGB")
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    rows = zlib.decompress(idat)
    stride = 1 + 3 * width
    if len(rows) != stride * height or any(rows[y * stride] != 0 for y in range(height)):
        raise ValueError("unexpected rows")
    return width, height, b"".join(rows[y * stride + 1:(y + 1) * stride] for y in range(height))


def histogram_svg(before, after, black, white):
    """Two panels, before and after, of 256 bars each (square-root scale, so that the spikes at
    0 and 255 after the stretch do not flatten the rest), with the black and white values
    marked on the first and their images, 0 and 255, on the second."""
    width, panel, left, top, gap = 560, 130, 40, 24, 46
    bar = (width - left - 10) / 256.0
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="sans-serif" font-size="12">'
           % (width, 2 * panel + top + gap + 30, width, 2 * panel + top + gap + 30),
           '<rect width="100%" height="100%" fill="white"/>']
    panels = (("before: examples/dim.ppm", before, ((black, "black %d" % black),
                                                   (white, "white %d" % white))),
              ("after: tonestretch examples/dim.ppm", after,
               ((0, "black %d \u2192 0" % black), (255, "white %d \u2192 255" % white))))
    for index, (title, counts, marks) in enumerate(panels):
        y0 = top + index * (panel + gap)
        base = y0 + panel
        tallest = max(counts) ** 0.5
        out.append('<text x="%d" y="%d">%s</text>' % (left, y0 - 8, title))
        path = []
        for value, count in enumerate(counts):
            if count:
                height = panel * count ** 0.5 / tallest
                path.append("M%.2f %.2fv-%.2fh%.2fv%.2fz" % (left + value * bar, base, height, bar,
                                                              height))
        out.append('<path fill="#4a6fa5" d="%s"/>' % "".join(path))
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>'
                   % (left, base, width - 10, base))
        for tick in (0, 64, 128, 192, 255):
            x = left + (tick + 0.5) * bar
            out.append('<text x="%.2f" y="%d" text-anchor="middle" fill="#555">%d</text>'
                       % (x, base + 14, tick))
        for value, label in marks:
            x = left + (value + 0.5) * bar
            out.append('<line x1="%.2f" y1="%d" x2="%.2f" y2="%d" stroke="#c0392b" '
                       'stroke-dasharray="4 3"/>' % (x, y0, x, base))
            # A label goes on the side of its line that has room for it.
            room_left = x - left > 100 if value < 128 else width - 10 - x < 100
            anchor, shift = ("end", -4) if room_left else ("start", 4)
            out.append('<text x="%.2f" y="%d" text-anchor="%s" fill="#c0392b">%s</text>'
                       % (x + shift, y0 + 12, anchor, label))
    out.append('<text x="%d" y="%d" fill="#555">brightness 0..255; bar height: square root of '
               'the pixel count</text>' % (left, 2 * panel + top + gap + 24))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def make(binary, directory):
    with open(EXAMPLE, "rb") as f:
        width, height, before = parse_ppm(f.read())
    run = subprocess.run([binary, "-verbose", EXAMPLE], capture_output=True, check=True)
    found = re.search(rb"remapping (\d+)\.\.(\d+) to 0\.\.255", run.stderr)
    if not found:
        raise ValueError("no range report in %r" % run.stderr)
    black, white = int(found.group(1)), int(found.group(2))
    after_width, after_height, after = parse_ppm(run.stdout)
    if (after_width, after_height) != (width, height):
        raise ValueError("the stretched image has another size")
    files = {
        "dim-before.png": encode_png(width, height, before, SCALE),
        "dim-after.png": encode_png(width, height, after, SCALE),
        "histogram.svg": histogram_svg(histogram(before), histogram(after), black,
                                       white).encode(),
    }
    for name, raster in (("dim-before.png", before), ("dim-after.png", after)):
        w, h, pixels = decode_png(files[name])
        # Every SCALE-th pixel of every SCALE-th row gives the image back.
        sampled = b"".join(pixels[3 * (w * y + x):3 * (w * y + x) + 3]
                           for y in range(0, h, SCALE) for x in range(0, w, SCALE))
        if (w, h) != (width * SCALE, height * SCALE) or sampled != raster:
            raise ValueError("%s does not read back as the image" % name)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    return black, white


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "tonestretch"))
    parser.add_argument("--check", action="store_true",
                        help="make the pictures in a temporary directory and compare them with "
                             "those in docs/")
    args = parser.parse_args()
    if not args.check:
        black, white = make(args.binary, HERE)
        print("wrote %s (black %d, white %d)" % (", ".join(OUTPUTS), black, white))
        return 0
    with tempfile.TemporaryDirectory() as scratch:
        make(args.binary, scratch)
        stale = []
        for name in OUTPUTS:
            committed = os.path.join(HERE, name)
            with open(os.path.join(scratch, name), "rb") as f:
                made = f.read()
            if not os.path.exists(committed):
                stale.append(name)
                continue
            with open(committed, "rb") as f:
                kept = f.read()
            # PNG files are compared by their pixels: another zlib may compress differently.
            if name.endswith(".png"):
                made, kept = decode_png(made), decode_png(kept)
            if made != kept:
                stale.append(name)
    if stale:
        print("out of date in docs/: %s; run python3 docs/make_pictures.py" % ", ".join(stale))
        return 1
    print("docs/ pictures match what tonestretch makes of the example")
    return 0


if __name__ == "__main__":
    sys.exit(main())
