#include "OrvoEngine/OrvoEngine.h"

// The exit status is 0 unless the script chose another through the "program" module: failures
// reach the user through standard error only.
int main(int argc, char *argv[]) {
    if (!OrvoEngine_Initialize()) return 0;
    OrvoEngine_ExecuteScript(argc, argv, "Main.fe");
    const int status = OrvoEngine_ExitStatus();
    OrvoEngine_Terminate();
    return status;
}
