// The text buffer (see TextBuffer.h).
#include "TextBuffer.h"

#include <string.h>

#include "TextBuffer_h_ast.h"
#include "TextBuffer_h_enums.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "superassert.h"
#include "sysutil.h"
#include "textparser.h"
#include "textparserclone.h"
#include "utf8.h"
#include "wordfilter.h"
#include "wordnav.h"

AUTO_MEMBUDGET("UISystem");

#define ARRAY_SIZE(a) ((int)(sizeof(a) / sizeof((a)[0])))

// ---- validation rules ---------------------------------------------------------------------

static bool isLetter(int c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool isDigit(int c)
{
	return c >= '0' && c <= '9';
}

static bool isPunct(int c)
{
	return c > ' ' && c < 127 && !isLetter(c) && !isDigit(c);
}

static bool isBlank(int c)
{
	return c == ' ' || c == '\t';
}

static bool isPrintable(int c)
{
	return isLetter(c) || isDigit(c) || isPunct(c) || isBlank(c);
}

static bool isUsernamePunct(int c)
{
	return c && strchr(".-' _", c) != NULL;
}

// Rewrites *pestr keeping the bytes keep() accepts (given the kept text).
template <class Keep> static void filterBytes(char **pestr, Keep keep)
{
	if (!*pestr)
		return;
	char *s = *pestr;
	int out = 0;
	for (int i = 0; s[i]; i++)
		if (keep(s, out, (unsigned char)s[i]))
			s[out++] = s[i];
	estrSetSize(pestr, (uint32_t)out);
}

static void filterAscii(TextBuffer *, char **pestr)
{
	for (char *p = *pestr; p && *p; p++)
		if ((unsigned char)*p >= 0x80)
			*p = '?';
}

static bool checkAscii(TextBuffer *, const char *, int c)
{
	return c >= 0 && c < 128;
}

static void filterPrintableAscii(TextBuffer *, char **pestr)
{
	for (char *p = *pestr; p && *p; p++)
		if ((unsigned char)*p >= 0x80 || !isPrintable((unsigned char)*p))
			*p = '?';
}

static bool checkPrintableAscii(TextBuffer *, const char *, int c)
{
	return c >= 0 && c < 128 && isPrintable(c);
}

static void filterUsername(TextBuffer *, char **pestr)
{
	filterBytes(pestr, [](const char *kept, int n, unsigned char c) {
		if (c > '~' || !(isLetter(c) || isDigit(c) || isUsernamePunct(c)))
			return false;
		if (n == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
			return false;
		if (isUsernamePunct(c) && n > 0 && isUsernamePunct(kept[n - 1])) {
			bool prevSpace = kept[n - 1] == ' ', thisSpace = c == ' ';
			if (prevSpace == thisSpace)
				return false; // two spaces, or two of the others
			if (n > 1 && isUsernamePunct(kept[n - 2]))
				return false; // a third in a row
		}
		return true;
	});
}

static bool checkUsername(TextBuffer *, const char *text, int c)
{
	if (c < 0 || c >= 127 || !(isLetter(c) || isDigit(c) || isUsernamePunct(c)))
		return false;
	return !(isUsernamePunct(c) && (!text || !*text));
}

static void filterLetters(TextBuffer *, char **pestr)
{
	filterBytes(pestr, [](const char *, int, unsigned char c) { return isLetter(c); });
}

static bool checkLetters(TextBuffer *, const char *, int c)
{
	return isLetter(c);
}

static void filterLettersSpaces(TextBuffer *, char **pestr)
{
	filterBytes(pestr, [](const char *kept, int n, unsigned char c) {
		if (c == ' ')
			return !(n > 0 && kept[n - 1] == ' ');
		return isLetter(c);
	});
}

static bool checkLettersSpaces(TextBuffer *, const char *text, int c)
{
	if (c == ' ') {
		size_t n = text ? strlen(text) : 0;
		return !(n && text[n - 1] == ' ');
	}
	return isLetter(c);
}

static void filterNumber(char **pestr, bool negative, bool decimal)
{
	bool seenPoint = false;
	filterBytes(pestr, [&](const char *, int n, unsigned char c) {
		if (isDigit(c))
			return true;
		if (c == '-')
			return negative && n == 0;
		if (c == '.' && decimal && !seenPoint)
			return seenPoint = true;
		return false;
	});
}

static bool checkNumber(const char *text, int c, bool negative, bool decimal)
{
	if (isDigit(c))
		return true;
	if (c == '.')
		return decimal && !(text && strchr(text, '.'));
	if (c == '-')
		return negative && !(text && *text);
	return false;
}

static void filterFloat(TextBuffer *, char **pestr)
{
	filterNumber(pestr, true, true);
}
static bool checkFloat(TextBuffer *, const char *text, int c)
{
	return checkNumber(text, c, true, true);
}
static void filterInt(TextBuffer *, char **pestr)
{
	filterNumber(pestr, true, false);
}
static bool checkInt(TextBuffer *, const char *text, int c)
{
	return checkNumber(text, c, true, false);
}
static void filterUnsignedInt(TextBuffer *, char **pestr)
{
	filterNumber(pestr, false, false);
}
static bool checkUnsignedInt(TextBuffer *, const char *text, int c)
{
	return checkNumber(text, c, false, false);
}

static const struct {
	TextBufferFilterFunc filter;
	TextBufferCheckFunc check;
	int replacement;
} s_TextBufferValidateCallbacks[] = {
	{NULL, NULL, 0},
	{filterAscii, checkAscii, '?'},
	{filterPrintableAscii, checkPrintableAscii, '?'},
	{filterUsername, checkUsername, -1},
	{filterLetters, checkLetters, -1},
	{filterLettersSpaces, checkLettersSpaces, -1},
	{filterFloat, checkFloat, -1},
	{filterInt, checkInt, -1},
	{filterUnsignedInt, checkUnsignedInt, -1},
};

// ---- state helpers ------------------------------------------------------------------------

// Created (7): a new state holds an empty text.
static int textBufferStateFixup(TextBufferState *s, int eventType, void *extra)
{
	(void)extra;
	if (s && eventType == 7 && !s->Text)
		estrCreate(&s->Text);
	return 1;
}
AUTO_FIXUPFUNC(textBufferStateFixup, TextBufferState);

static TextBufferState *state(TextBuffer *b)
{
	if (!b->State)
		b->State = (TextBufferState *)StructCreate(parse_TextBufferState);
	if (!b->State->Text)
		estrCreate(&b->State->Text);
	return b->State;
}

static const char *text(TextBuffer *b)
{
	return state(b)->Text;
}

static int length(TextBuffer *b)
{
	return UTF8GetLength(text(b));
}

static void textChanged(TextBuffer *b)
{
	if (state(b)->ProfanityFilteredText)
		estrClear(&b->State->ProfanityFilteredText);
}

static int clampPos(int pos, int len)
{
	return pos < 0 ? 0 : pos > len ? len : pos;
}

static void clampAll(TextBuffer *b)
{
	int len = length(b);
	TextBufferState *s = b->State;
	s->Cursor = clampPos(s->Cursor, len);
	s->SelectionStart = clampPos(s->SelectionStart, len);
	s->SelectionEnd = clampPos(s->SelectionEnd, len);
}

static bool hasSelection(TextBuffer *b)
{
	return state(b)->SelectionStart != b->State->SelectionEnd;
}

static void notSimple(TextBuffer *b)
{
	b->LastOpWasSimpleInsert = 0;
}

// The UTF-8 form of a code point; false for none.
static bool encodeCodepoint(int cp, char out[5])
{
	unsigned c = (unsigned)cp;
	if (cp <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
		return false;
	unsigned char *b = (unsigned char *)out;
	int n;
	if (c < 0x80)
		b[0] = (unsigned char)c, n = 1;
	else if (c < 0x800)
		b[0] = (unsigned char)(0xC0 | (c >> 6)), b[1] = (unsigned char)(0x80 | (c & 0x3F)), n = 2;
	else if (c < 0x10000)
		b[0] = (unsigned char)(0xE0 | (c >> 12)), b[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F)),
		b[2] = (unsigned char)(0x80 | (c & 0x3F)), n = 3;
	else
		b[0] = (unsigned char)(0xF0 | (c >> 18)), b[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F)),
		b[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F)), b[3] = (unsigned char)(0x80 | (c & 0x3F)), n = 4;
	out[n] = 0;
	return true;
}

