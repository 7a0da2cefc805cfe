// Internal records of the runtime: arrays, objects, classes, namespaces,
// functions and the script that owns them all.
#ifndef FERITE_RUNTIME_H
#define FERITE_RUNTIME_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "value.h"

namespace fe {
struct Array;
}

struct FeriteHash {
    std::unordered_map<std::string, int32_t> index;  // key -> element position
    fe::Array *owner = nullptr;
};

enum Visibility : uint8_t { VIS_PUBLIC, VIS_PROTECTED, VIS_PRIVATE };

struct FeriteNamespace {
    std::string name;
    FeriteNamespace *parent = nullptr;
    std::unordered_map<std::string, std::vector<std::unique_ptr<FeriteNamespaceBucket>>> items;
    std::vector<std::string> order;  // names in insertion order, for orderly teardown
};

namespace fe {
struct Proto;
}

struct FeriteFunction {
    std::string name;
    FeriteNativeFunction native = nullptr;
    fe::Proto *proto = nullptr;
    std::string sig;  // one letter per fixed parameter: n s o a b v
    bool variadic = false;
    bool isStatic = false;
    bool isDirective = false;
    Visibility vis = VIS_PUBLIC;
    FeriteClass *klass = nullptr;
    FeriteNamespace *ns = nullptr;
    FeriteFunction *next = nullptr;  // next overload in candidate order
};

struct FieldDecl {
    std::string name;
    FeriteVariable init;
    Visibility vis = VIS_PUBLIC;
    FeriteClass *owner = nullptr;
    bool isFinal = false;
};

struct StaticVar {
    FeriteVariable *var;
    Visibility vis;
    FeriteClass *owner;
};

struct FeriteClass {
    std::string name;
    std::string path;  // dotted from the top level
    FeriteClass *parent = nullptr;
    FeriteNamespace *ns = nullptr;
    std::vector<FieldDecl> fields;  // instance layout, ancestors first
    std::unordered_map<std::string, int> fieldIndex;
    std::unordered_map<std::string, FeriteFunction *> methods;  // own instance methods
    std::unordered_map<std::string, FeriteFunction *> statics;  // own class methods
    std::unordered_map<std::string, StaticVar> staticVars;      // own static fields
    std::vector<FeriteClass *> implements;
    bool isAbstract = false, isFinal = false, isProtocol = false;
    // The destructor found up the chain, valid while the script's itemsVersion
    // equals destructorVersion: objects look it up each time they die.
    FeriteFunction *destructor = nullptr;
    uint64_t destructorVersion = 0;
};

namespace fe {

struct Array : FeriteUnifiedArray, GcHeader {  // public part first: Array* and aval share an address
    std::vector<FeriteVariable> items;
    std::vector<std::string> keys;  // empty, or one key per item ("" = none)
    FeriteHash keytable;
    int32_t elemRefs = 0;  // references held by by-reference element arguments
    Array() : GcHeader(GcKind::Array) {
        size = 0;
        hash = &keytable;
        keytable.owner = this;
    }
};

struct ExtraField {
    std::string name;
    FeriteVariable *var;
};

// An object's fields, stored in the same allocation right after the object.
struct FieldArray {
    FeriteVariable *items = nullptr;
    uint32_t count = 0;
    uint32_t allocated = 0;  // fields the object's allocation has room for
    size_t size() const { return count; }
    FeriteVariable *data() const { return items; }
    FeriteVariable &operator[](size_t i) const { return items[i]; }
    FeriteVariable *begin() const { return items; }
    FeriteVariable *end() const { return items + count; }
};

struct Object : FeriteObject, GcHeader {  // public part first: Object* and oval share an address
    FeriteClass *klass = nullptr;
    FieldArray fields;
    std::vector<ExtraField> extra;  // fields added by name through the embedding API
    Object *prevAll = nullptr, *nextAll = nullptr;
    bool destructed = false;
    uint64_t serial = 0;  // creation order
    Object() : GcHeader(GcKind::Object) { odata = nullptr; }
};

inline Object *asObject(FeriteObject *o) { return static_cast<Object *>(o); }
inline Array *asArray(FeriteUnifiedArray *a) { return static_cast<Array *>(a); }
inline Object *objectOf(const FeriteVariable &v) { return asObject(v.data.oval); }
inline Array *arrayOf(const FeriteVariable &v) { return asArray(v.data.aval); }

// Counting references is on every path of the VM: objects and strings are counted here,
// the rest (and every count that reaches zero) in gc.cpp.
__attribute__((always_inline)) inline void retain(const FeriteVariable &v) {
    if (!isCounted(v.type)) return;
    if (v.type == F_VAR_OBJ) {
        if (v.data.oval) asObject(v.data.oval)->rc++;
    } else if (v.type == F_VAR_STR) v.data.sval->refcount++;
    else if (v.type == F_VAR_UARRAY && v.data.aval) asArray(v.data.aval)->rc++;
    else retainSlow(v);
}

// An object still referenced elsewhere may now be held only by a cycle: it stays a candidate
// for the cycle collector, which it already is when buffered.
__attribute__((always_inline)) inline void release(const FeriteVariable &v) {
    if (!isCounted(v.type)) return;
    if (v.type == F_VAR_OBJ) {
        if (!v.data.oval) return;
        Object *o = asObject(v.data.oval);
        if (o->rc > 1 && o->buffered) {
            o->rc--;
            if (o->color != GcColor::Dying) o->color = GcColor::Purple;
            return;
        }
    } else if (v.type == F_VAR_STR && v.data.sval->refcount > 1) {
        v.data.sval->refcount--;
        return;
    }
    releaseSlow(v);
}

}  // namespace fe

#endif
