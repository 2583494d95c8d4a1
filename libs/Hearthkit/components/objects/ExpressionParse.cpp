// The expression parser (see ExpressionParse.h).
#include "ExpressionParse.h"

#include <string.h>

#include "Expression.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "expressioncontext.h"
#include "objectpath.h"
#include "stringcache.h"

// The parse in progress; parsing runs on one thread at a time.
static struct {
	// Borrowed from the caller. Slots before pos keep stale pointers to tokens already emitted or
	// destroyed until exprParse cuts them off, so look only from pos onward.
	MultiVal ***tokens;
	int pos; // next token
	MultiVal ***ops;
	Expression *expr;
	// Set by each reported problem without stopping the parse; exprParse answers its opposite.
	bool error;
} s;

// The pooled copy of a text, the first spelling seen kept.
static const char *pooled(const char *text) { return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__); }

static MultiVal *peekToken(int ahead)
{
	int i = s.pos + ahead;
	return i < eaSize(s.tokens) ? (*s.tokens)[i] : NULL;
}

// Answers 0 past the last token, so the grammar tests !peek() for the end of the expression.
static MultiValType peek(int ahead = 0)
{
	MultiVal *token = peekToken(ahead);
	return token ? MULTI_FLAGLESS_TYPE(token->type) : 0;
}

// Call only after a peek has shown a token. The caller then owns it and must emit or destroy it.
static MultiVal *take(void) { return (*s.tokens)[s.pos++]; }

static void emit(MultiVal *op) { eaPush(s.ops, op); }

// The index the next emitted operation will get, which is what jump targets are made of.
static int opCount(void) { return eaSize(s.ops); }

static MultiVal *newOp(MultiValType type)
{
	MultiVal *op = MultiValCreate();
	op->type = type;
	return op;
}

static const char *blameFile(void) { return s.expr ? exprGetFilename(s.expr) : NULL; }

static void reportError(const char *message)
{
	ErrorFilenamef(__FILE__, __LINE__, blameFile(), "%s", message);
	s.error = true;
}

// On a mismatch the token is not taken, so the parse does not advance; the placeholder lets
// callers emit or destroy the answer without a null test.
static MultiVal *expect(MultiValType type)
{
	MultiVal *next = peekToken(0);
	if (next && MULTI_FLAGLESS_TYPE(next->type) == type)
		return take();
	ErrorFilenamef(__FILE__, __LINE__, blameFile(),
		"Expression generated an error: Token %s does not match type %s\n Expression Body: \n%s",
		next ? MultiValPrint(next) : "NONE", MultiValTypeToReadableString(type), exprGetFullText(s.expr));
	s.error = true;
	MultiVal *placeholder = newOp(EXPR_OP_PARSE_ERROR);
	placeholder->str = "Parse Error";
	return placeholder;
}

// Takes a token that carries no operation.
static void discard(MultiValType type) { MultiValDestroy(expect(type)); }

static void statementList(void);
static void expression(void);

// An identifier text as IDS, or IDS and OBJ split at its first "." (a "."
// inside the first brackets does not split).
static void objectPath(const char *text)
{
	const char *dot = strchr(text, '.');
	const char *open = strchr(text, '['), *close = strchr(text, ']');
	// In "x[a.b].c" the first dot lies between the brackets, so the search restarts at "]" and
	// gives the root "x[a.b]" and the path ".c".
	if (dot && open && close && open < dot && dot < close)
		dot = strchr(close, '.');
	MultiVal *root = newOp(MULTIOP_IDENTIFIER);
	if (!dot) {
		root->str = pooled(text);
		emit(root);
		return;
	}
	char *head = NULL;
	estrConcat(&head, text, (uint32_t)(dot - text));
	// A text that starts with "." has an empty root name.
	root->str = pooled(head ? head : "");
	estrDestroy(&head);
	emit(root);
	MultiVal *path = newOp(MULTIOP_OBJECT_PATH);
	path->str = pooled(dot);
	emit(path);
}

