// Compiler from the syntax tree to bytecode.
#ifndef FERITE_COMPILER_H
#define FERITE_COMPILER_H

#include <string>
#include <vector>

#include "ast.h"
#include "bytecode.h"
#include "script.h"

namespace fe {

struct CompileResult {
    Proto *start = nullptr;           // top-level code, owned by the script
    std::vector<std::string> errors;  // log messages without the "Error: " prefix
    bool fatalLine = true;            // the log ends with "Fatal error compiling script"
};

// Adds the file's declarations to the script's top-level namespace and compiles
// its top-level code as a function named `startName`. Static constructors and
// directives run while compiling.
// A parameter signature of letters (n, s, o, a, b, v) as the error log shows it: "(number,string)".
std::string signatureText(const std::string &letters, bool variadic = false);

CompileResult compileFile(Script *script, ferite::ast::Script &tree, const std::string &startName);

}  // namespace fe

#endif
