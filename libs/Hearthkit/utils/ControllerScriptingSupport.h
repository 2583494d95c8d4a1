// Controller-scripting hooks: overridable functions that a program under a
// controller script replaces; the library's defaults assert that they are
// not defined.
//
// Minimal: the late-link table is not generated yet. Each function is a
// call stub through its implementation pointer below; start-up step 0
// stores the default there and records its signature text
// (lateLinkCheckArgString), step 1 checks the callers' text. A program
// replaces a function by storing its own implementation after step 0.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void ControllerScript_Succeeded(void);
void ControllerScript_Failed(const char *text);
void ControllerScript_TemporaryPauseInternal(int seconds, const char *text);

// Format the text, then call ControllerScript_Failed /
// ControllerScript_TemporaryPauseInternal.
void ControllerScript_Failedf(const char *format, ...);
void ControllerScript_TemporaryPause(int seconds, const char *format, ...);

// The current implementations (null before step 0: the stubs then run the
// defaults).
extern void (*ControllerScript_Succeeded_impl)(void);
extern void (*ControllerScript_Failed_impl)(const char *text);
extern void (*ControllerScript_TemporaryPauseInternal_impl)(int seconds, const char *text);

// Signature texts of the three functions.
#define CONTROLLERSCRIPT_SUCCEEDED_SIGNATURE "void "
#define CONTROLLERSCRIPT_FAILED_SIGNATURE "void const char * "
#define CONTROLLERSCRIPT_TEMPORARYPAUSEINTERNAL_SIGNATURE "void int const char * "

// Step 0 and step 1 registrations.
void ControllerScriptingSupportInstallDefaults(void);
void ControllerScriptingSupportCheckCallers(void);

#ifdef __cplusplus
}
#endif
