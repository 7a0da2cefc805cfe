# Writes Main.fe: every function of the graphics module's transforms, canvases, shapes, blend
# and filter modes called with too few arguments, one too many, and each parameter of the wrong
# kind in turn, as hostile_module_wrong_arguments does for the module's first functions.
import os
import sys

sys.dont_write_bytecode = True  # no cache folder inside the case
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hostile_wrong_arguments"))
from setup import write_script  # noqa: E402

SIGNATURES = {
    "Graphics.renderThickLine": "nnnnnnnnn", "Graphics.renderCircle": "nnnnnnn",
    "Graphics.renderCircleOutline": "nnnnnnn", "Graphics.renderPolygon": "annnn",
    "Graphics.renderPolygonOutline": "annnn", "Graphics.setBlendMode": "n", "Graphics.setTextureBlendMode": "on",
    "Graphics.setTextureFilter": "on", "Graphics.setDefaultFilter": "n", "Graphics.translate": "nn",
    "Graphics.scale": "nn", "Graphics.rotate": "n", "Graphics.pushTransform": "", "Graphics.popTransform": "",
    "Graphics.resetTransform": "", "Graphics.toWorldX": "nn", "Graphics.toWorldY": "nn", "Graphics.toScreenX": "nn",
    "Graphics.toScreenY": "nn", "Graphics.createCanvas": "nn", "Graphics.setCanvas": "o",
    "Graphics.resetCanvas": "", "Graphics.clearCanvas": "nnnn",
}

write_script(SIGNATURES, ['uses "graphics";'])