// ---- life and text ------------------------------------------------------------------------

TextBuffer *TextBuffer_Create(const char *pchText, int iUndoStackSize)
{
	TextBuffer *b = (TextBuffer *)StructCreate(parse_TextBuffer);
	if (!b)
		return NULL;
	b->UndoStackSize = iUndoStackSize;
	state(b);
	TextBuffer_SetText(b, pchText);
	return b;
}

void TextBuffer_Destroy(TextBuffer *pBuffer)
{
	if (pBuffer)
		StructDestroy(parse_TextBuffer, pBuffer);
}

void TextBuffer_DestroySafe(TextBuffer **ppBuffer)
{
	if (ppBuffer && *ppBuffer) {
		TextBuffer_Destroy(*ppBuffer);
		*ppBuffer = NULL;
	}
}

const char *TextBuffer_GetText(TextBuffer *pBuffer)
{
	return pBuffer ? text(pBuffer) : "";
}

void TextBuffer_CopyText(TextBuffer *pBuffer, char **pestrOut)
{
	estrCopy2(pestrOut, TextBuffer_GetText(pBuffer));
}

const char *TextBuffer_GetProfanityFilteredText(TextBuffer *pBuffer, bool bFiltered)
{
	if (!pBuffer)
		return "";
	if (!bFiltered)
		return text(pBuffer);
	TextBufferState *s = state(pBuffer);
	if (!s->ProfanityFilteredText || !*s->ProfanityFilteredText) {
		estrCopy2(&s->ProfanityFilteredText, s->Text);
		ReplaceAnyWordProfaneEstring(&s->ProfanityFilteredText);
	}
	return s->ProfanityFilteredText;
}

