#include "OrvoEngine/OrvoEngine.h"

// The exit status is always 0: failures reach the user through standard error only.
int main(int argc, char *argv[]) {
    if (!OrvoEngine_Initialize()) return 0;
    OrvoEngine_ExecuteScript(argc, argv, "Main.fe");
    OrvoEngine_Terminate();
    return 0;
}
