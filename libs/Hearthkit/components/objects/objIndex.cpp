// Object indices, container headers and the extra header data (see
// objIndex.h).
#include "objIndex.h"
#include "objIndex_h_ast.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "AtExit.h"
#include "error.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "memtrack.h"
#include "objectpath.h"
#include "parsetable.h"
#include "processors.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "structcompare.h"
#include "structmemory.h"
#include "superassert.h"
#include "synchronization.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparsercallbacks.h"
#include "textparserload.h"
#include "textparserread.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "threadsafememorypool.h"
#include "threadutil.h"
#include "timing.h"
#include "tokenstorage.h"
#include "tokenstore.h"

// Keeps elements owned by the caller in a counted B+ tree, sorted by struct columns or by
// container header fields. Inner entries hold a child and the largest element below it, while the
// leaves form a linked list from head to tail. A key is built first, comparisons with it steer the
// descent, and the subtree counts turn the place found into an ordinal, from which iterators and
// copies walk the leaves. Inserting and removing keep counts, largest elements and links in step.
// The tree methods take no lock themselves, so callers bracket them with the read or write lock
// calls. The end of the code loads the extra header data configuration.
TSMP_DEFINE(ObjectBTNode);
TSMP_DEFINE(ObjectBTKV);
// 0 before creation, 1 while one thread creates the pools, 2 once they can be used.
static volatile LONG sPoolsReady;

static void createPools(void)
{
	if (sPoolsReady == 2)
		return;
	// Only the thread that moves the state from 0 to 1 creates the pools; the others wait in the
	// loop below until it reads 2.
	if (InterlockedCompareExchange(&sPoolsReady, 1, 0) == 0) {
		assertmsg(!tsmp_ObjectBTNode.structSize, "TSMP_CREATE called twice");
		TSMP_CREATE(ObjectBTNode, 256);
		TSMP_CREATE(ObjectBTKV, 256);
		InterlockedExchange(&sPoolsReady, 2);
	}
	while (sPoolsReady != 2)
		Sleep(0);
}

// ---- nodes -------------------------------------------------------------------------------

static int capacityOf(const ObjectIndex *oi)
{
	// A settled node holds at most 2 * order entries, and the extra slot takes the one that makes
	// it overfull until it is split. Order 7 gives 15 slots.
	return 2 * oi->order + 1;
}

// The entry array has its full size from the start and never grows, so each insertion relies on
// the node being split in time.
static ObjectBTNode *newNode(ObjectIndex *oi)
{
	ObjectBTNode *node = TSMP_CALLOC(ObjectBTNode);
	node->kvs = (ObjectBTKV **)memTrackCalloc((size_t)capacityOf(oi), sizeof(ObjectBTKV *), MEMTRACK_BLOCK_ORDINARY,
		__FILE__, __LINE__);
	return node;
}

// Frees the node and its array but not the entries. Callers must have freed them or moved them to
// another node.
static void freeNode(ObjectBTNode *node)
{
	memTrackFree(node->kvs, MEMTRACK_BLOCK_ORDINARY);
	TSMP_FREE(ObjectBTNode, node);
}

static ObjectBTKV *newKV(void *element, ObjectBTNode *child)
{
	ObjectBTKV *kv = TSMP_ALLOC(ObjectBTKV);
	kv->element = element;
	kv->child = child;
	return kv;
}

// Entries of one node either all have children or none has, so looking at the first is enough. An
// empty node, as in a new index, counts as a leaf.
static bool isLeaf(const ObjectBTNode *node)
{
	return !node->kvCount || !node->kvs[0]->child;
}

static void *largest(const ObjectBTNode *node)
{
	return node->kvCount ? node->kvs[node->kvCount - 1]->element : NULL;
}

// What an entry adds to its node's count: 1 in a leaf, the whole subtree in an inner node. Lets
// rebalance move entries at any level with the same code.
static uint64_t entryCount(const ObjectBTKV *kv)
{
	return kv->child ? kv->child->count : 1;
}

// Adds up the direct children only, so their own counts must be right already.
static void recount(ObjectBTNode *node)
{
	if (isLeaf(node)) {
		node->count = (uint64_t)node->kvCount;
		return;
	}
	node->count = 0;
	for (int i = 0; i < node->kvCount; i++)
		node->count += node->kvs[i]->child->count;
}

// Changes kvCount but not count, the number of elements below; the caller adjusts that. There must
// be a free slot in the array.
static void insertEntry(ObjectBTNode *node, int pos, ObjectBTKV *kv)
{
	memmove(node->kvs + pos + 1, node->kvs + pos, sizeof(ObjectBTKV *) * (size_t)(node->kvCount - pos));
	node->kvs[pos] = kv;
	node->kvCount++;
}

// The entry now belongs to the caller, who frees it or inserts it elsewhere. The node's element
// count is left for the caller to correct.
static ObjectBTKV *takeEntry(ObjectBTNode *node, int pos)
{
	ObjectBTKV *kv = node->kvs[pos];
	memmove(node->kvs + pos, node->kvs + pos + 1, sizeof(ObjectBTKV *) * (size_t)(node->kvCount - pos - 1));
	node->kvCount--;
	return kv;
}

// Frees nodes and entries from the bottom up and leaves the elements themselves alone, as the tree
// does not own them.
static void destroySubtree(ObjectBTNode *node)
{
	for (int i = 0; i < node->kvCount; i++) {
		if (node->kvs[i]->child)
			destroySubtree(node->kvs[i]->child);
		TSMP_FREE(ObjectBTKV, node->kvs[i]);
	}
	freeNode(node);
}

// ---- headers -----------------------------------------------------------------------------

uint32_t objGetHeaderFieldType(int field)
{
	if ((field >= 0 && field <= 5) || field == OBJ_HEADER_VIRTUAL_SHARD_ID)
		return MULTI_INT;
	if ((field >= 6 && field <= 8) || (field >= OBJ_HEADER_EXTRA_DATA_1 && field <= OBJ_HEADER_EXTRA_DATA_5))
		return MULTI_STRING;
	// 0 marks an unknown field; objIndexCreate refuses a column with it.
	return 0;
}

// Maps a field number to its place in the header, so that the getter and setter share one table.
// Null for anything that is not an int field.
static int *headerIntField(ContainerHeader *header, int field)
{
	switch (field) {
	case OBJ_HEADER_CONTAINERID: return &header->containerId;
	case OBJ_HEADER_ACCOUNTID: return &header->accountId;
	case OBJ_HEADER_CREATEDTIME: return &header->createdTime;
	case OBJ_HEADER_LEVEL: return &header->level;
	case OBJ_HEADER_FIXUPVERSION: return &header->fixupVersion;
	case OBJ_HEADER_LASTPLAYEDTIME: return &header->lastPlayedTime;
	case OBJ_HEADER_VIRTUAL_SHARD_ID: return &header->virtualShardId;
	}
	return NULL;
}

static char **headerStringField(ContainerHeader *header, int field)
{
	switch (field) {
	case OBJ_HEADER_PUB_ACCOUNTNAME: return &header->pubAccountName;
	case OBJ_HEADER_PRIV_ACCOUNTNAME: return &header->privAccountName;
	case OBJ_HEADER_SAVEDNAME: return &header->savedName;
	case OBJ_HEADER_EXTRA_DATA_1: return &header->extraData1;
	case OBJ_HEADER_EXTRA_DATA_2: return &header->extraData2;
	case OBJ_HEADER_EXTRA_DATA_3: return &header->extraData3;
	case OBJ_HEADER_EXTRA_DATA_4: return &header->extraData4;
	case OBJ_HEADER_EXTRA_DATA_5: return &header->extraData5;
	}
	return NULL;
}

int objHeaderGetInt(const ContainerHeader *header, int field)
{
	int *p = header ? headerIntField((ContainerHeader *)header, field) : NULL;
	if (!p) {
		assertmsg(0, "unsupported field for header int access");
		return 0;
	}
	return *p;
}

void objHeaderSetInt(ContainerHeader *header, int field, int value)
{
	int *p = header ? headerIntField(header, field) : NULL;
	if (!p) {
		assertmsg(0, "unsupported field for header int access");
		return;
	}
	*p = value;
}

const char *objHeaderGetString(const ContainerHeader *header, int field)
{
	char **p = header ? headerStringField((ContainerHeader *)header, field) : NULL;
	if (!p) {
		assertmsg(0, "unsupported field for header string access");
		return NULL;
	}
	return *p;
}

void objHeaderSetString(ContainerHeader *header, int field, const char *value)
{
	char **p = header ? headerStringField(header, field) : NULL;
	if (!p) {
		assertmsg(0, "unsupported field for header string access");
		return;
	}
	// The old text is freed only after the new one has been copied, so a caller may pass the
	// header's own current text.
	char *old = *p;
	*p = value ? StructAllocString(value) : NULL;
	StructFreeString(old);
}

void objHeaderClear(ContainerHeader *header)
{
	if (!header)
		return;
	// The span may include fields that are not strings; headerStringField gives null for them. The
	// texts must go before the memset, which wipes the only pointers to them.
	for (int field = OBJ_HEADER_PUB_ACCOUNTNAME; field <= OBJ_HEADER_EXTRA_DATA_5; field++) {
		char **p = headerStringField(header, field);
		if (p)
			StructFreeString(*p);
	}
	memset(header, 0, sizeof(*header));
}

