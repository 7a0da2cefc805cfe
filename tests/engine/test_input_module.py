"""The "input" module with real input on an X display: key repeat and modifiers on keyboard
events, the mouse wheel, polling the keyboard and the mouse, hiding the cursor, relative mouse
mode, all at a game scale other than 1 too; and gamepads through SDL's virtual joysticks,
attached inside the engine by virtual_gamepad.c. The same scripts without `uses "input"` show
that the plain engine's events stay as they were."""
import ctypes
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


MOUSE_SCRIPT = """
uses "input";
namespace Engine {
    class MouseButtonEvent { string kind = "button"; number type; number button; number x; number y; }
    class MouseWheelEvent { string kind = "wheel"; number type; number x; number y; number scrollY; }
}
""" + CHECKPOINT + """
// Draws frames and reads events until the left button's event of that type, printing the
// wheel's and the left button's. The window manager may hold a press back for a while, so the
// script waits for the events themselves.
function readUntilLeftButton(number type) {
    object e;
    boolean reading = true;
    while (reading) {
        e = Engine.nextEvent();
        if (e == null) {
            Engine.clearScreen();
            Engine.updateScreen();
        } else if (e.kind == "wheel") {
            Engine.printLine("wheel " + e.x + " " + e.y + " " + e.scrollY);
        } else if (e.kind == "button" && e.button == Input.MOUSE_BUTTON_LEFT) {
            Engine.printLine("button " + e.type + " " + e.x + " " + e.y);
            reading = e.type != type;
        }
    }
}
Engine.createWindow("mouse", 800, 600);
Engine.clearScreen();
Engine.updateScreen();
checkpoint("window");
Engine.printLine("polled " + Input.mouseX() + " " + Input.mouseY());
checkpoint("clicks");
readUntilLeftButton(Engine.EVENT_MOUSEBUTTONUP);
Engine.printLine("pressed " + Input.wasMouseButtonPressed(Input.MOUSE_BUTTON_LEFT) + " "
    + Input.wasMouseButtonPressed(Input.MOUSE_BUTTON_LEFT) + " " + Input.wasMouseButtonPressed(Input.MOUSE_BUTTON_MIDDLE)
    + " down " + Input.isMouseButtonDown(Input.MOUSE_BUTTON_LEFT) + " " + Input.isMouseButtonDown(0)
    + " " + Input.wasMouseButtonPressed(99));
checkpoint("hold");
readUntilLeftButton(Engine.EVENT_MOUSEBUTTONDOWN);
Engine.printLine("held " + Input.isMouseButtonDown(Input.MOUSE_BUTTON_LEFT) + " " + Input.mouseX() + " " + Input.mouseY());
Engine.printLine("hidden " + Input.setCursorVisible(false) + " " + Input.isCursorVisible());
checkpoint("hidden");
Engine.printLine("shown " + Input.setCursorVisible(1) + " " + Input.isCursorVisible());
checkpoint("shown");
Engine.printLine("relative " + Input.setRelativeMouseMode(true) + " " + Input.relativeMouseMode());
Engine.printLine("relative " + Input.setRelativeMouseMode(false) + " " + Input.relativeMouseMode());
checkpoint("release");
readUntilLeftButton(Engine.EVENT_MOUSEBUTTONUP);
"""


class XCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def cursor_is_visible(display):
    """Whether the cursor X shows now has any pixel that is not fully transparent (XFixes)."""
    xlib, xfixes = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXfixes.so.3")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.env["DISPLAY"].encode())
    try:
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        assert xfixes.XFixesQueryExtension(connection, ctypes.byref(event_base), ctypes.byref(error_base))
        image = xfixes.XFixesGetCursorImage(connection).contents
        pixels = [image.pixels[i] for i in range(image.width * image.height)]
        return any((pixel >> 24) & 0xff for pixel in pixels)
    finally:
        xlib.XCloseDisplay(connection)


class MouseTest(DisplayTestCase):
    def test_polling_cursor_and_relative_mode_in_an_800_by_600_game(self):
        # the 800 x 600 game fills the 1024 x 768 screen at 1.28 times its size: the screen's
        # (1000, 700) is the game's (781, 546)
        self.display.xdotool("mousemove", "1000", "700")
        run = self.start(MOUSE_SCRIPT)
        self.settle(run, "mouse")
        # SDL only learns where the pointer is in the full-screen window when it moves; openbox
        # takes the first click on a window for itself, so a right click goes first
        steps = {"clicks": [["mousemove", "990", "690"], ["mousemove", "1000", "700"], ["click", "3"], ["click", "4"],
                            ["click", "5"], ["click", "1"]],
                 "hold": [["mousedown", "1"]], "release": [["mouseup", "1"]]}
        visible = {}
        for checkpoint in ["clicks", "hold", "hidden", "shown", "release"]:
            run.reach(checkpoint)
            for command in steps.get(checkpoint, []):
                self.display.xdotool(*command)
            if checkpoint in ("hidden", "shown"):
                visible[checkpoint] = cursor_is_visible(self.display)
            run.release(checkpoint)
        run.finish()
        self.assertEqual((run.stderr, run.process.returncode), (b"", 0))
        self.assertEqual(run.lines(), [
            "polled 781 546",
            "wheel 781 546 1",
            "wheel 781 546 -1",
            "button 1025 781 546",
            "button 1026 781 546",
            "pressed true false false down false false false",
            "button 1025 781 546",
            "held true 781 546",
            "hidden true false",
            "shown true true",
            "relative true true",
            "relative true false",
            "button 1026 781 546",
        ])
        self.assertEqual(visible, {"hidden": False, "shown": True})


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
