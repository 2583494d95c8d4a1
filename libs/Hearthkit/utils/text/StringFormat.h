// The token string formatter: fills a template such as
// "{Greeting}, user #{Count}, your score is {Score}." from named arguments.
// A token in braces is replaced by its argument's value and may follow a
// path into a struct argument ("{Player.Name}"); "{cond ? first | second}"
// picks one of two texts; a backslash escapes the next character.
// Translated messages are written in this template language and formatted
// through strfmt_FormatWithCallbacks with their own callbacks.
//
// The list and struct forms each keep one static argument table: they run
// on one thread at a time and are not re-entered from their callbacks.
#pragma once

#include <stdarg.h>
#include <stdbool.h>

#include "AppLocale.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Message Message;
typedef struct ParseTable ParseTable;
typedef struct StashTableImp *StashTable;

// One argument of a formatting call (built on the caller's stack).
// code: 'd' int, 'g' double, 's' text, 'k' message key, 'm' Message,
// 'p' struct with its table.
typedef struct StrFmtArg {
	char code;
	union {
		int i;
		double g;
		const char *s;
		const Message *m;
		void *p;
	} value;
	ParseTable *table; // 'p' only
} StrFmtArg;

// The argument table of one formatting call.
typedef struct StrFmtContext {
	StashTable args; // name -> StrFmtArg * (names without case)
	Language language;
	bool bTranslate;
	// A call of at most STRFMT_SMALL_ARGS arguments keeps them here instead
	// of in args.
	int smallCount;
	const char *smallNames[8];
	const StrFmtArg *smallArgs[8];
} StrFmtContext;
#define STRFMT_SMALL_ARGS 8

// An argument kept in data files or structs: code 'd' (IntValue), 'g'
// (FloatValue) or 's' (StrValue).
typedef struct StrFmtParam {
	char *key;
	char *StrValue;
	int IntValue;
	float FloatValue;
	char code;
} StrFmtParam;
AUTO_STRUCT;

// Appends the value of token to *output.
typedef void (*StrFmtTokenCallback)(char **output, const char *token, void *context);
// The truth of a condition text.
typedef bool (*StrFmtConditionCallback)(char **output, const char *condition, void *context);

// Ends an argument list: STRFMT_END.
#define STRFMT_END ((const char *)0)
// Argument list entries: name, code, value ('p': pointer, then its table).
#define STRFMT_INT(name, v) (name), 'd', (int)(v)
#define STRFMT_FLOAT(name, v) (name), 'g', (double)(v)
#define STRFMT_STRING(name, v) (name), 's', (const char *)(v)
#define STRFMT_MESSAGEKEY(name, v) (name), 'k', (const char *)(v)
#define STRFMT_MESSAGE(name, v) (name), 'm', (const Message *)(v)
#define STRFMT_STRUCT(name, v, table) (name), 'p', (void *)(v), (ParseTable *)(table)

// Formats template onto *output: tokens through tokenCallback, conditions
// through conditionCallback (NULL: strfmt_DefaultCondition with
// conditionContext the StrFmtContext).
void strfmt_FormatWithCallbacks(char **output, const char *format, StrFmtTokenCallback tokenCallback,
	void *tokenContext, StrFmtConditionCallback conditionCallback, void *conditionContext);

// The condition of the argument forms: "name" (true when not empty),
// "name.<cmp>" or "name <cmp>" for a number, "name" of a struct (not NULL).
bool strfmt_DefaultCondition(char **output, const char *condition, void *context);
// value compared with the number in comparison ("<=", ">=", "<", ">", "!="
// or equality; the last two within 9.999999747378752e-6).
bool strfmt_EvalNumberCondition(double value, const char *comparison);

// The list forms: (name, code, value) ... STRFMT_END.
void strfmt_FromListEx(char **output, const char *format, bool translate, Language language, ...);
void strfmt_FromListExV(char **output, const char *format, bool translate, Language language, va_list args);
// In the current locale's language, without translation.
void strfmt_FromList(char **output, const char *format, va_list args);
void strfmt_Printf(char **output, const char *format, ...);

// The struct form over an EArray of StrFmtParam.
void strfmt_FromStructEx(char **output, const char *format, bool translate, Language language,
	StrFmtParam **params);

// Appends one argument's value; path (or NULL) starts with '.' and is
// followed into a 'p' argument.
void strfmt_AppendContainer(char **output, const StrFmtArg *arg, const char *path, StrFmtContext *context);

// The token callback of the argument forms (context: StrFmtContext).
void strfmt_ListTokenCallback(char **output, const char *token, void *context);

void strfmt_Test(void);

#ifdef __cplusplus
}
#endif
