// Struct traversal, reference gathering and defaults.
#include "structtraverse.h"

#include <string.h>

#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserfield.h"
#include "textparserkeycompare.h"
#include "timing_profiler.h"
#include "tokenstore.h"

namespace {

// Struct columns come in two kinds: one with a fixed table and one whose table depends on the
// element. Both hold nested structs, so the walkers treat them alike and leave the difference to
// element().
bool isStructCode(uint32_t code) { return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X; }

bool qualifies(uint64_t type, uint32_t reqLo, uint32_t reqHi, uint32_t exLo, uint32_t exHi)
{
	// The 64-bit column type is tested as two halves because callers pass their masks that way.
	// The required bits must be present together, while one excluded bit is enough to reject: with
	// reqLo 0x3, a type whose low half is 0x1 fails, since 0x1 & 0x3 is not 0x3. Zero masks let
	// any column through.
	uint32_t lo = (uint32_t)type, hi = (uint32_t)(type >> 32);
	if ((reqLo || reqHi) && ((lo & reqLo) != reqLo || (hi & reqHi) != reqHi))
		return false;
	return !(lo & exLo) && !(hi & exHi);
}

int count(ParseTable *table, int column, const void *sp)
{
	return TokenStoreGetNumElems_inline(table, &table[column], column, sp, NULL);
}

// The element and its concrete table; null when absent or of no type.
void *element(ParseTable *table, int column, void *sp, int index, ParseTable **sub)
{
	*sub = NULL;
	// A polymorph column's subtable is a list of candidate types, not the element's own table. The
	// element is inspected to find its row in that list, and that row's subtable is the concrete
	// table. Callers must check both the result and *sub before descending.
	ParseTable *row = &table[column];
	if (TOK_GET_TYPE(row->type) == TOK_POLYMORPH_X) {
		void *e = TokenStoreGetPointer_inline(table, row, column, sp, index, NULL);
		int polyRow = -1;
		if (!e || !row->subtable || !StructDeterminePolyType((ParseTable *)row->subtable, e, &polyRow))
			return NULL;
		*sub = (ParseTable *)((ParseTable *)row->subtable)[polyRow].subtable;
		return e;
	}
	return StructGetSubtable(table, column, sp, index, sub, NULL);
}

bool isKeyedStructArray(ParseTable *row)
{
	// Polymorph arrays are left out because their row's subtable lists types, so it cannot be
	// asked for the elements' key column.
	return (row->type & TOK_EARRAY) && TOK_GET_TYPE(row->type) == TOK_STRUCT_X && !(row->type & TOK_NO_INDEX) &&
		row->subtable && ParserGetTableKeyColumn((ParseTable *)row->subtable) >= 0;
}

bool skippedRow(ParseTable *table, int i)
{
	return ParseTableRowIsHeader(table, i);
}

} // namespace

// ---- the walkers -------------------------------------------------------------------------------

int ParserTraverseParseTableInternal(ParseTable *table, void *sp, uint32_t reqLo, uint32_t reqHi, uint32_t exLo,
	uint32_t exHi, ParserTraverseElementFn elementFn, ParserTraverseColumnFn beforeColumnFn,
	ParserTraverseColumnFn afterColumnFn, void *userData)
{
	// Walks depth first, parent before child: the before-column call, then for each element its
	// elementFn followed by its own columns, then the after-column call. A non-zero return from a
	// callback unwinds the whole walk with 1, and the after-column calls of the columns still open
	// are not made. The masks also prune: a struct column that fails them hides everything beneath
	// it.
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		ParseTable *row = &table[c];
		if (skippedRow(table, c) || !qualifies(row->type, reqLo, reqHi, exLo, exHi))
			continue;
		if (beforeColumnFn && beforeColumnFn(table, sp, c, userData))
			return 1;
		// Counted after beforeColumnFn, so a length changed there is respected. The count then
		// stays fixed for the column, so elementFn has to leave the array's length alone.
		int n = count(table, c, sp);
		bool sub = isStructCode(TOK_GET_TYPE(row->type)) && row->subtable;
		for (int i = 0; i < n; i++) {
			if (elementFn(table, sp, c, i, userData))
				return 1;
			if (!sub)
				continue;
			ParseTable *subTable = NULL;
			// Fetched after elementFn has run, so an element which that callback replaced is
			// entered in its new form. Absent elements were still reported to elementFn; they are
			// just not entered.
			void *e = element(table, c, sp, i, &subTable);
			if (e && subTable &&
				ParserTraverseParseTableInternal(subTable, e, reqLo, reqHi, exLo, exHi, elementFn, beforeColumnFn,
					afterColumnFn, userData))
				return 1;
		}
		if (afterColumnFn && afterColumnFn(table, sp, c, userData))
			return 1;
	}
	return 0;
}

