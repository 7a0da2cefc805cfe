"""The bundled demo game (examples/demo) played on a real X display: xdotool clicks Start,
walks the player onto the first gem, shoots, pauses and quits with Escape; screenshots show
the expected scenes and the high-score file holds the run's score afterwards.

The game has no test hooks, so the test waits for scenes by polling screenshots for a few
known pixels (with the shared hang guard as the only deadline) instead of sleeping.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from media_support import ENGINE, HANG_GUARD_SECONDS, Display, require_engine

DEMO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo"))

# Screen layout for a 1024 x 768 desktop, as settings.ini describes it: the 24 x 18 map of
# 32-pixel tiles sits at (128, 132), below the 72-pixel status bar.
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

    def __init__(self, display, arguments, files=None):
        self.display = display
        self.dir = tempfile.mkdtemp(prefix="orvo-demo-")
        shutil.copytree(DEMO, self.dir, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("highscores.ini", "make-assets.py"))
        for name, text in (files or {}).items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        environment = dict(os.environ, SDL_AUDIODRIVER="dummy", **display.env)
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

    def start(self, *arguments, files=None):
        game = DemoGame(self.display, arguments, files)
        self.addCleanup(game.cleanup)
        return game

    def expect_scene(self, game, scene, what):
        picture = game.wait_for(scene)
        if picture is None:
            output, errors = game.finish()
            self.fail(f"never saw {what}\nstdout:\n{output}\nstderr:\n{errors}")
        return picture

    def test_play_a_round_and_quit_with_escape(self):
        game = self.start("--seed", "7")
        self.expect_scene(game, TITLE_SCENE, "the title screen")

        # openbox takes the first click on a window for itself; the game ignores right clicks
        self.display.xdotool("mousemove", "100", "100")
        self.display.xdotool("click", "3")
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
