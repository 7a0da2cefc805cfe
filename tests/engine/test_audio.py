"""Music and sound effects, heard through SDL's disk audio driver: the mixer's output samples
are written to a file and analysed. Fixture sounds are square waves at the mixer's own rate
and format, so the mixer adds them without any conversion and levels can be compared exactly."""
import os
import unittest

from media_support import Run, audio_peaks, png_rgb, require_engine, wav_tone

MUSIC_LEVEL, MUSIC_BURST = 1500, 6000  # each pass of the track starts with a short loud burst
SOUND_LEVEL = 3000


def fixtures():
    return {
        "music.wav": wav_tone(0.3, MUSIC_LEVEL, burst=(0.03, MUSIC_BURST)),
        "beep.wav": wav_tone(1.0, SOUND_LEVEL, period=40),
        "picture.png": png_rgb([[(1, 2, 3)]]),
    }


def passes(peaks):
    """How many separate runs of burst-level windows the output holds."""
    runs, inside = 0, False
    for peak in peaks:
        if peak == MUSIC_BURST and not inside:
            runs += 1
        inside = peak == MUSIC_BURST
    return runs


class AudioTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)

    def play(self, body, driver="disk"):
        """Runs a script; returns (printed lines, peak of each 10 ms of output)."""
        run = Run(body, fixtures())
        self.addCleanup(run.cleanup)
        run.env = {"SDL_AUDIODRIVER": driver, "SDL_DISKAUDIOFILE": run.path("out.raw")}
        run.run()
        self.assertEqual(run.process.returncode, 0, run.stderr)
        self.assertEqual(run.handle_problems(), [])
        raw = b""
        if os.path.exists(run.path("out.raw")):
            with open(run.path("out.raw"), "rb") as f:
                raw = f.read()
        return run.lines(), audio_peaks(raw, 0.01)

    def test_music_loops_until_stopped(self):
        lines, peaks = self.play("""
Engine.playMusic("music.wav");
Engine.delay(1500);
Engine.stopMusic();
Engine.delay(800);
Engine.stopMusic();
Engine.printLine("done");
""")
        self.assertEqual(lines, ["done"])
        self.assertGreaterEqual(passes(peaks), 3, peaks)
        self.assertEqual(set(peaks) - {0, MUSIC_LEVEL, MUSIC_BURST}, set(), peaks)
        self.assertEqual(set(peaks[-30:]), {0}, "silence after stopMusic")

    def test_a_track_that_does_not_load_stops_the_old_one_and_prints_the_error(self):
        lines, peaks = self.play("""
Engine.playMusic("music.wav");
Engine.delay(800);
Engine.playMusic("missing.wav");
Engine.delay(800);
Engine.printLine("done");
""")
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("[SDL] Error: ") and len(lines[0]) > len("[SDL] Error: "), lines)
        self.assertEqual(lines[1], "done")
        self.assertIn(MUSIC_BURST, peaks)
        self.assertEqual(set(peaks[-30:]), {0}, "silence after the failed playMusic")

    def test_one_sound_plays_on_several_channels_at_once(self):
        lines, peaks = self.play("""
object beep = Engine.loadSound("beep.wav");
Engine.playSound(beep);
Engine.delay(1300);
Engine.playSound(beep);
Engine.playSound(beep);
Engine.delay(1300);
Engine.printLine("done");
""")
        self.assertEqual(lines, ["done"])
        self.assertIn(SOUND_LEVEL, peaks, "a single playback")
        self.assertEqual(max(peaks), 2 * SOUND_LEVEL, "two playbacks add up")

    def test_channel_count_limits_simultaneous_sounds(self):
        lines, peaks = self.play("""
object beep = Engine.loadSound("beep.wav");
Engine.setSoundChannels(3.7);
Engine.playSound(beep);
Engine.playSound(beep);
Engine.playSound(beep);
Engine.playSound(beep);
Engine.delay(1300);
Engine.printLine("done");
""")
        self.assertEqual(lines, ["done"])
        self.assertEqual(max(peaks), 3 * SOUND_LEVEL, "the fourth sound found no free channel")

    def test_without_channels_sounds_are_silent_but_music_plays(self):
        lines, peaks = self.play("""
object beep = Engine.loadSound("beep.wav");
Engine.setSoundChannels(0);
Engine.playMusic("music.wav");
Engine.playSound(beep);
Engine.delay(1300);
Engine.printLine("done");
""")
        self.assertEqual(lines, ["done"])
        self.assertIn(MUSIC_BURST, peaks)
        self.assertEqual(set(peaks) - {0, MUSIC_LEVEL, MUSIC_BURST}, set(), peaks)

    def test_only_a_sound_object_holding_a_chunk_is_played(self):
        lines, peaks = self.play("""
namespace Engine {
    class Other { }
}
object beep = Engine.loadSound("beep.wav");
object missing = Engine.loadSound("missing.wav");
Engine.playSound(null);
Engine.playSound(missing);
Engine.playSound(new Engine.Sound());
Engine.playSound(new Engine.Other());
Engine.playSound(Engine.loadImage("picture.png"));
Engine.playSound(Engine.loadSound("picture.png"));
Engine.delay(600);
Engine.printLine("loaded " + (beep != null) + ", missing " + (missing == null));
""")
        self.assertEqual(lines, ["loaded true, missing true"])
        self.assertEqual(set(peaks), {0})

    def test_without_an_audio_device_the_script_still_runs(self):
        lines, peaks = self.play("""
object beep = Engine.loadSound("beep.wav");
Engine.setSoundChannels(4);
Engine.playSound(beep);
Engine.playSound(new Engine.Sound());
Engine.playMusic("music.wav");
Engine.stopMusic();
Engine.printLine("sound " + (beep == null));
""", driver="no-such-driver")
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("[SDL] Error: "), "the track cannot load without a device")
        self.assertEqual(lines[1], "sound true")
        self.assertEqual(peaks, [])


if __name__ == "__main__":
    unittest.main()