int ParserTraverseParseTable(ParseTable *table, void *sp, uint32_t reqLo, uint32_t reqHi, uint32_t exLo, uint32_t exHi,
	ParserTraverseElementFn elementFn, ParserTraverseColumnFn beforeColumnFn, ParserTraverseColumnFn afterColumnFn,
	void *userData)
{
	// Refused arguments give 0, the same answer as a walk that ran to its end. The checks come
	// before the timer starts so that start and stop stay paired.
	if (!elementFn || !sp || !table)
		return 0;
	PERFINFO_AUTO_START("ParserTraverseParseTable");
	int r = ParserTraverseParseTableInternal(table, sp, reqLo, reqHi, exLo, exHi, elementFn, beforeColumnFn,
		afterColumnFn, userData);
	PERFINFO_AUTO_STOP();
	return r;
}

int ParserTraverseParseTableWithPath_Internal(ParseTable *table, void *sp, uint32_t reqLo, uint32_t reqHi,
	uint32_t exLo, uint32_t exHi, ParserTraversePathFn fn, char **path, void *userData)
{
	// The path is one shared string. Whatever a column appends is cut back to this length before
	// the next column or element, so siblings start from the same prefix and the caller gets its
	// path back unchanged, also on an early stop.
	uint32_t base = estrLength(path);
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		ParseTable *row = &table[c];
		uint64_t type = row->type;
		uint32_t code = TOK_GET_TYPE(type);
		if (skippedRow(table, c) || code == TOK_IGNORE || code == TOK_START || code == TOK_END ||
			(type & (TOK_REDUNDANTNAME | TOK_FLATEMBED)) || !qualifies(type, reqLo, reqHi, exLo, exHi))
			continue;
		int n = count(table, c, sp);
		// Elements of a keyed array are addressed by key, not position, and are entered without a
		// call to fn for the element itself. With the root path ".", a column Items and key Sword,
		// a field Hp inside is delivered as .Items["Sword"].Hp.
		if (isKeyedStructArray(row)) {
			ParseTable *sub = (ParseTable *)row->subtable;
			for (int i = 0; i < n; i++) {
				void *e = TokenStoreGetPointer_inline(table, row, c, sp, i, NULL);
				if (!e)
					continue;
				estrConcatf(path, "%s[\"", row->name);
				ParserGetKeyString(sub, e, path, true, false);
				estrConcatStatic(path, "\"].");
				int r = ParserTraverseParseTableWithPath_Internal(sub, e, reqLo, reqHi, exLo, exHi, fn, path, userData);
				estrSetSize(path, base);
				if (r)
					return 1;
			}
		} else if (type & (TOK_EARRAY | TOK_FIXED_ARRAY)) {
			// Other arrays are delivered element by element, as in .Pos[2]. Arrays of structs
			// without a usable key, and of polymorph structs, come here too: fn gets the element
			// and the walk does not go inside it.
			for (int j = 0; j < n; j++) {
				estrConcatf(path, "%s[%d]", row->name, j);
				bool stop = fn(table, sp, c, j, *path, userData);
				estrSetSize(path, base);
				if (stop)
					return 1;
			}
		} else if (isStructCode(code) && row->subtable) {
			// A single struct is entered without a call of its own. The dot appended after its
			// name lets the nested call add field names directly, giving .Inner.Hp.
			ParseTable *sub = NULL;
			void *e = element(table, c, sp, 0, &sub);
			if (!e || !sub)
				continue;
			estrConcatf(path, "%s.", row->name);
			int r = ParserTraverseParseTableWithPath_Internal(sub, e, reqLo, reqHi, exLo, exHi, fn, path, userData);
			estrSetSize(path, base);
			if (r)
				return 1;
		} else {
			estrConcatf(path, "%s", row->name);
			// *path is read after the append, because growing the string may move it. The text is
			// valid for fn only during the call, as the next line cuts it.
			bool stop = fn(table, sp, c, 0, *path, userData);
			estrSetSize(path, base);
			if (stop)
				return 1;
		}
	}
	return 0;
}

