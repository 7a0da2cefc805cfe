// The profiler: calls are counted exactly, time by sampling. A ticker thread marks a sample due
// about once a millisecond; the VM takes it at its next call, loop round, or native call or return,
// and the sample weighs the wall-clock time since the one before, so the weights add up to the run.
#ifndef FERITE_PROFILER_H
#define FERITE_PROFILER_H

#include <string>

namespace fe {

struct Script;
struct Proto;
class Profiler;

// Both refuse (false) while the script runs; start also when it profiles already.
bool startProfile(Script *s);
bool stopProfile(Script *s);
// Stops the profile if it still runs, then writes the table to `path` and the folded stacks to
// `path`.folded. False with errno set when either file cannot be written, or when nothing was
// profiled (EINVAL).
bool writeProfile(Script *s, const std::string &path);
// Script deletion.
void discardProfile(Script *s);

// From the VM while s->profiling, at a safe point or call: takes a sample if one is due. The VM
// counts a call of a script function in its Proto::profiledCalls. Returns true, so that a call's
// check can end in it.
bool profileSafePoint(Script *s);

}  // namespace fe

#endif
