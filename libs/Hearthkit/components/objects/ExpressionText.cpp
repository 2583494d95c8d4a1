// Compiled expression code as text (see ExpressionText.h).
#include "ExpressionText.h"

#include <string.h>

#include "MultiVal.h"
#include "earray.h"
#include "estring.h"
#include "expressioncontext.h"
#include "memtrack.h"
#include "superassert.h"

#define RENDER_MAX_DEPTH 10

static uint32_t opOf(const MultiVal *v) { return MULTI_FLAGLESS_TYPE(v->type); }

static bool isJump(uint32_t op) { return op == MULTIOP_JUMP || op == MULTIOP_JUMPIFZERO; }

bool exprCodeIsJumpTarget(const MultiVal *code, int count, int index)
{
	for (int i = 0; code && i < count; i++)
		if (isJump(opOf(&code[i])) && code[i].intval == index)
			return true;
	return false;
}

// The texts of the renderer: owned EStrings.
typedef struct Texts {
	char **items; // EArray of EStrings
} Texts;

static void pushText(Texts *t, const char *text)
{
	char *s = NULL;
	estrCopy2(&s, text ? text : "");
	eaPush(&t->items, s);
}

static void pushTextf(Texts *t, const char *format, ...)
{
	char *s = NULL;
	va_list args;
	va_start(args, format);
	estrConcatfv(&s, format, args);
	va_end(args);
	if (!s)
		estrCopy2(&s, "");
	eaPush(&t->items, s);
}

// The top text, given to the caller (null when none).
static char *popText(Texts *t) { return eaSize(&t->items) ? (char *)eaPop(&t->items) : NULL; }

static const char *orEmpty(const char *s) { return s ? s : ""; }

static bool isBinary(uint32_t op)
{
	switch (op) {
	case MULTIOP_ADD:
	case MULTIOP_SUBTRACT:
	case MULTIOP_MULTIPLY:
	case MULTIOP_DIVIDE:
	case MULTIOP_EXPONENT:
	case MULTIOP_BIT_AND:
	case MULTIOP_BIT_OR:
	case MULTIOP_BIT_XOR:
	case MULTIOP_EQUALITY:
	case MULTIOP_LESSTHAN:
	case MULTIOP_NOTGREATERTHAN:
	case MULTIOP_GREATERTHAN:
	case MULTIOP_NOTLESSTHAN:
	case MULTIOP_AND:
	case MULTIOP_OR: return true;
	default: return false;
	}
}

static void renderOperand(Texts *t, const MultiVal *v)
{
	uint32_t op = opOf(v);
	if (op == MULTIOP_IDENTIFIER || op == MULTIOP_ROOT_PATH) {
		pushText(t, v->str);
		return;
	}
	if (op == MULTIOP_OBJECT_PATH) {
		// A path continues the text of its base.
		char *base = popText(t);
		pushTextf(t, "%s%s", orEmpty(base), orEmpty(v->str));
		estrDestroy(&base);
		return;
	}
	if (MULTI_KIND(v->type) == MULTI_STRING) {
		pushTextf(t, "\"%s\"", orEmpty(v->str));
		return;
	}
	char *s = NULL;
	MultiValToEString(v, &s);
	pushText(t, s);
	estrDestroy(&s);
}

// Appends the arguments since the nearest "(" to the function name.
static void renderCall(Texts *t, const char *name)
{
	int open = eaSize(&t->items) - 1;
	while (open >= 0 && strcmp(t->items[open], "("))
		open--;
	char *call = NULL;
	estrCopy2(&call, orEmpty(name));
	if (open >= 0) {
		int n = eaSize(&t->items);
		for (int i = open; i < n; i++) {
			const char *part = t->items[i];
			if (i > open + 1 && strcmp(part, ")") && part[0] != '.')
				estrConcatf(&call, ", ");
			estrConcatf(&call, "%s", part);
		}
		while (eaSize(&t->items) > open) {
			char *s = popText(t);
			estrDestroy(&s);
		}
	}
	eaPush(&t->items, call);
}

static int jumpTarget(const MultiVal *code, int index) { return (int)code[index].intval; }

static bool startsWith(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }

static void writeLines(Texts *t, char **text)
{
	int depth = 0;
	for (int i = 0; i < eaSize(&t->items); i++) {
		const char *s = t->items[i];
		int indent = depth;
		const char *end = "";
		if (startsWith(s, "if (")) {
			depth++;
		} else if (startsWith(s, "elif (") || !strcmp(s, "else")) {
			indent = depth - 1;
		} else if (!strcmp(s, "endif")) {
			depth = depth > 0 ? depth - 1 : 0;
			indent = depth;
		} else {
			end = ";";
		}
		if (indent < 0)
			indent = 0;
		if (indent > RENDER_MAX_DEPTH)
			indent = RENDER_MAX_DEPTH;
		for (int k = 0; k < indent; k++)
			estrConcatf(text, "\t");
		estrConcatf(text, "%s%s\n", s, end);
	}
}

