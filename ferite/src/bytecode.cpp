// A readable listing of compiled code, for people tuning the compiler or the VM.
#include "bytecode.h"

#include <cstdio>

#include "script.h"
#include "vm.h"

namespace fe {

struct Fusion {
    Op first, second, fused;
};

#define FUSE_OPERAND(FETCH, KIND)                                                                   \
    {FETCH, OP_ADD, OP_ADD_##KIND}, {FETCH, OP_SUB, OP_SUB_##KIND}, {FETCH, OP_MUL, OP_MUL_##KIND}, \
        {FETCH, OP_MOD, OP_MOD_##KIND}, {FETCH, OP_LT, OP_LT_##KIND}, {FETCH, OP_LE, OP_LE_##KIND}, \
        {FETCH, OP_GT, OP_GT_##KIND}, {FETCH, OP_GE, OP_GE_##KIND},                                 \
        {FETCH, OP_ADD_SET_LOCAL, OP_ADD_##KIND##_SET_LOCAL},                                       \
        {FETCH, OP_SUB_SET_LOCAL, OP_SUB_##KIND##_SET_LOCAL},                                       \
        {FETCH, OP_MUL_SET_LOCAL, OP_MUL_##KIND##_SET_LOCAL},                                       \
        {FETCH, OP_MOD_SET_LOCAL, OP_MOD_##KIND##_SET_LOCAL}, FUSE_JUMPS(FETCH, LT, KIND),          \
        FUSE_JUMPS(FETCH, LE, KIND), FUSE_JUMPS(FETCH, GT, KIND), FUSE_JUMPS(FETCH, GE, KIND)
#define FUSE_JUMPS(FETCH, CMP, KIND)                                  \
    {FETCH, OP_##CMP##_JUMP_FALSE, OP_##CMP##_##KIND##_JUMP_FALSE}, { \
        FETCH, OP_##CMP##_JUMP_TRUE, OP_##CMP##_##KIND##_JUMP_TRUE    \
    }

// An instruction and the one after it, and the fused instruction written over the first.
static const Fusion kFusions[] = {
    FUSE_OPERAND(OP_GET_LOCAL, LOCAL),
    FUSE_OPERAND(OP_PUSH_CONST, CONST),
    FUSE_OPERAND(OP_PUSH_INT, INT),
    {OP_PUSH_INT, OP_EQ, OP_EQ_INT},
    {OP_PUSH_INT, OP_NE, OP_NE_INT},
    FUSE_JUMPS(OP_PUSH_INT, EQ, INT),
    FUSE_JUMPS(OP_PUSH_INT, NE, INT),
    {OP_PUSH_SELF, OP_GET_MEMBER, OP_SELF_MEMBER},
    {OP_GET_LOCAL, OP_GET_INDEX, OP_INDEX_LOCAL},
    {OP_GET_LOCAL, OP_RETURN, OP_RETURN_LOCAL},
    {OP_PUSH_INT, OP_RETURN, OP_RETURN_INT},
    {OP_PUSH_INT, OP_FREEZE, OP_PUSH_INT_FROZEN},
    {OP_PUSH_CONST, OP_FREEZE, OP_PUSH_CONST_FROZEN},
    {OP_GET_LOCAL, OP_GET_LOCAL, OP_GET_LOCAL2},
    {OP_INC_LOCAL, OP_POP, OP_INC_LOCAL_POP},
    {OP_LVAL, OP_POP, OP_LVAL_POP},
    {OP_UNDER_LOCAL, OP_ADD_SET_LOCAL, OP_ADD_INTO_LOCAL},
    {OP_UNDER_LOCAL, OP_SUB_SET_LOCAL, OP_SUB_INTO_LOCAL},
    {OP_UNDER_LOCAL, OP_MUL_SET_LOCAL, OP_MUL_INTO_LOCAL},
};

#define FOLD_JUMPS(CMP) \
    {OP_##CMP, OP_JUMP_FALSE, OP_##CMP##_JUMP_FALSE}, { OP_##CMP, OP_JUMP_TRUE, OP_##CMP##_JUMP_TRUE }
// Written over an instruction whose follower's operand it takes as its own.
static const Fusion kFollowerFusions[] = {
    FOLD_JUMPS(EQ),
    FOLD_JUMPS(NE),
    FOLD_JUMPS(LT),
    FOLD_JUMPS(LE),
    FOLD_JUMPS(GT),
    FOLD_JUMPS(GE),
    {OP_ADD, OP_SET_LOCAL_POP, OP_ADD_SET_LOCAL},
    {OP_SUB, OP_SET_LOCAL_POP, OP_SUB_SET_LOCAL},
    {OP_MUL, OP_SET_LOCAL_POP, OP_MUL_SET_LOCAL},
    {OP_MOD, OP_SET_LOCAL_POP, OP_MOD_SET_LOCAL},
    {OP_DIV, OP_SET_LOCAL_POP, OP_DIV_SET_LOCAL},
    {OP_ADD, OP_RETURN, OP_ADD_RETURN},
    {OP_SUB, OP_RETURN, OP_SUB_RETURN},
    {OP_MUL, OP_RETURN, OP_MUL_RETURN},
};
// Written over a fetch whose follower is a fused instruction taking the other operand.
#define PAIR_ARITHMETIC(OP)                                                           \
    {OP_GET_LOCAL, OP_##OP##_LOCAL, OP_LOCAL_##OP##_LOCAL},                           \
        {OP_GET_LOCAL, OP_##OP##_CONST, OP_LOCAL_##OP##_CONST},                       \
        {OP_GET_LOCAL, OP_##OP##_INT, OP_LOCAL_##OP##_INT},                           \
        {OP_PUSH_CONST, OP_##OP##_LOCAL, OP_CONST_##OP##_LOCAL},                      \
        {OP_GET_LOCAL, OP_##OP##_LOCAL_SET_LOCAL, OP_LOCAL_##OP##_LOCAL_SET_LOCAL},   \
        {OP_GET_LOCAL, OP_##OP##_CONST_SET_LOCAL, OP_LOCAL_##OP##_CONST_SET_LOCAL}, { \
        OP_GET_LOCAL, OP_##OP##_INT_SET_LOCAL, OP_LOCAL_##OP##_INT_SET_LOCAL          \
    }
#define PAIR_JUMPS(CMP, KIND)                                                               \
    {OP_GET_LOCAL, OP_##CMP##_##KIND##_JUMP_FALSE, OP_LOCAL_##CMP##_##KIND##_JUMP_FALSE}, { \
        OP_GET_LOCAL, OP_##CMP##_##KIND##_JUMP_TRUE, OP_LOCAL_##CMP##_##KIND##_JUMP_TRUE    \
    }
static const Fusion kPairFusions[] = {
    PAIR_ARITHMETIC(ADD),
    PAIR_ARITHMETIC(SUB),
    PAIR_ARITHMETIC(MUL),
    PAIR_ARITHMETIC(MOD),
    PAIR_JUMPS(LT, INT),
    PAIR_JUMPS(LE, INT),
    PAIR_JUMPS(GT, INT),
    PAIR_JUMPS(GE, INT),
    PAIR_JUMPS(LT, LOCAL),
    PAIR_JUMPS(LE, LOCAL),
    PAIR_JUMPS(GT, LOCAL),
    PAIR_JUMPS(GE, LOCAL),
    {OP_GET_LOCAL, OP_INDEX_LOCAL, OP_LOCAL_INDEX_LOCAL},
    {OP_PUSH_INT, OP_STORE_INDEX_LOCAL, OP_STORE_INT_INDEX_LOCAL},
};
#undef FUSE_OPERAND
#undef FUSE_JUMPS
#undef FOLD_JUMPS
#undef PAIR_ARITHMETIC
#undef PAIR_JUMPS

template <size_t N> static Op fusedOp(const Fusion (&table)[N], Op first, Op second) {
    for (const Fusion &f : table)
        if (f.first == first && f.second == second) return f.fused;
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
    if (compare != OP_LT_JUMP_TRUE && compare != OP_LE_JUMP_TRUE) return OP_COUNT;
    bool less = compare == OP_LT_JUMP_TRUE;
    if (limit == OP_PUSH_INT) return less ? OP_STEP_LT_INT : OP_STEP_LE_INT;
    if (limit == OP_GET_LOCAL) return less ? OP_STEP_LT_LOCAL : OP_STEP_LE_LOCAL;
    return OP_COUNT;
}

// A captured variable brought under a value and the arithmetic after it, when the word after
// that stores into the same variable (see intoVariableStored).
static const Fusion kCaptureIntoFusions[] = {
    {OP_UNDER_CAPTURE, OP_ADD, OP_ADD_INTO_CAPTURE},
    {OP_UNDER_CAPTURE, OP_SUB, OP_SUB_INTO_CAPTURE},
    {OP_UNDER_CAPTURE, OP_MUL, OP_MUL_INTO_CAPTURE},
};

// Whether the word two on from a variable brought under a value stores into that variable.
static bool intoVariableStored(const std::vector<uint32_t> &c, size_t at, Op store) {
    return at + 2 < c.size() && opOf(c[at + 2]) == store && argOf(c[at + 2]) == argOf(c[at]);
}

// A field of self brought under a value and the arithmetic after it, when the words after that
// store into the same field (see intoSelfFieldStored).
static const Fusion kSelfIntoFusions[] = {
    {OP_SWAP, OP_ADD, OP_ADD_INTO_SELF},
    {OP_SWAP, OP_SUB, OP_SUB_INTO_SELF},
    {OP_SWAP, OP_MUL, OP_MUL_INTO_SELF},
};

// Whether the words after the instruction at `at` read a field of self and swap it under the
// value below, and the two after the arithmetic store into that field as a statement.
static bool intoSelfFieldStored(const Proto &p, size_t at) {
    const std::vector<uint32_t> &c = p.code;
    if (at + 5 >= c.size() || opOf(c[at + 1]) != OP_GET_MEMBER || opOf(c[at + 2]) != OP_SWAP ||
        (opOf(c[at + 4]) != OP_LVAL && opOf(c[at + 4]) != OP_LVAL_POP) || opOf(c[at + 5]) != OP_POP)
        return false;
    const LvalDesc &d = p.lvals[argOf(c[at + 4])];
    return d.base == LvalBase::Self && d.action == LvalAction::Assign && d.steps.size() == 1 &&
           d.steps[0].kind == StepKind::Member && d.steps[0].name == memberNameOf(argOf(c[at + 1]));
}

// Whether the words after the instruction at `at` store into an element of an array local as a
// statement: LVAL (array local, one index, assignment), then POP.
static bool elementStoreFollows(const Proto &p, size_t at) {
    const std::vector<uint32_t> &c = p.code;
    if (at + 2 >= c.size() || (opOf(c[at + 1]) != OP_LVAL && opOf(c[at + 1]) != OP_LVAL_POP) ||
        opOf(c[at + 2]) != OP_POP)
        return false;
    const LvalDesc &d = p.lvals[argOf(c[at + 1])];
    return d.base == LvalBase::Local && d.action == LvalAction::Assign && d.steps.size() == 1 &&
           d.steps[0].kind == StepKind::Index;
}

// `.x = .x op e` compiled as PUSH_SELF, GET_MEMBER x, SWAP, op, LVAL into .x, POP: the fused
// instruction for it, or OP_COUNT.
static Op selfIntoOp(const Proto &p, size_t at) {
    if (opOf(p.code[at]) != OP_PUSH_SELF || !intoSelfFieldStored(p, at)) return OP_COUNT;
    return fusedOp(kSelfIntoFusions, OP_SWAP, opOf(p.code[at + 3]));
}

// A fused product and the accumulation into a local that takes it, the accumulation `span` words
// on (the words the product stands for).
struct ProductInto {
    Op product, into, fused;
    size_t span;
};
static const ProductInto kProductIntoFusions[] = {
    {OP_MUL_CONST, OP_ADD_INTO_LOCAL, OP_MUL_CONST_ADD_INTO_LOCAL, 2},
    {OP_MUL_CONST, OP_SUB_INTO_LOCAL, OP_MUL_CONST_SUB_INTO_LOCAL, 2},
    {OP_MUL_LOCAL, OP_ADD_INTO_LOCAL, OP_MUL_LOCAL_ADD_INTO_LOCAL, 2},
    {OP_MUL_LOCAL, OP_SUB_INTO_LOCAL, OP_MUL_LOCAL_SUB_INTO_LOCAL, 2},
    {OP_LOCAL_MUL_CONST, OP_ADD_INTO_LOCAL, OP_LOCAL_MUL_CONST_ADD_INTO_LOCAL, 3},
    {OP_LOCAL_MUL_CONST, OP_SUB_INTO_LOCAL, OP_LOCAL_MUL_CONST_SUB_INTO_LOCAL, 3},
    {OP_LOCAL_MUL_LOCAL, OP_ADD_INTO_LOCAL, OP_LOCAL_MUL_LOCAL_ADD_INTO_LOCAL, 3},
    {OP_LOCAL_MUL_LOCAL, OP_SUB_INTO_LOCAL, OP_LOCAL_MUL_LOCAL_SUB_INTO_LOCAL, 3},
    {OP_CONST_MUL_LOCAL, OP_ADD_INTO_LOCAL, OP_CONST_MUL_LOCAL_ADD_INTO_LOCAL, 3},
    {OP_CONST_MUL_LOCAL, OP_SUB_INTO_LOCAL, OP_CONST_MUL_LOCAL_SUB_INTO_LOCAL, 3},
};

static const ProductInto *productInto(const Proto &p, size_t at) {
    for (const ProductInto &f : kProductIntoFusions)
        if (opOf(p.code[at]) == f.product && at + f.span < p.code.size() &&
            opOf(p.code[at + f.span]) == f.into)
            return &f;
    return nullptr;
}

void fuseInstructions(Proto &p) {
    std::vector<uint32_t> &c = p.code;
    // first the comparisons and arithmetic that take in the jump or store after them, so that
    // the operand fetches before them fuse with the result
    for (size_t at = 0; at + 1 < c.size(); at += kOps[opOf(c[at])].words)
        if (Op fused = fusedOp(kFollowerFusions, opOf(c[at]), opOf(c[at + 1])); fused != OP_COUNT)
            c[at] = encode(fused, argOf(c[at + 1]));
    for (size_t at = 0; at + 1 < c.size(); at += kOps[opOf(c[at])].words) {
        Op fused = loopStepOp(p, at);
        if (fused == OP_COUNT) fused = selfIntoOp(p, at);
        if (fused == OP_COUNT && opOf(c[at]) == OP_GET_LOCAL && elementStoreFollows(p, at))
            fused = OP_STORE_INDEX_LOCAL;
        if (fused == OP_COUNT && intoVariableStored(c, at, OP_SET_CAPTURE_POP))
            fused = fusedOp(kCaptureIntoFusions, opOf(c[at]), opOf(c[at + 1]));
        if (fused == OP_COUNT) fused = fusedOp(kFusions, opOf(c[at]), opOf(c[at + 1]));
        // a second local that its own next instruction takes as an operand is better left to it:
        // `i < n` compares straight from n's slot
        if (fused == OP_GET_LOCAL2 && at + 2 < c.size()) {
            Op secondFused = fusedOp(kFusions, OP_GET_LOCAL, opOf(c[at + 2]));
            if ((secondFused != OP_COUNT && secondFused != OP_GET_LOCAL2) || elementStoreFollows(p, at + 1))
                fused = OP_COUNT;
        }
        if (fused != OP_COUNT) c[at] = encode(fused, argOf(c[at]));
    }
    // last the fetches before those fused fetches; a GET_LOCAL2 gives its second local up to them
    for (size_t at = 0; at + 1 < c.size(); at += kOps[opOf(c[at])].words) {
        if (opOf(c[at]) == OP_GET_LOCAL2 && at + 2 < c.size()) {
            if (Op pair = fusedOp(kPairFusions, OP_GET_LOCAL, opOf(c[at + 2])); pair != OP_COUNT) {
                c[at] = encode(OP_GET_LOCAL, argOf(c[at]));
                c[at + 1] = encode(pair, argOf(c[at + 1]));
            }
            continue;
        }
        if (Op pair = fusedOp(kPairFusions, opOf(c[at]), opOf(c[at + 1])); pair != OP_COUNT)
            c[at] = encode(pair, argOf(c[at]));
    }
    // and a product that an accumulation into a local takes: `x = x + v * k`
    // (the product's own words, which may match too, are left as they are)
    for (size_t at = 0; at + 1 < c.size();) {
        const ProductInto *f = productInto(p, at);
        if (!f) {
            at += kOps[opOf(c[at])].words;
            continue;
        }
        c[at] = encode(f->fused, argOf(c[at]));
        at += f->span;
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
            text += step.kind == StepKind::Member  ? "." + nameAt(p, step.name)
                    : step.kind == StepKind::Index ? "[]"
                                                   : "[+]";
        return text + " action " + std::to_string((int)d.action);
    }
    default: return "";
    }
}

size_t disassembleInstruction(const Proto &p, size_t at, FILE *out) {
    uint32_t word = p.code[at];
    Op op = opOf(word);
    if (op >= OP_COUNT) {
        std::fprintf(out, "%5zu  ??? %08x\n", at, word);
        return at + 1;
    }
    std::string note = operandNote(p, op, argOf(word));
    std::fprintf(out, "%5zu %4d  %-22s %8u", at, p.lines[at], kOps[op].name, argOf(word));
    for (unsigned extra = 1; extra < kOps[op].words && at + extra < p.code.size(); extra++)
        std::fprintf(out, " %#x", p.code[at + extra]);
    std::fprintf(out, note.empty() ? "\n" : "  ; %s\n", note.c_str());
    return at + kOps[op].words;
}

static void disassembleProto(const Proto &p, FILE *out) {
    std::fprintf(out, "== %s.%s (%s) params %u slots %u stack %u ==\n", p.container.c_str(), p.name.c_str(),
                 p.file.c_str(), p.nparams, p.nslots, p.maxStack);
    for (size_t at = 0; at < p.code.size();) at = disassembleInstruction(p, at, out);
}

// The run of instructions a fused instruction stands for (instructions.def), OP_COUNT after it.
struct FusedRun {
    Op parts[7];
};
static FusedRun fusedRun(Op op) {
    switch (op) {
#define OP(name, words, operand, in, out, text)
#define FUSED(name, ...) \
    case OP_##name:      \
        return {{__VA_ARGS__, OP_COUNT}};
#include "opcode_list.h"
#undef FUSED
#undef OP
    default: return {{OP_COUNT}};
    }
}

// The instruction a word runs first: itself, or the first of the run it was fused over.
static Op firstPart(Op op) {
    Op first = fusedRun(op).parts[0];
    return first == OP_COUNT ? op : first;
}

bool fusedWordsInPlace(const Proto &p, size_t at) {
    const std::vector<uint32_t> &c = p.code;
    Op op = opOf(c[at]);
    FusedRun run = fusedRun(op);
    if (run.parts[0] == OP_COUNT) return true;
    // each word after it still starts with the part it stands for (it may be fused itself)
    for (size_t k = 1; run.parts[k] != OP_COUNT; k++)
        if (at + k >= c.size() || firstPart(opOf(c[at + k])) != run.parts[k]) return false;
    // and the parts that must name the same variable or field still do
    switch (op) {
    case OP_ADD_INTO_CAPTURE:
    case OP_SUB_INTO_CAPTURE:
    case OP_MUL_INTO_CAPTURE: return intoVariableStored(c, at, OP_SET_CAPTURE_POP);
    case OP_ADD_INTO_SELF:
    case OP_SUB_INTO_SELF:
    case OP_MUL_INTO_SELF: return intoSelfFieldStored(p, at);
    case OP_STORE_INDEX_LOCAL: return elementStoreFollows(p, at);
    default:  // an accumulation into a local, perhaps after the product it takes
        for (size_t k = 0; run.parts[k] != OP_COUNT; k++)
            if (run.parts[k] == OP_UNDER_LOCAL) return intoVariableStored(c, at + k, OP_SET_LOCAL_POP);
        return true;
    }
}

void disassemble(Script *script, FILE *out) {
    for (const auto &p : script->protos) disassembleProto(*p, out);
}

}  // namespace fe
