// Overridable (LATELINK) functions.
//
// A header declares one with LATELINK in front of its declaration:
//     LATELINK bool shouldSendDumps(void);
// and the module that holds the default defines it (never static) as
//     bool DEFAULT_LATELINK_shouldSendDumps(void) { return true; }
// From these the generator writes the call stub named as the function (one
// jump through the implementation pointer), the table of pointers and stored
// signature texts in byte order of the names, the defaults' registration in
// start-up step 0 and the callers' signature checks in step 1, one per
// declaring header. A signature text is every token of the result type and
// of each parameter's type, each followed by one blank ("bool char * * ").
// Before step 0 a call reports the function to the assert handler and
// returns 0, null or nothing.
#pragma once

#include "intrinsics.h"

#define LATELINK
// The generated call stubs are bound inside the program, so a call reaches
// the stub directly and the stub's jump through the pointer is the only
// indirection.
#define HK_LATELINK_STUB HK_HIDDEN

#ifdef __cplusplus
extern "C" {
#endif

// The first call for a function stores pNewArgString itself (not a copy) in
// *ppStoredArgString. A later call whose text differs byte for byte reports
// "strcmp(*ppStoredArgString, pNewArgString) == 0" with "Argument mismatch
// for LATELINK function %s (%s != %s)" (name, stored, new) to the assert
// handler; the stored text stays. Allocates nothing.
void lateLinkCheckArgString(const char **ppStoredArgString, const char *pNewArgString, const char *name);

// Reached by a call of an overridable function before its default is
// registered: reports "LATELINK function %s called before start-up step 0
// registered its default" to the assert handler.
void lateLinkCalledBeforeRegistration(const char *name);

// One overridable function of a unit's table.
typedef struct LateLinkInfo
{
	const char *name;
	const char *module;           // the module that holds the default
	const char *defaultSignature; // the signature text of the default's definition
	void **impl;                  // the implementation pointer
	const char **storedSignature; // the text recorded first (null before step 0)
} LateLinkInfo;

// Hearthkit's overridable functions in byte order of the names (generated).
const LateLinkInfo *hearthkitLateLinks(int *count);
// The entry of one of them, or null.
const LateLinkInfo *lateLinkFind(const char *name);

#ifdef __cplusplus
}
#endif
