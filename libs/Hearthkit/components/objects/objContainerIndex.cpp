// The indices of a container store and the container headers (declared in
// objContainer.h): they reach object paths, which sit above the store.
#include "objContainer.h"

#include <stdarg.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "objIndex.h"
#include "intrinsics.h"
#include "loadprint.h"
#include "objContainerPack.h"
#include "objPath.h"
#include "objSchema.h"
#include "objectpath.h"
#include "parsetable.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparserarrays.h"
#include "tokenstore.h"

// ---- headers -----------------------------------------------------------------------------

// A 32-bit value at the path; false when it does not resolve.
static bool readInt(ParseTable *table, void *structptr, const char *path, int *out)
{
	ParseTable *tpi = NULL;
	// A negative index after resolving means that the path names no particular element; element 0
	// is read then.
	int column = -1, index = -1;
	void *holder = NULL;
	if (!ParserResolvePath(path, table, structptr, &tpi, &column, &holder, &index, NULL, NULL, NULL, NULL, 0) ||
		!holder || column < 0)
		return false;
	int err = 0;
	*out = (int)TokenStoreGetIntAuto(tpi, column, holder, index < 0 ? 0 : index, &err);
	return true;
}

// The text at the path, at most 127 characters; false when it does not
// resolve (the field then stays null).
static bool readText(ParseTable *table, void *structptr, const char *path, char **out)
{
	// An empty path counts as unresolved and leaves the output alone. readExtraData relies on this
	// for slots without a path.
	if (!path || !path[0])
		return false;
	ParseTable *tpi = NULL;
	int column = -1, index = -1;
	void *holder = NULL;
	if (!ParserResolvePath(path, table, structptr, &tpi, &column, &holder, &index, NULL, NULL, NULL, NULL, 0) ||
		!holder || column < 0)
		return false;
	// The text is built in a temporary estring and then copied into a struct string that belongs
	// to the caller's structure. The old value of the output is overwritten without being freed,
	// so callers clear the field first. A text of 200 characters is stored as its first 127, a
	// null one as "".
	char *text = NULL;
	FieldWriteText(tpi, column, holder, index < 0 ? 0 : index, &text, 0);
	size_t length = text ? strlen(text) : 0;
	*out = StructAllocStringLen(text ? text : "", length > 127 ? 127 : length);
	estrDestroy(&text);
	return true;
}

// Refreshes the five extra texts only; shared by the full header build and by
// objRebuildHeaderExtraData.
static void readExtraData(ParseTable *table, void *structptr, ContainerHeader *header)
{
	char **fields[] = {&header->extraData1, &header->extraData2, &header->extraData3, &header->extraData4,
		&header->extraData5};
	for (int k = 0; k < 5; k++) {
		// Freed and set to null before reading, because readText neither frees the old pointer nor
		// touches it on failure. Without the null, an unresolved path would leave the field
		// pointing at freed text.
		StructFreeString(*fields[k]);
		*fields[k] = NULL;
		// Depends on the field constants being consecutive and in the order of the array: k = 2
		// pairs OBJ_HEADER_EXTRA_DATA_3 with extraData3.
		readText(table, structptr, objGetExtraHeaderDataPath(OBJ_HEADER_EXTRA_DATA_1 + k), fields[k]);
	}
	// Cleared even if some paths did not resolve, so the flag says that a rebuild ran, not that
	// each text was found.
	header->flags &= ~CONTAINERHEADER_REBUILD_EXTRA_DATA;
}

