// Blocks that hold script values: objects, arrays' items, strings and boxes.
//
// Their bytes are counted per script, so that a script running under a memory budget can be
// stopped once its values hold more. A block counts for the script that was running (or that the
// host was working on through the embedding API) when it was made, and is taken off the count
// of the script running when it is freed: the two differ only for values a host hands from one
// script to another, and a count never goes below zero. Neither a spent budget nor an allocation the C library refuses ends the
// instruction that asked: the block is handed out anyway (from a reserve kept for the purpose
// when the C library has nothing left), the running script is marked out of memory, and it
// stops with "Out of memory" at its next safe point or call, where every frame can be released
// in order. The runtime's own containers get the same reserve through operator new's handler
// while a script runs. Only a request the reserve cannot cover throws std::bad_alloc.
#ifndef FERITE_MEMORY_H
#define FERITE_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace fe {

struct Script;

extern size_t *heldMeter;  // the running script's count, or one for blocks made outside scripts
extern size_t heldLimit;   // the running script's memory budget, SIZE_MAX without one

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
    *heldMeter += bytes;
    if (*heldMeter > heldLimit) heldBeyondLimit();
    return p;
}

// True when making `bytes` more would take the running script past its budget: places that
// grow by large steps ask first, so the script stops on the line that grows.
inline bool outgrowsBudget(size_t bytes) { return *heldMeter + bytes > heldLimit; }

inline void freeBlock(void *p, size_t bytes) {
    if (!p) return;
    *heldMeter -= bytes < *heldMeter ? bytes : *heldMeter;
    std::free(p);
}

// Keeps the block's contents; a null block is a new one.
void *reallocBlock(void *p, size_t oldBytes, size_t newBytes);
// The same, but null (and `p` untouched) when the C library refuses, so that the place growing
// a string or an array can stop the script there with everything in order, however large the
// request; the reserve only stands in for requests smaller than itself.
void *tryReallocBlock(void *p, size_t oldBytes, size_t newBytes);

// While one lives, the script's code runs (or the host works on its values): the script is the
// one marked when memory runs out, its budget applies and its count changes. They nest (natives
// calling back into script code, or working on another script's values).
class MeteredRun {
  public:
    explicit MeteredRun(Script *script);
    ~MeteredRun();
    MeteredRun(const MeteredRun &) = delete;
    MeteredRun &operator=(const MeteredRun &) = delete;

  private:
    Script *previous_;
    size_t previousLimit_;
    size_t *previousMeter_;
    std::new_handler previousHandler_;
};

// Gives back the small reserve kept for the error of a run that had to be abandoned in the middle
// of an instruction, when not even the allocator's reserve was left (see execute()); the next
// run takes it again.
void releaseLastWordsReserve();

// While one lives, blocks made and freed count for the script without it running: the host
// builds or drops its values through the embedding API. No budget is checked meanwhile (the
// script's next allocation while it runs does that), and nothing is marked out of memory.
class ChargedTo {
  public:
    explicit ChargedTo(Script *script);
    ~ChargedTo();
    ChargedTo(const ChargedTo &) = delete;
    ChargedTo &operator=(const ChargedTo &) = delete;

  private:
    size_t *previousMeter_;
    size_t previousLimit_;
};

}  // namespace fe

#endif
