"""Faults that only show over many calls or at the worst moment: open files and other
resources that a failing call must give back (each script repeats a failing load many times
and waits at a checkpoint while the test counts the program's open file descriptors); saves
killed or starved of disk space part-way; memory running out; lines printed just before a kill.
"""
import concurrent.futures
import glob
import os
import random
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from media_support import CHECKPOINT, HANG_GUARD_SECONDS, Run, require_engine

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


SAVE_BYTES = 2 << 20
KILLS = 25


def engine_environment():
    environment = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
    environment.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                       ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
    return environment


def start_engine(folder, script, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=None):
    with open(os.path.join(folder, "Main.fe"), "w") as f:
        f.write(script)
    return subprocess.Popen(["./OrvoEngine"], executable=os.environ["ORVO_ENGINE"], cwd=folder,
                            env=engine_environment(), stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            preexec_fn=preexec_fn)


def run_engine(folder, script, preexec_fn=None):
    process = start_engine(folder, script, preexec_fn=preexec_fn)
    out, err = process.communicate(timeout=HANG_GUARD_SECONDS)
    return process.returncode, out.decode("latin-1"), err.decode("latin-1")


def leftovers(folder):
    return glob.glob(os.path.join(folder, ".orvo-save-*"))


# A save of SAVE_BYTES bytes of one letter; lastError() comes with the graphics module.
SAVE_SCRIPT = """uses "graphics";
function content(string letter) {
    string s = letter;
    while (String.length(s) < %d) s = s + s;
    return s;
}
""" % SAVE_BYTES


def full_disk_limit():
    """A child's file-size limit of 64 KB, with the signal of going past it ignored: the write
    then fails with EFBIG, as on a full disk."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))


class SavesSurviveTest(unittest.TestCase):
    """writeToFile's new content replaces the old one whole or not at all."""

    def setUp(self):
        require_engine(self)
        self.folder = tempfile.mkdtemp(prefix="orvo-save-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.save = os.path.join(self.folder, "save.txt")

    def read_save(self):
        with open(self.save, "rb") as f:
            return f.read()

    def test_a_killed_save_leaves_the_old_or_the_new_file(self):
        old, new = b"a" * SAVE_BYTES, b"b" * SAVE_BYTES
        script = SAVE_SCRIPT + """
string a = content("a"), b = content("b");
Engine.writeToFile("started.ini", "");
while (true) {
    Engine.writeToFile("save.txt", b);
    Engine.writeToFile("save.txt", a);
}
"""
        draw = random.Random(31)
        for kill in range(KILLS):
            with open(self.save, "wb") as f:
                f.write(old)
            started = os.path.join(self.folder, "started.ini")
            if os.path.exists(started):
                os.remove(started)
            process = start_engine(self.folder, script, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + HANG_GUARD_SECONDS
            while not os.path.exists(started) and process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.005)
            time.sleep(draw.uniform(0, 0.25))  # where the kill lands, not a measurement
            process.send_signal(signal.SIGKILL)
            process.wait()
            content = self.read_save()
            self.assertTrue(content in (old, new), f"kill {kill + 1}: a save of {len(content)} bytes")

    def assert_refused_and_kept(self, status, out, err, old, reason):
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0], "false")
        self.assertIn(reason, out.splitlines()[1])
        self.assertEqual(self.read_save(), old)
        self.assertEqual(leftovers(os.path.dirname(self.save)), [])

    def test_a_full_disk_returns_false_and_keeps_the_old_save(self):
        old = b"the old save\n"
        with open(self.save, "wb") as f:
            f.write(old)
        script = SAVE_SCRIPT + """
Engine.printLine("" + Engine.writeToFile("save.txt", content("n")));
Engine.printLine(Graphics.lastError());
"""
        status, out, err = run_engine(self.folder, script, preexec_fn=full_disk_limit)
        self.assert_refused_and_kept(status, out, err, old, "File too large")

    def mount(self, *arguments, remount=False):
        result = subprocess.run(["mount", *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            self.skipTest("mounting is refused here: " + result.stdout.decode(errors="replace").strip())
        if not remount:
            self.addCleanup(subprocess.run, ["umount", "-l", arguments[-1]])

    def test_a_full_tmpfs_returns_false_and_keeps_the_old_save(self):
        disk = os.path.join(self.folder, "disk")
        os.mkdir(disk)
        self.mount("-t", "tmpfs", "-o", "size=1m", "tmpfs", disk)
        self.save = os.path.join(disk, "save.txt")
        old = b"the old save\n"
        with open(self.save, "wb") as f:
            f.write(old)
        script = SAVE_SCRIPT + """
Engine.printLine("" + Engine.writeToFile("disk/save.txt", content("n")));
Engine.printLine(Graphics.lastError());
"""
        status, out, err = run_engine(self.folder, script)
        self.assert_refused_and_kept(status, out, err, old, "No space left on device")

    def test_a_folder_on_a_read_only_mount_returns_false(self):
        source, shelf = os.path.join(self.folder, "source"), os.path.join(self.folder, "shelf")
        os.mkdir(source)
        os.mkdir(shelf)
        old = b"the old save\n"
        with open(os.path.join(source, "save.txt"), "wb") as f:
            f.write(old)
        self.mount("--bind", source, shelf)
        self.mount("-o", "remount,ro,bind", shelf, remount=True)
        self.save = os.path.join(shelf, "save.txt")
        script = SAVE_SCRIPT + """
Engine.printLine("" + Engine.writeToFile("shelf/save.txt", "new"));
Engine.printLine(Graphics.lastError());
Engine.printLine("" + Engine.writeToFile("shelf/other.txt", "new"));
"""
        status, out, err = run_engine(self.folder, script)
        self.assert_refused_and_kept(status, out, err, old, "Read-only file system")
        self.assertEqual(out.splitlines()[2], "false")
        self.assertFalse(os.path.exists(os.path.join(shelf, "other.txt")))


# Each grows without end on line 2, where the stop is reported; deep recursion makes 1,000 nested
# calls that each keep a kilobyte, over and over.
GROWING = {
    "objects": "class C { number x; } array a; number i;\nwhile (true) { a[] = new C(); i++; }",
    "nested arrays": "array a; number i;\nwhile (true) { a[] = [i, i]; i++; }",
    "closures": "array a; number i;\nwhile (true) { a[] = closure (x) { return x + i; }; i++; }",
    "joined strings": "array a; number i;\n"
                      "while (true) { a[] = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" + i; i++; }",
    "keyed stores": "array a; number i;\nwhile (true) { a[\"k\" + i] = i; i++; }",
    "deep recursion": "class Holder { array items; }\n"
                      "function deep(object h, string pad, number n) {"
                      " h.items[] = pad + n; if (n < 1000) deep(h, pad, n + 1); }\n"
                      "object h = new Holder(); string pad = \"x\"; number i;"
                      " for (i = 0; i < 10; i++) pad = pad + pad; while (true) deep(h, pad, 0);",
}
ADDRESS_SPACE_MB = (512, 1024, 1536)


def address_space(megabytes):
    size = megabytes << 20
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))


