// winsock2.h must come before the run-time headers.
#include <winsock2.h>
#include <windows.h>

#include "BuildScriptingVars.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "BuildScripting_h_ast.h"
#include "Expression.h"
#include "ExpressionEval.h"
#include "ExpressionGenerate.h"
#include "InStringCommands.h"
#include "MultiVal.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "expressioncontext.h"
#include "expressionfunc.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "nameValuePair.h"
#include "nameValuePair_h_ast.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "stringutil.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "textutil.h"
#include "timing.h"
#include "utils.h"
#include "winutil.h"

namespace {

// A variable whose value names itself (directly or through others) would
// make the expansion repeat without end; these bound it.
const int kMaxExpansionPasses = 1000;
// Bounds nested calls of BuildScripting_SubstituteVariables, which arise when a CHECK test expands
// the value it tests. A variable A holding CHECK(A) nests this way: 64 calls may be open at once
// and the next one is refused.
const int kMaxExpansionDepth = 64;
// 64 MiB. A value that doubles itself meets this bound long before the pass limit: with $A$ set to
// "$A$$A$", the text holds 3 * 2^n characters after n passes and goes over at pass 25.
const size_t kMaxExpansionLength = 64u << 20;

// Waits here between BuildScripting_OverrideVariableForThisRun and
// BuildScripting_ApplyRunOverrides, which empties it, so an override serves one run.
NameValuePair **sOverrides;
// Holds the pointers handed in, not copies. Entries must outlive their use here, and the test
// reset destroys the array without them.
InStringCommand **sExtraInStringCommands;
int sSystemOutputCounter;
// The counter and this path belong together: once the file named here is gone, the numbering
// starts again at 0.
char *sLatestSystemOutputFile;
char *sCommandComment;
BuildScriptingVariableList sLastRunVars;
// Tells whether sLastRunVars holds an initialised struct that must be released before it is set up
// again.
bool sLastRunVarsInited;
// Shared by all contexts, which is sound because one thread does the expanding. Every way out of
// BuildScripting_SubstituteVariables after the increment has to pass the decrement.
int sExpansionDepth;

std::string vformat(const char *format, va_list args)
{
	char *text = NULL;
	estrPrintfv(&text, format, args);
	std::string s = text ? text : "";
	estrDestroy(&text);
	return s;
}

std::string format(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string s = vformat(fmt, args);
	va_end(args);
	return s;
}

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Names may hold dots besides letters, digits and underscores. The setters and the scan for
// optional variables share this test, so a name that can be set can also be found again.
bool isNameChar(char c) { return BuildScripting_IsIdentifierChar(c) || c == '.'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

std::string trim(const std::string &s)
{
	size_t b = 0, e = s.size();
	while (b < e && isWs(s[b]))
		b++;
	while (e > b && isWs(s[e - 1]))
		e--;
	return s.substr(b, e - b);
}

// Null and the empty string count as white.
bool allWhite(const char *s)
{
	for (; s && *s; s++)
		if (!isWs(*s))
			return false;
	return true;
}

bool ieq(const char *a, const char *b) { return stricmp_safe(a, b) == 0; }

// Case-insensitive search from pos; npos when absent.
size_t ifind(const std::string &hay, const std::string &needle, size_t pos)
{
	// An empty needle would match at every position without moving on, and the replace loop in
	// replaceVariablesOnce would not end. Reporting it as absent prevents that.
	if (needle.empty() || hay.size() < needle.size())
		return std::string::npos;
	for (size_t i = pos; i + needle.size() <= hay.size(); i++) {
		size_t k = 0;
		while (k < needle.size() && lower(hay[i + k]) == lower(needle[k]))
			k++;
		if (k == needle.size())
			return i;
	}
	return std::string::npos;
}

// Variables are stored with a dollar sign at both ends. "X", "$X", "X$" and "$X$" all become
// "$X$"; the size test keeps a lone "$" from serving as both ends, so it becomes "$$".
std::string dollarForm(const char *name)
{
	std::string s = name ? name : "";
	if (s.empty() || s[0] != '$')
		s.insert(s.begin(), '$');
	if (s.size() < 2 || s.back() != '$')
		s.push_back('$');
	return s;
}

// Pieces cut at any of delims, trimmed, empty ones dropped.
std::vector<std::string> splitTrimmed(const std::string &text, const char *delims)
{
	std::vector<std::string> out;
	std::string cur;
	// Every character of delims cuts by itself. With ", " a space separates too, so "a b,c" gives
	// three pieces, while with "," alone "a b" stays whole.
	for (char c : text) {
		if (strchr(delims, c)) {
			std::string t = trim(cur);
			if (!t.empty())
				out.push_back(t);
			cur.clear();
		} else {
			cur += c;
		}
	}
	std::string t = trim(cur);
	if (!t.empty())
		out.push_back(t);
	return out;
}

// The name must carry its dollar signs; case doesn't matter. The index is the position in the
// list, which BuildScripting_SetVariableEx needs to tell protected variables from others.
BuildScriptingVariable *findVar(BuildScriptingContext *context, const char *name, int *index)
{
	BuildScriptingVariable **vars = context->variables.ScriptingVariables;
	for (int i = 0; i < eaSize(&vars); i++) {
		if (ieq(vars[i]->VarName, name)) {
			if (index)
				*index = i;
			return vars[i];
		}
	}
	return NULL;
}

BuildScriptingContext *rootOf(BuildScriptingContext *context)
{
	while (context && context->Parent)
		context = context->Parent;
	return context;
}

std::string readWholeFile(const char *path, bool *ok)
{
	// The text is built from the length that was read, so zero bytes inside the file are kept. An
	// unreadable file gives an empty text, told apart from an empty file only by the flag.
	int len = 0;
	char *data = path ? (char *)fileAlloc(path, &len) : NULL;
	*ok = data != NULL;
	std::string s = data ? std::string(data, (size_t)len) : std::string();
	if (data)
		fileFree(data);
	return s;
}

// During startup there may be no current step, so the step strings are read only when the caller
// says that one exists.
void setFailPlace(BuildScriptingContext *context, bool startup, std::string *place)
{
	if (startup)
		*place = "during script startup (or some other time with no current step)";
	else
		*place = format("during step %s(%s)", context->CurStepString ? context->CurStepString : "",
			context->CurDisplayString ? context->CurDisplayString : "");
}

// The finished message goes through "%s", so percent signs that came from script texts are not
// taken for format codes.
void failText(BuildScriptingContext *context, bool startup, const std::string &message)
{
	BuildScripting_Fail(context, startup, "%s", message.c_str());
}

// The dotted text of the local host's second IPv4 address, "0.0.0.0" when
// there is none. Winsock is looked up at run time, as getHostName does.
const char *localHostAddress(char *buf, int size)
{
	typedef int(WINAPI * StartupFn)(WORD, LPWSADATA);
	typedef struct hostent *(WINAPI * HostByNameFn)(const char *);
	static HostByNameFn sHostByName;
	static bool sLooked;
	// The lookup is tried once per process, whether it works or not. Winsock must be started
	// before a host can be looked up, so the function pointer is kept only if the startup
	// succeeded; otherwise the fallback address stands.
	if (!sLooked) {
		sLooked = true;
		HMODULE ws = LoadLibraryA("ws2_32.dll");
		StartupFn startup = ws ? (StartupFn)(void *)GetProcAddress(ws, "WSAStartup") : NULL;
		WSADATA data;
		if (startup && startup(MAKEWORD(2, 2), &data) == 0)
			sHostByName = (HostByNameFn)(void *)GetProcAddress(ws, "gethostbyname");
	}
	fast_strcpy_s(buf, size, "0.0.0.0");
	struct hostent *h = sHostByName ? sHostByName(getHostName()) : NULL;
	if (h && h->h_addrtype == AF_INET && h->h_addr_list[0] && h->h_addr_list[1]) {
		const unsigned char *a = (const unsigned char *)h->h_addr_list[1];
		quick_sprintf(buf, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
	}
	return buf;
}

} // namespace

// ---- variables -------------------------------------------------------------------------------

void BuildScripting_SetVariableEx(BuildScriptingContext *context, const char *name, const char *value,
	const char *comment, bool raw)
{
	// Copied before anything is freed, so a caller may pass the variable's own stored value.
	std::string v = value ? value : "";
	size_t n = name ? strlen(name) : 0;
	// Starts at 1 and stops before the last character because the two ends are the dollar signs,
	// which the name test would reject.
	for (size_t i = 1; i + 1 < n; i++) {
		char c = name[i];
		if (!isNameChar(c))
			failText(context, false,
				format("Trying to add variable named %s... this contains illegal character %c(%d)", name, c, c));
	}
	if (!raw)
		v = trim(v);
	int index = -1;
	BuildScriptingVariable *var = findVar(context, name, &index);
	if (!var) {
		var = (BuildScriptingVariable *)StructCreate(parse_BuildScriptingVariable);
		var->VarName = StructAllocString(name);
		var->VarValue = StructAllocString(v.c_str());
		var->Comment = StructAllocString(comment);
		eaPush(&context->variables.ScriptingVariables, var);
		BuildScriptingVariableWasSet(context, name, v.c_str());
		return;
	}
	// The first NumStartingVariables entries can't be changed by a script. The attempt is ignored
	// without a message, so a caller that must know has to read the variable back.
	if (index < context->NumStartingVariables)
		return; // protected
	StructFreeString(var->VarValue);
	var->VarValue = StructAllocString(v.c_str());
	StructFreeString(var->Comment);
	var->Comment = StructAllocString(comment);
}

void BuildScripting_SetVariable(BuildScriptingContext *context, const char *name, const char *value,
	const char *comment)
{
	BuildScripting_SetVariableEx(context, name, value, comment, false);
}

bool BuildScripting_VariableExists(BuildScriptingContext *context, const char *name)
{
	return findVar(context, name, NULL) != NULL;
}

// Gives the expanded value, where the raw getter below gives the stored text. For an unknown name
// the output is left untouched and false is returned.
bool BuildScripting_GetVariable(BuildScriptingContext *context, const char *name, char **out)
{
	BuildScriptingVariable *var = findVar(context, name, NULL);
	if (!var)
		return false;
	estrCopy2(out, "");
	BuildScripting_SubstituteVariables(context, var->VarValue ? var->VarValue : "", out);
	return true;
}

// The pointers lead into the variable itself, with nothing expanded, and end with the next change
// or reset of it. Either output may be null if the caller doesn't want it.
bool BuildScripting_GetVariableRaw(BuildScriptingContext *context, const char *name, const char **value,
	const char **comment)
{
	BuildScriptingVariable *var = findVar(context, name, NULL);
	if (!var)
		return false;
	if (value)
		*value = var->VarValue;
	if (comment)
		*comment = var->Comment;
	return true;
}

// Rebuilds the variables in the order that decides what is protected: built-in ones, starting
// ones, then the resettable ones. The lists of starting variables are the source and are not
// emptied.
bool BuildScripting_ResetVariables(BuildScriptingContext *context)
{
	context->ScriptStartTime = timeSecondsSince2000Uncached();
	eaDestroyStruct(&context->variables.ScriptingVariables, parse_BuildScriptingVariable);
	// Must be 0 while the list is refilled, or the old count would block a starting variable from
	// replacing an entry of the same name among the first ones.
	context->NumStartingVariables = 0;

	char date[64];
	timeMakeLocalDateStringFromSecondsSince2000(date, sizeof(date), context->ScriptStartTime);
	for (char *p = date; *p; p++)
		if (!BuildScripting_IsIdentifierChar(*p) || *p == '_')
			*p = '_';
	BuildScripting_SetVariable(context, "$BUILDSTARTTIME$", date, "BUILTIN_STARTUP");
	SYSTEMTIME st;
	timeLocalSystemTimeFromSecondsSince2000(&st, context->ScriptStartTime);
	char label[64];
	// Fixed widths with leading zeros make the labels sort by time as plain text; 9:07 ends in
	// "_0907".
	quick_sprintf(label, sizeof(label), "%04d%02d%02d_%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
	BuildScripting_SetVariable(context, "$BUILDSTARTTIME_LABEL$", label, "BUILTIN_STARTUP");
	char address[32];
	BuildScripting_SetVariable(context, "$LOCALHOST$", localHostAddress(address, sizeof(address)), "BUILTIN_STARTUP");
	BuildScripting_SetVariable(context, "$LOCALHOSTNAME$", getHostName(), "BUILTIN_STARTUP");

	BuildScripting_AddStartingVariables(context);
	BuildScriptingVariable **starting = context->variables.StartingVariables;
	for (int i = 0; i < eaSize(&starting); i++)
		BuildScripting_SetVariable(context, starting[i]->VarName, starting[i]->VarValue,
			format("Starting variable because: %s", starting[i]->Comment ? starting[i]->Comment : "").c_str());
	// From here on everything set so far is protected. The resettable variables are added after
	// this count is taken, so scripts can change them, but one that bears a protected name has no
	// effect.
	context->NumStartingVariables = eaSize(&context->variables.ScriptingVariables);
	BuildScriptingVariable **resettable = context->variables.ResettableStartingVariables;
	for (int i = 0; i < eaSize(&resettable); i++)
		BuildScripting_SetVariable(context, resettable[i]->VarName, resettable[i]->VarValue,
			format("Resettable starting variable because: %s", resettable[i]->Comment ? resettable[i]->Comment : "")
				.c_str());
	return true;
}

void BuildScripting_AddResettableStartingVariable(BuildScriptingContext *context, const char *bareName,
	const char *value, const char *comment)
{
	if (!HK_CHECK(bareName && value, "pVarName && pVarValue",
			format("Trying to set variable with missing name (%s) or value (%s)", bareName ? bareName : "(null)",
				value ? value : "(null)")
				.c_str()))
		return;
	BuildScriptingVariable *var = (BuildScriptingVariable *)StructCreate(parse_BuildScriptingVariable);
	// The name is wrapped without looking for dollar signs, so it must come in bare. The entry
	// reaches the live variables at the next BuildScripting_ResetVariables.
	var->VarName = StructAllocString(format("$%s$", bareName).c_str());
	var->VarValue = StructAllocString(value);
	var->Comment = StructAllocString(comment);
	eaPush(&context->variables.ResettableStartingVariables, var);
}

void BuildScripting_ClearResettableStartingVariables(BuildScriptingContext *context)
{
	eaDestroyStruct(&context->variables.ResettableStartingVariables, parse_BuildScriptingVariable);
}

// Appends new pairs with the stored, unexpanded values. The caller owns the pairs and destroys
// them.
void BuildScripting_GetVariablesAsNameValuePairs(BuildScriptingContext *context, NameValuePair ***pairs)
{
	BuildScriptingVariable **vars = context->variables.ScriptingVariables;
	for (int i = 0; i < eaSize(&vars); i++) {
		NameValuePair *pair = (NameValuePair *)StructCreate(parse_NameValuePair);
		pair->pName = StructAllocString(vars[i]->VarName);
		pair->pValue = StructAllocString(vars[i]->VarValue);
		eaPush(pairs, pair);
	}
}

// Writes stored values as they are, one comment line and one "name: value" line for each variable.
// Returns 0 when the file can't be opened or when closing it reports an error.
int BuildScripting_WriteVariablesToFile(BuildScriptingContext *context, const char *path)
{
	FileWrapper *f = x_fopen(path, "wt");
	if (!f)
		return 0;
	BuildScriptingVariable **vars = context->variables.ScriptingVariables;
	for (int i = 0; i < eaSize(&vars); i++) {
		std::string line = format("//%s\n%s: %s\n\n", vars[i]->Comment ? vars[i]->Comment : "",
			vars[i]->VarName ? vars[i]->VarName : "", vars[i]->VarValue ? vars[i]->VarValue : "");
		x_fwrite(line.data(), 1, line.size(), f);
	}
	return x_fclose(f) == 0;
}

void BuildScripting_PrintVariables(BuildScriptingContext *context, char **out, bool withComments)
{
	// Expanding a value may run commands, such as those for log paths, that ask for the executing
	// context. The push makes them answer for this context, and the pop must follow on the way
	// out.
	BuildScripting_PushCurExecutingContext(context);
	BuildScriptingVariable **vars = context->variables.ScriptingVariables;
	char *value = NULL;
	for (int i = 0; i < eaSize(&vars); i++) {
		if (withComments)
			estrConcatf(out, "//%s\n", vars[i]->Comment ? vars[i]->Comment : "");
		estrCopy2(&value, "");
		BuildScripting_SubstituteVariables(context, vars[i]->VarValue ? vars[i]->VarValue : "", &value);
		estrConcatf(out, "%s = \"%s\"\n", vars[i]->VarName, value ? value : "");
		if (withComments)
			estrAppend2(out, "\n");
	}
	estrDestroy(&value);
	BuildScripting_PopCurExecutingContext();
}

void BuildScripting_SetVariableFromFile(BuildScriptingContext *context, const char *bareName, const char *path,
	bool escape, const char *comment)
{
	bool ok = false;
	std::string text = readWholeFile(path, &ok);
	char *value = NULL;
	estrCopy2(&value, "");
	if (escape)
		estrAppendEscapedCount(&value, text.data(), (int)text.size(), 1);
	else
		estrConcat(&value, text.data(), (uint32_t)text.size());
	// Only the reading is done here: dollar names inside the file's text are stored as they are
	// and take effect when the variable is expanded. The usual trimming of both ends applies.
	BuildScripting_SetVariable(context, dollarForm(bareName).c_str(), value, comment);
	estrDestroy(&value);
}

// Copies the stored texts upward unexpanded, so names inside a value are looked up later among the
// parent's variables. With toRoot the same list is exported again from the parent, level by level
// up to the root.
bool BuildScripting_ExportVars(BuildScriptingContext *context, const char *list, bool toRoot)
{
	if (!context->Parent) {
		failText(context, false, "Can't export vars to parent... there is no parent!\n");
		return false;
	}
	std::vector<std::string> names = splitTrimmed(list ? list : "", ", ");
	if (names.empty()) {
		failText(context, false, "Can't export vars to parent... no vars!\n");
		return false;
	}
	for (const std::string &name : names) {
		std::string var = dollarForm(name.c_str());
		const char *value = NULL, *comment = NULL;
		// A missing name fails the context and stops at once; names before it in the list have
		// already been set in the parent.
		if (!BuildScripting_GetVariableRaw(context, var.c_str(), &value, &comment)) {
			failText(context, false, format("Trying to export vars to parent... %s does not exist", name.c_str()));
			return false;
		}
		std::string v = value ? value : "";
		BuildScripting_SetVariable(context->Parent, var.c_str(), v.c_str(),
			format("Exporting from scripting context %s to its parent... set in this context because: %s",
				context->ContextName ? context->ContextName : "", comment ? comment : "")
				.c_str());
	}
	// Recurses only after this level is complete, because the parent's own export reads the values
	// just stored there.
	if (toRoot && context->Parent->Parent)
		return BuildScripting_ExportVars(context->Parent, list, true);
	return true;
}

bool BuildScripting_ImportVars(BuildScriptingContext *context, const char *list, bool fromRoot)
{
	if (!context->Parent) {
		failText(context, false, "Can't import vars from parent... there is no parent!\n");
		return false;
	}
	// The opposite order to exporting: the parents are filled from the root down first, so that
	// the value copied below is the root's and not an older one of the parent.
	if (fromRoot && context->Parent->Parent && !BuildScripting_ImportVars(context->Parent, list, true))
		return false;
	std::vector<std::string> names = splitTrimmed(list ? list : "", ", ");
	if (names.empty()) {
		failText(context, false, "Can't import vars from parent, no vars!\n");
		return false;
	}
	for (const std::string &name : names) {
		std::string var = dollarForm(name.c_str());
		const char *value = NULL;
		if (BuildScripting_GetVariableRaw(context->Parent, var.c_str(), &value, NULL)) {
			std::string v = value ? value : "";
			BuildScripting_SetVariable(context, var.c_str(), v.c_str(), "Imported from parent");
		} else {
			// A name the parent lacks is set to "0", which tests as false, so the import itself
			// doesn't fail and the variable exists afterwards.
			BuildScripting_SetVariable(context, var.c_str(), "0", "Imported from parent, wasn't set in parent");
		}
	}
	return true;
}

// Looks at the root's variable after expanding it. Unset, blank and "0" are false and other texts
// are true, so "00" and "no" are true.
bool BuildScripting_RootVarIsTrue(BuildScriptingContext *context, const char *bareName)
{
	BuildScriptingContext *root = rootOf(context);
	char *value = NULL;
	bool set = root && BuildScripting_GetVariable(root, format("$%s$", bareName).c_str(), &value);
	std::string v = trim(value ? value : "");
	estrDestroy(&value);
	return set && !v.empty() && v != "0";
}

// Only the root saves its variables, since a child would overwrite the same file. The text is what
// BuildScripting_GetLastRunVariable reads back in a later run.
void BuildScripting_WriteLastRunVars(BuildScriptingContext *context)
{
	if (context->Parent)
		return;
	const char *location = BuildScriptingGetStatusFileLocation("lastRunVars.txt");
	if (!location)
		return;
	std::string path = location;
	ParserWriteTextFileEx(path.c_str(), parse_BuildScriptingVariableList, &context->variables, 0, 0, 0, 0, 0, NULL,
		NULL, NULL);
}

const char *BuildScripting_GetLastRunVariable(const char *name)
{
	// The file is read anew on every call, and the previous list is released first. The returned
	// text points into this list, so it is good until the next call.
	if (sLastRunVarsInited)
		StructDeInitVoid(parse_BuildScriptingVariableList, &sLastRunVars);
	StructInit(parse_BuildScriptingVariableList, &sLastRunVars);
	sLastRunVarsInited = true;
	const char *location = BuildScriptingGetStatusFileLocation("lastRunVars.txt");
	if (!location || !fileExistsEx(location, 0))
		return "__UNDEFINED__";
	std::string path = location;
	ParserReadTextFile(path.c_str(), parse_BuildScriptingVariableList, &sLastRunVars, 0);
	std::string var = name ? name : "";
	// A bare name gets both dollar signs; one that already starts with a dollar sign is taken as
	// complete.
	if (var.empty() || var[0] != '$')
		var = "$" + var + "$";
	BuildScriptingVariable **vars = sLastRunVars.ScriptingVariables;
	for (int i = 0; i < eaSize(&vars); i++)
		if (ieq(vars[i]->VarName, var.c_str()))
			return vars[i]->VarValue ? vars[i]->VarValue : "";
	return "__UNDEFINED__";
}

// Does for an estring in place what dollarForm does for a std::string. The length is read after
// the first insertion, so an empty name, by then "$", still gets its second sign.
void BuildScripting_MakeVarName(char **name)
{
	if (!*name || (*name)[0] != '$')
		estrInsert(name, 0, "$", 1);
	uint32_t n = estrLength(name);
	if (n < 2 || (*name)[n - 1] != '$')
		estrAppend2(name, "$");
}

void BuildScripting_OverrideVariableForThisRun(const char *name, const char *value)
{
	NameValuePair *pair = (NameValuePair *)StructCreate(parse_NameValuePair);
	pair->pName = StructAllocString(name);
	pair->pValue = StructAllocString(value);
	eaPush(&sOverrides, pair);
}

void BuildScripting_ApplyRunOverrides(BuildScriptingContext *context)
{
	char *name = NULL;
	// Goes from the newest entry to the oldest, so if one name was queued twice the value queued
	// first is set last and stands. Protected starting variables keep their values here too.
	for (int i = eaSize(&sOverrides) - 1; i >= 0; i--) {
		estrCopy2(&name, sOverrides[i]->pName ? sOverrides[i]->pName : "");
		BuildScripting_MakeVarName(&name);
		BuildScripting_SetVariable(context, name, sOverrides[i]->pValue,
			"Overridden for this run only (presumably by UI button or something)");
	}
	estrDestroy(&name);
	eaDestroyStruct(&sOverrides, parse_NameValuePair);
}

// ---- expansion -------------------------------------------------------------------------------

bool BuildScripting_IsIdentifierChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

namespace {

bool checkIsTrue(BuildScriptingContext *context, const std::string &name)
{
	BuildScriptingVariable *var = findVar(context, dollarForm(name.c_str()).c_str(), NULL);
	if (!var)
		return false;
	const char *stored = var->VarValue ? var->VarValue : "";
	// The stored text is judged first, so "0" and blanks need no expansion. Anything else is
	// expanded and judged again, since $A$ set to "$B$" is as true as B is.
	if (!strcmp(stored, "0") || allWhite(stored))
		return false;
	char *expanded = NULL;
	estrCopy2(&expanded, "");
	BuildScripting_SubstituteVariables(context, stored, &expanded);
	bool truth = expanded && strcmp(expanded, "0") && !allWhite(expanded);
	estrDestroy(&expanded);
	return truth;
}

// One pass of every live variable over the text; true when one replaced.
bool replaceVariablesOnce(BuildScriptingContext *context, std::string *text)
{
	bool replaced = false;
	BuildScriptingVariable **vars = context->variables.ScriptingVariables;
	// Variables are applied in list order, each to the text the ones before it left. If A holds
	// "$B$" and stands before B, one pass resolves both; if B comes first, the next pass is
	// needed, which is why the caller repeats until nothing changes.
	for (int i = 0; i < eaSize(&vars); i++) {
		std::string name = vars[i]->VarName ? vars[i]->VarName : "";
		std::string value = vars[i]->VarValue ? vars[i]->VarValue : "";
		size_t pos = 0;
		while ((pos = ifind(*text, name, pos)) != std::string::npos) {
			text->replace(pos, name.size(), value);
			// Steps over the inserted value, so a variable that names itself is replaced once per
			// place and pass and the loop ends; the caller's limits deal with the repetition.
			pos += value.size();
			replaced = true;
		}
	}
	return replaced;
}

InStringCommandsCallbacks *callbacks(void)
{
	static InStringCommandsCallbacks cb;
	cb.findFile = BuildScripting_FindScriptFileCB;
	cb.reportError = BuildScripting_FailWithStringCB;
	cb.evaluateCondition = BuildScripting_ExpressionIsTrue;
	cb.afterReplacement = BuildScripting_ResolveChecksCB;
	// The struct is static but refilled on each call, because the array of extra commands can move
	// when an entry is pushed.
	cb.customCommands = sExtraInStringCommands;
	cb.bTrustedText = true;
	return &cb;
}

} // namespace

// Replaces each CHECK(NAME) with "1" or "0" by the truth of that variable, writing the text back
// only if something changed. The word is matched in capitals only; a missing closing parenthesis
// returns false with the text untouched.
bool BuildScripting_ResolveChecks(BuildScriptingContext *context, char **text)
{
	std::string s = *text ? *text : "";
	size_t pos = 0;
	bool changed = false;
	for (int guard = 0;; guard++) {
		size_t at = s.find("CHECK", pos);
		if (at == std::string::npos)
			break;
		size_t open = at + 5;
		while (open < s.size() && isWs(s[open]))
			open++;
		// CHECK at the end of a longer word, as in MYCHECK(X), is not a test, nor is CHECK without
		// a parenthesis after optional blanks. The search then goes on one character further.
		if ((at > 0 && BuildScripting_IsIdentifierChar(s[at - 1])) || open >= s.size() || s[open] != '(') {
			pos = at + 1;
			continue;
		}
		size_t close = s.find(')', open);
		if (close == std::string::npos)
			return false;
		std::string name = s.substr(open + 1, close - open - 1);
		size_t b = 0, e = name.size();
		// Dollar signs and blanks around the name are dropped, so CHECK( $FOO$ ) and CHECK(FOO)
		// test the same variable.
		while (b < e && (isWs(name[b]) || name[b] == '$'))
			b++;
		while (e > b && (isWs(name[e - 1]) || name[e - 1] == '$'))
			e--;
		name = name.substr(b, e - b);
		if (guard > kMaxExpansionPasses) {
			failText(context, false, format("CHECK tests in \"%s\" do not resolve", s.c_str()));
			return false;
		}
		s.replace(at, close + 1 - at, checkIsTrue(context, name) ? "1" : "0");
		changed = true;
	}
	if (changed)
		estrCopy2(text, s.c_str());
	return true;
}

// Handles the $?NAME$ form, which becomes the variable's stored value, or nothing when there is no
// such variable. It therefore doesn't trip the test for leftover dollar signs. Returns whether a
// replacement was made, not whether all went well.
bool BuildScripting_ResolveOptionalVariables(BuildScriptingContext *context, char **text)
{
	std::string s = *text ? *text : "";
	bool changed = false;
	size_t pos = 0;
	for (int guard = 0; guard <= kMaxExpansionPasses * 16; guard++) {
		size_t at = s.find("$?", pos);
		if (at == std::string::npos)
			break;
		size_t i = at + 2;
		if (i < s.size() && s[i] == '$') {
			pos = at + 1;
			continue;
		}
		while (i < s.size() && isNameChar(s[i]))
			i++;
		if (i >= s.size())
			break;
		if (s[i] != '$') {
			pos = at + 1;
			continue;
		}
		std::string rest = s.substr(at + 2);
		std::string value;
		bool found = false;
		BuildScriptingVariable **vars = context->variables.ScriptingVariables;
		for (int v = 0; v < eaSize(&vars) && !found; v++) {
			// Skips the stored name's leading dollar sign but keeps the closing one, so the
			// comparison is against "NAME$".
			const char *n = vars[v]->VarName ? vars[v]->VarName + 1 : "";
			size_t len = strlen(n);
			// The last test demands that the match end exactly at the closing dollar sign. For
			// $?AB$ at position 0, i is 4 and "AB$" has length 3, so 0 + 2 + 3 equals 5.
			if (len && len <= rest.size() && !fast_strnicmp(rest.c_str(), n, len) && at + 2 + len == i + 1) {
				value = vars[v]->VarValue ? vars[v]->VarValue : "";
				found = true;
			}
		}
		s.replace(at, i + 1 - at, value);
		changed = true;
		// Scanning resumes at the inserted value, so an optional name inside it is resolved as
		// well. The round limit of the loop ends this for a value that contains itself.
		pos = at;
	}
	if (changed)
		estrCopy2(text, s.c_str());
	return changed;
}

// Expands text into out until nothing is left to replace: CHECK tests, plain variables, optional
// variables, then in-string commands, over and over. Null text succeeds and leaves out alone;
// after a failure out may hold a half-expanded text.
bool BuildScripting_SubstituteVariables(BuildScriptingContext *context, const char *text, char **out)
{
	if (!text)
		return true;
	estrCopy2(out, text);
	if (sExpansionDepth >= kMaxExpansionDepth) {
		failText(context, false, format("Variables in \"%s\" refer to each other without end", text));
		return false;
	}
	sExpansionDepth++;
	bool ok = true;
	for (int pass = 0;; pass++) {
		if (pass > kMaxExpansionPasses) {
			failText(context, false, format("Variables in \"%s\" refer to each other without end", text));
			ok = false;
			break;
		}
		// Tests come before variables because they need names. With $X$ set to 0, replacing first
		// would turn CHECK($X$) into CHECK(0), a test of a variable called $0$.
		if (!BuildScripting_ResolveChecks(context, out)) {
			ok = false;
			break;
		}
		std::string s = *out ? *out : "";
		int replacePasses = 0;
		// Repeats until a pass replaces nothing. The two limits catch values that refer to
		// themselves: one by the number of passes, the other by the size of a text that grows on
		// each pass.
		while (replaceVariablesOnce(context, &s)) {
			if (++replacePasses > kMaxExpansionPasses || s.size() > kMaxExpansionLength) {
				failText(context, false, format("Variables in \"%s\" refer to each other without end", text));
				ok = false;
				break;
			}
		}
		if (!ok)
			break;
		estrCopy2(out, s.c_str());
		bool optional = BuildScripting_ResolveOptionalVariables(context, out);
		// Variable values may have brought in new CHECK tests. They are settled here so that the
		// in-string commands see the results, and so that none is left over if this is the last
		// pass.
		if (!BuildScripting_ResolveChecks(context, out)) {
			ok = false;
			break;
		}
		int applied = inStringCommandsProcess(out, callbacks(), context);
		if (applied < 0) {
			ok = false;
			break;
		}
		// Plain variables are already exhausted at this point, so only an optional value or a
		// command that was applied can have added something new. Without either, the text is
		// final.
		if (!optional && applied == 0)
			break;
	}
	sExpansionDepth--;
	return ok;
}

namespace {

bool expandInto(BuildScriptingContext *context, const char *text, char **use)
{
	return BuildScripting_SubstituteVariables(context, text, use);
}

bool hasDollar(const char *s) { return s && strchr(s, '$'); }

bool extraDollar(BuildScriptingContext *context, const char *expanded)
{
	// Known variables have been replaced by the time this is called, so a remaining dollar sign is
	// read as a misspelt or unset name. It follows that a literal one can't be used in the strings
	// tested this way.
	failText(context, false, format("Found an extra $ in string \"%s\", presumed unknown variable", expanded));
	return false;
}

} // namespace

// Fills the _Use strings of a command from its script strings, the condition first because it
// decides whether the others are expanded at all. A false return means that the step can't be run.
bool BuildScripting_SubstituteCommandStrings(BuildScriptingContext *context, BuildScriptCommand *command)
{
	if (!expandInto(context, command->IfExpression, &command->IfExpression_Use))
		return false;
	// With no IfExpression nothing was written to the _Use string, so it is looked at only when
	// the command has one.
	if (command->IfExpression && hasDollar(command->IfExpression_Use))
		return extraDollar(context, command->IfExpression_Use);
	if (command->IfExpression && command->IfExpression_Use && command->IfExpression_Use[0] &&
		!BuildScripting_ExpressionIsTrue(command->IfExpression_Use, context)) {
		// A false condition means the step won't do its work, so its strings are copied
		// unexpanded. A variable that exists only when the condition holds then causes no failure.
		// An empty condition is not taken as false.
		estrCopy2(&command->ScriptString_Use, command->ScriptString ? command->ScriptString : "");
		estrCopy2(&command->DisplayString_Use, command->DisplayString ? command->DisplayString : "");
		estrCopy2(&command->WorkingDirectory_Use, command->WorkingDir ? command->WorkingDir : "");
		return true;
	}
	if (!expandInto(context, command->ScriptString, &command->ScriptString_Use) ||
		!expandInto(context, command->DisplayString, &command->DisplayString_Use) ||
		!expandInto(context, command->WorkingDir, &command->WorkingDirectory_Use) ||
		!expandInto(context, command->FailureExpression, &command->FailureExpression_Use))
		return false;
	if (hasDollar(command->DisplayString_Use))
		return extraDollar(context, command->DisplayString_Use);
	if (hasDollar(command->ScriptString_Use))
		return extraDollar(context, command->ScriptString_Use);
	if (hasDollar(command->WorkingDirectory_Use))
		return extraDollar(context, command->WorkingDirectory_Use);
	if (!expandInto(context, command->OutputFile, &command->OutputFile_Use))
		return false;
	if (hasDollar(command->OutputFile_Use))
		return extraDollar(context, command->OutputFile_Use);
	if (!expandInto(context, command->AppendFile, &command->AppendFile_Use))
		return false;
	if (hasDollar(command->AppendFile_Use))
		return extraDollar(context, command->AppendFile_Use);
	return true;
}

bool BuildScripting_SubstituteCommandStringsInContext(BuildScriptingContext *context, BuildScriptCommand *command)
{
	// Commands reached through the expansion find their context on this stack; the result is held
	// in a variable so the pop happens on failure as well.
	BuildScripting_PushCurExecutingContext(context);
	bool ok = BuildScripting_SubstituteCommandStrings(context, command);
	BuildScripting_PopCurExecutingContext();
	return ok;
}

bool BuildScripting_ResolveChecksCB(char **text, void *context)
{
	return BuildScripting_ResolveChecks((BuildScriptingContext *)context, text);
}

bool BuildScripting_FindScriptFileCB(const char *name, char *path, void *context)
{
	return BuildScripting_FindScriptFile((BuildScriptingContext *)context, name, path);
}

void BuildScripting_FailWithStringCB(const char *message, void *context)
{
	BuildScripting_FailWithString((BuildScriptingContext *)context, message);
}

void BuildScripting_AddInStringCommand(InStringCommand *entry)
{
	eaPush(&sExtraInStringCommands, entry);
}

// ---- variable-setting text forms -------------------------------------------------------------

namespace {

// Items separated by line feeds when the text holds one, else by commas.
char itemSeparator(const std::string &text) { return text.find('\n') != std::string::npos ? '\n' : ','; }

} // namespace

// Parses "NAME = value". A negative index stores the whole value; from 0 on it stores that item of
// a FOR list and returns false past the end. A syntax error also gives false, with a failure
// message only for a malformed MATH.
bool BuildScripting_SetVariableFromString(BuildScriptingContext *context, const char *text, int index, bool raw,
	char ***items, const char *comment)
{
	const char *p = text ? text : "";
	size_t n = 0;
	while (isNameChar(p[n]))
		n++;
	// At least one name character is needed and at most 255 are taken. The name stands without
	// dollar signs, because they are not name characters.
	if (n == 0 || n > 255)
		return false;
	std::string name = "$" + std::string(p, n) + "$";
	p += n;
	while (*p == ' ')
		p++;
	if (*p != '=')
		return false;
	p++;
	// In raw mode everything after the equals sign is the value, leading blanks included, and
	// neither lists nor MATH are looked for.
	if (raw) {
		BuildScripting_SetVariableEx(context, name.c_str(), p, comment, true);
		return true;
	}
	while (*p == ' ')
		p++;
	if (!*p)
		return false;
	std::string rest = p;
	if (index < 0) {
		if (!fast_strnicmp(rest.c_str(), "MATH(", 5)) {
			std::string math = trim(rest);
			if (math.empty() || math.back() != ')') {
				failText(context, false,
					format("Unable to parse SET MATH command %s... format should be SET \"VARNAME = MATH(3+4)\"",
						text));
				return false;
			}
			BuildScripting_ContextPrintf(context, false, "About to try to evaluate math expression %s to set into variable %s",
				math.c_str(), name.c_str());
			// Cuts off the five characters of "MATH(" and the closing parenthesis: "MATH(3+4)" has
			// 9 characters, so 3 are taken from position 5, giving "3+4" and the stored value "7".
			std::string inner = math.substr(5, math.size() - 6);
			int value = exprEvaluateRawString(inner.c_str());
			BuildScripting_SetVariable(context, name.c_str(), format("%d", value).c_str(), comment);
			return true;
		}
		BuildScripting_SetVariable(context, name.c_str(), rest.c_str(), comment);
		return true;
	}
	std::string item;
	if (items) {
		// The list is split once, on the first call, and later calls only pick from it. The text
		// is not compared again, so the caller has to empty the array before using it for another
		// loop. Empty items are kept, so the numbers don't shift.
		if (!eaSize(items)) {
			char sep = itemSeparator(rest);
			size_t start = 0;
			for (;;) {
				size_t end = rest.find(sep, start);
				std::string piece = trim(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
				eaPush(items, StructAllocString(piece.c_str()));
				if (end == std::string::npos)
					break;
				start = end + 1;
			}
		}
		if (index >= eaSize(items))
			return false;
		item = (*items)[index] ? (*items)[index] : "";
	} else {
		char sep = itemSeparator(rest);
		size_t start = 0;
		// Without a cache the list is walked from the start each time: for "a, b, c" and index 1
		// the walk passes one comma and takes "b".
		for (int i = 0;; i++) {
			size_t end = rest.find(sep, start);
			if (i == index) {
				item = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
				break;
			}
			if (end == std::string::npos)
				return false;
			start = end + 1;
			while (start < rest.size() && rest[start] == ' ')
				start++;
		}
	}
	BuildScripting_SetVariable(context, name.c_str(), item.c_str(), comment);
	BuildScripting_ContextPrintf(context, false, "In FOR loop, setting variable %s to value %s", name.c_str(),
		item.c_str());
	return true;
}

// Counts the items by the separator rule of BuildScripting_SetVariableFromString, over the whole
// expanded string, name part included. Having no separator gives 1, even for an empty string.
int BuildScripting_CountForItems(const BuildScriptCommand *command)
{
	// clang-format off
	HK_CHECK(command->Command == FOR, "pCommand->eCommand == BUILDSCRIPTCOMMAND_FOR", NULL);
	// clang-format on
	std::string text = command->ScriptString_Use ? command->ScriptString_Use : "";
	char sep = itemSeparator(text);
	int count = 1;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != sep)
			continue;
		// A separator with nothing but blanks after it ends the list instead of starting another
		// item: "X = a, b, " counts as 2.
		if (allWhite(text.c_str() + i + 1))
			break;
		count++;
	}
	return count;
}

// Takes the bare name without dollar signs, which would be rejected here. Null and empty are not
// valid.
bool BuildScripting_IsValidVariableName(const char *text)
{
	if (!text || !*text)
		return false;
	for (const char *p = text; *p; p++)
		if (!isNameChar(*p))
			return false;
	return true;
}

// Reads "NAME = value" lines, #include lines and blocks of a name, #BEGIN, text and #END. It stops
// at the first syntax error, and variables set before that remain set. The included file's name is
// added to the comment, so a variable shows where it came from.
bool BuildScripting_SetVariablesFromFile(BuildScriptingContext *context, const char *path, bool ignoreMissing,
	const char *comment)
{
	char found[260];
	if (!BuildScripting_FindScriptFile(context, path, found)) {
		if (!ignoreMissing)
			failText(context, false, format("Couldn't find file %s", path));
		return false;
	}
	bool ok = false;
	std::string text = readWholeFile(found, &ok);
	if (!ok) {
		if (!ignoreMissing)
			failText(context, false, format("Couldn't set variables from file %s", path));
		return false;
	}
	std::vector<std::string> lines;
	size_t start = 0;
	for (;;) {
		size_t end = text.find('\n', start);
		lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	// The split leaves an empty last piece when the file ends in a line feed; it is not a line.
	if (!lines.empty() && lines.back().empty())
		lines.pop_back();
	for (size_t i = 0; i < lines.size(); i++) {
		std::string line = lines[i];
		size_t b = 0;
		while (b < line.size() && isWs(line[b]))
			b++;
		line = line.substr(b);
		// Has to come before the test for comment lines, since those start with the same
		// character.
		if (!fast_strnicmp(line.c_str(), "#include", 8)) {
			std::string name = trim(line.substr(8));
			if (name.size() < 3 || name.front() != '"' || name.back() != '"') {
				failText(context, false, format("Invalid #include while setting variables from file %s", path));
				return false;
			}
			name = name.substr(1, name.size() - 2);
			char included[260];
			if (!BuildScripting_FindScriptFile(context, name.c_str(), included)) {
				failText(context, false,
					format("Couldn't find #included file %s while setting variables from file", name.c_str()));
				return false;
			}
			std::string inner = format("%s, then #including file %s", comment ? comment : "", included);
			if (!BuildScripting_SetVariablesFromFile(context, included, ignoreMissing, inner.c_str()) && !ignoreMissing)
				failText(context, false, format("Couldn't set variables from file %s", included));
			continue;
		}
		if (line.empty() || line[0] == '#' || line[0] == '/')
			continue;
		if (line.find('=') != std::string::npos) {
			// A copy, because the trimming edits the string in place; it also removes the carriage
			// return of a Windows line end.
			char *setting = StructAllocString(line.c_str());
			StringTrimTrailingWhitespace(setting);
			bool set = BuildScripting_SetVariableFromString(context, setting, -1, false, NULL, comment);
			StructFreeString(setting);
			if (!set)
				return false;
			continue;
		}
		std::string name = line;
		while (!name.empty() && isWs(name.back()))
			name.pop_back();
		if (!BuildScripting_IsValidVariableName(name.c_str())) {
			failText(context, false, format("Bad variable name %s", name.c_str()));
			return false;
		}
		if (i + 1 >= lines.size()) {
			failText(context, false, format("syntax error near presumed variable name %s", name.c_str()));
			return false;
		}
		// The lines after a name are compared as read, without skipping blanks, so #BEGIN and #END
		// must stand at the start of their lines. At least one line has to follow #BEGIN.
		if (fast_strnicmp(lines[i + 1].c_str(), "#BEGIN", 6) || i + 2 >= lines.size()) {
			failText(context, false, format("Didn't find \\n#BEGIN\\n after variable name %s", name.c_str()));
			return false;
		}
		std::string value;
		size_t j = i + 2;
		for (; j < lines.size(); j++) {
			if (!fast_strnicmp(lines[j].c_str(), "#END", 4))
				break;
			value += lines[j] + "\n";
		}
		if (j >= lines.size()) {
			failText(context, false, format("never found #END in after variable name %s", name.c_str()));
			return false;
		}
		// Removes the line feed added after the last line of the block; the ones between the lines
		// stay.
		if (!value.empty())
			value.pop_back();
		BuildScripting_SetVariable(context, dollarForm(name.c_str()).c_str(), value.c_str(), comment);
		// Puts the index on the #END line, so that the loop's own step moves on to the line after
		// it.
		i = j;
	}
	return true;
}

// Sets several variables from a text like "A, B = 1, 2". The text is cut at the equals sign, so it
// must be writable and is changed for the caller. Spaces separate as well as commas, so a value
// can't contain one.
bool BuildScripting_SetMultipleVars(BuildScriptingContext *context, char *text, const char *comment)
{
	char *eq = text ? strchr(text, '=') : NULL;
	if (!eq || strchr(eq + 1, '='))
		return false;
	*eq = 0;
	std::vector<std::string> names = splitTrimmed(text, ", ");
	std::vector<std::string> values = splitTrimmed(eq + 1, ", ");
	// Checked before anything is set, so a mismatch leaves all variables alone. Empty entries were
	// dropped by the split and don't count.
	if (names.size() != values.size())
		return false;
	for (size_t i = 0; i < names.size(); i++) {
		std::string name = dollarForm(names[i].c_str());
		BuildScripting_ContextPrintf(context, false, "About to set %s to %s", name.c_str(), values[i].c_str());
		BuildScripting_SetVariable(context, name.c_str(), values[i].c_str(), comment);
	}
	return true;
}

// Takes names, a separator and a string, in this order and split at commas: "A, B, C, -, x-y" sets
// A to "x", B to "y" and C to empty. Neither the separator nor the string can hold a comma.
bool BuildScripting_SubdivideStringIntoVars(BuildScriptingContext *context, const char *text, const char *comment)
{
	std::vector<std::string> pieces = splitTrimmed(text ? text : "", ",");
	// Four pieces mean two names, the separator and the string; with fewer there would be nothing
	// to divide.
	if (pieces.size() < 4)
		return false;
	std::vector<std::string> names;
	for (size_t i = 0; i + 2 < pieces.size(); i++) {
		names.push_back(dollarForm(pieces[i].c_str()));
		// All names are emptied first, so those without a part don't keep an old value. This has
		// already happened when too many parts make the call return false.
		BuildScripting_SetVariable(context, names.back().c_str(), "", comment);
	}
	const std::string &sep = pieces[pieces.size() - 2];
	const std::string &str = pieces.back();
	std::vector<std::string> parts;
	size_t start = 0, at;
	while ((at = ifind(str, sep, start)) != std::string::npos) {
		parts.push_back(str.substr(start, at - start));
		start = at + sep.size();
	}
	parts.push_back(str.substr(start));
	if (parts.size() > names.size())
		return false;
	for (size_t i = 0; i < parts.size(); i++)
		BuildScripting_SetVariable(context, names[i].c_str(), parts[i].c_str(), comment);
	return true;
}

// ---- script files ----------------------------------------------------------------------------

bool BuildScripting_FindScriptFile(BuildScriptingContext *context, const char *name, char *path)
{
	const char *p = name ? name : "";
	while (isWs(*p))
		p++;
	std::string found;
	// A name that starts with a slash or has a drive letter is taken as it is, without testing
	// that the file exists; opening it is what shows that.
	if (p[0] == '\\' || p[0] == '/' || (p[0] && p[1] == ':')) {
		found = p;
	} else {
		bool ok = false;
		// The directory added last is searched first. Directory and name are simply joined, so the
		// directory must end in a slash.
		for (int i = eaSize(&context->DefaultDirectories) - 1; i >= 0 && !ok; i--) {
			std::string candidate = std::string(context->DefaultDirectories[i]) + p;
			if (fileExistsEx(candidate.c_str(), 0)) {
				found = candidate;
				ok = true;
			}
		}
		if (!ok)
			return false;
	}
	// The caller's buffer must hold 260 characters. On a false return it has not been written.
	fast_strcpy_s(path, 260, found.c_str());
	pathBackSlashes(path);
	return true;
}

// ---- messages and failures -------------------------------------------------------------------

void BuildScripting_ContextPrintf(BuildScriptingContext *context, bool important, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = vformat(fmt, args);
	va_end(args);
	// Output of a child is marked with its name, since several contexts print to the same console;
	// the root's lines carry no mark.
	if (context->Parent) {
		consolePushColor();
		consoleSetColor(0, 7);
		printf_timed("[%s] ", context->ContextName ? context->ContextName : "");
		consolePopColor();
	}
	consoleSetColor(important ? 11 : 3, -1);
	printf_timed("%s\n", text.c_str());
	consoleSetColor(7, -1);
	BuildScriptingLogging(context, important, text.c_str());
}

void BuildScripting_Fail(BuildScriptingContext *context, bool startup, const char *fmt, ...)
{
	// Everything below may run into another failure, for example while setting a variable or
	// ending the context. The flag lets the first failure stand and ends such calls here.
	if (context->Failing)
		return;
	std::string place;
	setFailPlace(context, startup, &place);
	context->Failing = 1;
	va_list args;
	va_start(args, fmt);
	std::string message = vformat(fmt, args);
	va_end(args);
	estrPrintf(&context->FailureMessage, "Build Scripting failed with message (%s) %s", message.c_str(), place.c_str());
	std::string failure = context->FailureMessage;
	BuildScripting_ContextPrintf(context, true, "%s", failure.c_str());
	// Has to be set before the failed state is entered, because the mail, the log entry and the
	// saved variables produced there are made from the variables.
	BuildScripting_SetVariable(context, "$FAILURESTRING$", failure.c_str(), "BUILTIN");
	const char *waitingFor = NULL;
	if (BuildScripting_FindRunningNonInterruptibleChild(context, &waitingFor)) {
		BuildScripting_ContextPrintf(context, true,
			"Context has failed... BUT we must wait for uninterruptible child %s (and possibly others) to complete",
			waitingFor ? waitingFor : "");
		// The state isn't changed to FAILED yet. The Failing flag stays set as well, so further
		// failures are ignored until BuildScripting_EnterFailedState is called.
		context->InSpecialFailingModeWaitingForUninterruptibleChildContexts = 1;
	} else {
		BuildScripting_EnterFailedState(context);
	}
	if (context->Parent)
		BuildScripting_EndContext(context->ContextName, false);
}

void BuildScripting_FailWithString(BuildScriptingContext *context, const char *text)
{
	BuildScripting_Fail(context, false, "%s", text ? text : "");
}

void BuildScripting_Failf(BuildScriptingContext *context, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = vformat(fmt, args);
	va_end(args);
	BuildScripting_FailWithString(context, text.c_str());
}

// Frees both the joined and the detached children, so pointers to them must not be used
// afterwards.
void BuildScripting_DestroyChildren(BuildScriptingContext *context)
{
	eaDestroyStruct(&context->Children, parse_BuildScriptingContext);
	eaDestroyStruct(&context->DetachedChildren, parse_BuildScriptingContext);
}

// Completes a failure, either straight from BuildScripting_Fail or after the wait for
// uninterruptible children. Reports are the root's task only.
void BuildScripting_EnterFailedState(BuildScriptingContext *context)
{
	context->ScriptState = FAILED;
	context->InSpecialFailingModeWaitingForUninterruptibleChildContexts = 0;
	if (!context->Parent) {
		BuildScriptingFailureExtraStuff(context, context->FailureMessage, context->FailureLinkString);
		BuildScripting_DoAutoEmail(context, "F");
		BuildScripting_DoAutoLogging(context, "F");
		BuildScripting_WriteLastRunVars(context);
	}
	// Comes after the reports, so the children still exist while those are made. Clearing the flag
	// last allows a later failure to be recorded again.
	BuildScripting_DestroyChildren(context);
	context->Failing = 0;
}

// Unlike a failure, this doesn't wait for uninterruptible children and sends no mail or log entry:
// the state changes and the children are destroyed at once.
void BuildScripting_Abort(BuildScriptingContext *context, const char *text)
{
	estrPrintf(&context->FailureMessage, "Build Scripting aborted with message (%s)", text ? text : "");
	std::string message = context->FailureMessage;
	BuildScripting_ContextPrintf(context, true, "%s", message.c_str());
	context->ScriptState = ABORTED;
	BuildScripting_DestroyChildren(context);
}

// Leaves the script's state as it is; the flag records that the run had errors.
void BuildScripting_NonFatalError(BuildScriptingContext *context, const char *text)
{
	context->ThereWereErrors = 1;
	BuildScripting_ContextPrintf(context, true, "Build Scripting encountered error (%s)", text ? text : "");
	BuildScripting_ExtraErrorProcessing(context, text);
}

void BuildScripting_SystemStepFailed(BuildScriptingContext *context, const char *message)
{
	BuildScriptCommand **commands = context->commandList.Command;
	int n = eaSize(&commands);
	BuildScriptCommand *command =
		context->CurCommandNum >= 0 && context->CurCommandNum < n ? commands[context->CurCommandNum] : NULL;
	// clang-format off
	if (!HK_CHECK(command && command->Command == SYSTEM, "pCurCommand->eCommand == BUILDSCRIPTCOMMAND_SYSTEM", NULL))
		// clang-format on
		return;
	// Traced for NumTries 3: the first failure makes the count 1 and announces try 2/3, the second
	// makes it 2 and announces 3/3, and the third makes it 3 and fails the context. With 0 or 1
	// the first failure is final.
	command->TryCount++;
	if (command->TryCount < command->NumTries) {
		BuildScripting_ContextPrintf(context, false, "Current step failed (%s)... retrying %d/%d\n", message,
			command->TryCount + 1, command->NumTries);
		// A retry keeps the current command and only restarts the step's clock and frame count.
		context->TimeEnteredState = timeMsecsSince2000();
		context->FramesInState = -1;
		return;
	}
	const char *link = BuildScriptingGetLinkToLogFile(context, command->outputFileName_short, "Console output");
	// Filled in just before the failure and emptied after it, so the link to the console output
	// goes with this failure and not with a later one of another kind.
	estrCopy2(&context->FailureLinkString, link ? link : "");
	BuildScripting_FailWithString(context, message);
	estrCopy2(&context->FailureLinkString, "");
}

bool BuildScripting_MakeSystemOutputFileName(BuildScriptingContext *context, BuildScriptCommand *command,
	const char *commandLine)
{
	// If the last output file has vanished, for instance because the log directory was cleared,
	// the numbers start again at 0.
	if (sLatestSystemOutputFile && sLatestSystemOutputFile[0] && !fileExistsEx(sLatestSystemOutputFile, 0))
		sSystemOutputCounter = 0;
	std::string name = format("SYS%03d ", sSystemOutputCounter++);
	name += command->DisplayString_Use && command->DisplayString_Use[0] ? command->DisplayString_Use
																		 : (commandLine ? commandLine : "");
	// The cut to 64 characters includes the "SYS000 " prefix but not the extension or a later
	// suffix. Other characters than letters and digits become underscores, so "Build tools" gives
	// "SYS000_Build_tools.txt".
	if (name.size() > 64)
		name.resize(64);
	for (char &c : name)
		if (!BuildScripting_IsIdentifierChar(c) || c == '_')
			c = '_';
	std::string shortName = name + ".txt", full;
	// Tries _1, _2 and so on until a name is free, so the output of an earlier command is not
	// overwritten. The suffix is always added to the base name, not to the previous attempt.
	for (int i = 1;; i++) {
		const char *location = BuildScriptingGetLogFileLocation(context, shortName.c_str());
		full = location ? location : shortName;
		if (!fileExistsEx(full.c_str(), 0))
			break;
		shortName = format("%s_%d.txt", name.c_str(), i);
	}
	fast_strcpy_s(command->outputFileName_short, sizeof(command->outputFileName_short), shortName.c_str());
	fast_strcpy_s(command->outputFileName, sizeof(command->outputFileName), full.c_str());
	estrCopy2(&sLatestSystemOutputFile, full.c_str());
	estrCopy2(&context->MostRecentSystemCommandOutputFileName, full.c_str());
	return true;
}

// True when no space comes before the first ".exe": "tools\a.exe -x" passes, while "cmd /c a.exe"
// and a path with a space in it don't. Leading blanks are skipped.
bool BuildScripting_CommandLineStartsWithExe(const char *commandLine)
{
	const char *p = commandLine ? commandLine : "";
	while (isWs(*p))
		p++;
	const char *exe = strFindNoCase(p, ".exe");
	if (!exe)
		return false;
	for (const char *q = p; q < exe; q++)
		if (*q == ' ')
			return false;
	return true;
}

// Puts the new entry in front of the old contents of the log, so the newest comes first. The kind
// is part of the variable names: "F" reads $AUTOLOG_F_FILENAME$ and $AUTOLOG_F_BODY$, and without
// both nothing is logged.
void BuildScripting_DoAutoLogging(BuildScriptingContext *context, const char *kind)
{
	if (context->Parent)
		return;
	std::string fileVar = format("$AUTOLOG_%s_FILENAME$", kind), bodyVar = format("$AUTOLOG_%s_BODY$", kind);
	if (!BuildScripting_VariableExists(context, fileVar.c_str()) ||
		!BuildScripting_VariableExists(context, bodyVar.c_str())) {
		printf_timed("%s\n", format("one of %s, %s undefined, not doing auto-logging", fileVar.c_str(), bodyVar.c_str())
							   .c_str());
		return;
	}
	char *fileName = NULL, *body = NULL;
	BuildScripting_GetVariable(context, fileVar.c_str(), &fileName);
	BuildScripting_GetVariable(context, bodyVar.c_str(), &body);
	bool ok = false;
	std::string old = readWholeFile(fileName, &ok);
	old = std::string(old.c_str()); // up to the zero byte the last entry left
	std::string text = std::string(body ? body : "") + "\n" + old;
	size_t at = 0;
	// Stops at the 500th line feed and cuts the text there, so the oldest lines fall off the end.
	// With fewer lines the position reaches the end and nothing is cut.
	for (int lines = 0; at < text.size(); at++)
		if (text[at] == '\n' && ++lines == 500)
			break;
	if (at < text.size())
		text.resize(at);
	FileWrapper *f = x_fopen(fileName, "wb");
	if (!f) {
		printf_timed("%s", format("ERROR: Couldn't open %s for writing\n", fileName ? fileName : "").c_str());
	} else {
		// The zero byte is written too; the next call uses it to find the end of the old text.
		x_fwrite(text.c_str(), 1, text.size() + 1, f);
		x_fclose(f);
	}
	estrDestroy(&fileName);
	estrDestroy(&body);
}

// Writes the expanded body to a file in the log directory and hands its path to the mail function.
// Recipients, subject and body must all be set for this kind, and only the root sends.
void BuildScripting_DoAutoEmail(BuildScriptingContext *context, const char *kind)
{
	if (context->Parent)
		return;
	bool html = BuildScripting_VarIsTrue(context, "AUTOEMAIL_HTML");
	std::string recipientsVar = format("$AUTOEMAIL_%s_RECIPIENTS$", kind);
	std::string subjectVar = format("$AUTOEMAIL_%s_SUBJECTLINE$", kind);
	std::string bodyVar = format("$AUTOEMAIL_%s_BODY$", kind);
	if (!BuildScripting_VariableExists(context, recipientsVar.c_str()) ||
		!BuildScripting_VariableExists(context, subjectVar.c_str()) ||
		!BuildScripting_VariableExists(context, bodyVar.c_str())) {
		printf_timed("%s\n", format("one of %s, %s, %s undefined, not sending email", recipientsVar.c_str(),
							   subjectVar.c_str(), bodyVar.c_str())
							   .c_str());
		return;
	}
	char *recipients = NULL, *subject = NULL, *body = NULL;
	BuildScripting_GetVariable(context, recipientsVar.c_str(), &recipients);
	BuildScripting_GetVariable(context, subjectVar.c_str(), &subject);
	BuildScripting_GetVariable(context, bodyVar.c_str(), &body);
	char **list = NULL;
	strSplitToEArray(recipients ? recipients : "", ";", &list, 0x4 | 0x8 | 0x10 | 0x10000);
	const char *location = BuildScriptingGetLogFileLocation(context, html ? "autoemail.html" : "autoEmail.txt");
	std::string path = location ? location : "";
	FileWrapper *f = location ? x_fopen(path.c_str(), "wb") : NULL;
	if (!f) {
		Errorf(1, __FILE__, __LINE__, "Couldn't open %s for writing", path.c_str());
	} else {
		char *errors = NULL;
		// Errors gathered during the run are added after the script's own body text, in the same
		// form, HTML or plain.
		BuildScriptingAppendErrorsToEstring(&errors, html);
		if (errors && errors[0])
			estrAppend2(&body, errors);
		estrDestroy(&errors);
		x_fwrite(body ? body : "", 1, body ? estrLength(&body) : 0, f);
		x_fclose(f);
		BuildScripting_SendEmail(html, list, path.c_str(), subject ? subject : "");
	}
	eaDestroy(&list); // pooled strings stay
	estrDestroy(&recipients);
	estrDestroy(&subject);
	estrDestroy(&body);
}

size_t BuildScripting_FileWrite(const void *bytes, size_t size, size_t count, FileWrapper *file)
{
	return fileWrapperWriteFast(file, bytes, size * count);
}

// ---- truth tests and small texts -------------------------------------------------------------

namespace {

ExprContext *sExprContext;
ExprFuncTable *sExprFuncs;

} // namespace

bool BuildScripting_ExpressionIsTrue(const char *text, void *userContext)
{
	BuildScriptingContext *context = (BuildScriptingContext *)userContext;
	Expression *expr = exprCreateFromString(text ? text : "", NULL);
	// One evaluation context and function table serve all expressions and are kept for the life of
	// the process. The "buildScripting" tag is what makes functions such as FILE_EXISTS available
	// to conditions.
	if (!sExprContext) {
		sExprContext = exprContextCreate(0);
		sExprFuncs = exprFuncTableCreate("BuildScripting");
		exprFuncTableAddTag(sExprFuncs, "util");
		exprFuncTableAddTag(sExprFuncs, "buildScripting");
		exprContextSetFuncTable(sExprContext, sExprFuncs);
	}
	char *error = NULL;
	// An unknown function name fails the script, if there is a context to fail, and makes the
	// condition false. The error text and the expression are freed on this way out as well.
	if (!exprGenerate_dbg(expr, sExprContext, &error, __FILE__, __LINE__) && error &&
		strFindNoCase(error, "Invalid function name")) {
		if (context)
			failText(context, false,
				format("While evaluating expression string %s, tried to evaluate an invalid function name", text));
		estrDestroy(&error);
		exprDestroy(expr);
		return false;
	}
	estrDestroy(&error);
	MultiVal answer = {};
	exprEvaluate(expr, sExprContext, &answer);
	exprDestroy(expr);
	int64_t value = 0;
	// Only integer results are read. Another type trips the assertion and leaves the value at 0,
	// so the condition is false.
	uint32_t kind = MULTI_KIND(answer.type);
	if (kind == MULTI_INT || kind == MULTI_INT32)
		value = MultiValGetInt(&answer, NULL);
	else
		devassertmsg(0, "Non-int type accessed as int");
	MultiValClear(&answer);
	return value != 0;
}

// Compares the stored text with "0" and expands nothing. An empty value therefore counts as true
// here, unlike in CHECK and BuildScripting_RootVarIsTrue.
bool BuildScripting_VarIsTrue(BuildScriptingContext *context, const char *bareName)
{
	BuildScriptingVariable *var = findVar(context, format("$%s$", bareName).c_str(), NULL);
	return var && var->VarValue && strcmp(var->VarValue, "0") != 0;
}

// Gives a text such as "description (file:12)" for a variable's comment. It is kept in one shared
// buffer, so the next call overwrites it.
const char *BuildScripting_GetCommandComment(const BuildScriptCommand *command)
{
	char *description = NULL;
	BuildScripting_DescribeCommand(&description, command);
	estrPrintf(&sCommandComment, "%s (%s:%d)", description ? description : "",
		command->FileName_internal ? command->FileName_internal : "", command->LineNum);
	estrDestroy(&description);
	return sCommandComment;
}

void BuildScripting_ResetVarsForTest(void)
{
	eaDestroyStruct(&sOverrides, parse_NameValuePair);
	// Destroys the array only, since the entries belong to those who added them.
	eaDestroy(&sExtraInStringCommands);
	sSystemOutputCounter = 0;
	estrDestroy(&sLatestSystemOutputFile);
}
