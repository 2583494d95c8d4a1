// The token string formatter.
#include "StringFormat.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "floorhooks.h"
#include "messagehooks.h"
#include "objPath.h"
#include "objectpath.h"
#include "parsetable.h"
#include "stashtable.h"
#include "superassert.h"
#include "textparserarrays.h"

AUTO_MEMBUDGET("GameSystems");

namespace {

// Tokens, conditions and their texts are copied into buffers of this size.
constexpr size_t kTokenBuffer = 1024;
constexpr double kTolerance = 9.999999747378752e-6;

bool isTrim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies [start, start + len) trimmed into buf; false when it does not fit.
bool copyTrimmed(char (&buf)[kTokenBuffer], const char *start, size_t len)
{
	while (len && isTrim(*start))
		start++, len--;
	while (len && isTrim(start[len - 1]))
		len--;
	if (len >= kTokenBuffer) {
		buf[0] = 0;
		return false;
	}
	memcpy(buf, start, len);
	buf[len] = 0;
	return true;
}

void reportTooLong(char **output, const char *what, const char *start, size_t len)
{
	Errorf(1, __FILE__, __LINE__, "A %s of %u characters is too long for the string formatter (at most %u): %.64s...",
		what, (unsigned)len, (unsigned)(kTokenBuffer - 1), start);
	estrConcatf(output, "{%s Too Long}", what[0] == 't' ? "Token" : "Condition");
}

const char *soFar(char **output) { return *output ? *output : ""; }

// Runs the conditional whose condition is cond and whose texts start at
// text; returns the position after its closing brace, or NULL when there is
// none (the rest of the template is then consumed).
const char *formatConditional(char **output, const char *cond, const char *text, StrFmtTokenCallback tokenCallback,
	void *tokenContext, StrFmtConditionCallback conditionCallback, void *conditionContext)
{
	bool truth = conditionCallback(output, cond, conditionContext);
	const char *sep = NULL, *close = NULL;
	int depth = 0;
	for (const char *p = text; *p; p++) {
		if (*p == '\\') {
			if (!p[1])
				break;
			p++;
		} else if (*p == '{') {
			depth++;
		} else if (*p == '}') {
			if (!depth) {
				close = p;
				break;
			}
			depth--;
		} else if (*p == '|' && !depth && !sep) {
			sep = p;
		}
	}
	if (!close) {
		estrConcatf(output, "{Unterminated Condition: %s}", text);
		return NULL;
	}
	if (!sep)
		sep = close;
	const char *from = truth ? text : sep + 1;
	const char *to = truth ? sep : close;
	if (from < to) {
		while (from < to && isTrim(*from))
			from++;
		while (to > from && isTrim(to[-1]))
			to--;
		if (from < to) {
			char *branch = NULL;
			estrConcat(&branch, from, (uint32_t)(to - from));
			strfmt_FormatWithCallbacks(output, branch, tokenCallback, tokenContext, conditionCallback,
				conditionContext);
			estrDestroy(&branch);
		}
	}
	return close + 1;
}

} // namespace

void strfmt_FormatWithCallbacks(char **output, const char *format, StrFmtTokenCallback tokenCallback,
	void *tokenContext, StrFmtConditionCallback conditionCallback, void *conditionContext)
{
	if (!format) {
		Errorf(1, __FILE__, __LINE__, "Got a null format string, is there a bad message ref somewhere?");
		estrCopy2(output, "{Null Format String!}");
		return;
	}
	if (!conditionCallback)
		conditionCallback = strfmt_DefaultCondition;
	if (!*output)
		estrCreate(output);
	const char *pending = format;
	const char *tokenStart = NULL;
	bool escapeNext = false;
	char buf[kTokenBuffer];
	const char *p = format;
	for (; *p; p++) {
		if (tokenStart) {
			if (*p == '\\' && p[1]) {
				p++;
			} else if (*p == '{') {
				estrConcatf(output, "{Unescaped '{' Within Token: %.*s}", (int)(p - tokenStart), tokenStart);
				tokenStart = p + 1;
			} else if (*p == '}') {
				size_t len = (size_t)(p - tokenStart);
				if (copyTrimmed(buf, tokenStart, len))
					tokenCallback(output, buf, tokenContext);
				else
					reportTooLong(output, "token", tokenStart, len);
				tokenStart = NULL;
				pending = p + 1;
			} else if (*p == '?') {
				size_t len = (size_t)(p - tokenStart);
				const char *next;
				if (copyTrimmed(buf, tokenStart, len)) {
					next = formatConditional(output, buf, p + 1, tokenCallback, tokenContext, conditionCallback,
						conditionContext);
				} else {
					reportTooLong(output, "condition", tokenStart, len);
					next = strchr(p + 1, '}');
					next = next ? next + 1 : NULL;
				}
				tokenStart = NULL;
				if (!next)
					return;
				pending = next;
				p = next - 1;
			}
			continue;
		}
		if (escapeNext) {
			estrConcatChar(output, *p, 1);
			escapeNext = false;
			pending = p + 1;
		} else if (*p == '\\') {
			estrConcat(output, pending, (uint32_t)(p - pending));
			escapeNext = true;
		} else if (*p == '{') {
			estrConcat(output, pending, (uint32_t)(p - pending));
			tokenStart = p + 1;
		}
	}
	if (tokenStart) {
		estrConcatf(output, "{Unterminated Token: %s}", tokenStart);
		return;
	}
	if (!escapeNext)
		estrConcat(output, pending, (uint32_t)(p - pending));
	else
		estrAppend2(output, "{EoS Escaped}");
}

