// The embedding interface declared in ferite.h.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "builtins.h"
#include "loader.h"
#include "profiler.h"
#include "vm.h"

using namespace fe;

namespace {

// 1 << 17 is 131072 value slots per script. newScript allocates them all at once, and the raw
// stack pointers rely on that size never changing.
const size_t kStackSlots = 1 << 17;
bool g_running = false;
std::vector<std::string> g_argv;

// main stays null until finishCompile has a start routine to put there, and ferite_script_execute
// takes a null main as nothing to run.
struct ScriptWithMain : Script {
    Proto *main = nullptr;
};

// The downcast holds because newScript makes every script that the two compile functions hand out.
// A script created as a plain Script must never reach it.
ScriptWithMain *M(FeriteScript *s) { return static_cast<ScriptWithMain *>(s); }

ScriptWithMain *newScript(const std::string &file) {
    auto *s = new ScriptWithMain;
    s->file = file;
    s->gc.script = s;
    s->stack.resize(kStackSlots);
    // stackEnd and sp point straight into the vector's storage, so resizing the stack after this
    // point would leave both dangling.
    s->stackEnd = s->stack.data() + s->stack.size();
    s->sp = s->stack.data();
    s->mainns = newNamespace(s, "", nullptr);
    installBuiltins(s, g_argv);
#ifdef FERITE_TEST_HOOKS
    if (const char *stress = std::getenv("FERITE_GC_STRESS")) {
        std::string mode = stress;
        // "allocations" turns on both switches, while "safepoints" turns on only this one. Other
        // values leave both off.
        s->gc.collectAtSafePoints = mode == "safepoints" || mode == "allocations";
        s->gc.collectAtAllocations = mode == "allocations";
        watchLimits(s);
    }
#endif
    return s;
}

void logCompileErrors(Script *s, const CompileResult &r) {
    for (auto &m : r.errors) addErrorEntry(s, m);
    if (r.fatalLine) addErrorEntry(s, "Fatal error compiling script \"" + s->file + "\"");
    // code run while compiling that raised an error noted it then
    if (!r.problem.text.empty()) noteError(s, r.problem);
    // Since this flag is also what ferite_has_runtime_error reads, a script that failed to compile
    // answers yes there too.
    s->errorState = true;
}

// The main script's code, or its errors logged.
FeriteScript *finishCompile(ScriptWithMain *s, const CompileResult &r) {
    // A file that could not be opened gets one plain message instead of the compiler's list. The
    // script is still returned, with main left null, so the host can read the errors and must
    // still delete it.
    if (r.failure == LoadFailure::Missing || r.failure == LoadFailure::Directory) {
        std::string text = "Can't open script " + s->file;
        addErrorEntry(s, text);
        noteError(s, Problem{s->file, 0, text});
        s->errorState = true;
        return s;
    }
    if (!r.start) {
        logCompileErrors(s, r);
        return s;
    }
    s->main = r.start;
    return s;
}

// The host's own mistakes, reported while it builds the script: no file or line to name.
void logHostError(Script *s, const std::string &text) {
    addErrorEntry(s, text);
    noteError(s, runningPlace(s, text));
}

// The copy takes no extra count on a string, array or object: the caller's reference moves into
// the new record. Flags and index are reset because the record is not an element of any container.
FeriteVariable *heapVariable(const FeriteVariable &value) {
    auto *v = new FeriteVariable(value);
    v->flags = 0;
    v->index = -1;
    return v;
}

// Takes over a variable handed in by the host: its value moves, the record goes.
FeriteVariable takeValue(FeriteVariable *var) {
    // The fields are copied out without releasing them, so the reference the host held now belongs
    // to the caller, who must store it or release it. The host's pointer is dead after this.
    FeriteVariable v = *var;
    v.flags = 0;
    delete var;
    return v;
}

// Static destructors run after the objects' ones, in class declaration order.
void runStaticDestructors(Script *s) {
    // Set after a failed run, so a script that ended in an error gets no static destructors at
    // deletion.
    if (s->scriptDestructorsOff) return;
    // Indexing and rereading the size keeps the loop valid if a destructor's code adds a class,
    // which could move the vector's storage. Such a class is then visited as well.
    for (size_t i = 0; i < s->classes.size(); i++) {
        FeriteClass *k = s->classes[i];
        auto it = k->statics.find("destructor");
        // Statics may hold overloads under one name, so only a destructor found with an empty
        // signature is called, as there are no arguments to give it.
        if (it != k->statics.end() && it->second->sig.empty())
            callDestructor(s, it->second, makePointer(F_VAR_CLASS, k));
    }
}

void releaseScript(ScriptWithMain *s) {
    s->deleting = true;
    // after a collection cut short, freeing by the counts could free what is still held: the
    // values stay until the program ends
    if (s->gc.interrupted) return;
    // Destructors come first because they run script code, which may still use any object,
    // variable, class or function of the script. Only when both kinds have run does the freeing
    // begin.
    gcRunAllDestructors(s->gc);
    runStaticDestructors(s);
    gcReleaseObjects(s->gc);
    // Namespace buckets only point at these variables. The script's list owns them, so each is
    // released and deleted once here, and the namespaces are deleted further down without touching
    // their contents.
    for (FeriteVariable *v : s->variables) {
        release(*v);
        delete v;
    }
    for (FeriteClass *k : s->classes) {
        // Field initial values can hold counted strings or arrays, so they are released before the
        // class record that contains them goes.
        for (auto &f : k->fields) release(f.init);
        delete k;
    }
    for (FeriteFunction *f : s->functions) delete f;
    for (FeriteNamespace *ns : s->namespaces) delete ns;
    s->protos.clear();
    s->passingCode.clear();
    // The collector is a member of the script, so whatever it still holds has to be freed before
    // the script itself is deleted.
    gcFreeAll(s->gc);
    delete s;
}

}  // namespace