void TextBuffer_Validate(TextBuffer *pBuffer)
{
	TextBufferState *s = state(pBuffer);
	if (pBuffer->pfnFilter) {
		pBuffer->pfnFilter(pBuffer, &s->Text);
		textChanged(pBuffer);
	}
	if (UTF8HasHighByte(s->Text)) {
		char *nfc = NULL;
		UTF8NormalizeString(s->Text, &nfc);
		if (strcmp(nfc, s->Text) != 0) {
			estrCopy2(&s->Text, nfc);
			textChanged(pBuffer);
		}
		estrDestroy(&nfc);
	}
	if (pBuffer->MaxLength >= 0) {
		int offset = UTF8GetCodepointOffset(s->Text, pBuffer->MaxLength);
		if (offset >= 0 && s->Text[offset]) {
			estrSetSize(&s->Text, (uint32_t)offset);
			textChanged(pBuffer);
		}
	}
	clampAll(pBuffer);
}

bool TextBuffer_SetText(TextBuffer *pBuffer, const char *pchText)
{
	if (!pBuffer)
		return false;
	if (!pchText)
		pchText = "";
	if (!UTF8StringIsValid(pchText, NULL))
		return false;
	TextBufferState *s = state(pBuffer);
	if (strcmp(s->Text, pchText) == 0)
		return true;
	estrCopy2(&s->Text, pchText);
	textChanged(pBuffer);
	TextBuffer_Validate(pBuffer);
	return true;
}

void TextBuffer_Trim(TextBuffer *pBuffer)
{
	TextBufferState *s = state(pBuffer);
	const char *p = s->Text;
	int len = (int)estrLength(&s->Text), start = 0;
	auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
	while (start < len && blank(p[start]))
		start++;
	while (len > start && blank(p[len - 1]))
		len--;
	if (start || len != (int)estrLength(&s->Text)) {
		estrSetSize(&s->Text, (uint32_t)len);
		estrRemove(&s->Text, 0, (uint32_t)start);
		textChanged(pBuffer);
	}
	TextBuffer_Validate(pBuffer);
}

void TextBuffer_SetMaxLength(TextBuffer *pBuffer, int iMaxLength)
{
	pBuffer->MaxLength = iMaxLength;
	TextBuffer_Validate(pBuffer);
}

int TextBuffer_GetMaxLength(TextBuffer *pBuffer)
{
	return pBuffer->MaxLength;
}

void TextBuffer_SetValidationCallbacksEx(TextBuffer *pBuffer, TextBufferFilterFunc pfnFilter,
	TextBufferCheckFunc pfnCheck, int iReplacement)
{
	if (pBuffer->pfnFilter == pfnFilter && pBuffer->pfnCheck == pfnCheck)
		return;
	pBuffer->pfnFilter = pfnFilter;
	pBuffer->pfnCheck = pfnCheck;
	pBuffer->iReplacement = iReplacement;
	TextBuffer_Validate(pBuffer);
}

