// Runtime representation of script values and of the heap records behind them.
#ifndef FERITE_VALUE_H
#define FERITE_VALUE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferite.h"

namespace fe {

// Slot-only type codes, never seen by native code.
enum : short {
    T_REF = 10,  // data.pval -> another FeriteVariable (by-reference parameter)
    T_BOX = 11,  // data.pval -> Box shared with closures
    T_ELEMREF = 12,  // data.aval + index: an array element passed by reference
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

inline bool isNumber(const FeriteVariable &v) {
    return v.type == F_VAR_LONG || v.type == F_VAR_DOUBLE;
}
inline double numberOf(const FeriteVariable &v) {
    return v.type == F_VAR_LONG ? (double)v.data.lval : v.data.dval;
}

FeriteVariable *elementTarget(FeriteVariable *ref);

// Follows by-reference and boxed slots to the variable that holds the value.
inline FeriteVariable *deref(FeriteVariable *v) {
    while (v->type >= T_REF) {
        if (v->type == T_REF)
            v = (FeriteVariable *)v->data.pval;
        else if (v->type == T_BOX)
            v = &((Box *)v->data.pval)->value;
        else
            v = elementTarget(v);
    }
    return v;
}

GcHeader *gcNode(const FeriteVariable &v);

// Types whose data points at a counted record.
const unsigned kCountedTypes = (1u << F_VAR_STR) | (1u << F_VAR_OBJ) | (1u << F_VAR_UARRAY) |
                               (1u << T_BOX) | (1u << T_ELEMREF);
inline bool isCounted(short type) { return (kCountedTypes >> type) & 1u; }

void retainSlow(const FeriteVariable &v);
void releaseSlow(const FeriteVariable &v);
// Defined with the records they count (runtime.h).
inline void retain(const FeriteVariable &v);
inline void release(const FeriteVariable &v);

// Stores a copy of src into dst, dropping what dst held; flags of dst are kept.
__attribute__((always_inline)) inline void assignRaw(FeriteVariable &dst, const FeriteVariable &src) {
    retain(src);
    FeriteVariable old = dst;
    dst.type = src.type;
    dst.data = src.data;
    release(old);
}

const char *typeName(const FeriteVariable &v);
bool truthy(const FeriteVariable &v);

}  // namespace fe

#endif
