#!/usr/bin/env python3
"""Run the corpus with one allocation of the runtime refused, for several positions of it.

Usage: run-failing-allocations.py --runner RUNNER [--jobs N] PATH...

RUNNER must be the ferite_runner of the sanitized build, whose runtime reads
FERITE_FAIL_ALLOCATION=N and refuses the N-th allocation asked for while the script runs: a
value block, or memory for the runtime's own containers (the build replaces the global
allocation functions, so the refusal takes the path of a real one through operator new).
For every script (see run-corpus.py for the expectation comments) and every N tried, the run must
stop with "Out of memory" at a line of Main.fe after printing the beginning of its usual output,
or give its usual result when N is beyond the allocations it makes; never a crash, a sanitizer
report or a leak.

Refusals count only while the script runs, not while it is deleted: errors of the destructors
run then are not reported (see ferite_script_delete), so a cut there could not be told from a
fault. Scripts listed in expected-failures.txt are left out. Each script is tried at N = 1, 10 and two positions drawn from its name, up to 3000, so
that the corpus as a whole meets refusals at many points while the run stays short.
"""
import argparse, importlib.util, os, random, re, shlex, shutil, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("run_corpus", os.path.join(HERE, "run-corpus.py"))
corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(corpus)

SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:")
WHERE = re.compile(r"Error: \tin \S+:\d+ ")


def positions(path):
    draw = random.Random(os.path.basename(path))
    return [1, 10] + sorted(draw.randrange(2, 3000) for _ in range(2))


def matches(kind, want, got):
    return re.fullmatch(want, got) is not None if kind == "match" else want == got


def run_at(path, expectations, runner, n):
    work = tempfile.mkdtemp(prefix="faults-")
    try:
        shutil.copyfile(path, os.path.join(work, "Main.fe"))
        corpus.make_fixtures(work, expectations)
        env = dict(os.environ, FERITE_FAIL_ALLOCATION=str(n))
        try:
            p = subprocess.run(shlex.split(runner) + expectations["args"], cwd=work, capture_output=True,
                               timeout=60, stdin=subprocess.DEVNULL, env=env)
        except subprocess.TimeoutExpired:
            return "timed out"
        err = p.stderr.decode("latin-1")
        if p.returncode != 0 or SANITIZER_REPORT.search(err):
            return f"status {p.returncode}: {err[-1500:]!r}"
        # code run while compiling (static initialisers, used files, directives) fails the compile
        stage = next((s for s in ("[ferite: execution] ", "[ferite: compile] ") if err.startswith(s)), None)
        lines = err[len(stage):].split("\n") if stage else []
        errors = [l for l in lines if l.startswith("Error: ")]
        out = p.stdout.decode("latin-1").split("\n")
        if out and out[-1] == "":
            out.pop()
        wanted = expectations["out"]
        stopped = bool(errors) and errors[0] == "Error: Out of memory"
        if stopped and (len(errors) < 2 or not WHERE.match(errors[1])):
            return f"Out of memory without the line it stopped at: {err[:300]!r}"
        if len(out) > len(wanted) or (not stopped and len(out) < len(wanted)):
            return f"{len(out)} lines of output where the script gives {len(wanted)}"
        for i, got in enumerate(out):
            # the last line may be cut where the script printed it in pieces
            cut = stopped and i == len(out) - 1 and wanted[i][0] == "text" and wanted[i][1].startswith(got)
            if not matches(*wanted[i], got) and not cut:
                return f"stdout line {i + 1}: expected {wanted[i][1]!r}, got {got!r}"
        if stopped:
            return None
        # the refusal came too late to matter, or never: the script's usual result
        runtime = expectations["runtime"]
        if runtime is None and err:
            return f"unexpected stderr {err[:300]!r}"
        if runtime is not None and (not errors or (runtime and errors[0] != "Error: " + runtime)):
            return f"expected runtime error {runtime!r}, stderr {err[:300]!r}"
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def known_failures():
    with open(os.path.join(HERE, "expected-failures.txt")) as f:
        return {os.path.join(HERE, "corpus", line.strip()) for line in f if line.strip() and not line.startswith("#")}


def check(path, runner):
    expectations = corpus.parse(path)
    if expectations["skip"] is not None or expectations["compile"] is not None:
        return []
    problems = []
    for n in positions(path):
        problem = run_at(path, expectations, runner, n)
        if problem:
            problems.append(f"FAIL {path} with allocation {n} refused: {problem}")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("paths", nargs="+")
    a = ap.parse_args()
    # scripts that fail without a refusal already are left to run-corpus.sh
    files = sorted(set(os.path.abspath(f) for f in corpus.script_files(a.paths)) - known_failures())
    with ThreadPoolExecutor(a.jobs) as ex:
        results = list(ex.map(lambda f: check(f, a.runner), files))
    problems = [p for r in results for p in r]
    for p in problems:
        print(p)
    print(f"{len(files)} scripts, {len(problems)} failing runs")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
