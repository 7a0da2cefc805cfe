// A readable listing of compiled code, for people tuning the compiler or the VM.
#include "bytecode.h"

#include <cstdio>

#include "script.h"
#include "vm.h"

namespace fe {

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
        opOf(c[at + 2]) != OP_GET_LOCAL || argOf(c[at + 2]) != stepSlotOf(argOf(c[at])) ||
        opOf(c[at + 5]) != OP_JUMP_TRUE)
        return OP_COUNT;
    Op limit = opOf(c[at + 3]), compare = opOf(c[at + 4]);
    if (compare != OP_LT && compare != OP_LE) return OP_COUNT;
    if (limit == OP_PUSH_INT) return compare == OP_LT ? OP_STEP_LT_INT : OP_STEP_LE_INT;
    if (limit == OP_GET_LOCAL) return compare == OP_LT ? OP_STEP_LT_LOCAL : OP_STEP_LE_LOCAL;
    return OP_COUNT;
}

void fuseInstructions(Proto &p) {
    for (size_t at = 0; at + 1 < p.code.size(); at += kOps[opOf(p.code[at])].words) {
        if (Op step = loopStepOp(p, at); step != OP_COUNT) {
            p.code[at] = encode(step, argOf(p.code[at]));
            continue;
        }
        Op op = opOf(p.code[at]);
        if ((op == OP_INC_LOCAL || op == OP_LVAL) && opOf(p.code[at + 1]) == OP_POP) {
            p.code[at] = encode(op == OP_LVAL ? OP_LVAL_POP : OP_INC_LOCAL_POP, argOf(p.code[at]));
            continue;
        }
        Op fused = fusedOp(op, opOf(p.code[at + 1]));
        // a second local that its own next instruction takes as an operand is better left to it:
        // `i < n` compares straight from n's slot
        if (fused == OP_GET_LOCAL2 && at + 2 < p.code.size()) {
            Op secondFused = fusedOp(OP_GET_LOCAL, opOf(p.code[at + 2]));
            if (secondFused != OP_COUNT && secondFused != OP_GET_LOCAL2) fused = OP_COUNT;
        }
        if (fused != OP_COUNT) p.code[at] = encode(fused, argOf(p.code[at]));
    }
}

StackEffect stackEffect(const Proto &p, size_t at) {
    uint32_t word = p.code[at];
    Op op = opOf(word);
    uint32_t a = argOf(word);
    if (kOps[op].in != VARIES) return {kOps[op].in, kOps[op].out};
    switch (op) {
    case OP_LVAL: return {lvalOperandCount(p.lvals[a]), 1};
    case OP_LVAL_POP: return {lvalOperandCount(p.lvals[a]), 0};
    case OP_MAKE_CLOSURE: return {(int)p.closures[a].captures, 1};
    case OP_DELIVER: return {(int)a, 1};
    default: {  // the calls: [block] [receiver or class] arguments
        uint32_t call = p.code[at + 1];
        bool receiver = op == OP_CALL_METHOD || op == OP_NEW;
        bool block = callFlagsOf(call) & CALL_WITH_BLOCK;
        return {callArgcOf(call) + receiver + block, 1};
    }
    }
}

int lvalOperandCount(const LvalDesc &d) {
    int n = d.base == LvalBase::Stack ? 1 : 0;
    for (const LvalStep &step : d.steps)
        if (step.kind == StepKind::Index) n++;
    if (d.action == LvalAction::Assign || d.action == LvalAction::Compound) n++;
    return n;
}

static std::string nameAt(const Proto &p, uint32_t i) { return i < p.names.size() ? p.names[i] : "?"; }

// What an instruction's operand refers to, when it is an index into one of the proto's tables.
static std::string operandNote(const Proto &p, Op op, uint32_t a) {
    switch (kOps[op].operand) {
    case Operand::Const: return a < p.constants.size() ? plainText(p.constants[a]) : "?";
    case Operand::Name: return nameAt(p, a);
    case Operand::Member: return nameAt(p, memberNameOf(a));
    case Operand::Lval: {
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
        std::fprintf(out, "%5zu %4d  %-18s %8u", at, p.lines[at], kOps[op].name, argOf(word));
        for (unsigned extra = 1; extra < kOps[op].words && at + extra < p.code.size(); extra++)
            std::fprintf(out, " %#x", p.code[at + extra]);
        std::fprintf(out, note.empty() ? "\n" : "  ; %s\n", note.c_str());
        at += kOps[op].words;
    }
}

void disassemble(Script *script, FILE *out) {
    for (const auto &p : script->protos) disassembleProto(*p, out);
}

}  // namespace fe
