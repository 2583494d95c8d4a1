// Path operations: the two parsers of "set", "create" and "destroy" lines,
// applying and writing operations, named-query loading and the path
// commands (declared in objPath.h).
#include "objPath.h"

#include <stdlib.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "AtExit.h"
#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "FolderCache.h"
#include "MultiVal.h"
#include "error.h"
#include "errorlogs.h"
#include "estring.h"
#include "estringutil.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "loadprint.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "structdefines.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "textparserdictionary.h"
#include "textparserfield.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing_profiler.h"
#include "tokenstore.h"

// Nonzero sends objPathParseAndApplyOperations through objPathParseOperations_Fast, zero through
// objPathParseOperations. The two differ on bad input: the fast one reports failure but goes on to
// the next line, the other stops at the first operation it can't parse.
int gUseNewPathFlow;
AUTO_CMD_INT(gUseNewPathFlow, UseNewPathFlow) ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2) ACMD_CATEGORY(objectdb);

#define OBJPATH_BLAME                                                                                                 \
	"Your schema files need to be regenerated, your manual transaction has an error, your data defined enum is not " \
	"a dependency of AUTO_STARTUP(Schemas), or there is an error in the object system"

// ---- Records ------------------------------------------------------------------------

TSMP_DEFINE(ObjectPathOperation);
// Guards the one-time creation of the pool, so threads that allocate their first record at the
// same moment don't both create it.
static volatile int32_t sOperationPoolOnce;

// Takes a record from the pool and starts both strings in buffers that lie inside the record
// itself. Release it with objPathOperationDestroy, which lets go of the strings as well as the
// record.
ObjectPathOperation *objPathOperationCreate(void)
{
	if (onceGuardBegin(&sOperationPoolOnce)) {
		TSMP_CREATE(ObjectPathOperation, 256);
		onceGuardEnd(&sOperationPoolOnce);
	}
	ObjectPathOperation *op = TSMP_ALLOC(ObjectPathOperation);
	// Gives definite values to fields a parser may leave alone: objPathParseOperations doesn't
	// fill keyNumber, and quoted is set only when a quoted key or value is found.
	op->type = OBJPATHOP_NONE;
	op->keyNumber = 0;
	op->quoted = false;
	estrBufferCreate(&op->path, op->pathStorage, (int)sizeof(op->pathStorage));
	estrBufferCreate(&op->value, op->valueStorage, (int)sizeof(op->valueStorage));
	return op;
}

void objPathOperationDestroy(ObjectPathOperation *op)
{
	// The fast parser passes NULL here for a line whose verb it didn't recognise.
	if (!op)
		return;
	// The strings go before the record, because their first buffers are part of the memory that
	// TSMP_FREE hands back.
	estrDestroy(&op->path);
	estrDestroy(&op->value);
	TSMP_FREE(ObjectPathOperation, op);
}

// ---- Ordering -----------------------------------------------------------------------

