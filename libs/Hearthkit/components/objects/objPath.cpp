// Object paths: keys, resolving, typed access, wildcard queries.
#include "objPath.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "stringutil.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "ReferenceSystem.h"
#include "memorypool.h"
#include "objPath_h_ast.h"
#include "textparserfield.h"
#include "structmemory.h"
#include "tokenstore.h"

// A null table is folded into column -1, so one test covers "no table" and "no key column". The
// other key readers below go through this call. Success means the field writer returned a positive
// result.
bool objGetKeyEString(struct ParseTable *tpi, const void *structptr, char **out)
{
	int column = tpi ? ParserGetTableKeyColumn(tpi) : -1;
	if (column < 0 || !structptr)
		return false;
	return FieldWriteText_dbg(tpi, column, structptr, 0, out, 16, __FILE__, __LINE__) > 0;
}

bool objGetEscapedKeyEString(struct ParseTable *tpi, const void *structptr, char **out)
{
	// The raw key goes to a temporary string first, so an empty key can be refused before *out is
	// touched. The temporary is freed on both outcomes.
	char *key = NULL;
	bool ok = objGetKeyEString(tpi, structptr, &key) && estrLength(&key);
	if (ok) {
		// The alert is only a notice: the key is still escaped and appended, and the call still
		// succeeds.
		if (isDevelopmentMode() && strpbrk(key, "\"\\\n"))
			ErrorOrAlert("BAD_ESCAPING_KEY", __FILE__, __LINE__,
				"Escaping %s to act as a key for %s. It contains characters that would need to be escaped.", key,
				ParserGetTableName(tpi));
		estrAppendEscaped(out, key);
	}
	estrDestroy(&key);
	return ok;
}

bool objGetKeyString(struct ParseTable *tpi, const void *structptr, char *buffer, int length)
{
	if (!buffer || length <= 0)
		return false;
	// Ending the buffer before the lookup leaves an empty string, not stale bytes, when there is
	// no key. objPathWildcardQuery relies on this because it ignores the result.
	buffer[0] = 0;
	char *key = NULL;
	bool ok = objGetKeyEString(tpi, structptr, &key);
	if (ok) {
		size_t n = estrLength(&key);
		// One byte is kept for the terminator. With length 8 and a key of 10 characters, n becomes
		// 7, seven characters are copied and buffer[7] ends them. Cutting is not reported: the
		// call still returns true.
		if (n > (size_t)length - 1)
			n = (size_t)length - 1;
		memcpy(buffer, key, n);
		buffer[n] = 0;
	}
	estrDestroy(&key);
	return ok;
}

bool objGetKeyInt(struct ParseTable *tpi, const void *structptr, int *out)
{
	// Room for 300 characters and the terminator; a longer key is cut before it is read as a
	// number.
	char key[301];
	if (out)
		*out = 0;
	if (!objGetKeyString(tpi, structptr, key, sizeof(key)))
		return false;
	if (out)
		*out = fast_atoi(key);
	// True means that a key was found, not that it was numeric. A key such as "abc" gives true
	// with 0, so a caller cannot tell it from the key "0" by the result.
	return true;
}

bool objPathResolveFieldEx(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags, char **errorText)
{
	// The start value -2 lies below every accepted column. If the resolver succeeds without
	// setting a column, the last test still turns that into false. -1 stays valid because it
	// stands for the struct itself, so callers that index the table with the column must check for
	// it.
	int column = -2;
	if (!ParserResolvePath(path, table, structptr, tableOut, &column, structOut, indexOut, NULL, errorText, NULL, NULL,
			flags))
		return false;
	if (columnOut)
		*columnOut = column;
	return column >= -1;
}

bool objPathResolveField(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	int *columnOut, void **structOut, int *indexOut, uint32_t flags)
{
	return objPathResolveFieldEx(path, table, structptr, tableOut, columnOut, structOut, indexOut, flags, NULL);
}

// ---- Named queries ---------------------------------------------------------------

MP_DEFINE(NamedPathQueryAndResult);

void objPathInitQueryPool(void)
{
	MP_CREATE(NamedPathQueryAndResult, 256);
	// The table is given the address of the pool pointer, so the pool is created first.
	ParserSetTableMemPool(parse_NamedPathQueryAndResult, &memPoolNamedPathQueryAndResult);
}
AUTO_RUN(objPathInitQueryPool, 160);

