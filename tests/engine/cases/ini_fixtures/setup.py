# INI fixtures whose bytes matter: a byte-order mark, over-long lines and names, binary data.
def write(name, data):
    with open(name, "wb") as f:
        f.write(data)

write("plain.ini", b"top = 1\n[video]\nwidth = 800 ; pixels\ntitle=My;Game\n[ Video ]\nx = ;y\n")
write("bom.ini", b"\xef\xbb\xbf[s]\nk=v\n")
write("long-line.ini", b"a=" + b"x" * 197 + b"b=" + b"y" * 49 + b"\n")
write("long-name.ini", b"n" * 60 + b"=1\n  continued\n")
write("binary.ini", b"\x00\x01\x02=\xff\nk\x00=v\n\xff\xfe=\x80\x81\nbin=\x01\x02\x00tail\n\x89PNG\r\n\x1a\nafter=binary\n")
write("comments.ini", b"; only\n# comments\n\n")
write("empty.ini", b"")
