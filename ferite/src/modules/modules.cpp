// What the built-in modules share: opening their namespaces, adding their natives, compiling
// their script-language code, and helpers for their arguments.
#include "modules.h"

#include <cmath>

#include "../loader.h"
#include "../vm.h"

namespace fe::modules {

namespace {

// Module code has no file; its own name stands in for one in messages.
std::vector<std::string> compileError(const char *module, const std::string &explanation) {
    // Gives two entries, a heading and an indented explanation. The line is a fixed 1, because the
    // clash lies in a registration and not in a line of source.
    return {std::string("Compile Error: on line 1, in ") + module, "  " + explanation};
}

void append(std::vector<std::string> &errors, const std::vector<std::string> &more) {
    errors.insert(errors.end(), more.begin(), more.end());
}

// Walks the overload list from its head. Variadic overloads are passed over, so only a fixed
// parameter list with equal text counts as a clash.
bool sameSignatureExists(FeriteFunction *head, const char *signature) {
    for (FeriteFunction *f = head; f; f = f->next)
        if (!f->variadic && f->sig == signature) return true;
    return false;
}

// Checks that the script did not declare an item the module is about to add.
bool fitsIn(FeriteNamespace *ns, const FeriteNativeEntry &e, std::vector<std::string> &errors) {
    // Kind 0 asks for an item of any kind: nsFind prefers a non-variable and falls back to a
    // variable, so a script variable of this name is caught too.
    FeriteNamespaceBucket *existing = nsFind(ns, e.name, 0);
    // An existing function is no obstacle by itself, as the native can join it as another
    // overload.
    if (existing && existing->type != FENS_FNC) {
        append(errors, compileError(ns->name.c_str(),
                                    std::string("There is already an item named ") + e.name + " in the " +
                                        ns->name + " namespace (could be a variable, namespace or class)."));
        return false;
    }
    if (existing && sameSignatureExists((FeriteFunction *)existing->data, e.signature)) {
        append(errors, compileError(ns->name.c_str(), std::string("There is already a function '") + e.name +
                                                          "' with the parameter signature " +
                                                          signatureText(e.signature) + " in the namespace " +
                                                          ns->name + "."));
        errors.push_back(
            "  Please check the other functions with the same name and fix this error "
            "by changing its required parameters or removing it.");
        return false;
    }
    return true;
}

}  // namespace

FeriteNamespace *openNamespace(FeriteScript *script, FeriteNamespace *parent, const char *name, bool declare,
                               std::vector<std::string> &errors) {
    FeriteNamespaceBucket *existing = nsFind(parent, name, 0);
    if (!existing) existing = nsFind(parent, name, FENS_VAR);
    if (!existing) return ferite_register_namespace(script, name, parent);
    // Only a namespace can be reused; a variable, class or function of this name ends in the error
    // below, as does anything at all when declare is set.
    if (!declare && existing->type == FENS_NS) return (FeriteNamespace *)existing->data;
    append(errors,
           compileError(name, std::string("A namespace element called '") + name + "' already exists."));
    return nullptr;
}

bool addFunctions(FeriteScript *script, FeriteNamespace *ns, const FeriteNativeEntry *entries, size_t count,
                  std::vector<std::string> &errors) {
    // Stops at the first clash, and the entries before it stay registered. The caller has to treat
    // false as a failed load.
    for (size_t i = 0; i < count; i++) {
        const FeriteNativeEntry &e = entries[i];
        if (!fitsIn(ns, e, errors)) return false;
        ferite_register_ns_function(
            script, ns, ferite_create_external_function(script, e.name, (void *)e.function, e.signature));
    }
    return true;
}

// Looks for the native's address, not just the name, so a script's own function Math.pi does not
// pass for the module.
bool alreadyLoaded(FeriteScript *script, const char *ns, const char *function, FeriteNativeFunction marker) {
    FeriteNamespaceBucket *b = nsFind(script->mainns, ns, FENS_NS);
    if (!b) return false;
    FeriteNamespaceBucket *f = nsFind((FeriteNamespace *)b->data, function, FENS_FNC);
    // The whole overload list is searched, since the marker need not be at its head. A missing
    // function gives a null start and the loop is skipped.
    for (FeriteFunction *g = f ? (FeriteFunction *)f->data : nullptr; g; g = g->next)
        if (nativeOf(g) == marker) return true;
    return false;
}

bool compileSource(FeriteScript *script, const char *module, const char *source,
                   std::vector<std::string> &errors) {
    CompileResult result = compileModuleText(S(script), module, source);
    append(errors, result.errors);
    // Judged by this compilation's own errors, because the caller's list may already hold earlier
    // ones.
    return result.errors.empty();
}

// Integers and booleans share lval. Other kinds give 0 without an error, so a native that must
// refuse them has to test the type itself, as stringSprintf does with isNumber.
double numberArg(const FeriteVariable *v) {
    switch (v->type) {
    case F_VAR_DOUBLE: return v->data.dval;
    case F_VAR_LONG:
    case F_VAR_BOOL: return v->data.lval;
    default: return 0;
    }
}

// Returns the void result so that a native can report and leave in one statement, "return
// raise(...)".
FeriteVariable *raise(FeriteScript *script, const std::string &message) {
    raiseError(S(script), message);
    FE_RETURN_VOID;
}

int32_t roundToInt32(double x) {
    // Moves half a unit away from zero and then cuts the fraction: 2.5 becomes 3.0 and gives 3,
    // -2.5 becomes -3.0 and gives -3, 2.4 becomes 2.9 and gives 2.
    double r = std::trunc(x < 0 ? x - 0.5 : x + 0.5);
    // Written as a negated range test because NaN fails both comparisons and so lands here too.
    // The cast below would be undefined for such values.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return (int32_t)r;
}

}  // namespace fe::modules