// Fills as much of the header as the data allows and returns nonzero only if each of the built-in
// fields resolved. A zero result can therefore still come with a partly filled header. An existing
// header is cleared and refilled in place, so its address stays the same, while the texts it held
// are replaced.
int objBuildContainerHeader(void *structptr, ContainerHeader **header, ContainerSchema *schema)
{
	if (!header || !schema)
		return 0;
	if (!*header)
		*header = (ContainerHeader *)memTrackCalloc(1, sizeof(ContainerHeader), MEMTRACK_BLOCK_ORDINARY, __FILE__,
			__LINE__);
	else
		objHeaderClear(*header);
	ContainerHeader *h = *header;
	ParseTable *table = schema->classParseTable;
	// The results are joined with &=, which does not short-circuit: after one failed path the
	// remaining fields are still read.
	bool all = readInt(table, structptr, ".myContainerId", &h->containerId);
	all &= readInt(table, structptr, ".pPlayer.accountId", &h->accountId);
	all &= readInt(table, structptr, ".pPlayer.iCreatedTime", &h->createdTime);
	// Here || is intended to short-circuit: the pInventory path is tried only if the pInventoryV2
	// path does not resolve, and either one satisfies the result.
	all &= readInt(table, structptr, ".pInventoryV2.ppLiteBags[Numeric].ppIndexedLiteSlots[Level].count", &h->level) ||
		readInt(table, structptr, ".pInventory.ppInventorybags[Numeric].ppIndexedInventorySlots[Level].pItem.NumericValue",
			&h->level);
	all &= readInt(table, structptr, ".pSaved.fixupVersion", &h->fixupVersion);
	all &= readInt(table, structptr, ".pPlayer.iLastPlayedTime", &h->lastPlayedTime);
	all &= readText(table, structptr, ".pPlayer.publicAccountName", &h->pubAccountName);
	all &= readText(table, structptr, ".pPlayer.privateAccountName", &h->privAccountName);
	all &= readText(table, structptr, ".pSaved.savedName", &h->savedName);
	all &= readInt(table, structptr, ".pPlayer.iVirtualShardId", &h->virtualShardId);
	// Missing extra data does not count against the result, since a slot may have no path.
	readExtraData(table, structptr, h);
	return all;
}

// Leaves the other header fields as they are and never allocates a header. Without a schema
// nothing is read and the rebuild flag keeps its value.
void objRebuildHeaderExtraData(void *structptr, ContainerHeader **header, ContainerSchema *schema)
{
	if (!HK_CHECK(header && *header, "*outputheader",
			"Trying to create extra data when the header does not already exist."))
		return;
	if (schema)
		readExtraData(schema->classParseTable, structptr, *header);
}