// ---- memory is in memory.cpp; lifecycle ---------------------------------------

// The host making or dropping a script's values outside its runs: their blocks count for that
// script, as they would inside a native function it called.
class HostWork {
  public:
    // With a null script the charge stays empty and nothing is redirected. Otherwise it lasts
    // until the HostWork object leaves its scope, so it has to be declared before the values are
    // made or released.
    explicit HostWork(FeriteScript *script) {
        if (script) charge_.emplace(S(script));
    }

  private:
    std::optional<ChargedTo> charge_;
};

int ferite_init(int, char **) {
    // A repeated call returns early and keeps the argument list. The first call clears it, so
    // arguments set before ferite_init are lost.
    if (g_running) return 1;
    g_running = true;
    g_argv.clear();
    return 1;
}

int ferite_deinit(void) {
    g_running = false;
    g_argv.clear();
    return 1;
}

void ferite_set_script_argv(int argc, char **argv) {
    // The list is passed to installBuiltins when a script is created, so it should be set before
    // compiling. A null argv just empties it, and a null entry becomes an empty string so that
    // later positions do not shift.
    g_argv.clear();
    if (!argv) return;
    for (int i = 0; i < argc; i++) g_argv.push_back(argv[i] ? argv[i] : "");
}

FeriteScript *ferite_script_compile(const char *filename) {
    std::string file = filename ? filename : "";
    ScriptWithMain *s = newScript(file);
    // The result is never null, even when loading fails. Success has to be judged by the error
    // calls, or by ferite_script_execute returning 0.
    return finishCompile(s, loadFile(s, file, "!__start__"));
}

FeriteScript *ferite_script_compile_text(const char *filename, const char *text) {
    std::string file = filename ? filename : "";
    ScriptWithMain *s = newScript(file);
    return finishCompile(s, compileFileText(s, file, text ? text : "", "!__start__"));
}

int ferite_script_execute(FeriteScript *script) {
    ScriptWithMain *s = M(script);
    if (!s || !s->main) return 0;
    // Clears what an earlier run left behind, so a script can be executed again. stopRequested is
    // not among these, so a stop asked for before the run is still set when watchLimits is called.
    s->errorState = false;
    s->pending = false;
    s->halting = false;
    s->outOfMemory = false;
    watchLimits(s);
    FeriteVariable result = makeVoid();
    bool ok = false;
    s->executing = true;
    try {
        // If this throws, ok keeps its initial false, so the code below takes the failure path.
        ok = runProto(s, s->main, result);
    } catch (const std::bad_alloc &) {
        // past execute()'s own unwinding, in the report of its end: the run failed, said or not
        s->errorState = true;
    }
    s->executing = false;
    if (ok) {
        // objects the script dropped at its end wait for ferite_script_delete,
        // which destroys every remaining object in creation order
        release(result);
        return 1;
    }
    s->pending = false;
    // This stays set for the rest of the script's life: a later successful run does not turn the
    // destructors back on.
    s->scriptDestructorsOff = true;
    return 0;
}

