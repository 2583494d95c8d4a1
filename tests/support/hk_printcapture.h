// Test helper: the console prints of the library collected as one text.
// Install with printfSetHook(capturePrint); clear gPrinted between cases.
#pragma once

#include <stdarg.h>

#include <string>

#include "estring.h"

inline std::string gPrinted;

inline int capturePrint(const char *format, va_list args)
{
	char *text = NULL;
	int n = estrConcatfv(&text, format, args);
	if (text)
		gPrinted.append(text, estrLength(&text));
	estrDestroy(&text);
	return n;
}
