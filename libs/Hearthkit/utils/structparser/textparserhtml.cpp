// HTML rendering of structs (see textparserhtml.h).
#include "textparserhtml.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ExpressionEval.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "cryptdigest.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "notesservercomm.h"
#include "objPath.h"
#include "parsetableinfo.h"
#include "structcompare.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "textparserfield.h"
#include "textparserformat.h"
#include "textparseroutput.h"
#include "textparserwrite.h"
#include "timing.h"
#include "tokenstore.h"
#include "url.h"
#include "utils.h"

// Renders a struct as HTML by walking its field table. writeStruct goes through the columns and
// gets each value from writeElement or writeArray, and the struct callback near the end leads back
// into writeStruct for nested structs. WriteHTMLContext carries the shared state through this
// recursion: path segments, nesting depth, a stack that tells whether output is in a table row,
// and a link override. Each push needs its pop on the way out, or the links and cells of later
// fields come out wrong. InitWriteHTMLContext must have run first, since it pushes the root
// segment.
U32 DEFAULT_LATELINK_TextParserHTML_GetTime(void) { return timeSecondsSince2000(); }

static int defaultEvaluator(const char *text) { return exprEvaluateRawString(text); }
// Both commandExpr and HTML_CLASS_IFEXPR are evaluated through this pointer; a result other than 0
// counts as true.
HTMLExprEvaluator gHTMLExprEvaluator = defaultEvaluator;

// ---- small helpers -------------------------------------------------------------------

static void put(FileWrapper *out, const char *text)
{
	// Null and empty texts write nothing, so callers can pass optional strings without a test.
	if (text && *text)
		ParserOutputWrite(out, text, strlen(text));
}

static void putLine(FileWrapper *out, const char *text)
{
	put(out, text);
	ParserOutputWrite(out, "\r\n", 2);
}

static void putEscaped(FileWrapper *out, const char *text)
{
	char *esc = NULL;
	estrCopyWithHTMLEscaping(&esc, text ? text : "", 0);
	put(out, esc);
	estrDestroy(&esc);
}

// URL-escaped, blanks as "+", "/" escaped.
static void putUrlEscaped(FileWrapper *out, const char *text)
{
	char *esc = NULL;
	urlEscape(text ? text : "", &esc, true, false);
	put(out, esc);
	estrDestroy(&esc);
}

static const char *viewBase(WriteHTMLContext *c) { return c->viewBase ? c->viewBase : "/view"; }
static const char *commandBase(WriteHTMLContext *c) { return c->commandBase ? c->commandBase : "/command"; }

static const char *urlArg(WriteHTMLContext *c, const char *name)
{
	return c->UrlArgs ? urlFindValue(c->UrlArgs, name) : NULL;
}

static bool optFlag(ParseTable *tpi, int column, const char *name)
{
	// True only for an integer option other than 0. An option with a string value gives false
	// here, so those need optText or optPresent.
	return GetBoolFromTPIFormatString(&tpi[column], name);
}

static bool optPresent(ParseTable *tpi, int column, const char *name)
{
	int i;
	const char *s;
	// Asks only whether the option was written down, so "showcolumn = 0" counts as present too.
	return GetIntFromTPIFormatString(&tpi[column], name, &i) || GetStringFromTPIFormatString(&tpi[column], name, &s);
}

static const char *optText(ParseTable *tpi, int column, const char *name)
{
	const char *s = NULL;
	return GetStringFromTPIFormatString(&tpi[column], name, &s) ? s : NULL;
}

static bool isSingle(ParseTable *tpi, int column)
{
	int st = TokenStoreGetStorageType(tpi[column].type);
	return st == TOK_STORAGE_DIRECT_SINGLE || st == TOK_STORAGE_INDIRECT_SINGLE;
}

static uint32_t code(ParseTable *tpi, int column) { return TOK_GET_TYPE(tpi[column].type); }

// Rows this writer never renders as fields.
static bool isSkippedKind(ParseTable *tpi, int column)
{
	uint32_t t = code(tpi, column);
	// Command rows are left out of the fields because writeCommandsBlock gathers them in one
	// place.
	if (t == TOK_START || t == TOK_END || t == TOK_IGNORE || t == TOK_COMMAND)
		return true;
	if (ParseTableRowFlags(tpi, column) & TOK_REDUNDANTNAME)
		return true;
	return !tpi[column].name || !tpi[column].name[0];
}

static bool isCommandFlagged(ParseTable *tpi, int column) { return optFlag(tpi, column, "command"); }

// The first occurrence of what in text, ASCII case ignored.
static const char *findNoCase(const char *text, const char *what)
{
	size_t n = strlen(what);
	for (const char *p = text; *p; p++)
		if (!fast_strnicmp(p, what, n))
			return p;
	return NULL;
}

static bool containsHide(const char *text) { return text && findNoCase(text, "$HIDE") != NULL; }

static bool tableHasShowColumn(ParseTable *tpi)
{
	// A single column with this option turns the table into an opt-in list: rowShowsColumn then
	// hides each column that lacks it.
	for (int c = 0; !ParseTableRowIsTerminator(&tpi[c]); c++)
		if (!ParseTableRowIsHeader(tpi, c) && optPresent(tpi, c, "showcolumn"))
			return true;
	return false;
}

// The field's value as text (write flags 0).
static void fieldText(ParseTable *tpi, int column, void *structptr, int index, char **out)
{
	// Cleared before the null test, so a null struct gives empty text and not what a reused string
	// held before.
	estrClear(out);
	if (structptr)
		FieldWriteText(tpi, column, structptr, index, out, 0);
}

// The command text of a command column: a COMMAND row's param, a flagged
// column's string value.
static void commandTextOf(ParseTable *tpi, int column, void *structptr, char **out)
{
	estrClear(out);
	if (code(tpi, column) == TOK_COMMAND)
		estrCopy2(out, tpi[column].param ? (const char *)tpi[column].param : "");
	else
		fieldText(tpi, column, structptr, 0, out);
}

static bool tableHasVisibleCommand(ParseTable *tpi, void *structptr)
{
	char *text = NULL;
	bool found = false;
	for (int c = 0; !found && !ParseTableRowIsTerminator(&tpi[c]); c++) {
		if (ParseTableRowIsHeader(tpi, c))
			continue;
		if (code(tpi, c) != TOK_COMMAND && !isCommandFlagged(tpi, c))
			continue;
		// With a null struct, as the heading row passes it, a flagged column has empty text and so
		// counts as visible.
		commandTextOf(tpi, c, structptr, &text);
		found = !containsHide(text);
	}
	estrDestroy(&text);
	return found;
}

static void md5Id(const char *text, char **out)
{
	uint32_t d[4];
	cryptMD5(text, (int)strlen(text), d);
	// The words are printed without leading zeros, so the id can be shorter than 32 characters.
	estrConcatf(out, "%X%X%X%X", d[0], d[1], d[2], d[3]);
}

// ---- context --------------------------------------------------------------------------

void InitWriteHTMLContext(WriteHTMLContext *context, int arrayContext, UrlArgumentList *urlArgs, int maxDepth,
	const char *rootSegment, const char *viewBase_, const char *commandBase_, const char *formAction,
	int needAccessChecks)
{
	// Overwrites the context without freeing anything, so one already in use must go through
	// DeInitWriteHTMLContext first.
	memset(context, 0, sizeof(*context));
	context->ArrayContext = arrayContext ? 1 : 0;
	// The argument list and the strings below are kept as pointers and must outlive the context. A
	// null viewBase or commandBase makes the writers use "/view" or "/command".
	context->UrlArgs = urlArgs;
	context->MaxDepth = maxDepth;
	context->viewBase = viewBase_;
	context->commandBase = commandBase_;
	context->formAction = formAction;
	context->NeedToDoAccessLevelChecks = needAccessChecks ? 1 : 0;
	// -1 means no override. popSegment compares the segment count with this value less one, and no
	// count equals -2.
	context->internalState.XpathDepthOfOverrideLink = -1;
	char *seg = NULL;
	// Pushed even when it is empty: structPath expects the root at index 0 and looks for "Struct"
	// at index 1.
	estrCopy2(&seg, rootSegment ? rootSegment : "");
	eaPush(&context->internalState.XPathSegments, seg);
}

void DeInitWriteHTMLContext(WriteHTMLContext *context)
{
	if (!context)
		return;
	// The list belongs to the caller, so only the pointer is dropped, while the strings and arrays
	// below are the context's own.
	context->UrlArgs = NULL;
	WriteHTMLContextInternalState *s = &context->internalState;
	for (int i = 0; i < eaSize(&s->XPathSegments); i++)
		estrDestroy(&s->XPathSegments[i]);
	eaDestroy(&s->XPathSegments);
	ea32Destroy(&s->GeneratingTableStack);
	estrDestroy(&s->OverrideLink);
	s->XpathDepthOfOverrideLink = -1;
	s->Depth = 0;
}

static bool inRow(WriteHTMLContext *c)
{
	// Only the top entry counts. A struct inside a table cell has pushed 0, so its contents are
	// not taken for cells of the outer row.
	int n = ea32Size(&c->internalState.GeneratingTableStack);
	return n > 0 && c->internalState.GeneratingTableStack[n - 1] != 0;
}

