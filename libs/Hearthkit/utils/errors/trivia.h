// Trivia: small key/value facts about the running program that every error
// and crash report carries.
//
// minimal: only the process-wide list (set, read, remove); its rendering
// into the trivia text, trivia files, free-standing lists, overviews, the
// field tables and the cross-process mutex come later behind the same names.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the global fact key (blanks in the key become "_"; keys compare
// without regard to case) to the formatted text. Returns 1 when the list
// changed, 0 when the fact already had exactly that text.
int triviaPrintf(const char *key, const char *fmt, ...);
// The value of the global fact, or null; valid until the fact next changes.
const char *triviaGetValue(const char *key);
// Removes the global fact; returns whether there was one.
int triviaRemove(const char *key);
// Creates the trivia lock gTriviaAccess. The library's early initialisation
// does it together with the Razir Oderure client's locks; the first use of
// the list does it in a program that never ran that. Once.
void triviaInitLock(void);
// Whether the lock exists.
int triviaLockCreated(void);

#ifdef __cplusplus
}
#endif