void objPathRegisterNamedQueries(void)
{
	RefSystem_RegisterDictionary("NamedPathQuery", 0, parse_NamedPathQuery, 1, 0, nullptr, __FILE__, __LINE__);
}
AUTO_RUN(objPathRegisterNamedQueries, 660);

NamedPathQuery *objPathFindNamedQuery(const char *name)
{
	return name ? (NamedPathQuery *)RefSystem_ReferentFromString("NamedPathQuery", name) : nullptr;
}

// Only the key column's own row name is compared; another name for the same field is not looked
// up. One dot is dropped on each side, so ".Name" matches "name", but "..name" does not.
bool objPathIsKeyField(struct ParseTable *table, const char *fieldName)
{
	int column = table ? ParserGetTableKeyColumn(table) : -1;
	if (column < 0 || !fieldName)
		return false;
	const char *keyName = table[column].name;
	if (*fieldName == '.')
		fieldName++;
	if (*keyName == '.')
		keyName++;
	return fast_stricmp(fieldName, keyName) == 0;
}

// ---- Typed access --------------------------------------------------------------------

namespace {

// What a resolved path points at. The index stays -1 when the path names no array element, and
// element() turns that into 0 for the field calls, which want an element number. Code that must
// tell a whole array from its first element has to test index, not element().
struct Resolved {
	ParseTable *table = NULL;
	int column = -1;
	void *structptr = NULL;
	int index = -1;
	int element() const { return index < 0 ? 0 : index; }
};

// A path that names one field of a struct.
bool resolveField(const char *path, ParseTable *table, void *structptr, uint32_t flags, Resolved *r, char **errorText)
{
	// Stricter than objPathResolveFieldEx: a path that names the struct itself (column -1) is
	// refused, as is a missing table or struct. Callers can therefore index r.table[r.column]
	// without further checks. These extra refusals write no message, so errorText can be empty
	// after a false result.
	return objPathResolveFieldEx(path, table, structptr, &r->table, &r->column, &r->structptr, &r->index, flags,
			   errorText) &&
		r->column >= 0 && r->table && r->structptr;
}

bool isStructColumn(const ParseTable *row)
{
	uint32_t code = TOK_GET_TYPE(row->type);
	return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
}

} // namespace

// Resolves against the table alone, with no struct, so the path is checked by its layout and not
// by which elements exist. The output is cleared before resolving, so its old text is gone even
// when the call fails.
bool objPathNormalize(const char *path, struct ParseTable *table, char **canonical)
{
	if (!path || !table || !canonical)
		return false;
	estrClear(canonical);
	return ParserResolvePath(path, table, NULL, NULL, NULL, NULL, NULL, NULL, NULL, canonical, NULL, 0) != 0;
}

bool objPathGetEString(const char *path, struct ParseTable *table, void *structptr, char **out, char **errorText)
{
	Resolved r;
	// The getters allow the path to cross references; the setters do not pass that flag. *out is
	// cleared only after the path has resolved, so an unresolved path leaves its earlier text in
	// place.
	if (!resolveField(path, table, structptr, PATHFLAG_ALLOW_REFERENCES, &r, errorText))
		return false;
	estrClear(out);
	return FieldWriteText(r.table, r.column, r.structptr, r.element(), out, 0) != 0;
}

bool objPathGetString(const char *path, struct ParseTable *table, void *structptr, char *buffer, int length)
{
	if (!buffer || length <= 0)
		return false;
	buffer[0] = 0;
	char *text = NULL;
	bool ok = objPathGetEString(path, table, structptr, &text, NULL);
	if (ok) {
		size_t n = estrLength(&text);
		if (n > (size_t)length - 1)
			n = (size_t)length - 1;
		memcpy(buffer, text, n);
		buffer[n] = 0;
	}
	estrDestroy(&text);
	return ok;
}

bool objPathSetString(const char *path, struct ParseTable *table, void *structptr, const char *text)
{
	Resolved r;
	// The null test comes first, so the text reader is never handed a null text. The reader must
	// return a positive result for the call to succeed.
	return text && resolveField(path, table, structptr, 0, &r, NULL) &&
		FieldReadText(r.table, r.column, r.structptr, r.element(), text) > 0;
}

bool objPathGetMultiVal(const char *path, struct ParseTable *table, void *structptr, MultiVal *out, char **errorText)
{
	Resolved r;
	return out && resolveField(path, table, structptr, PATHFLAG_ALLOW_REFERENCES, &r, errorText) &&
		FieldToMultiVal(r.table, r.column, r.structptr, r.element(), out, 1, 0) != 0;
}

