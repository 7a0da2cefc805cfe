// The "program" module (namespace Program): the status the program exits with, so that a game's
// own self-test can fail the job that runs it.
#include "OrvoEngineInternal.h"

namespace orvo {

int exitStatus = 0;
bool programModuleLoaded = false;

// A process passes on only the low 8 bits of its status: anything outside 0 ... 255 would
// arrive as another number, so it is refused.
FE_NATIVE_FUNCTION(programSetExitStatus) {
    double status = 0;
    ferite_get_parameters(params, 1, &status);
    recordSuccess();
    const int32_t value = toInt32(status);
    if (value < 0 || value > 255) {
        recordFailure("An exit status is a number from 0 to 255, not " + std::to_string(value));
        FE_RETURN_BOOL(false);
    }
    exitStatus = value;
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(programExitStatus) { FE_RETURN_LONG(exitStatus); }

}  // namespace orvo
