// Dictionary loads, reloads and writes, and loads through shared memory.
#include "textparserdictionary.h"

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ResourceLoading.h"
#include "ResourceManager.h"
#include "ResourceInfo_h_ast.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "error.h"
#include "errorauthor.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "memorybudget.h"
#include "memtrack.h"
#include "objPath.h"
#include "parsetablecrc.h"
#include "quickprintf.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "structcompare.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "textparserload.h"
#include "textparserreload.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "timing.h"
#include "utf8wrappers.h"

namespace {

// What a dictionary call needs of the dictionary.
struct DictParts {
	// The parts are borrowed from the dictionary, so nothing here is freed. The name is the
	// dictionary's own text, not the one the caller passed.
	ResourceDictionary *dict;
	const char *name;
	ParseTable *table;
	// Read by beginWrapper alone; loadEntriesIntoDictionary, which does not open a wrapper, leaves
	// it 0.
	int size;
};

// Looks the dictionary up; a missing part or a table without a key is a
// fatal assertion with the texts of the caller's kind ("loaded into" or
// "written from").
bool dictParts(const char *dictionary, DictParts *out, bool writing, const char *caller)
{
	// Each part is guarded by the one before it, so an unknown dictionary runs through as nulls
	// and a zero size and ends in the single test below.
	out->dict = resGetDictionary(dictionary);
	out->name = out->dict ? out->dict->pDictName : NULL;
	out->table = out->dict ? out->dict->pDictTable : NULL;
	out->size = out->table ? ParserGetTableSize(out->table) : 0;
	const char *parseName = out->dict ? resDictGetParseName(out->name) : NULL;
	char message[200];
	// clang-format off
	if (!(parseName && out->table && out->size)) {
		quick_sprintf(message, sizeof(message), "Invalid dictionary passed to %s!", caller);
		superassertf(writing ? "pDictName && childTable && childSize" : "pDictParseName && childTable && childSize",
			message, 1, __FILE__, __LINE__);
		return false;
	}
	// Entries are entered, looked up and replaced by key, so a table without a key column cannot
	// serve any of the calls here.
	if (ParserGetTableKeyColumn(out->table) < 0) {
		superassertf("ParserGetTableKeyColumn(childTable) >= 0",
			writing ? "ParseTable must have Key to be written from dictionary!"
					: "ParseTable must have Key to be loaded into dictionary!",
			1, __FILE__, __LINE__);
		return false;
	}
	// clang-format on
	return true;
}

// Sets up ResourceLoaderStruct for this dictionary; the callers then pass the address of their
// entry list as the struct it describes. After a true result each way out must call
// ParserResourceLoaderEnd; after false it must not be called.
bool beginWrapper(const DictParts &d)
{
	return ParserResourceLoaderBegin(resDictGetParseName(d.name), resDictGetDeprecatedName(d.name), d.table,
		d.size) != 0;
}

bool sameFile(const char *a, const char *b)
{
	// Null matches nothing, not even null. ParserWriteDictionaryEntryFile relies on this to treat
	// an entry without a new file as having left its old one.
	return a && b && !utils_stricmp(a, b);
}

// "x.test" for any name: files compared whatever their extension.
std::string asTest(const char *name)
{
	char buf[520];
	// "defs/a.one" and "defs/a.two" both become "defs/a.test" and so compare equal.
	return changeFileExt(name ? name : "", ".test", buf, sizeof(buf));
}

std::string keyOf(ParseTable *table, void *entry)
{
	char *key = NULL;
	std::string out;
	// The EString is copied so that it can be freed here. An empty result stands for an entry
	// without a key.
	if (objGetKeyEString(table, entry, &key) && key)
		out = key;
	estrDestroy(&key);
	return out;
}

// Entries without a key and keys held by another struct are reported and
// dropped (counted in *dropped when given); the rest become working copies.
// The kept (key, entry) pairs.
std::vector<std::pair<const char *, void *>> enterEntries(const DictParts &d, void ***list, int *dropped = NULL)
{
	std::vector<std::pair<const char *, void *>> kept;
	// Walking backwards keeps the indexes still to be visited valid when an entry is removed. The
	// kept pairs therefore come out in reverse list order.
	for (int i = eaSize(list) - 1; i >= 0; i--) {
		void *entry = (*list)[i];
		if (!entry) {
			eaRemove(list, i);
			continue;
		}
		std::string key = keyOf(d.table, entry);
		void *other = key.empty() ? NULL : resGetObjectFromDict(d.dict, key.c_str());
		// An entry the dictionary already holds itself is not a duplicate, so a list whose entries
		// were entered earlier can pass through again.
		if (key.empty() || (other && other != entry)) {
			if (key.empty())
				ErrorFilenamef(__FILE__, __LINE__, ParserGetFilename(d.table, entry),
					"Entry without name found in dictionary %s!", d.name);
			else
				ErrorDuplicatef(__FILE__, __LINE__, ParserGetFilename(d.table, entry),
					ParserGetFilename(d.table, other), key.c_str(), d.name);
			// Destroyed after the report, which still reads the file name from the entry.
			StructDestroyVoid(d.table, entry);
			eaRemove(list, i);
			if (dropped)
				(*dropped)++;
			continue;
		}
		resEditSetWorkingCopy(d.dict, key.c_str(), entry);
		// The pooled text gives the pair a key pointer that stays valid after the local string is
		// gone.
		kept.push_back({allocAddString(key.c_str()), entry});
	}
	return kept;
}

// Entries the validation reverted (and destroyed) leave the list.
void dropReverted(const DictParts &d, void ***list, const std::vector<std::pair<const char *, void *>> &kept)
{
	// A reverted entry may already be destroyed, so its old pointer is just compared and never
	// followed.
	for (const auto &k : kept)
		if (resEditGetWorkingCopy(d.name, k.first) != k.second)
			eaFindAndRemove(list, k.second);
}

// Any value of 1 or more is success and gives 1; otherwise the lower value wins. So 1 and 2 give
// 1, 1 and 0 give 0, 0 and -1 give -1. The loads report success for exactly 1.
int combine(int a, int b)
{
	return a >= 1 && b >= 1 ? 1 : (a < b ? a : b);
}

// Fixup 21 of the wrapper over the list, combined into result; then 22.
int runLoadFixups(ParseTable *table, void *structptr, int result, bool withDone)
{
	// A table without a fixup function leaves the result as it was. The answer of the second fixup
	// is not counted.
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(table);
	if (fixup)
		result = combine(result, fixup(structptr, FIXUPTYPE_POST_LOAD_RESULT, NULL));
	if (fixup && withDone)
		fixup(structptr, FIXUPTYPE_POST_LOAD_DONE, NULL);
	return result;
}

// Loads the files into the wrapper's list, enters the entries as working
// copies, validates, drops what the validation reverted and runs fixup 21.
// A plain load also runs fixup 22; a load into a new shared block runs it
// once the entries sit in the block.
int loadIntoList(const DictParts &d, const char *dirs, const char *fileSpecs, const char *binName,
	const char *metadataBin, int flags, void ***list, void ***preExistingDependencies, bool forSharedBlock)
{
	// Needs an open wrapper and a started batch, because the entries become working copies. The
	// dictionary is handed to the driver, which can then use the hooks installed in this file.
	int result = ParserLoadFilesInternal(dirs, fileSpecs, binName, metadataBin, flags, ResourceLoaderStruct, list,
		d.dict, false, preExistingDependencies)
		? 1
		: 0;
	if (forSharedBlock)
		PERFINFO_AUTO_START("iterate earray1");
	else
		PERFINFO_AUTO_START("per Object");
	auto kept = enterEntries(d, list);
	PERFINFO_AUTO_STOP();
	// The validation works on the dictionary and not on the list, so the entries must have been
	// entered before it runs.
	result = combine(result,
		resEditRunValidateOnDictionary(RESVALIDATE_POST_BINNING, d.name, RES_NO_CLIENT, NULL, NULL));
	// Must come before the fixup, which is given the list and would otherwise meet destroyed
	// entries.
	dropReverted(d, list, kept);
	return runLoadFixups(ResourceLoaderStruct, list, result, !forSharedBlock);
}

// Writes the list through the wrapper into a temporary file beside path,
// which then replaces path in one step.
int writeListAtomically(const char *path, void ***list, uint32_t flags, uint32_t includeLow, uint32_t includeHigh,
	uint32_t excludeLow, uint32_t excludeHigh)
{
	char located[1024];
	fileLocateWrite(path, located, sizeof(located));
	// Lying beside the target, the temporary file is on the same volume, which the move needs
	// since it is not allowed to fall back to copying.
	std::string temp = std::string(located) + ".tmp";
	makeDirectoriesForFile(located);
	if (!ParserWriteTextFileEx(temp.c_str(), ResourceLoaderStruct, list, flags, includeLow, includeHigh, excludeLow,
			excludeHigh, NULL, NULL, NULL)) {
		// The half-written text goes away and the file at path keeps its old content.
		DeleteFile_UTF8(temp.c_str());
		return 0;
	}
	// Readers of path find either the old text or the complete new one. Write-through makes the
	// call wait until the move has reached the disk.
	if (!MoveFileEx_UTF8(temp.c_str(), located, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
		Errorf(1, __FILE__, __LINE__, "Couldn't replace %s with its new text", located);
		DeleteFile_UTF8(temp.c_str());
		return 0;
	}
	return 1;
}

// Deletes the source file; true when it no longer exists.
int deleteSourceFile(const char *path)
{
	char located[1024];
	fileLocateWrite(path, located, sizeof(located));
	// The outcome of the removal is not looked at; what counts is whether the file is still there,
	// so a file that was already missing is a success.
	remove_UTF8(located);
	return !fileExistsEx(located, 1);
}

// Every entry (in the form it will be saved) whose file is path, except
// the one named skip.
void gatherEntriesOfFile(const DictParts &d, const char *path, const char *skip, void ***list)
{
	// The list borrows the entries: callers destroy the list but not what it points to.
	ResourceIterator it = {};
	if (!resInitIterator(d.name, &it))
		return;
	const char *name;
	void *object;
	while (resIteratorGetNext(&it, &name, &object)) {
		if (skip && name && !strcmp(name, skip))
			continue;
		// The file name is read from the form to be saved, not from the iterated object, so an
		// entry whose file has changed is counted under the file it will be written to.
		void *form = resEditGetObjectToSave(d.name, name);
		if (form && sameFile(ParserGetFilename(d.table, form), path))
			eaIndexedAdd(list, form);
	}
	resFreeIterator(&it);
}

// The memory budget mapping of a shared name: its file name without
// extension (at most 64 characters) to the caller's file.
void mapSharedNameToFile(const char *sharedName, const char *file)
{
	if (!sharedName || !file)
		return;
	// Takes what follows the last slash of either kind and stops at the first dot:
	// "bin/Powers.v2.bin" gives "Powers".
	const char *base = sharedName;
	for (const char *c = sharedName; *c; c++)
		if (*c == '/' || *c == '\\')
			base = c + 1;
	char stem[65];
	int n = 0;
	while (base[n] && base[n] != '.' && n < 64) {
		stem[n] = base[n];
		n++;
	}
	stem[n] = 0;
	// The stem sits in a stack buffer, so a pooled copy is passed on.
	memBudgetAddStructMapping(allocAddString(stem), file);
}

} // namespace

namespace {

// The driver's step for the entries of a text load (the dictionary is in a
// batch): working copies, inheritance, the validation after text reading;
// entries the validation dropped leave the list.
bool loadEntriesIntoDictionary(ParseTable *pti, int column, void *structptr, ResourceDictionary *dictionary,
	TextParserState *state)
{
	// The column's offset leads to the entry list inside the wrapper struct, and the column's
	// subtable is the table of the entries.
	void ***entries = (void ***)((char *)structptr + pti[column].storeoffset);
	DictParts d = {dictionary, dictionary->pDictName, (ParseTable *)pti[column].subtable, 0};
	int dropped = 0;
	auto kept = enterEntries(d, entries, &dropped);
	// Runs once the whole list is entered, so a parent may stand anywhere in it, and before the
	// validation, which then sees the inherited values.
	ApplyInheritanceToDictionary(d.name, NULL);
	int validated = resEditRunValidateOnDictionary(RESVALIDATE_POST_TEXT_READING, d.name, RES_NO_CLIENT, NULL, state);
	dropReverted(d, entries, kept);
	// One dropped entry is enough for a false answer, even when the remaining ones validate.
	return !dropped && validated == 1;
}

// The metadata of a dictionary that keeps information records: the batch's
// copy of its records.
bool dictionaryMetadata(ResourceDictionary *dictionary, ParseTable **table, void **metadata)
{
	// The record copy is tested as well as the flag, so a dictionary without one reports no
	// metadata and leaves both outputs untouched.
	if (!dictionary || !dictionary->bMaintainInfoIndex || !dictionary->pModifiedDictInfo)
		return false;
	*table = parse_ResourceDictionaryInfo;
	*metadata = dictionary->pModifiedDictInfo;
	return true;
}

// The constructor of the one static object registers both hooks during static initialisation, so
// no caller has to install them.
struct InstallDictionaryEntriesHook {
	InstallDictionaryEntriesHook()
	{
		ParserSetDictionaryEntriesHook(loadEntriesIntoDictionary);
		ParserSetDictionaryMetadataHook(dictionaryMetadata);
	}
} sInstallDictionaryEntriesHook;

} // namespace

// ---- loads ----------------------------------------------------------------------------

int ParserLoadFilesToDictionaryEx(const char *dirs, const char *fileSpecs, const char *binName, int flags,
	const char *dictionary, void ***preExistingDependencies)
{
	DictParts d;
	if (!dictParts(dictionary, &d, false, "ParserLoadFilesToDictionary"))
		return 0;
	PERFINFO_AUTO_START("ParserLoadFilesToDictionaryEx");
	void **list = NULL;
	// Indexing is switched on while the list is still empty, so that entries are kept by key from
	// the first one on.
	eaIndexedEnable(&list, d.table);
	if (!beginWrapper(d)) {
		eaDestroy(&list);
		PERFINFO_AUTO_STOP();
		return 0;
	}
	// The batch must be open before the load, since entering entries sets working copies. It is
	// closed by the commit below.
	resEditStartDictionaryModification(d.name);
	char metaName[520];
	const char *metadataBin = NULL;
	// The metadata file sits beside the binary one: "defs.bin" gives "defs.metabin". A name
	// holding a colon, such as one with a drive letter, gets none.
	if (binName && !strchr(binName, ':'))
		metadataBin = changeFileExt(binName, ".metabin", metaName, sizeof(metaName));
	int result = loadIntoList(d, dirs, fileSpecs, binName, metadataBin, flags, &list, preExistingDependencies,
		false);
	eaDestroy(&list); // the entries belong to the dictionary now
	resDictAddLoadedSharedMemory(d.name, NULL, 0);
	// The commit does not depend on the result: entries that survived stay in the dictionary even
	// when the call returns 0.
	resEditCommitModifications(d.name, 1, 1, "ParserLoadFilesToDictionaryEx");
	ParserResourceLoaderEnd();
	PERFINFO_AUTO_STOP();
	return result == 1;
}

int ParserReloadFileToDictionaryWithFlags(const char *fileName, const char *dictionary, int flags)
{
	DictParts d;
	if (!dictParts(dictionary, &d, true, "ParserWriteTextFileFromDictionary"))
		return 0;
	int fileColumn;
	// The file name stored in an entry is the one link between it and its file; without that
	// column the entries to replace could not be found.
	if (!ParserFindColumnOfType(d.table, TOK_CURRENTFILE_X, &fileColumn)) {
		Errorf(1, __FILE__, __LINE__,
			"Dictionary %s must have a current file token in order to have ReloadToDictionary work", d.name);
		return 0;
	}
	bool editMode = sharedMemoryInEditorMode() != 0;
	// The keys of the entries of this file.
	std::vector<std::string> collected;
	ResourceIterator it = {};
	if (resInitIterator(d.name, &it)) {
		const char *name;
		void *object;
		while (resIteratorGetNext(&it, &name, &object)) {
			const char *file = ParserGetFilename(d.table, object);
			if (sameFile(file, fileName) ||
				((flags & PARSER_IGNORE_EXTENSIONS) && file && !utils_stricmp(asTest(file).c_str(), asTest(fileName).c_str())))
				collected.push_back(name);
			// Checks each object of the dictionary, not just those of this file: in development
			// mode, one that lies in shared memory is enough to switch to editor mode before
			// anything is changed.
			if (!editMode && isDevelopmentMode() && !(flags & PARSER_DONTSETEDITMODE) && sharedMemoryInUse() &&
				sharedMemoryIsPointerShared(object)) {
				sharedMemoryEnterEditorMode();
				editMode = true;
			}
		}
		resFreeIterator(&it);
	}
	void **list = NULL;
	eaIndexedEnable(&list, d.table);
	if (!beginWrapper(d)) {
		eaDestroy(&list);
		return 0;
	}
	resEditStartDictionaryModification(d.name);
	// Unlike loadIntoList, no dictionary is passed. The entries are entered further down, where
	// those that came from this file can be told from real duplicates.
	int result = ParserLoadFilesInternal(NULL, fileName, NULL, NULL, flags | PARSER_INTERNALLOAD,
		ResourceLoaderStruct, &list, NULL, false, NULL)
		? 1
		: 0;
	// Entries gone from the file leave the dictionary.
	for (size_t i = collected.size(); i-- > 0;) {
		const char *key = collected[i].c_str();
		void *live = resGetObjectFromDict(d.dict, key);
		// Reached when the first pass did not switch modes. Outside development mode a reload over
		// a shared entry is a fatal assertion; PARSER_DONTSETEDITMODE skips both branches.
		if (!editMode && sharedMemoryInUse() && live && sharedMemoryIsPointerShared(live) &&
			!(flags & PARSER_DONTSETEDITMODE)) {
			if (!isDevelopmentMode()) {
				superassertf("0", "ParserReloadFileToDictionary: Attempt to reload into shared memory from file %s", 1,
					__FILE__, __LINE__, fileName);
			} else {
				sharedMemoryEnterEditorMode();
				editMode = true;
			}
		}
		if (eaIndexedFindUsingString(&list, key) < 0) {
			// A null working copy marks the entry as removed in this batch.
			resEditSetWorkingCopy(d.dict, key, NULL);
			collected.erase(collected.begin() + (long)i);
		}
	}
	// The file's entries replace or join the dictionary's.
	std::vector<std::pair<const char *, void *>> kept;
	for (int i = eaSize(&list) - 1; i >= 0; i--) {
		void *entry = list[i];
		std::string key = keyOf(d.table, entry);
		if (key.empty()) {
			ErrorFilenamef(__FILE__, __LINE__, fileName, "Entry without name found in dictionary %s!", d.name);
			StructDestroyVoid(d.table, entry);
			eaRemove(&list, i);
			result = 0;
			continue;
		}
		void *held = resGetObjectFromDict(d.dict, key.c_str());
		bool ours = false;
		for (const std::string &c : collected)
			ours = ours || c == key;
		// A held key is expected if it came from this file. Otherwise the entry belongs elsewhere,
		// so the new one is destroyed and the held one stays.
		if (held && !ours) {
			ErrorDuplicatef(__FILE__, __LINE__, fileName, ParserGetFilename(d.table, held), key.c_str(), d.name);
			StructDestroyVoid(d.table, entry);
			eaRemove(&list, i);
			result = 0;
			continue;
		}
		resEditSetWorkingCopy(d.dict, key.c_str(), entry);
		kept.push_back({allocAddString(key.c_str()), entry});
	}
	// Needs the removals and the new entries in place, since either can change what an entry
	// inherits.
	ApplyInheritanceToDictionary(d.name, NULL);
	result = combine(result,
		resEditRunValidateOnDictionary(RESVALIDATE_POST_TEXT_READING, d.name, RES_NO_CLIENT, NULL, NULL));
	result = combine(result, resEditRunValidateOnDictionary(RESVALIDATE_POST_BINNING, d.name, RES_NO_CLIENT, NULL, NULL));
	// This last validation does not affect the result.
	resEditRunValidateOnDictionary(RESVALIDATE_FINAL_LOCATION, d.name, RES_NO_CLIENT, NULL, NULL);
	// The pointer is compared before use because a validation may have reverted and destroyed the
	// entry.
	for (const auto &k : kept)
		if (resEditGetWorkingCopy(d.name, k.first) == k.second)
			result = combine(result, FixupStructLeafFirst(d.table, k.second, FIXUPTYPE_POST_RELOAD, NULL));
	eaDestroy(&list);
	// The later validation is queued when the commit reports success and the caller did not pass
	// PARSER_DONTSETEDITMODE.
	if (resEditCommitModifications(d.name, 0, 1, "ParserReloadFileToDictionaryWithFlags") &&
		!(flags & PARSER_DONTSETEDITMODE))
		ParserQueueDictionaryForReloadValidation(d.name);
	ParserResourceLoaderEnd();
	return result == 1;
}

// ---- writes ----------------------------------------------------------------------------

int ParserWriteTextFileFromDictionary(const char *path, const char *dictionary, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	DictParts d;
	if (!dictParts(dictionary, &d, true, "ParserWriteTextFileFromDictionary") || !path)
		return 0;
	if (!beginWrapper(d))
		return 0;
	void **list = NULL;
	eaIndexedEnable(&list, d.table);
	gatherEntriesOfFile(d, path, NULL, &list);
	// A file with no entries left is deleted instead of being written empty.
	int result = eaSize(&list)
		? writeListAtomically(path, &list, 0, includeLow, includeHigh, excludeLow, excludeHigh)
		: deleteSourceFile(path);
	eaDestroy(&list);
	ParserResourceLoaderEnd();
	return result;
}

int ParserWriteDictionaryEntryFile(const char *dictionary, const char *entryName, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	DictParts d;
	if (!dictParts(dictionary, &d, true, "ParserWriteTextFileFromDictionary"))
		return 0;
	if (!beginWrapper(d))
		return 0;
	// Outside a batch there is no working copy: the entry as it is is saved
	// (taking a missing working copy for a removal would drop it from disk).
	bool batch = resEditIsModifying(d.name) != 0;
	// Marks the entry so that its working copy is the form to be saved.
	if (batch)
		resEditSetSaveWorkingCopy(d.name, entryName, 1);
	// The saved object tells which file holds the entry on disk, the fresh one which file it
	// belongs in now. A null fresh object means removal, a null old one a new entry.
	void *old = resEditGetSavedObject(d.name, entryName);
	void *fresh = batch ? resEditGetWorkingCopy(d.name, entryName) : old;
	const char *newFile = fresh ? ParserGetFilename(d.table, fresh) : NULL;
	const char *oldFile = old ? ParserGetFilename(d.table, old) : NULL;
	// Neither on disk nor in memory: there is nothing to write, which counts as success.
	if (!fresh && !old) {
		ParserResourceLoaderEnd();
		return 1;
	}
	// Stays 0 when the entry has no file name on either side.
	int result = 0;
	void **list = NULL;
	eaIndexedEnable(&list, d.table);
	// For an entry moved from a.def to b.def, a.def is first rewritten with its other entries, or
	// deleted if there are none; then b.def is written with the entry added. A removed entry stops
	// after the first step.
	if (oldFile && !sameFile(newFile, oldFile)) {
		gatherEntriesOfFile(d, oldFile, entryName, &list);
		result = eaSize(&list) ? writeListAtomically(oldFile, &list, (uint32_t)d.dict->iTextWriteFlags, includeLow,
									 includeHigh, excludeLow, excludeHigh)
							   : deleteSourceFile(oldFile);
	}
	if (newFile) {
		// Empties the list of the old file's entries without touching the entries themselves.
		eaClear(&list);
		// The entry is added directly and then skipped by name in the gathering, so it appears
		// once.
		eaIndexedAdd(&list, fresh);
		gatherEntriesOfFile(d, newFile, entryName, &list);
		result = writeListAtomically(newFile, &list, (uint32_t)d.dict->iTextWriteFlags, includeLow, includeHigh,
			excludeLow, excludeHigh);
	}
	eaDestroy(&list);
	ParserResourceLoaderEnd();
	return result;
}

int ParserWriteDictionaryEntryToFile(const char *path, const char *dictionary, void *entry, uint32_t includeLow,
	uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	DictParts d;
	if (!dictParts(dictionary, &d, true, "ParserWriteTextFileFromDictionary"))
		return 0;
	if (!beginWrapper(d))
		return 0;
	void **list = NULL;
	eaIndexedEnable(&list, d.table);
	// Other entries of the same file are not gathered, so the file ends up with this entry alone,
	// or with an empty list when entry is null.
	if (entry)
		eaIndexedAdd(&list, entry);
	int result = writeListAtomically(path, &list, 0, includeLow, includeHigh, excludeLow, excludeHigh);
	eaDestroy(&list);
	ParserResourceLoaderEnd();
	return result;
}

// ---- shared memory --------------------------------------------------------------------

namespace {

// Allocator callback for StructCompress: each piece of the copied tree is taken from the shared
// block passed as the handle.
void *carveFromBlock(void *handle, size_t size)
{
	return sharedMemoryAlloc((SharedMemoryHandle *)handle, size);
}

ParserSharedStringsQuery sSharedStringsQuery = stringCacheIsShared;

// Runs the fix-up text over an attached tree. The fix-up stores handles
// into the block, so a locked block is made writable for it.
void fixupAttached(SharedMemoryHandle *handle, ParseTable *table, void *structptr, const char *text, bool writable)
{
	// A tree without fix-up text needs no change, so the block's lock is left alone.
	if (!text || !*text)
		return;
	if (!writable)
		sharedMemoryUnlockForWrite(handle);
	// The fix-up takes the address of its read position, so it gets a local pointer.
	const char *cursor = text;
	StructFixupSharedMemory(table, structptr, &cursor);
	// Restores the state the block had on entry; a block the caller keeps writable stays unlocked.
	if (!writable)
		sharedMemoryLock(handle);
}

} // namespace

ParserSharedStringsQuery ParserSetSharedStringsQuery(ParserSharedStringsQuery query)
{
	// Null brings back the default query. The previous one is returned so that a caller can put it
	// back later.
	ParserSharedStringsQuery previous = sSharedStringsQuery;
	sSharedStringsQuery = query ? query : stringCacheIsShared;
	return previous;
}

// There are three outcomes. A return of 1 means the struct is attached to the block. A return of 0
// with a handle means this caller is the first and must fill the block. A return of 0 with a null
// handle means there is no usable block and the caller has to load privately.
int ParserLoadFromShared(const char *sharedName, int flags, ParseTable *table, void *structptr,
	SharedMemoryHandle **handleOut, char **fixupTextOut, const char *ownerName, void *metadataStruct,
	int unlockForWrite)
{
	(void)flags;
	// clang-format off
	if (!handleOut) {
		superassertf("shared_memory", NULL, 1, __FILE__, __LINE__);
		return 0;
	}
	// clang-format on
	*handleOut = NULL;
	if (IsClient())
		return 0; // clients never use shared memory
	if (!sSharedStringsQuery())
		return 0;
	int acquired = stringCacheAcquireSharedChunk(handleOut, sharedName, ownerName ? ownerName : sharedName);
	// The handle stays set here, which is how the callers recognise that the block is theirs to
	// fill.
	if (acquired == SMAR_FirstCaller)
		return 0;
	if (acquired != SMAR_DataAcquired || !*handleOut) {
		*handleOut = NULL;
		return 0;
	}
	PERFINFO_AUTO_START("ParserLoadFromShared");
	const ParserSharedHeader *header = (const ParserSharedHeader *)sharedMemoryGetDataPtr(*handleOut);
	// The checksum of the field table guards the layout: data laid out by a different table would
	// be misread. A block without data is refused in the same way.
	if (!header || header->crc != ParseTableCRC(table, NULL, 8) || !header->data) {
		printf_timed("WARNING: Detected data in shared memory (%s) from a different version.  Restarting the "
					 "game/mapserver/tools should fix this.",
			sharedName);
		// Turns shared memory off for the rest of this run; the cleared handle sends the caller to
		// a private load.
		sharedMemorySetMode(SMM_DISABLED);
		*handleOut = NULL;
		PERFINFO_AUTO_STOP();
		return 0;
	}
	// Copies just the top level. Whatever it points to stays in the block, so the caller must not
	// free those parts. The header's address is used as it is, so the block has to be mapped at
	// the same place in each process.
	memcpy(structptr, (const void *)(uintptr_t)header->data, (size_t)ParserGetTableSize(table));
	if (unlockForWrite)
		sharedMemoryUnlockForWrite(*handleOut);
	// A caller that passes fixupTextOut gets the text and runs it when its entries are in place;
	// otherwise it runs here.
	if (header->fixupText) {
		const char *text = (const char *)(uintptr_t)header->fixupText;
		if (fixupTextOut)
			estrCopy2(fixupTextOut, text);
		else
			fixupAttached(*handleOut, table, structptr, text, unlockForWrite != 0);
	}
	// The information records stay in the block; the caller's record lists them.
	if (metadataStruct && header->metadata) {
		const ResourceDictionaryInfo *shared = (const ResourceDictionaryInfo *)(uintptr_t)header->metadata;
		ResourceDictionaryInfo *info = (ResourceDictionaryInfo *)metadataStruct;
		for (int i = 0; i < eaSize(&shared->ppInfos); i++)
			eaPush(&info->ppInfos, shared->ppInfos[i]);
	}
	PERFINFO_AUTO_STOP();
	return 1;
}

int ParserMoveToShared(SharedMemoryHandle *handle, int flags, ParseTable *table, void *structptr,
	void *metadataStruct)
{
	PERFINFO_AUTO_START("ParserMoveToShared");
	PERFINFO_AUTO_START("1");
	char *fixupText = NULL;
	// Taken from the private tree, before that tree is compressed and freed.
	preparesharedmemoryforfixupStruct(table, structptr, &fixupText);
	size_t textLength = estrLength(&fixupText);
	// Adds up the top level, the header, the text with its terminator and all nested data. A text
	// of 10 characters takes 11 bytes, no text takes none. The size must be set before the first
	// allocation below.
	size_t size = (size_t)ParserGetTableSize(table) + sizeof(ParserSharedHeader) + (textLength ? textLength + 1 : 0) +
		StructGetMemoryUsage_inline(table, structptr, 0);
	ParseTable *metaTable = metadataStruct ? parse_ResourceDictionaryInfo : NULL;
	if (metaTable)
		size += (size_t)ParserGetTableSize(metaTable) + StructGetMemoryUsage_inline(metaTable, metadataStruct, 0);
	sharedMemorySetSize(handle, size);
	// Allocated first because ParserLoadFromShared expects the header at the very start of the
	// block's data.
	ParserSharedHeader *header = (ParserSharedHeader *)sharedMemoryAlloc(handle, sizeof(ParserSharedHeader));
	if (!header) {
		estrDestroy(&fixupText);
		// Both timers are still running here, so both are stopped; the later failure path has one
		// left.
		PERFINFO_AUTO_STOP();
		PERFINFO_AUTO_STOP();
		return 0;
	}
	header->crc = ParseTableCRC(table, NULL, 8);
	void *copy = StructCompress(table, structptr, NULL, carveFromBlock, handle);
	header->data = (uint32_t)(uintptr_t)copy;
	// A zero tells attaching processes that the part does not exist; the real addresses are filled
	// in below.
	header->fixupText = 0;
	header->metadata = 0;
	PERFINFO_AUTO_STOP();
	if (!copy) {
		// The block is too small: the struct keeps its own data.
		estrDestroy(&fixupText);
		PERFINFO_AUTO_STOP();
		return 0;
	}
	// Happens after the copy has succeeded, so a failure leaves the struct intact. With
	// PARSER_DONTFREE the private data is left alive, although the struct points into the block
	// from here on.
	if (!(flags & PARSER_DONTFREE))
		StructDeInitVoid(table, structptr);
	memcpy(structptr, copy, (size_t)ParserGetTableSize(table));
	PERFINFO_AUTO_START("2");
	if (textLength) {
		char *text = (char *)sharedMemoryAlloc(handle, textLength + 1);
		if (text) {
			memcpy(text, fixupText, textLength + 1);
			header->fixupText = (uint32_t)(uintptr_t)text;
		}
	}
	estrDestroy(&fixupText);
	if (metaTable)
		header->metadata = (uint32_t)(uintptr_t)StructCompress(metaTable, metadataStruct, NULL, carveFromBlock, handle);
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_STOP();
	return 1;
}

int ParserLoadFilesSharedSize(const char *sharedName, const char *dirs, const char *fileSpecs, const char *binName,
	int flags, ParseTable *table, void *structptr, const char *file, int line)
{
	(void)line;
	PERFINFO_AUTO_START("ParserLoadFilesSharedSize");
	mapSharedNameToFile(sharedName, file);
	// Without a binary name, or when a rebuild is forced, no block is asked for and the load stays
	// private.
	if (binName && !(flags & PARSER_FORCEREBUILD)) {
		SharedMemoryHandle *handle = NULL;
		if (ParserLoadFromShared(sharedName, flags, table, structptr, &handle, NULL, NULL, NULL, 0)) {
			PERFINFO_AUTO_STOP();
			return 1;
		}
		// This process fills the block: load, first fixup, move, second fixup, lock.
		if (handle) {
			int result = ParserLoadFilesInternal(dirs, fileSpecs, binName, NULL, flags, table, structptr, NULL, false,
				NULL)
				? 1
				: 0;
			result = runLoadFixups(table, structptr, result, false);
			ParserMoveToShared(handle, flags, table, structptr, NULL);
			// Runs after the move so that it sees the struct at its final addresses, and before
			// the lock because it may still write to it.
			if (ParseTableFixupFunc fixup = ParserGetTableFixupFunc(table))
				fixup(structptr, FIXUPTYPE_POST_LOAD_DONE, NULL);
			if (isDevelopmentMode() && sharedMemoryGetMode() == SMM_ENABLED)
				StructCheckSharedMemory(table, structptr);
			sharedMemoryLock(handle);
			PERFINFO_AUTO_STOP();
			return result == 1;
		}
	}
	// Reached when shared memory was not asked for or could not be used. Nothing moves, so both
	// fixups run together.
	int result = ParserLoadFilesInternal(dirs, fileSpecs, binName, NULL, flags, table, structptr, NULL, false, NULL)
		? 1
		: 0;
	result = runLoadFixups(table, structptr, result, true);
	PERFINFO_AUTO_STOP();
	return result == 1;
}

int ParserLoadFilesSharedToDictionary_dbg(const char *sharedName, const char *dirs, const char *fileSpecs,
	const char *binName, int flags, const char *dictionary, const char *file, int line)
{
	(void)line;
	DictParts d;
	if (!dictParts(dictionary, &d, false, "ParserLoadFilesToDictionary"))
		return 0;
	PERFINFO_AUTO_START("ParserLoadFilesSharedToDictionary_dbg");
	mapSharedNameToFile(sharedName, file);
	void **list = NULL;
	eaIndexedEnable(&list, d.table);
	if (!beginWrapper(d)) {
		eaDestroy(&list);
		PERFINFO_AUTO_STOP();
		return 0;
	}
	// Opened before attaching, since the metadata below is the batch's copy of the records.
	resEditStartDictionaryModification(d.name);
	SharedMemoryHandle *handle = NULL;
	char *fixupText = NULL;
	// Stays 1 for an attached block: its entries were validated by loadIntoList in the process
	// that filled it.
	int result = 1;
	void *metadata = d.dict->bMaintainInfoIndex ? d.dict->pModifiedDictInfo : NULL;
	if (ParserLoadFromShared(sharedName, flags, ResourceLoaderStruct, &list, &handle, &fixupText, d.name, metadata,
			0)) {
		PERFINFO_AUTO_START("from shared");
		if (isDevelopmentMode())
			ParserScanFiles(dirs, fileSpecs);
		// The list now points into the block, and the dictionary takes the shared entries directly
		// as working copies.
		for (int i = 0; i < eaSize(&list); i++) {
			std::string key = keyOf(d.table, list[i]);
			if (!key.empty())
				resEditSetWorkingCopy(d.dict, key.c_str(), list[i]);
		}
		// ParserLoadFromShared handed the text over instead of running it, so the fix-up happens
		// with the entries already entered.
		fixupAttached(handle, ResourceLoaderStruct, &list, fixupText, false);
		resDictAddLoadedSharedMemory(d.name, handle, 1);
		PERFINFO_AUTO_STOP();
	} else if (!handle) {
		// The plain load opens its own wrapper and batch, so this attempt is undone and closed
		// completely before it is called.
		resEditRevertAllModifications(d.name, "ParserLoadFilesSharedToDictionary_dbg");
		eaDestroy(&list);
		ParserResourceLoaderEnd();
		estrDestroy(&fixupText);
		PERFINFO_AUTO_STOP();
		return ParserLoadFilesToDictionaryEx(dirs, fileSpecs, binName, flags, dictionary, NULL);
	} else {
		PERFINFO_AUTO_START("new shared");
		char metaName[520];
		const char *metadataBin = binName ? changeFileExt(binName, ".metabin", metaName, sizeof(metaName)) : NULL;
		result = loadIntoList(d, dirs, fileSpecs, binName, metadataBin, flags, &list, NULL, true);
		// The entries move into the block: the private ones leave the
		// dictionary first, the shared copies take their place.
		PERFINFO_AUTO_START("iterate earray2");
		// The move frees the private entries unless PARSER_DONTFREE is set, so the dictionary must
		// let go of them first.
		std::vector<std::string> keys;
		for (int i = 0; i < eaSize(&list); i++) {
			keys.push_back(keyOf(d.table, list[i]));
			resEditSetWorkingCopy(d.dict, keys.back().c_str(), NULL);
		}
		PERFINFO_AUTO_STOP();
		ParserMoveToShared(handle, flags, ResourceLoaderStruct, &list, metadata);
		PERFINFO_AUTO_START("iterate earray3");
		// Keys are read again from the list as it is now. If the move failed, the list still holds
		// the private entries and these return to the dictionary.
		for (int i = 0; i < eaSize(&list); i++) {
			std::string key = keyOf(d.table, list[i]);
			if (!key.empty())
				resEditSetWorkingCopy(d.dict, key.c_str(), list[i]);
		}
		PERFINFO_AUTO_STOP();
		if (ParseTableFixupFunc fixup = ParserGetTableFixupFunc(ResourceLoaderStruct))
			fixup(&list, FIXUPTYPE_POST_LOAD_DONE, NULL);
		// Published now, written on until the finishing pass locks it.
		resDictAddLoadedSharedMemory(d.name, handle, 0);
		sharedMemoryManualLock(handle);
		PERFINFO_AUTO_STOP();
	}
	estrDestroy(&fixupText);
	PERFINFO_AUTO_START("3");
	// After attaching or a successful move the list itself lies in the block and must not be
	// freed; a private list is.
	if (!(sharedMemoryInUse() && sharedMemoryIsPointerShared(list)))
		eaDestroy(&list);
	resEditCommitModifications(d.name, 1, 1, "ParserLoadFilesSharedToDictionary_dbg");
	ParserResourceLoaderEnd();
	PERFINFO_AUTO_STOP();
	PERFINFO_AUTO_STOP();
	return result == 1;
}
