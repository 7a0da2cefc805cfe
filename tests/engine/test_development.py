"""Development mode (ORVO_DEV=1) on a real X display: the window, reload on save of Main.fe and of a
file it uses, the error screen and recovery from it, the frame overlay, the profile a reload
writes, and what 20 reloads leave behind. Each script version announces itself with a checkpoint file, so nothing depends on timing;
the hang guard only bounds how long a broken engine is waited for."""
import os
import signal
import time
import unittest

from media_support import HANG_GUARD_SECONDS, SCREEN_HEIGHT, SCREEN_WIDTH, DisplayTestCase, Run, bmp, wav_tone

CENTRE = (SCREEN_WIDTH // 2, SCREEN_HEIGHT // 2)

# A game of 320 x 240 that clears to the colour its used file gives, until quit.go appears.
# It writes NAME.ready once it has drawn its first frames, NAME being its version.
GAME = """
uses "colour.fe";
namespace modifies Engine {
    class INI { }
    class QuitEvent { number type; }
}
number frames = 0;
object event, picture, font, sound;
Engine.createWindow("%(title)s", 320, 240);
%(loads)s
while (Array.size(Engine.parseINI("quit.go")) == 0) {
    event = Engine.nextEvent();
    while (event != null) event = Engine.nextEvent();
    Engine.renderRectangle(0, 0, 0, 0, red(), %(green)d, 0);
    Engine.clearScreen();
    %(extra)s
    Engine.updateScreen();
    frames++;
    if (frames == 5) Engine.writeToFile("%(version)s.ready", "");
    Engine.delay(5);
}
"""

COLOUR = "function red() { return %d; }\n"


def game(version, green, title="dev game", extra="", loads=""):
    return GAME % {"version": version, "green": green, "title": title, "extra": extra, "loads": loads}


def write(run, name, text):
    with open(run.path(name), "w") as f:
        f.write(text)


def save(run, name, text, expected_version):
    """Saves a source file; the version expected to run next must announce itself anew."""
    ready = run.path(expected_version + ".ready")
    if os.path.exists(ready):
        os.remove(ready)
    write(run, name, text)


class DevelopmentModeTest(DisplayTestCase):
    def start_game(self, script, files, development=True):
        env = dict(self.display.env)
        if development:
            env["ORVO_DEV"] = "1"
        run = Run(script, files, env=env)
        self.addCleanup(run.cleanup)
        return run.start()

    def wait_for(self, run, condition, what):
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while not condition():
            if run.process.poll() is not None or time.monotonic() > deadline:
                run.finish()
                self.fail(f"never saw {what}:\n" + run.stderr.decode("latin-1"))
            time.sleep(0.05)

    def reach(self, run, version):
        self.wait_for(run, lambda: os.path.exists(run.path(version + ".ready")), "version " + version)

    def window_geometry(self, title):
        found = self.display.xdotool("search", "--onlyvisible", "--name", "^" + title + "$").stdout.split()
        if not found:
            return None
        shape = self.display.xdotool("getwindowgeometry", "--shell", found[0]).stdout.decode()
        fields = dict(line.split("=", 1) for line in shape.splitlines() if "=" in line)
        return found[0], int(fields["WIDTH"]), int(fields["HEIGHT"])

    def press(self, run, title, key):
        self.display.xdotool("windowactivate", "--sync", self.window_geometry(title)[0], "key", key)

    def quit(self, run):
        write(run, "quit.go", "go=1\n")
        return run.finish()

    def test_window_is_the_games_size_in_development_mode_and_the_screen_without_it(self):
        for development, size in ((True, (320, 240)), (False, (SCREEN_WIDTH, SCREEN_HEIGHT))):
            with self.subTest(development=development):
                run = self.start_game(game("first", 0), {"colour.fe": (COLOUR % 200).encode()}, development)
                self.reach(run, "first")
                self.wait_for(run, lambda: (self.window_geometry("dev game") or (0, 0, 0))[1:] == size,
                              f"a window of {size}")
                if development:
                    self.press(run, "dev game", "F11")
                    self.wait_for(run, lambda: self.window_geometry("dev game")[1:] == (SCREEN_WIDTH, SCREEN_HEIGHT),
                                  "the window full screen after F11")
                self.quit(run)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(run.process.returncode, 0)

    def test_saves_reload_and_a_compile_error_shows_the_error_screen_until_fixed(self):
        run = self.start_game(game("first", 0), {"colour.fe": (COLOUR % 200).encode()})
        self.reach(run, "first")
        self.wait_for(run, lambda: self.display.screenshot().pixel(*CENTRE) == (200, 0, 0), "the first colour")

        save(run, "colour.fe", COLOUR % 50, "first")  # a used file changed
        self.reach(run, "first")
        self.wait_for(run, lambda: self.display.screenshot().pixel(*CENTRE) == (50, 0, 0), "the used file's change")

        save(run, "Main.fe", game("second", 120), "second")
        self.reach(run, "second")
        self.wait_for(run, lambda: self.display.screenshot().pixel(*CENTRE) == (50, 120, 0), "Main.fe's change")

        save(run, "colour.fe", "function red() { return 50 }\n", "second")  # no semicolon: a compile error
        # the error screen: its dark red ground and the log's white text, in the game's window
        self.wait_for(run, lambda: {(60, 0, 0), (255, 255, 255)} <= self.display.screenshot().colours(
            CENTRE[0] - 160, CENTRE[1] - 120, 320, 240), "the error screen")

        save(run, "colour.fe", COLOUR % 90, "second")
        self.reach(run, "second")
        self.wait_for(run, lambda: self.display.screenshot().pixel(*CENTRE) == (90, 120, 0), "the fixed version")

        self.quit(run)
        self.assertEqual(run.process.returncode, 0)
        self.assertEqual([line for line in run.lines() if line.startswith("[dev] ")],
                         ["[dev] colour.fe changed: running Main.fe again",
                          "[dev] Main.fe changed: running Main.fe again",
                          "[dev] colour.fe changed: running Main.fe again",
                          "[dev] colour.fe changed: running Main.fe again"])
        log = run.stderr.decode("latin-1")
        self.assertTrue(log.startswith("[ferite: compile] "), log)
        self.assertIn("colour.fe", log)
        self.assertEqual(log.count("[ferite:"), 1, log)

    def test_a_run_time_error_shows_the_error_screen_until_a_key_or_a_close(self):
        leave = {
            "key": lambda run: self.press(run, "dev game", "Return"),
            "close": lambda run: run.process.send_signal(signal.SIGTERM),  # a quit event, as the close button gives
        }
        for way, act in leave.items():
            with self.subTest(way=way):
                script = game("first", 0, extra='if (frames == 6) Engine.printLine(1);')
                run = self.start_game(script, {"colour.fe": (COLOUR % 200).encode()})
                self.reach(run, "first")
                self.wait_for(run, lambda: (60, 0, 0) in self.display.screenshot().colours(*CENTRE, 1, 1),
                              "the error screen")
                act(run)
                run.finish()
                self.assertEqual(run.process.returncode, 0)
                log = run.stderr.decode("latin-1")
                self.assertTrue(log.startswith("[ferite: execution] Error: Unable to find method Engine.printLine"), log)
                self.assertIn("Main.fe:", log)

    def test_the_overlay_shows_on_its_key_over_the_game(self):
        run = self.start_game(game("first", 0), {"colour.fe": (COLOUR % 0).encode()})
        self.reach(run, "first")
        self.assertNotIn((255, 255, 120), self.display.screenshot().colours(CENTRE[0] - 160, CENTRE[1] - 120, 160, 80))
        self.press(run, "dev game", "F3")
        self.wait_for(run, lambda: (255, 255, 120) in self.display.screenshot().colours(
            CENTRE[0] - 160, CENTRE[1] - 120, 160, 80), "the overlay's text")
        self.quit(run)
        self.assertEqual(run.stderr, b"")

    def test_a_reload_writes_the_profile_of_the_run_that_ended(self):
        def version(name):  # each version calls its own function every frame
            return game(name, 0, extra=f"{name}Frame();")

        used = COLOUR % 200 + "function firstFrame() { return 1; }\nfunction secondFrame() { return 2; }\n"

        def profiled_functions():
            with open(run.path("profile.txt")) as f:
                return {line.split()[5] for line in f if not line.startswith("#")}

        env = dict(self.display.env, ORVO_DEV="1", ORVO_PROFILE="profile.txt")
        run = Run(version("first"), {"colour.fe": used.encode()}, env=env)
        self.addCleanup(run.cleanup)
        run.start()
        self.reach(run, "first")
        self.assertFalse(os.path.exists(run.path("profile.txt")))
        save(run, "Main.fe", version("second"), "second")
        self.reach(run, "second")
        self.assertIn("firstFrame", profiled_functions())
        self.assertIn("Engine.updateScreen", profiled_functions())
        self.quit(run)
        self.assertEqual(run.stderr, b"")
        functions = profiled_functions()  # replaced by the last run's
        self.assertIn("secondFrame", functions)
        self.assertNotIn("firstFrame", functions)

    def test_twenty_reloads_leave_nothing_behind(self):
        extra = 'Engine.renderTexture(picture, 0, 0, 16, 16); Engine.renderText(font, "x", 255, 255, 255, 20, 20);'
        loads = ('picture = Engine.loadTexture("picture.bmp");\n'
                 'sound = Engine.loadSound("tone.wav"); Engine.playSound(sound); Engine.playMusic("tone.wav");\n'
                 'font = Engine.loadFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12);\n')
        picture = bmp(2, 2, 24, [bytes((0, 0, 255, 0, 255, 0)), bytes((255, 0, 0, 255, 255, 255))])
        run = self.start_game(game("run0", 0, extra=extra, loads=loads), {"colour.fe": (COLOUR % 10).encode(),
                                                                     "picture.bmp": picture,
                                                                     "tone.wav": wav_tone(2, 8000)})
        self.reach(run, "run0")
        resident = []
        for number in range(1, 21):
            save(run, "Main.fe", game(f"run{number}", number, extra=extra, loads=loads), f"run{number}")
            self.reach(run, f"run{number}")
            with open(f"/proc/{run.process.pid}/status") as f:
                resident.append(next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")))
        self.quit(run)
        print(f"resident memory after reloads 1, 10 and 20: {resident[0]}, {resident[9]}, {resident[19]} kB")
        self.assertEqual(run.process.returncode, 0)
        self.assertEqual(run.stderr, b"")  # the sanitized build reports any leak here
        self.assertEqual(run.handle_problems(), [])
        # the sanitizer keeps freed memory in quarantine, so only the product build's figure says anything
        if not os.environ.get("ORVO_SANITIZED"):
            self.assertLess(resident[19] - resident[9], 8 * 1024)


if __name__ == "__main__":
    unittest.main()
