#!/usr/bin/env python3
"""Writes cast.ppm, the example of a colour cast: the landscape of make_dim.py as under sodium
light, each channel squeezed into a band of its own (red high, blue low), so that stretching
each channel on its own (-perchannel) takes the cast away."""
import math

W, H = 160, 100


def scene(x, y):
    r, g, b = 90 + 60 * y / H, 120 + 50 * y / H, 200 - 30 * y / H  # sky
    if (x - 40) ** 2 + (y - 24) ** 2 < 11 ** 2:
        r, g, b = 250, 240, 200  # moon
    hill = 60 + 9 * math.sin(x / 19.0) + 5 * math.sin(x / 6.0 + 2)
    if y > hill:
        r, g, b = 70 + 0.4 * (y - hill), 150 - 0.7 * (y - hill), 70
    if y > 82:
        r, g, b = 60, 100 + 25 * math.sin((x + 2 * y) / 6.0), 180  # lake
    return r, g, b


# The band of each channel: red 110..210, green 70..160, blue 10..90.
BANDS = ((110, 210), (70, 160), (10, 90))


def cast(channel, v):
    low, high = BANDS[channel]
    return int(low + min(255, max(0, v)) * (high - low) / 255)


with open("cast.ppm", "wb") as out:
    out.write(b"P6\n# the tonestretch example of a colour cast\n%d %d\n255\n" % (W, H))
    for y in range(H):
        out.write(bytes(cast(c, v) for x in range(W) for c, v in enumerate(scene(x, y))))