// 1 marks content written as table rows and 0 anything else. A function that pushes must pop on
// each way out.
static void pushTable(WriteHTMLContext *c, int v) { ea32Push(&c->internalState.GeneratingTableStack, v); }
static void popTable(WriteHTMLContext *c) { ea32Pop(&c->internalState.GeneratingTableStack); }

// ---- xpath segments -----------------------------------------------------------------------

// The link override a table offers for struct: its first HTML_LINKOVERRIDE
// column's text, cut to the part between '=' and the next double quote, with
// the suffix appended. False when the table has none.
static bool findOverride(ParseTable *tpi, void *structptr, char **out)
{
	if (!tpi || !structptr)
		return false;
	for (int c = 0; !ParseTableRowIsTerminator(&tpi[c]); c++) {
		if (ParseTableRowIsHeader(tpi, c) || !optFlag(tpi, c, "HTML_LINKOVERRIDE"))
			continue;
		char *text = NULL;
		fieldText(tpi, c, structptr, 0, &text);
		// Accepts a whole link as well as a bare path. In <a href="/view?xpath=A.B">x</a> the
		// first quote leads to /view?xpath=A.B, the "=" after it to A.B, and the next quote ends
		// it. A text with neither quote nor "=" is taken whole.
		const char *p = text ? text : "";
		const char *q = strchr(p, '"');
		if (q)
			p = q + 1;
		q = strchr(p, '=');
		if (q)
			p = q + 1;
		q = strchr(p, '"');
		estrClear(out);
		estrConcat(out, p, q ? (uint32_t)(q - p) : (uint32_t)strlen(p));
		const char *suffix = optText(tpi, c, "HTML_LINKOVERRIDE_SUFFIX");
		if (suffix)
			estrAppend2(out, suffix);
		estrDestroy(&text);
		return true;
	}
	return false;
}

static void pushSegment(WriteHTMLContext *c, const char *text, ParseTable *tpi, void *structptr)
{
	WriteHTMLContextInternalState *s = &c->internalState;
	char *seg = NULL;
	estrCopy2(&seg, text);
	eaPush(&s->XPathSegments, seg);
	char *override = NULL;
	// The override stands for the struct that holds this field, so it replaces the segments before
	// the new one. When "Owner" is pushed as the third segment the depth becomes 3, and linkPath
	// writes the override and goes on from index 2, giving the override followed by ".Owner".
	if (findOverride(tpi, structptr, &override)) {
		estrDestroy(&s->OverrideLink);
		s->OverrideLink = override;
		s->XpathDepthOfOverrideLink = eaSize(&s->XPathSegments);
	}
}

static void pushIndexSegment(WriteHTMLContext *c, const char *indexText)
{
	char *seg = NULL;
	estrPrintf(&seg, "[%s]", indexText);
	eaPush(&c->internalState.XPathSegments, seg);
}

static void popSegment(WriteHTMLContext *c)
{
	WriteHTMLContextInternalState *s = &c->internalState;
	char *seg = eaPop(&s->XPathSegments);
	estrDestroy(&seg);
	// The segment that brought the override has just gone: with a recorded depth of 3, the count
	// has dropped from 3 to 2.
	if (eaSize(&s->XPathSegments) == s->XpathDepthOfOverrideLink - 1) {
		estrDestroy(&s->OverrideLink);
		s->XpathDepthOfOverrideLink = -1;
	}
}

static void joinSegment(char **out, const char *seg)
{
	// An index joins without a dot, so "Items" and "[3]" give "Items[3]". A path that is just "."
	// gets no second dot.
	if (estrLength(out) && seg[0] != '[' && strcmp(*out, ".") != 0)
		estrAppend2(out, ".");
	estrAppend2(out, seg);
}

static void linkPath(WriteHTMLContext *c, bool allowOverride, char **out)
{
	WriteHTMLContextInternalState *s = &c->internalState;
	estrClear(out);
	int first = 0;
	// Anchors and heading links pass false: a name on this page has to follow the page's own
	// segments, not the place the override leads to.
	if (allowOverride && s->OverrideLink && s->XpathDepthOfOverrideLink > 0) {
		estrAppend2(out, s->OverrideLink);
		first = s->XpathDepthOfOverrideLink - 1;
	}
	for (int i = first; i < eaSize(&s->XPathSegments); i++)
		joinSegment(out, s->XPathSegments[i]);
}

static void structPathFrom(WriteHTMLContext *c, int first, char **out)
{
	char **segs = c->internalState.XPathSegments;
	estrClear(out);
	for (int i = first; i < eaSize(&segs); i++) {
		const char *seg = segs[i];
		if (seg[0] == '[' && seg[1] == '"')
			estrAppend2(out, seg);
		else if (seg[0] == '[') {
			// Puts quotes around a bare index: "[12]" has length 4, so the two characters after
			// the bracket are copied and the result is ["12"]. Segments that already have the
			// quotes took the branch above.
			size_t n = strlen(seg);
			estrAppend2(out, "[\"");
			estrConcat(out, seg + 1, n >= 2 ? (uint32_t)(n - 2) : 0);
			estrAppend2(out, "\"]");
		} else {
			estrAppend2(out, ".");
			estrAppend2(out, seg);
		}
	}
}

static void structPath(WriteHTMLContext *c, char **out)
{
	char **segs = c->internalState.XPathSegments;
	estrClear(out);
	// Gives a path only below a second segment "Struct"; anything else leaves it empty. The
	// segments root, Struct, Items, [3], Name become .Items["3"].Name.
	if (eaSize(&segs) >= 2 && !fast_stricmp(segs[1], "Struct"))
		structPathFrom(c, 2, out);
}

static void notesPath(WriteHTMLContext *c, char **out)
{
	char **segs = c->internalState.XPathSegments;
	estrClear(out);
	for (int i = 0; i < eaSize(&segs); i++) {
		if (i)
			estrAppend2(out, ".");
		const char *seg = segs[i];
		// Takes the bracketed part out, so the elements of an array share their notes: Items, [3],
		// Name gives "Items..Name", and so does any other index.
		const char *open = strchr(seg, '[');
		const char *close = open ? strchr(open, ']') : NULL;
		if (open && close) {
			estrConcat(out, seg, (uint32_t)(open - seg));
			estrAppend2(out, close + 1);
		} else
			estrAppend2(out, seg);
	}
}

// ---- links and forms -----------------------------------------------------------------------

static void writeLink(ParseTable *tpi, int column, void *structptr, FileWrapper *out, WriteHTMLContext *c)
{
	// An element written straight from an array's table row has no cell around it yet, so the link
	// brings its own. Inside writeStruct's fields the top of the stack is 0 and no cell is added.
	bool row = inRow(c);
	if (row)
		put(out, "<td>");
	char *path = NULL;
	linkPath(c, true, &path);
	put(out, "[<a href=\"");
	put(out, viewBase(c));
	put(out, "?xpath=");
	putUrlEscaped(out, path);
	put(out, "\">");
	put(out, tpi[column].name);
	// writeStruct passes column 0, which may be a header row, so the element count is limited to
	// real array columns.
	if (!isSingle(tpi, column) && !ParseTableRowIsHeader(tpi, column))
		x_fprintf(out, " (%d elements)", structptr ? TokenStoreGetNumElems(tpi, column, structptr, NULL) : 0);
	put(out, "</a>]");
	if (row)
		put(out, "</td>");
	estrDestroy(&path);
}

