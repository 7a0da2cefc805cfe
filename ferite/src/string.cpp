// Byte strings and the text form of every kind of value.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vm.h"

namespace fe {

// A string and its bytes are one block.
static size_t stringBytes(size_t length) { return sizeof(FeriteString) + length + 1; }

// Turns a raw block of at least stringBytes(n) bytes into a string with one reference, owned by
// the caller. The bytes start right after the header; only the closing zero is written, so the
// caller must fill the n bytes before it.
static FeriteString *stringInBlock(void *block, size_t n) {
    auto *s = static_cast<FeriteString *>(block);
    s->length = n;
    s->data = reinterpret_cast<char *>(s + 1);
    s->data[n] = 0;
    s->encoding = FE_CHARSET_DEFAULT;
    s->refcount = 1;
    return s;
}

FeriteString *newStringOfLength(size_t n) { return stringInBlock(allocBlock(stringBytes(n)), n); }

// The block's size is worked out again from length, so length must still be what the string was
// allocated with.
void freeString(FeriteString *s) { freeBlock(s, stringBytes(s->length)); }

FeriteString *newString(const char *p, size_t n) {
    FeriteString *s = newStringOfLength(n);
    if (n) std::memcpy(s->data, p, n);
    return s;
}

// Returns null when no block can be had, so callers must check the result. Neither a nor b is
// released.
FeriteString *joinStrings(const FeriteString *a, const FeriteString *b) {
    size_t n = a->length + b->length;
    void *block = tryReallocBlock(nullptr, 0, stringBytes(n));
    if (!block) return nullptr;
    FeriteString *s = stringInBlock(block, n);
    if (a->length) std::memcpy(s->data, a->data, a->length);
    if (b->length) std::memcpy(s->data + a->length, b->data, b->length);
    return s;
}

FeriteVariable makeString(const char *p, size_t n) { return makePointer(F_VAR_STR, newString(p, n)); }

FeriteVariable makeString(const std::string &s) { return makeString(s.data(), s.size()); }

// Six decimals, whatever the value: 1.5 gives "1.500000" and 0.0000001 gives "0.000000".
std::string formatReal(double d) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%f", d);
    if (n >= (int)sizeof buf) {
        // snprintf returned the length without the closing zero, so one more byte is made for the
        // second pass and cut off again.
        std::string big(n + 1, '\0');
        std::snprintf(&big[0], big.size(), "%f", d);
        big.resize(n);
        return big;
    }
    return std::string(buf, n);
}

static std::string classValueText(FeriteClass *k) {
    if (!k->parent) return "<class '" + k->name + "'>";
    return "<class '" + k->name + "' extends " + k->parent->name + ">";
}

static std::string objectFallbackText(Object *o) {
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", (void *)o);
    return "<object(" + o->klass->name + ") '" + o->klass->name + "' " + addr + " [no .toString() defined]>";
}

// Runs no toString: an object shows its class and address, and arrays are passed on without a
// script. Void gives an empty text.
std::string plainText(const FeriteVariable &v) {
    switch (v.type) {
    case F_VAR_LONG: return std::to_string(v.data.lval);
    case F_VAR_DOUBLE: return formatReal(v.data.dval);
    case F_VAR_STR: return stdString(v.data.sval);
    case F_VAR_BOOL: return v.data.lval ? "true" : "false";
    case F_VAR_OBJ: return v.data.oval ? objectFallbackText(objectOf(v)) : "null";
    case F_VAR_CLASS: return classValueText((FeriteClass *)v.data.pval);
    case F_VAR_NS: return "<namespace '" + ((FeriteNamespace *)v.data.pval)->name + "'>";
    case F_VAR_UARRAY: {
        bool ok = true;
        return arrayText(nullptr, arrayOf(v), ok);
    }
    case T_REF:
    case T_BOX:
    case T_ELEMREF:
    case T_FIELDREF: return plainText(*deref(const_cast<FeriteVariable *>(&v)));
    default: return "";
    }
}

// Appends what the first toString overload that takes no arguments returns, or the fallback text
// when there is none or no script to run it. False means the call failed.
static bool objectText(Script *script, std::string &out, Object *o) {
    FeriteFunction *f = script ? findMethod(o->klass, "toString") : nullptr;
    while (f && !accepts(f, nullptr, 0)) f = f->next;
    if (!f) {
        out += objectFallbackText(o);
        return true;
    }
    // This self is not counted here, so the caller must keep o alive during the call.
    FeriteVariable self = makePointer(F_VAR_OBJ, o);
    FeriteVariable result = makeVoid();
    // A failed call leaves result void, so there is nothing to release on this way out.
    if (!callFunction(script, f, self, nullptr, 0, result)) return false;
    bool ok;
    // A toString that returns its own object would be called again without end, so a fixed text
    // stands in for it.
    if (result.type == F_VAR_OBJ && result.data.oval == o) {
        out += "<object(" + o->klass->name + ") 'self' 0x0>";
        ok = true;
    } else {
        ok = appendText(script, out, result);
    }
    release(result);
    return ok;
}

bool appendText(Script *script, std::string &out, const FeriteVariable &v) {
    switch (v.type) {
    // Appended by length, so zero bytes inside the string are kept.
    case F_VAR_STR: out.append(v.data.sval->data, v.data.sval->length); return true;
    case F_VAR_OBJ:
        if (!v.data.oval) {
            out += "null";
            return true;
        }
        return objectText(script, out, objectOf(v));
    case F_VAR_UARRAY: {
        bool ok = true;
        out += arrayText(script, arrayOf(v), ok);
        return ok;
    }
    default: out += plainText(v); return true;
    }
}

const char *typeName(const FeriteVariable &v) {
    switch (v.type) {
    case F_VAR_LONG:
    case F_VAR_DOUBLE: return "number";
    case F_VAR_STR: return "string";
    case F_VAR_OBJ: return "object";
    case F_VAR_UARRAY: return "array";
    case F_VAR_BOOL: return "boolean";
    case F_VAR_NS: return "namespace";
    case F_VAR_CLASS: return "class";
    case T_REF:
    case T_BOX:
    case T_ELEMREF:
    case T_FIELDREF: return typeName(*deref(const_cast<FeriteVariable *>(&v)));
    default: return "void";
    }
}

// Void, null, and empty strings and arrays are false; the string "0" is true, as only its length
// counts.
bool truthy(const FeriteVariable &v) {
    switch (v.type) {
    case F_VAR_LONG:
    case F_VAR_BOOL: return v.data.lval != 0;
    // Reals closer to zero than a millionth count as false: 0.0000005 is false, 0.000001 is true.
    // NaN fails both comparisons and so is true.
    case F_VAR_DOUBLE: return !(v.data.dval > -0.000001 && v.data.dval < 0.000001);
    case F_VAR_STR: return v.data.sval->length != 0;
    case F_VAR_OBJ: return v.data.oval != nullptr;
    case F_VAR_UARRAY: return v.data.aval->size != 0;
    case F_VAR_NS:
    case F_VAR_CLASS: return true;
    case T_REF:
    case T_BOX:
    case T_ELEMREF:
    case T_FIELDREF: return truthy(*deref(const_cast<FeriteVariable *>(&v)));
    default: return false;
    }
}

}  // namespace fe
