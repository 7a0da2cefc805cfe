# Writes Main.fe: every function of the graphics, input and audio modules called with too few
# arguments, one too many, and each parameter of the wrong kind in turn, as
# hostile_wrong_arguments does for the plain script API.
import os
import sys

sys.dont_write_bytecode = True  # no cache folder inside the case
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hostile_wrong_arguments"))
from setup import write_script  # noqa: E402

SIGNATURES = {
    "Graphics.renderTextureRegion": "onnnnnnnn", "Graphics.renderTextureRotated": "onnnnnnnnnn",
    "Graphics.setTextureAlpha": "on", "Graphics.setTextureColor": "onnn",
    "Graphics.renderRectangle": "nnnnnnnn", "Graphics.renderRectangleOutline": "nnnnnnnn",
    "Graphics.renderLine": "nnnnnnnn", "Graphics.renderPoint": "nnnnnn", "Graphics.resetClipRectangle": "",
    "Graphics.screenWidth": "", "Graphics.screenHeight": "", "Graphics.textWidth": "os",
    "Graphics.textHeight": "os", "Graphics.lineHeight": "o", "Graphics.lastError": "",
    "Input.isKeyDown": "n", "Input.modifiers": "", "Input.gamepads": "", "Input.gamepadName": "n",
    "Input.isGamepadButtonDown": "nn", "Input.gamepadAxis": "nn", "Input.lastError": "",
    "Audio.setMusicVolume": "n", "Audio.musicVolume": "", "Audio.setSoundVolume": "on",
    "Audio.pauseMusic": "", "Audio.resumeMusic": "", "Audio.fadeOutMusic": "n", "Audio.stopSounds": "",
    "Audio.lastError": "",
}

write_script(SIGNATURES, ['uses "graphics", "input", "audio";'])
