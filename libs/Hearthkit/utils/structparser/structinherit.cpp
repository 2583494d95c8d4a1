/*
 * Stores a struct as the name of a parent plus a list of overrides, each an object path with an
 * operation, held in an InheritanceData that hangs off one column of the struct itself. Applying
 * copies the parent over the child and then runs the overrides in list order; updating goes the
 * other way and reads the child's current values back into the list. The functions that add
 * overrides record only the path and the operation, so their values come from a later update.
 * Paths are matched as text, ignoring case, which is why an update first rewrites them in
 * canonical form. Every access to the data depends on the column check in StructInherit_GetColumn.
 */
#include "structinherit.h"

#include <string.h>

#include <string>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "memorybudget.h"
#include "memorypool.h"
#include "objPath.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structcompare.h"
#include "structmemory.h"
#include "structtokenizer.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserdispatch.h"
#include "textparserfield.h"
#include "textparserread.h"
#include "tokenstore.h"
#include "tokenstoreloops.h"
#include "faststring.h"
#include "structinherit_h_ast.h"

MP_DEFINE(SingleFieldInheritanceData);
MP_DEFINE(InheritanceData);

// The tables get the address of each pool pointer rather than its value, so they see the pool that
// structInheritCreatePools puts there.
static void structInheritAttachPools(void)
{
	ParserSetTableMemPool(parse_SingleFieldInheritanceData, &memPoolSingleFieldInheritanceData);
	ParserSetTableMemPool(parse_InheritanceData, &memPoolInheritanceData);
}
AUTO_RUN_INTERNAL(structInheritAttachPools);

static void structInheritCreatePools(void)
{
	MP_CREATE(SingleFieldInheritanceData, 1024);
	mpSetCompactParams(memPoolSingleFieldInheritanceData, 1024, 0.8f);
	MP_CREATE(InheritanceData, 512);
	mpSetCompactParams(memPoolInheritanceData, 512, 0.8f);
	memBudgetAddStructMapping("SingleFieldInheritanceData", __FILE__);
	memBudgetAddStructMapping("InheritanceData", __FILE__);
}
AUTO_RUN(structInheritCreatePools, 300);

static const char kIgnoreTraversal[] = "Attempted to traverse IGNORE field:";
static const char kCouldNotResolve[] = "Couldn't resolve objectpath %s while applying inheritance data (parent %s)";

// Tells a path that runs into an ignored field from one that is really wrong. Callers skip such an
// override quietly instead of failing. Only the fixed leading text is compared, without its
// closing zero, so whatever follows the colon doesn't matter; a null text counts as a real
// failure.
static bool isIgnoreTraversal(char *const *errorText)
{
	return *errorText && !strncmp(*errorText, kIgnoreTraversal, sizeof(kIgnoreTraversal) - 1);
}

// Gives the address of the struct's data pointer, so that callers can replace or clear it. The
// const is cast away for this, and column must come from a successful StructInherit_GetColumn,
// since nothing is checked here.
static InheritanceData **dataSlot(ParseTable *pti, int column, const void *structptr)
{
	return (InheritanceData **)((char *)structptr + pti[column].storeoffset);
}

// The flag alone is not enough: dataSlot reads the column as a plain InheritanceData pointer, so
// the column must also be a single, indirectly stored struct of exactly that table. Anything else,
// a null table included, gives -1.
int StructInherit_GetColumn(ParseTable *pti)
{
	int column;
	if (!pti || !ParserFindColumnWithFlags(pti, TOK_INHERITANCE_STRUCT, &column))
		return -1;
	if (TOK_GET_TYPE(pti[column].type) != TOK_STRUCT_X ||
		TokenStoreGetStorageType(pti[column].type) != TOK_STORAGE_INDIRECT_SINGLE ||
		(ParseTable *)pti[column].subtable != parse_InheritanceData)
		return -1;
	return column;
}

int StructInherit_TableSupported(ParseTable *pti)
{
	return StructInherit_GetColumn(pti) >= 0;
}

// The result still belongs to the struct. Null means either that the table has no fitting column
// or that this struct has no data, and callers here treat both as nothing to do.
InheritanceData *StructInherit_GetData(ParseTable *pti, const void *structptr)
{
	int column = StructInherit_GetColumn(pti);
	if (column < 0 || !structptr)
		return nullptr;
	return *dataSlot(pti, column, structptr);
}

int StructInherit_HasData(ParseTable *pti, const void *structptr)
{
	return StructInherit_GetData(pti, structptr) != nullptr;
}

const char *StructInherit_GetParentName(ParseTable *pti, const void *structptr)
{
	InheritanceData *data = StructInherit_GetData(pti, structptr);
	return data ? data->ParentName : nullptr;
}

void StructInherit_SetFileName(ParseTable *pti, void *structptr, const char *fileName)
{
	InheritanceData *data = StructInherit_GetData(pti, structptr);
	if (data)
		data->CurrentFile = fileName ? allocAddFilename(fileName) : nullptr;
}

