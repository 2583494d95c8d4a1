// Call stacks read back from the text of a stack report.
#include "callstack.h"

#include <string.h>

#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "timing_profiler.h"

// Turns the text of a stack report back into a CallStack. callStackFromText cuts a private copy of
// the text into lines and hands them one by one to applyLine. The module that detail lines fill is
// simply the last one in cs->Modules, so the order of the lines matters. The number readers stop
// at the first character that is no digit and report no error.
static uint64_t parseHex(const char *s)
{
	uint64_t v = 0;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s += 2;
	for (;; s++) {
		char c = *s;
		uint32_t d;
		if (c >= '0' && c <= '9')
			d = (uint32_t)(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = (uint32_t)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = (uint32_t)(c - 'A' + 10);
		else
			break;
		// Each digit shifts the value by four bits: "0x1F" gives 1, then 1 * 16 + 15 = 31. Past 16
		// digits the top ones are lost.
		v = (v << 4) | d;
	}
	return v;
}

static uint32_t parseDecimal(const char *s)
{
	int negative = 0;
	if (*s == '-' || *s == '+')
		negative = *s++ == '-';
	uint32_t v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (uint32_t)(*s - '0');
	// Unsigned negation wraps, so "-1" gives 0xFFFFFFFF.
	return negative ? 0u - v : v;
}

static void replaceText(char **field, const char *text)
{
	// A repeated detail line replaces the earlier text, which would leak if it were not freed
	// first.
	if (*field)
		hkFree(*field);
	*field = strdup(text);
}

static int startsWith(const char *line, const char *prefix, const char **rest)
{
	size_t n = strlen(prefix);
	if (strncmp(line, prefix, n) != 0)
		return 0;
	*rest = line + n;
	return 1;
}

static void applyLine(CallStack *cs, const char *line)
{
	const char *rest;
	CallStackModule *module = eaSize(&cs->Modules) ? cs->Modules[eaSize(&cs->Modules) - 1] : NULL;
	if (startsWith(line, "Module: ", &rest)) {
		CallStackModule *m = (CallStackModule *)hkCalloc(1, sizeof(CallStackModule));
		m->ModuleName = strdup(rest);
		eaPush(&cs->Modules, m);
	} else if (line[0] == '\t') {
		CallStackEntry *e = (CallStackEntry *)hkCalloc(1, sizeof(CallStackEntry));
		e->uAddress = parseHex(line + 1);
		eaPush(&cs->Entries, e);
	} else if (!module) {
		// Entries need no module, so the tab test has to come before this check.
		return;
	} else if (startsWith(line, "  PDB : ", &rest)) {
		replaceText(&module->PDBName, rest);
	} else if (startsWith(line, "  Base: ", &rest)) {
		module->uBaseAddress = parseHex(rest);
	} else if (startsWith(line, "  Size: ", &rest)) {
		module->uSize = (uint32_t)parseHex(rest);
	} else if (startsWith(line, "  Time: ", &rest)) {
		module->uTime = parseDecimal(rest);
	} else if (startsWith(line, "  GUID: ", &rest)) {
		replaceText(&module->Guid, rest);
	} else if (startsWith(line, "  Age : ", &rest)) {
		module->uAge = parseDecimal(rest);
	}
	// "Modules:", "End Modules", "Callstack:", "End Callstack", "  Mthd: "
	// and anything else carry nothing.
}

CallStack *callStackFromText(const char *text)
{
	PERFINFO_AUTO_START_FUNC();
	CallStack *cs = (CallStack *)hkCalloc(1, sizeof(CallStack));
	if (!text)
		text = "";
	size_t len = strlen(text);
	char stackCopy[1010];
	// Texts of up to 1,009 characters fit the stack buffer with their terminator; longer ones take
	// a heap copy, freed below.
	char *copy = len + 1 <= sizeof(stackCopy) ? stackCopy : (char *)hkMalloc(len + 1);
	memcpy(copy, text, len + 1);
	char *line = copy;
	for (;;) {
		char *end = strchr(line, '\n');
		if (end)
			*end = 0;
		// Text ending in "\n" yields one last empty line, which matches no prefix.
		applyLine(cs, line);
		if (!end)
			break;
		line = end + 1;
	}
	if (copy != stackCopy)
		hkFree(copy);
	PERFINFO_AUTO_STOP_FUNC();
	return cs;
}

static void destroyModule(CallStackModule *m)
{
	hkFree(m->ModuleName);
	hkFree(m->PDBName);
	hkFree(m->Guid);
	hkFree(m);
}

static void destroyEntry(CallStackEntry *e) { hkFree(e); }

void callStackDestroy(CallStack *callStack)
{
	if (!callStack)
		return;
	eaDestroyEx(&callStack->Modules, destroyModule);
	eaDestroyEx(&callStack->Entries, destroyEntry);
	hkFree(callStack);
}
