// Runtime representation of script values and of the heap records behind them.
#ifndef FERITE_VALUE_H
#define FERITE_VALUE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferite.h"
#include "memory.h"

namespace fe {

// Debug builds (FERITE_DEBUG, on with the sanitizers) check the runtime's own rules as it runs:
// a broken one is a fault of the runtime, not of the script, so it is reported and the program
// stops there. Product builds compile the checks out.
#ifdef FERITE_DEBUG
[[noreturn]] void contractBroken(const char *rule);
#define FERITE_CHECK(condition, rule) ((condition) ? (void)0 : ::fe::contractBroken(rule))
#else
#define FERITE_CHECK(condition, rule) ((void)0)
#endif

// Slot-only type codes, never seen by native code.
enum : short {
    T_REF = 10,       // data.pval -> another FeriteVariable (by-reference parameter)
    T_BOX = 11,       // data.pval -> Box shared with closures
    T_ELEMREF = 12,   // data.aval + index: an array element passed by reference
    T_FIELDREF = 13,  // data.oval + index: an object's field passed by reference
};

enum class GcKind : uint8_t { Object, Array, Box };
enum class GcColor : uint8_t { Black, Gray, White, Purple, Dying };

struct Gc;

// Common header of every record that can take part in a reference cycle.
struct GcHeader {
    int32_t rc = 1;
    GcKind kind;
    GcColor color = GcColor::Black;
    bool buffered = false;
    Gc *gc = nullptr;
    explicit GcHeader(GcKind k) : kind(k) {}
};

struct Box : GcHeader {
    FeriteVariable value;
    static void *operator new(size_t bytes) { return allocBlock(bytes); }
    static void operator delete(void *p, size_t bytes) { freeBlock(p, bytes); }
    Box() : GcHeader(GcKind::Box), value{F_VAR_VOID, 0, 0, {0}} {}
};

struct Array;
struct Object;
struct Class;
struct Namespace;
struct Script;

inline FeriteVariable makeVoid() { return FeriteVariable{F_VAR_VOID, 0, 0, {0}}; }
inline FeriteVariable makeLong(int32_t v) {
    FeriteVariable r{F_VAR_LONG, 0, 0, {0}};
    r.data.lval = v;
    return r;
}
inline FeriteVariable makeDouble(double v) {
    FeriteVariable r{F_VAR_DOUBLE, 0, 0, {0}};
    r.data.dval = v;
    return r;
}
inline FeriteVariable makeBool(bool v) {
    FeriteVariable r{F_VAR_BOOL, 0, 0, {0}};
    r.data.lval = v ? 1 : 0;
    return r;
}
inline FeriteVariable makePointer(short type, void *p) {
    FeriteVariable r{type, 0, 0, {0}};
    r.data.pval = p;
    return r;
}

inline bool isNumber(const FeriteVariable &v) { return v.type == F_VAR_LONG || v.type == F_VAR_DOUBLE; }
inline double numberOf(const FeriteVariable &v) {
    return v.type == F_VAR_LONG ? (double)v.data.lval : v.data.dval;
}

// The array element or object field that a T_ELEMREF or T_FIELDREF refers to.
FeriteVariable *referencedSlot(FeriteVariable *ref);

// Follows by-reference and boxed slots to the variable that holds the value.
inline FeriteVariable *deref(FeriteVariable *v) {
    while (v->type >= T_REF) {
        if (v->type == T_REF)
            v = (FeriteVariable *)v->data.pval;
        else if (v->type == T_BOX)
            v = &((Box *)v->data.pval)->value;
        else
            v = referencedSlot(v);
    }
    return v;
}

GcHeader *gcNode(const FeriteVariable &v);

// Types whose data points at a counted record.
const unsigned kCountedTypes = (1u << F_VAR_STR) | (1u << F_VAR_OBJ) | (1u << F_VAR_UARRAY) | (1u << T_BOX) |
                               (1u << T_ELEMREF) | (1u << T_FIELDREF);
inline bool isCounted(short type) { return (kCountedTypes >> type) & 1u; }

void retainSlow(const FeriteVariable &v);
void releaseSlow(const FeriteVariable &v);
// Defined with the records they count (runtime.h).
inline void retain(const FeriteVariable &v);
inline void release(const FeriteVariable &v);

// Values move as two 8-byte words through general registers, and a value is never written in
// smaller pieces than it is later read. A 16-byte read of a value whose halves were just
// written separately (or an 8-byte read of a half just written in part) cannot be forwarded
// from the store buffer, and those stalls dominated calls, returns and local reads.
static_assert(sizeof(FeriteVariable) == 16 && offsetof(FeriteVariable, data) == 8 &&
                  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the first word holds type, flags and index in that order, the second the data");
const uint64_t kFlagsMask = 0xffffull << 16;  // `flags` within the first word
const uint64_t kTypeMask = 0xffffull;

__attribute__((always_inline)) inline uint64_t headWord(const FeriteVariable &v) {
    uint64_t head;
    std::memcpy(&head, &v, sizeof head);
    return head;
}
__attribute__((always_inline)) inline uint64_t payloadWord(const FeriteVariable &v) {
    uint64_t payload;
    std::memcpy(&payload, &v.data, sizeof payload);
    return payload;
}
__attribute__((always_inline)) inline void storeWords(FeriteVariable &dst, uint64_t head, uint64_t payload) {
    asm("" : "+r"(head), "+r"(payload));  // keeps the compiler from merging them into one vector move
    std::memcpy(&dst, &head, sizeof head);
    std::memcpy(&dst.data, &payload, sizeof payload);
}
// Flags are cleared only when set: a 2-byte store into a word just written whole would stall
// the next read of that word.
__attribute__((always_inline)) inline void clearFlags(FeriteVariable &v) {
    if (v.flags) v.flags = 0;
}
// A number just computed, held in registers: its data is written as it is held, so that a real
// goes straight from its floating-point register to memory. Readers take its words separately.
__attribute__((always_inline)) inline void storeNumber(FeriteVariable &dst, const FeriteVariable &number) {
    uint64_t head = (uint16_t)number.type;  // no flags, index 0
    if (number.type == F_VAR_DOUBLE) {
        std::memcpy(&dst, &head, sizeof head);
        dst.data.dval = number.data.dval;
    } else {
        storeWords(dst, head, payloadWord(number));
    }
}
// A whole value, flags and index included.
__attribute__((always_inline)) inline void copyWords(FeriteVariable &dst, const FeriteVariable &src) {
    storeWords(dst, headWord(src), payloadWord(src));
}
// A value as pushed on the stack: no flags.
__attribute__((always_inline)) inline void copyUnflagged(FeriteVariable &dst, const FeriteVariable &src) {
    storeWords(dst, headWord(src) & ~kFlagsMask, payloadWord(src));
}
// Type and data of src; dst keeps its flags and index.
__attribute__((always_inline)) inline void storeTypeAndData(FeriteVariable &dst, const FeriteVariable &src) {
    storeWords(dst, (headWord(dst) & ~kTypeMask) | (headWord(src) & kTypeMask), payloadWord(src));
}
// Replaces the integer held by an integer variable, writing its whole data word.
__attribute__((always_inline)) inline void storeLong(FeriteVariable &dst, int32_t value) {
    uint64_t payload = (uint32_t)value;
    std::memcpy(&dst.data, &payload, sizeof payload);
}

// Stores a copy of src into dst, dropping what dst held; flags of dst are kept.
__attribute__((always_inline)) inline void assignRaw(FeriteVariable &dst, const FeriteVariable &src) {
    retain(src);
    FeriteVariable old;
    copyWords(old, dst);
    storeTypeAndData(dst, src);
    release(old);
}

const char *typeName(const FeriteVariable &v);
bool truthy(const FeriteVariable &v);

}  // namespace fe

#endif
