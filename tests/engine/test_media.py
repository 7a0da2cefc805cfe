"""Images, textures, fonts and text: pixel values read from fixture pictures written here, and
textures and text drawn on a real X display, compared with the fixtures pixel by pixel."""
import unittest

from media_support import CHECKPOINT, FONT, DisplayTestCase, Run, bmp, png_rgb, png_rgba, require_engine

# A 40 x 30 picture whose every pixel differs from its neighbours; pixel (2, 0) has the bytes
# 11 22 33 in memory.
PICTURE = [[((x * 6) % 256, (y * 8) % 256, (x * y) % 251 + 1) for x in range(40)] for y in range(30)]
PICTURE[0][2] = (0x11, 0x22, 0x33)
QUAD_COLOURS = [[(250, 10, 10), (10, 250, 10)], [(10, 10, 250), (250, 250, 10)]]
PALETTE = [(i, 255 - i, (i * 3) % 256) for i in range(256)]


def fixtures():
    rgba = [[(0, 0, 0, 255), (0x11, 0x22, 0x33, 255), (1, 2, 3, 0)]]
    palette_rows = [bytes([7, 200, 0, 255])]
    rgb555_rows = [bytes([0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00])]  # red, green, blue words
    return {
        "picture.png": png_rgb(PICTURE),
        "picture.bmp": bmp(40, 30, 24, [bytes(v for p in reversed_row for v in p)
                                        for reversed_row in [[(b, g, r) for r, g, b in row] for row in PICTURE]]),
        "quad.png": png_rgb(QUAD_COLOURS),
        "rgba.png": png_rgba(rgba),
        "palette.bmp": bmp(4, 1, 8, palette_rows, PALETTE),
        "rgb555.bmp": bmp(3, 1, 16, rgb555_rows),
        "not-a-picture.png": b"plain text, not a picture\n",
    }


PIXEL_SCRIPT = """
object picture = Engine.loadImage("picture.png");
object bmp = Engine.loadImage("picture.bmp");
object rgba = Engine.loadImage("rgba.png");
object palette = Engine.loadImage("palette.bmp");
object rgb555 = Engine.loadImage("rgb555.bmp");
object bare = new Engine.Image();
Engine.printLine("size " + picture.width + "x" + picture.height);
Engine.printLine("rgb24 " + picture.getPixel(2, 0) + " " + picture.getPixel(2.9, 0.99) + " " + picture.getColor(17, 34, 51));
Engine.printLine("bgr24 bmp " + bmp.getPixel(2, 0) + " " + bmp.getColor(17, 34, 51));
Engine.printLine("components " + picture.getColor(256, -1, 300) + " " + picture.getColor(12.7, 0, 0));
Engine.printLine("rgba " + rgba.getPixel(0, 0) + " " + rgba.getPixel(1, 0) + " " + rgba.getColor(17, 34, 51) + " " + rgba.getPixel(2, 0));
Engine.printLine("palette " + palette.getPixel(0, 0) + " " + palette.getPixel(1, 0) + " " + palette.getPixel(3, 0));
Engine.printLine("rgb555 " + rgb555.getPixel(0, 0) + " " + rgb555.getPixel(1, 0) + " " + rgb555.getPixel(2, 0));
Engine.printLine("outside " + picture.getPixel(40, 0) + " " + picture.getPixel(0, 30) + " " + picture.getPixel(-1, 0) + " " + picture.getPixel(0, -1) + " " + picture.getPixel(1000000.0 * 1000000, 0));
Engine.printLine("wrapped " + picture.getPixel(65536.0 * 65536 + 2, 0));
Engine.printLine("bare " + bare.getPixel(0, 0) + " " + bare.getColor(1, 2, 3) + " " + (bare.toTexture() == null));
Engine.printLine("missing " + (Engine.loadImage("missing.png") == null) + " " + (Engine.loadImage("not-a-picture.png") == null));
bare.destructor();
picture.destructor();
picture.destructor();
Engine.printLine("destroyed " + picture.getPixel(2, 0));
"""

PIXEL_OUTPUT = [
    "size 40x30",
    "rgb24 3351057 3351057 3351057",
    "bgr24 bmp 1122867 1122867",
    "components 2948864 12",
    "rgba -16777216 -13426159 -13426159 197121",
    "palette 7 200 255",
    "rgb555 31744 992 31",
    "outside 0 0 0 0 0",
    "wrapped 3351057",
    "bare 0 0 true",
    "missing true true",
    "destroyed 0",
]

