// The expression tokenizer (see ExpressionTokenize.h).
#include "ExpressionTokenize.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Expression.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"
#include "expressionlocation.h"
#include "faststring.h"
#include "stringcache.h"

static bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
static bool isAlnum(unsigned char c) { return isLetter(c) || isDigit(c); }
static bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One token is collected here; tokenizing runs on one thread at a time.
static char sToken[EXPR_MAX_TOKEN_LENGTH + 1];

static const char *blameFile(Expression *expr) { return expr ? exprGetFilename(expr) : NULL; }

static MultiVal *pushToken(MultiVal ***tokens, MultiValType type)
{
	MultiVal *token = MultiValCreate();
	token->type = type;
	eaPush(tokens, token);
	return token;
}

// The pooled copy of a text, the first spelling seen kept.
static const char *pooled(const char *text) { return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__); }

// A string literal keeps its exact text: the pooled copy when it has the
// same case, else a copy the token owns.
static void pushString(MultiVal ***tokens, MultiValType type, const char *text)
{
	MultiVal *token = pushToken(tokens, type);
	const char *copy = pooled(text);
	if (!strcmp(copy, text)) {
		token->str = copy;
		return;
	}
	MultiValSetStringCopy(token, text);
	token->type = type | MULTI_OWNED;
}

// Copies [start, start + n) into the token buffer; false (reported) when the
// token does not fit.
static bool collect(const char *start, size_t n, Expression *expr)
{
	if (n > EXPR_MAX_TOKEN_LENGTH) {
		ErrorFilenamef(__FILE__, __LINE__, blameFile(expr),
			"Error tokenizing:\n%s\nToken longer than %d characters", exprGetFullText(expr), EXPR_MAX_TOKEN_LENGTH);
		return false;
	}
	memcpy(sToken, start, n);
	sToken[n] = '\0';
	return true;
}

static const struct {
	const char *word;
	MultiValType type;
} kWords[] = {
	{"and", MULTIOP_AND},
	{"or", MULTIOP_OR},
	{"not", MULTIOP_NOT},
	{"if", MULTIOP_IF},
	{"else", MULTIOP_ELSE},
	{"elif", MULTIOP_ELIF},
	{"endif", MULTIOP_ENDIF},
};

// Cached copies of the seven words, made at the first identifier.
static const char *sWordCopies[sizeof(kWords) / sizeof(kWords[0])];

static MultiValType wordType(const char *text)
{
	if (!sWordCopies[0])
		for (size_t i = 0; i < sizeof(kWords) / sizeof(kWords[0]); i++)
			sWordCopies[i] = pooled(kWords[i].word);
	for (size_t i = 0; i < sizeof(kWords) / sizeof(kWords[0]); i++)
		if (text == sWordCopies[i] || !fast_stricmp(text, sWordCopies[i]))
			return kWords[i].type;
	return 0;
}

static MultiValType operatorType(char c)
{
	switch (c) {
	case '+': return MULTIOP_ADD;
	case '*': return MULTIOP_MULTIPLY;
	case '/': return MULTIOP_DIVIDE;
	case '^': return MULTIOP_EXPONENT;
	case '&': return MULTIOP_BIT_AND;
	case '|': return MULTIOP_BIT_OR;
	case '~': return MULTIOP_BIT_NOT;
	case '(': return MULTIOP_PAREN_OPEN;
	case ')': return MULTIOP_PAREN_CLOSE;
	case '{': return MULTIOP_BRACE_OPEN;
	case '}': return MULTIOP_BRACE_CLOSE;
	case '=': return MULTIOP_EQUALITY;
	case '<': return MULTIOP_LESSTHAN;
	case '>': return MULTIOP_GREATERTHAN;
	case ',': return MULTIOP_COMMA;
	case ';': return MULTIOP_STATEMENT_BREAK;
	default: return 0;
	}
}

// "-" after an operand is a subtraction, elsewhere a negation.
static MultiValType minusType(MultiVal ***tokens)
{
	int n = eaSize(tokens);
	if (n) {
		MultiValType last = (*tokens)[n - 1]->type;
		if (last == MULTI_INT || last == MULTI_FLOAT || last == MULTIOP_PAREN_CLOSE || last == MULTIOP_IDENTIFIER)
			return MULTIOP_SUBTRACT;
	}
	return MULTIOP_NEGATE;
}

// Reads a decimal integer of any length, wrapping at 64 bits.
static int64_t readInteger(const char *digits)
{
	uint64_t value = 0;
	for (; isDigit((unsigned char)*digits); digits++)
		value = value * 10 + (uint64_t)(*digits - '0');
	return (int64_t)value;
}