namespace {

// Execution order by kind: destroys 0, creates 1, everything else 2.
int rankOf(int type)
{
	return type == OBJPATHOP_DESTROY ? 0 : type == OBJPATHOP_CREATE ? 1 : 2;
}

// Brings the result of strcmp down to -1, 0 or 1, so callers can negate it to reverse an order.
int sign(int v)
{
	return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Ascending by path, then by key: the numbers, or the texts when either is
// quoted. numbers: the records' keyNumber, else the keys' decimal values.
int compareAscending(const ObjectPathOperation *a, const ObjectPathOperation *b, bool useKeyNumber)
{
	int c = strcmp(a->path, b->path);
	if (c)
		return sign(c);
	// One quoted key is enough to compare the pair as text, where "10" comes before "9". Two
	// unquoted keys compare as numbers, so 9 comes before 10.
	if (a->quoted || b->quoted)
		return sign(strcmp(a->value, b->value));
	int ka = useKeyNumber ? a->keyNumber : fast_atoi(a->value);
	int kb = useKeyNumber ? b->keyNumber : fast_atoi(b->value);
	// Compared rather than subtracted, since the difference of two large keys of opposite sign
	// could overflow an int.
	return ka < kb ? -1 : ka > kb ? 1 : 0;
}

} // namespace

// The sorted array holds pointers, so each argument is a pointer to a record pointer. Order is by
// rank first, then by path and key within destroys and within creates.
int objPathCompareOperations(const void *left, const void *right)
{
	const ObjectPathOperation *a = *(const ObjectPathOperation *const *)left;
	const ObjectPathOperation *b = *(const ObjectPathOperation *const *)right;
	int ra = rankOf(a->type), rb = rankOf(b->type);
	if (ra != rb)
		return ra < rb ? -1 : 1;
	// Destroys run from the highest key down. Removing an array element moves the later ones
	// forward, so for keys 2 and 5 the 5 must go first; otherwise the old element 5 would sit at 4
	// when its turn comes.
	if (ra == 0)
		return -compareAscending(a, b, false);
	// Creates run upwards because an array can't have gaps: element 0 has to exist before element
	// 1 is made.
	if (ra == 1)
		return compareAscending(a, b, false);
	// Sets compare equal whatever their paths, which leaves their written order to the stable
	// sort. A later set may build on the value an earlier one stored.
	return 0;
}

// Used on a list that holds creates alone, so rank isn't looked at. It relies on the keyNumber
// that fastParseCreateDestroy stored, which spares converting the key text at each comparison.
int objPathCompareCreates(const void *left, const void *right)
{
	return compareAscending(*(const ObjectPathOperation *const *)left, *(const ObjectPathOperation *const *)right, true);
}

// The same order reversed, for the reason given in objPathCompareOperations: higher indices are
// removed first.
int objPathCompareDestroys(const void *left, const void *right)
{
	return -compareAscending(*(const ObjectPathOperation *const *)left, *(const ObjectPathOperation *const *)right,
		true);
}

// ---- Parsing --------------------------------------------------------------------------

namespace {

bool isWhite(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isKeyChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

// Sorts a pointer range with the comparison, keeping the written order of
// records that compare equal (an insertion sort: operation lists are short
// and mostly in order).
void stableSort(ObjectPathOperation **ops, int count, int (*compare)(const void *, const void *))
{
	// Everything before i is already in order; the record at i moves down until its left neighbour
	// no longer compares greater. The strict "> 0" is what keeps equal records in their written
	// order.
	for (int i = 1; i < count; i++) {
		ObjectPathOperation *op = ops[i];
		int j = i;
		while (j > 0 && compare(&ops[j - 1], &op) > 0) {
			ops[j] = ops[j - 1];
			j--;
		}
		ops[j] = op;
	}
}

// A bracketed key from just after its "[": quoted (to the closing quote,
// unescaped) or a run of letters, digits, "_" and ":".
bool readPathToken(const char *start, const char *end, ObjectPathOperation *op)
{
	if (start < end && *start == '"') {
		const char *close = start + 1;
		while (close < end && *close != '"') {
			// A backslash takes the next character with it, so an escaped quote inside the key
			// doesn't end it.
			if (*close == '\\' && close + 1 < end)
				close++;
			close++;
		}
		// The closing quote is missing.
		if (close >= end)
			return false;
		estrAppendUnescapedCount(&op->value, start + 1, (int)(close - start - 1));
		op->quoted = true;
		return true;
	}
	const char *p = start;
	while (p < end && isKeyChar(*p))
		p++;
	// An empty unquoted key, as in "[]", is refused.
	if (p == start)
		return false;
	estrConcat(&op->value, start, (uint32_t)(p - start));
	return true;
}

// "create"/"destroy" text (dot already in front): path and optional key.
bool parseCreateDestroy(const std::string &text, ObjectPathOperation *op)
{
	// Without a closing bracket the whole text is the path, and the empty value marks an operation
	// without a key.
	if (text.empty() || text.back() != ']') {
		estrCopy2(&op->path, text.c_str());
		return true;
	}
	size_t close = text.size() - 1;
	size_t open = std::string::npos;
	// A quoted key may itself contain "[", so the search first steps back over the key to its
	// opening quote and looks for the bracket before that. In .a["k"] the last bracket is at 6,
	// the opening quote at 3 and the "[" at 2, giving path .a and key k.
	if (close > 0 && text[close - 1] == '"') {
		size_t quote = close >= 2 ? text.rfind('"', close - 2) : std::string::npos;
		if (quote != std::string::npos && quote > 0)
			open = text.rfind('[', quote - 1);
	} else {
		open = text.rfind('[');
	}
	if (open == std::string::npos)
		return false;
	// Just the last bracket is split off: .list[3].sub[2] gives path .list[3].sub and key 2.
	estrConcat(&op->path, text.c_str(), (uint32_t)open);
	return readPathToken(text.c_str() + open + 1, text.c_str() + close, op);
}

// "set" text (dot already in front): path, operator, value.
bool parseSet(const std::string &text, ObjectPathOperation *op)
{
	// The path runs to the first white character outside quotes, so a quoted key within it may
	// contain spaces.
	size_t i = 0;
	bool inQuotes = false;
	while (i < text.size() && (inQuotes || !isWhite(text[i]))) {
		if (text[i] == '"')
			inQuotes = !inQuotes;
		i++;
	}
	// The text ended with the path, leaving no operator or value.
	if (i >= text.size())
		return false;
	estrConcat(&op->path, text.c_str(), (uint32_t)i);
	while (i < text.size() && isWhite(text[i]))
		i++;
	static const struct {
		const char *text;
		int type;
	} kOperators[] = {{"+=", OBJPATHOP_ADD}, {"-=", OBJPATHOP_SUB}, {"*=", OBJPATHOP_MUL}, {"/=", OBJPATHOP_DIV},
		{"|=", OBJPATHOP_OR}, {"&=", OBJPATHOP_AND}};
	// Everything from "=" to the next space counts as the operator, so a value written directly
	// against the sign, as in "=5", is not found and the line fails.
	if (i < text.size() && text[i] == '=') {
		op->type = OBJPATHOP_SET;
		while (i < text.size() && text[i] != ' ')
			i++;
	} else {
		op->type = OBJPATHOP_NONE;
		for (const auto &o : kOperators)
			if (text.compare(i, 2, o.text) == 0) {
				op->type = o.type;
				i += 2;
				break;
			}
		if (op->type == OBJPATHOP_NONE)
			return false;
	}
	// All operators need a space between them and the value.
	if (i >= text.size() || text[i] != ' ')
		return false;
	while (i < text.size() && isWhite(text[i]))
		i++;
	if (i >= text.size())
		return false;
	size_t begin = i, end = text.size();
	// Quotes are dropped only as a pair around the whole value; the length test keeps a lone quote
	// from serving as both ends. The quoted flag matters later: objPathExecuteOperation writes a
	// quoted value as literal text and evaluates an unquoted one as an expression.
	if (text[begin] == '"' && end - begin >= 2 && text[end - 1] == '"') {
		begin++;
		end--;
		op->quoted = true;
	}
	estrAppendUnescapedCount(&op->value, text.c_str() + begin, (int)(end - begin));
	return true;
}

// Copies the range and puts a dot in front if there is none, so "a[1]" and ".a[1]" parse alike. An
// empty range becomes ".".
std::string withDot(const char *start, const char *end)
{
	std::string text(start, (size_t)(end - start));
	if (text.empty() || text[0] != '.')
		text.insert(text.begin(), '.');
	return text;
}

} // namespace

// Appends the parsed operations to *ops, which then owns them. On failure it returns at once:
// operations from earlier lines stay in the list, unsorted, and the caller still has to destroy
// them.
bool objPathParseOperations(struct ParseTable *table, const char *text, ObjectPathOperation ***ops)
{
	if (!table || !text || !ops)
		return false;
	// Marks where this call's records begin; the sort at the end leaves earlier entries in the
	// list where they are.
	int first = eaSize(ops);
	const char *p = text;
	while (isWhite(*p))
		p++;
	while (*p) {
		const char *lineEnd = strchr(p, '\n');
		if (!lineEnd)
			lineEnd = p + strlen(p);
		const char *line = p;
		// Moves on to the next line that isn't blank before this one is examined, so the
		// "continue" below can't loop on the same line.
		p = lineEnd;
		while (isWhite(*p))
			p++;
		int type;
		// Only the opening letters are compared here. A line that starts with none of the three
		// words is skipped without an error, whereas the fast parser counts it as a failure.
		if (fast_strnicmp(line, "set", 3) == 0)
			type = OBJPATHOP_SET;
		else if (fast_strnicmp(line, "create", 6) == 0)
			type = OBJPATHOP_CREATE;
		else if (fast_strnicmp(line, "destroy", 7) == 0)
			type = OBJPATHOP_DESTROY;
		else
			continue;
		// The body begins after the first space of the line; a verb with no space after it fails.
		const char *space = (const char *)memchr(line, ' ', (size_t)(lineEnd - line));
		ObjectPathOperation *op = objPathOperationCreate();
		op->type = type;
		bool ok = space != NULL;
		if (ok) {
			const char *start = space + 1, *end = lineEnd;
			while (start < end && isWhite(*start))
				start++;
			// Trims the white space at the end, including the carriage return of a CR LF line.
			while (end > start && isWhite(end[-1]))
				end--;
			std::string body = withDot(start, end);
			ok = type == OBJPATHOP_SET ? parseSet(body, op) : parseCreateDestroy(body, op);
		}
		if (!ok) {
			if (!isProductionMode()) {
				std::string failed(line, (size_t)(lineEnd - line));
				while (!failed.empty() && isWhite(failed.back()))
					failed.pop_back();
				Errorf(1, __FILE__, __LINE__, "Failure to parse path operation: %s. " OBJPATH_BLAME, failed.c_str());
			}
			// The failed record was never pushed, so it has to be released here.
			objPathOperationDestroy(op);
			return false;
		}
		eaPush(ops, op);
	}
	// Destroys, then creates, then the sets in the order they were written.
	if (eaSize(ops) - first >= 2)
		stableSort(*ops + first, eaSize(ops) - first, objPathCompareOperations);
	return true;
}

// ---- The fast parser ------------------------------------------------------------------------

namespace {

// A value in double quotes from its opening quote, unescaped into op; *p
// moves past the closing quote. An unterminated value, or a backslash
// before a double quote, fails.
bool objPathReadQuotedValue(const char **p, ObjectPathOperation *op)
{
	// On entry *p is at the opening quote, and the scan starts one past it. *p is moved only on
	// success.
	const char *start = *p + 1, *q = start;
	while (*q && *q != '"' && *q != '\n') {
		if (*q == '\\') {
			if (q[1] == '"' || !q[1])
				return false;
			// Skips the escaped character, so that in a pair of backslashes the second isn't taken
			// for the start of another escape.
			q++;
		}
		q++;
	}
	if (*q != '"')
		return false;
	estrAppendUnescapedCount(&op->value, start, (int)(q - start));
	op->quoted = true;
	*p = q + 1;
	return true;
}

// A plain value to the end of its line (trailing spaces included; a
// carriage return before the line feed is the line's end).
bool objPathReadPlainValue(const char **p, ObjectPathOperation *op)
{
	const char *start = *p, *q = start;
	while (*q && *q != '\n')
		q++;
	const char *end = (q > start && q[-1] == '\r') ? q - 1 : q;
	// An empty plain value fails; an empty string has to be written as "".
	if (end == start)
		return false;
	estrAppendUnescapedCount(&op->value, start, (int)(end - start));
	*p = end;
	return true;
}

// Only spaces (and a carriage return) may follow before the end of the line.
bool atLineEnd(const char *p)
{
	while (*p == ' ' || *p == '\r')
		p++;
	return !*p || *p == '\n';
}

// Reads path, operator and value from *pp. After a failure the position may still be inside the
// line, and the caller skips the rest. Unlike parseSet, only a space ends the path, not a tab.
bool fastParseSet(const char **pp, ObjectPathOperation *op)
{
	const char *p = *pp;
	const char *start = p;
	bool inQuotes = false;
	while (*p && *p != '\n' && (inQuotes || *p != ' ')) {
		if (*p == '"')
			inQuotes = !inQuotes;
		p++;
	}
	// Fails when the line ends before a space follows the path, or when the path is empty.
	if (*p != ' ' || p == start)
		return false;
	if (*start != '.')
		estrConcatChar(&op->path, '.', 1);
	estrConcat(&op->path, start, (uint32_t)(p - start));
	while (*p == ' ')
		p++;
	// The trailing space is part of the match, so an operator must be set apart from its value. No
	// entry is a prefix of another, so the order of the table doesn't affect the result.
	static const struct {
		const char *text;
		int type;
	} kOperators[] = {{"= ", OBJPATHOP_SET}, {"+= ", OBJPATHOP_ADD}, {"-= ", OBJPATHOP_SUB}, {"*= ", OBJPATHOP_MUL},
		{"/= ", OBJPATHOP_DIV}, {"|= ", OBJPATHOP_OR}, {"&= ", OBJPATHOP_AND}};
	op->type = OBJPATHOP_NONE;
	for (const auto &o : kOperators) {
		size_t n = strlen(o.text);
		if (strncmp(p, o.text, n) == 0) {
			op->type = o.type;
			p += n;
			break;
		}
	}
	if (op->type == OBJPATHOP_NONE)
		return false;
	while (*p == ' ')
		p++;
	// A value that opens with a quote must be one quoted string and nothing more: "5" + 1 reads
	// the string, then fails the line end test. parseSet takes the same text as an unquoted
	// expression.
	bool ok = *p == '"' ? objPathReadQuotedValue(&p, op) : objPathReadPlainValue(&p, op);
	*pp = p;
	return ok && atLineEnd(p);
}

bool fastParseCreateDestroy(const char **pp, ObjectPathOperation *op)
{
	const char *p = *pp;
	const char *start = p;
	bool inQuotes = false;
	while (*p && *p != '\n' && (inQuotes || *p != ' ')) {
		if (*p == '"')
			inQuotes = !inQuotes;
		p++;
	}
	const char *end = p;
	*pp = p;
	// An empty path, a quote left open, or more text after the path makes the line fail.
	if (end == start || inQuotes || !atLineEnd(p))
		return false;
	if (end[-1] != ']') {
		estrConcat(&op->path, start, (uint32_t)(end - start));
		return true;
	}
	const char *open = NULL;
	// Four characters is the length of the shortest quoted key, [""]. For a["k"] the scan starts
	// at the k, steps back to the opening quote and finds "[" just before it; the value is then
	// the one character between the quotes.
	if (end - start >= 4 && end[-2] == '"') {
		// ["key"]: the "[" of the last bracket that opens with a quote.
		for (const char *q = end - 3; q > start; q--)
			if (q[-1] == '[' && *q == '"') {
				open = q - 1;
				break;
			}
		if (!open)
			return false;
		estrAppendUnescapedCount(&op->value, open + 2, (int)(end - 2 - (open + 2)));
		op->quoted = true;
	} else {
		for (const char *q = end - 2; q >= start; q--)
			if (*q == '[') {
				open = q;
				break;
			}
		if (!open)
			return false;
		const char *k = open + 1, *kEnd = end - 1;
		while (k < kEnd && isWhite(*k))
			k++;
		while (kEnd > k && isWhite(kEnd[-1]))
			kEnd--;
		estrAppendUnescapedCount(&op->value, k, (int)(kEnd - k));
	}
	// Converted once here for the comparisons of the later sort. It is stored for quoted keys too,
	// but compareAscending goes by text for those.
	op->keyNumber = fast_atoi(op->value);
	estrConcat(&op->path, start, (uint32_t)(open - start));
	return true;
}

} // namespace

// Appends all operations that parse, even when others fail, and returns false if any line was bad.
// A false result therefore doesn't mean *ops is unchanged, and the caller owns whatever was added.
bool objPathParseOperations_Fast(struct ParseTable *table, const char *text, ObjectPathOperation ***ops)
{
	if (!table || !text || !ops)
		return false;
	PERFINFO_AUTO_START("objPathParseOperations_Fast");
	// One list per kind replaces the ranking of objPathCompareOperations. The sets are never
	// sorted, which keeps their written order without a stable sort.
	ObjectPathOperation **sets = NULL, **creates = NULL, **destroys = NULL;
	bool result = true;
	PERFINFO_AUTO_START("Parse");
	const char *p = text;
	while (*p) {
		while (isWhite(*p))
			p++;
		if (!*p)
			break;
		int type = OBJPATHOP_NONE;
		size_t verb = 0;
		// The verb is matched with its space, so a word that merely begins with "set" is not
		// accepted.
		if (fast_strnicmp(p, "set ", 4) == 0) {
			type = OBJPATHOP_SET;
			verb = 4;
		} else if (fast_strnicmp(p, "create ", 7) == 0) {
			type = OBJPATHOP_CREATE;
			verb = 7;
		} else if (fast_strnicmp(p, "destroy ", 8) == 0) {
			type = OBJPATHOP_DESTROY;
			verb = 8;
		}
		bool ok = false;
		ObjectPathOperation *op = NULL;
		if (type != OBJPATHOP_NONE) {
			p += verb;
			while (*p == ' ')
				p++;
			op = objPathOperationCreate();
			op->type = type;
			ok = type == OBJPATHOP_SET ? fastParseSet(&p, op) : fastParseCreateDestroy(&p, op);
		}
		if (!ok) {
			result = false;
			objPathOperationDestroy(op);
		} else {
			eaPush(type == OBJPATHOP_SET ? &sets : type == OBJPATHOP_CREATE ? &creates : &destroys, op);
		}
		// Drops what is left of the line after success and failure alike, so the next round starts
		// at a line boundary.
		while (*p && *p != '\n')
			p++;
	}
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_START("Qsort");
	// qsort promises no order among equal records, so creates of the same path and key may change
	// places.
	if (eaSize(&creates) > 1)
		qsort(creates, (size_t)eaSize(&creates), sizeof(*creates), objPathCompareCreates);
	if (eaSize(&destroys) > 1)
		qsort(destroys, (size_t)eaSize(&destroys), sizeof(*destroys), objPathCompareDestroys);
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_START("eaPushEarray");
	// The order of these three calls is the order of execution: destroys, creates, sets.
	eaPushEarray(ops, &destroys);
	eaPushEarray(ops, &creates);
	eaPushEarray(ops, &sets);
	PERFINFO_AUTO_STOP();
	// Frees the three arrays alone; the records now belong to *ops.
	eaDestroy(&sets);
	eaDestroy(&creates);
	eaDestroy(&destroys);
	PERFINFO_AUTO_STOP();
	return result;
}

// ---- Executing ----------------------------------------------------------------------------

namespace {

ExprFuncTable *sObjPathFuncs;
// Lets the first expression build the function table, which later evaluations then share.
volatile int32_t sObjPathFuncsOnce;

ExprFuncTable *objPathFuncTable(void)
{
	if (onceGuardBegin(&sObjPathFuncsOnce)) {
		sObjPathFuncs = exprFuncTableCreate("ObjPath");
		onceGuardEnd(&sObjPathFuncsOnce);
	}
	return sObjPathFuncs;
}

void record(char **result, const char *message)
{
	// Callers that want no message pass NULL, as objPathApplyOperations does.
	if (result)
		estrAppend2(result, message);
}

// Every name of the enum list as an integer variable of the context.
void addEnumVariables(ExprContext *context, const StaticDefine *list)
{
	// The first entry must be the integer marker; the names begin at the entry after it.
	if (list[0].key != DEFINE_INT) {
		assertmsg(0, "Bad Static define table!");
		return;
	}
	for (const StaticDefine *e = list + 1; e->key != DEFINE_END; e++) {
		// A tail entry points to a further list that continues this one. The loop's own increment
		// then steps over that list's marker; a null pointer ends the walk.
		if (e->key == DEFINE_TAIL) {
			e = (const StaticDefine *)e->value;
			if (!e)
				break;
			continue; // its type marker
		}
		if (e->key == DEFINE_DYNAMIC) {
			assertmsg(0, "DynLists are not supported in persisted enums!");
			break;
		}
		// Keys this small are markers rather than addresses of name strings, so they can't be used
		// as variable names.
		if ((uintptr_t)e->key < 0x10000)
			continue;
		exprContextSetIntVar(context, e->key, (int64_t)e->value, NULL);
	}
}

// Indexed by operation type, so the entries must stay in step with the OBJPATHOP values. The open
// bracket, closed in setFromExpression, keeps the operand together: with an old value of 4, "*= 2
// + 3" becomes pathOldValue * (2 + 3), which is 20, not 11.
const char *kOperatorPrefixes[] = {NULL, NULL, "pathOldValue + (", "pathOldValue - (", "pathOldValue * (",
	"pathOldValue / (", "pathOldValue | (", "pathOldValue & ("};

// Computes the new value of a field from expression text. It reads the current value, offers it to
// the expression as pathOldValue, evaluates, and writes the answer back. If the current value
// can't be read, it returns false without a message.
bool setFromExpression(ParseTable *table, int column, void *structptr, int index, int type, const char *value,
	char **result)
{
	ExprContext *context = exprContextCreate(0);
	Expression *expr = exprCreate();
	exprContextSetFuncTable(context, objPathFuncTable());
	MultiVal old = {};
	MultiVal answer = {};
	char *text = NULL;
	bool ok = false;
	if (FieldToMultiVal(table, column, structptr, index, &old, 1, 0)) {
		// Also available to a plain "=", so "= pathOldValue + 1" and "+= 1" amount to the same.
		exprContextSetVar(context, "pathOldValue", &old, NULL);
		if (type == OBJPATHOP_SET)
			estrCopy2(&text, value);
		else
			estrPrintf(&text, "%s%s)", kOperatorPrefixes[type], value);
		// For a field with an enum list, the names become variables, so the expression can use
		// them in place of numbers.
		const StaticDefine *list = (const StaticDefine *)ParserGetColumnStaticDefines(table, column);
		if (list)
			addEnumVariables(context, list);
		if (!exprGenerateFromString(expr, context, text, NULL) || exprContextHadError(context)) {
			record(result, "Failed to parse expression");
		} else {
			exprEvaluate(expr, context, &answer);
			// The context is checked for errors first, so an answer from a failed evaluation is
			// never written to the field.
			ok = !exprContextHadError(context) && FieldFromMultiVal(table, column, structptr, index, &answer) != 0;
			if (!ok)
				record(result, "Failed to evaluate and set value");
		}
	}
	exprDestroy(expr);
	exprContextDestroy(context);
	MultiValClear(&old);
	MultiValClear(&answer);
	estrDestroy(&text);
	return ok;
}

// Makes the element or optional struct that a create names; value is the key text from the
// brackets. Finding it already there counts as success.
bool createElement(ParseTable *table, int column, void *structptr, const char *value, char **result)
{
	ParseTable *row = &table[column];
	uint32_t code = TOK_GET_TYPE(row->type);
	int storage = TokenStoreGetStorageType(row->type);
	if (code == TOK_POLYMORPH_X) {
		if (result)
			estrConcatf(result, "can't create polymorphic types. Field %s in parent %s", row->name,
				ParserGetTableName(table));
		return false;
	}
	if (row->type & TOK_EARRAY) {
		int keyColumn = -1;
		// An array of struct pointers with a key column takes value as a key, not as a position.
		// The new element gets its key before it is added, since the index places it by that key.
		if (code == TOK_STRUCT_X && storage == TOK_STORAGE_INDIRECT_EARRAY &&
			ParserColumnGetIndexedKeyColumn(table, column, &keyColumn)) {
			ParseTable *sub = (ParseTable *)row->subtable;
			void *element = StructCreate(sub);
			FieldReadText(sub, keyColumn, element, 0, value);
			void ***handle = TokenStoreGetEArrayAddress(table, column, structptr);
			// An array that doesn't exist yet must have indexing switched on before its first
			// element goes in.
			if (!*handle)
				eaIndexedEnable(handle, sub);
			// An element the array doesn't take still belongs to this function and is freed; the
			// create succeeds all the same.
			if (eaIndexedAdd(handle, element) <= 0)
				StructDestroy(sub, element);
			return true;
		}
		// Without a key column, value is a position in the array.
		int index = fast_atoi(value);
		if (code == TOK_STRUCT_X) {
			int count = TokenStoreGetNumElems(table, column, structptr, NULL);
			// The slot already holds a struct, so it is left as it is.
			if (index >= 0 && index < count && TokenStoreGetPointer(table, column, structptr, index, NULL))
				return true;
			int err = PARSERRESULT_SUCCESS;
			// A negative position skips the allocation and ends in the same error as a failed one.
			void *memory = index < 0 ? NULL
									 : TokenStoreAllocCharged(table, column, structptr, index, (size_t)row->param, NULL,
										   NULL, &err, NULL);
			if (!memory || err != PARSERRESULT_SUCCESS) {
				record(result, "Allocing pointer in array failed, sparse arrays not supported");
				return false;
			}
		}
		nonarray_initstruct(table, column, structptr, index);
		return true;
	}
	// A single struct held by pointer is allocated only while the pointer is null, so a repeated
	// create doesn't replace existing data.
	if (code == TOK_STRUCT_X && storage == TOK_STORAGE_INDIRECT_SINGLE) {
		if (!TokenStoreGetPointer(table, column, structptr, 0, NULL)) {
			TokenStoreAllocCharged(table, column, structptr, 0, (size_t)row->param, NULL, NULL, NULL, NULL);
			nonarray_initstruct(table, column, structptr, 0);
		}
	}
	// Fields of other kinds need no allocation, so creating them succeeds without doing anything.
	return true;
}

// Removes what a destroy names. Outside arrays the index from the path is used, with 0 for none;
// in arrays the key text in value is resolved to a position.
bool destroyElement(ParseTable *table, int column, void *structptr, int index, const char *value)
{
	ParseTable *row = &table[column];
	if (!(row->type & TOK_EARRAY)) {
		nonarray_destroystruct(table, row, column, structptr, index < 0 ? 0 : index);
		return true;
	}
	int at = -1;
	char *ignored = NULL;
	bool found = ObjectPathResolveKey(value, table, column, structptr, &at, 0, &ignored, NULL) && at >= 0 &&
		at < TokenStoreGetNumElems(table, column, structptr, NULL);
	estrDestroy(&ignored);
	// A key that isn't found, or a position past the end, counts as already destroyed.
	if (!found)
		return true;
	// The contents go before the slot is closed up: after the removal, position "at" would belong
	// to the next element.
	nonarray_destroystruct(table, row, column, structptr, at);
	void *slot = TokenStoreFieldAddress(row, structptr);
	switch (TokenStoreGetStorageType(row->type)) {
	case TOK_STORAGE_INDIRECT_EARRAY:
		eaRemove((void ***)slot, at);
		break;
	case TOK_STORAGE_DIRECT_EARRAY:
		// The array kind fixes how far the later elements move: blocks of row->param bytes, 8-byte
		// values or 4-byte values.
		if (TokenStoreEarrayIsBlockArray(row->type))
			beaRemoveEx((void **)slot, (uint32_t)row->param, NULL, at);
		else if (TokenStoreElementWidth(row->type) == 8)
			ea64RemoveInternal((cEArray64Handle)slot, at);
		else
			ea32RemoveInternal((cEArray32Handle)slot, at);
		break;
	}
	return true;
}

} // namespace

// Applies one operation to a field that has already been resolved. result may be NULL; otherwise
// it receives the error message, or the field's text for OBJPATHOP_GET.
bool objPathExecuteOperation(struct ParseTable *table, int column, void *structptr, int index, int type,
	const char *value, bool quoted, char **result)
{
	if (!table || !structptr || column < 0) {
		record(result, "Bad object or table");
		return false;
	}
	if (!value)
		value = "";
	// A negative index means the path named no element. Reads and writes then use 0, while
	// destroyElement is given the index unchanged.
	int element = index < 0 ? 0 : index;
	switch (type) {
	case OBJPATHOP_SET:
	case OBJPATHOP_ADD:
	case OBJPATHOP_SUB:
	case OBJPATHOP_MUL:
	case OBJPATHOP_DIV:
	case OBJPATHOP_OR:
	case OBJPATHOP_AND: {
		// Unquoted text is evaluated and quoted text is taken literally: for a string field, 2+3
		// works out a sum, while "2+3" stores those three characters.
		if (!quoted)
			return setFromExpression(table, column, structptr, element, type, value, result);
		bool ok = true;
		if (type != OBJPATHOP_SET) {
			record(result, "Only = is valid with quoted values");
			ok = false;
		}
		if (FieldReadText(table, column, structptr, element, value) <= 0) {
			record(result, "Failure to write value");
			ok = false;
		}
		return ok;
	}
	case OBJPATHOP_GET: {
		char *text = NULL;
		bool ok = FieldWriteText(table, column, structptr, element, &text, 0) != 0;
		if (ok && result)
			estrAppend(result, &text);
		estrDestroy(&text);
		return ok;
	}
	case OBJPATHOP_CREATE:
		return createElement(table, column, structptr, value, result);
	case OBJPATHOP_DESTROY:
		return destroyElement(table, column, structptr, index, value);
	}
	record(result, "Invalid operation type!");
	return false;
}

// Resolves and executes the operations in list order and stops at the first failure. There is no
// rollback: what was applied before the failure stays in the structure.
bool objPathApplyOperations(struct ParseTable *table, void *structptr, ObjectPathOperation **ops,
	struct ObjectPath ***compiledPaths)
{
	PERFINFO_AUTO_START("objPathApplyOperations");
	// The cache is used only if it has one entry per operation. Null entries are filled in as
	// their paths are resolved, so a later call with the same list can skip the path text.
	bool useCompiled = compiledPaths && eaSize(compiledPaths) == eaSize(&ops);
	bool ok = true;
	for (int i = 0; ok && i < eaSize(&ops); i++) {
		ObjectPathOperation *op = ops[i];
		ParseTable *fieldTable = NULL;
		void *fieldStruct = NULL;
		// Starts below -1 so that a column the resolver never set is caught by the check below. A
		// column of -1 passes that check, but objPathExecuteOperation then refuses it.
		int column = -2, index = -1;
		int resolved;
		// Each path is resolved just before its operation runs, because an earlier create or
		// destroy may have changed what it leads to.
		if (useCompiled && (*compiledPaths)[i]) {
			resolved = ObjectPathResolveCompiled((*compiledPaths)[i], structptr, &fieldTable, &column, &fieldStruct,
				&index, NULL, PATHFLAG_LOCAL);
		} else {
			ObjectPath *compiled = NULL;
			resolved = ParserResolvePath(op->path, table, structptr, &fieldTable, &column, &fieldStruct, &index,
				useCompiled ? &compiled : NULL, NULL, NULL, NULL, PATHFLAG_LOCAL | (useCompiled ? PATHFLAG_ADDREF : 0));
			if (useCompiled && resolved)
				(*compiledPaths)[i] = compiled;
		}
		if (!resolved || column < -1) {
			if (!isProductionMode())
				Errorf(1, __FILE__, __LINE__, "Failure to resolve path %s. " OBJPATH_BLAME, op->path);
			ok = false;
			break;
		}
		if (!objPathExecuteOperation(fieldTable, column, fieldStruct, index, op->type, op->value, op->quoted, NULL)) {
			if (!isProductionMode())
				Errorf(1, __FILE__, __LINE__, "Failure to execute path operation: %d %s %s. " OBJPATH_BLAME, op->type,
					op->path, op->value);
			ok = false;
		}
	}
	PERFINFO_AUTO_STOP();
	return ok;
}

static volatile int32_t sSlotOnce;
// Remains invalid if no slot can be allocated; objPathParseAndApplyOperations then uses a
// temporary list for each call.
static uint32_t sSlot = THREADLOCAL_INVALID;

// The thread ends: its list's storage goes.
static void objPathOpsThreadEnd(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	ObjectPathOperation **ops = (ObjectPathOperation **)tlsValue;
	if (!ops)
		return;
	// Clears the slot first, so it doesn't hold a pointer to the freed list. The records
	// themselves were already destroyed at the end of each call.
	threadLocalSet(sSlot, NULL);
	eaDestroy(&ops);
}

// Parses text and applies it to structptr, and returns true only if both steps succeed. The
// array's storage is kept per thread between calls to spare allocating it again.
bool objPathParseAndApplyOperations(struct ParseTable *table, void *structptr, const char *text)
{
	if (onceGuardBegin(&sSlotOnce)) {
		sSlot = threadLocalAlloc();
		if (sSlot != THREADLOCAL_INVALID)
			atExitRegister(objPathOpsThreadEnd, NULL, (int)sSlot);
		onceGuardEnd(&sSlotOnce);
	}
	if (!table || !structptr || !text)
		return false;
	PERFINFO_AUTO_START("objPathParseAndApplyOperations");
	// Each thread keeps its own list in its slot; it is empty between calls.
	ObjectPathOperation **ops =
		sSlot != THREADLOCAL_INVALID ? (ObjectPathOperation **)threadLocalGet(sSlot) : NULL;
	bool parsed =
		gUseNewPathFlow ? objPathParseOperations_Fast(table, text, &ops) : objPathParseOperations(table, text, &ops);
	// Runs after a failed parse too: the operations that did parse take effect, although the
	// function returns false.
	bool applied = objPathApplyOperations(table, structptr, ops, NULL);
	for (int i = 0; i < eaSize(&ops); i++)
		objPathOperationDestroy(ops[i]);
	// Empties the list for the thread's next call; its records were destroyed just above.
	eaClear(&ops);
	if (sSlot == THREADLOCAL_INVALID)
		eaDestroy(&ops);
	else
		threadLocalSet(sSlot, ops); // also arms the thread's exit
	PERFINFO_AUTO_STOP();
	return parsed && applied;
}

// ---- Writing ------------------------------------------------------------------------------

void objPathOperationToString(char **out, const ObjectPathOperation *op)
{
	// Indexed by operation type, like kOperatorPrefixes, and must stay in step with the OBJPATHOP
	// values.
	static const char *kSetForms[] = {NULL, "set %s = ", "set %s += ", "set %s -= ", "set %s *= ", "set %s /= ",
		"set %s |= ", "set %s &= "};
	if (!op)
		return;
	bool hasValue = estrLength(&op->value) > 0;
	if (op->type >= OBJPATHOP_SET && op->type <= OBJPATHOP_AND) {
		estrConcatf(out, kSetForms[op->type], op->path);
		// An empty value is quoted even if the record isn't marked so, because both parsers reject
		// a set with nothing after the operator.
		bool quote = op->quoted || !hasValue;
		if (quote)
			estrConcatChar(out, '"', 1);
		estrAppendEscapedCount(out, op->value, (int)estrLength(&op->value), 1);
		if (quote)
			estrConcatChar(out, '"', 1);
		return;
	}
	if (op->type == OBJPATHOP_CREATE || op->type == OBJPATHOP_DESTROY) {
		estrConcatf(out, op->type == OBJPATHOP_CREATE ? "create %s" : "destroy %s", op->path);
		// The key goes back into brackets as it was read: path .a with the quoted key x y becomes
		// create .a["x y"]. Without a key the path stands alone.
		if (hasValue) {
			estrConcatString(out, op->quoted ? "[\"" : "[", op->quoted ? 2 : 1);
			estrAppendEscapedCount(out, op->value, (int)estrLength(&op->value), 1);
			estrConcatString(out, op->quoted ? "\"]" : "]", op->quoted ? 2 : 1);
		}
		return;
	}
	// Any other type writes just its escaped value, without a verb or path.
	estrAppendEscapedCount(out, op->value, (int)estrLength(&op->value), 1);
}

// ---- Named queries ------------------------------------------------------------------------

static void reloadNamedQueries(const char *relpath, int when)
{
	(void)when;
	loadstart_printf("Reloading Query Strings...");
	// Waits until no other process holds the file, so a change still being saved isn't read
	// halfway.
	fileWaitForExclusiveAccess(relpath);
	errorLogLastRunFileReload(relpath);
	ParserReloadFileToDictionaryWithFlags(relpath, "NamedPathQuery", 0);
	loadend_printf("Done.");
}

// Loads the query files into the "NamedPathQuery" dictionary and, in development mode, registers
// reloadNamedQueries for later changes to them. The return value reflects the load alone.
bool objPathLoadNamedQueries(const char *dirs, const char *filePatterns, int options)
{
	loadstart_printf("Loading Query Strings...");
	bool ok = ParserLoadFilesToDictionary(dirs, filePatterns, NULL, options, "NamedPathQuery") != 0;
	if (isDevelopmentMode() && dirs && filePatterns) {
		// One pattern per directory and file pattern ("dir/*.ext").
		char **dirList = NULL, **patternList = NULL;
		estrTokenizeToEArray(&dirList, ";,", dirs);
		estrTokenizeToEArray(&patternList, ";,", filePatterns);
		char *pattern = NULL;
		for (int d = 0; d < eaSize(&dirList); d++)
			for (int s = 0; s < eaSize(&patternList); s++) {
				estrPrintf(&pattern, "%s/*%s", dirList[d], patternList[s][0] == '*' ? patternList[s] + 1 : patternList[s]);
				FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, pattern, reloadNamedQueries);
			}
		estrDestroy(&pattern);
		for (int i = 0; i < eaSize(&dirList); i++)
			estrDestroy(&dirList[i]);
		for (int i = 0; i < eaSize(&patternList); i++)
			estrDestroy(&patternList[i]);
		eaDestroy(&dirList);
		eaDestroy(&patternList);
	}
	loadend_printf("Done.");
	return ok;
}

// ---- Commands -----------------------------------------------------------------------------

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test)
	ACMD_COMMENT("Returns a string version of whatever the passed in object path resolves to");
