// Lock legality of transactions: the registry of the generated transaction
// records, the fix-up that works out every container argument's complete
// field locks (its own plus what the helpers it calls lock through it),
// checks them against the declared ATR_LOCKS lists and the field tables,
// the lock strings and reports and their commands; the local-struct strings
// that pass struct pointers to a transaction run in this process; the
// return-logging checks of local calls.
#pragma once

#include <stdint.h>

#include "AutoTransDefs.h"
#include "autorun.h"
#include "latelink.h"

struct ParseTable;

typedef struct FieldsList {
	char *TPIName;
	char **Fields;
} FieldsList;
AUTO_STRUCT;

typedef struct SuspiciousFuncCall {
	char *SuspiciousFuncName;
	char **AutoTransNames; // the functions that call it
} SuspiciousFuncCall;
AUTO_STRUCT;

// The outcome of a transaction as its caller sees it (the part these checks
// read).
typedef struct TransactionReturnVal {
	uint32_t eFlags;
} TransactionReturnVal;
#define TRANSACTIONRETURN_FLAG_LOGS_RETURN 0x4 // a managed value that keeps logged returns

#ifdef __cplusplus
extern "C" {
#endif

extern int ErrorOnFullLocks;
extern int ErrorOnNoAtrLocks;

// ---- registry -------------------------------------------------------------------------------

void ATRRegisterFunc(ATR_FuncDef *funcDef);
ATR_FuncDef *ATRFindFunc(const char *name);
// Outside production mode: a simple helper and the comma list of ordinary
// functions it may call.
void ATRRegisterSimpleHelper(const char *name, const char *allowedCalls);
typedef void (*ATRFixupCallback)(void);
void ATRAddFixupCallback(ATRFixupCallback callback);
// Works out and checks every function's locks; runs once per process.
void ATRFixupAllFuncs(void);
// True once the fix-up ran.
int ATRFixupDone(void);

// ---- locks ------------------------------------------------------------------------------------

// Whether path a covers path b: a is empty, equal, or a leading part of b
// ending where b (or a) is not a letter, digit or "_".
bool ATRPathCovers(const char *a, const char *b);
// The path without leading ".", with "->" as ".", cut at the first "[" after
// its first character.
void ATRNormalizeFieldPath(char **out, const char *path);
// The path as a lock: ".." collapsed, one leading ".", ".*" for the whole
// argument, no trailing ".".
void ATRNormalizeLockPath(char **out, const char *path);
void ATRAddLock(ATRContainerArgDef *arg, const char *path, enumLockType type, const char *commentFormat, ...);
void ATRAddEarrayUse(ATRContainerArgDef *arg, const char *path, enumLockType type, enumEarrayIndexType indexType,
	int val, const char *sval, const char *commentFormat, ...);
// The declared list compared with the actual locks; false (reported) when
// they differ.
bool ATRCompareExpectedLocks(ATR_FuncDef *func, ATRContainerArgDef *arg);

// ---- reports and commands ---------------------------------------------------------------------

// The ATR_LOCKS lines of a function (a static text), "Can't find funcdef"
// for an unknown one or before the fix-up.
const char *GetATRLocksString(const char *pFuncName);
// The command "GetATRLocksString": the fix-up first, then the lock string.
const char *GetATRLocksStringCmd(const char *pFuncName);
void ATR_GenerateLockReport(const char *search);
void DumpAllATRLocksToFile(void);
void DumpAtrLocksStringsFromFile(const char *filename);
void printAutoTransNonHelpers(void);
// The two files written by those commands, into a named file.
bool ATRWriteAllLocksFile(const char *path);
bool ATRWriteLocksStringsFromFile(const char *listFile, const char *outPath);

// ---- local-struct strings ---------------------------------------------------------------------

// Appends "<&__LOCAL_STRUCT(\"\"<table>,<address>\"\")&>" (or "NULL") and
// records the struct for the current transaction: only recorded structs
// decode again.
void ATRWriteLocalStructString(struct ParseTable *pti, void *structptr, char **outEString);
// Forgets every recorded struct (the transaction is over).
void ATRClearLocalStructs(void);
// "NULL" gives null; struct text is read into a new struct; a local-struct
// string gives its recorded struct (borrowed, *outBorrowed 1) or a clone.
// A string naming no recorded struct, or a struct of another table, is
// refused with an error (null).
void *AutoTrans_ParserReadTextEscapedOrMaybeFromLocalStructString(struct ParseTable *pti, const char *text, int borrow,
	int *outBorrowed);
// Every local-struct string replaced by the escaped text of its struct;
// the number found.
int ATRExpandLocalStructStrings(char **eString);

// ---- local calls ------------------------------------------------------------------------------

void ATRCheckLocalCall(const char *funcName, int serverType, const TransactionReturnVal *returnValue);
void ATRCheckLocalCallOnServer(const char *funcName, int serverType);
LATELINK void RemotelyVerifyNoReturnLogging(const char *funcName, int serverType);

// ---- argument slots ---------------------------------------------------------------------------

// Sixteen 8-byte slots (index 0 to 15).
void ATRSetArgInt(int iIndex, int32_t value);
int32_t ATRGetArgInt(int iIndex);
void ATRSetArgInt64(int iIndex, int64_t value);
int64_t ATRGetArgInt64(int iIndex);
void ATRSetArgFloat(int iIndex, float value);
float ATRGetArgFloat(int iIndex);
void ATRSetArgPtr(int iIndex, void *value);
void *ATRGetArgPtr(int iIndex);

// Forgets every registration and fix-up (tests); the records themselves
// are left as they are.
void ATRResetForTest(void);

#ifdef __cplusplus
}
#endif
