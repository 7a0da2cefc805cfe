// The loader (see loader.h): files, `uses`, include(), eval() and the module table.
#include "loader.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "modules/modules.h"
#include "vm.h"

namespace fe {

namespace {

// ---- the module table -----------------------------------------------------

// A module the runtime brings: what `uses` names it by, the loader that adds it to a script, and
// how its native functions are known, so that the host may put its own code in their place.
struct Module {
    const char *name;
    bool (*load)(FeriteScript *script, std::vector<std::string> &errors);
    bool (*owns)(FeriteNativeFunction fn);
};

const Module kModules[] = {
    {"math", modules::loadMath, modules::isMathFunction},
    {"number", modules::loadNumber, modules::isNumberFunction},
    {"console", modules::loadConsole, modules::isConsoleFunction},
    {"string", modules::loadString, modules::isStringFunction},
};

// A runtime module is named with or without the suffix of compiled code.
const Module *runtimeModule(const std::string &name) {
    const std::string suffix = ".fec";
    std::string bare = name;
    if (bare.size() > suffix.size() && bare.compare(bare.size() - suffix.size(), suffix.size(), suffix) == 0)
        bare.resize(bare.size() - suffix.size());
    for (const Module &module : kModules)
        if (bare == module.name) return &module;
    return nullptr;
}

std::map<std::string, FeriteHostModuleLoader> &hostModules() {
    static std::map<std::string, FeriteHostModuleLoader> loaders;
    return loaders;
}

// Loads a module and what it depends on into the script; naming it again does nothing. False,
// with the log's lines in `errors`, when the script's own declarations clash with it or the
// host refuses it.
bool loadModule(Script *script, const std::string &name, std::vector<std::string> &errors) {
    auto host = hostModules().find(name);
    if (host != hostModules().end()) {
        // Noted among the used files under a key no path can have, so the loader runs once.
        const std::string loaded = std::string("\0host module ", 13) + name;
        if (script->usedFiles.count(loaded)) return true;
        if (const char *problem = host->second(script, name.c_str())) {
            errors.push_back(problem);
            return false;
        }
        script->usedFiles.insert(loaded);
        return true;
    }
    const Module *module = runtimeModule(name);
    if (module->load(script, errors)) return true;
    errors.push_back(std::string("Unable to find module '") + module->name + "'");
    return false;
}

// What a module's refusal says, without the place and repeat lines of its log: placed in the
// file that uses it, as module code has no file of its own.
Problem moduleProblem(const std::string &file, const std::vector<std::string> &errors) {
    std::string text;
    for (const std::string &entry : errors) {
        if (entry.rfind("Compile Error: on line ", 0) == 0 || entry.rfind("Unable to find module '", 0) == 0)
            continue;
        size_t first = entry.find_first_not_of(" \t");
        if (first != std::string::npos) text += (text.empty() ? "" : "; ") + entry.substr(first);
    }
    return Problem{file, 0, text};
}

// ---- uses -----------------------------------------------------------------

// A relative name is looked for beside the used files being compiled, then in the working
// directory.
bool findUsedFile(const std::string &name, const std::vector<std::string> &useDirs, std::string &path) {
    std::error_code ec;
    if (!name.empty() && name[0] != '/')
        for (auto &dir : useDirs)
            if (std::filesystem::exists(dir + "/" + name, ec)) {
                path = dir + "/" + name;
                return true;
            }
    if (!std::filesystem::exists(name, ec)) return false;
    path = name;
    return true;
}

class Loader : public CompileHost {
  public:
    bool use(Script *script, const std::string &name, const std::string &file, int line,
             const std::vector<std::string> &useDirs, UseFailure &failure) override {
        if (isModuleName(name)) {
            if (loadModule(script, name, failure.log)) return true;
            failure.problem = moduleProblem(file, failure.log);
            return false;
        }
        bool hasExt = name.find('.') != std::string::npos;
        if (hasExt && name.size() > 4 && name.compare(name.size() - 4, 4, ".lib") == 0) {
            std::string text = "Library Loader: Can't find module '" + name + "'";
            failure = UseFailure{{text}, true, Problem{file, line, text}};
            return false;
        }
        std::vector<std::string> candidates;
        if (hasExt)
            candidates.push_back(name);
        else
            candidates = {name + ".fec", name + ".feh", name + ".fe"};
        std::string path;
        for (auto &c : candidates)
            if (findUsedFile(c, useDirs, path)) break;
        char resolved[PATH_MAX];
        std::string key = realpath(path.c_str(), resolved) ? resolved : path;
        // marked before it compiles, so a file that uses itself stops there
        if (!path.empty() && !script->usedFiles.insert(key).second) return true;
        std::vector<std::string> dirs = useDirs;
        size_t slash = path.rfind('/');
        dirs.push_back(slash == std::string::npos ? "." : path.substr(0, slash));
        CompileResult loaded;
        if (path.empty())
            loaded.failure = LoadFailure::Missing;
        else
            loaded = loadFile(script, path, "entry:" + path, dirs);
        switch (loaded.failure) {
        case LoadFailure::None: break;
        case LoadFailure::Missing: {
            // the log names no place: the data names the `uses` that wants it
            std::string text = "Unable to find script module '" + name + "'";
            failure = UseFailure{{text}, true, Problem{file, line, text}};
            if (!hasExt) failure.log.push_back("Unable to find module '" + name + "'");
            return false;
        }
        case LoadFailure::Parse:
            loaded.errors.push_back("Can't compile included file \"" + path + "\", error on line " +
                                    std::to_string(loaded.parseErrorLine));
            failure = UseFailure{std::move(loaded.errors), true, std::move(loaded.problem)};
            return false;
        default:
            failure = UseFailure{std::move(loaded.errors), loaded.fatalLine, std::move(loaded.problem)};
            return false;
        }
        // a used file's top-level code runs where it is used, before compiling goes on
        FeriteVariable result = makeVoid();
        if (!runProto(script, loaded.start, result)) {
            failure = UseFailure{{}, false, {}};
            return false;
        }
        release(result);
        return true;
    }

