"""The bundled demo game (examples/demo) played on a real X display: xdotool clicks Start,
walks the player onto the first gem, shoots, pauses and quits with Escape; screenshots show
the expected scenes and the high-score file holds the run's score afterwards.

The game has no test hooks, so the test waits for scenes by polling screenshots for a few
known pixels (with the shared hang guard as the only deadline) instead of sleeping.
"""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from media_support import ENGINE, HANG_GUARD_SECONDS, Display, png_rgb, require_engine

DEMO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo"))

# The settings every run starts from, whatever the player made of the demo's own settings.ini:
# the game's size is the test screen's, so screenshots show the game's own pixels.
SETTINGS = """[video]
width = 1024
height = 768
title = Gem Drift
font = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[audio]
music = on
sound = on
channels = 8
[game]
player_name = player
scores = highscores.ini
lives = 3
player_speed = 220
drone_speed = 80
spark_speed = 520
"""

# Screen layout of a 1024 x 768 game: the 24 x 18 map of 32-pixel tiles sits at (128, 132),
# below the 72-pixel status bar.
FIELD_X, FIELD_Y, TILE = 128, 132, 32
BACKGROUND = (8, 10, 20)
STATUS_BAR = (20, 24, 48)
ACCENT = (255, 196, 0)
FLOOR = (16, 18, 30)
BRICK = (96, 104, 128)          # wall.png at (3, 3)
BANNER_CORNER = (30, 20, 70)    # banner.bmp at (1, 1)
BUTTON = (40, 60, 120)


def tile_centre(column, row):
    return FIELD_X + column * TILE + TILE // 2, FIELD_Y + row * TILE + TILE // 2


TITLE_SCENE = [((257, 135), BANNER_CORNER), ((360, 430), BUTTON), ((10, 10), BACKGROUND)]
PLAY_SCENE = [((512, 70), ACCENT), ((10, 60), STATUS_BAR), ((FIELD_X + 3, FIELD_Y + 3), BRICK),
              (tile_centre(2, 3), FLOOR), ((10, 10), STATUS_BAR)]
GEM_TAKEN = [(tile_centre(3, 1), FLOOR), (tile_centre(1, 1), FLOOR)]   # first gem and start tile
NO_BANNER = [((10, 400), BACKGROUND)]
PAUSED = [((10, 400), STATUS_BAR)]


