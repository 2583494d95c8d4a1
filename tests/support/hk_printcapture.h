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

#include <windows.h>

#include "printsink.h"

// A pipe standing in for the console's standard output while it lives;
// take() returns what was written since the last take.
struct HkCapturedOutput {
	HANDLE rd = nullptr, wr = nullptr;
	HkCapturedOutput()
	{
		SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
		CreatePipe(&rd, &wr, &sa, 1 << 20);
		printfSetOutputHandleForTest(wr);
	}
	~HkCapturedOutput()
	{
		printfSetOutputHandleForTest(nullptr);
		CloseHandle(rd);
		CloseHandle(wr);
	}
	HkCapturedOutput(const HkCapturedOutput &) = delete;
	HkCapturedOutput &operator=(const HkCapturedOutput &) = delete;
	std::string take()
	{
		std::string out;
		DWORD avail = 0;
		while (PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr) && avail) {
			char buf[4096];
			DWORD got = 0;
			if (!ReadFile(rd, buf, avail < sizeof(buf) ? avail : sizeof(buf), &got, nullptr) || !got)
				break;
			out.append(buf, got);
		}
		return out;
	}
};
