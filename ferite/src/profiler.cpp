#include "profiler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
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
    explicit Profiler(Script *s) : script_(s), started_(Clock::now()), lastSample_(started_) {}
    ~Profiler() { stop(); }

    void start() {
        for (auto &p : script_->protos) p->profiledCalls = 0;
        for (FeriteFunction *f : script_->functions) {
            if (!f->native || f->unprofiledNative) continue;
            f->profiledCalls = 0;
            f->unprofiledNative = f->native;
            f->native = profiledNative;
            wrapped_.push_back(f);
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
        for (FeriteFunction *f : wrapped_) {
            if (f->unprofiledNative) f->native = f->unprofiledNative;  // unless a module replaced it
            f->unprofiledNative = nullptr;
            if (f->profiledCalls) entries_[entryOf(f, true)].calls = f->profiledCalls;
        }
        wrapped_.clear();
        for (auto &p : script_->protos)
            if (p->profiledCalls) entries_[entryOf(p.get(), false)].calls = p->profiledCalls;
    }

    void sampleIfDue() {
        uint64_t ticks = ticks_.load(std::memory_order_relaxed);
        if (ticks == ticksSeen_) return;
        ticksSeen_ = ticks;
        sample();
    }

    bool write(const std::string &path) const;

  private:
    static FeriteVariable *profiledNative(FeriteScript *script, void *container, FeriteObject *recipient,
                                          FeriteFunction *f, FeriteVariable **params);

    void tick() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, kSampleInterval, [this] { return stopping_; })) {
            ticks_.fetch_add(1, std::memory_order_relaxed);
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
    std::atomic<uint64_t> ticks_{0};
    uint64_t ticksSeen_ = 0, samples_ = 0;
    Clock::time_point started_, lastSample_;
    double runSeconds_ = 0;
    std::vector<FeriteFunction *> wrapped_;
    std::vector<ActiveNative> activeNatives_;
    std::vector<ProfileEntry> entries_;
    std::unordered_map<const void *, size_t> entryIndex_;
    std::vector<StackNode> nodes_;
    std::unordered_map<uint64_t, size_t> children_;
};

// Installed in place of every native function while profiling: counts the call, and keeps the
// native on the call chain that samples see while it runs.
FeriteVariable *Profiler::profiledNative(FeriteScript *script, void *container, FeriteObject *recipient,
                                         FeriteFunction *f, FeriteVariable **params) {
    Script *s = S(script);
    Profiler *profiler = s->profiler;
    f->profiledCalls++;
    profiler->activeNatives_.push_back(ActiveNative{s->frames.size(), f});
    struct Leave {
        Profiler *profiler;
        ~Leave() { profiler->activeNatives_.pop_back(); }
    } leave{profiler};
    FeriteVariable *result = f->unprofiledNative(script, container, recipient, f, params);
    profiler->sampleIfDue();
    return result;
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
                 "# Profile of %s: %.3f s of wall-clock time in %llu samples; hottest (most self "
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
    delete s->profiler;
    s->profiler = new Profiler(s);
    s->profiler->start();
    s->profiling = true;
    watchLimits(s);
    return true;
}

bool stopProfile(Script *s) {
    if (!s->profiling || !s->frames.empty()) return false;
    s->profiling = false;
    watchLimits(s);
    s->profiler->stop();
    return true;
}

bool writeProfile(Script *s, const std::string &path) {
    if (!s->profiler || !s->frames.empty()) {
        errno = EINVAL;
        return false;
    }
    if (s->profiling) stopProfile(s);
    return s->profiler->write(path);
}

void discardProfile(Script *s) {
    s->profiling = false;
    delete s->profiler;
    s->profiler = nullptr;
}

void profileCall(Script *s, Proto *p) {
    p->profiledCalls++;
    s->profiler->sampleIfDue();
}

void profileSafePoint(Script *s) { s->profiler->sampleIfDue(); }

}  // namespace fe
