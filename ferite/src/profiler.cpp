#include "profiler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bytecode.h"
#include "vm.h"

namespace fe {

namespace {

using Clock = std::chrono::steady_clock;
const std::chrono::microseconds kSampleInterval(1000);

struct ProfileEntry {
    std::string name;
    std::string where;  // file:line of a script function, "native" for the host's
    uint64_t calls = 0;
    double selfSeconds = 0, totalSeconds = 0;
    uint64_t lastSample = 0;  // counts a recursive function's total once per sample
};

// One distinct call chain, for the folded stacks.
struct StackNode {
    size_t entry;
    size_t parent;
    double selfSeconds = 0;
};

const size_t kNoNode = SIZE_MAX;

// Folded stacks separate frames by ';' and end in a space and the weight.
std::string foldedName(std::string name) {
    for (char &c : name)
        if (c == ';' || c == '\n' || c == '\r') c = ':';
    return name;
}

// The main file's top level is "main"; a used or included file's is "entry:FILE".
std::string scriptFunctionName(const Proto *p) {
    if (p->name == "!__start__") return "main";
    if (p->container.empty() || p->container == "top-level-script") return p->name;
    return p->container + "." + p->name;
}

std::string nativeFunctionName(FeriteFunction *f) {
    std::string owner = f->klass ? classPath(f->klass) : f->ns ? nsPath(f->ns) : "";
    return owner.empty() ? f->name : owner + "." + f->name;
}

}  // namespace

class Profiler {
  public:
    struct WrappedNative {
        FeriteFunction *function;
        FeriteNativeFunction own;  // the host's function
        uint64_t calls;
    };

    explicit Profiler(Script *s) : script_(s), started_(Clock::now()), lastSample_(started_) {}
    ~Profiler() { stop(); }

    Script *script() const { return script_; }

    void start() {
        script_->sampleDue = false;
        for (auto &p : script_->protos) p->profiledCalls = 0;
        for (FeriteFunction *f : script_->functions) {
            if (!f->native || f->profileSlot) continue;
            natives_.push_back(WrappedNative{f, f->native, 0});
            f->native = profiledNative;
            f->profileSlot = (uint32_t)natives_.size();
        }
        ticker_ = std::thread([this] { tick(); });
    }

