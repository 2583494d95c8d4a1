// StringCache (minimal: see stringcache.h).
#include <stddef.h>
#include <string.h>

#include <mutex>

#include "memtrack.h"
#include "stashset.h"
#include "stashtable.h"
#include "stringcache.h"

// Pools strings in two separate tables under one lock: a case-insensitive set for ordinary adds,
// and a table that tells case apart. Both are made at the first add, and a lookup comes before
// each copy, so equal texts share a pointer.
static StashSet alloc_add_string_table;      // case-insensitive
static StashTable sCaseSensitiveStrings;     // exact text -> pooled copy
static std::recursive_mutex sStringCacheLock;

const struct StashSetImp *stringCacheGetStashSet(void)
{
	return alloc_add_string_table;
}

static char *poolCopy(const char *text, size_t n, const char *file, int line)
{
	char *copy = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, file, line);
	memcpy(copy, text, n);
	copy[n] = 0;
	return copy;
}

int stringCacheLock(void)
{
	sStringCacheLock.lock();
	return 1;
}

void stringCacheUnlock(void)
{
	sStringCacheLock.unlock();
}

const char *allocAddStringWhileLocked_dbg(const char *text, int canonicalCase, int isStatic, const char *file, int line)
{
	(void)canonicalCase;
	(void)isStatic;
	if (!text)
		return NULL;
	if (!alloc_add_string_table)
		alloc_add_string_table = stashSetCreate_dbg(1024, __FILE__, __LINE__);
	const char *pooled = NULL;
	// The first spelling wins: after "Door", adding "DOOR" returns the pointer to "Door".
	if (!stashSetFind(alloc_add_string_table, text, &pooled)) {
		char *copy = poolCopy(text, strlen(text), file, line);
		stashSetAdd(alloc_add_string_table, copy, false, &pooled);
	}
	return pooled;
}

const char *allocAddString_dbg(const char *text, int canonicalCase, int normalisePath, int isStatic, const char *file, int line)
{
	if (!text)
		return NULL;
	char local[1024];
	char *heap = NULL;
	if (normalisePath) {
		size_t n = strlen(text);
		// The cleaned text is never longer than the source, so up to 1023 characters fit the local
		// buffer with their terminator.
		char *w = n < sizeof(local) ? local : (heap = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__));
		size_t k = 0;
		for (const char *r = text; *r; r++) {
			char c = *r == '\\' ? '/' : *r;
			// Looking at the last character written collapses runs of mixed slashes: "a\\/b"
			// becomes "a/b", and a leading "//" becomes "/".
			if (c == '/' && k && w[k - 1] == '/')
				continue;
			w[k++] = c;
		}
		w[k] = 0;
		text = w;
	}
	stringCacheLock();
	const char *pooled = allocAddStringWhileLocked_dbg(text, canonicalCase, isStatic, file, line);
	stringCacheUnlock();
	// The pool made its own copy, so the work buffer can go.
	if (heap)
		memTrackFree(heap, MEMTRACK_BLOCK_ORDINARY);
	return pooled;
}

const char *allocAddCaseSensitiveString(const char *text)
{
	if (!text)
		return NULL;
	std::lock_guard<std::recursive_mutex> l(sStringCacheLock);
	if (!sCaseSensitiveStrings)
		sCaseSensitiveStrings = stashTableCreateWithStringKeys((uint32_t)1024, (StashTableMode)StashCaseSensitive);
	void *pooled = NULL;
	if (!stashFindPointer(sCaseSensitiveStrings, text, &pooled)) {
		char *copy = poolCopy(text, strlen(text), __FILE__, __LINE__);
		// The copy is both key and value; "Door" and "door" get two entries here.
		stashAddPointer(sCaseSensitiveStrings, copy, copy, false);
		pooled = copy;
	}
	return (const char *)pooled;
}
