#!/usr/bin/env python3
"""Runs generated ferite programs on two builds of the runner and compares them.

  check.py --fast RUNNER --plain RUNNER [--count N] [--seed S] [--jobs J] [--keep DIR]
  check.py --fast RUNNER --one-runner [...]

Both builds must print the same standard output and error and exit alike for
every program; a timeout or a death by signal is a failure by itself. With
--one-runner only the fast build runs, and a compile error also counts as a
failure, since the generator is meant to write only valid programs.
Each failing program is kept with its outputs under DIR/seed-N/.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

# no __pycache__ in the source tree
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genprog  # noqa: E402


class Outcome:
    def __init__(self, stdout=b"", stderr=b"", status=None, problem=None):
        self.stdout, self.stderr, self.status, self.problem = stdout, stderr, status, problem

    def key(self):
        return (self.stdout, self.stderr, self.status, self.problem)


def run(runner, directory, timeout):
    # The runner may be missing for a moment while it is being rebuilt.
    for _ in range(30):
        if os.path.exists(runner):
            break
        time.sleep(2)
    try:
        done = subprocess.run([runner], cwd=directory, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return Outcome(e.stdout or b"", e.stderr or b"", None, "timeout after %ss" % timeout)
    except OSError as e:
        return Outcome(problem="cannot run: %s" % e)
    problem = "killed by signal %d" % -done.returncode if done.returncode < 0 else None
    return Outcome(done.stdout, done.stderr, done.returncode, problem)


def check_seed(seed, args):
    """Returns None when the seed passes, else (reason, program, outcomes)."""
    program = genprog.Gen(seed).program()
    with tempfile.TemporaryDirectory(prefix="ferite-random-") as directory:
        with open(os.path.join(directory, "Main.fe"), "w") as f:
            f.write(program)
        fast = run(args.fast, directory, args.timeout)
        if args.one_runner:
            outcomes = {"fast": fast}
            if fast.problem:
                return fast.problem, program, outcomes
            if b"[ferite: compile]" in fast.stderr:
                return "compile error", program, outcomes
            return None
        plain = run(args.plain, directory, args.timeout)
        outcomes = {"fast": fast, "plain": plain}
        problems = ["%s: %s" % (name, o.problem) for name, o in outcomes.items() if o.problem]
        if problems:
            return "; ".join(problems), program, outcomes
        if fast.key() == plain.key():
            return None
        # a rebuild between the two runs also shows as a difference: run again
        again = (run(args.fast, directory, args.timeout), run(args.plain, directory, args.timeout))
        unstable = again[0].key() != fast.key() or again[1].key() != plain.key()
        what = [part for part, a, b in (("stdout", fast.stdout, plain.stdout),
                                        ("stderr", fast.stderr, plain.stderr),
                                        ("exit status", fast.status, plain.status)) if a != b]
        reason = "different " + ", ".join(what)
        if unstable:
            reason += " (output changed on a second run)"
        return reason, program, outcomes


def keep(directory, seed, program, outcomes):
    place = os.path.join(directory, "seed-%d" % seed)
    os.makedirs(place, exist_ok=True)
    with open(os.path.join(place, "Main.fe"), "w") as f:
        f.write(program)
    for name, o in outcomes.items():
        with open(os.path.join(place, name + ".out"), "wb") as f:
            f.write(o.stdout)
        with open(os.path.join(place, name + ".err"), "wb") as f:
            f.write(o.stderr)
            if o.problem or o.status:
                f.write(("\n[check.py: %s, exit status %s]\n" % (o.problem, o.status)).encode())
    return place


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fast", required=True, help="the normal ferite_runner")
    parser.add_argument("--plain", help="the ferite_runner_plain build")
    parser.add_argument("--one-runner", action="store_true",
                        help="run only --fast, report crashes, timeouts and compile errors")
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1, help="first seed")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=10)
    parser.add_argument("--keep", help="directory for failing programs (default: a new temporary one)")
    args = parser.parse_args()
    if not args.one_runner and not args.plain:
        parser.error("--plain is required unless --one-runner is given")
    args.fast = os.path.abspath(args.fast)
    if args.plain:
        args.plain = os.path.abspath(args.plain)
    keep_dir = args.keep
    failures = 0
    started = time.time()
    seeds = range(args.seed, args.seed + args.count)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for seed, result in zip(seeds, pool.map(lambda s: check_seed(s, args), seeds)):
            if result is None:
                continue
            failures += 1
            reason, program, outcomes = result
            if keep_dir is None:
                keep_dir = tempfile.mkdtemp(prefix="ferite-random-failures-")
            place = keep(keep_dir, seed, program, outcomes)
            print("seed %d: %s (kept in %s)" % (seed, reason, place), flush=True)
    print("%d programs, %d differences (%.1f s)" % (args.count, failures, time.time() - started))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
