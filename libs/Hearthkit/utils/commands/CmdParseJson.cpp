// JSON-RPC front end (see CmdParseJson.h).
#include "CmdParseJson.h"

#include <limits.h>
#include <stdarg.h>
#include <string.h>

#include "VeldaneRPCLogging.h"
#include "autorun.h"
#include "cmdautogen.h"
#include "cmdread.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "json.h"
#include "logging.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserjson.h"
#include "quickprintf.h"
#include "textutil.h"
#include "timing.h"

// Turns one JSON-RPC request into a call of a command on the public list and writes the answer
// over the context's output string. cmdParseJsonRPC reads the id and version, finds the command,
// brings the parameters into one MultiVal per argument slot, runs the command and writes a result
// or an error. A command that answers later leaves the request's identity in CmdSlowReturnInfo,
// and the slow-return functions build the same kind of response from it. The static strings below
// are reused from call to call, so their text lasts only until the next use.
int LogAllJsonRPC;
AUTO_CMD_INT(LogAllJsonRPC, LogAllJsonRPC) ACMD_COMMENT("log receipt of all JsonRPC commands, and the response sent");

// While this is null, an unknown method gets the "Method not found" error; once set, the callback
// receives the request instead.
static CmdJsonRPCMissingCallback gMissingCallback;
static char *sCheckMessage;  // the last type check's text
// Stays owned here; a caller of cmdJsonRPCFormatError must copy the text if it needs it past the
// next call.
static char *sFormatError;   // cmdJsonRPCFormatError's answer
static char *sFormatMessage; // and its formatted message

// The assertion fires when a callback is already in place, even if the same one is passed again.
void cmdJsonRPCSetMissingCallback(CmdJsonRPCMissingCallback callback)
{
	// clang-format off
	assertmsg(!gMissingCallback, "Only one JSON missing callback supported");
	// clang-format on
	gMissingCallback = callback;
}

// ---- Responses ---------------------------------------------------------------------

// Whom a response answers.
typedef struct AnswerTo {
	// 0 writes no version member, 1 writes "version":"1.1", 2 writes "jsonrpc":"2.0".
	int version;
	// Borrowed, like method: it points into the parsed request, a local copy or the slow-return
	// info, and that owner must outlive the writing of the response.
	const char *stringId; // null: the numeric id
	int numericId;
	const char *method; // for the log
	int log;            // log the response
	uint32_t logFlags;  // RPCLOGGING_SLOW_RESPONSE for a later answer
} AnswerTo;

// Responses are written member by member; values print through the JSON
// writer (items on the stack, so the head costs no allocation of its own).
static void appendItem(char **out, const JsonItem *item)
{
	char *text = jsonPrintUnformatted(item);
	// A failed print becomes the word null, so the member being written still has a value.
	estrAppend2(out, text ? text : "null");
	jsonFree(text);
}

// Text goes through the JSON writer so that quotes and control characters in it come out escaped.
static void appendString(char **out, const char *text)
{
	JsonItem item = {};
	item.type = JSON_STRING;
	item.valueString = (char *)text;
	appendItem(out, &item);
}

static void appendNumber(char **out, int value)
{
	JsonItem item = {};
	item.type = JSON_NUMBER;
	item.valueInt = value;
	item.valueDouble = value;
	appendItem(out, &item);
}

// "{", the version member, "id".
static void writeHead(char **out, const AnswerTo *to)
{
	// Copies rather than appends, so whatever the output held before, such as text a command
	// printed, is replaced. Callers must not pass a value that still points into *out.
	estrCopy2(out, "{");
	// With id 5, version 2 gives {"jsonrpc":"2.0","id":5 and version 0 gives {"id":5. The caller
	// adds the remaining members and the closing brace.
	if (to->version == 1)
		estrAppend2(out, "\"version\":\"1.1\",");
	else if (to->version == 2)
		estrAppend2(out, "\"jsonrpc\":\"2.0\",");
	estrAppend2(out, "\"id\":");
	if (to->stringId)
		appendString(out, to->stringId);
	else
		appendNumber(out, to->numericId);
}

// For version 0, id 7, code 3 and message "no" the output is
// {"id":7,"error":{"code":3,"message":"no"}}.
static void writeError(char **out, const AnswerTo *to, int code, const char *message)
{
	writeHead(out, to);
	if (to->log)
		RPCResponseLog_Fault("ResponseDispatched", to->method, to->stringId, to->logFlags, code, message);
	estrAppend2(out, ",\"error\":{\"code\":");
	appendNumber(out, code);
	estrAppend2(out, ",\"message\":");
	appendString(out, message);
	estrAppend2(out, "}}");
}

static void writeErrorf(char **out, const AnswerTo *to, int code, const char *format, ...)
{
	char *message = NULL;
	va_list args;
	va_start(args, format);
	// Formatted into its own string before writeHead replaces *out, so the arguments may refer to
	// the old output.
	estrPrintfv(&message, format, args);
	va_end(args);
	writeError(out, to, code, message ? message : "");
	estrDestroy(&message);
}