bool strfmt_EvalNumberCondition(double value, const char *comparison)
{
	const char *p = comparison ? comparison : "";
	while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '.')
		p++;
	while (*p && !(*p >= '0' && *p <= '9') && *p != '-')
		p++;
	if (!*p) {
		ErrorFilenamef(__FILE__, __LINE__, NULL, "Invalid condition for an integer/float: %s", comparison);
		return true;
	}
	double number = atof(p);
	if (strstr(comparison, "<="))
		return value <= number;
	if (strstr(comparison, ">="))
		return value >= number;
	if (strchr(comparison, '<'))
		return value < number;
	if (strchr(comparison, '>'))
		return value > number;
	double diff = value > number ? value - number : number - value;
	if (strstr(comparison, "!="))
		return diff > kTolerance;
	return diff <= kTolerance;
}

// The argument of that name (case ignored), or null.
static const StrFmtArg *findArg(const StrFmtContext *ctx, const char *name)
{
	for (int i = 0; i < ctx->smallCount; i++)
		if (!utils_stricmp(ctx->smallNames[i], name))
			return ctx->smallArgs[i];
	void *found = NULL;
	if (ctx->args && stashFindPointer(ctx->args, name, &found))
		return (const StrFmtArg *)found;
	return NULL;
}

bool strfmt_DefaultCondition(char **output, const char *condition, void *context)
{
	(void)output;
	StrFmtContext *ctx = (StrFmtContext *)context;
	const char *split = strchr(condition, '.');
	if (!split)
		split = strchr(condition, ' ');
	if (split && ctx) {
		char name[kTokenBuffer];
		size_t n = (size_t)(split - condition);
		if (n < sizeof(name)) {
			memcpy(name, condition, n);
			name[n] = 0;
			if (const StrFmtArg *arg = findArg(ctx, name)) {
				if (arg->code == 'd')
					return strfmt_EvalNumberCondition((double)arg->value.i, split + 1);
				if (arg->code == 'g')
					return strfmt_EvalNumberCondition(arg->value.g, split + 1);
				if (arg->code == 'p')
					return arg->value.p != NULL;
			}
			return name[0] != 0;
		}
	}
	return condition[0] != 0;
}

