// ferite embedding interface: compile and run scripts, register native
// namespaces, classes and functions, and build or inspect script values.
//
// Ownership, in short: a call that takes a FeriteVariable or FeriteFunction * "takes" it, and the
// caller must not touch or free it afterwards. Everything a call "returns new" belongs to the
// caller until handed to such a call; everything else a call returns belongs to the script and
// lives until ferite_script_delete. Names and other const char * arguments are always copied.
#ifndef FERITE_H
#define FERITE_H

#include <cstddef>
#include <cstdint>

// Type codes of FeriteVariable::type.
#define F_VAR_UNDEFINED 0
#define F_VAR_VOID 1
#define F_VAR_LONG 2
#define F_VAR_NUM 2
#define F_VAR_STR 3
#define F_VAR_DOUBLE 4
#define F_VAR_OBJ 5
#define F_VAR_NS 6
#define F_VAR_CLASS 7
#define F_VAR_UARRAY 8
#define F_VAR_BOOL 9

// Bits of FeriteVariable::flags.
#define FE_FLAG_DISPOSABLE 1
#define FE_FLAG_FINAL 2
#define FE_FLAG_FINALSET 4
#define FE_FLAG_COMPILED 8
#define FE_FLAG_IS_STATIC 16
#define FE_FLAG_PLACEHOLDER 32
#define FE_FLAG_STATIC_NAME 64

// Kinds of namespace items (FeriteNamespaceBucket::type, lookup kinds).
#define FENS_NS 1
#define FENS_VAR 2
#define FENS_FNC 3
#define FENS_CLS 4
#define FENS_PARENT_NS 5

#define FE_ALLOC 0
#define FE_STATIC 1
#define FE_ARRAY_ADD_AT_END -1
#define FE_ARRAY_ADD_AT_START -2
#define FE_CHARSET_DEFAULT 0
#define FE_TRUE 1
#define FE_FALSE 0

// Handles whose layout belongs to the runtime.
struct FeriteNamespace;
struct FeriteClass;
struct FeriteFunction;
struct FeriteHash;

// A byte string; data[length] is always a NUL byte, NULs may occur inside.
struct FeriteString {
    size_t length;
    char *data;
    int encoding;
    int32_t refcount;  // runtime bookkeeping: shared by copy-on-write values
};

struct FeriteObject {
    void *odata;  // reserved for native code; the runtime never touches it
};

struct FeriteUnifiedArray {
    int32_t size;      // number of elements, keyed ones included
    FeriteHash *hash;  // key -> element (FeriteVariable*); never NULL
};

union FeriteVariableData {
    int32_t lval;
    double dval;
    FeriteString *sval;
    FeriteObject *oval;
    FeriteUnifiedArray *aval;
    void *pval;
};

// A script value. The runtime uses this same record for its stack slots,
// fields and array elements, so it stays small.
struct FeriteVariable {
    short type;
    short flags;
    int32_t index;  // runtime bookkeeping
    FeriteVariableData data;
};

struct FeriteNamespaceBucket {
    int type;
    void *data;
};

struct FeriteScript {
    FeriteNamespace *mainns;
};

// A native function. `params` (null-terminated) and what they point to are borrowed for the call.
// The result is copied; a result with FE_FLAG_DISPOSABLE set (what FE_RETURN_* return) is then
// destroyed by the runtime, one without it stays the native's; null means void.
typedef FeriteVariable *(*FeriteNativeFunction)(FeriteScript *script, void *__container__,
                                                FeriteObject *current_recipient, FeriteFunction *function,
                                                FeriteVariable **params);

#define FE_NATIVE_FUNCTION(name)                                                                      \
    FeriteVariable *name([[maybe_unused]] FeriteScript *script, [[maybe_unused]] void *__container__, \
                         [[maybe_unused]] FeriteObject *current_recipient,                            \
                         [[maybe_unused]] FeriteFunction *function,                                   \
                         [[maybe_unused]] FeriteVariable **params)

// One line of a host's or module's table of native functions: the name scripts call, the code,
// and the parameter signature that ferite_create_external_function takes.
struct FeriteNativeEntry {
    const char *name;
    FeriteNativeFunction function;
    const char *signature;
};

#define FE_CONTAINER_TO_OBJECT ((FeriteObject *)__container__)
#define FE_CONTAINER_TO_CLASS ((FeriteClass *)__container__)
#define FE_CONTAINER_TO_NS ((FeriteNamespace *)__container__)

