import os
with open("existing.txt", "w") as f:
    f.write("old content that is longer than the new one\n")
os.mkdir("adir")
