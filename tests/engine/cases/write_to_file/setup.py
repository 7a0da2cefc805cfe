import os
with open("existing.txt", "w") as f:
    f.write("old content that is longer than the new one\n")
os.mkdir("adir")
with open("private.txt", "w") as f:
    f.write("old")
os.chmod("private.txt", 0o640)
os.mkdir("real")
with open("real/target.txt", "w") as f:
    f.write("old")
os.symlink("real/target.txt", "link.txt")
os.symlink("real/created.txt", "dangling.txt")
