// Column format options.
#include <windows.h>

#include "textparserformat.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textutil.h"
#include "threadutil.h"

// Turns the option text of a table row into a lookup record and answers queries for single options
// from it. On a row that still holds text, parseRow takes the lock, looks the text up in a table
// shared by all rows, parses it if it is new, and overwrites the row's formatString with the
// record's address. Later queries see the leading "!" and skip the lock. Rows with equal text
// share one record, so a record must not be changed for the sake of one row. The two public parse
// functions differ only in how they report a FormatFault.
#define MAX_FORMAT_TOKENS 256

CRITICAL_SECTION gTextParserFormatStringCritSec;
static volatile int32_t sCritSecGuard;
// Used only while gTextParserFormatStringCritSec is held. The keys are separate copies, so they do
// not depend on the caller's text staying alive.
static StashTable sFormatStrings; // option text -> record

// Why a text was refused: the assertion expression and message of the
// compiled-in form, and the text of the checking form.
typedef struct FormatFault {
	const char *expr;
	const char *msg; // may be null
	char text[400];
} FormatFault;

static void setFault(FormatFault *f, const char *expr, const char *msg, const char *fmt, const char *a, const char *b)
{
	// fmt must take two strings, a and then b. A null one prints as empty, which is why messages
	// with a single argument end in a spare %s.
	f->expr = expr;
	f->msg = msg;
	quick_sprintf(f->text, sizeof(f->text), fmt, a ? a : "", b ? b : "");
}

static inline bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The words StringTokenizeQuoted would cut, or a fault where it would assert.
static int countWords(const char *p, FormatFault *f, const char *text)
{
	int count = 0;
	for (;;) {
		while (isWhite(*p))
			p++;
		if (!*p) {
			// Exactly 256 words are refused too, so 255 is the largest count that passes.
			if (count >= MAX_FORMAT_TOKENS) {
				setFault(f, "iCount < (sizeof(pTokens) / sizeof((pTokens)[0]))",
					"Possible format string token overflow", "Format string \"%s\" has 256 words or more%s", text,
					NULL);
				return -1;
			}
			return count;
		}
		if (*p == '"') {
			const char *q = p + 1;
			// A backslash takes the next character with it, so an escaped quote does not end the
			// word. The q[1] test keeps the step of two from jumping over the terminator.
			while (*q && *q != '"')
				q += (q[0] == '\\' && q[1]) ? 2 : 1;
			if (*q != '"' || (q[1] && !isWhite(q[1]))) {
				setFault(f, "0", "Malformed string in format string", "Format string \"%s\": malformed quoted string%s",
					text, NULL);
				return -1;
			}
			p = q + 1;
		} else if (p[0] == '<' && p[1] == '&') {
			// The search starts behind the opening pair, so the "&" of "<&>" cannot also serve as
			// the start of the closing mark.
			const char *q = strstr(p + 2, "&>");
			if (!q || (q[2] && !isWhite(q[2]))) {
				setFault(f, "0", "Malformed string in format string", "Format string \"%s\": malformed <& &> block%s",
					text, NULL);
				return -1;
			}
			p = q + 2;
		} else {
			while (*p && !isWhite(*p))
				p++;
		}
		count++;
	}
}

static void freeRecordTables(ParsedFormatString *rec)
{
	// The string values are separate hkMalloc blocks, so they are freed while the table still
	// leads to them.
	if (rec->strings) {
		StashTableIterator it;
		StashElement el;
		stashGetIterator(rec->strings, &it);
		while (stashGetNextElement(&it, &el))
			hkFree(stashElementGetPointer(el));
		stashTableDestroy(rec->strings);
	}
	if (rec->ints)
		stashTableDestroy(rec->ints);
	ea32Destroy(&rec->intValues);
}