NO_WINDOW_SCRIPT = """
object font = Engine.loadFont("%(font)s", 20);
object image = Engine.loadImage("picture.png");
Engine.printLine("image " + (image != null) + " texture " + (Engine.loadTexture("picture.png") == null));
Engine.printLine("toTexture " + (image.toTexture() == null));
Engine.renderText(font, "no window", 255, 255, 255, 0, 0);
Engine.renderText(font, "no window", 255, 255, 255, 0, 0);
Engine.printLine("missing texture " + (Engine.loadTexture("missing.png") == null));
Engine.printLine("missing font " + (Engine.loadFont("missing.ttf", 20) == null) + " " + (Engine.loadFont("picture.png", 20) == null));
Engine.renderText(null, "x", 1, 2, 3, 0, 0);
Engine.renderText(image, "x", 1, 2, 3, 0, 0);
Engine.renderText(new Engine.Font(), "x", 1, 2, 3, 0, 0);
Engine.renderTexture(image, 0, 0, 10, 10);
Engine.renderTexture(null, 0, 0, 10, 10);
Engine.printLine("done");
"""

SCREEN_SCRIPT = CHECKPOINT + """
object quad, picture, image, first, second, font, small, rounded;
Engine.createWindow("media", 1024, 768);
checkpoint("window");
quad = Engine.loadTexture("quad.png");
picture = Engine.loadTexture("picture.png");
image = Engine.loadImage("picture.png");
first = image.toTexture();
second = image.toTexture();
image = null;
font = Engine.loadFont("%(font)s", 40);
small = Engine.loadFont("%(font)s", 12);
rounded = Engine.loadFont("%(font)s", 12.9);
Engine.printLine("sizes " + picture.width + "x" + picture.height + " " + first.width + "x" + first.height + " " + quad.width + "x" + quad.height);
Engine.clearScreen();
Engine.renderTexture(quad, 10.9, -0.5, 64, 32);
Engine.renderTexture(picture, 200, 100, picture.width, picture.height);
Engine.renderTexture(first, 300, 100, 40, 30);
Engine.renderTexture(second, 350, 100, 40, 30);
Engine.renderTexture(font, 400, 100, 40, 30);
Engine.renderTexture(null, 450, 100, 40, 30);
Engine.renderTexture(new Engine.Texture(), 500, 100, 40, 30);
Engine.renderText(font, "Hi", 255.9, 256, -1, 10.7, 300.7);
Engine.renderText(font, "AB\\0CD", 255, 255, 255, 500, 300);
Engine.renderText(font, "AB", 255, 255, 255, 500, 400);
Engine.renderText(font, "ABCD", 255, 255, 255, 500, 500);
Engine.renderText(small, "Hg", 255, 255, 255, 10, 500);
Engine.renderText(rounded, "Hg", 255, 255, 255, 10, 550);
Engine.renderText(picture, "x", 255, 255, 255, 10, 600);
Engine.renderText(font, "caf" + Number.numberToByte(195) + Number.numberToByte(169), 255, 255, 255, 600, 100);
Engine.renderText(font, "caf" + Number.numberToByte(233), 255, 255, 255, 600, 200);
Engine.renderText(font, "caf" + Number.numberToByte(195) + "!", 255, 255, 255, 600, 300);
Engine.renderText(font, "caf" + Number.numberToByte(195) + Number.numberToByte(33), 255, 255, 255, 600, 400);
Engine.renderText(font, "", 255, 255, 255, 600, 650);
Engine.renderText(font, "\0after", 255, 255, 255, 600, 650);
Engine.updateScreen();
checkpoint("drawn");
"""

LEAK_SCRIPT = """
number i = 0;
object texture, image, copy, font;
Engine.createWindow("leaks", 640, 480);
for (i = 0; i < 1000; i++) {
    texture = Engine.loadTexture("picture.png");
    image = Engine.loadImage("picture.png");
    copy = image.toTexture();
    font = Engine.loadFont("%(font)s", 10 + i %% 20);
    Engine.renderTexture(texture, 0, 0, 40, 30);
    Engine.renderText(font, "x", 255, 255, 255, 0, 40);
}
Engine.updateScreen();
copy.destructor();
Engine.printLine("loaded " + i);
"""


