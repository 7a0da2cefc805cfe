// Built-in modules that `uses` loads by name: "math" (which brings "number"),
// "console" and "string", and those the host registers with ferite_register_host_module.
#ifndef FERITE_MODULES_H
#define FERITE_MODULES_H

#include <cstddef>
#include <string>
#include <vector>

#include "ferite.h"

// True when `uses "name"` means a built-in module rather than a script file.
bool ferite_is_builtin_module(const std::string &name);

// Loads the module and what it depends on into the script; naming it again
// does nothing. When the script's own declarations clash with the module, the
// compile error messages (without the "Error: " prefix) are appended to
// `errors` and false is returned.
bool ferite_load_builtin_module(FeriteScript *script, const std::string &name,
                                std::vector<std::string> &errors);

// The host registers its own functions after the script's modules loaded;
// where `f` has the name and parameters of a module function in the overload
// list `head`, the host's code takes that function's place. Returns the
// function now carrying `f`'s code (and releases `f`), or nullptr.
FeriteFunction *ferite_replace_module_function(FeriteFunction *head, FeriteFunction *f);

// Shared by the module files.
namespace fe::modules {

// A top-level namespace for a module. `declare` refuses any existing item of
// that name; otherwise an existing namespace is reused.
FeriteNamespace *openNamespace(FeriteScript *script, FeriteNamespace *parent, const char *name,
                               bool declare, std::vector<std::string> &errors);
// Registers natives, refusing clashes with what the script declared itself.
bool addFunctions(FeriteScript *script, FeriteNamespace *ns, const FeriteNativeEntry *entries,
                  size_t count, std::vector<std::string> &errors);
// True when the module's namespace already holds the module's own `marker`.
bool alreadyLoaded(FeriteScript *script, const char *ns, const char *function,
                   FeriteNativeFunction marker);
// Compiles module code written in the script language into the script.
bool compileSource(FeriteScript *script, const char *module, const char *source,
                   std::vector<std::string> &errors);

// An argument of a `n` parameter; booleans count as 1 and 0.
double numberArg(const FeriteVariable *v);
// Raises a run-time error and gives the void result the native returns. Other results come
// from the FE_RETURN_* macros of ferite.h.
FeriteVariable *raise(FeriteScript *script, const std::string &message);
// Number.round: halves away from zero; outside 32 bits, NaN or infinite -2147483648.
int32_t roundToInt32(double x);

bool loadNumber(FeriteScript *script, std::vector<std::string> &errors);
bool loadMath(FeriteScript *script, std::vector<std::string> &errors);
bool loadConsole(FeriteScript *script, std::vector<std::string> &errors);
bool loadString(FeriteScript *script, std::vector<std::string> &errors);
bool isNumberFunction(FeriteNativeFunction fn);
bool isMathFunction(FeriteNativeFunction fn);
bool isConsoleFunction(FeriteNativeFunction fn);
bool isStringFunction(FeriteNativeFunction fn);

}  // namespace fe::modules

#endif
