// A readable listing of compiled code, for people tuning the compiler or the VM.
#include "bytecode.h"

#include <cstdio>

#include "script.h"
#include "vm.h"

namespace fe {

static const char *const kOpNames[] = {
#define OP(name, words) #name,
#include "opcodes.def"
#undef OP
};

static_assert(OP_GE_LOCAL - OP_ADD_LOCAL == 7 && OP_GE_CONST - OP_ADD_CONST == 7 && OP_GE_INT - OP_ADD_INT == 7,
              "each operand kind lists its fused instructions in the same order");

// The fused instruction for an operand fetch and the instruction after it, or OP_COUNT.
static Op fusedOp(Op fetch, Op next) {
    if (fetch == OP_PUSH_SELF) return next == OP_GET_MEMBER ? OP_SELF_MEMBER : OP_COUNT;
    static const Op fusable[] = { OP_ADD, OP_SUB, OP_MUL, OP_MOD, OP_LT, OP_LE, OP_GT, OP_GE };
    Op first;
    switch (fetch) {
    case OP_GET_LOCAL:
        if (next == OP_GET_INDEX) return OP_INDEX_LOCAL;
        if (next == OP_GET_LOCAL) return OP_GET_LOCAL2;
        first = OP_ADD_LOCAL;
        break;
    case OP_PUSH_CONST: first = OP_ADD_CONST; break;
    case OP_PUSH_INT:
        if (next == OP_EQ || next == OP_NE) return next == OP_EQ ? OP_EQ_INT : OP_NE_INT;
        first = OP_ADD_INT;
        break;
    default: return OP_COUNT;
    }
    for (size_t i = 0; i < sizeof fusable / sizeof fusable[0]; i++)
        if (fusable[i] == next) return (Op)(first + i);
    return OP_COUNT;
}

// `i++` ending a loop whose condition is `i < limit` or `i <= limit`, limit an integer or a
// local: the loop step instruction for it, or OP_COUNT.
static Op loopStepOp(const Proto &p, size_t at) {
    const std::vector<uint32_t> &c = p.code;
    if (at + 5 >= c.size() || opOf(c[at]) != OP_INC_LOCAL || opOf(c[at + 1]) != OP_POP ||
        opOf(c[at + 2]) != OP_GET_LOCAL || argOf(c[at + 2]) != (argOf(c[at]) & 0x7fffff) ||
        opOf(c[at + 5]) != OP_JUMP_TRUE)
        return OP_COUNT;
    Op limit = opOf(c[at + 3]), compare = opOf(c[at + 4]);
    if (compare != OP_LT && compare != OP_LE) return OP_COUNT;
    if (limit == OP_PUSH_INT) return compare == OP_LT ? OP_STEP_LT_INT : OP_STEP_LE_INT;
    if (limit == OP_GET_LOCAL) return compare == OP_LT ? OP_STEP_LT_LOCAL : OP_STEP_LE_LOCAL;
    return OP_COUNT;
}

void fuseInstructions(Proto &p) {
    for (size_t at = 0; at + 1 < p.code.size(); at += kOpWords[opOf(p.code[at])]) {
        if (Op step = loopStepOp(p, at); step != OP_COUNT) {
            p.code[at] = encode(step, argOf(p.code[at]));
            continue;
        }
        Op fused = fusedOp(opOf(p.code[at]), opOf(p.code[at + 1]));
        // a second local that its own next instruction takes as an operand is better left to it:
        // `i < n` compares straight from n's slot
        if (fused == OP_GET_LOCAL2 && at + 2 < p.code.size()) {
            Op secondFused = fusedOp(OP_GET_LOCAL, opOf(p.code[at + 2]));
            if (secondFused != OP_COUNT && secondFused != OP_GET_LOCAL2) fused = OP_COUNT;
        }
        if (fused != OP_COUNT) p.code[at] = encode(fused, argOf(p.code[at]));
    }
}

static std::string nameAt(const Proto &p, uint32_t i) { return i < p.names.size() ? p.names[i] : "?"; }

// What an instruction's argument refers to, when it is an index into one of the proto's tables.
static std::string operandNote(const Proto &p, Op op, uint32_t a) {
    switch (op) {
    case OP_PUSH_CONST:
    case OP_ADD_CONST:
    case OP_SUB_CONST:
    case OP_MUL_CONST:
    case OP_MOD_CONST:
    case OP_LT_CONST:
    case OP_LE_CONST:
    case OP_GT_CONST:
    case OP_GE_CONST: return a < p.constants.size() ? plainText(p.constants[a]) : "?";
    case OP_GET_GLOBAL:
    case OP_GET_GLOBAL_REF:
    case OP_BOX_GLOBAL:
    case OP_CALL:
    case OP_CALL_SUPER:
    case OP_GET_SUPER_MEMBER: return nameAt(p, a);
    case OP_CALL_METHOD:
    case OP_GET_MEMBER: return nameAt(p, a & 0x7fffff);
    case OP_LVAL: {
        if (a >= p.lvals.size()) return "?";
        const LvalDesc &d = p.lvals[a];
        std::string text = "base " + std::to_string((int)d.base) + ":" + std::to_string(d.baseIndex);
        for (const LvalStep &step : d.steps)
            text += step.kind == StepKind::Member ? "." + nameAt(p, step.name)
                    : step.kind == StepKind::Index ? "[]" : "[+]";
        return text + " action " + std::to_string((int)d.action);
    }
    default: return "";
    }
}

static void disassembleProto(const Proto &p, FILE *out) {
    std::fprintf(out, "== %s.%s (%s) params %u slots %u stack %u ==\n", p.container.c_str(), p.name.c_str(),
                 p.file.c_str(), p.nparams, p.nslots, p.maxStack);
    for (size_t at = 0; at < p.code.size();) {
        uint32_t word = p.code[at];
        Op op = opOf(word);
        if (op >= OP_COUNT) {
            std::fprintf(out, "%5zu  ??? %08x\n", at, word);
            at++;
            continue;
        }
        std::string note = operandNote(p, op, argOf(word));
        std::fprintf(out, "%5zu %4d  %-18s %8u", at, p.lines[at], kOpNames[op], argOf(word));
        for (unsigned extra = 1; extra < kOpWords[op] && at + extra < p.code.size(); extra++)
            std::fprintf(out, " %#x", p.code[at + extra]);
        std::fprintf(out, note.empty() ? "\n" : "  ; %s\n", note.c_str());
        at += kOpWords[op];
    }
}

void disassemble(Script *script, FILE *out) {
    for (const auto &p : script->protos) disassembleProto(*p, out);
}

}  // namespace fe
