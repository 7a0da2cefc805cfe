"""Every ferite example in README.md and docs/ is checked: each compiles with ferite-check, and
the complete games among them run on a real X display, where a screenshot must show what the
text around them says they show.

Code blocks are fenced with a language: `ferite` blocks are the examples; `sh` and `text`
blocks are commands and output. A file a block `uses` is given to it as an empty file.
"""
import os
import re
import subprocess
import tempfile
import time
import unittest

from media_support import HANG_GUARD_SECONDS, DisplayTestCase

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCUMENTS = ["README.md"] + sorted("docs/" + name for name in os.listdir(os.path.join(TOP, "docs"))
                                   if name.endswith(".md"))
CHECKER = os.environ.get("FERITE_CHECK", "")
# lua and toml: editors' settings for ferite-lsp (docs/tools.md)
LANGUAGES = {"ferite", "sh", "text", "lua", "toml"}

BLACK = (0, 0, 0)


def code_blocks():
    """(document, line of the opening fence, language, code) of every fenced block."""
    blocks = []
    for document in DOCUMENTS:
        with open(os.path.join(TOP, document), encoding="utf-8") as f:
            lines = f.read().split("\n")
        opening = None
        for number, line in enumerate(lines, 1):
            if not line.startswith("```"):
                continue
            if opening is None:
                opening = (number, line[3:].strip())
            else:
                blocks.append((document, opening[0], opening[1], "\n".join(lines[opening[0]:number - 1]) + "\n"))
                opening = None
    return blocks


def ferite_examples():
    return [(document, line, code) for document, line, language, code in code_blocks() if language == "ferite"]


def row_runs(picture, colour, top, bottom):
    """Per screen row from top to bottom: (first x, last x) of that colour, or None."""
    runs = []
    for y in range(top, bottom + 1):
        xs = [x for x in range(picture.width) if picture.pixel(x, y) == colour]
        runs.append((xs[0], xs[-1]) if xs else None)
    return runs


def minimal_game_shows_an_orange_square(picture):
    """README: an orange 50 x 50 square at (100, 100) of a 640 x 480 game, on black; the screen
    of 1024 x 768 shows the game 1.6 times as large."""
    orange = (255, 128, 0)
    box = picture.bounding_box(orange)
    if box is None:
        return "no orange square"
    if any(abs(edge - wanted) > 1 for edge, wanted in zip(box, (160, 160, 239, 239))):
        return f"the orange square covers {box}"
    if picture.colours(0, 0, picture.width, picture.height) != {BLACK, orange}:
        return "colours other than black and orange"
    return None


def bounce_shows_a_yellow_square_on_blue(picture):
    """The primer's game: a dark blue 800 x 600 field with a 40 x 40 yellow square at y = 280,
    scaled by 1.28 to the screen, whatever x the square has reached."""
    blue, yellow = (0, 0, 40), (255, 200, 0)
    if picture.colours(0, 0, picture.width, picture.height) != {blue, yellow}:
        return "colours other than the field's and the square's: %s" % sorted(picture.colours(0, 0, picture.width, picture.height))[:6]
    box = picture.bounding_box(yellow)
    if abs(box[1] - 358) > 1 or abs(box[3] - 409) > 1:
        return f"the square spans rows {box[1]} to {box[3]}"
    # a screenshot may catch rows of two frames, so each row is measured on its own
    widths = {last - first + 1 for first, last in filter(None, row_runs(picture, yellow, box[1], box[3]))}
    if not widths <= {50, 51, 52}:
        return f"the square's rows are {sorted(widths)} pixels wide"
    return None


# The complete programs, by document and the heading above them, with what they show.
COMPLETE_GAMES = {
    ("README.md", "Running your own game"): minimal_game_shows_an_orange_square,
    ("docs/ferite-primer.md", "A complete minimal game"): bounce_shows_a_yellow_square_on_blue,
}


def heading_above(document, line):
    with open(os.path.join(TOP, document), encoding="utf-8") as f:
        lines = f.read().split("\n")[:line - 1]
    heading, in_code = None, False
    for text in lines:
        if text.startswith("```"):
            in_code = not in_code
        elif text.startswith("#") and not in_code:
            heading = text.lstrip("#").strip()
    return heading


class ExamplesCompileTest(unittest.TestCase):
    def test_every_block_names_its_language(self):
        unnamed = [f"{document}:{line} ({language or 'none'})" for document, line, language, _ in code_blocks()
                   if language not in LANGUAGES]
        self.assertEqual(unnamed, [])

    def test_every_ferite_example_compiles(self):
        if not CHECKER or not os.path.exists(CHECKER):
            raise unittest.SkipTest("FERITE_CHECK does not name the checker")
        with tempfile.TemporaryDirectory(prefix="orvo-examples-") as folder:
            scripts = {}
            for document, line, code in ferite_examples():
                name = f"{document.replace('/', '_')}_{line}"
                os.makedirs(os.path.join(folder, name))
                for used in re.findall(r'"([^"]+\.fe)"', "\n".join(re.findall(r"^uses .*$", code, re.M))):
                    path = os.path.join(folder, name, used)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    open(path, "w").close()
                with open(os.path.join(folder, name, "Main.fe"), "w", encoding="utf-8") as f:
                    f.write(code)
                scripts[name + "/Main.fe"] = f"{document}:{line}"
            result = subprocess.run([CHECKER, *scripts], cwd=folder, capture_output=True, text=True,
                                    timeout=HANG_GUARD_SECONDS)
            failures = [scripts.get(line.split(":")[0], "?") + ": " + line for line in result.stdout.splitlines()]
            self.assertEqual((failures, result.returncode), ([], 0))
            self.assertGreater(len(scripts), 20)


class CompleteGamesTest(DisplayTestCase):
    def test_every_complete_game_is_listed(self):
        games = {(document, heading_above(document, line)) for document, line, code in ferite_examples()
                 if "Engine.createWindow(" in code}
        self.assertEqual(games, set(COMPLETE_GAMES))

    def test_complete_games_show_what_the_text_says(self):
        for document, line, code in ferite_examples():
            shows = COMPLETE_GAMES.get((document, heading_above(document, line)))
            if shows is None:
                continue
            with self.subTest(f"{document}:{line}"):
                run = self.start(code)
                problem = "no screenshot"
                deadline = time.monotonic() + HANG_GUARD_SECONDS
                while problem is not None and time.monotonic() < deadline and run.process.poll() is None:
                    problem = shows(self.display.screenshot())
                # SDL turns the terminate signal into the quit event, which both games obey
                run.process.terminate()
                run.finish()
                self.assertIsNone(problem)
                self.assertEqual((run.stdout, run.stderr, run.process.returncode), (b"", b"", 0))


if __name__ == "__main__":
    unittest.main()
