"""Without a display (no DISPLAY, no Wayland, no XDG_RUNTIME_DIR, no sound device chosen) the
script runs as documented in docs/running.md, and standard error carries the error log and nothing
else: no line of the libraries SDL tries on the way."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from media_support import HANG_GUARD_SECONDS, require_engine

ENGINE = os.environ.get("ORVO_ENGINE", "")

# (what the script does, Main.fe, expected standard output, expected standard error)
CASES = [
    ("opens a window and draws",
     'object e;\n'
     'Engine.printLine("window " + Engine.createWindow("headless", 320, 200));\n'
     'Engine.clearScreen();\nEngine.renderRectangle(0, 0, 10, 10, 255, 0, 0);\nEngine.updateScreen();\n'
     'e = Engine.nextEvent();\nEngine.printLine("no event " + (e == null));\n',
     "window true\nno event true\n", ""),
    ("stops on a run-time error",
     'Engine.printLine("before");\nEngine.printLine(1);\n',
     "before\n",
     "[ferite: execution] Error: Unable to find method Engine.printLine(number) that accepts the parameters passed.\n"
     "Error:    hint: Engine.printLine accepts (string)\n"
     "Error: \tin Main.fe:2 (function: '!__start__' in 'top-level-script')\n"),
    ("does not compile",
     'class Post {\n    function deliver() { }\n}\n',
     "",
     '[ferite: compile] Error: Parse Error: on line 2 in "Main.fe" [4]\n'
     "Error:    (syntax error, unexpected T_DELIVER, expecting T_LABEL)\n"
     "Error:    hint: 'deliver' is a reserved word and cannot be used as a name\n"
     'Error: Fatal error compiling script "Main.fe"\n'),
]

DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER",
                     "SDL_AUDIODRIVER")


class HeadlessTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)

    def test_standard_error_holds_only_the_error_log(self):
        environment = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
        # as in the display suites: Mesa's software driver, kept loaded, is not reported as leaked;
        # without a display SDL draws through EGL, whose Mesa part keeps a block of its own too
        drivers = glob.glob("/usr/lib/*/dri/swrast_dri.so")[:1] + glob.glob("/usr/lib/*/libEGL_mesa.so.0")[:1]
        if os.environ.get("ORVO_SANITIZED") and drivers:
            environment["LD_PRELOAD"] = " ".join(drivers)
            environment["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")
        for name, script, stdout, stderr in CASES:
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix="orvo-headless-")
                self.addCleanup(shutil.rmtree, folder, True)
                with open(os.path.join(folder, "Main.fe"), "w") as f:
                    f.write(script)
                result = subprocess.run([ENGINE], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=HANG_GUARD_SECONDS)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.decode("latin-1"), stdout)
                self.assertEqual(result.stderr.decode("latin-1"), stderr)


if __name__ == "__main__":
    unittest.main()
