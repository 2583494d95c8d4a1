// Run-time support of the generated command wrappers (Cmd_<name>_AutoGen in
// autogen/<unit>_autorun.cpp): the argument check, reading argument i by the
// kind of the record's slot, and storing a result into the context's output
// text and return value. Wrappers keep no state and take no lock.
#pragma once

#include <stdint.h>
#include <string.h>

#include "MultiVal.h"
#include "cmdparse.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParseTable ParseTable;

// The context's flag asking for a struct result by pointer (JSON-RPC and
// remote calls).
#define CMD_CONTEXT_FLAG_STRUCT_BY_POINTER 0x200u

// True when the parser accepted the arguments. Otherwise reports
// "cmd_context->good_args" to the assert handler at file and line (the
// wrapper's) and gives false: the wrapper returns without calling its
// function, whose arguments would be garbage.
int cmdAutoGenReportBadArgs(const CmdContext *cmd_context, const char *file, int line);
static inline int cmdAutoGenCheckArgs(const CmdContext *cmd_context, const char *file, int line)
{
	return cmd_context->good_args ? 1 : cmdAutoGenReportBadArgs(cmd_context, file, line);
}

// Reads argument i into dest by the kind of cmd->data[i]: an integer at
// width 1, 2, 4 or 8 (MultiValWriteInt), a float at 4 or 8
// (MultiValWriteFloat), for vectors, matrices, quaternions, texts and structs
// the pointer the value holds (its low byte at width 1). Any other kind is
// the assertion "0" ("Invalid argument type!") and a debugger break, dest
// untouched.
// The common cases inline (a value of the slot's kind at a width the kind
// takes), every other one through cmdAutoGenReadArgSlow.
void cmdAutoGenReadArgSlow(const Cmd *cmd, const CmdContext *cmd_context, int i, void *dest, int width);
static inline void cmdAutoGenReadArg(const Cmd *cmd, const CmdContext *cmd_context, int i, void *dest, int width)
{
	const MultiVal *val = &cmd_context->args[i];
	int32_t kind = cmd->data[i].type;
	if (kind == MULTI_INT && val->type == MULTI_INT && (width == 4 || width == 1 || width == 8 || width == 2)) {
		memcpy(dest, &val->intval, (size_t)width); // the low bytes
		return;
	}
	if (kind == MULTI_FLOAT && val->type == MULTI_FLOAT && width == 4) {
		float f = (float)val->floatval;
		memcpy(dest, &f, sizeof(f));
		return;
	}
	if (kind == MULTI_FLOAT && val->type == MULTI_FLOAT && width == 8) {
		memcpy(dest, &val->floatval, sizeof(double));
		return;
	}
	if ((kind == MULTI_STRING || kind == MULTI_NP_POINTER || (kind >= MULTI_VEC3 && kind <= MULTI_QUAT)) &&
		width == (int)sizeof(void *)) {
		memcpy(dest, &val->ptr, sizeof(void *));
		return;
	}
	cmdAutoGenReadArgSlow(cmd, cmd_context, i, dest, width);
}

// Results. Each replaces the output text (when the context has one; the
// allocation is charged to "autogen", line 0) and stores the value: "%d" and
// the value sign-extended; "%u" zero-extended; a one-byte flag as "%u" of the
// byte sign-extended; "%f" of the float widened (the double stored).
void cmdAutoGenResultInt(CmdContext *cmd_context, int32_t value);
void cmdAutoGenResultUInt(CmdContext *cmd_context, uint32_t value);
void cmdAutoGenResultByte(CmdContext *cmd_context, int8_t value);
void cmdAutoGenResultFloat(CmdContext *cmd_context, double value);
// A copy of the text into the output (a null text empties it); the returned
// pointer itself is the return value.
void cmdAutoGenResultString(CmdContext *cmd_context, const char *value);
// A struct result with the table of the record's return_data: null empties
// the output; with CMD_CONTEXT_FLAG_STRUCT_BY_POINTER the struct is the
// return value; otherwise its XML-RPC form (how-called XMLRPC) or its
// escaped struct text is appended to the output. True when the wrapper is to
// destroy the struct now (written as text); a command that keeps its
// returned struct has no destroy step.
int cmdAutoGenResultStruct(CmdContext *cmd_context, ParseTable *table, void *value);

#ifdef __cplusplus
}
#endif