void objHeaderDestroy(ContainerHeader **header)
{
	if (!header || !*header)
		return;
	objHeaderClear(*header);
	memTrackFree(*header, MEMTRACK_BLOCK_ORDINARY);
	*header = NULL;
}

ContainerHeader *objHeaderCopy(const ContainerHeader *header)
{
	if (!header)
		return NULL;
	ContainerHeader *copy = (ContainerHeader *)memTrackCalloc(1, sizeof(*copy), MEMTRACK_BLOCK_ORDINARY, __FILE__,
		__LINE__);
	*copy = *header;
	// After the plain struct copy both headers point at the same texts. Each text is duplicated,
	// or clearing one header would free the strings of the other.
	for (int field = OBJ_HEADER_PUB_ACCOUNTNAME; field <= OBJ_HEADER_EXTRA_DATA_5; field++) {
		char **p = headerStringField(copy, field);
		if (p && *p)
			*p = StructAllocString(*p);
	}
	return copy;
}

// ---- comparing ---------------------------------------------------------------------------

static bool isHeaderIndex(const ObjectIndex *oi)
{
	return oi->useHeaders;
}

// Header field of the key's side.
static int compareHeaderField(int field, const ObjectIndexKey *key, const void *keyHeader, const ContainerHeader *element)
{
	if (objGetHeaderFieldType(field) == MULTI_INT) {
		int64_t k;
		// With a key header the field is read from it, which lets each column of a multi-column
		// key be compared. Without one the key carries a single value, and its type must match the
		// field.
		if (keyHeader)
			k = objHeaderGetInt((const ContainerHeader *)keyHeader, field);
		else if (key->val.type == MULTI_INT)
			k = key->val.intval;
		else {
			assertmsg(0, "unsupported key type");
			return 0;
		}
		int64_t e = objHeaderGetInt(element, field);
		// Signed order: a wrapping difference would not be transitive.
		return k < e ? -1 : k > e ? 1 : 0;
	}
	const char *k;
	if (keyHeader)
		k = objHeaderGetString((const ContainerHeader *)keyHeader, field);
	else if (key->val.type == MULTI_STRING)
		k = key->val.str;
	else {
		assertmsg(0, "unsupported key type");
		return 0;
	}
	const char *e = objHeaderGetString(element, field);
	// A null text sorts before every text; two null texts are equal, so an
	// element with one can be found again.
	if (!e)
		return k ? 1 : 0;
	if (!k)
		return -1;
	return utils_stricmp(k, e);
}

// The column resolved in a struct: the struct holding it and the index.
static bool resolveColumn(ObjectIndexColumn *col, void *structptr, ParseTable **table, int *column, void **holder,
	int *index)
{
	char *err = NULL;
	int ok = structptr &&
		ObjectPathResolveCompiled(col->colPath, structptr, table, column, holder, index, &err, 0) && *holder &&
		*column >= 0;
	// The resolver's error text is dropped here, since the callers that report a failure use a
	// message of their own.
	estrDestroy(&err);
	return ok != 0;
}

static const char *columnText(const ObjectIndexColumn *col)
{
	return col->colPath && col->colPath->key ? col->colPath->key->pathString : "";
}

// The element is resolved from its root, while keyHolder must already be the struct that directly
// contains the column. The result is negative when the key sorts first.
static int compareObjectColumn(ObjectIndexColumn *col, void *keyHolder, const void *element, const char *failText)
{
	ParseTable *table = NULL;
	int column = -1, index = -1;
	void *holder = NULL;
	if (!resolveColumn(col, (void *)element, &table, &column, &holder, &index)) {
		assertmsgf(0, failText, columnText(col));
		// An element that cannot be resolved counts as smaller than the key, so a search moves on
		// past it.
		return 1;
	}
	return col->compare(table, column, keyHolder, holder, index < 0 ? 0 : index, 0, 0, 0);
}

// Makes a whole-element key typed: the first column resolved in its element.
static bool typeKeyFromElement(ObjectIndex *oi, ObjectIndexKey *key)
{
	// A key that already has a type is left as it is, so this can be called repeatedly.
	if (key->val.type)
		return true;
	if (!key->strptr)
		return false;
	if (isHeaderIndex(oi)) {
		// A header key keeps the whole header, because compareHeaderField picks the field itself.
		// In the other branch val.ptr becomes the struct containing the first column, and strptr
		// still leads to the later columns.
		key->val.ptr = key->strptr;
		key->val.type = OBJINDEX_KEY_ELEMENT;
		return true;
	}
	ParseTable *table = NULL;
	int column = -1, index = -1;
	void *holder = NULL;
	if (!resolveColumn(oi->columns[0], key->strptr, &table, &column, &holder, &index))
		return false;
	key->val.ptr = holder;
	key->val.type = OBJINDEX_KEY_ELEMENT;
	return true;
}

// Gives a negative, zero or positive result as the key sorts before, with or after the element.
// The searches depend on this sign, and it must agree with the order the elements were inserted
// in.
int objIndexCompareKeyElement(ObjectIndex *oi, ObjectIndexKey *key, const void *element)
{
	if (isHeaderIndex(oi)) {
		const void *keyHeader = NULL;
		if (!key->val.type && key->strptr)
			typeKeyFromElement(oi, key);
		if (key->val.type == OBJINDEX_KEY_ELEMENT)
			keyHeader = key->val.ptr;
		int n = eaSize(&oi->columns);
		for (int i = 0; i < n; i++) {
			int c = compareHeaderField(oi->columns[i]->headerField, key, keyHeader, (const ContainerHeader *)element);
			// A single value only knows the first column, so the comparison ends there and the key
			// equals every element sharing that value. On level and id, the int key 10 equals both
			// (10, 3) and (10, 9), while the element (10, 3) as key sorts before (10, 9).
			if (c || !keyHeader)
				return c;
		}
		return 0;
	}
	if (!key->val.type) {
		if (!key->strptr) {
			assertmsg(0, "Element comparison cannot compare a NULL element (no key, no strptr).\n");
			return 0;
		}
		if (!typeKeyFromElement(oi, key)) {
			assertmsgf(0, "Failed to resolve %s in index node comparison.\n", columnText(oi->columns[0]));
			return 1;
		}
	}
	int c = compareObjectColumn(oi->columns[0], key->val.ptr, element, "Failed to resolve %s in index node comparison.\n");
	// Same rule as for headers: later columns count only when the key stands for a whole element
	// and the first column was equal.
	if (c || key->val.type != OBJINDEX_KEY_ELEMENT || !key->strptr)
		return c;
	int n = eaSize(&oi->columns);
	for (int i = 1; i < n && !c; i++) {
		ParseTable *table = NULL;
		int column = -1, index = -1;
		void *holder = NULL;
		// The key's side is resolved again for each later column, since that column may lie in
		// another nested struct than the first.
		if (!resolveColumn(oi->columns[i], key->strptr, &table, &column, &holder, &index)) {
			assertmsgf(0, "Failed to resolve %s in index key comparison.\n", columnText(oi->columns[i]));
			return 1;
		}
		c = compareObjectColumn(oi->columns[i], holder, element, "Failed to resolve %s in index node comparison.\n");
	}
	return c;
}

int objIndexCompareKeys(ObjectIndex *oi, ObjectIndexKey *key, ObjectIndexKey *otherKey)
{
	// Keys of different kinds, or without a type, give 0, which objIndexCopyEArrayRangeFromTo
	// treats like identical keys.
	if (!HK_CHECK(key && otherKey && key->val.type && otherKey->val.type && key->val.type == otherKey->val.type,
			"key && otherkey && key->val.type && otherkey->val.type && key->val.type == otherkey->val.type", NULL))
		return 0;
	// Only the first column is compared, even for keys made from whole elements.
	ObjectIndexColumn *col = oi->columns[0];
	if (isHeaderIndex(oi)) {
		if (key->val.type == OBJINDEX_KEY_ELEMENT)
			return compareHeaderField(col->headerField, key, key->val.ptr, (const ContainerHeader *)otherKey->val.ptr);
		ContainerHeader scratch = {};
		if (key->val.type == MULTI_INT)
			objHeaderSetInt(&scratch, col->headerField, (int)otherKey->val.intval);
		int c;
		if (key->val.type == MULTI_STRING) {
			// The other side as a header without copying its text.
			char **p = headerStringField(&scratch, col->headerField);
			// The text is borrowed from the other key. The scratch header must therefore not go
			// through objHeaderClear, which would free it.
			if (p)
				*p = (char *)otherKey->val.str;
			c = compareHeaderField(col->headerField, key, NULL, &scratch);
		} else
			c = compareHeaderField(col->headerField, key, NULL, &scratch);
		return c;
	}
	return col->compare(col->table, col->column, key->val.ptr, otherKey->val.ptr, 0, 0, 0, 0);
}

