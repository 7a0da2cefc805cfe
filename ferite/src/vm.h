// Operations shared by the compiler, the virtual machine, the built-in classes
// and the embedding interface.
#ifndef FERITE_VM_H
#define FERITE_VM_H

#include <string>

#include "script.h"

namespace fe {

// Sizes beyond these end the growing operation with "Out of memory".
const size_t kMaxStringBytes = size_t(1) << 28;
const int32_t kMaxArrayItems = 1 << 24;

// Strings
FeriteString *newString(const char *p, size_t n);
FeriteString *newStringOfLength(size_t n);  // bytes not set but the closing NUL
void freeString(FeriteString *s);
FeriteString *joinStrings(const FeriteString *a, const FeriteString *b);  // null when memory is refused
FeriteVariable makeString(const char *p, size_t n);
FeriteVariable makeString(const std::string &s);
inline std::string stdString(const FeriteString *s) { return std::string(s->data, s->length); }
std::string formatReal(double d);
// Appends the text of a value; objects may run their toString(). False when an error was raised.
bool appendText(Script *script, std::string &out, const FeriteVariable &v);
// Text of a value that never runs script code (for error messages and keys).
std::string plainText(const FeriteVariable &v);

// Arrays
Array *newArray(Script *script);
Array *uniqueArray(Script *script, FeriteVariable &slot);  // copy-on-write split
void arrayAppend(Array *a, const FeriteVariable &v, const std::string &key);
int32_t arrayFindKey(Array *a, const std::string &key);
bool arrayHasRoom(Script *script, Array *a);  // raises "Out of memory" when full
void arrayRemove(Array *a, int32_t index);
bool arraysEqual(Array *a, Array *b);
std::string arrayText(Script *script, Array *a, bool &ok);

// Objects, classes, namespaces
Object *newObject(Script *script, FeriteClass *klass);
void freeObject(Object *o);
FeriteVariable *objectField(Object *o, const std::string &name, FeriteClass *start = nullptr);
FeriteFunction *findMethod(FeriteClass *klass, const std::string &name);
FeriteFunction *findStatic(FeriteClass *klass, const std::string &name);
StaticVar *findStaticVar(FeriteClass *klass, const std::string &name);
bool isSubclass(FeriteClass *klass, FeriteClass *ancestor);
FeriteNamespace *newNamespace(Script *script, const std::string &name, FeriteNamespace *parent);
FeriteNamespaceBucket *nsFind(FeriteNamespace *ns, const std::string &name, int kind);
FeriteNamespaceBucket *nsAdd(Script *script, FeriteNamespace *ns, const std::string &name, int kind,
                             void *data);
FeriteClass *newClass(Script *script, FeriteNamespace *ns, const std::string &name, FeriteClass *parent);
void addField(FeriteClass *klass, const FieldDecl &field);
FeriteVariable *newGlobal(Script *script, const FeriteVariable &value);
std::string classPath(FeriteClass *klass);
std::string nsPath(FeriteNamespace *ns);
// Adds an overload; false when one with the same signature exists.
bool addOverload(FeriteFunction *&head, FeriteFunction *f);

// Errors and warnings
void raiseError(Script *script, const std::string &message, int num = 0);
// raiseError for a message the caller noted itself (noteError), with a place of its own.
void raiseNotedError(Script *script, const std::string &message, int num = 0);
// Ends the run with "Out of memory"; no monitor block catches it.
void raiseOutOfMemory(Script *script);
// After the host's limits or the collector's stress mode changed: safe points and calls check
// them from then on.
void watchLimits(Script *script);
void addWarning(Script *script, const std::string &text);
void addErrorEntry(Script *script, const std::string &message);
// The log's line after an error's message that names its likely cause, without "Error: ":
// "   hint: TEXT".
std::string hintEntry(const std::string &hint);
void addErrorHint(Script *script, const std::string &hint);
// The log's entries as data (ferite_message): one per error or warning, however many lines
// its log entry takes.
void noteWarning(Script *script, const Problem &problem);
void noteError(Script *script, const Problem &problem);
// The place of the code running now, or none outside a run.
Problem runningPlace(Script *script, const std::string &text);
// Errors raised after a mark are dropped again, from the log and the messages alike, when what
// raised them is to leave no trace (a destructor's failure, a handled error).
struct ErrorMark {
    size_t entries, messages;
};
ErrorMark markErrors(Script *script);
void dropErrorsSince(Script *script, ErrorMark mark);
std::string argTypes(const FeriteVariable *args, int argc);
// Every call picks its overload: defined here so that the VM inlines them.
// The value types each signature letter accepts, one bit per type code.
struct SignatureMasks {
    uint16_t accepts[128];
    constexpr SignatureMasks() : accepts() {
        for (auto &m : accepts) m = 0xffff;
        accepts[(unsigned char)'n'] = (1u << F_VAR_LONG) | (1u << F_VAR_DOUBLE) | (1u << F_VAR_BOOL);
        accepts[(unsigned char)'s'] = 1u << F_VAR_STR;
        accepts[(unsigned char)'o'] = 1u << F_VAR_OBJ;
        accepts[(unsigned char)'a'] = 1u << F_VAR_UARRAY;
        accepts[(unsigned char)'b'] = 1u << F_VAR_BOOL;
    }
};
inline constexpr SignatureMasks kSignatureMasks{};

inline bool acceptsOne(char letter, const FeriteVariable &v) {
    short t = v.type >= T_REF ? deref(const_cast<FeriteVariable *>(&v))->type : v.type;
    return (kSignatureMasks.accepts[letter & 0x7f] >> t) & 1u;
}

__attribute__((always_inline)) inline bool accepts(const FeriteFunction *f, const FeriteVariable *args,
                                                   int argc) {
    const char *sig = f->sig.data();
    int fixed = (int)f->sig.size();
    if (argc != fixed && (argc < fixed || !f->variadic)) return false;
    for (int i = 0; i < fixed; i++)
        if (!acceptsOne(sig[i], args[i])) return false;
    return true;
}

inline FeriteFunction *pickOverload(FeriteFunction *head, const FeriteVariable *args, int argc) {
    for (FeriteFunction *f = head; f; f = f->next)
        if (accepts(f, args, argc)) return f;
    return nullptr;
}

// Calls from native code into script code; the result is retained for the caller.
bool callFunction(Script *script, FeriteFunction *f, const FeriteVariable &self, FeriteVariable *args,
                  int argc, FeriteVariable &result);
// Runs a destructor; an error raised inside ends it and goes no further.
void callDestructor(Script *script, FeriteFunction *f, const FeriteVariable &self);
// Runs compiled top-level code (main script, used file, eval) to its end.
bool runProto(Script *script, Proto *p, FeriteVariable &result);
void gcFreeAll(Gc &gc);

}  // namespace fe

#endif
