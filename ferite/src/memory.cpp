// Host-visible allocator: plain malloc/free so memory handed across the
// interface (e.g. the error log) can be released at any time.
#include <cstdlib>

#include "ferite.h"

void *ferite_malloc(size_t size, const char *, int, FeriteScript *) {
    return std::malloc(size ? size : 1);
}

void ferite_free(void *ptr, const char *, int, FeriteScript *) {
    std::free(ptr);
}
