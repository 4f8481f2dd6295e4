#!/usr/bin/env python3
"""Makes the README's pictures of the example images: dim-before.png and dim-after.png (the dull
image before and after tonestretch, shown at twice its size), histogram.svg (its brightness
histogram before and after, with the black and white values marked), cast-before.png and
cast-after.png (the image with a colour cast before and after tonestretch -perchannel),
stars-before.png and stars-after.png (the 16-bit star field before and after tonestretch
-autostretch, shown at 8 bits), and
levels.svg (the levels of the frames of a time-lapse, each frame's own and those tonestretch
-all -smooth 12 -maxstep 4 -cut 40 gave it, against the frame number).

The "after" images and the values come from running the built tonestretch on examples/dim.ppm,
examples/cast.ppm and examples/stars.pgm, and on a time-lapse made here (a sunset, a flash, a cut to a town at
night). The PNG files are made with Pillow (Debian: python3-pil); histogram.svg is drawn by
hand, levels.svg by gnuplot (Debian: gnuplot-nox) with docs/levels.gp, as the README's recipe
draws it.

    python3 docs/make_pictures.py [--binary build/tonestretch]            # writes docs/*
    python3 docs/make_pictures.py --binary build/tonestretch --check      # compares with docs/*
"""
import argparse
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    sys.exit("%s needs Pillow, the Python imaging library (Debian: python3-pil)" % sys.argv[0])

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EXAMPLE = os.path.join(ROOT, "examples", "dim.ppm")
CAST_EXAMPLE = os.path.join(ROOT, "examples", "cast.ppm")
STARS_EXAMPLE = os.path.join(ROOT, "examples", "stars.pgm")
OUTPUTS = ("dim-before.png", "dim-after.png", "histogram.svg", "cast-before.png",
           "cast-after.png", "stars-before.png", "stars-after.png", "levels.svg")
SCALE = 2  # the example is small: each pixel becomes SCALE x SCALE


def parse_raw(data, magic, maxval, samples):
    """A raw PNM of the given magic and maxval with the given samples a pixel: returns (width,
    height, bytes of the raster)."""
    fields, pos = [], 2
    if data[:2] != magic:
        raise ValueError("not a %s image" % magic.decode())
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
    width, height, found = fields
    if found != maxval:
        raise ValueError("maxval %d, expected %d" % (found, maxval))
    size = samples * (2 if maxval > 255 else 1) * width * height
    raster = data[pos + 1:pos + 1 + size]
    if len(raster) != size:
        raise ValueError("raster too short")
    return width, height, raster


def parse_ppm(data):
    """A raw PPM with maxval 255 (what the example is and what tonestretch makes of it):
    returns (width, height, bytes of the raster)."""
    return parse_raw(data, b"P6", 255, 3)


def parse_pgm16(data):
    """A raw PGM with maxval 65535 (the star field, and what tonestretch makes of it): returns
    (width, height, the top byte of each sample), the picture at 8 bits."""
    width, height, raster = parse_raw(data, b"P5", 65535, 1)
    return width, height, raster[0::2]


def enlarged_grey(width, height, raster, scale):
    """The 8-bit grey raster as a picture, each pixel repeated scale times in both directions."""
    picture = Image.frombytes("L", (width, height), raster)
    return picture.resize((width * scale, height * scale), Image.Resampling.NEAREST)


def brightness(r, g, b):
    # tonestretch's weighted sum, in double precision in this order, truncated.
    return int((r * 0.2989 + g * 0.5866) + b * 0.1145)


def histogram(raster):
    counts = [0] * 256
    for i in range(0, len(raster), 3):
        counts[brightness(raster[i], raster[i + 1], raster[i + 2])] += 1
    return counts


def enlarged(width, height, raster, scale):
    """The raster as an RGB picture, each pixel repeated scale times in both directions."""
    picture = Image.frombytes("RGB", (width, height), raster)
    return picture.resize((width * scale, height * scale), Image.Resampling.NEAREST)


def pixels(picture):
    """What a picture shows, whatever its encoding: its size and its RGB samples."""
    return picture.size, picture.convert("RGB").tobytes()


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


