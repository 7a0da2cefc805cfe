// libFuzzer target: the ferite lexer, parser and compiler on arbitrary source, and the VM on every
// source that compiles. A step budget ends scripts that would run for ever (loops, recursion,
// destructors at deletion) and a memory budget those that would grow without end; both stop
// the script with a run-time error, which is as much part of what is fuzzed as the rest.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ferite.h"

namespace {

// Small enough that a step costs at most a few milliseconds under the sanitizers in total per
// input, large enough for the corpus scripts' loops to run through.
const uint64_t kStepBudget = 20000;
const size_t kMemoryBudget = 64 << 20;

// A plain buffer, not a std::string: the clean-up at exit runs after static objects are gone.
char scriptPath_[64];

const char *scriptPath() {
    if (scriptPath_[0] == 0)
        snprintf(scriptPath_, sizeof scriptPath_, "/tmp/fuzz-ferite-%d.fe", (int)getpid());
    return scriptPath_;
}

bool writeFile(const char *path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ferite_init(0, nullptr);
    // scripts may read standard input (Console): it ends at once instead of waiting for a terminal
    if (!freopen("/dev/null", "r", stdin)) abort();
    atexit([] { unlink(scriptPath()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!writeFile(scriptPath(), data, size)) abort();
    FeriteScript *script = ferite_script_compile(scriptPath());
    if (!ferite_has_compile_error(script)) {
        ferite_set_step_budget(script, kStepBudget);
        ferite_set_memory_budget(script, kMemoryBudget);
        ferite_script_execute(script);
    }
    // The log is built on every path: formatting error entries is part of what is fuzzed.
    ferite_free(ferite_get_error_log(script));
    ferite_script_delete(script);
    return 0;
}
