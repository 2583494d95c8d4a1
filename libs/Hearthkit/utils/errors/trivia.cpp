// The process-wide trivia list. minimal: see trivia.h.
#include <windows.h>

#include "trivia.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "threadutil.h"

#include <string.h>

typedef struct TriviaData {
	char *Key; // EString
	char *Val; // EString
} TriviaData;

static CRITICAL_SECTION gTriviaAccess;
static volatile int32_t s_lockOnce;
static TriviaData **s_trivia; // EArray, oldest first

static volatile int32_t s_lockCreated;

void triviaInitLock(void)
{
	if (onceGuardBegin(&s_lockOnce)) {
		InitializeCriticalSection(&gTriviaAccess);
		s_lockCreated = 1;
		onceGuardEnd(&s_lockOnce);
	}
}

int triviaLockCreated(void)
{
	return s_lockCreated;
}

static void triviaLock(void)
{
	triviaInitLock();
	EnterCriticalSection(&gTriviaAccess);
}

static void triviaUnlock(void) { LeaveCriticalSection(&gTriviaAccess); }

// The newest fact of that key (case ignored), or -1.
static int triviaFind(const char *key)
{
	for (int i = eaSize(&s_trivia) - 1; i >= 0; i--)
		if (s_trivia[i]->Key && !fast_stricmp(s_trivia[i]->Key, key))
			return i;
	return -1;
}

int triviaPrintf(const char *key, const char *fmt, ...)
{
	if (!key || !fmt)
		return 0;
	char *text = NULL;
	va_list ap;
	va_start(ap, fmt);
	estrPrintfv(&text, fmt, ap);
	va_end(ap);
	char *k = estrCreateFromStr(key);
	for (char *p = k; *p; p++)
		if (*p == ' ')
			*p = '_';
	int changed = 1;
	triviaLock();
	int i = triviaFind(k);
	if (i < 0) {
		TriviaData *d = (TriviaData *)hkCalloc(1, sizeof(TriviaData));
		d->Key = k;
		k = NULL;
		d->Val = text;
		text = NULL;
		eaPush(&s_trivia, d);
	} else if (s_trivia[i]->Val && !strcmp(s_trivia[i]->Val, text ? text : "")) {
		changed = 0;
	} else {
		char *old = s_trivia[i]->Val;
		s_trivia[i]->Val = text;
		text = old;
	}
	triviaUnlock();
	estrDestroy(&k);
	estrDestroy(&text);
	return changed;
}

const char *triviaGetValue(const char *key)
{
	if (!key)
		return NULL;
	triviaLock();
	int i = triviaFind(key);
	const char *value = i >= 0 ? s_trivia[i]->Val : NULL;
	triviaUnlock();
	return value;
}

int triviaRemove(const char *key)
{
	if (!key)
		return 0;
	TriviaData *d = NULL;
	triviaLock();
	for (int i = 0; i < eaSize(&s_trivia); i++)
		if (s_trivia[i]->Key && !fast_stricmp(s_trivia[i]->Key, key)) {
			d = (TriviaData *)eaRemove(&s_trivia, i);
			break;
		}
	triviaUnlock();
	if (!d)
		return 0;
	estrDestroy(&d->Key);
	estrDestroy(&d->Val);
	hkFree(d);
	return 1;
}