// result (consumed) as "result"; with tpi the struct's JSON, written after
// the head so that nothing in the head can take its place.
static void writeResult(char **out, const AnswerTo *to, JsonItem *result, ParseTable *tpi, void *structptr)
{
	writeHead(out, to);
	estrAppend2(out, ",\"error\":null");
	if (to->log) {
		// The log call follows the value's kind: a struct first, then a number equal to its
		// integer form (3.0 logs as the integer 3, 2.5 as a float), and the rest as text, null
		// unless it is a string.
		if (tpi)
			RPCResponseLog_Struct("ResponseDispatched", to->method, to->stringId, to->logFlags, ParserGetTableName(tpi),
				tpi, structptr);
		else if (result && JSON_KIND(result) == JSON_NUMBER && result->valueDouble == (double)result->valueInt)
			RPCResponseLog_Int("ResponseDispatched", to->method, to->stringId, to->logFlags, result->valueInt);
		else if (result && JSON_KIND(result) == JSON_NUMBER)
			RPCResponseLog_Float("ResponseDispatched", to->method, to->stringId, to->logFlags,
				(float)result->valueDouble);
		else
			RPCResponseLog_String("ResponseDispatched", to->method, to->stringId, to->logFlags,
				result && JSON_KIND(result) == JSON_STRING ? result->valueString : NULL);
	}
	estrAppend2(out, ",\"result\":");
	// A struct table with a null struct falls through to the last branch and answers null.
	if (tpi && structptr)
		ParserWriteJSON(out, tpi, structptr, PARSERJSON_COMPACT, 0, 0, 0, 0);
	else if (!tpi && result)
		appendItem(out, result);
	else
		estrAppend2(out, "null");
	estrConcatChar(out, '}', 1);
	jsonDelete(result);
}

static void printInto(char **out, JsonItem *root)
{
	char *text = root ? jsonPrintUnformatted(root) : NULL;
	estrCopy2(out, text ? text : "");
	jsonFree(text);
}

// Rebuilds the identity that cmdParseJsonRPC stored in info. The string id is still info's own, so
// the response must be written before deliver frees it.
static void answerToFromInfo(AnswerTo *to, const CmdSlowReturnInfo *info, int slow)
{
	to->version = info->iJsonRpcVersion;
	to->stringId = info->pJsonRpcStringID;
	to->numericId = info->iJsonRpcID;
	to->method = info->pJsonRpcMethod;
	// In bDoingSlowReturn, bit 1 means the answer comes later and bit 2 means the request was
	// logged, so its response is logged too.
	to->log = (info->bDoingSlowReturn & 2) != 0;
	to->logFlags = slow ? RPCLOGGING_SLOW_RESPONSE : 0;
}

// ---- Slow answers ---------------------------------------------------------------------

static void deliver(const char *text, CmdSlowReturnInfo *info)
{
	if (info->slowReturnCallback)
		info->slowReturnCallback(info->iMCPID, info->iCommandRequestID, info->iClientID, info->iCallerFlags, text,
			info->slowReturnUserData);
	else
		printf_timed("NO SLOW RETURN CB: %s", text);
	// Frees the copy made by cmdParseJsonRPC, which left it alive for this answer. Setting the
	// pointer to null keeps a later free of the same info from releasing it twice.
	memTrackFree(info->pJsonRpcStringID, MEMTRACK_BLOCK_ORDINARY);
	info->pJsonRpcStringID = NULL;
}

// The first form that applies is used: raw text, struct, integer, float, then plain text. A null
// text counts as empty.
void cmdJsonRPCSlowReturn(const char *text, int raw, ParseTable *tpi, void *structptr, int isInt, int64_t intValue,
	int isFloat, float floatValue, CmdSlowReturnInfo *info)
{
	if (!info)
		return;
	// Raw text is delivered as it is, without id or version, so the caller has to supply the
	// complete response.
	if (raw) {
		if (info->bDoingSlowReturn & 2)
			servLog(LOG_JSONRPC, "RawReturn", "Got RAW return string for cmd %s: %s",
				info->pJsonRpcMethod ? info->pJsonRpcMethod : "", text ? text : "");
		deliver(text ? text : "", info);
		return;
	}
	AnswerTo to;
	answerToFromInfo(&to, info, 1);
	char *response = NULL;
	if (tpi)
		writeResult(&response, &to, NULL, tpi, structptr);
	else if (isInt) {
		// Set as a 64-bit integer rather than created from a floating value, because a double
		// holds every integer exactly only up to 2^53.
		JsonItem *n = jsonCreateNull();
		jsonSetInt64(n, intValue);
		writeResult(&response, &to, n, NULL, NULL);
	} else if (isFloat)
		writeResult(&response, &to, jsonCreateNumber(floatValue), NULL, NULL);
	else
		writeResult(&response, &to, jsonCreateString(text ? text : ""), NULL, NULL);
	deliver(response ? response : "", info);
	estrDestroy(&response);
}

void cmdJsonRPCSlowReturnFault(int code, const char *message, CmdSlowReturnInfo *info)
{
	if (!info)
		return;
	AnswerTo to;
	answerToFromInfo(&to, info, 1);
	char *response = NULL;
	// The message is passed as an argument of "%s", so percent signs in it stay plain text.
	writeErrorf(&response, &to, code, "%s", message ? message : "");
	deliver(response ? response : "", info);
	estrDestroy(&response);
}

// ---- Request identity -----------------------------------------------------------------

