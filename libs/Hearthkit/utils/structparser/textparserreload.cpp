// Struct reloading, single-struct dictionary loads and the validation of
// dictionaries after reloads.
#include "textparserreload.h"

#include <string.h>

#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceValidation.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "file.h"
#include "loadprint.h"
#include "memtrack.h"
#include "parsetableinfo.h"
#include "sharedmemory.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserfield.h"
#include "textparserload.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "timing.h"
#include "tokenstore.h"

// ---- the merge ---------------------------------------------------------------------------

const char *ParserGetStructUniqueName(ParseTable *table, const void *structPtr)
{
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		uint32_t code = TOK_GET_TYPE(table[i].type);
		if (ParseTableRowIsHeader(table, i) || (code != TOK_STRING_X && code != TOK_CURRENTFILE_X))
			continue;
		// clang-format off
		if (!TokenStoreIsCompatible(table[i].type, (1 << 0) | (1 << 3) | (1 << 5))) {
			devassert(TokenStoreIsCompatible(table[i].type, (1 << 0) | (1 << 3) | (1 << 5)) && "internal textparser error");
			return NULL;
		}
		// clang-format on
		int err = 1;
		return TokenStoreGetString(table, i, structPtr, 0, &err);
	}
	printf_timed("Warning: reload called on structure missing any string fields to use as a unique ID!\n");
	return NULL;
}

namespace {

bool sameFile(const char *a, const char *b)
{
	return a && b && !utils_stricmp(a, b);
}

bool hasCurrentFileColumn(ParseTable *table)
{
	int column;
	return table && ParserFindColumnOfType(table, TOK_CURRENTFILE_X, &column);
}

// The live array of column as a plain pointer array that this process may
// change: a copy replaces one that lies in shared memory.
void ***ownedArray(ParseTable *table, int column, void *liveStruct)
{
	void ***slot = (void ***)((char *)liveStruct + table[column].storeoffset);
	if (*slot && sharedMemoryIsPointerShared(*slot)) {
		void **copy = NULL;
		eaCopyInternal((cEArrayHandle)&copy, (ccEArrayHandle)slot, __FILE__, __LINE__);
		if (ParseTable *indexed = eaIndexedGetTable(slot))
			eaIndexedSetTableInternal((cEArrayHandle)&copy, indexed, __FILE__, __LINE__);
		*slot = copy;
	}
	return slot;
}

bool sSharedReloadEntered;

void notifyElement(ParserReloadCallback callback, int notify, void *element, void *previous, ParseTable *sub,
	int kind)
{
	if (!notify)
		return;
	if (callback)
		callback(element, previous, sub, kind);
	if (kind != RELOAD_ELEMENT_PRUNED)
		FixupStructLeafFirst(sub, element, FIXUPTYPE_POST_RELOAD, NULL);
}

void mergeArray(const char *fileName, ParseTable *table, int column, void *liveStruct, void *newStruct,
	ParserReloadCallback callback, int notify)
{
	ParseTable *sub = (ParseTable *)table[column].subtable;
	int err = 1;
	void ***live = ownedArray(table, column, liveStruct);
	// a. The live elements of this file.
	void **collected = NULL;
	for (int i = 0; i < eaSize(live); i++) {
		const char *file = ParserGetFilename(sub, (*live)[i]);
		if (!file)
			printf_timed("Warning: reload called on structure missing filename field!\n");
		else if (!utils_stricmp(file, fileName))
			eaPush(&collected, (*live)[i]);
	}
	// b-d. Every new element updates its namesake or is added.
	int newCount = TokenStoreGetNumElems(table, column, newStruct, &err);
	for (int n = 0; n < newCount; n++) {
		void *fresh = TokenStoreGetPointer(table, column, newStruct, n, &err);
		if (!fresh)
			continue;
		const char *file = ParserGetFilename(sub, fresh);
		if (!sameFile(file, fileName)) {
			printf_timed("Error: reloading for %s, but struct had path of %s\n", fileName, file ? file : "(null)");
			continue;
		}
		const char *name = ParserGetStructUniqueName(sub, fresh);
		int found = -1;
		for (int c = eaSize(&collected) - 1; c >= 0 && found < 0; c--) {
			const char *liveName = ParserGetStructUniqueName(sub, collected[c]);
			if (liveName == name || (liveName && name && !strcmp(liveName, name)))
				found = c;
		}
		if (found < 0) {
			void *element = TokenStoreAllocCharged(table, column, liveStruct, eaSize(live),
				(size_t)table[column].param, NULL, NULL, &err, NULL);
			if (!element)
				continue;
			StructCopyVoid(sub, fresh, element, 0, 0, 0);
			verbose_printf("Reload: adding new structure named: %s\n", name ? name : "(null)");
			notifyElement(callback, notify, element, NULL, sub, RELOAD_ELEMENT_ADDED);
			continue;
		}
		void *element = collected[found];
		if (sharedMemoryIsPointerShared(element)) {
			if (!isDevelopmentModeInternal()) {
				FatalErrorf("ParserReloadStructHelper: Attempt to reload shared memory stored object from file %s",
					fileName);
				eaRemove(&collected, found); // the block is read-only: the element stays as it is
				continue;
			}
			if (!sSharedReloadEntered) {
				sSharedReloadEntered = true;
				sharedMemoryEnterEditorMode();
			}
		}
		void *previous = StructAlloc(sub, NULL);
		StructCopyVoid(sub, element, previous, 0, 0, 0);
		StructDeInitVoid(sub, element);
		RefSystemSetCopySwitch(1);
		StructCopyVoid(sub, fresh, element, 0, 0, 0);
		RefSystemSetCopySwitch(0);
		eaRemove(&collected, found);
		verbose_printf("Reload: updating existing structure named: %s\n", name ? name : "(null)");
		notifyElement(callback, notify, element, previous, sub, RELOAD_ELEMENT_UPDATED);
		StructDestroyVoid(sub, previous);
	}
	// e. What is left came from the file but is gone from it.
	if (eaSize(&collected)) {
		printf_timed("Reload: pruning %d structures deleted from %s: ", eaSize(&collected), fileName);
		for (int c = 0; c < eaSize(&collected); c++) {
			const char *name = ParserGetStructUniqueName(sub, collected[c]);
			printf_timed("%s ", name ? name : "(null)");
		}
		printf_timed("\n");
		for (int c = 0; c < eaSize(&collected); c++) {
			eaFindAndRemove(live, collected[c]);
			if (notify && callback)
				callback(collected[c], NULL, sub, RELOAD_ELEMENT_PRUNED);
		}
	}
	eaDestroy(&collected);
}

// Merges the rows of table; true when one led to a sub-table with a
// current-file column.
bool mergeStruct(const char *fileName, ParseTable *table, void *liveStruct, void *newStruct,
	ParserReloadCallback callback, int notify)
{
	bool merged = false;
	for (int i = 0; !ParseTableRowIsTerminator(&table[i]); i++) {
		uint32_t code = TOK_GET_TYPE(table[i].type);
		if (code <= TOK_END)
			continue;
		if (code != TOK_STRUCT_X) {
			if (code != TOK_STASHTABLE_X || !callback)
				printf_timed("Warning: reload called on structure with unsupported high-level elements\n");
			continue;
		}
		ParseTable *sub = (ParseTable *)table[i].subtable;
		if (!hasCurrentFileColumn(sub))
			continue;
		merged = true;
		int storage = TokenStoreGetStorageType(table[i].type);
		if (storage == TOK_STORAGE_DIRECT_SINGLE)
			mergeStruct(fileName, sub, (char *)liveStruct + table[i].storeoffset,
				(char *)newStruct + table[i].storeoffset, callback, notify);
		else if (storage == TOK_STORAGE_INDIRECT_EARRAY)
			mergeArray(fileName, table, i, liveStruct, newStruct, callback, notify);
		else
			printf_timed("Warning: reload called on structure with unsupported high-level elements\n");
	}
	return merged;
}

} // namespace

