"""Shared pieces of the display, media and audio tests: running the engine on a script in a
scratch directory, a real X display to look at, fixture pictures and sounds written here, and
reading back screenshots and the samples of SDL's disk audio driver.

The engine binary comes from the ORVO_ENGINE environment variable (set by the test driver).
Every run preloads handle_counter.c, which follows the engine's SDL handles.
A script waits for the test at a checkpoint with the ferite helper CHECKPOINT below: it writes
NAME.ready and waits until the test writes NAME.go, so screenshots never depend on timing.
"""
import atexit
import glob
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

ENGINE = os.environ.get("ORVO_ENGINE", "")
SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768
HANG_GUARD_SECONDS = 60
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# ferite helpers that scripts put among their declarations (parseINI needs the INI class).
CHECKPOINT = """
namespace modifies Engine {
    class INI { }
}
function checkpoint(string name) {
    Engine.writeToFile(name + ".ready", "");
    while (Array.size(Engine.parseINI(name + ".go")) == 0) {
        Engine.delay(10);
    }
}
"""


_preload_libraries = {}


def preload_library(source_name):
    """Builds a C file of this folder into a shared library to preload into the engine, once per
    test process; returns the library's path."""
    if source_name not in _preload_libraries:
        flags = subprocess.run(["pkg-config", "--cflags", "sdl2", "SDL2_image", "SDL2_ttf", "SDL2_mixer"],
                               stdout=subprocess.PIPE, check=True, text=True).stdout.split()
        folder = tempfile.mkdtemp(prefix="orvo-preload-")
        atexit.register(shutil.rmtree, folder, True)
        library = os.path.join(folder, "lib" + os.path.splitext(source_name)[0] + ".so")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), source_name)
        subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O1", "-o", library, source, *flags, "-ldl"],
                       check=True)
        _preload_libraries[source_name] = library
    return _preload_libraries[source_name]


def handle_counter():
    """The library of handle_counter.c, which every run preloads."""
    return preload_library("handle_counter.c")


def require_engine(test_case):
    if not ENGINE or not os.path.exists(ENGINE):
        raise unittest.SkipTest("ORVO_ENGINE does not name the engine binary")