int ParserTraverseParseTableWithPath(ParseTable *table, void *sp, uint32_t reqLo, uint32_t reqHi, uint32_t exLo,
	uint32_t exHi, ParserTraversePathFn fn, void *userData)
{
	if (!fn || !sp || !table)
		return 0;
	PERFINFO_AUTO_START("ParserTraverseParseTableWithPath");
	char *path = NULL;
	estrStackCreate(&path, 256);
	// The leading dot stands for the root object; the nested walks append names straight after it.
	estrConcatStatic(&path, ".");
	int r = ParserTraverseParseTableWithPath_Internal(table, sp, reqLo, reqHi, exLo, exHi, fn, &path, userData);
	estrDestroy(&path);
	PERFINFO_AUTO_STOP();
	return r;
}

// ---- references ---------------------------------------------------------------------------------

void ParserClearAndDestroyRefs(ParseTable *table, void *sp)
{
	if (!table || !sp)
		return;
	PERFINFO_AUTO_START("ParserClearAndDestroyRefs");
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		ParseTable *row = &table[c];
		// Unowned columns point at data that belongs elsewhere, so references inside them must not
		// be cleared from here.
		if (skippedRow(table, c) || (row->type & (TOK_REDUNDANTNAME | TOK_UNOWNED)))
			continue;
		uint32_t code = TOK_GET_TYPE(row->type);
		int n = count(table, c, sp);
		if (code == TOK_REFERENCE_X) {
			for (int i = 0; i < n; i++)
				TokenStoreClearRef(table, c, sp, i, NULL);
		} else if (isStructCode(code) && row->subtable) {
			// Nested structs are searched for references but are not freed themselves.
			for (int i = 0; i < n; i++) {
				ParseTable *sub = NULL;
				void *e = element(table, c, sp, i, &sub);
				if (e && sub)
					ParserClearAndDestroyRefs(sub, e);
			}
		}
	}
	PERFINFO_AUTO_STOP();
}

namespace {

// Recurses through owned structs and records one entry per non-empty reference, dictionary-bound
// string or file name. path is touched only when withPaths is set; otherwise it may point to a
// null string.
void gather(ParseTable *table, void *sp, ResourceInfo *info, char **path, int vitalOnly, int withPaths)
{
	const char *tableName = ParserGetTableName(table);
	uint32_t base = withPaths ? estrLength(path) : 0;
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		ParseTable *row = &table[c];
		uint64_t type = row->type;
		if (skippedRow(table, c) || !row->name || !row->name[0] || (type & TOK_REDUNDANTNAME))
			continue;
		uint32_t code = TOK_GET_TYPE(type);
		bool vital = (type & TOK_VITAL_REF) != 0;
		// This does not hold back struct columns, which are handled before it is tested. With
		// vitalOnly set, a vital reference is therefore still found inside a struct column that
		// lacks the vital bit.
		bool record = !vitalOnly || vital;
		ResourceReferenceType marker = (ResourceReferenceType)(vital ? 2 : 0);
		int n = count(table, c, sp);
		if (isStructCode(code)) {
			if (!row->subtable || (type & TOK_UNOWNED))
				continue;
			for (int i = 0; i < n; i++) {
				ParseTable *sub = NULL;
				void *e = element(table, c, sp, i, &sub);
				if (!e || !sub)
					continue;
				if (withPaths)
					ObjectPathAppendColumnText(path, table, c, sp, i);
				gather(sub, e, info, path, vitalOnly, withPaths);
				if (withPaths)
					estrSetSize(path, base);
			}
			continue;
		}
		if (!record)
			continue;
		const char *dict = NULL;
		if (code == TOK_STRING_X) {
			// A parent name refers to a resource of the same dictionary as the one being gathered,
			// so the dictionary comes from info and not from the column. For global-name strings
			// and references the subtable slot holds a dictionary name instead of a table, so it
			// must not be followed as one.
			if (tableName && !utils_stricmp(tableName, "InheritanceData") && !utils_stricmp(row->name, "ParentName"))
				dict = info->resourceDict;
			else if ((type & TOK_GLOBAL_NAME) && row->subtable)
				dict = (const char *)row->subtable;
			if (!dict)
				continue;
		} else if (code == TOK_REFERENCE_X) {
			dict = (const char *)row->subtable;
			if (!dict)
				continue;
		} else if (code == TOK_FILENAME_X) {
			dict = "Filename";
		} else {
			continue;
		}
		for (int i = 0; i < n; i++) {
			// value may point into this buffer, so it has to be used before the iteration ends.
			char located[260];
			const char *value = NULL;
			if (code == TOK_REFERENCE_X) {
				value = TokenStoreGetRefReferent(table, c, sp, i, NULL);
			} else {
				value = TokenStoreGetString(table, c, sp, i, NULL);
				if (value && *value && code == TOK_FILENAME_X)
					value = fileLocateWrite(value, located, sizeof located);
			}
			if (!value || !*value)
				continue;
			// Index -1 marks a column that is not an array, so no element index is asked for.
			if (withPaths)
				ObjectPathAppendColumnText(path, table, c, sp, (type & (TOK_EARRAY | TOK_FIXED_ARRAY)) ? i : -1);
			resInfoAddReference(info, dict, value, withPaths ? *path : NULL, marker, NULL);
			if (withPaths)
				estrSetSize(path, base);
		}
	}
}

} // namespace

