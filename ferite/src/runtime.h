// Internal records of the runtime: arrays, objects, classes, namespaces,
// functions and the script that owns them all.
#ifndef FERITE_RUNTIME_H
#define FERITE_RUNTIME_H

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory.h"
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
    // The value types each fixed parameter accepts, one bit per type code; made from sig
    // when a call site first remembers this function.
    std::vector<uint16_t> paramMasks;
    bool variadic = false;
    bool isStatic = false;
    bool isDirective = false;
    Visibility vis = VIS_PUBLIC;
    // While a profile runs, `native` is the profiler's and this names the function's own in the
    // profiler's table (1 the first); 0 otherwise.
    uint32_t profileSlot = 0;
    FeriteClass *klass = nullptr;
    FeriteNamespace *ns = nullptr;
    FeriteFunction *next = nullptr;  // next overload in candidate order
};

namespace fe {
// The host's function behind a native, also while a profile runs (profiler.cpp) ...
FeriteNativeFunction profiledNativeOf(const FeriteFunction *f);
inline FeriteNativeFunction nativeOf(const FeriteFunction *f) {
    return f->profileSlot ? profiledNativeOf(f) : f->native;
}
// ... and the way to give a native another: a running profile keeps counting its calls.
void replaceNative(FeriteFunction *f, FeriteNativeFunction native);
}  // namespace fe

struct FieldDecl {
    std::string name;
    FeriteVariable init;
    Visibility vis = VIS_PUBLIC;
    FeriteClass *owner = nullptr;
    bool isFinal = false;
    // Added by a `modifies` block: objects made before it lack the field.
    bool addedLater = false;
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

// The items of an array. Values are plain words, so the block grows with realloc, which moves
// a large block by remapping its pages rather than copying them and touching fresh memory.
class ValueStore {
  public:
    ValueStore() = default;
    ValueStore(const ValueStore &) = delete;
    ValueStore &operator=(const ValueStore &other) {
        if (this != &other) {
            size_ = 0;
            reserve(other.size_);
            if (other.size_) std::memcpy(items_, other.items_, other.size_ * sizeof(FeriteVariable));
            size_ = other.size_;
        }
        return *this;
    }
    ~ValueStore() { freeBlock(items_, capacity_ * sizeof(FeriteVariable)); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    FeriteVariable &operator[](size_t i) { return items_[i]; }
    const FeriteVariable &operator[](size_t i) const { return items_[i]; }
    FeriteVariable &back() { return items_[size_ - 1]; }
    FeriteVariable *begin() { return items_; }
    FeriteVariable *end() { return items_ + size_; }
    const FeriteVariable *begin() const { return items_; }
    const FeriteVariable *end() const { return items_ + size_; }
    std::reverse_iterator<FeriteVariable *> rbegin() {
        return std::reverse_iterator<FeriteVariable *>(end());
    }
    std::reverse_iterator<FeriteVariable *> rend() {
        return std::reverse_iterator<FeriteVariable *>(begin());
    }

    // A new last item, void.
    FeriteVariable &emplace_back() {
        if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 4);
        FeriteVariable &slot = items_[size_++];
        slot = FeriteVariable{F_VAR_VOID, 0, 0, {0}};
        return slot;
    }
    // Room for one more item; false, with nothing changed, when memory for it is refused.
    bool tryGrow() {
        if (size_ < capacity_) return true;
        size_t n = capacity_ ? capacity_ * 2 : 4;
        void *grown = tryReallocBlock(items_, capacity_ * sizeof(FeriteVariable), n * sizeof(FeriteVariable));
        if (!grown) return false;
        items_ = static_cast<FeriteVariable *>(grown);
        capacity_ = n;
        return true;
    }
    // What the next emplace_back adds to the block, in bytes.
    size_t growthBytes() const {
        return size_ < capacity_ ? 0 : (capacity_ ? capacity_ : 4) * sizeof(FeriteVariable);
    }
    void erase(FeriteVariable *at) {
        std::memmove(at, at + 1, (size_t)(end() - at - 1) * sizeof(FeriteVariable));
        size_--;
    }
    void reserve(size_t n) {
        if (n <= capacity_) return;
        items_ = static_cast<FeriteVariable *>(
            reallocBlock(items_, capacity_ * sizeof(FeriteVariable), n * sizeof(FeriteVariable)));
        capacity_ = n;
    }
    void swap(ValueStore &other) {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

  private:
    FeriteVariable *items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

struct Array : FeriteUnifiedArray, GcHeader {  // public part first: Array* and aval share an address
    ValueStore items;
    std::vector<std::string> keys;  // empty, or one key per item ("" = none)
    FeriteHash keytable;
    int32_t elemRefs = 0;  // references held by by-reference element arguments
    static void *operator new(size_t bytes) { return allocBlock(bytes); }
    static void operator delete(void *p, size_t bytes) { freeBlock(p, bytes); }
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
    } else if (v.type == F_VAR_STR)
        v.data.sval->refcount++;
    else if (v.type == F_VAR_UARRAY && v.data.aval)
        asArray(v.data.aval)->rc++;
    else
        retainSlow(v);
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
