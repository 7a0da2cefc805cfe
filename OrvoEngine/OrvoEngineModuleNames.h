#ifndef ORVOENGINE_MODULENAMES_H
#define ORVOENGINE_MODULENAMES_H

// The engine's optional modules as `uses` names them, and the namespace each adds to a script.
// Shared with ferite-check, which must accept and refuse the same `uses` lines as the engine.

#include <string>

#include "ferite.h"

struct OrvoEngine_ModuleName {
    const char *module;
    const char *namespaceName;
};

// The one list of the engine's modules: X(`uses` name, namespace, prefix of the module's tables
// in OrvoEngineModules.cpp, PREFIXFunctions and PREFIXConstants).
#define ORVOENGINE_MODULES(X)           \
    X("graphics", "Graphics", graphics) \
    X("input", "Input", input)          \
    X("audio", "Audio", audio)          \
    X("program", "Program", program)

#define ORVOENGINE_MODULE_NAME(module, namespaceName, prefix) {module, namespaceName},
static const OrvoEngine_ModuleName OrvoEngine_ModuleNames[] = {ORVOENGINE_MODULES(ORVOENGINE_MODULE_NAME)};
#undef ORVOENGINE_MODULE_NAME

// Adds the module's namespace to the script; null when the script already has an item of that
// name, with the reason in `refusal`.
static inline FeriteNamespace *OrvoEngine_OpenModuleNamespace(FeriteScript *script, const char *module,
                                                              std::string &refusal) {
    for (const OrvoEngine_ModuleName &name : OrvoEngine_ModuleNames) {
        if (std::string(name.module) != module) continue;
        if (ferite_find_namespace(script, script->mainns, name.namespaceName, 0) != nullptr) {
            refusal = std::string("The module '") + module + "' needs the name " + name.namespaceName +
                      ", which the script already uses";
            return nullptr;
        }
        return ferite_register_namespace(script, name.namespaceName, script->mainns);
    }
    refusal = std::string("'") + module + "' is not one of the engine's modules";
    return nullptr;
}

#endif
