"""The profiler (ORVO_PROFILE=FILE): the table names the hottest function first and counts calls
exactly, the folded stacks parse and add up to the table's self times, recursion and errors that
unwind through profiled functions keep the figures consistent, and failures to write are
reported without touching the run. The engine (SDL's dummy driver) honours the variable, the
language-only runner its option --profile=FILE. No assertion depends on how fast anything runs: the hot function does
nearly all of the work, and figures are only compared with each other."""
import os
import re
import subprocess
import tempfile
import unittest

from media_support import Run, require_engine

RUNNER = os.environ.get("FERITE_RUNNER", "")

# spin() does nearly all the work (a good part of a second: the samples come from a thread that a
# loaded machine may keep waiting); the rest are called often but cheaply.
HOT = """
function spin( number n ) {
    number i, sum = 0;
    for( i = 0; i < n; i++ ) sum = sum + i % 7;
    return sum;
}
function cheap( number n ) { return n + 1; }
number k, total = 0;
for( k = 0; k < 200; k++ ) total = total + spin( 300000 ) + cheap( k );
Engine.printLine( "" + total );
"""

# Recursion, and an error raised five calls deep that unwinds to a monitor block.
UNWINDING = """
function fact( number n ) {
    if( n < 2 ) return 1;
    return n * fact( n - 1 );
}
function risky( number depth ) {
    number i, sum = 0;
    for( i = 0; i < 200; i++ ) sum = sum + i;
    if( depth == 0 ) raise new Error( "boom" );
    return risky( depth - 1 );
}
number k, caught = 0;
for( k = 0; k < 300; k++ ) {
    fact( 12 );
    monitor { risky( 5 ); } handle { caught++; }
}
Engine.printLine( "caught " + caught );
"""

FOLDED_LINE = re.compile(r"^[^;\n]+(;[^;\n]+)* ([1-9][0-9]*)$")


def parse_table(text):
    """The run's seconds and {function: (calls, self ms, total ms, where)}, in the table's order."""
    header = re.search(r"Profile of .*: ([0-9.]+) s of wall-clock time in ([0-9]+) samples", text)
    rows = {}
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        calls, self_ms, _, total_ms, _, name, where = line.split()
        rows[name] = (int(calls), float(self_ms), float(total_ms), where)
    return float(header.group(1)), rows


class ProfilerTestBase(unittest.TestCase):
    def check_consistent(self, table, folded):
        """Self within total, totals within the run, and the folded weights are the self times."""
        run_seconds, rows = parse_table(table)
        for name, (calls, self_ms, total_ms, _) in rows.items():
            self.assertLessEqual(self_ms, total_ms + 0.001, name)
            self.assertLessEqual(total_ms, run_seconds * 1000 + 0.001, name)
        by_innermost = {}
        lines = folded.splitlines()
        for line in lines:
            match = FOLDED_LINE.match(line)
            self.assertIsNotNone(match, line)
            stack, weight = line.rsplit(" ", 1)
            frames = stack.split(";")
            self.assertEqual(frames[0], "main", line)
            self.assertTrue(set(frames) <= set(rows), line)
            by_innermost[frames[-1]] = by_innermost.get(frames[-1], 0) + int(weight)
        for name, micros in by_innermost.items():
            # each chain and each table figure is rounded to the microsecond
            self.assertAlmostEqual(micros / 1000, rows[name][1], delta=(len(lines) + 1) * 0.001)
        self.assertLessEqual(sum(by_innermost.values()), run_seconds * 1e6 + len(lines))
        return rows