void TextBuffer_SetValidationCallbacks(TextBuffer *pBuffer, TextBufferFilterFunc pfnFilter, TextBufferCheckFunc pfnCheck)
{
	TextBuffer_SetValidationCallbacksEx(pBuffer, pfnFilter, pfnCheck, 0);
}

void TextBuffer_SetValidation(TextBuffer *pBuffer, TextBufferValidation eValidate)
{
	int valid = eValidate >= 0 && eValidate < ARRAY_SIZE(s_TextBufferValidateCallbacks);
	devassertmsgf(eValidate >= 0 && eValidate < ARRAY_SIZE(s_TextBufferValidateCallbacks),
		"Invalid validation type passed to %s, assuming no validation", __FUNCTION__);
	int i = valid ? (int)eValidate : 0;
	TextBuffer_SetValidationCallbacksEx(pBuffer, s_TextBufferValidateCallbacks[i].filter,
		s_TextBufferValidateCallbacks[i].check, s_TextBufferValidateCallbacks[i].replacement);
}

// ---- cursor and selection -----------------------------------------------------------------

int TextBuffer_GetCursor(TextBuffer *pBuffer)
{
	return state(pBuffer)->Cursor;
}

static void setCursorRaw(TextBuffer *b, int pos)
{
	TextBufferState *s = state(b);
	if (pos != s->SelectionEnd)
		s->SelectionStart = s->SelectionEnd = 0;
	s->Cursor = pos;
	clampAll(b);
}

void TextBuffer_SetCursor(TextBuffer *pBuffer, int iPos)
{
	notSimple(pBuffer);
	setCursorRaw(pBuffer, iPos < 0 ? length(pBuffer) : iPos);
}

void TextBuffer_MoveCursor(TextBuffer *pBuffer, int iDelta)
{
	notSimple(pBuffer);
	TextBufferState *s = state(pBuffer);
	s->SelectionStart = s->SelectionEnd = 0;
	s->Cursor += iDelta;
	clampAll(pBuffer);
}

void TextBuffer_CursorToEnd(TextBuffer *pBuffer)
{
	TextBuffer_SetCursor(pBuffer, length(pBuffer));
}

void TextBuffer_CursorWordLeft(TextBuffer *pBuffer)
{
	TextBuffer_SetCursor(pBuffer, UTF8PrevWordIndex(text(pBuffer), state(pBuffer)->Cursor));
}

void TextBuffer_CursorWordRight(TextBuffer *pBuffer)
{
	TextBuffer_SetCursor(pBuffer, UTF8NextWordIndex(text(pBuffer), state(pBuffer)->Cursor, NULL));
}

bool TextBuffer_GetSelection(TextBuffer *pBuffer, char **pestrOut, int *piStart, int *piEnd)
{
	TextBufferState *s = state(pBuffer);
	int lo = s->SelectionStart < s->SelectionEnd ? s->SelectionStart : s->SelectionEnd;
	int hi = s->SelectionStart < s->SelectionEnd ? s->SelectionEnd : s->SelectionStart;
	if (piStart)
		*piStart = lo;
	if (piEnd)
		*piEnd = hi;
	if (lo == hi)
		return false;
	if (pestrOut) {
		const char *pchStart = UTF8GetCodepointPtr(s->Text, lo);
		const char *pchEnd = UTF8GetCodepointPtr(s->Text, hi);
		assertmsg(pchStart && pchEnd, "TextBuffer selection got out of bounds!");
		if (pchStart && pchEnd) {
			if (*pestrOut)
				estrClear(pestrOut);
			estrConcat(pestrOut, pchStart, (uint32_t)(pchEnd - pchStart));
		}
	}
	return true;
}

int TextBuffer_GetSelectionStart(TextBuffer *pBuffer)
{
	return state(pBuffer)->SelectionStart;
}

int TextBuffer_GetSelectionEnd(TextBuffer *pBuffer)
{
	return state(pBuffer)->SelectionEnd;
}

static void setSelectionRaw(TextBuffer *b, int start, int end)
{
	TextBufferState *s = state(b);
	s->SelectionStart = start;
	s->SelectionEnd = end;
	if (start || end)
		s->Cursor = end;
	clampAll(b);
}