    // Ends sampling; the counts are gathered while the script's records are all alive.
    void stop() {
        if (!ticker_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        ticker_.join();
        runSeconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
        for (WrappedNative &w : natives_) {
            if (w.function->profileSlot) {  // unless a module gave it a script body meanwhile
                w.function->native = w.own;
                w.function->profileSlot = 0;
            }
            if (w.calls) entries_[entryOf(w.function, true)].calls = w.calls;
        }
        natives_.clear();
        for (auto &p : script_->protos)
            if (p->profiledCalls) entries_[entryOf(p.get(), false)].calls = p->profiledCalls;
    }

    // The native of a slot of this profile; null when f holds another profile's slot.
    WrappedNative *wrapped(const FeriteFunction *f) {
        size_t slot = f->profileSlot;
        return slot && slot <= natives_.size() && natives_[slot - 1].function == f ? &natives_[slot - 1]
                                                                                   : nullptr;
    }

    void sampleIfDue() {
        if (!__atomic_load_n(&script_->sampleDue, __ATOMIC_RELAXED)) return;
        __atomic_store_n(&script_->sampleDue, false, __ATOMIC_RELAXED);
        sample();
    }

    bool write(const std::string &path) const;

  private:
    static FeriteVariable *profiledNative(FeriteScript *script, void *container, FeriteObject *recipient,
                                          FeriteFunction *f, FeriteVariable **params);

    void tick() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, kSampleInterval, [this] { return stopping_; })) {
            __atomic_store_n(&script_->sampleDue, true, __ATOMIC_RELAXED);
            // sends the run loop's next backward jump to its safe point, where the sample is taken
            __atomic_store_n(&script_->gc.safePointDue, true, __ATOMIC_RELAXED);
        }
    }

    // Proto or native FeriteFunction: the key is only compared, never followed, as code of an
    // eval may be freed before the profile is written.
    size_t entryOf(const void *key, bool native) {
        auto found = entryIndex_.find(key);
        if (found != entryIndex_.end()) return found->second;
        ProfileEntry e;
        if (native) {
            e.name = nativeFunctionName((FeriteFunction *)key);
            e.where = "native";
        } else {
            const Proto *p = (const Proto *)key;
            e.name = scriptFunctionName(p);
            e.where = p->file + ":" + std::to_string(p->lines.empty() ? 0 : p->lines.front());
        }
        entries_.push_back(e);
        entryIndex_.emplace(key, entries_.size() - 1);
        return entries_.size() - 1;
    }

    size_t childNode(size_t parent, size_t entry) {
        uint64_t key = (uint64_t)(parent == kNoNode ? 0 : parent + 1) << 32 | entry;
        auto found = children_.find(key);
        if (found != children_.end()) return found->second;
        nodes_.push_back(StackNode{entry, parent});
        children_.emplace(key, nodes_.size() - 1);
        return nodes_.size() - 1;
    }

    void addFrame(size_t entry, size_t &node, double seconds) {
        ProfileEntry &e = entries_[entry];
        if (e.lastSample != samples_) {
            e.lastSample = samples_;
            e.totalSeconds += seconds;
        }
        node = childNode(node, entry);
    }

    // The time since the last sample goes to the call chain running now: the script's frames,
    // with the natives running among them at the depth each was called from.
    void sample() {
        Clock::time_point now = Clock::now();
        double seconds = std::chrono::duration<double>(now - lastSample_).count();
        lastSample_ = now;
        samples_++;
        size_t node = kNoNode, top = SIZE_MAX, nextNative = 0;
        size_t depth = script_->frames.size();
        for (size_t i = 0; i <= depth; i++) {
            for (; nextNative < activeNatives_.size() && activeNatives_[nextNative].depth <= i;
                 nextNative++) {
                top = entryOf(activeNatives_[nextNative].function, true);
                addFrame(top, node, seconds);
            }
            if (i == depth) break;
            Proto *p = script_->frames.at(i)->proto;
            if (!p) continue;
            top = entryOf(p, false);
            addFrame(top, node, seconds);
        }
        if (node == kNoNode) return;
        entries_[top].selfSeconds += seconds;
        nodes_[node].selfSeconds += seconds;
    }

    struct ActiveNative {
        size_t depth;  // frames below it
        FeriteFunction *function;
    };

    Script *script_;
    std::thread ticker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint64_t samples_ = 0;
    Clock::time_point started_, lastSample_;
    double runSeconds_ = 0;
    std::vector<WrappedNative> natives_;  // FeriteFunction::profileSlot - 1 indexes it
    std::vector<ActiveNative> activeNatives_;
    std::vector<ProfileEntry> entries_;
    std::unordered_map<const void *, size_t> entryIndex_;
    std::vector<StackNode> nodes_;
    std::unordered_map<uint64_t, size_t> children_;
};

namespace {
// The profiles of live scripts, running or kept for writing: one entry per profiled script, so a
// script that is not profiled carries nothing for it. Like the rest of the runtime, used from
// one thread (the ticker threads touch only their script's flags).
std::vector<std::unique_ptr<Profiler>> profiles;
Profiler *lastFound = nullptr;

Profiler *profilerOf(const Script *s) {
    if (lastFound && lastFound->script() == s) return lastFound;
    for (auto &p : profiles)
        if (p->script() == s) return lastFound = p.get();
    return nullptr;
}
}  // namespace

// Installed in place of every native function while profiling: counts the call, and keeps the
// native on the call chain that samples see while it runs.
FeriteVariable *Profiler::profiledNative(FeriteScript *script, void *container, FeriteObject *recipient,
                                         FeriteFunction *f, FeriteVariable **params) {
    Script *s = S(script);
    Profiler *profiler = profilerOf(s);
    WrappedNative &w = profiler->natives_[f->profileSlot - 1];
    w.calls++;
    FeriteNativeFunction own = w.own;
    profiler->sampleIfDue();  // the time until now is the caller's
    profiler->activeNatives_.push_back(ActiveNative{s->frames.size(), f});
    struct Leave {
        Profiler *profiler;
        ~Leave() { profiler->activeNatives_.pop_back(); }
    } leave{profiler};
    FeriteVariable *result = own(script, container, recipient, f, params);
    profiler->sampleIfDue();
    return result;
}

