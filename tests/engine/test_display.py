"""The window, drawing, clipping and events, seen on a real X display: pixels are read back
from screenshots and input comes from xdotool."""
import os
import time
import unittest

from media_support import CHECKPOINT, DisplayTestCase

BLACK = (0, 0, 0)

# (component given to renderRectangle, component drawn)
COLOUR_CASES = [(255.9, 255), (256, 0), (300, 44), (-1, 255), (-0.5, 0), (32768, 0), (12.7, 12)]

FRAME_SCRIPT = CHECKPOINT + """
number i = 0;
array components = [%(components)s];
Engine.clearScreen();
Engine.renderRectangle(0, 0, 500, 500, 255, 255, 255);
Engine.setClipRectangle(0, 0, 5, 5);
Engine.updateScreen();
Engine.printLine("first: " + Engine.createWindow("frame test", 1024.9, 768.2));
Engine.printLine("second: " + Engine.createWindow("other title", 10, 10));
checkpoint("window");
Engine.clearScreen();
for (i = 0; i < Array.size(components); i++) {
    Engine.renderRectangle(20 + 40 * i, 20, 30, 30, components[i], 100, 50);
}
Engine.renderRectangle(10.9, 100.9, 5.9, 5.9, 0, 255, 0);
Engine.renderRectangle(-0.5, 200, 3, 3, 0, 255, 0);
Engine.renderRectangle(-1.5, 220, 3, 3, 0, 255, 0);
Engine.renderRectangle(1000, 740, 24, 28, 0, 0, 255);
Engine.updateScreen();
checkpoint("drawn");

Engine.renderRectangle(0, 0, 0, 0, 10, 200, 30);
Engine.clearScreen();
Engine.updateScreen();
checkpoint("cleared");

Engine.renderRectangle(0, 0, 0, 0, 0, 0, 0);
Engine.clearScreen();
Engine.setClipRectangle(100.9, 300, 50, 40);
Engine.renderRectangle(0, 0, 1024, 768, 255, 255, 255);
Engine.setClipRectangle(300, 300, -5, 40);
Engine.renderRectangle(0, 0, 1024, 768, 255, 0, 0);
Engine.setClipRectangle(400, 300, 0, 0);
Engine.renderRectangle(0, 0, 1024, 768, 0, 0, 255);
Engine.updateScreen();
checkpoint("clipped");
"""

EVENT_CLASSES = """
namespace Engine {
    class KeyboardEvent { string kind = "KeyboardEvent"; }
    class MouseButtonEvent { string kind = "MouseButtonEvent"; }
    class MouseMotionEvent { string kind = "MouseMotionEvent"; }
    class QuitEvent { string kind = "QuitEvent"; }
    class UnhandledEvent { string kind = "UnhandledEvent"; number type = -5; number untouched = 7; }
}
"""

EVENT_SCRIPT = EVENT_CLASSES + CHECKPOINT + """
function describe(object e) {
    if (e.kind == "KeyboardEvent") {
        return e.kind + " type=" + e.type + " key=" + e.key;
    }
    if (e.kind == "MouseButtonEvent") {
        return e.kind + " type=" + e.type + " device=" + e.device + " button=" + e.button + " x=" + e.x + " y=" + e.y;
    }
    if (e.kind == "MouseMotionEvent") {
        return e.kind + " type=" + e.type + " device=" + e.device + " x=" + e.x + " y=" + e.y
            + " xRelative=" + e.xRelative + " yRelative=" + e.yRelative;
    }
    if (e.kind == "UnhandledEvent") {
        return e.kind + " type=" + e.type + " untouched=" + e.untouched;
    }
    return e.kind + " type=" + e.type;
}

object e;
boolean running = true;
Engine.createWindow("events", 1024, 768);
Engine.clearScreen();
Engine.updateScreen();
checkpoint("window");
while (running) {
    e = Engine.nextEvent();
    if (e == null) {
        Engine.delay(5);
    } else {
        Engine.printLine(describe(e));
        if (e.type == Engine.EVENT_QUIT) {
            running = false;
        }
    }
}
"""