void ferite_set_step_budget(FeriteScript *script, uint64_t steps) {
    if (!script) return;
    Script *s = S(script);
    // Zero steps means no budget. Any other value also refills stepsLeft, so calling this again
    // starts the count afresh rather than adding to what is left.
    s->stepBudgeted = steps > 0;
    s->stepBudget = s->stepsLeft = steps;
    watchLimits(s);
}

void ferite_set_memory_budget(FeriteScript *script, size_t bytes) {
    if (!script) return;
    // Zero lifts the limit by setting it to the largest size_t, so comparisons against the budget
    // need no special case.
    S(script)->memoryBudget = bytes > 0 ? bytes : SIZE_MAX;
}

void ferite_stop_script(FeriteScript *script) {
    if (!script) return;
    Script *s = S(script);
    s->stopRequested = true;
    // Setting the flag is not enough by itself: watchLimits is called after every change to a
    // limit or stop request, here as in ferite_set_step_budget.
    watchLimits(s);
}

int ferite_stop_requested(FeriteScript *script) { return script && S(script)->stopRequested; }

int ferite_profile_start(FeriteScript *script) { return script && startProfile(S(script)); }

int ferite_profile_stop(FeriteScript *script) { return script && stopProfile(S(script)); }

int ferite_profile_write(FeriteScript *script, const char *path) {
    if (!script || !path || !*path) {
        // Bad arguments set errno themselves, so a host that reports errno after a 0 result gets a
        // meaningful reason here too.
        errno = EINVAL;
        return 0;
    }
    return writeProfile(S(script), path);
}

const char *ferite_script_source_file(FeriteScript *script, int index) {
    if (!script || index < 0) return nullptr;
    const std::vector<std::string> &files = S(script)->sourceFiles;
    // The pointer borrows the script's own string. It must not be freed, and it ends with the
    // script or when the list of files changes.
    return (size_t)index < files.size() ? files[index].c_str() : nullptr;
}

size_t ferite_script_memory(FeriteScript *script) { return script ? S(script)->heldBytes : 0; }

double ferite_collector_seconds(FeriteScript *script) { return script ? S(script)->gc.collectionSeconds : 0; }

int ferite_script_delete(FeriteScript *script) {
    if (!script) return 0;
    // Has to come before releaseScript, which runs destructors and then deletes the script that
    // the profile belongs to.
    discardProfile(S(script));  // the last destructors are not part of the run
    {
        HostWork work(script);
        try {
            releaseScript(M(script));
        } catch (const std::bad_alloc &) {
            // what the teardown could not free stays until the program ends
        }
    }
    return 1;
}

int ferite_has_compile_error(FeriteScript *script) { return script && !S(script)->errors.empty(); }

int ferite_has_runtime_error(FeriteScript *script) { return script && S(script)->errorState; }

int ferite_message_count(FeriteScript *script) { return script ? (int)S(script)->messages.size() : 0; }

const FeriteMessage *ferite_message(FeriteScript *script, int index) {
    if (!script || index < 0 || index >= ferite_message_count(script)) return nullptr;
    // The view belongs to the message held by the script, so the host reads it in place and must
    // not free it.
    return &S(script)->messages[index]->view;
}