void TextBuffer_SetSelection(TextBuffer *pBuffer, int iStart, int iEnd)
{
	notSimple(pBuffer);
	setSelectionRaw(pBuffer, iStart, iEnd);
}

void TextBuffer_SelectRange(TextBuffer *pBuffer, int iStart, int iCount)
{
	TextBuffer_SetSelection(pBuffer, iStart, iStart + iCount);
}

void TextBuffer_ExtendSelectionTo(TextBuffer *pBuffer, int iPos)
{
	TextBufferState *s = state(pBuffer);
	int from = s->Cursor == s->SelectionEnd && hasSelection(pBuffer) ? s->SelectionStart : s->Cursor;
	TextBuffer_SetSelection(pBuffer, from, iPos);
}

// Starts a selection at the cursor when there is none, then moves its end
// bound to the position move() gives and puts the cursor there.
template <class Move> static void moveSelectionEnd(TextBuffer *b, Move move)
{
	notSimple(b);
	TextBufferState *s = state(b);
	if (!hasSelection(b))
		s->SelectionStart = s->SelectionEnd = s->Cursor;
	s->SelectionEnd = clampPos(move(s->SelectionEnd), length(b));
	s->Cursor = s->SelectionEnd;
	clampAll(b);
}

void TextBuffer_SelectionLeft(TextBuffer *pBuffer)
{
	moveSelectionEnd(pBuffer, [](int end) { return end - 1; });
}

void TextBuffer_SelectionRight(TextBuffer *pBuffer)
{
	moveSelectionEnd(pBuffer, [](int end) { return end + 1; });
}

void TextBuffer_SelectionWordLeft(TextBuffer *pBuffer)
{
	const char *t = text(pBuffer);
	moveSelectionEnd(pBuffer, [t](int end) { return UTF8PrevWordIndex(t, end); });
}

void TextBuffer_SelectionWordRight(TextBuffer *pBuffer)
{
	const char *t = text(pBuffer);
	moveSelectionEnd(pBuffer, [t](int end) { return UTF8NextWordIndex(t, end, NULL); });
}

static void selectFromCursorTo(TextBuffer *b, int pos)
{
	notSimple(b);
	int cursor = state(b)->Cursor;
	if (cursor == pos)
		TextBuffer_ClearSelection(b);
	else
		setSelectionRaw(b, cursor, pos);
}

void TextBuffer_SelectionToStart(TextBuffer *pBuffer)
{
	selectFromCursorTo(pBuffer, 0);
}

void TextBuffer_SelectionToEnd(TextBuffer *pBuffer)
{
	selectFromCursorTo(pBuffer, length(pBuffer));
}

void TextBuffer_ClearSelection(TextBuffer *pBuffer)
{
	notSimple(pBuffer);
	state(pBuffer)->SelectionStart = pBuffer->State->SelectionEnd = 0;
}

void TextBuffer_SelectAll(TextBuffer *pBuffer)
{
	TextBuffer_SetSelection(pBuffer, 0, length(pBuffer));
}

// ---- editing ------------------------------------------------------------------------------

int TextBuffer_InsertText(TextBuffer *pBuffer, int iPos, const char *pchText)
{
	notSimple(pBuffer);
	if (!pchText || !UTF8StringIsValid(pchText, NULL))
		return 0;
	TextBufferState *s = state(pBuffer);
	int len = UTF8GetLength(s->Text);
	if (iPos < 0 || iPos > len)
		return 0;
	int count = UTF8GetLength(pchText);
	int take = count;
	if (pBuffer->MaxLength >= 0 && take > pBuffer->MaxLength - len)
		take = pBuffer->MaxLength - len < 0 ? 0 : pBuffer->MaxLength - len;
	int bytes = UTF8GetCodepointOffset(pchText, take);
	if (bytes > 0) {
		estrInsert(&s->Text, (uint32_t)UTF8GetCodepointOffset(s->Text, iPos), pchText, (uint32_t)bytes);
		textChanged(pBuffer);
	}
	TextBuffer_Validate(pBuffer);
	return count;
}

