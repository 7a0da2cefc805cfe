// The "audio" module (namespace Audio): music and effect volumes, pausing and fading the music,
// stopping every effect. Included into OrvoEngine.cpp.

// A volume from 0 (silent) to 1 (full) as the mixer's 0 ... MIX_MAX_VOLUME; outside values are
// clamped and NaN is silence.
static int _OrvoEngine_ToMixerVolume(double volume)
{
    if (!(volume > 0))
        return 0;
    if (volume >= 1)
        return MIX_MAX_VOLUME;
    return (int)std::lround(volume * MIX_MAX_VOLUME);
}

// The mixer keeps the music volume across tracks, so it may be set before playMusic.
FE_NATIVE_FUNCTION(_OrvoAudio_FeriteSetMusicVolume)
{
    double volume = 0;
    ferite_get_parameters(params, 1, &volume);
    Mix_VolumeMusic(_OrvoEngine_ToMixerVolume(volume));
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoAudio_FeriteMusicVolume)
{
    return _OrvoEngine_ReturnFloat(script, Mix_VolumeMusic(-1) / (double)MIX_MAX_VOLUME);
}

// The volume belongs to the sound: it applies to every later playSound of it.
FE_NATIVE_FUNCTION(_OrvoAudio_FeriteSetSoundVolume)
{
    FeriteObject *sound = nullptr;
    double volume = 0;
    ferite_get_parameters(params, 2, &sound, &volume);
    if (!ferite_object_is_subclass(sound, "Sound") || sound->odata == nullptr) {
        _OrvoEngine_RecordFailure("setSoundVolume needs a loaded sound");
        return _OrvoEngine_ReturnBoolean(script, false);
    }
    Mix_VolumeChunk((Mix_Chunk *)sound->odata, _OrvoEngine_ToMixerVolume(volume));
    return _OrvoEngine_ReturnBoolean(script, true);
}

FE_NATIVE_FUNCTION(_OrvoAudio_FeritePauseMusic)
{
    Mix_PauseMusic();
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoAudio_FeriteResumeMusic)
{
    Mix_ResumeMusic();
    return _OrvoEngine_ReturnVoid(script);
}

// The track stays the engine's after fading out: playMusic or stopMusic replace or drop it.
FE_NATIVE_FUNCTION(_OrvoAudio_FeriteFadeOutMusic)
{
    double ms = 0;
    ferite_get_parameters(params, 1, &ms);
    const int32_t duration = _OrvoEngine_ToInt32(ms);
    if (duration > 0)
        Mix_FadeOutMusic(duration);
    else
        Mix_HaltMusic();
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoAudio_FeriteStopSounds)
{
    Mix_HaltChannel(-1);
    return _OrvoEngine_ReturnVoid(script);
}