static void writeCommandLink(FileWrapper *out, ParseTable *tpi, void *structptr, int column, const char *commandText,
	WriteHTMLContext *c)
{
	char *xpath = NULL, *name = NULL, *cmd = NULL, *id = NULL, *idSource = NULL;
	// The struct's own override comes first; the path built from the segments is used only when
	// the table offers none.
	if (!findOverride(tpi, structptr, &xpath))
		linkPath(c, true, &xpath);
	// The command text can name its link: "$COMMANDNAME(Kick)" gives "Kick". Without the macro,
	// and for COMMAND rows, which pass null, the column's name is used.
	const char *macro = commandText ? strstr(commandText, "$COMMANDNAME(") : NULL;
	if (macro) {
		const char *start = macro + strlen("$COMMANDNAME(");
		const char *end = strchr(start, ')');
		size_t n = end ? (size_t)(end - start) : strlen(start);
		if (n > 1023)
			n = 1023;
		estrConcat(&name, start, (uint32_t)n);
	} else
		estrCopy2(&name, tpi[column].name);
	urlEscape(name ? name : "", &cmd, true, false);
	estrPrintf(&idSource, "%s%s", cmd ? cmd : "", xpath ? xpath : "");
	// Hashing command and path together gives the same command different ids on different structs,
	// and the same id again each time the page is built.
	md5Id(idSource, &id);
	const char *target = optFlag(tpi, column, "HTML_COMMAND_IN_NEW_WINDOW") ? "target=\"_blank\"" : "";
	const char *base = commandBase(c);
	const char *oldxpath = urlArg(c, "xpath");

	// The href forms carry the xpaths URL-escaped; attributes and the link
	// text carry them HTML-escaped.
	char *hrefQuery = NULL, *xpathUrl = NULL, *oldUrl = NULL;
	urlEscape(xpath ? xpath : "", &xpathUrl, true, false);
	urlEscape(oldxpath ? oldxpath : "", &oldUrl, true, false);
	estrPrintf(&hrefQuery, "%s?cmd=%s&xpath=%s&oldxpath=%s", base, cmd ? cmd : "", xpathUrl ? xpathUrl : "",
		oldUrl ? oldUrl : "");
	char *hrefHtml = NULL, *cmdHtml = NULL, *xpathHtml = NULL, *oldHtml = NULL, *nameHtml = NULL, *baseHtml = NULL;
	// URL escaping was done on the single values and HTML escaping is done on the joined query.
	// The other way round, the separators between the arguments would be escaped as if they were
	// data.
	estrCopyWithHTMLEscaping(&hrefHtml, hrefQuery, 0);
	estrCopyWithHTMLEscaping(&cmdHtml, cmd ? cmd : "", 0);
	estrCopyWithHTMLEscaping(&xpathHtml, xpath ? xpath : "", 0);
	estrCopyWithHTMLEscaping(&oldHtml, oldxpath ? oldxpath : "", 0);
	estrCopyWithHTMLEscaping(&nameHtml, name ? name : "", 0);
	estrCopyWithHTMLEscaping(&baseHtml, base, 0);
#define S_(x) ((x) ? (x) : "")
	x_fprintf(out, "<div class=\"commanddiv\" id=\"div-%s\">[<a href=\"%s\"%s>%s</a>]", S_(id), S_(hrefHtml), target,
		S_(nameHtml));
	x_fprintf(out,
		"<command "
		"class=\"command\"\t\taction=\"%s\"\t\tcmd=\"%s\"\t\txpath=\">%s\"\t\toldxpath=\"%s\"\t\tname=\"%s\"\t\t"
		"href=\"%s\"\t\tid=\"cmd-%s\"/></div>",
		S_(baseHtml), S_(cmdHtml), S_(xpathHtml), S_(oldHtml), S_(nameHtml), S_(hrefHtml), S_(id));
#undef S_
	putLine(out, "");
	estrDestroy(&hrefQuery);
	estrDestroy(&xpathUrl);
	estrDestroy(&oldUrl);
	estrDestroy(&hrefHtml);
	estrDestroy(&cmdHtml);
	estrDestroy(&xpathHtml);
	estrDestroy(&oldHtml);
	estrDestroy(&nameHtml);
	estrDestroy(&baseHtml);
	estrDestroy(&xpath);
	estrDestroy(&name);
	estrDestroy(&cmd);
	estrDestroy(&id);
	estrDestroy(&idSource);
}

static void putValueAttr(FileWrapper *out, WriteHTMLContext *c, const char *argName)
{
	// Puts the last submitted value back into the input; a missing or empty argument leaves the
	// attribute out.
	const char *v = urlArg(c, argName);
	if (v && *v) {
		put(out, "value=\"");
		putEscaped(out, v);
		put(out, "\" ");
	}
}

static void writeFilterForm(const char *prefix, FileWrapper *out, WriteHTMLContext *c)
{
	char *name = NULL;
	x_fprintf(out, "<form name=\"input_%s\" method=\"get\">\n", prefix);
	estrPrintf(&name, "%sFieldsToShow", prefix);
	x_fprintf(out, "Fields To Show <input type=\"text\" name=\"%s\" size=100 ", name);
	putValueAttr(out, c, name);
	put(out, "><br>\n");
	estrPrintf(&name, "%sFilter", prefix);
	x_fprintf(out, "<span>Filter <input type=\"text\" name=\"%s\" size=100 ", name);
	putValueAttr(out, c, name);
	put(out, "><br>\n");
	put(out, "<INPUT type=\"submit\">\n");
	// Submitting a GET form replaces the page's query, so the current xpath has to travel as a
	// field or the next page would lose its place.
	put(out, "<input type=hidden name=\"xpath\" value=\"");
	putEscaped(out, urlArg(c, "xpath"));
	put(out, "\">");
	put(out, "</span></form>\n");
	estrDestroy(&name);
}

static void writeNotesLink(FileWrapper *out, ParseTable *tpi, int column, WriteHTMLContext *c, bool *written)
{
	const char *title = optText(tpi, column, "HTML_NOTES");
	char *path = NULL, *autoTitle = NULL;
	notesPath(c, &path);
	// The automatic notes are switched on by the table's first row and hold for all its columns. A
	// title on the column itself wins.
	if (!title && optFlag(tpi, 0, "HTML_NOTES_AUTO")) {
		estrPrintf(&autoTitle, "Autogenerated note %s", path ? path : "");
		title = autoTitle;
	}
	if (title) {
		// written is set only when a link was made, which lets writeStruct try again at a second
		// place.
		put(out, GetNoteLinkHTML(path ? path : "", title, false, false));
		*written = true;
	}
	estrDestroy(&path);
	estrDestroy(&autoTitle);
}

// ---- macros -----------------------------------------------------------------------------

void ParserHTMLAppendQuotedLiteral(char **out, const char *text)
{
	// The escaping keeps a quote inside the text from ending the literal early.
	estrAppend2(out, "\"");
	estrAppendEscaped(out, text ? text : "");
	estrAppend2(out, "\"");
}

// The first innermost macro: start and length; false when there is none.
static bool findMacro(const char *text, int *start, int *length)
{
	// In "$A($B(x))" the "$" at 0 is the first candidate, but the one at 3 lies deeper and
	// replaces it. The ")" at 7 brings the depth back to that candidate's, so the result is start
	// 3 and length 5, "$B(x)". The inner macro is thus expanded before the outer one sees its
	// argument.
	int depth = 0, candidate = -1, candidateDepth = 0;
	for (int i = 0; text[i]; i++) {
		char ch = text[i];
		if (ch == '(')
			depth++;
		else if (ch == ')') {
			depth--;
			if (candidate >= 0 && depth == candidateDepth) {
				*start = candidate;
				*length = i - candidate + 1;
				return true;
			}
		} else if (ch == '$' && (candidate < 0 || depth > candidateDepth)) {
			candidate = i;
			candidateDepth = depth;
		}
	}
	return false;
}

// A replacement that keeps producing macros would never end.
#define HTML_MACRO_MAX_EXPANSIONS 4096

void ParserExpandHTMLMacros(char **outEString, const char *text, ParseTable *table, int column, void *structptr,
	int index, int fieldsRelativeToStruct, HTMLMacroHandler handler, void *userData)
{
	char *work = NULL, *result = NULL, *name = NULL, *args = NULL, *next = NULL;
	estrCopy2(&work, text ? text : "");
	int start, length;
	for (int n = 0; n < HTML_MACRO_MAX_EXPANSIONS && findMacro(work, &start, &length); n++) {
		const char *m = work + start;
		const char *open = (const char *)memchr(m, '(', (size_t)length);
		estrClear(&name);
		estrClear(&args);
		estrClear(&result);
		if (open) {
			// For "$FIELD(Name)" the name is "FIELD" and the argument "Name". When the handler
			// adds nothing, result stays empty and the macro disappears from the text.
			estrConcat(&name, m + 1, (uint32_t)(open - m - 1));
			estrConcat(&args, open + 1, (uint32_t)(m + length - 1 - (open + 1)));
			if (handler)
				handler(&result, table, column, structptr, index, fieldsRelativeToStruct, name, args, userData);
		}
		// Rebuilds the text as the part before the macro, the replacement and the part after it.
		// The next search starts at the beginning again, so macros that a replacement brings in
		// are expanded too.
		estrClear(&next);
		estrConcat(&next, work, (uint32_t)start);
		estrAppend2(&next, result ? result : "");
		estrAppend2(&next, work + start + length);
		char *swap = work;
		work = next;
		next = swap;
	}
	estrAppend2(outEString, work ? work : "");
	estrDestroy(&work);
	estrDestroy(&next);
	estrDestroy(&result);
	estrDestroy(&name);
	estrDestroy(&args);
}

void ParserHTMLFieldMacro(char **result, ParseTable *table, int column, void *structptr, int index,
	int fieldsRelativeToStruct, const char *path)
{
	ParseTable *rootTable = table;
	void *root = structptr;
	// With the flag set the path starts at structptr itself. Otherwise it starts at the sub-struct
	// in the given column, and a column that is no struct adds nothing at all.
	if (!fieldsRelativeToStruct) {
		if (!table || code(table, column) != TOK_STRUCT_X)
			return;
		rootTable = (ParseTable *)table[column].subtable;
		root = structptr ? TokenStoreGetPointer(table, column, structptr, index, NULL) : NULL;
	}
	char *full = NULL;
	estrPrintf(&full, ".%s", path ? path : "");
	ParseTable *ft = NULL;
	void *fs = NULL;
	int fc = -1, fi = 0;
	char buffer[1024];
	// A null struct, a path that does not resolve and a value that cannot be written all put the
	// word FAILED into the text, so the reader sees that something was asked for.
	if (rootTable && root && objPathResolveField(full, rootTable, root, &ft, &fc, &fs, &fi, 0) && fc >= 0 &&
		FieldWriteTextToBuffer(ft, fc, fs, fi, buffer, sizeof(buffer), 0))
		estrAppend2(result, buffer);
	else
		estrAppend2(result, "FAILED");
	estrDestroy(&full);
}