void ParserGatherReferences(ParseTable *table, void *sp, ResourceInfo *info, const char *pathPrefix, int vitalOnly,
	int withPaths)
{
	if (!table || !sp || !info)
		return;
	// Stays null without paths; gather() then passes null as the path of the entries it adds.
	char *path = NULL;
	if (withPaths) {
		estrStackCreate(&path, 256);
		if (pathPrefix)
			estrAppend2(&path, pathPrefix);
	}
	gather(table, sp, info, &path, vitalOnly, withPaths);
	estrDestroy(&path);
}

// ---- sub-structs of one table -----------------------------------------------------------------

namespace {

int forEach(ParseTable *table, void *sp, int withPaths, ParseTable *target, uint32_t reqLo, uint32_t reqHi,
	uint32_t exLo, uint32_t exHi, ParserForEachStructFn fn, char **path, void *userData)
{
	// Results are OR-ed together, so a non-zero return from fn does not stop the walk; it only
	// shows in the final answer.
	int result = 0;
	uint32_t base = withPaths ? estrLength(path) : 0;
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		ParseTable *row = &table[c];
		uint64_t type = row->type;
		if (skippedRow(table, c) || (type & (TOK_REDUNDANTNAME | TOK_UNOWNED)) ||
			!qualifies(type, reqLo, reqHi, exLo, exHi) || !isStructCode(TOK_GET_TYPE(type)) || !row->subtable)
			continue;
		int n = count(table, c, sp);
		bool array = (type & TOK_EARRAY) != 0;
		for (int i = 0; i < n; i++) {
			ParseTable *sub = NULL;
			void *e = element(table, c, sp, i, &sub);
			if (!e || !sub)
				continue;
			if (withPaths) {
				if (!array) {
					estrConcatf(path, ".%s", row->name);
				} else if (ParserGetTableKeyColumn(sub) >= 0) {
					// The key column is looked up in the element's concrete table, so polymorph
					// arrays can be addressed by key as well. Keyed elements read .Items["Sword"],
					// others .Items[3].
					estrConcatf(path, ".%s[\"", row->name);
					ParserGetKeyString(sub, e, path, true, false);
					estrConcatStatic(path, "\"]");
				} else {
					estrConcatf(path, ".%s[%d]", row->name, i);
				}
			}
			// A match is handed to fn and not searched further, so a target struct nested inside
			// another target struct is not reported.
			if (sub == target)
				result |= fn(e, withPaths, withPaths ? *path : NULL, userData);
			else
				result |= forEach(sub, e, withPaths, target, reqLo, reqHi, exLo, exHi, fn, path, userData);
			if (withPaths)
				estrSetSize(path, base);
		}
	}
	return result;
}

} // namespace

