// HTML form builders and web key/value lists.
#include "websrv.h"

#include <stdarg.h>
#include <string.h>

#include "AtExit.h"
#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "structmemory.h"
#include "textparser.h"
#include "threadutil.h"
#include "websrv_h_ast.h"

// The thread's escaped texts, given back when the thread ends.
static thread_local char *tEscaped[4];
// One guard serves the whole process while the buffers belong to single threads, so the callback
// is registered once but each thread still arms itself in esc.
static volatile int32_t sEscapedExitGuard;

// Runs for a thread that called atExitArmThread. It walks all the slots of tEscaped, including
// those the thread never filled.
static void escThreadEnd(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	(void)tlsValue;
	for (char *&buf : tEscaped)
		estrDestroy(&buf);
}

// The HTML-escaped form of text (null: empty), valid until the next call.
static const char *esc(const char *text, int slot)
{
	// An empty slot means this thread may not be armed yet. Arming comes before the first
	// allocation, so the text about to be made already has its clean-up in place.
	if (!tEscaped[slot]) {
		// Threads can arrive here together; the one for which onceGuardBegin gives true registers
		// the callback, and onceGuardEnd closes the guarded step.
		if (sEscapedExitGuard >= 0 && onceGuardBegin(&sEscapedExitGuard)) {
			atExitRegisterSimple(escThreadEnd, NULL);
			onceGuardEnd(&sEscapedExitGuard);
		}
		atExitArmThread();
	}
	// The slot's buffer is overwritten, so two texts used in one estrConcatf must have different
	// slots. The builders here use 0 for names, 1 for labels and values, and 2 for the value of a
	// string option.
	estrCopyWithHTMLEscapingSafe(&tEscaped[slot], text ? text : "", 0);
	return tEscaped[slot];
}

void htmlFormStart(char **out, const char *action, const char *method, const char *name, const char *extra)
{
	estrConcatf(out, "<form name=\"%s\" %s action=\"%s\" method=%s>\n", esc(name, 0), extra ? extra : "",
		action ? action : "", method ? method : "");
}

void htmlFormStartInline(char **out, const char *action, const char *method, const char *name)
{
	estrConcatf(out, "<form style=\"display:inline\" name=\"%s\" action=\"%s\" method=%s>\n", esc(name, 0),
		action ? action : "", method ? method : "");
}

void htmlFormEnd(char **out) { estrConcatStatic(out, "</form>\n"); }

static void selectOpen(char **out, const char *name)
{
	estrConcatf(out, "<select class=\"formdata\" name=\"%s\">\n", esc(name, 0));
}

static void optionInt(char **out, bool selected, int value, const char *label)
{
	// The trailing space belongs to the SELECTED text, so an unselected option comes out as
	// "<option value=" with a single space.
	estrConcatf(out, "<option %svalue=\"%d\">%s</option>\n", selected ? "SELECTED " : "", value, esc(label, 1));
}

// The value of an option is its position among the non-empty pieces. With "a||b" and selected 1,
// "a" gets 0, the empty piece is passed over, and "b" gets 1 and is marked.
void htmlFormSelectFromText(char **out, const char *name, const char *options, int selected)
{
	selectOpen(out, name);
	char *copy = NULL;
	// The splitting below writes terminators over the bars, so it works on a copy and leaves the
	// caller's text alone.
	estrCopy2(&copy, options ? options : "");
	int count = 0;
	for (char *p = copy; p && *p;) {
		char *bar = strchr(p, '|');
		if (bar)
			*bar = 0;
		if (*p) {
			optionInt(out, count == selected, count, p);
			count++;
		}
		p = bar ? bar + 1 : NULL;
	}
	estrDestroy(&copy);
	estrConcatStatic(out, "</select>\n");
}

void htmlFormSelect(char **out, const char *name, const char *const *labels, int selected, int withEmpty)
{
	selectOpen(out, name);
	if (withEmpty)
		optionInt(out, selected == -1, 0, "--");
	// selected is compared with the label's index, not with the written value: with withEmpty,
	// selected 1 marks labels[1], whose value is 2.
	for (int i = 0; i < eaSize(&labels); i++)
		optionInt(out, selected == i, withEmpty ? i + 1 : i, labels[i]);
	estrConcatStatic(out, "</select>\n");
}

void htmlFormSelectMultiple(char **out, const char *name, const char *const *labels, const int *selected)
{
	estrConcatf(out, "<select class=\"formdata\" name=\"%s\" multiple>\n", esc(name, 0));
	int chosen = selected ? ea32Size(&selected) : 0;
	for (int i = 0; i < eaSize(&labels); i++) {
		// With nothing chosen, on starts true and the search is skipped, which marks every option.
		// Otherwise the search stops at the first match.
		bool on = !chosen;
		for (int j = 0; j < chosen && !on; j++)
			on = selected[j] == i;
		optionInt(out, on, i, labels[i]);
	}
}