    bool run(Script *script, FeriteFunction *f, const FeriteVariable &self, FeriteVariable *args, int argc,
             FeriteVariable &result) override {
        return callFunction(script, f, self, args, argc, result);
    }
};

Loader &loader() {
    static Loader instance;
    return instance;
}

// ---- include and eval -----------------------------------------------------

// Raises the errors of code that did not compile; `failure` says what was being done.
void raiseCompileErrors(Script *s, CompileResult &r, const std::string &file, const std::string &failure) {
    // code run while compiling (a used file, a static constructor) raised its own error
    if (r.failure == LoadFailure::Compile && r.errors.empty() && s->pending) return;
    if (r.errors.empty()) r.errors.push_back("Compile Error: in " + file);
    if (r.problem.text.empty()) r.problem = Problem{file, 0, r.errors[0]};
    noteError(s, r.problem);
    raiseNotedError(s, r.errors[0]);
    for (size_t i = 1; i < r.errors.size(); i++) addErrorEntry(s, r.errors[i]);
    addErrorEntry(s, failure);
}

void freeFinishedCode(Script *s) {
    auto running = [s](Proto *p) {
        for (Frame *fr = s->frames.at(0); fr != s->frames.end(); fr++)
            if (fr->proto == p) return true;
        return false;
    };
    size_t kept = 0;
    for (auto &p : s->passingCode)
        if (running(p.get())) s->passingCode[kept++] = std::move(p);
    if (kept == s->passingCode.size()) return;
    s->passingCode.resize(kept);
    // call sites are known by the address of their name, which a later compilation may reuse
    for (NsCallCache &c : s->nsCalls) c = NsCallCache{};
}

// Code compiled from a string or file that defined no function, class, closure, namespace or
// variable can only run from its start, once: it leaves the script's code when that is done,
// so that eval in a loop runs in flat memory.
template <class Compile> CompileResult compileOnce(Script *s, Compile compile) {
    freeFinishedCode(s);
    size_t protos = s->protos.size(), functions = s->functions.size(), classes = s->classes.size(),
           namespaces = s->namespaces.size(), variables = s->variables.size();
    uint64_t items = s->itemsVersion;
    CompileResult r = compile();
    bool definedNothing = s->functions.size() == functions && s->classes.size() == classes &&
                          s->namespaces.size() == namespaces && s->variables.size() == variables &&
                          s->itemsVersion == items;
    if (definedNothing) {
        for (size_t i = protos; i < s->protos.size(); i++)
            if (s->protos[i].get() == r.start) s->passingCode.push_back(std::move(s->protos[i]));
        s->protos.resize(protos);
    }
    return r;
}

}  // namespace

// ---- files ----------------------------------------------------------------

CompileResult loadFile(Script *script, const std::string &path, const std::string &startName,
                       std::vector<std::string> useDirs) {
    CompileResult result;
    std::error_code ec;
    // a directory opens like an empty file on some systems
    if (std::filesystem::is_directory(path, ec)) {
        result.failure = LoadFailure::Directory;
        result.errors.push_back("Can't open script " + path);
        result.problem = Problem{path, 0, result.errors.back()};
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        result.failure = LoadFailure::Missing;
        return result;
    }
    return compileFileText(script, path, text.str(), startName, std::move(useDirs));
}

CompileResult compileFileText(Script *script, const std::string &path, std::string source,
                              const std::string &startName, std::vector<std::string> useDirs) {
    script->sourceFiles.push_back(path);
    // a leading "#!" line belongs to the shell
    if (!source.empty() && source[0] == '#') {
        size_t end = std::min(source.find('\n'), source.size());
        std::fill(source.begin(), source.begin() + end, ' ');
    }
    return compileText(script, source, path, startName, loader(), std::move(useDirs));
}

CompileResult compileModuleText(Script *script, const char *module, const char *source) {
    return compileText(script, source, module, std::string("entry:") + module, loader());
}

bool evalSource(Script *s, const FeriteVariable &src, Proto *&start) {
    if (src.type != F_VAR_STR) {
        raiseError(s, std::string("Can not eval variables of type ") + typeName(src));
        return false;
    }
    std::string text = stdString(src.data.sval);
    CompileResult r =
        compileOnce(s, [&] { return compileText(s, text, "eval()", "entry:eval()", loader()); });
    start = r.start;
    if (!start) raiseCompileErrors(s, r, "eval()", "Error evaluating script `" + text + "'");
    return start != nullptr;
}

bool includeSource(Script *s, const FeriteVariable &path, Proto *&start) {
    if (path.type != F_VAR_STR) {
        raiseError(s, "You must pass include a string");
        return false;
    }
    std::string name = stdString(path.data.sval);
    CompileResult r = compileOnce(s, [&] { return loadFile(s, name, "entry:" + name); });
    start = r.start;
    if (start) return true;
    std::string refusal = "Unable to include file '" + name + "'";
    switch (r.failure) {
    case LoadFailure::Missing: raiseError(s, refusal); break;
    case LoadFailure::Directory:
        raiseError(s, r.errors[0]);
        addErrorEntry(s, refusal);
        break;
    default:
        raiseCompileErrors(s, r, name, "Error including script `" + name + "'");
        if (s->pending) addErrorEntry(s, refusal);
    }
    return false;
}

// ---- modules --------------------------------------------------------------

bool isModuleName(const std::string &name) { return runtimeModule(name) || hostModules().count(name) != 0; }

FeriteFunction *replaceModuleFunction(FeriteFunction *head, FeriteFunction *f) {
    auto isModuleFunction = [](const FeriteFunction *g) {
        FeriteNativeFunction native = nativeOf(g);
        if (!native) return false;
        for (const Module &module : kModules)
            if (module.owns(native)) return true;
        return false;
    };
    for (FeriteFunction *g = head; g; g = g->next) {
        if (g->sig != f->sig || g->variadic != f->variadic || !isModuleFunction(g)) continue;
        replaceNative(g, f->native);
        g->proto = f->proto;
        delete f;
        return g;
    }
    return nullptr;
}

}  // namespace fe

void ferite_register_host_module(const char *name, FeriteHostModuleLoader loader) {
    if (!name || !loader) return;
    // the runtime's own names stay its own; spelt with a suffix, the host's name comes first
    for (const fe::Module &module : fe::kModules)
        if (std::string(name) == module.name) return;
    fe::hostModules()[name] = loader;
}
