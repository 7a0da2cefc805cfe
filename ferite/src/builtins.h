// The items every script's top-level namespace starts with.
#ifndef FERITE_BUILTINS_H
#define FERITE_BUILTINS_H

#include <string>
#include <vector>

#include "vm.h"

namespace fe {

void installBuiltins(Script *s, const std::vector<std::string> &argv);
FeriteVariable backtraceArray(Script *s);

}  // namespace fe

#endif