class Run:
    """One engine process working on one script in its own scratch directory."""

    def __init__(self, script, files=None, env=None):
        self.dir = tempfile.mkdtemp(prefix="orvo-media-")
        with open(os.path.join(self.dir, "Main.fe"), "w") as f:
            f.write(script)
        for name, content in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(content)
        self.env = env or {}
        self.process = None
        self.stdout = self.stderr = b""

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        environment.setdefault("SDL_VIDEODRIVER", "dummy")
        environment.update(SDL_AUDIODRIVER="dummy",
                           ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
        if "LSAN_OPTIONS" in environment:  # a report of the suppressions used would fill stderr
            environment["LSAN_OPTIONS"] += ":print_suppressions=0"
        environment.update(self.env)
        environment["LD_PRELOAD"] = " ".join([handle_counter()] + self.env.get("LD_PRELOAD", "").split())
        self.process = subprocess.Popen(["./OrvoEngine"], executable=ENGINE, cwd=self.dir, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return self

    def reach(self, name):
        """Waits until the script stands at checkpoint NAME; fails when it ends or hangs first."""
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while not os.path.exists(self.path(name + ".ready")):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.finish()
                raise AssertionError(f"the script never reached {name}:\n" + self.stderr.decode("latin-1"))
            time.sleep(0.02)

    def release(self, name):
        with open(self.path(name + ".go"), "w") as f:
            f.write("go=1\n")

    def finish(self):
        try:
            self.stdout, self.stderr = self.process.communicate(timeout=HANG_GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.stdout, self.stderr = self.process.communicate()
            self.stderr += b"\n<<killed: the program did not end>>"
        lines = self.stderr.splitlines(keepends=True)
        self.handle_report = [line.decode().strip() for line in lines if line.startswith(b"[handles] ")]
        self.stderr = b"".join(line for line in lines if not line.startswith(b"[handles] "))
        return self

    def handle_problems(self):
        """What the preloaded handle counter found wrong: handles released twice or left alive."""
        return [line for line in self.handle_report if line.startswith("[handles] problem")]

    def handles_made(self):
        """How many of each kind of handle the engine obtained, by kind name."""
        words = next(line for line in self.handle_report if line.startswith("[handles] made:")).split()[2:]
        return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}

    def run(self):
        return self.start().finish()

    def lines(self):
        return self.stdout.decode("latin-1").splitlines()

    def cleanup(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Display:
    """Xvfb with openbox: the full-screen desktop window only covers the screen under a window
    manager. One display serves every run of a test class."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.env = {"DISPLAY": ":" + number, "SDL_VIDEODRIVER": "x11"}
        # Mesa's software driver keeps a few blocks for the life of the process; once SDL has
        # unloaded it they look leaked. Kept loaded, LeakSanitizer sees them still referenced.
        drivers = glob.glob("/usr/lib/*/dri/swrast_dri.so")
        if os.environ.get("ORVO_SANITIZED") and drivers:
            self.env["LD_PRELOAD"] = drivers[0]
        self.wm = subprocess.Popen(["openbox"], env=self._environment(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        for _ in range(100):
            if self.xdotool("search", "--class", "openbox").returncode == 0:
                break
            time.sleep(0.1)

    def _environment(self):
        return dict(os.environ, **self.env)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self._environment(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=HANG_GUARD_SECONDS)

    def screenshot(self):
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self._environment(),
                             stdout=subprocess.PIPE, check=True, timeout=HANG_GUARD_SECONDS).stdout
        return Picture(SCREEN_WIDTH, SCREEN_HEIGHT, raw)

    def close(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
            process.wait()


class DisplayTestCase(unittest.TestCase):
    """Tests whose scripts open the window: one display serves every test of the class."""

    @classmethod
    def setUpClass(cls):
        require_engine(cls)
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, script, files=None):
        run = Run(script, files, env=self.display.env)
        self.addCleanup(run.cleanup)
        return run.start()

    def settle(self, run, title, checkpoint="window"):
        """Lets the script go on from CHECKPOINT once the window manager shows its window over the
        whole screen: a frame presented before that is lost, as X keeps no window contents."""
        run.reach(checkpoint)
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while time.monotonic() < deadline:
            found = self.display.xdotool("search", "--onlyvisible", "--name", "^" + title + "$")
            ids = found.stdout.split()
            if ids:
                shape = self.display.xdotool("getwindowgeometry", "--shell", ids[0]).stdout.decode()
                if f"WIDTH={SCREEN_WIDTH}" in shape and f"HEIGHT={SCREEN_HEIGHT}" in shape:
                    break
            time.sleep(0.05)
        else:
            self.fail(f"window '{title}' never covered the screen")
        run.release(checkpoint)

    def look(self, run, checkpoint):
        """A screenshot taken while the script waits at the checkpoint."""
        run.reach(checkpoint)
        picture = self.display.screenshot()
        run.release(checkpoint)
        return picture


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.rgb[offset:offset + 3])

    def region(self, x, y, width, height):
        return [[self.pixel(x + i, y + j) for i in range(width)] for j in range(height)]

    def colours(self, x, y, width, height):
        return {p for row in self.region(x, y, width, height) for p in row}

    def bounding_box(self, colour):
        """(left, top, right, bottom) of all pixels of that colour, right and bottom inclusive."""
        found = [(i % self.width, i // self.width) for i in range(self.width * self.height)
                 if self.rgb[i * 3:i * 3 + 3] == bytes(colour)]
        if not found:
            return None
        xs, ys = [p[0] for p in found], [p[1] for p in found]
        return min(xs), min(ys), max(xs), max(ys)


# ----- fixture pictures ---------------------------------------------------------------------

def png(width, height, colour_type, rows, palette=None):
    """A PNG of 8-bit samples; rows are bytes per row without the filter byte."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    body = chunk(b"IHDR", header)
    if palette is not None:
        body += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    body += chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows)))
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


def png_rgb(pixels):
    """pixels: rows of (r, g, b)."""
    return png(len(pixels[0]), len(pixels), 2, [bytes(v for p in row for v in p) for row in pixels])


def png_rgba(pixels):
    return png(len(pixels[0]), len(pixels), 6, [bytes(v for p in row for v in p) for row in pixels])


def bmp(width, height, bits, rows, palette=None):
    """An uncompressed bottom-up BMP; rows (top row first) are the raw pixel bytes of each row."""
    stride = (width * bits // 8 + 3) & ~3
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette) if palette else b""
    data = b"".join(row.ljust(stride, b"\0") for row in reversed(rows))
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                       len(palette) if palette else 0, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + table + data


# ----- fixture sounds and the disk audio driver ---------------------------------------------

AUDIO_RATE = 22050  # the mixer's output rate, stereo signed 16-bit


def wav_tone(seconds, amplitude, period=50, burst=None):
    """A stereo 16-bit WAV at the mixer's rate holding a square wave of the given amplitude.
    burst=(seconds, amplitude) makes the start louder, to mark where each pass begins."""
    frames = []
    for i in range(int(seconds * AUDIO_RATE)):
        level = amplitude
        if burst is not None and i < burst[0] * AUDIO_RATE:
            level = burst[1]
        value = level if (i // (period // 2)) % 2 == 0 else -level
        frames.append(struct.pack("<hh", value, value))
    data = b"".join(frames)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 2,
                         AUDIO_RATE, AUDIO_RATE * 4, 4, 16, b"data", len(data))
    return header + data


def audio_peaks(raw, window_seconds=0.05):
    """Largest absolute sample of each window of the disk driver's output."""
    count = len(raw) // 2
    samples = struct.unpack("<%dh" % count, raw[:count * 2])
    window = int(window_seconds * AUDIO_RATE) * 2
    return [max(abs(s) for s in samples[i:i + window]) for i in range(0, count, window)]
