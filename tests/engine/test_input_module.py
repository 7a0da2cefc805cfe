"""The "input" module with real input on an X display: key repeat and modifiers on keyboard
events, the mouse wheel, polling the keyboard; and gamepads through SDL's virtual joysticks,
attached inside the engine by virtual_gamepad.c. The same scripts without `uses "input"` show
that the plain engine's events stay as they were."""
import re
import unittest

from media_support import CHECKPOINT, DisplayTestCase, Run, preload_library, require_engine

# Field initial values the engine must leave alone when the module is not loaded.
EVENT_CLASSES = """
namespace Engine {
    class KeyboardEvent {
        string kind = "key"; number type; number key;
        string repeat = "-"; string shift = "-"; string control = "-"; string alt = "-"; string modifiers = "-";
    }
    class MouseWheelEvent { string kind = "wheel"; number type; }
    class UnhandledEvent { string kind = "other"; number type; }
    class QuitEvent { string kind = "other"; number type; }
}
"""

KEYBOARD_SCRIPT = EVENT_CLASSES + CHECKPOINT + """
%(uses)s
function describe(object e) {
    if (e.kind == "key") {
        return "key " + e.type + " " + e.key + " repeat=" + e.repeat + " shift=" + e.shift + " control=" + e.control
            + " alt=" + e.alt + " modifiers=" + e.modifiers %(polled)s;
    }
    if (e.kind == "wheel") {
        return "wheel " + e.type + " x=" + e.x + " y=" + e.y + " scrollX=" + e.scrollX + " scrollY=" + e.scrollY;
    }
    return "other " + e.type;
}

object e;
boolean running = true;
Engine.createWindow("input", 1024, 768);
Engine.clearScreen();
Engine.updateScreen();
checkpoint("window");
while (running) {
    e = Engine.nextEvent();
    if (e == null) {
        Engine.delay(5);
    } else if (e.type != 512 && e.type != 771 && e.type != 1024) {
        Engine.printLine(describe(e));
        running = e.type != Engine.EVENT_QUIT;
    }
}
"""

POLLED = """+ " held=" + Input.isKeyDown(e.key) + " shiftHeld=" + ((Input.modifiers() & Input.MODIFIER_SHIFT) != 0)"""

WITHOUT_MODULE = [
    "key 768 97 repeat=- shift=- control=- alt=- modifiers=-",
    "key 768 1073742049 repeat=- shift=- control=- alt=- modifiers=-",
    "key 768 98 repeat=- shift=- control=- alt=- modifiers=-",
    "other 1027",
    "other 1027",
]

# The script reads events as they come, so a key held for a while is down when its events are
# read; a quick press may already be over (held=...).
WITH_MODULE = [
    "key 768 97 repeat=false shift=false control=false alt=false modifiers=0 held=true shiftHeld=false",
    "key 768 97 repeat=true shift=false control=false alt=false modifiers=0 held=true shiftHeld=false",
    "key 769 97 repeat=false shift=false control=false alt=false modifiers=0 held=false shiftHeld=false",
    "key 768 1073742049 repeat=false shift=true control=false alt=false modifiers=1 held=true shiftHeld=true",
    "key 768 98 repeat=false shift=true control=false alt=false modifiers=1 held=... shiftHeld=true",
    "key 768 99 repeat=false shift=false control=true alt=false modifiers=64 held=... shiftHeld=false",
    "key 768 100 repeat=false shift=false control=false alt=true modifiers=256 held=... shiftHeld=false",
    "wheel 1027 x=200 y=150 scrollX=0 scrollY=1",
    "wheel 1027 x=200 y=150 scrollX=0 scrollY=-1",
    "other 256",
]


def is_subsequence(wanted, lines):
    """True when the lines hold the wanted ones in order; "..." in a wanted line stands for one word."""
    patterns = [re.compile(re.escape(item).replace(re.escape("..."), r"\S+") + "$") for item in wanted]
    remaining = iter(lines)
    return all(any(pattern.match(line) for line in remaining) for pattern in patterns)