class OutOfMemoryTest(unittest.TestCase):
    """Memory running out under an address-space limit, in the engine and in the language-only
    host: the script stops with Out of memory on the line that grows, never an abort."""

    def test_every_row_stops_with_out_of_memory(self):
        require_engine(self)
        if os.environ.get("ORVO_SANITIZED"):
            self.skipTest("a sanitizer build cannot run under an address-space limit")
        hosts = {"engine": os.environ["ORVO_ENGINE"], "language-only host": os.environ.get("FERITE_RUNNER", "")}
        if not os.path.exists(hosts["language-only host"]):
            self.skipTest("FERITE_RUNNER does not name the language-only host")

        def run(host, name, megabytes):
            folder = tempfile.mkdtemp(prefix="orvo-oom-")
            try:
                with open(os.path.join(folder, "Main.fe"), "w") as f:
                    f.write(GROWING[name] + "\n")
                try:
                    result = subprocess.run(["./OrvoEngine"], executable=hosts[host], cwd=folder,
                                            env=engine_environment(), stdin=subprocess.DEVNULL,
                                            capture_output=True, preexec_fn=address_space(megabytes),
                                            timeout=HANG_GUARD_SECONDS * 10)
                except subprocess.TimeoutExpired:
                    return None, ["<<killed: the program did not end>>"]
                return result.returncode, result.stderr.decode("latin-1").splitlines()[:2]
            finally:
                shutil.rmtree(folder, ignore_errors=True)

        rows = [(host, name, megabytes) for host in hosts for name in GROWING for megabytes in ADDRESS_SPACE_MB]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(lambda row: run(*row), rows))
        for (host, name, megabytes), (status, lines) in zip(rows, results):
            with self.subTest(host=host, row=name, megabytes=megabytes):
                self.assertEqual(status, 0, lines)
                self.assertEqual(lines[:1], ["[ferite: execution] Error: Out of memory"])
                self.assertTrue(lines[1].startswith("Error: \tin Main.fe:2 "), lines)


class PrintedLinesTest(unittest.TestCase):
    """Lines on standard output are written out when they are printed, whatever it is."""

    def setUp(self):
        require_engine(self)
        self.folder = tempfile.mkdtemp(prefix="orvo-lines-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_a_line_printed_before_a_kill_reaches_the_log(self):
        log = os.path.join(self.folder, "log.txt")
        with open(log, "wb") as out:
            process = start_engine(self.folder, """
Engine.printLine("started");
Engine.writeToFile("printed.ini", "");
while (true) Engine.delay(10);
""", stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while not os.path.exists(os.path.join(self.folder, "printed.ini")):
            self.assertIsNone(process.poll(), "the script ended early")
            self.assertLess(time.monotonic(), deadline, "the script never printed")
            time.sleep(0.01)
        process.send_signal(signal.SIGKILL)
        process.wait()
        with open(log, "rb") as f:
            self.assertEqual(f.read(), b"started\n")

    def test_standard_output_and_error_keep_the_order_of_printing(self):
        with tempfile.TemporaryFile() as out:
            process = start_engine(self.folder, """
Engine.printLine("first");
Engine.playMusic("missing.ogg");
Engine.printLine("last");
Engine.printLine(1);
""", stdout=out, stderr=subprocess.STDOUT)
            process.wait(timeout=HANG_GUARD_SECONDS)
            out.seek(0)
            lines = out.read().decode("latin-1").splitlines()
        self.assertEqual(lines[0], "first")
        self.assertRegex(lines[1], r"^\[SDL\] Error: ")
        self.assertEqual(lines[2], "last")
        self.assertRegex(lines[3], r"^\[ferite: execution\] Error: Unable to find method Engine\.printLine")


if __name__ == "__main__":
    unittest.main(verbosity=2)