// Lifecycle, compiling and running.
int ferite_init(int argc, char **argv);
int ferite_deinit(void);
void ferite_set_script_argv(int argc, char **argv);
// Returns a new script, never null: check ferite_has_compile_error before executing it, and
// release it with ferite_script_delete in either case.
FeriteScript *ferite_script_compile(const char *filename);
int ferite_script_execute(FeriteScript *script);
// Releases the script and everything it owns: objects (their destructors run), namespaces,
// classes, functions and registered variables. Pointers into it are dangling afterwards.
int ferite_script_delete(FeriteScript *script);
int ferite_has_compile_error(FeriteScript *script);
int ferite_has_runtime_error(FeriteScript *script);
char *ferite_get_error_log(FeriteScript *script);  // returns new text: release with ferite_free

// One entry of a script's error log, as data; the printed log is made from these and reads
// byte for byte as before.
enum { FERITE_MESSAGE_ERROR = 1, FERITE_MESSAGE_WARNING = 2 };
typedef struct FeriteMessage {
    int kind;             // FERITE_MESSAGE_ERROR or FERITE_MESSAGE_WARNING
    int at_run_time;      // 1 when raised while the script ran, 0 while it compiled
    const char *file;     // the script file it is about, as opened; "" when it names none
    int line;             // 1-based; 0 when it names no line
    const char *message;  // the text alone, without the log's "Error: " and place decoration
    const char *hint;     // a line naming the cause in an author's words, or "" when there is none
} FeriteMessage;
int ferite_message_count(FeriteScript *script);
// Null past the last one; the entry and its text belong to the script (valid until it is deleted).
const FeriteMessage *ferite_message(FeriteScript *script, int index);
// Compiles `text` as though it were the content of the file `filename` (its `uses` and
// `include`s are looked up as for that file), for editors that hold unsaved text.
FeriteScript *ferite_script_compile_text(const char *filename, const char *text);

// Limits of a script's work, for hosts that run scripts they do not trust; a script has none
// until they are set, and 0 lifts a limit again. Reaching one stops the script with a run-time
// error that no monitor block catches, and everything is released as after any other error.
//
// Steps are backward jumps (a loop's next round) and calls of script code: a script stops
// with "Step budget of N exhausted" when it would take one more than `steps`. Setting the budget
// again gives the script `steps` more.
void ferite_set_step_budget(FeriteScript *script, uint64_t steps);
// Memory held by this script's values (objects, arrays, strings, closures: those made while it
// runs, and those the host makes for it through this API): once it goes past `bytes`, the script stops
// with "Out of memory" at its next loop round or call, or where it next grows a string or
// an array.
void ferite_set_memory_budget(FeriteScript *script, size_t bytes);
// Asks a running script to stop, for a host that wants it gone (to run a new version, say):
// called from a native function, the script stops with "Stopped by the host" at its next loop
// round or call, an error that no monitor block catches, and is released as after any other
// error. ferite_stop_requested tells the host afterwards that this is why it stopped.
void ferite_stop_script(FeriteScript *script);
int ferite_stop_requested(FeriteScript *script);
// The profiler. Start it before ferite_script_execute: from then on every call of the script's
// functions and of the host's natives is counted, and about once a millisecond the call chain
// running gets the wall-clock time since the last such sample. Stop it after the run. Both
// return 1, or 0 when there is no script, while the script runs (from a native) and, for
// start, when it profiles already; a second start after a stop begins a new profile.
// A script that is not profiled runs exactly as before, at the same cost.
int ferite_profile_start(FeriteScript *script);
int ferite_profile_stop(FeriteScript *script);
// Stops the profile if it still runs, then writes to `path` a table with one line per function
// (calls, self and total time; the most self time first) and to `path`.folded the samples as
// folded stacks (`outer;inner weight` lines, microseconds), replacing both files. Returns 1, or
// 0 with errno telling why: EINVAL when nothing was profiled or the script runs, else the
// failure of opening or writing a file.
int ferite_profile_write(FeriteScript *script, const char *path);
// The source files read for the script so far (its main file, the files it uses, those it
// included), in the order read, as the paths they were opened by; null past the last one.
// The text belongs to the script.
const char *ferite_script_source_file(FeriteScript *script, int index);
// The bytes the script's values hold now, and the seconds its cycle collections took so far.
size_t ferite_script_memory(FeriteScript *script);
double ferite_collector_seconds(FeriteScript *script);

// Memory shared between host and runtime; file/line are informational only. What ferite_malloc
// returns is the caller's, to be released with ferite_free.
void *ferite_malloc(size_t size, const char *file = nullptr, int line = 0, FeriteScript *script = nullptr);
void ferite_free(void *ptr, const char *file = nullptr, int line = 0, FeriteScript *script = nullptr);