static void fieldOnlyHandler(char **result, ParseTable *table, int column, void *structptr, int index,
	int fieldsRelativeToStruct, const char *name, const char *args, void *userData)
{
	(void)userData;
	// The comparison is case-sensitive, and any other macro name adds nothing and so drops out of
	// the text.
	if (!strcmp(name, "FIELD"))
		ParserHTMLFieldMacro(result, table, column, structptr, index, fieldsRelativeToStruct, args);
}

// FIELD values as quoted string literals, for expression texts.
static void fieldLiteralHandler(char **result, ParseTable *table, int column, void *structptr, int index,
	int fieldsRelativeToStruct, const char *name, const char *args, void *userData)
{
	(void)userData;
	if (strcmp(name, "FIELD"))
		return;
	// Collected separately first, because it must be escaped as a whole. A field that cannot be
	// read arrives here as the word FAILED and becomes a literal like any other value.
	char *value = NULL;
	ParserHTMLFieldMacro(&value, table, column, structptr, index, fieldsRelativeToStruct, args);
	ParserHTMLAppendQuotedLiteral(result, value);
	estrDestroy(&value);
}

void ParserExpandHTMLFieldMacros(char **outEString, const char *text, ParseTable *table, int column, void *structptr,
	int index, int fieldsRelativeToStruct, WriteHTMLContext *context)
{
	(void)context;
	if (!outEString)
		return;
	ParserExpandHTMLMacros(outEString, text, table, column, structptr, index, fieldsRelativeToStruct, fieldOnlyHandler,
		NULL);
}

// ---- expressions ----------------------------------------------------------------------

// Replaces every occurrence of what (case-insensitive when ignoreCase) in
// text by the quoted literal of value.
static void replaceWithLiteral(char **text, const char *what, const char *value, bool ignoreCase)
{
	char *outText = NULL;
	size_t n = strlen(what);
	const char *p = *text ? *text : "";
	for (;;) {
		const char *hit = ignoreCase ? findNoCase(p, what) : strstr(p, what);
		if (!hit)
			break;
		estrConcat(&outText, p, (uint32_t)(hit - p));
		ParserHTMLAppendQuotedLiteral(&outText, value);
		// Goes on in the source text and not in the literal just written, so a value that itself
		// contains the searched text is not replaced again.
		p = hit + n;
	}
	estrAppend2(&outText, p);
	estrCopy2(text, outText ? outText : "");
	estrDestroy(&outText);
}

static bool commandExprAllows(ParseTable *tpi, int column, void *structptr, WriteHTMLContext *c)
{
	const char *expr = optText(tpi, column, "commandExpr");
	if (!expr)
		return true;
	char serverType[64] = "";
	const char *xpath = urlArg(c, "xpath");
	if (xpath) {
		// The server type is the part of the xpath before the first "[": "GameServer[12].Struct"
		// gives "GameServer". Longer names are cut to 63 characters to leave room for the
		// terminator.
		size_t n = strcspn(xpath, "[");
		if (n > 63)
			n = 63;
		memcpy(serverType, xpath, n);
		serverType[n] = 0;
	}
	// The author's escapes are resolved first, so the values put in after
	// stay quoted literals.
	char *text = NULL, *expanded = NULL;
	estrAppendUnescaped(&text, expr);
	replaceWithLiteral(&text, "$SERVERTYPE", serverType, false);
	ParserExpandHTMLMacros(&expanded, text, tpi, column, structptr, 0, 1, fieldLiteralHandler, NULL);
	int value = gHTMLExprEvaluator(expanded ? expanded : "");
	estrDestroy(&text);
	estrDestroy(&expanded);
	return value != 0;
}

static void trimBlanks(char **text)
{
	char *s = *text;
	if (!s)
		return;
	size_t n = strlen(s), b = 0;
	while (b < n && (s[b] == ' ' || s[b] == '\t'))
		b++;
	while (n > b && (s[n - 1] == ' ' || s[n - 1] == '\t'))
		n--;
	// s points into *text, which estrCopy2 overwrites, so the trimmed part goes through a second
	// string.
	char *copy = NULL;
	estrConcat(&copy, s + b, (uint32_t)(n - b));
	estrCopy2(text, copy ? copy : "");
	estrDestroy(&copy);
}

// The HTML_CLASS_IFEXPR class of the field, appended to *out.
static void classByExpression(ParseTable *tpi, int column, void *structptr, char **out)
{
	const char *option = optText(tpi, column, "HTML_CLASS_IFEXPR");
	if (!option || !structptr)
		return;
	char **parts = NULL;
	// "$;Red;$ > 3;Blue" gives four parts, two pairs of expression and class. A semicolon at the
	// end adds an empty part, which makes the count odd and trips the assertion below.
	for (const char *p = option;;) {
		const char *semi = strchr(p, ';');
		char *part = NULL;
		estrConcat(&part, p, semi ? (uint32_t)(semi - p) : (uint32_t)strlen(p));
		eaPush(&parts, part);
		if (!semi)
			break;
		p = semi + 1;
	}
	int iNumStrings = eaSize(&parts);
	assertmsg(iNumStrings % 2 == 0, "HTML_CLASS_IFEXPR must have an even number of strings (expression-value pairs)");
	char *value = NULL;
	// Columns shown as an age are tested by their age in seconds, not by the stored time, so "$ >
	// 60" means more than a minute ago.
	if (optFlag(tpi, column, "HTML_SECS_AGO") || optFlag(tpi, column, "HTML_SECS_AGO_SHORT"))
		estrPrintf(&value, "%d",
			(int)(TextParserHTML_GetTime() - (U32)TokenStoreGetInt(tpi, column, structptr, 0, NULL)));
	else
		fieldText(tpi, column, structptr, 0, &value);
	const char *v = value ? value : "";
	// The first pair that matches gives the class and the rest are not evaluated, so narrower
	// conditions have to come first.
	for (int i = 0; i + 1 < iNumStrings; i += 2) {
		char *expr = NULL;
		estrAppendUnescaped(&expr, parts[i]);
		trimBlanks(&expr);
		bool match;
		// A lone "$" asks whether the value is neither empty nor "0" and needs no evaluator. In
		// longer expressions the value goes in as a quoted literal: with 5, "$ > 3" is evaluated
		// as "5" > 3 with the quotes in place.
		if (expr && !fast_stricmp(expr, "$"))
			match = v[0] && strcmp(v, "0") != 0;
		else {
			replaceWithLiteral(&expr, "$", v, false);
			match = gHTMLExprEvaluator(expr ? expr : "") != 0;
		}
		estrDestroy(&expr);
		if (match) {
			estrAppend2(out, parts[i + 1]);
			break;
		}
	}
	estrDestroy(&value);
	for (int i = 0; i < iNumStrings; i++)
		estrDestroy(&parts[i]);
	eaDestroy(&parts);
}

// ---- writers --------------------------------------------------------------------------

static int writeStruct(FileWrapper *out, ParseTable *tpi, void *structptr, WriteHTMLContext *c);
static int writeArray(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, WriteHTMLContext *c);

static bool tooDeep(WriteHTMLContext *c, int extra)
{
	// A MaxDepth of 0 means no limit. With a MaxDepth of 2, writeElement turns to links at depth
	// 3, while arrays, which pass an extra of 1, do so at depth 2 because their elements lie one
	// level deeper.
	return c->MaxDepth != 0 && c->MaxDepth < c->internalState.Depth + extra;
}

static int writeElement(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, WriteHTMLContext *c)
{
	if (tooDeep(c, 0)) {
		writeLink(tpi, column, structptr, out, c);
		return 1;
	}
	// The type's HTML writer is preferred and its plain text writer is the fallback. A type with
	// neither writes nothing and gives 0.
	if (TOKEN_SLOT_(tpi, column, writehtmlfile))
		return nonarray_writehtmlfile(tpi, column, structptr, index, out, c);
	if (TOKEN_SLOT_(tpi, column, writetext)) {
		// Whether the text writer produced anything is read from how far the output position
		// moved.
		int64_t before = x_ftell(out);
		nonarray_writetext(out, tpi, column, structptr, index, 0, 0, 0, 0, 0, 0, NULL, NULL);
		return x_ftell(out) != before;
	}
	return 0;
}

// Whether a row of the table shows the column (the struct writer's skips).
static bool rowShowsColumn(ParseTable *tpi, int column, void *structptr, bool row, bool showAll, WriteHTMLContext *c)
{
	// Heading loops and struct rows both ask this function, which keeps the cells under their
	// headings. A new reason to skip a column belongs here and not in one of the loops.
	if (ParseTableRowIsHeader(tpi, column) || isSkippedKind(tpi, column) || isCommandFlagged(tpi, column))
		return false;
	if (optFlag(tpi, column, "HTML_SKIP") || (row && optFlag(tpi, column, "HTML_SKIP_IN_TABLE")))
		return false;
	if (c->NeedToDoAccessLevelChecks && ParserColumnIsHiddenForAccessLevel(tpi, column, structptr))
		return false;
	return showAll || optPresent(tpi, column, "showcolumn");
}