@unittest.skipUnless(RUNNER and os.path.exists(RUNNER), "FERITE_RUNNER does not name the runner")
class RunnerProfileTest(ProfilerTestBase):
    def run_script(self, script, profile="profile.txt"):
        work = tempfile.mkdtemp(prefix="orvo-profile-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        with open(os.path.join(work, "Main.fe"), "w") as f:
            f.write(script)
        options = [f"--profile={profile}"] if profile else []
        done = subprocess.run([RUNNER] + options, cwd=work, capture_output=True, timeout=120)
        return work, done

    def read(self, work, name):
        with open(os.path.join(work, name)) as f:
            return f.read()

    def test_the_hottest_function_comes_first_and_calls_are_exact(self):
        work, done = self.run_script(HOT)
        self.assertEqual(done.stderr, b"")
        table = self.read(work, "profile.txt")
        rows = self.check_consistent(table, self.read(work, "profile.txt.folded"))
        self.assertEqual(next(iter(rows)), "spin", table)
        self.assertEqual(rows["spin"][0], 200)
        self.assertEqual(rows["spin"][3], "Main.fe:3")
        self.assertEqual(rows["cheap"][0], 200)
        self.assertEqual(rows["main"][0], 1)
        self.assertEqual(rows["Engine.printLine"][:1] + rows["Engine.printLine"][3:], (1, "native"))

    def test_recursion_and_errors_unwinding_keep_the_figures_consistent(self):
        work, done = self.run_script(UNWINDING)
        self.assertEqual(done.stdout, b"caught 300\n")
        table = self.read(work, "profile.txt")
        rows = self.check_consistent(table, self.read(work, "profile.txt.folded"))
        self.assertEqual(rows["fact"][0], 300 * 12)
        self.assertEqual(rows["risky"][0], 300 * 6)
        self.assertEqual(rows["Error.constructor"][0], 300)
        for name in ("fact", "risky", "Error.constructor"):
            self.assertLessEqual(rows[name][2], rows["main"][2] + 0.001, table)  # counted once however deep

    def test_nothing_is_written_without_a_file_name_or_a_run(self):
        cases = {
            "no --profile": (HOT, None),
            "compile error": ("Engine.printLine( \"no semicolon\" )\n", "profile.txt"),
        }
        for case, (script, profile) in cases.items():
            with self.subTest(case=case):
                work, done = self.run_script(script, profile)
                self.assertEqual(sorted(f for f in os.listdir(work) if f.startswith("profile")), [])

    def test_a_file_that_cannot_be_written_is_reported_and_the_run_is_unchanged(self):
        work, done = self.run_script(HOT, "missing/profile.txt")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"180019500\n")
        self.assertEqual(done.stderr.decode(),
                         "ferite_runner: cannot write the profile to missing/profile.txt: No such file or directory\n")


class EngineProfileTest(ProfilerTestBase):
    def setUp(self):
        require_engine(self)

    def test_the_engine_profiles_its_natives_with_and_without_development_mode(self):
        script = HOT.replace('Engine.printLine( "" + total );',
                             'for( k = 0; k < 25; k++ ) Engine.renderRectangle( 0, 0, 1, 1, 255, 0, 0 );')
        for development in ("0", "1"):
            with self.subTest(development=development):
                run = Run(script, env={"ORVO_PROFILE": "profile.txt", "ORVO_DEV": development}).start()
                self.addCleanup(run.cleanup)
                run.finish()
                self.assertEqual(run.stderr, b"")
                with open(run.path("profile.txt")) as f:
                    table = f.read()
                with open(run.path("profile.txt.folded")) as f:
                    rows = self.check_consistent(table, f.read())
                self.assertEqual(next(iter(rows)), "spin", table)
                self.assertEqual(rows["Engine.renderRectangle"][0], 25)

    def test_an_unwritable_profile_is_reported_on_standard_error(self):
        run = Run('Engine.printLine( "ran" );\n', env={"ORVO_PROFILE": "missing/profile.txt"}).start()
        self.addCleanup(run.cleanup)
        run.finish()
        self.assertEqual(run.stdout, b"ran\n")
        self.assertEqual(run.process.returncode, 0)
        self.assertEqual(run.stderr.decode(),
                         "[orvo] cannot write the profile to missing/profile.txt: No such file or directory\n")


if __name__ == "__main__":
    unittest.main()
