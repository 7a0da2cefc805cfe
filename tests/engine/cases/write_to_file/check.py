import os, sys
expected = {"empty.txt": b"", "existing.txt": b"new", "nul.txt": b"ab", "plain.txt": b"line one\nline two"}
bad = []
for name, content in expected.items():
    with open(name, "rb") as f:
        actual = f.read()
    if actual != content:
        bad.append(f"{name}: {actual!r} != {content!r}")
if os.path.exists("no/such/dir.txt") or not os.path.isdir("adir"):
    bad.append("a failed write left something behind")
print("\n".join(bad))
sys.exit(1 if bad else 0)
