// Controller-scripting hooks: overridable functions that a program under a
// controller script replaces; the library's defaults assert that they are
// not defined.
#pragma once

#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

LATELINK void ControllerScript_Succeeded(void);
LATELINK void ControllerScript_Failed(const char *text);
LATELINK void ControllerScript_TemporaryPauseInternal(int seconds, const char *text);

// Format the text, then call ControllerScript_Failed /
// ControllerScript_TemporaryPauseInternal.
void ControllerScript_Failedf(const char *format, ...);
void ControllerScript_TemporaryPause(int seconds, const char *format, ...);

#ifdef __cplusplus
}
#endif
