// Expressions (see Expression.h).
#include "Expression.h"

#include <stdlib.h>
#include <string.h>

#include "ExpressionText.h"
#include "MultiVal.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "fileutil.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structmemory.h"

// Holds an expression in two forms: its source lines, and an array of instructions that
// exprSetCode installs from outside. Replacing the text through exprSetText or exprSetSingleLine
// drops the instructions, since they belonged to the old text. The queries read one form or the
// other, and a few, such as exprGetTextInto and exprGetConstantFloat, choose between them. The
// parse tables at the end read and write the lines, file name and cost but not the instructions,
// so exprFixup keeps that array consistent when a struct is copied or freed.
// exprRegisterFieldTables attaches these tables and the fixup at start-up.
uint8_t PrintAllExprGenerates = 0;
AUTO_CMD_INT(PrintAllExprGenerates, PrintAllExprGenerates) ACMD_FLAGS(0x17);

// Owns its lines and its code array, but not filename, which is pooled and may be shared between
// expressions. code is null while codeCount is 0. generated is separate from the count:
// exprSetCode with no instructions and generated true leaves an expression that is both generated
// and without code.
struct Expression {
	MultiVal *code; // count instructions
	int codeCount;
	ExprLine **lines;     // EArray
	const char *filename; // pooled
	float cost;
	bool generated;
};

// Expressions, lines and their texts live in struct memory, so that the
// struct reader's and these calls' objects are one kind (either frees both).
Expression *exprCreate(void)
{
	// The other calls count on zeroed fields: exprCreateFromString goes straight on to
	// destroyCode, which reads code and codeCount.
	return (Expression *)StructAllocBytes(sizeof(Expression));
}

Expression *exprCreateFromString(const char *text, const char *fileName)
{
	Expression *expr = exprCreate();
	exprSetText(expr, text, fileName);
	return expr;
}

static char *copyText(const char *text)
{
	// Null stays null, so a line without text remains distinct from one with empty text.
	if (!text)
		return NULL;
	return StructAllocString(text);
}

static void lineDestroy(void *p)
{
	ExprLine *line = (ExprLine *)p;
	if (!line)
		return;
	StructFreeString(line->DescStr);
	StructFreeString(line->OrigStr);
	StructFreeMemory(NULL, line);
}

static void addLine(Expression *expr, const char *desc, const char *text)
{
	ExprLine *line = (ExprLine *)StructAllocBytes(sizeof(ExprLine));
	line->DescStr = copyText(desc);
	line->OrigStr = copyText(text);
	eaPush(&expr->lines, line);
}

static void destroyCode(Expression *expr)
{
	// Each value is cleared before the array goes, as it may hold storage of its own. The fields
	// are reset afterwards, so a second call finds nothing to free.
	for (int i = 0; i < expr->codeCount; i++)
		MultiValClear(&expr->code[i]);
	memTrackFree(expr->code, MEMTRACK_BLOCK_ORDINARY);
	expr->code = NULL;
	expr->codeCount = 0;
	expr->generated = false;
}

void exprDestroy(Expression *expr)
{
	if (!expr)
		return;
	destroyCode(expr);
	eaDestroyEx(&expr->lines, lineDestroy);
	StructFreeMemory(NULL, expr);
}

void exprSetSingleLine(Expression *expr, const char *text)
{
	if (!expr)
		return;
	// The old lines are freed before text is copied, so text must not be a pointer that
	// exprGetLineText returned for this same expression.
	destroyCode(expr);
	eaClearEx(&expr->lines, lineDestroy);
	// Null leaves no lines and the expression counts as empty; "" adds one line, so exprIsEmpty is
	// false for it.
	if (text)
		addLine(expr, NULL, text);
}

void exprSetText(Expression *expr, const char *text, const char *fileName)
{
	if (!expr)
		return;
	exprSetSingleLine(expr, text);
	expr->filename = fileName ? allocAddString_dbg(fileName, 0, 0, 0, __FILE__, __LINE__) : NULL;
}

// Appends to the lines already there. A semicolon inside double quotes does not split: a; b("x;y")
// gives the two lines a and b("x;y").
void exprSplitLines(Expression *expr, const char *text)
{
	if (!expr || !text)
		return;
	char *line = NULL;
	bool quoted = false;
	const char *p = text;
	for (;; p++) {
		char c = *p;
		if (!c || c == '\n' || (c == ';' && !quoted)) {
			// An empty statement before a separator keeps its place as a line with null text, but
			// nothing is added for an empty rest at the end: "a;;b" gives "a", null, "b", and "a;"
			// gives only "a".
			if (c || (line && line[0]))
				addLine(expr, "", line && line[0] ? line : NULL);
			estrClear(&line);
			if (!c)
				break;
			continue;
		}
		if (c == '"')
			quoted = !quoted;
		// Drops only the spaces in front of a statement; those inside or after it are kept.
		if (c == ' ' && (!line || !line[0]))
			continue;
		estrConcat(&line, &c, 1);
	}
	estrDestroy(&line);
}

