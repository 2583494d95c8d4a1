/*
 * Checks arguments, fetches them and stores results for generated command wrappers. A wrapper has
 * good_args confirmed first, since the reads trust the values in args, then calls its function and
 * hands the result to the storing call that fits its type. Everything passes through the
 * CmdContext: args on the way in, output_msg and return_val on the way out. Without an output_msg
 * the plain results set return_val alone.
 */
#include "cmdautogen.h"

#include <string.h>

#include "MultiVal.h"
#include "estring.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "textparserxml.h"

int cmdAutoGenReportBadArgs(const CmdContext *cmd_context, const char *file, int line)
{
	if (cmd_context->good_args)
		return 1;
	if (!superassert("cmd_context->good_args",
			"ReadArgs called on invalid args! Check for good_args, or don't use ALLOWBADARGS flag!", 0, file, line))
		superassertDebugBreak();
	return 0;
}

void cmdAutoGenReadArgSlow(const Cmd *cmd, const CmdContext *cmd_context, int i, void *dest, int width)
{
	const MultiVal *val = &cmd_context->args[i];
	// The slot's kind decides, not the value's own type: a float value in an int slot goes through
	// MultiValWriteInt.
	switch (cmd->data[i].type) {
	case MULTI_INT:
		MultiValWriteInt(val, dest, width);
		break;
	case MULTI_FLOAT:
		MultiValWriteFloat(val, dest, width);
		break;
	case MULTI_VEC3:
	case MULTI_VEC4:
	case MULTI_MAT4:
	case MULTI_QUAT:
	case MULTI_STRING:
	case MULTI_NP_POINTER: {
		// the first word of the payload: the float block, the text or the struct
		uint32_t word;
		memcpy(&word, &val->intval, sizeof(word));
		if (width == 1)
			*(uint8_t *)dest = (uint8_t)word;
		else
			memcpy(dest, &word, sizeof(word));
		break;
	}
	default:
		superassert("0", "Invalid argument type!", 0, __FILE__, __LINE__);
		superassertDebugBreak();
		break;
	}
}

void cmdAutoGenResultInt(CmdContext *cmd_context, int32_t value)
{
	if (cmd_context->output_msg)
		estrPrintf_dbg(cmd_context->output_msg, "autogen", 0, "%d", value);
	cmd_context->return_val.intval = value;
}

void cmdAutoGenResultUInt(CmdContext *cmd_context, uint32_t value)
{
	if (cmd_context->output_msg)
		estrPrintf_dbg(cmd_context->output_msg, "autogen", 0, "%u", value);
	// Widened without a sign: 0xFFFFFFFF is stored as 4294967295, not as -1.
	cmd_context->return_val.intval = (int64_t)value;
}

void cmdAutoGenResultByte(CmdContext *cmd_context, int8_t value)
{
	// A value of -1 prints as 4294967295, while return_val holds -1.
	int32_t wide = value;
	if (cmd_context->output_msg)
		estrPrintf_dbg(cmd_context->output_msg, "autogen", 0, "%u", (uint32_t)wide);
	cmd_context->return_val.intval = wide;
}

void cmdAutoGenResultFloat(CmdContext *cmd_context, double value)
{
	if (cmd_context->output_msg)
		estrPrintf_dbg(cmd_context->output_msg, "autogen", 0, "%f", value);
	cmd_context->return_val.floatval = value;
}

void cmdAutoGenResultString(CmdContext *cmd_context, const char *value)
{
	if (cmd_context->output_msg)
		estrCopy2_dbg(cmd_context->output_msg, value ? value : "", "autogen", 0);
	// Only the pointer is kept, so the text must outlive the reading of return_val.
	cmd_context->return_val.str = value;
}

int cmdAutoGenResultStruct(CmdContext *cmd_context, ParseTable *table, void *value)
{
	if (!value) {
		if (cmd_context->output_msg)
			estrCopy2_dbg(cmd_context->output_msg, "", "autogen", 0);
		// 0 because there is no struct for the wrapper to destroy; return_val is left alone.
		return 0;
	}
	if (cmd_context->flags & CMD_CONTEXT_FLAG_STRUCT_BY_POINTER) {
		cmd_context->return_val.ptr = value;
		return 0; // the caller owns what it asked for
	}
	if (cmd_context->eHowCalled == CMD_CONTEXT_HOWCALLED_XMLRPC)
		ParserWriteXMLEx(cmd_context->output_msg, table, value, XMLFLAG_XMLRPC | XMLFLAG_NO_INDENT);
	else
		ParserWriteTextEscaped(cmd_context->output_msg, table, value, 0, 0, 0, 0, 0);
	return 1;
}