int ParserForEachStructOfTable(ParseTable *table, void *sp, int withPaths, ParseTable *target, uint32_t reqLo,
	uint32_t reqHi, uint32_t exLo, uint32_t exHi, ParserForEachStructFn fn, void *userData)
{
	if (!sp || !target || !table || !fn)
		return 0;
	PERFINFO_AUTO_START("ParserForEachStructOfTable");
	char *path = NULL;
	if (withPaths)
		estrStackCreate(&path, 256);
	// When the root itself is of the target table, fn is called once with an empty path and
	// nothing below it is visited.
	int r = table == target ? fn(sp, withPaths, withPaths ? "" : NULL, userData)
							: forEach(table, sp, withPaths, target, reqLo, reqHi, exLo, exHi, fn, &path, userData);
	estrDestroy(&path);
	PERFINFO_AUTO_STOP();
	return r;
}

// ---- defaults -------------------------------------------------------------------------------------

void StructApplyDefaults(ParseTable *table, void *target, const void *defaults, int appendArrays, int recurseStructs,
	int mergeKeyed)
{
	if (!defaults || !target || !table)
		return;
	PERFINFO_AUTO_START("StructApplyDefaults");
	// The used-field bits record which fields the target set itself, and the merge depends on
	// them. Recursion comes through here again, so nested tables need such a column too.
	int used = ParserFindUsedFieldColumn(table);
	if (used < 0) {
		superassert("usedFieldColumn >= 0",
			"Error: attempting to use ParserReverseOverrideStruct without a TOK_USEDFIELD bitfield", 1, __FILE__,
			__LINE__);
		PERFINFO_AUTO_STOP();
		return;
	}
	// Without allocated bits nothing can be told to be unset, so the plain copy below is skipped
	// and the target keeps its values.
	bool hasBits = *TokenStoreGetIndirectSingleAddress(table, used, target) != NULL;
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		ParseTable *row = &table[c];
		uint64_t type = row->type;
		uint32_t code = TOK_GET_TYPE(type);
		if (skippedRow(table, c) || (type & TOK_REDUNDANTNAME))
			continue;
		bool structArray = (type & TOK_EARRAY) && isStructCode(code);
		// Struct arrays are settled before the used bits are consulted, so defaults are combined
		// even with an array the target specified. Appending wins when both switches are on.
		if (appendArrays && structArray) {
			StructAppendStructArray(table, c, target, defaults, 1);
		} else if (mergeKeyed && structArray) {
			StructMergeKeyedArray(table, c, target, defaults, 0, 0);
		} else if (c == used || code == TOK_CURRENTFILE_X || code == TOK_TIMESTAMP_X || code == TOK_LINENUM_X) {
			// The used bits must not be copied: later columns are still tested against the
			// target's own. File, timestamp and line columns describe where the target itself came
			// from.
			continue;
		} else if (hasBits && !TokenIsSpecified(table, c, target, used, 0)) {
			// An unset field takes the default's whole column. If Hp is unmarked in the target and
			// 50 in the defaults, it becomes 50; a marked Hp of 10 stays 10.
			FieldCopy(table, c, target, defaults, 0);
		} else if (code == TOK_STRUCT_X && recurseStructs && row->subtable) {
			// Reached for structs the target did specify, or when it has no bits: the gaps inside
			// them are filled field by field. The first default element serves every target
			// element, so with three in the target and two in the defaults, all three are filled
			// from default 0.
			int nt = count(table, c, target), nd = count(table, c, defaults);
			if (!nt || !nd)
				continue;
			void *first = TokenStoreGetPointer_inline(table, row, c, defaults, 0, NULL);
			if (nd > 1)
				Errorf(1, __FILE__, __LINE__, "Found default with more than one \"%s\" specified, this will be ignored.",
					row->name);
			if (!first)
				continue;
			ParseTable *sub = (ParseTable *)row->subtable;
			for (int i = 0; i < nt; i++) {
				void *e = TokenStoreGetPointer_inline(table, row, c, target, i, NULL);
				if (e)
					StructApplyDefaults(sub, e, first, appendArrays, recurseStructs, mergeKeyed);
			}
		}
	}
	PERFINFO_AUTO_STOP();
}
