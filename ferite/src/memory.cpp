// Host-visible allocator, and the counted blocks of script values (see memory.h).
#include "memory.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "ferite.h"
#include "script.h"

void *ferite_malloc(size_t size, const char *, int, FeriteScript *) { return std::malloc(size ? size : 1); }

void ferite_free(void *ptr, const char *, int, FeriteScript *) { std::free(ptr); }

namespace fe {

namespace {
size_t heldOutsideScripts = 0;
}  // namespace

size_t *heldMeter = &heldOutsideScripts;
size_t heldLimit = SIZE_MAX;

namespace {

Script *runningScript = nullptr;

// Enough for the rest of the instruction that found memory gone, the error and its unwinding.
const size_t kReserveBytes = 4 << 20;
void *reserve = nullptr;
// Kept for the error of a run whose instruction could not finish (see releaseLastWordsReserve).
const size_t kLastWordsBytes = 1 << 20;
void *lastWordsReserve = nullptr;

// The runtime's own containers (the collector's lists, key tables, compiled code, strings)
// allocate through operator new: while a script runs, a request the C library refuses gets the
// reserve too, and the script stops at its next safe point as for a value block. With the
// reserve spent, operator new throws std::bad_alloc, which execute() catches.
void handOutReserve() {
    if (!runningScript || !reserve) throw std::bad_alloc();
    std::free(reserve);
    reserve = nullptr;
    markOutOfMemory(runningScript);
}

}  // namespace

// The reserve goes back to the C library for one more try; the script that asked stops soon.
static void *retryWithReserve(void *p, size_t bytes) {
    if (!runningScript) throw std::bad_alloc();
    std::free(reserve);
    reserve = nullptr;
    void *block = p ? std::realloc(p, bytes) : std::malloc(bytes);
    if (!block) throw std::bad_alloc();
    markOutOfMemory(runningScript);
    return block;
}

void *allocationRefused(size_t bytes) { return retryWithReserve(nullptr, bytes); }

void heldBeyondLimit() {
    if (runningScript) markOutOfMemory(runningScript);
}

// realloc, not a new block and a copy: a large block moves by remapping its pages.
void *reallocBlock(void *p, size_t oldBytes, size_t newBytes) {
    void *grown = nullptr;
#ifdef FERITE_TEST_HOOKS
    if (!allocationFaultDue())
#endif
        grown = std::realloc(p, newBytes);
    if (!grown) grown = retryWithReserve(p, newBytes);
    size_t &held = *heldMeter;
    held = (oldBytes < held ? held - oldBytes : 0) + newBytes;
    if (held > heldLimit) heldBeyondLimit();
    return grown;
}

void *tryReallocBlock(void *p, size_t oldBytes, size_t newBytes) {
#ifdef FERITE_TEST_HOOKS
    if (allocationFaultDue()) return nullptr;
#endif
    void *grown = std::realloc(p, newBytes ? newBytes : 1);
    if (!grown) return nullptr;
    size_t &held = *heldMeter;
    held = (oldBytes < held ? held - oldBytes : 0) + newBytes;
    if (held > heldLimit) heldBeyondLimit();
    return grown;
}

MeteredRun::MeteredRun(Script *script)
    : previous_(runningScript), previousLimit_(heldLimit), previousMeter_(heldMeter) {
    runningScript = script;
    heldLimit = script->memoryBudget;
    heldMeter = &script->heldBytes;
    if (!reserve) reserve = std::malloc(kReserveBytes);
    if (!lastWordsReserve) lastWordsReserve = std::malloc(kLastWordsBytes);
    previousHandler_ = std::set_new_handler(handOutReserve);
}

MeteredRun::~MeteredRun() {
    std::set_new_handler(previousHandler_);
    runningScript = previous_;
    heldLimit = previousLimit_;
    heldMeter = previousMeter_;
}

void releaseLastWordsReserve() {
    std::free(lastWordsReserve);
    lastWordsReserve = nullptr;
}

ChargedTo::ChargedTo(Script *script) : previousMeter_(heldMeter), previousLimit_(heldLimit) {
    heldMeter = &script->heldBytes;
    heldLimit = SIZE_MAX;
}

ChargedTo::~ChargedTo() {
    heldMeter = previousMeter_;
    heldLimit = previousLimit_;
}

#ifdef FERITE_TEST_HOOKS
// FERITE_FAIL_ALLOCATION=N: the N-th block asked for while a script runs (not while it is
// deleted, when errors are no longer reported) is refused once.
bool allocationFaultDue() {
    static long countdown = [] {
        const char *n = std::getenv("FERITE_FAIL_ALLOCATION");
        return n ? std::atol(n) : 0L;
    }();
    if (!runningScript || runningScript->deleting || countdown <= 0) return false;
    return --countdown == 0;
}
#endif

}  // namespace fe

#ifdef FERITE_TEST_HOOKS
// The test build replaces the global allocation functions, so that FERITE_FAIL_ALLOCATION also
// refuses what the C++ containers ask for: a refusal takes the path of a real one (the new
// handler, then std::bad_alloc). Every form is replaced, deletes included, so that the address
// sanitizer sees malloc and free paired.
namespace {

void *newBlock(size_t bytes, size_t alignment) {
    for (;;) {
        void *p = nullptr;
        if (!fe::allocationFaultDue()) {
            if (alignment <= alignof(std::max_align_t))
                p = std::malloc(bytes ? bytes : 1);
            else if (posix_memalign(&p, alignment, bytes ? bytes : 1) != 0)
                p = nullptr;
        }
        if (p) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void *newBlockNoThrow(size_t bytes, size_t alignment) noexcept {
    try {
        return newBlock(bytes, alignment);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace

void *operator new(size_t bytes) { return newBlock(bytes, 0); }
void *operator new[](size_t bytes) { return newBlock(bytes, 0); }
void *operator new(size_t bytes, std::align_val_t a) { return newBlock(bytes, size_t(a)); }
void *operator new[](size_t bytes, std::align_val_t a) { return newBlock(bytes, size_t(a)); }
void *operator new(size_t bytes, const std::nothrow_t &) noexcept { return newBlockNoThrow(bytes, 0); }
void *operator new[](size_t bytes, const std::nothrow_t &) noexcept { return newBlockNoThrow(bytes, 0); }
void *operator new(size_t bytes, std::align_val_t a, const std::nothrow_t &) noexcept {
    return newBlockNoThrow(bytes, size_t(a));
}
void *operator new[](size_t bytes, std::align_val_t a, const std::nothrow_t &) noexcept {
    return newBlockNoThrow(bytes, size_t(a));
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
#endif
