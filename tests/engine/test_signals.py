"""Ctrl+C and SIGTERM: the first is a quit event for the script; a second one while that event is
unread ends the program, so a script stuck in a loop that reads no events can still be stopped."""
import signal
import time
import unittest

from media_support import CHECKPOINT, HANG_GUARD_SECONDS, Run, require_engine

EVENT_CLASSES = """
namespace modifies Engine {
    class QuitEvent { number type; }
}
"""

# Reads no events and never ends by itself.
STUCK_SCRIPT = CHECKPOINT + """
number i = 0;
checkpoint("looping");
while (true) {
    i++;
}
"""

# Goes on after the first quit event, and ends after the second.
READING_SCRIPT = EVENT_CLASSES + CHECKPOINT + """
number quits = 0;
object event;
checkpoint("reading");
while (quits < 2) {
    event = Engine.nextEvent();
    if (event == null) {
        Engine.delay(5);
    } else if (event.type == Engine.EVENT_QUIT) {
        quits++;
        Engine.printLine("quit " + quits);
        if (quits == 1) {
            checkpoint("first quit read");
        }
    }
}
Engine.printLine("ended by the script");
"""


class QuitSignalTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)

    def start(self, script):
        run = Run(script)
        self.addCleanup(run.cleanup)
        return run.start()

    def test_repeated_signal_ends_a_script_that_reads_no_events(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                run = self.start(STUCK_SCRIPT)
                run.reach("looping")
                run.release("looping")
                # Signals of one kind that arrive together count once, so this one is sent again
                # until the program ends; the first only queued a quit event nobody reads.
                deadline = time.monotonic() + HANG_GUARD_SECONDS
                sent = 0
                while run.process.poll() is None and time.monotonic() < deadline:
                    run.process.send_signal(number)
                    sent += 1
                    try:
                        run.process.wait(timeout=0.5)
                    except Exception:
                        pass
                run.finish()
                self.assertEqual(-number, run.process.returncode, run.stderr.decode("latin-1"))
                self.assertGreaterEqual(sent, 2)

    def test_a_signal_after_the_quit_event_was_read_is_another_quit_event(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                run = self.start(READING_SCRIPT)
                run.reach("reading")
                run.release("reading")
                run.process.send_signal(number)
                run.reach("first quit read")
                run.process.send_signal(number)
                run.release("first quit read")
                run.finish()
                self.assertEqual(0, run.process.returncode, run.stderr.decode("latin-1"))
                self.assertEqual(["quit 1", "quit 2", "ended by the script"], run.lines())
                self.assertEqual(b"", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
