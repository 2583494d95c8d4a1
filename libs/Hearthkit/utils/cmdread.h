// Running commands: one command text (a name and its words) or a prepared
// list of MultiVal arguments becomes a call of a registered Cmd. Finds the
// command, checks the caller's rights, converts the words into typed
// arguments, stores bound variables, calls the handler, logs access-level
// commands and frees what it allocated. Every way of running a command
// (command line, files, console, remote callers) ends here.
//
// Text syntax: commands separated by "$$" outside double quotes; words by
// runs of space, newline, comma and tab; a word that begins with a double
// quote runs to the next one (no escapes). In lists without exact names the
// command word may carry a prefix ("&", "|" marked; "+"/"-" supply the word
// "1"/"0", a further "+" selects increment mode) and a lone "=" word is
// skipped. Struct arguments are written between "<&" and "&>".
#pragma once

#include <stdint.h>
#include <string.h>

#include "cmdparse.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

// One entry of a prepared struct list (context field structs, an EArray of
// these): a "STRUCT(n)" word names entry n.
typedef struct CmdParseStructListEntry {
	ParseTable *tpi;
	void *pStruct;
} CmdParseStructListEntry;

// ---- Reading one command -------------------------------------------------------

// The worker: parses one command of text against list. syntaxOnly stops
// before conversion and the call; with withValues the arguments come from
// values (an EArray of MultiVal *) and text holds only the command name.
// Returns the command found (also when its arguments were refused), or null.
Cmd *cmdReadInternal(CmdList *list, const char *text, CmdContext *context, int syntaxOnly, int withValues,
	MultiVal **values);
// Clears the found command and the good flag, runs cmdReadInternal; true
// when a command was found and its arguments were good.
int cmdRead(CmdList *list, const char *text, CmdContext *context);
int cmdReadWithMultiVals(CmdList *list, const char *text, CmdContext *context, MultiVal **values);
int cmdCheckSyntax(CmdList *list, const char *text, CmdContext *context);

// The enumCmdContextHowCalled name of the context's call kind ("" outside).
const char *cmdGetHowCalledName(const CmdContext *context);
// After a call: unbound text arguments of slots with CMDAF_FUNCTION_ARG go
// back to the scratch allocator; struct arguments of those slots are
// destroyed unless the context has prepared structs (the caller owns them).
void cmdFreeArgs(Cmd *cmd, CmdContext *context);

// ---- Running command texts ----------------------------------------------------

// text, output EString (may be null), context flags, access level (-1: 10),
// call kind, prepared structs (EArray of CmdParseStructListEntry *, or null).
typedef int (*CmdParseFuncType)(const char *text, char **output, uint32_t flags, int accessLevel, int howCalled,
	CmdParseStructListEntry **structs);
// Every command text of the system runs through this (default cmdParseDefault).
extern CmdParseFuncType CmdParseFunc;
void cmdSetParseFunc(CmdParseFuncType func);
// Runs each "$$"-separated command on the public list, the output cleared
// before each; true only when every command was found and good.
int cmdParseDefault(const char *text, char **output, uint32_t flags, int accessLevel, int howCalled,
	CmdParseStructListEntry **structs);
// Trims spaces, tabs, CR and LF at both ends and runs what is left through
// CmdParseFunc (no output, no flags, level 10); false without a call when
// nothing is left.
int cmdParseTrimmed(int howCalled, const char *text);
int cmdParsef(int howCalled, const char *format, ...);
// Formats and runs untrimmed through CmdParseFunc with how-called 0.
int cmdParsefNoLevel(const char *format, ...);

// Whether one of the "$$"-separated commands of text, after leading white
// space and "+"/"-" characters, begins with name (case ignored) followed by
// white space or the end.
int cmdIsCommandIn(const char *text, const char *name);
// Cuts *cursor at the next separator and returns the current command; the
// cursor moves past the separator and the white space after it (null at
// the end).
char *cmdSplitNext(char **cursor);
// The same without cutting: the command is copied into *estr and *command
// points at it. False at the end.
int cmdSplitNextToEString(const char **cursor, char **estr, const char **command);

