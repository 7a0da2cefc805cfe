// What the runtime's modules share: "math" (which brings "number"), "console" and "string".
// The loader's module table (loader.cpp) names them and calls their load functions.
#ifndef FERITE_MODULES_H
#define FERITE_MODULES_H

#include <cstddef>
#include <string>
#include <vector>

#include "ferite.h"

// Shared by the module files.
namespace fe::modules {

// A top-level namespace for a module. `declare` refuses any existing item of
// that name; otherwise an existing namespace is reused.
FeriteNamespace *openNamespace(FeriteScript *script, FeriteNamespace *parent, const char *name, bool declare,
                               std::vector<std::string> &errors);
// Registers natives, refusing clashes with what the script declared itself.
bool addFunctions(FeriteScript *script, FeriteNamespace *ns, const FeriteNativeEntry *entries, size_t count,
                  std::vector<std::string> &errors);
// True when the module's namespace already holds the module's own `marker`.
bool alreadyLoaded(FeriteScript *script, const char *ns, const char *function, FeriteNativeFunction marker);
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