int exprGetLineCount(const Expression *expr) { return expr ? eaSize(&expr->lines) : 0; }

const char *exprGetLineText(const Expression *expr, int index)
{
	if (!expr || index < 0 || index >= eaSize(&expr->lines))
		return NULL;
	// The pointer belongs to the line and lasts until the lines are replaced or freed. Null can
	// also mean a line that has no text.
	return expr->lines[index]->OrigStr;
}

static char *sText; // EString of exprGetText

void exprGetTextInto(const Expression *expr, char **text)
{
	if (!text)
		return;
	estrCopy2(text, "");
	if (!expr)
		return;
	int n = eaSize(&expr->lines);
	// An expression without source lines is shown by its instructions instead.
	if (!n) {
		exprPrintCode(expr, text);
		return;
	}
	for (int i = 0; i < n; i++) {
		const char *line = expr->lines[i]->OrigStr;
		// Lines "a" and "b" give "a; b", with the separator that exprSplitLines splits at.
		estrConcatf(text, i + 1 < n ? "%s; " : "%s", line ? line : "(null)");
	}
}

const char *exprGetText(const Expression *expr)
{
	if (!expr)
		return NULL;
	// One buffer serves every call, so the next call overwrites the text returned here. Copy it,
	// or use exprGetTextInto, when two texts are needed at once.
	exprGetTextInto(expr, &sText);
	return sText;
}

void exprRenderCode(const Expression *expr, char **text, bool withHeader)
{
	int count = 0;
	MultiVal *code = expr ? exprGetCode(expr, &count) : NULL;
	exprRenderCodeArray(code, count, text, withHeader);
}

void exprPrintCode(const Expression *expr, char **text)
{
	int count = 0;
	MultiVal *code = expr ? exprGetCode(expr, &count) : NULL;
	exprPrintCodeArray(code, count, text);
}

const char *exprGetFullText(const Expression *expr)
{
	const char *text = exprGetText(expr);
	return text ? text : "";
}

const char *exprGetFilename(const Expression *expr) { return expr ? expr->filename : NULL; }

float exprGetCost(const Expression *expr) { return expr ? expr->cost : 0.0f; }

void exprSetCost(Expression *expr, float cost)
{
	if (expr)
		expr->cost = cost;
}

// Looks at the lines alone, so an expression that holds only instructions is empty here.
bool exprIsEmpty(const Expression *expr) { return !expr || !eaSize(&expr->lines); }

// False for a null expression, unlike exprIsEmpty, which is true for it.
bool exprHasNoCode(const Expression *expr) { return expr && !expr->codeCount; }

bool exprIsGenerated(const Expression *expr) { return expr && expr->generated; }

MultiVal *exprGetCode(const Expression *expr, int *count)
{
	if (count)
		*count = expr ? expr->codeCount : 0;
	// Hands out the expression's own array, not a copy; it is valid until the code is replaced or
	// cleared.
	return expr ? expr->code : NULL;
}