// Parses text into a new record; null and f filled on a malformed text.
static ParsedFormatString *parseText(const char *text, FormatFault *f)
{
	if (countWords(text, f, text) < 0)
		return NULL;
	// The tokenizer gets its own writable copy. It is freed only after the loop, when no token is
	// needed any more.
	char *copy = strdup(text);
	char *pTokens[MAX_FORMAT_TOKENS];
	int iCount = StringTokenizeQuoted(pTokens, copy, MAX_FORMAT_TOKENS);
	ParsedFormatString *pRetVal = (ParsedFormatString *)hkCalloc(1, sizeof(ParsedFormatString));
	// The marker is the first member, so a formatString that points at the record reads as text
	// starting with "!".
	pRetVal->marker[0] = '!';
	int ok = 1;
	// Four words make a group. In "A = 3 , B = 4" the pass with i = 0 reads A and 3, and the one
	// with i = 4 reads B and 4. A comma after the last group is accepted, since the loop then
	// simply ends.
	for (int i = 0; i < iCount && ok; i += 4) {
		const char *pName = pTokens[i];
		if (i + 1 >= iCount || strcmp(pTokens[i + 1], "=") != 0) {
			setFault(f, "strcmp(pTokens[i+1], \"=\") == 0", NULL, "Format string \"%s\": expected \"=\" after %s", text,
				pName);
			ok = 0;
			break;
		}
		if (i + 2 >= iCount) {
			setFault(f, "i + 2 < iCount", "Format string ends without a value", "Format string \"%s\": no value for %s",
				text, pName);
			ok = 0;
			break;
		}
		// clang-format off
		if ((pRetVal->ints && stashFindInt(pRetVal->ints, pName, NULL))) {
			setFault(f, "!stashFindInt(pRetVal->ints, pName, ((void *)0))", NULL,
				"Format string \"%s\": %s given twice", text, pName);
			ok = 0;
			break;
		}
		// Both tables are searched before either is added to, so one name cannot be an integer and
		// a string option at once.
		if ((pRetVal->strings && stashFindPointer(pRetVal->strings, pName, NULL))) {
			setFault(f, "!stashFindPointer(pRetVal->strings, pName, ((void *)0))", NULL,
				"Format string \"%s\": %s given twice", text, pName);
			ok = 0;
			break;
		}
		// clang-format on
		const char *value = pTokens[i + 2];
		if (value[0] == '"') {
			// The token still has its quotes: "ab" has length 4, gets a block of 3 bytes and has 2
			// characters copied. A bare pair of quotes has length 2 and gives an empty string.
			size_t len = strlen(value);
			char *s = (char *)hkMalloc(len > 2 ? len - 1 : 1);
			if (len > 2)
				memcpy(s, value + 1, len - 2);
			s[len > 2 ? len - 2 : 0] = 0;
			if (!pRetVal->strings)
				pRetVal->strings = stashTableCreateWithStringKeys(4, StashDeepCopyKeys_ReleaseOnRemove);
			stashAddPointer(pRetVal->strings, pName, s, false);
		} else {
			int v;
			if (!StringToIntErrno(value, &v)) {
				// Static because FormatFault keeps only the pointer, which is read after this
				// function has returned.
				static char msg[300];
				quick_sprintf(msg, sizeof(msg), "Expected integer, got %s", value);
				setFault(f, "0", msg, "Format string \"%s\": expected an integer for %s", text, pName);
				ok = 0;
				break;
			}
			if (!pRetVal->ints)
				pRetVal->ints = stashTableCreateWithStringKeys(4, StashDeepCopyKeys_ReleaseOnRemove);
			// The size before the push is the index of the slot that the push fills.
			stashAddInt(pRetVal->ints, pName, ea32Size(&pRetVal->intValues), false);
			ea32Push(&pRetVal->intValues, v);
		}
		if (i + 3 < iCount && strcmp(pTokens[i + 3], ",") != 0) {
			setFault(f, "strcmp(pTokens[i+3], \",\") == 0", NULL, "Format string \"%s\": expected \",\" after %s", text,
				pTokens[i + 2]);
			ok = 0;
			break;
		}
	}
	hkFree(copy);
	if (!ok) {
		freeRecordTables(pRetVal);
		hkFree(pRetVal);
		return NULL;
	}
	pRetVal->text = strdup(text);
	return pRetVal;
}

static inline ParsedFormatString *parsedRecord(const ParseTable *row)
{
	// The first character alone tells a record from a text, so an option text must not begin with
	// "!".
	return row->formatString && row->formatString[0] == '!' ? (ParsedFormatString *)row->formatString : NULL;
}

