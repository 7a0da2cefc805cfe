# A short 8-bit mono tone to play on the channels the script asks for.
import struct

samples = bytes(128 + (40 if (i // 10) % 2 else -40) for i in range(2205))
fmt = struct.pack("<HHIIHH", 1, 1, 11025, 11025, 1, 8)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
with open("tone.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