# A game smaller than the screen, or of another shape: cleared green with a clip rectangle set
# (a clear ignores it), then a white fill that the clip rectangle cuts; then pointer events up to
# the first click.
SCALED_SCRIPT = EVENT_CLASSES + CHECKPOINT + """
object e;
boolean running = true;
Engine.createWindow("scaled", %(width)d, %(height)d);
Engine.clearScreen();
Engine.updateScreen();
checkpoint("window");
// as in a game's frame: reading the events lets SDL learn the window's full-screen size
while (Engine.nextEvent() != null) {
}
Engine.setClipRectangle(%(clip)s);
Engine.renderRectangle(0, 0, 0, 0, 10, 200, 30);
Engine.clearScreen();
Engine.renderRectangle(0, 0, 2000, 2000, 255, 255, 255);
Engine.updateScreen();
checkpoint("drawn");
while (running) {
    e = Engine.nextEvent();
    if (e == null) {
        Engine.delay(5);
    } else if (e.type == Engine.EVENT_MOUSEMOTION) {
        Engine.printLine("motion " + e.x + " " + e.y);
    } else if (e.type == Engine.EVENT_MOUSEBUTTONDOWN) {
        Engine.printLine("button " + e.button + " " + e.x + " " + e.y);
        checkpoint("clicked");
        running = false;
    }
}
"""

# Between and around these, SDL sends window, text-input and key-map events of its own.
EXPECTED_EVENTS = [
    "KeyboardEvent type=768 key=27",
    "KeyboardEvent type=769 key=27",
    "KeyboardEvent type=768 key=1073741906",
    "KeyboardEvent type=768 key=1073741905",
    "KeyboardEvent type=768 key=1073741904",
    "KeyboardEvent type=768 key=1073741903",
    "KeyboardEvent type=768 key=97",
    "UnhandledEvent type=771 untouched=7",
    "KeyboardEvent type=769 key=97",
    "MouseMotionEvent type=1024 device=0 x=130 y=70 xRelative=30 yRelative=20",
    "MouseButtonEvent type=1025 device=0 button=1 x=130 y=70",
    "MouseButtonEvent type=1026 device=0 button=1 x=130 y=70",
    "UnhandledEvent type=1027 untouched=7",
    "QuitEvent type=256",
]


def is_subsequence(wanted, lines):
    remaining = iter(lines)
    return all(any(line == item for line in remaining) for item in wanted)