static bool suffixMultiplier(const char *suffix, int64_t *multiplier)
{
	if (!fast_strnicmp(suffix, "kb", 2))
		*multiplier = 1024;
	else if (!fast_strnicmp(suffix, "mb", 2))
		*multiplier = 1048576;
	else if (!fast_strnicmp(suffix, "gb", 2))
		*multiplier = 1073741824;
	else if (suffix[0] == 's' || suffix[0] == 'S')
		*multiplier = 1;
	else if (!fast_strnicmp(suffix, "min", 3))
		*multiplier = 60;
	else if (!fast_strnicmp(suffix, "hr", 2))
		*multiplier = 3600;
	else
		return false;
	return true;
}

int exprTokenize(const char *text, MultiVal ***tokens, Expression *expr)
{
	const char *p = text ? text : "";
	for (;;) {
		while (isSpace((unsigned char)*p))
			p++;
		unsigned char c = (unsigned char)*p;
		if (!c)
			return 0;
		unsigned char next = (unsigned char)p[1];
		if (isLetter(c) || (c == '.' && isLetter(next))) {
			const char *start = p++;
			while (isAlnum((unsigned char)*p) || *p == '_' || *p == '.' || *p == '[' || *p == ']' || *p == '"')
				p++;
			if (!collect(start, (size_t)(p - start), expr))
				return 1;
			const char *ident = pooled(sToken);
			MultiValType word = wordType(ident);
			if (word)
				pushToken(tokens, word);
			else
				pushToken(tokens, MULTIOP_IDENTIFIER)->str = ident;
		} else if (c == '"') {
			const char *start = ++p;
			while (*p && *p != '"')
				p++;
			if (!collect(start, (size_t)(p - start), expr))
				return 1;
			if (*p == '"')
				p++;
			MultiValType type = exprCheckStringLiteralPrefix(NULL, sToken, NULL, 1) ? (MultiValType)MULTIOP_LOC_STRING : (MultiValType)MULTI_STRING;
			pushString(tokens, type, sToken);
		} else if (isDigit(c) || (c == '.' && isDigit(next))) {
			const char *start = p;
			bool point = false;
			while (isDigit((unsigned char)*p) || *p == '.')
				point |= *p++ == '.';
			if (!collect(start, (size_t)(p - start), expr))
				return 1;
			MultiVal *token = pushToken(tokens, point ? MULTI_FLOAT : MULTI_INT);
			if (point)
				token->floatval = strtod(sToken, NULL); // stops at a second "."
			else
				token->intval = readInteger(sToken);
			const char *suffix = p;
			while (isAlnum((unsigned char)*p))
				p++;
			if (p > suffix) {
				if (!collect(suffix, (size_t)(p - suffix), expr))
					return 1;
				int64_t multiplier = 1;
				if (!suffixMultiplier(sToken, &multiplier)) {
					ErrorFilenamef(__FILE__, __LINE__, blameFile(expr),
						"Error tokenizing expression %s, illegal format specifier %s found", start, sToken);
					return 1;
				}
				if (point)
					token->floatval *= (double)multiplier;
				else
					token->intval = (int64_t)((uint64_t)token->intval * (uint64_t)multiplier);
			}
		} else if (c == '.') {
			ErrorFilenamef(__FILE__, __LINE__, blameFile(expr),
				"Error tokenizing:\n %s\nNo . allowed at the start of a token unless it's followedby an alphanumeric "
				"character",
				exprGetFullText(expr));
			return 1;
		} else if (c == '#') {
			while (*p && *p != '\n')
				p++;
			if (*p)
				p++;
		} else {
			const char *end = p;
			while (*end && !isAlnum((unsigned char)*end) && !isSpace((unsigned char)*end) && *end != '"' && *end != '.')
				end++;
			for (; p < end; p++) {
				MultiValType type;
				if (*p == '-')
					type = minusType(tokens);
				else if ((*p == '<' || *p == '>') && p + 1 < end && p[1] == '=')
					type = *p++ == '<' ? MULTIOP_NOTGREATERTHAN : MULTIOP_NOTLESSTHAN;
				else
					type = operatorType(*p);
				if (!type) {
					ErrorFilenamef(__FILE__, __LINE__, blameFile(expr),
						"Error tokenizing:\n%s\nToken not recognized (got %c expected an operator)", exprGetFullText(expr),
						*p);
					return 1;
				}
				pushToken(tokens, type);
			}
		}
	}
}

void exprTokensDestroy(MultiVal ***tokens)
{
	for (int i = 0; i < eaSize(tokens); i++)
		MultiValDestroy((*tokens)[i]);
	eaDestroy(tokens);
}