// Data that is already there is destroyed with all its overrides, so calling this again starts
// with an empty list under the new parent. Nothing is copied from the parent until
// StructInherit_Apply runs.
void StructInherit_CreateData(ParseTable *pti, void *structptr, const char *parentName, const char *fileName)
{
	int column = StructInherit_GetColumn(pti);
	if (!HK_CHECK(column >= 0, "iInheritanceColumn >= 0", "Attempted to apply inheritance to table without inheritance data") ||
		!structptr)
		return;
	InheritanceData **slot = dataSlot(pti, column, structptr);
	if (*slot)
		StructDestroy(parse_InheritanceData, *slot);
	InheritanceData *data = (InheritanceData *)StructCreate(parse_InheritanceData);
	StructSetString(&data->ParentName, parentName);
	data->CurrentFile = fileName ? allocAddFilename(fileName) : nullptr;
	*slot = data;
}

// Only the inheritance data goes; the struct keeps its field values and from then on counts as
// having no parent. The slot must be nulled, because StructInherit_GetData reports whatever
// pointer it holds.
void StructInherit_DestroyData(ParseTable *pti, void *structptr)
{
	int column = StructInherit_GetColumn(pti);
	if (!HK_CHECK(column >= 0, "iInheritanceColumn >= 0", "Attempted to apply inheritance to table without inheritance data") ||
		!structptr)
		return;
	InheritanceData **slot = dataSlot(pti, column, structptr);
	if (*slot)
		StructDestroy(parse_InheritanceData, *slot);
	*slot = nullptr;
}

// ---- adding, finding and stopping overrides ---------------------------------------------

static SingleFieldInheritanceData *newOverride(const char *path, enumOverrideType type)
{
	SingleFieldInheritanceData *o = (SingleFieldInheritanceData *)StructCreate(parse_SingleFieldInheritanceData);
	StructSetString(&o->FieldName, path);
	o->Type = type;
	return o;
}

// Keeps one entry per path. Adding the same path with the same type again changes nothing, while
// another type is reported and the existing entry stays. Only equal paths collide, so ".A" and
// ".A.B" can stand side by side.
static void addOverride(ParseTable *pti, void *structptr, const char *path, enumOverrideType type,
	const char *conflictText)
{
	InheritanceData *data = StructInherit_GetData(pti, structptr);
	if (!data || !path)
		return;
	for (int i = 0; i < eaSize(&data->FieldData); i++) {
		SingleFieldInheritanceData *o = data->FieldData[i];
		if (o->FieldName && !utils_stricmp(o->FieldName, path)) {
			if (o->Type != type)
				ErrorFilenamef(__FILE__, __LINE__, ParserGetFilename(pti, structptr), "%s", conflictText);
			return;
		}
	}
	eaPush(&data->FieldData, newOverride(path, type));
}

void StructInherit_AddSetOverride(ParseTable *pti, void *structptr, const char *path)
{
	addOverride(pti, structptr, path, OVERRIDE_SET,
		"Trying to add a new OVERRIDE_SET where an incompatible overriding field already exists");
}

void StructInherit_AddAddOverride(ParseTable *pti, void *structptr, const char *path)
{
	addOverride(pti, structptr, path, OVERRIDE_ADD,
		"Trying to add a new OVERRIDE_ADD where an incompatible overriding field already exists");
}

void StructInherit_AddRemoveOverride(ParseTable *pti, void *structptr, const char *path)
{
	addOverride(pti, structptr, path, OVERRIDE_REMOVE,
		"Trying to add a new OVERRIDE_REMOVE where an incompatible overriding field already exists");
}

void StructInherit_AddArraySetOverride(ParseTable *pti, void *structptr, const char *path)
{
	addOverride(pti, structptr, path, OVERRIDE_ARRAY_SET,
		"Trying to add a new OVERRIDE_SET where an incompatible overriding field already exists");
}

static bool isSeparator(char c)
{
	return c == 0 || c == '.' || c == '[';
}

// 0 no match, 1 exact, 2 the override's path is a leading part of path,
// 3 path is a leading part of the override's.
static int matchKind(const char *overridePath, const char *path, size_t pathLength)
{
	if (!overridePath)
		return 0;
	size_t n = strlen(overridePath);
	if (n == pathLength && !utils_strnicmp(overridePath, path, n))
		return 1;
	if (n < pathLength && !utils_strnicmp(overridePath, path, n) && isSeparator(path[n]))
		return 2;
	if (n > pathLength && !utils_strnicmp(overridePath, path, pathLength) && isSeparator(overridePath[pathLength]))
		return 3;
	return 0;
}

