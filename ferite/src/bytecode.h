// Compiled code: instructions, constants and the tables they refer to.
#ifndef FERITE_BYTECODE_H
#define FERITE_BYTECODE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime.h"

namespace fe {

enum Op : uint8_t {
#define OP(name, words, operand, in, out, text) OP_##name,
#include "opcode_list.h"
#undef OP
    OP_COUNT
};

// What an instruction's operand A holds.
enum class Operand : uint8_t {
    None,
    Const,    // index into Proto::constants
    Int,      // a signed integer
    Slot,     // a local variable's slot
    Capture,  // a field of the running closure
    Name,     // index into Proto::names
    Member,   // a name, and whether the place is reached through self (memberOperand)
    Step,     // a slot, and whether ++ is prefix (stepOperand)
    Target,   // a code index
    Type,     // a type code
    Bounds,   // which slice bounds are given
    Lval,     // index into Proto::lvals
    Closure,  // index into Proto::closures
    Count,    // a number of values on the stack
};

// Marks a stack effect that depends on the operand (see stackEffect).
inline constexpr int8_t VARIES = -1;

struct OpInfo {
    const char *name;
    uint8_t words;  // code words the instruction takes, its own included
    Operand operand;
    int8_t in, out;  // values taken from and left on the stack, or VARIES
    const char *text;
};

inline constexpr OpInfo kOps[] = {
#define OP(name, words, operand, in, out, text) {#name, words, Operand::operand, in, out, text},
#include "opcode_list.h"
#undef OP
};

// The operand takes the 24 bits above the 8-bit opcode.
inline constexpr uint32_t kOperandBits = 24;
inline constexpr uint32_t kMaxOperand = (1u << kOperandBits) - 1;
inline constexpr int32_t kMinIntOperand = -(1 << (kOperandBits - 1)),
                         kMaxIntOperand = (1 << (kOperandBits - 1)) - 1;
// Member and Step operands keep their top bit for a flag.
inline constexpr uint32_t kOperandFlag = 1u << (kOperandBits - 1);
inline constexpr uint32_t kMaxFlaggedOperand = kOperandFlag - 1;
static_assert(OP_COUNT <= 256, "an opcode takes the low 8 bits of a code word");

inline uint32_t encode(Op op, uint32_t a = 0) { return (uint32_t)op | (a << 8); }
inline Op opOf(uint32_t word) { return (Op)(word & 0xff); }
inline uint32_t argOf(uint32_t word) { return word >> 8; }
inline int32_t signedArgOf(uint32_t word) { return (int32_t)word >> 8; }

inline uint32_t memberOperand(uint32_t name, bool selfAccess) {
    return name | (selfAccess ? kOperandFlag : 0);
}
inline uint32_t memberNameOf(uint32_t a) { return a & ~kOperandFlag; }
inline bool memberSelfAccessOf(uint32_t a) { return (a & kOperandFlag) != 0; }
inline uint32_t stepOperand(uint32_t slot, bool prefix) { return slot | (prefix ? kOperandFlag : 0); }
inline uint32_t stepSlotOf(uint32_t a) { return a & ~kOperandFlag; }
inline bool stepIsPrefixOf(uint32_t a) { return (a & kOperandFlag) != 0; }

// Second word of DECL_LOCAL and DECL_LOCAL_INIT: a type code, and whether the variable is final.
inline constexpr uint32_t kDeclFinal = 0x100;
inline uint32_t declWord(uint32_t typeCode, bool final) { return typeCode | (final ? kDeclFinal : 0); }
inline uint32_t declTypeOf(uint32_t word) { return word & 0xff; }
inline bool declIsFinalOf(uint32_t word) { return (word & kDeclFinal) != 0; }

// Second word of call instructions: the argument count (at most kMaxCallArgs) and flags.
enum CallFlags : uint32_t { CALL_WITH_BLOCK = 1, CALL_PASS_RECIPIENT = 2 };
inline constexpr uint32_t kMaxCallArgs = 0xffff;
inline uint32_t callWord(int argc, uint32_t flags) { return (uint32_t)argc | (flags << 16); }
inline int callArgcOf(uint32_t word) { return (int)(word & kMaxCallArgs); }
inline uint32_t callFlagsOf(uint32_t word) { return word >> 16; }

// An assignable place: a base variable followed by member and index steps.
enum class LvalBase : uint8_t { Local, Global, Capture, Self, Super, Stack };
enum class StepKind : uint8_t { Member, Index, Append };
enum class LvalAction : uint8_t { Assign, Compound, PreInc, PostInc, PreDec, PostDec, MakeRef };

struct LvalStep {
    StepKind kind;
    uint32_t name;  // Member: index into Proto::names
};

struct LvalDesc {
    LvalBase base;
    uint32_t baseIndex;  // slot, name or capture index
    std::vector<LvalStep> steps;
    LvalAction action;
    Op compound;      // arithmetic instruction for LvalAction::Compound
    bool selfAccess;  // the place is reached through self: private members allowed
};

// A closure expression: its class, and how its captures are laid out.
struct ClosureInfo {
    FeriteClass *klass;
    uint32_t captures;
};

struct GlobalCache {
    uint64_t version = 0;
    FeriteNamespaceBucket *bucket = nullptr;
};

// Per-instruction memory of the last receiver class seen, so member and method
// lookups by name are done once per call site and class.
struct InlineCache {
    FeriteClass *klass = nullptr;
    FeriteNamespace *ns = nullptr;  // a call site's namespace, for functions called through it
    uint64_t version = 0;
    int32_t field = -1;
    // The remembered callee's fixed parameter count and the value types each accepts;
    // -1 (a variadic callee) leaves the check to accepts().
    int32_t arity = -1;
    const uint16_t *argMasks = nullptr;
    FeriteFunction *method = nullptr;
};

struct Proto {
    std::string name;       // function name for traces
    std::string container;  // 'top-level-script', class or namespace name
    std::string file;
    std::vector<uint32_t> code;
    std::vector<int32_t> lines;  // one per code word
    std::vector<FeriteVariable> constants;
    std::vector<std::string> names;
    std::vector<GlobalCache> caches;        // one per name
    std::vector<InlineCache> inlineCaches;  // one per code word
    std::vector<LvalDesc> lvals;
    std::vector<ClosureInfo> closures;
    std::vector<bool> byRef;  // per fixed parameter
    uint32_t nparams = 0;
    uint32_t nslots = 0;
    uint32_t maxStack = 0;
    uint32_t frameWords = 0;  // stack a call needs above its arguments: slots, depth and a margin
    int32_t argsSlot = -1;    // slot holding arguments() when the body uses it
    bool isClosure = false;
    // A closure that uses `super`: the class of the method it was made in, and its field that
    // holds the captured self.
    FeriteClass *superOwner = nullptr;
    int32_t selfCapture = -1;
    bool plainParams = false;    // no by-reference parameter and no arguments(): binding is a copy
    uint64_t profiledCalls = 0;  // while a profile runs
    ~Proto() {
        for (auto &c : constants) release(c);
    }
};

// The plain build (FERITE_PLAIN) runs every instruction on its general path: no fused or
// specialised instructions, no call-site or global caches, no inline fast paths. Random programs
// must print the same in both builds; a difference is a fault of one path.
#ifdef FERITE_PLAIN
inline constexpr bool kFastPaths = false;
#else
inline constexpr bool kFastPaths = true;
#endif

struct StackEffect {
    int in, out;
};

// Values the instruction at code index `at` takes from the stack and leaves there, the
// VARIES entries of instructions.def worked out from its operands.
StackEffect stackEffect(const Proto &p, size_t at);

// Values an LVAL takes from the stack: the value to store, a base reached by an expression,
// then the index of each Index step.
int lvalOperandCount(const LvalDesc &d);

// Writes fused instructions over runs of instructions the VM can do in one step (instructions.def
// lists them). Only the product build fuses.
void fuseInstructions(Proto &p);

// Lists the instruction at code index `at` on one line; returns the index of the next one.
size_t disassembleInstruction(const Proto &p, size_t at, FILE *out);

// Whether the words a fused instruction at `at` stands for are still those it was fused from;
// true for every other instruction.
bool fusedWordsInPlace(const Proto &p, size_t at);

// Lists every compiled function of a script, one instruction per line.
void disassemble(Script *script, FILE *out);

}  // namespace fe

#endif
