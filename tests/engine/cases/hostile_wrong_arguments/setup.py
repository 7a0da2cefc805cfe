# Writes Main.fe: every function and method of the script API called with too few arguments, one
# too many, and each parameter of the wrong kind in turn. ferite must refuse each call before the
# native function runs; the script catches every refusal and goes on.
SIGNATURES = {
    "Array.size": "a", "Array.keyExists": "as", "Array.deleteAt": "an",
    "Number.round": "n", "Number.floor": "n", "Number.numberToByte": "n",
    "String.length": "s", "String.byteToNumber": "s", "String.toNumber": "s", "String.toLower": "s",
    "Engine.printLine": "s", "Engine.showSimpleMessageBox": "nss", "Engine.createWindow": "snn",
    "Engine.delay": "n", "Engine.clearScreen": "", "Engine.updateScreen": "", "Engine.nextEvent": "",
    "Engine.currentTime": "", "Engine.loadImage": "s", "Engine.loadTexture": "s", "Engine.loadFont": "sn",
    "Engine.renderRectangle": "nnnnnnn", "Engine.renderTexture": "onnnn", "Engine.renderText": "osnnnnn",
    "Engine.hasIntersection": "nnnnnnnn", "Engine.setClipRectangle": "nnnn", "Engine.parseINI": "s",
    "Engine.writeToFile": "ss", "Engine.playMusic": "s", "Engine.stopMusic": "", "Engine.loadSound": "s",
    "Engine.playSound": "o", "Engine.setSoundChannels": "n",
    "image.toTexture": "", "image.getColor": "nnn", "image.getPixel": "nn", "image.destructor": "",
}
RIGHT = {"n": "1", "s": '"x"', "o": "null", "a": "[]"}
WRONG = {"n": '"1"', "s": "2", "o": "3", "a": '"[]"'}


def argument_lists(signature):
    right = [RIGHT[letter] for letter in signature]
    if signature:
        yield []
        yield right[:-1]
    yield right + ["1"]
    for index, letter in enumerate(signature):
        yield right[:index] + [WRONG[letter]] + right[index + 1:]


def write_script(signatures, declarations):
    """Main.fe: the declarations, then every wrong call of the signatures in a monitor block."""
    lines = declarations + ["number refused = 0;", ""]
    seen = set()
    for name, signature in signatures.items():
        for arguments in argument_lists(signature):
            call = "%s(%s)" % (name, ", ".join(arguments))
            if call in seen:
                continue
            seen.add(call)
            lines.append('monitor { %s; Engine.printLine("ACCEPTED: %s"); } handle { refused++; Engine.printLine(err.str); }'
                         % (call, call.replace('"', '\\"')))
    lines.append('Engine.printLine("" + refused + " calls refused; the script goes on");')
    with open("Main.fe", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write_script(SIGNATURES, ["object image = new Engine.Image();"])