class DemoGame:
    """The demo copied into a scratch folder and started there, so its files stay untouched."""

    def __init__(self, display, arguments, files=None, remove=()):
        self.display = display
        self.dir = tempfile.mkdtemp(prefix="orvo-demo-")
        shutil.copytree(DEMO, self.dir, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("highscores.ini", "make-assets.py", "settings.ini"))
        for name, content in dict({"settings.ini": SETTINGS}, **(files or {})).items():
            with open(os.path.join(self.dir, name), "wb" if isinstance(content, bytes) else "w") as f:
                f.write(content)
        for name in remove:
            os.remove(os.path.join(self.dir, name))
        environment = dict(os.environ, SDL_AUDIODRIVER="dummy", **display.env)
        # Under the sanitizer build the display preloads a library ahead of ASan's runtime, and
        # the report of suppressions used would otherwise land on stderr.
        environment["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")
        if "LSAN_OPTIONS" in environment:
            environment["LSAN_OPTIONS"] += ":print_suppressions=0"
        self.stdout = open(os.path.join(self.dir, "stdout.txt"), "w+b")
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w+b")
        self.process = subprocess.Popen(["./OrvoEngine", *arguments], executable=ENGINE, cwd=self.dir,
                                        env=environment, stdin=subprocess.DEVNULL, stdout=self.stdout,
                                        stderr=self.stderr)

    def wait_for(self, scene):
        """The first screenshot showing every (point, colour) of scene, or None if the game ended
        or the hang guard ran out first."""
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            picture = self.display.screenshot()
            if all(picture.pixel(*point) == colour for point, colour in scene):
                return picture
            time.sleep(0.05)
        return None

    def close_window(self, title):
        """Presses Return in the window of exactly this title (xdotool's search misses some
        titles, xwininfo lists them all); False if it never appeared."""
        pattern = re.compile(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) + '"', re.M)
        environment = dict(os.environ, **self.display.env)
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=environment, capture_output=True,
                                  text=True).stdout
            match = pattern.search(tree)
            if match:
                self.display.xdotool("windowactivate", "--sync", match.group(1), "key", "Return")
                return True
            time.sleep(0.1)
        return False

    def finish(self):
        try:
            self.process.wait(timeout=HANG_GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.stdout.seek(0)
        self.stderr.seek(0)
        return self.stdout.read().decode("latin-1"), self.stderr.read().decode("latin-1")

    def read(self, name):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def cleanup(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stdout.close()
        self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_engine(cls)
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, *arguments, files=None, remove=()):
        game = DemoGame(self.display, arguments, files, remove)
        self.addCleanup(game.cleanup)
        return game

    def focus(self):
        """A right click on an empty spot: it gives the game the keyboard focus, and openbox
        keeps the first click on a window for itself. The game ignores right clicks."""
        self.display.xdotool("mousemove", "100", "100")
        self.display.xdotool("click", "3")

    def expect_scene(self, game, scene, what):
        picture = game.wait_for(scene)
        if picture is None:
            output, errors = game.finish()
            self.fail(f"never saw {what}\nstdout:\n{output}\nstderr:\n{errors}")
        return picture

    def test_play_a_round_and_quit_with_escape(self):
        game = self.start("--seed", "7")
        self.expect_scene(game, TITLE_SCENE, "the title screen")

        self.focus()
        self.display.xdotool("mousemove", "380", "440")
        self.display.xdotool("click", "1")
        self.expect_scene(game, PLAY_SCENE, "the first level")

        self.display.xdotool("keydown", "Right")
        self.expect_scene(game, GEM_TAKEN, "the player walking over the first gem")
        self.display.xdotool("keyup", "Right")
        # A shot towards the left wall next to the player hits nothing that scores.
        self.display.xdotool("mousemove", "20", "180")
        self.display.xdotool("click", "1")

        self.expect_scene(game, NO_BANNER, "the get-ready banner going away")
        self.display.xdotool("key", "p")
        self.expect_scene(game, PAUSED, "the pause banner")
        self.display.xdotool("key", "p")
        self.expect_scene(game, NO_BANNER, "the game going on after the pause")

        self.display.xdotool("key", "Escape")
        output, errors = game.finish()
        self.assertEqual((game.process.returncode, errors), (0, ""))
        lines = output.splitlines()
        self.assertIn("level 1: 14 gems, 3 drones", lines)
        self.assertIn("high score 100 by player saved at rank 1", lines)
        self.assertEqual(lines[-1], "Gem Drift: bye")
        self.assertEqual(game.read("highscores.ini"),
                         "; Gem Drift high scores, written by the game\n[1]\nname = player\nscore = 100\n")

    def test_closing_the_window_quits_and_bad_settings_are_reported(self):
        settings = ("[video]\nwidth = 1024\nheight = 768\n"
                    "[game]\nlives = lots\nplayer_speed = 99999\nscores = table.ini\n"
                    "[audio]\nmusic = maybe\n")
        game = self.start("--settings", "bad.ini", files={"bad.ini": settings})
        self.expect_scene(game, TITLE_SCENE, "the title screen")
        self.focus()
        self.display.xdotool("key", "alt+F4")
        output, errors = game.finish()
        self.assertEqual((game.process.returncode, errors), (0, ""))
        self.assertEqual(output.splitlines(), [
            "[settings] bad.ini: game.player_speed = '99999' is outside 20 to 2000, using 220",
            "[settings] bad.ini: game.lives = 'lots' is not a number, using 3",
            "[settings] bad.ini: audio.music = 'maybe' is not on or off, using on",
            "Gem Drift: 1024 x 768, Escape quits",
            "Gem Drift: bye",
        ])
        self.assertIsNone(game.read("table.ini"), "quitting on the title screen records no score")

    def test_broken_game_files_are_reported_and_end_the_game(self):
        no_start = png_rgb([[(128, 128, 128)] * 3, [(128, 128, 128), (255, 255, 0), (128, 128, 128)],
                            [(128, 128, 128)] * 3])
        cases = [
            ("a missing picture", {}, ["assets/wall.png"], [],
             [re.compile(r"\[SDL\] Error: .+"), '[game] Missing pictures: [ "assets/wall.png" ]']),
            ("a level without a player start", {"assets/level1.png": no_start}, [], ["key", "Return"],
             ["Gem Drift: 1024 x 768, Escape quits",
              "[game] Level 1: assets/level1.png has no player start (a green pixel)", "Gem Drift: bye"]),
        ]
        for what, files, remove, keys, expected in cases:
            with self.subTest(what):
                game = self.start(files=files, remove=remove)
                if keys:
                    self.expect_scene(game, TITLE_SCENE, "the title screen")
                    self.focus()
                    self.display.xdotool(*keys)
                self.assertTrue(game.close_window("Gem Drift - error"), "the error box never appeared")
                output, errors = game.finish()
                self.assertEqual((game.process.returncode, errors), (0, ""))
                lines = output.splitlines()
                self.assertEqual(len(lines), len(expected), lines)
                for line, wanted in zip(lines, expected):
                    if isinstance(wanted, str):
                        self.assertEqual(line, wanted)
                    else:
                        self.assertRegex(line, wanted)

    def test_high_score_table_keeps_the_best_five_in_order(self):
        # A hand-edited table: ranks out of order, a score that is no number, a sixth rank.
        table = ("[2]\nname = bob\nscore = 300\n[1]\nname = ann\nscore = 900\n"
                 "[3]\nname = cy\nscore = lots\n[4]\nname = dan\nscore = 100\n"
                 "[5]\nname = eve\nscore = 200\n[6]\nname = fay\nscore = 50\n")
        script = """uses "math";
uses "scripts/common.fe", "scripts/scores.fe";
object table = new HighScores("scores.ini");
Engine.printLine("ranks " + table.insert(cleanName("new one!", "x"), 500) + " " + table.insert("zed", 150) + " " + table.insert("low", 10));
Engine.printLine("saved " + table.save());
"""
        game = self.start(files={"Main.fe": script, "scores.ini": table})
        output, errors = game.finish()
        self.assertEqual((output, errors), ("ranks 2 5 0\nsaved true\n", ""))
        self.assertEqual(game.read("scores.ini"),
                         "; Gem Drift high scores, written by the game\n"
                         "[1]\nname = ann\nscore = 900\n[2]\nname = newone\nscore = 500\n"
                         "[3]\nname = bob\nscore = 300\n[4]\nname = eve\nscore = 200\n"
                         "[5]\nname = zed\nscore = 150\n")

    def test_keys_held_when_name_entry_begins_are_not_typed(self):
        # Events as the engine delivers them: W and A held through the end of the game and the
        # Return that leaves the game-over screen all repeat while held; then "a" and "n" are typed.
        script = """uses "math";
uses "scripts/common.fe", "scripts/settings.fe", "scripts/scores.fe", "scripts/media.fe";
uses "scripts/level.fe", "scripts/actors.fe", "scripts/game.fe";
function key(object game, number type, number code) {
    object event = new Engine.KeyboardEvent();
    event.type = type;
    event.key = code;
    game.handleEvent(event);
}
array presses = [[1, Keys.W], [1, Keys.A], [0, -1], [1, Keys.W], [1, Keys.A], [1, Engine.KEY_RETURN],
                 [1, Keys.W], [1, Keys.A], [1, Engine.KEY_RETURN], [2, Keys.W], [2, Keys.A], [2, Engine.KEY_RETURN],
                 [1, Keys.A], [2, Keys.A], [1, 110], [2, 110], [1, Engine.KEY_RETURN]];
object game = new Game(new Settings("settings.ini"), 1);
number i;
for (i = 0; i < Array.size(presses); i++) {
    if (presses[i][0] == 0) {
        game.score = 500;
        game.finish("gameOver");
    } else {
        key(game, (presses[i][0] == 1 ? Engine.EVENT_KEYDOWN : Engine.EVENT_KEYUP), presses[i][1]);
    }
}
Engine.printLine("state " + game.state);
"""
        game = self.start(files={"Main.fe": script})
        output, errors = game.finish()
        self.assertEqual((output, errors), ("game over, score 500\nhigh score 500 by an saved at rank 1\n"
                                            "state title\n", ""))

    def test_bad_command_lines_print_the_usage(self):
        usage = "usage: OrvoEngine [--seed N] [--level N] [--settings FILE] [--help]"
        cases = [
            (["--help"], [usage]),
            (["--level"], ["unknown or incomplete option: --level", usage]),
            (["--seed", "soon"], ["unknown or incomplete option: --seed", "unknown or incomplete option: soon", usage]),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                game = self.start(*arguments)
                output, errors = game.finish()
                self.assertEqual((game.process.returncode, errors), (0, ""))
                self.assertEqual(output.splitlines(), expected)


if __name__ == "__main__":
    unittest.main()
