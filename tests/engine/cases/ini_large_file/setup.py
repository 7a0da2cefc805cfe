# A 50 MB INI file: two entries around half a million comment lines.
comment = b"; " + b"c" * 97 + b"\n"
with open("large.ini", "wb") as f:
    f.write(b"first=1\n")
    for _ in range(50):
        f.write(comment * 10000)
    f.write(b"[end]\nlast=2\n")
