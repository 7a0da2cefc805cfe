#!/usr/bin/env python3
"""Runs the demo game (examples/demo) under valgrind's memcheck on Xvfb with openbox for a
number of frames, then sorts what memcheck found: invalid accesses and definite leaks made by
the project's own code (the first frame past the allocator is the project's) fail the run;
those made inside system libraries (the GL driver, D-Bus, the dynamic loader) are only counted.

Usage: run_demo_valgrind.py ENGINE [FRAMES]   (default 300 frames)"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "engine"))
from media_support import Display  # noqa: E402

ERROR_START = re.compile(r"^==\d+== (Invalid (read|write|free)|Mismatched free|Source and destination overlap|"
                         r"Conditional jump|Use of uninitialised|Syscall param|.* are definitely lost)")
PROJECT_FRAME = re.compile(r"\(" + re.escape(TOP) + r"/(?!build)")
# Frames of the allocator and of the C library's string routines, which only pass the fault on.
PASSING_FRAME = re.compile(r"vgpreload_memcheck|/string/|strcmp|strlen|memcpy|memmove|memset")


def build_preload(folder):
    library = os.path.join(folder, "libquit.so")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl2"], stdout=subprocess.PIPE, check=True,
                           text=True).stdout.split()
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", library, os.path.join(HERE, "quit_after_frames.c"),
                    *flags, "-ldl"], check=True)
    return library


def error_blocks(log):
    """Each memcheck error or leak record as (first line, the whole record)."""
    blocks, current = [], None
    for line in log.splitlines():
        if ERROR_START.match(line):
            current = [line]
            blocks.append(current)
        elif current is not None and re.match(r"^==\d+==\s+(at|by) ", line):
            current.append(line)
        else:
            current = None
    return [(block[0].split("== ", 1)[1], "\n".join(block)) for block in blocks]


def caused_by_project(record):
    """True when the first frame past the allocator and string routines is the project's code."""
    frames = [line for line in record.splitlines() if re.match(r"^==\d+==\s+(at|by) ", line)]
    deciding = next((frame for frame in frames if not PASSING_FRAME.search(frame)), "")
    return bool(PROJECT_FRAME.search(deciding))


def main():
    engine = os.path.abspath(sys.argv[1])
    frames = sys.argv[2] if len(sys.argv) > 2 else "300"
    work = tempfile.mkdtemp(prefix="orvo-valgrind-")
    display = Display()
    try:
        shutil.copytree(os.path.join(TOP, "examples", "demo"), os.path.join(work, "demo"))
        preload = build_preload(work)
        log_file = os.path.join(work, "memcheck.log")
        environment = dict(os.environ, **display.env, SDL_AUDIODRIVER="dummy", ORVO_QUIT_AFTER_FRAMES=frames,
                           LD_PRELOAD=preload)
        run = subprocess.run(["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
                              "--fullpath-after=", "--num-callers=40", "--log-file=" + log_file, engine,
                              "--seed", "42"],
                             cwd=os.path.join(work, "demo"), env=environment, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3600)
        with open(log_file, errors="replace") as f:
            log = f.read()
    finally:
        display.close()
    frames_run = re.findall(rb"\[frames\] (\d+)", run.stderr)
    # The game's own process reports last; helpers that SDL starts may report before it.
    summary = (re.findall(r"ERROR SUMMARY: .*", log) or [None])[-1]
    lost = (re.findall(r"definitely lost: .*", log) or [None])[-1]
    blocks = error_blocks(log)
    ours = [text for first, text in blocks if caused_by_project(text)]
    print(f"frames presented: {frames_run[-1].decode() if frames_run else '?'}; exit status {run.returncode}")
    print("memcheck: " + (summary or "no summary"))
    print("leaks: " + (lost or "none definitely lost"))
    print(f"records: {len(blocks)} in total, {len(ours)} through the project's code")
    for text in ours:
        print(text)
    print("log kept in " + log_file)
    return 1 if ours or run.returncode != 0 or not frames_run else 0


if __name__ == "__main__":
    sys.exit(main())
