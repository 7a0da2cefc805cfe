#!/usr/bin/env python3
"""Draws and synthesises every asset of Rock Sweep with the standard library only.
The output is deterministic: running it again reproduces the committed files.

sprites.png  a sheet of six 32 x 32 cells in a row: ship, three rocks, shot, spark. The rocks,
             shot and spark are light grey or white so that the game can tint them.
shot.wav, boom.wav, music.wav  mono 16-bit sounds at 22050 Hz."""
import math
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CELL = 32
RATE = 22050


def write_png(name, width, height, pixel):
    """pixel(x, y) gives (r, g, b, a)."""
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def inside_triangle(px, py, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = side((px, py), a, b), side((px, py), b, c), side((px, py), c, a)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def ship(x, y):
    """A dart pointing up, with a lit cockpit."""
    cx, cy = x + 0.5, y + 0.5
    if (cx - 16) ** 2 + (cy - 15) ** 2 < 9:
        return (120, 220, 255, 255)
    if inside_triangle(cx, cy, (16, 2), (4, 29), (28, 29)) and not inside_triangle(cx, cy, (16, 22), (10, 30), (22, 30)):
        shade = 160 + int(80 * (1 - abs(cx - 16) / 14))
        return (shade, shade, min(255, shade + 20), 255)
    return (0, 0, 0, 0)


def rock(seed):
    """A lumpy disc: its radius wobbles with the angle, its surface with a few craters."""
    generator = random.Random(seed)
    bumps = [(generator.uniform(0.5, 1.5), generator.uniform(0, 2 * math.pi)) for _ in range(3)]
    craters = [(generator.uniform(10, 22), generator.uniform(10, 22), generator.uniform(2, 4)) for _ in range(3)]

    def pixel(x, y):
        dx, dy = x + 0.5 - 16, y + 0.5 - 16
        angle = math.atan2(dy, dx)
        radius = 12 + sum(math.sin(k * (angle + phase) * 2) * 1.3 for k, phase in bumps)
        if math.hypot(dx, dy) > radius:
            return (0, 0, 0, 0)
        level = 150 + int(70 * (1 - math.hypot(dx + 4, dy + 4) / 20))
        for crater_x, crater_y, size in craters:
            if math.hypot(x - crater_x, y - crater_y) < size:
                level -= 45
        level = max(60, min(255, level))
        return (level, level, level, 255)
    return pixel


def glow(radius):
    def pixel(x, y):
        distance = math.hypot(x + 0.5 - 16, y + 0.5 - 16)
        if distance > radius:
            return (0, 0, 0, 0)
        return (255, 255, 255, int(255 * (1 - distance / radius) ** 0.6))
    return pixel


def write_sheet():
    cells = [ship, rock(1), rock(2), rock(3), glow(5), glow(12)]
    write_png("sprites.png", CELL * len(cells), CELL, lambda x, y: cells[x // CELL](x % CELL, y))


def write_wav(name, samples):
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 1, RATE, RATE * 2,
                         2, 16, b"data", len(data))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + data)


def square(frequency, t):
    return 1.0 if (frequency * t) % 1.0 < 0.5 else -1.0


def shot():
    length = int(0.12 * RATE)
    return [0.35 * square(1400 - 900 * i / length, i / RATE) * (1 - i / length) for i in range(length)]


def boom():
    generator = random.Random(7)
    length = int(0.6 * RATE)
    samples, level = [], 0.0
    for i in range(length):
        level = 0.8 * level + 0.2 * generator.uniform(-1, 1)  # noise with the highs taken off
        samples.append(2.2 * level * (1 - i / length) ** 2)
    return samples


def music():
    """Four bars of a minor arpeggio over a bass note, looping cleanly."""
    notes = [220.0, 261.63, 329.63, 261.63, 196.0, 246.94, 293.66, 246.94,
             174.61, 220.0, 261.63, 220.0, 164.81, 207.65, 246.94, 207.65]
    step = int(0.25 * RATE)
    samples = []
    for index, frequency in enumerate(notes):
        bass = notes[index - index % 4] / 2
        for i in range(step):
            t = i / RATE
            envelope = min(1.0, i / 200) * (1 - i / step) ** 0.5
            samples.append(0.18 * square(frequency, t) * envelope + 0.12 * math.sin(2 * math.pi * bass * t))
    return samples


if __name__ == "__main__":
    write_sheet()
    write_wav("shot.wav", shot())
    write_wav("boom.wav", boom())
    write_wav("music.wav", music())
