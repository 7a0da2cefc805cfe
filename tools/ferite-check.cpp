// ferite-check FILE...: compiles each game script as the engine compiles Main.fe, with the files
// it `uses` looked up from the script's own folder, and prints what stops it as
// "FILE:LINE: message", the form that editors and make jump to, and the likely cause when ferite
// can tell it on a line "FILE:LINE: hint: cause" after it. An error met again through another
// file named is printed once. Runs nothing of the game and needs no display. Exit status: 0 when every file compiles, 1 when one does not, 2 for usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OrvoEngineModuleNames.h"
#include "ferite.h"

namespace {

struct Diagnostic {
    std::string file;  // as ferite names it, relative to the checked script's folder
    int line = 0;      // 0 when ferite gives no place
    std::string message;
    std::string hint;  // the likely cause, "" when ferite names none
};

bool startsWith(const std::string &text, const std::string &start) {
    return text.compare(0, start.size(), start) == 0;
}

std::string trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The log's error entries, one per line, without their "Error: " mark; warnings are left out,
// as the engine shows them only in front of an error.
std::vector<std::string> errorEntries(const std::string &log) {
    std::vector<std::string> entries;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (startsWith(line, "Error: ")) entries.push_back(line.substr(7));
    }
    return entries;
}

// Where a `uses` names a module that ferite could not find: ferite reports such a module without
// a place, so the files are read again, starting at the checked script and following its `uses`
// lines, each name looked up beside the file that uses it and then in the working directory as
// ferite does. False when no `uses` line names it.
bool findUses(const std::string &script, const std::string &module, std::string &file, int &line) {
    static const std::regex usesLine(R"re(^\s*uses\s+(.*))re");
    static const std::regex quoted(R"re("([^"]*)")re");
    std::vector<std::string> queue{script};
    std::set<std::string> seen{script};
    for (size_t next = 0; next < queue.size(); ++next) {
        std::ifstream in(queue[next]);
        size_t slash = queue[next].rfind('/');
        const std::string folder = slash == std::string::npos ? "" : queue[next].substr(0, slash + 1);
        int number = 0;
        for (std::string text; std::getline(in, text);) {
            ++number;
            std::smatch match;
            if (!std::regex_search(text, match, usesLine)) continue;
            const std::string names = match[1];
            for (std::sregex_iterator name(names.begin(), names.end(), quoted), end; name != end; ++name) {
                const std::string used = (*name)[1];
                if (used == module) {
                    file = queue[next];
                    line = number;
                    return true;
                }
                for (const std::string &candidate : {folder + used, used}) {
                    if (std::ifstream(candidate) && seen.insert(candidate).second) {
                        queue.push_back(candidate);
                        break;
                    }
                }
            }
        }
    }
    return false;
}

// Turns ferite's error log for the script `name` (compiled in its own folder) into one
// diagnostic: the place from the parse, compile or trace line, the message from the rest.
Diagnostic diagnose(const std::string &name, const std::string &log) {
    static const std::regex parsePlace(R"re(^(Parse Error:.*?) ?on line (\d+) in "(.*)"( \[\d+\])?$)re");
    static const std::regex compilePlace(R"re(^Compile Error: on line (\d+), in (.*)$)re");
    static const std::regex tracePlace(R"re(^\tin (.*):(\d+) \(function: .*\)$)re");
    static const std::regex missingModule(R"re(^Unable to find script module '(.*)'$)re");

    Diagnostic diagnostic{name, 0, "", ""};
    bool placed = false;
    std::string kind, message;
    for (const std::string &entry : errorEntries(log)) {
        std::smatch match;
        // repeats of what an earlier entry said
        if (startsWith(entry, "Fatal error compiling script") ||
            startsWith(entry, "Can't compile included file") || startsWith(entry, "Unable to find module '"))
            continue;
        if (std::regex_match(entry, match, parsePlace)) {
            if (!placed) diagnostic.file = match[3], diagnostic.line = std::stoi(match[2]);
            kind = match[1];
            if (kind.back() == ':') kind.pop_back();
        } else if (std::regex_match(entry, match, compilePlace)) {
            if (!placed) diagnostic.file = match[2], diagnostic.line = std::stoi(match[1]);
            kind = "Compile Error";
        } else if (std::regex_match(entry, match, tracePlace)) {
            if (!placed) diagnostic.file = match[1], diagnostic.line = std::stoi(match[2]);
        } else {
            std::string text = trim(entry);
            if (startsWith(text, "hint: ")) {
                if (diagnostic.hint.empty()) diagnostic.hint = text.substr(6);
                continue;
            }
            if (text.size() > 2 && text.front() == '(' && text.back() == ')')
                text = text.substr(1, text.size() - 2);
            if (std::regex_match(text, match, missingModule) && !placed)
                findUses(name, match[1], diagnostic.file, diagnostic.line);
            message += (message.empty() ? "" : "; ") + text;
            continue;
        }
        placed = true;
    }
    if (message.empty()) message = kind.empty() ? "does not compile" : kind;
    diagnostic.message = message;
    return diagnostic;
}

// The errors printed so far, by the absolute file, line and message: checking Main.fe and a file
// it uses meets that file's error twice.
std::set<std::string> g_printed;

void print(const std::string &shown, const Diagnostic &diagnostic) {
    const std::string place = diagnostic.line > 0 ? shown + ":" + std::to_string(diagnostic.line) : shown;
    std::error_code error;
    std::string key = std::filesystem::absolute(shown, error).lexically_normal().string() + ":" +
                      std::to_string(diagnostic.line) + ": " + diagnostic.message;
    if (!g_printed.insert(key).second) return;
    std::printf("%s: %s\n", place.c_str(), diagnostic.message.c_str());
    if (!diagnostic.hint.empty()) std::printf("%s: hint: %s\n", place.c_str(), diagnostic.hint.c_str());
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
    Diagnostic diagnostic;
    if (!compiled) {
        char *log = ferite_get_error_log(script);
        diagnostic = diagnose(name, log != nullptr ? log : "");
        ferite_free(log);
    }
    ferite_script_delete(script);
    if (fchdir(home) != 0) std::perror("ferite-check: cannot return to the working directory");
    close(home);
    if (!compiled) {
        std::string shown = diagnostic.file == name            ? path
                            : startsWith(diagnostic.file, "/") ? diagnostic.file
                                                               : folder + diagnostic.file;
        print(shown, diagnostic);
    }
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