// An exact match wins at once. Otherwise the nearest relative counts: the longest override that
// leads to path, or failing that the shortest one below it. With ".A" and ".A.B" in the list, the
// path ".A.B.C" takes the type of ".A.B", as length 4 beats 2. Either kind is considered only if
// its flag is set, and among equal lengths the first stays.
int StructInherit_FindOverride(ParseTable *pti, const void *structptr, const char *path, int prefixOk, int extensionOk)
{
	InheritanceData *data = StructInherit_GetData(pti, structptr);
	if (!data || !path)
		return OVERRIDE_NONE;
	size_t length = strlen(path);
	int best = OVERRIDE_NONE;
	size_t bestPrefix = 0, bestExtension = 0;
	bool havePrefix = false, haveExtension = false;
	int extensionType = OVERRIDE_NONE;
	for (int i = 0; i < eaSize(&data->FieldData); i++) {
		SingleFieldInheritanceData *o = data->FieldData[i];
		int kind = matchKind(o->FieldName, path, length);
		if (kind == 1)
			return o->Type;
		// An override without a name always has kind 0, so strlen never sees a null pointer.
		size_t n = kind ? strlen(o->FieldName) : 0;
		if (kind == 2 && prefixOk && (!havePrefix || n > bestPrefix)) {
			havePrefix = true;
			bestPrefix = n;
			best = o->Type;
		} else if (kind == 3 && extensionOk && (!haveExtension || n < bestExtension)) {
			haveExtension = true;
			bestExtension = n;
			extensionType = o->Type;
		}
	}
	// An override above the path covers the path as a whole, so it goes before overrides that
	// touch only parts of it.
	return havePrefix ? best : extensionType;
}

// Removes every match and not just the nearest: with extensionOk, stopping ".A" also drops ".A.B"
// and ".A[x]". The struct's own values stay as they are. Finding nothing is reported as an error.
void StructInherit_StopOverride(ParseTable *pti, void *structptr, const char *path, int prefixOk, int extensionOk)
{
	InheritanceData *data = StructInherit_GetData(pti, structptr);
	if (!data || !path)
		return;
	size_t length = strlen(path);
	bool found = false;
	// Going down from the end keeps the indexes still to be visited valid while entries are
	// removed.
	for (int i = eaSize(&data->FieldData) - 1; i >= 0; i--) {
		int kind = matchKind(data->FieldData[i]->FieldName, path, length);
		if (kind == 1 || (kind == 2 && prefixOk) || (kind == 3 && extensionOk)) {
			StructDestroy(parse_SingleFieldInheritanceData, data->FieldData[i]);
			eaRemoveFast(&data->FieldData, i);
			found = true;
		}
	}
	if (!found)
		ErrorFilenamef(__FILE__, __LINE__, ParserGetFilename(pti, structptr),
			"Didn't find overriding field %s to stop overriding", path);
}

// Unlike the adding functions, this replaces an entry of another type without an error and stores
// the value at once. The new entry goes to the end of the list, so it is applied after all the
// others.
void StructInherit_ReplaceOverride(InheritanceData *data, const char *path, enumOverrideType type, const char *value)
{
	if (!data || !path)
		return;
	for (int i = 0; i < eaSize(&data->FieldData); i++) {
		if (data->FieldData[i]->FieldName && !utils_stricmp(data->FieldData[i]->FieldName, path)) {
			StructDestroy(parse_SingleFieldInheritanceData, data->FieldData[i]);
			eaRemoveFast(&data->FieldData, i);
			// The loop must end here, since its index no longer fits the list after the removal.
			break;
		}
	}
	SingleFieldInheritanceData *o = newOverride(path, type);
	StructSetString(&o->NewValue, value);
	eaPush(&data->FieldData, o);
}

// Cuts at the last '[', so ".A[x].B[y]" gives ".A[x].B" and "y". The outputs are estrings that the
// caller destroys; on false they are left untouched. A path that doesn't end in ']' or has nothing
// before the bracket is refused.
bool StructInherit_SplitKeyedPath(const char *path, char **arrayPath, char **key)
{
	if (!path)
		return false;
	size_t n = strlen(path);
	const char *open = strrchr(path, '[');
	if (!n || path[n - 1] != ']' || !open || open == path)
		return false;
	const char *k = open + 1;
	// For ".SubStructs[sub1]", n is 17 and the key starts at 12, so its length is 17 - 1 - 12 = 4.
	size_t keyLength = (size_t)(path + n - 1 - k);
	// Quotes are dropped only as a pair, so [sub1] and ["sub1"] give the same key. The length test
	// keeps a lone quote from counting as both ends.
	if (keyLength >= 2 && k[0] == '"' && k[keyLength - 1] == '"') {
		k++;
		keyLength -= 2;
	}
	estrCopy2(arrayPath, std::string(path, (size_t)(open - path)).c_str());
	estrCopy2(key, std::string(k, keyLength).c_str());
	return true;
}

// ---- applying -----------------------------------------------------------------------------

struct Resolved {
	ParseTable *tpi = nullptr;
	int column = -1;
	void *structptr = nullptr;
	int index = -1;
};

// With PATHFLAG_CREATE the overrides that set values can reach into sub-structs that don't exist
// yet; adding and removing pass 0. The error text is the caller's to destroy, also after a
// success.
static bool resolve(const char *path, ParseTable *pti, void *structptr, uint32_t flags, Resolved *out, char **errorText)
{
	return objPathResolveFieldEx(path, pti, structptr, &out->tpi, &out->column, &out->structptr, &out->index, flags,
		errorText);
}

