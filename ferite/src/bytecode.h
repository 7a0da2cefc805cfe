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
#define OP(name, words) OP_##name,
#include "opcodes.def"
#undef OP
    OP_COUNT
};

// Code words each instruction takes, its own included.
inline constexpr uint8_t kOpWords[] = {
#define OP(name, words) words,
#include "opcodes.def"
#undef OP
};

inline uint32_t encode(Op op, uint32_t a = 0) { return (uint32_t)op | (a << 8); }
inline Op opOf(uint32_t word) { return (Op)(word & 0xff); }
inline uint32_t argOf(uint32_t word) { return word >> 8; }
inline int32_t signedArgOf(uint32_t word) { return (int32_t)word >> 8; }

// Second word of call instructions.
enum CallFlags : uint32_t { CALL_WITH_BLOCK = 1, CALL_PASS_RECIPIENT = 2 };
inline uint32_t callWord(int argc, uint32_t flags) { return (uint32_t)argc | (flags << 16); }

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
    Op compound;  // arithmetic instruction for LvalAction::Compound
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
    std::vector<GlobalCache> caches;  // one per name
    std::vector<InlineCache> inlineCaches;  // one per code word
    std::vector<LvalDesc> lvals;
    std::vector<ClosureInfo> closures;
    std::vector<bool> byRef;   // per fixed parameter
    uint32_t nparams = 0;
    uint32_t nslots = 0;
    uint32_t maxStack = 0;
    int32_t argsSlot = -1;     // slot holding arguments() when the body uses it
    bool isClosure = false;
    // A closure that uses `super`: the class of the method it was made in, and its field that
    // holds the captured self.
    FeriteClass *superOwner = nullptr;
    int32_t selfCapture = -1;
    bool plainParams = false;  // no by-reference parameter and no arguments(): binding is a copy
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

// Turns operand fetches followed by arithmetic or a comparison into fused instructions.
void fuseInstructions(Proto &p);

// Lists every compiled function of a script, one instruction per line.
void disassemble(Script *script, FILE *out);

}  // namespace fe

#endif
