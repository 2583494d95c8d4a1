// Running commands (see cmdread.h).
#include <windows.h>

#include "cmdread.h"

#include <emmintrin.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "FolderCache.h"
#include "messagehooks.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "logging.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"
#include "threadutil.h"
#include "timing_profiler.h"
#include "utf8.h"
#include "utils.h"
#include "winutil.h"


// ---- Scratch allocator ---------------------------------------------------------

enum {
	SCRATCH_MIN_SHIFT = 4,
	SCRATCH_MAX_SHIFT = 25,
	SCRATCH_CLASSES = SCRATCH_MAX_SHIFT - SCRATCH_MIN_SHIFT + 1, // 22
	SCRATCH_TRACKED = SCRATCH_CLASSES,                         // class 22: a tracked block
	SCRATCH_MAGIC = 0xFDCB,
};

// Right in front of the payload. A block is 16-byte aligned: its free-list
// link (aligned as list entries must be), the header at offset 4, the
// payload at offset 16, so the payload is 16-byte aligned too. A freed
// payload stays as it was.
typedef struct CmdParseAllocHeader {
	int iReserved;
	int iMagicNumber;
	int iListIndex;
} CmdParseAllocHeader;
static_assert(sizeof(CmdParseAllocHeader) == 12, "scratch block header is 12 bytes");
#define SCRATCH_ALIGN 16
#define SCRATCH_HEADER_OFFSET (SCRATCH_ALIGN - sizeof(CmdParseAllocHeader))
static_assert(sizeof(SLIST_ENTRY) <= SCRATCH_HEADER_OFFSET, "the link fits in front of the header");

static SLIST_HEADER sScratchLists[SCRATCH_CLASSES];
static volatile LONG sScratchCounts[SCRATCH_CLASSES];
static volatile int32_t sScratchInit;

static void scratchInit(void)
{
	if (sScratchInit < 0)
		return;
	if (onceGuardBegin(&sScratchInit)) {
		for (int i = 0; i < SCRATCH_CLASSES; i++)
			InitializeSListHead(&sScratchLists[i]);
		onceGuardEnd(&sScratchInit);
	}
}

void *cmdScratchAlloc(size_t bytes)
{
	scratchInit();
	size_t total = bytes + sizeof(CmdParseAllocHeader);
	int index = 0;
	while (index < SCRATCH_CLASSES && ((size_t)1 << (index + SCRATCH_MIN_SHIFT)) < total)
		index++;
	char *payload;
	if (index == SCRATCH_CLASSES) {
		char *block = (char *)hkAlignedMalloc(total + SCRATCH_HEADER_OFFSET, SCRATCH_ALIGN);
		payload = block ? block + SCRATCH_ALIGN : NULL;
	} else {
		char *block = (char *)InterlockedPopEntrySList(&sScratchLists[index]);
		if (!block) {
			// The class size holds header and payload; blocks stay for good.
			block = (char *)hkAlignedMalloc(((size_t)1 << (index + SCRATCH_MIN_SHIFT)) + SCRATCH_HEADER_OFFSET,
				SCRATCH_ALIGN);
			if (!block)
				return NULL;
			InterlockedIncrement(&sScratchCounts[index]);
		}
		payload = block + SCRATCH_ALIGN;
	}
	if (!payload)
		return NULL;
	CmdParseAllocHeader *pInternalHeader = (CmdParseAllocHeader *)payload - 1;
	pInternalHeader->iReserved = 0;
	pInternalHeader->iMagicNumber = SCRATCH_MAGIC;
	pInternalHeader->iListIndex = index;
	return payload;
}

void cmdScratchFree(void **pointer)
{
	if (!pointer || !*pointer)
		return;
	CmdParseAllocHeader *pInternalHeader = (CmdParseAllocHeader *)*pointer - 1;
	*pointer = NULL;
	// clang-format off
	if (!HK_CHECK(pInternalHeader->iMagicNumber == 0xfdcb, "pInternalHeader->iMagicNumber == 0xfdcb", NULL))
		return;
	// clang-format on
	if (pInternalHeader->iListIndex == SCRATCH_TRACKED) {
		pInternalHeader->iMagicNumber = 0;
		hkFree((char *)(pInternalHeader + 1) - SCRATCH_ALIGN);
		return;
	}
	// clang-format off
	if (!HK_CHECK(pInternalHeader->iListIndex >= 0 && pInternalHeader->iListIndex < (25 - 4 + 1),
			"pInternalHeader->iListIndex >= 0 && pInternalHeader->iListIndex < (25 - 4 + 1)", NULL))
		return;
	// clang-format on
	int index = pInternalHeader->iListIndex;
	pInternalHeader->iMagicNumber = 0; // a second free of the block is caught
	InterlockedPushEntrySList(&sScratchLists[index], (SLIST_ENTRY *)((char *)(pInternalHeader + 1) - SCRATCH_ALIGN));
}

int cmdScratchBlockCount(int classIndex)
{
	if (classIndex < 0 || classIndex >= SCRATCH_CLASSES)
		return 0;
	return (int)sScratchCounts[classIndex];
}

void CmdParseAllocReportToEString(char **estr)
{
	int64_t total = 0;
	for (int i = 0; i < SCRATCH_CLASSES; i++) {
		int count = (int)sScratchCounts[i];
		int64_t size = (int64_t)1 << (i + SCRATCH_MIN_SHIFT);
		char sizeText[64], totalText[64];
		estrConcatf(estr, "Have %d blocks of size %s, totalling %s\n", count,
			friendlyBytes(sizeText, sizeof(sizeText), size), friendlyBytes(totalText, sizeof(totalText), size * count));
		total += size * count;
	}
	char totalText[64];
	estrConcatf(estr, "Total allocated: %s\n", friendlyBytes(totalText, sizeof(totalText), total));
}

void CmdParseAllocPrintReport(void)
{
	char *text = NULL;
	CmdParseAllocReportToEString(&text);
	printfDebugOrConsole("%s", text);
	estrDestroy(&text);
}

// A NUL-terminated scratch copy of n bytes of text.
static char *scratchDup(const char *text, size_t n)
{
	char *copy = (char *)cmdScratchAlloc(n + 1);
	if (copy) {
		memcpy(copy, text, n);
		copy[n] = 0;
	}
	return copy;
}

// ---- Module state ----------------------------------------------------------------