static void arguments(void)
{
	if (peek() != MULTIOP_PAREN_CLOSE) {
		expression();
		while (peek() == MULTIOP_COMMA) {
			MultiValDestroy(take());
			expression();
		}
	}
	emit(expect(MULTIOP_PAREN_CLOSE));
}

// A receiver becomes the first argument: "foo.bar(1)" is emitted as "(" foo 1 ")" bar.
static void functionCall(void)
{
	MultiVal *call = take();
	MultiVal *open = take();
	int start = opCount();
	emit(open);
	const char *text = call->str ? call->str : "";
	// The last dot splits receiver from name, so "a.b.F" calls F on "a.b". The search starts at
	// the second character, so a leading dot alone makes no receiver.
	const char *dot = text[0] ? strrchr(text + 1, '.') : NULL;
	if (dot) {
		char *receiver = NULL;
		estrConcat(&receiver, text, (uint32_t)(dot - text));
		call->str = pooled(dot + 1);
		objectPath(receiver);
		estrDestroy(&receiver);
	}
	arguments();
	call->type = MULTIOP_FUNCTIONCALL;
	emit(call);
	// Each chained call takes the answer so far as its first argument. "f(1).g(2)" becomes "(" "("
	// 1 ")" f 2 ")" g, which is why the new "(" is inserted at start, ahead of what was already
	// emitted.
	while (peek() == MULTIOP_IDENTIFIER && peekToken(0)->str && peekToken(0)->str[0] == '.') {
		MultiVal *chained = take();
		if (peek() != MULTIOP_PAREN_OPEN) {
			chained->type = MULTIOP_OBJECT_PATH;
			emit(chained);
			return;
		}
		MultiVal *chainOpen = take();
		if (strchr(chained->str + 1, '.')) {
			ErrorFilenamef(__FILE__, __LINE__, blameFile(), "%s: Object paths are not allowed after function calls",
				chained->str);
			s.error = true;
		}
		eaInsert(s.ops, chainOpen, start, false);
		arguments();
		// Drops the leading dot, as functions are looked up by bare name.
		chained->str = pooled(chained->str + 1);
		chained->type = MULTIOP_FUNCTIONCALL;
		emit(chained);
	}
}

static void primary(void)
{
	switch (peek()) {
	case MULTI_INT:
	case MULTI_FLOAT:
	case MULTI_STRING:
	case MULTIOP_LOC_STRING:
		emit(take());
		break;
	case MULTIOP_IDENTIFIER:
		if (peek(1) == MULTIOP_PAREN_OPEN) {
			functionCall();
		} else {
			MultiVal *ident = take();
			objectPath(ident->str ? ident->str : "");
			MultiValDestroy(ident);
		}
		break;
	// The operand is a primary, so a sign binds tighter than any binary operator: NEGATE 2
	// EXPONENT 2 squares -2.
	case MULTIOP_NEGATE:
	case MULTIOP_BIT_NOT: {
		MultiVal *op = take();
		primary();
		emit(op);
		break;
	}
	case MULTIOP_PAREN_OPEN:
		// Grouping parentheses leave nothing in ops; only those of calls are emitted, as markers
		// for the argument list.
		MultiValDestroy(take());
		expression();
		discard(MULTIOP_PAREN_CLOSE);
		break;
	case MULTIOP_BRACE_OPEN:
		emit(take());
		statementList();
		emit(expect(MULTIOP_BRACE_CLOSE));
		break;
	// Takes and emits nothing, which is how empty statements, empty blocks and stray tokens end an
	// expression without an error here.
	default:
		break;
	}
}

// One left-associative binary level: operands of next, separated by the
// operators of the list (0-terminated).
static void binaryLevel(void (*operand)(void), const MultiValType *operators)
{
	// Emitting each operator right after its right operand groups to the left: a - b - c gives a b
	// - c -.
	operand();
	for (;;) {
		MultiValType next = peek();
		bool match = false;
		for (const MultiValType *op = operators; *op && !match; op++)
			match = next == *op;
		if (!match)
			return;
		MultiVal *op = take();
		operand();
		emit(op);
	}
}

