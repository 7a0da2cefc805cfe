// The virtual machine: frames, calls, errors and the instruction loop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins.h"
#include "bytecode.h"
#include "compiler.h"
#include "loader.h"
#include "ops.h"
#include "profiler.h"
#include "vm.h"

namespace fe {

// Remembers a call site's callee with its signature in the form cachedAccepts reads.
static void rememberCallee(InlineCache &ic, FeriteFunction *f) {
    ic.method = f;
    ic.arity = -1;
    if (!f || f->variadic) return;
    if (f->paramMasks.size() != f->sig.size()) {
        f->paramMasks.clear();
        for (char letter : f->sig) f->paramMasks.push_back(kSignatureMasks.accepts[letter & 0x7f]);
    }
    ic.argMasks = f->paramMasks.data();
    ic.arity = (int32_t)f->sig.size();
}

// The arguments checked again through their references, which no mask but 'v''s accepts as they are.
__attribute__((noinline)) static bool acceptsReferred(const uint16_t *masks, const FeriteVariable *args,
                                                      int argc) {
    for (int i = 0; i < argc; i++) {
        unsigned type = deref(const_cast<FeriteVariable *>(&args[i]))->type;
        if (!((masks[i] >> type) & 1u)) return false;
    }
    return true;
}

// accepts() for a call site's remembered callee, without reading its signature text. A variable
// passed by name arrives as a reference to it (natives may change it): the value it refers to is
// checked here, and only references to references and boxes go the long way.
__attribute__((always_inline)) static inline bool cachedAccepts(const InlineCache &ic,
                                                                const FeriteVariable *args, int argc) {
    if (ic.arity != argc) return ic.arity < 0 && accepts(ic.method, args, argc);
    const uint16_t *masks = ic.argMasks;
    unsigned refused = 0;  // bit 0 only
    for (int i = 0; i < argc; i++) {
        unsigned type = args[i].type;
        if (type == T_REF) type = ((const FeriteVariable *)args[i].data.pval)->type;
        refused |= ~(unsigned)masks[i] >> type;
    }
    return !(refused & 1u) || acceptsReferred(masks, args, argc);
}

// ---- errors ---------------------------------------------------------------

static void setField(Object *o, const char *name, const FeriteVariable &v) {
    FeriteVariable *f = objectField(o, name);
    if (f) assignRaw(*deref(f), v);
    release(v);
}

static void writeErrorObject(Script *s, int num) {
    FeriteVariable *err = deref(s->errVar);
    if (err->type != F_VAR_OBJ) return;
    if (!err->data.oval) {
        FeriteVariable fresh = makePointer(F_VAR_OBJ, newObject(s, s->errorClass));
        assignRaw(*err, fresh);
        release(fresh);
    }
    Object *o = objectOf(*err);
    std::string text;
    for (auto &e : s->errors) text += e;
    setField(o, "str", makeString(text));
    setField(o, "num", makeLong(num));
    setField(o, "backtrace", backtraceArray(s));
}

void raiseNotedError(Script *s, const std::string &message, int num) {
    addErrorEntry(s, message);
    s->pending = true;
    s->errorState = true;
    writeErrorObject(s, num);
}

void raiseError(Script *s, const std::string &message, int num) {
    noteError(s, runningPlace(s, message));
    raiseNotedError(s, message, num);
}

// An error that ends the run: no monitor block catches it, as its handler could only go on
// doing what the script may no longer do.
static void raiseHalt(Script *s, const std::string &message) {
    s->halting = true;
    raiseError(s, message);
}

void raiseOutOfMemory(Script *s) { raiseHalt(s, "Out of memory"); }

void watchLimits(Script *s) {
    bool watching = s->stepBudgeted || s->outOfMemory || s->stopRequested;
    s->limitsWatched = watching;
    s->frames.interceptPushes(watching || s->profiling);
    bool everySafePoint = watching;
#ifdef FERITE_TEST_HOOKS
    everySafePoint = everySafePoint || s->gc.collectAtSafePoints;
#endif
    s->gc.keepSafePointsDue = everySafePoint;
    if (everySafePoint) s->gc.safePointDue = true;
}

void markOutOfMemory(Script *s) {
    if (s->outOfMemory) return;
    s->outOfMemory = true;
    watchLimits(s);
}

// Why a script must stop at a safe point or call; the errors are made out of line, so that a
// call that is only counted for a profile passes the checks quickly.
__attribute__((noinline, cold)) static bool haltForLimit(Script *s) {
    if (s->stopRequested)
        raiseHalt(s, "Stopped by the host");
    else if (s->outOfMemory)
        raiseOutOfMemory(s);
    else
        raiseHalt(s, "Step budget of " + std::to_string(s->stepBudget) + " exhausted");
    return false;
}

// Taken at safe points and calls while the host's limits are watched: false when the script
// must stop, with the error raised.
static inline bool withinLimits(Script *s) {
    if (s->stopRequested || s->outOfMemory) return haltForLimit(s);
    if (s->stepBudgeted) {
        if (s->stepsLeft == 0) return haltForLimit(s);
        s->stepsLeft--;
    }
    return true;
}

__attribute__((noinline, cold)) static bool refuseDeeperCall(Script *s) {
    raiseError(s, "Stack level too deep! (" + std::to_string(kMaxFrames + 1) + ")");
    return false;
}

// A call of p found the frame stack full, or intercepted (see FrameStack::interceptPushes). A
// profiled call is counted here, and takes the sample its profiler's ticker made due.
__attribute__((noinline)) static bool mayPushFrame(Script *s, Proto *p) {
    if (s->frames.atCapacity()) return refuseDeeperCall(s);
    if (s->limitsWatched && !withinLimits(s)) return false;
    if (s->profiling) {
        p->profiledCalls++;
        if (s->sampleDue) return profileSafePoint(s);
    }
    return true;
}

__attribute__((noinline)) static bool safePoint(Script *s) {
    if (!withinLimits(s)) return false;
    if (s->profiling) profileSafePoint(s);
    gcSafePoint(s->gc);
    return true;
}

static std::string frameLine(Frame &fr) {
    int line = 0;
    if (fr.proto && fr.pc > fr.proto->code.data()) line = fr.proto->lines[fr.pc - fr.proto->code.data() - 1];
    return "\tin " + fr.proto->file + ":" + std::to_string(line) + " (function: '" + fr.proto->name +
           "' in '" + fr.proto->container + "')";
}

// ---- frames ---------------------------------------------------------------

__attribute__((always_inline)) static inline void releaseRange(FeriteVariable *from, FeriteVariable *to) {
    for (FeriteVariable *v = from; v < to; v++) release(*v);
}

// The common case: exactly the declared parameters, all by value.
__attribute__((always_inline)) static inline void bindPlainArguments(Proto *p, FeriteVariable *args,
                                                                     int argc) {
    for (int i = 0; i < argc; i++) {
        if (args[i].type >= T_REF) {
            FeriteVariable v = *deref(&args[i]);
            retain(v);
            release(args[i]);
            args[i] = v;
        }
        clearFlags(args[i]);
    }
    for (uint32_t i = p->nparams; i < p->nslots; i++) args[i] = makeVoid();
}

static void bindArguments(Script *s, Proto *p, FeriteVariable *args, int argc) {
    Array *all = nullptr;
    if (p->argsSlot >= 0) {
        all = newArray(s);
        for (int i = 0; i < argc; i++) arrayAppend(all, *deref(&args[i]), "");
    }
    for (int i = 0; i < argc; i++) {
        bool byRef = i < (int)p->nparams && p->byRef[i];
        if (byRef) continue;
        if (args[i].type >= T_REF) {
            FeriteVariable v = *deref(&args[i]);
            retain(v);
            release(args[i]);
            args[i] = v;
        }
        clearFlags(args[i]);
    }
    for (int i = (int)p->nparams; i < argc; i++) release(args[i]);
    for (int i = argc; i < (int)p->nparams; i++) args[i] = makeVoid();
    for (uint32_t i = p->nparams; i < p->nslots; i++) args[i] = makeVoid();
    if (all) args[p->argsSlot] = makePointer(F_VAR_UARRAY, all);
}

__attribute__((always_inline)) static inline bool enterProto(Script *s, Proto *p, FeriteFunction *fn,
                                                             FeriteVariable *args, int argc,
                                                             const FeriteVariable &self, FeriteVariable *ret,
                                                             Object *recipient, Object *constructing,
                                                             bool selfHeldByCaller = false) {
    if (s->frames.full() && !mayPushFrame(s, p)) return false;
    if (args + argc + p->frameWords > s->stackEnd) {
        raiseOutOfMemory(s);
        return false;
    }
    if (kFastPaths && p->plainParams && argc == (int)p->nparams)
        bindPlainArguments(p, args, argc);
    else
        bindArguments(s, p, args, argc);
    Frame &fr = s->frames.push();
    fr.proto = p;
    fr.fn = fn;
    fr.pc = p->code.data();
    fr.base = args;
    copyWords(fr.self, self);
    bool releasesSelf = !selfHeldByCaller && isCounted(self.type);
    if (releasesSelf) retain(fr.self);
    fr.recipient = recipient;
    if (recipient) recipient->rc++;
    fr.ret = ret;
    fr.constructing = constructing;
    fr.cleanup = (releasesSelf ? kFrameReleasesSelf : 0) | (recipient ? kFrameHasRecipient : 0) |
                 (constructing ? kFrameConstructs : 0);
    s->sp = args + p->nslots;
    return true;
}

static void releaseFrameExtras(Script *s, Frame &fr) {
    if (fr.cleanup & kFrameReleasesSelf) release(fr.self);
    if (fr.cleanup & kFrameHasRecipient) release(makePointer(F_VAR_OBJ, fr.recipient));
    if ((fr.cleanup & kFrameMayHaveHandlers) && (int)s->handlers.size() > fr.handlerBase)
        s->handlers.resize(fr.handlerBase);
}

__attribute__((always_inline)) static inline void dropFrame(Script *s) {
    Frame &fr = s->frames.back();
    releaseRange(fr.ret, s->sp);
    if (fr.cleanup) releaseFrameExtras(s, fr);
    s->sp = fr.ret;
    s->frames.pop_back();
}

__attribute__((always_inline)) static inline void leaveFrame(Script *s, FeriteVariable result) {
    Frame &fr = s->frames.back();
    FeriteVariable *ret = fr.ret;
    if (fr.cleanup & kFrameConstructs) {
        Object *o = fr.constructing;
        if (result.type == F_VAR_OBJ && !result.data.oval) {
            o->destructed = true;
            release(makePointer(F_VAR_OBJ, o));
        } else {
            release(result);
            result = makePointer(F_VAR_OBJ, o);
        }
    }
    dropFrame(s);
    copyWords(*ret, result);
    s->sp = ret + 1;
}

static void *containerOf(Script *s, const FeriteVariable &self) {
    switch (self.type) {
    case F_VAR_OBJ:
    case F_VAR_NS:
    case F_VAR_CLASS: return self.data.pval;
    default: return s->mainns;
    }
}

static bool callNative(Script *s, FeriteFunction *f, const FeriteVariable &self, FeriteVariable *args,
                       int argc, FeriteVariable *ret, Object *recipient) {
    // the parameter list ends with a null; short lists live on the C stack
    FeriteVariable *few[16];
    std::vector<FeriteVariable *> many;
    FeriteVariable **params = few;
    if (argc + 1 > 16) {
        many.resize(argc + 1);
        params = many.data();
    }
    for (int i = 0; i < argc; i++) {
        params[i] = &args[i];
        if (args[i].type < T_REF) continue;
        params[i] = deref(&args[i]);
        // natives change array arguments in place: the caller's variable must
        // not share its array with another variable
        if (params[i]->type == F_VAR_UARRAY) uniqueArray(s, *params[i]);
    }
    params[argc] = nullptr;
    s->sp = args + argc;
    FeriteVariable *r = f->native(s, containerOf(s, self), recipient, f, params);
    // the result's fields are read one by one: the native may just have set its flags alone
    const FeriteVariable *result = r ? deref(r) : nullptr;
    FeriteVariable value;
    storeWords(value, result ? (uint16_t)result->type : (uint16_t)F_VAR_VOID,
               result ? payloadWord(*result) : 0);
    retain(value);
    if (r && (r->flags & FE_FLAG_DISPOSABLE)) ferite_variable_destroy(s, r);
    releaseRange(ret, s->sp);
    copyWords(*ret, value);
    s->sp = ret + 1;
    return !s->pending;
}

enum class Entered { Native, Script, Failed };

static Entered invoke(Script *s, FeriteFunction *f, const FeriteVariable &self, FeriteVariable *args,
                      int argc, FeriteVariable *ret, Object *recipient, Object *constructing) {
    if (f->native) {
        bool ok = callNative(s, f, self, args, argc, ret, recipient);
        if (ok && constructing) {
            release(*ret);
            *ret = makePointer(F_VAR_OBJ, constructing);
        } else if (constructing) {
            release(makePointer(F_VAR_OBJ, constructing));
        }
        return ok ? Entered::Native : Entered::Failed;
    }
    if (!f->proto) {
        raiseError(s, "Unable to call function '" + f->name + "' without a body");
        return Entered::Failed;
    }
    if (!enterProto(s, f->proto, f, args, argc, self, ret, recipient, constructing)) {
        if (constructing) release(makePointer(F_VAR_OBJ, constructing));
        return Entered::Failed;
    }
    return Entered::Script;
}

// A running closure's captured variable: mostly a box shared with the code that made it,
// holding a plain value.
__attribute__((always_inline)) static inline FeriteVariable *capturedVariable(Frame *fr, uint32_t index) {
    FeriteVariable *field = &objectOf(fr->self)->fields[index];
    if (field->type == T_BOX) {
        FeriteVariable *boxed = &((Box *)field->data.pval)->value;
        if (boxed->type < T_REF) return boxed;
    }
    return deref(field);
}

// ---- unwinding ------------------------------------------------------------

// Out of line: a Handler is 32-byte aligned, and one on the run loop's own stack would make
// the compiler realign that stack and give up a register for it.
__attribute__((noinline)) static void pushHandler(Script *s, const uint32_t *target, FeriteVariable *sp) {
    s->handlers.push_back(Handler{s->frames.size() - 1, target, sp});
}

static bool unwind(Script *s, size_t entry) {
    while (true) {
        Frame &fr = s->frames.back();
        if ((fr.cleanup & kFrameMayHaveHandlers) && (int)s->handlers.size() > fr.handlerBase && !s->halting) {
            Handler h = s->handlers.back();
            s->handlers.pop_back();
            releaseRange(h.sp, s->sp);
            s->sp = h.sp;
            fr.pc = h.target;
            s->pending = false;
            s->errorState = false;
            dropErrorsSince(s, ErrorMark{0, 0});
            return true;
        }
        // named once gone: should releasing its values run out of memory, abandonRun names it
        std::string where = frameLine(fr);
        FeriteClass *building = fr.constructing ? fr.constructing->klass : nullptr;
        dropFrame(s);
        addErrorEntry(s, where);
        if (building) addErrorEntry(s, "Unable to instantiate object from class '" + building->name + "'");
        if (s->frames.size() == entry) return false;
    }
}

// ---- lookups --------------------------------------------------------------

static FeriteNamespaceBucket *globalBucket(Script *s, Proto *p, uint32_t idx) {
    GlobalCache &c = p->caches[idx];
    if (kFastPaths && c.version == s->itemsVersion) return c.bucket;
    c.bucket = nsFind(s->mainns, p->names[idx], 0);
    c.version = s->itemsVersion;
    return c.bucket;
}

static bool pushItem(Script *s, FeriteNamespaceBucket *b, const std::string &name, FeriteVariable *out,
                     bool asRef) {
    if (!b) {
        raiseError(s, "Can't find item named '" + name + "'");
        return false;
    }
    switch (b->type) {
    case FENS_VAR: {
        FeriteVariable *v = deref((FeriteVariable *)b->data);
        if (asRef) {
            *out = makePointer(T_REF, v);
            return true;
        }
        *out = *v;
        out->flags = 0;
        retain(*out);
        return true;
    }
    case FENS_NS: *out = makePointer(F_VAR_NS, b->data); return true;
    case FENS_CLS: *out = makePointer(F_VAR_CLASS, b->data); return true;
    default: raiseError(s, "PUSHVAR with wrong type"); return false;
    }
}

static inline FeriteVariable copyOf(const FeriteVariable &v) {
    FeriteVariable r;
    copyUnflagged(r, v);
    retain(r);
    return r;
}

// A left operand that came as a reference, because its right operand had side effects, is read
// when the operator runs.
static inline void readLateOperand(FeriteVariable &v) {
    if (v.type < T_REF) return;
    FeriteVariable value = copyOf(*deref(&v));
    release(v);
    v = value;
}

// Pushes a counted copy of v, written in words (see copyWords).
__attribute__((always_inline)) static inline void pushCopy(FeriteVariable *&sp, const FeriteVariable &v) {
    retain(v);
    copyUnflagged(*sp++, v);
}

static FeriteClass *accessClass(Frame &fr, Object *target) {
    return fr.proto && fr.proto->isClosure ? target->klass : fr.methodClass();
}

static bool memberAllowed(Script *s, Frame &fr, Object *o, Visibility vis, FeriteClass *owner,
                          bool selfAccess, const std::string &name, const char *what) {
    if (vis == VIS_PUBLIC) return true;
    FeriteClass *k = accessClass(fr, o);
    bool ok = selfAccess && k && (vis == VIS_PRIVATE ? k == owner : isSubclass(k, owner));
    if (ok) return true;
    raiseError(s, std::string("Trying to access a ") + (vis == VIS_PRIVATE ? "private" : "protected") + " " +
                      what + " '" + name + "' in object created from class '" + o->klass->name + "'");
    return false;
}

static const FieldDecl *fieldDecl(Object *o, FeriteVariable *field) {
    if (field < o->fields.data() || field >= o->fields.data() + o->fields.size()) return nullptr;
    size_t i = field - o->fields.data();
    return i < o->klass->fields.size() ? &o->klass->fields[i] : nullptr;
}

// The hook a container provides for missing members: attribute_missing or method_missing.
static FeriteFunction *missingHook(const FeriteVariable &container, const char *hook) {
    switch (container.type) {
    case F_VAR_OBJ: return container.data.oval ? findMethod(objectOf(container)->klass, hook) : nullptr;
    case F_VAR_CLASS: return findStatic((FeriteClass *)container.data.pval, hook);
    case F_VAR_NS: {
        FeriteNamespaceBucket *b = nsFind((FeriteNamespace *)container.data.pval, hook, FENS_FNC);
        return b ? (FeriteFunction *)b->data : nullptr;
    }
    default: return nullptr;
    }
}

static bool callAttributeMissing(Script *s, const FeriteVariable &container, const std::string &name,
                                 FeriteVariable &out) {
    FeriteFunction *f = missingHook(container, "attribute_missing");
    if (!f) return false;
    FeriteVariable arg = makeString(name);
    callFunction(s, f, container, &arg, 1, out);
    release(arg);
    return true;
}

static FeriteVariable *objectMember(Script *s, Frame &fr, Object *o, const std::string &name, bool selfAccess,
                                    FeriteClass *start, FeriteVariable &temp) {
    FeriteVariable *f = objectField(o, name, start);
    if (f) {
        const FieldDecl *decl = fieldDecl(o, f);
        if (decl && !memberAllowed(s, fr, o, decl->vis, decl->owner, selfAccess, name, "variable"))
            return nullptr;
        return f;
    }
    if (callAttributeMissing(s, makePointer(F_VAR_OBJ, o), name, temp)) return s->pending ? nullptr : &temp;
    raiseError(s, "Trying to access non-existant variable '" + name + "' in object created from class '" +
                      o->klass->name + "' (it could be static)");
    return nullptr;
}

// Finds the variable a member step names; temp receives values that are not variables.
static FeriteVariable *memberOf(Script *s, Frame &fr, FeriteVariable *container, const std::string &name,
                                bool selfAccess, FeriteClass *start, FeriteVariable &temp, bool forWrite) {
    FeriteVariable *c = deref(container);
    switch (c->type) {
    case F_VAR_OBJ:
        if (!c->data.oval) {
            raiseError(s, "Trying to access variable '" + name + "' in a null");
            return nullptr;
        }
        return objectMember(s, fr, objectOf(*c), name, selfAccess, start, temp);
    case F_VAR_NS: {
        auto *ns = (FeriteNamespace *)c->data.pval;
        FeriteNamespaceBucket *b = nsFind(ns, name, 0);
        if (!b && callAttributeMissing(s, *c, name, temp)) return s->pending ? nullptr : &temp;
        if (!b) {
            raiseError(s, "Can't find '" + name + "' in namespace '" + ns->name + "'");
            return nullptr;
        }
        if (b->type == FENS_VAR) return (FeriteVariable *)b->data;
        if (b->type == FENS_FNC) {
            raiseError(s, "Expecting variable, class or namespace for '" + name + "' but found function.");
            return nullptr;
        }
        temp = makePointer(b->type == FENS_NS ? F_VAR_NS : F_VAR_CLASS, b->data);
        return &temp;
    }
    case F_VAR_CLASS: {
        auto *k = (FeriteClass *)c->data.pval;
        StaticVar *sv = findStaticVar(k, name);
        if (!sv && callAttributeMissing(s, *c, name, temp)) return s->pending ? nullptr : &temp;
        if (!sv) {
            raiseError(s, "Trying to access non-existant variable '" + name + "' in class '" + k->name +
                              "' (it could be NON-static)");
            return nullptr;
        }
        if (sv->vis == VIS_PRIVATE && !(selfAccess && fr.methodClass() == sv->owner)) {
            raiseError(s, "Trying to access a private variable '" + name + "' in class '" + k->name + "'");
            return nullptr;
        }
        return sv->var;
    }
    case F_VAR_UARRAY: {
        Array *a = forWrite ? uniqueArray(s, *c) : arrayOf(*c);
        int32_t i = arrayFindKey(a, name);
        if (i < 0) {
            raiseError(s, "Trying to access non-existant keyed variable '" + name + "' in array");
            return nullptr;
        }
        return &a->items[i];
    }
    default:
        raiseError(s, "Can not get variable '" + name + "' expecting object/namespace/class but found a " +
                          typeName(*c) + ".");
        return nullptr;
    }
}

// ---- indexing -------------------------------------------------------------

static bool positionOf(const FeriteVariable &idx, int32_t &pos) {
    if (idx.type == F_VAR_LONG) {
        pos = idx.data.lval;
        return true;
    }
    if (idx.type == F_VAR_DOUBLE) {
        FeriteVariable floored = makeDouble(std::floor(idx.data.dval));
        pos = toInt32(floored);
        return true;
    }
    return false;
}

static bool resolvePosition(Script *s, Array *a, int32_t pos, int32_t &out) {
    if (a->size == 0) {
        raiseError(s, "Invalid index: array size is 0");
        return false;
    }
    int64_t p = pos < 0 ? (int64_t)a->size + pos : pos;
    if (p < 0 || p >= a->size) {
        raiseError(s, "Index " + std::to_string(pos) + " is out of array bounds [indexes 0 to " +
                          std::to_string(a->size - 1) + "]");
        return false;
    }
    out = (int32_t)p;
    return true;
}

static void badIndex(Script *s, const FeriteVariable &idx) {
    raiseError(s, std::string("You have provided an bad index method for the array (") + typeName(idx) +
                      ") - it could be an empty string, null object etc.");
}

static bool indexGet(Script *s, const FeriteVariable &c, const FeriteVariable &idx, FeriteVariable &out) {
    if (c.type == F_VAR_STR) {
        int32_t pos;
        if (!positionOf(idx, pos)) {
            raiseError(s,
                       std::string("Other index methods not implemented in strings (") + typeName(idx) + ")");
            return false;
        }
        int64_t len = (int64_t)c.data.sval->length;
        int64_t p = pos < 0 ? len + pos : pos;
        if (p < 0 || p >= len) {
            raiseError(s, "String index out of range [" + std::to_string(pos) + "]");
            return false;
        }
        out = makeString(c.data.sval->data + p, 1);
        return true;
    }
    if (c.type != F_VAR_UARRAY) {
        raiseError(s, "OPS: array_index: First Variable is not an Array or String");
        return false;
    }
    Array *a = arrayOf(c);
    int32_t pos;
    if (positionOf(idx, pos)) {
        int32_t at;
        if (!resolvePosition(s, a, pos, at)) return false;
        out = copyOf(a->items[at]);
        return true;
    }
    if (idx.type == F_VAR_STR && idx.data.sval->length) {
        int32_t at = arrayFindKey(a, stdString(idx.data.sval));
        out = at < 0 ? makeVoid() : copyOf(a->items[at]);
        return true;
    }
    if (idx.type == F_VAR_BOOL && idx.data.lval) {
        out = makeVoid();
        return true;
    }
    badIndex(s, idx);
    return false;
}

static bool sliceBound(Script *s, const FeriteVariable &v, bool present, int32_t dflt, const char *which,
                       int32_t &out) {
    if (!present) {
        out = dflt;
        return true;
    }
    if (!positionOf(v, out)) {
        raiseError(s, std::string("Invalid ") + which + " slice bound type: " + typeName(v));
        return false;
    }
    return true;
}

static bool slice(Script *s, const FeriteVariable &c, const FeriteVariable &lo, const FeriteVariable &hi,
                  uint32_t flags, FeriteVariable &out) {
    if (c.type != F_VAR_STR && c.type != F_VAR_UARRAY) {
        raiseError(s, "Slices only work on Arrays and Strings");
        return false;
    }
    int32_t size = c.type == F_VAR_STR ? (int32_t)c.data.sval->length : arrayOf(c)->size;
    int32_t l, h;
    if (!sliceBound(s, lo, flags & 1, 0, "lower", l) || !sliceBound(s, hi, flags & 2, size - 1, "upper", h))
        return false;
    int64_t rl = l < 0 ? (int64_t)size + l : l, rh = h < 0 ? (int64_t)size + h : h;
    if (rl < 0 || rl >= size || rh < 0 || rh >= size) {
        raiseError(s, "Invalid slice bounds: " + std::to_string(l) + " (" + std::to_string(rl) + ") to " +
                          std::to_string(h) + " (" + std::to_string(rh) + ")");
        return false;
    }
    int step = rl <= rh ? 1 : -1;
    if (c.type == F_VAR_STR) {
        std::string text;
        for (int64_t i = rl;; i += step) {
            text += c.data.sval->data[i];
            if (i == rh) break;
        }
        out = makeString(text);
        return true;
    }
    Array *src = arrayOf(c);
    Array *a = newArray(s);
    for (int64_t i = rl;; i += step) {
        arrayAppend(a, src->items[i], "");
        if (i == rh) break;
    }
    out = makePointer(F_VAR_UARRAY, a);
    return true;
}

// What `super` acts on in a frame, not retained, and (in owner) the class whose parent starts
// its lookups. A closure's is that of the method it was made in; in a namespace function it is
// the enclosing namespace.
static FeriteVariable superOf(Frame &fr, FeriteClass *&owner) {
    FeriteVariable self = fr.self;
    owner = fr.methodClass();
    if (fr.proto->isClosure && fr.proto->selfCapture >= 0) {
        self = *deref(&objectOf(fr.self)->fields[fr.proto->selfCapture]);
        owner = fr.proto->superOwner;
    }
    if (self.type == F_VAR_NS) {
        FeriteNamespace *parent = ((FeriteNamespace *)self.data.pval)->parent;
        if (parent) self.data.pval = parent;
    }
    return self;
}

// ---- assignable places ----------------------------------------------------

struct Place {
    FeriteVariable *var = nullptr;
    Array *array = nullptr;  // set when var is an array element
    int32_t element = -1;
    std::string indexText;  // for element type errors
    bool isElement = false;
    Object *holder = nullptr;  // set when var is one of this object's fields
};

static Place elementPlace(Array *a, int32_t at, std::string indexText) {
    Place place;
    place.var = &a->items[at];
    place.array = a;
    place.element = at;
    place.isElement = true;
    place.indexText = std::move(indexText);
    return place;
}

static std::string indexText(const FeriteVariable &idx, int32_t pos) {
    if (idx.type == F_VAR_STR) return "\"" + stdString(idx.data.sval) + "\"";
    return std::to_string(pos);
}

// A by-reference argument that names no array element (a string index, a
// missing key) passes the value read there instead.
static bool readInto(Script *s, FeriteVariable *cur, const FeriteVariable &idx, FeriteVariable &temp,
                     Place &place) {
    FeriteVariable out;
    if (!indexGet(s, *cur, idx, out)) return false;
    release(temp);
    temp = out;
    place.var = &temp;
    return true;
}

static bool indexStep(Script *s, FeriteVariable *cur, const FeriteVariable &idx, bool last, LvalAction action,
                      FeriteVariable &temp, Place &place) {
    if (action == LvalAction::MakeRef && last &&
        (cur->type != F_VAR_UARRAY ||
         (idx.type == F_VAR_STR && arrayFindKey(arrayOf(*cur), stdString(idx.data.sval)) < 0)))
        return readInto(s, cur, idx, temp, place);
    if (cur->type != F_VAR_UARRAY) {
        raiseError(s, "You can only index assign to arrays");
        return false;
    }
    Array *a = uniqueArray(s, *cur);
    int32_t pos = 0, at = -1;
    if (positionOf(idx, pos)) {
        if (!resolvePosition(s, a, pos, at)) return false;
    } else if (idx.type == F_VAR_STR && idx.data.sval->length) {
        std::string key = stdString(idx.data.sval);
        at = arrayFindKey(a, key);
        if (at < 0) {
            if (!last || (action != LvalAction::Assign && action != LvalAction::MakeRef)) {
                raiseError(s, "Trying to access non-existant keyed variable '" + key + "' in array");
                return false;
            }
            if (!arrayHasRoom(s, a)) return false;
            arrayAppend(a, makeVoid(), key);
            at = a->size - 1;
        }
    } else {
        badIndex(s, idx);
        return false;
    }
    place = elementPlace(a, at, indexText(idx, pos));
    return true;
}

// temp holds a counted value the walk needed (self, a value read instead of a place); the caller
// releases it.
static bool walkPlace(Script *s, Frame &fr, const LvalDesc &d, FeriteVariable *baseValue,
                      FeriteVariable *indexes, FeriteVariable &temp, Place &place) {
    Proto *p = fr.proto;
    FeriteVariable *cur = nullptr;
    FeriteClass *start = nullptr;
    release(temp);  // a second walk over the same place starts afresh
    temp = makeVoid();
    switch (d.base) {
    case LvalBase::Local: cur = &fr.base[d.baseIndex]; break;
    case LvalBase::Global: {
        FeriteNamespaceBucket *b = globalBucket(s, p, d.baseIndex);
        if (b && b->type == FENS_VAR) {
            cur = (FeriteVariable *)b->data;
            break;
        }
        if (!pushItem(s, b, p->names[d.baseIndex], &temp, false)) return false;
        cur = &temp;
        break;
    }
    case LvalBase::Capture: cur = &objectOf(fr.self)->fields[d.baseIndex]; break;
    case LvalBase::Self:
        temp = copyOf(fr.self);
        cur = &temp;
        break;
    case LvalBase::Super: {
        FeriteClass *owner;
        temp = copyOf(superOf(fr, owner));
        cur = &temp;
        if (owner) start = owner->parent;
        break;
    }
    case LvalBase::Stack: cur = baseValue; break;
    }
    place = Place{};
    place.var = cur;
    size_t k = 0;
    for (size_t i = 0; i < d.steps.size(); i++) {
        bool last = i + 1 == d.steps.size();
        cur = deref(cur);
        const LvalStep &step = d.steps[i];
        place = Place{};
        if (step.kind == StepKind::Member) {
            FeriteVariable scratch = makeVoid();
            FeriteVariable *next = memberOf(s, fr, cur, p->names[step.name], d.selfAccess && i == 0,
                                            i == 0 ? start : nullptr, scratch, true);
            if (!next) return false;
            if (next == &scratch) {
                release(temp);
                temp = scratch;
                next = &temp;
            }
            if (cur->type == F_VAR_OBJ && cur->data.oval && next >= objectOf(*cur)->fields.begin() &&
                next < objectOf(*cur)->fields.end())
                place.holder = objectOf(*cur);
            cur = next;
            place.var = cur;
        } else if (step.kind == StepKind::Index) {
            if (!indexStep(s, cur, indexes[k++], last, d.action, temp, place)) return false;
            cur = place.var;
        } else {
            if (cur->type != F_VAR_UARRAY) {
                raiseError(s, "You can only index assign to arrays");
                return false;
            }
            Array *a = uniqueArray(s, *cur);
            if (!arrayHasRoom(s, a)) return false;
            arrayAppend(a, makeVoid(), "");
            place = elementPlace(a, a->size - 1, std::to_string(a->size - 1));
            cur = place.var;
        }
    }
    return true;
}

// An element keeps its type, but numbers replace each other, and an integer element takes a
// boolean as it is (a number variable would store 1 or 0 instead).
static bool elementAssign(Script *s, Place &place, const FeriteVariable &v) {
    FeriteVariable &el = *place.var;
    bool ok = el.type == F_VAR_VOID || el.type == v.type || (isNumber(el) && isNumber(v)) ||
              (el.type == F_VAR_LONG && v.type == F_VAR_BOOL);
    if (!ok) {
        raiseError(s, std::string("Trying to set variable of type ") + typeName(v) + " at index " +
                          place.indexText + " when a variable of type " + typeName(el) + " already exists");
        return false;
    }
    assignRaw(el, v);
    return true;
}

static bool storeAt(Script *s, Place &place, const FeriteVariable &v) {
    if (place.isElement) return elementAssign(s, place, v);
    return assignChecked(s, *deref(place.var), v);
}

// `key => value` in an array literal: a new key is added, an element that exists is assigned to,
// keeping its type as in an assignment.
static bool arrayPushKey(Script *s, Array *a, const FeriteVariable &key, const FeriteVariable &value) {
    int32_t pos = 0, at = -1;
    if (key.type == F_VAR_STR && key.data.sval->length) {
        std::string k = stdString(key.data.sval);
        at = arrayFindKey(a, k);
        if (at < 0) {
            if (!arrayHasRoom(s, a)) return false;
            arrayAppend(a, value, k);
            return true;
        }
    } else {
        if (!positionOf(key, pos)) {
            badIndex(s, key);
            return false;
        }
        if (!resolvePosition(s, a, pos, at)) return false;
    }
    Place place = elementPlace(a, at, indexText(key, pos));
    return elementAssign(s, place, value);
}

static bool stepValue(Script *s, FeriteVariable *target, bool increment, bool prefix, FeriteVariable &out) {
    if (target->flags & FE_FLAG_FINAL) {
        out = copyOf(*target);
        return true;
    }
    if (target->type != F_VAR_LONG) {
        raiseError(s, std::string(increment ? "Can't increment" : "Can't decrement") + " variables of type " +
                          typeName(*target));
        return false;
    }
    FeriteVariable old = *target;
    *target = numberResult((int64_t)old.data.lval + (increment ? 1 : -1));
    target->flags = old.flags;
    out = prefix ? copyOf(*target) : old;
    out.flags = 0;
    return true;
}

static bool lvalOp(Script *s, Frame &fr, const LvalDesc &d, FeriteVariable *&sp) {
    bool hasValue = d.action == LvalAction::Assign || d.action == LvalAction::Compound;
    bool stackBase = d.base == LvalBase::Stack;
    FeriteVariable *operands = sp - lvalOperandCount(d);
    FeriteVariable *value = hasValue ? operands : nullptr;
    FeriteVariable *baseValue = stackBase ? operands + (hasValue ? 1 : 0) : nullptr;
    FeriteVariable *indexes = operands + (hasValue ? 1 : 0) + (stackBase ? 1 : 0);
    FeriteVariable temp = makeVoid();
    Place place;
    s->sp = sp;
    bool ok = walkPlace(s, fr, d, baseValue, indexes, temp, place);
    FeriteVariable result = makeVoid();
    if (ok) {
        FeriteVariable *target = deref(place.var);
        switch (d.action) {
        case LvalAction::Assign:
            ok = storeAt(s, place, *value);
            if (ok) result = copyOf(*deref(place.var));
            break;
        case LvalAction::Compound: {
            FeriteVariable old = copyOf(*target), combined = makeVoid();
            ok = binaryOp(s, d.compound, old, *value, combined);
            release(old);
            if (ok) ok = walkPlace(s, fr, d, baseValue, indexes, temp, place);
            if (ok) ok = storeAt(s, place, combined);
            if (ok) result = copyOf(*deref(place.var));
            if (combined.type != F_VAR_VOID || ok) release(combined);
            break;
        }
        case LvalAction::PreInc:
        case LvalAction::PostInc:
        case LvalAction::PreDec:
        case LvalAction::PostDec:
            ok = stepValue(s, target, d.action == LvalAction::PreInc || d.action == LvalAction::PostInc,
                           d.action == LvalAction::PreInc || d.action == LvalAction::PreDec, result);
            break;
        case LvalAction::MakeRef:
            if (place.isElement) {
                result = makePointer(T_ELEMREF, static_cast<FeriteUnifiedArray *>(place.array));
                result.index = place.element;
                place.array->rc++;
                place.array->elemRefs++;
            } else if (place.var == &temp) {
                result = copyOf(temp);
            } else if (place.holder) {  // the reference keeps the object alive
                result = makePointer(T_FIELDREF, static_cast<FeriteObject *>(place.holder));
                result.index = (int32_t)(place.var - place.holder->fields.begin());
                place.holder->rc++;
            } else {
                result = makePointer(T_REF, target);
            }
            break;
        }
    }
    release(temp);
    if (!ok) return false;
    releaseRange(operands, sp);
    sp = operands;
    *sp++ = result;
    s->sp = sp;
    return true;
}

// ---- calls ----------------------------------------------------------------

static std::string callText(const std::string &name, FeriteVariable *args, int argc) {
    return name + "(" + argTypes(args, argc) + ")";
}

// The overloads of `name` in a class and its parents, the class's own first.
static std::vector<const FeriteFunction *> methodsNamed(FeriteClass *k, const std::string &name,
                                                        bool statics) {
    std::vector<const FeriteFunction *> heads;
    for (FeriteClass *c = k; c; c = c->parent) {
        auto &table = statics ? c->statics : c->methods;
        auto it = table.find(name);
        if (it != table.end()) heads.push_back(it->second);
    }
    return heads;
}

// The hint after an error naming a call that no overload takes: the parameter lists they accept,
// "Math.max accepts (number,number) or (array)". "" when there is no function of that name.
static std::string acceptedForms(const std::string &shownName,
                                 const std::vector<const FeriteFunction *> &heads) {
    std::vector<std::string> forms;
    for (const FeriteFunction *head : heads)
        for (const FeriteFunction *f = head; f; f = f->next) {
            std::string form = signatureText(f->sig, f->variadic);
            if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
        }
    if (forms.empty()) return "";
    std::string text = shownName + " accepts ";
    for (size_t i = 0; i < forms.size(); i++)
        text += (i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ") + forms[i];
    return text;
}

// Only a failed call builds the message and its hint.
[[gnu::cold]] static void raiseWithHint(Script *s, const std::string &message, const std::string &hint) {
    Problem problem = runningPlace(s, message);
    problem.hint = hint;
    noteError(s, problem);
    raiseNotedError(s, message);
    if (!hint.empty()) addErrorHint(s, hint);
}

struct Target {
    FeriteFunction *f = nullptr;
    FeriteVariable self = makeVoid();
    FeriteVariable *args = nullptr;
    int argc = 0;
};

static FeriteFunction *methodInChain(FeriteClass *k, const std::string &name, FeriteVariable *args, int argc,
                                     bool statics) {
    for (FeriteClass *c = k; c; c = c->parent) {
        auto &table = statics ? c->statics : c->methods;
        auto it = table.find(name);
        if (it == table.end()) continue;
        FeriteFunction *f = pickOverload(it->second, args, argc);
        if (f) return f;
    }
    return nullptr;
}

static bool callMethodMissing(const FeriteVariable &container, const std::string &name, Target &t,
                              FeriteVariable *&sp) {
    FeriteFunction *mm = missingHook(container, "method_missing");
    if (!mm) return false;
    for (int i = 0; i < t.argc; i++)
        if (t.args[i].type >= T_REF) {
            FeriteVariable v = copyOf(*deref(&t.args[i]));
            release(t.args[i]);
            t.args[i] = v;
        }
    *sp++ = makeString(name);
    t.argc++;
    t.f = mm;
    return true;
}

static bool resolveObjectMethod(Script *s, Frame &fr, Object *o, const std::string &name, bool selfAccess,
                                Target &t, FeriteVariable *&sp) {
    FeriteFunction *f = methodInChain(o->klass, name, t.args, t.argc, false);
    if (f) {
        if (!memberAllowed(s, fr, o, f->vis, f->klass, selfAccess, name, "method")) return false;
        t.f = f;
        return true;
    }
    if (callMethodMissing(makePointer(F_VAR_OBJ, o), name, t, sp)) return true;
    raiseWithHint(s,
                  "Unable to find method '" + callText(name, t.args, t.argc) +
                      "' in object created from class '" + classPath(o->klass) + "' (it could be static)",
                  acceptedForms(classPath(o->klass) + "." + name, methodsNamed(o->klass, name, false)));
    return false;
}

// name is a call site's entry in Proto::names, which lives as long as the script.
static FeriteNamespaceBucket *nsFunctionAt(Script *s, FeriteNamespace *ns, const std::string &name) {
    NsCallCache &c = s->nsCalls[((uintptr_t)&name >> 5) & 63];
    if (!kFastPaths || c.ns != ns || c.name != &name || c.version != s->itemsVersion)
        c = NsCallCache{ns, &name, s->itemsVersion, nsFind(ns, name, FENS_FNC)};
    return c.bucket;
}

static bool resolveNsFunction(Script *s, FeriteNamespace *ns, const std::string &name, Target &t,
                              FeriteVariable *&sp) {
    FeriteNamespaceBucket *b = nsFunctionAt(s, ns, name);
    if (!b && ns != s->mainns && callMethodMissing(makePointer(F_VAR_NS, ns), name, t, sp)) return true;
    if (!b) {
        raiseError(s, "Unable to find method '" + callText(name, t.args, t.argc) + "' in namespace '" +
                          nsPath(ns) + "'");
        return false;
    }
    t.f = pickOverload((FeriteFunction *)b->data, t.args, t.argc);
    if (!t.f) {
        raiseWithHint(
            s,
            "Unable to find method " + (ns == s->mainns ? std::string("(null)") : ns->name) + "." +
                callText(name, t.args, t.argc) + " that accepts the parameters passed.",
            acceptedForms(ns == s->mainns ? name : nsPath(ns) + "." + name, {(FeriteFunction *)b->data}));
        return false;
    }
    return true;
}

static bool resolveValueMethod(Script *s, const char *nsName, const std::string &name, Target &t) {
    FeriteNamespaceBucket *b = nsFind(s->mainns, nsName, FENS_NS);
    std::string lower = nsName;
    lower[0] = (char)std::tolower(lower[0]);
    if (!b) {
        raiseError(s, std::string("Unable to find the ") + nsName + " namespace, please add 'uses \"" +
                          lower + "\";' to your script.");
        return false;
    }
    auto *ns = (FeriteNamespace *)b->data;
    FeriteNamespaceBucket *fb = nsFind(ns, name, FENS_FNC);
    if (!fb) {
        raiseError(
            s, "Unable to find method '" + callText(name, t.args, t.argc) + "' in " + nsName + " namespace.");
        return false;
    }
    t.f = pickOverload((FeriteFunction *)fb->data, t.args, t.argc);
    if (!t.f) {
        raiseWithHint(s,
                      std::string("Unable to find method ") + nsName + "." + callText(name, t.args, t.argc) +
                          " that accepts the parameters passed.",
                      acceptedForms(nsName + ("." + name), {(FeriteFunction *)fb->data}));
        return false;
    }
    t.self = makePointer(F_VAR_NS, ns);
    return true;
}

static bool resolveMethodCall(Script *s, Frame &fr, FeriteVariable *recvSlot, const std::string &name,
                              bool selfAccess, Target &t, FeriteVariable *&sp) {
    FeriteVariable &recv = *deref(recvSlot);
    switch (recv.type) {
    case F_VAR_OBJ:
        if (!recv.data.oval) {
            raiseError(s, "Trying to access method '" + name + "' in a null object.");
            return false;
        }
        t.self = recv;
        return resolveObjectMethod(s, fr, objectOf(recv), name, selfAccess, t, sp);
    case F_VAR_NS: t.self = recv; return resolveNsFunction(s, (FeriteNamespace *)recv.data.pval, name, t, sp);
    case F_VAR_CLASS: {
        auto *k = (FeriteClass *)recv.data.pval;
        t.self = recv;
        t.f = methodInChain(k, name, t.args, t.argc, true);
        if (t.f || callMethodMissing(recv, name, t, sp)) return true;
        raiseWithHint(s,
                      "Unable to find method '" + callText(name, t.args, t.argc) + "' in class '" +
                          classPath(k) + "' (it could be static)",
                      acceptedForms(classPath(k) + "." + name, methodsNamed(k, name, true)));
        return false;
    }
    case F_VAR_LONG:
    case F_VAR_DOUBLE:
    case F_VAR_STR:
    case F_VAR_UARRAY: {
        t.args = recvSlot;
        t.argc++;
        const char *ns = recv.type == F_VAR_STR ? "String" : recv.type == F_VAR_UARRAY ? "Array" : "Number";
        return resolveValueMethod(s, ns, name, t);
    }
    default:
        raiseError(s, std::string("Expecting container found ") + typeName(recv) +
                          " when trying to call the function " + name + "()");
        return false;
    }
}

static bool resolveSuperCall(Script *s, Frame &fr, const std::string &name, Target &t, FeriteVariable *&sp) {
    FeriteClass *owner;
    t.self = superOf(fr, owner);
    if (t.self.type == F_VAR_NS)
        return resolveNsFunction(s, (FeriteNamespace *)t.self.data.pval, name, t, sp);
    FeriteClass *from = owner ? owner->parent : nullptr;
    bool statics = t.self.type == F_VAR_CLASS;
    t.f = from ? methodInChain(from, name, t.args, t.argc, statics) : nullptr;
    if (t.f) return true;
    std::string cls = t.self.type == F_VAR_OBJ && t.self.data.oval ? classPath(objectOf(t.self)->klass)
                      : owner                                      ? classPath(owner)
                                                                   : "";
    raiseError(s, "Unable to find method '" + callText(name, t.args, t.argc) +
                      "' in object created from class '" + cls + "' (it could be static)");
    return false;
}

static bool constructorFor(Script *s, FeriteClass *k, Target &t) {
    t.f = methodInChain(k, "constructor", t.args, t.argc, false);
    if (t.f) return true;
    raiseWithHint(s, "Unable to find constructor of the class '" + k->name + "' for the given parameters",
                  acceptedForms("new " + classPath(k), methodsNamed(k, "constructor", false)));
    return false;
}

// ---- closures and blocks --------------------------------------------------

static FeriteVariable boxSlot(Script *s, FeriteVariable *slot) {
    if (slot->type == T_BOX) return copyOf(*slot);
    auto *b = new Box;
    gcTrack(s->gc, b);
    if (slot->type >= T_REF) {
        b->value = copyOf(*deref(slot));
        return makePointer(T_BOX, b);
    }
    b->value = *slot;
    slot->type = T_BOX;
    slot->flags = 0;
    slot->data.pval = b;
    b->rc++;
    return makePointer(T_BOX, b);
}

static FeriteVariable newBox(Script *s, const FeriteVariable &v) {
    auto *b = new Box;
    gcTrack(s->gc, b);
    b->value = copyOf(v);
    return makePointer(T_BOX, b);
}

// A loop delivering to its block finds the same invoke method each time.
static FeriteFunction *invokeMethodOf(Script *s, FeriteClass *k) {
    if (s->invokeClass != k || s->invokeVersion != s->itemsVersion) {
        s->invokeClass = k;
        s->invokeVersion = s->itemsVersion;
        s->invokeMethod = findMethod(k, "invoke");
    }
    return s->invokeMethod;
}

// ---- raise ----------------------------------------------------------------

static void raiseValue(Script *s, const FeriteVariable &v) {
    bool isError = v.type == F_VAR_OBJ && v.data.oval && isSubclass(objectOf(v)->klass, s->errorClass);
    if (!isError) {
        raiseError(s,
                   "Trying to raise exception with an expression that isn't an error object (an object "
                   "created from subclass of Error)",
                   42);
        return;
    }
    FeriteVariable *err = deref(s->errVar);
    if (!(err->type == F_VAR_OBJ && err->data.oval == v.data.oval)) {
        assignRaw(*err, v);
        FeriteVariable *str = objectField(objectOf(v), "str");
        std::string text = str && deref(str)->type == F_VAR_STR ? stdString(deref(str)->data.sval) : "";
        // the message's own line break stays: the entry's end comes after it
        addErrorEntry(s, text + "\n");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        noteError(s, runningPlace(s, text));
    }
    s->pending = true;
    s->errorState = true;
}

// ---- fast paths -----------------------------------------------------------
// Each handles the common case of an instruction and returns false, having
// changed nothing, when the general path has to decide (conversions, errors,
// hooks, references).

// numberResult, inlined: an integer result that does not fit becomes a real.
static inline FeriteVariable exactNumber(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX ? makeLong((int32_t)v) : makeDouble((double)v);
}

// Integer and real arithmetic for + - * / and integer %; other operators, and division by
// zero, take the general path.
__attribute__((always_inline)) static inline bool arithmeticFast(Op op, const FeriteVariable &a,
                                                                 const FeriteVariable &b,
                                                                 FeriteVariable &out) {
    if (a.type == F_VAR_LONG && b.type == F_VAR_LONG) {
        // 32-bit operations with an overflow check: an integer result that does not fit
        // becomes a real, computed again in 64 bits
        int32_t x = a.data.lval, y = b.data.lval, r;
        switch (op) {
        case OP_ADD:
            out = __builtin_add_overflow(x, y, &r) ? makeDouble((double)((int64_t)x + y)) : makeLong(r);
            return true;
        case OP_SUB:
            out = __builtin_sub_overflow(x, y, &r) ? makeDouble((double)((int64_t)x - y)) : makeLong(r);
            return true;
        case OP_MUL:
            out = __builtin_mul_overflow(x, y, &r) ? makeDouble((double)((int64_t)x * y)) : makeLong(r);
            return true;
        case OP_MOD:
            if (y == 0) return false;
            out = makeLong(y == -1 ? 0 : x % y);  // INT32_MIN % -1 traps in hardware
            return true;
        case OP_DIV:
            if (y == 0) return false;
            out = y == -1 ? exactNumber(-(int64_t)x) : makeLong(x / y);
            return true;
        default: return false;
        }
    }
    double x, y;
    if (a.type == F_VAR_DOUBLE && b.type == F_VAR_DOUBLE) {
        x = a.data.dval;
        y = b.data.dval;
    } else if (isNumber(a) && isNumber(b)) {
        x = numberOf(a);
        y = numberOf(b);
    } else {
        return false;
    }
    switch (op) {
    case OP_ADD: out = makeDouble(x + y); return true;
    case OP_SUB: out = makeDouble(x - y); return true;
    case OP_MUL: out = makeDouble(x * y); return true;
    case OP_DIV:
        if (y == 0) return false;
        out = makeDouble(x / y);
        return true;
    default: return false;
    }
}

// An assignment that needs no conversion: same kind of value, nothing final.
static inline bool plainStore(FeriteVariable &dst, const FeriteVariable &v) {
    if (dst.flags != 0 || v.type >= T_REF || dst.type >= T_REF) return false;
    if (dst.type != v.type && !(isNumber(dst) && isNumber(v))) return false;
    assignRaw(dst, v);
    return true;
}

// The variable a local, captured or global place starts from, or null.
__attribute__((always_inline)) static inline FeriteVariable *baseVariable(Script *s, Frame &fr,
                                                                          const LvalDesc &d) {
    if (d.base == LvalBase::Local) return deref(&fr.base[d.baseIndex]);
    if (d.base == LvalBase::Capture) return deref(&objectOf(fr.self)->fields[d.baseIndex]);
    if (d.base != LvalBase::Global) return nullptr;
    FeriteNamespaceBucket *b = globalBucket(s, fr.proto, d.baseIndex);
    return b && b->type == FENS_VAR ? deref((FeriteVariable *)b->data) : nullptr;
}

// name = v, name op= v, ++name and the like on a number or same-typed value.
__attribute__((always_inline)) static inline bool variableFast(FeriteVariable *target, const LvalDesc &d,
                                                               FeriteVariable *&sp) {
    switch (d.action) {
    case LvalAction::Assign:
        if (!plainStore(*target, sp[-1])) return false;
        clearFlags(sp[-1]);
        return true;
    case LvalAction::Compound: {
        FeriteVariable combined;
        if (target->flags != 0 || !isNumber(*target) ||
            !arithmeticFast(d.compound, *target, sp[-1], combined))
            return false;
        storeTypeAndData(*target, combined);
        copyWords(sp[-1], combined);
        return true;
    }
    case LvalAction::MakeRef: return false;
    default: {
        bool up = d.action == LvalAction::PreInc || d.action == LvalAction::PostInc;
        bool prefix = d.action == LvalAction::PreInc || d.action == LvalAction::PreDec;
        if (target->type != F_VAR_LONG || target->flags != 0 ||
            target->data.lval == (up ? INT32_MAX : INT32_MIN))
            return false;
        int32_t old = target->data.lval, now = up ? old + 1 : old - 1;
        storeLong(*target, now);
        *sp++ = makeLong(prefix ? now : old);
        return true;
    }
    }
}

// array[index] = value where the element holds that kind of value: the value's reference moves
// into the element, whose old value is released.
__attribute__((always_inline)) static inline bool moveIntoElement(Script *s, FeriteVariable *container,
                                                                  const FeriteVariable &index,
                                                                  const FeriteVariable &value) {
    if (container->type != F_VAR_UARRAY || index.type != F_VAR_LONG || value.type >= T_REF) return false;
    Array *a = arrayOf(*container);
    if (a->rc - a->elemRefs > 1) a = uniqueArray(s, *container);
    int64_t pos = index.data.lval < 0 ? (int64_t)a->size + index.data.lval : index.data.lval;
    if (pos < 0 || pos >= a->size) return false;
    FeriteVariable &element = a->items[pos];
    if (element.type != F_VAR_VOID && element.type != value.type && !(isNumber(element) && isNumber(value)))
        return false;
    FeriteVariable old;
    copyWords(old, element);
    storeTypeAndData(element, value);
    release(old);
    return true;
}

// array[number] = v, v staying on the stack as the assignment's value.
__attribute__((always_inline)) static inline bool elementFast(Script *s, FeriteVariable *container,
                                                              FeriteVariable *&sp) {
    FeriteVariable &value = sp[-2];
    if (!moveIntoElement(s, container, sp[-1], value)) return false;
    retain(value);
    clearFlags(value);
    sp--;
    return true;
}

// array[] = v
__attribute__((always_inline)) static inline bool appendFast(Script *s, FeriteVariable *container,
                                                             FeriteVariable *&sp) {
    FeriteVariable &value = sp[-1];
    if (container->type != F_VAR_UARRAY || value.type >= T_REF) return false;
    Array *a = arrayOf(*container);
    if (a->rc - a->elemRefs > 1) a = uniqueArray(s, *container);
    // the general path grows the array, or stops a script that is or would be out of memory;
    // here there is room, and no keys to keep in step
    if (a->size >= kMaxArrayItems || s->outOfMemory || a->items.growthBytes() || !a->keys.empty())
        return false;
    retain(value);
    // no flags, its position as index, written in words (see copyWords)
    uint64_t head = (headWord(value) & kTypeMask) | ((uint64_t)(uint32_t)a->size << 32);
    storeWords(a->items.emplace_back(), head, payloadWord(value));
    a->size++;
    clearFlags(value);
    return true;
}

__attribute__((always_inline)) static inline bool lvalFast(Script *s, Frame &fr, const LvalDesc &d,
                                                           FeriteVariable *&sp) {
    if (d.steps.empty()) {
        FeriteVariable *target = baseVariable(s, fr, d);
        return target && variableFast(target, d, sp);
    }
    if (d.steps.size() == 1 && d.steps[0].kind == StepKind::Index && d.action == LvalAction::Assign) {
        FeriteVariable *container = baseVariable(s, fr, d);
        return container && elementFast(s, container, sp);
    }
    if (d.steps.size() == 1 && d.steps[0].kind == StepKind::Append && d.action == LvalAction::Assign) {
        FeriteVariable *container = baseVariable(s, fr, d);
        return container && appendFast(s, container, sp);
    }
    return false;
}

// ---- the instruction loop -------------------------------------------------

static FeriteVariable defaultFor(Script *s, uint32_t typeCode) {
    switch (typeCode) {
    case 0: return makeLong(0);
    case 1: return makeDouble(0);
    case 2: return makeString("", 0);
    case 3: return makeBool(false);
    case 4: return makePointer(F_VAR_UARRAY, newArray(s));
    case 5: return makePointer(F_VAR_OBJ, nullptr);
    default: return makeVoid();
    }
}

static void resetVariable(Script *s, FeriteVariable *v, uint32_t typeCode) {
    FeriteVariable old = *v;
    *v = defaultFor(s, typeCode);
    release(old);
}

static FeriteVariable *cachedField(Script *s, const InlineCache &ic, const FeriteVariable &container) {
    if (!kFastPaths || container.type != F_VAR_OBJ || !container.data.oval) return nullptr;
    Object *o = objectOf(container);
    if (o->klass != ic.klass || ic.version != s->itemsVersion || ic.field >= (int32_t)o->fields.size())
        return nullptr;
    return &o->fields[ic.field];
}

// Only public fields are remembered: access checks depend on the caller.
static void rememberField(Script *s, InlineCache &ic, const FeriteVariable &container,
                          FeriteVariable *field) {
    if (container.type != F_VAR_OBJ || !container.data.oval) return;
    Object *o = objectOf(container);
    const FieldDecl *decl = fieldDecl(o, field);
    if (!decl || decl->vis != VIS_PUBLIC) return;
    ic.klass = o->klass;
    ic.version = s->itemsVersion;
    ic.field = (int32_t)(field - o->fields.data());
}

static bool cachedMethod(Script *s, const InlineCache &ic, const FeriteVariable &recv, Target &t) {
    if (!kFastPaths || recv.type != F_VAR_OBJ || !recv.data.oval || objectOf(recv)->klass != ic.klass ||
        ic.version != s->itemsVersion || !cachedAccepts(ic, t.args, t.argc))
        return false;
    t.f = ic.method;
    t.self = recv;
    return true;
}

// A method is remembered when it is public and the only one of its name up
// the chain, so the argument types cannot change the choice.
static void rememberMethod(Script *s, InlineCache &ic, const FeriteVariable &recv, const Target &t,
                           const std::string &name) {
    if (recv.type != F_VAR_OBJ || !recv.data.oval || t.f->vis != VIS_PUBLIC) return;
    int count = 0;
    for (FeriteClass *c = objectOf(recv)->klass; c; c = c->parent) {
        auto it = c->methods.find(name);
        if (it == c->methods.end()) continue;
        for (FeriteFunction *f = it->second; f; f = f->next) count++;
    }
    if (count != 1) return;
    ic.klass = objectOf(recv)->klass;
    ic.version = s->itemsVersion;
    rememberCallee(ic, t.f);
}

// A namespace function is remembered when it has no overloads: the argument types cannot change
// the choice, only whether it accepts them.
static void rememberNsFunction(Script *s, InlineCache &ic, const FeriteVariable &recv, const Target &t,
                               const std::string &name) {
    if (recv.type != F_VAR_NS || t.f->next || (!t.f->native && !t.f->proto)) return;
    FeriteNamespaceBucket *b = nsFunctionAt(s, (FeriteNamespace *)recv.data.pval, name);
    if (!b || b->data != t.f) return;
    ic.ns = (FeriteNamespace *)recv.data.pval;
    ic.version = s->itemsVersion;
    rememberCallee(ic, t.f);
}

// A constructor is remembered when it is the only overload of the nearest class that has
// constructors: whenever it accepts the arguments, the search would pick it again.
static void rememberConstructor(Script *s, InlineCache &ic, FeriteClass *klass, FeriteFunction *f) {
    for (FeriteClass *c = klass; c; c = c->parent) {
        auto it = c->methods.find("constructor");
        if (it == c->methods.end()) continue;
        if (it->second != f || f->next) return;
        ic.klass = klass;
        ic.version = s->itemsVersion;
        rememberCallee(ic, f);
        return;
    }
}

// Finds what a call instruction calls, and on what: t.f and t.self. A NEW makes the object
// (constructing) once its constructor is found. ic is the call site's memory.
static bool resolveCall(Script *s, Frame &fr, Op op, uint32_t a, InlineCache &ic, FeriteVariable *recv,
                        Target &t, FeriteVariable *&sp, Object *&constructing) {
    const std::vector<std::string> &names = fr.proto->names;
    switch (op) {
    case OP_CALL: {
        const std::string &name = names[a];
        FeriteNamespaceBucket *b = globalBucket(s, fr.proto, a);
        if (b && b->type != FENS_FNC) b = nsFind(s->mainns, name, FENS_FNC);
        if (!b) {
            raiseError(s, "Unable to find method '" + callText(name, t.args, t.argc) + "' in namespace ''");
            return false;
        }
        t.f = pickOverload((FeriteFunction *)b->data, t.args, t.argc);
        t.self = makePointer(F_VAR_NS, s->mainns);
        if (!t.f)
            raiseWithHint(s,
                          "Unable to find method (null)." + callText(name, t.args, t.argc) +
                              " that accepts the parameters passed.",
                          acceptedForms(name, {(FeriteFunction *)b->data}));
        return t.f != nullptr;
    }
    case OP_CALL_METHOD: {
        if (cachedMethod(s, ic, *recv, t)) return true;
        const std::string &name = names[memberNameOf(a)];
        if (!resolveMethodCall(s, fr, recv, name, memberSelfAccessOf(a), t, sp)) return false;
        if (recv->type == F_VAR_NS)
            rememberNsFunction(s, ic, *recv, t, name);
        else
            rememberMethod(s, ic, *recv, t, name);
        return true;
    }
    case OP_CALL_SUPER: return resolveSuperCall(s, fr, names[a], t, sp);
    case OP_CALL_SELF: {
        t.self = fr.self;
        FeriteClass *k =
            fr.self.type == F_VAR_OBJ && fr.self.data.oval ? objectOf(fr.self)->klass : fr.methodClass();
        if (!k) {
            raiseError(s, "Unable to call self() outside a constructor");
            return false;
        }
        return constructorFor(s, k, t);
    }
    default: {  // OP_NEW
        FeriteVariable &k = *deref(recv);
        if (k.type != F_VAR_CLASS) {
            raiseError(s, std::string(typeName(k)) + " is not a class, bad luck, try again :)");
            return false;
        }
        auto *klass = (FeriteClass *)k.data.pval;
        if (klass->isAbstract || klass->isProtocol) {
            raiseError(s, std::string("You can't create instances of the ") +
                              (klass->isProtocol ? "protocol " : "abstract class ") + klass->name);
            return false;
        }
        if (ic.klass == klass && ic.version == s->itemsVersion && cachedAccepts(ic, t.args, t.argc)) {
            t.f = ic.method;
        } else {
            if (!constructorFor(s, klass, t)) return false;
            rememberConstructor(s, ic, klass, t.f);
        }
        constructing = newObject(s, klass);
        t.self = makePointer(F_VAR_OBJ, constructing);
        return true;
    }
    }
}

static void rememberSelfField(Script *s, Frame &fr, const LvalDesc &d, InlineCache &ic) {
    if (fr.self.type != F_VAR_OBJ || !fr.self.data.oval) return;
    FeriteVariable *field = objectField(objectOf(fr.self), fr.proto->names[d.steps[0].name]);
    if (field) rememberField(s, ic, fr.self, field);
}

// .name = v, .name op= v and .name++ in a method, through the instruction's
// memory of where the field sits in objects of self's class.
__attribute__((always_inline)) static inline bool selfFieldFast(Script *s, Frame &fr, const LvalDesc &d,
                                                                InlineCache &ic, FeriteVariable *&sp) {
    if (d.base != LvalBase::Self || d.steps.size() != 1 || d.steps[0].kind != StepKind::Member) return false;
    FeriteVariable *field = cachedField(s, ic, fr.self);
    if (!field) {
        rememberSelfField(s, fr, d, ic);
        field = cachedField(s, ic, fr.self);
    }
    return field && variableFast(deref(field), d, sp);
}

#ifdef FERITE_DEBUG
void contractBroken(const char *rule) {
    std::fprintf(stderr, "ferite: broken runtime rule: %s\n", rule);
    std::abort();
}

// Run before each instruction: FERITE_TRACE=1 lists it on standard error, and the frame's stack
// and the words of a fused instruction are checked against what the compiler and fuser made.
__attribute__((noinline)) static void checkInstruction(const Proto *p, const uint32_t *at,
                                                       const FeriteVariable *base, const FeriteVariable *sp) {
    static const bool trace = [] {
        const char *v = std::getenv("FERITE_TRACE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    size_t pos = at - p->code.data();
    if (trace) {
        std::fprintf(stderr, "%-24s %3td ", p->name.c_str(), sp - (base + p->nslots));
        disassembleInstruction(*p, pos, stderr);
    }
    ptrdiff_t depth = sp - (base + p->nslots);
    FERITE_CHECK(depth >= 0 && depth <= (ptrdiff_t)p->maxStack,
                 "the stack stays within the function's computed depth");
    FERITE_CHECK(fusedWordsInPlace(*p, pos),
                 "a fused instruction's following words are those it was fused from");
}
#endif

// The run loop's vocabulary. They name runLoop's own registers (fr, pc, code, base, sp, proto, w)
// and labels, so they are used only inside it, and are undefined after it.
#define LOAD_FROM(frame)           \
    do {                           \
        fr = (frame);              \
        proto = fr->proto;         \
        code = proto->code.data(); \
        pc = fr->pc;               \
        base = fr->base;           \
        sp = s->sp;                \
    } while (0)
#define LOAD() LOAD_FROM(&s->frames.back())
#define SAVE()       \
    do {             \
        fr->pc = pc; \
        s->sp = sp;  \
    } while (0)
// NEXT goes on to the next instruction; a fused instruction composed of its parts redefines it
// to go on to its next part (gen_instructions.py).
#ifdef FERITE_DEBUG
#define DISPATCH()                             \
    do {                                       \
        checkInstruction(proto, pc, base, sp); \
        w = *pc++;                             \
        goto *labels[w & 0xff];                \
    } while (0)
#else
#define DISPATCH()              \
    do {                        \
        w = *pc++;              \
        goto *labels[w & 0xff]; \
    } while (0)
#endif
#define NEXT() DISPATCH()
#define A (w >> 8)
#define FAIL()     \
    do {           \
        SAVE();    \
        goto fail; \
    } while (0)
// Backward jumps are where unreachable objects get their destructors, cycles are looked for and
// the host's limits are checked.
// A loop's closing JUMP_TRUE stops there whether or not it jumps, so a loop's last round is
// followed by one too.
#define SAFE_POINT_BEFORE(target)                                     \
    do {                                                              \
        if (s->gc.safePointDue && (target) < (uint32_t)(pc - code)) { \
            SAVE();                                                   \
            if (!safePoint(s)) goto fail;                             \
        }                                                             \
    } while (0)
// A fast path entering a script function: the call's second word is skipped, and an object
// being constructed is dropped again when the call cannot start. Any other self is held by the
// caller for the whole call: the receiver in the call's stack region, its block, a namespace.
#define ENTER_SCRIPT(fn, args, argc, self, ret, constructing) \
    do {                                                      \
        pc++;                                                 \
        ENTER_FRAME(fn, args, argc, self, ret, constructing); \
    } while (0)
// The same for an instruction of one word, pc already past it.
#define ENTER_FRAME(fn, args, argc, self, ret, constructing)                                          \
    do {                                                                                              \
        SAVE();                                                                                       \
        Object *building = (constructing);                                                            \
        FeriteVariable *entryArgs = (args);                                                           \
        bool entered =                                                                                \
            enterProto(s, (fn)->proto, fn, entryArgs, argc, self, ret, nullptr, building, !building); \
        if (!entered) {                                                                               \
            if (building) release(makePointer(F_VAR_OBJ, building));                                  \
            LOAD();                                                                                   \
            goto fail_loaded;                                                                         \
        }                                                                                             \
        /* the new frame sits right above this one, and everything about it is known here */          \
        fr++;                                                                                         \
        proto = (fn)->proto;                                                                          \
        code = proto->code.data();                                                                    \
        pc = code;                                                                                    \
        base = entryArgs;                                                                             \
        sp = entryArgs + proto->nslots;                                                               \
        NEXT();                                                                                       \
    } while (0)
// The fused comparisons and arithmetic (see instructions.def): a jump taken on a comparison's result
// without making a boolean, the jump word skipped; a number stored straight into a local that
// holds a plain number, the SET_LOCAL_POP skipped (else it runs as it stands).
#define JUMP_ON_FALSE(result, target)  \
    do {                               \
        uint32_t to = (target);        \
        pc++;                          \
        if (!(result)) pc = code + to; \
        NEXT();                        \
    } while (0)
#define JUMP_ON_TRUE(result, target) \
    do {                             \
        uint32_t to = (target);      \
        pc++;                        \
        SAFE_POINT_BEFORE(to);       \
        if (result) pc = code + to;  \
        NEXT();                      \
    } while (0)
#define STORE_LOCAL(number, slot)                      \
    do {                                               \
        FeriteVariable *target = &base[slot];          \
        if (target->flags == 0 && isNumber(*target)) { \
            storeTypeAndData(*target, number);         \
            pc++;                                      \
            NEXT();                                    \
        }                                              \
        storeNumber(*sp++, number);                    \
        NEXT();                                        \
    } while (0)
// left CMP right when both are numbers; otherwise false, and the general path decides.
#define COMPARE_NUMBERS(left, right, CMP, r)                                                \
    ((left).type == F_VAR_LONG && (right).type == F_VAR_LONG                                \
         ? ((r) = (left).data.lval CMP(right).data.lval, true)                              \
     : isNumber(left) && isNumber(right) ? ((r) = numberOf(left) CMP numberOf(right), true) \
                                         : false)

static bool runLoop(Script *s, size_t entry) {
    static void *labels[] = {
#define OP(name, words, operand, in, out, text) &&L_##name,
#include "opcode_list.h"
#undef OP
    };
    Frame *fr;
    const uint32_t *pc;
    const uint32_t *code;
    // Most instructions read a local through base. Left to the register allocator, a function
    // this large keeps it on the stack, and every local's address waits for that load first.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    register FeriteVariable *base asm("r13");
#else
    FeriteVariable *base;
#endif
    FeriteVariable *sp;
    Proto *proto;
    uint32_t w;
    FeriteVariable returned;                    // what a return instruction hands to its caller
    Op slowOp;                                  // the operator a fast path leaves to the general one
    Frame *const bottom = s->frames.at(entry);  // the frames below belong to whoever called us

    LOAD();
    NEXT();
#include "run_cases.h"

fail:
    LOAD();
fail_loaded:
    if (!unwind(s, entry)) return false;
    LOAD();
    NEXT();

#undef LOAD
#undef LOAD_FROM
#undef SAVE
#undef NEXT
#undef DISPATCH
#undef A
#undef FAIL
#undef JUMP_ON_FALSE
#undef JUMP_ON_TRUE
#undef STORE_LOCAL
#undef COMPARE_NUMBERS
#undef SAFE_POINT_BEFORE
#undef ENTER_SCRIPT
#undef ENTER_FRAME
}

// Last resort when a request is larger than the allocator's reserve (see memory.h), in the middle
// of an instruction or of the unwinding after an error: the stack may be half updated, so the
// values of this run's frames are abandoned (they leak) and only the frames themselves go, each
// named in the error.
static bool abandonRun(Script *s, size_t entry) {
    // an error already travelling up has its message, and the frames it left named
    if (s->pending)
        s->halting = true;
    else
        raiseOutOfMemory(s);
    if (s->frames.size() <= entry) return false;
    for (size_t i = s->frames.size(); i > entry; i--) {
        Frame &fr = s->frames[i - 1];
        addErrorEntry(s, frameLine(fr));
        releaseFrameExtras(s, fr);
    }
    FeriteVariable *ret = s->frames[entry].ret;
    s->frames.resize(entry);
    s->sp = ret;
    return false;
}

// Cuts the run's frames without a word: not even the error's text could be made.
static bool abandonRunSilently(Script *s, size_t entry) {
    s->pending = s->errorState = s->halting = true;
    if (s->frames.size() <= entry) return false;
    FeriteVariable *ret = s->frames[entry].ret;
    s->frames.resize(entry);
    s->sp = ret;
    return false;
}

bool execute(Script *s, size_t entry) {
    MeteredRun metered(s);
    try {
        return runLoop(s, entry);
    } catch (std::bad_alloc &) {}
    releaseLastWordsReserve();
    try {
        return abandonRun(s, entry);
    } catch (std::bad_alloc &) {
        return abandonRunSilently(s, entry);
    }
}

bool runProto(Script *s, Proto *p, FeriteVariable &result) {
    FeriteVariable *ret = s->sp;
    *s->sp++ = makeVoid();
    size_t entry = s->frames.size();
    if (!enterProto(s, p, nullptr, ret + 1, 0, makeVoid(), ret, nullptr, nullptr)) {
        s->sp = ret;
        return false;
    }
    bool ok = execute(s, entry);
    if (ok && s->outOfMemory) {
        // memory ran out after the last point where the code could stop: it stops at its end
        release(*ret);
        s->sp = ret;
        raiseOutOfMemory(s);
        int lastLine = p->lines.empty() ? 0 : p->lines.back();
        addErrorEntry(s, "\tin " + p->file + ":" + std::to_string(lastLine) + " (function: '" + p->name +
                             "' in '" + p->container + "')");
        return false;
    }
    if (ok) {
        result = *ret;
        s->sp = ret;
    }
    return ok;
}

bool callFunction(Script *s, FeriteFunction *f, const FeriteVariable &self, FeriteVariable *args, int argc,
                  FeriteVariable &result) {
    FeriteVariable *ret = s->sp;
    if (ret + argc + 16 > s->stackEnd) {
        raiseOutOfMemory(s);
        return false;
    }
    for (int i = 0; i < argc; i++) *s->sp++ = copyOf(*deref(&args[i]));
    size_t entry = s->frames.size();
    Entered e = invoke(s, f, self, ret, argc, ret, nullptr, nullptr);
    bool ok = e == Entered::Native || (e == Entered::Script && execute(s, entry));
    if (ok) {
        result = *ret;
    } else {
        releaseRange(ret, s->sp);
        result = makeVoid();
    }
    s->sp = ret;
    return ok;
}

void callDestructor(Script *s, FeriteFunction *f, const FeriteVariable &self) {
    bool pending = s->pending, state = s->errorState, halting = s->halting;
    ErrorMark errors = markErrors(s);
    s->pending = false;
    FeriteVariable result = makeVoid();
    callFunction(s, f, self, nullptr, 0, result);
    release(result);
    s->pending = pending;
    s->errorState = state;
    s->halting = halting;
    dropErrorsSince(s, errors);
}

}  // namespace fe