int TextBuffer_DeleteChars(TextBuffer *pBuffer, int iPos, int iCount)
{
	TextBufferState *s = state(pBuffer);
	int len = UTF8GetLength(s->Text);
	if (iPos < 0 || iPos >= len || iCount <= 0)
		return 0;
	if (iCount > len - iPos)
		iCount = len - iPos;
	int from = UTF8GetCodepointOffset(s->Text, iPos);
	int to = UTF8GetCodepointOffset(s->Text, iPos + iCount);
	if (to < 0)
		to = (int)estrLength(&s->Text);
	estrRemove(&s->Text, (uint32_t)from, (uint32_t)(to - from));
	textChanged(pBuffer);
	TextBuffer_Validate(pBuffer);
	return iCount;
}

// Inserts at the cursor and moves the cursor past what the text gained.
static void insertAtCursor(TextBuffer *b, const char *pchText)
{
	int before = length(b);
	TextBuffer_InsertText(b, b->State->Cursor, pchText);
	b->State->Cursor += length(b) - before;
	clampAll(b);
}

void TextBuffer_InsertTextAtCursor(TextBuffer *pBuffer, const char *pchText)
{
	TextBuffer_DeleteSelection(pBuffer);
	insertAtCursor(pBuffer, pchText);
	pBuffer->LastOpWasSimpleInsert = 1;
}

bool TextBuffer_InsertChar(TextBuffer *pBuffer, char c)
{
	if (pBuffer->pfnCheck && !pBuffer->pfnCheck(pBuffer, text(pBuffer), (unsigned char)c))
		return false;
	char one[2] = {c, 0};
	if (!c || !UTF8StringIsValid(one, NULL) || (unsigned char)c >= 0x80)
		return false;
	TextBuffer_InsertTextAtCursor(pBuffer, one);
	return true;
}

bool TextBuffer_CanInsertCodepoint(TextBuffer *pBuffer, int iCodepoint)
{
	if (pBuffer->pfnCheck && !pBuffer->pfnCheck(pBuffer, text(pBuffer), iCodepoint))
		return false;
	return pBuffer->MaxLength < 0 || length(pBuffer) < pBuffer->MaxLength || hasSelection(pBuffer);
}

bool TextBuffer_InsertCodepoint(TextBuffer *pBuffer, int iCodepoint)
{
	char utf8[5];
	if (!encodeCodepoint(iCodepoint, utf8) || !TextBuffer_CanInsertCodepoint(pBuffer, iCodepoint))
		return false;
	TextBuffer_InsertTextAtCursor(pBuffer, utf8);
	return true;
}

bool TextBuffer_DeleteSelection(TextBuffer *pBuffer)
{
	TextBuffer_SaveUndo(pBuffer);
	int lo, hi;
	if (!TextBuffer_GetSelection(pBuffer, NULL, &lo, &hi))
		return false;
	TextBufferState *s = pBuffer->State;
	int deleted = TextBuffer_DeleteChars(pBuffer, lo, hi - lo);
	int cursor = s->Cursor;
	s->SelectionStart = s->SelectionEnd = 0;
	if (cursor >= hi)
		s->Cursor = cursor - deleted;
	else if (cursor > lo)
		s->Cursor = lo;
	clampAll(pBuffer);
	return true;
}

bool TextBuffer_Backspace(TextBuffer *pBuffer)
{
	if (hasSelection(pBuffer))
		return TextBuffer_DeleteSelection(pBuffer);
	TextBufferState *s = state(pBuffer);
	if (s->Cursor <= 0)
		return false;
	TextBuffer_SaveUndo(pBuffer);
	if (TextBuffer_DeleteChars(pBuffer, s->Cursor - 1, 1))
		s->Cursor--;
	clampAll(pBuffer);
	return true;
}

bool TextBuffer_Delete(TextBuffer *pBuffer)
{
	if (hasSelection(pBuffer))
		return TextBuffer_DeleteSelection(pBuffer);
	TextBufferState *s = state(pBuffer);
	if (s->Cursor >= length(pBuffer))
		return false;
	TextBuffer_SaveUndo(pBuffer);
	TextBuffer_DeleteChars(pBuffer, s->Cursor, 1);
	return true;
}

bool TextBuffer_DeleteWordLeft(TextBuffer *pBuffer, const char *pchDelims)
{
	if (hasSelection(pBuffer))
		return TextBuffer_DeleteSelection(pBuffer);
	TextBufferState *s = state(pBuffer);
	int from = UTF8PrevWordIndexDelims(s->Text, s->Cursor, pchDelims);
	if (from >= s->Cursor)
		return false;
	TextBuffer_SaveUndo(pBuffer);
	TextBuffer_DeleteChars(pBuffer, from, s->Cursor - from);
	s->Cursor = from;
	clampAll(pBuffer);
	return true;
}

