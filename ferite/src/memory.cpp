// Host-visible allocator, and the counted blocks of script values (see memory.h).
#include "memory.h"

#include <cstdlib>
#include <new>

#include "ferite.h"
#include "script.h"

void *ferite_malloc(size_t size, const char *, int, FeriteScript *) {
    return std::malloc(size ? size : 1);
}

void ferite_free(void *ptr, const char *, int, FeriteScript *) {
    std::free(ptr);
}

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
}

MeteredRun::~MeteredRun() {
    runningScript = previous_;
    heldLimit = previousLimit_;
    heldMeter = previousMeter_;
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