// Groups to the left like the other levels, so 2 ^ 3 ^ 2 is 8 ^ 2 = 64.
static void power(void)
{
	static const MultiValType ops[] = {MULTIOP_EXPONENT, 0};
	binaryLevel(primary, ops);
}

static void multiplicative(void)
{
	static const MultiValType ops[] = {MULTIOP_MULTIPLY, MULTIOP_DIVIDE, 0};
	binaryLevel(power, ops);
}

static void additive(void)
{
	static const MultiValType ops[] = {MULTIOP_ADD, MULTIOP_SUBTRACT, 0};
	binaryLevel(multiplicative, ops);
}

// OR and AND share one level above the comparisons, so a & b == c means (a & b) == c, unlike in C.
static void bitwise(void)
{
	static const MultiValType ops[] = {MULTIOP_BIT_OR, MULTIOP_BIT_AND, 0};
	binaryLevel(additive, ops);
}

static void comparison(void)
{
	static const MultiValType ops[] = {MULTIOP_EQUALITY, MULTIOP_LESSTHAN, MULTIOP_NOTGREATERTHAN,
		MULTIOP_GREATERTHAN, MULTIOP_NOTLESSTHAN, 0};
	binaryLevel(bitwise, ops);
}

// NOT covers a whole comparison: NOT a == b negates the result of a == b.
static void notLevel(void)
{
	if (peek() == MULTIOP_NOT) {
		MultiVal *op = take();
		comparison();
		emit(op);
	} else {
		comparison();
	}
}

static void andLevel(void)
{
	static const MultiValType ops[] = {MULTIOP_AND, 0};
	binaryLevel(notLevel, ops);
}

static void expression(void)
{
	static const MultiValType ops[] = {MULTIOP_OR, 0};
	binaryLevel(andLevel, ops);
}

// Traced for "if (a) x else y endif z": a, JZ, x, J, y, z at indexes 0 to 5. JZ gets target 4 (y)
// and J gets 5 (z).
static void ifStatement(MultiValType keyword)
{
	MultiValDestroy(take());
	MultiVal *jumpIfZero = newOp(MULTIOP_JUMPIFZERO);
	if (peek() != MULTIOP_PAREN_OPEN)
		reportError("if must be followed by an open parenthesis");
	discard(MULTIOP_PAREN_OPEN);
	expression();
	if (peek() != MULTIOP_PAREN_CLOSE)
		reportError("if must be followed by an expression in parentheses");
	discard(MULTIOP_PAREN_CLOSE);
	emit(jumpIfZero);
	statementList();
	// With nothing after the body the closing ENDIF may be left out, and a false condition ends
	// the expression.
	if (!peek()) {
		jumpIfZero->type = MULTIOP_RETURNIFZERO;
		return;
	}
	if (keyword == MULTIOP_IF && peek() == MULTIOP_ENDIF) {
		MultiValDestroy(take());
		if (!peek())
			jumpIfZero->type = MULTIOP_RETURNIFZERO;
		else
			jumpIfZero->intval = opCount();
		return;
	}
	MultiVal *jump = newOp(MULTIOP_JUMP);
	// Emitted before the false target is read, so that target lies behind this jump.
	emit(jump);
	jumpIfZero->intval = opCount();
	if (peek() == MULTIOP_ELIF) {
		// The nested call leaves ENDIF untaken, since only the IF keyword takes it; one ENDIF thus
		// closes the whole chain.
		ifStatement(MULTIOP_ELIF);
	} else if (peek() == MULTIOP_ELSE) {
		MultiValDestroy(take());
		statementList();
	}
	if (keyword == MULTIOP_IF && peek() == MULTIOP_ENDIF)
		MultiValDestroy(take());
	if (!peek()) {
		jump->type = MULTIOP_RETURN;
		jump->intval = 0;
	} else {
		jump->intval = opCount();
	}
}

// True when the statement was an if-statement.
static bool statement(void)
{
	if (peek() == MULTIOP_IF) {
		ifStatement(MULTIOP_IF);
		return true;
	}
	expression();
	return false;
}

