// StringCache: the process-wide pool of interned strings (one copy per text,
// compared without regard to case; pooled strings are never freed).
//
// Minimal: only the read access to the pooled set. Adding, finding, the lock,
// canonical case, the shared block and the accounting come later behind
// their own calls; until then nothing is pooled and the set does not exist.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct StashSetImp;

// The set of pooled strings (a case-insensitive StashSet), or null before
// the first string is pooled.
const struct StashSetImp *stringCacheGetStashSet(void);

#ifdef __cplusplus
}
#endif
