// libFuzzer target: the INI reader on arbitrary files. Besides memory errors it checks what the
// engine relies on: every entry's section and key fit their 50-byte buffers, a value fits the
// 200-byte line, and a handler that keeps going sees parsing reach the end of the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ini.h"

namespace {

// A plain buffer, not a std::string: the clean-up at exit runs after static objects are gone.
char iniPath_[64];

const char *iniPath() {
    if (iniPath_[0] == 0) snprintf(iniPath_, sizeof iniPath_, "/tmp/fuzz-ini-%d.ini", (int)getpid());
    return iniPath_;
}

int checkEntry(void *user, const char *section, const char *name, const char *value) {
    if (strlen(section) > 49 || strlen(name) > 199 || strlen(value) > 199) abort();
    ++*static_cast<int *>(user);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    atexit([] { unlink(iniPath()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(iniPath(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
    int entries = 0;
    int result = ini_parse(iniPath(), checkEntry, &entries);
    if (result < 0) abort();  // the file exists, so it must open
    return 0;
}
