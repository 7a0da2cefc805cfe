#ifndef ORVOENGINE_ORVOENGINE_H
#define ORVOENGINE_ORVOENGINE_H

// The three entry points the program sees; everything else of the engine is file-local.
int OrvoEngine_Initialize();
int OrvoEngine_ExecuteScript(int argc, char **argv, const char *name);
void OrvoEngine_Terminate();

#endif
