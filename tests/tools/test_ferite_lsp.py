"""ferite-lsp answers an editor over standard input and output: recorded sessions of requests go
in as one stream of Content-Length framed messages, and the replies and diagnostics that come
out are checked. One more run puts a real client in front of it: Neovim, headless, opening a
script with an error and reading the diagnostic back."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SERVER = os.environ.get("FERITE_LSP", "")
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# A game: Main.fe uses a file beside it, which uses one in its own folder.
GAME = {
    "Main.fe": (
        'uses "scripts/level.fe";\n'                       # 1
        "global { number lives = 3; }\n"                     # 2
        "function spawn(number count) {\n"                   # 3
        "    number made = 0;\n"                             # 4
        "    while (made < count) made++;\n"                 # 5
        "    return made;\n"                                 # 6
        "}\n"                                                # 7
        "object level = makeLevel();\n"                      # 8
        "Scores.record(level.area());\n"                     # 9
        'Engine.printLine("" + spawn(lives));\n'             # 10
    ),
    "scripts/level.fe": (
        'uses "scores.fe";\n'                                # 1
        "class Level {\n"                                    # 2
        "    number width;\n"                                # 3
        "    function constructor(number w) { .width = w; }\n"  # 4
        "    function area() { return .width * 2; }\n"       # 5
        "}\n"                                                # 6
        "function makeLevel() { return new Level(10); }\n"   # 7
    ),
    "scripts/scores.fe": (
        "namespace Scores {\n"                               # 1
        "    number best = 0;\n"                             # 2
        "    function record(number score) {\n"              # 3
        "        if (score > Scores.best) Scores.best = score;\n"  # 4
        "    }\n"                                            # 5
        "}\n"                                                # 6
    ),
}

# (what is wrong, files written over the game's, Main.fe's diagnostics as (line, severity, message))
BROKEN = [
    ("a syntax error", {"Main.fe": 'uses "scripts/level.fe";\nnumber x = 1;\nfunction late() { }\n'},
     [(3, 1, "syntax error, unexpected T_FUNCTION, expecting $end")]),
    ("a semantic error", {"Main.fe": "function f() {\n    number x;\n    number x;\n}\n"},
     [(3, 1, 'A variable called "x" already exists within the same scope')]),
    ("an error in a used file's used file, shown on the uses line that leads to it",
     {"scripts/scores.fe": "namespace Scores {\n    number best = 2 + 2;\n}\n"},
     [(1, 1, "scripts/scores.fe:2: syntax error, unexpected T_PLUS, expecting ';'")]),
    ("a missing file", {"Main.fe": '// game\n\nuses "scripts/walls.fe";\n'},
     [(3, 1, "Unable to find script module 'scripts/walls.fe'")]),
    ("a used file whose top-level code fails while compiling",
     {"scripts/scores.fe": "number n = 0;\nn = n / 0;\n"},
     [(1, 1, "scripts/scores.fe:2: Divide By Zero Error")]),
    ("a warning, shown although nothing fails", {"Main.fe": "number n;\niferr {\n    n = 1;\n} fix {\n    n = 2;\n}\n"},
     [(2, 2, "The keyword 'iferr' has been deprecated in favour of 'monitor', please update your code!")]),
    ("an engine module whose name the script took", {"Main.fe": 'class Audio { }\nuses "audio";\n'},
     [(1, 1, "The module 'audio' needs the name Audio, which the script already uses")]),
]


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def unframe(stream):
    messages = []
    while stream:
        header, _, rest = stream.partition(b"\r\n\r\n")
        length = int(re.match(rb"Content-Length: (\d+)", header).group(1))
        messages.append(json.loads(rest[:length]))
        stream = rest[length:]
    return messages


def request(id, method, params=None):
    message = {"jsonrpc": "2.0", "id": id, "method": method}
    if params is not None:
        message["params"] = params
    return message


def notification(method, params=None):
    message = {"jsonrpc": "2.0", "method": method}
    if params is not None:
        message["params"] = params
    return message


def at(uri, line, character):
    """Params of a request about a place: line and character from 1, as an editor shows them."""
    return {"textDocument": {"uri": uri}, "position": {"line": line - 1, "character": character - 1}}


class Session:
    """What one run of the server said: replies by request id, diagnostics in order of arrival."""

    def __init__(self, output, status):
        self.messages = unframe(output)
        self.status = status
        self.replies = {m["id"]: m for m in self.messages if "id" in m}
        self.diagnostics = [m["params"] for m in self.messages
                            if m.get("method") == "textDocument/publishDiagnostics"]

    def result(self, id):
        reply = self.replies[id]
        assert "error" not in reply, reply
        return reply["result"]


class FeriteLspTest(unittest.TestCase):
    def setUp(self):
        if not SERVER or not os.path.exists(SERVER):
            raise unittest.SkipTest("FERITE_LSP does not name the server")
        self.dir = tempfile.mkdtemp(prefix="ferite-lsp-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.write_game({})

    def write_game(self, changes):
        for name, text in dict(GAME, **changes).items():
            path = os.path.join(self.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def uri(self, name):
        return "file://" + os.path.join(os.path.realpath(self.dir), name)

    def run_session(self, messages, raw_tail=b""):
        stream = b"".join(frame(m) for m in messages) + raw_tail
        done = subprocess.run([SERVER], input=stream, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=self.dir, timeout=300)
        return Session(done.stdout, done.returncode)

    def opened(self, name, text=None):
        text = GAME[name] if text is None else text
        return notification("textDocument/didOpen", {"textDocument": {
            "uri": self.uri(name), "languageId": "ferite", "version": 1, "text": text}})

    def changed(self, name, text, version=2):
        return notification("textDocument/didChange", {
            "textDocument": {"uri": self.uri(name), "version": version}, "contentChanges": [{"text": text}]})

    def whole_session(self, *middle):
        return [request(1, "initialize", {"processId": None, "rootUri": None, "capabilities": {}}),
                notification("initialized", {}), *middle, request(99, "shutdown"), notification("exit")]

    def test_a_session_from_initialize_to_exit(self):
        main = self.uri("Main.fe")
        session = self.run_session(self.whole_session(
            self.opened("Main.fe"),
            request(2, "textDocument/completion", at(main, 10, 8)),     # Engine.|
            request(3, "textDocument/hover", at(main, 10, 12)),         # Engine.print|Line
            request(4, "textDocument/definition", at(main, 8, 18)),     # make|Level()
            request(5, "textDocument/documentSymbol", {"textDocument": {"uri": main}}),
        ))
        self.assertEqual(session.status, 0)
        capabilities = session.result(1)["capabilities"]
        self.assertEqual(capabilities["textDocumentSync"]["change"], 1)
        for provider in ("completionProvider", "hoverProvider", "definitionProvider", "documentSymbolProvider"):
            self.assertIn(provider, capabilities)

        self.assertEqual(session.diagnostics, [{"uri": main, "diagnostics": []}])
        items = {item["label"]: item for item in session.result(2)["items"]}
        self.assertEqual(items["printLine"]["detail"], "Engine.printLine(string text) → void")
        self.assertIn("createWindow", items)
        self.assertNotIn("spawn", items, "only Engine's functions follow `Engine.`")

        hover = session.result(3)["contents"]
        self.assertEqual(hover["kind"], "markdown")
        self.assertIn("Engine.printLine(string text) → void", hover["value"])
        self.assertIn("Writes `text` and a line break to standard output.", hover["value"])

        self.assertEqual(session.result(4), [{"uri": self.uri("scripts/level.fe"), "range": {
            "start": {"line": 6, "character": 9}, "end": {"line": 6, "character": 18}}}])

        symbols = {(s["name"], s["kind"]): s for s in session.result(5)}
        self.assertEqual(set(symbols), {("lives", 13), ("spawn", 12), ("level", 13)})
        self.assertEqual(symbols[("spawn", 12)]["detail"], "(count)")
        self.assertEqual(symbols[("spawn", 12)]["range"]["start"]["line"], 2)
        self.assertEqual(symbols[("spawn", 12)]["range"]["end"]["line"], 6)
        self.assertEqual(session.replies[99]["result"], None)

    def test_diagnostics_are_the_compilers_errors_where_they_arise(self):
        main = self.uri("Main.fe")
        for what, changes, expected in BROKEN:
            with self.subTest(what):
                self.write_game(changes)
                text = changes.get("Main.fe", GAME["Main.fe"])
                session = self.run_session(self.whole_session(
                    self.opened("Main.fe", text), self.changed("Main.fe", "number fixed;\n")))
                self.write_game(dict((name, GAME[name]) for name in changes))
                first, fixed = session.diagnostics
                self.assertEqual(first["uri"], main)
                self.assertEqual([(d["range"]["start"]["line"] + 1, d["severity"], d["message"])
                                  for d in first["diagnostics"]], expected)
                self.assertEqual(fixed, {"uri": main, "diagnostics": []})

    def test_completion_offers_the_scripts_names_and_the_engines(self):
        main, level = self.uri("Main.fe"), self.uri("scripts/level.fe")
        with_graphics = 'uses "graphics";\n' + GAME["Main.fe"] + "Graphics.\n"
        session = self.run_session(self.whole_session(
            self.opened("Main.fe"),
            request(2, "textDocument/completion", at(main, 5, 12)),     # inside spawn
            request(3, "textDocument/completion", at(main, 9, 8)),      # Scores.|
            request(6, "textDocument/completion", at(main, 9, 21)),     # level.|
            self.changed("Main.fe", with_graphics),
            request(4, "textDocument/completion", at(main, 12, 10)),    # Graphics.|
            self.opened("scripts/level.fe"),
            request(5, "textDocument/completion", at(level, 5, 30)),    # in a method
        ))
        everywhere = {item["label"]: item["kind"] for item in session.result(2)["items"]}
        # own functions, those of used files, classes, namespaces, globals, locals, parameters,
        # and the engine's namespaces
        for label, kind in [("spawn", 3), ("makeLevel", 3), ("Level", 7), ("Scores", 9), ("lives", 6),
                            ("made", 6), ("count", 6), ("Engine", 9), ("Array", 9), ("Number", 9),
                            ("String", 9), ("Graphics", 9)]:
            self.assertEqual(everywhere.get(label), kind, label)
        self.assertNotIn("score", everywhere, "a parameter of another function")

        self.assertEqual({item["label"] for item in session.result(3)["items"]}, {"best", "record"})

        on_value = {item["label"] for item in session.result(6)["items"]}
        self.assertTrue({"area", "width", "size", "toLower", "round"} <= on_value, on_value)
        self.assertFalse({"record", "makeLevel", "printLine"} & on_value, on_value)

        rotated = [item["detail"] for item in session.result(4)["items"] if item["label"] == "renderTextureRotated"]
        self.assertEqual(len(rotated), 2, "both forms, with their parameters")
        self.assertTrue(any("angle, pivotX, pivotY, flip)" in detail for detail in rotated), rotated)

        in_method = {item["label"] for item in session.result(5)["items"]}
        self.assertTrue({"Level", "makeLevel", "Scores"} <= in_method, in_method)

    def test_hover_shows_the_documentation_of_engine_functions_only(self):
        text = ('uses "audio";\nnumber n = Array.size([1]);\nAudio.fadeOutMusic(10);\n'
                'n = String.toNumber("3");\nn = spawn(n);\n')
        main = self.uri("Main.fe")
        cases = [  # (line, column, text the hover holds, or None for no hover)
            (2, 19, "Array.size(a)", None),
            (2, 19, "number of elements (keyed ones included), integer", None),
            (3, 9, "Audio.fadeOutMusic(ms)", None),
            (4, 14, "String.toNumber(s)", None),
            (5, 6, None, "a function of the script"),
            (1, 2, None, "a keyword"),
        ]
        session = self.run_session(self.whole_session(
            self.opened("Main.fe", text),
            *[request(10 + index, "textDocument/hover", at(main, line, column))
              for index, (line, column, _, _) in enumerate(cases)]))
        for index, (line, column, expected, why) in enumerate(cases):
            result = session.result(10 + index)
            if expected is None:
                self.assertIsNone(result, why)
            else:
                self.assertIn(expected, result["contents"]["value"], (line, column))

    def test_definition_finds_declarations_across_used_files(self):
        main = self.uri("Main.fe")
        cases = [  # (file, line, column of the name used, file and line declaring it)
            ("Main.fe", 10, 30, "Main.fe", 2),             # a global: lives
            ("Main.fe", 10, 24, "Main.fe", 3),             # a function: spawn
            ("Main.fe", 5, 12, "Main.fe", 4),              # a local: made
            ("Main.fe", 5, 23, "Main.fe", 3),              # a parameter: count
            ("Main.fe", 9, 3, "scripts/scores.fe", 1),     # a namespace: Scores
            ("Main.fe", 9, 10, "scripts/scores.fe", 3),    # a namespace's function: Scores.record
            ("Main.fe", 9, 22, "scripts/level.fe", 5),     # a method through an object: level.area
            ("scripts/level.fe", 7, 38, "scripts/level.fe", 2),   # a class: new Level
            ("scripts/scores.fe", 4, 30, "scripts/scores.fe", 2),  # a namespace's variable
            ("Main.fe", 1, 12, "scripts/level.fe", 1),     # the file a `uses` names
            ("scripts/level.fe", 1, 8, "scripts/scores.fe", 1),  # found beside the file using it
        ]
        session = self.run_session(self.whole_session(
            self.opened("Main.fe"), self.opened("scripts/level.fe"), self.opened("scripts/scores.fe"),
            *[request(10 + index, "textDocument/definition", at(self.uri(name), line, column))
              for index, (name, line, column, _, _) in enumerate(cases)],
            request(30, "textDocument/definition", at(main, 10, 2)),   # Engine: not the script's
        ))
        for index, (name, line, column, declaring, declared) in enumerate(cases):
            found = [(location["uri"], location["range"]["start"]["line"] + 1)
                     for location in session.result(10 + index)]
            self.assertEqual(found, [(self.uri(declaring), declared)], (name, line, column))
        self.assertEqual(session.result(30), [])

    def test_document_symbols_nest_and_survive_broken_text(self):
        scores = self.uri("scripts/scores.fe")
        level = self.uri("scripts/level.fe")
        broken = GAME["scripts/level.fe"].replace("function area()", "function area(")
        session = self.run_session(self.whole_session(
            self.opened("scripts/scores.fe"),
            request(2, "textDocument/documentSymbol", {"textDocument": {"uri": scores}}),
            self.opened("scripts/level.fe", broken),
            request(3, "textDocument/documentSymbol", {"textDocument": {"uri": level}}),
            self.changed("scripts/level.fe", GAME["scripts/level.fe"]),
            self.changed("scripts/level.fe", broken, version=3),
            request(4, "textDocument/documentSymbol", {"textDocument": {"uri": level}}),
        ))

        def tree(symbols):
            return [(s["name"], s["kind"], tree(s.get("children", []))) for s in symbols]

        self.assertEqual(tree(session.result(2)),
                         [("Scores", 3, [("best", 13, []), ("record", 12, [])])])
        self.assertEqual(session.result(3), [], "a file that never parsed has no symbols yet")
        self.assertEqual(tree(session.result(4)),
                         [("Level", 5, [("width", 8, []), ("constructor", 9, []), ("area", 6, [])]),
                          ("makeLevel", 12, [])],
                         "the last text that parsed stands in for broken text")

    def test_faulty_input_gets_errors_and_the_server_goes_on(self):
        main = self.uri("Main.fe")
        early = self.run_session([request(1, "textDocument/hover", at(main, 1, 1)), notification("exit")])
        self.assertEqual(early.replies[1]["error"]["code"], -32002)
        self.assertEqual(early.status, 1, "exit without shutdown")

        session = self.run_session(
            [request(1, "initialize", {"capabilities": {}})],
            raw_tail=(b"Content-Length: 9\r\n\r\n{not json"
                      + b"Content-Length: 70000000\r\n\r\n" + b" " * 70000000
                      + frame(request(2, "textDocument/hover", at(self.uri("Other.fe"), 1, 1)))
                      + frame(request(3, "workspace/symbol", {"query": ""}))
                      + frame(request(4, "textDocument/hover", {"textDocument": {"uri": main}}))
                      + frame(request(5, "shutdown")) + frame(notification("exit"))))
        self.assertEqual([m["error"]["code"] for m in session.messages[1:3]], [-32700, -32700],
                         "text that is no JSON, a message too large to take")
        self.assertEqual(session.replies[2]["error"]["code"], -32602, "a document that is not open")
        self.assertEqual(session.replies[3]["error"]["code"], -32601)
        self.assertEqual(session.replies[4]["error"]["code"], -32602, "no position")
        self.assertEqual(session.status, 0)

    def test_every_engine_function_is_offered_in_each_of_its_forms(self):
        """Completion and hover read the documentation: a function that the engine registers but
        the documentation leaves out, or documents with another number of parameters, is
        missing from both."""
        sources = ""
        for name in ("OrvoEngine.cpp", "OrvoEngineModules.cpp"):
            with open(os.path.join(ROOT, "OrvoEngine", name)) as f:
                sources += f.read()
        tables = re.findall(r"FeriteNativeEntry (\w+)Functions\[\] = \{(.*?)\};", sources, re.S)
        self.assertEqual({table for table, _ in tables},
                         {"array", "number", "string", "engine", "graphics", "input", "audio", "program"})
        text = "".join('uses "%s";\n' % module for module in ("graphics", "input", "audio", "program"))
        namespaces = [table.capitalize() for table, _ in tables]
        text += "".join("%s.\n" % namespace for namespace in namespaces)
        main = self.uri("Main.fe")
        session = self.run_session(self.whole_session(
            self.opened("Main.fe", text),
            *[request(10 + index, "textDocument/completion", at(main, 5 + index, len(namespace) + 2))
              for index, namespace in enumerate(namespaces)]))
        for index, (table, entries) in enumerate(tables):
            offered = {}
            for item in session.result(10 + index)["items"]:
                params = re.search(r"\((.*)\)", item["detail"]).group(1)
                offered.setdefault(item["label"], set()).add(len(params.split(", ")) if params else 0)
            for name, signature in re.findall(r'\{"(\w+)", \w+, "([^"]*)"\}', entries):
                self.assertIn(len(signature), offered.get(name, set()), "%s.%s" % (namespaces[index], name))


# Neovim's own client, started on the script it opens; its diagnostics are written to a file as
# "LINE SEVERITY MESSAGE". vim.lsp.start arrived in Neovim 0.8; older ones start and attach the
# client in two steps.
NEOVIM_INIT = """
local script, out = os.getenv("FERITE_SCRIPT"), os.getenv("FERITE_OUT")
vim.cmd("edit " .. vim.fn.fnameescape(script))
local config = {name = "ferite-lsp", cmd = {os.getenv("FERITE_LSP")}, root_dir = vim.fn.fnamemodify(script, ":h")}
if vim.lsp.start then
  vim.lsp.start(config)
