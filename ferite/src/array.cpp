// Arrays: positional elements with optional string keys, shared copy-on-write.
#include "vm.h"

namespace fe {

// Printing and comparing walk nested arrays recursively; beyond this depth
// they stop with an error instead of exhausting the C stack.
static const int kMaxArrayDepth = 4000;

// The caller receives the array's first reference: uniqueArray stores the result in a slot without
// retaining it.
Array *newArray(Script *script) {
    auto *a = new Array;
    gcTrack(script->gc, a);
    return a;
}

// Returns an array that may be modified through this slot. References counted in elemRefs don't
// count as sharing: rc 3 with elemRefs 2 leaves 1, so the array is edited in place, while rc 2
// with elemRefs 0 forces a copy. Callers must go on with the returned pointer, as the old one may
// belong to other holders.
Array *uniqueArray(Script *script, FeriteVariable &slot) {
    Array *a = arrayOf(slot);
    if (a->rc - a->elemRefs <= 1) return a;
    Array *copy = newArray(script);
    copy->items = a->items;
    copy->keys = a->keys;
    copy->keytable.index = a->keytable.index;
    copy->size = a->size;
    // The copy is shallow: nested values are shared, so each needs a reference of its own before
    // the slot's hold on the old array is dropped below.
    for (auto &v : copy->items) retain(v);
    slot.data.aval = copy;
    release(makePointer(F_VAR_UARRAY, a));
    return copy;
}

// Takes its own reference, so the caller still has to release v.
void arrayAppend(Array *a, const FeriteVariable &v, const std::string &key) {
    retain(v);
    // no flags, its position as index, written in words (see copyWords)
    uint64_t head = (headWord(v) & kTypeMask) | ((uint64_t)(uint32_t)a->items.size() << 32);
    storeWords(a->items.emplace_back(), head, payloadWord(v));
    // The keys list stays empty until the first keyed append, then is padded to run parallel to
    // items. Appending 'k' to three unkeyed elements gives three empty keys, then 'k', and maps
    // 'k' to 3.
    if (!key.empty() || !a->keys.empty()) {
        a->keys.resize(a->items.size() - 1);
        a->keys.push_back(key);
    }
    if (!key.empty()) a->keytable.index[key] = (int32_t)a->items.size() - 1;
    a->size = (int32_t)a->items.size();
}

// Growth is tried last, after the limits have passed. On false the error is already raised, so the
// caller only has to back out.
bool arrayHasRoom(Script *script, Array *a) {
    // a script out of memory, or about to be by this growth, is stopped where it grows, not only
    // at its next safe point
    if (a->size < kMaxArrayItems && !script->outOfMemory && !outgrowsBudget(a->items.growthBytes()) &&
        a->items.tryGrow())
        return true;
    raiseOutOfMemory(script);
    return false;
}

int32_t arrayFindKey(Array *a, const std::string &key) {
    auto it = a->keytable.index.find(key);
    return it == a->keytable.index.end() ? -1 : it->second;
}

// The index must be in range; nothing here checks it. With a, b, c at 0, 1, 2, removing 1 drops
// b's key entry and moves c to 1, both in the key index and in the element's own index field. The
// removed value is released last, once items and keys agree again.
void arrayRemove(Array *a, int32_t index) {
    FeriteVariable old = a->items[index];
    a->items.erase(a->items.begin() + index);
    if (!a->keys.empty()) {
        if (!a->keys[index].empty()) a->keytable.index.erase(a->keys[index]);
        a->keys.erase(a->keys.begin() + index);
        for (auto &entry : a->keytable.index)
            if (entry.second > index) entry.second--;
    }
    for (size_t i = index; i < a->items.size(); i++) a->items[i].index = (int32_t)i;
    a->size = (int32_t)a->items.size();
    release(old);
}

static bool elementsEqual(const FeriteVariable &x, const FeriteVariable &y, int depth);

static bool arraysEqualAt(Array *a, Array *b, int depth) {
    if (a == b) return true;
    if (a->items.size() != b->items.size() || depth > kMaxArrayDepth) return false;
    for (size_t i = 0; i < a->items.size(); i++) {
        const std::string none;
        const std::string &ka = a->keys.empty() ? none : a->keys[i];
        const std::string &kb = b->keys.empty() ? none : b->keys[i];
        // Order and keys count as well as values; an array without a keys list matches one whose
        // keys are all empty.
        if (ka != kb || !elementsEqual(a->items[i], b->items[i], depth + 1)) return false;
    }
    return true;
}

static bool elementsEqual(const FeriteVariable &x, const FeriteVariable &y, int depth) {
    // No numeric conversion takes place, so the long 1 and the double 1.0 are unequal.
    if (x.type != y.type) return false;
    switch (x.type) {
    case F_VAR_LONG:
    case F_VAR_BOOL: return x.data.lval == y.data.lval;
    case F_VAR_DOUBLE: return x.data.dval == y.data.dval;
    case F_VAR_STR:
        return x.data.sval->length == y.data.sval->length &&
               std::equal(x.data.sval->data, x.data.sval->data + x.data.sval->length, y.data.sval->data);
    case F_VAR_UARRAY: return arraysEqualAt(arrayOf(x), arrayOf(y), depth);
    case F_VAR_VOID: return true;
    // Remaining types, objects among them, are equal only when they are the same instance.
    default: return x.data.pval == y.data.pval;
    }
}

bool arraysEqual(Array *a, Array *b) { return arraysEqualAt(a, b, 0); }

static void quoteInto(std::string &out, const FeriteString *s) {
    out += '"';
    for (size_t i = 0; i < s->length; i++) {
        char c = s->data[i];
        // The dollar sign is escaped too, because "${...}" inside a string would be read as
        // interpolation.
        if (c == '\\' || c == '"' || c == '$') out += '\\';
        out += c;
    }
    out += '"';
}

// Elements 1 and 'k' => "x" give [ 1, 'k' => "x" ], and an empty array gives [ ]. A null script
// suppresses the depth error, leaving only the false result.
static bool arrayTextAt(Script *script, std::string &out, Array *a, int depth) {
    if (depth > kMaxArrayDepth) {
        if (script) raiseError(script, "Array nesting too deep to convert to text");
        return false;
    }
    out += '[';
    for (size_t i = 0; i < a->items.size(); i++) {
        if (i) out += ',';
        out += ' ';
        if (!a->keys.empty() && !a->keys[i].empty()) out += "'" + a->keys[i] + "' => ";
        const FeriteVariable &v = a->items[i];
        if (v.type == F_VAR_STR)
            quoteInto(out, v.data.sval);
        else if (v.type == F_VAR_UARRAY) {
            if (!arrayTextAt(script, out, arrayOf(v), depth + 1)) return false;
        } else if (!appendText(script, out, v)) {
            return false;
        }
    }
    out += " ]";
    return true;
}

// When ok comes back false, the returned text is cut off where conversion stopped.
std::string arrayText(Script *script, Array *a, bool &ok) {
    std::string out;
    ok = arrayTextAt(script, out, a, 0);
    return out;
}

}  // namespace fe
