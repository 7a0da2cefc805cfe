#!/usr/bin/env python3
"""Frames per second of the engine's scripts here against the same frame loops in plain SDL.

Usage: run.py [--build DIR] [--frames PERCENT] [--runs N]
DIR holds the built OrvoEngine and bench/frames/frames_baseline (default build, which scripts/build.sh makes);
PERCENT scales every loop's number of timed frames (FRAMES below); N runs of each (default 3).
Starts its own Xvfb with openbox and runs both programs with the environment SAME_FOR_BOTH
below. Each script and the C program time their own frame loop with SDL's millisecond clock
after ten untimed frames (start-up, loading and window mapping are left out) and print
"frames N ms M"; the table shows the best of the runs. Below it, drawing 50
unchanged lines of text is set against drawing 50 textures of the same size: the cost of one
call is the frame time above an empty frame's, divided by 50.
"""
import argparse, os, re, shutil, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "engine"))
from media_support import FONT, Display, png_rgba  # noqa: E402

# Timed frames of each loop at --frames 100: about a second each on two cores under Xvfb, so
# that the whole table takes under a minute.
FRAMES = {"empty": 1000, "rectangles": 50, "textures": 50, "text": 100, "lines": 100, "texttextures": 100,
          "sprites": 50, "camera": 50, "canvas": 50}
LOOPS = list(FRAMES)
LABELS = {
    "empty": "empty frame",
    "rectangles": "10,000 rectangles",
    "textures": "2,000 textures 32x32",
    "text": "50 lines of text",
    "lines": "50 textures, text size",
    "texttextures": "50 lines of text made into textures",
    "sprites": "2,000 turned, tinted cells",
    "camera": "2,000 textures, camera",
    "canvas": "2,000 textures on canvas",
}
FILES = {"textures": "tile.png", "text": "font.ttf", "lines": "line.png", "texttextures": "font.ttf",
         "sprites": "sheet.png", "camera": "tile.png", "canvas": "tile.png"}
TEXT_CALLS = 50

# Xvfb paces presenting at 60 Hz even so: the SDL hint lifts that.
# The software GL driver allocates a frame's worth of memory per frame; the C library's default
# thresholds hand it back to the system and fault it in again each frame, at a cost that depends
# on what else the process has allocated, so the same drawing costs the two programs differently.
SAME_FOR_BOTH = {"SDL_RENDER_VSYNC": "0",
          "GLIBC_TUNABLES": "glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=67108864"}


def picture(width, height):
    """Opaque white strokes on a transparent ground, as rendered text has."""
    return png_rgba([[(255, 255, 255, 255) if (x * 7 + y * 3) % 5 == 0 else (0, 0, 0, 0)
                      for x in range(width)] for y in range(height)])


def fixtures(work, baseline):
    shutil.copyfile(FONT, os.path.join(work, "font.ttf"))
    with open(os.path.join(work, "tile.png"), "wb") as f:
        f.write(picture(32, 32))
    with open(os.path.join(work, "sheet.png"), "wb") as f:
        f.write(picture(128, 32))
    size = subprocess.run([baseline, "textsize", "0", os.path.join(work, "font.ttf")],
                          stdout=subprocess.PIPE, check=True, text=True).stdout.split()
    with open(os.path.join(work, "line.png"), "wb") as f:
        f.write(picture(int(size[0]), int(size[1])))


def frames_per_second(command, cwd, env):
    p = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=120)
    found = re.search(r"^frames (\d+) ms (\d+)$", p.stdout, re.M)
    if p.returncode != 0 or found is None or p.stderr:
        raise RuntimeError(f"{command[0]} failed: {p.stdout[-300:]} {p.stderr[-300:]}")
    return int(found.group(1)) * 1000.0 / max(int(found.group(2)), 1)


def measure(loop, engine, baseline, work, env, scale, runs):
    """Best frames per second of the script and of the C loop; their runs alternate, so that a
    machine busy with something else slows both alike."""
    frames = max(1, FRAMES[loop] * scale // 100)
    shutil.copyfile(os.path.join(HERE, loop + ".fe"), os.path.join(work, "Main.fe"))
    c_args = [baseline, loop, str(frames)] + ([FILES[loop]] if loop in FILES else [])
    script, plain = [], []
    for _ in range(runs):
        script.append(frames_per_second([engine, str(frames)], work, env))
        plain.append(frames_per_second(c_args, work, env))
    return max(script), max(plain)


def call_cost_us(fps, empty_fps):
    return (1e6 / fps - 1e6 / empty_fps) / TEXT_CALLS


def print_table(results):
    print(f"{'loop':<36} {'script fps':>10} {'C fps':>8} {'script/C':>9}")
    for loop in LOOPS:
        script, plain = results[loop]
        print(f"{LABELS[loop]:<36} {script:10.1f} {plain:8.1f} {100 * script / plain:8.0f}%")
    print()
    print(f"{'one call, microseconds':<36} {'text':>10} {'texture':>8} {'text/texture':>13}")
    for index, program in enumerate(("script", "C")):
        empty = results["empty"][index]
        text, lines = (call_cost_us(results[name][index], empty) for name in ("text", "lines"))
        print(f"{program:<36} {text:10.1f} {lines:8.1f} {text / lines:13.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--frames", type=int, default=100, help="percent of each loop's own frame count")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    engine = os.path.abspath(os.path.join(a.build, "OrvoEngine"))
    baseline = os.path.abspath(os.path.join(a.build, "bench", "frames", "frames_baseline"))
    work = tempfile.mkdtemp(prefix="frames-")
    display = Display()
    try:
        fixtures(work, baseline)
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        env.update(display.env, SDL_AUDIODRIVER="dummy", **SAME_FOR_BOTH)
        results = {loop: measure(loop, engine, baseline, work, env, a.frames, a.runs) for loop in LOOPS}
        print_table(results)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
