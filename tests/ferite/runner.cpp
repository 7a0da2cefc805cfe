// ferite_runner: compiles ./Main.fe, provides Engine.printLine(string), runs
// the script and reports failures on standard error the way the engine does.
// With --disassemble it lists the compiled code instead of running it. Leading options
// --step-budget=N and --memory-budget=BYTES set the script's limits, --profile=FILE profiles the
// run as the engine's ORVO_PROFILE=FILE does; none is passed on.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytecode.h"
#include "ferite.h"
#include "script.h"

static FE_NATIVE_FUNCTION(printLine) {
    FeriteString *text = nullptr;
    ferite_get_parameters(params, 1, &text);
    std::fwrite(text->data, 1, text->length, stdout);
    std::fputc('\n', stdout);
    FE_RETURN_VOID;
}

static void registerEngine(FeriteScript *script) {
    FeriteNamespaceBucket *b = ferite_find_namespace(script, script->mainns, "Engine", FENS_NS);
    FeriteNamespace *engine =
        b ? (FeriteNamespace *)b->data : ferite_register_namespace(script, "Engine", script->mainns);
    ferite_register_ns_function(script, engine,
                                ferite_create_external_function(script, "printLine", (void *)printLine, "s"));
}

static void report(FeriteScript *script, const char *stage) {
    char *log = ferite_get_error_log(script);
    std::fprintf(stderr, "[ferite: %s] %s", stage, log);
    ferite_free(log);
}

int main(int argc, char **argv) {
    uint64_t stepBudget = 0;
    size_t memoryBudget = 0;
    const char *profile = nullptr;
    int first = 1;
    for (; first < argc; first++) {
        const char *value;
        if (std::strncmp(argv[first], "--profile=", 10) == 0) {
            profile = argv[first] + 10;
            if (!*profile) {
                std::fprintf(stderr, "ferite_runner: --profile= needs a file name\n");
                return 2;
            }
            continue;
        }
        if (std::strncmp(argv[first], "--step-budget=", 14) == 0)
            value = argv[first] + 14;
        else if (std::strncmp(argv[first], "--memory-budget=", 16) == 0)
            value = argv[first] + 16;
        else
            break;
        char *end = nullptr;
        unsigned long long n = std::strtoull(value, &end, 10);
        if (*value < '0' || *value > '9' || *end != 0) {
            std::fprintf(stderr, "ferite_runner: %s: the budget must be a whole number\n", argv[first]);
            return 2;
        }
        (argv[first][2] == 's' ? stepBudget : memoryBudget) = n;
    }
    // the script sees the program's name, then what follows the runner's own options
    argv[first - 1] = argv[0];
    argc -= first - 1;
    argv += first - 1;
    ferite_init(0, nullptr);
    ferite_set_script_argv(argc, argv);
    FeriteScript *script = ferite_script_compile("Main.fe");
    ferite_set_step_budget(script, stepBudget);
    ferite_set_memory_budget(script, memoryBudget);
    if (ferite_has_compile_error(script)) {
        report(script, "compile");
    } else if (argc > 1 && std::strcmp(argv[1], "--disassemble") == 0) {
        fe::disassemble(fe::S(script), stdout);
    } else {
        registerEngine(script);
        if (profile) ferite_profile_start(script);
        ferite_script_execute(script);
        if (ferite_has_runtime_error(script)) report(script, "execution");
        if (profile && !ferite_profile_write(script, profile))
            std::fprintf(stderr, "ferite_runner: cannot write the profile to %s: %s\n", profile,
                         std::strerror(errno));
    }
    std::fflush(stdout);
    ferite_script_delete(script);
    ferite_deinit();
    return 0;
}
