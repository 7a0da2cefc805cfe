// Objects, classes and namespaces.
#include <algorithm>

#include "bytecode.h"
#include "vm.h"

namespace fe {

// newObject places the first field at o + 1, which is aligned only if the object's size is a
// multiple of the field's alignment.
static_assert(sizeof(Object) % alignof(FeriteVariable) == 0, "fields follow the object directly");

// One allocation holds the object and its fields; freeObject gives it back.
static size_t objectBytes(size_t fieldCount) { return sizeof(Object) + fieldCount * sizeof(FeriteVariable); }

// Takes a block from the pool for this field count or allocates one, then fills the fields from
// the class's initial values. No constructor of the script class is run here.
Object *newObject(Script *script, FeriteClass *klass) {
    size_t count = klass->fields.size();
    void *memory;
    // Pools are kept by field count, not by class: the block size depends on the count alone, so
    // classes with equally many fields can reuse each other's blocks.
    Gc::ObjectPool *pool = count < Gc::kPooledFieldCounts ? &script->gc.objectPools[count] : nullptr;
    if (pool && pool->head) {
        memory = pool->head;
        // The first word of a free block links to the next one. It must be read before the object
        // is constructed over it.
        pool->head = *static_cast<void **>(memory);
        pool->count--;
    } else {
        memory = allocBlock(objectBytes(count));
    }
    auto *o = new (memory) Object;
    o->klass = klass;
    o->fields.items = reinterpret_cast<FeriteVariable *>(o + 1);
    // freeObject works out the block size from this number, so it must not change during the
    // object's life.
    o->fields.allocated = (uint32_t)count;
    for (auto &f : klass->fields) {
        // written in words: the new object's fields are read back at once
        FeriteVariable v;
        // Each object gets an array of its own; sharing the class's initial one would let objects
        // change each other's field.
        if (f.init.type == F_VAR_UARRAY) {
            v = makePointer(F_VAR_UARRAY, newArray(script));
        } else {
            copyWords(v, f.init);
            // The class keeps its initial value and the field now refers to it as well, so it
            // needs a reference of its own.
            retain(v);
        }
        // Only the two final flags pass from the declaration to the field. The shift by 16 moves
        // them to the place of the flags in the head word, which the next line clears first.
        uint64_t flags = (uint64_t)(uint16_t)(f.init.flags & (FE_FLAG_FINAL | FE_FLAG_FINALSET)) << 16;
        storeWords(o->fields.items[o->fields.count++], (headWord(v) & ~kFlagsMask) | flags, payloadWord(v));
    }
    // Done last, when each field holds a value, so that the collector is not given a half-filled
    // object.
    gcTrack(script->gc, o);
    return o;
}

// Expects the references held by the fields to have been dealt with already, as it releases none
// itself. The count and the collector are read first because the destructor ends the object's
// life.
void freeObject(Object *o) {
    size_t count = o->fields.allocated;
    Gc *gc = o->gc;
    o->~Object();
    // An object that was never tracked has no collector and goes straight to freeBlock, as do
    // large objects and those beyond the pool's limit.
    if (gc && count < Gc::kPooledFieldCounts && gc->objectPools[count].count < Gc::kPoolLimit) {
        Gc::ObjectPool &pool = gc->objectPools[count];
        *reinterpret_cast<void **>(o) = pool.head;
        // The block becomes the new head, so the one freed last is the first to be reused.
        pool.head = o;
        pool.count++;
        return;
    }
    freeBlock(o, objectBytes(count));
}

// start picks the class whose index is used, which lets code of a parent class reach its own field
// when a subclass has one of the same name. This works because newClass keeps inherited fields at
// the same positions.
FeriteVariable *objectField(Object *o, const std::string &name, FeriteClass *start) {
    FeriteClass *k = start ? start : o->klass;
    auto it = k->fieldIndex.find(name);
    // The position is checked against the object too: a class can gain fields through addField
    // after the object was made, and the object has no slot for those.
    if (it != k->fieldIndex.end() && it->second < (int)o->fields.size()) return &o->fields[it->second];
    for (auto &e : o->extra)
        if (e.name == name) return e.var;
    return nullptr;
}

// Searches from the class itself up through its parents, so the nearest definition of a name hides
// those above it.
FeriteFunction *findMethod(FeriteClass *klass, const std::string &name) {
    for (FeriteClass *c = klass; c; c = c->parent) {
        auto it = c->methods.find(name);
        if (it != c->methods.end()) return it->second;
    }
    return nullptr;
}

FeriteFunction *findStatic(FeriteClass *klass, const std::string &name) {
    for (FeriteClass *c = klass; c; c = c->parent) {
        auto it = c->statics.find(name);
        if (it != c->statics.end()) return it->second;
    }
    return nullptr;
}

// The variable stays in the class that declared it, so subclasses that do not redeclare the name
// share one value.
StaticVar *findStaticVar(FeriteClass *klass, const std::string &name) {
    for (FeriteClass *c = klass; c; c = c->parent) {
        auto it = c->staticVars.find(name);
        if (it != c->staticVars.end()) return &it->second;
    }
    return nullptr;
}

// A class counts as a subclass of itself, and a null klass gives false.
bool isSubclass(FeriteClass *klass, FeriteClass *ancestor) {
    for (FeriteClass *c = klass; c; c = c->parent)
        if (c == ancestor) return true;
    return false;
}

// Sets the link to the parent but does not enter the name there; lookups find it only after an
// nsAdd on the parent.
FeriteNamespace *newNamespace(Script *script, const std::string &name, FeriteNamespace *parent) {
    auto *ns = new FeriteNamespace;
    ns->name = name;
    ns->parent = parent;
    script->namespaces.push_back(ns);
    return ns;
}

// One name can hold several items, and the newest match wins. With a kind, only that kind is
// found. With 0, anything but a variable is preferred, and a variable is returned only if there is
// nothing else.
FeriteNamespaceBucket *nsFind(FeriteNamespace *ns, const std::string &name, int kind) {
    auto it = ns->items.find(name);
    if (it == ns->items.end()) return nullptr;
    auto &list = it->second;
    for (auto b = list.rbegin(); b != list.rend(); ++b)
        if (kind ? (*b)->type == kind : (*b)->type != FENS_VAR) return b->get();
    if (kind) return nullptr;
    return list.empty() ? nullptr : list.back().get();
}

FeriteNamespaceBucket *nsAdd(Script *script, FeriteNamespace *ns, const std::string &name, int kind,
                             void *data) {
    auto bucket = std::make_unique<FeriteNamespaceBucket>();
    bucket->type = kind;
    bucket->data = data;
    auto &list = ns->items[name];
    // Records the name once, at its first item, so order lists names by first appearance without
    // repeats.
    if (list.empty()) ns->order.push_back(name);
    list.push_back(std::move(bucket));
    script->itemsVersion++;
    // The bucket is allocated on its own, so this pointer stays valid when more items join the
    // list.
    return list.back().get();
}

FeriteClass *newClass(Script *script, FeriteNamespace *ns, const std::string &name, FeriteClass *parent) {
    auto *k = new FeriteClass;
    k->name = name;
    k->ns = ns;
    k->parent = parent;
    // The child starts with a copy of the parent's fields at equal positions and adds its own
    // after them. Fields the parent gains later do not reach the child.
    if (parent) {
        k->fields = parent->fields;
        k->fieldIndex = parent->fieldIndex;
        // The copied declarations refer to the same initial values, so each needs a further
        // reference.
        for (auto &f : k->fields) retain(f.init);
    }
    script->classes.push_back(k);
    return k;
}

void addField(FeriteClass *klass, const FieldDecl &field) {
    // The size before the push is the new field's position. A redeclared name gets a new slot and
    // the index moves to it: with two inherited fields the new one is 2, while the old slot stays
    // in the object.
    klass->fieldIndex[field.name] = (int)klass->fields.size();
    klass->fields.push_back(field);
}

FeriteVariable *newGlobal(Script *script, const FeriteVariable &value) {
    // Allocated singly, so the returned pointer stays valid while the list of variables grows.
    auto *v = new FeriteVariable(value);
    script->variables.push_back(v);
    return v;
}

std::string nsPath(FeriteNamespace *ns) {
    std::string path;
    // Stops at the namespace without a parent, whose name is left out: B inside A gives "A.B", and
    // the root gives an empty path.
    for (; ns && ns->parent; ns = ns->parent) path = path.empty() ? ns->name : ns->name + "." + path;
    return path;
}

std::string classPath(FeriteClass *klass) {
    std::string prefix = nsPath(klass->ns);
    return prefix.empty() ? klass->name : prefix + "." + klass->name;
}

// Refuses an overload with the same signature and the same variadic state. Otherwise f goes in
// right after the head, so pointers to the head stay good: adding f, g, h in turn gives the order
// f, h, g.
bool addOverload(FeriteFunction *&head, FeriteFunction *f) {
    for (FeriteFunction *g = head; g; g = g->next)
        if (g->sig == f->sig && g->variadic == f->variadic) return false;
    if (!head) {
        head = f;
        return true;
    }
    f->next = head->next;
    head->next = f;
    return true;
}

std::string argTypes(const FeriteVariable *args, int argc) {
    std::string out;
    for (int i = 0; i < argc; i++) {
        if (i) out += ',';
        out += typeName(args[i]);
    }
    return out;
}

// Warnings recorded while code runs (compiling eval'd code) carry the position
// of the running code after "Warning: ".
void addWarning(Script *script, const std::string &text) {
    const std::string prefix = "Warning: ";
    // Recorded unchanged if no code runs, if the prefix is missing, or if the text already has a
    // position of this form. The prefix test comes before the last one, which may then start
    // reading at the prefix's end.
    if (script->frames.empty() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(prefix.size(), 9, "[(null):0") == 0) {
        script->warnings.push_back(text);
        return;
    }
    Problem place = runningPlace(script, "");
    std::string where = "[" + place.file + ":" + std::to_string(place.line) + "] ";
    script->warnings.push_back(prefix + where + text.substr(prefix.size()));
}

void noteMessage(Script *script, int kind, const Problem &problem) {
    // The view points into the strings of the same Message, so these are filled first. The heap
    // allocation keeps them in place when the list of messages grows.
    auto message = std::make_unique<Message>();
    message->file = problem.file;
    message->text = problem.text;
    message->hint = problem.hint;
    message->view.kind = kind;
    message->view.at_run_time = script->executing;
    message->view.file = message->file.c_str();
    message->view.line = problem.line;
    message->view.message = message->text.c_str();
    message->view.hint = message->hint.c_str();
    script->messages.push_back(std::move(message));
}

void noteWarning(Script *script, const Problem &problem) {
    noteMessage(script, FERITE_MESSAGE_WARNING, problem);
}

void noteError(Script *script, const Problem &problem) { noteMessage(script, FERITE_MESSAGE_ERROR, problem); }

Problem runningPlace(Script *script, const std::string &text) {
    if (script->frames.empty() || !script->frames.back().proto) return Problem{"", 0, text};
    Frame &fr = script->frames.back();
    // pc has already moved past the current instruction, so its line is found one entry back; at
    // the very start there is none and the line is 0.
    size_t at = fr.pc - fr.proto->code.data();
    return Problem{fr.proto->file, at > 0 ? fr.proto->lines[at - 1] : 0, text};
}

ErrorMark markErrors(Script *script) { return ErrorMark{script->errors.size(), script->messages.size()}; }

// Takes back the errors added since markErrors. The lists must not have become shorter than the
// mark in between.
void dropErrorsSince(Script *script, ErrorMark mark) {
    script->errors.resize(mark.entries);
    auto &messages = script->messages;
    auto isError = [](const std::unique_ptr<Message> &m) { return m->view.kind == FERITE_MESSAGE_ERROR; };
    // Only errors are removed; warnings noted after the mark stay, in their order.
    messages.erase(std::remove_if(messages.begin() + mark.messages, messages.end(), isError), messages.end());
}

void addErrorEntry(Script *script, const std::string &message) {
    std::string entry = "Error: " + message;
    // Each entry ends with a newline, added only if the message did not bring one.
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    script->errors.push_back(entry);
}

std::string hintEntry(const std::string &hint) { return "   hint: " + hint; }

void addErrorHint(Script *script, const std::string &hint) { addErrorEntry(script, hintEntry(hint)); }

// Gives back the blocks waiting in the pools. Their objects were destroyed in freeObject, so only
// memory is left to release.
Gc::~Gc() {
    for (size_t count = 0; count < kPooledFieldCounts; count++) {
        ObjectPool &pool = objectPools[count];
        while (pool.head) {
            // The link lies inside the block, so it must be read before the block is freed.
            void *next = *static_cast<void **>(pool.head);
            freeBlock(pool.head, objectBytes(count));
            pool.head = next;
        }
    }
}

}  // namespace fe
