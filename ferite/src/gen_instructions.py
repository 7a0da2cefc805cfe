#!/usr/bin/env python3
"""Writes the instruction tables and the run loop's cases from instructions.def.

Usage: gen_instructions.py [--compose-all] instructions.def OUT_DIR

--compose-all composes every fused instruction from its parts, its hand-written body left out
(the FERITE_COMPOSE_ALL build), to measure the hand-written bodies against.

OUT_DIR/opcode_list.h gets one OP(name, words, operand, in, out, text) line per instruction, in the
order of the definition file's %numbering list: the opcode enumeration, the names, the
stack-effect table and the disassembler's table are built from it (bytecode.h).
OUT_DIR/run_cases.h gets the run loop's cases, in the order of the definition file, each body
under #line directives that point back into instructions.def, so compiler messages and debuggers
show the definition file. The format is described at the top of
instructions.def.
"""
import re
import sys

OP_LINE = re.compile(r'^OP\((\w+),\s*(\d+),\s*(\w+),\s*(\w+),\s*(\w+),\s*"((?:[^"\\]|\\.)*)"\)\s*$')
FUSES = re.compile(r'^\s*fuses\s+(.*?)\s*$')
SAME = re.compile(r'^\s*same\s+(\w+)\s*$')
FASTER = re.compile(r'^\s*faster\s+(\w+):\s*(.*)$')
DEFINE = re.compile(r'^#define\s+(\w+)')


class Instruction:
    def __init__(self, name, fields, line):
        self.name = name
        self.fields = fields
        self.line = line
        self.fuses = []
        self.same = None
        self.faster = None  # (benchmark, why) of a fused instruction written by hand
        self.body = []  # (line number, text)


def fail(path, line, message):
    sys.exit(f"{path}:{line}: {message}")


def parse(path):
    instructions, vocabulary = [], []
    layout = []  # instructions and shared tails in the order of the file: the run loop's order
    numbering = []  # the instructions' names in the order of their opcodes
    current = None  # the instruction or shared block the next body lines belong to
    section = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, text in enumerate(lines, 1):
        if text.startswith("%numbering"):
            section, current = "numbering", None
            continue
        if section == "numbering" and not text.startswith("%end"):
            numbering.extend(text.split())
            continue
        if text.startswith("%vocabulary"):
            section, current = "vocabulary", None
            continue
        if text.startswith("%shared "):
            section = "shared"
            current = (text.split()[1], number, [])
            layout.append(current)
            continue
        if text.startswith("%end"):
            section, current = None, None
            continue
        if section == "vocabulary":
            vocabulary.append((number, text))
            continue
        if section == "shared":
            current[2].append((number, text))
            continue
        match = OP_LINE.match(text)
        if match:
            current = Instruction(match.group(1), match.groups(), number)
            instructions.append(current)
            layout.append(current)
            continue
        if text.startswith("OP("):
            fail(path, number, "an OP line takes name, words, operand, in, out and a quoted text")
        if not text.strip() or text.startswith("//"):
            continue  # documentation between instructions
        if current is None:
            fail(path, number, "a body line before any instruction")
        fuses = FUSES.match(text)
        if fuses and not current.body:
            current.fuses = [part.strip() for part in fuses.group(1).split("+")]
            continue
        faster = FASTER.match(text)
        if faster and not current.body:
            current.faster = faster.groups()
            continue
        same = SAME.match(text)
        if same and not current.body:
            current.same = same.group(1)
            continue
        current.body.append((number, text))
    return instructions, layout, vocabulary, numbering


