// The loader: every way code comes into a script goes through here. The main file, `uses`
// (a module or a file), include() and eval() are read, compiled and run by it, and its module
// table is the one list of the modules `uses` knows by name. The compiler reports what a
// `uses` asks for through CompileHost and loads nothing itself.
#ifndef FERITE_LOADER_H
#define FERITE_LOADER_H

#include <string>
#include <vector>

#include "compiler.h"

namespace fe {

// The one way a script file becomes code, for the main script, `uses` and include(): read,
// parsed and compiled. A directory is refused with the message "Can't open script PATH"; a file
// that cannot be read is LoadFailure::Missing, worded by the caller. A leading "#!" line belongs
// to the shell and is skipped. Relative `uses` names are looked for in useDirs first.
CompileResult loadFile(Script *script, const std::string &path, const std::string &startName,
                       std::vector<std::string> useDirs = {});

// What loadFile does once the file is read, for text that stands for the file's content.
CompileResult compileFileText(Script *script, const std::string &path, std::string source,
                              const std::string &startName, std::vector<std::string> useDirs = {});

// Module code written in the script language, compiled into the script under the module's name.
CompileResult compileModuleText(Script *script, const char *module, const char *source);

// The eval and include instructions: the code to run next, or false with the error raised.
bool evalSource(Script *script, const FeriteVariable &source, Proto *&start);
bool includeSource(Script *script, const FeriteVariable &path, Proto *&start);

// A built-in module or one the host registered, which `uses "name"` loads instead of a file.
bool isModuleName(const std::string &name);

// The host registers its own functions after the script's modules loaded; where `f` has the name
// and parameters of a module function in the overload list `head`, the host's code takes that
// function's place. Returns the function now carrying `f`'s code (and releases `f`), or nullptr.
FeriteFunction *replaceModuleFunction(FeriteFunction *head, FeriteFunction *f);

}  // namespace fe

#endif
