"""A long run on a real X display (Xvfb with openbox): every frame polls events, creates and
drops script objects, images, textures, text and sounds. Resident memory after the last frame
must stay within 10% of what it was after frame 1,000, and every handle must be released.

ORVO_SOAK_FRAMES sets the number of frames (default 100,000; CI runs fewer). Not run in
sanitizer builds, whose quarantine and shadow memory make resident memory meaningless here."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))
from media_support import CHECKPOINT, Display, Run, require_engine  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "seeds")
WARM_UP_FRAMES = 1000
ALLOWED_GROWTH = 0.10
SECONDS_PER_FRAME_LIMIT = 0.05  # hang guard only: a frame normally takes a few milliseconds

EVENT_CLASSES = """
namespace Engine {
    class KeyboardEvent { }
    class MouseButtonEvent { }
    class MouseMotionEvent { }
    class QuitEvent { }
    class UnhandledEvent { }
}
"""

SCRIPT = EVENT_CLASSES + CHECKPOINT + """
class Particle {
    number x;
    number y;
    array trail;
    constructor(number i) {
        .x = i;
        .y = i * 2;
        .trail = [i, "p" + i, ['k' => i]];
    }
}

function drainEvents() {
    object event = Engine.nextEvent();
    number count = 0;
    while (event != null) {
        count++;
        event = Engine.nextEvent();
    }
    return count;
}

number frames = @FRAMES@;
number frame = 0;
number i = 0;
array particles = [];
object font = Engine.loadFont("boxes.ttf", 16);
object image;
object sound;

Engine.createWindow("soak", 1024, 768);
Engine.setSoundChannels(4);
for (frame = 1; frame <= frames; frame++) {
    drainEvents();
    particles = [];
    for (i = 0; i < 20; i++)
        particles[] = new Particle(frame + i);
    image = Engine.loadImage("rgba.png");
    Engine.clearScreen();
    Engine.renderTexture(image.toTexture(), frame % 900, 10, 64, 64);
    Engine.renderTexture(Engine.loadTexture("rgb.png"), 100, 100 + frame % 500, 32, 32);
    Engine.renderText(font, "frame " + frame + " pixel " + image.getPixel(1, 1), 255, 255, 0, 10, 200);
    if (frame % 50 == 0)
        Engine.renderText(Engine.loadFont("boxes.ttf", 8 + frame % 40), "resized", 0, 255, 0, 10, 300);
    sound = Engine.loadSound("stereo16.wav");
    Engine.playSound(sound);
    Engine.renderRectangle(frame % 1000, 400, 20, 20, frame % 256, 100, 200);
    Engine.updateScreen();
    if (frame == @WARM_UP@ || frame == frames)
        checkpoint("frame" + frame);
}
Engine.printLine("ran " + frames + " frames");
"""


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class SoakTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)
        if os.environ.get("ORVO_SANITIZED"):
            self.skipTest("resident memory is not comparable in a sanitizer build")
        self.frames = int(os.environ.get("ORVO_SOAK_FRAMES", "100000"))
        self.assertGreater(self.frames, WARM_UP_FRAMES)
        self.display = Display()
        self.addCleanup(self.display.close)

    def wait_for(self, run, checkpoint, frames):
        deadline = time.monotonic() + 60 + frames * SECONDS_PER_FRAME_LIMIT
        while not os.path.exists(run.path(checkpoint + ".ready")):
            if run.process.poll() is not None or time.monotonic() > deadline:
                run.finish()
                self.fail(f"the script never reached {checkpoint}:\n" + run.stderr.decode("latin-1"))
            time.sleep(0.05)

    def test_memory_stays_flat_over_many_frames(self):
        files = {name: fixture(os.path.join(kind, name))
                 for kind, name in (("image", "rgba.png"), ("image", "rgb.png"), ("font", "boxes.ttf"),
                                    ("sound", "stereo16.wav"))}
        script = SCRIPT.replace("@FRAMES@", str(self.frames)).replace("@WARM_UP@", str(WARM_UP_FRAMES))
        run = Run(script, files, env=self.display.env)
        self.addCleanup(run.cleanup)
        started = time.monotonic()
        run.start()
        self.wait_for(run, f"frame{WARM_UP_FRAMES}", WARM_UP_FRAMES)
        early = resident_kb(run.process.pid)
        run.release(f"frame{WARM_UP_FRAMES}")
        self.wait_for(run, f"frame{self.frames}", self.frames)
        late = resident_kb(run.process.pid)
        elapsed = time.monotonic() - started
        run.release(f"frame{self.frames}")
        run.finish()
        growth = (late - early) / early
        print(f"\nsoak: {self.frames} frames in {elapsed:.0f} s; resident memory {early} kB after "
              f"{WARM_UP_FRAMES} frames, {late} kB after {self.frames} ({growth:+.1%})")
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.lines(), [f"ran {self.frames} frames"])
        self.assertEqual(run.handle_problems(), [])
        self.assertLessEqual(growth, ALLOWED_GROWTH)


if __name__ == "__main__":
    unittest.main(verbosity=2)