// Prints "Cmd %s: %s\n" (numeric and vector results) or "%s\n" when the
// output is not empty; through print, or the console when null.
void cmdPrintResult(CmdContext *context, void (*print)(const char *fmt, ...));
// "Usage: name" with " <int:arg>"-style slots, then "\n" and the comment.
void cmdGetUsage(const Cmd *cmd, char *buffer, int size);
// "unauth" when the context has no caller information or it begins with
// "(unauth)"; else the caller information up to its first "(".
void cmdGetCallerDescription(const CmdContext *context, char **estr);

// ---- The last access-level command ----------------------------------------------

typedef void (*CmdLastCommandCallback)(const char *text, int level);
void cmdRememberLastCommand(const char *text, int level);
// The remembered text while it is new (and its level), else null; clear
// marks it old.
const char *cmdGetLastCommand(int clear, int *level);
void cmdSetLastCommandCallback(CmdLastCommandCallback callback);

// ---- Direct calls -------------------------------------------------------------

// Calls a command in hand with prepared values (EArray of MultiVal *): the
// level is checked as for a text; payloads are copied (INT and FLT 8 bytes,
// others the pointer).
void cmdExecuteWithMultiVals(Cmd *cmd, MultiVal **values, CmdContext *context, int syntaxOnly);
// True when the command was found and good; a null command clears the
// context's return value and found command.
int cmdCallWithMultiVals(Cmd *cmd, CmdContext *context, MultiVal **values);

// ---- Prepared struct lists -------------------------------------------------------

// Destroys every struct of the list and the list.
void cmdDestroyStructList(CmdParseStructListEntry ***list);
void cmdDestroyStructArgs(CmdParseStructListEntry ***list);
// Every text of each struct of the list in NFC (StructNormalizeStrings).
void cmdNormalizeStructArgs(CmdParseStructListEntry ***list);

// ---- Switches and overridables ------------------------------------------------------

// gbDontCheckAccessLevelForCommands lifts every parse to level 12 except
// remote callers (context flag 0x10) and JSON-RPC calls in production mode;
// the first parse it lifts logs a warning.

// ---- Scratch allocator -------------------------------------------------------------

// Blocks of 16 bytes to 32 MB in 22 power-of-two classes, each a lock-free
// free list; a 12-byte header carries the magic 0xFDCB and the class. Larger
// requests are tracked allocations (class 22) and go back on free.
void *cmdScratchAlloc(size_t bytes);
void cmdScratchFree(void **pointer);
// Prints per class "Have %d blocks of size %s, totalling %s\n", then "Total
// allocated: %s\n"; the second form appends the same to *estr.
void CmdParseAllocPrintReport(void);
void CmdParseAllocReportToEString(char **estr);
// Blocks of a class made so far (0 to 21), for reports and tests.
int cmdScratchBlockCount(int classIndex);

#ifdef __cplusplus
}

// ---- Zeroing contexts ------------------------------------------------------------

#include <emmintrin.h>

#include <utility>

#include "estring.h"

// Zeroes fixed-size records with straight 16-byte stores. The compiler turns
// a memset of a context's size into rep stos, which some processors start
// slowly (a 328-byte context took 4 times as long).
template <size_t... I> static inline void cmdZeroRows(char *p, std::index_sequence<I...>)
{
	const __m128i z = _mm_setzero_si128();
	(_mm_storeu_si128((__m128i *)(p + 16 * I), z), ...);
}

template <typename T> static inline void cmdZeroRecord(T *record)
{
	constexpr size_t rows = sizeof(T) / 16, tail = sizeof(T) % 16;
	static_assert(tail % 4 == 0, "whole words");
	char *p = (char *)record;
	cmdZeroRows(p, std::make_index_sequence<rows>());
	if constexpr (tail >= 8)
		_mm_storel_epi64((__m128i *)(p + rows * 16), _mm_setzero_si128());
	if constexpr (tail % 8 == 4)
		memset(p + sizeof(T) - 4, 0, 4);
}

// Zeroes the context except its output, which is emptied. Inline: it comes
// before every call.
static inline void cmdContextReset(CmdContext *context)
{
	if (!context)
		return;
	char **output = context->output_msg;
	cmdZeroRecord(context);
	context->output_msg = output;
	if (output)
		estrClear(output);
}
#endif
