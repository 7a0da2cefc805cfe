"""The "graphics" module's transforms, canvases, circles, polygons, thick lines, blend modes,
per-call tint and filtering on a real X display, read back from screenshots; and what the calls
return and lastError() says when they are misused."""
import os
import shutil
import time
import unittest

from media_support import CHECKPOINT, FONT, HANG_GUARD_SECONDS, DisplayTestCase, Run, png_rgb

RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)
MAGENTA, CYAN, YELLOW, ORANGE = (255, 0, 255), (0, 255, 255), (255, 255, 0), (255, 128, 0)
LAVENDER = (128, 128, 255)

# An 8 x 8 picture of four quadrants: top left red, top right green, bottom left blue, bottom right white.
QUADRANTS = [[[[RED, GREEN], [BLUE, WHITE]][y // 4][x // 4] for x in range(8)] for y in range(8)]
# Two by two pixels, black and white diagonally: scaled up, nearest-pixel keeps only those two.
CHECKER = [[BLACK, WHITE], [WHITE, BLACK]]


def near(actual, expected, tolerance=2):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def box_within(picture, colour, left, top, right, bottom):
    """(left, top, right, bottom) of the pixels of that colour inside the given box, all inclusive."""
    found = [(x, y) for y in range(top, bottom + 1) for x in range(left, right + 1) if picture.pixel(x, y) == colour]
    if not found:
        return None
    return min(x for x, _ in found), min(y for _, y in found), max(x for x, _ in found), max(y for _, y in found)


def quadrants_at(picture, left, top, size=40):
    """The colours seen at the centres of the four quadrants of a size x size square."""
    quarter = size // 4
    return tuple(picture.pixel(left + dx, top + dy) for dy in (quarter, 3 * quarter) for dx in (quarter, 3 * quarter))


TRANSFORMS = CHECKPOINT + """
uses "graphics";
object quad, white, font;
Engine.createWindow("drawing", 1024, 768);
quad = Engine.loadTexture("quad.png");
white = Engine.loadTexture("white.png");
font = Engine.loadFont("font.ttf", 32);
checkpoint("window");

Engine.clearScreen();
// a rectangle: moved, then moved and scaled inside a push and pop
Graphics.translate(100, 50);
Engine.renderRectangle(0, 0, 20, 20, 255, 0, 0);
Engine.printLine("pushed " + Graphics.pushTransform());
Graphics.translate(200, 50);
Graphics.scale(2, 3);
Engine.renderRectangle(0, 0, 10, 10, 0, 255, 0);
Engine.printLine("to world " + Graphics.toWorldX(320, 130) + " " + Graphics.toWorldY(320, 130)
    + " to screen " + Graphics.toScreenX(10, 10) + " " + Graphics.toScreenY(10, 10));
Engine.printLine("popped " + Graphics.popTransform());
Engine.renderRectangle(0, 30, 4, 4, 0, 0, 255);
Graphics.resetTransform();
Engine.renderRectangle(0, 0, 4, 4, 255, 255, 0);

// turned a quarter clockwise about the translated origin
Graphics.pushTransform();
Graphics.translate(500, 100);
Graphics.rotate(90);
Engine.renderRectangle(0, 0, 40, 20, 255, 255, 255);
Engine.printLine("turned " + Graphics.toScreenX(40, 20) + " " + Graphics.toScreenY(40, 20)
    + " back " + Graphics.toWorldX(480, 140) + " " + Graphics.toWorldY(480, 140));
Graphics.popTransform();

// textures: turned, mirrored by a negative scale, and a turned cell tinted through the transform
Graphics.pushTransform();
Graphics.translate(700, 100);
Graphics.rotate(90);
Engine.renderTexture(quad, 0, 0, 40, 40);
Graphics.popTransform();
Graphics.pushTransform();
Graphics.translate(900, 100);
Graphics.scale(-1, 1);
Engine.renderTexture(quad, 0, 0, 40, 40);
Graphics.popTransform();
Graphics.pushTransform();
Graphics.translate(820, 300);
Graphics.rotate(45);
Graphics.setTextureColor(white, 0, 255, 0);
Graphics.renderTextureRotated(white, 0, 0, 4, 4, -20, -20, 40, 40, 0, Graphics.FLIP_NONE);
Graphics.setTextureColor(white, 255, 255, 255);
Graphics.popTransform();
Graphics.pushTransform();
Graphics.translate(700, 200);
Graphics.scale(0.5, 0.5);
Graphics.renderTextureRotated(quad, 0, 0, 8, 8, 0, 0, 80, 80, 90, Graphics.FLIP_NONE);
Graphics.popTransform();

// text: as it is, twice its size, and half a turn about its top-left corner
Engine.renderText(font, "Hm", 0, 255, 255, 100, 300);
Graphics.pushTransform();
Graphics.translate(300, 300);
Graphics.scale(2, 2);
Engine.renderText(font, "Hm", 255, 0, 255, 0, 0);
Graphics.popTransform();
Graphics.pushTransform();
Graphics.translate(700, 600);
Graphics.rotate(180);
Engine.renderText(font, "Hm", 255, 128, 0, 0, 0);
Graphics.popTransform();
Engine.updateScreen();
checkpoint("transforms");

Engine.printLine("pop with nothing pushed " + Graphics.popTransform() + ": " + Graphics.lastError());
Graphics.scale(0, 1);
Engine.printLine("squashed " + Graphics.toWorldX(5, 5) + ": " + Graphics.lastError());
Graphics.resetTransform();
"""


CANVASES = CHECKPOINT + """
uses "graphics";
function drawOnADoomedCanvas() {
    object doomed = Graphics.createCanvas(16, 16);
    Graphics.setCanvas(doomed);
}
object quad, canvas;
Engine.createWindow("canvases", 1024, 768);
quad = Engine.loadTexture("quad.png");
checkpoint("window");

Engine.printLine("refused " + Graphics.setCanvas(quad) + ": " + Graphics.lastError());
Engine.printLine("no canvas " + Graphics.clearCanvas(0, 0, 0, 0) + ": " + Graphics.lastError());
Engine.printLine("empty " + (Graphics.createCanvas(0, 10) == null) + ": " + Graphics.lastError());
canvas = Graphics.createCanvas(64, 32);
Engine.printLine("canvas " + canvas.width + " " + canvas.height);

Engine.clearScreen();
Engine.setClipRectangle(0, 0, 1000, 768);
Engine.printLine("set " + Graphics.setCanvas(canvas));
Graphics.clearCanvas(0, 0, 0, 0);
Engine.renderRectangle(0, 0, 32, 32, 255, 0, 0);
Engine.setClipRectangle(32, 0, 16, 32);
Engine.renderTexture(quad, 0, 0, 64, 32);
Graphics.resetCanvas();
// drawn twice its size, moved by a transform
Graphics.translate(100, 500);
Engine.renderTexture(canvas, 0, 0, 128, 64);
Graphics.resetTransform();
// the screen's clip is back: nothing right of x = 1000
Engine.renderRectangle(990, 10, 30, 10, 0, 255, 0);
drawOnADoomedCanvas();
Engine.renderRectangle(300, 500, 20, 20, 0, 0, 255);
Engine.updateScreen();
checkpoint("canvas");
"""


SHAPES = CHECKPOINT + """
uses "graphics";
Engine.createWindow("shapes", 1024, 768);
checkpoint("window");
Engine.clearScreen();
Graphics.renderCircle(200, 200, 50, 0, 255, 0, 255);
Graphics.renderCircleOutline(400, 200, 50, 255, 255, 0, 255);
Graphics.renderPolygon([600, 150, 700, 150, 700, 250, 650, 250, 650, 200, 600, 200], 0, 255, 255, 255);
Graphics.renderPolygonOutline([800, 150, 900, 250, 800, 250], 255, 0, 255, 255);
Graphics.renderThickLine(100, 400, 300, 400, 10, 255, 255, 255, 255);
Graphics.renderThickLine(400, 350, 400, 450, 4.0, 255, 0, 0, 255);
Graphics.renderPolygon([1, 2, 3], 255, 255, 255, 255);
Engine.printLine("odd " + Graphics.lastError());
Graphics.renderPolygon([1, 2, "3", 4, 5, 6], 255, 255, 255, 255);
Engine.printLine("string " + Graphics.lastError());
// a camera zoomed to twice the size: the circle's radius doubles too
Graphics.translate(600, 500);
Graphics.scale(2, 2);
Graphics.renderCircle(0, 0, 25, 255, 0, 0, 255);
Graphics.renderRectangleOutline(60, -20, 20, 20, 128, 128, 255, 255);
Graphics.resetTransform();
Engine.updateScreen();
checkpoint("shapes");
"""


BLENDING = CHECKPOINT + """
uses "graphics";
object white, checker, smooth;
Engine.createWindow("blending", 1024, 768);
white = Engine.loadTexture("white.png");
checker = Engine.loadTexture("checker.png");
checkpoint("window");
Engine.clearScreen();
Engine.renderRectangle(100, 100, 60, 60, 100, 50, 0);
Engine.renderRectangle(200, 100, 60, 60, 200, 100, 50);
Engine.renderRectangle(300, 100, 60, 60, 200, 0, 0);
Engine.renderRectangle(400, 100, 60, 60, 200, 0, 0);
Engine.printLine("add " + Graphics.setBlendMode(Graphics.BLEND_ADD));
Graphics.renderRectangle(110, 110, 40, 40, 50, 100, 200, 255);
Graphics.setBlendMode(Graphics.BLEND_MULTIPLY);
Graphics.renderRectangle(210, 110, 40, 40, 128, 255, 0, 255);
Graphics.setBlendMode(Graphics.BLEND_NONE);
Graphics.renderRectangle(310, 110, 40, 40, 0, 0, 255, 10);
Graphics.setBlendMode(Graphics.BLEND_ALPHA);
Graphics.renderRectangle(410, 110, 40, 40, 0, 0, 255, 128);
Engine.printLine("unknown " + Graphics.setBlendMode(7) + ": " + Graphics.lastError());
Engine.printLine("textures " + Graphics.setTextureBlendMode(white, Graphics.BLEND_ADD) + " "
    + Graphics.setTextureBlendMode(null, Graphics.BLEND_ADD));
// per-call tint: additive blue over red, then alpha blended over red, then the texture as it was
Engine.renderRectangle(100, 200, 200, 60, 200, 0, 0);
Graphics.renderTextureRegion(white, 0, 0, 4, 4, 110, 210, 40, 40, 0, 0, 100, 255);
Graphics.setTextureBlendMode(white, Graphics.BLEND_NONE);
Graphics.renderTextureRegion(white, 0, 0, 4, 4, 160, 210, 40, 40, 0, 0, 255, 128);
Graphics.renderTextureRegion(white, 0, 0, 4, 4, 210, 210, 40, 40, 255, 128, 0, 255);
Engine.renderTexture(white, 260, 210, 20, 20);
// filtering: a 2 x 2 checker blown up to 64 x 64
Engine.renderTexture(checker, 100, 300, 64, 64);
Engine.printLine("filter " + Graphics.setTextureFilter(checker, Graphics.FILTER_SMOOTH) + " "
    + Graphics.setTextureFilter(checker, 5) + " " + Graphics.setDefaultFilter(Graphics.FILTER_SMOOTH));
Engine.renderTexture(checker, 200, 300, 64, 64);
smooth = Engine.loadTexture("checker.png");
Engine.renderTexture(smooth, 300, 300, 64, 64);
Graphics.setDefaultFilter(Graphics.FILTER_NEAREST);
Engine.renderTexture(Engine.loadTexture("checker.png"), 400, 300, 64, 64);
Engine.updateScreen();
checkpoint("blending");
"""


def fixtures():
    with open(FONT, "rb") as f:
        font = f.read()
    return {"quad.png": png_rgb(QUADRANTS), "white.png": png_rgb([[WHITE] * 4] * 4), "font.ttf": font,
            "checker.png": png_rgb(CHECKER)}


class DrawingTest(DisplayTestCase):
    def run_script(self, script, title, checkpoint):
        run = self.start(script, fixtures())
        self.settle(run, title)
        picture = self.look(run, checkpoint)
        run.finish()
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))
        self.assertEqual(run.handle_problems(), [])
        return picture, run.lines()

    def test_transforms(self):
        picture, lines = self.run_script(TRANSFORMS, "drawing", "transforms")
        self.assertEqual(lines, ["pushed true", "to world 10.000000 10.000000 to screen 320.000000 130.000000", "popped true",
                                 "turned 480.000000 140.000000 back 40.000000 20.000000",
                                 "pop with nothing pushed false: popTransform needs a transform kept by pushTransform",
                                 "squashed 0.000000: The transform has a scale of 0: no screen position maps back to the world"])
        with self.subTest("translate, then scale inside a push, and the pop goes back"):
            self.assertEqual(box_within(picture, RED, 0, 0, 450, 250), (100, 50, 119, 69))
            self.assertEqual(box_within(picture, GREEN, 0, 0, 450, 250), (300, 100, 319, 129))
            self.assertEqual(box_within(picture, BLUE, 0, 0, 450, 250), (100, 80, 103, 83))
            self.assertEqual(picture.bounding_box(YELLOW)[:2], (0, 0))
        with self.subTest("rotate turns clockwise about the origin"):
            self.assertEqual(box_within(picture, WHITE, 450, 50, 600, 250), (480, 100, 499, 139))
        with self.subTest("a texture turned and mirrored"):
            self.assertEqual(quadrants_at(picture, 660, 100), (BLUE, RED, WHITE, GREEN))
            self.assertEqual(quadrants_at(picture, 860, 100), (GREEN, RED, WHITE, BLUE))
        with self.subTest("a cell turned by the transform keeps its tint"):
            self.assertEqual(picture.pixel(820, 300), GREEN)
            # the corner of the upright square is outside the turned one
            self.assertEqual(picture.pixel(802, 282), BLACK)
            self.assertEqual(picture.pixel(820, 274), GREEN)
        with self.subTest("its own turn adds to the transform's, and the scale halves it"):
            self.assertEqual(quadrants_at(picture, 700, 200), (BLUE, RED, WHITE, GREEN))
        with self.subTest("text follows the transform"):
            plain = picture.bounding_box(CYAN)
            doubled = picture.bounding_box(MAGENTA)
            turned = picture.bounding_box(ORANGE)
            width, height = plain[2] - plain[0], plain[3] - plain[1]
            self.assertTrue(abs((doubled[2] - doubled[0]) - 2 * width) <= 3, (plain, doubled))
            self.assertTrue(abs((doubled[3] - doubled[1]) - 2 * height) <= 3, (plain, doubled))
            self.assertTrue(300 + 2 * (plain[0] - 100) - 2 <= doubled[0] <= 300 + 2 * (plain[0] - 100) + 2)
            # half a turn about (700, 600): the text lies up and to the left of that point
            self.assertTrue(turned[2] <= 700 and turned[3] <= 600 and turned[0] >= 700 - width - 40, turned)

    def test_canvases(self):
        picture, lines = self.run_script(CANVASES, "canvases", "canvas")
        self.assertEqual(lines, ["refused false: setCanvas needs a texture made by createCanvas",
                                 "no canvas false: clearCanvas needs a canvas set by setCanvas",
                                 "empty true: A canvas's width and height are numbers above 0, not 0 by 10",
                                 "canvas 64 32", "set true"])
        with self.subTest("what was drawn on the canvas shows where the canvas is drawn"):
            self.assertEqual(picture.colours(100, 500, 64, 64), {RED})
            # the picture drawn through the canvas's own clip: only its columns 32 to 47
            self.assertEqual(picture.pixel(170, 510), GREEN)
            self.assertEqual(picture.pixel(170, 550), WHITE)
            self.assertEqual(picture.colours(200, 500, 28, 64), {BLACK})
        with self.subTest("the screen's clip rectangle comes back with the screen"):
            self.assertEqual(picture.bounding_box(GREEN)[2], 999)
        with self.subTest("a canvas collected while drawn on sends drawing back to the screen"):
            self.assertEqual(picture.colours(300, 500, 20, 20), {BLUE})

    def test_shapes(self):
        picture, lines = self.run_script(SHAPES, "shapes", "shapes")
        self.assertEqual(lines, ["odd A polygon needs pairs of coordinates: x1, y1, x2, y2, ...",
                                 "string A polygon's coordinates must be numbers; element 2 is not"])
        with self.subTest("a filled circle's edge"):
            for dx, dy, inside in [(0, 0, True), (48, 0, True), (-48, 0, True), (0, 48, True), (34, 34, True),
                                   (52, 0, False), (0, -52, False), (37, 37, False)]:
                self.assertEqual(picture.pixel(200 + dx, 200 + dy) == GREEN, inside, (dx, dy))
        with self.subTest("a circle's outline"):
            left, top, right, bottom = picture.bounding_box(YELLOW)
            self.assertTrue(all(abs(a - b) <= 1 for a, b in zip((left, top, right, bottom), (350, 150, 450, 250))),
                            (left, top, right, bottom))
            self.assertEqual(picture.pixel(400, 200), BLACK)
        with self.subTest("a concave polygon leaves its notch empty"):
            self.assertEqual(picture.pixel(625, 175), CYAN)
            self.assertEqual(picture.pixel(675, 225), CYAN)
            self.assertEqual(picture.pixel(625, 225), BLACK)
            self.assertEqual(picture.bounding_box(CYAN), (600, 150, 699, 249))
        with self.subTest("a polygon's outline"):
            self.assertEqual(picture.pixel(800, 200), MAGENTA)
            self.assertEqual(picture.pixel(850, 200), MAGENTA)
            self.assertEqual(picture.pixel(820, 240), BLACK)
        with self.subTest("lines with a width"):
            self.assertEqual(picture.bounding_box(WHITE)[:4], (100, 395, 299, 404))
            self.assertEqual([picture.pixel(x, 400) for x in range(397, 403)], [BLACK] + [RED] * 4 + [BLACK])
        with self.subTest("shapes follow the transform"):
            self.assertEqual(picture.pixel(600 + 46, 500), RED)
            self.assertEqual(picture.pixel(600 + 54, 500), BLACK)
            self.assertIn(LAVENDER, picture.colours(725, 459, 10, 3))
            self.assertEqual(picture.pixel(740, 480), BLACK)

    def test_blending_tint_and_filtering(self):
        picture, lines = self.run_script(BLENDING, "blending", "blending")
        self.assertEqual(lines, ["add true",
                                 "unknown false: A blend mode is Graphics.BLEND_ALPHA, BLEND_ADD, BLEND_MULTIPLY or BLEND_NONE, "
                                 "not 7",
                                 "textures true false", "filter true false true"])
        with self.subTest("additive, multiply, none and alpha over known colours"):
            self.assertEqual(picture.pixel(130, 130), (150, 150, 200))
            self.assertTrue(near(picture.pixel(230, 130), (100, 100, 0)), picture.pixel(230, 130))
            self.assertEqual(picture.pixel(330, 130), BLUE)
            self.assertTrue(near(picture.pixel(430, 130), (100, 0, 128)), picture.pixel(430, 130))
        with self.subTest("a tinted texture in one call, and the texture as it was after it"):
            self.assertEqual(picture.pixel(130, 230), (200, 0, 100))
            self.assertTrue(near(picture.pixel(180, 230), (100, 0, 128)), picture.pixel(180, 230))
            self.assertEqual(picture.pixel(230, 230), (255, 128, 0))
            self.assertEqual(picture.pixel(270, 220), WHITE)
        with self.subTest("nearest-pixel scaling keeps two colours, smooth scaling shades between"):
            self.assertEqual(picture.colours(100, 300, 64, 64), {BLACK, WHITE})
            self.assertGreater(len(picture.colours(200, 300, 64, 64)), 10)
            self.assertGreater(len(picture.colours(300, 300, 64, 64)), 10)
            self.assertEqual(picture.colours(400, 300, 64, 64), {BLACK, WHITE})


    def test_the_example_game_zooms_toward_the_pointer(self):
        """Rock Sweep shows its minimap canvas while the wheel has zoomed the camera in."""
        game = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "rock-sweep")
        with open(os.path.join(game, "Main.fe")) as f:
            run = Run(f.read(), env=self.display.env)
        self.addCleanup(run.cleanup)
        shutil.copytree(os.path.join(game, "assets"), run.path("assets"))
        run.start()
        deadline = time.monotonic() + 60
        while not self.display.xdotool("search", "--onlyvisible", "--name", "^Rock Sweep$").stdout.split():
            self.assertLess(time.monotonic(), deadline, "the game's window never appeared")
            time.sleep(0.1)
        minimap_edge = [(842, y) for y in range(60, 170, 10)]
        self.display.xdotool("mousemove", "300", "400")
        time.sleep(0.5)
        whole = self.display.screenshot()
        outline = (120, 200, 255)
        self.display.xdotool("click", "--repeat", "2", "4")
        # the game draws frames on its own: wait until one drawn after the wheel turns is shown
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        zoomed = self.display.screenshot()
        while {zoomed.pixel(x, y) for x, y in minimap_edge} != {outline} and time.monotonic() < deadline:
            time.sleep(0.1)
            zoomed = self.display.screenshot()
        self.display.xdotool("key", "Escape")
        run.finish()
        self.assertEqual((run.stdout, run.stderr, run.process.returncode), (b"", b"", 0))
        self.assertNotIn(outline, [whole.pixel(x, y) for x, y in minimap_edge])
        self.assertEqual({zoomed.pixel(x, y) for x, y in minimap_edge}, {outline})


if __name__ == "__main__":
    unittest.main()
