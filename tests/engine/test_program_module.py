"""The "program" module: the status the program exits with. A script's own self-test can fail
the job that runs it; a script that does not load the module always ends with 0, as before."""
import unittest

from media_support import Run, require_engine

# (script, exit status, standard output)
CASES = [
    ('Engine.printLine("plain");', 0, ["plain"]),
    ('uses "program";\nEngine.printLine("" + Program.exitStatus());', 0, ["0"]),
    ('uses "program";\nEngine.printLine("" + Program.setExitStatus(3) + " " + Program.exitStatus());', 3,
     ["true 3"]),
    ('uses "program";\nProgram.setExitStatus(255);', 255, []),
    ('uses "program";\nProgram.setExitStatus(9);\nProgram.setExitStatus(0.7);', 0, []),
    ('uses "program";\nProgram.setExitStatus(4);\nEngine.printLine("" + Program.setExitStatus(256) + " "'
     ' + Program.exitStatus() + " " + Program.lastError());', 4,
     ["false 4 An exit status is a number from 0 to 255, not 256"]),
    ('uses "program";\nProgram.setExitStatus(-1);\nProgram.setExitStatus(7);\n'
     'Engine.printLine("[" + Program.lastError() + "]");', 7, ["[]"]),
    # an unhandled error fails the run when the script asked for a status of its own...
    ('uses "program";\nEngine.printLine(1);', 1, []),
    ('uses "program";\nProgram.setExitStatus(5);\nEngine.printLine(1);', 1, []),
    # ... and without the module the program keeps ending with 0
    ('Engine.printLine(1);', 0, []),
]


class ExitStatusTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)

    def test_exit_status(self):
        for script, status, output in CASES:
            with self.subTest(script):
                run = Run(script)
                self.addCleanup(run.cleanup)
                run.run()
                self.assertEqual((run.process.returncode, run.lines()), (status, output), run.stderr)
                has_error = b"[ferite: execution]" in run.stderr
                self.assertEqual(has_error, script.endswith("Engine.printLine(1);"), run.stderr)


if __name__ == "__main__":
    unittest.main()
