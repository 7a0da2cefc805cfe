"""The "graphics" module on a real X display: sprite-sheet cells, rotation and flipping, texture
alpha and tint, translucent and outlined shapes, lines, clipping, the screen's size, text
measuring, anti-aliased, faded and wrapped text, the built-in font and text made into textures,
read back from screenshots; and the reasons lastError() gives for failed calls, which a call
that succeeds clears."""
import os
import shutil
import time
import unittest

from media_support import CHECKPOINT, FONT, DisplayTestCase, Run, png_rgb, require_engine, wav_tone

RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)

# A sheet of four 8 x 8 cells in a row: red, green, blue, white.
SHEET = [[[RED, GREEN, BLUE, WHITE][x // 8] for x in range(32)] for _ in range(8)]
# An 8 x 8 picture of four quadrants: top left red, top right green, bottom left blue, bottom right white.
QUADRANTS = [[[[RED, GREEN], [BLUE, WHITE]][y // 4][x // 4] for x in range(8)] for y in range(8)]

# (call drawing quad.png as 40 x 40 at X, 100, where the drawing ends up (left, top), and its
# quadrants' colours as seen on screen: top left, top right, bottom left, bottom right)
TRANSFORM_CASES = [
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 0, Graphics.FLIP_NONE)", 0, 100,
     (RED, GREEN, BLUE, WHITE)),
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 0, Graphics.FLIP_HORIZONTAL)", 0, 100,
     (GREEN, RED, WHITE, BLUE)),
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 0, Graphics.FLIP_VERTICAL)", 0, 100,
     (BLUE, WHITE, RED, GREEN)),
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 0, Graphics.FLIP_HORIZONTAL + Graphics.FLIP_VERTICAL)",
     0, 100, (WHITE, BLUE, GREEN, RED)),
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 90, Graphics.FLIP_NONE)", 0, 100,
     (BLUE, RED, WHITE, GREEN)),
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 180.0, Graphics.FLIP_NONE)", 0, 100,
     (WHITE, BLUE, GREEN, RED)),
    # flipped first, then turned
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, -90, Graphics.FLIP_HORIZONTAL)", 0, 100,
     (RED, BLUE, GREEN, WHITE)),
    # a quarter turn clockwise about the top-left corner swings the picture to the left of X
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 90, 0, 0, Graphics.FLIP_NONE)", -40, 100,
     (BLUE, RED, WHITE, GREEN)),
    ("renderTextureRotated(quad, 0, 0, 8, 8, X, 100, 40, 40, 180, 40, 40, Graphics.FLIP_NONE)", 40, 140,
     (WHITE, BLUE, GREEN, RED)),
]