static void writeHeadingCommandsCell(FileWrapper *out, ParseTable *sub)
{
	if (tableHasVisibleCommand(sub, NULL))
		putLine(out, "<td class=\"headingCommands\">Commands</td>\n");
}

static void writeCommandsBlock(FileWrapper *out, ParseTable *tpi, void *structptr, bool row, WriteHTMLContext *c)
{
	if (row)
		put(out, "<td class=\"tdCommands\">");
	else
		putLine(out, "<div class=\"divCommands\">");
	char *text = NULL;
	for (int col = 0; !ParseTableRowIsTerminator(&tpi[col]); col++) {
		if (ParseTableRowIsHeader(tpi, col))
			continue;
		bool isCommandRow = code(tpi, col) == TOK_COMMAND;
		if (!isCommandRow && !isCommandFlagged(tpi, col))
			continue;
		if (c->NeedToDoAccessLevelChecks && ParserColumnIsHiddenForAccessLevel(tpi, col, structptr))
			continue;
		commandTextOf(tpi, col, structptr, &text);
		// $HIDE in the text removes the command outright, while commandExpr decides for each
		// struct anew.
		if (containsHide(text) || !commandExprAllows(tpi, col, structptr, c))
			continue;
		// A COMMAND row passes null so that its link is named after the column. A flagged column
		// with empty text gets no link.
		if (isCommandRow)
			writeCommandLink(out, tpi, structptr, col, NULL, c);
		else if (estrLength(&text))
			writeCommandLink(out, tpi, structptr, col, text, c);
	}
	estrDestroy(&text);
	putLine(out, row ? "</td>" : "</div>");
}

static void writeHeaderCommand(FileWrapper *out, ParseTable *tpi, void *structptr)
{
	const char *command = optText(tpi, 0, "HTTP_HEADER_COMMAND");
	if (!command)
		return;
	char *text = NULL, *key = NULL, *output = NULL;
	estrCopy2(&text, command);
	// The command is followed by the object's key as one quoted word: a command "ShowInfo" and the
	// key "a b" run as ShowInfo "a b". An object without a key runs the bare command.
	if (objGetKeyEString(tpi, structptr, &key) && estrLength(&key)) {
		estrAppend2(&text, " ");
		ParserHTMLAppendQuotedLiteral(&text, key);
	}
	// The key is one escaped word: the command reads it unescaped.
	cmdRunString(text, &output, CMD_CONTEXT_FLAG_UNESCAPE, -1, CMD_CONTEXT_HOWCALLED_HTML_HEADER, NULL);
	if (estrLength(&output))
		put(out, output);
	estrDestroy(&text);
	estrDestroy(&key);
	estrDestroy(&output);
}

static int writeStruct(FileWrapper *out, ParseTable *tpi, void *structptr, WriteHTMLContext *c)
{
	// Read before pushTable(c, 0) below, after which inRow would answer for the contents of this
	// struct and not for the struct itself.
	bool row = inRow(c);
	// Inside a table row the struct counts as written from the start, because its cells are put
	// out even when they are empty.
	int wrote = row;
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(tpi);
	if (fixup)
		fixup(structptr, 3, NULL);
	// Comes before pushTable, so this return leaves the stack balanced.
	if (tooDeep(c, 0)) {
		writeLink(tpi, 0, structptr, out, c);
		return 1;
	}
	pushTable(c, 0);
	writeHeaderCommand(out, tpi, structptr);
	if (tableHasVisibleCommand(tpi, structptr)) {
		wrote = 1;
		writeCommandsBlock(out, tpi, structptr, row, c);
	}
	bool showAll = !tableHasShowColumn(tpi);
	const char *tableName = ParserGetTableName(tpi);
	char *value = NULL, *anchor = NULL, *path = NULL, *cls = NULL, *tmp = NULL;
	for (int col = 0; !ParseTableRowIsTerminator(&tpi[col]); col++) {
		if (!rowShowsColumn(tpi, col, structptr, row, showAll, c))
			continue;
		uint32_t t = code(tpi, col);
		bool single = isSingle(tpi, col);
		bool isTable = optFlag(tpi, col, "HTML_TABLE") && (t == TOK_STRUCT_X || t == TOK_POLYMORPH_X) && single;
		// Persisted plain fields can be edited without being marked. Structs and polymorphs need
		// the EDITABLE option.
		bool editable = optFlag(tpi, col, "EDITABLE") ||
			(t != TOK_STRUCT_X && t != TOK_POLYMORPH_X && (ParseTableRowFlags(tpi, col) & TOK_PERSIST));
		bool svrParam = optFlag(tpi, col, "HTML_SVR_PARAM");
		const char *colName = tpi[col].name;

		estrClear(&value);
		// The value goes into a string first, because the div or cell around it is written only
		// once it is known whether there is a value.
		FileWrapper *vout = fileOpenEString(&value);
		pushSegment(c, colName, tpi, structptr);
		c->internalState.Depth++;
		// HTML_TABLE on a single struct makes a table of one row. The pushed 1 tells the nested
		// writeStruct to write its fields as cells under the headings made here.
		if (isTable) {
			pushTable(c, 1);
			const char *filter = optText(tpi, col, "TEST_FILTER");
			// Goes straight to out and not into the value, so the form stands before the cell or
			// div.
			if (filter)
				writeFilterForm(filter, out, c);
			put(vout, "\n<table>\n<tr class=\"heading\">\n");
			ParseTable *sub = (ParseTable *)tpi[col].subtable;
			if (sub) {
				writeHeadingCommandsCell(vout, sub);
				bool subAll = !tableHasShowColumn(sub);
				for (int sc = 0; !ParseTableRowIsTerminator(&sub[sc]); sc++)
					if (rowShowsColumn(sub, sc, NULL, true, subAll, c))
						x_fprintf(vout, "<td class=\"heading%s\">%s</td>", sub[sc].name, sub[sc].name);
			}
			put(vout, "</tr>\n");
		}
		int valueWrote =
			single ? writeElement(tpi, col, structptr, 0, vout, c) : writeArray(tpi, col, structptr, 0, vout, c);
		if (isTable) {
			popTable(c);
			put(vout, "</table>\n");
		}
		// Cleared for each column, because the HTML_NO_DIV branch writes the string whether or not
		// it was filled this time.
		estrClear(&anchor);
		if (wrote) {
			char *ap = NULL;
			linkPath(c, false, &ap);
			estrAppend2(&anchor, "<a name=\"");
			estrCopyWithHTMLEscaping(&tmp, ap ? ap : "", 0);
			estrAppend2(&anchor, tmp ? tmp : "");
			estrAppend2(&anchor, "\"></a>\n");
			estrDestroy(&ap);
		}
		x_fclose(vout);
		wrote = wrote || valueWrote;

		// A row gets a cell even for an empty value; leaving it out would move the following cells
		// under the wrong headings.
		if (valueWrote || row) {
			char *alt = NULL;
			structPath(c, &path);
			estrClear(&tmp);
			// Drops the quotes for the alt text: .Items["3"].Name becomes .Items[3].Name. It is
			// shown only when the URL argument svrAlt starts with "1".
			for (const char *p = path ? path : ""; *p; p++)
				if (*p != '"')
					estrConcat(&tmp, p, 1);
			const char *svrAlt = urlArg(c, "svrAlt");
			if (svrAlt && svrAlt[0] == '1' && estrLength(&tmp)) {
				char *esc = NULL;
				estrCopyWithHTMLEscaping(&esc, tmp, 0);
				estrPrintf(&alt, " alt='%s'", esc ? esc : "");
				estrDestroy(&esc);
			}
			estrClear(&cls);
			classByExpression(tpi, col, structptr, &cls);
			bool noDiv = false, notesWritten = false;
			// The branch taken here has to match the closing tag further down: cells end with
			// </td>, HTML_NO_DIV with nothing and the other two with </div>.
			if (row || isTable) {
				x_fprintf(out, "<td class=\"td%s %s\"%s>&nbsp;", colName, cls ? cls : "", alt ? alt : "");
			} else if (svrParam) {
				x_fprintf(out, "<div class=\"svrParam\" id=\"%s\">\r\n", colName);
			} else if (optFlag(tpi, col, "HTML_NO_DIV")) {
				putLine(out, anchor);
				noDiv = true;
			} else {
				// The class from the matching expression wins over HTML_CLASS, and with neither
				// the class is "div" followed by the column's name.
				const char *divClass = estrLength(&cls) ? cls : optText(tpi, col, "HTML_CLASS");
				if (divClass)
					x_fprintf(out, "<div class=\"%s\" id=\"offsetID-%d\"%s>\r\n", divClass, (int)tpi[col].storeoffset,
						alt ? alt : "");
				else
					x_fprintf(out, "<div class=\"div%s\" id=\"offsetID-%d\"%s>\r\n", colName, (int)tpi[col].storeoffset,
						alt ? alt : "");
				if (!optFlag(tpi, col, "HTML_NO_HEADER")) {
					x_fprintf(out, "<div class=\"structheader\" ><span class=\"structheader%s\">%s</span>",
						tableName ? tableName : "", colName);
					writeNotesLink(out, tpi, col, c, &notesWritten);
					putLine(out, "</div>");
				}
			}
			if (editable) {
				char *ep = NULL;
				// Outside of "Struct" the path is empty, so the editor gets the path from the
				// second segment on instead.
				if (estrLength(&path))
					estrCopy2(&ep, path);
				else
					structPathFrom(c, 1, &ep);
				put(out, "<span class=\"editable\" path=\"");
				putEscaped(out, ep);
				put(out, "\">&nbsp;");
				estrDestroy(&ep);
			}
			put(out, value);
			if (editable)
				put(out, "&nbsp;</span>");
			// Fields that got no link in a header get it after the value; cells of a row get none.
			if (!notesWritten && !row)
				writeNotesLink(out, tpi, col, c, &notesWritten);
			if (!noDiv) {
				if (row || isTable)
					putLine(out, "</td>");
				else {
					const char *pre = optText(tpi, col, "HTML_PRE_DIV_CLOSE");
					if (pre) {
						char *unesc = NULL;
						estrAppendUnescaped(&unesc, pre);
						putLine(out, unesc);
						estrDestroy(&unesc);
					}
					putLine(out, "</div>");
				}
			}
			estrDestroy(&alt);
		}
		// Undoes this column's Depth++ and pushSegment. The loop body must not be left between the
		// two places, or the paths of later columns would keep this name.
		c->internalState.Depth--;
		popSegment(c);
	}
	estrDestroy(&value);
	estrDestroy(&anchor);
	estrDestroy(&path);
	estrDestroy(&cls);
	estrDestroy(&tmp);
	popTable(c);
	return wrote;
}

