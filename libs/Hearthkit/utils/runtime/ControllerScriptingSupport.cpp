// Controller-scripting hooks and their defaults.
#include "ControllerScriptingSupport.h"

#include <stdarg.h>

#include "estring.h"
#include "superassert.h"
#include "autorun.h"

// Supplies the asserting defaults of the controller-script hooks and the printf-style wrappers
// around them. A wrapper formats its text into a temporary string and passes it to the hook, which
// is the program's own version or the default here.
AUTO_MEMBUDGET("EngineMisc");

void DEFAULT_LATELINK_ControllerScript_Succeeded(void)
{
	assertmsg(0, "ControllerScript_Succeeded not actually defined");
}

void DEFAULT_LATELINK_ControllerScript_Failed(const char *text)
{
	(void)text;
	assertmsg(0, "ControllerScript_Failed not actually defined");
}

void DEFAULT_LATELINK_ControllerScript_TemporaryPauseInternal(int seconds, const char *text)
{
	(void)seconds;
	(void)text;
	assertmsg(0, "ControllerScript_TemporaryPauseInternal not actually defined");
}

void ControllerScript_Failedf(const char *format, ...)
{
	char *text = NULL;
	va_list ap;
	va_start(ap, format);
	estrConcatfv(&text, format, ap);
	va_end(ap);
	// The hook gets "" rather than null for empty text. The string is destroyed right after the
	// call, so a hook that needs it later must copy it.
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
	ControllerScript_TemporaryPauseInternal(seconds, text ? text : "");
	estrDestroy(&text);
}