class DisplayTest(DisplayTestCase):
    def test_frame_colours_coordinates_and_clipping(self):
        components = ", ".join(str(given) for given, _ in COLOUR_CASES)
        run = self.start(FRAME_SCRIPT % {"components": components})
        self.settle(run, "frame test")

        drawn = self.look(run, "drawn")
        with self.subTest("cleared to black; drawing before the window left nothing"):
            for point in [(2, 2), (300, 300), (600, 400), (999, 767)]:
                self.assertEqual(drawn.pixel(*point), BLACK, point)
        for index, (given, expected) in enumerate(COLOUR_CASES):
            with self.subTest(component=given):
                self.assertEqual(drawn.pixel(35 + 40 * index, 35), (expected, 100, 50))
        with self.subTest("coordinates truncated toward zero"):
            green = (0, 255, 0)
            self.assertEqual(drawn.colours(10, 100, 5, 5), {green})
            for outside in [(9, 100), (15, 100), (10, 99), (10, 105)]:
                self.assertEqual(drawn.pixel(*outside), BLACK, outside)
            self.assertEqual(drawn.colours(0, 200, 3, 3), {green})
            self.assertEqual(drawn.pixel(3, 200), BLACK)
            self.assertEqual(drawn.colours(0, 220, 2, 3), {green})
            self.assertEqual(drawn.pixel(2, 220), BLACK)
        with self.subTest("a game of the desktop's size draws in the desktop's own pixels"):
            self.assertEqual(drawn.pixel(1023, 767), (0, 0, 255))

        cleared = self.look(run, "cleared")
        with self.subTest("clearScreen uses the colour of the last rectangle"):
            self.assertEqual(cleared.colours(0, 0, 1024, 768), {(10, 200, 30)})

        clipped = self.look(run, "clipped")
        with self.subTest("only the clip rectangle was drawn; empty and negative clips draw nothing"):
            self.assertEqual(clipped.colours(100, 300, 50, 40), {(255, 255, 255)})
            self.assertEqual(clipped.bounding_box((255, 255, 255)), (100, 300, 149, 339))
            self.assertEqual(clipped.colours(0, 0, 1024, 768), {BLACK, (255, 255, 255)})

        run.finish()
        self.assertEqual(run.lines(), ["first: true", "second: true"])
        self.assertEqual(run.process.returncode, 0)

    def test_game_size_is_scaled_to_the_screen_with_bars(self):
        # (asked size, where the pointer goes on screen, where the game sees it, a clip rectangle
        # and the screen area it covers, the bars' screen areas); each size scales by exactly 2
        # so that every edge lands on a whole pixel
        cases = [
            ((512, 384), (600, 400), (300, 200), (100, 100, 50, 50), (200, 200, 100, 100), []),
            ((512, 256), (640, 256), (320, 64), (0, 0, 50, 25), (0, 128, 100, 50),
             [(0, 0, 1024, 128), (0, 640, 1024, 128)]),
            ((256, 384), (384, 128), (64, 64), (150, 0, 50, 50), (556, 0, 100, 100),
             [(0, 0, 256, 768), (768, 0, 256, 768)]),
        ]
        for size, pointer, seen, clip, clip_on_screen, bars in cases:
            with self.subTest(size=size):
                run = self.start(SCALED_SCRIPT % {"width": size[0], "height": size[1], "clip": "%d, %d, %d, %d" % clip})
                self.settle(run, "scaled")
                shot = self.look(run, "drawn")
                self.display.xdotool("mousemove", "--sync", str(pointer[0]), str(pointer[1]))
                # openbox may keep a click on a window for itself: click until one arrives
                while not os.path.exists(run.path("clicked.ready")) and run.process.poll() is None:
                    self.display.xdotool("click", "3")
                    time.sleep(0.2)
                run.release("clicked")
                run.finish()

                green, white = (10, 200, 30), (255, 255, 255)
                left, top, width, height = clip_on_screen
                self.assertEqual(shot.bounding_box(white), (left, top, left + width - 1, top + height - 1))
                for bar in bars:
                    self.assertEqual(shot.colours(*bar), {BLACK}, bar)
                game_area = sum(w * h for _, _, w, h in bars)
                self.assertEqual(len(shot.rgb) // 3 - game_area,
                                 sum(1 for i in range(0, len(shot.rgb), 3) if shot.rgb[i:i + 3] in (bytes(green), bytes(white))))
                lines = run.lines()
                self.assertIn("motion %d %d" % seen, lines)
                self.assertIn("button 3 %d %d" % seen, lines)
                self.assertEqual((run.stderr, run.process.returncode), (b"", 0))

    def test_input_arrives_as_script_event_objects(self):
        run = self.start(EVENT_SCRIPT)
        run.reach("window")
        # openbox takes the first click on a window for itself, so a right click goes first
        for command in [["mousemove", "5", "5"], ["click", "3"], ["key", "Escape"], ["key", "Up", "Down", "Left", "Right"], ["key", "a"],
                        ["mousemove", "100", "50"], ["mousemove", "130", "70"], ["click", "1"], ["click", "4"],
                        ["key", "alt+F4"]]:
            self.display.xdotool(*command)
        run.release("window")
        run.finish()
        lines = run.lines()
        self.assertTrue(is_subsequence(EXPECTED_EVENTS, lines), "\n".join(lines))
        self.assertFalse([line for line in lines if "button=4" in line or "button=5" in line], lines)
        self.assertEqual(run.stderr, b"")

    def test_frame_loop_of_600_frames_with_2000_rectangles_each(self):
        script = """
number frame = 0, i = 0;
Engine.createWindow("busy", 640, 480);
for (frame = 0; frame < 600; frame++) {
    Engine.clearScreen();
    for (i = 0; i < 2000; i++) {
        Engine.renderRectangle(i % 1000, (i * 7) % 760, 8, 8, i % 256, frame % 256, 128);
    }
    Engine.updateScreen();
}
Engine.printLine("frames: " + frame);
"""
        run = self.start(script)
        run.finish()
        self.assertEqual((run.lines(), run.stderr, run.process.returncode), (["frames: 600"], b"", 0))

    def test_events_without_a_declared_class_are_skipped(self):
        script = """
namespace Engine {
    class KeyboardEvent { }
}
""" + CHECKPOINT + """
object e;
number keys = 0;
Engine.createWindow("partial", 640, 480);
Engine.clearScreen();
Engine.updateScreen();
checkpoint("window");
Engine.delay(300);
e = Engine.nextEvent();
while (e != null) {
    keys++;
    Engine.printLine("key " + e.type + " " + e.key);
    e = Engine.nextEvent();
}
Engine.printLine("done " + keys);
Engine.printLine("still empty " + (Engine.nextEvent() == null) + " " + (Engine.nextEvent() == null));
"""
        run = self.start(script)
        run.reach("window")
        self.display.xdotool("mousemove", "10", "10")
        self.display.xdotool("key", "Escape")
        self.display.xdotool("click", "1")
        run.release("window")
        run.finish()
        self.assertEqual(run.lines(), ["key 768 27", "key 769 27", "done 2", "still empty true true"])
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))


if __name__ == "__main__":
    unittest.main()