int ParserReloadStructHelper(const char *fileName, ParseTable *table, void *liveStruct, void *newStruct,
	ParserReloadCallback callback, int notify)
{
	if (!mergeStruct(fileName, table, liveStruct, newStruct, callback, notify))
		printf_timed(
			"Warning: reload called on structure with its substructures missing a TOK_CURRENTFILE field\n");
	ParserSortIndexedArrays(table, liveStruct); // added elements were appended
	return 1;
}

int ParserReloadFile(const char *path, ParseTable *table, void *liveStruct, ParserReloadCallback callback,
	int flags)
{
	while (path && *path == '/')
		path++;
	char fileName[260];
	strncpy(fileName, path ? path : "", sizeof(fileName) - 1);
	fileName[sizeof(fileName) - 1] = 0;
	for (char *c = fileName; *c; c++)
		if (*c == '\\')
			*c = '/';
	void *fresh = StructAlloc(table, NULL);
	StructInit(table, fresh);
	int loaded = ParserLoadFilesInternal(NULL, fileName, NULL, NULL, flags | PARSER_INTERNALLOAD, table, fresh, NULL,
		false, NULL);
	if (loaded)
		ParserReloadStructHelper(fileName, table, liveStruct, fresh, callback, 1);
	int fixed = FixupStructLeafFirst(table, liveStruct, FIXUPTYPE_POST_RELOAD, NULL);
	StructDestroyVoid(table, fresh);
	return loaded && fixed == 1;
}

// ---- the wrapper table -----------------------------------------------------------------------

