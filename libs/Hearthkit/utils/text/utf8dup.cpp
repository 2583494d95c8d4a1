// Allocating UTF-8/UTF-16 conversions (see utf8dup.h).
#include "utf8dup.h"

#include <string.h>

#include "estring.h"
#include "memtrack.h"
#include "stringcache.h"
#include "superassert.h"
#include "utf8.h"

static size_t unitCount(const wchar_t *s)
{
	return (size_t)WideStrUnitCount(s);
}

wchar_t *UTF8ToWideStrDup_dbg(const char *str, const char *file, int line)
{
	if (!str)
		return NULL;
	size_t n = strlen(str);
	wchar_t *out = (wchar_t *)memTrackMalloc((n + 1) * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, file, line);
	out[0] = 0;
	if (n) {
		int nChars = UTF8ToWideStrConvert(str, out, (int)(n + 1));
		assert(nChars);
	}
	return out;
}

wchar_t *UTF8ToWideMultiStrDup_dbg(const char *str, const char *file, int line)
{
	if (!str)
		return NULL;
	// Size: every string's bytes and terminator, plus two spare units. The
	// first string counts even when empty; the next empty one ends the list.
	size_t total = 2;
	const char *p = str;
	do {
		size_t n = strlen(p);
		total += n + 1;
		p += n + 1;
	} while (*p);
	const char *end = p;
	wchar_t *out = (wchar_t *)memTrackMalloc(total * sizeof(wchar_t), MEMTRACK_BLOCK_ORDINARY, file, line);
	wchar_t *w = out;
	size_t room = total;
	for (p = str;;) {
		size_t n = strlen(p);
		int written = UTF8ToWideStrConvert(p, w, (int)room);
		w[written] = 0;
		w += written + 1;
		room -= (size_t)written + 1;
		p += n + 1;
		if (p >= end)
			break;
	}
	*w = 0;
	return out;
}

void WideToUTF8EString_dbg(const wchar_t *str, int length, char **estr, const char *file, int line)
{
	if (!estr)
		return;
	if (!str) {
		if (*estr)
			estrClear(estr);
		return;
	}
	size_t units = length > 0 ? (size_t)length : unitCount(str);
	if (!*estr)
		estrCreate_dbg(estr, file, line);
	uint32_t want = (uint32_t)(units * 3 + 1);
	uint32_t cap = estrReserveCapacity_dbg(estr, want, file, line);
	int written = WideToUTF8StrConvert(str, *estr, (int)(cap < want ? cap : want));
	estrForceSize_dbg(estr, (uint32_t)written, file, line);
}

char *WideToUTF8StrDup(const wchar_t *str)
{
	if (!str)
		return NULL;
	size_t n = unitCount(str);
	int size = (int)(3 * n + 1);
	char *out = (char *)memTrackMalloc((size_t)size, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	int written = WideToUTF8StrConvert(str, out, size);
	out[written] = 0;
	return (char *)memTrackRealloc(out, (size_t)written + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

char *WideToUTF8StrDup_dbg(const wchar_t *str, const char *file, int line)
{
	char *tmp = NULL;
	estrStackCreate(&tmp, ESTR_SCRATCH_TEMP_CAPACITY);
	WideToUTF8EString_dbg(str, 0, &tmp, file, line);
	uint32_t n = estrLength(&tmp);
	char *out = (char *)memTrackMalloc((size_t)n + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	memcpy(out, tmp, n);
	out[n] = 0;
	estrDestroy(&tmp);
	return out;
}

const char *WideToUTF8StringCached(const wchar_t *str)
{
	char *tmp = NULL;
	estrStackCreate(&tmp, ESTR_SCRATCH_TEMP_CAPACITY);
	WideToUTF8EString_dbg(str, 0, &tmp, __FILE__, __LINE__);
	const char *pooled = allocAddString(tmp);
	estrDestroy(&tmp);
	return pooled;
}