static bool isStructColumn(ParseTable *tpi, int column)
{
	int code = TOK_GET_TYPE(tpi[column].type);
	return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
}

// True only for arrays that can grow and are named without an element. Fixed arrays don't count,
// although isArrayColumn accepts them.
static bool isWholeEArray(const Resolved &r)
{
	int storage = TokenStoreGetStorageType(r.tpi[r.column].type);
	return (storage == TOK_STORAGE_DIRECT_EARRAY || storage == TOK_STORAGE_INDIRECT_EARRAY) && r.index == -1;
}

// The element back at its initial value (a whole array emptied); sub-struct
// elements are reset by their own text reader.
static void resetField(const Resolved &r)
{
	ParseTable *tpi = r.tpi;
	int column = r.column;
	uint64_t type = tpi[column].type;
	// A negative index on an array means the whole array, which is then destroyed and set up again
	// in one go, arrays of structs included.
	if (TokenIsSingleField(type) || r.index < 0) {
		if (isStructColumn(tpi, column) && TokenIsSingleField(type))
			return;
		field_destroystruct(tpi, &tpi[column], column, r.structptr, 0);
		field_initstruct(tpi, column, r.structptr, 0);
		return;
	}
	if (isStructColumn(tpi, column))
		return;
	nonarray_destroystruct(tpi, &tpi[column], column, r.structptr, r.index);
	nonarray_initstruct(tpi, column, r.structptr, r.index);
}

// The removal of an optional sub-struct or a keyed earray element; the
// failure text (with path and parent) or null.
static const char *removeStruct(const Resolved &r)
{
	ParseTable *tpi = r.tpi;
	int column = r.column;
	if (!isStructColumn(tpi, column))
		return "objectpath %s points to something other than a struct, illegal for OVERRIDE_REMOVE (parent %s)";
	int storage = TokenStoreGetStorageType(tpi[column].type);
	if (storage == TOK_STORAGE_INDIRECT_SINGLE) {
		// The pointer must not stay null in a column flagged TOK_ALWAYS_ALLOC, so there a removal
		// amounts to a fresh struct with initial values.
		nonarray_destroystruct(tpi, &tpi[column], column, r.structptr, 0);
		if (tpi[column].type & TOK_ALWAYS_ALLOC)
			nonarray_initstruct(tpi, column, r.structptr, 0);
		return nullptr;
	}
	if (storage == TOK_STORAGE_INDIRECT_EARRAY) {
		void ***array = TokenStoreGetEArrayAddress(tpi, column, r.structptr);
		if (r.index < 0 || r.index >= eaSize(array))
			return "Objectpath %s points to array member that does not exist, illegal for OVERRIDE_REMOVE (parent %s)";
		// Removal by position is refused for arrays without a key, where an index says nothing
		// lasting about which element is meant.
		if (!eaIndexedGetTable(array))
			return "Objectpath %s points to array member in non-indexed earray, illegal for OVERRIDE_REMOVE (parent %s)";
		ParseTable *sub = nullptr;
		// The element has to be fetched before eaRemove, because afterwards the index no longer
		// leads to it. Taking it out of the array and freeing it are two separate steps.
		void *element = ObjectPathGetElement(tpi, column, r.structptr, r.index, &sub);
		eaRemove(array, r.index);
		if (element && sub)
			StructDestroy(sub, element);
		return nullptr;
	}
	return "Objectpath %s points to an embedded struct, illegal for OVERRIDE_REMOVE (parent %s)";
}

// Covers fixed arrays as well as growing ones, which is what OVERRIDE_ARRAY_SET accepts.
static bool isArrayColumn(ParseTable *tpi, int column)
{
	int storage = TokenStoreGetStorageType(tpi[column].type);
	return storage != TOK_STORAGE_DIRECT_SINGLE && storage != TOK_STORAGE_INDIRECT_SINGLE;
}

