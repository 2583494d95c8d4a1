// HTML command forms (see textparserhtmlforms.h).
#include "textparserhtmlforms.h"

#include <stdlib.h>
#include <string.h>

#include "NameList.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "structdefines.h"
#include "url.h"

// Builds an HTML input form from the macros in a command text and, once the form is posted,
// rebuilds the command from the posted values. Both directions run the text through
// ParserExpandHTMLMacros with a handler of their own: formHandler gathers table rows and the
// confirm question in a FormState, while fromFormHandler writes replacements into the command.
// What ties them together is the input name, "field" plus the macro's argument (for SELECT, the
// label before '|'), so the two handlers must build it alike. Hidden xpath, cmd and oldxpath
// inputs carry the request's arguments on to the post.
static const char *postedValue(WriteHTMLContext *c, const char *name)
{
	char *argName = NULL;
	estrPrintf(&argName, "field%s", name ? name : "");
	const char *v = c && c->UrlArgs ? urlFindValue(c->UrlArgs, argName) : NULL;
	estrDestroy(&argName);
	return v ? v : "";
}

// The escaped text is built in a string of its own and then appended, so callers can place it
// between pieces of markup. Null counts as an empty text.
static void appendEscapedHtml(char **out, const char *text)
{
	char *esc = NULL;
	estrCopyWithHTMLEscaping(&esc, text ? text : "", 0);
	estrAppend2(out, esc ? esc : "");
	estrDestroy(&esc);
}

// The label of a SELECT macro (before '|'); false without '|'.
static bool selectLabel(const char *args, char **label, const char **choices)
{
	// The first '|' splits: "Size|small,large" gives the label "Size" and the choices
	// "small,large". choices points into args and lives no longer than args does.
	const char *bar = strchr(args, '|');
	if (!bar) {
		Errorf(1, __FILE__, __LINE__,
			"Badly formated $SELECT macro (missing | separating text from selection choices): %s", args);
		return false;
	}
	estrClear(label);
	estrConcat(label, args, (uint32_t)(bar - args));
	if (choices)
		*choices = bar + 1;
	return true;
}

static void appendOption(char **out, const char *name)
{
	estrAppend2(out, "<option value=\"");
	appendEscapedHtml(out, name);
	estrAppend2(out, "\">");
	appendEscapedHtml(out, name);
	estrAppend2(out, "</option>\n");
}

static void appendNameListOptions(char **out, NameList *list)
{
	// Rewinds the list first, as an earlier walk may have left it part way through. A list without
	// getNextCB gives no options.
	if (list->resetCB)
		list->resetCB(list);
	for (const char *name; list->getNextCB && (name = list->getNextCB(list, false));)
		appendOption(out, name);
}

static void appendSelectOptions(char **out, const char *choices)
{
	// A comma anywhere makes the text a plain list, so "ENUM_A,ENUM_B" offers those two words and
	// looks nothing up.
	bool single = !strchr(choices, ',');
	if (single && !fast_strnicmp(choices, "NAMELIST_", 9)) {
		NameList *list = NameList_FindByName(choices + 9);
		if (list)
			appendNameListOptions(out, list);
		else {
			// An unknown name list shows up as an option in the page itself, so the form still
			// renders.
			estrAppend2(out, "<option value=\"Unknown namelist ");
			appendEscapedHtml(out, choices + 9);
			estrAppend2(out, "\">Unknown namelist ");
			appendEscapedHtml(out, choices + 9);
			estrAppend2(out, "</option>\n");
		}
		return;
	}
	// An enum that is not found falls through to the loop below, which offers the text itself as
	// the single option. The list made for a found enum belongs to this call and is destroyed
	// here, unlike one from NameList_FindByName.
	if (single && !strncmp(choices, "ENUM_", 5)) {
		StaticDefine *defines = FindNamedStaticDefine(choices + 5);
		if (defines) {
			NameList *list = CreateNameList_StaticDefine(defines);
			appendNameListOptions(out, list);
			NameList_Destroy(list);
			return;
		}
	}
	// Cuts at commas without trimming: "a, b" gives "a" and " b", and an empty piece still becomes
	// an option.
	for (const char *p = choices;;) {
		const char *comma = strchr(p, ',');
		char *choice = NULL;
		estrConcat(&choice, p, comma ? (uint32_t)(comma - p) : (uint32_t)strlen(p));
		appendOption(out, choice);
		estrDestroy(&choice);
		if (!comma)
			break;
		p = comma + 1;
	}
}