SCRIPT = CHECKPOINT + """
uses "graphics";
object sheet, quad, white, font;
number i, textX = 300, textY = 500;
string text = "Hamburgefonts";
Graphics.renderRectangle(0, 0, 10, 10, 255, 0, 0, 255);
Graphics.renderRectangleOutline(0, 0, 10, 10, 255, 0, 0, 255);
Graphics.renderLine(0, 0, 10, 10, 255, 0, 0, 255);
Graphics.renderPoint(0, 0, 255, 0, 0, 255);
Graphics.resetClipRectangle();
Engine.printLine("before the window " + Graphics.screenWidth() + " " + Graphics.screenHeight());
Engine.createWindow("graphics", 1024, 768);
Engine.printLine("screen " + Graphics.screenWidth() + " " + Graphics.screenHeight());
sheet = Engine.loadTexture("sheet.png");
quad = Engine.loadTexture("quad.png");
white = Engine.loadTexture("white.png");
font = Engine.loadFont("font.ttf", 32);
Engine.printLine("wrong objects " + Graphics.setTextureAlpha(null, 1) + " " + Graphics.setTextureColor(font, 1, 2, 3)
    + " " + Graphics.textWidth(quad, "x") + " " + Graphics.textHeight(null, "x") + " " + Graphics.lineHeight(sheet));
Engine.printLine("text " + Graphics.textWidth(font, text) + " " + Graphics.textHeight(font, text)
    + " empty " + Graphics.textWidth(font, "") + " line " + (Graphics.lineHeight(font) >= Graphics.textHeight(font, text)));
Engine.printLine("utf-8 " + (Graphics.textWidth(font, "A\\xc3\\x85") == Graphics.textWidth(font, "AA")));
checkpoint("window");

Engine.clearScreen();
Graphics.renderTextureRegion(sheet, 16, 0, 8, 8, 100, 20, 16, 16);
Graphics.renderTextureRegion(sheet, 8.9, 0, 8, 8, 130, 20, 16, 16);
Graphics.renderTextureRegion(null, 0, 0, 8, 8, 160, 20, 16, 16);
%(transforms)s
Engine.renderText(font, text, 255, 0, 255, textX, textY);
Engine.updateScreen();
checkpoint("textures");

Engine.clearScreen();
Engine.renderRectangle(100, 100, 60, 60, 255, 0, 0);
Graphics.setTextureAlpha(white, 128);
Engine.renderTexture(white, 120, 120, 60, 60);
Graphics.setTextureAlpha(white, 255);
Graphics.setTextureColor(white, 128, 255, 0);
Engine.renderTexture(white, 300, 100, 20, 20);
Engine.renderRectangle(400, 100, 60, 60, 0, 0, 255);
Graphics.renderRectangle(420, 120, 60, 60, 255, 255, 255, 64);
Graphics.renderRectangleOutline(600, 300, 20, 10, 0, 255, 0, 255);
Graphics.renderLine(100, 400, 150, 400, 255, 255, 0, 255);
Graphics.renderPoint(200, 410, 0, 255, 255, 255);
Engine.updateScreen();
checkpoint("shapes");

Engine.renderRectangle(0, 0, 0, 0, 10, 20, 30);
Graphics.renderRectangle(0, 0, 10, 10, 200, 0, 0, 128);
Engine.clearScreen();
Engine.setClipRectangle(0, 0, 5, 5);
Graphics.resetClipRectangle();
Engine.renderRectangle(1000, 700, 24, 68, 0, 0, 255);
Engine.updateScreen();
checkpoint("cleared");
"""

TEXT_SCRIPT = CHECKPOINT + """
uses "graphics";
object builtIn = Graphics.defaultFont(32), small = Graphics.defaultFont(16), loaded = Engine.loadFont("font.ttf", 32);
object texture, wrapped;
string words = "one two three four five six seven";
Engine.printLine("built in " + (builtIn instanceof Engine.Font) + " "
    + (Graphics.textWidth(builtIn, "Hamburgefonts") == Graphics.textWidth(loaded, "Hamburgefonts")));
Engine.printLine("before the window " + Graphics.textTexture(builtIn, "x", 1, 2, 3) + " " + Graphics.lastError());
Engine.createWindow("text", 1024, 768);
texture = Graphics.textTexture(builtIn, "Texture", 255, 255, 255);
wrapped = Graphics.textTextureWrapped(small, words, 255, 255, 0, 100);
Engine.printLine("texture " + (texture instanceof Engine.Texture) + " " + (texture.width == Graphics.textWidth(builtIn, "Texture"))
    + " " + (texture.height == Graphics.textHeight(builtIn, "Texture")) + " [" + Graphics.lastError() + "]");
Engine.printLine("wrapped " + (wrapped.width <= 100) + " " + (wrapped.height >= 3 * Graphics.lineHeight(small)));
Engine.printLine("not a font " + Graphics.textTexture(texture, "x", 1, 2, 3) + " " + Graphics.lastError());
Engine.printLine("empty " + Graphics.textTexture(builtIn, "", 1, 2, 3) + " " + Graphics.lastError());
Graphics.renderText(builtIn, "", 1, 2, 3, 4, 5, 6);
Engine.printLine("empty drawn [" + Graphics.lastError() + "]");
Graphics.renderText(null, "x", 1, 2, 3, 4, 5, 6);
Engine.printLine("drawn without a font " + Graphics.lastError());
checkpoint("window");

Engine.clearScreen();
Engine.renderText(loaded, "Aa", 255, 255, 255, 20, 20);
Graphics.renderText(builtIn, "Aa", 255, 255, 255, 255, 120, 20);
Engine.renderRectangle(300, 10, 200, 60, 255, 0, 0);
Graphics.renderText(builtIn, "Aa", 0, 0, 255, 128, 310, 20);
Engine.renderTexture(texture, 20, 200, texture.width, texture.height);
Engine.renderTexture(texture, 20, 300, texture.width, texture.height);
Graphics.renderText(builtIn, "Texture", 255, 255, 255, 255, 500, 200);
Engine.renderTexture(wrapped, 20, 400, wrapped.width, wrapped.height);
Graphics.renderTextWrapped(small, words, 255, 255, 0, 255, 500, 400, 100);
Engine.updateScreen();
checkpoint("drawn");
"""


