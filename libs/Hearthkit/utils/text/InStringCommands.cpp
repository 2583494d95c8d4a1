// In-string commands.
#include "InStringCommands.h"

#include <string.h>

#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "MultiVal.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "file.h"
#include "memtrack.h"
#include "process_util.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "superassert.h"
#include "threadutil.h"

namespace {

enum CommandKind {
	CMD_LOADFILE,
	CMD_SYSCMDOUTPUT,
	CMD_COMMAND,
	CMD_SUPERESCAPE,
	CMD_ALPHANUM,
	CMD_STRIPNEWLINES,
	CMD_SYSCMDRETVAL,
	CMD_EXPAND,
	CMD_IF,
};

struct Builtin {
	const char *word;
	CommandKind kind;
	bool trusted; // reads files or runs programs
};

// In matching order.
const Builtin kBuiltins[] = {
	{"LOADFILE ", CMD_LOADFILE, true},
	{"SYSCMDOUTPUT ", CMD_SYSCMDOUTPUT, true},
	{"COMMAND", CMD_COMMAND, true},
	{"SUPERESCAPE ", CMD_SUPERESCAPE, false},
	{"ALPHANUM ", CMD_ALPHANUM, false},
	{"STRIPNEWLINES ", CMD_STRIPNEWLINES, false},
	{"SYSCMDRETVAL ", CMD_SYSCMDRETVAL, true},
	{"EXPAND ", CMD_EXPAND, false},
	{"IF", CMD_IF, false},
};

struct Run {
	const InStringCommandsCallbacks *cb;
	void *userData;
	const char *original;
};

void report(const Run &run, const char *fmt, ...)
{
	if (!run.cb->reportError)
		return;
	char message[1024];
	va_list args;
	va_start(args, fmt);
	quick_vsprintf(message, sizeof(message), fmt, args);
	va_end(args);
	run.cb->reportError(message, run.userData);
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void appendTrimmed(char **out, const char *s, size_t n)
{
	while (n && isWhite(*s))
		s++, n--;
	while (n && isWhite(s[n - 1]))
		n--;
	estrConcat(out, s, (uint32_t)n);
}

bool loadFile(const Run &run, const char *name, char **out)
{
	if (strlen(name) > 259) {
		report(run, "Couldn't find file %s", name);
		return false;
	}
	char path[260];
	if (run.cb->findFile) {
		path[0] = 0;
		if (!run.cb->findFile(name, path, run.userData)) {
			report(run, "Couldn't find file %s", name);
			return false;
		}
		path[sizeof(path) - 1] = 0;
	} else {
		strcpy(path, name);
	}
	int length = 0;
	char *data = (char *)fileAlloc(path, &length);
	if (!data) {
		estrConcatf(out, "File %s didn't exist\n", path);
		return true;
	}
	estrConcat(out, data, (uint32_t)strnlen(data, (size_t)length));
	hkFree(data);
	return true;
}

bool expand(const Run &run, const char *arg, char **out)
{
	const char *open = strstr(arg, "[[");
	const char *close = NULL;
	for (const char *p = open ? strstr(open + 2, "]]") : NULL; p; p = strstr(p + 1, "]]"))
		close = p;
	if (!open || !close) {
		report(run, "Badly formated {{EXPAND command in string %s", run.original);
		return false;
	}
	char *list = NULL;
	estrConcat(&list, open + 2, (uint32_t)(close - open - 2));
	bool white = true;
	for (const char *p = list ? list : ""; *p && white; p++)
		white = isWhite(*p);
	if (!white) {
		char **items = NULL;
		if (strchr(list, '\n'))
			strSplitToEArray(list, "\n", &items, 0x20);
		else
			strSplitToEArray(list, ",", &items, 0x4);
		int prefixLen = (int)(open - arg);
		const char *suffix = close + 2;
		for (int i = 0; i < eaSize(&items); i++)
			estrConcatf(out, "%.*s%s%s", prefixLen, arg, items[i], suffix);
		eaDestroyEx(&items, NULL);
	}
	estrDestroy(&list);
	return true;
}

bool conditional(const Run &run, const char *arg, char **out)
{
	const char *p = arg;
	while (isWhite(*p))
		p++;
	const char *close = NULL;
	if (!strncmp(p, "((", 2))
		for (const char *q = strstr(p + 2, "))"); q; q = strstr(q + 1, "))"))
			close = q;
	if (!close) {
		report(run, "Badly formatted {{IF command in string %s", run.original);
		return false;
	}
	char *cond = NULL;
	estrConcat(&cond, p + 2, (uint32_t)(close - p - 2));
	bool truth = run.cb->evaluateCondition ? run.cb->evaluateCondition(cond ? cond : "", run.userData)
										   : inStringCommandsDefaultCondition(cond ? cond : "");
	estrDestroy(&cond);
	if (truth)
		estrAppend2(out, close + 2);
	return true;
}

// The output of one command; false after an error (reported).
bool runCommand(const Run &run, const char *command, char **out)
{
	for (const Builtin &b : kBuiltins) {
		size_t n = strlen(b.word);
		if (fast_strnicmp(command, b.word, n))
			continue;
		const char *arg = command + n;
		if (b.trusted && !run.cb->bTrustedText) {
			report(run, "InStringCommand %s is only run in trusted text: %s", command, run.original);
			return false;
		}
		switch (b.kind) {
		case CMD_LOADFILE:
			return loadFile(run, arg, out);
		case CMD_SYSCMDOUTPUT: {
			char *line = NULL, *result = NULL;
			estrPrintf(&line, "cmd /c %s", arg);
			system_getOutput(line, &result);
			appendTrimmed(out, result ? result : "", result ? estrLength(&result) : 0);
			estrDestroy(&line);
			estrDestroy(&result);
			return true;
		}
		case CMD_COMMAND:
			CmdParseFunc(arg, out, 0, -1, 0, NULL);
			if (!*out || !**out)
				report(run, "Got no response from command %s... time overflow perhaps?", arg);
			return true;
		case CMD_SUPERESCAPE:
			estrEscapeAsIdentifier(out, arg);
			return true;
		case CMD_ALPHANUM:
			for (const char *p = arg; *p; p++)
				estrConcatChar(out, isAlnum(*p) ? *p : '_', 1);
			return true;
		case CMD_STRIPNEWLINES:
			for (const char *p = arg; *p; p++)
				if (*p != '\n' && *p != '\r')
					estrConcatChar(out, *p, 1);
			return true;
		case CMD_SYSCMDRETVAL:
			estrConcatf(out, "%d", system_run(arg));
			return true;
		case CMD_EXPAND:
			return expand(run, arg, out);
		case CMD_IF:
			return conditional(run, arg, out);
		}
	}
	InStringCommand **custom = run.cb->customCommands;
	for (int i = 0; i < eaSize(&custom); i++) {
		const InStringCommand *c = custom[i];
		size_t n = c->name ? strlen(c->name) : 0;
		if (!n || fast_strnicmp(command, c->name, n))
			continue;
		if (!c->handler(command + n, out, run.userData)) {
			if (run.cb->reportError)
				run.cb->reportError(*out ? *out : "", run.userData);
			return false;
		}
		return true;
	}
	report(run, "Unknown InStringCommand %s", command);
	return false;
}

} // namespace

int inStringCommandsProcess(char **text, const InStringCommandsCallbacks *callbacks, void *userData)
{
	static const InStringCommandsCallbacks kNone = {};
	char *original = NULL;
	estrCopy2(&original, *text ? *text : "");
	Run run = {callbacks ? callbacks : &kNone, userData, original};
	int count = 0;
	char *command = NULL, *output = NULL;
	for (;;) {
		const char *start = NULL;
		for (const char *p = *text ? strstr(*text, "{{") : NULL; p; p = strstr(p + 1, "{{"))
			start = p;
		if (!start)
			break;
		const char *end = strstr(start + 2, "}}");
		if (!end) {
			report(run, "Malformed {{ command in string %s", original);
			count = -1;
			break;
		}
		if (count >= INSTRINGCOMMANDS_MAX_REPLACEMENTS) {
			report(run, "More than %d in-string commands replaced (a command that reproduces itself?) in string %s",
				INSTRINGCOMMANDS_MAX_REPLACEMENTS, original);
			count = -1;
			break;
		}
		uint32_t at = (uint32_t)(start - *text);
		uint32_t len = (uint32_t)(end + 2 - start);
		estrClear(&command);
		estrConcat(&command, start + 2, len - 4);
		estrClear(&output);
		if (!runCommand(run, command, &output)) {
			count = -1;
			break;
		}
		estrReplaceRange(text, at, len, output ? output : "");
		count++;
		if (run.cb->afterReplacement && !run.cb->afterReplacement(text, userData)) {
			report(run, "Failed during postReplacment CB");
			count = -1;
			break;
		}
	}
	estrDestroy(&command);
	estrDestroy(&output);
	estrDestroy(&original);
	return count;
}

namespace {

ExprFuncTable *sConditionFuncs;
volatile int32_t sConditionOnce;

} // namespace

bool inStringCommandsDefaultCondition(const char *condition)
{
	if (onceGuardBegin(&sConditionOnce)) {
		sConditionFuncs = exprFuncTableCreate("InStringCommands");
		exprFuncTableAddTag(sConditionFuncs, "util");
		onceGuardEnd(&sConditionOnce);
	}
	Expression *expr = exprCreate();
	ExprContext *context = exprContextCreate(0);
	exprContextSetFuncTable(context, sConditionFuncs);
	exprGenerateFromString(expr, context, condition, NULL);
	MultiVal answer = {};
	exprEvaluate(expr, context, &answer);
	bool truth = false;
	uint32_t kind = MULTI_KIND(answer.type);
	if (kind == MULTI_INT || kind == MULTI_INT32)
		truth = MultiValGetInt(&answer, NULL) != 0;
	else
		devassertmsg(0, "Non-int type accessed as int");
	MultiValClear(&answer);
	exprContextDestroy(context);
	exprDestroy(expr);
	return truth;
}