// One override; false ends the apply (reported here).
static bool applyOne(ParseTable *pti, void *child, InheritanceData *data, SingleFieldInheritanceData *o)
{
	const char *file = data->CurrentFile;
	const char *path = o->FieldName ? o->FieldName : "";
	const char *parentName = data->ParentName;
	char *err = nullptr;
	Resolved r;
	bool ok = true;
	switch (o->Type) {
	case OVERRIDE_SET: {
		if (!resolve(path, pti, child, PATHFLAG_CREATE, &r, &err)) {
			if (!isIgnoreTraversal(&err)) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file, kCouldNotResolve, path, parentName);
				ok = false;
			}
			break;
		}
		StructSetFieldSpecified(r.tpi, r.column, r.structptr, 1);
		// The old contents must go before the text is read, or a whole array would keep its old
		// elements when the override's value is empty.
		resetField(r);
		const char *value = o->NewValue ? o->NewValue : "";
		int read;
		if (isStructColumn(r.tpi, r.column))
			read = FieldReadText(r.tpi, r.column, r.structptr, r.index < 0 ? 0 : r.index, value);
		else if (isWholeEArray(r))
			read = value[0] ? earray_readstring(value, r.structptr, r.tpi, r.column, 1) : 1;
		else
			read = FieldReadText(r.tpi, r.column, r.structptr, r.index < 0 ? 0 : r.index, value);
		if (read <= 0)
			ErrorFilenamef(__FILE__, __LINE__, file,
				"Couldn't read text %s for objectpath %s while applying inheritance data", value, path);
		break;
	}
	case OVERRIDE_ADD: {
		// The path of an addition names an element that doesn't exist yet, so only the part before
		// the key can be resolved. The key is kept to check the new element against.
		char *arrayPath = nullptr, *key = nullptr;
		if (!StructInherit_SplitKeyedPath(path, &arrayPath, &key)) {
			ErrorFilenameInvalidf(__FILE__, __LINE__, file, "FieldName %s for OVERRIDE_ADD is badly formed", path);
			ok = false;
		} else if (!resolve(arrayPath, pti, child, 0, &r, &err)) {
			if (!isIgnoreTraversal(&err)) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file, kCouldNotResolve, path, parentName);
				ok = false;
			}
		} else {
			ParseTable *sub = (ParseTable *)r.tpi[r.column].subtable;
			// The element carries the file and line of its own override, not those of the whole
			// inheritance data.
			void *element = sub ? StructCreateFromStringEscapedWithFileAndLine_dbg(sub, o->NewValue ? o->NewValue : "",
										  o->CurrentFile, o->LineNum, __FILE__, __LINE__)
								: nullptr;
			int keyColumn = sub ? ParserGetTableKeyColumn(sub) : -1;
			char *elementKey = nullptr;
			if (!element) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file,
					"During Textparser Inheritance, StructCreate failed to create a %s",
					sub ? ParserGetTableName(sub) : "(null)");
				ok = false;
			} else if (keyColumn < 0 || (r.tpi[r.column].type & TOK_NO_INDEX) ||
				TokenStoreGetStorageType(r.tpi[r.column].type) != TOK_STORAGE_INDIRECT_EARRAY) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file, "Must be indexed by key to do OVERRIDE_ADD");
				ok = false;
			} else if (nonarray_writestring(sub, keyColumn, element, 0, &elementKey, 0, 0, 0, __FILE__, __LINE__) <= 0) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file,
					"Couldn't read key column out of newly created struct in OVERRIDE_ADD (struct %s)", path);
				ok = false;
			} else if (utils_stricmp(elementKey ? elementKey : "", key)) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file, "Expected name of OVERRIDE_ADD struct %s, found %s",
					key, elementKey ? elementKey : "");
				ok = false;
			} else {
				void ***array = TokenStoreGetEArrayAddress(r.tpi, r.column, r.structptr);
				// Indexing is switched on before the push, so that the array is already keyed when
				// the element goes in and can be found by key afterwards.
				eaIndexedEnable(array, sub);
				eaPush(array, element);
				// The array owns the element now. Clearing the pointer keeps the cleanup below
				// from destroying it; elements turned down by a check are still freed there.
				element = nullptr;
				StructSetFieldSpecified(r.tpi, r.column, r.structptr, 1);
			}
			if (element)
				StructDestroy(sub, element);
			estrDestroy(&elementKey);
		}
		estrDestroy(&arrayPath);
		estrDestroy(&key);
		break;
	}
	case OVERRIDE_REMOVE: {
		if (!resolve(path, pti, child, 0, &r, &err)) {
			if (!isIgnoreTraversal(&err)) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file, kCouldNotResolve, path, parentName);
				ok = false;
			}
			break;
		}
		// The failure text is a format that takes the path and then the parent's name, so both
		// must be passed in that order.
		const char *failure = removeStruct(r);
		if (failure) {
			ErrorFilenameInvalidf(__FILE__, __LINE__, file, failure, path, parentName);
			ok = false;
		} else {
			StructSetFieldSpecified(r.tpi, r.column, r.structptr, 1);
		}
		break;
	}
	case OVERRIDE_ARRAY_SET: {
		if (!resolve(path, pti, child, PATHFLAG_CREATE, &r, &err)) {
			if (!isIgnoreTraversal(&err)) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, file, kCouldNotResolve, path, parentName);
				ok = false;
			}
			break;
		}
		int storage = TokenStoreGetStorageType(r.tpi[r.column].type);
		int count = eaSize(&o->ArrayValues);
		if (!isArrayColumn(r.tpi, r.column)) {
			ErrorFilenameInvalidf(__FILE__, __LINE__, file,
				"objectpath %s doesn't point to an array, which is invalid for ARRAY_SET (parent %s)", path, parentName);
			ok = false;
		} else if ((storage == TOK_STORAGE_DIRECT_FIXEDARRAY || storage == TOK_STORAGE_INDIRECT_FIXEDARRAY) &&
			TokenStoreGetFixedArraySize(r.tpi, r.column) < count) {
			ErrorFilenameInvalidf(__FILE__, __LINE__, file,
				"objectpath %s points to fixed array with fewer members than specified values, in ARRAY_SET "
				"operation(parent %s)",
				path, parentName);
			ok = false;
		} else if (r.index != -1) {
			ErrorFilenameInvalidf(__FILE__, __LINE__, file,
				"objectpath %s points to specific array member, which is invalid for ARRAY_SET (parent %s)", path,
				parentName);
			ok = false;
		} else {
			field_destroystruct(r.tpi, &r.tpi[r.column], r.column, r.structptr, 0);
			field_initstruct(r.tpi, r.column, r.structptr, 0);
			for (int i = 0; i < count; i++) {
				const char *value = o->ArrayValues[i] ? o->ArrayValues[i] : "";
				if (FieldReadText(r.tpi, r.column, r.structptr, i, value) > 0)
					continue;
				// The value is tried exactly as written first, because spaces can matter in a
				// text. Only if that fails is it read again without the space around it, and if
				// this fails too, the error is reported and the next value follows.
				char *trimmed = nullptr;
				estrCopy2(&trimmed, value);
				estrTrim(&trimmed, nullptr);
				if (FieldReadText(r.tpi, r.column, r.structptr, i, trimmed) <= 0)
					ErrorFilenameInvalidf(__FILE__, __LINE__, file,
						"Couldn't read text %s for objectpath %s index %d while applying inheritance data", value, path,
						i);
				estrDestroy(&trimmed);
			}
			StructSetFieldSpecified(r.tpi, r.column, r.structptr, 1);
		}
		break;
	}
	default:
		ErrorFilenameInvalidf(__FILE__, __LINE__, file, "Unknown/unsupported inheritance operation");
		ok = false;
		break;
	}
	estrDestroy(&err);
	return ok;
}