class PixelValueTest(unittest.TestCase):
    """Pictures in memory need no window, so these run on SDL's dummy video driver."""

    def setUp(self):
        require_engine(self)

    def run_script(self, script):
        run = Run(script, fixtures())
        self.addCleanup(run.cleanup)
        run.run()
        self.assertEqual(run.handle_problems(), [])
        return run

    def test_pixel_values_in_every_pixel_size(self):
        run = self.run_script(PIXEL_SCRIPT)
        self.assertEqual(run.lines(), PIXEL_OUTPUT)
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))

    def test_without_a_window_textures_and_text_fail_with_one_error_line_each(self):
        run = self.run_script(NO_WINDOW_SCRIPT % {"font": FONT})
        lines = run.lines()
        errors = [line for line in lines if line.startswith("[SDL] Error: ")]
        self.assertEqual([line for line in lines if line not in errors],
                         ["image true texture true", "toTexture true", "missing texture true",
                          "missing font true true", "done"])
        # one line each: loadTexture without renderer, the two renderText calls, the missing file
        self.assertEqual(len(errors), 4, lines)
        self.assertEqual(lines[0], errors[0])
        self.assertEqual(lines[5], errors[3])
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))


class DrawingTest(DisplayTestCase):
    def test_textures_and_text_on_screen(self):
        run = self.start(SCREEN_SCRIPT % {"font": FONT}, fixtures())
        self.settle(run, "media")
        shot = self.look(run, "drawn")
        run.finish()
        self.assertEqual(run.lines(), ["sizes 40x30 40x30 2x2"])
        self.assertEqual(run.handle_problems(), [])
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))

        with self.subTest("a 2 x 2 texture stretched to 64 x 32 at (10, 0)"):
            for row in range(2):
                for column in range(2):
                    self.assertEqual(shot.colours(10 + 32 * column, 16 * row, 32, 16), {QUAD_COLOURS[row][column]})
            self.assertEqual(shot.pixel(9, 0), (0, 0, 0))
            self.assertEqual(shot.pixel(74, 0), (0, 0, 0))
        with self.subTest("natural size: the picture's own pixels"):
            self.assertEqual(shot.region(200, 100, 40, 30), PICTURE)
        with self.subTest("two textures from one image outlive it"):
            self.assertEqual(shot.region(300, 100, 40, 30), PICTURE)
            self.assertEqual(shot.region(350, 100, 40, 30), PICTURE)
        with self.subTest("anything but a texture draws nothing"):
            self.assertEqual(shot.colours(400, 100, 140, 30), {(0, 0, 0)})

        with self.subTest("text is opaque, solid, in the converted colour, at the truncated position"):
            magenta = (255, 0, 255)
            left, top, right, bottom = shot.bounding_box(magenta)
            self.assertGreaterEqual((left, top), (10, 300))
            self.assertLess((right, bottom), (120, 360))
            self.assertEqual(shot.colours(0, 290, 200, 80), {(0, 0, 0), magenta})
        with self.subTest("text ends at a NUL byte"):
            self.assertEqual(shot.region(500, 300, 200, 60), shot.region(500, 400, 200, 60))
            self.assertNotEqual(shot.region(500, 300, 200, 60), shot.region(500, 500, 200, 60))
        with self.subTest("a point size of 12.9 opens the font at 12"):
            self.assertEqual(shot.region(10, 500, 60, 40), shot.region(10, 550, 60, 40))
            self.assertIn((255, 255, 255), shot.colours(10, 500, 60, 40))
        with self.subTest("UTF-8 text is drawn as UTF-8: c-a-f-e acute in two bytes looks like its Latin-1 byte"):
            self.assertEqual(shot.region(600, 100, 400, 60), shot.region(600, 200, 400, 60))
            self.assertIn((255, 255, 255), shot.colours(600, 100, 400, 60))
        with self.subTest("bytes that are not UTF-8 are drawn one Latin-1 character each"):
            self.assertEqual(shot.region(600, 300, 400, 60), shot.region(600, 400, 400, 60))
            self.assertNotEqual(shot.region(600, 300, 400, 60), shot.region(600, 100, 400, 60))
        with self.subTest("empty text draws nothing and prints nothing (checked with the output above)"):
            self.assertEqual(shot.colours(600, 650, 400, 60), {(0, 0, 0)})
        with self.subTest("a texture given as the font draws nothing"):
            self.assertEqual(shot.colours(0, 600, 200, 60), {(0, 0, 0)})

    def test_thousand_textures_images_and_fonts_loaded_and_dropped(self):
        """Every handle is released exactly once, before the library that owns it shuts down."""
        run = self.start(LEAK_SCRIPT % {"font": FONT}, fixtures()).finish()
        self.assertEqual(run.lines(), ["loaded 1000"])
        self.assertEqual(run.process.returncode, 0, run.stderr.decode("latin-1")[-3000:])
        self.assertEqual(run.handle_problems(), [])
        made = run.handles_made()
        # per turn: the loaded texture's and the image's surfaces and the text's; three textures
        self.assertEqual((made["surfaces"], made["textures"], made["fonts"]), (3000, 3000, 1000))


if __name__ == "__main__":
    unittest.main()