// Builds a second header from the live struct and compares it with the stored one field by field.
// Differences are only reported through HK_CHECK; the stored header is not corrected. Containers
// lacking either a header or an unpacked struct are passed over, as there is nothing to compare.
void objVerifyContainerHeader(Container *container)
{
	if (!container || !container->header || !container->containerData)
		return;
	// Starting from null makes the build allocate a separate header, so the container's own one is
	// not overwritten. It is destroyed at the end.
	ContainerHeader *verifyHeader = NULL;
	objBuildContainerHeader(container->containerData, &verifyHeader, container->schema);
	ContainerHeader *h = container->header;
	(void)HK_CHECK(verifyHeader->containerId == h->containerId,
		"verifyHeader->containerId == container->header->containerId", NULL);
	(void)HK_CHECK(verifyHeader->accountId == h->accountId,
		"verifyHeader->accountId == container->header->accountId", NULL);
	(void)HK_CHECK(verifyHeader->createdTime == h->createdTime,
		"verifyHeader->createdTime == container->header->createdTime", NULL);
	(void)HK_CHECK(verifyHeader->level == h->level,
		"verifyHeader->level == container->header->level", NULL);
	(void)HK_CHECK(verifyHeader->fixupVersion == h->fixupVersion,
		"verifyHeader->fixupVersion == container->header->fixupVersion", NULL);
	(void)HK_CHECK(verifyHeader->lastPlayedTime == h->lastPlayedTime,
		"verifyHeader->lastPlayedTime == container->header->lastPlayedTime", NULL);
	(void)HK_CHECK(verifyHeader->virtualShardId == h->virtualShardId,
		"verifyHeader->virtualShardId == container->header->virtualShardId", NULL);
	// Pairs each text field with its message, so that a failed check inside the shared loop still
	// names the field concerned.
	struct {
		int field;
		const char *text;
	} texts[] = {
		{OBJ_HEADER_PUB_ACCOUNTNAME, "!utils_stricmp(verifyHeader->pubAccountName, container->header->pubAccountName)"},
		{OBJ_HEADER_PRIV_ACCOUNTNAME, "!utils_stricmp(verifyHeader->privAccountName, container->header->privAccountName)"},
		{OBJ_HEADER_SAVEDNAME, "!utils_stricmp(verifyHeader->savedName, container->header->savedName)"},
		{OBJ_HEADER_EXTRA_DATA_1, "!utils_stricmp(verifyHeader->extraData1, container->header->extraData1)"},
		{OBJ_HEADER_EXTRA_DATA_2, "!utils_stricmp(verifyHeader->extraData2, container->header->extraData2)"},
		{OBJ_HEADER_EXTRA_DATA_3, "!utils_stricmp(verifyHeader->extraData3, container->header->extraData3)"},
		{OBJ_HEADER_EXTRA_DATA_4, "!utils_stricmp(verifyHeader->extraData4, container->header->extraData4)"},
		{OBJ_HEADER_EXTRA_DATA_5, "!utils_stricmp(verifyHeader->extraData5, container->header->extraData5)"},
	};
	for (auto &t : texts) {
		// Null and "" count as equal, because an unresolved path leaves null where a resolved
		// empty field gives "". Case is ignored too: "Bob" matches "bob".
		const char *a = objHeaderGetString(verifyHeader, t.field), *b = objHeaderGetString(h, t.field);
		(void)HK_CHECK(!utils_stricmp(a ? a : "", b ? b : ""), t.text, NULL);
	}
	objHeaderDestroy(&verifyHeader);
}

void objContainerSetSavedName(Container *container, const char *name)
{
	if (!container || !container->schema)
		return;
	// A container unloaded on its way into the cached-delete list takes the
	// name too.
	if (!container->containerData && container->fileData)
		objUnpackContainerEx(container->schema, container, &container->containerData, false, false, false);
	// Still null when there was no packed data or unpacking gave no struct; the name is then not
	// changed.
	if (!container->containerData)
		return;
	objPathSetFromString(".psaved.savedname", container->schema->classParseTable, container->containerData, name);
	// The header carries its own copy of the name and would go on showing the old one. The whole
	// header is rebuilt, but only where one exists already, and the store's indices are not
	// touched here.
	if (container->header)
		objBuildContainerHeader(container->containerData, &container->header, container->schema);
}

// ---- unpacking for the getters ---------------------------------------------------------

void objContainerUnpackForGet(ContainerStore *store, Container *container, int deleted, int unpack, int needFileData,
	const char *file, int line)
{
	// Only the struct is made here: packed text that is not in memory is
	// read by the loading code's disk reader, when one is installed.
	if (!unpack || container->containerData || (!container->fileData && !objHasContainerDiskReader()))
		return;
	(void)needFileData;
	// The packed text is kept beside the struct only if both the store's flag and the global
	// switch ask for it.
	bool keepText = (store->flags & OBJ_STORE_KEEP_FILE_DATA) && KeepFileDataOnUnpack;
	// The counter is read directly around the unpack, so the statistics and the message leave out
	// the checks above.
	uint64_t start = hkRdtsc();
	objUnpackContainerEx(container->schema, container, &container->containerData, keepText, false, false);
	uint64_t cycles = hkRdtsc() - start;
	objCountUnpack(container->containerType, deleted, cycles);
	verbose_printf("Container unpack of %s:%d took %I64d cycles (%s:%d)\n",
		GlobalTypeToName((GlobalType)container->containerType), (int)container->containerID, (long long)cycles,
		file ? file : "", line);
}