def box(picture, x, y, width, height, test):
    """(left, top, right, bottom) of the pixels of the region that pass the test."""
    found = [(i, j) for j in range(y, y + height) for i in range(x, x + width) if test(picture.pixel(i, j))]
    xs, ys = [p[0] for p in found], [p[1] for p in found]
    return (min(xs), min(ys), max(xs), max(ys)) if found else None


def fixtures():
    with open(FONT, "rb") as f:
        font = f.read()
    return {"sheet.png": png_rgb(SHEET), "quad.png": png_rgb(QUADRANTS), "white.png": png_rgb([[WHITE] * 4] * 4),
            "font.ttf": font}


def near(actual, expected, tolerance=1):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


class GraphicsModuleTest(DisplayTestCase):
    def test_drawing_and_measuring(self):
        calls = "\n".join(f"Graphics.{call.replace('X', str(60 + 100 * index))};"
                          for index, (call, *_) in enumerate(TRANSFORM_CASES))
        run = self.start(SCRIPT % {"transforms": calls}, fixtures())
        self.settle(run, "graphics")
        textures = self.look(run, "textures")
        shapes = self.look(run, "shapes")
        cleared = self.look(run, "cleared")
        run.finish()
        lines = run.lines()
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))
        self.assertEqual(lines[:3], ["before the window 0 0", "screen 1024 768", "wrong objects false false -1 -1 -1"])
        self.assertEqual(lines[4:], ["utf-8 true"])

        with self.subTest("a sprite-sheet cell, fractions of the source dropped"):
            self.assertEqual(textures.colours(100, 20, 16, 16), {BLUE})
            self.assertEqual(textures.colours(130, 20, 16, 16), {GREEN})
            self.assertEqual(textures.colours(98, 18, 20, 2) | textures.colours(160, 20, 16, 16), {BLACK})

        for index, (call, left, top, quadrants) in enumerate(TRANSFORM_CASES):
            with self.subTest(call):
                x = 60 + 100 * index + left
                seen = tuple(textures.pixel(x + dx, top + dy) for dy in (10, 30) for dx in (10, 30))
                self.assertEqual(seen, quadrants)

        with self.subTest("the measured box holds the drawn text and little else"):
            words = lines[3].split()
            self.assertEqual((words[0], words[3], words[4], words[6]), ("text", "empty", "0", "true"), lines[3])
            width, height = int(words[1]), int(words[2])
            left, top, right, bottom = textures.bounding_box((255, 0, 255))
            self.assertTrue(300 <= left <= 303 and 300 + width - 4 <= right < 300 + width, (left, right, width))
            self.assertTrue(500 <= top and bottom < 500 + height and bottom - top > height // 2, (top, bottom, height))

        with self.subTest("texture alpha blends over what is drawn"):
            self.assertTrue(near(shapes.pixel(130, 130), (255, 128, 128)), shapes.pixel(130, 130))
            self.assertEqual(shapes.pixel(110, 110), RED)
            self.assertTrue(near(shapes.pixel(170, 170), (128, 128, 128)), shapes.pixel(170, 170))
        with self.subTest("texture tint"):
            self.assertEqual(shapes.colours(300, 100, 20, 20), {(128, 255, 0)})
        with self.subTest("a translucent rectangle"):
            self.assertTrue(near(shapes.pixel(430, 130), (64, 64, 255)), shapes.pixel(430, 130))
            self.assertTrue(near(shapes.pixel(470, 170), (64, 64, 64)), shapes.pixel(470, 170))
        with self.subTest("an outline, a line and a point"):
            self.assertEqual(shapes.bounding_box(GREEN), (600, 300, 619, 309))
            self.assertEqual(shapes.pixel(610, 305), BLACK)
            self.assertEqual(shapes.bounding_box((255, 255, 0)), (100, 400, 150, 400))
            self.assertEqual(shapes.bounding_box((0, 255, 255)), (200, 410, 200, 410))

        with self.subTest("clearScreen keeps Engine.renderRectangle's colour; the clip is reset"):
            self.assertEqual(cleared.colours(0, 0, 1000, 700), {(10, 20, 30)})
            self.assertEqual(cleared.colours(1000, 700, 24, 68), {BLUE})

    def test_text(self):
        run = self.start(TEXT_SCRIPT, {"font.ttf": fixtures()["font.ttf"]})
        self.settle(run, "text")
        drawn = self.look(run, "drawn")
        run.finish()
        self.assertEqual((run.stderr, run.process.returncode, run.handle_problems()), (b"", 0, []))
        self.assertEqual(run.handles_made()["fonts"], 3)
        self.assertEqual(run.lines(), [
            "built in true true",
            "before the window null Parameter 'renderer' is invalid",
            "texture true true true []",
            "wrapped true true",
            "not a font null Text can only be drawn in a font",
            "empty null Text has zero width",
            "empty drawn []",
            "drawn without a font Text can only be drawn in a font",
        ])

        def greys(x, y):
            return {p for p in drawn.colours(x, y, 90, 50) if p[0] == p[1] == p[2] and 0 < p[0] < 255}
        with self.subTest("Engine.renderText stays solid; the module's text is anti-aliased"):
            self.assertEqual(greys(20, 20), set())
            self.assertEqual(drawn.colours(20, 20, 90, 50), {BLACK, WHITE})
            self.assertGreater(len(greys(120, 20)), 10, "intermediate shades along the edges")
        with self.subTest("faded text blends with what is beneath"):
            faded = drawn.colours(300, 10, 200, 60)
            self.assertIn(RED, faded)
            self.assertTrue(any(near(p, (127, 0, 128), 2) for p in faded), faded)
            self.assertLessEqual(max(p[2] for p in faded), 129, "never more than half the text's colour")
        with self.subTest("a text texture draws as often as wanted, as renderText draws"):
            once = drawn.region(20, 200, 200, 50)
            self.assertEqual(once, drawn.region(20, 300, 200, 50))
            self.assertEqual(once, drawn.region(500, 200, 200, 50))
            self.assertIn(WHITE, drawn.colours(20, 200, 200, 50))
        with self.subTest("wrapped text keeps within its width, over several lines"):
            yellow = box(drawn, 20, 400, 300, 200, lambda p: p[0] > 128 and p[1] > 128 and p[2] == 0)
            self.assertIsNotNone(yellow)
            left, top, right, bottom = yellow
            self.assertLess(right, 20 + 100)
            self.assertGreater(bottom - top, 2 * 16)
            self.assertEqual(drawn.region(20, 400, 100, 120), drawn.region(500, 400, 100, 120))

    def test_a_smaller_game_draws_in_its_own_size(self):
        run = self.start(CHECKPOINT + """
uses "graphics";
Engine.createWindow("small game", 640, 480);
Engine.printLine("screen " + Graphics.screenWidth() + " " + Graphics.screenHeight());
checkpoint("window");
Engine.clearScreen();
Graphics.renderRectangle(0, 0, 320, 240, 0, 255, 0, 255);
Graphics.renderLine(639, 0, 639, 479, 255, 0, 0, 255);
Engine.updateScreen();
checkpoint("drawn");
""")
        self.settle(run, "small game")
        drawn = self.look(run, "drawn")
        run.finish()
        self.assertEqual((run.lines(), run.stderr), (["screen 640 480"], b""))
        # 640 x 480 fills the 1024 x 768 screen at 1.6 times its size
        self.assertEqual(drawn.bounding_box((0, 255, 0)), (0, 0, 511, 383))
        self.assertEqual(drawn.bounding_box((255, 0, 0))[0::2], (1022, 1023))

    def test_the_example_game_runs_on_the_modules(self):
        game = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "rock-sweep")
        with open(os.path.join(game, "Main.fe")) as f:
            run = self.start_later(f.read())
        shutil.copytree(os.path.join(game, "assets"), run.path("assets"))
        run.start()
        deadline = time.monotonic() + 60
        while not self.display.xdotool("search", "--onlyvisible", "--name", "^Rock Sweep$").stdout.split():
            self.assertLess(time.monotonic(), deadline, "the game's window never appeared")
            time.sleep(0.1)
        for command in [["keydown", "Up"], ["keydown", "space"], ["sleep", "1"], ["keyup", "space", "Up"],
                        ["key", "F1"], ["sleep", "0.5"]]:
            self.display.xdotool(*command)
        playing = self.display.screenshot()
        self.display.xdotool("key", "Escape")
        run.finish()
        self.assertEqual((run.stdout, run.stderr, run.process.returncode), (b"", b"", 0))
        self.assertGreater(len(playing.colours(0, 0, 1024, 768)), 20, "the game drew its frame")

    def start_later(self, script, files=None):
        run = Run(script, files, env=self.display.env)
        self.addCleanup(run.cleanup)
        return run