bool objPathSetMultiVal(const char *path, struct ParseTable *table, void *structptr, const MultiVal *value)
{
	Resolved r;
	return value && resolveField(path, table, structptr, 0, &r, NULL) &&
		FieldFromMultiVal(r.table, r.column, r.structptr, r.element(), value) != 0;
}

bool objPathGetPointer(const char *path, struct ParseTable *table, void *structptr, void **out)
{
	Resolved r;
	// A field without TOK_INDIRECT is refused here before the pointer read.
	if (!out || !resolveField(path, table, structptr, PATHFLAG_ALLOW_REFERENCES, &r, NULL) ||
		!(r.table[r.column].type & TOK_INDIRECT))
		return false;
	int err = PARSERRESULT_SUCCESS;
	*out = TokenStoreGetPointer(r.table, r.column, r.structptr, r.element(), &err);
	return err == PARSERRESULT_SUCCESS;
}

bool objPathSetPointer(const char *path, struct ParseTable *table, void *structptr, void *pointer, bool createMissing)
{
	Resolved r;
	// Resolving, and with createMissing the creation of sub-structs, happens before the
	// pointer-type test. A call refused by that test may therefore already have added structs on
	// the way.
	uint32_t flags = createMissing ? (PATHFLAG_LOCAL | PATHFLAG_CREATE) : PATHFLAG_LOCAL;
	if (!resolveField(path, table, structptr, flags, &r, NULL) || !(r.table[r.column].type & TOK_INDIRECT))
		return false;
	int err = PARSERRESULT_SUCCESS;
	TokenStoreSetPointer(r.table, r.column, r.structptr, r.element(), pointer, &err);
	return err == PARSERRESULT_SUCCESS;
}

bool objPathGetBits(const char *path, struct ParseTable *table, void *structptr, uint32_t *out)
{
	Resolved r;
	// The bit accessors take no error output, so the column type is checked before they are
	// called.
	if (!out || !resolveField(path, table, structptr, PATHFLAG_ALLOW_REFERENCES, &r, NULL) ||
		TOK_GET_TYPE(r.table[r.column].type) != TOK_BIT)
		return false;
	*out = TokenStoreGetBit(r.table, r.column, r.structptr);
	return true;
}

bool objPathSetBits(const char *path, struct ParseTable *table, void *structptr, uint32_t value)
{
	Resolved r;
	if (!resolveField(path, table, structptr, 0, &r, NULL) || TOK_GET_TYPE(r.table[r.column].type) != TOK_BIT)
		return false;
	TokenStoreSetBit(r.table, r.column, r.structptr, value);
	return true;
}

bool objPathGetF32(const char *path, struct ParseTable *table, void *structptr, float *out)
{
	Resolved r;
	// Only a real F32 column is accepted; nothing is converted. Other numeric columns can be read
	// through objPathGetMultiVal.
	if (!out || !resolveField(path, table, structptr, PATHFLAG_ALLOW_REFERENCES, &r, NULL) ||
		TOK_GET_TYPE(r.table[r.column].type) != TOK_F32_X)
		return false;
	int err = PARSERRESULT_SUCCESS;
	*out = TokenStoreGetF32(r.table, r.column, r.structptr, r.element(), &err);
	return err == PARSERRESULT_SUCCESS;
}

bool objPathSetF32(const char *path, struct ParseTable *table, void *structptr, float value)
{
	Resolved r;
	if (!resolveField(path, table, structptr, 0, &r, NULL) || TOK_GET_TYPE(r.table[r.column].type) != TOK_F32_X)
		return false;
	int err = PARSERRESULT_SUCCESS;
	TokenStoreSetF32(r.table, r.column, r.structptr, r.element(), value, &err, NULL);
	return err == PARSERRESULT_SUCCESS;
}

bool objPathGetStruct(const char *path, struct ParseTable *table, void *structptr, struct ParseTable **tableOut,
	void **structOut)
{
	Resolved r;
	// Uses the plain resolver instead of resolveField because column -1 is a valid answer here:
	// the struct and table found are then returned as they are.
	if (!objPathResolveField(path, table, structptr, &r.table, &r.column, &r.structptr, &r.index,
			PATHFLAG_ALLOW_REFERENCES) ||
		!r.table || !r.structptr)
		return false;
	ParseTable *subTable = r.table;
	void *sub = r.structptr;
	if (r.column >= 0) {
		if (!isStructColumn(&r.table[r.column]))
			return false;
		// The subtable call also supplies the table that goes with the struct found, replacing the
		// containing table set above. On a null element the call returns before either output is
		// written.
		sub = StructGetSubtable(r.table, r.column, r.structptr, r.element(), &subTable, NULL);
		if (!sub)
			return false;
	}
	if (tableOut)
		*tableOut = subTable;
	if (structOut)
		*structOut = sub;
	return true;
}

