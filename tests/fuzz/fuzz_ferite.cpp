// libFuzzer target: the ferite lexer, parser and compiler on arbitrary source, and the VM on the
// sources that are certain to end.
//
// The VM has no instruction budget, so an input may only run when it cannot loop for long:
// it must hold no loop keyword and nothing that defines or loads callable code (functions,
// classes, closures, blocks, eval, include, uses...). What is left is straight-line code whose work is
// bounded by its own length (and by the runtime's size limits on strings and arrays), while the
// parts that need loops and calls are still fuzzed through the compiler. The check is on raw
// words of the input, so keywords inside string interpolation are caught as well.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ferite.h"

namespace {

const char *const kUnboundedWords[] = {
    "while", "do", "for", "foreach", "function", "class", "closure", "using", "deliver",
    "recipient", "protocol", "eval", "include", "uses", "directive", "expansion", "modifies",
};

bool isWordByte(unsigned char c) { return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool holdsUnboundedWord(const uint8_t *data, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (!isWordByte(data[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < size && isWordByte(data[i])) ++i;
        std::string word(reinterpret_cast<const char *>(data + start), i - start);
        for (const char *banned : kUnboundedWords)
            if (word == banned) return true;
    }
    return false;
}

// A plain buffer, not a std::string: the clean-up at exit runs after static objects are gone.
char scriptPath_[64];

const char *scriptPath() {
    if (scriptPath_[0] == 0) snprintf(scriptPath_, sizeof scriptPath_, "/tmp/fuzz-ferite-%d.fe", (int)getpid());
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
    atexit([] { unlink(scriptPath()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!writeFile(scriptPath(), data, size)) abort();
    FeriteScript *script = ferite_script_compile(scriptPath());
    if (!ferite_has_compile_error(script) && !holdsUnboundedWord(data, size)) ferite_script_execute(script);
    // The log is built on every path: formatting error entries is part of what is fuzzed.
    ferite_free(ferite_get_error_log(script));
    ferite_script_delete(script);
    return 0;
}
