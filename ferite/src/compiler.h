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
    Proto *start = nullptr;  // top-level code, owned by the script
    LoadFailure failure = LoadFailure::None;
    std::vector<std::string> errors;  // log messages without the "Error: " prefix
    bool fatalLine = true;            // the log ends with "Fatal error compiling script"
    int parseErrorLine = 0;           // for LoadFailure::Parse
    Problem problem;                  // the errors as data; no text when a raised error said it
};

// A parameter signature of letters (n, s, o, a, b, v) as the error log shows it: "(number,string)".
std::string signatureText(const std::string &letters, bool variadic = false);

// What a `uses` that could not be satisfied leaves: the log's lines and the error as data.
struct UseFailure {
    std::vector<std::string> log;
    bool fatalLine = true;  // false: a used file's code failed while running, its error raised
    Problem problem;
};

// What the compiler asks of the loader, which it never calls itself: a `uses` names a module or
// file that must be in the script before compiling goes on, and a static constructor or a
// directive is code to run there and then.
class CompileHost {
  public:
    // Brings `name`, named by a `uses` on `line` of `file`, into the script; `useDirs` are the
    // directories of the used files being compiled, outer first. False, with `failure` filled,
    // when it cannot.
    virtual bool use(Script *script, const std::string &name, const std::string &file, int line,
                     const std::vector<std::string> &useDirs, UseFailure &failure) = 0;
    // Runs `f` as callFunction does: false when it raised an error, which is then logged.
    virtual bool run(Script *script, FeriteFunction *f, const FeriteVariable &self, FeriteVariable *args,
                     int argc, FeriteVariable &result) = 0;

  protected:
    ~CompileHost() = default;
};

// Parses source and adds its declarations to the script's top-level namespace, compiling its
// top-level code as a function named `startName`. Static constructors and directives run while
// compiling, through `host`, as each `uses` goes to it, with useDirs passed on.
CompileResult compileText(Script *script, std::string_view source, const std::string &file,
                          const std::string &startName, CompileHost &host,
                          std::vector<std::string> useDirs = {});

}  // namespace fe

#endif
