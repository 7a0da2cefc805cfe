#!/usr/bin/env python3
"""Writes the small seed files of the media and INI fuzz targets into seeds/<target>/.

Every seed is made here from nothing (a box-glyph TrueType font, short tones, tiny pictures in
several formats) so that the fuzzers start from valid files of each kind they should reach.
Run it again after changing it; the outputs are kept in the repository.
"""
import os, struct, wave, zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def save(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- pictures: a 5 x 3 gradient --------------------------------------------------------------

W, H = 5, 3
PIXELS = [[(40 * x, 80 * y, 200 - 30 * x) for x in range(W)] for y in range(H)]


def png(rgba):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    channels = 4 if rgba else 3
    rows = b"".join(b"\0" + bytes(v for p in row for v in (p + (128,) if rgba else p)) for row in PIXELS)
    header = struct.pack(">IIBBBBB", W, H, 8, 6 if rgba else 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def bmp24():
    stride = (W * 3 + 3) & ~3
    rows = b"".join(bytes(v for p in row for v in p[::-1]).ljust(stride, b"\0") for row in reversed(PIXELS))
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(rows), 0, 0, 14 + len(info)) + info + rows


def bmp8():
    palette = b"".join(struct.pack("<BBBB", 17 * i, 255 - 17 * i, 8 * i, 0) for i in range(16))
    stride = (W + 3) & ~3
    rows = b"".join(bytes((x + 3 * y) % 16 for x in range(W)).ljust(stride, b"\0") for y in range(H))
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 0, len(rows), 0, 0, 16, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows


def tga():
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, W, H, 24, 0x20)
    return header + b"".join(bytes(v for p in row for v in p[::-1]) for row in PIXELS)


def ppm():
    return b"P6\n%d %d\n255\n" % (W, H) + b"".join(bytes(v for p in row for v in p) for row in PIXELS)


def xpm():
    lines = ['"%d %d 2 1"' % (W, H), '". c #102030"', '"# c None"']
    lines += ['"' + "".join("#" if (x + y) % 2 else "." for x in range(W)) + '"' for y in range(H)]
    return ("/* XPM */\nstatic char *seed[] = {\n" + ",\n".join(lines) + "};\n").encode()


# ---- a TrueType font: printable ASCII, each a box ---------------------------------------------

def checksum(data):
    data = data.ljust((len(data) + 3) & ~3, b"\0")
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def box_glyph():
    points_x = struct.pack(">hhhh", 50, 0, 400, 0)
    points_y = struct.pack(">hhhh", 0, 700, 0, -700)
    return struct.pack(">hhhhhHH", 1, 50, 0, 450, 700, 3, 0) + b"\x01" * 4 + points_x + points_y


def font():
    first, last = 0x20, 0x7E
    glyph_count = 1 + (last - first + 1)  # .notdef, then one glyph per character
    glyphs = [box_glyph()] + [b"" if c == 0x20 else box_glyph() for c in range(first, last + 1)]
    offsets, glyf = [0], b""
    for g in glyphs:
        glyf += g
        offsets.append(len(glyf))
    loca = b"".join(struct.pack(">H", o // 2) for o in offsets)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0x000B, 1000, 0, 0,
                       0, 0, 500, 700, 0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, 500, 0, 0, 450, 1, 0, 0,
                       0, 0, 0, 0, 0, glyph_count)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x10000, glyph_count, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = struct.pack(">Hh", 500, 50) * glyph_count
    segments = [(first, last, (1 - first) & 0xFFFF), (0xFFFF, 0xFFFF, 1)]
    seg_x2 = 2 * len(segments)
    cmap4 = struct.pack(">HHHHHHH", 4, 16 + 8 * len(segments), 0, seg_x2, 4, 1, 0)
    cmap4 += b"".join(struct.pack(">H", s[1]) for s in segments) + b"\0\0"
    cmap4 += b"".join(struct.pack(">H", s[0]) for s in segments)
    cmap4 += b"".join(struct.pack(">H", s[2]) for s in segments)
    cmap4 += b"\0\0" * len(segments)
    cmap4 = cmap4[:2] + struct.pack(">H", len(cmap4)) + cmap4[4:]
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + cmap4
    names = [(1, "Orvo Seed"), (2, "Regular"), (4, "Orvo Seed Regular"), (6, "OrvoSeed-Regular")]
    strings, records = b"", b""
    for name_id, text in names:
        encoded = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(encoded), len(strings))
        strings += encoded
    name = struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings
    post = struct.pack(">IihhIIIII", 0x30000, 0, -100, 50, 0, 0, 0, 0, 0)
    tables = {b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx,
              b"loca": loca, b"maxp": maxp, b"name": name, b"post": post}
    count = len(tables)
    power = 1 << (count.bit_length() - 1)
    directory = struct.pack(">IHHHH", 0x10000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = len(directory) + 16 * count
    records, body = b"", b""
    for tag in sorted(tables):
        data = tables[tag]
        records += tag + struct.pack(">III", checksum(data), offset + len(body), len(data))
        body += data.ljust((len(data) + 3) & ~3, b"\0")
    return directory + records + body


# ---- sounds: short tones ----------------------------------------------------------------------

def wav(width, channels, frames):
    import io, math
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(11025)
        samples = []
        for i in range(frames * channels):
            level = math.sin(i / 3.0)
            samples.append(int(127 + 100 * level) if width == 1 else int(20000 * level))
        w.writeframes(bytes(samples) if width == 1 else struct.pack("<%dh" % len(samples), *samples))
    return buffer.getvalue()


def voc():
    samples = bytes(128 + (i % 16) * 4 for i in range(64))
    block = struct.pack("<B", 1) + struct.pack("<I", len(samples) + 2)[:3] + struct.pack("<BB", 256 - 1000000 // 8000, 0)
    return b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129) + block + samples + b"\0"


def main():
    save("image", "rgb.png", png(False))
    save("image", "rgba.png", png(True))
    save("image", "rgb24.bmp", bmp24())
    save("image", "palette8.bmp", bmp8())
    save("image", "rgb.tga", tga())
    save("image", "rgb.ppm", ppm())
    save("image", "two-colour.xpm", xpm())
    save("font", "boxes.ttf", font())
    save("sound", "mono8.wav", wav(1, 1, 60))
    save("sound", "stereo16.wav", wav(2, 2, 40))
    save("sound", "tone.voc", voc())
    save("ini", "sections.ini", b"; settings\n[video]\nwidth = 800 ; pixels\ntitle=My;Game\n\n[audio]\nvolume: 7\n"
                                b"  continued line\n[ spaced ] trailing\nkey=\n=v\n")
    save("ini", "bom-and-bad-lines.ini", b"\xef\xbb\xbfname=value\n[unclosed\nno separator here\n# comment\n"
                                         b"x = ;y\n[s]\n  indented after header=1\n")
    save("ini", "long-line.ini", b"[" + b"s" * 70 + b"]\n" + b"k" * 60 + b"=" + b"v" * 250 + b"\n  more\n")


if __name__ == "__main__":
    main()
