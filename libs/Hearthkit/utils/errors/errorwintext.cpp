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
	DWORD n = FormatMessage_UTF8(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, out, NULL);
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