bool objPathGetStructEArrayEx(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut,
	struct ParseTable **elementTableOut, char **errorText)
{
	Resolved r;
	// An index means that the path named one element, as in ".Items[3]", and not the whole array,
	// so it is refused.
	if (!resolveField(path, table, structptr, PATHFLAG_ALLOW_REFERENCES, &r, errorText) || r.index >= 0)
		return false;
	ParseTable *row = &r.table[r.column];
	// Stricter than isStructColumn: arrays of polymorphs are refused too, since one element table
	// is reported for the whole array.
	if (TOK_GET_TYPE(row->type) != TOK_STRUCT_X || !(row->type & TOK_EARRAY) || !(row->type & TOK_INDIRECT))
		return false;
	// The caller receives the field's own array pointer. The elements are shared with the struct,
	// not copied.
	if (arrayOut)
		*arrayOut = *TokenStoreGetEArrayAddress(r.table, r.column, r.structptr);
	if (elementTableOut)
		*elementTableOut = (ParseTable *)row->subtable;
	return true;
}

bool objPathGetStructEArray(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut,
	struct ParseTable **elementTableOut)
{
	return objPathGetStructEArrayEx(path, table, structptr, arrayOut, elementTableOut, NULL);
}

bool objPathGetEArrayEx(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut,
	char **errorText)
{
	Resolved r;
	if (!resolveField(path, table, structptr, PATHFLAG_ALLOW_REFERENCES, &r, errorText) || r.index >= 0)
		return false;
	ParseTable *row = &r.table[r.column];
	// Struct and polymorph columns are both turned away here; the struct arrays belong to
	// objPathGetStructEArrayEx.
	if (!(row->type & TOK_EARRAY) || isStructColumn(row) || TokenStoreEarrayIsBlockArray(row->type))
		return false;
	if (arrayOut)
		*arrayOut = *(void ***)TokenStoreFieldAddress(row, r.structptr);
	return true;
}

bool objPathGetEArray(const char *path, struct ParseTable *table, void *structptr, void ***arrayOut)
{
	return objPathGetEArrayEx(path, table, structptr, arrayOut, NULL);
}

bool objPathGetFieldNames(const char *path, struct ParseTable *table, void *structptr, const char ***namesOut)
{
	ParseTable *subTable = NULL;
	// The path must lead to an existing struct, although only its table is used: objPathGetStruct
	// refuses a null one.
	if (!namesOut || !objPathGetStruct(path, table, structptr, &subTable, NULL))
		return false;
	// The table ends at the first row with a null or empty name. Names are appended to what
	// *namesOut already holds, and they are the table's own strings, so the caller must not free
	// them.
	for (int i = 0; subTable[i].name && subTable[i].name[0]; i++) {
		uint32_t code = TOK_GET_TYPE(subTable[i].type);
		if (ParseTableRowIsHeader(subTable, i) || code == TOK_START || code == TOK_END || code == TOK_IGNORE ||
			(subTable[i].type & TOK_REDUNDANTNAME))
			continue;
		eaPush(namesOut, subTable[i].name);
	}
	return true;
}

MultiValType objPathGetMultiValType(const char *path, struct ParseTable *table)
{
	ParseTable *fieldTable = NULL;
	int column = -1;
	if (!objPathResolveField(path, table, NULL, &fieldTable, &column, NULL, NULL, 0) || column < 0 || !fieldTable)
		return MULTI_NONE;
	MultiVal probe = {};
	// No struct is passed, so no stored value is needed: the probe serves only to learn the type.
	// That type is taken, without its flag bits, before the probe is cleared.
	if (!FieldToMultiVal(fieldTable, column, NULL, 0, &probe, 0, 1))
		return MULTI_NONE;
	MultiValType type = MULTI_FLAGLESS_TYPE(probe.type);
	MultiValClear(&probe);
	return type;
}

// ---- Wildcard queries ---------------------------------------------------------------