else
  vim.lsp.buf_attach_client(0, vim.lsp.start_client(config))
end
-- the bound only keeps a broken server from holding the test forever
vim.wait(120000, function() return #vim.diagnostic.get(0) > 0 end, 20)
local lines = {}
for _, found in ipairs(vim.diagnostic.get(0)) do
  table.insert(lines, string.format("%d %d %s", found.lnum + 1, found.severity, found.message))
end
vim.fn.writefile(lines, out)
vim.cmd("qall!")
"""


class NeovimTest(unittest.TestCase):
    def test_neovim_shows_the_compilers_error(self):
        neovim = shutil.which("nvim")
        if neovim is None:
            raise unittest.SkipTest("nvim is not installed")
        if not SERVER or not os.path.exists(SERVER):
            raise unittest.SkipTest("FERITE_LSP does not name the server")
        with tempfile.TemporaryDirectory(prefix="ferite-nvim-") as folder:
            script, init, out = (os.path.join(folder, name) for name in ("Main.fe", "init.lua", "found.txt"))
            with open(script, "w") as f:
                f.write('Engine.printLine("one");\nnumber late = 2;\n')
            with open(init, "w") as f:
                f.write(NEOVIM_INIT)
            environment = dict(os.environ, FERITE_SCRIPT=script, FERITE_OUT=out, FERITE_LSP=SERVER,
                               XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder, XDG_STATE_HOME=folder,
                               XDG_CACHE_HOME=folder)
            subprocess.run([neovim, "--headless", "--clean", "-u", init], env=environment, cwd=folder,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=300)
            with open(out) as f:
                found = f.read().splitlines()
        self.assertEqual(found, ["2 1 syntax error, unexpected T_VAR_NUMBER, expecting $end"])


if __name__ == "__main__":
    unittest.main()
