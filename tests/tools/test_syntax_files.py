"""The editors' syntax files for .fe scripts: each knows every keyword of the language's lexer,
their patterns are valid, and Vim, run on a sample script, highlights each kind of token."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EDITORS = os.path.join(TOP, "editors")


def lexer_keywords():
    with open(os.path.join(TOP, "ferite", "src", "lexer.cpp")) as f:
        return set(re.findall(r'\{"(\w+)", Tok::', f.read()))


def textmate_patterns(node):
    """Every regular expression of a TextMate grammar, with the scope name it gives."""
    if isinstance(node, dict):
        for key in ("match", "begin", "end"):
            if key in node:
                yield node.get("name", ""), node[key]
        for value in node.values():
            yield from textmate_patterns(value)
    elif isinstance(node, list):
        for value in node:
            yield from textmate_patterns(value)


# A sample script and, per line, a piece of it with the Vim syntax group it must be in.
SAMPLE = """// comment TODO
uses "math";
class Ball extends Thing { static number x = 0x1F; }
string s = "Score $score, ${a.b} and \\n";
string t = 'no $name here';
/* outer /* inner */ still comment */
number r = 2.5 + .5 + 42;
if (r isa number && self != null) return true;
"""
EXPECTED_GROUPS = [
    (1, "comment", "feriteLineComment"), (1, "TODO", "feriteTodo"),
    (2, "uses", "feriteKeyword"), (2, "math", "feriteString"),
    (3, "class", "feriteStructure"), (3, "extends", "feriteKeyword"), (3, "static", "feriteStorage"),
    (3, "number", "feriteType"), (3, "0x1F", "feriteNumber"), (3, "Ball", ""),
    (4, "Score", "feriteString"), (4, "$score", "feriteInterpolation"), (4, "${", "feriteInterpolationDelimiter"),
    (4, "a.b", "feriteInterpolationBlock"), (4, "\\n", "feriteEscape"),
    (5, "$name", "feriteSingleString"),
    (6, "still", "feriteComment"),
    (7, "2.5", "feriteNumber"), (7, ".5", "feriteNumber"), (7, "42", "feriteNumber"),
    (8, "if", "feriteConditional"), (8, "isa", "feriteOperator"), (8, "self", "feriteSelf"),
    (8, "null", "feriteConstant"), (8, "return", "feriteStatement"), (8, "true", "feriteConstant"),
]


class SyntaxFilesTest(unittest.TestCase):
    def test_every_keyword_of_the_language_is_highlighted(self):
        keywords = lexer_keywords()
        self.assertGreater(len(keywords), 50)
        with open(os.path.join(EDITORS, "vim", "syntax", "ferite.vim")) as f:
            vim = {word for line in f if line.startswith("syn keyword") for word in line.split()[3:]}
        with open(os.path.join(EDITORS, "textmate", "ferite.tmLanguage.json")) as f:
            grammar = json.load(f)
        textmate = {word for _, pattern in textmate_patterns(grammar)
                    for group in re.findall(r"\\b\(\?:([\w|]+)\)\\b", pattern) for word in group.split("|")}
        gtk = {element.text for element in ElementTree.parse(os.path.join(EDITORS, "gtksourceview", "ferite.lang")).iter()
               if element.tag.endswith("keyword")}
        for name, known in [("vim", vim), ("textmate", textmate), ("gtksourceview", gtk)]:
            with self.subTest(name):
                self.assertEqual(keywords - known, set())

    def test_patterns_are_valid_regular_expressions(self):
        with open(os.path.join(EDITORS, "textmate", "ferite.tmLanguage.json")) as f:
            grammar = json.load(f)
        self.assertEqual((grammar["scopeName"], grammar["fileTypes"]), ("source.ferite", ["fe"]))
        patterns = list(textmate_patterns(grammar))
        root = ElementTree.parse(os.path.join(EDITORS, "gtksourceview", "ferite.lang")).getroot()
        for element in root.iter():
            if element.tag in ("match", "start", "end") and element.text:
                flags = re.X if element.get("extended") == "true" else 0
                patterns.append((element.tag, re.compile(element.text.strip(), flags).pattern))
        for name, pattern in patterns:
            with self.subTest(pattern=pattern):
                re.compile(pattern)
        self.assertGreater(len(patterns), 20)

    def test_vim_highlights_each_kind_of_token(self):
        vim = shutil.which("vim")
        if vim is None:
            raise unittest.SkipTest("vim is not installed")
        with tempfile.TemporaryDirectory(prefix="ferite-vim-") as folder:
            sample, report = os.path.join(folder, "sample.fe"), os.path.join(folder, "groups")
            with open(sample, "w") as f:
                f.write(SAMPLE)
            lines = SAMPLE.split("\n")
            positions = [(line, lines[line - 1].index(text) + 1) for line, text, _ in EXPECTED_GROUPS]
            probe = ("call writefile(map(%s, {_, p -> synIDattr(synID(p[0], p[1], 1), 'name')}), '%s')"
                     % (json.dumps([list(p) for p in positions]), report))
            subprocess.run([vim, "-Nu", "NONE", "-i", "NONE", "-es", "--cmd", "set rtp^=" + os.path.join(EDITORS, "vim"),
                            "-c", "filetype on", "-c", "syntax on", "-c", "edit " + sample, "-c", probe, "-c", "qa!"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            with open(report) as f:
                groups = f.read().split("\n")[:len(positions)]
        self.assertEqual([(line, text, group) for (line, text, _), group in zip(EXPECTED_GROUPS, groups)],
                         EXPECTED_GROUPS)


if __name__ == "__main__":
    unittest.main()
