"""Faults that only show over many calls: open files and other resources that a failing call
must give back. Each script repeats a failing load many times and waits at a checkpoint while
the test counts the program's open file descriptors."""
import os
import unittest

from media_support import CHECKPOINT, Run, require_engine

REPEATS = 300

# A few bytes that the mixer cannot decode as a sound: handed the file's stream, its sample
# loader once returned without closing it, so every call left a file descriptor open.
UNDECODABLE_SOUND = bytes.fromhex("676d10010074201000")

CASES = {
    # name: (script statement repeated, files)
    "loadSound of an undecodable file": ('Engine.loadSound("noise.bin");', {"noise.bin": UNDECODABLE_SOUND}),
    "loadSound of a text file": ('Engine.loadSound("text.wav");', {"text.wav": b"not a sound\n"}),
    "playMusic of an undecodable file": ('Engine.playMusic("noise.bin");', {"noise.bin": UNDECODABLE_SOUND}),
    "loadImage of a truncated picture": ('Engine.loadImage("cut.png");', {"cut.png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"}),
    "loadFont of an empty file": ('Engine.loadFont("empty.ttf", 12);', {"empty.ttf": b""}),
    "parseINI of a missing file": ('Engine.parseINI("missing.ini");', {}),
}


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class FailedLoadsReleaseFilesTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)

    def test_failed_loads_leave_no_file_open(self):
        for name, (statement, files) in CASES.items():
            with self.subTest(name):
                script = CHECKPOINT + f"""
number i = 0;
checkpoint("before");
for (i = 0; i < {REPEATS}; i++)
    {statement}
checkpoint("after");
"""
                run = Run(script, files)
                self.addCleanup(run.cleanup)
                run.start()
                run.reach("before")
                before = open_descriptors(run.process.pid)
                run.release("before")
                run.reach("after")
                after = open_descriptors(run.process.pid)
                run.release("after")
                run.finish()
                self.assertLess(after - before, 5, f"{after - before} more files open after {REPEATS} calls")
                self.assertEqual(run.handle_problems(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
