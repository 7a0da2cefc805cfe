"""The "audio" module heard through SDL's disk audio driver: music, sound and master volumes,
starting, pausing, resuming and fading the music and asking whether it plays, stopping every
effect, and the one message a missing file gives whoever loads it. The fixtures are square waves at the
mixer's own format, so a volume scales their level exactly."""
import os
import unittest

from media_support import Run, audio_peaks, require_engine, wav_tone

MUSIC_LEVEL, MUSIC_BURST, SOUND_LEVEL = 1500, 6000, 3000

# (volume given to setSoundVolume, level then heard; None: nothing is heard)
SOUND_VOLUMES = [(0.5, 1500), (0.25, 750), (0, None), (-1, None), (7, 3000), (1, 3000)]


def stretches(peaks):
    """Lengths of the runs of audible windows, in order."""
    return [len(run) for run in "".join("x" if peak else " " for peak in peaks).split()]


def levels(peaks):
    """The levels heard, in order, with each run of equal windows and every silence collapsed."""
    heard = []
    for peak in peaks:
        if peak != 0 and (not heard or heard[-1] != peak):
            heard.append(peak)
    return heard


class AudioModuleTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)

    def play(self, body):
        files = {"music.wav": wav_tone(0.3, MUSIC_LEVEL, burst=(0.03, MUSIC_BURST)),
                 "short.wav": wav_tone(0.1, SOUND_LEVEL, period=40),
                 "long.wav": wav_tone(3.0, SOUND_LEVEL, period=40)}
        run = Run('uses "audio";\n' + body, files)
        self.addCleanup(run.cleanup)
        run.env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": run.path("out.raw")}
        run.run()
        # the disk driver announces itself on standard error
        errors = [line for line in run.stderr.splitlines() if not line.startswith(b"CRITICAL: ")]
        self.assertEqual((errors, run.process.returncode, run.handle_problems()), ([], 0, []))
        with open(run.path("out.raw"), "rb") as f:
            return run.lines(), audio_peaks(f.read(), 0.01)

    def test_sound_volumes_belong_to_each_sound_and_stopSounds_silences_them(self):
        plays = "\n".join(f"Engine.printLine(\"\" + Audio.setSoundVolume(short, {volume}));\n"
                          "Engine.playSound(short);\nEngine.delay(500);" for volume, _ in SOUND_VOLUMES)
        lines, peaks = self.play("""
object short = Engine.loadSound("short.wav"), long = Engine.loadSound("long.wav");
Engine.printLine("" + Audio.setSoundVolume(null, 1) + " " + Audio.setSoundVolume(new Engine.Sound(), 1)
    + " " + Audio.lastError());
%s
Engine.playSound(long);
Engine.delay(400);
Audio.stopSounds();
Audio.stopSounds();
Engine.delay(800);
""" % plays)
        self.assertEqual(lines, ["false false setSoundVolume needs a loaded sound"] + ["true"] * len(SOUND_VOLUMES))
        # the last two volumes and the long sound are all heard at full level
        self.assertEqual(levels(peaks), [1500, 750, SOUND_LEVEL], peaks)
        self.assertEqual(set(peaks[-50:]), {0}, "the long sound was stopped")
        self.assertLess(stretches(peaks)[-1], 100, "the long sound played well under its three seconds")

    def test_music_volume_pause_resume_and_fade(self):
        lines, peaks = self.play("""
Engine.printLine("" + Audio.musicVolume());
Audio.setMusicVolume(0.5);
Engine.playMusic("music.wav");
Engine.printLine("" + Audio.musicVolume());
Engine.delay(700);
Audio.pauseMusic();
Engine.delay(1200);
Audio.resumeMusic();
Engine.delay(700);
Audio.fadeOutMusic(400);
Engine.delay(1200);
Audio.setMusicVolume(-3);
Engine.printLine("" + Audio.musicVolume());
Audio.setMusicVolume(1.5);
Engine.printLine("" + Audio.musicVolume());
""")
        self.assertEqual(lines, ["1.000000", "0.500000", "0.000000", "1.000000"])
        audible = [peak for peak in peaks if peak != 0]
        self.assertIn(MUSIC_LEVEL // 2, audible)
        self.assertIn(MUSIC_BURST // 2, audible)
        self.assertEqual(max(peaks), MUSIC_BURST // 2, "no pass at full volume")
        silences = stretches([0 if peak else 1 for peak in peaks])
        self.assertGreaterEqual(max(silences[:-1] or [0]), 50, f"a pause of about 1.2 s inside the music: {silences}")
        fading = [peak for peak in audible if 0 < peak < MUSIC_LEVEL // 2]
        self.assertTrue(fading, "the fade passes through lower levels")
        self.assertEqual(set(peaks[-60:]), {0}, "silence once faded out")

    def test_the_master_volume_scales_every_effect_but_not_the_music(self):
        lines, peaks = self.play("""
object short = Engine.loadSound("short.wav");
Engine.printLine("" + Audio.masterSoundVolume());
Audio.setMasterSoundVolume(0.5);
Engine.printLine("" + Audio.masterSoundVolume());
Engine.playSound(short);
Engine.delay(500);
Audio.setSoundVolume(short, 0.5);
Engine.playSound(short);
Engine.delay(500);
Engine.playMusic("music.wav");
Engine.delay(200);
Engine.stopMusic();
Audio.setMasterSoundVolume(2);
Engine.printLine("" + Audio.masterSoundVolume());
""")
        self.assertEqual(lines, ["1.000000", "0.500000", "1.000000"])
        self.assertEqual(levels(peaks)[:2], [SOUND_LEVEL // 2, SOUND_LEVEL // 4], peaks)
        self.assertEqual(max(peaks), MUSIC_BURST, "the music at its own full volume")

    def test_whether_music_plays_and_why_it_does_not(self):
        lines, _ = self.play("""
Engine.printLine("before " + Audio.isMusicPlaying());
Engine.printLine("missing " + Audio.playMusic("missing.wav") + " " + Audio.isMusicPlaying() + " "
    + Audio.lastError());
Engine.loadSound("missing.wav");
Engine.printLine("sound " + Audio.lastError());
Engine.playMusic("missing.wav");
Engine.printLine("started " + Audio.playMusic("music.wav") + " " + Audio.isMusicPlaying() + " ["
    + Audio.lastError() + "]");
Audio.pauseMusic();
Engine.printLine("paused " + Audio.isMusicPlaying());
Audio.resumeMusic();
Engine.printLine("resumed " + Audio.isMusicPlaying());
Engine.stopMusic();
Engine.printLine("stopped " + Audio.isMusicPlaying());
Engine.playMusic("missing.wav");
Engine.playMusic("music.wav");
Engine.printLine("plain " + Audio.isMusicPlaying() + " [" + Audio.lastError() + "]");
""")
        self.assertEqual(lines, [
            "before false",
            "missing false false Couldn't open missing.wav",
            "sound Couldn't open missing.wav",
            "[SDL] Error: Couldn't open missing.wav",
            "started true true []",
            "paused false",
            "resumed true",
            "stopped false",
            "[SDL] Error: Couldn't open missing.wav",
            "plain true []",
        ])


if __name__ == "__main__":
    unittest.main()