# (call, what lastError() then says): every kind of failure an author meets first.
ERROR_CASES = [
    ('Engine.loadImage("missing.png")', "Couldn't open missing.png"),
    ('Engine.loadFont("missing.ttf", 12)', "Couldn't open missing.ttf"),
    ('Engine.loadSound("missing.wav")', "Couldn't open missing.wav"),
    ('Audio.playMusic("missing.wav")', "Couldn't open missing.wav"),
    ('Engine.loadSound("silent.wav")', "Sound file declares no audio channels"),
    ('Engine.writeToFile("no/such/folder/x.txt", "x")', "no/such/folder/x.txt: No such file or directory"),
    ('Engine.parseINI("missing.ini")', "missing.ini: No such file or directory"),
    ('(new Engine.Image()).toTexture()', "The image holds no picture"),
    ('Graphics.textWidth(null, "x")', "Text can only be measured in a font"),
    ('Graphics.textTexture(null, "x", 1, 2, 3)', "Text can only be drawn in a font"),
    ('Program.setExitStatus(300)', "An exit status is a number from 0 to 255, not 300"),
]

# Every call that can fail, in a form that succeeds: after it, lastError() is "" again.
SUCCEEDING_CALLS = [
    'Engine.createWindow("errors", 320, 240)', 'Engine.loadImage("picture.png")', 'Engine.loadTexture("picture.png")',
    'Engine.loadFont("font.ttf", 12)', 'Engine.renderText(font, "x", 1, 2, 3, 4, 5)', 'Engine.loadSound("tone.wav")',
    'Engine.playMusic("tone.wav")', 'Audio.playMusic("tone.wav")', 'Engine.writeToFile("written.txt", "x")',
    'Engine.parseINI("written.txt")', 'Engine.loadImage("picture.png").toTexture()',
    'Graphics.renderTextureRegion(texture, 0, 0, 1, 1, 0, 0, 1, 1)',
    'Graphics.renderTextureRotated(texture, 0, 0, 1, 1, 0, 0, 1, 1, 5, Graphics.FLIP_NONE)',
    'Graphics.renderTextureRotated(texture, 0, 0, 1, 1, 0, 0, 1, 1, 5, 0, 0, Graphics.FLIP_NONE)',
    'Graphics.setTextureAlpha(texture, 9)', 'Graphics.setTextureColor(texture, 1, 2, 3)',
    'Graphics.renderRectangle(0, 0, 1, 1, 1, 2, 3, 4)', 'Graphics.renderRectangleOutline(0, 0, 1, 1, 1, 2, 3, 4)',
    'Graphics.renderLine(0, 0, 1, 1, 1, 2, 3, 4)', 'Graphics.renderPoint(0, 0, 1, 2, 3, 4)',
    'Graphics.textWidth(font, "x")', 'Graphics.textHeight(font, "x")', 'Graphics.lineHeight(font)',
    'Graphics.defaultFont(12)', 'Graphics.renderText(font, "x", 1, 2, 3, 4, 5, 6)',
    'Graphics.renderTextWrapped(font, "x y", 1, 2, 3, 4, 5, 6, 7)', 'Graphics.textTexture(font, "x", 1, 2, 3)',
    'Graphics.textTextureWrapped(font, "x y", 1, 2, 3, 0)', 'Audio.setSoundVolume(Engine.loadSound("tone.wav"), 1)',
    'Input.setCursorVisible(true)', 'Program.setExitStatus(0)',
    'Graphics.renderTextureRegion(texture, 0, 0, 1, 1, 0, 0, 1, 1, 1, 2, 3, 4)',
    'Graphics.setBlendMode(Graphics.BLEND_ADD)', 'Graphics.setTextureBlendMode(texture, Graphics.BLEND_ALPHA)',
    'Graphics.setTextureFilter(texture, Graphics.FILTER_SMOOTH)', 'Graphics.setDefaultFilter(Graphics.FILTER_NEAREST)',
    'Graphics.pushTransform()', 'Graphics.popTransform()', 'Graphics.toWorldX(1, 2)', 'Graphics.toWorldY(1, 2)',
    'Graphics.renderThickLine(0, 0, 5, 5, 2, 1, 2, 3, 4)', 'Graphics.renderThickLine(0, 0, 5, 5, 0, 1, 2, 3, 4)',
    'Graphics.renderCircle(5, 5, 3, 1, 2, 3, 4)', 'Graphics.renderCircle(5, 5, 0, 1, 2, 3, 4)',
    'Graphics.renderCircleOutline(5, 5, 3, 1, 2, 3, 4)', 'Graphics.renderPolygon([0, 0, 5, 0, 0, 5], 1, 2, 3, 4)',
    'Graphics.renderPolygon([0, 0], 1, 2, 3, 4)', 'Graphics.renderPolygonOutline([0, 0, 5, 0, 0, 5], 1, 2, 3, 4)',
    'Graphics.createCanvas(4, 4)', 'Graphics.setCanvas(Graphics.createCanvas(4, 4))', 'Graphics.clearCanvas(1, 2, 3, 4)',
]