bool TextBuffer_DeleteWordRight(TextBuffer *pBuffer, const char *pchDelims)
{
	if (hasSelection(pBuffer))
		return TextBuffer_DeleteSelection(pBuffer);
	TextBufferState *s = state(pBuffer);
	int len = length(pBuffer);
	if (s->Cursor >= len)
		return false;
	int last = UTF8RunEndIndex(s->Text, s->Cursor, pchDelims);
	TextBuffer_SaveUndo(pBuffer);
	TextBuffer_DeleteChars(pBuffer, s->Cursor, last - s->Cursor + 1);
	return true;
}

static char *s_estrWordAtCursor;

// The run at the cursor: its first and last code point; false at 0.
static bool wordAtCursor(TextBuffer *b, const char *pchDelims, int *first, int *last)
{
	TextBufferState *s = state(b);
	if (s->Cursor <= 0)
		return false;
	*first = UTF8PrevWordIndexDelims(s->Text, s->Cursor, pchDelims);
	*last = UTF8RunEndIndex(s->Text, *first, pchDelims);
	int len = length(b);
	if (*last >= len)
		*last = len - 1;
	return *last >= *first;
}

const char *TextBuffer_GetWordAtCursor(TextBuffer *pBuffer, const char *pchDelims)
{
	if (!s_estrWordAtCursor)
		estrCreate(&s_estrWordAtCursor);
	estrClear(&s_estrWordAtCursor);
	int first, last;
	if (wordAtCursor(pBuffer, pchDelims, &first, &last)) {
		const char *t = text(pBuffer);
		const char *a = UTF8GetCodepointPtr(t, first), *z = UTF8GetCodepointPtr(t, last + 1);
		if (a && z)
			estrConcat(&s_estrWordAtCursor, a, (uint32_t)(z - a));
	}
	return s_estrWordAtCursor;
}

// Replaces first..last (inclusive) by the text; the cursor goes after it.
static void replaceInclusive(TextBuffer *b, int first, int last, const char *pchText)
{
	TextBuffer_SaveUndo(b);
	if (last >= first)
		TextBuffer_DeleteChars(b, first, last - first + 1);
	int before = length(b);
	TextBuffer_InsertText(b, first, pchText);
	setCursorRaw(b, first + length(b) - before);
}

bool TextBuffer_ReplaceWordAtCursor(TextBuffer *pBuffer, const char *pchText, const char *pchDelims)
{
	int first, last;
	if (!wordAtCursor(pBuffer, pchDelims, &first, &last))
		return false;
	notSimple(pBuffer);
	replaceInclusive(pBuffer, first, last, pchText);
	return true;
}

bool TextBuffer_ReplaceRange(TextBuffer *pBuffer, int iFirst, int iLast, const char *pchText)
{
	if (state(pBuffer)->Cursor <= 0)
		return false;
	int len = length(pBuffer);
	if (iLast > len - 1)
		iLast = len - 1;
	if (iFirst < 0)
		iFirst = 0;
	if (iFirst >= len)
		iFirst = iLast = len;
	notSimple(pBuffer);
	replaceInclusive(pBuffer, iFirst, iFirst >= len ? iFirst - 1 : iLast, pchText);
	return true;
}

// ---- undo ---------------------------------------------------------------------------------

static void trimStack(TextBufferState ***stack, int size)
{
	while (eaSize(stack) > (size < 0 ? 0 : size))
		StructDestroy(parse_TextBufferState, eaRemove(stack, 0));
}

void TextBuffer_SaveUndo(TextBuffer *pBuffer)
{
	if (pBuffer->LastOpWasSimpleInsert)
		return;
	TextBufferState *copy = (TextBufferState *)StructClone(parse_TextBufferState, state(pBuffer));
	if (!copy)
		return;
	eaPush(&pBuffer->Undo, copy);
	trimStack(&pBuffer->Undo, pBuffer->UndoStackSize);
	trimStack(&pBuffer->Redo, pBuffer->UndoStackSize);
	eaClearStruct(&pBuffer->Redo, parse_TextBufferState);
}