// Modules offered by the host program. After ferite_register_host_module(name, loader),
// `uses "name"` in any script compiled later calls the loader there and then, while the script
// compiles, instead of looking for a file; the runtime's own modules ("math", "console") keep
// their names. The loader registers what the module brings into the script and returns null, or
// returns a message, which becomes the script's compile error (the host keeps the text alive
// until the next compile). It runs once per script, however often the script's files name it.
// Registering a name again replaces its loader.
typedef const char *(*FeriteHostModuleLoader)(FeriteScript *script, const char *name);
void ferite_register_host_module(const char *name, FeriteHostModuleLoader loader);

// Lookup and registration. Registration takes ownership of what it is given.
// The bucket and what it points to belong to the script; null when nothing of that kind is there.
FeriteNamespaceBucket *ferite_find_namespace(FeriteScript *script, FeriteNamespace *parent, const char *path,
                                             int kind);
// The new namespace belongs to the script.
FeriteNamespace *ferite_register_namespace(FeriteScript *script, const char *name, FeriteNamespace *parent);
// The new class belongs to the script; null (and a compile error logged) when the name is taken.
FeriteClass *ferite_register_inherited_class(FeriteScript *script, FeriteNamespace *ns, const char *name,
                                             const char *parent);
// Takes `var` (clearing its disposable bit) and returns it, now the script's; the script frees it
// at ferite_script_delete. Without a script nothing is taken and null is returned.
FeriteVariable *ferite_register_ns_variable(FeriteScript *script, FeriteNamespace *ns, const char *name,
                                            FeriteVariable *var);
// Returns a new function, the caller's until one of the two calls below takes it.
FeriteFunction *ferite_create_external_function(FeriteScript *script, const char *name, void *fn,
                                                const char *signature);
// Takes `f` in every case. Returns the function now registered, the script's: `f`, or a module
// function that took over `f`'s code (`f` then freed); null when `f` was refused and freed.
FeriteFunction *ferite_register_ns_function(FeriteScript *script, FeriteNamespace *ns, FeriteFunction *f);
// Takes `f` in every case; returns 0 when it was refused and freed.
int ferite_register_class_function(FeriteScript *script, FeriteClass *klass, FeriteFunction *f,
                                   int is_static);
// Stores each parameter through the next pointer: a double for n, FeriteString *, FeriteObject *
// or FeriteUnifiedArray * for the others. These are borrowed from the call: copy what must
// outlive it. Returns how many were read: fewer than `count` when the call had fewer parameters.
int ferite_get_parameters(FeriteVariable **params, int count, ...);
// The same for `count` parameters that the signature declares numbers (n), stored in order into
// `numbers`: the cheaper call for natives drawn thousands of times a frame.
int ferite_get_numbers(FeriteVariable **params, int count, double *numbers);

// Values. The alloc argument is accepted for compatibility; names are always copied.
// Each ferite_create_*_variable returns a new variable, the caller's: hand it to a call that takes
// it, return it from a native with FE_FLAG_DISPOSABLE set, or release it with
// ferite_variable_destroy. String contents are copied (`s` and `p` stay the caller's).
FeriteVariable *ferite_create_void_variable(FeriteScript *script, const char *name, int alloc);
FeriteVariable *ferite_create_boolean_variable(FeriteScript *script, const char *name, int32_t value,
                                               int alloc);
FeriteVariable *ferite_create_number_long_variable(FeriteScript *script, const char *name, int32_t value,
                                                   int alloc);
FeriteVariable *ferite_create_number_double_variable(FeriteScript *script, const char *name, double value,
                                                     int alloc);
FeriteVariable *ferite_create_string_variable(FeriteScript *script, const char *name, FeriteString *s,
                                              int alloc);
FeriteVariable *ferite_create_string_variable_from_ptr(FeriteScript *script, const char *name, const char *p,
                                                       size_t length, int encoding, int alloc);
FeriteVariable *ferite_create_object_variable(FeriteScript *script, const char *name, int alloc);
// The array belongs to the script's collector, only the variable to the caller; null without
// a script.
FeriteVariable *ferite_create_uarray_variable(FeriteScript *script, const char *name, int size, int alloc);
// Releases the variable's value and the variable itself.
void ferite_variable_destroy(FeriteScript *script, FeriteVariable *var);
// Returns a new string, the caller's, to be released with ferite_str_destroy.
FeriteString *ferite_str_new(FeriteScript *script, const char *p, size_t length, int encoding);
void ferite_str_destroy(FeriteScript *script, FeriteString *s);

