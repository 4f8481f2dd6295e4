#!/usr/bin/env python3
"""Writes stars.pgm, the example of an astronomical frame: a 16-bit raw PGM of a star field, a
dark sky background with noise and a faint glow of a nebula, and stars from barely above the
noise to saturated, as a camera gives it before any stretch. Its numbers come from a generator
of its own, so that every machine and every Python writes the same bytes."""

W, H = 240, 160
MAXVAL = 65535


class Numbers:
    """A linear congruential generator (Knuth's MMIX constants), its top 32 bits a draw."""

    def __init__(self, seed):
        self.state = seed

    def uniform(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2 ** 64
        return (self.state >> 32) / 2 ** 32

    def noise(self):
        # Near a normal distribution of standard deviation 1: twelve uniform draws, less six.
        return sum(self.uniform() for _ in range(12)) - 6.0


def main():
    numbers = Numbers(2026)
    stars = []
    for _ in range(140):
        x, y = numbers.uniform() * W, numbers.uniform() * H
        # Many faint stars, few bright ones.
        peak = 400 * (1.0 / (0.03 + numbers.uniform() * 0.97)) ** 1.5
        width = 0.5 + 0.5 * numbers.uniform() + (0.5 if peak > 20000 else 0.0)
        stars.append((x, y, peak, width))
    out = bytearray(b"P5\n%d %d\n%d\n" % (W, H, MAXVAL))
    for y in range(H):
        for x in range(W):
            # The sky: a background of 1000, darker toward the corners, and a nebula's glow.
            r2 = ((x - W / 2) / W) ** 2 + ((y - H / 2) / H) ** 2
            value = 1000 - 120 * r2 + 220 * 2.718281828 ** (-((x - 80) ** 2 + (y - 95) ** 2) / 1400)
            for sx, sy, peak, width in stars:
                d2 = (x - sx) ** 2 + (y - sy) ** 2
                if d2 < 36 * width * width:
                    value += peak * 2.718281828 ** (-d2 / (2 * width * width))
            value += 30 * numbers.noise()
            v = max(0, min(MAXVAL, int(value)))
            out += bytes((v >> 8, v & 0xFF))
    with open("stars.pgm", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