// Slot 43 over every column: the child's own file, time and line.
static void reapplyPreparse(ParseTable *pti, void *structptr, const char *file, int timestamp, int line)
{
	for (int column = 0; !ParseTableRowIsTerminator(&pti[column]); column++) {
		if (ParseTableRowIsHeader(pti, column))
			continue;
		int code = TOK_GET_TYPE(pti[column].type);
		if (code == TOK_START || code == TOK_END || code == TOK_IGNORE)
			continue;
		field_reapplypreparse(pti, column, structptr, file, timestamp, line);
	}
}

// A child without inheritance data is left alone and counts as a success. With a null parent the
// overrides are applied to the child as it stands. When an override fails, 0 is returned with the
// earlier ones already in place and without the closing steps, so the child is then only partly
// built.
int StructInherit_Apply(ParseTable *pti, void *child, const void *parent)
{
	if (!HK_CHECK(child != nullptr, "pStruct", nullptr) || !HK_CHECK(pti != nullptr, "pTPI", nullptr))
		return 0;
	int column = StructInherit_GetColumn(pti);
	if (column < 0)
		return 0;
	InheritanceData **slot = dataSlot(pti, column, child);
	if (!*slot)
		return 1;
	if (parent) {
		int keyColumn = ParserGetTableKeyColumn(pti);
		// This check comes before anything is changed, so a table without a key column leaves the
		// child intact.
		if (!HK_CHECK(keyColumn != -1, "iKeyColumn != -1", nullptr))
			return 0;
		// The child keeps its own key: the copy from the parent would otherwise leave it with the
		// parent's name.
		char *savedKey = nullptr;
		estrCopy2(&savedKey, "");
		objGetKeyEString(pti, child, &savedKey);
		// The data is taken out of its slot while the child is torn down and refilled, since
		// StructDeInitVoid would free it together with the other fields. It goes back right after
		// the copy, because the overrides are read from it.
		InheritanceData *data = *slot;
		*slot = nullptr;
		StructDeInitVoid(pti, child);
		StructCopyVoid(pti, parent, child, 1, 0, TOK_NO_INHERIT | TOK_INHERITANCE_STRUCT);
		*slot = data;
		TokenStoreSetString(pti, keyColumn, child, 0, savedKey, nullptr, nullptr, nullptr, nullptr);
		estrDestroy(&savedKey);
	}
	InheritanceData *data = *slot;
	for (int i = 0; i < eaSize(&data->FieldData); i++)
		if (!applyOne(pti, child, data, data->FieldData[i]))
			return 0;
	// A missing file name is passed on as null and not as an empty string.
	std::string file = data->CurrentFile ? data->CurrentFile : "";
	reapplyPreparse(pti, child, data->CurrentFile ? file.c_str() : nullptr, data->TimeStamp, data->LineNum);
	// The table's fixup runs last, when the parent's values, the overrides and the file details
	// are all in place.
	ParseTableFixupFunc fixup = ParserGetTableFixupFunc(pti);
	if (fixup)
		fixup(child, 24, nullptr);
	return 1;
}

// ---- updating -----------------------------------------------------------------------------

