// Reference counting with a synchronous cycle collector (trial deletion).
// Objects whose count drops to zero wait in `dying` until the next safe point
// so their destructors never run in the middle of another operation. Every
// walk over the object graph uses an explicit work list, never C recursion.
#include <algorithm>
#include <chrono>
#include <new>

#include "script.h"
#include "vm.h"

namespace fe {

GcHeader *gcNode(const FeriteVariable &v) {
    switch (v.type) {
    case F_VAR_OBJ: return asObject(v.data.oval);
    case F_VAR_UARRAY:
    case T_ELEMREF: return asArray(v.data.aval);
    case T_FIELDREF: return asObject(v.data.oval);
    case T_BOX: return (Box *)v.data.pval;
    default: return nullptr;
    }
}

template <typename Fn> static void forEachChild(GcHeader *n, Fn fn) {
    auto visit = [&](const FeriteVariable &v) {
        if (v.type == F_VAR_OBJ || v.type == F_VAR_UARRAY || v.type >= T_BOX)
            if (v.data.pval) fn(gcNode(v));
    };
    switch (n->kind) {
    case GcKind::Object: {
        auto *o = static_cast<Object *>(n);
        for (auto &f : o->fields) visit(f);
        for (auto &e : o->extra) visit(*e.var);
        break;
    }
    case GcKind::Array:
        for (auto &v : static_cast<Array *>(n)->items) visit(v);
        break;
    case GcKind::Box: visit(static_cast<Box *>(n)->value); break;
    }
}

// Drops every reference a record holds, leaving it empty.
static void clearChildren(GcHeader *n) {
    switch (n->kind) {
    case GcKind::Object: {
        auto *o = static_cast<Object *>(n);
        // the object looks empty before anything it held goes: releases may reach it again
        FieldArray fields = o->fields;
        o->fields.count = 0;
        std::vector<ExtraField> extra;
        extra.swap(o->extra);
        for (auto &f : fields) {
            FeriteVariable held = f;
            f = makeVoid();
            release(held);
        }
        for (auto &e : extra) {
            release(*e.var);
            delete e.var;
        }
        break;
    }
    case GcKind::Array: {
        auto *a = static_cast<Array *>(n);
        ValueStore items;
        items.swap(a->items);
        a->keys.clear();
        a->keytable.index.clear();
        a->size = 0;
        for (auto &v : items) release(v);
        break;
    }
    case GcKind::Box: {
        FeriteVariable v = static_cast<Box *>(n)->value;
        static_cast<Box *>(n)->value = makeVoid();
        release(v);
        break;
    }
    }
}

static void unlinkObject(Gc &gc, Object *o) {
    if (o->prevAll)
        o->prevAll->nextAll = o->nextAll;
    else
        gc.first = o->nextAll;
    if (o->nextAll)
        o->nextAll->prevAll = o->prevAll;
    else
        gc.last = o->prevAll;
}

static void freeNode(GcHeader *n) {
    switch (n->kind) {
    case GcKind::Object: {
        auto *o = static_cast<Object *>(n);
        unlinkObject(*o->gc, o);
        freeObject(o);
        break;
    }
    case GcKind::Array: delete static_cast<Array *>(n); break;
    case GcKind::Box: delete static_cast<Box *>(n); break;
    }
}

static void drain(Gc &gc) {
    if (gc.draining) return;
    gc.draining = true;
    try {
        while (!gc.freeWork.empty()) {
            GcHeader *n = gc.freeWork.back();
            gc.freeWork.pop_back();
            clearChildren(n);
            n->color = GcColor::Black;
            if (!n->buffered && !(gc.tearingDown && n->kind == GcKind::Object)) freeNode(n);
        }
    } catch (const std::bad_alloc &) {
        // the record being freed stays (its rest is never reached again); later frees go on
        gc.draining = false;
        throw;
    }
    gc.draining = false;
}

FeriteVariable *referencedSlot(FeriteVariable *ref) {
    static thread_local FeriteVariable scratch;
    if (ref->type == T_FIELDREF) {
        Object *o = asObject(ref->data.oval);
        if (ref->index >= 0 && (size_t)ref->index < o->fields.size()) return &o->fields[ref->index];
    } else {
        Array *a = asArray(ref->data.aval);
        if (ref->index >= 0 && (size_t)ref->index < a->items.size()) return &a->items[ref->index];
    }
    scratch = makeVoid();
    return &scratch;
}

FeriteFunction *findDestructor(FeriteClass *klass) {
    for (FeriteClass *c = klass; c; c = c->parent) {
        auto it = c->methods.find("destructor");
        if (it != c->methods.end()) return it->second;
    }
    return nullptr;
}

static FeriteFunction *destructorOf(Object *o) {
    FeriteClass *k = o->klass;
    uint64_t version = o->gc->script->itemsVersion;
    if (k->destructorVersion != version) {
        k->destructor = findDestructor(k);
        k->destructorVersion = version;
    }
    return k->destructor;
}

static bool wantsDestructor(Object *o) {
    if (o->destructed) return false;
    FeriteFunction *d = destructorOf(o);
    if (!d) return false;
    return d->native || !o->gc->script->scriptDestructorsOff;
}

static void reachedZero(GcHeader *n) {
    Gc &gc = *n->gc;
    if (n->kind == GcKind::Object) {
        auto *o = static_cast<Object *>(n);
        if (gc.tearingDown) return;  // teardown frees every object itself
        if (wantsDestructor(o)) {
            o->color = GcColor::Dying;
            gc.dying.push_back(o);
            gc.safePointDue = true;
            return;
        }
    }
    gc.freeWork.push_back(n);
    drain(gc);
}

static void possibleRoot(GcHeader *n) {
    if (n->color == GcColor::Dying) return;
    n->color = GcColor::Purple;
    if (!n->buffered) {
        Gc &gc = *n->gc;
        try {
            gc.roots.push_back(n);
        } catch (const std::bad_alloc &) {
            // no room to remember the candidate: a cycle of arrays it closes stays until the
            // program ends (objects are freed with the script), and the script stops as for any
            // memory running out
            n->color = GcColor::Black;
            markOutOfMemory(gc.script);
            return;
        }
        n->buffered = true;
        if (gc.roots.size() >= gc.rootLimit) gc.safePointDue = true;
    }
}

void retainSlow(const FeriteVariable &v) {
    switch (v.type) {
    case F_VAR_STR: v.data.sval->refcount++; break;
    case F_VAR_OBJ:
    case F_VAR_UARRAY:
    case T_BOX:
    case T_ELEMREF:
    case T_FIELDREF:
        if (v.data.pval) gcNode(v)->rc++;
        break;
    default: break;
    }
}

void releaseSlow(const FeriteVariable &v) {
    if (v.type == F_VAR_STR) {
        FERITE_CHECK(v.data.sval->refcount > 0, "a string's reference count stays above zero");
        if (--v.data.sval->refcount == 0) freeString(v.data.sval);
        return;
    }
    if (!v.data.pval) return;
    if (v.type == T_ELEMREF) asArray(v.data.aval)->elemRefs--;
    GcHeader *n = gcNode(v);
    FERITE_CHECK(n->rc > 0, "a reference count stays above zero");
    if (--n->rc == 0)
        reachedZero(n);
    else
        possibleRoot(n);
}

void gcTrack(Gc &gc, GcHeader *node) {
    node->gc = &gc;
#ifdef FERITE_TEST_HOOKS
    // the new record is not a candidate yet, and holds nothing the collection could free
    if (gc.collectAtAllocations) gcCollectCycles(gc, false);
#endif
    if (node->kind != GcKind::Object) return;
    auto *o = static_cast<Object *>(node);
    o->serial = ++gc.serial;
    o->prevAll = gc.last;
    if (gc.last)
        gc.last->nextAll = o;
    else
        gc.first = o;
    gc.last = o;
}

// Runs the destructor of an object that nothing else may touch meanwhile.
static void runDestructor(Object *o) {
    o->destructed = true;
    FeriteFunction *d = destructorOf(o);
    if (!d) return;
    Script *script = o->gc->script;
    if (!d->native && script->scriptDestructorsOff) return;
    callDestructor(script, d, makePointer(F_VAR_OBJ, static_cast<FeriteObject *>(o)));
}

// Destructors run in the order the objects died; objects dying meanwhile
// form the next batch.
static void finishDying(Gc &gc) {
    std::vector<Object *> batch;
    while (!gc.dying.empty()) {
        batch.clear();
        batch.swap(gc.dying);
        for (Object *o : batch) {
            o->rc = 1;
            o->color = GcColor::Black;
            runDestructor(o);
            if (--o->rc == 0) {
                gc.freeWork.push_back(o);
                drain(gc);
            }
        }
    }
}

static void markGray(std::vector<GcHeader *> &work, GcHeader *s) {
    if (s->color == GcColor::Gray) return;
    s->color = GcColor::Gray;
    work.push_back(s);
    while (!work.empty()) {
        GcHeader *n = work.back();
        work.pop_back();
        forEachChild(n, [&](GcHeader *c) {
            c->rc--;
            if (c->color != GcColor::Gray) {
                c->color = GcColor::Gray;
                work.push_back(c);
            }
        });
    }
}

static void scanBlack(std::vector<GcHeader *> &work, GcHeader *s) {
    s->color = GcColor::Black;
    work.push_back(s);
    while (!work.empty()) {
        GcHeader *n = work.back();
        work.pop_back();
        forEachChild(n, [&](GcHeader *c) {
            c->rc++;
            if (c->color != GcColor::Black) {
                c->color = GcColor::Black;
                work.push_back(c);
            }
        });
    }
}

static void scan(std::vector<GcHeader *> &work, GcHeader *s) {
    std::vector<GcHeader *> pending{s};
    while (!pending.empty()) {
        GcHeader *n = pending.back();
        pending.pop_back();
        if (n->color != GcColor::Gray) continue;
        if (n->rc > 0) {
            scanBlack(work, n);
            continue;
        }
        n->color = GcColor::White;
        forEachChild(n, [&](GcHeader *c) { pending.push_back(c); });
    }
}

static void collectWhite(GcHeader *s, std::vector<GcHeader *> &garbage) {
    std::vector<GcHeader *> pending{s};
    while (!pending.empty()) {
        GcHeader *n = pending.back();
        pending.pop_back();
        if (n->color != GcColor::White || n->buffered) continue;
        n->color = GcColor::Black;
        garbage.push_back(n);
        forEachChild(n, [&](GcHeader *c) { pending.push_back(c); });
    }
}

// Garbage found by trial deletion: restore real counts, keep each record alive
// while destructors run, then break the cycles and let the counts finish the job.
static void destroyGarbage(std::vector<GcHeader *> &garbage) {
    for (GcHeader *n : garbage) forEachChild(n, [](GcHeader *c) { c->rc++; });
    for (GcHeader *n : garbage) n->rc++;
    std::vector<Object *> objects;
    for (GcHeader *n : garbage)
        if (n->kind == GcKind::Object) objects.push_back(static_cast<Object *>(n));
    std::sort(objects.begin(), objects.end(), [](Object *a, Object *b) { return a->serial < b->serial; });
    for (Object *o : objects)
        if (!o->destructed) runDestructor(o);
    for (GcHeader *n : garbage) clearChildren(n);
    for (GcHeader *n : garbage)
        if (--n->rc == 0 && !n->buffered) freeNode(n);
}

// Breaking cycles buffers the records it releases; those whose count reached
// zero are freed now so they do not inflate the next collection's threshold.
static void dropFreedRoots(Gc &gc) {
    size_t kept = 0;
    for (GcHeader *n : gc.roots) {
        bool unreferenced = n->rc == 0 && (n->color == GcColor::Black || n->color == GcColor::Purple);
        if (!unreferenced) {
            gc.roots[kept++] = n;
            continue;
        }
        n->buffered = false;
        freeNode(n);
    }
    gc.roots.resize(kept);
}

// Garbage that cannot go without running code is made a candidate again, its counts restored.
static void keepGarbage(Gc &gc, std::vector<GcHeader *> &garbage) {
    for (GcHeader *n : garbage) forEachChild(n, [](GcHeader *c) { c->rc++; });
    for (GcHeader *n : garbage) {
        n->color = GcColor::Purple;
        n->buffered = true;
        gc.roots.push_back(n);
    }
}

#ifdef FERITE_DEBUG
// Between collections gray and white are gone: a record is black, a buffered candidate purple,
// or dying; and every record among the possible roots knows it is buffered.
static void checkColours(Gc &gc) {
    for (Object *o = gc.first; o; o = o->nextAll)
        FERITE_CHECK(o->color == GcColor::Black || o->color == GcColor::Purple || o->color == GcColor::Dying,
                     "no object is left gray or white after a collection");
    for (GcHeader *n : gc.roots) {
        FERITE_CHECK(n->buffered, "every possible root is marked buffered");
        FERITE_CHECK(n->color != GcColor::Gray && n->color != GcColor::White,
                     "no possible root is left gray or white after a collection");
    }
}
#endif

static void collectCycles(Gc &gc, bool destructorsAllowed);

void gcCollectCycles(Gc &gc, bool destructorsAllowed) {
    if (gc.collecting || gc.tearingDown) return;
    try {
        collectCycles(gc, destructorsAllowed);
    } catch (const std::bad_alloc &) {
        // Memory ran out in the middle of a trial deletion: counts are lowered and records
        // gray. No collection starts again (collecting stays set), and the script's teardown
        // leaves its values alone: the run stops, and the program ends with them still held.
        gc.interrupted = true;
        throw;
    }
}

static void collectCycles(Gc &gc, bool destructorsAllowed) {
    gc.collecting = true;
    std::vector<GcHeader *> roots;
    roots.swap(gc.roots);
    std::vector<GcHeader *> work, live;
    for (GcHeader *s : roots) {
        if (s->color == GcColor::Purple && s->rc > 0) {
            markGray(work, s);
            live.push_back(s);
            continue;
        }
        s->buffered = false;
        // an unreferenced record left here once its children were released
        // (gray ones only lost counts to the trial deletion under way)
        if (s->rc == 0 && (s->color == GcColor::Black || s->color == GcColor::Purple)) freeNode(s);
    }
    for (GcHeader *s : live) scan(work, s);
    std::vector<GcHeader *> garbage;
    for (GcHeader *s : live) {
        s->buffered = false;
        collectWhite(s, garbage);
    }
    bool destructorsWait =
        !destructorsAllowed && std::any_of(garbage.begin(), garbage.end(), [](GcHeader *n) {
            return n->kind == GcKind::Object && wantsDestructor(static_cast<Object *>(n));
        });
    if (destructorsWait)
        keepGarbage(gc, garbage);
    else
        destroyGarbage(garbage);
    dropFreedRoots(gc);
    gc.rootLimit = std::max<size_t>(20000, gc.roots.size() * 2);
    gc.collecting = false;
#ifdef FERITE_DEBUG
    checkColours(gc);
#endif
}

void gcSafePoint(Gc &gc) {
    if (gc.tearingDown) return;
    finishDying(gc);
    bool collect = gc.roots.size() >= gc.rootLimit;
#ifdef FERITE_TEST_HOOKS
    collect = collect || gc.collectAtSafePoints;
#endif
    if (collect) {
        auto start = std::chrono::steady_clock::now();
        gcCollectCycles(gc);
        gc.collectionSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    finishDying(gc);
    gc.safePointDue = gc.keepSafePointsDue || !gc.dying.empty() || gc.roots.size() >= gc.rootLimit;
}

// Creation order among the survivors; objects made by destructors join the end.
static void runAllDestructors(Gc &gc) {
    for (Object *o = gc.first; o; o = o->nextAll) {
        if (o->destructed) continue;
        o->rc++;
        runDestructor(o);
        o->rc--;
    }
}

void gcRunAllDestructors(Gc &gc) {
    gc.dying.clear();
    runAllDestructors(gc);
}

void gcReleaseObjects(Gc &gc) {
    gc.tearingDown = true;
    for (Object *o = gc.first; o; o = o->nextAll) clearChildren(o);
}

// Called last, after namespaces released their variables.
void gcFreeAll(Gc &gc) {
    // An array or box still counted now is held only by a cycle of arrays and boxes (the objects
    // were emptied): emptying the candidates frees the rest of each cycle. Emptying one may make
    // new candidates, which join the end of the list.
    for (size_t i = 0; i < gc.roots.size(); i++)
        if (gc.roots[i]->rc > 0 && gc.roots[i]->kind != GcKind::Object) clearChildren(gc.roots[i]);
    for (GcHeader *n : gc.roots) {
        n->buffered = false;
        if (n->rc <= 0 && n->kind != GcKind::Object) freeNode(n);
    }
    gc.roots.clear();
    while (gc.first) freeNode(gc.first);
}

}  // namespace fe
