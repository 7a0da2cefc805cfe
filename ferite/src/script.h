// A script: its namespaces, error log, collector and virtual machine state.
#ifndef FERITE_SCRIPT_H
#define FERITE_SCRIPT_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime.h"

namespace fe {

// Where a failure is and what it says, as the error log's entries carry it before they are
// printed; the log's decoration ("Error: ", "on line N, in FILE") is added where it is written.
struct Problem {
    std::string file;    // "" when it names none
    int line = 0;        // 0 when it names none
    std::string text;    // "" when what failed already said so (a raised error)
    std::string hint{};  // the likely cause in an author's words, "" when none can be told
};

// One entry of the error log as data (ferite_message): the view points into the strings,
// which do not move, as each message is held by its own pointer.
struct Message {
    FeriteMessage view{};
    std::string file, text, hint;
};

struct Gc {
    Script *script = nullptr;
    std::vector<GcHeader *> roots;  // possible cycle roots
    std::vector<Object *> dying;    // unreferenced objects waiting for their destructor
    std::vector<GcHeader *> freeWork;
    bool draining = false;
    bool collecting = false;
    bool tearingDown = false;
    bool interrupted = false;  // a collection ran out of memory half-way: counts are not to be trusted
    size_t rootLimit = 20000;
    double collectionSeconds = 0;  // spent in the cycle passes of safe points, for hosts' overlays
    // Set when a destructor is waiting or the roots reached their limit, so the VM's safe
    // points test one flag. It may stay set after the work is done, never the other way.
    bool safePointDue = false;
    // Every safe point is taken (budgets to count, collector stress): safePointDue stays set.
    bool keepSafePointsDue = false;
#ifdef FERITE_TEST_HOOKS
    // FERITE_GC_STRESS: "safepoints" collects cycles at every safe point, "allocations" also
    // whenever a record is made, freeing the garbage that has no destructor to run.
    bool collectAtSafePoints = false;
    bool collectAtAllocations = false;
#endif
    Object *first = nullptr, *last = nullptr;  // every live object, in creation order
    uint64_t serial = 0;
    // Memory of freed objects with few fields, by field count, for the next object of that
    // size: games make and drop objects of a few classes all the time, in bursts larger
    // than the C library keeps at hand. A cycle collection alone frees its threshold of
    // roots and all they hold at once; blocks beyond the limit go back to the C library,
    // which was then slow to hand them out again. Each freed block holds the next one's address.
    static const size_t kPooledFieldCounts = 16;
#ifdef __SANITIZE_ADDRESS__
    static const size_t kPoolLimit = 0;  // the address sanitizer must see every use after free
#else
    static const size_t kPoolLimit = 65536;
#endif
    struct ObjectPool {
        void *head = nullptr;
        size_t count = 0;
    } objectPools[kPooledFieldCounts];
    Gc() = default;
    Gc(const Gc &) = delete;
    Gc &operator=(const Gc &) = delete;
    ~Gc();
};

// Registers a new record with the collector.
void gcTrack(Gc &gc, GcHeader *node);
// Runs pending destructors and, when enough candidates piled up, a cycle pass.
void gcSafePoint(Gc &gc);
// Without destructorsAllowed (in the middle of an instruction), garbage holding an object that
// waits for its destructor is left for a safe point.
void gcCollectCycles(Gc &gc, bool destructorsAllowed = true);
// Script deletion: every remaining object's destructor, in creation order ...
void gcRunAllDestructors(Gc &gc);
// ... then every object drops what it holds (the memory goes with gcFreeAll).
void gcReleaseObjects(Gc &gc);
FeriteFunction *findDestructor(FeriteClass *klass);

struct Proto;

// Deepest call nesting; one more call raises "Stack level too deep!".
const size_t kMaxFrames = 1024;

struct Frame {
    // The class of the running method, or null.
    FeriteClass *methodClass() const { return fn ? fn->klass : nullptr; }
    Proto *proto = nullptr;
    FeriteFunction *fn = nullptr;
    const uint32_t *pc = nullptr;
    FeriteVariable *base = nullptr;  // first parameter slot
    FeriteVariable self;             // retained when cleanup says kFrameReleasesSelf
    Object *recipient = nullptr;     // block passed with `using`, retained
    int handlerBase = 0;             // handlers below this frame's own; set by its first `monitor`
    // What leaving the frame must do besides releasing its stack region (kFrame* bits), so
    // that a plain call tests one byte on its way out.
    uint8_t cleanup = 0;
    FeriteVariable *ret = nullptr;   // where the result goes; the call's stack region starts here
    Object *constructing = nullptr;  // the object a `new` is building
};
// Frame::cleanup bits. Self is counted unless the caller keeps it alive for the whole call
// (a receiver in the call's own stack region, the caller's block) or it is not counted at all.
const uint8_t kFrameReleasesSelf = 1, kFrameHasRecipient = 2, kFrameConstructs = 4, kFrameMayHaveHandlers = 8;

// Call frames live in one block reserved up front: the call depth is limited, and pushing
// a frame must not construct or move anything, as the caller fills in every field.
class FrameStack {
  public:
    explicit FrameStack(size_t capacity)
        : items_(new Frame[capacity]),
          top_(items_.get()),
          limit_(items_.get() + capacity),
          end_(items_.get() + capacity) {}
    // The top is kept as a pointer: calls and returns reach it without a multiplication.
    Frame &push() { return *top_++; }
    void pop_back() { top_--; }
    Frame &back() { return top_[-1]; }
    Frame &operator[](size_t i) { return items_[i]; }
    Frame *end() const { return top_; }
    Frame *at(size_t i) const { return items_.get() + i; }
    // With interception on, full() holds for every push: the caller's slow path then counts
    // the call against the script's limits, and tells a really full stack by atCapacity().
    bool full() const { return top_ >= limit_; }
    bool atCapacity() const { return top_ == end_; }
    void interceptPushes(bool on) { limit_ = on ? items_.get() : end_; }
    size_t size() const { return top_ - items_.get(); }
    bool empty() const { return top_ == items_.get(); }
    void resize(size_t smaller) { top_ = items_.get() + smaller; }

