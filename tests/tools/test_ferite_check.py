"""ferite-check compiles scripts as the engine does, from anywhere, with no display, and reports
what stops each one as FILE:LINE: message with exit status 1."""
import os
import shutil
import subprocess
import tempfile
import unittest

CHECKER = os.environ.get("FERITE_CHECK", "")
EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
DEMO = os.path.join(EXAMPLES, "demo")

# A game folder: Main.fe uses a file, which uses another beside it (found from its own folder).
GAME = {
    "Main.fe": 'uses "math";\nuses "scripts/level.fe";\nobject level = new Level();\nEngine.printLine("" + level.size());\n',
    "scripts/level.fe": 'uses "tiles.fe";\nclass Level {\n    function size() { return Tiles.COUNT; }\n}\n',
    "scripts/tiles.fe": "namespace Tiles {\n    number COUNT = 24;\n}\n",
}

# (what is wrong, files written over the game's, the checker's output for game/Main.fe)
BROKEN = [
    ("a syntax error", {"Main.fe": 'uses "scripts/level.fe";\nnumber x = 1;\nfunction late() { }\n'},
     "game/Main.fe:3: syntax error, unexpected T_FUNCTION, expecting $end"),
    ("a semantic error", {"Main.fe": "function f() {\n    number x;\n    number x;\n}\n"},
     'game/Main.fe:3: A variable called "x" already exists within the same scope'),
    ("an error in a used file's used file",
     {"scripts/tiles.fe": "namespace Tiles {\n    number COUNT = 2 + 2;\n}\n"},
     "game/scripts/tiles.fe:2: syntax error, unexpected T_PLUS, expecting ';'"),
    ("a missing file used by a used file", {"scripts/level.fe": '// levels\nuses "tiles.fe", "walls.fe";\n'},
     "game/scripts/level.fe:2: Unable to find script module 'walls.fe'"),
    ("a missing file used by the checked one", {"Main.fe": '// game\n\nuses "scripts/walls.fe";\n'},
     "game/Main.fe:3: Unable to find script module 'scripts/walls.fe'"),
    ("a used file whose top-level code fails while compiling",
     {"scripts/tiles.fe": "number n = 0;\nn = n / 0;\n"},
     "game/scripts/tiles.fe:2: Divide By Zero Error"),
    ("a constant of the wrong type", {"Main.fe": 'global {\n    number lives = "three";\n}\n'},
     "game/Main.fe:2: Can't initialise variable 'lives' of type 'number' with the string 'three'."),
    ("an engine module whose name the script took", {"Main.fe": 'class Audio { }\nuses "audio";\n'},
     "game/Main.fe: The module 'audio' needs the name Audio, which the script already uses"),
    ("a reserved word as a name, with the hint after it", {"Main.fe": "function deliver() { }\n"},
     "game/Main.fe:1: syntax error, unexpected T_DELIVER, expecting T_LABEL\n"
     "game/Main.fe:1: hint: 'deliver' is a reserved word and cannot be used as a name"),
    ("a class without its closing brace in a used file",
     {"scripts/level.fe": 'uses "tiles.fe";\nclass Level {\n    function size() { return 1; }\n\nLevel.size();\n'},
     "game/scripts/level.fe:5: syntax error, unexpected T_LABEL, expecting T_CONSTRUCTOR or T_DESTRUCTOR\n"
     "game/scripts/level.fe:5: hint: the '{' of the class opened on line 2 has no '}'"),
]


class FeriteCheckTest(unittest.TestCase):
    def setUp(self):
        if not CHECKER or not os.path.exists(CHECKER):
            raise unittest.SkipTest("FERITE_CHECK does not name the checker")
        self.dir = tempfile.mkdtemp(prefix="ferite-check-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write_game(self, changes):
        game = os.path.join(self.dir, "game")
        shutil.rmtree(game, ignore_errors=True)
        for name, text in dict(GAME, **changes).items():
            path = os.path.join(game, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def check(self, *files):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([CHECKER, *files], cwd=self.dir, env=environment, capture_output=True,
                                text=True, timeout=60)
        return result.returncode, result.stdout, result.stderr

    def test_a_sound_game_checks_from_another_folder_without_output(self):
        self.write_game({})
        self.assertEqual(self.check("game/Main.fe"), (0, "", ""))
        self.assertEqual(self.check(os.path.join(DEMO, "Main.fe")), (0, "", ""))
        self.assertEqual(self.check(os.path.join(EXAMPLES, "rock-sweep", "Main.fe")), (0, "", ""))

    def test_each_fault_is_reported_at_its_file_and_line(self):
        for what, changes, expected in BROKEN:
            with self.subTest(what):
                self.write_game(changes)
                self.assertEqual(self.check("game/Main.fe"), (1, expected + "\n", ""))

    def test_every_file_is_checked_and_one_failure_fails_the_run(self):
        self.write_game({"scripts/broken.fe": "class {\n"})
        status, output, errors = self.check("game/scripts/broken.fe", "game/Main.fe", "game/none.fe", "game")
        self.assertEqual((status, errors), (1, ""))
        self.assertEqual(output.splitlines(), [
            "game/scripts/broken.fe:1: syntax error, unexpected '{', expecting T_LABEL",
            "game/none.fe: no such script file",
            "game: no such script file",
        ])

    def test_an_error_met_through_several_files_named_is_printed_once(self):
        self.write_game({"scripts/tiles.fe": "namespace Tiles {\n    number COUNT = 2 + 2;\n}\n"})
        status, output, errors = self.check("game/Main.fe", "game/scripts/tiles.fe", "game/scripts/level.fe",
                                            "game/scripts/../scripts/tiles.fe")
        self.assertEqual((status, errors), (1, ""))
        self.assertEqual(output, "game/scripts/tiles.fe:2: syntax error, unexpected T_PLUS, expecting ';'\n")

    def test_no_file_named_is_a_usage_error(self):
        self.assertEqual(self.check(), (2, "", "usage: ferite-check FILE...\n"))


if __name__ == "__main__":
    unittest.main()
