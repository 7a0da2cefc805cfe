// The "audio" module (namespace Audio): music and effect volumes, starting, pausing and fading
// the music and asking whether it plays, stopping every effect.
#include <cmath>

#include "OrvoEngineInternal.h"

namespace orvo {

// A volume from 0 (silent) to 1 (full) as the mixer's 0 ... MIX_MAX_VOLUME; outside values are
// clamped and NaN is silence.
static int toMixerVolume(double volume) {
    if (!(volume > 0)) return 0;
    if (volume >= 1) return MIX_MAX_VOLUME;
    return (int)std::lround(volume * MIX_MAX_VOLUME);
}

// The mixer keeps the music volume across tracks, so it may be set before playMusic.
FE_NATIVE_FUNCTION(audioSetMusicVolume) {
    double volume = 0;
    ferite_get_parameters(params, 1, &volume);
    Mix_VolumeMusic(toMixerVolume(volume));
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(audioMusicVolume) { FE_RETURN_DOUBLE(Mix_VolumeMusic(-1) / (double)MIX_MAX_VOLUME); }

// The volume belongs to the sound: it applies to every later playSound of it.
FE_NATIVE_FUNCTION(audioSetSoundVolume) {
    FeriteObject *sound = nullptr;
    double volume = 0;
    ferite_get_parameters(params, 2, &sound, &volume);
    recordSuccess();
    if (!ferite_object_is_subclass(sound, "Sound") || sound->odata == nullptr) {
        recordFailure("setSoundVolume needs a loaded sound");
        FE_RETURN_BOOL(false);
    }
    Mix_VolumeChunk((Mix_Chunk *)sound->odata, toMixerVolume(volume));
    FE_RETURN_BOOL(true);
}

// Every effect's own volume is scaled by this one; the music has its volume of its own.
FE_NATIVE_FUNCTION(audioSetMasterSoundVolume) {
    double volume = 0;
    ferite_get_parameters(params, 1, &volume);
    Mix_MasterVolume(toMixerVolume(volume));
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(audioMasterSoundVolume) {
    FE_RETURN_DOUBLE(Mix_MasterVolume(-1) / (double)MIX_MAX_VOLUME);
}

// Engine.playMusic with a result instead of a line on standard output.
FE_NATIVE_FUNCTION(audioPlayMusic) {
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    FE_RETURN_BOOL(startMusic(file->data));
}

// A paused track does not play; neither does one that has faded out or was never started.
FE_NATIVE_FUNCTION(audioIsMusicPlaying) { FE_RETURN_BOOL(Mix_PlayingMusic() != 0 && Mix_PausedMusic() == 0); }

FE_NATIVE_FUNCTION(audioPauseMusic) {
    Mix_PauseMusic();
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(audioResumeMusic) {
    Mix_ResumeMusic();
    FE_RETURN_VOID;
}

// The track stays the engine's after fading out: playMusic or stopMusic replace or drop it.
FE_NATIVE_FUNCTION(audioFadeOutMusic) {
    double ms = 0;
    ferite_get_parameters(params, 1, &ms);
    const int32_t duration = toInt32(ms);
    if (duration > 0)
        Mix_FadeOutMusic(duration);
    else
        Mix_HaltMusic();
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(audioStopSounds) {
    Mix_HaltChannel(-1);
    FE_RETURN_VOID;
}

}  // namespace orvo
