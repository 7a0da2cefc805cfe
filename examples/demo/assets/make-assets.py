#!/usr/bin/env python3
"""Generates every picture, level map and sound of the Gem Drift demo.

Standard library only: PNG through zlib + struct, BMP through struct, WAV through wave.
Run it from anywhere; it writes next to itself. The output is deterministic, so running it
again reproduces the committed files byte for byte.
"""
import math
import os
import random
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 22050

# Level map legend: one pixel per tile. The game reads these exact colours back.
LEGEND = {
    "#": (128, 128, 128),  # wall
    "g": (255, 255, 0),    # gem
    "P": (0, 255, 0),      # player start
    "D": (255, 0, 0),      # drone spawn
    ".": (0, 0, 0),        # floor
}

LEVELS = {
    "level1.png": [
        "########################",
        "#P.g......#............#",
        "#.........#....g.....D.#",
        "#..####...#....##......#",
        "#..#..g...........g....#",
        "#..#.......g...........#",
        "#......######....###...#",
        "#..g.......#.......#...#",
        "#..........#...g...#...#",
        "#####..........#.......#",
        "#.......g......#....g..#",
        "#..##..........#.......#",
        "#..#....####.......##..#",
        "#..#.g..........g...#..#",
        "#......................#",
        "#.g....#....g...#....g.#",
        "#D.....#........#.....D#",
        "########################",
    ],
    "level2.png": [
        "########################",
        "#P.g.......#.........g.#",
        "#..........#...........#",
        "#..#####...#...#####...#",
        "#......#.......#...g...#",
        "#..g...#...g...#.......#",
        "#......#########...D...#",
        "#.D.........g..........#",
        "###.....g........#######",
        "#.......####...........#",
        "#..g....#..#....g......#",
        "#.......#..#.......D...#",
        "#...g...#..#...........#",
        "#####..........#####...#",
        "#.........g....#...g...#",
        "#..g...........#.......#",
        "#D.........D...........#",
        "########################",
    ],
}


# ---------------------------------------------------------------- picture writers

def png_bytes(width, height, rows, alpha):
    """rows: list of rows, each a list of (r, g, b) or (r, g, b, a) tuples."""
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type "none"
        for pixel in row:
            raw.extend(pixel[:4] if alpha else pixel[:3])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def bmp_bytes(width, height, rows):
    """24-bit bottom-up BMP; rows top first, pixels (r, g, b)."""
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in (p[:3] for p in row):
            line.extend((b, g, r))
        line.extend(b"\0" * (stride - len(line)))
        pixels.extend(line)
    file_header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return file_header + info_header + bytes(pixels)


def save(name, data):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)


def picture(width, height, shade):
    """Builds rows by calling shade(x, y) for every pixel."""
    return [[shade(x, y) for x in range(width)] for y in range(height)]


def clamp(value):
    return max(0, min(255, int(round(value))))


def mix(a, b, t):
    return tuple(clamp(a[i] + (b[i] - a[i]) * t) for i in range(len(a)))


# ---------------------------------------------------------------- pictures

def wall(x, y):
    # Bricks of 16 x 8 with a one-pixel mortar line; alternate rows shifted by half a brick.
    row = y // 8
    offset = 8 if row % 2 else 0
    if y % 8 == 7 or (x + offset) % 16 == 15:
        return (58, 62, 80)
    speck = ((x * 7 + y * 13) % 11) == 0
    return (84, 92, 118) if speck else (96, 104, 128)


def glow_disc(size, inner, outer, radius, softness=1.5):
    centre = (size - 1) / 2.0

    def shade(x, y):
        d = math.hypot(x - centre, y - centre)
        if d > radius + softness:
            return (0, 0, 0, 0)
        t = min(1.0, d / radius)
        colour = mix(inner, outer, t)
        alpha = 255 if d <= radius else clamp(255 * (radius + softness - d) / softness)
        return colour + (alpha,)
    return shade


def gem(x, y):
    # A diamond with a lighter upper-left facet.
    cx, cy = 15.5, 15.5
    d = abs(x - cx) / 11.0 + abs(y - cy) / 14.0
    if d > 1.0:
        return (0, 0, 0, 0)
    base = (255, 196, 0) if (x < cx) == (y < cy) else (230, 150, 0)
    if x < cx and y < cy:
        base = (255, 236, 120)
    return mix(base, (255, 255, 255), max(0.0, 0.35 - d)) + (255,)


def player(x, y):
    shade = glow_disc(32, (150, 255, 255), (0, 150, 200), 13)(x, y)
    if shade[3] and math.hypot(x - 19, y - 12) < 3.2:
        return (20, 30, 60, 255)  # the eye
    return shade


def drone(x, y):
    cx = cy = 15.5
    angle = math.atan2(y - cy, x - cx)
    radius = 10 + 4 * max(0.0, math.cos(angle * 8))  # eight spikes
    d = math.hypot(x - cx, y - cy)
    if d > radius:
        return (0, 0, 0, 0)
    core = (255, 90, 150) if d < 5 else (200, 20, 60)
    return mix(core, (90, 0, 30), d / 14.0) + (255,)


