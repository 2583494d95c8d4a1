// Controller-scripting hooks and their defaults.
#include "ControllerScriptingSupport.h"

#include <stdarg.h>

#include "autorun.h"
#include "estring.h"
#include "latelink.h"
#include "superassert.h"

// Routes three controller-script calls through replaceable function pointers. Each stub calls the
// stored implementation, or an asserting default while its pointer is null. The two printf-style
// functions build their text first and then go through the same stubs, so a replacement sees their
// calls as well. Start-up stores the defaults with their signature texts, and a later step passes
// the callers' texts against the same static slots.
static void DEFAULT_LATELINK_ControllerScript_Succeeded(void)
{
	assertmsg(0, "ControllerScript_Succeeded not actually defined");
}

static void DEFAULT_LATELINK_ControllerScript_Failed(const char *text)
{
	(void)text;
	assertmsg(0, "ControllerScript_Failed not actually defined");
}

static void DEFAULT_LATELINK_ControllerScript_TemporaryPauseInternal(int seconds, const char *text)
{
	(void)seconds;
	(void)text;
	assertmsg(0, "ControllerScript_TemporaryPauseInternal not actually defined");
}

void (*ControllerScript_Succeeded_impl)(void);
void (*ControllerScript_Failed_impl)(const char *text);
void (*ControllerScript_TemporaryPauseInternal_impl)(int seconds, const char *text);

// Stored signature texts, one per function.
static const char *sSucceededSignature;
static const char *sFailedSignature;
static const char *sTemporaryPauseInternalSignature;

// The pointer is tested on each call, so a call made before start-up has filled it reaches the
// asserting default instead of jumping through null.
void ControllerScript_Succeeded(void)
{
	(ControllerScript_Succeeded_impl ? ControllerScript_Succeeded_impl : DEFAULT_LATELINK_ControllerScript_Succeeded)();
}

void ControllerScript_Failed(const char *text)
{
	(ControllerScript_Failed_impl ? ControllerScript_Failed_impl : DEFAULT_LATELINK_ControllerScript_Failed)(text);
}

void ControllerScript_TemporaryPauseInternal(int seconds, const char *text)
{
	(ControllerScript_TemporaryPauseInternal_impl ? ControllerScript_TemporaryPauseInternal_impl
		: DEFAULT_LATELINK_ControllerScript_TemporaryPauseInternal)(seconds, text);
}

void ControllerScript_Failedf(const char *format, ...)
{
	char *text = NULL;
	va_list ap;
	va_start(ap, format);
	estrConcatfv(&text, format, ap);
	va_end(ap);
	// A null result is replaced by an empty text. The string is destroyed straight after the call,
	// so an implementation that needs it later must make its own copy.
	ControllerScript_Failed(text ? text : "");
	estrDestroy(&text);
}

void ControllerScript_TemporaryPause(int seconds, const char *format, ...)
{
	char *text = NULL;
	va_list ap;
	va_start(ap, format);
	estrConcatfv(&text, format, ap);
	va_end(ap);
	// Same lifetime as in ControllerScript_Failedf: the text is gone once the implementation
	// returns.
	ControllerScript_TemporaryPauseInternal(seconds, text ? text : "");
	estrDestroy(&text);
}

// Step 0, in the byte order of the names.
void ControllerScriptingSupportInstallDefaults(void)
{
	// The store is unconditional, so a replacement put into any of these pointers before this step
	// is overwritten by the default.
	ControllerScript_Failed_impl = DEFAULT_LATELINK_ControllerScript_Failed;
	lateLinkCheckArgString(&sFailedSignature, CONTROLLERSCRIPT_FAILED_SIGNATURE, "ControllerScript_Failed");
	ControllerScript_Succeeded_impl = DEFAULT_LATELINK_ControllerScript_Succeeded;
	lateLinkCheckArgString(&sSucceededSignature, CONTROLLERSCRIPT_SUCCEEDED_SIGNATURE, "ControllerScript_Succeeded");
	ControllerScript_TemporaryPauseInternal_impl = DEFAULT_LATELINK_ControllerScript_TemporaryPauseInternal;
	lateLinkCheckArgString(&sTemporaryPauseInternalSignature, CONTROLLERSCRIPT_TEMPORARYPAUSEINTERNAL_SIGNATURE,
		"ControllerScript_TemporaryPauseInternal");
}
AUTO_RUN_FIRST(ControllerScriptingSupportInstallDefaults, 70);

// Step 1: the callers' side, built from this header.
void ControllerScriptingSupportCheckCallers(void)
{
	// These calls must pass the slots that the install step used, since those hold the texts
	// recorded there.
	lateLinkCheckArgString(&sFailedSignature, CONTROLLERSCRIPT_FAILED_SIGNATURE, "ControllerScript_Failed");
	lateLinkCheckArgString(&sSucceededSignature, CONTROLLERSCRIPT_SUCCEEDED_SIGNATURE, "ControllerScript_Succeeded");
	lateLinkCheckArgString(&sTemporaryPauseInternalSignature, CONTROLLERSCRIPT_TEMPORARYPAUSEINTERNAL_SIGNATURE,
		"ControllerScript_TemporaryPauseInternal");
}
AUTO_RUN_SECOND(ControllerScriptingSupportCheckCallers);
