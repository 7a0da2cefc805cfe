// Compiler from the syntax tree to bytecode.
#ifndef FERITE_COMPILER_H
#define FERITE_COMPILER_H

#include <string>
#include <string_view>
#include <vector>

#include "ast.h"
#include "bytecode.h"
#include "script.h"

namespace fe {

// Why source did not become code.
enum class LoadFailure { None, Missing, Directory, Parse, Compile };

struct CompileResult {
    Proto *start = nullptr;           // top-level code, owned by the script
    LoadFailure failure = LoadFailure::None;
    std::vector<std::string> errors;  // log messages without the "Error: " prefix
    bool fatalLine = true;            // the log ends with "Fatal error compiling script"
    int parseErrorLine = 0;           // for LoadFailure::Parse
    Problem problem;                  // the errors as data; no text when a raised error said it
};

// A parameter signature of letters (n, s, o, a, b, v) as the error log shows it: "(number,string)".
std::string signatureText(const std::string &letters, bool variadic = false);

// Parses source and adds its declarations to the script's top-level namespace, compiling its
// top-level code as a function named `startName`. Static constructors, directives and used
// files run while compiling; relative `uses` names are looked for in useDirs first.
CompileResult compileText(Script *script, std::string_view source, const std::string &file,
                          const std::string &startName, std::vector<std::string> useDirs = {});

// The one way a script file becomes code, for the main script, `uses` and include(): read,
// parsed and compiled as compileText does. A directory is refused with the message
// "Can't open script PATH"; a file that cannot be read is LoadFailure::Missing, worded by
// the caller. A leading "#!" line belongs to the shell and is skipped.
CompileResult loadFile(Script *script, const std::string &path, const std::string &startName,
                       std::vector<std::string> useDirs = {});

// What loadFile does once the file is read, for text that stands for the file's content.
CompileResult compileFileText(Script *script, const std::string &path, std::string source,
                              const std::string &startName, std::vector<std::string> useDirs = {});

}  // namespace fe

#endif