// An if-statement may be followed directly by another statement; other statements need a separator
// to continue the list.
static void statementList(void)
{
	for (;;) {
		bool wasIf = statement();
		if (peek() == MULTIOP_STATEMENT_BREAK) {
			emit(take());
			continue;
		}
		if (!wasIf)
			return;
	}
}

bool exprParse(MultiVal ***ops, MultiVal ***tokens, Expression *expr)
{
	s.tokens = tokens;
	s.pos = 0;
	s.ops = ops;
	s.expr = expr;
	s.error = false;
	statementList();
	eaRemoveRange(tokens, 0, s.pos);
	s.tokens = NULL;
	s.ops = NULL;
	s.expr = NULL;
	return !s.error;
}

static bool isJump(MultiValType type) { return type == MULTIOP_JUMP || type == MULTIOP_JUMPIFZERO; }

static bool resolvesGlobalRoot(const char *text)
{
	if (!text || !text[0])
		return false;
	ParseTable *table = NULL;
	void *object = NULL;
	int index = -1;
	const char *rest = NULL;
	char *error = NULL;
	// The whole text must name the root; anything left over in rest means it does not.
	bool ok = ParserResolveGlobalRoot(text, &rest, &table, &index, &object, &error, 0) && table && rest && !*rest;
	estrDestroy(&error);
	return ok;
}

// Jump targets are absolute indexes, so separators are removed before targets are compared with
// the final count.
void exprParseFinalize(MultiVal ***ops)
{
	int n = eaSize(ops);
	for (int i = 0; i < n;) {
		MultiVal *op = (*ops)[i];
		if (op->type == MULTIOP_STATEMENT_BREAK) {
			MultiValType next = i + 1 < n ? (*ops)[i + 1]->type : 0;
			// A separator empties the value stack, so keeping the last one in "a;" would throw
			// away the answer of a.
			if (i == n - 1 || next == MULTIOP_STATEMENT_BREAK || next == MULTIOP_RETURN ||
				next == MULTIOP_RETURNIFZERO || isJump(next)) {
				MultiValDestroy(eaRemove(ops, i));
				n--;
				// With the separator at 3 removed, target 5 becomes 4, while target 3 stays and
				// now means the operation that followed.
				for (int j = 0; j < n; j++)
					if (isJump((*ops)[j]->type) && (*ops)[j]->intval > i)
						(*ops)[j]->intval--;
				continue;
			}
		} else if (op->type == MULTIOP_IDENTIFIER) {
			int index = exprStaticVarIndex(op->str);
			if (index != 255) {
				op->type = MULTIOP_STATICVAR;
				op->intval = index;
			} else if (resolvesGlobalRoot(op->str)) {
				op->type = MULTIOP_ROOT_PATH;
			}
		}
		i++;
	}
	for (int i = 0; i < n; i++) {
		MultiVal *op = (*ops)[i];
		if (isJump(op->type) && op->intval >= n) {
			op->type = op->type == MULTIOP_JUMP ? MULTIOP_RETURN : MULTIOP_RETURNIFZERO;
			op->intval = 0;
		}
	}
	// Repeats because a jump turned into a return can make an earlier jump to it a return as well.
	for (bool changed = true; changed;) {
		changed = false;
		for (int i = 0; i < n; i++) {
			MultiVal *op = (*ops)[i];
			if (!isJump(op->type) || op->intval < 0 || op->intval >= n)
				continue;
			MultiValType target = (*ops)[op->intval]->type;
			// A block runs only up to its closing brace, so jumping there ends the block.
			if (op->type == MULTIOP_JUMP && (target == MULTIOP_RETURN || target == MULTIOP_BRACE_CLOSE)) {
				op->type = MULTIOP_RETURN;
				op->intval = 0;
				changed = true;
			} else if (op->type == MULTIOP_JUMPIFZERO && target == MULTIOP_RETURNIFZERO) {
				op->type = MULTIOP_RETURNIFZERO;
				op->intval = 0;
				changed = true;
			}
		}
	}
}