// Frees the struct if the store indexes headers or has no deleted indices; otherwise the struct
// stays in memory as the indexed element.
void objContainerUnloadForDelete(ContainerStore *store, Container *container)
{
	// An index holding the struct would keep a freed element.
	if (!container->containerData || (!(store->flags & OBJ_STORE_USE_HEADERS) && eaSize(&store->deletedIndices)))
		return;
	objUnloadContainer(container);
}

// ---- store indices -----------------------------------------------------------------------

void *objContainerIndexElement(ContainerStore *store, Container *container)
{
	if (!store || !container)
		return NULL;
	// This choice decides which pointer stands for a container in an index. Insertion, removal and
	// objIndexElementStruct must agree on it, so the store's flag has to stay the same while its
	// indices hold elements.
	return (store->flags & OBJ_STORE_USE_HEADERS) ? (void *)container->header : container->containerData;
}

// A container without its element, such as one not unpacked in a store without headers, is skipped
// silently. The header or struct must exist before this call for the container to be found through
// an index.
void objStoreIndicesInsert(ContainerStore *store, Container *container, int deleted)
{
	void *element = objContainerIndexElement(store, container);
	ObjectIndex **indices = deleted ? store->deletedIndices : store->indices;
	if (!element)
		return;
	for (int i = 0; i < eaSize(&indices); i++) {
		// Each index is locked on its own, not the list as a whole, so a reader can find the
		// container in one index while the next does not have it yet.
		objIndexLockWrite(indices[i]);
		objIndexInsert(indices[i], element);
		objIndexUnlockWrite(indices[i]);
	}
}

// Has to run while the element still exists. Once the struct of a store without headers is
// unloaded, the element is null and nothing is removed.
void objStoreIndicesRemove(ContainerStore *store, Container *container, int deleted)
{
	void *element = objContainerIndexElement(store, container);
	ObjectIndex **indices = deleted ? store->deletedIndices : store->indices;
	if (!element)
		return;
	for (int i = 0; i < eaSize(&indices); i++) {
		objIndexLockWrite(indices[i]);
		objIndexRemove(indices[i], element, 1);
		objIndexUnlockWrite(indices[i]);
	}
}

// Empties both the live and the deleted indices; the index objects stay in their lists and can be
// filled again.
void objStoreIndicesClear(ContainerStore *store)
{
	for (int list = 0; list < 2; list++) {
		ObjectIndex **indices = list ? store->deletedIndices : store->indices;
		for (int i = 0; i < eaSize(&indices); i++) {
			objIndexLockWrite(indices[i]);
			objIndexClear(indices[i]);
			objIndexUnlockWrite(indices[i]);
		}
	}
}

// Compiles the paths into the columns of one index and appends it to the given list. The index is
// not filled here: containers already in the store have to be inserted separately.
static ObjectIndex *addIndex(ContainerStore *store, ObjectIndex ***list, const char *path, va_list args)
{
	if (!store || !store->schema)
		return NULL;
	ObjectPath **paths = NULL;
	const char **texts = NULL;
	// The first path is a named parameter and the rest come from args, so the caller must end the
	// arguments with a null. A null first path ends the loop before args is read.
	for (const char *text = path; text; text = va_arg(args, const char *)) {
		ObjectPath *compiled = NULL;
		char *err = NULL;
		// No struct is passed: the path is only compiled against the schema's table.
		// PATHFLAG_ADDREF takes a reference, which the release loop below gives back.
		if (!ParserResolvePath(text, store->schema->classParseTable, NULL, NULL, NULL, NULL, NULL, &compiled, &err, NULL,
				NULL, PATHFLAG_ADDREF) ||
			!compiled) {
			superassertf("0", "Could not resolve path: %s for ObjectIndex creation. result:%s\n", 1, __FILE__, __LINE__,
				text, err ? err : "");
			estrDestroy(&err);
			// A bad path drops only its own column: three paths with one unresolved give an index
			// of two columns.
			continue;
		}
		estrDestroy(&err);
		eaPush(&paths, compiled);
		eaPush(&texts, text);
	}
	// The closing null is counted in texts, so with no usable path its size is still 1. That is
	// why the emptiness test below looks at paths.
	eaPush(&texts, NULL);
	ObjectIndex *index = eaSize(&paths) ? objIndexCreate(7, 0, paths, texts, store->headerFieldNames) : NULL;
	for (int i = 0; i < eaSize(&paths); i++)
		ObjectPathRelease(paths[i]);
	eaDestroy(&paths);
	eaDestroy(&texts);
	if (index)
		eaPush(list, index);
	return index;
}

