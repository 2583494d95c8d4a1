// Preferences: sets of named text values in preference files.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "Prefs.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileLoader.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "memtrack.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserfield.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"

// Keeps sets of named text values in memory, each tied to a file, and hands them out by index into
// s_sets. prefsLoad yields the index that the other calls take; getters look an entry up by name
// and convert its text, while stores turn values into text and go through prefsStoreString. A real
// change marks both the set and s_anyDirty, and nothing reaches the disk until prefsWriteSet turns
// the set into text, either from prefsFlushDirty or from gamePrefWriteStruct. The gamePref
// functions are the same calls applied to one set that is loaded on first use.
AUTO_MEMBUDGET("GameSystems");

// clang-format off
ParseTable parse_PrefEntry[] = {
	{ "PrefEntry", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PrefEntry), 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(PrefEntry, Name), 0, NULL, 0, NULL },
	{ "Value", TOK_STRING_X | TOK_INDIRECT | TOK_STRUCTPARAM, offsetof(PrefEntry, Value), 0, NULL, 0, NULL },
	{ "\n", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};

// An entry of the block form of older files: "{", "Name", "Value", "}".
static ParseTable parse_PrefEntryBlock[] = {
	{ "PrefEntry", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PrefEntry), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Name", TOK_STRING_X | TOK_INDIRECT, offsetof(PrefEntry, Name), 0, NULL, 0, NULL },
	{ "Value", TOK_STRING_X | TOK_INDIRECT, offsetof(PrefEntry, Value), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};

// "PrefEntries" (the block form of older files) is the same array; the
// words "{", "Filename" and "}" of those files are skipped.
ParseTable parse_PrefSet[] = {
	{ "PrefSet", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(PrefSet), 0, NULL, 0, NULL },
	{ "PrefEntry", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(PrefSet, entries), sizeof(PrefEntry), parse_PrefEntry, 0, NULL },
	{ "PrefEntries", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(PrefSet, entries), sizeof(PrefEntry), parse_PrefEntryBlock, 0, NULL },
	{ "{", TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "Filename", TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "}", TOK_IGNORE, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

static PrefSet **s_sets;
// Set along with a set's own dirty mark, so prefsFlushDirty can return without walking the sets
// when nothing changed.
static int s_anyDirty;
// Negative until gamePrefSet first loads the set.
static int s_gameSet = -1;

static void prefsRegisterTables(void)
{
	static int sDone;
	if (sDone)
		return;
	sDone = 1;
	ParserSetTableInfoEx(parse_PrefEntry, sizeof(PrefEntry), "PrefEntry", NULL, "Prefs", 0);
	ParserSetTableInfoEx(parse_PrefEntryBlock, sizeof(PrefEntry), "PrefEntryBlock", NULL, "Prefs", 0);
	ParserSetTableInfoEx(parse_PrefSet, sizeof(PrefSet), "PrefSet", NULL, "Prefs", 0);
}

// A new struct of the table, also before the start-up step that allows the
// cached init plans (programs may read preferences that early).
static void *prefsNewStruct(ParseTable *table, const char *comment)
{
	if (giCurAutoRunStep > 2)
		return StructCreate_dbg(table, comment, __FILE__, __LINE__);
	void *structptr = StructAlloc(table, ParserGetTableInfoInternal(table));
	StructInitNoPlan(table, structptr);
	return structptr;
}

// Yields null for an index outside s_sets. entryFind accepts that null and answers -1, so getters
// fall back to their default and prefsRemove does nothing.
static PrefSet *prefsGet(int set)
{
	if (!HK_DEVCHECK(set >= 0 && set < eaSize(&s_sets), "set >= 0 && set < eaSize(&s_sets)", NULL))
		return NULL;
	return s_sets[set];
}

// Linear search without regard to case; the first match wins if a file holds the same name twice.
// The index holds only until entries are added, removed or sorted by prefsWriteSet.
static int entryFind(PrefSet *ps, const char *name)
{
	for (int i = 0; ps && name && i < eaSize(&ps->entries); i++)
		if (ps->entries[i]->Name && fast_stricmp(ps->entries[i]->Name, name) == 0)
			return i;
	return -1;
}

static void markDirty(PrefSet *ps)
{
	ps->dirty = 1;
	s_anyDirty = 1;
}

// Loading a name that is already held, in any case, returns the existing index and does not read
// the file again, so unsaved changes survive. A missing file or an empty name gives an empty set.
int prefsLoad(const char *fileName)
{
	if (!fileName)
		fileName = "";
	for (int i = 0; i < eaSize(&s_sets); i++)
		if (fast_stricmp(s_sets[i]->fileName, fileName) == 0)
			return i;
	prefsRegisterTables();
	PrefSet *ps = (PrefSet *)prefsNewStruct(parse_PrefSet, "PrefSet");
	if (fileName[0] && fileExistsEx(fileName, 0))
		ParserReadTextFile(fileName, parse_PrefSet, ps, 0);
	ps->fileName = allocAddFilename(fileName);
	// An entry may be read with a name but no value. Giving it an empty string lets the getters
	// treat a null from prefsGetString as "no such entry".
	for (int i = 0; i < eaSize(&ps->entries); i++)
		if (!ps->entries[i]->Value)
			ps->entries[i]->Value = StructAllocString("");
	ps->dirty = 0;
	return eaPush(&s_sets, ps);
}

// The result is the entry's own string, not a copy: storing a different value under that name or
// removing it frees the string.
const char *prefsGetString(int set, const char *name, const char *defaultValue)
{
	PrefSet *ps = prefsGet(set);
	int i = entryFind(ps, name);
	return i < 0 ? defaultValue : ps->entries[i]->Value;
}

// The default covers a missing entry only. Text that is present but not a number, such as "abc",
// gives 0 through atoi.
int prefsGetInt(int set, const char *name, int defaultValue)
{
	const char *value = prefsGetString(set, name, NULL);
	return value ? atoi(value) : defaultValue;
}

float prefsGetFloat(int set, const char *name, float defaultValue)
{
	const char *value = prefsGetString(set, name, NULL);
	return value ? (float)atof(value) : defaultValue;
}

// Writes the parts as it finds them, so a false result can leave some outputs changed: "1 2 3"
// sets x, y and z to 1, 2 and 3, leaves w alone and returns false. Null outputs are skipped.
bool prefsGetVec4(int set, const char *name, float *x, float *y, float *z, float *w)
{
	const char *value = prefsGetString(set, name, NULL);
	if (!value)
		return false;
	// A local copy is needed because the loop cuts the text at its spaces; the stored value must
	// stay whole. Text beyond 259 characters is dropped.
	char text[260];
	size_t len = strlen(value);
	if (len > sizeof(text) - 1)
		len = sizeof(text) - 1;
	memcpy(text, value, len);
	text[len] = 0;
	float *out[4] = {x, y, z, w};
	char *part = text;
	for (int k = 0; k < 4; k++) {
		char *space = k < 3 ? strchr(part, ' ') : NULL;
		if (space)
			*space = 0;
		// Two spaces in a row make an empty part, which keeps its output unchanged but still
		// counts: "1  3 4" sets x, z and w and returns true.
		if (part[0] && out[k])
			*out[k] = (float)atof(part);
		if (k < 3 && !space)
			return false;
		if (space)
			part = space + 1;
	}
	return true;
}

// A null value removes the entry. Names match without regard to case and an existing entry keeps
// its first spelling, but values compare exactly, and storing an equal one leaves the set
// unmarked.
void prefsStoreString(int set, const char *name, const char *value)
{
	PrefSet *ps = prefsGet(set);
	if (!ps || !name)
		return;
	if (!value) {
		prefsRemove(set, name);
		return;
	}
	int i = entryFind(ps, name);
	if (i >= 0) {
		PrefEntry *entry = ps->entries[i];
		if (entry->Value && strcmp(entry->Value, value) == 0)
			return;
		// Copied before the old string is freed, since value may point into that same string.
		char *copy = StructAllocString(value);
		StructFreeString(entry->Value);
		entry->Value = copy;
		markDirty(ps);
		return;
	}
	PrefEntry *entry = (PrefEntry *)prefsNewStruct(parse_PrefEntry, "PrefEntry");
	entry->Name = StructAllocString(name);
	entry->Value = StructAllocString(value);
	eaPush(&ps->entries, entry);
	markDirty(ps);
}

void prefsStoreInt(int set, const char *name, int value)
{
	char text[260];
	quick_sprintf(text, sizeof(text), "%d", value);
	prefsStoreString(set, name, text);
}

void prefsStoreFloat(int set, const char *name, float value)
{
	char text[260];
	quick_sprintf(text, sizeof(text), "%f", (double)value);
	prefsStoreString(set, name, text);
}

void prefsStoreVec4(int set, const char *name, float x, float y, float z, float w)
{
	char text[260];
	quick_sprintf(text, sizeof(text), "%f %f %f %f", (double)x, (double)y, (double)z, (double)w);
	prefsStoreString(set, name, text);
}

bool prefsHasKey(int set, const char *name)
{
	return entryFind(prefsGet(set), name) >= 0;
}

void prefsRemove(int set, const char *name)
{
	PrefSet *ps = prefsGet(set);
	int i = entryFind(ps, name);
	if (i < 0)
		return;
	PrefEntry *entry = (PrefEntry *)eaRemove(&ps->entries, i);
	StructDestroyVoid(parse_PrefEntry, entry);
	markDirty(ps);
}

// The rows that are fields: not the header, start and end rows, nor aliases.
static bool prefsFieldRow(ParseTable *table, int i)
{
	uint32_t code = TOK_GET_TYPE(table[i].type);
	if (ParseTableRowIsHeader(table, i) || code == TOK_START || code == TOK_END)
		return false;
	if (table[i].type & TOK_REDUNDANTNAME)
		return false;
	return HK_DEVCHECK(table[i].name && table[i].name[0], "pParseTable[i].name", NULL);
}

// A table ends at the first row with neither a type nor a name.
static bool tableRowLive(ParseTable *table, int i)
{
	return table[i].type || (table[i].name && table[i].name[0]);
}

// Each field is looked up as prefix, dot, row name: prefix "Window" and row "Width" give
// "Window.Width". A missing entry is still passed on, as empty text, and turns the result false.
bool prefsReadStruct(int set, const char *prefix, ParseTable *table, void *structptr)
{
	bool all = true;
	for (int i = 0; tableRowLive(table, i); i++) {
		if (!prefsFieldRow(table, i))
			continue;
		const char *value = prefsGetString(set, STACK_SPRINTF("%s.%s", prefix, table[i].name), NULL);
		if (!value) {
			all = false;
			value = "";
		}
		TokenReadText(table, i, structptr, value);
	}
	return all;
}

void prefsWriteStruct(int set, const char *prefix, ParseTable *table, const void *structptr)
{
	char *text = (char *)hkMalloc(10240);
	for (int i = 0; tableRowLive(table, i); i++) {
		if (!prefsFieldRow(table, i))
			continue;
		text[0] = 0;
		// A field that yields no text is not stored, so an earlier entry under its name stays as
		// it was.
		if (TokenWriteTextToBuffer(table, i, structptr, text, 10240, 0))
			prefsStoreString(set, STACK_SPRINTF("%s.%s", prefix, table[i].name), text);
	}
	hkFree(text);
}

// Writes a neighbouring ".tmp" file first and moves it over the target only after the write and
// the close both succeed, so a failed write leaves the previous file in place.
bool PrefSetWrite(const char *fileName, const char *text)
{
	PERFINFO_AUTO_START("PrefSetWrite");
	makeDirectoriesForFile(fileName);
	char *temp = NULL;
	estrPrintf(&temp, "%s.tmp", fileName);
	bool ok = false;
	FileWrapper *fw = x_fopen(temp, "wb");
	if (fw) {
		size_t n = text ? strlen(text) : 0;
		ok = !n || x_fwrite(text, 1, n, fw) == n;
		// The close stands before "&& ok" so that it runs even when the write failed.
		ok = x_fclose(fw) == 0 && ok;
		ok = ok && MoveFileEx_UTF8(temp, fileName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
		if (!ok)
			DeleteFile_UTF8(temp);
	}
	if (!ok)
		ErrorFilenamef(__FILE__, __LINE__, fileName, "Unable to write preferences file '%s'", fileName);
	estrDestroy(&temp);
	PERFINFO_AUTO_STOP();
	return ok;
}

// The background job: writes its own copy of the text, then frees it.
static void prefsWriteJob(const char *fileName, void *data)
{
	char *text = (char *)data;
	PrefSetWrite(fileName, text);
	estrDestroy(&text);
}

// A missing name sorts as an empty one, ahead of the named entries.
static bool entryLess(const PrefEntry *a, const PrefEntry *b)
{
	return fast_stricmp(a->Name ? a->Name : "", b->Name ? b->Name : "") < 0;
}

static void prefsWriteSet(PrefSet *ps)
{
	int n = eaSize(&ps->entries);
	// A stable sort keeps entries of equal name in their order, so entryFind goes on finding the
	// same one.
	if (n > 1)
		std::stable_sort(ps->entries, ps->entries + n, entryLess);
	// The file form: top level, no indentation.
	char *text = NULL;
	estrCreate(&text);
	FileWrapper *out = fileOpenEString(&text);
	int written = ParserWriteTextInternal(out, parse_PrefSet, ps, -1, 1, 0, 0, 0, (uint32_t)TOK_NO_TEXT_SAVE,
		(uint32_t)(TOK_NO_TEXT_SAVE >> 32), NULL);
	// The handle writes into text, so it is closed before text is used.
	x_fclose(out);
	if (!written) {
		if (!gDisableAlerts)
			Alertf(__FILE__, __LINE__, "Unable to write preferences text for file '%s'", ps->fileName);
		estrDestroy(&text);
	} else if (hearthkitSyncFileWrites()) {
		PrefSetWrite(ps->fileName, text);
		estrDestroy(&text);
	} else {
		// The job now owns text and frees it. Because it holds no pointer to the set's entries,
		// they may change while the job waits.
		fileLoaderQueueJob(ps->fileName, 0, prefsWriteJob, text);
	}
	ps->dirty = 0;
}

void prefsFlushDirty(void)
{
	if (!s_anyDirty)
		return;
	for (int i = eaSize(&s_sets) - 1; i >= 0; i--)
		if (s_sets[i]->dirty)
			prefsWriteSet(s_sets[i]);
	s_anyDirty = 0;
}

// ---- the game set ----------------------------------------------------------------------

int gamePrefSet(void)
{
	if (s_gameSet < 0)
		s_gameSet = prefsLoad(STACK_SPRINTF("%s/GamePrefs.pref", fileLocalDataDir()));
	return s_gameSet;
}

const char *gamePrefGetString(const char *name, const char *defaultValue)
{
	return prefsGetString(gamePrefSet(), name, defaultValue);
}

int gamePrefGetInt(const char *name, int defaultValue)
{
	return prefsGetInt(gamePrefSet(), name, defaultValue);
}

float gamePrefGetFloat(const char *name, float defaultValue)
{
	return prefsGetFloat(gamePrefSet(), name, defaultValue);
}

bool gamePrefGetVec4(const char *name, float *x, float *y, float *z, float *w)
{
	return prefsGetVec4(gamePrefSet(), name, x, y, z, w);
}

void gamePrefStoreString(const char *name, const char *value)
{
	prefsStoreString(gamePrefSet(), name, value);
}

void gamePrefStoreInt(const char *name, int value)
{
	prefsStoreInt(gamePrefSet(), name, value);
}

void gamePrefStoreFloat(const char *name, float value)
{
	prefsStoreFloat(gamePrefSet(), name, value);
}

void gamePrefStoreVec4(const char *name, float x, float y, float z, float w)
{
	prefsStoreVec4(gamePrefSet(), name, x, y, z, w);
}

bool gamePrefReadStruct(const char *prefix, ParseTable *table, void *structptr)
{
	return prefsReadStruct(gamePrefSet(), prefix, table, structptr);
}

// With synchronous writes the set is saved here at once, if a value changed; otherwise it stays
// dirty until prefsFlushDirty. The single-value gamePref stores always leave saving to that flush.
void gamePrefWriteStruct(const char *prefix, ParseTable *table, const void *structptr)
{
	int set = gamePrefSet();
	prefsWriteStruct(set, prefix, table, structptr);
	PrefSet *ps = s_sets[set];
	if (ps->dirty && hearthkitSyncFileWrites())
		prefsWriteSet(ps);
}

bool gamePrefHasKey(const char *name)
{
	return prefsHasKey(gamePrefSet(), name);
}

void gamePrefRemove(const char *name)
{
	prefsRemove(gamePrefSet(), name);
}