FeriteNativeFunction profiledNativeOf(const FeriteFunction *f) {
    for (auto &p : profiles)
        if (Profiler::WrappedNative *w = p->wrapped(f)) return w->own;
    return f->native;
}

void replaceNative(FeriteFunction *f, FeriteNativeFunction native) {
    for (auto &p : profiles) {
        Profiler::WrappedNative *w = p->wrapped(f);
        if (!w) continue;
        if (native) {
            w->own = native;
            return;
        }
        f->profileSlot = 0;  // a script body: nothing to restore when the profile stops
        break;
    }
    f->native = native;
}

bool Profiler::write(const std::string &path) const {
    std::vector<size_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        const ProfileEntry &x = entries_[a], &y = entries_[b];
        if (x.selfSeconds != y.selfSeconds) return x.selfSeconds > y.selfSeconds;
        if (x.totalSeconds != y.totalSeconds) return x.totalSeconds > y.totalSeconds;
        if (x.calls != y.calls) return x.calls > y.calls;
        return x.name < y.name;
    });
    FILE *table = std::fopen(path.c_str(), "w");
    if (!table) return false;
    double run = runSeconds_ > 0 ? runSeconds_ : 1;
    std::fprintf(table,
                 "# Profile of %s: %.6f s of wall-clock time in %llu samples; hottest (most self "
                 "time) first.\n# The same samples as folded stacks: %s.folded (weights in microseconds).\n",
                 script_->file.c_str(), runSeconds_, (unsigned long long)samples_, path.c_str());
    std::fprintf(table, "# %10s %12s %7s %12s %7s  %s  %s\n", "calls", "self ms", "self %", "total ms",
                 "total %", "function", "where");
    for (size_t i : order) {
        const ProfileEntry &e = entries_[i];
        std::fprintf(table, "  %10llu %12.3f %7.2f %12.3f %7.2f  %s  %s\n", (unsigned long long)e.calls,
                     e.selfSeconds * 1000, e.selfSeconds * 100 / run, e.totalSeconds * 1000,
                     e.totalSeconds * 100 / run, e.name.c_str(), e.where.c_str());
    }
    bool tableWritten = !std::ferror(table);
    if (std::fclose(table) != 0 || !tableWritten) return false;

    FILE *folded = std::fopen((path + ".folded").c_str(), "w");
    if (!folded) return false;
    for (size_t n = 0; n < nodes_.size(); n++) {
        long long micros = std::llround(nodes_[n].selfSeconds * 1e6);
        if (micros <= 0) continue;
        std::string line;
        for (size_t m = n; m != kNoNode; m = nodes_[m].parent)
            line = foldedName(entries_[nodes_[m].entry].name) + (line.empty() ? "" : ";") + line;
        std::fprintf(folded, "%s %lld\n", line.c_str(), micros);
    }
    bool foldedWritten = !std::ferror(folded);
    return std::fclose(folded) == 0 && foldedWritten;
}

bool startProfile(Script *s) {
    if (s->profiling || !s->frames.empty()) return false;
    discardProfile(s);
    profiles.push_back(std::make_unique<Profiler>(s));
    profiles.back()->start();
    s->profiling = true;
    watchLimits(s);
    return true;
}

bool stopProfile(Script *s) {
    if (!s->profiling || !s->frames.empty()) return false;
    s->profiling = false;
    watchLimits(s);
    profilerOf(s)->stop();
    return true;
}

bool writeProfile(Script *s, const std::string &path) {
    Profiler *profiler = profilerOf(s);
    if (!profiler || !s->frames.empty()) {
        errno = EINVAL;
        return false;
    }
    if (s->profiling) stopProfile(s);
    return profiler->write(path);
}

void discardProfile(Script *s) {
    s->profiling = false;
    for (auto p = profiles.begin(); p != profiles.end(); ++p) {
        if ((*p)->script() != s) continue;
        if (lastFound == p->get()) lastFound = nullptr;
        profiles.erase(p);
        return;
    }
}

bool profileSafePoint(Script *s) {
    if (s->sampleDue) profilerOf(s)->sampleIfDue();
    return true;
}

}  // namespace fe