const char *ReadObjectPath(const char *path)
{
	// The string is kept and reused, so the returned text holds only until the next call of this
	// command. The commands below work the same way.
	static char *sResult;
	if (!objPathGetEString(path, NULL, NULL, &sResult, NULL))
		estrCopy2(&sResult, "OPATHERROR: Invalid Path\n");
	return sResult;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test)
	ACMD_COMMENT("Sets what path resolves to to the passed in string value");
const char *SetObjectPath(const char *path, ACMD_SENTENCE const char *value)
{
	static char *sResult;
	if (objPathSetString(path, NULL, NULL, value))
		estrPrintf(&sResult, "%s modified", path);
	else
		estrCopy2(&sResult, "OPATHERROR: Invalid Path\n");
	return sResult;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test)
	ACMD_COMMENT("Applies a series of ObjectPath operations to the passed in path");
// Resolves path to a structure first; the paths inside operations are then relative to that
// structure. Operations completed before an error remain applied.
const char *ApplyPathOperations(const char *path, ACMD_SENTENCE const char *operations)
{
	static char *sResult;
	ParseTable *table = NULL;
	void *structptr = NULL;
	if (!objPathGetStruct(path, NULL, NULL, &table, &structptr))
		estrCopy2(&sResult, "OPATHERROR: Invalid Path\n");
	else if (objPathParseAndApplyOperations(table, structptr, operations))
		estrPrintf(&sResult, "Changes applied to %s.", path);
	else
		estrCopy2(&sResult, "OPATHERROR: Error applying changes\n");
	return sResult;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test)
	ACMD_COMMENT("List all structure fields found in the structure that path resolves to");