// ---- arrays ------------------------------------------------------------------------------

typedef struct HTMLSortContext {
	// table, column and structptr name the array, while sub and sortColumn name the field of its
	// elements that is compared.
	ParseTable *table;
	int column;
	ParseTable *sub;
	int sortColumn;
	void *structptr;
	bool ascending;
} HTMLSortContext;

// The text between the first '>' and the next '<' (the whole text without
// either).
static void htmlInnerText(const char *s, const char **start, size_t *length)
{
	if (!s) {
		*start = "";
		*length = 0;
		return;
	}
	// For <a href="x">Bob</a> this is "Bob". The result points into s and is not terminated at the
	// "<", so it must be used with its length.
	const char *gt = strchr(s, '>');
	const char *lt = gt ? strchr(gt + 1, '<') : NULL;
	if (gt && lt) {
		*start = gt + 1;
		*length = (size_t)(lt - gt - 1);
	} else {
		*start = s;
		*length = strlen(s);
	}
}

static int compareRows(const void *pa, const void *pb, void *context)
{
	HTMLSortContext *s = (HTMLSortContext *)context;
	// The sorted items are indexes into the array, not elements, so the elements are fetched here.
	int a = *(const int *)pa, b = *(const int *)pb;
	void *ea = TokenStoreGetPointer(s->table, s->column, s->structptr, a, NULL);
	void *eb = TokenStoreGetPointer(s->table, s->column, s->structptr, b, NULL);
	bool isString = code(s->sub, s->sortColumn) == TOK_STRING_X;
	// Without the ascending argument, numbers run from the largest down, and strings, whose sign
	// is turned round, from A to Z. With it, both are reversed.
	int sign = s->ascending ? 1 : -1;
	if (isString)
		sign = -sign;
	if (isString && optFlag(s->sub, s->sortColumn, "html")) {
		const char *ta = ea ? TokenStoreGetString(s->sub, s->sortColumn, ea, 0, NULL) : NULL;
		const char *tb = eb ? TokenStoreGetString(s->sub, s->sortColumn, eb, 0, NULL) : NULL;
		const char *sa, *sb;
		size_t la, lb;
		htmlInnerText(ta, &sa, &la);
		htmlInnerText(tb, &sb, &lb);
		// Compares the common length first. On a tie the shorter text is the smaller one, so "Bob"
		// comes before "Bobby".
		int r = fast_strnicmp(sa, sb, la < lb ? la : lb);
		if (!r)
			r = la < lb ? -1 : la > lb ? 1 : 0;
		return r * sign;
	}
	return sign * FieldCompare(s->sub, s->sortColumn, ea, eb, 0, 0, 0, 0, 0);
}

static void writeHeadingLink(FileWrapper *out, WriteHTMLContext *c, const char *arrayName, const char *colName,
	const char *sortValue, bool ascending, const char *base)
{
	char *sortName = NULL, *ascName = NULL, *query = NULL;
	estrPrintf(&sortName, "sort%s", arrayName);
	estrPrintf(&ascName, "ascending%s", arrayName);
	// The arguments this link changes; a null value means the argument is left out of the new
	// query.
	const char *names[2];
	const char *values[2];
	int n = 0;
	// A click on the column already sorted by flips the direction, by dropping the ascending
	// argument or setting it to 1. A click on another column sorts by that one and drops the
	// direction.
	if (sortValue && !strcmp(colName, sortValue)) {
		names[n] = ascName;
		values[n++] = ascending ? NULL : "1";
	} else {
		names[n] = sortName;
		values[n++] = colName;
		names[n] = ascName;
		values[n++] = NULL;
	}
	// Arguments already in the URL are changed in place and the remaining ones added after. From
	// xpath=X&sortItems=Name the heading Age makes xpath=X&sortItems=Age.
	bool used[2] = {false, false};
	UrlArgument **args = c->UrlArgs ? c->UrlArgs->UrlArgList : NULL;
	for (int i = 0; i < eaSize(&args); i++) {
		const char *name = args[i]->arg ? args[i]->arg : "";
		const char *v = args[i]->value;
		for (int k = 0; k < n; k++)
			if (!fast_stricmp(name, names[k])) {
				used[k] = true;
				v = values[k];
				break;
			}
		if (!v)
			continue;
		urlEscape(name, &query, true, false);
		estrAppend2(&query, "=");
		urlEscape(v, &query, true, false);
		estrAppend2(&query, "&");
	}
	for (int k = 0; k < n; k++) {
		if (used[k] || !values[k])
			continue;
		urlEscape(names[k], &query, true, false);
		estrAppend2(&query, "=");
		urlEscape(values[k], &query, true, false);
		estrAppend2(&query, "&");
	}
	if (estrLength(&query) && query[estrLength(&query) - 1] == '&')
		estrSetSize(&query, estrLength(&query) - 1);
	x_fprintf(out, "<td class=\"heading%s\">", colName);
	put(out, "<a href=\"");
	putEscaped(out, viewBase(c));
	put(out, "?");
	put(out, query);
	put(out, "#");
	putEscaped(out, base);
	x_fprintf(out, "\">%s</a></td>\n", colName);
	estrDestroy(&sortName);
	estrDestroy(&ascName);
	estrDestroy(&query);
}