// 0, 1, 2, or -1 for another text; absent or not a string is 1.0.
static int readVersion(const JsonItem *root, const char **text)
{
	// "jsonrpc" takes precedence: if it is present but not a string, the result is 0 and "version"
	// is not consulted.
	const JsonItem *v = jsonGetObjectItem(root, "jsonrpc");
	if (!v)
		v = jsonGetObjectItem(root, "version");
	*text = NULL;
	// *text is null here; on the later returns it points into root, and the caller uses it to name
	// an unknown version.
	if (!v || JSON_KIND(v) != JSON_STRING)
		return 0;
	*text = v->valueString ? v->valueString : "";
	if (!fast_stricmp(*text, "1.0"))
		return 0;
	if (!fast_stricmp(*text, "1.1"))
		return 1;
	if (!fast_stricmp(*text, "2.0"))
		return 2;
	return -1;
}

// The id: 1 numeric, 2 string, 0 none usable.
static int readId(const JsonItem *root, int *numericId, const char **stringId)
{
	const JsonItem *id = jsonGetObjectItem(root, "id");
	*numericId = 0;
	*stringId = NULL;
	if (id && JSON_KIND(id) == JSON_NUMBER) {
		*numericId = (int)(uint32_t)(uint64_t)id->valueInt;
		return 1;
	}
	// An empty string is still a usable id. The returned pointer belongs to root and dies with it.
	if (id && JSON_KIND(id) == JSON_STRING) {
		*stringId = id->valueString ? id->valueString : "";
		return 2;
	}
	return 0;
}

int cmdJsonRPCGetIdAndVersion(const char *request, char **stringId, int *numericId, int *version)
{
	JsonItem *root = jsonParse(request);
	int ok = 0;
	if (root && JSON_KIND(root) == JSON_OBJECT) {
		int n;
		const char *s, *versionText;
		int kind = readId(root, &n, &s);
		int v = readVersion(root, &versionText);
		// The outputs are written only when both id and version are usable; on failure they keep
		// their old contents. Each output pointer may be null.
		if (kind && v >= 0) {
			ok = 1;
			if (stringId) {
				// A numeric id clears the string, so the caller can't mistake an id left over from
				// an earlier request for this one.
				if (s)
					estrCopy2(stringId, s);
				else
					estrClear(stringId);
			}
			if (numericId)
				*numericId = n;
			if (version)
				*version = v;
		}
	}
	jsonDelete(root);
	return ok;
}

const char *cmdJsonRPCFormatError(const char *request, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	estrPrintfv(&sFormatMessage, format, args);
	va_end(args);
	// Holds a copy of the id, since the parsed request is deleted before the error is written.
	char *stringId = NULL;
	AnswerTo to = {};
	to.method = "(Unknown)";
	JsonItem *root = jsonParse(request);
	int kind = 0;
	if (root && JSON_KIND(root) == JSON_OBJECT) {
		const char *versionText;
		kind = readId(root, &to.numericId, &to.stringId);
		to.version = readVersion(root, &versionText);
		// An unknown version counts as an unusable id, which leads to the plain-text message
		// instead of a JSON response.
		if (to.version < 0)
			kind = 0;
		if (to.stringId)
			estrCopy2(&stringId, to.stringId);
		// Moves the pointer from the parsed tree to the copy; null stays null and so keeps the
		// numeric id in use.
		to.stringId = to.stringId ? stringId : NULL;
	}
	jsonDelete(root);
	to.log = LogAllJsonRPC != 0;
	if (kind)
		writeError(&sFormatError, &to, JSONRPC_INTERNAL_ERROR, sFormatMessage ? sFormatMessage : "");
	else
		estrPrintf(&sFormatError, "Can't parse JsonRPC to produce properly formatted error: %s",
			sFormatMessage ? sFormatMessage : "");
	estrDestroy(&stringId);
	return sFormatError;
}

int jsonSetStringMember(char **out, const char *json, const char *name, const char *value)
{
	JsonItem *root = jsonParse(json);
	if (!root || JSON_KIND(root) != JSON_OBJECT) {
		jsonDelete(root);
		return 0;
	}
	// Removes the old member first, so the new value takes its place instead of standing beside
	// it. When json is not an object, out is left untouched.
	jsonDeleteItemFromObject(root, name);
	jsonAddItemToObject(root, name, jsonCreateString(value));
	printInto(out, root);
	jsonDelete(root);
	return 1;
}

// ---- Parameters ------------------------------------------------------------------------

static const char *slotName(const CmdArg *arg) { return arg->name ? arg->name : ""; }

// A decimal 64-bit integer: leading blanks, one "-", at least one digit,
// whatever follows ignored; false on no digit or overflow.
static int readDecimal64(const char *text, int64_t *out)
{
	const char *p = text;
	while (*p == ' ' || *p == '\t')
		p++;
	int negative = *p == '-';
	if (negative)
		p++;
	if (*p < '0' || *p > '9')
		return 0;
	uint64_t v = 0;
	// A negative number may have a magnitude one larger, 9223372036854775808, which is why the
	// digits are gathered unsigned and the sign is applied last.
	uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
	for (; *p >= '0' && *p <= '9'; p++) {
		unsigned d = (unsigned)(*p - '0');
		// Tests before multiplying, so v * 10 + d cannot pass the limit. For a positive number
		// with v = 922337203685477580, a digit 7 gives (limit - 7) / 10 = 922337203685477580 and
		// is accepted; a digit 8 gives 922337203685477579 and is refused.
		if (v > (limit - d) / 10)
			return 0;
		v = v * 10 + d;
	}
	*out = negative ? (int64_t)(0 - v) : (int64_t)v;
	return 1;
}