void exprSetCode(Expression *expr, MultiVal *const *ops, int count, bool generated)
{
	if (!expr)
		return;
	// Frees the old array before ops is read, so ops must not point into this expression's own
	// code.
	destroyCode(expr);
	if (count > 0) {
		expr->code = (MultiVal *)memTrackCalloc((size_t)count, sizeof(MultiVal), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		for (int i = 0; i < count; i++)
			MultiValCopy(&expr->code[i], ops[i]);
		expr->codeCount = count;
	}
	// Has to follow destroyCode, which resets the flag.
	expr->generated = generated;
}

void exprClearCode(Expression *expr)
{
	if (!expr)
		return;
	// The lines and the cost stay; only the instructions and the file name are dropped.
	destroyCode(expr);
	expr->filename = NULL;
}

bool exprUsesNot(const Expression *expr)
{
	for (int i = 0; expr && i < expr->codeCount; i++)
		if (expr->code[i].type == MULTIOP_NOT)
			return true;
	return false;
}

// ---- Inspection ----------------------------------------------------------------------

bool exprMatchesWildcard(const Expression *expr, const char *pattern)
{
	if (!pattern || !pattern[0] || exprIsEmpty(expr))
		return false;
	char wrapped[1024];
	size_t n = strlen(pattern);
	// Leaves room for two stars and the terminator, so a pattern is cut after 1021 characters.
	// "foo" becomes "*foo*" and so matches anywhere within a line, but not across two lines.
	if (n > sizeof(wrapped) - 3)
		n = sizeof(wrapped) - 3;
	wrapped[0] = '*';
	memcpy(wrapped + 1, pattern, n);
	wrapped[n + 1] = '*';
	wrapped[n + 2] = '\0';
	for (int i = 0; i < eaSize(&expr->lines); i++)
		if (expr->lines[i]->OrigStr && pathMatchWildcard(wrapped, expr->lines[i]->OrigStr))
			return true;
	return false;
}

bool exprGetConstantFloat(const Expression *expr, float *out)
{
	if (!expr || eaSize(&expr->lines) != 1)
		return false;
	// Instructions take precedence over the text: a single one is constant if it converts to a
	// number, and more than one is not constant, whatever the text says.
	if (expr->codeCount == 1) {
		uint8_t ok = 0;
		double v = MultiValGetFloat(&expr->code[0], &ok);
		if (ok && out)
			*out = (float)v;
		return ok != 0;
	}
	if (expr->codeCount)
		return false;
	const char *text = expr->lines[0]->OrigStr;
	if (!text || !text[0])
		return false;
	char *end = NULL;
	double v = strtod(text, &end);
	// The number must be the whole text: "2.5" is accepted, "2.5x" and "1+2" are not. out stays
	// untouched on failure.
	if (end == text || *end)
		return false;
	if (out)
		*out = (float)v;
	return true;
}

bool exprIsZero(const Expression *expr)
{
	float v = 1.0f;
	// A null or empty expression counts as zero. Nothing is evaluated: "0.0" is zero, but the text
	// "1-1" without code is not.
	return exprIsEmpty(expr) || (exprGetConstantFloat(expr, &v) && v == 0.0f);
}

// Orders by the number of lines first, then by the first line that differs, so the single line "z"
// comes before the two lines "a", "b". Null sorts before any expression, and null text equals
// empty text. Code, cost and file name play no part.
int exprCompare(const Expression *a, const Expression *b)
{
	if (!a || !b)
		return a ? 1 : b ? -1 : 0;
	int na = eaSize(&a->lines), nb = eaSize(&b->lines);
	if (na != nb)
		return na < nb ? -1 : 1;
	for (int i = 0; i < na; i++) {
		int c = utils_stricmp(a->lines[i]->OrigStr ? a->lines[i]->OrigStr : "",
			b->lines[i]->OrigStr ? b->lines[i]->OrigStr : "");
		if (c)
			return c;
	}
	return 0;
}

void exprFindFunctionCalls(const Expression *expr, const char *name, int **indicesOut)
{
	for (int i = 0; expr && indicesOut && i < expr->codeCount; i++) {
		const MultiVal *op = &expr->code[i];
		if (MULTI_FLAGLESS_TYPE(op->type) != MULTIOP_FUNCTIONCALL)
			continue;
		// A null or empty name matches every call. Indices are appended in ascending order, and
		// what the array already holds is kept.
		if (!name || !name[0] || !utils_stricmp(op->str ? op->str : "", name))
			ea32Push(indicesOut, i);
	}
}

const MultiVal *exprGetCallArgument(const Expression *expr, int callIndex, int argument)
{
	if (!expr || callIndex <= 0 || callIndex >= expr->codeCount)
		return NULL;
	// Walks back from the call to the nearest opening parenthesis, which counts only if a closing
	// one was passed on the way. With "(", x, y, ")", call at indices 0 to 4, argument 1 is index
	// 0 + 1 + 1 = 2, which is y. The sum holds while each argument before the wanted one is a
	// single instruction.
	bool closed = false;
	for (int i = callIndex - 1; i >= 0; i--) {
		MultiValType type = MULTI_FLAGLESS_TYPE(expr->code[i].type);
		if (type == MULTIOP_PAREN_CLOSE)
			closed = true;
		else if (type == MULTIOP_PAREN_OPEN) {
			int at = i + 1 + argument;
			return closed && argument >= 0 && at < expr->codeCount ? &expr->code[at] : NULL;
		}
	}
	return NULL;
}

void exprCopy(Expression *dst, const Expression *src)
{
	// Copying onto itself must stop here, as the destination's code and lines are freed before the
	// source is read.
	if (!dst || !src || dst == src)
		return;
	destroyCode(dst);
	eaClearEx(&dst->lines, lineDestroy);
	for (int i = 0; i < eaSize(&src->lines); i++)
		addLine(dst, src->lines[i]->DescStr, src->lines[i]->OrigStr);
	// Sharing the pointer is enough, since the name is pooled and exprDestroy does not free it.
	dst->filename = src->filename;
	dst->cost = src->cost;
	if (src->codeCount) {
		dst->code = (MultiVal *)memTrackCalloc((size_t)src->codeCount, sizeof(MultiVal), MEMTRACK_BLOCK_ORDINARY,
			__FILE__, __LINE__);
		for (int i = 0; i < src->codeCount; i++)
			MultiValCopy(&dst->code[i], &src->code[i]);
		dst->codeCount = src->codeCount;
	}
	dst->generated = src->generated;
}

Expression *exprClone(const Expression *expr)
{
	if (!expr)
		return NULL;
	Expression *copy = exprCreate();
	exprCopy(copy, expr);
	return copy;
}

// ---- Field tables ----------------------------------------------------------------------

// The code is no column: generated again after a read, freed with the
// expression, never shared by a copy (the copy is generated on its own).
static int exprFixup(void *structptr, int eventType, void *extra)
{
	(void)extra;
	enum { DEINIT = 6, AFTER_COPY_DEST = 13, BEFORE_COPY_DEST = 19, WANTED = -2 };
	// A call without a struct is a question about the event: 12 and 18, one below the two copy
	// events handled here, are answered with WANTED and other numbers with 1.
	if (!structptr)
		return eventType == AFTER_COPY_DEST - 1 || eventType == BEFORE_COPY_DEST - 1 ? WANTED : 1;
	Expression *expr = (Expression *)structptr;
	switch (eventType) {
	case DEINIT:
	// Before a copy, the destination's own array is freed while its pointer is still intact.
	case BEFORE_COPY_DEST: destroyCode(expr); break;
	// After a copy, the pointer may be the source's, so it is dropped without being freed; freeing
	// it would take the array away from the source.
	case AFTER_COPY_DEST:
		expr->code = NULL;
		expr->codeCount = 0;
		expr->generated = false;
		break;
	}
	return 1;
}

// clang-format off
ParseTable parse_ExprLine[] = {
	{"ExprLine", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ExprLine), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"DescStr", TOK_STRING_X | TOK_INDIRECT, offsetof(ExprLine, DescStr), 0, NULL, 0, NULL},
	{"DescStr:", TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(ExprLine, DescStr), 0, NULL, 0, NULL},
	{"Description:", TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(ExprLine, DescStr), 0, NULL, 0, NULL},
	{"OrigStr", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(ExprLine, OrigStr), 0, NULL, 0, NULL},
	{"OrigStr:", TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(ExprLine, OrigStr), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

// "Statement" and "lines" fill the same array. code, codeCount and generated have no entry, which
// is why exprFixup has to look after them.
ParseTable parse_Expression[] = {
	{"Expression", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Expression), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"Statement", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(Expression, lines), (intptr_t)sizeof(ExprLine), parse_ExprLine, 0, NULL},
	{"lines", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(Expression, lines), (intptr_t)sizeof(ExprLine), parse_ExprLine, 0, NULL},
	{"filename", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Expression, filename), 0, NULL, 0, NULL},
	{"cost", TOK_F32_X, offsetof(Expression, cost), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

// One statement given as the parameter of its parent's field, up to the end
// of the line.
ParseTable parse_ExprLine_StructParam[] = {
	{"ExprLine_StructParam", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(ExprLine), 0, NULL, 0, NULL},
	{"origStr", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(ExprLine, OrigStr), 0, NULL, 0, NULL},
	{"\n", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

// This form ends with the line instead of a brace and has no cost entry, so a cost cannot be given
// in it.
ParseTable parse_Expression_StructParam[] = {
	{"Expression_StructParam", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Expression), 0, NULL, 0, NULL},
	{"lines", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(Expression, lines), (intptr_t)sizeof(ExprLine), parse_ExprLine_StructParam, 0, NULL},
	{"filename", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(Expression, filename), 0, NULL, 0, NULL},
	{"\n", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
// clang-format on

void exprRegisterFieldTables(void)
{
	static bool sDone;
	if (sDone)
		return;
	sDone = true;
	ParserSetTableInfoEx(parse_ExprLine, sizeof(ExprLine), "ExprLine", NULL, "Expression.h", 0);
	// Both Expression tables describe the same struct with its code array, so both need exprFixup.
	// The line tables go without, as their two strings are ordinary fields.
	ParserSetTableInfoEx(parse_Expression, sizeof(Expression), "Expression", exprFixup, "Expression.h", 0);
	ParserSetTableInfoEx(parse_ExprLine_StructParam, sizeof(ExprLine), "ExprLine_StructParam", NULL, "Expression.h", 0);
	ParserSetTableInfoEx(parse_Expression_StructParam, sizeof(Expression), "Expression_StructParam", exprFixup,
		"Expression.h", 0);
}
AUTO_RUN(exprRegisterFieldTables, 270);
