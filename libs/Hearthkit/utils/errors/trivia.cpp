// The process-wide trivia list. minimal: see trivia.h.
#include <windows.h>

#include "trivia.h"
#include "error.h"
#include "superassert.h"
#include "utf8wrappers.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "estringutil.h"
#include "quickprintf.h"
#include "threadutil.h"

#include <string.h>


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

void triviaUnlock(void) { LeaveCriticalSection(&gTriviaAccess); }

TriviaData ***triviaLockAndGetList(void)
{
	triviaLock();
	return &s_trivia;
}

static char *s_triviaText; // EString: the rendering of the global list
static int s_renderCount;

// Newest first: "%s " key, the escaped value, "\n". Under the lock.
void updateTrivia(void)
{
	triviaLock();
	if (!s_triviaText)
		estrCreate(&s_triviaText);
	estrClear(&s_triviaText);
	for (int i = eaSize(&s_trivia) - 1; i >= 0; i--) {
		estrConcatf(&s_triviaText, "%s ", s_trivia[i]->Key ? s_trivia[i]->Key : "");
		estrAppendEscaped(&s_triviaText, s_trivia[i]->Val ? s_trivia[i]->Val : "");
		estrConcatf(&s_triviaText, "\n");
	}
	s_renderCount++;
	triviaUnlock();
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_CATEGORY(debug) ACMD_COMMENT("Returns all current global trivia\n");
const char *printTrivia(void)
{
	triviaLock();
	if (!s_triviaText)
		estrCreate(&s_triviaText);
	const char *text = s_triviaText;
	triviaUnlock();
	return text;
}

int triviaRenderCountForTest(void)
{
	return s_renderCount;
}

// The newest fact of that key (case ignored, facts without a key skipped), or -1.
static int triviaFindIn(TriviaData ***list, const char *key)
{
	for (int i = eaSize(list) - 1; i >= 0; i--)
		if ((*list)[i]->Key && !fast_stricmp((*list)[i]->Key, key))
			return i;
	return -1;
}

static int triviaFind(const char *key) { return triviaFindIn(&s_trivia, key); }

int triviaPrintfv(TriviaData ***list, const char *key, const char *fmt, va_list ap)
{
	if (!list || !key)
		return 0;
	assertmsg(fmt, "a trivia value needs a format");
	if (!fmt)
		return 0;
	char *k = estrCreateFromStr(key);
	for (char *p = k; *p; p++)
		if (*p == ' ')
			*p = '_';
	triviaLock();
	int i = triviaFindIn(list, k);
	if (i < 0) {
		TriviaData *d = (TriviaData *)hkCalloc(1, sizeof(TriviaData));
		d->Key = k;
		k = NULL;
		eaPush(list, d);
		i = eaSize(list) - 1;
	}
	TriviaData *d = (*list)[i];
	int changed = 1;
	char buf[1024];
	va_list copy;
	va_copy(copy, ap);
	int n = quick_vsprintf(buf, sizeof(buf), fmt, copy);
	va_end(copy);
	if (d->Val && n >= 0 && n < (int)sizeof(buf)) {
		if (!strcmp(d->Val, buf))
			changed = 0;
		else
			estrCopy2(&d->Val, buf);
	} else {
		// No value yet, or more than 1023 characters: stored whole, always a change.
		if (!d->Val)
			estrCreate(&d->Val);
		estrClear(&d->Val);
		estrConcatfv(&d->Val, fmt, ap);
	}
	triviaUnlock();
	estrDestroy(&k);
	return changed;
}

int triviaPrintf(const char *key, const char *fmt, ...)
{
	if (!key)
		return 0;
	va_list ap;
	va_start(ap, fmt);
	triviaLock();
	int changed = triviaPrintfv(&s_trivia, key, fmt, ap);
	if (changed)
		updateTrivia();
	triviaUnlock();
	va_end(ap);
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
	if (d)
		updateTrivia();
	triviaUnlock();
	if (!d)
		return 0;
	estrDestroy(&d->Key);
	estrDestroy(&d->Val);
	hkFree(d);
	return 1;
}

// ---- Free-standing lists ---------------------------------------------------------

TriviaList *triviaListCreate(void)
{
	return (TriviaList *)hkCalloc(1, sizeof(TriviaList));
}

int triviaListPrintf(TriviaList *list, const char *key, const char *fmt, ...)
{
	if (!list)
		return 0;
	va_list ap;
	va_start(ap, fmt);
	triviaLock();
	int changed = triviaPrintfv(&list->triviaDatas, key, fmt, ap);
	triviaUnlock();
	va_end(ap);
	return changed;
}

TriviaData *triviaListFindEntry(TriviaList *list, const char *key)
{
	if (!list || !key)
		return NULL;
	triviaLock();
	int i = triviaFindIn(&list->triviaDatas, key);
	TriviaData *d = i >= 0 ? list->triviaDatas[i] : NULL;
	triviaUnlock();
	return d;
}

const char *triviaListGetValue(TriviaList *list, const char *key)
{
	TriviaData *d = triviaListFindEntry(list, key);
	return d ? d->Val : NULL;
}

TriviaData *triviaListRemoveEntry(TriviaList *list, const char *key)
{
	if (!list || !key)
		return NULL;
	TriviaData *d = NULL;
	triviaLock();
	for (int i = 0; i < eaSize(&list->triviaDatas); i++)
		if (list->triviaDatas[i]->Key && !fast_stricmp(list->triviaDatas[i]->Key, key)) {
			d = (TriviaData *)eaRemove(&list->triviaDatas, i);
			break;
		}
	triviaUnlock();
	return d;
}

void triviaDataDestroy(TriviaData *d)
{
	if (!d)
		return;
	estrDestroy(&d->Key);
	estrDestroy(&d->Val);
	hkFree(d);
}

void triviaListClear(TriviaList *list)
{
	if (!list)
		return;
	triviaLock();
	for (int i = 0; i < eaSize(&list->triviaDatas); i++)
		triviaDataDestroy(list->triviaDatas[i]);
	eaDestroy(&list->triviaDatas);
	triviaUnlock();
}

void triviaListDestroy(TriviaList **list)
{
	if (!list || !*list)
		return;
	triviaListClear(*list);
	hkFree(*list);
	*list = NULL;
}

// ---- Cross-process mutex ------------------------------------------------------------

void triviaDumbMutexName(const char *name, char *out, int size)
{
	if (size <= 0)
		return;
	int limit = size - 1 < 259 ? size - 1 : 259;
	const char prefix[] = "Global\\";
	int n = 0;
	for (const char *p = prefix; *p && n < limit; p++)
		out[n++] = *p;
	for (const char *p = name ? name : ""; *p && n < limit; p++) {
		char c = *p;
		if (c == '\\')
			c = '_';
		else if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
		out[n++] = c;
	}
	out[n] = 0;
}

HANDLE triviaAcquireDumbMutex(const char *name)
{
	char full[260];
	triviaDumbMutexName(name, full, sizeof(full));
	struct {
		HANDLE mutex;
	} ret;
	ret.mutex = CreateMutex_UTF8(NULL, FALSE, full);
	assertmsg(ret.mutex, "Can't acquire mutex, does another session own it?");
	if (!ret.mutex)
		return NULL;
	DWORD r = WaitForSingleObject(ret.mutex, INFINITE);
	if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
		assert(0);
	return ret.mutex;
}

void triviaReleaseDumbMutex(HANDLE mutex)
{
	if (!ReleaseMutex(mutex))
		ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "triviaReleaseDumbMutex() failed: ReleaseMutex()");
	if (!CloseHandle(mutex))
		ErrorfWithWinError(1, __FILE__, __LINE__, GetLastError(), "triviaReleaseDumbMutex() failed: CloseHandle()");
}