// The paths are the index's columns in order, ended by a null argument.
ObjectIndex *objStoreAddIndex(ContainerStore *store, const char *path, ...)
{
	va_list args;
	va_start(args, path);
	ObjectIndex *index = store ? addIndex(store, &store->indices, path, args) : NULL;
	va_end(args);
	return index;
}

// Same rules as objStoreAddIndex, but the index goes to the list used when the deleted argument is
// set. objStoreFindIndex does not search that list.
ObjectIndex *objStoreAddDeletedIndex(ContainerStore *store, const char *path, ...)
{
	va_list args;
	va_start(args, path);
	ObjectIndex *index = store ? addIndex(store, &store->deletedIndices, path, args) : NULL;
	va_end(args);
	return index;
}

// Compares only the first column's path, ignoring case. An index over ".a" and ".b" is found as
// ".a" but not as ".b", and of several starting with the same path the earliest added wins.
ObjectIndex *objStoreFindIndex(ContainerStore *store, const char *name)
{
	if (!store || !name)
		return NULL;
	for (int i = 0; i < eaSize(&store->indices); i++) {
		ObjectIndex *index = store->indices[i];
		// The order matters, as each check guards the pointer the next one follows. An incomplete
		// index is reported and skipped, and the search goes on.
		if (!HK_CHECK(index->columns, "store->indices[i]->columns", NULL) ||
			!HK_CHECK(index->columns[0], "store->indices[i]->columns[0]", NULL) ||
			!HK_CHECK(index->columns[0]->colPath, "store->indices[i]->columns[0]->colPath", NULL) ||
			!HK_CHECK(index->columns[0]->colPath->key, "store->indices[i]->columns[0]->colPath->key", NULL))
			continue;
		if (!utils_stricmp(index->columns[0]->colPath->key->pathString, name))
			return index;
	}
	return NULL;
}

// The way back from an index element to the container's struct, the reverse of
// objContainerIndexElement.
void *objIndexElementStruct(ContainerStore *store, void *element)
{
	if (!store || !element)
		return NULL;
	if (!(store->flags & OBJ_STORE_USE_HEADERS))
		return element;
	// A header holds the container's id but no pointer to its struct, so the container is looked
	// up by type and id. The result is null if it cannot be fetched.
	Container *container =
		objGetContainerEx(store->schema->containerType, (uint32_t)((ContainerHeader *)element)->containerId, 1, 0, 0);
	return container ? container->containerData : NULL;
}

// Null marks the end of the iteration, but in a store with headers it also stands for an element
// whose struct could not be fetched.
void *objStoreIndexIteratorNext(ContainerStore *store, ObjectIndexIterator *iterator)
{
	return objIndexElementStruct(store, objIndexIteratorNext(iterator));
}

void *objStoreIndexIteratorNextMatch(ContainerStore *store, ObjectIndexIterator *iterator, ObjectIndexKey *key,
	int relation)
{
	return objIndexElementStruct(store, objIndexIteratorNextMatch(iterator, key, relation));
}

bool objStoreIndexGetNth(ContainerStore *store, ObjectIndex *index, ObjectIndexKey *key, int64_t n, void **structOut)
{
	// Starts as null so that a miss hands null to structOut. The return value tells whether the
	// index had an nth match; with headers it can be true while the struct is null.
	void *element = NULL;
	bool found = objIndexGetNth(index, key, n, &element);
	if (structOut)
		*structOut = objIndexElementStruct(store, element);
	return found;
}