void htmlFormSelectIntValues(char **out, const char *name, const char *const *labels, const int *values,
	int selectedValue, int count)
{
	selectOpen(out, name);
	// A null labels or values gives a select with no options but still closed. count is trusted
	// for both arrays, and repeated values equal to selectedValue are all marked.
	for (int i = 0; labels && values && i < count; i++)
		optionInt(out, values[i] == selectedValue, values[i], labels[i]);
	estrConcatStatic(out, "</select>\n");
}

void htmlFormSelectStringValues(char **out, const char *name, const char *const *labels, const char *const *values,
	const char *selectedValue, int count)
{
	selectOpen(out, name);
	for (int i = 0; labels && values && i < count; i++) {
		// A null on either side matches nothing, so a null selectedValue leaves every option
		// unmarked even where a value is null too.
		bool on = values[i] && selectedValue && !strcmp(values[i], selectedValue);
		estrConcatf(out, "<option %svalue=\"%s\">%s</option>\n", on ? "SELECTED " : "", esc(values[i], 2),
			esc(labels[i], 1));
	}
	estrConcatStatic(out, "</select>\n");
}

void htmlFormText(char **out, int size, const char *name, const char *value)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"text\" size=\"%d\" name=\"%s\" value=\"%s\">\n", size,
		esc(name, 0), esc(value, 1));
}

void htmlFormPassword(char **out, int size, const char *name, const char *value)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"password\" size=\"%d\" name=\"%s\" value=\"%s\">\n", size,
		esc(name, 0), esc(value, 1));
}

void htmlFormTextArea(char **out, int rows, int columns, const char *name, const char *text)
{
	estrConcatf(out, "<textarea class=\"formdata\" rows=\"%d\" cols=\"%d\" name=\"%s\">%s</textarea>\n", rows,
		columns, esc(name, 0), esc(text, 1));
}

void htmlFormCheckbox(char **out, const char *name, int ticked)
{
	// Browsers send a checkbox only when it is ticked, so the receiver sees name=1 or no such
	// field at all.
	estrConcatf(out, "<input class=\"formdata\" type=\"checkbox\" name=\"%s\" %svalue=\"1\">\n", esc(name, 0),
		ticked ? "CHECKED " : "");
}

void htmlFormCheckboxEx(char **out, const char *name, const char *extra, int ticked)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"checkbox\" name=\"%s\" %s %svalue=\"1\">\n", esc(name, 0),
		extra ? extra : "", ticked ? "CHECKED " : "");
}

void htmlFormInt(char **out, int size, const char *name, int value)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"text\" size=\"%d\" name=\"%s\" value=\"%d\">\n", size,
		esc(name, 0), value);
}

void htmlFormHidden(char **out, const char *name, const char *value)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"hidden\" name=\"%s\" value=\"%s\">\n", esc(name, 0),
		esc(value, 1));
}

void htmlFormHiddenInt(char **out, const char *name, int value)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"hidden\" name=\"%s\" value=\"%d\">\n", esc(name, 0), value);
}

void htmlFormSubmit(char **out, const char *label)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"submit\" value=\"%s\">\n", esc(label, 1));
}

void htmlFormNamedSubmit(char **out, const char *name, const char *label)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"submit\" name=\"%s\" value=\"%s\">\n", esc(name, 0),
		esc(label, 1));
}

void htmlFormReset(char **out, const char *label)
{
	estrConcatf(out, "<input class=\"formdata\" type=\"reset\" value=\"%s\">\n", esc(label, 1));
}

bool webSrvKeyValueSet(WebSrvKeyValue ***kvList, const char *name, const char *value)
{
	if (!name || !*name)
		return true;
	if (!kvList)
		return false;
	// The lookup by name needs the list's index, so a list without one gets it here, before the
	// first search or insertion.
	if (!eaIndexedGetTable(kvList))
		eaIndexedEnable(kvList, parse_WebSrvKeyValue);
	WebSrvKeyValue *kv = eaIndexedGetUsingString(kvList, name);
	if (!kv) {
		kv = (WebSrvKeyValue *)StructCreate(parse_WebSrvKeyValue);
		// The name is the key, so it is set before the record enters the indexed list and has to
		// stay unchanged while it is there.
		kv->name = StructAllocString(name);
		eaIndexedAdd(kvList, kv);
	}
	// Both paths meet here: setting a name already listed replaces its value and adds no second
	// record.
	StructSetString(&kv->value, value);
	return true;
}

bool webSrvKeyValueSetf(WebSrvKeyValue ***kvList, const char *name, const char *format, ...)
{
	char *value = NULL;
	va_list args;
	va_start(args, format);
	// The text is formatted even when the name or the list is then refused, and the temporary
	// string is destroyed whatever the result. A null format gives an empty value.
	estrPrintfv(&value, format ? format : "", args);
	va_end(args);
	bool ok = webSrvKeyValueSet(kvList, name, value);
	estrDestroy(&value);
	return ok;
}
