// Trivia: small key/value facts about the running program that every error
// and crash report carries.
//
// Field tables "TriviaData", "TriviaList", "TriviaListMultiple" and
// "CommentEntry" (trivia_h_ast.h); trivia files and the facts of a struct
// are triviafile.h, overviews triviaoverview.h.
#pragma once

#include <windows.h>
#include <stdarg.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// One fact: key and value are EStrings ("pKey" and "pVal" read older texts).
typedef struct TriviaData {
	char *Key; AST(ESTRING KEY NAME(Key, pKey))
	char *Val; AST(ESTRING STRUCTPARAM NAME(Val, pVal) FORMATSTRING("XML_ENCODE_BASE64 = 1"))
} TriviaData;
AUTO_STRUCT;

typedef struct TriviaList {
	TriviaData **triviaDatas; // EArray, owned
} TriviaList;
AUTO_STRUCT;

// Many lists (the reporting tools read sets of reports' trivia).
typedef struct TriviaListMultiple {
	TriviaList **triviaLists; // EArray, owned
} TriviaListMultiple;
AUTO_STRUCT;

// A free-text comment and the address it came from (the reporting tools).
typedef struct CommentEntry {
	char *pDesc;
	char *pIP;
} CommentEntry;
AUTO_STRUCT;

// Sets the fact key of *list (blanks become "_") to the formatted text,
// without re-rendering: 0 when a value of under 1024 bytes equals the old
// one byte for byte, else 1 (a longer value is always a change). Takes the
// trivia lock.
int triviaPrintfv(TriviaData ***list, const char *key, const char *fmt, va_list ap);
// Enters the trivia lock (re-entrant) and returns the global list;
// triviaUnlock leaves it. Reports hold it while they reference the list.
TriviaData ***triviaLockAndGetList(void);
void triviaUnlock(void);
// The rendering of the global list: newest fact first, one "key value\n"
// line each, the value backslash-escaped.
const char *printTrivia(void);
// Renders the global list into the trivia text (under the lock).
void updateTrivia(void);
// How often the global list was rendered (tests).
int triviaRenderCountForTest(void);

// Free-standing lists. Lookups search from the last entry, case ignored,
// entries without a key skipped.
TriviaList *triviaListCreate(void);
int triviaListPrintf(TriviaList *list, const char *key, const char *fmt, ...);
const char *triviaListGetValue(TriviaList *list, const char *key);
TriviaData *triviaListFindEntry(TriviaList *list, const char *key);
// Takes the first (from the front) matching entry out; the caller owns it
// (triviaDataDestroy).
TriviaData *triviaListRemoveEntry(TriviaList *list, const char *key);
void triviaDataDestroy(TriviaData *data);
void triviaListClear(TriviaList *list);
void triviaListDestroy(TriviaList **list);

// The system-wide named mutex "Global\" + name lowered, "\" as "_", cut
// at 259 characters; acquired without time limit (abandoned counts).
void triviaDumbMutexName(const char *name, char *out, int size);
HANDLE triviaAcquireDumbMutex(const char *name);
void triviaReleaseDumbMutex(HANDLE mutex);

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
