#!/usr/bin/env python3
"""Writes dim.ppm, the example image: a small landscape (sky, sun, hills, lake) whose colours
all lie in a narrow, dull band, so that stretching its contrast shows plainly."""
import math

W, H = 160, 100


def scene(x, y):
    sky = (90 + 60 * y / H, 120 + 50 * y / H, 200 - 30 * y / H)
    r, g, b = sky
    if (x - 118) ** 2 + (y - 28) ** 2 < 13 ** 2:
        r, g, b = 250, 220, 120  # sun
    hill = 62 + 10 * math.sin(x / 17.0) + 6 * math.sin(x / 7.0 + 1)
    if y > hill:
        r, g, b = 60 + 0.3 * (y - hill), 140 - 0.6 * (y - hill), 60
    if y > 84:
        r, g, b = 50, 90 + 20 * math.sin((x + 3 * y) / 5.0), 170  # lake
    return r, g, b


def dull(v):
    # Squeeze 0..255 into 80..150.
    return int(80 + v * 70 / 255)


with open("dim.ppm", "wb") as out:
    out.write(b"P6\n# the tonestretch example image\n%d %d\n255\n" % (W, H))
    for y in range(H):
        out.write(bytes(dull(min(255, max(0, c))) for x in range(W) for c in scene(x, y)))