def check(path, instructions, compose_all):
    names = {i.name: i for i in instructions}
    if len(names) != len(instructions):
        fail(path, 1, "an instruction is defined twice")
    if len(instructions) > 256:
        fail(path, 1, "more than 256 instructions do not fit the opcode byte")
    for i in instructions:
        if i.same:
            target = names.get(i.same)
            if not target or not target.body:
                fail(path, i.line, f"{i.name} shares the body of {i.same}, which has none")
            if i.body:
                fail(path, i.line, f"{i.name} both shares a body and has its own")
        elif not i.body and not i.fuses:
            fail(path, i.line, f"{i.name} has no body")
        if len(i.fuses) > 6:
            fail(path, i.line, f"{i.name} fuses more than six instructions")
        for part in i.fuses:
            if part not in names:
                fail(path, i.line, f"{i.name} fuses {part}, which is not an instruction")
            if names[part].fuses:
                fail(path, i.line, f"{i.name} fuses {part}, itself fused: name the instructions it stands for")
        if i.fuses and i.body and not i.faster and not compose_all:
            fail(path, i.line, f"{i.name} is written by hand: say on which benchmark it is faster (faster NAME: why)")
        if i.faster and not i.fuses:
            fail(path, i.line, f"{i.name} is no fused instruction")
    for i in instructions:
        if i.same and names[i.same].fuses and not names[i.same].body:
            fail(path, i.line, f"{i.same} holds the body of {i.name}, so it cannot be composed")


def composed(i, names, spelled):
    """The case of a fused instruction made of its parts' bodies, run one after another without a
    dispatch between them: each part gets its own word in w, its opcode set to the part's, so a
    body shared by several instructions knows which one it runs as."""
    lines = []
    for k, part in enumerate(i.fuses):
        owner = names[part]
        body = names[owner.same].body if owner.same else owner.body
        last = k == len(i.fuses) - 1
        after = f"{i.name}_part{k + 2}"
        if k > 0:
            lines.append("    w = *pc++;\n")
        lines.append(f"    w = (w & ~0xffu) | OP_{part};\n")
        lines.append("#undef NEXT\n")
        lines.append("#define NEXT() DISPATCH()\n" if last else f"#define NEXT() goto {after}\n")
        lines.append("    {\n")
        emit(lines, spelled, body)
        lines.append("    }\n")
        if not last:
            lines.append(f"{after}:;\n")
    return lines


def emit(cases, spelled, block):
    """Appends numbered lines, with a #line wherever they do not follow one another."""
    previous = None
    for number, text in block:
        if previous is None or number != previous + 1:
            cases.append(f'#line {number} "{spelled}"\n')
        cases.append(text + "\n")
        previous = number


def write(path, text):
    """Leaves a file that would not change alone, so an edit to a comment rebuilds nothing."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    args = sys.argv[1:]
    compose_all = args[0] == "--compose-all"
    if compose_all:
        args = args[1:]
    source, out_dir = args
    instructions, layout, vocabulary, numbering = parse(source)
    check(source, instructions, compose_all)
    if sorted(numbering) != sorted(i.name for i in instructions):
        fail(source, 1, "the %numbering list names each instruction once")
    banner = "// Generated by gen_instructions.py from instructions.def: edit that file instead.\n"

    names = {i.name: i for i in instructions}
    table = [banner]
    for i in (names[name] for name in numbering):
        name, words, operand, inputs, outputs, text = i.fields
        table.append(f'OP({name}, {words}, {operand}, {inputs}, {outputs}, "{text}")\n')
    # the run each fused instruction stands for, for the checking build (bytecode.cpp)
    table.append("#ifdef FUSED\n")
    for i in instructions:
        if i.fuses:
            table.append(f"FUSED({i.name}, {', '.join('OP_' + p for p in i.fuses)})\n")
    table.append("#endif\n")
    write(f"{out_dir}/opcode_list.h", "".join(table))

    spelled = source.replace("\\", "/")
    cases = [banner]
    defined = []
    emit(cases, spelled, vocabulary)
    for number, text in vocabulary:
        match = DEFINE.match(text)
        if match:
            defined.append(match.group(1))
    names = {i.name: i for i in instructions}
    sharing = {}
    for i in instructions:
        if i.same:
            sharing.setdefault(i.same, []).append(i.name)
    for i in layout:
        if isinstance(i, tuple):  # a shared tail
            name, number, body = i
            cases.append(f"{name}:\n")
            emit(cases, spelled, body)
            continue
        if i.same:
            continue
        for other in sharing.get(i.name, []):
            cases.append(f"L_{other}:\n")
        cases.append(f"L_{i.name}:\n")
        if i.fuses and (not i.body or (compose_all and i.name not in sharing)):
            cases.extend(composed(i, names, spelled))
        else:
            emit(cases, spelled, i.body)
    cases.extend(f"#undef {name}\n" for name in defined)
    write(f"{out_dir}/run_cases.h", "".join(cases))


if __name__ == "__main__":
    main()