// Input macros add to the FormState and leave *result alone; FIELD alone writes to *result. Since
// macros expand innermost first, a FIELD nested in another macro's argument is already replaced by
// its value when the outer macro arrives here.
static void formHandler(char **result, ParseTable *table, int column, void *structptr, int index,
	int fieldsRelativeToStruct, const char *name, const char *args, void *userData)
{
	FormState *state = (FormState *)userData;
	if (!strcmp(name, "CONFIRM"))
		estrCopy2(&state->Confirm, args);
	else if (!strcmp(name, "STRING") || !strcmp(name, "INT") || !strcmp(name, "FLOAT")) {
		estrAppend2(&state->Form, "<tr><td>");
		appendEscapedHtml(&state->Form, args);
		estrConcatf(&state->Form, " (%s):</td><td><input type=\"text\" name=\"field", name);
		appendEscapedHtml(&state->Form, args);
		estrAppend2(&state->Form, "\"></td></tr>\n");
	} else if (!strcmp(name, "STRINGBOX")) {
		estrAppend2(&state->Form, "<tr><td>");
		appendEscapedHtml(&state->Form, args);
		estrConcatf(&state->Form, " (%s):</td><td><textarea rows=20 cols=80 name=\"field", name);
		appendEscapedHtml(&state->Form, args);
		estrAppend2(&state->Form, "\"></textarea></td></tr>\n");
	} else if (!strcmp(name, "CHECKBOX")) {
		estrAppend2(&state->Form, "<tr><td>");
		appendEscapedHtml(&state->Form, args);
		estrAppend2(&state->Form, ":</td><td><input type=\"checkbox\" name=\"field");
		appendEscapedHtml(&state->Form, args);
		estrAppend2(&state->Form, "\">\n");
	} else if (!strcmp(name, "SELECT")) {
		char *label = NULL;
		const char *choices = NULL;
		if (selectLabel(args, &label, &choices)) {
			estrAppend2(&state->Form, "<tr><td>");
			appendEscapedHtml(&state->Form, label);
			estrAppend2(&state->Form, ":</td><td><select name=\"field");
			appendEscapedHtml(&state->Form, label);
			estrAppend2(&state->Form, "\">\n");
			appendSelectOptions(&state->Form, choices);
			estrAppend2(&state->Form, "</select></td></tr>\n");
		}
		estrDestroy(&label);
	} else if (!strcmp(name, "FIELD"))
		ParserHTMLFieldMacro(result, table, column, structptr, index, fieldsRelativeToStruct, args);
}

// name goes into the markup unescaped, so it must be a fixed word like the three the form passes.
// A missing argument gives an empty value.
static void appendHidden(char **out, const char *name, WriteHTMLContext *c)
{
	const char *v = c && c->UrlArgs ? urlFindValue(c->UrlArgs, name) : NULL;
	estrConcatf(out, "<input type=hidden name=\"%s\" value=\"", name);
	appendEscapedHtml(out, v ? v : "");
	estrAppend2(out, "\">");
}

