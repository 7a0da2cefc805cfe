# Files of random bytes (fixed seeds, so every run reads the same bytes): one of any byte, one of
# printable text with INI punctuation, lines and white space overrepresented.
import random

generator = random.Random(20261216)
with open("random-bytes.ini", "wb") as f:
    f.write(bytes(generator.getrandbits(8) for _ in range(8192)))
alphabet = b"[]=:;# \t\r\nabcXYZ019_-.\"'\\\x00\xef\xbb\xbf\xff"
with open("random-text.ini", "wb") as f:
    f.write(bytes(generator.choice(alphabet) for _ in range(8192)))