void strfmt_AppendContainer(char **output, const StrFmtArg *arg, const char *path, StrFmtContext *context)
{
	if (path && *path && arg->code != 'p')
		Errorf(1, __FILE__, __LINE__,
			"Invalid path %s passed to string formatter for token (probably not a pointer type?)  String so far is %s ",
			path, soFar(output));
	switch (arg->code) {
	case 'd':
		estrConcatf(output, "%d", arg->value.i);
		break;
	case 'g':
		estrConcatf(output, "%g", arg->value.g);
		break;
	case 's':
		estrAppend2(output, arg->value.s ? arg->value.s : "");
		break;
	case 'k': {
		devassertmsg(context->bTranslate, "Message keys cannot be passed to non-translated formatters");
		const char *key = arg->value.s ? arg->value.s : "";
		if (!*key)
			break;
		const char *text = msgTranslateMessageKey(context->language, key);
		if (!text) {
			Errorf(1, __FILE__, __LINE__, "Invalid message key %s, string so far is %s", key, soFar(output));
			text = key;
		}
		estrAppend2(output, text);
		break;
	}
	case 'm': {
		if (!arg->value.m) {
			Errorf(1, __FILE__, __LINE__, "Invalid message passed to string formatter, string so far is %s",
				soFar(output));
			break;
		}
		const char *text = msgTranslateMessage(context->language, arg->value.m);
		estrAppend2(output, text ? text : "");
		break;
	}
	case 'p': {
		ParseTable *table = NULL;
		void *structOut = NULL;
		int column = -1, index = -1;
		char *error = NULL;
		const char *walk = path ? path : "";
		if (ParserResolvePath(walk, arg->table, arg->value.p, &table, &column, &structOut, &index, NULL, &error, NULL,
				NULL, 0) &&
			column >= 0) {
			bool notStruct = TOK_GET_TYPE(table[column].type) != TOK_STRUCT_X;
			if (!context->bTranslate ||
				!msgTranslateStructField(context->language, table, column, structOut, index, output, notStruct))
				FieldWriteText(table, column, structOut, index, output, 0);
		} else if (error && !strncmp(error, "Attempted to traverse null substruct:", 37)) {
			// a path through an absent sub-struct shows nothing
		} else if (error && !strncmp(error, "Could not find earray index for key:", 36) &&
				   hkFloorHooks.isProductionMode()) {
			// nor, in production, a key the array does not hold
		} else {
			char *key = NULL;
			if (arg->value.p && arg->table)
				objGetKeyEString(arg->table, arg->value.p, &key);
			ErrorDetailsf("Key: %s; Result: %s", key ? key : "", error ? error : "");
			Errorf(1, __FILE__, __LINE__, "Unknown path %s", walk);
			estrConcatf(output, "{Invalid Structure Field: %s}", walk);
			estrDestroy(&key);
		}
		estrDestroy(&error);
		break;
	}
	default:
		devassertmsgf(0, "Invalid type code passed to %s", "strfmt_AppendContainer");
		break;
	}
}

void strfmt_ListTokenCallback(char **output, const char *token, void *context)
{
	StrFmtContext *ctx = (StrFmtContext *)context;
	if (token[0] == 'k' && token[1] == ':') {
		const char *text = msgTranslateMessageKey(ctx->language, token + 2);
		if (text)
			estrAppend2(output, text);
		return;
	}
	char name[kTokenBuffer];
	const char *dot = strchr(token, '.');
	size_t n = dot ? (size_t)(dot - token) : strlen(token);
	memcpy(name, token, n);
	name[n] = 0;
	const StrFmtArg *found = findArg(ctx, name);
	if (!found) {
		Errorf(1, __FILE__, __LINE__, "Unable to find a replacement for token %s (string is %s so far)", token,
			soFar(output));
		estrConcatf(output, "{Unknown Token %s}", token);
		return;
	}
	strfmt_AppendContainer(output, found, dot, ctx);
}

// ---- the argument forms ----------------------------------------------------------------------

namespace {

StrFmtContext sListContext;
StrFmtContext sStructContext;

// The arguments of one call: the first 16 in place (no allocation), the
// rest spilled to vectors.
struct ArgList {
	enum { kInline = 16 };
	const char *inlineNames[kInline];
	StrFmtArg inlineValues[kInline];
	std::vector<const char *> moreNames;
	std::vector<StrFmtArg> moreValues;
	int n = 0;
	void push(const char *name, const StrFmtArg &value)
	{
		if (n < kInline) {
			inlineNames[n] = name;
			inlineValues[n] = value;
		} else {
			if (n == kInline) {
				moreNames.assign(inlineNames, inlineNames + kInline);
				moreValues.assign(inlineValues, inlineValues + kInline);
			}
			moreNames.push_back(name);
			moreValues.push_back(value);
		}
		n++;
	}
	const char *name(int i) const { return n > kInline ? moreNames[i] : inlineNames[i]; }
	StrFmtArg *value(int i) { return n > kInline ? &moreValues[i] : &inlineValues[i]; }
};

void addArgs(StrFmtContext *ctx, ArgList &args)
{
	ctx->smallCount = 0;
	if (args.n <= STRFMT_SMALL_ARGS) {
		for (int i = 0; i < args.n; i++) {
			bool bAdded = true;
			for (int j = 0; j < ctx->smallCount && bAdded; j++)
				bAdded = utils_stricmp(ctx->smallNames[j], args.name(i)) != 0;
			devassertmsg(bAdded, "Tried to add a key twice to a format arg list");
			if (bAdded) {
				ctx->smallNames[ctx->smallCount] = args.name(i);
				ctx->smallArgs[ctx->smallCount++] = args.value(i);
			}
		}
		return;
	}
	if (!ctx->args)
		ctx->args = stashTableCreateWithStringKeys(16, StashDefault);
	for (int i = 0; i < args.n; i++) {
		bool bAdded = stashAddPointer(ctx->args, args.name(i), args.value(i), false);
		devassertmsg(bAdded, "Tried to add a key twice to a format arg list");
	}
}

void formatWith(StrFmtContext *ctx, char **output, const char *format, bool translate, Language language)
{
	ctx->language = language;
	ctx->bTranslate = translate;
	strfmt_FormatWithCallbacks(output, format, strfmt_ListTokenCallback, ctx, strfmt_DefaultCondition, ctx);
	ctx->smallCount = 0;
	if (ctx->args)
		stashTableClear(ctx->args);
}

Language currentLanguage(void) { return locGetLanguage(getCurrentLocale()); }

} // namespace