// True when v fits an integer slot of arg's size (1, 2 or 4 bytes: signed or
// unsigned; otherwise 64 bits).
static int fitsIntSlot(const CmdArg *arg, int64_t v)
{
	int size = arg->data_size;
	if (size != 1 && size != 2 && size != 4)
		return 1;
	// The range spans both readings of the slot: one byte takes -128 to 255, two bytes -32768 to
	// 65535.
	int64_t lo = -((int64_t)1 << (size * 8 - 1)), hi = ((int64_t)1 << (size * 8)) - 1;
	return v >= lo && v <= hi;
}


// Checks item against the slot and rewrites it into the slot's form; the
// text of a failure is in sCheckMessage.
static int checkParam(JsonItem *item, const CmdArg *arg)
{
	estrClear(&sCheckMessage);
	// After a success the item is a number, a string or an object that suits the slot, which is
	// what convertParam builds on. A new slot type needs a case in both functions and in
	// defaultParam.
	int kind = JSON_KIND(item);
	const char *name = slotName(arg);
	switch (arg->type) {
	case MULTI_INT:
		if (kind == JSON_NUMBER) {
			// A number the slot cannot hold is refused, not wrapped.
			int64_t v;
			if (jsonNumberAsInt64(item, &v) && fitsIntSlot(arg, v))
				return 1;
			estrPrintf(&sCheckMessage, "Parameter %s... the number is out of range for an INT", name);
			return 0;
		}
		// true becomes 1 and false 0; both fit a slot of any size, so no range test is needed.
		if (kind == JSON_TRUE || kind == JSON_FALSE) {
			jsonSetInt64(item, kind == JSON_TRUE);
			return 1;
		}
		if (kind == JSON_STRING) {
			const char *text = item->valueString ? item->valueString : "";
			int64_t v;
			// Decimal text is tried first, and enum names only when that fails. Text after the
			// digits is ignored, so "12 apples" gives 12.
			if (readDecimal64(text, &v) && fitsIntSlot(arg, v)) {
				jsonSetInt64(item, v);
				return 1;
			}
			const StaticDefine *list = (const StaticDefine *)arg->max_or_define;
			// Without the flag max_or_define is not a name table, so the flag is tested before the
			// lookup. StaticDefineLookup decides whether the name exists, because the integer
			// lookup's fallback 0 could also be a real value.
			if ((arg->flags & CMDAF_ENUM_NAMES) && list && StaticDefineLookup(list, text)) {
				jsonSetInt64(item, StaticDefineIntLookupInt(list, text, 0));
				return 1;
			}
			estrPrintf(&sCheckMessage,
				"Type mismatch for Paramter %s... expected INT, got string %s, couldn't conver it to an int", name,
				text);
			return 0;
		}
		estrPrintf(&sCheckMessage, "Type mismatch for paramater %s... expected INT, got %s", name, jsonTypeName(kind));
		return 0;
	case MULTI_FLOAT:
		if (kind == JSON_NUMBER)
			return 1;
		if (kind == JSON_STRING) {
			const char *text = item->valueString ? item->valueString : "";
			float f;
			if (StringToFloatStrict(text, &f)) {
				jsonSetFloat(item, f);
				return 1;
			}
			estrPrintf(&sCheckMessage,
				"Type mismatch for Paramter %s... expected FLOAT, got string %s, couldn't conver it to a float", name,
				text);
			return 0;
		}
		estrPrintf(&sCheckMessage, "Type mismatch for paramater %s... expected FLOAT, got %s", name,
			jsonTypeName(kind));
		return 0;
	case MULTI_STRING:
		if (kind == JSON_STRING)
			return 1;
		if (kind == JSON_NUMBER) {
			// The number is printed before the item is turned into a string: 42 becomes "42".
			char *text = jsonPrintUnformatted(item);
			jsonSetString(item, text ? text : "");
			jsonFree(text);
			return 1;
		}
		if (kind == JSON_NULL) {
			jsonSetString(item, NULL);
			return 1;
		}
		estrPrintf(&sCheckMessage, "Type mismatch for paramater %s... expected STRING, got %s", name,
			jsonTypeName(kind));
		return 0;
	case MULTI_NP_POINTER:
		if (kind == JSON_OBJECT)
			return 1;
		if (kind == JSON_NULL) {
			// A null turns into an object without members, so the struct is read from an empty
			// object.
			item->type = JSON_OBJECT;
			return 1;
		}
		estrPrintf(&sCheckMessage, "Type mismatch for paramater %s... expected OBJECT, got %s", name,
			jsonTypeName(kind));
		return 0;
	}
	// Reached by slot types without a case above, such as vectors and matrices.
	estrPrintf(&sCheckMessage, "arg %s has type %u, unsupported for JSONRPC", name, (unsigned)arg->type);
	return 0;
}

static void recordStruct(CmdParseStructListEntry ***structs, ParseTable *tpi, void *structptr)
{
	// The list takes over the struct. cmdParseJsonRPC destroys the list with its structs at the
	// end, also when a later parameter is refused.
	CmdParseStructListEntry *e = (CmdParseStructListEntry *)hkCalloc(1, sizeof(*e));
	e->tpi = tpi;
	e->pStruct = structptr;
	eaPush(structs, e);
}