class KeyboardAndWheelTest(DisplayTestCase):
    def drive(self, uses, polled):
        run = self.start(KEYBOARD_SCRIPT % {"uses": uses, "polled": polled})
        run.reach("window")
        run.release("window")
        # openbox takes the first click on a window for itself, so a right click goes first
        for command in [["mousemove", "200", "150"], ["click", "3"], ["keydown", "a"], ["sleep", "1.2"],
                        ["keyup", "a"], ["keydown", "shift"], ["sleep", "0.3"], ["key", "b"], ["keyup", "shift"],
                        ["key", "ctrl+c"], ["key", "alt+d"], ["click", "4"], ["click", "5"], ["key", "alt+F4"]]:
            self.display.xdotool(*command)
        run.finish()
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))
        return run.lines()

    def test_keyboard_and_wheel_with_the_module(self):
        lines = self.drive('uses "input";', POLLED)
        self.assertTrue(is_subsequence(WITH_MODULE, lines), "\n".join(lines))
        self.assertFalse([line for line in lines if line.startswith("other 1027")], lines)

    def test_without_the_module_events_are_as_before(self):
        lines = self.drive("", "")
        self.assertTrue(is_subsequence(WITHOUT_MODULE, lines), "\n".join(lines))
        self.assertFalse([line for line in lines if line.startswith("wheel")], lines)


GAMEPAD_SCRIPT = """
uses "input";
namespace Engine {
    class GamepadDeviceEvent { string kind = "device"; }
    class GamepadButtonEvent { string kind = "button"; }
    class GamepadAxisEvent { string kind = "axis"; }
    class UnhandledEvent { string kind = "other"; }
}
""" + CHECKPOINT + """
object e;
number pad = -1;
boolean running = true;
checkpoint("start");
while (running) {
    e = Engine.nextEvent();
    if (e == null) {
        Engine.delay(5);
    } else if (e.kind == "device") {
        pad = e.gamepad;
        Engine.printLine("device " + e.type + " connected " + Input.gamepads() + " name '" + Input.gamepadName(pad) + "'");
        if (e.type == Input.EVENT_GAMEPADADDED) {
            checkpoint("added");
        } else {
            Engine.printLine("after " + Input.isGamepadButtonDown(pad, Input.GAMEPAD_BUTTON_A) + " "
                + Input.gamepadAxis(pad, Input.GAMEPAD_AXIS_LEFTX) + " " + Input.lastError());
            running = false;
        }
    } else if (e.kind == "button") {
        Engine.printLine("button " + e.type + " " + (e.gamepad == pad) + " " + e.button + " held "
            + Input.isGamepadButtonDown(pad, e.button));
        checkpoint("button" + e.type);
    } else if (e.kind == "axis") {
        Engine.printLine("axis " + e.type + " " + (e.gamepad == pad) + " " + e.axis + " " + e.value + " polled "
            + Input.gamepadAxis(pad, e.axis));
        checkpoint("axis" + e.axis);
    } else {
        Engine.printLine("other " + e.type);
    }
}
Engine.printLine("wrong " + Input.isGamepadButtonDown(pad, -1) + " " + Input.gamepadAxis(12345, 0) + " '"
    + Input.gamepadName(12345) + "'");
"""

# (commands carried out at the checkpoint, when the script has reached it)
GAMEPAD_STEPS = [
    ("start", "attach"),
    ("added", "button 0 1"),
    ("button1617", "axis 0 -32768"),
    ("axis0", "axis 5 32767"),
    ("axis5", "button 0 0"),
    ("button1618", "detach"),
]


class GamepadTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)

    def test_a_virtual_gamepad_connects_reports_and_disconnects(self):
        run = Run(GAMEPAD_SCRIPT)
        self.addCleanup(run.cleanup)
        commands = run.path("gamepad.commands")
        run.env = {"LD_PRELOAD": preload_library("virtual_gamepad.c"), "ORVO_GAMEPAD_COMMANDS": commands}
        run.start()
        for checkpoint, command in GAMEPAD_STEPS:
            run.reach(checkpoint)
            with open(commands, "a") as f:
                f.write(command + "\n")
            run.release(checkpoint)
        run.finish()
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))
        lines = [line for line in run.lines() if not line.startswith("other ")]
        pad = lines[0].split("[ ")[1].split(" ]")[0] if "[ " in lines[0] else "?"
        self.assertEqual(lines, [
            f"device 1619 connected [ {pad} ] name 'Virtual Test Pad'",
            "button 1617 true 0 held true",
            "axis 1616 true 0 -1.000000 polled -1.000000",
            "axis 1616 true 5 1.000000 polled 1.000000",
            "button 1618 true 0 held false",
            # SDL centres the axes of a gamepad going away
            "axis 1616 true 0 0.000000 polled 0.000000",
            "axis 1616 true 5 0.000000 polled 0.000000",
            "device 1620 connected [ ] name ''",
            f"after false 0.000000 No gamepad {pad} is connected",
            "wrong false 0.000000 ''",
        ])


if __name__ == "__main__":
    unittest.main()