static bool normalizePaths(InheritanceData *data, ParseTable *pti)
{
	bool ok = true;
	for (int i = 0; i < eaSize(&data->FieldData); i++) {
		SingleFieldInheritanceData *o = data->FieldData[i];
		char *err = nullptr, *canonical = nullptr;
		estrCopy2(&canonical, "");
		if (ParserResolvePath(o->FieldName, pti, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &err, &canonical,
				nullptr, 0)) {
			StructSetString(&o->FieldName, canonical);
		} else if (!isIgnoreTraversal(&err)) {
			ErrorFilenameInvalidf(__FILE__, __LINE__, data->CurrentFile, "Couldn't normalize objectpath %s",
				o->FieldName ? o->FieldName : "");
			ok = false;
		}
		estrDestroy(&err);
		estrDestroy(&canonical);
		if (!ok)
			return false;
	}
	return true;
}

// The strings were made one by one with StructAllocString, so each is freed before the list is
// emptied.
static void clearArrayValues(SingleFieldInheritanceData *o)
{
	for (int i = 0; i < eaSize(&o->ArrayValues); i++)
		StructFreeString(o->ArrayValues[i]);
	eaClear(&o->ArrayValues);
}

// A REMOVE whose keyed element is already gone has nothing left to do.
static bool removalDone(ParseTable *pti, void *child, const char *path)
{
	char *arrayPath = nullptr, *key = nullptr, *err = nullptr;
	bool done = false;
	Resolved r;
	if (StructInherit_SplitKeyedPath(path, &arrayPath, &key) && resolve(arrayPath, pti, child, 0, &r, &err) &&
		TokenStoreGetStorageType(r.tpi[r.column].type) == TOK_STORAGE_INDIRECT_EARRAY && r.index == -1) {
		void ***array = TokenStoreGetEArrayAddress(r.tpi, r.column, r.structptr);
		done = eaIndexedGetTable(array) && eaIndexedFindUsingString(array, key) < 0;
	}
	estrDestroy(&arrayPath);
	estrDestroy(&key);
	estrDestroy(&err);
	return done;
}

// The reverse of StructInherit_Apply: each override takes its value from the child as it is now,
// and removals are carried out on the child if they haven't been yet. No data counts as a success.
// A failure returns false at once, leaving the overrides before it updated.
int StructInherit_UpdateFromStruct(ParseTable *pti, void *child, int bIncludeNoTextSave)
{
	InheritanceData *data = StructInherit_GetData(pti, child);
	if (!data)
		return true;
	if (!normalizePaths(data, pti))
		return false;
	// Fields that are not written to text are left out of the values; TOK_NO_TEXT_SAVE fields are
	// included only on request.
	uint64_t exclude = bIncludeNoTextSave ? TOK_NO_WRITE : (TOK_NO_WRITE | TOK_NO_TEXT_SAVE);
	const char *childFile = ParserGetFilename(pti, child);
	int count = eaSize(&data->FieldData);
	for (int i = 0; i < count; i++) {
		SingleFieldInheritanceData *o = data->FieldData[i];
		const char *path = o->FieldName ? o->FieldName : "";
		char *err = nullptr, *text = nullptr;
		Resolved r;
		bool ok = true;
		switch (o->Type) {
		case OVERRIDE_SET:
		case OVERRIDE_ADD:
			if (!resolve(path, pti, child, PATHFLAG_CREATE, &r, &err)) {
				if (!isIgnoreTraversal(&err)) {
					ErrorFilenamef(__FILE__, __LINE__, childFile,
						"Couldn't resolve obj path during StructInherit_UpdateFromStruct (field %s)", path);
					ok = false;
				}
				break;
			}
			if (o->Type == OVERRIDE_SET && isWholeEArray(r)) {
				o->Type = OVERRIDE_ARRAY_SET;
				StructSetString(&o->NewValue, nullptr);
				// Steps back so that the loop's i++ lands on the same entry. This happens once per
				// entry at most, as its type is now OVERRIDE_ARRAY_SET. NewValue is dropped
				// because the values go into ArrayValues, one text per element.
				i--; // once more as an ARRAY_SET
				break;
			}
			estrCopy2(&text, "");
			if (nonarray_writestring(r.tpi, r.column, r.structptr, r.index < 0 ? 0 : r.index, &text, 0, 0, exclude,
					__FILE__, __LINE__) <= 0) {
				ErrorFilenamef(__FILE__, __LINE__, childFile,
					"Couldn't FieldWriteText during StructInherit_UpdateFromStruct (field %s)", path);
				ok = false;
				break;
			}
			// The two types are read back differently. An addition goes through a reader of
			// escaped strings, so its text is escaped here, while a set value is read as plain
			// field text and stored as it is.
			if (o->Type == OVERRIDE_ADD) {
				int length = estrLength(&text);
				// Room for every character to double, plus two for "<&", two for "&>" and one for
				// the closing zero: a text of 10 characters gets 25 bytes.
				char *escaped = (char *)malloc((size_t)length * 2 + 5);
				TokenizerEscapeString(escaped, text, length);
				StructSetString(&o->NewValue, escaped);
				free(escaped);
			} else {
				StructSetString(&o->NewValue, text);
			}
			break;
		case OVERRIDE_REMOVE: {
			if (removalDone(pti, child, path))
				break;
			if (!resolve(path, pti, child, 0, &r, &err)) {
				if (!isIgnoreTraversal(&err)) {
					ErrorFilenameInvalidf(__FILE__, __LINE__, data->CurrentFile, kCouldNotResolve, path,
						data->ParentName);
					ok = false;
				}
				break;
			}
			const char *failure = removeStruct(r);
			if (failure) {
				ErrorFilenameInvalidf(__FILE__, __LINE__, data->CurrentFile, failure, path, data->ParentName);
				ok = false;
			}
			break;
		}
		case OVERRIDE_ARRAY_SET: {
			if (!resolve(path, pti, child, PATHFLAG_CREATE, &r, &err)) {
				if (!isIgnoreTraversal(&err)) {
					ErrorFilenamef(__FILE__, __LINE__, childFile, kCouldNotResolve, path, data->ParentName);
					ok = false;
				}
				break;
			}
			if (!isArrayColumn(r.tpi, r.column)) {
				ErrorFilenamef(__FILE__, __LINE__, childFile,
					"objectpath %s doesn't point to an array, which is invalid for ARRAY_SET (parent %s)", path,
					data->ParentName);
				ok = false;
				break;
			}
			if (r.index != -1) {
				ErrorFilenamef(__FILE__, __LINE__, childFile,
					"objectpath %s points to specific array member, which is invalid for ARRAY_SET (parent %s)", path,
					data->ParentName);
				ok = false;
				break;
			}
			// The old values go first, so that an array that has shrunk leaves none of them
			// behind. An empty array ends with an empty list, which an apply turns back into an
			// empty array.
			clearArrayValues(o);
			int n = TokenStoreGetNumElems(r.tpi, r.column, r.structptr, nullptr);
			for (int k = 0; k < n && ok; k++) {
				estrCopy2(&text, "");
				if (nonarray_writestring(r.tpi, r.column, r.structptr, k, &text, 0, 0, exclude, __FILE__, __LINE__) <=
					0) {
					ErrorFilenamef(__FILE__, __LINE__, childFile,
						"Couldn't FieldWriteText during StructInherit_UpdateFromStruct (field %s)", path);
					ok = false;
				} else {
					eaPush(&o->ArrayValues, StructAllocString(text));
				}
			}
			break;
		}
		default:
			ErrorFilenamef(__FILE__, __LINE__, childFile, "Unknown/unsupported inheritance operation");
			ok = false;
			break;
		}
		estrDestroy(&err);
		estrDestroy(&text);
		if (!ok)
			return false;
	}
	return true;
}