def heart(x, y):
    u, v = (x - 7.5) / 7.0, (7.0 - y) / 7.0
    inside = (u * u + v * v - 0.5) ** 3 - u * u * v * v * v < 0
    return (230, 40, 70, 255) if inside else (0, 0, 0, 0)


def crosshair(x, y):
    d = math.hypot(x - 11.5, y - 11.5)
    ring = 8.5 < d < 10.5
    cross = (abs(x - 11.5) < 1 and d < 6) or (abs(y - 11.5) < 1 and d < 6)
    return (255, 255, 255, 230) if ring or cross else (0, 0, 0, 0)


def banner(x, y):
    # Night-blue gradient with a row of faint diamonds; the game writes the title over it.
    base = mix((30, 20, 70), (10, 60, 110), x / 511.0)
    cx = (x % 64) - 31.5
    cy = y - 47.5
    if abs(cx) / 20.0 + abs(cy) / 30.0 < 1.0:
        return mix(base, (255, 210, 60), 0.25)
    return base


def make_pictures():
    save("wall.png", png_bytes(32, 32, picture(32, 32, wall), alpha=False))
    save("gem.png", png_bytes(32, 32, picture(32, 32, gem), alpha=True))
    save("player.png", png_bytes(32, 32, picture(32, 32, player), alpha=True))
    save("drone.png", png_bytes(32, 32, picture(32, 32, drone), alpha=True))
    save("spark.png", png_bytes(16, 16, picture(16, 16, glow_disc(16, (255, 255, 255), (80, 160, 255), 6)), alpha=True))
    save("heart.png", png_bytes(16, 16, picture(16, 16, heart), alpha=True))
    save("crosshair.png", png_bytes(24, 24, picture(24, 24, crosshair), alpha=True))
    save("banner.bmp", bmp_bytes(512, 96, picture(512, 96, banner)))


def make_levels():
    for name, lines in LEVELS.items():
        assert len(lines) == 18 and all(len(line) == 24 for line in lines), name
        rows = [[LEGEND[ch] for ch in line] for line in lines]
        save(name, png_bytes(24, 18, rows, alpha=False))


# ---------------------------------------------------------------- sounds

def save_wav(name, samples):
    frames = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32000)) for s in samples)
    with wave.open(os.path.join(HERE, name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def tone(freq_start, freq_end, seconds, volume=0.5, shape="sine"):
    samples, phase = [], 0.0
    count = int(RATE * seconds)
    for i in range(count):
        t = i / count
        phase += 2 * math.pi * (freq_start + (freq_end - freq_start) * t) / RATE
        wave_value = math.sin(phase)
        if shape == "square":
            wave_value = 1.0 if wave_value >= 0 else -1.0
        elif shape == "triangle":
            wave_value = 2 / math.pi * math.asin(math.sin(phase))
        attack = min(1.0, i / (RATE * 0.005))
        samples.append(volume * wave_value * attack * (1.0 - t))
    return samples


def noise(seconds, volume=0.6):
    rng = random.Random(4)
    count = int(RATE * seconds)
    return [volume * (rng.random() * 2 - 1) * (1 - i / count) ** 2 for i in range(count)]


def music():
    # A calm four-bar loop in A minor pentatonic: triangle bass, soft square lead.
    beat = 0.25
    melody = [69, 72, 76, 74, 72, 69, 67, 69, 72, 74, 76, 79, 76, 74, 72, 74,
              69, 72, 76, 74, 72, 69, 67, 64, 67, 69, 72, 69, 67, 64, 62, 64]
    bass = [45, 45, 48, 48, 43, 43, 40, 40]
    length = int(RATE * beat * len(melody))
    out = [0.0] * length

    def add(start, samples):
        for i, s in enumerate(samples):
            if start + i < length:
                out[start + i] += s

    for n, note in enumerate(melody):
        freq = 440.0 * 2 ** ((note - 69) / 12.0)
        add(int(n * beat * RATE), tone(freq, freq, beat * 0.9, 0.12, "square"))
    for n, note in enumerate(bass):
        freq = 440.0 * 2 ** ((note - 69) / 12.0)
        add(int(n * beat * 4 * RATE), tone(freq, freq, beat * 4, 0.35, "triangle"))
    return out


def make_sounds():
    save_wav("pickup.wav", tone(880, 880, 0.06, 0.4) + tone(1320, 1500, 0.1, 0.4))
    save_wav("zap.wav", tone(1800, 300, 0.12, 0.3, "square"))
    save_wav("hit.wav", noise(0.35))
    save_wav("levelup.wav", tone(523, 523, 0.1) + tone(659, 659, 0.1) + tone(784, 784, 0.1) + tone(1047, 1047, 0.25))
    save_wav("music.wav", music())


if __name__ == "__main__":
    make_pictures()
    make_levels()
    make_sounds()
