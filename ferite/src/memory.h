// Blocks that hold script values: objects, arrays' items, strings and boxes.
//
// Their bytes are counted, so that a script running under a memory budget can be stopped once
// its values hold more. Neither a spent budget nor an allocation the C library refuses ends the
// instruction that asked: the block is handed out anyway (from a reserve kept for the purpose
// when the C library has nothing left), the running script is marked out of memory, and it
// stops with "Out of memory" at its next safe point or call, where every frame can be released
// in order. Only a request the reserve cannot cover throws std::bad_alloc.
#ifndef FERITE_MEMORY_H
#define FERITE_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fe {

struct Script;

extern size_t heldBytes;  // value blocks in use, every script of the process together
extern size_t heldLimit;  // the running script's memory budget, SIZE_MAX without one

void *allocationRefused(size_t bytes);
void heldBeyondLimit();
#ifdef FERITE_TEST_HOOKS
bool allocationFaultDue();
#endif

inline void *allocBlock(size_t bytes) {
    void *p = std::malloc(bytes ? bytes : 1);
#ifdef FERITE_TEST_HOOKS
    if (p && allocationFaultDue()) {
        std::free(p);
        p = nullptr;
    }
#endif
    if (!p) p = allocationRefused(bytes ? bytes : 1);
    heldBytes += bytes;
    if (heldBytes > heldLimit) heldBeyondLimit();
    return p;
}

inline void freeBlock(void *p, size_t bytes) {
    if (!p) return;
    heldBytes -= bytes;
    std::free(p);
}

// Keeps the block's contents; a null block is a new one.
void *reallocBlock(void *p, size_t oldBytes, size_t newBytes);

// While one lives, the script's code runs: the script is the one marked when memory runs out,
// and its budget applies. They nest (natives calling back into script code).
class MeteredRun {
public:
    explicit MeteredRun(Script *script);
    ~MeteredRun();
    MeteredRun(const MeteredRun &) = delete;
    MeteredRun &operator=(const MeteredRun &) = delete;

private:
    Script *previous_;
    size_t previousLimit_;
};

}  // namespace fe

#endif
