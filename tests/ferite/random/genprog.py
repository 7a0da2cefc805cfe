#!/usr/bin/env python3
"""Writes a random ferite program to standard output: genprog.py SEED.

The same seed always gives the same program. Every program terminates
quickly: loops run on private counters with small limits, recursion is
bounded, functions and methods only call ones generated before them, and
strings and arrays only grow linearly except in straight-line top-level code.
Each value the program computes is printed with a unique label, so that two
runs of the language host can be compared line by line. Risky code sits in
monitor blocks whose handlers print err.str and err.num, so that a program
carries on after an error.
"""
import random
import sys

INTS = ["0", "1", "2", "3", "5", "7", "10", "-1", "-3", "255", "65535", "46341",
        "1073741824", "2147483647", "2147483646", "-2147483647", "(-2147483647 - 1)",
        "0x7fffffff", "017", "0b101"]
REALS = ["0.5", "2.25", "1.0", "0.0", "3.75", "1000000.5", "0.000001", "0.0000009",
         "2147483648", "4294967295.0", "(-0.5)", "(-2147483648)", ".5"]
STRS = ['""', '"a"', '"abc"', '"hello"', '"b a n a n a"', "'x$y'", '"t\\tq"',
        '"q\\"r"', '"d\\$"', '"s\\\\"', '"an"', "'sq'", '"0"', '"k"']
KEYS = ["'k'", "'j'", '"m"']
TYPES = ["num", "str", "bool", "arr", "obj", "void"]
DECL = {"num": "number", "str": "string", "bool": "boolean", "arr": "array",
        "obj": "object", "void": "void"}
BINOPS = ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "==", "!=", "<", "<=",
          ">", ">=", "&&", "||", "and", "or"]
ARITH = ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"]
ASSIGN_OPS = ["=", "+=", "-=", "*=", "/=", "<<=", ">>=", "&=", "|=", "^="]
CLASSES = ["Base", "Mid", "Leaf"]
LITERAL_WORDS = ("true", "false", "null", "nowt")


