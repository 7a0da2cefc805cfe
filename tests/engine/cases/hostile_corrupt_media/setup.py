# Broken media files, each made from a small valid one: cut short, mislabelled, empty, with a
# header that lies about the data (sizes, channels, rate, sample width, format), XPM colour lines
# and pixel rows that do not match the declared size and colours, or a tiny XCF file claiming a
# gigapixel canvas.
import math, struct, zlib


def png():
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes([200, 10, 10] * 4) for _ in range(3))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 3, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def wav(tag=1, channels=1, rate=11025, bits=8, fmt_size=16, data_size=None):
    block = max(channels * bits // 8, 1)
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    data = b"\x80" * 64
    size = len(data) if data_size is None else data_size
    body = b"WAVE" + b"fmt " + struct.pack("<I", fmt_size) + fmt + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff(channels):
    exponent = math.floor(math.log2(11025))
    rate = struct.pack(">HQ", 16383 + exponent, int(11025 / 2 ** exponent * 2 ** 63))
    comm = struct.pack(">hIh", channels, 32, 8) + rate
    ssnd = struct.pack(">II", 0, 0) + b"\0" * 32
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def xpm(*rows):
    header = b'/* XPM */\nstatic char *picture[] = {\n"5 2 2 1",\n". c #102030",\n"# c None",\n'
    return header + b",\n".join(b'"' + row + b'"' for row in rows) + b"};\n"


files = {
    "well-formed.xpm": xpm(b".#.#.", b"#.#.#"),
    "short-row.xpm": xpm(b".#", b"#.#.#"),
    "long-row.xpm": xpm(b".#.#.#.#", b"#.#.#"),
    "unknown-colour.xpm": xpm(b".#Z#.", b"#.#.#"),
    # a colour line no longer than its code: the library reads on past the line's end
    "colour-line-without-colour.xpm": b'/* XPM */"5 3 2 1""# c * X"".""#.#.#"".#.#."".#.#."M',
    # a row without the comma after it: the library takes the next row's opening quote with it
    "row-without-comma.xpm": xpm(b'.#.#."\n".#.#.', b"#.#.#"),
    "huge-canvas.xcf": b"gimp xcf file\0" + struct.pack(">II", 1 << 24, 56),
    "truncated.png": png()[:40],
    "header-only.png": png()[:33],
    "text.png": b"this is not a picture\n",
    "empty.ttf": b"",
    "text.ttf": b"not a font either\n",
    "data-longer-than-file.wav": wav(data_size=0x7FFFFF00),
    "zero-channels.wav": wav(channels=0),
    "zero-rate.wav": wav(rate=0),
    "seven-bit.wav": wav(bits=7),
    "huge-fmt-chunk.wav": wav(fmt_size=0xFFFFFFF0),
    "unknown-format.wav": wav(tag=0x1234),
    "zero-channels.aiff": aiff(0),
    "wrapping-channels.wav": wav(channels=0x2C00),  # a one-byte count would read 0
    "wrapping-channels.aiff": aiff(0x200),
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