// ---- compare and self-test ------------------------------------------------------------------

int StructInherit_Compare(ParseTable *pti, const void *a, const void *b)
{
	InheritanceData *da = StructInherit_GetData(pti, a);
	if (!da)
		return StructCompare(pti, a, b, 0, 0, 0);
	InheritanceData *db = StructInherit_GetData(pti, b);
	if (!db)
		return 1;
	int c = utils_stricmp(da->ParentName ? da->ParentName : "", db->ParentName ? db->ParentName : "");
	if (c)
		return c;
	int column;
	if (!HK_DEVCHECK(ParserFindColumn(parse_InheritanceData, "FieldData", &column),
			"ParserFindColumn(parse_InheritanceData, \"FieldData\", &column)", nullptr))
		return 0;
	return FieldCompare(parse_InheritanceData, column, da, db, 0, 0, 0, 0, 0);
}

// Runs a round trip without a parent: apply an addition and a removal, change a value, and update
// the overrides from the result. The return value is that of the update.
int StructInherit_SelfTest(void)
{
	inhTestStruct *s = (inhTestStruct *)StructCreate(parse_inhTestStruct);
	// Created up front so that the OVERRIDE_REMOVE below has a struct to remove.
	s->OptionalStruct = (inhTestSubStruct *)StructCreate(parse_inhTestSubStruct);
	StructInherit_CreateData(parse_inhTestStruct, s, "dummy", nullptr);
	InheritanceData *data = s->Inheritance;
	// The override is built by hand because StructInherit_AddAddOverride takes no value, and
	// without an update before it the apply would find no text to build the element from.
	SingleFieldInheritanceData *add = newOverride(".SubStructs[sub1]", OVERRIDE_ADD);
	StructSetString(&add->NewValue, "<&{\nName \"sub1\"\nfoo 3\nbar 5\n}\n&>");
	eaPush(&data->FieldData, add);
	eaPush(&data->FieldData, newOverride(".OptionalStruct", OVERRIDE_REMOVE));
	StructInherit_Apply(parse_inhTestStruct, s, nullptr);
	// The added element came in with bar 5. Changing it to 30 makes the child differ from its
	// override, so the update has something new to write back. The size test covers an apply that
	// added nothing.
	if (eaSize(&s->SubStructs) > 0)
		s->SubStructs[0]->bar = 30;
	int result = StructInherit_UpdateFromStruct(parse_inhTestStruct, s, 0);
	StructDestroy(parse_inhTestStruct, s);
	return result;
}