class Ctx:
    """What generated code may name at one place of the program."""

    def __init__(self, kind, names, heavy=False, cls=None):
        self.kind = kind            # main, func, method, closure, nsfunc
        self.names = dict(names)    # local or captured name -> type
        self.heavy = heavy          # may strings and arrays grow geometrically here
        self.cls = cls              # class whose fields .x reaches, in methods
        self.loops = 0
        self.switches = 0
        self.counters = []          # loop counters to declare at the top
        self.max_call = 0           # functions f0..f(max_call-1) may be called
        self.max_method = 0         # methods m0..m(max_method-1) may be called on self

    def inner(self, names=(), heavy=None):
        sub = Ctx(self.kind, self.names, self.heavy if heavy is None else heavy, self.cls)
        sub.names.update(names)
        sub.loops, sub.switches = self.loops, self.switches
        sub.counters = self.counters
        sub.max_call, sub.max_method = self.max_call, self.max_method
        return sub


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.label = 0
        self.closure_count = 0
        self.doublings = 0
        self.functions = []         # (name, [(type, byref)], return type)
        self.base_methods = []      # (name, [type])
        self.budget = 2             # growing places the current statement may still name

    # ---- small helpers ----
    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def next_label(self):
        self.label += 1
        return "p%d" % self.label

    def counter(self, ctx, prefix):
        name = "%s%d" % (prefix, len(ctx.counters))
        ctx.counters.append(name)
        return name

    def show(self, expr):
        return 'Engine.printLine("%s " + (%s));' % (self.next_label(), expr)

    def guarded(self, lines, ind=""):
        """Runs lines in a monitor whose handler reports the error."""
        lab = self.next_label()
        out = [ind + "monitor {"]
        out += [ind + "    " + l for l in lines]
        out.append(ind + '} handle { Engine.printLine("%s! " + err.str + err.num); }' % lab)
        return out

    # ---- places and values ----
    def literal(self, t):
        r = self.r
        if t == "num":
            return self.pick(INTS) if self.chance(0.7) else self.pick(REALS)
        if t == "str":
            return self.pick(STRS)
        if t == "bool":
            return self.pick(["true", "false"])
        if t == "arr":
            return self.array_literal(None, 0)
        if t == "obj":
            return self.pick(["null", "new Base(%s)" % self.pick(INTS[:8]), "new Base(1)",
                              "new Mid(%s)" % self.pick(INTS[:8]), "new Tmp(4)",
                              "new Leaf(2)", "new Ns.K()", "new Base(\"w\")"])
        return self.pick(["nowt", "fv()"])

    def array_literal(self, ctx, depth):
        elems = []
        for _ in range(self.r.randint(0, 4)):
            t = self.pick(["num", "num", "str", "bool", "arr", "obj"])
            v = self.value(ctx, t, depth - 1) if ctx and depth > 0 else self.literal(t if t != "arr" else "num")
            if self.chance(0.3):
                elems.append("%s => %s" % (self.pick(KEYS), v))
            else:
                elems.append(v)
        return "[" + ", ".join(elems) + "]"

    def index(self, ctx):
        k = self.r.random()
        if k < 0.45:
            return self.pick(["0", "0", "-1", "1"])
        if k < 0.6:
            return self.pick(["2", "-2", "3", "-4", "7"])
        if k < 0.75:
            return self.pick(KEYS + ['""'])
        if k < 0.85:
            return self.pick(["1.5", "(-0.5)", "true", "null"])
        if k < 0.93:  # a number variable, as loops index arrays
            return self.pick(self.vars_of(ctx, "num"))
        return self.value(ctx, "num", 0)

    def vars_of(self, ctx, t):
        names = [n for n, nt in ctx.names.items() if nt == t]
        globals_by_type = {"num": ["gn", "gm", "gr"], "str": ["gs"], "bool": ["gb"],
                           "arr": ["ga"], "obj": ["go"], "void": ["gv"]}
        names += globals_by_type[t]
        if ctx.cls:
            fields = {"num": [".n", "self.n"], "str": [".s"], "arr": [".items"],
                      "obj": [], "bool": [], "void": [".spare"]}
            names += fields[t]
        return names

    def place(self, ctx, t, target=False):
        """An lvalue that usually holds a value of type t.

        Strings, arrays, voids and elements may hold growing values: each
        statement may name only a few of them, and a store into one costs the
        whole allowance outside straight-line top-level code, so that no loop
        can make a value grow geometrically."""
        chosen = self.any_place(ctx, t)
        big = t in ("str", "arr", "void") or "[" in chosen or chosen.endswith((".s", ".items", ".w"))
        cost = 2 if target and not ctx.heavy else 1
        if big:
            if self.budget < cost:
                return self.pick(self.vars_of(ctx, "num"))
            self.budget -= cost
        return chosen

    def any_place(self, ctx, t):
        k = self.r.random()
        objs = self.vars_of(ctx, "obj")
        arrs = self.vars_of(ctx, "arr")
        if k < 0.6:
            return self.pick(self.vars_of(ctx, t))
        if k < 0.8 and t in ("num", "str", "arr"):
            field = {"num": "n", "str": "s", "arr": "items"}[t]
            return "%s.%s" % (self.pick(objs), field)
        if k < 0.9 and t in ("num", "str"):
            return self.pick({"num": ["Base.made", "Ns.v", "Ns.Inner.depth", "Mid.made"],
                              "str": ["Ns.w"]}[t])
        if k < 0.97:
            base = self.pick(arrs + ["%s.items" % self.pick(objs)])
            return "%s[%s]" % (base, self.index(ctx))
        return "%s[0][0]" % self.pick(arrs)

    def value(self, ctx, t, depth):
        """An expression that usually gives a value of type t."""
        if self.chance(0.05):
            t = self.pick(TYPES)
        if depth <= 0 or self.chance(0.3):
            if self.chance(0.4):
                return self.literal(t)
            if t == "void":
                return self.pick(["nowt", "fv()"] + self.vars_of(ctx, "void"))
            return self.place(ctx, t)
        d = depth - 1
        maker = getattr(self, "value_" + t)
        return maker(ctx, d)

    def any_value(self, ctx, depth):
        return self.value(ctx, self.pick(TYPES), depth)

    def call_args(self, ctx, params, d):
        args = []
        for pt, byref in params:
            if byref and self.chance(0.8):
                args.append(self.place(ctx, pt))
            else:
                args.append(self.value(ctx, pt, d))
        return ", ".join(args)

    def function_call(self, ctx, d, want=None):
        usable = self.functions[:ctx.max_call]
        if want:
            usable = [f for f in usable if f[2] == want] or usable
        if not usable:
            return None
        name, params, _ = self.pick(usable)
        return "%s(%s)" % (name, self.call_args(ctx, params, d))

    def value_num(self, ctx, d):
        k = self.r.random()
        if k < 0.35:
            return "(%s %s %s)" % (self.value(ctx, "num", d), self.pick(ARITH),
                                   self.value(ctx, "num", d))
        if k < 0.42:
            return "(%s %s)" % (self.pick(["-", "+"]), self.value(ctx, "num", d))
        if k < 0.52:
            p = self.place(ctx, "num")
            return self.pick(["%s++", "%s--", "++%s", "--%s"]) % p
        if k < 0.58:
            return "(%s %s %s)" % (self.place(ctx, "num", target=True), self.pick(["=", "+=", "-=", "*="]),
                                   self.value(ctx, "num", d))
        if k < 0.64:
            return "(%s ? %s : %s)" % (self.value(ctx, "bool", d), self.value(ctx, "num", d),
                                        self.value(ctx, "num", d))
        if k < 0.76:
            obj = self.pick(self.vars_of(ctx, "obj"))
            return self.pick(["%s.get()" % obj, "%s.r().t" % obj, "Base.make(%s).n" % self.value(ctx, "num", d),
                              "Ns.f(%s)" % self.value(ctx, "num", d), "Ns.bump()",
                              "Ns.Inner.h(%s)" % self.value(ctx, "num", d),
                              "%s.add(%s).n" % (obj, self.value(ctx, "num", d)),
                              "rec(%s)" % self.pick(["0", "1", "3", "6"]),
                              "bump(%s, %s)" % (self.place(ctx, "num"), self.value(ctx, "num", d))])
        if k < 0.84:
            call = self.function_call(ctx, d, "num")
            if call:
                return call
        if k < 0.9:
            return "(%s %s %s)" % (self.place(ctx, "num"), self.pick(ARITH),
                                   self.value(ctx, "num", d))
        return self.place(ctx, "num")

    def value_str(self, ctx, d):
        k = self.r.random()
        if k < 0.25:
            return '("" + %s)' % self.any_value(ctx, d)
        if k < 0.35:
            return "(%s %s %s)" % (self.value(ctx, "str", d), self.pick(["+", "-"]),
                                   self.value(ctx, "str", d))
        if k < 0.5:
            s = self.place(ctx, "str")
            lo = self.pick(["", "0", "1", "-1", "-2", "2", "9", "(1.5)"])
            hi = self.pick(["", "0", "1", "-1", "3", "-9", "(%s)" % self.value(ctx, "num", 0)])
            return "%s[%s..%s]" % (s, lo, hi)
        if k < 0.6:
            return "%s[%s]" % (self.place(ctx, "str"), self.index(ctx))
        if k < 0.7:
            names = [n for n in self.vars_of(ctx, "num") if n[0].isalpha() and "." not in n]
            n1, n2, n3 = self.pick(names), self.pick(names), self.pick(names)
            return '"i%s:$%s.${%s + 1}|${(%s * 2)}"' % (self.label, n1, n2, n3)
        if k < 0.85:
            obj = self.pick(self.vars_of(ctx, "obj"))
            return self.pick(["%s.label()" % obj, "%s.toString()" % obj, "Ns.Inner.who()",
                              "kind(%s)" % self.any_value(ctx, d), "%s.m_guard()" % obj,
                              'va("%s", %s)' % (self.label, self.any_value(ctx, d)),
                              "Ns.g()", "%s.peek()" % obj])
        call = self.function_call(ctx, d, "str")
        return call or self.place(ctx, "str")

    def value_bool(self, ctx, d):
        k = self.r.random()
        if k < 0.3:
            return "(%s %s %s)" % (self.value(ctx, "num", d), self.pick(["<", "<=", ">", ">="]),
                                   self.value(ctx, "num", d))
        if k < 0.5:
            t = self.pick(TYPES)
            return "(%s %s %s)" % (self.value(ctx, t, d), self.pick(["==", "!="]),
                                   self.value(ctx, t if self.chance(0.7) else self.pick(TYPES), d))
        if k < 0.6:
            return "(%s %s)" % (self.pick(["!", "not"]), self.any_value(ctx, d))
        if k < 0.7:
            return "(%s isa %s)" % (self.any_value(ctx, d),
                                    self.pick(["number", "integer", "float", "string", "boolean",
                                               "array", "object", "void"]))
        if k < 0.8:
            return "(%s instanceof %s)" % (self.value(ctx, "obj", d),
                                           self.pick(CLASSES + ["Tmp", "Ns.K", "Obj"]))
        if k < 0.9:
            return "(%s %s %s)" % (self.any_value(ctx, d), self.pick(["&&", "||", "and", "or"]),
                                   self.any_value(ctx, d))
        return self.place(ctx, "bool")

    def value_arr(self, ctx, d):
        k = self.r.random()
        if k < 0.45:
            return self.array_literal(ctx, d)
        if k < 0.65:
            return "%s[%s..%s]" % (self.place(ctx, "arr"), self.pick(["", "0", "1", "-1"]),
                                   self.pick(["", "0", "1", "-1", "-2", "4"]))
        if k < 0.8:
            obj = self.pick(self.vars_of(ctx, "obj"))
            return "%s.items" % obj
        return self.place(ctx, "arr")

    def value_obj(self, ctx, d):
        k = self.r.random()
        if k < 0.4:
            return "new %s(%s)" % (self.pick(CLASSES), self.value(ctx, "num", d))
        if k < 0.55:
            return "%s.add(%s)" % (self.pick(self.vars_of(ctx, "obj")), self.value(ctx, "num", d))
        if k < 0.65:
            return self.pick(["Base.make(%s)", "(%s).r()"]) % (
                self.value(ctx, "num", d) if self.chance(0.5) else self.pick(self.vars_of(ctx, "obj")))
        return self.literal("obj") if self.chance(0.4) else self.place(ctx, "obj")

    def value_void(self, ctx, d):
        return self.pick(["nowt", "fv()"] + self.vars_of(ctx, "void"))

    # ---- statements ----
    def statements(self, ctx, count, ind):
        out = []
        for _ in range(count):
            out += self.statement(ctx, ind)
        return out

    def statement(self, ctx, ind):
        self.budget = 2
        r = self.r.random()
        nested = ctx.loops + ctx.switches < 2
        if r < 0.18:
            return [ind + self.show(self.any_value(ctx, 2))]
        if r < 0.34:
            return self.assignment(ctx, ind)
        if r < 0.40:
            p = self.place(ctx, "num")
            return [ind + self.pick(["%s++;", "%s--;", "++%s;", "--%s;"]) % p, ind + self.show(p)]
        if r < 0.48:
            return self.if_statement(ctx, ind)
        if r < 0.60 and nested:
            return self.loop(ctx, ind)
        if r < 0.65 and nested:
            return self.switch(ctx, ind)
        if r < 0.75:
            inner = self.statements(ctx, self.r.randint(1, 3), "")
            return self.guarded(inner, ind)
        if r < 0.82:
            return self.reference_call(ctx, ind)
        if r < 0.88:
            return self.raising(ctx, ind)
        if r < 0.94:
            return self.object_use(ctx, ind)
        return [ind + self.show(self.value(ctx, "str", 2))]

    def assignment(self, ctx, ind):
        arrays = [n for n in self.vars_of(ctx, "arr") if "." not in n]
        if arrays and self.chance(0.15):
            # an element of an array variable at an index held in a variable, as loops store them
            # (a boolean goes into an integer element as it is, and nowhere else but a void one)
            p = "%s[%s]" % (self.pick(arrays), self.pick(self.vars_of(ctx, "num")))
            return [ind + "%s = %s;" % (p, self.value(ctx, self.pick(["num", "num", "str", "bool"]), 1)),
                    ind + self.show(p)]
        t = self.pick(TYPES)
        p = self.place(ctx, t, target=True)
        op = self.pick(ASSIGN_OPS)
        if t in ("str", "arr") and ctx.heavy and self.doublings < 3 and self.chance(0.2):
            self.doublings += 1
            rhs = p
        else:
            rhs = self.value(ctx, t, 2)
        if t in ("num", "str") and self.chance(0.3):
            # an accumulation that names its target on both sides: `a = a + e`
            op = "="
            local_names = [n for n, nt in ctx.names.items() if nt == t]
            if local_names and self.chance(0.5):
                p = self.pick(local_names)
            if self.chance(0.6):  # arithmetic on variables alone, worked out before the target is read
                names = [n for n in self.vars_of(ctx, t) if not n.startswith(".") and "." not in n]
                if local_names and self.chance(0.5):  # locals and literals only, as in `x = x + v * 0.5`
                    names = local_names
                leaf = lambda: self.pick(names) if names and self.chance(0.7) else (
                    '"q"' if t == "str" else self.pick(["2", "-3", "0.5", "2147483647"]))
                rhs = "(%s %s %s)" % (leaf(), "+" if t == "str" else self.pick(["+", "-", "*", "*"]), leaf())
            rhs = "%s %s %s" % (p, "+" if t == "str" else self.pick(["+", "-", "*"]), rhs)
        lines = [ind + "%s %s %s;" % (p, op, rhs)]
        if t == "arr" and self.chance(0.4):
            lines.append(ind + "%s[] = %s;" % (p, self.value(ctx, self.pick(["num", "str", "obj"]), 1)))
        lines.append(ind + self.show(p))
        return lines

    def if_statement(self, ctx, ind):
        out = [ind + "if (%s) {" % self.value(ctx, "bool", 2)]
        out += self.statements(ctx, self.r.randint(1, 2), ind + "    ")
        if self.chance(0.5):
            out.append(ind + "} else {")
            out += self.statements(ctx, self.r.randint(1, 2), ind + "    ")
        out.append(ind + "}")
        return out

    def loop_body(self, ctx, counter, ind):
        """Statements of a loop body, with guarded exits tied to the counter."""
        body = ctx.inner(heavy=False)
        body.loops += 1
        out = []
        if self.chance(0.5):
            out.append(ind + "if (%s == %d) continue;" % (counter, self.r.randint(0, 3)))
        if self.chance(0.4):
            out.append(ind + "if (%s %% %d == 1) { %s }" % (counter, self.r.randint(2, 3),
                                                           self.show('"skip " + ' + counter) + " continue;"))
        for _ in range(self.r.randint(1, 3)):
            statement = self.statement(body, ind)
            out += self.guarded(statement, ind) if self.chance(0.5) else statement
        if self.chance(0.3):
            # leaving a monitor by break or continue must drop its handler
            exit_kind = self.pick(["break", "continue"])
            inner = ["if (%s == %d) %s;" % (counter, self.r.randint(1, 3), exit_kind)]
            inner += self.statements(body, 1, "")
            out += self.guarded(inner, ind)
        if self.chance(0.3):
            out.append(ind + "if (%s >= %d) break;" % (counter, self.r.randint(1, 4)))
        return out

    def loop(self, ctx, ind):
        kind = self.pick(["for", "for", "while", "do", "for_edge"])
        limit = self.r.randint(1, 5)
        c = self.counter(ctx, "i")
        sub = ind + "    "
        if kind == "for":
            start, cmp, step = self.pick([("0", "<", "%s++"), ("0", "<=", "++%s"),
                                          (str(limit), ">", "%s--"), ("0", "<", "%s += 2")])
            if cmp == ">":
                head = "for (%s = %s; %s > 0; %s)" % (c, start, c, step % c)
            else:
                head = "for (%s = %s; %s %s %d; %s)" % (c, start, c, cmp, limit, step % c)
            out = [ind + head + " {"] + self.loop_body(ctx, c, sub) + [ind + "}"]
        elif kind == "for_edge":
            # counts over the top of the integer range, where ++ gives a real
            g = self.counter(ctx, "i")
            top = self.pick(["2147483647", "2147483646"])
            out = [ind + "%s = 0;" % g,
                   ind + "for (%s = 2147483644; %s <= %s && %s++ < 6; %s++) {" % (c, c, top, g, c),
                   sub + self.show("\"\" + %s + \" \" + (%s isa number)" % (c, c)),
                   ind + "}"]
        elif kind == "while":
            out = [ind + "%s = 0;" % c, ind + "while (%s < %d) {" % (c, limit), sub + "%s++;" % c]
            out += self.loop_body(ctx, c, sub) + [ind + "}"]
        else:
            out = [ind + "%s = 0;" % c, ind + "do {", sub + "%s++;" % c]
            out += self.loop_body(ctx, c, sub) + [ind + "} while (%s < %d);" % (c, limit)]
        out.append(ind + self.show('"after " + %s' % c))
        return out

    def switch(self, ctx, ind):
        restarts = self.counter(ctx, "w")
        body = ctx.inner(heavy=False)
        body.switches += 1
        subject = self.pick(["%s + %s" % (restarts, self.value(ctx, "num", 1)),
                             self.value(ctx, "num", 1), self.any_value(ctx, 1), restarts])
        out = [ind + "%s = 0;" % restarts, ind + "switch (%s) {" % subject]
        cases = self.r.sample(["0", "1", "2", "3", "1.0", '"1"', "-1", "2147483647",
                               "(%s + 1)" % restarts, "true", "null", "kind(1)"],
                              self.r.randint(1, 4))
        sub = ind + "    "
        for case in cases:
            out.append(ind + "  case %s:" % case)
            out.append(sub + self.show('"case " + %s' % self.pick(['"%s"' % case.replace('"', "'"), restarts])))
            out += self.statements(body, self.r.randint(0, 1), sub)
            if self.chance(0.3):
                # continue restarts the switch; the counter bounds the restarts
                out.append(sub + "if (%s < %d) { %s++; continue; }" % (restarts, self.r.randint(1, 3), restarts))
            if self.chance(0.5):
                out.append(sub + "break;")
        if self.chance(0.6):
            out.append(ind + "  default:")
            out.append(sub + self.show('"default " + %s' % restarts))
            out += self.statements(body, self.r.randint(0, 1), sub)
        out.append(ind + "}")
        return out

    def reference_call(self, ctx, ind):
        """Calls with by-reference parameters, given places, literals and temporaries."""
        t = self.pick(["num", "num", "str", "arr", "void"])
        k = self.r.random()
        if k < 0.6:
            target = self.place(ctx, t, target=True)
        elif k < 0.75:
            target = self.literal(t)
        elif k < 0.9:
            target = "(%s)" % self.value(ctx, t, 1)
        else:
            target = "%s.r().t" % self.pick(self.vars_of(ctx, "obj"))
        shown = [target] if k < 0.6 else []
        k = self.r.random()
        if k < 0.35:
            call = "bump(%s, %s)" % (target, self.value(ctx, "num", 1))
        elif k < 0.6:
            call = "put(%s, %s)" % (target, self.value(ctx, t, 1))
        elif k < 0.8:
            other = self.place(ctx, t, target=True)
            call = "swap(%s, %s)" % (target, other)
            shown.append(other)
        else:
            call = "touch(%s)" % target
        return [ind + self.show(call)] + [ind + self.show(p) for p in shown]

    def raising(self, ctx, ind):
        k = self.r.random()
        lab = self.next_label()
        if k < 0.25:
            what = self.pick(['new Oops("oops %s", %s)' % (lab, self.pick(INTS[:10])),
                              'new Error("plain %s")' % lab, 'new Error("nl\\n")',
                              'new Error("two", 2.7)', "new Oops(\"b\", true)",
                              "5", "null", '"str"', "new Base(1)", "err"])
            return [ind + "monitor {",
                    ind + "    raise %s;" % what,
                    ind + '} handle (e) { Engine.printLine("%s " + err.str + " " + err.num + " " + (e == err) + " " + (e instanceof Oops)); }' % lab]
        if k < 0.45:
            return [ind + "monitor {",
                    ind + "    monitor { %s } handle { Engine.printLine(\"%s inner \" + err.str); raise err; }" % (
                        self.show(self.any_value(ctx, 2)), lab),
                    ind + '} handle { Engine.printLine("%s outer " + err.str + err.num); }' % lab]
        if k < 0.6:
            return [ind + "monitor {",
                    ind + "    " + self.show(self.any_value(ctx, 1)),
                    ind + '} handle { Engine.printLine("%s h " + err.num); } else { %s }' % (
                        lab, self.show('"else"'))]
        if k < 0.75:
            return self.guarded([self.show("thrower(%s)" % self.pick(["0", "1", "4", "-1"]))], ind)
        if k < 0.85:
            return self.guarded([self.show("deep(0)")], ind) + [ind + self.show("rec(5)")]
        return self.guarded([self.show('eval(%s)' % self.pick([
            '"return gn * 3;"', '"return gs + 1;"', '"number q = 4; return q * q;"',
            '"return 1 +;"', '"return Ns.f(2);"', '"return nope;"', "7"]))], ind)

    def object_use(self, ctx, ind):
        obj = self.pick(self.vars_of(ctx, "obj"))
        k = self.r.random()
        if k < 0.2:
            return [ind + self.show("%s.label()" % obj), ind + self.show(obj)]
        if k < 0.3 and ctx.kind != "closure":
            return [ind + self.show('%s.mk().invoke(%s)' % (obj, self.value(ctx, "num", 1))), ind + self.show(obj)]
        if k < 0.4:
            return [ind + self.show('%s.viaClosure().invoke()' % obj)]
        if k < 0.5:
            return [ind + self.show("Ns.Inner.who() + Ns.Inner.h(%s)" % self.value(ctx, "num", 1))]
        if k < 0.6:
            return [ind + self.show('%s.getClass()' % obj),
                    ind + self.show('%s.getClass().isSubclassOfClass(Base)' % obj)]
        if k < 0.7:
            return [ind + self.show("%s.secretOf(%s)" % (obj, self.pick(self.vars_of(ctx, "obj"))))]
        if k < 0.8:
            return [ind + self.show("%s.%s" % (obj, self.pick(["hidden", "n", "s", "made", "items", "spare"])))]
        if k < 0.9 and self.base_methods and ctx.kind != "method":
            name, params = self.pick(self.base_methods)
            args = ", ".join(self.value(ctx, p, 1) for p in params)
            return [ind + self.show("%s.%s(%s)" % (obj, name, args))]
        return [ind + self.show("%s.r().t + %s.callFunction(\"get\")" % (obj, obj))]

    # ---- declarations ----
    def function(self, index, max_call):
        name = "f%d" % index
        params = []
        names = {}
        for j in range(self.r.randint(0, 3)):
            t = self.pick(["num", "num", "str", "arr", "obj", "void", "bool"])
            byref = self.chance(0.3)
            params.append((t, byref))
            names["p%d" % j] = t
        ret = self.pick(["num", "str", "arr"])
        locals_ = {"l%d" % j: self.pick(["num", "str", "arr"]) for j in range(self.r.randint(0, 2))}
        ctx = Ctx("func", {**names, **locals_})
        ctx.max_call = max_call
        body = self.statements(ctx, self.r.randint(1, 4), "    ")
        head = ", ".join("%s %s%s" % (DECL[t], "&" if br else "", "p%d" % j)
                         for j, (t, br) in enumerate(params))
        out = ["function %s(%s) {" % (name, head)]
        out += self.declarations(ctx, locals_, "    ")
        out += body
        self.budget = 2
        out.append("    return %s;" % self.value(ctx, ret, 2))
        out.append("}")
        self.functions.append((name, params, ret))
        return out

    def declarations(self, ctx, names, ind):
        out = []
        for n, t in names.items():
            init = self.literal(t) if self.chance(0.6) and t != "obj" else None
            out.append(ind + "%s %s%s;" % (DECL[t], n, " = " + init if init else ""))
        if ctx.counters:
            out.append(ind + "number %s;" % ", ".join(ctx.counters))
        return out

    def method(self, index):
        name = "m%d" % index
        params = [self.pick(["num", "str", "void"]) for _ in range(self.r.randint(0, 2))]
        names = {"q%d" % j: t for j, t in enumerate(params)}
        ctx = Ctx("method", names, cls="Base")
        ctx.max_call = len(self.functions)
        body = self.statements(ctx, self.r.randint(1, 3), "        ")
        if self.base_methods and self.chance(0.5):
            prev, pparams = self.pick(self.base_methods)
            body.append("        " + self.show(".%s(%s)" % (prev, ", ".join(self.value(ctx, p, 1) for p in pparams))))
        out = ["    function %s(%s) {" % (name, ", ".join("%s q%d" % (DECL[t], j) for j, t in enumerate(params)))]
        out += self.declarations(ctx, {}, "        ")
        out += body
        self.budget = 2
        out.append("        return %s;" % self.value(ctx, self.pick(["num", "str"]), 1))
        out.append("    }")
        self.base_methods.append((name, params))
        return out

    def classes(self):
        r = self.r
        n0, n1, n2 = r.choice(INTS[:12]), r.choice(INTS[:8]), r.choice(INTS[:8])
        out = [
            "class Tmp {",
            "    number t = %s;" % n1,
            "    constructor(number v) { .t = v; }",
            '    function toString() { return "Tmp" + .t; }',
            "}",
            "class Base {",
            "    number n = %s;" % n0,
            "    string s = %s;" % r.choice(STRS),
            "    array items;",
            "    void spare;",
            "    private number hidden = %s;" % n2,
            "    static number made = %s;" % r.choice(INTS[:6]),
            "    constructor(number k) { .n = k; Base.made++; .items[] = k; }",
            "    constructor(string t) { .s = t; Base.made += 10; }",
            "    function get() { return .n; }",
            "    function add(number k) { .n += k; return self; }",
            '    function label() { return "B" + .n; }',
            "    function r() { return new Tmp(.n); }",
            "    function mk() { return closure (x) { .n += x; return .n; }; }",
            "    function viaClosure() { return closure { return .get(); }; }",
            "    function peek() { object c = closure { return \"\" + .hidden; }; return c.invoke(); }",
            "    function secretOf(object o) { return o.hidden; }",
            "    function m_guard() { monitor { .n += \"x\"; } handle { return \"g \" + err.str; } return \"none\"; }",
            '    function toString() { return "Base(" + .n + "," + .s + ")"; }',
            "    static function make(number k) { return new Base(k); }",
        ]
        for j in range(r.randint(1, 3)):
            out += self.method(j)
        mid_field = ["    number n = %s;" % r.choice(INTS[:8])] if self.chance(0.6) else []
        out += ["}",
                "class Mid extends Base {"] + mid_field + [
                "    constructor(number k) { super(k + 1); .n = k * 2; }",
                "    function get() { return super.get() + .n; }",
                '    function label() { return "M" + super.label(); }',
                "    function viaClosure() { return closure { return super.get() + 100; }; }",
                '    function toString() { return "Mid(" + .n + "/" + super.n + ")"; }',
                "}",
                "class Leaf extends Mid {",
                '    function label() { return "L" + super.label(); }',
                "}" if self.chance(0.5) else "    constructor(number k) { super(k); .s = \"leaf\"; }\n}",
                "class Oops extends Error {",
                "    number extra = 7;",
                "}"]
        return out

    def namespace(self):
        r = self.r
        return [
            "namespace Ns {",
            "    number v = %s;" % r.choice(INTS[:12]),
            "    string w = %s;" % r.choice(STRS),
            "    function f(number x) { return x + Ns.v; }",
            "    function f(string x) { return x + Ns.w; }",
            '    function g() { return "" + self + self.w; }',
            "    function bump() { .v++; return .v; }",
            "    class K {",
            "        number q = %s;" % r.choice(INTS[:6]),
            '        function toString() { return "K" + .q; }',
            "    }",
            "    namespace Inner {",
            "        number depth = %s;" % r.choice(INTS[:6]),
            "        function h(number x) { return super.f(x) + Ns.Inner.depth; }",
            '        function who() { return "" + super; }',
            "    }",
            "}",
        ]

    def fixed_functions(self):
        return [
            "global {",
            "    number gn = %s, gm = %s;" % (self.pick(INTS[:12]), self.pick([i for i in INTS if "(" not in i])),
            "    float gr;",
            "    string gs = %s;" % self.pick(STRS),
            "    boolean gb = true;",
            "    array ga;",
            "    object go;",
            "    void gv;",
            "}",
            "function fv() { gn++; }",
            "function bump(number &x, number d) { x += d; return x; }",
            "function put(void &x, void v) { x = v; return v; }",
            "function swap(void &a, void &b) { void t = a; a = b; b = t; }",
            "function touch(void &x) { x++; return x; }",
            'function kind(number n) { return "number"; }',
            'function kind(string s) { return "string"; }',
            'function kind(void v) { return "void"; }',
            'function kind(array a) { return "array"; }',
            "function va(string sep, ...) { return sep + arguments(); }",
            "function rec(number d) { if (d <= 0) return 0; return d + rec(d - 1); }",
            "function deep(number d) { return deep(d + 1); }",
            "function thrower(number d) { if (d <= 0) raise new Oops(\"down\", d); return thrower(d - 1) + 1; }",
            "function counterFrom(number c) { return closure { c++; return c; }; }",
        ]

    def main(self):
        r = self.r
        names = {"n0": "num", "n1": "num", "n2": "num", "r0": "num", "s0": "str", "s1": "str",
                 "a0": "arr", "a1": "arr", "o0": "obj", "o1": "obj", "o2": "obj",
                 "b0": "bool", "v0": "void", "v1": "void"}
        ctx = Ctx("main", names, heavy=True)
        ctx.max_call = len(self.functions)
        body = ["ga = [3, \"g\", 1.5, 'k' => 2];", "go = new %s(%s);" % (self.pick(CLASSES), self.pick(INTS[:8]))]
        body += self.closures(ctx)
        for _ in range(r.randint(12, 22)):
            chunk = self.statement(ctx, "")
            # a rare unguarded chunk lets an error end the program with its log
            if self.chance(0.99):
                chunk = self.guarded(chunk)
            body += chunk
            if self.chance(0.25):
                body += self.operator_matrix(ctx)
        decls = [
            "number n0 = %s, n1 = %s, n2;" % (r.choice(INTS), r.choice(INTS)),
            "number r0 = %s;" % r.choice(REALS),
            "string s0 = %s, s1 = %s;" % (r.choice(STRS), r.choice(STRS)),
            "array a0 = %s, a1 = [1, 2.5, \"s\", 'k' => true];" % self.pick(
                ["[0, 1, 2]", "[0]", "['k' => 1, 'j' => \"v\"]", "[[1, 2], 'x' => [3]]", "[-1, 2147483647, 0.5]"]),
            "object o0 = new Base(%s), o1 = new Mid(%s), o2 = new Leaf(3);" % (r.choice(INTS[:8]), r.choice(INTS[:8])),
            "boolean b0;",
            "void v0, v1;",
            "object c0, c1, c2;",
        ]
        if ctx.counters:
            decls.append("number %s;" % ", ".join(ctx.counters))
        return decls + body

    def closures(self, ctx):
        """Closures over the main code's variables, including assignments to them."""
        cl = ctx.inner({"x": "num"}, heavy=False)
        cl.kind = "closure"
        out = ["c0 = closure (x) { n0 += x; s0 += \"c\"; return n0; };",
               "c1 = counterFrom(%s);" % self.pick(INTS[:12]),
               "c2 = closure (number &y) { y++; n1 = y * 2; return n1; };"]
        body = self.statements(cl, self.r.randint(1, 3), "    ")
        out += ["c0 = closure (x) {"] + body + ["    return %s;" % self.value(cl, "num", 1), "};"] \
            if self.chance(0.5) else []
        calls = []
        for _ in range(self.r.randint(2, 5)):
            calls.append(self.pick([
                self.show("c0.invoke(%s)" % self.value(ctx, "num", 1)),
                self.show("c1.invoke()"),
                self.show("c2.invoke(%s)" % self.place(ctx, "num")),
                self.show('"" + n0 + " " + n1 + " " + s0'),
                self.show("c0.n0")]))
        return self.guarded(out + calls)

    def operator_matrix(self, ctx):
        """One operator over operands of two random types, places included."""
        self.budget = 3

        def operand(t):
            return self.literal(t) if self.chance(0.4) else (
                self.place(ctx, t) if t != "void" else self.pick(["nowt", "v0", "gv"]))
        k = self.r.random()
        if k < 0.6:
            op = self.pick(BINOPS)
            lhs, rhs = operand(self.pick(TYPES)), operand(self.pick(TYPES))
            if self.chance(0.2) and lhs[0].isalpha() and "(" not in lhs and lhs not in LITERAL_WORDS:
                rhs = self.pick(["%s++" % lhs, "(%s = %s)" % (lhs, self.literal("num")), "fv()"])
            expr = "(%s %s %s)" % (lhs, op, rhs)
        elif k < 0.8:
            expr = "(%s %s)" % (self.pick(["-", "+", "!", "not"]), operand(self.pick(TYPES)))
        else:
            p = operand(self.pick(TYPES))
            if p[0].isalpha() and "(" not in p and p not in LITERAL_WORDS:
                expr = "(%s %s %s)" % (p, self.pick(ASSIGN_OPS), operand(self.pick(TYPES)))
            else:
                expr = "(%s %s %s)" % (p, self.pick(BINOPS), operand(self.pick(TYPES)))
        return self.guarded([self.show(expr)])

    def program(self):
        out = ["// generated by genprog.py"]
        out += self.fixed_functions()
        out += self.classes()
        out += self.namespace()
        for j in range(self.r.randint(2, 5)):
            out += self.function(j, j)
        out += self.main()
        return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: genprog.py SEED")
    sys.stdout.write(Gen(int(sys.argv[1])).program())


if __name__ == "__main__":
    main()