static int writeArray(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out, WriteHTMLContext *c)
{
	(void)index;
	int count = structptr ? TokenStoreGetNumElems(tpi, column, structptr, NULL) : 0;
	bool reverse = optFlag(tpi, column, "HTML_REVERSE_ARRAY");
	// One integer is both the switch and the number of rows that stay visible: 5 shows five rows,
	// and 0 turns collapsing off.
	bool collapsedRows = optFlag(tpi, column, "HTML_COLLAPSED_ARRAY");
	int shownRows = 1;
	if (collapsedRows && !GetIntFromTPIFormatString(&tpi[column], "HTML_COLLAPSED_ARRAY", &shownRows))
		shownRows = 1;
	const char *rowClassPath = optText(tpi, column, "HTML_ROW_CLASS_XPATH");
	// "collapsed" takes effect only below another field. An array that is itself the page has
	// depth 0 and is written in full, which is where the link leads.
	if (tooDeep(c, 1) || (optPresent(tpi, column, "collapsed") && c->internalState.Depth >= 1)) {
		writeLink(tpi, column, structptr, out, c);
		return 1;
	}
	ParseTable *sub = (ParseTable *)tpi[column].subtable;
	bool structRows = code(tpi, column) == TOK_STRUCT_X && sub;
	pushTable(c, structRows ? 1 : 0);
	const char *arrayName = tpi[column].name;
	char *argName = NULL;
	// The array's name is part of the argument names, so several arrays on one page are sorted
	// independently.
	estrPrintf(&argName, "ascending%s", arrayName);
	const char *ascText = urlArg(c, argName);
	bool ascending = ascText && atoi(ascText) == 1;
	estrPrintf(&argName, "sort%s", arrayName);
	const char *sortValue = urlArg(c, argName);
	estrDestroy(&argName);
	// The 0 makes writeStruct leave an empty array out, except in a row, where the blank fills its
	// cell. The stack is popped here because this return skips the one at the end.
	if (count <= 0) {
		put(out, "&nbsp;");
		popTable(c);
		return 0;
	}
	int wrote = 0;
	int sortColumn = -1;
	char *base = NULL, *tableId = NULL;
	if (structRows) {
		wrote = 1;
		bool showAll = !tableHasShowColumn(sub);
		linkPath(c, false, &base);
		if (collapsedRows)
			estrPrintf(&tableId, "toggleCategory_%.255s", arrayName);
		const char *filter = optText(tpi, column, "TEST_FILTER");
		if (filter)
			writeFilterForm(filter, out, c);
		if (collapsedRows)
			x_fprintf(out, "<button class=\"toggleButton\" onclick=\"toggleTable('%s', this, %d);\">Expand</button>\n",
				tableId, shownRows);
		x_fprintf(out, "\n<table class=\"%s\">\n<tr class=\"heading\">\n", tableId ? tableId : "");
		writeHeadingCommandsCell(out, sub);
		// Removed from the shared list before the heading links copy it, so a click on a heading
		// does not repeat them. They stay removed for the rest of the page.
		if (c->UrlArgs) {
			urlRemoveArg(c->UrlArgs, "update");
			urlRemoveArg(c->UrlArgs, "fetch_time");
		}
		for (int sc = 0; !ParseTableRowIsTerminator(&sub[sc]); sc++) {
			if (!rowShowsColumn(sub, sc, NULL, true, showAll, c))
				continue;
			writeHeadingLink(out, c, arrayName, sub[sc].name, sortValue, ascending, base ? base : "");
			// Only a column that is shown can be sorted by. An unknown name leaves sortColumn at
			// -1 and the array in its own order.
			if (sortColumn < 0 && sortValue && sortValue[0] && !strcmp(sub[sc].name, sortValue))
				sortColumn = sc;
		}
		put(out, "</tr>\n");
	} else
		x_fprintf(out, "<ul class=\"ul%s\">\n", arrayName);

	// Only these indexes are sorted and the struct's own array stays as it is. The sort is stable,
	// so equal rows keep their order.
	int *order = (int *)malloc(sizeof(int) * (size_t)count);
	for (int i = 0; i < count; i++)
		order[i] = i;
	if (structRows && count >= 2 && sortColumn >= 0) {
		HTMLSortContext sc = {tpi, column, sub, sortColumn, structptr, ascending};
		stableSortWithContext(order, count, sizeof(int), &sc, compareRows);
	}
	int keyColumn = structRows ? ParserGetTableKeyColumn(sub) : -1;
	char *idText = NULL, *indexText = NULL, *keyText = NULL, *rowClass = NULL;
	for (int i = 0; i < count; i++) {
		int idx = order[i];
		if (reverse)
			idx = count - 1 - idx;
		// idText follows the position on the page and indexText the element's index in the array;
		// after a sort they differ.
		estrPrintf(&idText, "%d", i);
		estrPrintf(&indexText, "%d", idx);
		if (structRows) {
			void *element = TokenStoreGetPointer(tpi, column, structptr, idx, NULL);
			// A table with a key column names its rows by key, so a link still finds the element
			// when the order changes: key "Bob" gives the segment [Bob], where an array without
			// keys would give [2]. The row id becomes the key's hash for the same reason.
			if (keyColumn >= 0 && element) {
				fieldText(sub, keyColumn, element, 0, &keyText);
				estrCopyWithHTMLEscaping(&indexText, keyText ? keyText : "", 0);
				estrClear(&idText);
				md5Id(keyText ? keyText : "", &idText);
			}
			estrClear(&rowClass);
			if (rowClassPath && element && objPathGetEString(rowClassPath, sub, element, &rowClass, NULL) &&
				estrLength(&rowClass)) {
				put(out, "<tr class=\"tr");
				put(out, arrayName);
				put(out, " ");
				putEscaped(out, rowClass);
				put(out, "\"");
			} else
				x_fprintf(out, "<tr class=\"tr%s\"", arrayName);
			// With shownRows at 1, row 0 stays visible and the rows from 1 on wait for the button.
			if (collapsedRows && i >= shownRows)
				put(out, " style=\"display: none\"");
			x_fprintf(out, " id=\"offsetID-%d:%s\">\n", (int)tpi[column].storeoffset, idText);
		} else
			x_fprintf(out, "<li class=\"li%s\" id=\"offsetID-%d:%s\">\n", arrayName, (int)tpi[column].storeoffset,
				idText);
		pushIndexSegment(c, indexText);
		c->internalState.Depth++;
		// The call stands on the left of the "||" on purpose: the other way round, elements after
		// the first written one would be skipped.
		wrote = writeElement(tpi, column, structptr, idx, out, c) || wrote;
		c->internalState.Depth--;
		popSegment(c);
		put(out, structRows ? "\n</tr>\n" : "\n</li>\n");
	}
	put(out, structRows ? "</table>\n" : "</ul>\n");
	popTable(c);
	free(order);
	estrDestroy(&idText);
	estrDestroy(&indexText);
	estrDestroy(&keyText);
	estrDestroy(&rowClass);
	estrDestroy(&base);
	estrDestroy(&tableId);
	return wrote;
}

// ---- entry points -----------------------------------------------------------------------------

void ParserWriteHTML(char **outEString, ParseTable *table, void *structptr, WriteHTMLContext *context)
{
	if (!outEString || !table || !context)
		return;
	FileWrapper *out = fileOpenEString(outEString);
	writeStruct(out, table, structptr, context);
	x_fclose(out);
}

void ParserWriteHTMLField(char **outEString, ParseTable *table, int column, void *structptr, int index,
	WriteHTMLContext *context)
{
	if (!outEString || !table || !context)
		return;
	FileWrapper *out = fileOpenEString(outEString);
	// The whole array is meant only at the top level, with index -1 or an array context. Calls
	// from further down mean a single element, and a negative index is then read as 0.
	if (context->internalState.Depth == 0 && (context->ArrayContext || index == -1) && !isSingle(table, column))
		writeArray(table, column, structptr, 0, out, context);
	else
		writeElement(table, column, structptr, index < 0 ? 0 : index, out, context);
	x_fclose(out);
}

// ---- type callbacks ------------------------------------------------------------------------------

static int writeTextFallback(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out)
{
	// The output position before and after tells whether the text writer added anything.
	int64_t before = x_ftell(out);
	nonarray_writetext(out, tpi, column, structptr, index, 0, 0, 0, 0, 0, 0, NULL, NULL);
	return x_ftell(out) != before;
}

static bool writeSizeOption(ParseTable *tpi, int column, int64_t value, FileWrapper *out)
{
	// The value already counts kilobytes, so 1536 shows as "1.50 MB" and 1048576 as "1.00 GB".
	// Negative values fall through to the KB form.
	if (optFlag(tpi, column, "HTML_KBYTES")) {
		if (value >= 1048576)
			x_fprintf(out, "%.2f GB", (double)value / 1048576.0);
		else if (value >= 1024)
			x_fprintf(out, "%.2f MB", (double)value / 1024.0);
		else
			x_fprintf(out, "%d KB", (int)value);
		return true;
	}
	if (optFlag(tpi, column, "HTML_BYTES")) {
		char *text = NULL;
		estrFormatByteSize(&text, value);
		put(out, text);
		estrDestroy(&text);
		return true;
	}
	return false;
}

int int_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	WriteHTMLContext *context)
{
	(void)context;
	int v = TokenStoreGetInt(tpi, column, structptr, index, NULL);
	if (writeSizeOption(tpi, column, (int64_t)v, out))
		return 1;
	char date[1024];
	char *text = NULL;
	// The options are tried in a fixed order and the first one set decides. A stored time of 0 is
	// shown as "never".
	if (optFlag(tpi, column, "HTML_SECS")) {
		if (!v)
			put(out, "never");
		else
			put(out, timeMakeLocalDateStringFromSecondsSince2000(date, sizeof(date), (uint32_t)v));
	} else if (optFlag(tpi, column, "HTML_SECS_AGO") || optFlag(tpi, column, "HTML_SECS_AGO_SHORT")) {
		// When both forms are set the long one wins. The short one also leaves out the word "ago".
		bool shortForm = !optFlag(tpi, column, "HTML_SECS_AGO");
		if (!v)
			put(out, "never");
		else {
			int seconds = (int)(TextParserHTML_GetTime() - (U32)v);
			if (shortForm)
				timeMakeShortDurationString(seconds, &text);
			else
				timeMakeDurationString(seconds, &text);
			x_fprintf(out, "<span title=\"%s\">%s</span>",
				timeMakeLocalDateStringFromSecondsSince2000(date, sizeof(date), (uint32_t)v), text ? text : "");
			if (!shortForm)
				put(out, " ago");
		}
	} else if (optFlag(tpi, column, "HTML_SECS_DURATION")) {
		timeMakeDurationString(v, &text);
		put(out, text);
	} else if (optFlag(tpi, column, "HTML_SECS_DURATION_SHORT")) {
		timeMakeShortDurationString(v, &text);
		put(out, text);
	} else if (optFlag(tpi, column, "HTML_IP")) {
		uint32_t ip = (uint32_t)v;
		// The lowest byte comes first: 0x0100007F is written as 127.0.0.1.
		x_fprintf(out, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
	} else
		writeTextFallback(tpi, column, structptr, index, out);
	estrDestroy(&text);
	// Gives 1 even when the fallback wrote nothing, so an integer field keeps its place on the
	// page; the 64-bit writer passes the fallback's result on.
	return 1;
}

int int64_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	WriteHTMLContext *context)
{
	(void)context;
	int64_t v = TokenStoreGetInt64(tpi, column, structptr, index, NULL);
	if (writeSizeOption(tpi, column, v, out))
		return 1;
	if (optFlag(tpi, column, "HTML_TICKS_DURATION")) {
		char *text = NULL;
		timerTicksToEString(v, &text);
		put(out, text);
		estrDestroy(&text);
		return 1;
	}
	return writeTextFallback(tpi, column, structptr, index, out);
}