void exprRenderCodeArray(const MultiVal *code, int count, char **text, bool withHeader)
{
	if (!text) {
		devassertmsg(0, "estr");
		return;
	}
	if (withHeader)
		estrConcatf(text, "Decompiled Expression (not necessarily same as the original expression):\n");
	Texts t = {};
	int *open = NULL;       // EArray32 of jump indices
	int *elsePoints = NULL; // EArray32 of instruction indices
	bool finalEndif = false;
	for (int i = 0; code && i < count; i++) {
		const MultiVal *v = &code[i];
		uint32_t op = opOf(v);
		// Blocks that end here.
		while (ea32Size(&open) && jumpTarget(code, open[ea32Size(&open) - 1]) == i &&
			(i == 0 || opOf(&code[i - 1]) != MULTIOP_RETURN)) {
			int top = ea32Pop(&open);
			if (opOf(&code[top]) == MULTIOP_JUMP && ea32Size(&open))
				ea32Pop(&open);
			pushText(&t, "endif");
		}
		if (isBinary(op)) {
			char *right = popText(&t), *left = popText(&t);
			pushTextf(&t, "(%s %s %s)", orEmpty(left), MultiValTypeToReadableString(op), orEmpty(right));
			estrDestroy(&left);
			estrDestroy(&right);
		} else if (op == MULTIOP_NEGATE || op == MULTIOP_BIT_NOT || op == MULTIOP_NOT) {
			char *operand = popText(&t);
			if (op == MULTIOP_NEGATE)
				pushTextf(&t, "(-%s)", orEmpty(operand));
			else if (op == MULTIOP_NOT) // a word: "(not x)"
				pushTextf(&t, "(%s %s)", MultiValTypeToReadableString(op), orEmpty(operand));
			else
				pushTextf(&t, "(%s%s)", MultiValTypeToReadableString(op), orEmpty(operand));
			estrDestroy(&operand);
		} else if (op == MULTIOP_PAREN_OPEN) {
			pushText(&t, "(");
		} else if (op == MULTIOP_PAREN_CLOSE) {
			pushText(&t, ")");
		} else if (op == MULTIOP_FUNCTIONCALL) {
			renderCall(&t, v->str);
		} else if (op == MULTIOP_STATICVAR) {
			pushText(&t, exprStaticVarName((int)v->intval));
		} else if (op == MULTIOP_RETURN) {
			pushText(&t, "return");
		} else if (op == MULTIOP_RETURNIFZERO) {
			char *condition = popText(&t);
			pushTextf(&t, "if (%s)", orEmpty(condition));
			estrDestroy(&condition);
			finalEndif = true;
		} else if (op == MULTIOP_JUMPIFZERO) {
			int n = ea32Size(&open), other = -1;
			if (n && opOf(&code[open[n - 1]]) == MULTIOP_JUMPIFZERO)
				other = open[n - 1];
			else if (n >= 2)
				other = open[n - 2];
			bool isElif = other >= 0 && jumpTarget(code, other) <= jumpTarget(code, i);
			if (isElif && eaSize(&t.items) >= 2 && !strcmp(t.items[eaSize(&t.items) - 2], "else")) {
				// The branch before ended in a return: what looked like its
				// else is this elif (the condition is on top).
				char *condition = popText(&t), *otherElse = popText(&t);
				estrDestroy(&otherElse);
				eaPush(&t.items, condition);
			}
			if (!isElif)
				ea32Push(&open, i);
			int target = jumpTarget(code, i);
			if (i >= 1 && target >= 1 && target - 1 < count && opOf(&code[target - 1]) == MULTIOP_RETURN)
				ea32Push(&elsePoints, target - 1);
			char *condition = popText(&t);
			pushTextf(&t, isElif ? "elif (%s)" : "if (%s)", orEmpty(condition));
			estrDestroy(&condition);
		} else if (op == MULTIOP_JUMP) {
			int n = ea32Size(&open);
			if (n && opOf(&code[open[n - 1]]) == MULTIOP_JUMPIFZERO) {
				int target = jumpTarget(code, i), last = i;
				for (int k = i + 1; k < target && k < count; k++)
					if (opOf(&code[k]) == MULTIOP_JUMP && jumpTarget(code, k) == target)
						last = k;
				ea32Push(&open, i);
				ea32Push(&elsePoints, last);
			}
		} else if (op == MULTIOP_STATEMENT_BREAK || op == 0) {
		} else {
			renderOperand(&t, v);
		}
		for (int k = ea32Size(&elsePoints) - 1; k >= 0; k--)
			if (elsePoints[k] == i) {
				pushText(&t, "else");
				ea32Remove(&elsePoints, k);
				break;
			}
	}
	if (finalEndif)
		pushText(&t, "endif");
	// Blocks whose branches all returned are still open.
	for (int k = 0; k < ea32Size(&open); k++)
		if (opOf(&code[open[k]]) == MULTIOP_JUMPIFZERO)
			pushText(&t, "endif");
	writeLines(&t, text);
	for (int i = 0; i < eaSize(&t.items); i++)
		estrDestroy(&t.items[i]);
	eaDestroy(&t.items);
	ea32Destroy(&open);
	ea32Destroy(&elsePoints);
}

void exprPrintCodeArray(const MultiVal *code, int count, char **text)
{
	exprRenderCodeArray(code, count, text, true);
	if (!text)
		return;
	estrConcatf(text, "Postfix EArray: ");
	if (!code || !count) {
		estrConcatf(text, "(empty)");
		return;
	}
	for (int i = 0; i < count; i++) {
		if (exprCodeIsJumpTarget(code, count, i))
			estrConcatf(text, "[%d:]", i);
		estrConcatf(text, "%s ", MultiValPrint(&code[i]));
	}
}
