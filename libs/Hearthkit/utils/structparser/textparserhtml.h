// HTML rendering of structs for the server monitor's status pages: every
// field a labelled block (or a cell when the struct is a table row), arrays
// of structs sortable tables, other arrays lists, command columns command
// links, every field addressed by an xpath the page can link into; and the
// command macros ("$NAME(args)", innermost first) with the shared FIELD
// macro.
//
// Texts taken from the request (its xpath, cmd and oldxpath arguments, filter
// values) are HTML-escaped where they land in markup and URL-escaped inside
// links. Values spliced into an expression are quoted string literals.
#pragma once

#include <stdint.h>

#include "latelink.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t U32;
typedef struct UrlArgumentList UrlArgumentList;
struct FileWrapper;

typedef struct WriteHTMLContextInternalState {
	int Depth;                    // nesting depth of the field being written
	int *GeneratingTableStack;    // EArray32: whether the struct now written is a table row
	char **XPathSegments;         // EArray of owned texts: root path, names, "[index]"
	char *OverrideLink;           // owned replacement of the leading segments, or null
	int XpathDepthOfOverrideLink; // segment count when the override was set; -1 none
} WriteHTMLContextInternalState;

typedef struct WriteHTMLContext {
	WriteHTMLContextInternalState internalState;
	const char *viewBase;    // not owned; null: "/view"
	const char *commandBase; // not owned; null: "/command"
	const char *formAction;  // not owned; null: "/process"
	UrlArgumentList *UrlArgs; // the request's arguments, not owned
	int MaxDepth;            // 0 unlimited; deeper fields render as links
	U32 ArrayContext : 1;    // a single-field render of an array column at depth 0 renders the array
	U32 NeedToDoAccessLevelChecks : 1;
} WriteHTMLContext;

void InitWriteHTMLContext(WriteHTMLContext *context, int arrayContext, UrlArgumentList *urlArgs, int maxDepth,
	const char *rootSegment, const char *viewBase, const char *commandBase, const char *formAction,
	int needAccessChecks);
void DeInitWriteHTMLContext(WriteHTMLContext *context);

// Renders a whole struct, appending to *outEString (null: nothing).
void ParserWriteHTML(char **outEString, ParseTable *table, void *structptr, WriteHTMLContext *context);
// Renders one column (index -1: the whole column).
void ParserWriteHTMLField(char **outEString, ParseTable *table, int column, void *structptr, int index,
	WriteHTMLContext *context);

// The text with its FIELD macros replaced by field values (other macros
// give nothing).
void ParserExpandHTMLFieldMacros(char **outEString, const char *text, ParseTable *table, int column,
	void *structptr, int index, int fieldsRelativeToStruct, WriteHTMLContext *context);

// The seconds since 2000 that the "ago" renderings count from.
LATELINK U32 TextParserHTML_GetTime(void);

// ---- Command macros -------------------------------------------------------------

// One macro: appends its replacement to *result. name and args are the
// macro's NAME and ARGS.
typedef void (*HTMLMacroHandler)(char **result, ParseTable *table, int column, void *structptr, int index,
	int fieldsRelativeToStruct, const char *name, const char *args, void *userData);

// Replaces macros in text, innermost first, until none is left; the result
// goes to *outEString (appended).
void ParserExpandHTMLMacros(char **outEString, const char *text, ParseTable *table, int column, void *structptr,
	int index, int fieldsRelativeToStruct, HTMLMacroHandler handler, void *userData);

// The FIELD macro: the field at "." + path written as text (relative to the
// struct itself when fieldsRelativeToStruct, else to the sub-struct of the
// STRUCT column at index), or "FAILED".
void ParserHTMLFieldMacro(char **result, ParseTable *table, int column, void *structptr, int index,
	int fieldsRelativeToStruct, const char *path);

// Appends text as one double-quoted word whose quotes, "$", "%" and control
// characters are backslash letters (the escaping of estrAppendEscaped), so
// it can neither end the word, split a command text nor start a macro.
void ParserHTMLAppendQuotedLiteral(char **out, const char *text);

// The evaluator of commandExpr and HTML_CLASS_IFEXPR (exprEvaluateRawString);
// tests put their own in and restore it.
typedef int (*HTMLExprEvaluator)(const char *text);
extern HTMLExprEvaluator gHTMLExprEvaluator;

#ifdef __cplusplus
}
#endif
