// ferite-check FILE...: compiles each game script as the engine compiles Main.fe, with the files
// it `uses` looked up from the script's own folder, and prints what stops it as
// "FILE:LINE: message", the form that editors and make jump to. Runs nothing of the game and
// needs no display. Exit status: 0 when every file compiles, 1 when one does not, 2 for usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "OrvoEngineModuleNames.h"
#include "ferite.h"

namespace {

bool startsWith(const std::string &text, const std::string &start) {
    return text.compare(0, start.size(), start) == 0;
}

// The first error of the script's log, which the others follow from; warnings are left out, as
// the engine shows them only in front of an error.
const FeriteMessage *firstError(FeriteScript *script) {
    for (int index = 0; const FeriteMessage *message = ferite_message(script, index); ++index)
        if (message->kind == FERITE_MESSAGE_ERROR) return message;
    return nullptr;
}

// Compiles one script from inside its folder, as the engine compiles Main.fe from the game's
// folder; prints its error and returns false when it does not compile.
bool check(const std::string &path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::printf("%s: no such script file\n", path.c_str());
        return false;
    }
    size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());

    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || (!folder.empty() && chdir(folder.c_str()) != 0)) {
        std::printf("%s: cannot enter the script's folder\n", path.c_str());
        if (home >= 0) close(home);
        return false;
    }
    FeriteScript *script = ferite_script_compile(name.c_str());
    bool compiled = !ferite_has_compile_error(script);
    if (!compiled) {
        const FeriteMessage *error = firstError(script);
        // files are named as ferite opened them, relative to the checked script's folder
        const std::string file = error != nullptr && *error->file != '\0' ? error->file : name;
        const std::string shown = file == name ? path : startsWith(file, "/") ? file : folder + file;
        const char *text = error != nullptr && *error->message != '\0' ? error->message : "does not compile";
        if (error != nullptr && error->line > 0)
            std::printf("%s:%d: %s\n", shown.c_str(), error->line, text);
        else
            std::printf("%s: %s\n", shown.c_str(), text);
    }
    ferite_script_delete(script);
    if (fchdir(home) != 0) std::perror("ferite-check: cannot return to the working directory");
    close(home);
    return compiled;
}

// The engine's own modules: their namespaces are opened, so that `uses "graphics"` compiles and
// a script that took a module's name is refused as the engine refuses it. Their functions are
// the engine's, looked up only when the game runs.
const char *OpenEngineModule(FeriteScript *script, const char *module) {
    static std::string refusal;
    return OrvoEngine_OpenModuleNamespace(script, module, refusal) != nullptr ? nullptr : refusal.c_str();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ferite-check FILE...\n");
        return 2;
    }
    if (!ferite_init(0, nullptr)) {
        std::fprintf(stderr, "ferite-check: ferite did not start\n");
        return 2;
    }
    for (const OrvoEngine_ModuleName &name : OrvoEngine_ModuleNames)
        ferite_register_host_module(name.module, OpenEngineModule);
    bool allCompiled = true;
    for (int index = 1; index < argc; ++index) {
        ferite_set_script_argv(1, &argv[index]);
        allCompiled = check(argv[index]) && allCompiled;
    }
    std::fflush(stdout);
    ferite_deinit();
    return allCompiled ? 0 : 1;
}
