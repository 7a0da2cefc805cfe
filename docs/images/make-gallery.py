#!/usr/bin/env python3
"""Makes the pictures of docs/drawing-gallery.md: runs the engine on a script that draws each
feature of the "graphics" module in a tile of its own, on Xvfb, and cuts the screenshot into
one PNG per tile. Usage: python3 docs/images/make-gallery.py [BUILD_DIR]   (default: build)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "engine"))
from media_support import FONT, Display  # noqa: E402

TILE_WIDTH, TILE_HEIGHT, COLUMNS = 240, 170, 4
# (picture name, ferite statements drawing the feature with its tile's top-left at ox, oy)
TILES = [
    ("sheet-cell", "Engine.renderTexture(sheet, ox + 10, oy + 30, 192, 32);\n"
                   "Graphics.renderRectangleOutline(ox + 10 + 64, oy + 30, 32, 32, 255, 255, 0, 255);\n"
                   "Graphics.renderTextureRegion(sheet, 64, 0, 32, 32, ox + 70, oy + 80, 64, 64);"),
    ("rotated", "for (i = 0; i < 6; i++)\n"
                "    Graphics.renderTextureRotated(sheet, 0, 0, 32, 32, ox + 10 + i * 36, oy + 60, 32, 32, i * 30, Graphics.FLIP_NONE);"),
    ("rotated-about-a-point", "for (i = 0; i < 8; i++)\n"
                              "    Graphics.renderTextureRotated(sheet, 0, 0, 32, 32, ox + 104, oy + 34, 32, 32, i * 45, 16, 56, Graphics.FLIP_NONE);\n"
                              "Graphics.renderPoint(ox + 120, oy + 90, 255, 255, 0, 255);"),
    ("flipped", "Graphics.renderTextureRotated(sheet, 0, 0, 32, 32, ox + 20, oy + 50, 48, 48, 30, Graphics.FLIP_NONE);\n"
                "Graphics.renderTextureRotated(sheet, 0, 0, 32, 32, ox + 90, oy + 50, 48, 48, 30, Graphics.FLIP_HORIZONTAL);\n"
                "Graphics.renderTextureRotated(sheet, 0, 0, 32, 32, ox + 160, oy + 50, 48, 48, 30, Graphics.FLIP_VERTICAL);"),
    ("texture-alpha", "Engine.renderRectangle(ox + 20, oy + 60, 200, 40, 200, 60, 40);\n"
                      "for (i = 0; i < 4; i++) {\n"
                      "    Graphics.setTextureAlpha(sheet, 255 - i * 70);\n"
                      "    Graphics.renderTextureRegion(sheet, 32, 0, 32, 32, ox + 20 + i * 52, oy + 50, 56, 56);\n"
                      "}\n"
                      "Graphics.setTextureAlpha(sheet, 255);"),
    ("tint", "for (i = 0; i < 4; i++) {\n"
             "    Graphics.setTextureColor(sheet, 255 - i * 40, 100 + i * 50, 80 + i * 40);\n"
             "    Graphics.renderTextureRegion(sheet, 96, 0, 32, 32, ox + 20 + i * 52, oy + 50, 48, 48);\n"
             "}\n"
             "Graphics.setTextureColor(sheet, 255, 255, 255);"),
    ("translucent-rectangles", "Engine.renderRectangle(ox + 30, oy + 40, 80, 80, 40, 90, 220);\n"
                               "Graphics.renderRectangle(ox + 70, oy + 70, 120, 70, 255, 200, 40, 150);\n"
                               "Graphics.renderRectangle(ox + 140, oy + 30, 70, 70, 255, 255, 255, 60);"),
    ("outlines-lines-points", "Graphics.renderRectangleOutline(ox + 20, oy + 40, 90, 60, 120, 220, 255, 255);\n"
                              "for (i = 0; i < 10; i++)\n"
                              "    Graphics.renderLine(ox + 130, oy + 40 + i * 10, ox + 220, oy + 130 - i * 8, 255, 160 + i * 9, 80, 255);\n"
                              "for (i = 0; i < 30; i++)\n"
                              "    Graphics.renderPoint(ox + 20 + (i * 37) % 90, oy + 110 + (i * 13) % 40, 255, 255, 255, 255);"),
    ("measured-text", "Graphics.renderRectangleOutline(ox + (240 - Graphics.textWidth(font, \"Centred\")) / 2 - 1, oy + 60 - 1,\n"
                      "    Graphics.textWidth(font, \"Centred\") + 2, Graphics.textHeight(font, \"Centred\") + 2, 255, 255, 0, 255);\n"
                      "Engine.renderText(font, \"Centred\", 255, 255, 255, ox + (240 - Graphics.textWidth(font, \"Centred\")) / 2, oy + 60);"),
    ("clip-reset", "Engine.setClipRectangle(ox + 20, oy + 40, 100, 60);\n"
                   "Engine.renderRectangle(ox, oy + 30, 240, 120, 60, 160, 90);\n"
                   "Graphics.resetClipRectangle();\n"
                   "Graphics.renderRectangleOutline(ox + 10, oy + 120, 220, 30, 255, 255, 255, 255);"),
    ("screen-size", "Engine.renderText(label, \"\" + Graphics.screenWidth() + \" x \" + Graphics.screenHeight(), 255, 255, 255, ox + 60, oy + 70);"),
    ("camera", "Graphics.pushTransform();\n"
               "Graphics.translate(ox + 120, oy + 95);\n"
               "Graphics.rotate(20);\n"
               "Graphics.scale(1.5, 1.5);\n"
               "for (i = 0; i < 9; i++)\n"
               "    Graphics.renderTextureRegion(sheet, 32 + (i % 3) * 32, 0, 32, 32, (i % 3) * 20 - 30, (i / 3) * 20 - 30, 18, 18);\n"
               "Graphics.renderRectangleOutline(-32, -32, 62, 62, 255, 255, 0, 255);\n"
               "Graphics.popTransform();"),
    ("push-and-pop", "Graphics.pushTransform();\n"
                     "Graphics.translate(ox + 120, oy + 95);\n"
                     "Graphics.renderCircle(0, 0, 12, 255, 200, 40, 255);\n"
                     "for (i = 0; i < 3; i++) {\n"
                     "    Graphics.pushTransform();\n"
                     "    Graphics.rotate(i * 120 + 15);\n"
                     "    Graphics.translate(50, 0);\n"
                     "    Graphics.renderCircle(0, 0, 7, 80, 160, 255, 255);\n"
                     "    Graphics.rotate(i * 40);\n"
                     "    Graphics.renderCircle(18, 0, 3, 220, 220, 220, 255);\n"
                     "    Graphics.popTransform();\n"
                     "}\n"
                     "Graphics.popTransform();"),
    ("canvas", "Graphics.setCanvas(canvas);\n"
               "Graphics.clearCanvas(30, 60, 40, 255);\n"
               "for (i = 0; i < 12; i++)\n"
               "    Graphics.renderTextureRegion(sheet, 32 + (i % 3) * 32, 0, 32, 32, (i * 37) % 90, (i * 23) % 50, 12, 12);\n"
               "Graphics.renderRectangleOutline(0, 0, 100, 60, 255, 255, 255, 255);\n"
               "Graphics.resetCanvas();\n"
               "Engine.renderTexture(canvas, ox + 10, oy + 40, 100, 60);\n"
               "Graphics.renderTextureRotated(canvas, 0, 0, 100, 60, ox + 120, oy + 60, 100, 60, -15, Graphics.FLIP_NONE);"),
    ("circles", "Graphics.renderCircle(ox + 60, oy + 95, 45, 60, 130, 230, 255);\n"
                "Graphics.renderCircle(ox + 90, oy + 110, 30, 255, 200, 40, 150);\n"
                "for (i = 1; i < 6; i++)\n"
                "    Graphics.renderCircleOutline(ox + 175, oy + 95, i * 10, 255, 255, 255, 255);"),
    ("polygons", "Graphics.renderPolygon([ox + 60, oy + 35, ox + 75, oy + 80, ox + 120, oy + 80, ox + 85, oy + 105, ox + 100, oy + 150,\n"
                 "    ox + 60, oy + 122, ox + 20, oy + 150, ox + 35, oy + 105, ox + 0 + 2, oy + 80, ox + 45, oy + 80], 255, 210, 60, 255);\n"
                 "Graphics.renderPolygonOutline([ox + 140, oy + 50, ox + 220, oy + 60, ox + 200, oy + 140, ox + 170, oy + 90, ox + 150, oy + 140],\n"
                 "    120, 220, 255, 255);"),
    ("thick-lines", "for (i = 0; i < 8; i++)\n"
                    "    Graphics.renderThickLine(ox + 20 + i * 26, oy + 140, ox + 60 + i * 22, oy + 40, i + 1, 255, 120 + i * 16, 60, 255);"),
    ("additive-blend", "Graphics.setBlendMode(Graphics.BLEND_ADD);\n"
                       "Graphics.renderCircle(ox + 100, oy + 80, 40, 255, 0, 0, 255);\n"
                       "Graphics.renderCircle(ox + 140, oy + 80, 40, 0, 255, 0, 255);\n"
                       "Graphics.renderCircle(ox + 120, oy + 115, 40, 0, 0, 255, 255);\n"
                       "Graphics.setBlendMode(Graphics.BLEND_ALPHA);"),
    ("multiply-blend", "for (i = 0; i < 6; i++)\n"
                       "    Engine.renderRectangle(ox + 10 + i * 37, oy + 40, 37, 120, 255 - i * 30, 120 + i * 25, 60 + i * 30);\n"
                       "Graphics.setBlendMode(Graphics.BLEND_MULTIPLY);\n"
                       "Graphics.renderCircle(ox + 120, oy + 100, 50, 90, 90, 140, 255);\n"
                       "Graphics.setBlendMode(Graphics.BLEND_ALPHA);"),
    ("tint-in-one-call", "for (i = 0; i < 4; i++)\n"
                         "    Graphics.renderTextureRegion(sheet, 96, 0, 32, 32, ox + 20 + i * 52, oy + 60, 48, 48, 255 - i * 40, 100 + i * 50, 80 + i * 40, 255 - i * 60);"),
    ("smooth-and-sharp", "Graphics.renderTextureRegion(sheet, 32, 0, 32, 32, ox + 15, oy + 35, 100, 100);\n"
                         "Graphics.setTextureFilter(sheet, Graphics.FILTER_SMOOTH);\n"
                         "Graphics.renderTextureRegion(sheet, 32, 0, 32, 32, ox + 125, oy + 35, 100, 100);\n"
                         "Graphics.setTextureFilter(sheet, Graphics.FILTER_NEAREST);"),
    ("anti-aliased-text", "Engine.renderText(font, \"Solid\", 255, 255, 255, ox + 20, oy + 40);\n"
                          "Graphics.renderText(font, \"Smooth\", 255, 255, 255, 255, ox + 20, oy + 95);"),
    ("faded-text", "Engine.renderRectangle(ox + 10, oy + 40, 220, 100, 200, 60, 40);\n"
                   "for (i = 0; i < 4; i++)\n"
                   "    Graphics.renderText(builtIn, \"Fade \" + (255 - i * 70), 255, 255, 255, 255 - i * 70, ox + 20, oy + 42 + i * 24);"),
    ("wrapped-text", "Graphics.renderRectangleOutline(ox + 18, oy + 32, 204, 130, 255, 255, 0, 255);\n"
                     "Graphics.renderTextWrapped(builtIn, \"Text wrapped to a width of 200 pixels, at spaces, without a word cut in two.\",\n"
                     "    255, 255, 255, 255, ox + 20, oy + 34, 200);"),
    ("default-font", "Graphics.renderText(builtInLarge, \"Built in\", 255, 255, 255, 255, ox + 20, oy + 40);\n"
                     "Graphics.renderText(builtIn, \"Graphics.defaultFont(size)\", 170, 220, 255, 255, ox + 20, oy + 100);"),
    ("text-texture", "for (i = 0; i < 4; i++) {\n"
                     "    Graphics.setTextureColor(score, 255 - i * 50, 120 + i * 45, 90 + i * 50);\n"
                     "    Engine.renderTexture(score, ox + 20 + i * 12, oy + 35 + i * 30, score.width, score.height);\n"
                     "}\n"
                     "Graphics.setTextureColor(score, 255, 255, 255);"),
]
# Tiles on one screen: four rows of four.
PAGE = 16

SCRIPT = """
uses "graphics";
object sheet, font, label, canvas, builtIn, builtInLarge, score;
number i, ox, oy;
Engine.createWindow("gallery", 1024, 768);
canvas = Graphics.createCanvas(100, 60);
sheet = Engine.loadTexture("sprites.png");
font = Engine.loadFont("font.ttf", 36);
label = Engine.loadFont("font.ttf", 16);
builtIn = Graphics.defaultFont(18);
builtInLarge = Graphics.defaultFont(40);
score = Graphics.textTexture(builtIn, "Score 12,345", 255, 255, 255);
Engine.renderRectangle(0, 0, 0, 0, 24, 26, 34);
for (i = 0; i < 2; i++) {
    Engine.clearScreen();
%(tiles)s
    Engine.updateScreen();
    Engine.delay(1500);
}
Engine.writeToFile("drawn", "");
Engine.delay(3000);
"""


def tile_code(index, name, code):
    ox, oy = (index % COLUMNS) * TILE_WIDTH, (index // COLUMNS) * TILE_HEIGHT
    caption = name.replace("-", " ")
    return (f"    ox = {ox}; oy = {oy};\n"
            f"    Engine.renderText(label, \"{caption}\", 170, 180, 200, ox + 8, oy + 6);\n"
            + "".join("    " + line + "\n" for line in code.splitlines()))


def draw_page(build, work, display, tiles):
    """Draws up to PAGE tiles on one screen and cuts the screenshot into their pictures."""
    with open(os.path.join(work, "Main.fe"), "w") as f:
        f.write(SCRIPT % {"tiles": "".join(tile_code(index, name, code) for index, (name, code) in enumerate(tiles))})
    drawn = os.path.join(work, "drawn")
    if os.path.exists(drawn):
        os.remove(drawn)
    env = dict(os.environ, **display.env, SDL_AUDIODRIVER="dummy")
    program = subprocess.Popen([os.path.join(build, "OrvoEngine")], cwd=work, env=env)
    while not os.path.exists(drawn):
        if program.poll() is not None:
            raise RuntimeError("the gallery script ended early")
        time.sleep(0.05)
    screen = os.path.join(work, "screen.png")
    subprocess.run(["import", "-window", "root", screen], env=env, check=True)
    program.wait()
    for index, (name, _) in enumerate(tiles):
        x, y = (index % COLUMNS) * TILE_WIDTH, (index // COLUMNS) * TILE_HEIGHT
        subprocess.run(["convert", screen, "-crop", f"{TILE_WIDTH}x{TILE_HEIGHT}+{x}+{y}", "+repage",
                        "-strip", os.path.join(HERE, name + ".png")], check=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
    work = tempfile.mkdtemp(prefix="gallery-")
    display = Display()
    try:
        shutil.copyfile(FONT, os.path.join(work, "font.ttf"))
        shutil.copyfile(os.path.join(TOP, "examples", "rock-sweep", "assets", "sprites.png"),
                        os.path.join(work, "sprites.png"))
        for first in range(0, len(TILES), PAGE):
            draw_page(build, work, display, TILES[first:first + PAGE])
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