class LastErrorTest(DisplayTestCase):
    def run_script(self, body):
        silent = bytearray(wav_tone(0.1, 1000))
        silent[22:24] = b"\0\0"  # a "fmt " chunk declaring no channels
        with open(FONT, "rb") as f:
            font = f.read()
        run = Run('uses "graphics", "audio", "input", "program";\nnamespace Engine { class INI { } }\n'
                  'object font = Engine.loadFont("font.ttf", 12), texture;\n' + body,
                  {"picture.png": png_rgb([[RED]]), "silent.wav": bytes(silent), "tone.wav": wav_tone(0.1, 1000),
                   "font.ttf": font}, env=self.display.env)
        self.addCleanup(run.cleanup)
        run.run()
        self.assertEqual(run.stderr, b"")
        return [line for line in run.lines() if not line.startswith("[SDL] Error: ")]

    def test_each_failure_leaves_its_reason_until_a_call_succeeds(self):
        body = "Engine.printLine(\"[\" + Graphics.lastError() + \"]\");\n" + "\n".join(
            f'{call};\nEngine.printLine(Graphics.lastError());\nEngine.currentTime();\n'
            f'Engine.printLine(Input.lastError());\nEngine.loadImage("picture.png");\n'
            f'Engine.printLine("[" + Audio.lastError() + "]");'
            for call, _ in ERROR_CASES)
        expected = ["[]"] + [line for _, reason in ERROR_CASES for line in (reason, reason, "[]")]
        self.assertEqual(self.run_script(body), expected)

    def test_every_call_that_can_fail_clears_the_reason_when_it_succeeds(self):
        body = "\n".join(f'Engine.loadImage("missing.png");\n{call};\n'
                          f'Engine.printLine("[" + Program.lastError() + "] after " + {index});'
                          for index, call in enumerate(SUCCEEDING_CALLS))
        lines = self.run_script('Engine.createWindow("errors", 320, 240);\n'
                                'texture = Engine.loadTexture("picture.png");\n' + body)
        self.assertEqual(lines, [f"[] after {index}" for index in range(len(SUCCEEDING_CALLS))])

if __name__ == "__main__":
    unittest.main()