void strfmt_FromListExV(char **output, const char *format, bool translate, Language language, va_list args)
{
	ArgList list;
	for (;;) {
		const char *name = va_arg(args, const char *);
		if (!name)
			break;
		StrFmtArg arg = {};
		arg.code = (char)va_arg(args, int);
		bool known = true;
		switch (arg.code) {
		case 'd':
			arg.value.i = va_arg(args, int);
			break;
		case 'g':
			arg.value.g = va_arg(args, double);
			break;
		case 's':
		case 'k':
			arg.value.s = va_arg(args, const char *);
			break;
		case 'm':
			arg.value.m = va_arg(args, const Message *);
			break;
		case 'p':
			arg.value.p = va_arg(args, void *);
			arg.table = va_arg(args, ParseTable *);
			break;
		default:
			known = false;
			break;
		}
		if (!known) {
			// The rest of the list cannot be read past an unknown code.
			devassertmsgf(0, "Invalid type code passed to %s, did you forget STRFMT_END?", "strfmt_FromListEx");
			break;
		}
		list.push(name, arg);
	}
	addArgs(&sListContext, list);
	formatWith(&sListContext, output, format, translate, language);
}

void strfmt_FromListEx(char **output, const char *format, bool translate, Language language, ...)
{
	va_list args;
	va_start(args, language);
	strfmt_FromListExV(output, format, translate, language, args);
	va_end(args);
}

void strfmt_FromList(char **output, const char *format, va_list args)
{
	strfmt_FromListExV(output, format, false, currentLanguage(), args);
}

void strfmt_Printf(char **output, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	strfmt_FromList(output, format, args);
	va_end(args);
}

void strfmt_FromStructEx(char **output, const char *format, bool translate, Language language, StrFmtParam **params)
{
	ArgList list;
	for (int i = 0; i < eaSize(&params); i++) {
		const StrFmtParam *param = params[i];
		StrFmtArg arg = {};
		arg.code = param->code;
		if (param->code == 'd') {
			arg.value.i = param->IntValue;
		} else if (param->code == 'g') {
			arg.value.g = param->FloatValue;
		} else if (param->code == 's') {
			arg.value.s = param->StrValue;
		} else {
			devassertmsgf(0, "Invalid or unsupported type code passed to %s.", "strfmt_FromStructEx");
			continue;
		}
		list.push(param->key ? param->key : "", arg);
	}
	addArgs(&sStructContext, list);
	formatWith(&sStructContext, output, format, translate, language);
}

// ---- self-test -------------------------------------------------------------------------------

namespace {

void testCase(const char *format, const char *expected, ...)
{
	char *out = NULL;
	va_list args;
	va_start(args, expected);
	strfmt_FromList(&out, format, args);
	va_end(args);
	devassertmsg(!strcmp(out ? out : "", expected), "Strings are not equal");
	estrDestroy(&out);
}

} // namespace

AUTO_COMMAND ACMD_CATEGORY(debug) ACMD_EXTERN_C;
void strfmt_Test(void)
{
	testCase("Simple Test", "Simple Test", STRFMT_END);
	testCase("Escaped\\\\ \\{Test\\}", "Escaped\\ {Test}", STRFMT_END);
	testCase("{Greeting}, user #{Count}, your score is {Score}.", "Hello, user #3, your score is 3.5.",
		STRFMT_INT("Count", 3), STRFMT_FLOAT("Score", 3.5), STRFMT_STRING("Greeting", "Hello"), STRFMT_END);
}