int f32_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	WriteHTMLContext *context)
{
	(void)context;
	float v = TokenStoreGetF32(tpi, column, structptr, index, NULL);
	if (optFlag(tpi, column, "HTML_PERCENT")) {
		// The value is a fraction: 0.5 shows as "50%" and 0.015 as "1.50%". Decimals appear only
		// up to 2, larger values are cut to whole numbers, and the result is held between 0 and
		// 100.
		float p = v * 100.0f;
		if (p < 0)
			p = 0;
		if (p > 100)
			p = 100;
		if (p > 2)
			x_fprintf(out, "%d%%", (int)p);
		else
			x_fprintf(out, "%.2f%%", (double)p);
		return 1;
	}
	int digits = 0;
	if (GetIntFromTPIFormatString(&tpi[column], "HTML_FLOAT_PREC", &digits)) {
		int64_t before = x_ftell(out);
		// In single precision, as the value is stored: 3.1 shows as 3.1.
		float magnitude = v < 0 ? -v : v;
		// The sign is written separately, because the whole part of -0.5 is 0 and would lose it.
		if (v < 0)
			put(out, "-");
		// Nine digits keep the scale at 1000000000 and leave room for the terminator in frac.
		if (digits > 9)
			digits = 9;
		int64_t whole = (int64_t)magnitude;
		x_fprintf(out, "%lld", (long long)whole);
		if (digits > 0) {
			int64_t scale = 1;
			for (int i = 0; i < digits; i++)
				scale *= 10;
			float scaled = magnitude * (float)scale;
			// With two digits, 3.1 gives the whole part 3, a scaled value of 310 and the fraction
			// 10. Digits beyond the precision are cut, not rounded. The limits below catch
			// products whose rounding lands outside the range.
			int64_t fraction = (int64_t)scaled - whole * scale;
			if (fraction < 0)
				fraction = 0;
			if (fraction >= scale)
				fraction = scale - 1;
			char frac[16];
			// Filled from the right, so leading zeros survive: 3.05 has the fraction 5, which
			// becomes "05".
			for (int i = digits - 1; i >= 0; i--) {
				frac[i] = (char)('0' + fraction % 10);
				fraction /= 10;
			}
			int n = digits;
			// Trailing zeros go, and with them the point when nothing is left: "10" becomes "1",
			// and 3.0 is written as "3".
			while (n > 0 && frac[n - 1] == '0')
				n--;
			frac[n] = 0;
			if (n > 0) {
				put(out, ".");
				put(out, frac);
			}
		}
		return x_ftell(out) != before;
	}
	return writeTextFallback(tpi, column, structptr, index, out);
}

// Splits text at ',' into parts (owned EStrings).
static void splitComma(const char *text, char ***parts)
{
	for (const char *p = text;;) {
		const char *comma = strchr(p, ',');
		char *part = NULL;
		estrConcat(&part, p, comma ? (uint32_t)(comma - p) : (uint32_t)strlen(p));
		eaPush(parts, part);
		if (!comma)
			break;
		p = comma + 1;
	}
}

static bool isDecimal(const char *s)
{
	if (!s || !*s)
		return false;
	// A sign is allowed, but there must be a digit after it.
	if (*s == '-' || *s == '+')
		s++;
	if (!*s)
		return false;
	for (; *s; s++)
		if (*s < '0' || *s > '9')
			return false;
	return true;
}

int string_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	WriteHTMLContext *context)
{
	const char *v = TokenStoreGetString(tpi, column, structptr, index, NULL);
	// An empty string gives 0, so writeStruct leaves the field out unless it is a cell in a row.
	if (!v || !*v)
		return 0;
	int former = 0;
	const char *xpath = context ? urlArg(context, "xpath") : NULL;
	// A copy, because the path is cut below and the argument belongs to the URL list. It holds at
	// most 255 characters.
	char xpathBuf[256] = "";
	if (xpath) {
		size_t n = strlen(xpath);
		if (n > sizeof(xpathBuf) - 1)
			n = sizeof(xpathBuf) - 1;
		memcpy(xpathBuf, xpath, n);
		xpathBuf[n] = 0;
	}
	// Links to the object the string names, on the server being viewed. From
	// "GameServer[3].Struct.Owner" only "GameServer[3]" is kept, and ".globObj.", the dictionary
	// and the value in brackets are added. Without a "]" in the xpath the string is shown by the
	// rules below.
	if (GetIntFromTPIFormatString(&tpi[column], "FORMER_REFERENCE", &former) && former && strchr(xpathBuf, ']')) {
		const char *pDictionary = NULL;
		// clang-format off
		devassert(GetStringFromTPIFormatString(&tpi[column], "FORMER_DICTIONARY", &pDictionary));
		// clang-format on
		*(strchr(xpathBuf, ']') + 1) = 0;
		char *href = NULL;
		estrPrintf(&href, "/viewxpath?xpath=");
		urlEscape(xpathBuf, &href, true, false);
		estrAppend2(&href, ".globObj.");
		urlEscape(pDictionary ? pDictionary : "", &href, true, false);
		estrAppend2(&href, "[");
		urlEscape(v, &href, true, false);
		estrAppend2(&href, "]");
		put(out, "<a href=\"");
		put(out, href);
		put(out, "\">");
		putEscaped(out, v);
		put(out, "</a>");
		estrDestroy(&href);
		return 1;
	}
	// Here the column's text is markup itself and goes out as it stands; escaping it would show
	// the tags as text.
	if (optFlag(tpi, column, "HTML") || (tpi[column].format & TOK_FORMAT_UI_NOHEADER)) {
		put(out, v);
		return 1;
	}
	if (optFlag(tpi, column, "HTML_NOTENAME")) {
		// The text must have four parts, such as "Path,Title,1,0": the note's path, its title and
		// two numbers read as flags. Any other shape trips an assertion and writes nothing.
		char **parts = NULL;
		splitComma(v, &parts);
		const char *tableName = ParserGetTableName(tpi);
		const char *columnName = tpi[column].name;
		bool ok = true;
		if (eaSize(&parts) != 4) {
			assertmsgf(0, "Badly formatted HTML_NOTENAME in %s::%s", tableName, columnName);
			ok = false;
		} else if (!isDecimal(parts[2])) {
			assertmsgf(0, "Badly formatted HTML_NOTENAME in %s::%s... popleft was not 1 or 0", tableName, columnName);
			ok = false;
		} else if (!isDecimal(parts[3])) {
			assertmsgf(0, "Badly formatted HTML_NOTENAME in %s::%s... bDesigner was not 1 or 0", tableName, columnName);
			ok = false;
		}
		if (ok)
			put(out, GetNoteLinkHTML(parts[0], parts[1], atoi(parts[2]) != 0, atoi(parts[3]) != 0));
		for (int i = 0; i < eaSize(&parts); i++)
			estrDestroy(&parts[i]);
		eaDestroy(&parts);
		return ok ? 1 : 0;
	}
	const char *format = optText(tpi, column, "HTML_SPRINTF");
	if (format) {
		char *f = NULL;
		estrAppendUnescaped(&f, format);
		// The value is passed twice, so a format can use it once as a link target and once as the
		// link's text.
		x_fprintf(out, f ? f : "", v, v);
		estrDestroy(&f);
		return 1;
	}
	bool pre = optFlag(tpi, column, "HTML_PREFORMATTED");
	if (pre)
		put(out, "<pre>");
	putEscaped(out, v);
	if (pre)
		put(out, "</pre>");
	return 1;
}

int struct_writehtmlfile(ParseTable *tpi, int column, void *structptr, int index, FileWrapper *out,
	WriteHTMLContext *context)
{
	void *sub = TokenStoreGetPointer(tpi, column, structptr, index, NULL);
	ParseTable *subTable = (ParseTable *)tpi[column].subtable;
	// A missing struct leaves a blank for the cell and gives 0, so outside of a row the field is
	// left out.
	if (!sub || !subTable) {
		put(out, "&nbsp;");
		return 0;
	}
	// For an array element writeArray has already opened the row, so it is written directly. A
	// single struct is collected first, so that its wrapper appears only around actual content.
	if (!isSingle(tpi, column))
		return writeStruct(out, subTable, sub, context);
	char *text = NULL;
	FileWrapper *tmp = fileOpenEString(&text);
	int wrote = writeStruct(tmp, subTable, sub, context);
	x_fclose(tmp);
	if (wrote) {
		// With HTML_TABLE the calling writeStruct has already written the table tag and the
		// heading row, so the content needs a row and not a div.
		bool table = optFlag(tpi, column, "HTML_TABLE");
		putLine(out, table ? "<tr>" : "<div class=\"StructInStruct\">");
		putLine(out, text);
		putLine(out, table ? "</tr>" : "</div>");
	}
	estrDestroy(&text);
	return wrote;
}
