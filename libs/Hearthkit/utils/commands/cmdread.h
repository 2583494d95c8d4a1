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
// Runs the command text through CmdParseFunc with a fresh context of call
// kind howCalled, its output collected in *output (null: a temporary one);
// level -1 stands for 10. True when every command was found and good.
int cmdRunString(const char *text, char **output, uint32_t flags, int level, int howCalled,
	CmdParseStructListEntry **extra);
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
// cmdCallWithMultiVals(cmd, context, values), inline below: true when the
// command was found and good; a null command clears the context's return
// value and found command.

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

#include "earray.h"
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

// ---- Direct calls, the common case inline -----------------------------------------

// A direct value into its context argument: INT and FLT take the 8 payload
// bytes, other kinds the pointer. The 8 bytes move as one: two 4-byte stores
// read back at once by the handler stall the load.
static inline void cmdCopyDirectValue(MultiVal *arg, const MultiVal *value)
{
	arg->type = value->type;
	if (value->type == MULTI_INT || value->type == MULTI_FLOAT)
		_mm_storel_epi64((__m128i *)&arg->intval, _mm_loadl_epi64((const __m128i *)&value->intval));
	else
		arg->ptr = value->ptr;
}

// The common direct call, decided without the general checks: no level lift
// is set, the caller's level covers the command, there is no category list
// and the command is neither command-line-only nor a variable, and every
// value is present and of its slot's type word. Such a call runs exactly as
// the general path of cmdExecuteWithMultiVals would run it; anything else is
// left to that path (false), with nothing written.
static inline int cmdDirectCallQuick(Cmd *cmd, MultiVal **values, CmdContext *context, int syntaxOnly)
{
	if (gbDontCheckAccessLevelForCommands || cmd->access_level > context->access_level || context->categories ||
		(cmd->flags & (CMDF_CMD_LINE_ONLY | CMDF_QUERYABLE)))
		return 0;
	int n = eaSize(&values);
	if (n != cmd->num_args)
		return 0;
	for (int i = 0; i < n; i++)
		if (!values[i] || values[i]->type != (MultiValType)cmd->data[i].type)
			return 0;
	context->found_cmd = cmd;
	context->return_val.type = (MultiValType)cmd->return_data.type;
	for (int i = 0; i < n; i++)
		cmdCopyDirectValue(&context->args[i], values[i]);
	context->good_args = 1;
	if (!syntaxOnly && cmd->handler)
		cmd->handler(cmd, context);
	return 1;
}

static inline int cmdCallWithMultiVals(Cmd *cmd, CmdContext *context, MultiVal **values)
{
	if (!context)
		return 0;
	if (!cmd) {
		memset(&context->return_val, 0, sizeof(context->return_val));
		context->found_cmd = NULL;
		return 0;
	}
	context->found_cmd = NULL;
	context->good_args = 0;
	if (!cmdDirectCallQuick(cmd, values, context, 0))
		cmdExecuteWithMultiVals(cmd, values, context, 0);
	return context->found_cmd && context->good_args;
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
