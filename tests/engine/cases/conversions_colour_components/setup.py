# A 1x1 picture in 24-bit BMP: the image format maps red, green, blue to r << 16 | g << 8 | b.
import struct

pixels = b"\x00\x00\x00\x00"  # one pixel, row padded to four bytes
header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
info = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open("pixel.bmp", "wb") as f:
    f.write(header + info + pixels)
