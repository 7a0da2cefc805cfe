# The entry script itself is random bytes (a fixed seed, so the compile error is always the same).
import random

generator = random.Random(7)
with open("Main.fe", "wb") as f:
    f.write(bytes(generator.getrandbits(8) for _ in range(4096)))
