#!/usr/bin/env python3
"""Runs one engine test case and compares what the program did, byte for byte.

Usage: run_case.py ENGINE CASE_DIR

A case is a folder holding:
  Main.fe          the script (copied with every other file of the folder into a fresh
                   temporary working directory, except the files below)
  args             optional: extra command-line arguments, one per line (spaces kept)
  stdout, stderr   optional: the exact expected bytes (missing means empty)
  setup.py         optional: run in the working directory before the engine (fixtures)
  check.py         optional: run in the working directory afterwards; nonzero exit fails
  xdotool          optional: run under Xvfb with openbox instead of SDL's dummy drivers and
                   feed input, one line at a time: "window TITLE" waits until a window of
                   exactly that title is shown; any other line is an xdotool command, in
                   which {window} stands for the window found last
  max-rss-mb       optional: the program's peak resident memory must stay below this many MB
                   (not checked in sanitizer builds, whose shadow memory inflates it)
  address-space-mb optional: the program runs with its address space limited to this many MB
                   (ulimit -v); the case is skipped in sanitizer builds, which reserve far more
The program is started as "./OrvoEngine", so argv[0] is the same in every run, and it must
exit with status 0.
"""
import glob, os, re, resource, shutil, signal, subprocess, sys, tempfile, time

CASE_FILES = {"args", "stdout", "stderr", "setup.py", "check.py", "xdotool", "max-rss-mb", "address-space-mb"}
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the engine cases
HANG_GUARD_SECONDS = 120  # a hung program fails the case instead of blocking the suite
RESEND_SECONDS = 5


def read(path, default=b""):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def prepare(case, work):
    for name in os.listdir(case):
        if name not in CASE_FILES and name != "__pycache__":
            source = os.path.join(case, name)
            (shutil.copytree if os.path.isdir(source) else shutil.copyfile)(source, os.path.join(work, name))
    if os.path.exists(os.path.join(case, "setup.py")):
        subprocess.run([sys.executable, os.path.join(case, "setup.py")], cwd=work, check=True)


def dummy_environment():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    return env


def start_xvfb():
    """Starts Xvfb and openbox on a free display; returns (env, processes)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env.update(DISPLAY=":" + number, SDL_AUDIODRIVER="dummy")
    # Mesa's software driver keeps a few blocks (its geometry buffers among them) for the life of
    # the process; once SDL has unloaded it they look leaked. Kept loaded, LeakSanitizer sees them
    # still referenced, as media_support's Display does for the Python suites.
    drivers = glob.glob("/usr/lib/*/dri/swrast_dri.so")
    if os.environ.get("ORVO_SANITIZED") and drivers:
        env["LD_PRELOAD"] = drivers[0]
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # openbox must manage the screen before the program maps its windows
    for _ in range(100):
        if subprocess.run(["xdotool", "search", "--class", "openbox"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    return env, [wm, xvfb]


def window_id(title, env):
    """The id of a window with exactly this title, or None; xdotool's own search misses UTF-8 titles."""
    pattern = re.compile(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) + '"', re.M)
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    match = pattern.search(tree)
    return match.group(1) if match else None


def wait_for_window(title, env, program, resend=None):
    """The id of the window with this title once it appears. While waiting, resend() runs every
    few seconds: input sent to a window that has just been mapped can be lost on a busy machine,
    and the window it was meant for then stays open."""
    deadline = time.monotonic() + HANG_GUARD_SECONDS
    next_resend = time.monotonic() + RESEND_SECONDS
    while time.monotonic() < deadline and program.poll() is None:
        if found := window_id(title, env):
            return found
        if resend and time.monotonic() > next_resend:
            resend()
            next_resend = time.monotonic() + RESEND_SECONDS
        time.sleep(0.1)
    raise RuntimeError(f"no window titled {title!r} appeared")


def feed_input(commands, env, program):
    title, window, sent = "", "", []

    def send(line):
        subprocess.run("xdotool " + line.replace("{window}", window), shell=True, env=env,
                       timeout=HANG_GUARD_SECONDS, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def resend_if_still_open():
        if title and window_id(title, env) == window:
            for line in sent:
                send(line)

    for line in commands.decode().splitlines():
        if line.startswith("window "):
            window = wait_for_window(line[len("window "):], env, program, resend_if_still_open)
            title, sent = line[len("window "):], []
        elif line.strip():
            send(line)
            sent.append(line)
    # the last window's input can be lost too: the program then waits on it
    deadline = time.monotonic() + HANG_GUARD_SECONDS
    next_resend = time.monotonic() + RESEND_SECONDS
    while time.monotonic() < deadline and program.poll() is None:
        if time.monotonic() > next_resend:
            resend_if_still_open()
            next_resend = time.monotonic() + RESEND_SECONDS
        time.sleep(0.1)


def address_space_limit(case):
    """A preexec function applying the case's address-space limit, or None."""
    limit = read(os.path.join(case, "address-space-mb"), None)
    if limit is None:
        return None
    size = int(float(limit) * 1024 * 1024)
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))


def run_engine(engine, case, work):
    args = [line for line in read(os.path.join(case, "args")).decode().split("\n") if line != ""]
    commands = read(os.path.join(case, "xdotool"), None)
    env, helpers = start_xvfb() if commands is not None else (dummy_environment(), [])
    try:
        program = subprocess.Popen(["./OrvoEngine"] + args, executable=engine, cwd=work, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=address_space_limit(case), start_new_session=True)
        problem = b""
        try:
            if commands is not None:
                feed_input(commands, env, program)
            out, err = program.communicate(timeout=HANG_GUARD_SECONDS)
        except (subprocess.TimeoutExpired, RuntimeError) as error:
            # the whole group: a message box's helper process would keep the pipes open
            os.killpg(program.pid, signal.SIGKILL)
            out, err = program.communicate()
            problem = f"\n<<killed: {error}>>".encode()
        return program.returncode, out, err + problem
    finally:
        for helper in helpers:
            helper.terminate()
            helper.wait()


def show(label, expected, actual):
    print(f"--- {label}: expected {len(expected)} bytes ---")
    print(expected.decode("latin-1"), end="" if expected.endswith(b"\n") else "\n")
    print(f"--- {label}: got {len(actual)} bytes ---")
    print(actual.decode("latin-1"), end="" if actual.endswith(b"\n") else "\n")


def main():
    engine, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.path.exists(os.path.join(case, "address-space-mb")) and os.environ.get("ORVO_SANITIZED"):
        print("skipped: a sanitizer build cannot run under an address-space limit")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="engine-case-")
    try:
        prepare(case, work)
        status, out, err = run_engine(engine, case, work)
        failures = []
        if status != 0:
            failures.append(f"exit status {status}, expected 0")
        for label, actual in (("stdout", out), ("stderr", err)):
            expected = read(os.path.join(case, label))
            if actual != expected:
                failures.append(label)
                show(label, expected, actual)
        limit = read(os.path.join(case, "max-rss-mb"), None)
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        if limit is not None and not os.environ.get("ORVO_SANITIZED") and peak_mb >= float(limit):
            failures.append(f"peak memory {peak_mb:.1f} MB, limit {float(limit)} MB")
        if os.path.exists(os.path.join(case, "check.py")):
            if subprocess.run([sys.executable, os.path.join(case, "check.py")], cwd=work).returncode != 0:
                failures.append("check.py")
        if failures:
            print("FAILED: " + ", ".join(failures))
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