void ParserWriteHTMLCommandForm(char **outEString, const char *commandText, ParseTable *table, int column,
	void *structptr, int index, int fieldsRelativeToStruct, WriteHTMLContext *context)
{
	if (!outEString)
		return;
	FormState state = {NULL, NULL};
	char *expanded = NULL;
	// The expansion runs for its side effects on state, before markup is written, because the rows
	// and the question must be known first. The expanded text itself is dropped.
	ParserExpandHTMLMacros(&expanded, commandText, table, column, structptr, index, fieldsRelativeToStruct, formHandler,
		&state);
	estrDestroy(&expanded);
	const char *action = context && context->formAction ? context->formAction : "/process";
	estrAppend2(outEString, "<form method=POST action=\"");
	appendEscapedHtml(outEString, action);
	estrAppend2(outEString, "\">\n");
	if (estrLength(&state.Form)) {
		estrAppend2(outEString, "<table>\n");
		estrAppend2(outEString, state.Form);
		estrAppend2(outEString, "</table>\n");
	}
	// With a question, "Yes" posts confirm=Yes and "No" just steps back in the browser without
	// posting. Without one, a hidden input supplies the same confirm=Yes, so the receiver sees one
	// form of post.
	if (state.Confirm) {
		estrAppend2(outEString, "<b>");
		appendEscapedHtml(outEString, state.Confirm);
		estrAppend2(outEString, "</b><br>\n");
		estrAppend2(outEString, "<input type=button onclick=\"history.back()\" name=\"confirm\" value=\"No\"> --- ");
		estrAppend2(outEString, "<input type=submit name=\"confirm\" value=\"Yes\"><br>\n");
	} else {
		estrAppend2(outEString, "<input type=hidden name=\"confirm\" value=\"Yes\"><br>\n");
		estrAppend2(outEString, "<input type=submit name=\"ignored\" value=\"Go!\"><br>\n");
	}
	appendHidden(outEString, "xpath", context);
	appendHidden(outEString, "cmd", context);
	appendHidden(outEString, "oldxpath", context);
	estrAppend2(outEString, "</form>\n");
	estrDestroy(&state.Form);
	estrDestroy(&state.Confirm);
}

// Passed through the expansion as userData. ok starts true and a bad number turns it false for
// good.
typedef struct FromFormState {
	WriteHTMLContext *context;
	bool ok;
} FromFormState;

// The whole text must be used up: "12" passes, "12abc" stops at 'a' and fails, and "1.5" passes
// only with allowFraction. Leading blanks are skipped by strtol and strtod, trailing ones fail.
static bool isNumber(const char *text, bool allowFraction)
{
	char *end = NULL;
	if (allowFraction)
		strtod(text, &end);
	else
		strtol(text, &end, 10);
	return end && end != text && !*end;
}

// CONFIRM has no branch here, so it adds nothing to the command.
static void fromFormHandler(char **result, ParseTable *table, int column, void *structptr, int index,
	int fieldsRelativeToStruct, const char *name, const char *args, void *userData)
{
	FromFormState *state = (FromFormState *)userData;
	WriteHTMLContext *c = state->context;
	if (!strcmp(name, "STRINGBOX"))
		ParserHTMLAppendQuotedLiteral(result, postedValue(c, args));
	else if (!strcmp(name, "STRING") || !strcmp(name, "INT") || !strcmp(name, "FLOAT")) {
		const char *v = postedValue(c, args);
		bool isInt = !strcmp(name, "INT"), isFloat = !strcmp(name, "FLOAT");
		// An empty input still yields a word (0, 0.0 or ""), so the command's later arguments keep
		// their positions.
		if (!*v)
			estrAppend2(result, isInt ? "0" : isFloat ? "0.0" : "\"\"");
		else if ((isInt || isFloat) && !isNumber(v, isFloat)) {
			Errorf(1, __FILE__, __LINE__, "The value of %s is not a number: %s", args, v);
			// The expansion carries on after this; ParserGetHTMLCommandFromForm checks ok at the
			// end and drops the whole text.
			state->ok = false;
		} else
			ParserHTMLAppendQuotedLiteral(result, v);
	} else if (!strcmp(name, "SELECT")) {
		char *label = NULL;
		if (selectLabel(args, &label, NULL))
			ParserHTMLAppendQuotedLiteral(result, postedValue(c, label));
		estrDestroy(&label);
	} else if (!strcmp(name, "CHECKBOX"))
		estrAppend2(result, !fast_stricmp(postedValue(c, args), "on") ? "1" : "0");
	else if (!strcmp(name, "FIELD"))
		ParserHTMLFieldMacro(result, table, column, structptr, index, fieldsRelativeToStruct, args);
}

bool ParserGetHTMLCommandFromForm(char **outEString, const char *commandText, ParseTable *table, int column,
	void *structptr, int index, int fieldsRelativeToStruct, WriteHTMLContext *context)
{
	FromFormState state = {context, true};
	char *text = NULL;
	ParserExpandHTMLMacros(&text, commandText, table, column, structptr, index, fieldsRelativeToStruct, fromFormHandler,
		&state);
	if (state.ok && outEString)
		estrAppend2(outEString, text ? text : "");
	estrDestroy(&text);
	return state.ok;
}