// A checked item into value; false when it gives none.
static int convertParam(const JsonItem *item, const CmdArg *arg, MultiVal *value, CmdParseStructListEntry ***structs)
{
	// Goes by the item's kind, since checkParam has already matched it to the slot; only a number
	// still needs the slot's type, to choose integer or float.
	switch (JSON_KIND(item)) {
	case JSON_NUMBER:
		if (arg->type == MULTI_INT)
			MultiValSetInt(value, item->valueInt);
		else
			MultiValSetFloat(value, item->valueDouble);
		return 1;
	case JSON_STRING: MultiValSetStringCopy(value, item->valueString ? item->valueString : ""); return 1;
	case JSON_OBJECT: {
		ParseTable *tpi = (ParseTable *)arg->ptr;
		// A slot without a field table, or a failed read, gives no value, and takeParam answers
		// with an error.
		void *structptr = tpi ? ParserReadJSONItem(item, tpi, NULL) : NULL;
		if (!structptr)
			return 0;
		recordStruct(structs, tpi, structptr);
		MultiValSetPointer(value, structptr);
		return 1;
	}
	}
	return 0;
}

// Type check and conversion of one parameter into its slot; a refusal is answered here.
static int takeParam(char **out, const AnswerTo *to, JsonItem *item, const CmdArg *arg, MultiVal *value,
	CmdParseStructListEntry ***structs)
{
	// The check must come first because it rewrites the item into the form convertParam expects.
	if (!checkParam(item, arg)) {
		writeErrorf(out, to, JSONRPC_INVALID_PARAMS, "Invalid params (%s)", sCheckMessage);
		return 0;
	}
	if (!convertParam(item, arg, value, structs)) {
		writeErrorf(out, to, JSONRPC_INVALID_PARAMS, "Invalid params (couldn't create multival arg for %s)",
			slotName(arg));
		return 0;
	}
	return 1;
}

// Fills a slot the request left out: the declared default for integers and text, 0 for floats, a
// newly created struct for struct slots. It fails for other types and for a struct slot without a
// table.
static int defaultParam(const CmdArg *arg, MultiVal *value, CmdParseStructListEntry ***structs)
{
	switch (arg->type) {
	case MULTI_INT: MultiValSetInt(value, (intptr_t)cmdArgGetDefault(arg)); return 1;
	case MULTI_FLOAT: MultiValSetFloat(value, 0); return 1;
	case MULTI_STRING: MultiValSetStringCopy(value, cmdArgGetDefaultString(arg)); return 1;
	case MULTI_NP_POINTER: {
		ParseTable *tpi = (ParseTable *)arg->ptr;
		void *structptr = tpi ? StructCreate(tpi) : NULL;
		if (!structptr)
			return 0;
		recordStruct(structs, tpi, structptr);
		MultiValSetPointer(value, structptr);
		return 1;
	}
	}
	return 0;
}

// A member name that is a whole decimal integer (saturated), or false.
static int nameIsIndex(const char *name, int *index)
{
	const char *p = name;
	int negative = *p == '-';
	if (negative)
		p++;
	if (*p < '0' || *p > '9')
		return 0;
	int64_t v = 0;
	// v stops growing once it reaches INT_MAX + 1, so it stays below 22 billion and a long name
	// can't overflow it. "99999999999" is then clamped to INT_MAX, which the caller reports as out
	// of range.
	for (; *p >= '0' && *p <= '9'; p++)
		if (v < (int64_t)INT_MAX + 1)
			v = v * 10 + (*p - '0');
	// "12" is an index, "12a" is a parameter name.
	if (*p)
		return 0;
	if (negative)
		v = -v;
	*index = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
	return 1;
}

// " piece " of each comma- or space-separated piece, searched in the
// command's category text; the first hit allows it.
static int categoriesAllow(const Cmd *cmd, const char *restrictions)
{
	// A restricted request can't reach a command without categories; an empty restriction text
	// likewise allows nothing.
	if (!cmd->categories)
		return 0;
	const char *p = restrictions;
	while (*p) {
		while (*p == ',' || *p == ' ' || *p == '\t')
			p++;
		const char *start = p;
		while (*p && *p != ',' && *p != ' ')
			p++;
		const char *end = p;
		// Pieces end at a comma or space only, so tabs at their edges are trimmed here.
		while (end > start && end[-1] == '\t')
			end--;
		while (start < end && *start == '\t')
			start++;
		if (end == start)
			continue;
		char word[128];
		size_t n = (size_t)(end - start);
		// Leaves room for two spaces and the terminator: a piece is cut to 125 characters.
		if (n > sizeof(word) - 3)
			n = sizeof(word) - 3;
		// The surrounding spaces make it a whole-word match: "debug" becomes " debug ", found in "
		// debug test " but not in " debugger ". The category text must therefore begin and end
		// with a space.
		word[0] = ' ';
		memcpy(word + 1, start, n);
		word[n + 1] = ' ';
		word[n + 2] = 0;
		size_t len = n + 2;
		for (const char *c = cmd->categories; *c; c++)
			if (!fast_strnicmp(c, word, len))
				return 1;
	}
	return 0;
}

