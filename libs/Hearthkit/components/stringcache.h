// StringCache: the process-wide pool of interned strings (one copy per text,
// compared without regard to case; pooled strings are never freed).
//
// Minimal: the read access to the pooled set and the adding calls (one
// re-entrant lock, pooled copies on the tracked heap). Canonical case (a new text is pooled
// as given), finding without adding, the shared block and the accounting
// come later behind their own calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct StashSetImp;

// The set of pooled strings (a case-insensitive StashSet), or null before
// the first string is pooled.
const struct StashSetImp *stringCacheGetStashSet(void);

// The pooled copy of text (null for null); texts equal without regard to
// case give the same pointer. normalisePath turns '\\' into '/' and
// collapses doubled slashes first. Any thread.
const char *allocAddString_dbg(const char *text, int canonicalCase, int normalisePath, int isStatic, const char *file, int line);
#define allocAddString(text) allocAddString_dbg((text), 1, 0, 0, __FILE__, __LINE__)
#define allocAddFilename(text) allocAddString_dbg((text), 0, 1, 0, __FILE__, __LINE__)

// Many adds under one lock: stringCacheLock returns 1 with the cache's lock
// held (re-entrant on one thread), stringCacheUnlock leaves it. The core add
// (no path normalisation) expects the lock held by the caller.
int stringCacheLock(void);
void stringCacheUnlock(void);
const char *allocAddStringWhileLocked_dbg(const char *text, int canonicalCase, int isStatic, const char *file, int line);
#define allocAddStringWhileLocked(text) allocAddStringWhileLocked_dbg((text), 0, 0, __FILE__, __LINE__)
// A pooled copy that keeps the exact case (equal texts, same pointer).
const char *allocAddCaseSensitiveString(const char *text);

#ifdef __cplusplus
}
#endif
