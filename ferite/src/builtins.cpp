// The predeclared top-level items: classes Obj, Closure and Error, and the
// variables err, null, nowt and argv.
#include "builtins.h"

#include <cstdio>

#include "ops.h"

namespace fe {

// Moves a value into a heap variable marked disposable, the form in which the natives here return
// results. The reference held by the argument passes to the result without a retain, so borrowed
// values must be retained first, as errorBacktrace does.
static FeriteVariable *result(const FeriteVariable &owned) {
    auto *v = new FeriteVariable(owned);
    v->flags = FE_FLAG_DISPOSABLE;
    return v;
}

static FeriteVariable *voidResult() { return result(makeVoid()); }

// Valid only in natives registered as instance methods; in static ones the container is the
// FeriteClass itself.
static Object *selfObject(void *container) { return asObject((FeriteObject *)container); }

static FE_NATIVE_FUNCTION(objConstructor) { return voidResult(); }

static FE_NATIVE_FUNCTION(objGetClass) {
    return result(makePointer(F_VAR_CLASS, selfObject(__container__)->klass));
}

static FE_NATIVE_FUNCTION(objRespondsToMethod) {
    std::string name = stdString(params[0]->data.sval);
    return result(makeLong(findMethod(selfObject(__container__)->klass, name) ? 1 : 0));
}

// Copies the arguments from position `from` up to the null that ends params. References are
// followed and flags cleared, so the callee gets plain values. Each copy holds a reference that
// the caller must give back through releaseAll.
static std::vector<FeriteVariable> argumentCopies(FeriteVariable **params, int from) {
    std::vector<FeriteVariable> args;
    for (int i = from; params[i]; i++) {
        FeriteVariable v = *deref(params[i]);
        retain(v);
        v.flags = 0;
        args.push_back(v);
    }
    return args;
}

static void releaseAll(std::vector<FeriteVariable> &values) {
    for (auto &v : values) release(v);
}

static FE_NATIVE_FUNCTION(objCallFunction) {
    Script *s = S(script);
    Object *o = selfObject(__container__);
    std::string name = stdString(params[0]->data.sval);
    std::vector<FeriteVariable> args = argumentCopies(params, 1);
    FeriteFunction *f = nullptr;
    // Goes from the object's class towards the root and stops at the first class with a fitting
    // overload. A class that has the name but no fitting overload does not end the search.
    for (FeriteClass *c = o->klass; c && !f; c = c->parent) {
        auto it = c->methods.find(name);
        if (it != c->methods.end()) f = pickOverload(it->second, args.data(), (int)args.size());
    }
    FeriteVariable out = makeVoid();
    if (!f)
        raiseError(s, "Unable to find function " + name + "(" + argTypes(args.data(), (int)args.size()) +
                          ") for use in callFunction");
    else
        callFunction(s, f, makePointer(F_VAR_OBJ, o), args.data(), (int)args.size(), out);
    // Reached on both paths, and only after the call has finished using the arguments.
    releaseAll(args);
    return result(out);
}

static FE_NATIVE_FUNCTION(objSetVariable) {
    Script *s = S(script);
    Object *o = selfObject(__container__);
    std::string name = stdString(params[0]->data.sval);
    FeriteVariable *field = objectField(o, name);
    if (!field) {
        raiseError(s, "Object has no such attribute " + name);
        return voidResult();
    }
    // The mark lets a failed assignment's own errors be discarded, so that the script sees a
    // single error naming the attribute. The pending flag is cleared before that error is raised.
    ErrorMark errors = markErrors(s);
    if (!assignChecked(s, *deref(field), *deref(params[1]))) {
        dropErrorsSince(s, errors);
        s->pending = false;
        raiseError(s, "Unable to assign value to object for attribute " + name);
        return voidResult();
    }
    return result(makeBool(true));
}

// Makes a shallow copy: objects and arrays held in fields are shared with the original.
static FE_NATIVE_FUNCTION(objCopy) {
    Script *s = S(script);
    Object *o = selfObject(__container__);
    Object *copy = newObject(s, o->klass);
    for (size_t i = 0; i < copy->fields.size() && i < o->fields.size(); i++) {
        // A field that is a reference is copied as the value it refers to, but with the flags of
        // the field itself. The new value is retained before the one set by newObject is released.
        FeriteVariable v = *deref(&o->fields[i]);
        retain(v);
        v.flags = o->fields[i].flags;
        release(copy->fields[i]);
        copy->fields[i] = v;
    }
    return result(makePointer(F_VAR_OBJ, copy));
}

// The text is built from the object's address, so it identifies the object only while it is alive;
// a later object may get the same address.
static FE_NATIVE_FUNCTION(objHash) {
    Object *o = selfObject(__container__);
    char token[64];
    std::snprintf(token, sizeof token, "%p", (void *)o);
    return result(makeString("object/" + o->klass->name + "/" + token));
}

static FE_NATIVE_FUNCTION(objIsSubclassOfClass) {
    auto *k = (FeriteClass *)__container__;
    FeriteVariable *arg = deref(params[0]);
    // The type test must come first, since the signature "v" lets through values whose pval is no
    // class.
    bool yes = arg->type == F_VAR_CLASS && isSubclass(k, (FeriteClass *)arg->data.pval);
    return result(makeLong(yes ? 1 : 0));
}

static FE_NATIVE_FUNCTION(objConformsToProtocol) {
    auto *k = (FeriteClass *)__container__;
    FeriteVariable *arg = deref(params[0]);
    bool yes = false;
    // Protocols are matched by identity against this class's own implements list; the parent chain
    // is not walked here.
    if (arg->type == F_VAR_CLASS)
        for (FeriteClass *p : k->implements) yes = yes || p == arg->data.pval;
    return result(makeLong(yes ? 1 : 0));
}

// Lists the innermost frame first. The caller owns the returned array and must release it or pass
// it on.
FeriteVariable backtraceArray(Script *s) {
    Array *frames = newArray(s);
    for (size_t i = s->frames.size(); i-- > 0;) {
        Frame &fr = s->frames[i];
        Array *entry = newArray(s);
        bool top = fr.proto->name == "!__start__";
        // pc already points past the current instruction, hence the extra -1: at code + 5 the line
        // is lines[4]. A frame that has not started yet reports 0 instead of reading before the
        // table.
        int line = fr.pc > fr.proto->code.data() ? fr.proto->lines[fr.pc - fr.proto->code.data() - 1] : 0;
        // arrayAppend takes a reference of its own, so the one that came with the new value is
        // dropped here, leaving the entry as owner.
        auto put = [&](const char *key, FeriteVariable v) {
            arrayAppend(entry, v, key);
            release(v);
        };
        put("function", makeString(top ? "top-level-script" : fr.proto->name));
        put("file", makeString(fr.proto->file));
        put("line", makeLong(line));
        put("static", makeBool(fr.self.type == F_VAR_CLASS));
        put("container", makeString(fr.methodClass() ? fr.methodClass()->name : ""));
        put("variables", makePointer(F_VAR_UARRAY, newArray(s)));
        FeriteVariable v = makePointer(F_VAR_UARRAY, entry);
        arrayAppend(frames, v, "");
        release(v);
    }
    return makePointer(F_VAR_UARRAY, frames);
}

static FE_NATIVE_FUNCTION(objBacktrace) { return result(backtraceArray(S(script))); }

// Fills the fields of a new Error, with the call stack as it is at construction. A null num leaves
// that field as it was.
static void setErrorFields(Script *s, Object *o, const FeriteVariable &str, const FeriteVariable *num) {
    // Uses up the reference passed in, even when the object has no such field. That is why the
    // borrowed str is retained before it is handed over.
    auto put = [&](const char *name, FeriteVariable v) {
        FeriteVariable *f = objectField(o, name);
        if (f) assignRaw(*deref(f), v);
        release(v);
    };
    FeriteVariable text = str;
    retain(text);
    put("str", text);
    if (num) put("num", makeLong(toInt32(*num)));
    put("backtrace", backtraceArray(s));
}

static FE_NATIVE_FUNCTION(errorConstructor) {
    setErrorFields(S(script), selfObject(__container__), *deref(params[0]), nullptr);
    return voidResult();
}

static FE_NATIVE_FUNCTION(errorConstructorNum) {
    setErrorFields(S(script), selfObject(__container__), *deref(params[0]), deref(params[1]));
    return voidResult();
}

// Returns the trace stored by the constructor, whereas the static backtrace of Obj walks the
// current frames.
static FE_NATIVE_FUNCTION(errorBacktrace) {
    FeriteVariable *f = objectField(selfObject(__container__), "backtrace");
    FeriteVariable v = f ? *deref(f) : makeVoid();
    retain(v);
    v.flags = 0;
    return result(v);
}

// Accepts the directive and does nothing with its arguments.
static FE_NATIVE_FUNCTION(renameDirective) { return voidResult(); }

// The signature has to match how the native reads params: objCallFunction uses params[0] as a
// string without testing its type, which relies on the "s" in "s.".
static void addNative(Script *s, FeriteClass *k, const char *name, FeriteNativeFunction fn, const char *sig,
                      bool isStatic) {
    FeriteFunction *f = ferite_create_external_function(s, name, (void *)fn, sig);
    ferite_register_class_function(s, k, f, isStatic ? 1 : 0);
}

static FeriteClass *builtinClass(Script *s, const char *name, FeriteClass *parent) {
    FeriteClass *k = newClass(s, s->mainns, name, parent);
    nsAdd(s, s->mainns, name, FENS_CLS, k);
    return k;
}

static void addObjClass(Script *s) {
    FeriteClass *obj = builtinClass(s, "Obj", nullptr);
    s->objClass = obj;
    addNative(s, obj, "constructor", objConstructor, "", false);
    addNative(s, obj, "getClass", objGetClass, "", false);
    addNative(s, obj, "respondsToMethod", objRespondsToMethod, "s", false);
    addNative(s, obj, "callFunction", objCallFunction, "s.", false);
    addNative(s, obj, "setVariable", objSetVariable, "sv", false);
    addNative(s, obj, "copy", objCopy, "", false);
    addNative(s, obj, "hash", objHash, "", false);
    // The same empty constructor is registered a second time on the static side.
    addNative(s, obj, "constructor", objConstructor, "", true);
    addNative(s, obj, "isSubclassOfClass", objIsSubclassOfClass, "v", true);
    addNative(s, obj, "conformsToProtocol", objConformsToProtocol, "v", true);
    addNative(s, obj, "backtrace", objBacktrace, "", true);
}

// Must run after addObjClass, because Error takes s->objClass as its parent.
static void addErrorClass(Script *s) {
    FeriteClass *err = builtinClass(s, "Error", s->objClass);
    s->errorClass = err;
    auto field = [&](const char *name, FeriteVariable init) {
        FieldDecl f;
        f.name = name;
        f.init = init;
        f.owner = err;
        addField(err, f);
    };
    field("str", makeString("", 0));
    field("num", makeLong(0));
    // Gives the field its array type without allocating an array; setErrorFields stores the real
    // one.
    field("backtrace", makePointer(F_VAR_UARRAY, nullptr));
    addNative(s, err, "constructor", errorConstructor, "s", false);
    addNative(s, err, "constructor", errorConstructorNum, "sn", false);
    addNative(s, err, "backtrace", errorBacktrace, "", false);
}

static FeriteVariable *addGlobal(Script *s, const char *name, FeriteVariable value) {
    FeriteVariable *v = newGlobal(s, value);
    nsAdd(s, s->mainns, name, FENS_VAR, v);
    return v;
}

// The order matters: Obj comes first as parent of Closure and Error, and err can only be created
// once s->errorClass is set.
void installBuiltins(Script *s, const std::vector<std::string> &argv) {
    addObjClass(s);
    s->closureClass = builtinClass(s, "Closure", s->objClass);
    addErrorClass(s);
    s->errVar = addGlobal(s, "err", makePointer(F_VAR_OBJ, newObject(s, s->errorClass)));
    // null is an object variable without an object, while nowt is of type void. Both are marked
    // final, unlike err and argv.
    FeriteVariable null = makePointer(F_VAR_OBJ, nullptr);
    null.flags = FE_FLAG_FINAL;
    addGlobal(s, "null", null);
    FeriteVariable nowt = makeVoid();
    nowt.flags = FE_FLAG_FINAL;
    addGlobal(s, "nowt", nowt);
    Array *args = newArray(s);
    for (auto &a : argv) {
        FeriteVariable v = makeString(a);
        arrayAppend(args, v, "");
        release(v);
    }
    addGlobal(s, "argv", makePointer(F_VAR_UARRAY, args));
    ferite_register_ns_function(s, s->mainns,
                                ferite_create_external_function(s, "rename", (void *)renameDirective, "ss"));
}

}  // namespace fe