bool objPathWildcardQuery(const char *path, struct ParseTable *table, void *structptr, WildCardQueryResult ***resultsOut,
	char **errorText)
{
	const char *star = path ? strchr(path, '*') : NULL;
	if (!star) {
		estrPrintf(errorText, "Couldn't find *");
		return false;
	}
	// The order of the tests keeps the reads inside the text: at least two characters must precede
	// the star, and star[2] is read only once star[1] is known to be "]".
	if (strchr(star + 1, '*') || star - path < 2 || star[-1] != '[' || star[1] != ']' || star[2] != '.') {
		estrPrintf(errorText, "Found extra *, or didn't find [*].");
		return false;
	}
	// For ".Items[*].Name" the star is at offset 7, so the prefix takes 6 characters, ".Items".
	// The sub-path starts two past the star, giving ".Name"; its leading dot makes it relative to
	// each element.
	std::string prefix(path, (size_t)(star - 1 - path));
	const char *subPath = star + 2;
	Resolved r;
	if (!objPathResolveFieldEx(prefix.c_str(), table, structptr, &r.table, &r.column, &r.structptr, &r.index, 0,
			errorText))
		return false;
	int keyColumn = -1;
	// The key column is asked for only to prove that the array is indexed; the keys themselves are
	// read through objGetKeyString.
	if (r.column < 0 || !r.structptr || !ParserColumnGetIndexedKeyColumn(r.table, r.column, &keyColumn)) {
		estrPrintf(errorText, "%s doesn't seem to be an indexed earray", prefix.c_str());
		return false;
	}
	ParseTable *elementTable = (ParseTable *)r.table[r.column].subtable;
	void **elements = *TokenStoreGetEArrayAddress(r.table, r.column, r.structptr);
	// One string is reused for all elements. objPathGetEString replaces its text each time, and it
	// is freed once after the loop.
	char *value = NULL;
	bool ok = true;
	for (int i = 0; i < eaSize(&elements); i++) {
		void *element = elements[i];
		if (!element)
			continue;
		// Keys are cut to 256 characters. An element whose key cannot be written still gets a row,
		// with an empty key.
		char key[257];
		objGetKeyString(elementTable, element, key, sizeof(key));
		if (!objPathGetEString(subPath, elementTable, element, &value, NULL)) {
			estrPrintf(errorText, "Couldn't resolve sub xpath %s", subPath);
			ok = false;
			// Leaves the loop instead of returning, so that the shared value string is still
			// freed. The rows already pushed belong to the caller, even on failure.
			break;
		}
		WildCardQueryResult *row = (WildCardQueryResult *)StructCreate(parse_WildCardQueryResult);
		row->Key = StructAllocString(key);
		estrCopy2(&row->Value, value);
		eaPush(resultsOut, row);
	}
	estrDestroy(&value);
	return ok;
}

// For the text Items["Sword"] the name is Items and the key is Sword. Both are appended to the
// outputs, so a caller that reuses a string must clear it first. Nothing is written when there is
// no "[".
bool objPathSplitKey(const char *text, char **nameOut, char **keyOut)
{
	if (!text)
		return false;
	while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
		text++;
	const char *open = strchr(text, '[');
	if (!open)
		return false;
	const char *key = open + 1;
	if (*key == '"')
		key++;
	const char *end = key;
	// The end of the text also ends the key, so a closing bracket is not required: "a[b" gives the
	// key "b". Whitespace ends it even inside quotes, so a key of two words yields only the first.
	while (*end && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r' && *end != '"' && *end != ']')
		end++;
	if (nameOut)
		estrConcat(nameOut, text, (uint32_t)(open - text));
	if (keyOut)
		estrConcat(keyOut, key, (uint32_t)(end - key));
	return true;
}

bool objPathSetFromString(const char *path, struct ParseTable *table, void *structptr, const char *value)
{
	// Like objPathSetString, but resolved with PATHFLAG_LOCAL and with every argument checked for
	// null up front.
	if (!path || !table || !structptr || !value)
		return false;
	ParseTable *fieldTable = NULL;
	void *fieldStruct = NULL;
	int column = -1, index = -1;
	if (!ParserResolvePath(path, table, structptr, &fieldTable, &column, &fieldStruct, &index, NULL, NULL, NULL, NULL,
			PATHFLAG_LOCAL) ||
		!fieldTable || column < 0 || !fieldStruct)
		return false;
	// A path without an element index writes element 0, as Resolved::element() does.
	return FieldReadText(fieldTable, column, fieldStruct, index < 0 ? 0 : index, value) > 0;
}