void ParserFormatStringInitLock(void)
{
	if (onceGuardBegin(&sCritSecGuard)) {
		InitializeCriticalSection(&gTextParserFormatStringCritSec);
		onceGuardEnd(&sCritSecGuard);
	}
}

// The row's record, parsing under the lock; null and f filled when malformed.
static ParsedFormatString *parseRow(ParseTable *row, FormatFault *f)
{
	// Null with f->expr unset means there are no options; callers report a fault only when expr is
	// set.
	if (!row || !row->formatString || !row->formatString[0])
		return NULL;
	ParsedFormatString *rec = parsedRecord(row);
	if (rec)
		return rec;
	ParserFormatStringInitLock();
	EnterCriticalSection(&gTextParserFormatStringCritSec);
	// Looked at again because another thread may have converted the row while this one waited for
	// the lock.
	rec = parsedRecord(row);
	if (!rec) {
		if (!sFormatStrings)
			sFormatStrings =
				stashTableCreateWithStringKeys_dbg(16, StashCaseSensitive, "textparser_c_FormatStrings", 0);
		void *found = NULL;
		if (stashFindPointer(sFormatStrings, row->formatString, &found)) {
			rec = (ParsedFormatString *)found;
		} else {
			// A malformed text is not stored and the row keeps it, so each later query parses it
			// and reports it again.
			rec = parseText(row->formatString, f);
			if (rec)
				stashAddPointer(sFormatStrings, strdup(row->formatString), rec, false);
		}
		if (rec)
			row->formatString = (const char *)rec;
	}
	LeaveCriticalSection(&gTextParserFormatStringCritSec);
	return rec;
}

ParsedFormatString *ParserParseFormatString(ParseTable *row)
{
	FormatFault f = {};
	ParsedFormatString *rec = parseRow(row, &f);
	if (!rec && f.expr)
		superassert(f.expr, f.msg, 1, __FILE__, __LINE__);
	return rec;
}

ParsedFormatString *ParserCheckFormatString(ParseTable *row, char **errorOut)
{
	FormatFault f = {};
	ParsedFormatString *rec = parseRow(row, &f);
	if (!rec && f.expr) {
		if (errorOut)
			estrConcatf(errorOut, "%s", f.text);
		else
			Errorf(1, __FILE__, __LINE__, "%s", f.text);
	}
	return rec;
}

int TokenHasFormatString(const ParseTable *row) { return row && row->formatString && row->formatString[0]; }

const char *GetTPIFormatString(const ParseTable *row)
{
	if (!TokenHasFormatString(row))
		return NULL;
	ParsedFormatString *rec = parsedRecord(row);
	return rec ? rec->text : row->formatString;
}

void SetTPIFormatString(ParseTable *row, const char *text)
{
	if (!row)
		return;
	// The pointer itself is stored. A valid text is replaced by the record at once, but an empty
	// or malformed one stays in the row and must outlive it.
	row->formatString = text;
	ParserParseFormatString(row);
}

void ClearTPIFormatString(ParseTable *row)
{
	if (row)
		row->formatString = NULL;
}

bool GetIntFromTPIFormatString(ParseTable *row, const char *name, int *out)
{
	ParsedFormatString *rec = ParserParseFormatString(row);
	int index;
	if (!rec || !rec->ints || !name || !stashFindInt(rec->ints, name, &index))
		return false;
	if (out)
		*out = rec->intValues[index];
	return true;
}

bool GetStringFromTPIFormatString(ParseTable *row, const char *name, const char **out)
{
	ParsedFormatString *rec = ParserParseFormatString(row);
	void *v;
	if (!rec || !rec->strings || !name || !stashFindPointer(rec->strings, name, &v))
		return false;
	// The text belongs to the shared record, so the caller must not free or change it.
	if (out)
		*out = (const char *)v;
	return true;
}

bool GetBoolFromTPIFormatString(ParseTable *row, const char *name)
{
	int v = 0;
	return GetIntFromTPIFormatString(row, name, &v) && v != 0;
}
