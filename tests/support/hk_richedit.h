// Reading a rich edit control back in tests: its text by character range,
// its length and the look (colour, weight) of one character; and the class
// name of a window.
#pragma once

#include <windows.h>
#include <richedit.h>

#include <string.h>

#include <string>
#include <vector>

inline std::string className(HWND w)
{
	char buf[128] = "";
	GetClassNameA(w, buf, sizeof(buf));
	return buf;
}

// The rich edit's text from first to last (characters, paragraph breaks as
// "\r").
inline std::wstring logRange(HWND log, int first, int last)
{
	std::vector<wchar_t> buf(last - first + 2);
	TEXTRANGEW range;
	range.chrg.cpMin = first;
	range.chrg.cpMax = last;
	range.lpstrText = buf.data();
	SendMessageW(log, EM_GETTEXTRANGE, 0, (LPARAM)&range);
	return buf.data();
}

inline int logLength(HWND log)
{
	GETTEXTLENGTHEX length = {GTL_NUMCHARS, 1200};
	return (int)SendMessageW(log, EM_GETTEXTLENGTHEX, (WPARAM)&length, 0);
}

struct CharLook {
	COLORREF colour;
	bool bold;
};

// Selects the character at `at` and reads its colour and weight.
inline CharLook lookAt(HWND log, int at)
{
	SendMessageW(log, EM_SETSEL, at, at + 1);
	CHARFORMAT2W f;
	memset(&f, 0, sizeof(f));
	f.cbSize = sizeof(f);
	SendMessageW(log, EM_GETCHARFORMAT, SCF_SELECTION, (LPARAM)&f);
	return {f.crTextColor, (f.dwEffects & CFE_BOLD) != 0};
}