CmdParseFuncType CmdParseFunc = cmdParseDefault;

void cmdSetParseFunc(CmdParseFuncType func)
{
	CmdParseFunc = func ? func : cmdParseDefault;
}

static char *sLastCommand;
static int sLastCommandLevel;
static int sLastCommandNew;
static CmdLastCommandCallback sLastCommandCallback;

void cmdRememberLastCommand(const char *text, int level)
{
	estrCopy2(&sLastCommand, text ? text : "");
	sLastCommandLevel = level;
	sLastCommandNew = 1;
	if (sLastCommandCallback)
		sLastCommandCallback(sLastCommand, level);
}

const char *cmdGetLastCommand(int clear, int *level)
{
	if (!sLastCommandNew)
		return NULL;
	if (level)
		*level = sLastCommandLevel;
	if (clear)
		sLastCommandNew = 0;
	return sLastCommand;
}

void cmdSetLastCommandCallback(CmdLastCommandCallback callback)
{
	sLastCommandCallback = callback;
}

static volatile LONG sDontCheckWarned;

// ---- Names and small texts ----------------------------------------------------------

static const char *const sHowCalledNames[] = {
	"UNSPECIFIED", "COMMANDLINE", "EARLY_COMMANDLINE", "TILDE_WINDOW", "CLIENTWRAPPER", "SERVERWRAPPER",
	"SERVER_MONITORING", "DIRECT_SERVER_MONITORING", "HTML_HEADER", "CONTROLLER_SCRIPTING", "INSTRING_COMMAND",
	"KEYBIND", "REPLAY", "CONFIGFILE", "CSR_COMMAND", "PLAYTEST_FILE", "UIGEN", "XMLRPC", "BUILDSCRIPTING",
	"LOGPARSER", "DDCONSOLE", "TRANSACTION", "CHATWINDOW", "CLUSTERCONTROLLER", "STATUSREPORTING", "JSONRPC",
	"MULTICOMMAND", "ONCEPERFRAME", "VELDANERPC", "MACHINEMONITOR", "FIRST_AUTOSETTING",
	"CONTROLLER_AUTO_SETTING_FILE", "CONTROLLER_AUTO_SETTING_SERVERMON", "CONTROLLER_AUTO_SETTING_NEWCMDINIT",
	"CONTROLLER_SETS_AUTO_SETTING", "EMERGENCY_AUTO_SETTING_OVERRIDE", "LAST_AUTOSETTING",
};

const char *cmdGetHowCalledName(const CmdContext *context)
{
	int v = context ? context->eHowCalled : -1;
	if (v < 0 || v >= (int)(sizeof(sHowCalledNames) / sizeof(sHowCalledNames[0])))
		return "";
	return sHowCalledNames[v];
}

static inline void zeroArgs(CmdContext *context)
{
	cmdZeroRows((char *)context->args, std::make_index_sequence<sizeof(context->args) / 16>());
}

void cmdGetCallerDescription(const CmdContext *context, char **estr)
{
	const char *info = context ? context->caller_info : NULL;
	if (!info || !info[0] || !strncmp(info, "(unauth)", 8)) {
		estrCopy2(estr, "unauth");
		return;
	}
	const char *paren = strchr(info, '(');
	estrClear(estr);
	estrConcat(estr, info, (uint32_t)(paren ? paren - info : (ptrdiff_t)strlen(info)));
}

static const char *slotUsageWord(int type)
{
	switch (type) {
	case MULTI_INT: return "int";
	case MULTI_FLOAT: return "float";
	case MULTI_VEC3: return "vec3";
	case MULTI_VEC4: return "vec4";
	case MULTI_MAT4: return "mat4";
	case MULTI_QUAT: return "quat";
	case MULTI_STRING: return "string";
	case MULTI_NP_POINTER: return "tpblock";
	default: return NULL;
	}
}

void cmdGetUsage(const Cmd *cmd, char *buffer, int size)
{
	if (!buffer || size <= 0)
		return;
	buffer[0] = 0;
	if (!cmd)
		return;
	int used = quick_sprintf(buffer, size, "Usage: %s", cmd->name ? cmd->name : "");
	for (int i = 0; i < cmd->num_args && used >= 0 && used < size; i++) {
		const char *word = slotUsageWord(cmd->data[i].type);
		if (word) {
			int n = quick_sprintf(buffer + used, size - used, " <%s:%s>", word, cmd->data[i].name ? cmd->data[i].name : "");
			if (n < 0)
				break;
			used += n;
		}
	}
	if (cmd->comment && cmd->comment[0] && used >= 0 && used < size)
		quick_sprintf(buffer + used, size - used, "\n%s", cmd->comment);
}

void cmdPrintResult(CmdContext *context, void (*print)(const char *fmt, ...))
{
	if (!context || !context->output_msg || !estrLength(context->output_msg))
		return;
	if (!print)
		print = printfDebugOrConsole;
	int type = context->found_cmd ? context->found_cmd->return_data.type : 0;
	if (type == MULTI_INT || type == MULTI_FLOAT || type == MULTI_VEC3 || type == MULTI_VEC4 || type == MULTI_QUAT)
		print("Cmd %s: %s\n", context->found_cmd->name, *context->output_msg);
	else
		print("%s\n", *context->output_msg);
}

// ---- Splitting texts -----------------------------------------------------------------