// The first entry of the node whose element is not less than the key
// (kvCount when none).
static int searchNode(ObjectIndex *oi, ObjectBTNode *node, ObjectIndexKey *key)
{
	// Small nodes are scanned in order and larger ones halved, with the same result. For the
	// elements 2, 4, 4, 7 and the key 4 both give position 1, the first of the equal ones.
	if (oi->order < 5) {
		int i = 0;
		while (i < node->kvCount && objIndexCompareKeyElement(oi, key, node->kvs[i]->element) > 0)
			i++;
		return i;
	}
	int lo = 0, hi = node->kvCount;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		if (objIndexCompareKeyElement(oi, key, node->kvs[mid]->element) > 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

// The first entry whose element is greater than the key.
static int searchNodeAbove(ObjectIndex *oi, ObjectBTNode *node, ObjectIndexKey *key)
{
	int lo = 0, hi = node->kvCount;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		// Equal elements send the search to the right, unlike in searchNode. For 2, 4, 4, 7 and
		// the key 4 the result is 3, the place of the 7.
		if (objIndexCompareKeyElement(oi, key, node->kvs[mid]->element) >= 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

// ---- creation ----------------------------------------------------------------------------

static void destroyColumn(ObjectIndexColumn *col)
{
	if (col->colPath)
		ObjectPathRelease(col->colPath);
	memTrackFree(col, MEMTRACK_BLOCK_ORDINARY);
}

ObjectIndex *objIndexCreate(int order, int creationValue, ObjectPath **compiledPaths, const char **pathTexts,
	StashTable headerFieldNames)
{
	int n = eaSize(&compiledPaths);
	// Without compiled paths the texts are counted up to their null terminator, and only for a
	// header index. With compiled paths their number decides.
	if (!n && pathTexts && headerFieldNames)
		while (pathTexts[n])
			n++;
	if (!n) {
		assertmsg(0, "Tried to create an index with no sort columns.\n");
		return NULL;
	}
	createPools();
	ObjectIndexColumn **columns = NULL;
	for (int i = 0; i < n; i++) {
		ObjectPath *path = i < eaSize(&compiledPaths) ? compiledPaths[i] : NULL;
		const char *text = pathTexts ? pathTexts[i] : NULL;
		ObjectIndexColumn *col = (ObjectIndexColumn *)memTrackCalloc(1, sizeof(*col), MEMTRACK_BLOCK_ORDINARY,
			__FILE__, __LINE__);
		col->column = -1;
		col->headerField = -1;
		if (path) {
			char *err = NULL;
			if (!ObjectPathResolveCompiled(path, NULL, &col->table, &col->column, NULL, NULL, &err, 0)) {
				superassertf("0", "Could not resolve path for ObjectIndex creation. result: %s\n", 1, __FILE__,
					__LINE__, err ? err : "");
				estrDestroy(&err);
				// No reference to the path has been taken yet, so the bare column is freed;
				// destroyColumn would release one too many once colPath was set.
				memTrackFree(col, MEMTRACK_BLOCK_ORDINARY);
				continue;
			}
			estrDestroy(&err);
			// The column holds its own reference, given back by destroyColumn, and the caller
			// keeps the one it came with.
			path->rc++;
			col->colPath = path;
		}
		if (headerFieldNames) {
			int field = -1;
			if (!text || !stashFindInt(headerFieldNames, text, &field) || !objGetHeaderFieldType(field)) {
				assertmsgf(0, "%s does not resolve to a valid header field for a header based index",
					text ? text : "(null)");
				destroyColumn(col);
				continue;
			}
			col->headerField = field;
		} else {
			// An object index depends on the compare function of the column's token type. A column
			// without one is reported and left out, and the index is built from the rest.
			col->compare = col->table && col->column >= 0 ? TYPE_INFO(col->table[col->column].type).compare : NULL;
			if (!col->compare) {
				superassertf("0", "Failed to get comparison function for compiled objectpath: %s\n", 1, __FILE__,
					__LINE__, text ? text : columnText(col));
				destroyColumn(col);
				continue;
			}
		}
		eaPush(&columns, col);
	}
	// Checked on the columns that survived, as comparing and key building read columns[0] without
	// a test.
	if (!eaSize(&columns)) {
		assertmsg(0, "ObjectIndex must have at least 1 valid sort column.\n");
		eaDestroy(&columns);
		return NULL;
	}
	ObjectIndex *oi = (ObjectIndex *)memTrackCalloc(1, sizeof(*oi), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	oi->columns = columns;
	oi->creationValue = creationValue;
	// An order of 0 or 1 is replaced by 7. The order is the fill below which a child is
	// rebalanced, and twice the order is the most a node may keep.
	oi->order = (uint16_t)(order < 2 ? 7 : order);
	oi->depth = 1;
	oi->headerFieldNames = headerFieldNames;
	oi->useHeaders = headerFieldNames != NULL;
	// A new index is a single empty leaf that is root, head and tail at once.
	oi->root = oi->head = oi->tail = newNode(oi);
	// The number of readers that can hold the index together; 16 virtual processors give 128. A
	// writer has to collect all the units.
	oi->readUnits = 8 * getNumVirtualCpus();
	if (oi->readUnits < 8)
		oi->readUnits = 8;
	semaphoreInit(&oi->read_semaphore, oi->readUnits, 0);
	assertmsg(oi->read_semaphore, "Could not create read semaphore for object index.\n");
	InitializeCriticalSection(&oi->write_lock);
	return oi;
}

// Takes column paths in sort order, ended by a null pointer. A path that does not resolve is
// reported and left out of both arrays, which keeps paths and texts parallel.
ObjectIndex *objIndexCreateFromPaths(int order, int creationValue, ParseTable *table, const char *path, ...)
{
	ObjectPath **paths = NULL;
	const char **texts = NULL;
	va_list args;
	va_start(args, path);
	for (const char *text = path; text; text = va_arg(args, const char *)) {
		ObjectPath *compiled = NULL;
		char *err = NULL;
		if (!ParserResolvePath(text, table, NULL, NULL, NULL, NULL, NULL, &compiled, &err, NULL, NULL, PATHFLAG_ADDREF) ||
			!compiled) {
			superassertf("0", "Could not resolve path: %s for ObjectIndex creation. result:%s\n", 1, __FILE__,
				__LINE__, text, err ? err : "");
			estrDestroy(&err);
			continue;
		}
		estrDestroy(&err);
		eaPush(&paths, compiled);
		eaPush(&texts, text);
	}
	va_end(args);
	eaPush(&texts, NULL);
	ObjectIndex *oi = objIndexCreate(order, creationValue, paths, texts, NULL);
	// Drops the references asked for with PATHFLAG_ADDREF. The columns took their own, so the
	// paths stay alive as long as the index does.
	for (int i = 0; i < eaSize(&paths); i++)
		ObjectPathRelease(paths[i]);
	eaDestroy(&paths);
	eaDestroy(&texts);
	return oi;
}

// Frees the tree, columns and locks and nulls the caller's pointer; the elements remain the
// caller's. No thread may still hold or wait for a lock of this index.
void objIndexDestroy(ObjectIndex **index)
{
	if (!index || !*index)
		return;
	ObjectIndex *oi = *index;
	if (oi->root)
		destroySubtree(oi->root);
	for (int i = 0; i < eaSize(&oi->columns); i++)
		destroyColumn(oi->columns[i]);
	eaDestroy(&oi->columns);
	semaphoreDestroy(&oi->read_semaphore);
	DeleteCriticalSection(&oi->write_lock);
	memset(oi, 0, sizeof(*oi));
	memTrackFree(oi, MEMTRACK_BLOCK_ORDINARY);
	*index = NULL;
}

// Starts again with one empty leaf and keeps the columns and locks. Iterators made before point at
// freed nodes and must not be used any more.
void objIndexClear(ObjectIndex *oi)
{
	if (!oi)
		return;
	destroySubtree(oi->root);
	oi->root = oi->head = oi->tail = newNode(oi);
	oi->count = 0;
	oi->depth = 1;
}

void objIndexLockRead(ObjectIndex *index)
{
	semaphoreWaitFast(index->read_semaphore);
}

void objIndexUnlockRead(ObjectIndex *index)
{
	semaphoreSignal(index->read_semaphore);
}

void objIndexLockWrite(ObjectIndex *oi)
{
	// Lets one writer at a time collect units. Two writers that each held half of them would
	// otherwise wait for each other forever.
	CS_ENTER_TIMED_TEXT(&oi->write_lock, "EnterCriticalSection(&oi->write_lock)");
	// Waits for every reader to leave. A thread that still holds a read unit must not come here,
	// as it would wait for itself.
	for (int i = 0; i < oi->readUnits; i++)
		semaphoreWait(oi->read_semaphore);
	// Can be left already, because holding all the units keeps out readers and writers alike until
	// objIndexUnlockWrite.
	LeaveCriticalSection(&oi->write_lock);
}

void objIndexUnlockWrite(ObjectIndex *oi)
{
	semaphoreSignalCount(oi->read_semaphore, oi->readUnits);
}

bool objIndexPathAffectsIndex(ObjectIndex *index, ObjectPath *path)
{
	if (!index || !path)
		return false;
	// Header columns made without a compiled path have no colPath and never match.
	for (int i = 0; i < eaSize(&index->columns); i++)
		if (index->columns[i]->colPath && ObjectPathIsSame(index->columns[i]->colPath, path))
			return true;
	return false;
}

bool objIndexPathsAffectIndex(ObjectIndex *index, ObjectPath **paths)
{
	for (int i = 0; i < eaSize(&paths); i++)
		if (objIndexPathAffectsIndex(index, paths[i]))
			return true;
	return false;
}

// ---- keys --------------------------------------------------------------------------------

uint32_t objIndexKeyKindOfColumn(ParseTable *table, int column)
{
	// The key kind decides which objIndexInitKey method accepts a column. 0, for no table, a
	// negative column or a type not listed, fits none of them.
	if (!table || column < 0)
		return 0;
	switch (TOK_GET_TYPE(table[column].type)) {
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X:
	case TOK_TIMESTAMP_X:
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X:
	case TOK_BIT:
		return MULTI_INT;
	case TOK_F32_X:
		return MULTI_FLOAT;
	case TOK_STRING_X:
	case TOK_REFERENCE_X:
		return MULTI_STRING;
	case TOK_STRUCT_X:
		return OBJINDEX_KEY_ELEMENT;
	case TOK_QUATPYR_X:
		return 10u | 0x80000000u;
	case TOK_MATPYR_X:
		return 9u | 0x80000000u;
	case TOK_FUNCTIONCALL_X:
		return OBJINDEX_KEY_ELEMENT | 0x80000000u;
	case TOK_START:
	case TOK_END:
		return MULTI_INVALID;
	}
	return 0;
}

// Forgets the pointers without freeing anything, so a key that owns a struct has to go through
// objIndexDeinitKey first.
static void clearKey(ObjectIndexKey *key)
{
	memset(key, 0, sizeof(*key));
}

static bool isSingleStorage(ParseTable *table, int column)
{
	return TokenStoreGetStorageType(table[column].type) == TOK_STORAGE_DIRECT_SINGLE;
}

// A temporary struct of the first column's table for a single-value key.
static void *keyHolder(ObjectIndexColumn *col)
{
	return StructCreate(col->table);
}

// Prepares a key for the first column only. A header index keeps the value in the key itself;
// otherwise it is written into a temporary struct, because the column's compare function works on
// two structs.
static bool initKeyInt(ObjectIndex *oi, ObjectIndexKey *key, int64_t value, bool byte)
{
	clearKey(key);
	ObjectIndexColumn *col = oi->columns[0];
	if (isHeaderIndex(oi)) {
		if (byte) {
			assertmsg(0, "U8 keys for header based indexed are currently not supported");
			return false;
		}
		if (!HK_CHECK(objGetHeaderFieldType(col->headerField) == MULTI_INT, "0",
				"Can't create int key from non-int index"))
			return false;
		key->val.intval = value;
		key->val.type = MULTI_INT;
		return true;
	}
	// Array columns are refused along with other types, since a single value could not stand for
	// them.
	if (!HK_CHECK(objIndexKeyKindOfColumn(col->table, col->column) == MULTI_INT &&
				isSingleStorage(col->table, col->column),
			"storage == (1 << 0)", "Trying to create an int key for a non-int index.\n"))
		return false;
	void *holder = keyHolder(col);
	int err = 0;
	TokenStoreSetIntAuto(col->table, col->column, holder, 0, value, &err, NULL);
	// The key now owns the temporary struct, and objIndexDeinitKey with destroyValue set frees it.
	key->val.ptr = holder;
	key->val.type = MULTI_INT;
	return true;
}

bool objIndexInitKeyInt(ObjectIndex *index, ObjectIndexKey *key, int value)
{
	return initKeyInt(index, key, value, false);
}

bool objIndexInitKeyInt64(ObjectIndex *index, ObjectIndexKey *key, int64_t value)
{
	return initKeyInt(index, key, value, false);
}

bool objIndexInitKeyU8(ObjectIndex *index, ObjectIndexKey *key, uint8_t value)
{
	return initKeyInt(index, key, value, true);
}

// Works like the int key with a temporary struct; header fields are ints or strings, so a header
// index has no use for a float.
bool objIndexInitKeyF32(ObjectIndex *oi, ObjectIndexKey *key, float value)
{
	clearKey(key);
	if (isHeaderIndex(oi)) {
		assertmsg(0, "F32 keys for header based indexed are currently not supported");
		return false;
	}
	ObjectIndexColumn *col = oi->columns[0];
	if (!HK_CHECK(objIndexKeyKindOfColumn(col->table, col->column) == MULTI_FLOAT &&
				isSingleStorage(col->table, col->column),
			"storage == (1 << 0)", "Trying to create a float key for a non-float index.\n"))
		return false;
	void *holder = keyHolder(col);
	int err = 0;
	TokenStoreSetF32(col->table, col->column, holder, 0, value, &err, NULL);
	key->val.ptr = holder;
	key->val.type = MULTI_FLOAT;
	return true;
}

bool objIndexInitKeyString(ObjectIndex *oi, ObjectIndexKey *key, const char *value)
{
	clearKey(key);
	ObjectIndexColumn *col = oi->columns[0];
	if (isHeaderIndex(oi)) {
		if (!HK_CHECK(objGetHeaderFieldType(col->headerField) == MULTI_STRING, "0",
				"Can't create string key from non-string index"))
			return false;
		// The text is borrowed, not copied, and must outlive the key.
		key->val.str = value;
		key->val.type = MULTI_STRING;
		return true;
	}
	int storage = TokenStoreGetStorageType(col->table[col->column].type);
	// Unlike numbers, a string may be stored inside the struct or behind a pointer, so both single
	// storage kinds are accepted.
	if (TOK_GET_TYPE(col->table[col->column].type) != TOK_STRING_X ||
		(storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE)) {
		superassertf("0", "Trying to create a string key for a non-string index.\n", 1, __FILE__, __LINE__);
		return false;
	}
	void *holder = keyHolder(col);
	int err = 0;
	TokenStoreSetString(col->table, col->column, holder, 0, value, NULL, NULL, &err, NULL);
	key->val.ptr = holder;
	key->val.type = MULTI_STRING;
	return true;
}

bool objIndexInitKeyStruct(ObjectIndex *oi, ObjectIndexKey *key, void *element)
{
	clearKey(key);
	if (!HK_CHECK(element, "strptr", NULL))
		return false;
	// The key borrows the element and allocates nothing. Insert and remove therefore never
	// deinitialize it, and on an object index destroyValue would destroy the element itself.
	key->strptr = element;
	return typeKeyFromElement(oi, key);
}

// The thread's scratch header of multi-column header keys, given back when
// the thread ends.
static __thread ContainerHeader *tlsScratchHeader;
static volatile int32_t sScratchHeaderExitGuard;

static void objIndexScratchHeaderEnd(void *userData, uint32_t threadId, void *tlsValue)
{
	(void)userData;
	(void)threadId;
	(void)tlsValue;
	objHeaderDestroy(&tlsScratchHeader);
}

static ContainerHeader *objIndexScratchHeader(void)
{
	if (!tlsScratchHeader) {
		// The exit handler is registered once for the whole process, while each thread that makes
		// a scratch header arms itself below.
		if (sScratchHeaderExitGuard >= 0 && onceGuardBegin(&sScratchHeaderExitGuard)) {
			atExitRegisterSimple(objIndexScratchHeaderEnd, NULL);
			onceGuardEnd(&sScratchHeaderExitGuard);
		}
		atExitArmThread();
		tlsScratchHeader =
			(ContainerHeader *)memTrackCalloc(1, sizeof(ContainerHeader), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	}
	return tlsScratchHeader;
}

// Expects one argument for each column, in column order and of the column's kind. The key made
// here stands for a whole element, so all columns take part in comparisons.
bool objIndexInitKeyMulti(ObjectIndex *oi, ObjectIndexKey *key, ...)
{
	clearKey(key);
	int n = eaSize(&oi->columns);
	va_list args;
	va_start(args, key);
	if (isHeaderIndex(oi)) {
		// Each thread reuses one header, so a key built here is valid until the same thread builds
		// its next multi-column header key.
		objHeaderClear(objIndexScratchHeader());
		for (int i = 0; i < n; i++) {
			int field = oi->columns[i]->headerField;
			uint32_t kind = objGetHeaderFieldType(field);
			if (kind == MULTI_INT)
				objHeaderSetInt(tlsScratchHeader, field, va_arg(args, int));
			else if (kind == MULTI_STRING)
				objHeaderSetString(tlsScratchHeader, field, va_arg(args, const char *));
			else {
				assertmsgf(0, "Can't figure out type of header field %d", field);
				va_end(args);
				return false;
			}
		}
		va_end(args);
		key->strptr = tlsScratchHeader;
		key->val.ptr = tlsScratchHeader;
		key->val.type = OBJINDEX_KEY_ELEMENT;
		return true;
	}
	// A path may lead into nested structs, so the values need a struct of the type the path starts
	// from.
	ParseTable *root = oi->columns[0]->colPath && oi->columns[0]->colPath->key ? oi->columns[0]->colPath->key->rootTpi
																				: NULL;
	void *element = root ? StructCreate(root) : NULL;
	bool ok = element != NULL;
	for (int i = 0; i < n && ok; i++) {
		ObjectIndexColumn *col = oi->columns[i];
		ParseTable *table = NULL;
		int column = -1, index = -1;
		void *holder = NULL;
		char *err = NULL;
		// PATHFLAG_CREATE makes nested structs on the way that a freshly created element does not
		// have yet.
		ok = ObjectPathResolveCompiled(col->colPath, element, &table, &column, &holder, &index, &err, PATHFLAG_CREATE) &&
			holder && column >= 0;
		estrDestroy(&err);
		if (!ok)
			break;
		int terr = 0;
		int at = index < 0 ? 0 : index;
		switch (objIndexKeyKindOfColumn(table, column)) {
		case MULTI_INT:
			TokenStoreSetIntAuto(table, column, holder, at, va_arg(args, int), &terr, NULL);
			break;
		case MULTI_FLOAT:
			// A float passed through variable arguments arrives as a double and must be read as
			// one.
			TokenStoreSetF32(table, column, holder, at, (float)va_arg(args, double), &terr, NULL);
			break;
		case MULTI_STRING:
			TokenStoreSetString(table, column, holder, at, va_arg(args, const char *), NULL, NULL, &terr, NULL);
			break;
		default:
			ok = false;
		}
	}
	va_end(args);
	if (!ok) {
		// The key was not given the struct yet and remains cleared, so it is freed here.
		if (element)
			StructDestroyVoid(root, element);
		return false;
	}
	key->strptr = element;
	return typeKeyFromElement(oi, key);
}

void objIndexDeinitKey(ObjectIndex *oi, ObjectIndexKey *key, int destroyValue)
{
	if (!key)
		return;
	// Header keys own nothing: their text belongs to the caller and the scratch header to the
	// thread.
	if (!isHeaderIndex(oi) && destroyValue) {
		ObjectIndexColumn *col = oi->columns[0];
		// A single-value key owns a struct of the first column's table.
		if (key->val.type == MULTI_INT || key->val.type == MULTI_FLOAT || key->val.type == MULTI_STRING) {
			if (key->val.ptr)
				StructDestroyVoid(col->table, key->val.ptr);
		} else if (key->val.type == OBJINDEX_KEY_ELEMENT && key->strptr && col->colPath && col->colPath->key) {
			// An element key frees the whole element from its root. val.ptr only points into it
			// and must not be freed as well.
			StructDestroyVoid(col->colPath->key->rootTpi, key->strptr);
		}
	}
	clearKey(key);
}

ObjectIndexKey *objIndexCreateKey(void)
{
	return (ObjectIndexKey *)memTrackCalloc(1, sizeof(ObjectIndexKey), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

// Always destroys the key's value, so it suits keys that own their struct, not ones borrowing an
// indexed element.
void objIndexDestroyKey(ObjectIndex *index, ObjectIndexKey **key)
{
	if (!key || !*key)
		return;
	objIndexDeinitKey(index, *key, 1);
	memTrackFree(*key, MEMTRACK_BLOCK_ORDINARY);
	*key = NULL;
}

// The methods for nth, range and iterators take a key without a type to mean no bound, as they do
// a null key.
static bool keyTyped(const ObjectIndexKey *key)
{
	return key && key->val.type;
}

// ---- inserting ---------------------------------------------------------------------------

// Splits an overfull child of node at entry i.
static void splitChild(ObjectIndex *oi, ObjectBTNode *node, int i)
{
	ObjectBTNode *child = node->kvs[i]->child;
	int t = oi->order;
	ObjectBTNode *made = newNode(oi);
	// The left half keeps order + 1 entries and the rest moves right. With order 7 an overfull
	// child of 15 becomes 8 and 7, so neither starts below the minimum.
	int move = child->kvCount - (t + 1);
	memcpy(made->kvs, child->kvs + t + 1, sizeof(ObjectBTKV *) * (size_t)move);
	made->kvCount = move;
	child->kvCount = t + 1;
	// The new node goes to the right of the old one in the list of its level, so head stays valid
	// and only tail may have to move.
	made->prev = child;
	made->next = child->next;
	if (child->next)
		child->next->prev = made;
	child->next = made;
	recount(child);
	recount(made);
	assertmsg(made->count, "newnode->count");
	assertmsg(child->count, "child->count");
	// The new entry takes over the old largest element, and the old entry then drops to the
	// largest one left in its child. The count of node itself stays right, as no element was
	// added.
	insertEntry(node, i + 1, newKV(largest(made), made));
	node->kvs[i]->element = largest(child);
	if (oi->tail == child)
		oi->tail = made;
}

static void insertInto(ObjectIndex *oi, ObjectBTNode *node, ObjectIndexKey *key, void *element, uint64_t *ordinal)
{
	if (isLeaf(node)) {
		// The position is the first element not less than the key, so a new element goes in front
		// of those equal to it.
		int pos = searchNode(oi, node, key);
		*ordinal += (uint64_t)pos;
		insertEntry(node, pos, newKV(element, NULL));
		node->count++;
		return;
	}
	int i = searchNode(oi, node, key);
	// A key greater than everything has no fitting child and goes into the last one.
	if (i >= node->kvCount)
		i = node->kvCount - 1;
	for (int j = 0; j < i; j++)
		*ordinal += node->kvs[j]->child->count;
	ObjectBTNode *child = node->kvs[i]->child;
	insertInto(oi, child, key, element, ordinal);
	// Checked after the recursion returns, so splits work upwards from the leaf and each one may
	// overfill the node above.
	if (child->kvCount > 2 * oi->order)
		splitChild(oi, node, i);
	else if (i == node->kvCount - 1)
		node->kvs[i]->element = largest(child);
	node->count++;
}

static void insertKey(ObjectIndex *oi, ObjectIndexKey *key, void *element)
{
	uint64_t ordinal = 0;
	insertInto(oi, oi->root, key, element, &ordinal);
	// An overfull root gets a new root above it with the old one as single child, which is then
	// split like any other. This is the only place where the tree gets deeper.
	if (oi->root->kvCount > 2 * oi->order) {
		ObjectBTNode *top = newNode(oi);
		ObjectBTNode *old = oi->root;
		insertEntry(top, 0, newKV(largest(old), old));
		top->count = old->count;
		splitChild(oi, top, 0);
		oi->root = top;
		oi->depth++;
	}
	oi->count++;
}

void objIndexInsert(ObjectIndex *index, void *element)
{
	// Comparisons read the elements as they are now. An element must be removed before one of its
	// indexed values changes and inserted again afterwards, or the order no longer holds.
	// Inserting the same element twice stores it twice.
	if (!index || !element)
		return;
	ObjectIndexKey key;
	if (!objIndexInitKeyStruct(index, &key, element))
		return; // the first column does not resolve
	insertKey(index, &key, element);
}

// ---- removing ----------------------------------------------------------------------------

enum { REMOVE_FOUND, REMOVE_STOP, REMOVE_GO_ON };

// Moves, borrows or merges the underfull child at entry i of node.
static void rebalance(ObjectIndex *oi, ObjectBTNode *node, int i)
{
	int t = oi->order;
	ObjectBTNode *child = node->kvs[i]->child;
	ObjectBTNode *left = i > 0 ? node->kvs[i - 1]->child : NULL;
	ObjectBTNode *right = i + 1 < node->kvCount ? node->kvs[i + 1]->child : NULL;
	int l = left ? left->kvCount : 0, r = right ? right->kvCount : 0;
	// Borrows from the fuller neighbour if it can spare an entry. With order 7 and counts of 9, 6
	// and 8 the left gives its last one, leaving 8, 7 and 8.
	if (r < l && l > t) {
		ObjectBTKV *kv = takeEntry(left, left->kvCount - 1);
		insertEntry(child, 0, kv);
		// The left neighbour lost its largest element, so its entry is refreshed. The child gained
		// at the front and keeps its own.
		node->kvs[i - 1]->element = largest(left);
		left->count -= entryCount(kv);
		child->count += entryCount(kv);
		return;
	}
	if (r >= l && r > t) {
		ObjectBTKV *kv = takeEntry(right, 0);
		insertEntry(child, child->kvCount, kv);
		// The entry taken from the right becomes the child's largest. The right neighbour lost its
		// smallest, so its entry stays correct.
		node->kvs[i]->element = kv->element;
		right->count -= entryCount(kv);
		child->count += entryCount(kv);
		return;
	}
	if (!left && !right) {
		superassertf("0", "ObjectIndex: b+tree node underflow, something is fucked up.", 1, __FILE__, __LINE__);
		return;
	}
	// No neighbour has an entry to spare, so the child is merged into one. With order 7 at most 7
	// and 6 entries meet, and 13 fit in a node.
	if (left) {
		memcpy(left->kvs + left->kvCount, child->kvs, sizeof(ObjectBTKV *) * (size_t)child->kvCount);
		left->kvCount += child->kvCount;
		left->count += child->count;
		node->kvs[i - 1]->element = largest(left);
		if (oi->tail == child)
			oi->tail = left;
	} else {
		// The right neighbour's entries move up to make room in front. Its largest element is
		// unchanged, so its entry in node needs no update.
		memmove(right->kvs + child->kvCount, right->kvs, sizeof(ObjectBTKV *) * (size_t)right->kvCount);
		memcpy(right->kvs, child->kvs, sizeof(ObjectBTKV *) * (size_t)child->kvCount);
		right->kvCount += child->kvCount;
		right->count += child->count;
		if (oi->head == child)
			oi->head = right;
	}
	// Both the leaves and the inner levels are linked, so the node has to leave its list before it
	// is freed.
	if (child->prev)
		child->prev->next = child->next;
	if (child->next)
		child->next->prev = child->prev;
	child->kvCount = 0;
	// The entries have moved to the neighbour and only the parent's entry for the child is freed.
	// The parent's count stays as it is, since no element went away.
	TSMP_FREE(ObjectBTKV, takeEntry(node, i));
	freeNode(child);
}

static int removeFrom(ObjectIndex *oi, ObjectBTNode *node, ObjectIndexKey *key, void *element, int remove)
{
	if (isLeaf(node)) {
		// Equal elements are gone through one by one until the wanted pointer turns up; with a
		// null element the first match is taken.
		for (int pos = searchNode(oi, node, key); pos < node->kvCount; pos++) {
			int c = objIndexCompareKeyElement(oi, key, node->kvs[pos]->element);
			// Everything from here on is greater than the key, so the callers need not look in
			// later children either.
			if (c < 0)
				return REMOVE_STOP;
			if (c > 0 || (element && node->kvs[pos]->element != element))
				continue;
			if (remove) {
				TSMP_FREE(ObjectBTKV, takeEntry(node, pos));
				node->count--;
			}
			return REMOVE_FOUND;
		}
		// The leaf ended before a greater element appeared, so a run of equal elements may
		// continue in the next child.
		return REMOVE_GO_ON;
	}
	for (int i = searchNode(oi, node, key); i < node->kvCount; i++) {
		ObjectBTNode *child = node->kvs[i]->child;
		int result = removeFrom(oi, child, key, element, remove);
		if (result == REMOVE_STOP)
			return REMOVE_STOP;
		if (result == REMOVE_GO_ON)
			continue;
		if (remove) {
			// The removed element may have been the child's largest. Refreshed on the way back up
			// at each level, and before rebalancing, which compares nothing and relies on these
			// entries.
			if (child->kvCount)
				node->kvs[i]->element = largest(child);
			node->count--;
			// The root is never some node's child and may therefore hold fewer entries than order.
			if (child->kvCount < oi->order)
				rebalance(oi, node, i);
		}
		return REMOVE_FOUND;
	}
	return REMOVE_GO_ON;
}

static bool removeKey(ObjectIndex *oi, ObjectIndexKey *key, void *element, int remove)
{
	if (!HK_CHECK((key && key->val.type) || element, "key && key->val.type || strptr", NULL))
		return false;
	if (!oi->count)
		return false;
	if (removeFrom(oi, oi->root, key, element, remove) != REMOVE_FOUND)
		return false;
	if (remove) {
		// After a merge the root may have a single child, which then becomes the root. Together
		// with the growth in insertKey this keeps every leaf at the same depth.
		while (oi->root->kvCount == 1 && oi->depth > 1) {
			ObjectBTNode *old = oi->root;
			oi->root = old->kvs[0]->child;
			TSMP_FREE(ObjectBTKV, old->kvs[0]);
			freeNode(old);
			oi->depth--;
		}
		oi->count--;
	}
	return true;
}

// Looks for this very pointer among the equal elements, so another element with the same values is
// not removed. With remove 0 it only tells whether the element is there.
bool objIndexRemove(ObjectIndex *index, void *element, int remove)
{
	if (!index || !element)
		return false;
	ObjectIndexKey key;
	if (!objIndexInitKeyStruct(index, &key, element))
		return false;
	return removeKey(index, &key, element, remove);
}

// ---- positions ---------------------------------------------------------------------------

typedef struct IndexPos {
	ObjectBTNode *leaf;
	int pos;
	// Counted from 0 over the whole index, so differences between two positions give element
	// counts.
	int64_t ordinal;
} IndexPos;

static bool findNth(ObjectIndex *oi, int64_t n, IndexPos *out)
{
	if (n < 0 || (uint64_t)n >= oi->count)
		return false;
	out->ordinal = n;
	ObjectBTNode *node = oi->root;
	uint64_t rest = (uint64_t)n;
	while (!isLeaf(node)) {
		int i = 0;
		// Skips whole children by their counts. With counts of 5, 4 and 6 and n 7 the first child
		// leaves 2, which is position 2 in the second child.
		while (i < node->kvCount - 1 && rest >= node->kvs[i]->child->count)
			rest -= node->kvs[i++]->child->count;
		node = node->kvs[i]->child;
	}
	out->leaf = node;
	out->pos = (int)rest;
	return out->pos < node->kvCount;
}

// The first element not less than the key.
static bool lowerBound(ObjectIndex *oi, ObjectIndexKey *key, IndexPos *out)
{
	if (!oi->count)
		return false;
	ObjectBTNode *node = oi->root;
	uint64_t ordinal = 0;
	while (!isLeaf(node)) {
		int i = searchNode(oi, node, key);
		// When even the last child is smaller than the key, the descent still ends in the last
		// leaf, where the test below finds no position.
		if (i >= node->kvCount)
			i = node->kvCount - 1;
		// The skipped children are counted without being visited, so the ordinal costs no walk
		// along the leaves.
		for (int j = 0; j < i; j++)
			ordinal += node->kvs[j]->child->count;
		node = node->kvs[i]->child;
	}
	int pos = searchNode(oi, node, key);
	if (pos >= node->kvCount)
		return false;
	out->leaf = node;
	out->pos = pos;
	out->ordinal = (int64_t)(ordinal + (uint64_t)pos);
	return true;
}

// The last element not greater than the key: before the first greater one,
// looked for in the first child whose largest element is greater (equal
// elements may run on through later children).
static bool upperBound(ObjectIndex *oi, ObjectIndexKey *key, IndexPos *out)
{
	if (!oi->count)
		return false;
	ObjectBTNode *node = oi->root;
	uint64_t ordinal = 0;
	while (!isLeaf(node)) {
		int i = searchNodeAbove(oi, node, key);
		if (i >= node->kvCount)
			i = node->kvCount - 1;
		for (int j = 0; j < i; j++)
			ordinal += node->kvs[j]->child->count;
		node = node->kvs[i]->child;
	}
	int pos = searchNodeAbove(oi, node, key);
	// An ordinal of 0 means that the very first element is already greater than the key.
	if (ordinal + (uint64_t)pos == 0)
		return false;
	if (pos > 0) {
		out->leaf = node;
		out->pos = pos - 1;
	} else {
		// The first greater element opens this leaf, so the answer ends the one before. With
		// leaves (1, 3) and (6, 8) and the key 5 that is the 3, at ordinal 1. The ordinal is above
		// 0 here, so a previous leaf exists.
		out->leaf = node->prev;
		out->pos = node->prev->kvCount - 1;
	}
	out->ordinal = (int64_t)(ordinal + (uint64_t)pos) - 1;
	return true;
}

uint64_t objIndexGetCount(ObjectIndex *index)
{
	return index ? index->count : 0;
}

// The count is tested first because the head of an empty index has no entry to read.
void *objIndexGetFirst(ObjectIndex *index)
{
	return index && index->count ? index->head->kvs[0]->element : NULL;
}

void *objIndexGetLast(ObjectIndex *index)
{
	return index && index->count ? largest(index->tail) : NULL;
}

// Finds the nearest element, not necessarily an equal one. With 2, 4, 7 and the key 5 a forward
// search gives 7 and a backward one 4.
bool objIndexFindFirst(ObjectIndex *index, int mode, ObjectIndexKey *key, void **element)
{
	IndexPos at;
	bool found = index && key &&
		(mode == OBJINDEX_BACKWARD ? upperBound(index, key, &at) : lowerBound(index, key, &at));
	if (element)
		*element = found ? at.leaf->kvs[at.pos]->element : NULL;
	return found;
}

// Counts n from the first element not less than the key, or from the start without a key. With 2,
// 4, 4, 7 and the key 4, n 1 gives the second 4; n 2 fills in 7 but returns false, as it no longer
// matches.
bool objIndexGetNth(ObjectIndex *index, ObjectIndexKey *key, int64_t n, void **element)
{
	if (element)
		*element = NULL;
	if (!index)
		return false;
	int64_t start = 0;
	if (keyTyped(key)) {
		IndexPos at;
		if (!lowerBound(index, key, &at))
			return false;
		start = at.ordinal;
	}
	IndexPos nth;
	if (!findNth(index, start + n, &nth))
		return false;
	void *found = nth.leaf->kvs[nth.pos]->element;
	if (element)
		*element = found;
	return !keyTyped(key) || objIndexCompareKeyElement(index, key, found) == 0;
}

uint64_t objIndexCountKey(ObjectIndex *index, ObjectIndexKey *key)
{
	IndexPos low, high;
	if (!index || !key || !lowerBound(index, key, &low))
		return 0;
	// For a missing value the upper bound lies before the lower one. In 2, 4, 4, 7 the key 5 gives
	// ordinals 3 and 2 and so 0, while the key 4 gives 1 and 2 and so a count of 2.
	if (!upperBound(index, key, &high) || high.ordinal < low.ordinal)
		return 0;
	return (uint64_t)(high.ordinal - low.ordinal + 1);
}

uint64_t objIndexCountRange(ObjectIndex *index, ObjectIndexKey *from, ObjectIndexKey *to)
{
	if (!index || (!keyTyped(from) && !keyTyped(to)))
		return 0;
	// Both ends are included, and a missing one leaves that side open. At least one end must have
	// a type, or the result is 0.
	int64_t low = 0, high = (int64_t)index->count - 1;
	IndexPos at;
	if (keyTyped(from)) {
		if (!lowerBound(index, from, &at))
			return 0;
		low = at.ordinal;
	}
	// -1 stands for everything being greater than the end of the range, which makes the count
	// below 0.
	if (keyTyped(to))
		high = upperBound(index, to, &at) ? at.ordinal : -1;
	return high >= low ? (uint64_t)(high - low + 1) : 0;
}

// ---- iterators ---------------------------------------------------------------------------

static void placeIterator(ObjectIndex *oi, ObjectIndexIterator *it, int direction, const IndexPos *at)
{
	// The iterator points straight into a leaf and takes no lock. An insertion or removal can move
	// entries or free that leaf, so the caller must keep the index unchanged while walking.
	it->index = oi;
	it->node = at->leaf;
	it->pos = at->pos;
	it->direction = direction;
}

static bool iteratorAtOrdinal(ObjectIndex *oi, ObjectIndexIterator *it, int direction, int64_t ordinal)
{
	IndexPos at;
	// If the ordinal is out of range the node stays null, and objIndexIteratorNext then returns
	// null at once.
	memset(it, 0, sizeof(*it));
	it->index = oi;
	it->direction = direction;
	if (!findNth(oi, ordinal, &at))
		return false;
	placeIterator(oi, it, direction, &at);
	return true;
}

bool objIndexIteratorInit(ObjectIndex *index, ObjectIndexIterator *iterator, int direction)
{
	if (!index || !iterator)
		return false;
	// For an empty index a backward walk would start at -1, which findNth refuses.
	return iteratorAtOrdinal(index, iterator, direction,
		direction == OBJINDEX_BACKWARD ? (int64_t)index->count - 1 : 0);
}

// The ordinal a walk from the key starts at (false: none).
static bool startOrdinal(ObjectIndex *oi, int direction, ObjectIndexKey *key, int64_t *ordinal)
{
	IndexPos at;
	// A backward walk starts at the last element not greater than the key and a forward one at the
	// first not less, so both begin with the equal elements if there are any.
	if (direction == OBJINDEX_BACKWARD) {
		if (!keyTyped(key)) {
			*ordinal = (int64_t)oi->count - 1;
			return oi->count != 0;
		}
		if (!upperBound(oi, key, &at))
			return false;
	} else {
		if (!keyTyped(key)) {
			*ordinal = 0;
			return oi->count != 0;
		}
		if (!lowerBound(oi, key, &at))
			return false;
	}
	*ordinal = at.ordinal;
	return true;
}

bool objIndexGetIteratorFrom(ObjectIndex *index, ObjectIndexIterator *iterator, int direction, ObjectIndexKey *key,
	int64_t offset)
{
	if (!index || !iterator)
		return false;
	int64_t ordinal = 0;
	if (!startOrdinal(index, direction, key, &ordinal)) {
		memset(iterator, 0, sizeof(*iterator));
		return false;
	}
	// The offset is counted along the walk, so it lowers the ordinal when going backward. Leaving
	// the index at either end makes the call fail.
	ordinal += direction == OBJINDEX_BACKWARD ? -offset : offset;
	return iteratorAtOrdinal(index, iterator, direction, ordinal);
}

bool objIndexGetIteratorAtElement(ObjectIndex *index, ObjectIndexIterator *iterator, int direction, void *element)
{
	if (!index || !iterator || !element)
		return false;
	ObjectIndexKey key;
	IndexPos at;
	memset(iterator, 0, sizeof(*iterator));
	if (!objIndexInitKeyStruct(index, &key, element) || !lowerBound(index, &key, &at))
		return false;
	placeIterator(index, iterator, direction, &at);
	return true;
}

bool objIndexGetIteratorBefore(ObjectIndex *index, ObjectIndexIterator *iterator, int direction, ObjectIndexKey *key,
	int64_t offset)
{
	if (!index || !iterator)
		return false;
	// Starts from the other side of the key and steps away against the walk. With 2, 4, 4, 7, the
	// key 4 and a forward walk, offset 0 starts at the second 4 and offset 2 at the 2.
	int opposite = direction == OBJINDEX_BACKWARD ? OBJINDEX_FORWARD : OBJINDEX_BACKWARD;
	int64_t ordinal = 0;
	if (!startOrdinal(index, opposite, key, &ordinal)) {
		memset(iterator, 0, sizeof(*iterator));
		return false;
	}
	ordinal += direction == OBJINDEX_BACKWARD ? offset : -offset;
	return iteratorAtOrdinal(index, iterator, direction, ordinal);
}

void *objIndexIteratorNext(ObjectIndexIterator *it)
{
	if (!it || !it->node || it->pos < 0 || it->pos >= it->node->kvCount)
		return NULL;
	// Read before moving, so the iterator always stands on the element to be returned next.
	void *element = it->node->kvs[it->pos]->element;
	if (it->direction == OBJINDEX_BACKWARD) {
		// Having passed the front of a leaf, it goes on at the last entry of the previous one.
		// Beyond the first leaf the node is null, which ends the walk.
		if (--it->pos < 0) {
			it->node = it->node->prev;
			it->pos = it->node ? it->node->kvCount - 1 : 0;
		}
	} else if (++it->pos >= it->node->kvCount) {
		it->node = it->node->next;
		it->pos = 0;
	}
	return element;
}

void *objIndexIteratorPeek(ObjectIndexIterator *iterator)
{
	if (!iterator)
		return NULL;
	// Advancing a copy leaves the caller's iterator where it was.
	ObjectIndexIterator copy = *iterator;
	return objIndexIteratorNext(&copy);
}

void *objIndexIteratorNextMatch(ObjectIndexIterator *iterator, ObjectIndexKey *key, int relation)
{
	// The element is consumed even if the relation fails and null is returned, so this null does
	// not prove that the walk has ended.
	void *element = objIndexIteratorNext(iterator);
	if (!element)
		return NULL;
	int c = objIndexCompareKeyElement(iterator->index, key, element);
	// The relation describes the element as seen from the key: 1 greater, 2 greater or equal, 0
	// equal, -2 less or equal, -1 less. Other values never hold.
	bool holds = relation == 0 ? c == 0 : relation == 1 ? c < 0 : relation == 2 ? c <= 0 : relation == -2 ? c >= 0
		: relation == -1 ? c > 0 : false;
	return holds ? element : NULL;
}

void objIndexIteratorReverse(ObjectIndexIterator *iterator)
{
	// The position is kept. After a forward walk over 2, 4, 7 has returned 2, the reversed one
	// returns 4 and then 2. A walk that has run off the end stays ended.
	if (iterator)
		iterator->direction = iterator->direction == OBJINDEX_BACKWARD ? OBJINDEX_FORWARD : OBJINDEX_BACKWARD;
}

// ---- copies ------------------------------------------------------------------------------

static int64_t maxOf(uint32_t low, uint32_t high)
{
	// Joins two 32-bit halves: low 0 and high 1 make 4294967296. A high half with its top bit set
	// comes out negative.
	return (int64_t)(((uint64_t)high << 32) | low);
}

uint64_t objIndexIteratorCopy(ObjectIndexIterator *iterator, void ***array, uint32_t maxLow, uint32_t maxHigh)
{
	int64_t max = maxOf(maxLow, maxHigh);
	uint64_t copied = 0;
	void *element;
	// A limit of 0 or below means no limit here. It is tested before the iterator moves, so
	// reaching it does not skip an element.
	while ((max <= 0 || (int64_t)copied < max) && (element = objIndexIteratorNext(iterator)) != NULL) {
		// The array receives the element pointers themselves, which still belong to the caller of
		// the index.
		eaPush(array, element);
		copied++;
	}
	return copied;
}

uint64_t objIndexCopyEArrayFrom(ObjectIndex *index, void ***array, int64_t ordinal, uint32_t maxLow, uint32_t maxHigh)
{
	ObjectIndexIterator it;
	// A negative limit is refused here, while 0 still copies to the end.
	if (!index || maxOf(maxLow, maxHigh) < 0 || !iteratorAtOrdinal(index, &it, OBJINDEX_FORWARD, ordinal))
		return 0;
	return objIndexIteratorCopy(&it, array, maxLow, maxHigh);
}

uint64_t objIndexCopyEArrayFromKey(ObjectIndex *index, void ***array, ObjectIndexKey *key, int64_t offset,
	int direction, uint32_t maxLow, uint32_t maxHigh)
{
	ObjectIndexIterator it;
	if (!index || maxOf(maxLow, maxHigh) < 0 || !objIndexGetIteratorFrom(index, &it, direction, key, offset))
		return 0;
	return objIndexIteratorCopy(&it, array, maxLow, maxHigh);
}

uint64_t objIndexCopyEArrayRangeFromTo(ObjectIndex *index, void ***array, ObjectIndexKey *key, int64_t offset,
	ObjectIndexKey *otherKey)
{
	if (!index)
		return 0;
	int c = objIndexCompareKeys(index, key, otherKey);
	if (!c) {
		superassertf("0", "Cannot Range from identical keys.\n", 1, __FILE__, __LINE__);
		return 0;
	}
	// The order of the two keys decides which way to walk, so the range can be given from either
	// end.
	int direction = c > 0 ? OBJINDEX_BACKWARD : OBJINDEX_FORWARD;
	ObjectIndexIterator it;
	if (!objIndexGetIteratorFrom(index, &it, direction, key, offset))
		return 0;
	uint64_t copied = 0;
	for (void *element; (element = objIndexIteratorPeek(&it)) != NULL;) {
		int d = objIndexCompareKeyElement(index, otherKey, element);
		// The far key is excluded. With 2, 4, 4, 7 the keys 2 and 7 copy 2, 4, 4, and the keys 7
		// and 2 copy 7, 4, 4.
		if (direction == OBJINDEX_FORWARD ? d <= 0 : d >= 0)
			break;
		eaPush(array, objIndexIteratorNext(&it));
		copied++;
	}
	return copied;
}

uint64_t objIndexIteratorCopyUntil(ObjectIndexIterator *iterator, void ***array, ObjectIndexKey *key)
{
	uint64_t copied = 0;
	for (void *element; (element = objIndexIteratorPeek(iterator)) != NULL;) {
		int c = objIndexCompareKeyElement(iterator->index, key, element);
		// Peeks before consuming, so the iterator is left on the first element at or beyond the
		// key and a later call can go on there.
		if (iterator->direction == OBJINDEX_BACKWARD ? c >= 0 : c <= 0)
			break;
		eaPush(array, objIndexIteratorNext(iterator));
		copied++;
	}
	return copied;
}

uint64_t objIndexIteratorCopyEqual(ObjectIndexIterator *iterator, void ***array, ObjectIndexKey *key)
{
	uint64_t copied = 0;
	for (void *element; (element = objIndexIteratorPeek(iterator)) != NULL;) {
		// Equal elements lie next to each other, so the first different one ends the copy. It is
		// not consumed.
		if (objIndexCompareKeyElement(iterator->index, key, element) != 0)
			break;
		eaPush(array, objIndexIteratorNext(iterator));
		copied++;
	}
	return copied;
}

uint64_t objIndexCopyEArrayOfKey(ObjectIndex *index, void ***array, ObjectIndexKey *key, int backward)
{
	ObjectIndexIterator it;
	int direction = backward ? OBJINDEX_BACKWARD : OBJINDEX_FORWARD;
	// A key without a type would start at an end of the index instead of at the key, so it is
	// refused.
	if (!index || !keyTyped(key) || !objIndexGetIteratorFrom(index, &it, direction, key, 0))
		return 0;
	return objIndexIteratorCopyEqual(&it, array, key);
}

// ---- debugging ---------------------------------------------------------------------------

static void printColumn(ObjectIndex *oi, ObjectIndexColumn *col, void *element, char **text)
{
	if (isHeaderIndex(oi)) {
		const ContainerHeader *header = (const ContainerHeader *)element;
		if (objGetHeaderFieldType(col->headerField) == MULTI_INT)
			estrConcatf(text, "%d", objHeaderGetInt(header, col->headerField));
		else {
			const char *s = objHeaderGetString(header, col->headerField);
			estrConcatf(text, "%s", s ? s : "");
		}
		return;
	}
	ParseTable *table = NULL;
	int column = -1, index = -1;
	void *holder = NULL;
	if (!resolveColumn(col, element, &table, &column, &holder, &index))
		return;
	char *value = NULL;
	FieldWriteText(table, column, holder, index < 0 ? 0 : index, &value, 0);
	if (value) {
		// Limits what a single column adds to the output to 1024 characters.
		if (estrLength(&value) > 1024)
			estrSetSize(&value, 1024);
		estrAppend2(text, value);
	}
	estrDestroy(&value);
}

static void printElement(ObjectIndex *oi, void *element, char **text)
{
	for (int i = 0; i < eaSize(&oi->columns); i++) {
		if (i)
			estrAppend2(text, "<");
		printColumn(oi, oi->columns[i], element, text);
		if (i)
			estrAppend2(text, ">");
	}
}

// Prints the tree one level to a line, each node with its element count, inner nodes in square
// brackets and leaves in round ones. An exclamation mark shows the head and tail leaves, whose
// elements are listed again at the end.
void objIndexPrint(ObjectIndex *oi, char **text)
{
	if (!oi || !text)
		return;
	ObjectBTNode **level = NULL, **below = NULL;
	eaPush(&level, oi->root);
	while (eaSize(&level)) {
		eaClear(&below);
		for (int n = 0; n < eaSize(&level); n++) {
			ObjectBTNode *node = level[n];
			bool leaf = isLeaf(node);
			estrConcatf(text, " %I64d", (long long)node->count);
			estrAppend2(text, leaf ? "(" : "[");
			if (node == oi->head)
				estrAppend2(text, "!");
			for (int i = 0; i < node->kvCount; i++) {
				if (i)
					estrAppend2(text, " ");
				printElement(oi, node->kvs[i]->element, text);
				if (node->kvs[i]->child)
					eaPush(&below, node->kvs[i]->child);
			}
			if (node == oi->tail)
				estrAppend2(text, "!");
			estrAppend2(text, leaf ? ")" : "]");
		}
		estrAppend2(text, "\n");
		// The arrays change places, so the children collected become the next level and the old
		// array is reused. The loop ends below the leaves, where nothing was collected.
		ObjectBTNode **swap = level;
		level = below;
		below = swap;
	}
	eaDestroy(&level);
	eaDestroy(&below);
	estrAppend2(text, "first:");
	for (int i = 0; i < oi->head->kvCount; i++) {
		estrAppend2(text, " ");
		printElement(oi, oi->head->kvs[i]->element, text);
	}
	estrAppend2(text, "\nlast:");
	for (int i = 0; i < oi->tail->kvCount; i++) {
		estrAppend2(text, " ");
		printElement(oi, oi->tail->kvs[i]->element, text);
	}
	estrAppend2(text, "\n");
}

bool objIndexVerify(ObjectIndex *oi)
{
	if (!oi)
		return false;
	// Only header indices are walked; an object index returns true without being looked at.
	if (!isHeaderIndex(oi))
		return true;
	if (!oi->count)
		return false;
	ObjectIndexIterator it;
	if (!objIndexIteratorInit(oi, &it, OBJINDEX_FORWARD))
		return false;
	void *previous = objIndexIteratorNext(&it);
	for (void *element; (element = objIndexIteratorNext(&it)) != NULL; previous = element) {
		ObjectIndexKey key;
		objIndexInitKeyStruct(oi, &key, previous);
		// Each element is compared with its successor over all columns. Equal neighbours are in
		// order, and only a greater one in front fails.
		if (objIndexCompareKeyElement(oi, &key, element) > 0) {
			AssertOrAlert("OBJECTINDEXVERIFY", __FILE__, __LINE__, "Index out of order.");
			return false;
		}
	}
	return true;
}

// ---- extra header data -----------------------------------------------------------------

char ExtraHeaderDataConfigPath[260] = "defs/config/ExtraHeaderDataConfig.def";
AUTO_CMD_STRING(ExtraHeaderDataConfigPath, ExtraHeaderDataConfigPath) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9);
char ExtraHeaderDataConfigBinPath[260] = "defs/ExtraHeaderDataConfig.bin";
AUTO_CMD_STRING(ExtraHeaderDataConfigBinPath, ExtraHeaderDataConfigBinPath) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9);

static ExtraHeaderDataConfig sExtraHeaderDataConfig;

ExtraHeaderDataConfig *objGetExtraHeaderDataConfig(void)
{
	return &sExtraHeaderDataConfig;
}

void objLoadExtraHeaderDataConfig(void)
{
	// Frees what an earlier load left before the struct is initialized again, so the configuration
	// can be loaded repeatedly.
	StructDeInitVoid(parse_ExtraHeaderDataConfig, &sExtraHeaderDataConfig);
	StructInit(parse_ExtraHeaderDataConfig, &sExtraHeaderDataConfig);
	// An empty binary path is passed on as null.
	ParserLoadFiles(NULL, ExtraHeaderDataConfigPath, ExtraHeaderDataConfigBinPath[0] ? ExtraHeaderDataConfigBinPath : NULL,
		PARSER_SERVERSIDE,
		parse_ExtraHeaderDataConfig, &sExtraHeaderDataConfig);
}

void objCheckExtraHeaderDataConfig(void)
{
	objLoadExtraHeaderDataConfig();
	char path[MAX_PATH];
	quick_sprintf(path, (int)sizeof(path), "%s/ExtraHeaderConfigLast.txt", fileLocalDataDir());
	ExtraHeaderDataConfig last = {};
	StructInit(parse_ExtraHeaderDataConfig, &last);
	// A missing or unreadable copy counts as different but raises no alert below, so a first start
	// merely writes the file.
	bool read = fileExistsEx(path, 0) && ParserReadTextFile(path, parse_ExtraHeaderDataConfig, &last, 0);
	bool same = read && !StructCompare(parse_ExtraHeaderDataConfig, &last, &sExtraHeaderDataConfig, 0, 0, 0);
	StructDeInitVoid(parse_ExtraHeaderDataConfig, &last);
	if (same)
		return;
	if (read)
		ErrorOrCriticalAlert("OBJECTDB.HEADERDATACHANGED", __FILE__, __LINE__,
			"The game specific header data has changed. Check with the game team to see if this is expected.");
	// Stores the current configuration for the next comparison, so that one change is reported
	// once and not at each start.
	ParserWriteTextFileEx(path, parse_ExtraHeaderDataConfig, &sExtraHeaderDataConfig, 0, 0, 0, 0, 0, NULL, NULL, NULL);
}

const char *objGetExtraHeaderDataPath(int field)
{
	if (!HK_CHECK(OBJ_HEADER_EXTRA_DATA_1 <= field && field <= OBJ_HEADER_EXTRA_DATA_5,
			"OBJ_HEADER_EXTRA_DATA_1 <= field && field <= OBJ_HEADER_EXTRA_DATA_5", NULL))
		return NULL;
	// The order must follow the field numbers, since the field's distance from the first extra
	// data field is the index.
	char *paths[] = {sExtraHeaderDataConfig.ExtraHeaderData1Path, sExtraHeaderDataConfig.ExtraHeaderData2Path,
		sExtraHeaderDataConfig.ExtraHeaderData3Path, sExtraHeaderDataConfig.ExtraHeaderData4Path,
		sExtraHeaderDataConfig.ExtraHeaderData5Path};
	const char *path = paths[field - OBJ_HEADER_EXTRA_DATA_1];
	// An unset and an empty path both come back as null, which leaves callers a single case to
	// test.
	return path && path[0] ? path : NULL;
}

// ---- start-up ----------------------------------------------------------------------------

// The test elements' self-test hooks.
static void objIndexTestElementsSelfTest(void)
{
}
AUTO_RUN(objIndexTestElementsSelfTest, 700);

static void objIndexTestSubElementsSelfTest(void)
{
}
AUTO_RUN(objIndexTestSubElementsSelfTest, 700);
