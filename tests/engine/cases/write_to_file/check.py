import os, stat, sys
expected = {"empty.txt": b"", "existing.txt": b"new", "nul.txt": b"ab", "plain.txt": b"line one\nline two",
            "private.txt": b"new", "real/target.txt": b"new", "real/created.txt": b"new", "adir/inner.txt": b"new"}
bad = []
for name, content in expected.items():
    with open(name, "rb") as f:
        actual = f.read()
    if actual != content:
        bad.append(f"{name}: {actual!r} != {content!r}")
if os.path.exists("no/such/dir.txt") or not os.path.isdir("adir"):
    bad.append("a failed write left something behind")
if stat.S_IMODE(os.stat("private.txt").st_mode) != 0o640:
    bad.append(f"private.txt has mode {oct(stat.S_IMODE(os.stat('private.txt').st_mode))}, not 0o640")
# a new file gets the permissions the umask leaves, as a file opened for writing would
mask = os.umask(0)
os.umask(mask)
if stat.S_IMODE(os.stat("empty.txt").st_mode) != 0o666 & ~mask:
    bad.append(f"empty.txt has mode {oct(stat.S_IMODE(os.stat('empty.txt').st_mode))}")
for link, target in (("link.txt", "real/target.txt"), ("dangling.txt", "real/created.txt")):
    if not os.path.islink(link) or os.readlink(link) != target:
        bad.append(f"{link} is no longer a link to {target}")
leftovers = [name for folder in (".", "adir", "real") for name in os.listdir(folder) if name.startswith(".orvo-save-")]
if leftovers:
    bad.append(f"temporary files left: {leftovers}")
print("\n".join(bad))
sys.exit(1 if bad else 0)