static int isWhite(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char *cmdSplitNext(char **cursor)
{
	if (!cursor || !*cursor)
		return NULL;
	char *command = *cursor;
	char *sep = (char *)cmdFindCommandSeparator(command);
	if (!sep) {
		*cursor = NULL;
		return command;
	}
	sep[0] = 0;
	char *next = sep + 2;
	while (isWhite(*next))
		next++;
	*cursor = next;
	return command;
}

int cmdSplitNextToEString(const char **cursor, char **estr, const char **command)
{
	if (!cursor || !*cursor)
		return 0;
	const char *start = *cursor;
	const char *sep = cmdFindCommandSeparator(start);
	size_t n = sep ? (size_t)(sep - start) : strlen(start);
	estrClear(estr);
	estrConcat(estr, start, (uint32_t)n);
	if (!*estr)
		estrCopy2(estr, "");
	if (command)
		*command = *estr;
	if (sep) {
		const char *next = sep + 2;
		while (isWhite(*next))
			next++;
		*cursor = next;
	} else
		*cursor = NULL;
	return 1;
}

int cmdIsCommandIn(const char *text, const char *name)
{
	if (!text || !name || !name[0])
		return 0;
	size_t n = strlen(name);
	const char *p = text;
	while (p) {
		while (isWhite(*p))
			p++;
		while (*p == '+' || *p == '-')
			p++;
		if (!fast_strnicmp(p, name, n) && (!p[n] || isWhite(p[n])))
			return 1;
		const char *sep = cmdFindCommandSeparator(p);
		p = sep ? sep + 2 : NULL;
	}
	return 0;
}

// ---- Word reading ----------------------------------------------------------------------

static int isWordBreak(char c)
{
	return c == ' ' || c == '\n' || c == ',' || c == '\t';
}

// Tokeniser over the scratch copy: words are cut in place.
typedef struct CmdTokenizer {
	char *p;
} CmdTokenizer;

// The next word, cut out in place; null at the end. *quoted tells whether it
// was written in double quotes.
static char *nextWord(CmdTokenizer *tok, int *quoted)
{
	char *p = tok->p;
	while (isWordBreak(*p))
		p++;
	if (!*p) {
		tok->p = p;
		return NULL;
	}
	char *word;
	if (*p == '"') {
		word = ++p;
		while (*p && *p != '"')
			p++;
		if (quoted)
			*quoted = 1;
	} else {
		word = p;
		while (*p && !isWordBreak(*p))
			p++;
		if (quoted)
			*quoted = 0;
	}
	if (*p)
		*p++ = 0;
	tok->p = p;
	return word;
}

static double readFloatWord(const char *word, int allowComplement)
{
	if (allowComplement && *word == '!')
		word++;
	return strtod(word, NULL);
}

// ---- Messages -------------------------------------------------------------------------

static void writeUnknown(CmdContext *context, const char *word, int translated)
{
	if (!context->output_msg)
		return;
	if (translated) {
		estrClear(context->output_msg);
		msgFormatMessageKeyDefault((Language)context->language, context->output_msg, "CmdParse_UnknownCommand",
			"Unknown Command: {Command}", "Command", 's', word, (const char *)NULL);
	} else
		estrPrintf(context->output_msg, "Unknown command \"%s\".", word);
}

// The usage text: the message, a newline, the command as typed and the
// argument types. given >= 0 adds the number of values given.
static void writeUsage(Cmd *cmd, CmdContext *context, const char *typed, int given)
{
	if (!context->output_msg || !cmd->name || cmd->bad_args_handler)
		return;
	if (gbFolderCacheModeChosen) {
		Language language = (Language)context->language;
		const char *text = given >= 0
			? msgTranslateMessageKeyDefault(language, "CmdParse_IncorrectUsageGiven",
				  "\"{Command}\" takes {ArgCount} argument(s), not {GivenCount}.")
			: msgTranslateMessageKeyDefault(language, "CmdParse_IncorrectUsage",
				  "\"{Command}\" takes {ArgCount} argument(s).");
		// the text found is formatted as it stands (no key of its own)
		estrClear(context->output_msg);
		msgFormatMessageKeyDefault(language, context->output_msg, NULL, text, "Command", 's', cmd->name, "ArgCount", 'd',
			(int)cmd->num_args, "GivenCount", 'd', given, "Comment", 's', cmd->comment ? cmd->comment : "",
			(const char *)NULL);
	} else if (given >= 0)
		estrPrintf(context->output_msg, "\"%s\" takes %d argument(s), not %d.", cmd->name, (int)cmd->num_args, given);
	else
		estrPrintf(context->output_msg, "\"%s\" takes %d argument(s).", cmd->name, (int)cmd->num_args);
	estrConcatf(context->output_msg, "\n%s", typed ? typed : cmd->name);
	cmdAppendArgTypes(context->output_msg, cmd);
}

// A variable given no value answers with its value; with the value-query
// flag only the part from the first space on, and the call is good.
static void writeVariableValue(Cmd *cmd, CmdContext *context)
{
	char value[1024];
	cmdGetVariableText(cmd, value, sizeof(value));
	int valueOnly = (context->flags & CMD_CONTEXT_FLAG_VALUE_ONLY) != 0;
	if (context->output_msg) {
		const char *space = strchr(value, ' ');
		estrCopy2(context->output_msg, valueOnly && space ? space : value);
	}
	if (valueOnly)
		context->good_args = 1;
}

static int isVariableQuery(const Cmd *cmd)
{
	return (cmd->flags & CMDF_QUERYABLE) && cmd->num_args > 0 && cmd->data[0].ptr &&
		cmd->data[0].type != MULTI_NP_POINTER;
}

static int isAutoSettingSource(int howCalled)
{
	return howCalled >= CMD_CONTEXT_HOWCALLED_CONTROLLER_AUTO_SETTING_FILE &&
		howCalled <= CMD_CONTEXT_HOWCALLED_EMERGENCY_AUTO_SETTING_OVERRIDE;
}

// The level a parse runs at: DontCheckAccessLevelForCommands lifts local
// callers to 12, never remote ones nor JSON-RPC calls in production.
static int effectiveLevel(const CmdContext *context)
{
	if (!gbDontCheckAccessLevelForCommands)
		return context->access_level;
	if (InterlockedExchange(&sDontCheckWarned, 1) == 0)
		Errorf(0, __FILE__, __LINE__,
			"DontCheckAccessLevelForCommands is set: local commands run at access level 12 (remote callers and "
			"production JSON-RPC calls keep their own level)");
	if (context->flags & CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL)
		return context->access_level;
	if (context->eHowCalled == CMD_CONTEXT_HOWCALLED_JSONRPC && isProductionMode())
		return context->access_level;
	return 12;
}

// Whether the caller may see the command at all; every refusal here reads
// as an unknown command.
static int cmdVisibleTo(const Cmd *cmd, const CmdContext *context)
{
	if (cmd->access_level > context->access_level)
		return 0;
	if ((cmd->flags & CMDF_CMD_LINE_ONLY) && context->access_level == 0 &&
		context->eHowCalled != CMD_CONTEXT_HOWCALLED_COMMANDLINE &&
		context->eHowCalled != CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE)
		return 0;
	if (context->categories && context->access_level <= 8) {
		// a command outside every category of the caller's list
		int match = 0;
		for (int i = 0; i < eaSize(&context->categories) && !match; i++) {
			const char *w = context->categories[i];
			size_t n = w ? strlen(w) : 0;
			if (n && cmd->categories)
				for (const char *p = cmd->categories; *p && !match; p++)
					match = !fast_strnicmp(p, w, n);
		}
		if (!match)
			return 0;
	}
	return 1;
}

// ---- The "AccessLevelCommand" log line ---------------------------------------------------

typedef struct WordSpan {
	int start, length; // in the command text; length -1: no word
} WordSpan;

static void logAccessLevelCommand(Cmd *cmd, CmdContext *context, const char *text, const WordSpan *spans,
	MultiVal **values)
{
	// the text with the words of secret slots removed
	char *shown = NULL;
	estrStackCreate(&shown, 256);
	int at = 0;
	for (int i = 0; i < cmd->num_args; i++) {
		if (!(cmd->data[i].flags & CMDAF_SECRET) || spans[i].length < 0)
			continue;
		estrConcat(&shown, text + at, (uint32_t)(spans[i].start - at));
		estrAppend2(&shown, "<removed>");
		at = spans[i].start + spans[i].length;
	}
	estrAppend2(&shown, text + at);
	char *prepared = NULL;
	estrStackCreate(&prepared, 64);
	if (gbForceLogAllCommandsAboveLoggingLevel)
		for (int i = 0; i < eaSize(&values); i++) {
			estrAppend2(&prepared, " ");
			if (i < cmd->num_args && (cmd->data[i].flags & CMDAF_SECRET))
				estrAppend2(&prepared, "<removed>");
			else
				MultiValToEString(values[i], &prepared);
		}
	char *result = NULL;
	estrStackCreate(&result, 64);
	if (context->slowReturnInfo.bDoingSlowReturn & 1)
		estrPrintf(&result, "Slow return. ID: %d:%d:%u", context->slowReturnInfo.iClientID,
			context->slowReturnInfo.iCommandRequestID, context->slowReturnInfo.iMCPID);
	else if (context->return_val.type)
		MultiValToEString(&context->return_val, &result);
	GlobalType objType = (GlobalType)0;
	ContainerID objID = 0;
	const char *objName = NULL, *ownerName = NULL, *extra = NULL;
	GetObjInfoForCmdParseLogging(context, &objType, &objID, &objName, &ownerName, &extra);
	objLog(LOG_COMMANDS, (int)objType, (int)objID, 0, objName, NULL, ownerName, "AccessLevelCommand", extra,
		"Access Level %d command run (%s). Cmd string: \"%s%s\" Result String: \"%s\"", cmd->access_level,
		cmdGetHowCalledName(context), shown ? shown : "", prepared ? prepared : "", result ? result : "");
	estrDestroy(&result);
	estrDestroy(&prepared);
	estrDestroy(&shown);
}

// ---- Struct arguments ----------------------------------------------------------------------

// The reader's reports of one struct read, collected on the reading thread;
// every report still goes on to the callback that had it before.
typedef struct StructReadErrors {
	DWORD thread;
	char **estr;
	ErrorCallback next;
	void *nextData;
} StructReadErrors;

static void collectStructReadError(ErrorMessage *errMsg, void *userdata)
{
	StructReadErrors *errors = (StructReadErrors *)userdata;
	if (GetCurrentThreadId() == errors->thread && errMsg->estrMsg && errMsg->estrMsg[0]) {
		if (estrLength(errors->estr))
			estrConcat(errors->estr, "\n", 1);
		estrAppend2(errors->estr, errMsg->estrMsg);
	}
	if (errors->next)
		errors->next(errMsg, errors->nextData);
}

// The error callbacks are one process-wide stack: struct reads take turns.
static CRITICAL_SECTION sStructReadLock;
static volatile int32_t sStructReadLockInit;

// Reads the struct written between "<&" and "&>" (escaped form); the strict
// context flag picks the read flags 83968 over 2048. The reader's reports
// go into *errors.
static int readStructText(ParseTable *tpi, void *structptr, const char *text, int strict, const char *cmdName,
	char **errors)
{
	char name[256];
	quick_sprintf(name, sizeof(name), "Parsing %s while cmdparsing cmd %s", ParserGetTableName(tpi), cmdName);
	if (sStructReadLockInit >= 0 && onceGuardBegin(&sStructReadLockInit)) {
		InitializeCriticalSection(&sStructReadLock);
		onceGuardEnd(&sStructReadLockInit);
	}
	StructReadErrors collected = {GetCurrentThreadId(), errors, NULL, NULL};
	const char *cursor = text;
	EnterCriticalSection(&sStructReadLock);
	errorfGetCallback(&collected.next, &collected.nextData);
	errorfPushCallback(collectStructReadError, &collected);
	int ok = ParserReadTextEscapedWithCommentOrFileAndLineEx(&cursor, tpi, structptr, strict ? 83968 : 2048, name,
		NULL, 0, __FUNCTION__, __LINE__);
	errorfPopCallback();
	LeaveCriticalSection(&sStructReadLock);
	return ok;
}

static int isNullStructText(const char *text)
{
	while (isWhite(*text))
		text++;
	return !fast_strnicmp(text, "<& __NULL__ &>", 14);
}

// ---- Reading one command --------------------------------------------------------------------

enum { CMD_MAX_WORDS = CMD_MAX_ARGS * 12 };

static int slotWords(int type)
{
	switch (type) {
	case MULTI_VEC3: return 3;
	case MULTI_VEC4:
	case MULTI_QUAT: return 4;
	case MULTI_MAT4: return 12;
	default: return 1;
	}
}

// Per-call working storage: words, vectors and what must be freed.
typedef struct CmdReadState {
	char *words[CMD_MAX_WORDS];
	WordSpan spans[CMD_MAX_ARGS];
	float vectors[CMD_MAX_ARGS][12];
	void *scratchText[CMD_MAX_ARGS];
	char *normalized;
} CmdReadState;

static void writeError(CmdContext *context, const char *msg)
{
	if (context->output_msg)
		estrCopy2(context->output_msg, msg);
}

// Prepared values given to a variable are stored into its storage, as its
// words would be (the callback of a variable runs after the store).
static void storeVariableValues(const Cmd *cmd, const CmdContext *context)
{
	if (!isVariableQuery(cmd))
		return;
	for (int i = 0; i < cmd->num_args; i++) {
		const CmdArg *arg = &cmd->data[i];
		const MultiVal *value = &context->args[i];
		if (!arg->ptr)
			continue;
		switch (arg->type) {
		case MULTI_INT: MultiValWriteInt(value, arg->ptr, arg->data_size); break;
		case MULTI_FLOAT: MultiValWriteFloat(value, arg->ptr, arg->data_size); break;
		case MULTI_VEC3:
		case MULTI_VEC4:
		case MULTI_QUAT:
		case MULTI_MAT4: {
			int n = arg->type == MULTI_MAT4 ? 12 : slotWords(arg->type);
			if (value->vec && value->vec != arg->ptr)
				memmove(arg->ptr, value->vec, sizeof(float) * (size_t)n);
			break;
		}
		case MULTI_STRING: {
			const char *text = value->str ? value->str : "";
			if (arg->data_size == -1) {
				if (text != *(char **)arg->ptr)
					estrCopy2((char **)arg->ptr, text);
			}
			else if (arg->data_size > 0 && text != arg->ptr) {
				size_t n = strlen(text);
				if (n > (size_t)arg->data_size - 1)
					n = (size_t)arg->data_size - 1;
				memmove(arg->ptr, text, n);
				((char *)arg->ptr)[n] = 0;
			}
			break;
		}
		default: break;
		}
	}
}

// Conversion of the collected words into the context's arguments. False
// on a refused struct word.
static int convertArgs(Cmd *cmd, CmdContext *context, CmdReadState *st, int increment, int normalize,
	int exactNames)
{
	int w = 0;
	for (int i = 0; i < cmd->num_args; i++) {
		const CmdArg *arg = &cmd->data[i];
		MultiVal *value = &context->args[i];
		char **words = &st->words[w];
		w += slotWords(arg->type);
		value->type = (MultiValType)arg->type;
		switch (arg->type) {
		case MULTI_INT:
			if (increment && arg->ptr) {
				MultiValReadInt(value, arg->ptr, arg->data_size);
				int64_t max = (arg->max_or_define && !(arg->flags & CMDAF_ENUM_NAMES)) ? (int64_t)arg->max_or_define : 1;
				value->intval = value->intval + 1 > max ? 0 : value->intval + 1;
				value->type = (MultiValType)MULTI_INT;
			} else {
				int named = 0;
				if ((arg->flags & CMDAF_ENUM_NAMES) && arg->max_or_define) {
					int v = StaticDefineIntLookupInt((const StaticDefine *)arg->max_or_define, words[0], INT32_MIN);
					if (v != INT32_MIN) {
						value->intval = v;
						named = 1;
					}
				}
				if (!named)
					value->intval = cmdReadIntWord(words[0], !exactNames);
			}
			if (arg->ptr)
				MultiValWriteInt(value, arg->ptr, arg->data_size);
			break;
		case MULTI_FLOAT:
			if (increment && arg->ptr) {
				MultiValReadFloat(value, arg->ptr, arg->data_size);
				double max = (arg->max_or_define && !(arg->flags & CMDAF_ENUM_NAMES)) ? (double)arg->max_or_define : 1.0;
				value->floatval = value->floatval + 1 > max ? 0 : value->floatval + 1;
				value->type = (MultiValType)MULTI_FLOAT;
			} else
				value->floatval = readFloatWord(words[0], !exactNames);
			if (arg->ptr)
				MultiValWriteFloat(value, arg->ptr, arg->data_size);
			break;
		case MULTI_VEC3:
		case MULTI_VEC4:
		case MULTI_QUAT: {
			int n = slotWords(arg->type);
			if (arg->type != MULTI_QUAT && (words[0][0] == 'N' || words[0][0] == 'n') && !words[0][1]) {
				value->vec = NULL;
				break;
			}
			float *v = arg->ptr ? (float *)arg->ptr : st->vectors[i];
			for (int k = 0; k < n; k++)
				v[k] = (float)readFloatWord(words[k], !exactNames);
			value->vec = v;
			break;
		}
		case MULTI_MAT4: {
			float *m = arg->ptr ? (float *)arg->ptr : st->vectors[i];
			for (int k = 0; k < 3; k++)
				m[9 + k] = (float)readFloatWord(words[k], !exactNames);
			for (int k = 0; k < 9; k++)
				m[k] = (float)readFloatWord(words[3 + k], !exactNames);
			value->vec = m;
			break;
		}
		case MULTI_STRING: {
			const char *word = words[0];
			if (arg->ptr && arg->data_size == -1) {
				estrCopy2((char **)arg->ptr, word);
				value->str = *(char **)arg->ptr;
			} else if (arg->ptr && arg->data_size > 0) {
				size_t n = strlen(word);
				if (n > (size_t)arg->data_size - 1)
					n = (size_t)arg->data_size - 1;
				memmove(arg->ptr, word, n);
				((char *)arg->ptr)[n] = 0;
				value->str = (const char *)arg->ptr;
			} else {
				if (normalize) {
					UTF8NormalizeString(word, &st->normalized);
					word = st->normalized ? st->normalized : "";
				}
				size_t len = strlen(word);
				size_t size = (size_t)arg->data_size > len + 1 && arg->data_size > 0 ? (size_t)arg->data_size : len + 1;
				char *buf = (char *)cmdScratchAlloc(size);
				if (!buf)
					return 0;
				if ((arg->flags & CMDAF_UNESCAPE) || (context->flags & CMD_CONTEXT_FLAG_UNESCAPE))
					strUnescapeToBuffer(word, (int)len, buf, (int)size, 1);
				else
					memcpy(buf, word, len + 1);
				st->scratchText[i] = buf;
				value->str = buf;
			}
			break;
		}
		case MULTI_NP_POINTER: {
			ParseTable *tpi = (ParseTable *)arg->ptr;
			const char *word = words[0];
			value->ptr = NULL;
			if (isNullStructText(word))
				break;
			if (context->structs) {
				if (fast_strnicmp(word, "STRUCT(", 7)) {
					writeError(context, "Bad STRUCT( syntax");
					return 0;
				}
				const char *digits = word + 7;
				int index = 0, any = 0;
				for (; *digits >= '0' && *digits <= '9' && index < 100000000; digits++, any = 1)
					index = index * 10 + (*digits - '0');
				CmdParseStructListEntry **list = (CmdParseStructListEntry **)context->structs;
				if (!any || *digits != ')' || index >= eaSize(&list) || !list[index] || list[index]->tpi != tpi) {
					writeError(context, "Missing struct in STRUCT(foo)");
					return 0;
				}
				value->ptr = list[index]->pStruct;
				break;
			}
			void *s = StructCreate(tpi);
			int strict = (context->flags & CMD_CONTEXT_FLAG_STRICT_STRUCT_READ) != 0;
			char *errors = NULL;
			if (!s || !readStructText(tpi, s, word, strict, cmd->name, &errors)) {
				if (s)
					StructDestroy(tpi, s);
				// the reader's own reports; the read's name when none reached us (a
				// report repeated word for word is not dispatched again)
				if (context->output_msg && estrLength(&errors))
					estrCopy2(context->output_msg, errors);
				else if (context->output_msg)
					estrPrintf(context->output_msg, "Parsing %s while cmdparsing cmd %s", ParserGetTableName(tpi), cmd->name);
				estrDestroy(&errors);
				return 0;
			}
			estrDestroy(&errors);
			if (normalize)
				StructNormalizeStrings(tpi, s);
			value->ptr = s;
			break;
		}
		default:
			return 0;
		}
	}
	return 1;
}

static void freeReadState(Cmd *cmd, CmdContext *context, CmdReadState *st)
{
	for (int i = 0; i < CMD_MAX_ARGS; i++)
		if (st->scratchText[i]) {
			if (context->args[i].str == st->scratchText[i])
				context->args[i].str = NULL;
			cmdScratchFree(&st->scratchText[i]);
		}
	if (cmd)
		cmdFreeArgs(cmd, context);
	estrDestroy(&st->normalized);
}

void cmdFreeArgs(Cmd *cmd, CmdContext *context)
{
	if (!cmd || !context)
		return;
	for (int i = 0; i < cmd->num_args; i++) {
		const CmdArg *arg = &cmd->data[i];
		if (!(arg->flags & CMDAF_FUNCTION_ARG))
			continue;
		MultiVal *value = &context->args[i];
		if (arg->type == MULTI_STRING && !arg->ptr && value->str) {
			void *p = (void *)value->str;
			cmdScratchFree(&p);
			value->str = NULL;
		} else if (arg->type == MULTI_NP_POINTER && value->ptr && !context->structs) {
			StructDestroy((ParseTable *)arg->ptr, value->ptr);
			value->ptr = NULL;
		}
	}
}

static Cmd *readCommand(CmdList *list, const char *text, CmdContext *context, int syntaxOnly, int withValues,
	MultiVal **values)
{
	context->multi_prefix = 0;
	context->cmd_text = text;
	context->access_level = effectiveLevel(context);
	size_t textLen = strlen(text);
	char *copy = scratchDup(text, textLen);
	if (!copy)
		return NULL;
	CmdTokenizer tok = {copy};
	int quoted = 0;
	char *word = nextWord(&tok, &quoted);
	if (!word || strchr(word, '%')) {
		cmdScratchFree((void **)&copy);
		return NULL;
	}
	int exactNames = list->exact_names;
	const char *supplied = NULL;
	int increment = 0;
	if (!exactNames) {
		if (*word == '&' || *word == '|') {
			context->multi_prefix = *word == '&' ? 1 : 2;
			word++;
		} else if (*word == '+' || *word == '-') {
			supplied = *word == '+' ? "1" : "0";
			word++;
			if (*word == '+') {
				increment = 1;
				word++;
			}
		}
	}
	Cmd *cmd = cmdListFindCmd(list, word);
	if (!cmd)
		cmd = cmdListFindTranslatedCmd(list, word, context->language);
	if (!cmd || !cmdVisibleTo(cmd, context)) {
		context->unknown = 1;
		int translated = gbFolderCacheModeChosen && context->eHowCalled != CMD_CONTEXT_HOWCALLED_COMMANDLINE &&
			context->eHowCalled != CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE &&
			context->eHowCalled != CMD_CONTEXT_HOWCALLED_TRANSACTION;
		writeUnknown(context, word, translated);
		cmdScratchFree((void **)&copy);
		return NULL;
	}
	if (cmdIsBanned(cmd->name)) {
		context->banned = 1;
		if (context->output_msg)
			estrPrintf(context->output_msg, "Banned command %s", cmd->name);
		cmdScratchFree((void **)&copy);
		return NULL;
	}
	if ((context->flags & CMD_CONTEXT_FLAG_NORMAL_CMDLINE) && (cmd->flags & CMDF_EARLY_CMD_LINE)) {
		if (context->output_msg)
			estrPrintf(context->output_msg, "Not re-running early command line cmd %s", cmd->name);
		cmdScratchFree((void **)&copy);
		return NULL;
	}
	if ((context->flags & CMD_CONTEXT_FLAG_COMMANDLINE_ONLY) && !(cmd->flags & CMDF_COMMANDLINE)) {
		Errorf(0, __FILE__, __LINE__, "Trying to execute non-command-line command <<%s>> on the command line", cmd->name);
		if (context->output_msg)
			estrPrintf(context->output_msg, "Trying to execute non-command-line command <<%s>> on the command line",
				cmd->name);
		cmdScratchFree((void **)&copy);
		return NULL;
	}
	if (!exactNames && cmd->access_level > 0)
		cmdRememberLastCommand(text, cmd->access_level);
	if ((cmd->flags & CMDF_AUTO_SETTING) && !isAutoSettingSource(context->eHowCalled)) {
		AutoSetting_CmdWasCalled(cmd, (enumCmdContextHowCalled)context->eHowCalled, text);
		cmdScratchFree((void **)&copy);
		return NULL;
	}
	int normalize = (context->flags & CMD_CONTEXT_FLAG_NORMALIZE_UNICODE) || (cmd->flags & CMDF_NORMALIZE_UNICODE);
	if (normalize && context->structs)
		cmdNormalizeStructArgs((CmdParseStructListEntry ***)&context->structs);
	context->found_cmd = cmd;
	context->return_val.type = (MultiValType)cmd->return_data.type;

	CmdReadState st;
	memset(&st.spans, 0xff, sizeof(st.spans));
	memset(st.scratchText, 0, sizeof(st.scratchText));
	st.normalized = NULL;
	int good = 1;
	if (withValues) {
		int n = eaSize(&values);
		if (n != cmd->num_args)
			good = 0;
		for (int i = 0; good && i < n; i++)
			if (!values[i] || MULTI_KIND(values[i]->type) != (uint32_t)cmd->data[i].type)
				good = 0;
		if (!good) {
			writeUsage(cmd, context, word, n);
			if (!syntaxOnly && cmd->bad_args_handler)
				cmd->bad_args_handler(cmd, context);
			cmdScratchFree((void **)&copy);
			return cmd;
		}
		for (int i = 0; i < n; i++) {
			MultiVal *v = values[i];
			if (normalize && MULTI_KIND(v->type) == MULTI_STRING && v->str) {
				if (v->type & MULTI_OWNED)
					UTF8NormalizeStringInPlace((char **)&v->str);
				else
					devassertmsg(0, "Command Parsing with MultiVal does not work with shallow-copied strings.");
			} else if (normalize && MULTI_KIND(v->type) == MULTI_NP_POINTER && v->ptr && cmd->data[i].ptr)
				StructNormalizeStrings((ParseTable *)cmd->data[i].ptr, v->ptr);
			context->args[i] = *v;
		}
	} else {
		// Words slot by slot.
		int count = 0, extra = 0, slot = 0, inSlot = 0;
		if (supplied && !cmd->num_tokens)
			extra++; // "+" or "-" before a command that takes no word
		else if (supplied) {
			st.words[count++] = (char *)supplied;
			st.spans[0].start = 0;
			st.spans[0].length = 0;
			inSlot = 1;
			if (inSlot >= slotWords(cmd->data[0].type)) {
				slot++;
				inSlot = 0;
			}
		}
		for (;;) {
			const CmdArg *arg = slot < cmd->num_args ? &cmd->data[slot] : NULL;
			if (arg && arg->type == MULTI_STRING && (arg->flags & CMDAF_SENTENCE)) {
				char *p = tok.p;
				while (*p == ' ' || *p == '\n')
					p++;
				if (!*p)
					break;
				char *end = context->sentence_to_end ? p + strlen(p) : strchr(p, '\n');
				if (!end)
					end = p + strlen(p);
				char *next = *end ? end + 1 : end;
				char *e = end;
				while (e > p && e[-1] == ' ')
					e--;
				if (e - p >= 2 && *p == '"' && e[-1] == '"') {
					p++;
					e--;
				}
				*e = 0;
				st.spans[slot].start = (int)(p - copy);
				st.spans[slot].length = (int)(e - p);
				st.words[count++] = p;
				tok.p = next;
				slot++;
				continue;
			}
			if (arg && arg->type == MULTI_NP_POINTER && (arg->flags & CMDAF_TEXTPARSER) && !context->structs) {
				char *p = tok.p;
				while (isWordBreak(*p))
					p++;
				if (!*p)
					break;
				char *close = strstr(p, "&>");
				char *end = close ? close + 2 : p + strlen(p);
				char *next = *end ? end + 1 : end;
				*end = 0;
				st.spans[slot].start = (int)(p - copy);
				st.spans[slot].length = (int)(end - p);
				st.words[count++] = p;
				tok.p = next;
				slot++;
				continue;
			}
			char *w = nextWord(&tok, &quoted);
			if (!w)
				break;
			if (!exactNames && !strcmp(w, "="))
				continue;
			if (!arg) {
				extra++;
				continue;
			}
			if (inSlot == 0)
				st.spans[slot].start = (int)(w - copy);
			st.spans[slot].length = (int)(w + strlen(w) - copy) - st.spans[slot].start;
			st.words[count++] = w;
			if (++inSlot >= slotWords(arg->type)) {
				slot++;
				inSlot = 0;
			}
		}
		if (!count && !extra && cmd->num_tokens == 1 &&
			(context->eHowCalled == CMD_CONTEXT_HOWCALLED_COMMANDLINE ||
				context->eHowCalled == CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE))
			st.words[count++] = (char *)"1";
		if (extra || count != cmd->num_tokens) {
			if (!count && !extra && isVariableQuery(cmd))
				writeVariableValue(cmd, context);
			else {
				writeUsage(cmd, context, word, -1);
				if (!syntaxOnly && cmd->bad_args_handler)
					cmd->bad_args_handler(cmd, context);
			}
			cmdScratchFree((void **)&copy);
			return cmd;
		}
	}
	if (syntaxOnly) {
		context->good_args = 1;
		if (withValues)
			zeroArgs(context);
		cmdScratchFree((void **)&copy);
		return cmd;
	}
	if (!withValues)
		good = convertArgs(cmd, context, &st, increment, normalize, exactNames);
	int logIt = ((context->flags & CMD_CONTEXT_FLAG_LOG_IF_ACCESSLEVEL) || gbForceLogAllCommandsAboveLoggingLevel) &&
		cmd->access_level > 0 && cmd->access_level > cmdGetMinAccessLevelWhichForcesLogging();
	if (logIt)
		context->slowReturnInfo.bDoingSlowReturn |= 2;
	if (good) {
		context->good_args = 1;
		if (withValues)
			storeVariableValues(cmd, context);
		if (cmd->handler) {
			if (PERFINFO_ENABLED_)
				autoTimerStart(cmd->name, (PerfInfoStaticData *)&cmd->timer);
			cmd->handler(cmd, context);
			PERFINFO_AUTO_STOP();
		}
		// settings are mostly variables without a handler: any good call counts
		if ((cmd->flags & CMDF_CONTROLLER_AUTO_SETTING) && !isAutoSettingSource(context->eHowCalled))
			ControllerAutoSetting_CmdWasCalled(cmd->name, (enumCmdContextHowCalled)context->eHowCalled);
		if (logIt)
			logAccessLevelCommand(cmd, context, text, st.spans, withValues ? values : NULL);
	} else if (cmd->bad_args_handler)
		cmd->bad_args_handler(cmd, context);
	if (withValues)
		zeroArgs(context);
	freeReadState(cmd, context, &st);
	cmdScratchFree((void **)&copy);
	return cmd;
}

Cmd *cmdReadInternal(CmdList *list, const char *text, CmdContext *context, int syntaxOnly, int withValues,
	MultiVal **values)
{
	// Without a context there is no caller level to check: nothing runs.
	if (!list || !text || !context)
		return NULL;
	PERFINFO_AUTO_START("cmdReadInternal");
	Cmd *cmd = readCommand(list, text, context, syntaxOnly, withValues, values);
	PERFINFO_AUTO_STOP();
	return cmd;
}

int cmdRead(CmdList *list, const char *text, CmdContext *context)
{
	if (!context)
		return 0;
	context->found_cmd = NULL;
	context->good_args = 0;
	return cmdReadInternal(list, text, context, 0, 0, NULL) && context->good_args;
}

int cmdReadWithMultiVals(CmdList *list, const char *text, CmdContext *context, MultiVal **values)
{
	if (!context)
		return 0;
	context->found_cmd = NULL;
	context->good_args = 0;
	return cmdReadInternal(list, text, context, 0, 1, values) && context->good_args;
}

int cmdCheckSyntax(CmdList *list, const char *text, CmdContext *context)
{
	if (!context)
		return 0;
	context->found_cmd = NULL;
	context->good_args = 0;
	return cmdReadInternal(list, text, context, 1, 0, NULL) && context->good_args;
}

// ---- Running texts -----------------------------------------------------------------------

int cmdParseDefault(const char *text, char **output, uint32_t flags, int accessLevel, int howCalled,
	CmdParseStructListEntry **structs)
{
	if (!text)
		return 0;
	char tempStorage[256];
	char *temp = NULL;
	if (!output) {
		estrBufferCreate(&temp, tempStorage, sizeof(tempStorage));
		output = &temp;
	}
	CmdContext context;
	cmdZeroRecord(&context);
	context.output_msg = output;
	context.flags = flags;
	context.eHowCalled = howCalled;
	context.structs = (void **)structs;
	int level = accessLevel == -1 ? ACCESS_CRASH : accessLevel;
	char *copy = scratchDup(text, strlen(text));
	int all = copy != NULL;
	char *cursor = copy;
	while (cursor) {
		char *one = cmdSplitNext(&cursor);
		estrClear(output);
		context.access_level = level;
		context.unknown = 0;
		context.banned = 0;
		memset(&context.return_val, 0, sizeof(context.return_val));
		zeroArgs(&context);
		if (!cmdRead(&gGlobalCmdList, one, &context))
			all = 0;
	}
	cmdScratchFree((void **)&copy);
	if (temp)
		estrDestroy(&temp);
	return all;
}

int cmdRunString(const char *text, char **output, uint32_t flags, int level, int howCalled,
	CmdParseStructListEntry **extra)
{
	return CmdParseFunc(text, output, flags, level, howCalled, extra);
}

int cmdParseTrimmed(int howCalled, const char *text)
{
	if (!text)
		return 0;
	while (isWhite(*text))
		text++;
	size_t n = strlen(text);
	while (n && isWhite(text[n - 1]))
		n--;
	if (!n)
		return 0;
	char *copy = scratchDup(text, n);
	if (!copy)
		return 0;
	int result = CmdParseFunc(copy, NULL, 0, -1, howCalled, NULL);
	cmdScratchFree((void **)&copy);
	return result;
}

int cmdParsef(int howCalled, const char *format, ...)
{
	char *text = NULL;
	estrStackCreate(&text, 256);
	va_list va;
	va_start(va, format);
	estrPrintfv(&text, format, va);
	va_end(va);
	int result = cmdParseTrimmed(howCalled, text ? text : "");
	estrDestroy(&text);
	return result;
}

int cmdParsefNoLevel(const char *format, ...)
{
	char *text = NULL;
	estrStackCreate(&text, 256);
	va_list va;
	va_start(va, format);
	estrPrintfv(&text, format, va);
	va_end(va);
	int result = CmdParseFunc(text ? text : "", NULL, 0, -1, 0, NULL);
	estrDestroy(&text);
	return result;
}

// ---- Direct calls ---------------------------------------------------------------------------

void cmdExecuteWithMultiVals(Cmd *cmd, MultiVal **values, CmdContext *context, int syntaxOnly)
{
	if (!context)
		return;
	if (cmd && cmdDirectCallQuick(cmd, values, context, syntaxOnly))
		return;
	context->access_level = effectiveLevel(context);
	if (!cmd || !cmdVisibleTo(cmd, context)) {
		context->unknown = 1;
		if (cmd)
			writeUnknown(context, cmd->name, gbFolderCacheModeChosen);
		return;
	}
	context->found_cmd = cmd;
	context->return_val.type = (MultiValType)cmd->return_data.type;
	int n = eaSize(&values);
	int good = n == cmd->num_args;
	for (int i = 0; good && i < n; i++)
		if (!values[i] || values[i]->type != (MultiValType)cmd->data[i].type)
			good = 0;
	if (good) {
		for (int i = 0; i < n; i++)
			cmdCopyDirectValue(&context->args[i], values[i]);
		context->good_args = 1;
		if (!syntaxOnly)
			storeVariableValues(cmd, context);
		if (!syntaxOnly && cmd->handler)
			cmd->handler(cmd, context);
		return;
	}
	if (!n && isVariableQuery(cmd))
		writeVariableValue(cmd, context);
	else
		writeUsage(cmd, context, cmd->name, n);
	if (!context->good_args && !syntaxOnly && cmd->bad_args_handler)
		cmd->bad_args_handler(cmd, context);
}

// ---- Prepared struct lists ----------------------------------------------------------------------

void cmdDestroyStructArgs(CmdParseStructListEntry ***list)
{
	if (!list)
		return;
	for (int i = 0; i < eaSize(list); i++) {
		CmdParseStructListEntry *e = (*list)[i];
		if (!e)
			continue;
		if (e->pStruct && e->tpi)
			StructDestroy(e->tpi, e->pStruct);
		hkFree(e);
	}
	eaDestroy(list);
}

void cmdDestroyStructList(CmdParseStructListEntry ***list)
{
	cmdDestroyStructArgs(list);
}

void cmdNormalizeStructArgs(CmdParseStructListEntry ***list)
{
	if (!list)
		return;
	for (int i = 0; i < eaSize(list); i++) {
		CmdParseStructListEntry *e = (*list)[i];
		if (e && e->tpi && e->pStruct)
			StructNormalizeStrings(e->tpi, e->pStruct);
	}
}