const char *ListObjectPathFields(const char *path)
{
	static char *sResult;
	const char **names = NULL;
	// Cleared first because the names are appended, and the string still holds the previous
	// answer.
	estrClear(&sResult);
	if (!objPathGetFieldNames(path, NULL, NULL, &names))
		estrCopy2(&sResult, "OPATHERROR: Does not resolve to struct\n");
	for (int i = 0; i < eaSize(&names); i++)
		estrConcatf(&sResult, "%s\n", names[i]);
	// Frees only the array, not the name strings it points to.
	eaDestroy(&names);
	return sResult;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(test)
	ACMD_COMMENT("List all keys found in the EArray that path resolves to");
const char *ListObjectPathKeys(const char *path)
{
	static char *sResult;
	estrClear(&sResult);
	ParseTable *table = NULL;
	void *structptr = NULL;
	int column = -1, index = -1;
	if (!objPathResolveField(path, NULL, NULL, &table, &column, &structptr, &index, PATHFLAG_ALLOW_REFERENCES) ||
		!table || !structptr) {
		estrCopy2(&sResult, "OPATHERROR: Invalid path\n");
		return sResult;
	}
	// The column is negative when the path leads to a structure as a whole rather than to one of
	// its fields.
	ParseTable *row = column >= 0 ? &table[column] : NULL;
	// A negative index means the path names the array itself and not one element; an element's
	// path falls through to the collection error.
	if (row && index < 0 && (row->type & TOK_EARRAY) && TOK_GET_TYPE(row->type) == TOK_STRUCT_X &&
		(row->type & TOK_INDIRECT)) {
		ParseTable *sub = (ParseTable *)row->subtable;
		void **elements = *TokenStoreGetEArrayAddress(table, column, structptr);
		for (int i = 0; i < eaSize(&elements); i++) {
			char *key = NULL;
			// Elements that are null or have no key are listed by position, so there is one line
			// for each slot.
			if (elements[i] && objGetKeyEString(sub, elements[i], &key))
				estrConcatf(&sResult, "%s\n", key);
			else
				estrConcatf(&sResult, "%d\n", i);
			estrDestroy(&key);
		}
	} else if (row && index < 0 && (row->type & TOK_FIXED_ARRAY)) {
		int count = TokenStoreGetFixedArraySize(table, column);
		for (int i = 0; i < count; i++)
			estrConcatf(&sResult, "%d\n", i);
	} else {
		estrCopy2(&sResult, "OPATHERROR: Does not resolve to a collection\n");
	}
	return sResult;
}