// Objects.
// Returns a new variable (the caller's) holding a new object of the class, no constructor run;
// the object itself belongs to the script's collector.
FeriteVariable *ferite_build_object(FeriteScript *script, FeriteClass *klass);
// Takes `var`: its value replaces the field's (the old value is released), or it becomes a new
// field. Nothing is taken when `obj` or `name` is null.
void ferite_object_set_var(FeriteScript *script, FeriteObject *obj, const char *name, FeriteVariable *var);
int ferite_object_is_subclass(FeriteObject *obj, const char *name);
// True when the object has a field of that name: declared by its class or a parent class, or
// set on it since.
int ferite_object_has_var(FeriteObject *obj, const char *name);

// Arrays.
// Takes `var` and frees it: its value becomes the element (replacing, and releasing, the value
// under an existing key). Nothing is taken when `a` is null.
void ferite_uarray_add(FeriteScript *script, FeriteUnifiedArray *a, FeriteVariable *var, const char *key,
                       int pos);
// Releases the element; an index out of range raises a script error instead.
void ferite_uarray_del_index(FeriteScript *script, FeriteUnifiedArray *a, int index);
// The element at the position (keyed ones included), borrowed from the array until it next
// changes; null when the position is out of range.
FeriteVariable *ferite_uarray_get_index(FeriteScript *script, FeriteUnifiedArray *a, int index);
// The element (a FeriteVariable *) under the key, borrowed from the array until it next changes;
// null when there is none.
void *ferite_hash_get(FeriteScript *script, FeriteHash *hash, const char *key);

// Return helpers for native functions: each builds a disposable result and returns it, so that
// the runtime destroys it once it has copied the value; FE_RETURN_VOID returns null, which is
// void, and so costs a drawing call nothing. The one set of result helpers for hosts and modules
// alike.
#define FE_RETURN_DISPOSABLE_(expr)              \
    do {                                         \
        FeriteVariable *fe_result_ = (expr);     \
        fe_result_->flags |= FE_FLAG_DISPOSABLE; \
        return fe_result_;                       \
    } while (0)
#define FE_RETURN_VOID return nullptr
#define FE_RETURN_TRUE     \
    FE_RETURN_DISPOSABLE_( \
        ferite_create_boolean_variable(script, "external_function_return_bool-true_", FE_TRUE, FE_STATIC))
#define FE_RETURN_FALSE    \
    FE_RETURN_DISPOSABLE_( \
        ferite_create_boolean_variable(script, "external_function_return_bool-false_", FE_FALSE, FE_STATIC))
#define FE_RETURN_BOOL(v)                                                                          \
    FE_RETURN_DISPOSABLE_(ferite_create_boolean_variable(script, "external_function_return_bool_", \
                                                         (v) ? FE_TRUE : FE_FALSE, FE_STATIC))
#define FE_RETURN_LONG(v)                                                                             \
    FE_RETURN_DISPOSABLE_(ferite_create_number_long_variable(script, "external_function_return_int_", \
                                                             (int32_t)(v), FE_STATIC))
#define FE_RETURN_DOUBLE(v)                                                                               \
    FE_RETURN_DISPOSABLE_(ferite_create_number_double_variable(script, "external_function_return_float_", \
                                                               (double)(v), FE_STATIC))
#define FE_RETURN_STR(s, free_it)                                                                          \
    do {                                                                                                   \
        FeriteString *fe_str_ = (s);                                                                       \
        FeriteVariable *fe_result_ =                                                                       \
            ferite_create_string_variable(script, "external_function_return_string_", fe_str_, FE_STATIC); \
        if (free_it) ferite_str_destroy(script, fe_str_);                                                  \
        fe_result_->flags |= FE_FLAG_DISPOSABLE;                                                           \
        return fe_result_;                                                                                 \
    } while (0)
#define FE_RETURN_CSTR(p, free_it)                                                                   \
    do {                                                                                             \
        char *fe_text_ = (char *)(p);                                                                \
        FeriteVariable *fe_result_ = ferite_create_string_variable_from_ptr(                         \
            script, "external_function_return_string_", fe_text_, 0, FE_CHARSET_DEFAULT, FE_STATIC); \
        if (free_it) ferite_free(fe_text_);                                                          \
        fe_result_->flags |= FE_FLAG_DISPOSABLE;                                                     \
        return fe_result_;                                                                           \
    } while (0)
#define FE_RETURN_NULL_OBJECT \
    FE_RETURN_DISPOSABLE_(    \
        ferite_create_object_variable(script, "external_function_return_null_object_", FE_STATIC))
#define FE_RETURN_VAR(v) FE_RETURN_DISPOSABLE_(v)

#endif