static bool swapStates(TextBuffer *b, TextBufferState ***from, TextBufferState ***to)
{
	notSimple(b);
	if (!eaSize(from))
		return false;
	TextBufferState *restored = (TextBufferState *)eaPop(from);
	eaPush(to, state(b));
	b->State = restored;
	state(b);
	clampAll(b);
	return true;
}

bool TextBuffer_Undo(TextBuffer *pBuffer)
{
	return swapStates(pBuffer, &pBuffer->Undo, &pBuffer->Redo);
}

bool TextBuffer_Redo(TextBuffer *pBuffer)
{
	return swapStates(pBuffer, &pBuffer->Redo, &pBuffer->Undo);
}

void TextBuffer_ClearUndo(TextBuffer *pBuffer)
{
	eaClearStruct(&pBuffer->Undo, parse_TextBufferState);
	eaClearStruct(&pBuffer->Redo, parse_TextBufferState);
}

// ---- clipboard ----------------------------------------------------------------------------

static char *s_estrClipboardText;

bool TextBuffer_SetClipboard(TextBuffer *pBuffer, const char *pchText)
{
	notSimple(pBuffer);
	if (!pchText)
		pchText = "";
	if (!UTF8StringIsValid(pchText, NULL))
		return false;
	estrCopy2(&pBuffer->Clipboard, pchText);
	if (!pBuffer->PrivateClipboard)
		winCopyToClipboardUnicode(pchText);
	return true;
}

const char *TextBuffer_GetClipboardText(TextBuffer *pBuffer)
{
	notSimple(pBuffer);
	if (!pBuffer->PrivateClipboard) {
		const char *system = winGetClipboardText();
		if (system && UTF8StringIsValid(system, NULL))
			estrCopy2(&pBuffer->Clipboard, system);
	}
	const char *clip = pBuffer->Clipboard ? pBuffer->Clipboard : "";
	estrCopy2(&s_estrClipboardText, "");
	if (!pBuffer->pfnCheck || pBuffer->iReplacement == TEXTBUFFER_NO_PASTE_CHECK) {
		estrCopy2(&s_estrClipboardText, clip);
		return s_estrClipboardText;
	}
	char replacement[5] = "";
	if (pBuffer->iReplacement != TEXTBUFFER_REMOVE_REFUSED && !encodeCodepoint(pBuffer->iReplacement, replacement))
		replacement[0] = 0;
	for (const char *p = clip; *p;) {
		const char *next = UTF8GetNextCodepoint(p);
		if (next == p)
			break;
		int cp = UTF8ToCodepoint(p, NULL);
		if (pBuffer->pfnCheck(pBuffer, clip, cp))
			estrConcat(&s_estrClipboardText, p, (uint32_t)(next - p));
		else
			estrAppend2(&s_estrClipboardText, replacement);
		p = next;
	}
	return s_estrClipboardText;
}

bool TextBuffer_Copy(TextBuffer *pBuffer)
{
	notSimple(pBuffer);
	char *sel = NULL;
	bool has = TextBuffer_GetSelection(pBuffer, &sel, NULL, NULL);
	if (has)
		TextBuffer_SetClipboard(pBuffer, sel);
	estrDestroy(&sel);
	return has;
}

bool TextBuffer_Cut(TextBuffer *pBuffer)
{
	if (!TextBuffer_Copy(pBuffer))
		return false;
	TextBuffer_DeleteSelection(pBuffer);
	return true;
}

static bool paste(TextBuffer *b, bool oneLine)
{
	notSimple(b);
	TextBuffer_DeleteSelection(b);
	char *clip = NULL;
	estrCopy2(&clip, TextBuffer_GetClipboardText(b));
	if (oneLine) {
		size_t cut = strcspn(clip, "\r\n");
		estrSetSize(&clip, (uint32_t)cut);
	}
	bool any = clip[0] != 0;
	insertAtCursor(b, clip);
	estrDestroy(&clip);
	return any;
}

bool TextBuffer_Paste(TextBuffer *pBuffer)
{
	return paste(pBuffer, false);
}

bool TextBuffer_PasteLine(TextBuffer *pBuffer)
{
	return paste(pBuffer, true);
}

void TextBuffer_UseSystemClipboard(TextBuffer *pBuffer, bool bUseSystem)
{
	notSimple(pBuffer);
	pBuffer->PrivateClipboard = bUseSystem ? 0 : 1;
}