  private:
    std::unique_ptr<Frame[]> items_;
    Frame *top_, *limit_;
    Frame *end_;  // past the last frame there is room for
};

// Sized to a power of two: the handler count is taken on every call and return.
struct alignas(32) Handler {
    size_t frame;
    const uint32_t *target;
    FeriteVariable *sp;
};

// Leaves new elements uninitialised: stack slots are always written before they
// are read, and untouched pages of a large stack then cost no memory or time.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    template <typename U> void construct(U *p) noexcept { ::new ((void *)p) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args) {
        ::new ((void *)p) U(std::forward<Args>(args)...);
    }
};

// Remembers where a call site's function in a namespace was found; call sites
// are told apart by the address of their name in the compiled code.
struct NsCallCache {
    FeriteNamespace *ns = nullptr;
    const std::string *name = nullptr;
    uint64_t version = 0;
    FeriteNamespaceBucket *bucket = nullptr;
};

struct Script : FeriteScript {
    std::string file;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    // The log's errors and warnings as data, in the order raised; errors go with their entries.
    std::vector<std::unique_ptr<Message>> messages;
    bool executing = false;   // inside ferite_script_execute: messages are run-time ones
    bool errorState = false;  // an error is raised and not handled
    bool scriptDestructorsOff = false;
    Gc gc;

    // Limits set by the host (ferite_set_step_budget, ferite_set_memory_budget). A step is a
    // backward jump or a call of script code.
    bool stepBudgeted = false;
    uint64_t stepBudget = 0, stepsLeft = 0;
    size_t memoryBudget = SIZE_MAX;
    size_t heldBytes = 0;        // value blocks made while this script ran or the host worked on it
    bool outOfMemory = false;    // value blocks went past the budget, or needed the reserve
    bool halting = false;        // a limit's error travels up: monitor blocks let it through
    bool stopRequested = false;  // ferite_stop_script: halt at the next loop round or call
    bool deleting = false;       // ferite_script_delete is running the last destructors
    // ferite_profile_start: calls are intercepted as for the limits (profiler.h). The profile
    // itself is kept by the profiler, so that a script that is not profiled keeps its layout.
    bool profiling = false;
    bool sampleDue = false;  // set by the profiler's ticker thread
    // One of the three limits above is set (watchLimits): a profiled call tests this alone.
    bool limitsWatched = false;

    FeriteVariable *errVar = nullptr;
    FeriteClass *objClass = nullptr;
    FeriteClass *errorClass = nullptr;
    FeriteClass *closureClass = nullptr;

    std::vector<FeriteVariable, UninitialisedAllocator<FeriteVariable>> stack;
    FeriteVariable *stackEnd = nullptr;  // one past the last slot: checked on every call
    FeriteVariable *sp = nullptr;
    FrameStack frames{kMaxFrames};
    std::vector<Handler> handlers;
    bool pending = false;       // a raised error is travelling up
    uint64_t itemsVersion = 1;  // bumped whenever a namespace gains an item
    NsCallCache nsCalls[64];
    FeriteClass *invokeClass = nullptr;  // the block class whose invoke was found last
    uint64_t invokeVersion = 0;
    FeriteFunction *invokeMethod = nullptr;
    int closureCount = 0;
    std::vector<std::unique_ptr<Proto>> protos;
    // Code of eval and include that defined nothing: freed once no frame runs it.
    std::vector<std::unique_ptr<Proto>> passingCode;
    std::vector<FeriteNamespace *> namespaces;
    std::vector<FeriteClass *> classes;
    std::vector<FeriteFunction *> functions;
    std::vector<FeriteVariable *> variables;  // namespace and static variables
    std::unordered_set<std::string> usedFiles;
    // Every source file read for the script (the main file, uses, include), in the order read:
    // hosts that reload on a change watch these.
    std::vector<std::string> sourceFiles;
    // Records of variables created for and destroyed by native code, kept for reuse: natives
    // return a fresh variable from every call.
    std::vector<FeriteVariable *> spareVariables;
    ~Script();
};

// Called by the allocator: the script stops with "Out of memory" at its next safe point or call.
void markOutOfMemory(Script *script);

inline Script *S(FeriteScript *s) { return static_cast<Script *>(s); }

}  // namespace fe

#endif