static void logRequest(const Cmd *cmd, const CmdContext *context, const char *stringId, MultiVal **args,
	const uint8_t *fromDefault)
{
	RPCRequestLoggingSession *session = RPCRequestLoggingSession_Create(cmd->name,
		context->caller_info ? context->caller_info : "", stringId ? stringId : "", RPCTYPE_JSONRPC);
	for (int i = 0; i < cmd->num_args; i++) {
		const CmdArg *arg = &cmd->data[i];
		// Marks the value as secure for the logger; an argument that must not appear openly
		// depends on CMDAF_SECRET being set on its slot.
		uint32_t flags = (arg->flags & CMDAF_SECRET) ? RPCLOGGING_SECURE : 0;
		if (fromDefault[i])
			flags |= RPCLOGGING_FROM_DEFAULT;
		const MultiVal *v = args[i];
		// Other slot types don't get this far, because checkParam and defaultParam refuse them
		// before the request is logged.
		switch (arg->type) {
		case MULTI_INT: RPCRequestLoggingSession_AddIntArg(session, slotName(arg), flags, v->intval); break;
		case MULTI_FLOAT:
			RPCRequestLoggingSession_AddFloatArg(session, slotName(arg), flags, (float)v->floatval);
			break;
		case MULTI_STRING: RPCRequestLoggingSession_AddStringArg(session, slotName(arg), flags, v->str); break;
		case MULTI_NP_POINTER:
			RPCRequestLoggingSession_AddStructArg(session, slotName(arg), flags, (ParseTable *)arg->ptr, v->ptr);
			break;
		}
	}
	RPCRequestLoggingSession_LogAndDestroy(session, "RequestReceived");
}

// ---- The request -------------------------------------------------------------------------