// Rows: the entry column, the three ignored top-level words, the alias of
// the deprecated name (or the end of the table).
ParseTable ResourceLoaderStruct[] = {
	{"", 0, 0, 0, NULL, 0, NULL},
	{"Version", TOK_IGNORE, 0, 0, NULL, 0, NULL},
	{"{", TOK_IGNORE, 0, 0, NULL, 0, NULL},
	{"}", TOK_IGNORE, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};

int ParserResourceLoaderBegin(const char *parseName, const char *deprecatedName, ParseTable *elementTable,
	int elementSize)
{
	if (ResourceLoaderStruct[0].name && ResourceLoaderStruct[0].name[0]) {
		superassertf("0", "Dictionary load/write functions can't be called recursively or from multiple threads!", 1,
			__FILE__, __LINE__);
		return 0;
	}
	ParserClearTableInfo(ResourceLoaderStruct);
	const uint64_t entryType = TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT;
	ResourceLoaderStruct[0] = {allocAddString(parseName), entryType, 0, (intptr_t)elementSize, elementTable, 0, NULL};
	if (deprecatedName && deprecatedName[0])
		ResourceLoaderStruct[4] = {allocAddString(deprecatedName), entryType | TOK_REDUNDANTNAME, 0,
			(intptr_t)elementSize, elementTable, 0, NULL};
	else
		ResourceLoaderStruct[4] = {"", 0, 0, 0, NULL, 0, NULL};
	ParserSetTableInfoEx(ResourceLoaderStruct, (int)sizeof(void *), "ResourceLoaderStruct", NULL, __FILE__, 0);
	return 1;
}

void ParserResourceLoaderEnd(void)
{
	ResourceLoaderStruct[0].name = "";
}

// ---- single-struct loads ---------------------------------------------------------------------

int ParserLoadSingleParseTableStruct(const char *fileName, const char *parseName, const char *deprecatedName,
	ParseTable *elementTable, void *outStruct, int flags)
{
	// clang-format off
	if (!parseName || !elementTable || !ParserGetTableSize(elementTable)) {
		superassertf("0", "Invalid dictionary passed to ParserLoadSingleParseTableStruct!", 1, __FILE__, __LINE__);
		return 0;
	}
	if (ParserGetTableKeyColumn(elementTable) < 0) {
		superassertf("0", "ParseTable must have Key to be loaded into dictionary!", 1, __FILE__, __LINE__);
		return 0;
	}
	// clang-format on
	void **list = NULL;
	eaIndexedEnable(&list, elementTable);
	if (!ParserResourceLoaderBegin(parseName, deprecatedName, elementTable, ParserGetTableSize(elementTable))) {
		eaDestroy(&list);
		return 0;
	}
	bool loaded = ParserLoadFilesInternal(NULL, fileName, NULL, NULL, flags | PARSER_INTERNALLOAD,
		ResourceLoaderStruct, &list, NULL, false, NULL);
	int result = loaded && eaSize(&list) > 0;
	if (result)
		StructCopyVoid(elementTable, list[0], outStruct, 0, 0, 0);
	eaDestroyStructInternal((cEArrayHandle)&list, elementTable);
	ParserResourceLoaderEnd();
	return result;
}

int ParserLoadSingleDictionaryStruct(const char *fileName, const char *dictionary, void *outStruct, int flags)
{
	return ParserLoadSingleParseTableStruct(fileName, resDictGetParseName(dictionary),
		resDictGetDeprecatedName(dictionary), resDictGetParseTable(dictionary), outStruct, flags);
}

// ---- validation after reloads ------------------------------------------------------------------

namespace {

const char **sReloadedDictionaries;
uint64_t sReloadPostponement;

} // namespace

void ParserQueueDictionaryForReloadValidation(const char *dictName)
{
	const char *pooled = allocAddString(dictName);
	if (!pooled)
		return;
	if (eaFind(&sReloadedDictionaries, pooled) < 0)
		eaPush(&sReloadedDictionaries, pooled);
	sReloadPostponement = 2;
}

int ParserNumDictionariesQueuedForReload(void)
{
	return eaSize(&sReloadedDictionaries);
}

int ParserValidateDictionariesForReload(void)
{
	if (!eaSize(&sReloadedDictionaries))
		return 0;
	if (sReloadPostponement > 0) {
		sReloadPostponement--;
		return -1;
	}
	loadstart_printf("Validating dictionaries for reload...");
	for (int i = 0; i < eaSize(&sReloadedDictionaries); i++) {
		// clang-format off
		if (!HK_CHECK(resGetDictionary(sReloadedDictionaries[i]) != NULL, "pDictionary", NULL))
			continue;
		// clang-format on
		resValidateDictionaryAndDependents(sReloadedDictionaries[i]);
	}
	eaDestroy(&sReloadedDictionaries);
	loadend_printf("Done.");
	return 1;
}
