// Windows error texts (declared in error.h): the system's message for an
// error code, through the UTF-8 wrappers, which sit above the error layer.
#include "error.h"

#include <windows.h>
#include <stdlib.h>

#include "errorprint.h"
#include "estring.h"
#include "utf8wrappers.h"

const char *errorWinErrorText(char **estr, uint32_t code)
{
	static char *sShared;
	char **out = estr ? estr : &sShared;
	if (!*out)
		estrCreate(out);
	estrClear(out);
	ErrorUpperServices up;
	errorGetUpperServices(&up);
	DWORD language = up.winErrorLanguage ? up.winErrorLanguage() : 0;
	DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
	DWORD n = FormatMessage_UTF8(flags, NULL, code, language, out, NULL);
	// A system without texts in that language still has its own.
	if (!n && language && GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND)
		n = FormatMessage_UTF8(flags, NULL, code, 0, out, NULL);
	if (!n) {
		DWORD second = GetLastError();
		estrPrintf(out, "Windows error code %d (While attempting to format, received error code %d.)", (int)code,
			(int)second);
	}
	return *out;
}

const char *lastWinErrorString(void)
{
	static char *sLast;
	return errorWinErrorText(&sLast, GetLastError());
}

void errorPrintWinErr(const char *name, const char *file, int line, uint32_t code)
{
	char *text = NULL;
	errorWinErrorText(&text, code);
	char *printed = errorPrintAllocf("%s, %s, %i: %s", name ? name : "", file ? file : "", line, text);
	if (printed) {
		errorPrintConsole(printed);
		free(printed);
	}
	estrDestroy(&text);
}