int cmdParseJsonRPC(const char *request, CmdContext *context)
{
	// Returns 0 only when no response can be addressed: no output, no JSON object or no usable id.
	// From there on it returns 1, and errors are found in the output text.
	if (!HK_CHECK(context && context->output_msg, "pContext->output_msg", NULL))
		return 0;
	JsonItem *root = jsonParse(request);
	if (!root || JSON_KIND(root) != JSON_OBJECT) {
		jsonDelete(root);
		return 0;
	}
	AnswerTo to = {};
	int idKind = readId(root, &to.numericId, &to.stringId);
	if (!idKind) {
		jsonDelete(root);
		return 0;
	}
	char **out = context->output_msg;
	CmdSlowReturnInfo *info = &context->slowReturnInfo;
	to.log = LogAllJsonRPC != 0;
	Cmd *cmd = NULL;
	MultiVal **args = NULL;
	CmdParseStructListEntry **structs = NULL;
	// filled marks slots the request supplied and catches duplicates; fromDefault only informs the
	// log.
	uint8_t filled[CMD_MAX_ARGS] = {0}, fromDefault[CMD_MAX_ARGS] = {0};
	int slots = 0;
	int ownsId = 1; // the context's copy of the string id goes with this call

	const char *versionText;
	to.version = readVersion(root, &versionText);
	const JsonItem *restrictions = jsonGetObjectItem(root, "CategoryRestrictions");
	const JsonItem *method = jsonGetObjectItem(root, "method");
	// Declared without a value ahead of the gotos, since C++ does not let a jump to done cross an
	// initialized declaration.
	JsonItem *params;
	if (to.version < 0) {
		// An unknown version is answered in the 1.0 form, without a version member.
		to.version = 0;
		writeErrorf(out, &to, JSONRPC_INVALID_REQUEST, "Invalid Request (unknown version %s)", versionText);
		goto done;
	}
	if (!method || JSON_KIND(method) != JSON_STRING || !method->valueString) {
		writeError(out, &to, JSONRPC_INVALID_REQUEST, "Invalid Request (no method)");
		goto done;
	}
	to.method = method->valueString;

	cmd = cmdListFindCmdChecked(&gGlobalCmdList, method->valueString, context);
	// A command outside the allowed categories is treated as not found, so the caller gets the
	// same treatment as for an unknown name.
	if (cmd && restrictions && JSON_KIND(restrictions) == JSON_STRING &&
		!categoriesAllow(cmd, restrictions->valueString ? restrictions->valueString : ""))
		cmd = NULL;
	if (cmd) {
		// From here the registered name is used in logs, whatever spelling the request had.
		to.method = cmd->name;
		to.log = LogAllJsonRPC || (cmd->flags & CMDF_LOG_REMOTE_CALLS);
		// A command without the JSON-RPC flag runs only for callers with flag 0x8.
		if (!(cmd->flags & CMDF_JSONRPC) && !(info->iCallerFlags & 0x8)) {
			writeError(out, &to, JSONRPC_INTERNAL_ERROR, "JSON-RPC not allowed");
			goto done;
		}
	}

	context->eHowCalled = CMD_CONTEXT_HOWCALLED_JSONRPC;
	info->eHowCalled = CMD_CONTEXT_HOWCALLED_JSONRPC;
	info->iJsonRpcID = to.numericId;
	// Releases an id left from an earlier request on this context before the new one takes its
	// place.
	memTrackFree(info->pJsonRpcStringID, MEMTRACK_BLOCK_ORDINARY);
	// A copy is needed because to.stringId points into root, which is deleted before a later
	// answer is written.
	info->pJsonRpcStringID = to.stringId ? (char *)hkMemDup(strlen(to.stringId) + 1, to.stringId) : NULL;
	info->iJsonRpcVersion = to.version;

	if (!cmd) {
		if (gMissingCallback) {
			// Marks the answer as coming later and leaves the id copy in info for it. The early
			// return skips done, which is possible because no arguments or structs have been made
			// yet.
			info->bDoingSlowReturn |= 1;
			ownsId = 0;
			gMissingCallback(context, request);
			jsonDelete(root);
			return 1;
		}
		writeError(out, &to, JSONRPC_METHOD_NOT_FOUND, "Method not found");
		goto done;
	}
	info->pJsonRpcMethod = cmd->name;

	params = jsonGetObjectItem(root, "params");
	// Turns "params":[{"a":1}] into "params":{"a":1}, so the members are then matched by name.
	if ((cmd->flags & CMDF_JSONRPC_UNWRAP_SINGLE_OBJECT) && params && JSON_KIND(params) == JSON_ARRAY &&
		jsonGetArraySize(params) == 1 && JSON_KIND(params->child) == JSON_OBJECT) {
		// Detached first so that the object survives when its array is replaced.
		JsonItem *only = jsonDetachItemFromArray(params, 0);
		jsonReplaceItemInObject(root, "params", only);
		params = only;
	}

	// Gathers all parameters into the command's single struct argument. With fields a and b, [1,2]
	// becomes [{"a":1,"b":2}] and {"a":1} becomes [{"a":1}]; an array that already holds just one
	// object stays as it is.
	if (cmd->flags & CMDF_JSONRPC_PACK_ARGS_INTO_STRUCT) {
		ParseTable *tpi =
			cmd->num_args == 1 && cmd->data[0].type == MULTI_NP_POINTER ? (ParseTable *)cmd->data[0].ptr : NULL;
		if (!tpi)
			AssertOrAlert("BAD_JSONRPC_PACK", __FILE__, __LINE__,
				"Cmd %s has CMDF_JSONRPC_PACK_ARGS_INTO_STRUCT, but it does not have just a single struct arg",
				cmd->name);
		else if (params && JSON_KIND(params) == JSON_ARRAY &&
			!(jsonGetArraySize(params) == 1 && JSON_KIND(params->child) == JSON_OBJECT)) {
			const char *names[512];
			int count = 0;
			// Collects the field names in table order, since position decides which element goes
			// to which field. Structural rows, redundant names and unnamed rows don't count.
			for (int c = 0; !ParseTableRowIsTerminator(&tpi[c]); c++) {
				int type = (int)TOK_GET_TYPE(tpi[c].type);
				if (type == TOK_IGNORE || type == TOK_START || type == TOK_END || (tpi[c].type & TOK_REDUNDANTNAME) ||
					!tpi[c].name || !tpi[c].name[0])
					continue;
				if (count < (int)(sizeof(names) / sizeof(names[0])))
					names[count++] = tpi[c].name;
			}
			int elements = jsonGetArraySize(params);
			// Fewer elements than fields is allowed, and the remaining fields are simply absent
			// from the object.
			if (count < elements) {
				char message[512];
				quick_snprintf(message, sizeof(message), sizeof(message) - 1,
					"%d args in the array of args that we want to pack into a struct, but struct type %s only has %d "
					"real "
					"args",
					elements, ParserGetTableName(tpi) ? ParserGetTableName(tpi) : "", count);
				writeError(out, &to, JSONRPC_INVALID_PARAMS, message);
				goto done;
			}
			JsonItem *packed = jsonCreateObject();
			// Index 0 each time, because detaching an element moves the rest down. The emptied
			// array then receives the packed object as its only element.
			for (int i = 0; i < elements; i++)
				jsonAddItemToObject(packed, names[i], jsonDetachItemFromArray(params, 0));
			jsonAddItemToArray(params, packed);
		} else if (params && JSON_KIND(params) == JSON_OBJECT) {
			JsonItem *object = jsonDetachItemFromObject(root, "params");
			JsonItem *array = jsonCreateArray();
			jsonAddItemToArray(array, object);
			jsonAddItemToObject(root, "params", array);
			params = array;
		}
	}

	// cmdInit counts at most CMD_MAX_ARGS arguments, so filled and fromDefault have room for every
	// slot.
	slots = cmd->num_args;
	for (int i = 0; i < slots; i++)
		eaPush(&args, MultiValCreate());

	// Absent params are accepted; every slot then takes its default.
	if (params && JSON_KIND(params) != JSON_ARRAY && JSON_KIND(params) != JSON_OBJECT) {
		writeErrorf(out, &to, JSONRPC_INVALID_PARAMS, "Invalid params (params is %s, must be either array or object)",
			jsonTypeName(JSON_KIND(params)));
		goto done;
	}
	if (params && JSON_KIND(params) == JSON_ARRAY) {
		int elements = jsonGetArraySize(params);
		// Also keeps i in the loop below within args and filled.
		if (elements > slots) {
			writeErrorf(out, &to, JSONRPC_INVALID_PARAMS, "Invalid params (got %d arguments, only expected %d)",
				elements, slots);
			goto done;
		}
		int i = 0;
		for (JsonItem *e = params->child; e; e = e->next, i++) {
			// takeParam has already written the error, so only the cleanup is left.
			if (!takeParam(out, &to, e, &cmd->data[i], args[i], &structs))
				goto done;
			filled[i] = 1;
		}
	} else if (params) {
		for (JsonItem *m = params->child; m; m = m->next) {
			if (!m->name) {
				writeError(out, &to, JSONRPC_INVALID_PARAMS, "Invalid params (a param doesn't have a name)");
				goto done;
			}
			int slot;
			// Members may address a slot by number or by name: {"0":5,"count":2}. A name that is a
			// whole number is always taken as an index, and "-1" is refused as out of range.
			if (nameIsIndex(m->name, &slot)) {
				if (slot < 0 || slot >= slots) {
					writeErrorf(out, &to, JSONRPC_INVALID_PARAMS, "Invalid params (parameter named %d is out of range)",
						slot);
					goto done;
				}
			} else {
				// Slots without a name are passed over here and can be reached only by index.
				for (slot = 0; slot < slots; slot++)
					if (cmd->data[slot].name && !fast_stricmp(cmd->data[slot].name, m->name))
						break;
				if (slot == slots) {
					writeErrorf(out, &to, JSONRPC_INVALID_PARAMS, "Invalid params (parameter %s not found)", m->name);
					goto done;
				}
			}
			// Checked per slot rather than per name, so "0" together with the name of slot 0 is
			// also a duplicate.
			if (filled[slot]) {
				writeErrorf(out, &to, JSONRPC_INVALID_PARAMS, "Invalid params (duplicate params named %s)", m->name);
				goto done;
			}
			if (!takeParam(out, &to, m, &cmd->data[slot], args[slot], &structs))
				goto done;
			filled[slot] = 1;
		}
	}
	for (int i = 0; i < slots; i++) {
		if (filled[i])
			continue;
		if (!defaultParam(&cmd->data[i], args[i], &structs)) {
			writeErrorf(out, &to, JSONRPC_INVALID_PARAMS, "Invalid params (unable to make default multival arg for %s)",
				slotName(&cmd->data[i]));
			goto done;
		}
		fromDefault[i] = 1;
	}

	if (to.log) {
		// Runs after the defaults are in, since it reads a value from every slot, and before the
		// call.
		logRequest(cmd, context, to.stringId, args, fromDefault);
		info->bDoingSlowReturn |= 2;
	}

	context->flags |= CMD_CONTEXT_FLAG_STRUCT_BY_POINTER; // a struct result comes back as the pointer
	// A text result is read from this string, so it must start empty.
	estrClear(out);
	if (!cmdReadWithMultiVals(&gGlobalCmdList, cmd->name, context, args)) {
		writeError(out, &to, JSONRPC_INTERNAL_ERROR, "Internal error (cmd execution failed)");
		goto done;
	}
	{
		int returnKind = cmd->return_data.type;
		// Taken only for struct results, so that another kind of return value is not used as a
		// pointer.
		void *returned = returnKind == MULTI_NP_POINTER ? context->return_val.ptr : NULL;
		ParseTable *returnTpi = (ParseTable *)cmd->return_data.ptr;
		// A fault set by the command takes precedence over its return value; a struct it returned
		// is still destroyed below.
		if (info->iJsonRpcFaultCode)
			writeErrorf(out, &to, info->iJsonRpcFaultCode, "%s",
				info->pJsonRpcFaultString ? info->pJsonRpcFaultString : "");
		else if (!(info->bDoingSlowReturn & 1)) {
			JsonItem *result = NULL;
			switch (returnKind) {
			case MULTI_NONE: result = jsonCreateNull(); break;
			case MULTI_INT:
				result = jsonCreateNull();
				jsonSetInt64(result, context->return_val.intval);
				break;
			case MULTI_FLOAT: result = jsonCreateNumber((float)context->return_val.floatval); break;
			// The text result lies in the very string writeResult rewrites, so it is made into an
			// item first.
			case MULTI_STRING: result = jsonCreateString(*out ? *out : ""); break;
			case MULTI_NP_POINTER: break;
			default:
				writeErrorf(out, &to, JSONRPC_INTERNAL_ERROR, "Internal error (unsupported return type %d)",
					returnKind);
				goto returned;
			}
			// Read again after the call, so a change the command made to the log bit takes effect.
			to.log = (info->bDoingSlowReturn & 2) != 0;
			if (returnKind == MULTI_NP_POINTER)
				writeResult(out, &to, NULL, returnTpi, returned);
			else
				writeResult(out, &to, result, NULL, NULL);
		} else
			ownsId = 0; // the later answer carries it
	returned:
		// Destroyed only after the response is written, and not when the command keeps the struct
		// or the answer is still to come.
		if (returned && returnTpi && !(cmd->flags & CMDF_KEEP_RETURNED_STRUCT) && !(info->bDoingSlowReturn & 1)) {
			StructDestroy(returnTpi, returned);
			context->return_val.ptr = NULL;
		}
	}

done:
	// Deleted only now, because the string id and an unknown method name used in the responses
	// point into it.
	jsonDelete(root);
	for (int i = 0; i < eaSize(&args); i++)
		MultiValDestroy(args[i]);
	eaDestroy(&args);
	// Struct arguments are destroyed here; their MultiVals hold the same pointers recorded in this
	// list.
	cmdDestroyStructArgs(&structs);
	// The fault is cleared so that the next request on this context does not answer with it.
	memTrackFree((void *)info->pJsonRpcFaultString, MEMTRACK_BLOCK_ORDINARY);
	info->pJsonRpcFaultString = NULL;
	info->iJsonRpcFaultCode = 0;
	// False when the answer comes later; deliver then frees the id.
	if (ownsId) {
		memTrackFree(info->pJsonRpcStringID, MEMTRACK_BLOCK_ORDINARY);
		info->pJsonRpcStringID = NULL;
	}
	return 1;
}