char *ferite_get_error_log(FeriteScript *script) {
    std::string text;
    if (script) {
        // All warnings come before all errors, whatever order they were raised in. The buffer is a
        // fresh ferite_malloc block that the caller owns, and a null script gives an empty text
        // rather than null.
        for (auto &w : S(script)->warnings) text += w;
        for (auto &e : S(script)->errors) text += e;
    }
    char *out = (char *)ferite_malloc(text.size() + 1);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// ---- lookup and registration --------------------------------------------------

FeriteNamespaceBucket *ferite_find_namespace(FeriteScript *, FeriteNamespace *parent, const char *path,
                                             int kind) {
    if (!parent || !path) return nullptr;
    std::string p = path;
    FeriteNamespace *cur = parent;
    size_t start = 0, dot;
    // Every part before the last dot must be a namespace, and only the last part is looked up with
    // the asked kind. For "a.b.c" the loop steps into a, then b, leaving start at 4, and c is
    // searched in b. A path ending in a dot leaves an empty last part and finds nothing.
    while ((dot = p.find('.', start)) != std::string::npos) {
        FeriteNamespaceBucket *b = nsFind(cur, p.substr(start, dot - start), FENS_NS);
        if (!b) return nullptr;
        cur = (FeriteNamespace *)b->data;
        start = dot + 1;
    }
    std::string last = p.substr(start);
    if (last.empty()) return nullptr;
    return nsFind(cur, last, kind);
}

FeriteNamespace *ferite_register_namespace(FeriteScript *script, const char *name, FeriteNamespace *parent) {
    if (!script || !name || !parent) return nullptr;
    FeriteNamespace *ns = newNamespace(S(script), name, parent);
    nsAdd(S(script), parent, name, FENS_NS, ns);
    return ns;
}

static FeriteClass *findClassPath(FeriteScript *script, FeriteNamespace *ns, const char *path) {
    FeriteNamespaceBucket *b = ferite_find_namespace(script, ns, path, FENS_CLS);
    // The class's own namespace wins over the main one, so a nearby parent hides a global one of
    // the same path. script must not be null here, as mainns is read from it.
    if (!b) b = ferite_find_namespace(script, script->mainns, path, FENS_CLS);
    return b ? (FeriteClass *)b->data : nullptr;
}

FeriteClass *ferite_register_inherited_class(FeriteScript *script, FeriteNamespace *ns, const char *name,
                                             const char *parent) {
    if (!script || !ns || !name) return nullptr;
    Script *s = S(script);
    // The lookup is not limited to FENS_CLS, so a function or variable of that name blocks the
    // class as well.
    if (nsFind(ns, name, 0)) {
        logHostError(s, std::string("An item '") + name + "' already exists so the class can't be created.");
        s->errorState = true;
        return nullptr;
    }
    FeriteClass *base = s->objClass;
    if (parent) {
        base = findClassPath(script, ns, parent);
        if (!base) {
            std::string text = std::string("Parent class ") + parent +
                               " does not exist. Not inheriting from it for " + name + ".";
            // An unknown parent is only a warning: the class is still created, on the base class
            // it would have had with no parent named.
            addWarning(s, "Warning: " + text + "\n");
            noteWarning(s, Problem{"", 0, text});
            base = s->objClass;
        }
    }
    FeriteClass *k = newClass(s, ns, name, base);
    nsAdd(s, ns, name, FENS_CLS, k);
    return k;
}

FeriteVariable *ferite_register_ns_variable(FeriteScript *script, FeriteNamespace *ns, const char *name,
                                            FeriteVariable *var) {
    if (!script || !var) return nullptr;
    var->flags &= ~FE_FLAG_DISPOSABLE;
    // From here the script owns the record and frees it in releaseScript, so the host must not
    // destroy it. Without a namespace or name the variable is owned but cannot be found by name.
    S(script)->variables.push_back(var);
    if (!ns || !name) return var;
    nsAdd(S(script), ns, name, FENS_VAR, var);
    return var;
}

FeriteFunction *ferite_create_external_function(FeriteScript *script, const char *name, void *fn,
                                                const char *signature) {
    auto *f = new FeriteFunction;
    f->name = name ? name : "";
    f->native = (FeriteNativeFunction)fn;
    // Dots mark the function variadic and add nothing to sig: "sn.." gives sig "sn" with variadic
    // set. An unknown letter is logged and left out, so "nxs" becomes "ns" and the function is
    // still returned.
    for (const char *p = signature ? signature : ""; *p; p++) {
        if (*p == '.') {
            f->variadic = true;
        } else if (std::strchr("nsoav", *p)) {
            f->sig += *p;
        } else if (script) {
            logHostError(S(script),
                         std::string("Unknown parameter type '") + *p + "' in the signature of " + f->name);
        }
    }
    return f;
}

FeriteFunction *ferite_register_ns_function(FeriteScript *script, FeriteNamespace *ns, FeriteFunction *f) {
    if (!f) return nullptr;
    if (!script || !ns) {
        // Registration takes over f in every case, so a refused function is deleted here and the
        // host must not use it after a null result.
        delete f;
        return nullptr;
    }
    Script *s = S(script);
    f->ns = ns;
    FeriteNamespaceBucket *b = nsFind(ns, f->name, FENS_FNC);
    if (!b) {
        s->functions.push_back(f);
        nsAdd(s, ns, f->name, FENS_FNC, f);
        return f;
    }
    FeriteFunction *head = (FeriteFunction *)b->data;
    // The function returned may be a different record from f, so the host should go on with the
    // returned pointer and not the one it passed in.
    if (FeriteFunction *replaced = replaceModuleFunction(head, f)) return replaced;
    if (!addOverload(head, f)) {
        delete f;
        return nullptr;
    }
    // addOverload can change which function heads the chain, so the head is written back. This
    // path alters an existing bucket without nsAdd, which is why itemsVersion is raised here.
    b->data = head;
    s->functions.push_back(f);
    s->itemsVersion++;
    return f;
}

int ferite_register_class_function(FeriteScript *script, FeriteClass *klass, FeriteFunction *f,
                                   int is_static) {
    if (!f) return 0;
    if (!script || !klass) {
        delete f;
        return 0;
    }
    Script *s = S(script);
    auto &table = is_static ? klass->statics : klass->methods;
    if (!is_static && f->name == "destructor" && table.count("destructor")) {
        logHostError(s, "You can only have one 'instance' destructor in the class " + klass->name);
        delete f;
        return 0;
    }
    // The count check avoids creating an empty table entry that would remain if addOverload
    // refused the function. For a first method head starts as null and addOverload fills it in.
    FeriteFunction *head = table.count(f->name) ? table[f->name] : nullptr;
    f->klass = klass;
    f->isStatic = is_static != 0;
    if (!addOverload(head, f)) {
        delete f;
        return 0;
    }
    table[f->name] = head;
    s->functions.push_back(f);
    s->itemsVersion++;
    return 1;
}

int ferite_get_parameters(FeriteVariable **params, int count, ...) {
    if (!params) return -1;
    if (count == 0) return 1;
    va_list ap;
    va_start(ap, count);
    int i = 0;
    // params ends at a null entry, so fewer values than count may be read. The result is how many
    // were visited, including those skipped or of a type not handled below.
    for (; i < count && params[i]; i++) {
        void *addr = va_arg(ap, void *);
        // The address has already been consumed from the argument list, so passing null skips one
        // parameter and keeps the following ones aligned.
        if (!addr) continue;
        FeriteVariable *v = deref(params[i]);
        switch (v->type) {
        // Every numeric type is written as a double, so the host must pass a double pointer even
        // for an integer or boolean. Strings, objects and arrays are handed out as borrowed
        // pointers, with no count added.
        case F_VAR_LONG: *(double *)addr = v->data.lval; break;
        case F_VAR_DOUBLE: *(double *)addr = v->data.dval; break;
        case F_VAR_BOOL: *(double *)addr = v->data.lval ? 1.0 : 0.0; break;
        case F_VAR_STR: *(FeriteString **)addr = v->data.sval; break;
        case F_VAR_OBJ: *(FeriteObject **)addr = v->data.oval; break;
        case F_VAR_UARRAY: *(FeriteUnifiedArray **)addr = v->data.aval; break;
        default: break;
        }
    }
    va_end(ap);
    return i;
}

int ferite_get_numbers(FeriteVariable **params, int count, double *numbers) {
    if (!params) return -1;
    int i = 0;
    for (; i < count && params[i]; i++) {
        const FeriteVariable *v = deref(params[i]);
        // A value that is not a number leaves its slot in numbers untouched but still counts in
        // the result, so the caller should fill the array with defaults first.
        if (v->type == F_VAR_DOUBLE)
            numbers[i] = v->data.dval;
        else if (v->type == F_VAR_LONG || v->type == F_VAR_BOOL)
            numbers[i] = v->type == F_VAR_BOOL ? (v->data.lval ? 1.0 : 0.0) : v->data.lval;
    }
    return i;
}

// ---- values -----------------------------------------------------------------

const size_t kSpareVariables = 64;

Script::~Script() {
    // Records in this pool had their values released by ferite_variable_destroy, so deleting the
    // bare record is enough.
    for (FeriteVariable *v : spareVariables) delete v;
}

// A variable for native code, from the script's spare records when it has one.
static FeriteVariable *apiVariable(FeriteScript *script, const FeriteVariable &value) {
    if (!script || S(script)->spareVariables.empty()) return heapVariable(value);
    // The record most recently destroyed is reused first, so a pointer kept after
    // ferite_variable_destroy may soon show an unrelated value.
    FeriteVariable *v = S(script)->spareVariables.back();
    S(script)->spareVariables.pop_back();
    // no flags, index -1, written in words (see copyWords)
    storeWords(*v, (headWord(value) & kTypeMask) | (0xffffffffull << 32), payloadWord(value));
    return v;
}

FeriteVariable *ferite_create_void_variable(FeriteScript *script, const char *, int) {
    return apiVariable(script, makeVoid());
}

FeriteVariable *ferite_create_boolean_variable(FeriteScript *script, const char *, int32_t value, int) {
    FeriteVariable v{F_VAR_BOOL, 0, 0, {0}};
    v.data.lval = value;
    return apiVariable(script, v);
}

FeriteVariable *ferite_create_number_long_variable(FeriteScript *script, const char *, int32_t value, int) {
    return apiVariable(script, makeLong(value));
}

FeriteVariable *ferite_create_number_double_variable(FeriteScript *script, const char *, double value, int) {
    return apiVariable(script, makeDouble(value));
}

FeriteVariable *ferite_create_string_variable(FeriteScript *script, const char *, FeriteString *str, int) {
    HostWork work(script);
    // The variable gets a string of its own built from the bytes, so str still belongs to the
    // host. The encoding is not part of the bytes and is copied separately.
    FeriteVariable v = str ? makeString(str->data, str->length) : makeString("", 0);
    if (str) v.data.sval->encoding = str->encoding;
    return heapVariable(v);
}

FeriteVariable *ferite_create_string_variable_from_ptr(FeriteScript *script, const char *, const char *p,
                                                       size_t length, int encoding, int) {
    HostWork work(script);
    if (!p) p = "";
    // Zero means "measure it": "abc" with length 0 becomes 3 bytes. Text with zero bytes inside
    // needs its real length, or it is cut at the first one.
    if (length == 0) length = std::strlen(p);
    FeriteVariable v = makeString(p, length);
    v.data.sval->encoding = encoding;
    return heapVariable(v);
}

FeriteVariable *ferite_create_object_variable(FeriteScript *, const char *, int) {
    return heapVariable(makePointer(F_VAR_OBJ, nullptr));
}

FeriteVariable *ferite_create_uarray_variable(FeriteScript *script, const char *, int size, int) {
    if (!script) return nullptr;  // an array belongs to a script's collector
    HostWork work(script);
    Array *a = newArray(S(script));
    // size only reserves room; it adds no items, so indexes below it are still out of bounds until
    // something is added.
    if (size > 0) a->items.reserve(size);
    return heapVariable(makePointer(F_VAR_UARRAY, a));
}

void ferite_variable_destroy(FeriteScript *script, FeriteVariable *var) {
    if (!var) return;
    // Plain numbers and booleans hold nothing to free, so they skip both the release and the
    // charging to the script.
    if (isCounted(var->type)) {
        HostWork work(script);
        release(*var);
    }
    // The record is kept for reuse while fewer than 64 are spare. Without a script, or with the
    // pool full, it is deleted.
    if (script && S(script)->spareVariables.size() < kSpareVariables)
        S(script)->spareVariables.push_back(var);
    else
        delete var;
}

FeriteString *ferite_str_new(FeriteScript *script, const char *p, size_t length, int encoding) {
    HostWork work(script);
    if (p && length == 0) length = std::strlen(p);
    // A null p asks for a blank string of the given length, which is zeroed below. With text
    // given, length 0 means up to its terminator.
    FeriteString *s = p ? newString(p, length) : newStringOfLength(length);
    if (!p) std::memset(s->data, 0, length);
    s->encoding = encoding;
    return s;
}

void ferite_str_destroy(FeriteScript *script, FeriteString *s) {
    HostWork work(script);
    if (s) freeString(s);
}

// ---- objects ------------------------------------------------------------------

FeriteVariable *ferite_build_object(FeriteScript *script, FeriteClass *klass) {
    if (!script || !klass) return nullptr;
    HostWork work(script);
    return heapVariable(makePointer(F_VAR_OBJ, newObject(S(script), klass)));
}

void ferite_object_set_var(FeriteScript *script, FeriteObject *obj, const char *name, FeriteVariable *var) {
    if (!obj || !name || !var) return;
    HostWork work(script);
    Object *o = asObject(obj);
    FeriteVariable *field = objectField(o, name);
    if (!field) {
        var->flags = 0;
        // An unknown name becomes an extra field that keeps the host's own record, whereas an
        // existing field takes the value and deletes the record. Either way the host has given var
        // up.
        o->extra.push_back(ExtraField{name, var});
        return;
    }
    FeriteVariable *target = deref(field);
    FeriteVariable old = *target;
    *target = takeValue(var);
    // Released last, so whatever the release sets off already finds the new value in the field.
    release(old);
}

int ferite_object_has_var(FeriteObject *obj, const char *name) {
    return obj && name && objectField(asObject(obj), name) ? 1 : 0;
}

int ferite_object_is_subclass(FeriteObject *obj, const char *name) {
    if (!obj || !name) return 0;
    // The walk starts at the object's own class, so an object counts as a subclass of its own
    // class. Only the bare name is compared, not the namespace.
    for (FeriteClass *k = asObject(obj)->klass; k; k = k->parent)
        if (k->name == name) return 1;
    return 0;
}

// ---- arrays -------------------------------------------------------------------

void ferite_uarray_add(FeriteScript *script, FeriteUnifiedArray *arr, FeriteVariable *var, const char *key,
                       int pos) {
    if (!arr || !var) return;
    HostWork work(script);
    Array *a = asArray(arr);
    FeriteVariable v = takeValue(var);
    std::string k = key ? key : "";
    // An existing key is overwritten where it stands and pos is ignored. The reference moves from
    // v into the slot, so it is not released on this path. An empty key counts as no key.
    if (!k.empty() && arrayFindKey(a, k) >= 0) {
        FeriteVariable &slot = a->items[arrayFindKey(a, k)];
        release(slot);
        slot = v;
        return;
    }
    arrayAppend(a, v, k);
    // Drops the reference taken over from the host, now that the array has been given the value.
    release(v);
    if (pos != FE_ARRAY_ADD_AT_START || a->size == 1) return;
    // arrayAppend puts the item last, and rotating the reversed range by one brings it to the
    // front: a, b, c, new becomes new, a, b, c. The keys must be turned the same way to stay
    // matched with their items.
    std::rotate(a->items.rbegin(), a->items.rbegin() + 1, a->items.rend());
    if (!a->keys.empty()) std::rotate(a->keys.rbegin(), a->keys.rbegin() + 1, a->keys.rend());
    for (size_t i = 0; i < a->items.size(); i++) a->items[i].index = (int32_t)i;
    // Positions in the key table follow the rotation. With size 4 the new item's 3 becomes (3 + 1)
    // % 4 = 0, and an older 2 becomes 3.
    for (auto &entry : a->keytable.index) entry.second = (entry.second + 1) % a->size;
}

void ferite_uarray_del_index(FeriteScript *script, FeriteUnifiedArray *arr, int index) {
    if (!arr) return;
    HostWork work(script);
    Array *a = asArray(arr);
    if (index < 0 || index >= a->size) {
        // The script error can only be raised when there is a script to carry it. Without one, a
        // bad index is ignored.
        if (script)
            raiseError(S(script), "Index out of bounds " + std::to_string(index) + ", can't delete item");
        return;
    }
    arrayRemove(a, index);
}

FeriteVariable *ferite_uarray_get_index(FeriteScript *, FeriteUnifiedArray *arr, int index) {
    if (!arr) return nullptr;
    Array *a = asArray(arr);
    if (index < 0 || index >= a->size) return nullptr;
    // This is the stored value and not a copy, so the host must not destroy it, and adding to or
    // removing from the array may make the pointer stale.
    return deref(&a->items[index]);
}

void *ferite_hash_get(FeriteScript *, FeriteHash *hash, const char *key) {
    if (!hash || !key || !hash->owner) return nullptr;
    auto it = hash->index.find(key);
    if (it == hash->index.end()) return nullptr;
    // The hash maps keys to positions in its owner array, so the result points at that array's
    // slot. Unlike ferite_uarray_get_index it does not follow a reference held there.
    return &hash->owner->items[it->second];
}