def timelapse():
    """A stream of raw PPM frames: a sunset over 100 frames (the light falls to a third, each
    frame a little brighter or darker than the next, with a flash at frame 46), then a cut to a
    town at night."""
    rng = random.Random(17)
    width, height, frames = 64, 48, 140
    out = bytearray()
    for t in range(frames):
        light = 1.0 if t >= 100 else 2.2 if t == 45 else 1.0 - 0.7 * t / 99
        light *= 1.0 + rng.uniform(-0.04, 0.04)
        out += b"P6\n%d %d\n255\n" % (width, height)
        for y in range(height):
            for x in range(width):
                if t >= 100:
                    lit = (x * 7 + y * 13) % 29 == 0
                    base = (250, 235, 180) if lit else (25 + y // 2, 30 + y // 2, 55)
                elif y < height // 2:
                    base = (150 + 60 * (1 - y / height), 170 + 40 * (1 - y / height), 200)
                else:
                    base = (90, 120 + 20 * math.sin(x / 9), 60)
                out += bytes(max(0, min(255, int(c * light + rng.gauss(0, 6)))) for c in base)
    return bytes(out)


def levels_svg(binary):
    """levels.svg of the time-lapse, as the README's recipe makes it: the -report of the run,
    its columns as jq would write them, plotted by gnuplot with docs/levels.gp."""
    if shutil.which("gnuplot") is None:
        raise SystemExit("%s needs gnuplot (Debian: gnuplot-nox)" % sys.argv[0])
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "levels.jsonl")
        subprocess.run([binary, "-all", "-smooth", "12", "-maxstep", "4", "-cut", "40", "-quiet",
                        "-report", report], input=timelapse(), stdout=subprocess.DEVNULL,
                       check=True)
        data = os.path.join(work, "levels.tsv")
        with open(report) as lines, open(data, "w") as columns:
            for line in lines:
                level = json.loads(line)
                columns.write("\t".join(str(level[key]) for key in (
                    "image", "raw_black", "black", "raw_white", "white")) + "\n")
        picture = os.path.join(work, "levels.svg")
        subprocess.run(["gnuplot", "-e", "data='%s'; output='%s'" % (data, picture),
                        os.path.join(HERE, "levels.gp")], check=True)
        with open(picture, "rb") as f:
            # The plot names the files it was made from nowhere but in its title: none is set.
            return f.read()


def make(binary):
    """The pictures of the example, by name: Pillow images for the PNG files, bytes for the SVG;
    and the black and white values."""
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
    with open(CAST_EXAMPLE, "rb") as f:
        cast_width, cast_height, cast = parse_ppm(f.read())
    run = subprocess.run([binary, "-perchannel", CAST_EXAMPLE], capture_output=True, check=True)
    uncast = parse_ppm(run.stdout)
    if uncast[:2] != (cast_width, cast_height):
        raise ValueError("the image stretched per channel has another size")
    with open(STARS_EXAMPLE, "rb") as f:
        stars = parse_pgm16(f.read())
    run = subprocess.run([binary, "-autostretch", STARS_EXAMPLE], capture_output=True, check=True)
    stretched = parse_pgm16(run.stdout)
    if stretched[:2] != stars[:2]:
        raise ValueError("the stretched star field has another size")
    pictures = {
        "dim-before.png": enlarged(width, height, before, SCALE),
        "dim-after.png": enlarged(width, height, after, SCALE),
        "histogram.svg": histogram_svg(histogram(before), histogram(after), black,
                                       white).encode(),
        "cast-before.png": enlarged(cast_width, cast_height, cast, SCALE),
        "cast-after.png": enlarged(*uncast, SCALE),
        "stars-before.png": enlarged_grey(*stars, SCALE),
        "stars-after.png": enlarged_grey(*stretched, SCALE),
        "levels.svg": levels_svg(binary),
    }
    return pictures, black, white


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "tonestretch"))
    parser.add_argument("--check", action="store_true",
                        help="make the pictures and compare them with those in docs/")
    args = parser.parse_args()
    pictures, black, white = make(args.binary)
    if not args.check:
        for name, picture in pictures.items():
            path = os.path.join(HERE, name)
            if name.endswith(".png"):
                picture.save(path, optimize=True)
            else:
                with open(path, "wb") as f:
                    f.write(picture)
        print("wrote %s (black %d, white %d)" % (", ".join(OUTPUTS), black, white))
        return 0
    stale = []
    for name in OUTPUTS:
        committed = os.path.join(HERE, name)
        if not os.path.exists(committed):
            stale.append(name)
        elif name.endswith(".png"):
            # Compared by what they show: another Pillow or zlib may encode the same pixels in
            # other bytes.
            with Image.open(committed) as kept:
                if pixels(kept) != pixels(pictures[name]):
                    stale.append(name)
        else:
            with open(committed, "rb") as f:
                if f.read() != pictures[name]:
                    stale.append(name)
    if stale:
        print("out of date in docs/: %s; run python3 docs/make_pictures.py" % ", ".join(stale))
        return 1
    print("docs/ pictures match what tonestretch makes of the example")
    return 0


if __name__ == "__main__":
    sys.exit(main())
