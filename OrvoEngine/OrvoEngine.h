#ifndef ORVOENGINE_ORVOENGINE_H
#define ORVOENGINE_ORVOENGINE_H

// The entry points the program sees; everything else of the engine is file-local.
int OrvoEngine_Initialize();
int OrvoEngine_ExecuteScript(int argc, char **argv, const char *name);
// The status the program exits with after the script: 0 unless a script that loaded the
// "program" module set another, or stopped on an unhandled run-time error (1).
int OrvoEngine_ExitStatus();
void OrvoEngine_Terminate();

#endif
