// Text diffs between two structs, diffs against nothing, the size report and
// struct differences kept as operations.
#include "structdiff.h"

#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "logging.h"
#include "memtrack.h"
#include "MultiVal.h"
#include "objectpath.h"
#include "parsetableinfo.h"
#include "superassert.h"
#include "textparsercallbacks.h"
#include "textparserdispatch.h"
#include "textparserkeycompare.h"
#include "textutil.h"
#include "tokenstore.h"

// Compares structs row by row through their parse tables and records the differences, either as
// text lines or as a StructDiff of operations that can be printed later. The struct walk picks the
// rows that pass the masks and differ, hands each to a field or array writer, and the sub-struct
// writers come back to the struct walk with a longer path. A diff against nothing has its own text
// walk without comparisons; NewTextDiffMode chooses between it and the two-struct walk. The size
// report is a by-product of the two-struct walk, switched on by file-wide state.
int NewTextDiffMode = 1;
// Mode 1 takes the walk against nothing, 2 the two-struct walk with a null old struct; another
// value runs both and compares their texts. The two Checked functions read it.
AUTO_CMD_INT(NewTextDiffMode, NewTextDiffMode) ACMD_FLAGS(0x2);

namespace {

// The size report: one at a time.
bool sSizeReportOn;
// Kept between calls: StructGetSizeReport clears it on entry and returns it, so a returned report
// lasts until the next one is made.
char *sSizeReport;

// A 64-bit row mask travels through the Lo and Hi parameters as two halves; lo 1 with hi 2 is
// 0x200000001. The two functions below take it apart again.
inline uint64_t mask64(uint32_t lo, uint32_t hi) { return ((uint64_t)hi << 32) | lo; }

inline uint32_t lo32(uint64_t m) { return (uint32_t)m; }

inline uint32_t hi32(uint64_t m) { return (uint32_t)(m >> 32); }

// Rows that take part in diffs: data rows (type codes from 3) with a name,
// neither aliases nor unwritten.
bool diffRow(ParseTable *tpi, int column)
{
	if (ParseTableRowIsHeader(tpi, column))
		return false;
	uint64_t type = tpi[column].type;
	if (TOK_GET_TYPE(type) <= TOK_END || (type & (TOK_REDUNDANTNAME | TOK_NO_WRITE)))
		return false;
	// Paths are built from row names, so a nameless row could not be addressed in a diff.
	return tpi[column].name && tpi[column].name[0];
}

// The mask filter of the two-struct walks. False: leave the row out.
// Otherwise the masks and subtree flag to use for the row: a row that holds
// every selecting bit is taken whole (masks cleared, subtree mode off).
bool rowSelected(ParseTable *tpi, int column, bool subtree, uint64_t *include, uint64_t *exclude, bool *rowSubtree)
{
	uint64_t type = tpi[column].type;
	uint32_t code = TOK_GET_TYPE(type);
	*rowSubtree = subtree;
	// An include mask asks for all of its bits, in both modes: include 0x6 passes a type holding
	// 0x7 but not one holding 0x2.
	if (*include && (type & *include) != *include)
		return false;
	if (!subtree) {
		// Outside subtree mode a single matching exclude bit drops the row.
		return !(type & *exclude);
	}
	// In subtree mode the exclude bits select as well: a row has to hold the bits of both masks to
	// be taken whole.
	uint64_t all = *include | *exclude;
	if (!all)
		return true;
	// A sub-struct row that lacks some of the bits is still entered, with the masks kept, because
	// rows inside it may hold them. A plain value without them is left out.
	if ((type & all) != all)
		return code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
	*include = *exclude = 0;
	*rowSubtree = false;
	return true;
}

inline uint32_t compareFlags(uint32_t diffFlags) { return (diffFlags & DIFF_FLAG_SUBTREE) ? 9 : 1; }

// Create and destroy lines of array elements: off when the masks select a
// subtree the column is not part of.
bool arrayCreateLines(ParseTable *tpi, int column, uint64_t include, uint64_t exclude, uint32_t diffFlags)
{
	// Without the subtree flag, or with both masks empty, nothing restricts the lines. Otherwise
	// the column must hold every bit of both masks, the same test by which rowSelected takes a row
	// whole.
	uint64_t all = include | exclude;
	if (!(diffFlags & DIFF_FLAG_SUBTREE) || !all)
		return true;
	return (tpi[column].type & all) == all;
}

// The element of a struct or polymorph column, null when the struct is
// absent or an EArray holds no element at index.
void *subElement(ParseTable *tpi, int column, const void *structptr, int index, ParseTable **subtable)
{
	*subtable = NULL;
	if (!structptr)
		return NULL;
	// An index past the end gives null instead of a read beyond the array. The array writers rely
	// on this: they pass the old struct with an index that only the new one has and get a null old
	// element.
	if (TokenIsEArrayField(tpi[column].type) && index >= TokenFieldNumElems(tpi, column, structptr))
		return NULL;
	if (TokenIsFixedArrayField(tpi[column].type) && index >= (int)tpi[column].param)
		return NULL;
	// A negative index stands for a single field and is read as element 0.
	return ObjectPathGetElement(tpi, column, (void *)structptr, index < 0 ? 0 : index, subtable);
}

// path + "[\"" + key + "\"]" for the element of an indexed struct array;
// false (reported) when the element has no key.
bool keyedPath(char **out, const char *path, ParseTable *subtable, const void *element, bool useEnumNames)
{
	char *key = NULL;
	estrStackCreate(&key, 64);
	// A null element counts as having no key. The path is replaced only on success, and callers
	// skip the element on false, so no line goes out under the path of the element before it. Path
	// .Items with key Sword gives .Items["Sword"].
	bool bSuccess = element && ParserGetKeyString(subtable, element, &key, true, useEnumNames);
	devassertmsgf(bSuccess, "Unable to get key string for %s", ParserGetTableName(subtable));
	if (bSuccess) {
		estrClear(out);
		estrAppend2(out, path);
		estrConcatStatic(out, "[\"");
		estrAppend2(out, key);
		estrConcatStatic(out, "\"]");
	}
	estrDestroy(&key);
	return bSuccess;
}

void concatLine(char **out, const char *word, const char *path, const char *file, int line)
{
	// The word brings its own trailing space, as in "create " followed by .Items[2]. File and line
	// are handed through from the outermost caller.
	estrConcat_dbg(out, word, (uint32_t)strlen(word), file, line);
	estrConcat_dbg(out, path, (uint32_t)strlen(path), file, line);
	estrConcat_dbg(out, "\n", 1, file, line);
}

} // namespace

// ---- two-struct text diffs ----------------------------------------------------------------

void StructWriteTextDiffInternal(char **out, ParseTable *tpi, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	int writeCreateDestroy, int forceFull, const char *file, int line)
{
	// A null path is treated as empty and marks the root: no create or destroy line unless
	// forceFull asks for one, and field paths begin with the dot.
	if (!path)
		path = "";
	size_t pathLen = strlen(path);
	bool named = pathLen > 0;
	// A create or destroy line needs a path to name and the caller's consent in
	// writeCreateDestroy; forceFull overrides both conditions.
	if (oldStruct && ((!newStruct && named && writeCreateDestroy) || forceFull)) {
		concatLine(out, "destroy ", path, file, line);
	} else if (newStruct && ((!oldStruct && named && writeCreateDestroy) || forceFull)) {
		// An empty key ("[\"\"]") names nothing that can be read back.
		assertmsgf(!(pathLen >= 3 && path[pathLen - 3] == '"'), "Creating an element with an empty key: %s", path);
		concatLine(out, "create ", path, file, line);
	}
	// From here on the rows are compared with nothing, so a value that is equal in both structs no
	// longer causes its row to be skipped.
	if (forceFull)
		oldStruct = NULL;
	// Reported before the rows are walked, so the line of a struct precedes the lines of what it
	// contains.
	if (sSizeReportOn && newStruct) {
		estrConcatf(&sSizeReport, "STRUCT %s SIZE %d\n", path,
			(int)(ParserGetTableSize(tpi) + StructGetMemoryUsage_inline(tpi, newStruct, 1)));
	}
	// An element that is gone needs no more than its destroy line, as there are no new values to
	// set.
	if (!newStruct || !tpi)
		return;
	uint64_t include = mask64(includeLo, includeHi), exclude = mask64(excludeLo, excludeHi);
	char *fieldPath = NULL;
	estrStackCreate(&fieldPath, 256);
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (!diffRow(tpi, i))
			continue;
		if ((diffFlags & DIFF_FLAG_NO_POLY) && TOK_GET_TYPE(tpi[i].type) == TOK_POLYMORPH_X)
			continue;
		// Fresh copies for every row: rowSelected clears them for a row taken whole, and that must
		// not carry over to the next row.
		uint64_t inc = include, exc = exclude;
		bool rowSubtree;
		if (!rowSelected(tpi, i, diffFlags & DIFF_FLAG_SUBTREE, &inc, &exc, &rowSubtree))
			continue;
		// A row taken whole also loses the subtree flag, so everything below it is compared and
		// written with empty masks.
		uint32_t rowFlags = rowSubtree ? diffFlags : (diffFlags & ~(uint32_t)DIFF_FLAG_SUBTREE);
		// Compared under the same masks and flags that the writer receives; a difference that the
		// masks hide must not start any output.
		if (!field_compare(tpi, i, oldStruct, newStruct, 0, compareFlags(rowFlags), inc, exc))
			continue;
		estrClear(&fieldPath);
		estrAppend2(&fieldPath, path);
		estrConcatStatic(&fieldPath, ".");
		estrAppend2(&fieldPath, tpi[i].name);
		field_writehdiff(out, tpi, i, oldStruct, newStruct, fieldPath, lo32(inc), hi32(inc), lo32(exc), hi32(exc),
			rowFlags, file, line);
	}
	estrDestroy(&fieldPath);
}

void StructWriteTextDiff_dbg(char **out, ParseTable *tpi, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	// With a non-empty path, a null struct on one side gives the create or destroy line for the
	// path itself.
	StructWriteTextDiffInternal(out, tpi, oldStruct, newStruct, path, includeLo, includeHi, excludeLo, excludeHi,
		diffFlags, 1, 0, file, line);
}

void FieldWriteTextDiff_dbg(char **out, ParseTable *tpi, int column, void *oldStruct, void *newStruct, int index,
	const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line)
{
	uint64_t include = mask64(includeLo, includeHi), exclude = mask64(excludeLo, excludeHi);
	// The writer is called once a difference is established, so an equal element adds nothing to
	// out.
	if (!nonarray_compare(tpi, column, oldStruct, newStruct, index, compareFlags(diffFlags), include, exclude))
		return;
	nonarray_writehdiff(out, tpi, column, oldStruct, newStruct, index, path ? path : "", include, exclude, diffFlags,
		file, line);
}

void TokenWriteTextDiff_dbg(char **out, ParseTable *tpi, int column, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	if (TokenIsSingleField(tpi[column].type)) {
		FieldWriteTextDiff_dbg(out, tpi, column, oldStruct, newStruct, 0, path, includeLo, includeHi, excludeLo,
			excludeHi, diffFlags, file, line);
		return;
	}
	// Arrays go on without a comparison at this point, because the array writers compare element
	// by element themselves.
	field_writehdiff(out, tpi, column, oldStruct, newStruct, path ? path : "", includeLo, includeHi, excludeLo,
		excludeHi, diffFlags, file, line);
}

void ParserWriteTextDiff_dbg(char **out, ParseTable *tpi, int column, void *oldStruct, void *newStruct, int oldIndex,
	int newIndex, const char *path, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi,
	uint32_t diffFlags, const char *file, int line)
{
	// Without the subtree flag the masks act as a plain filter below: all include bits required,
	// no exclude bit allowed.
	diffFlags &= ~(uint32_t)DIFF_FLAG_SUBTREE;
	// Equal indexes mean the same slot in both structs: -1 is the whole column, 2 is its element
	// 2.
	if (oldIndex == newIndex) {
		if (oldIndex < 0)
			TokenWriteTextDiff_dbg(out, tpi, column, oldStruct, newStruct, path, includeLo, includeHi, excludeLo,
				excludeHi, diffFlags, file, line);
		else
			FieldWriteTextDiff_dbg(out, tpi, column, oldStruct, newStruct, oldIndex, path, includeLo, includeHi,
				excludeLo, excludeHi, diffFlags, file, line);
		return;
	}
	// Different indexes compare two elements of one column as structs, for example old element 3
	// with new element 1, both under the one path given. The whole-column index -1 has no meaning
	// here and is refused.
	if (!HK_DEVCHECK(oldIndex >= 0, "oldindex >= 0", NULL) || !HK_DEVCHECK(newIndex >= 0, "newindex >= 0", NULL))
		return;
	ParseTable *oldSub = NULL, *newSub = NULL;
	void *oldElem = subElement(tpi, column, oldStruct, oldIndex, &oldSub);
	void *newElem = subElement(tpi, column, newStruct, newIndex, &newSub);
	// The table of the new element comes first because its rows are the ones written; the column's
	// own table is the last resort when neither element brings one.
	ParseTable *sub = newSub ? newSub : oldSub ? oldSub : (ParseTable *)tpi[column].subtable;
	StructWriteTextDiffInternal(out, sub, oldElem, newElem, path, includeLo, includeHi, excludeLo, excludeHi, diffFlags,
		1, 0, file, line);
}

// ---- array diffs ------------------------------------------------------------------------------

void fixedarray_writehdiff(char **out, ParseTable *tpi, int column, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	uint64_t include = mask64(includeLo, includeHi), exclude = mask64(excludeLo, excludeHi);
	char *elemPath = NULL;
	estrStackCreate(&elemPath, 256);
	// The row's param is the element count, the same for both structs, so a fixed array has no
	// elements to create or destroy and only changed slots are written.
	for (int i = 0; i < (int)tpi[column].param; i++) {
		if (!nonarray_compare(tpi, column, oldStruct, newStruct, i, compareFlags(diffFlags), include, exclude))
			continue;
		estrPrintf(&elemPath, "%s[%d]", path, i);
		nonarray_writehdiff(out, tpi, column, oldStruct, newStruct, i, elemPath, include, exclude, diffFlags, file,
			line);
	}
	estrDestroy(&elemPath);
}

namespace {

// The two arrays of an indexed struct column in key order: each step gives
// an element only the old struct has (to null), one only the new struct has
// (from null), or the pair with equal keys, and the table of the element.
struct KeyOrderWalk {
	ParseTable *tpi, *subtable;
	int column;
	void *oldStruct, *newStruct;
	ParserCompareFieldFunction cmp;
	ParserCompareContext ctx;
	// The counts are taken once, and i and j are the next positions to read in the old and new
	// array; neither array may change length during the walk.
	int nOld, nNew, i, j;
};

bool keyOrderBegin(KeyOrderWalk *w, ParseTable *tpi, int column, int keyColumn, void *oldStruct, void *newStruct)
{
	w->tpi = tpi;
	w->column = column;
	w->subtable = (ParseTable *)tpi[column].subtable;
	w->oldStruct = oldStruct;
	w->newStruct = newStruct;
	// The walk is a merge, so it depends on both arrays already being sorted in the order of this
	// comparison.
	w->cmp = ParserGetCompareFunction(w->subtable, keyColumn);
	if (!HK_DEVCHECK(w->cmp, "cmp = ParserGetCompareFunction(subtable,keyColumn)", NULL))
		return false;
	w->ctx = {w->subtable, keyColumn};
	w->nOld = TokenFieldNumElems(tpi, column, oldStruct);
	w->nNew = TokenFieldNumElems(tpi, column, newStruct);
	w->i = w->j = 0;
	return true;
}

bool keyOrderNext(KeyOrderWalk *w, void **from, void **to, ParseTable **elemTable)
{
	if (w->i >= w->nOld && w->j >= w->nNew)
		return false;
	ParseTable *so = NULL, *sn = NULL;
	void *eo = w->i < w->nOld ? subElement(w->tpi, w->column, w->oldStruct, w->i, &so) : NULL;
	void *en = w->j < w->nNew ? subElement(w->tpi, w->column, w->newStruct, w->j, &sn) : NULL;
	// A side without an element leaves the step to the other. Old keys A, C against new keys B, C
	// give (A, null), (null, B), (C, C). The comparison receives the addresses of the element
	// pointers, as a qsort callback does.
	int order = !eo ? 1 : !en ? -1 : w->cmp(&w->ctx, &eo, &en);
	*from = order <= 0 ? eo : NULL;
	*to = order >= 0 ? en : NULL;
	// Order 0 satisfies both conditions, so a pair with equal keys advances both arrays.
	if (order <= 0)
		w->i++;
	if (order >= 0)
		w->j++;
	*elemTable = *to ? (sn ? sn : w->subtable) : (so ? so : w->subtable);
	return true;
}

// Both arrays of an indexed struct column walked in key order.
void indexedWriteHdiff(char **out, ParseTable *tpi, int column, int keyColumn, void *oldStruct, void *newStruct,
	const char *path, uint64_t include, uint64_t exclude, uint32_t diffFlags, bool createLines, const char *file,
	int line)
{
	KeyOrderWalk walk;
	if (!keyOrderBegin(&walk, tpi, column, keyColumn, oldStruct, newStruct))
		return;
	char *elemPath = NULL;
	estrStackCreate(&elemPath, 256);
	void *from, *to;
	ParseTable *elemTable;
	while (keyOrderNext(&walk, &from, &to, &elemTable)) {
		// An element whose key cannot be read has been reported by keyedPath; it is left out and
		// the walk goes on.
		if (!keyedPath(&elemPath, path, elemTable, to ? to : from, true))
			continue;
		// Equal pairs come through here as well, and with no differing row they write nothing. A
		// null on one side gives the create or destroy line, provided createLines is set.
		StructWriteTextDiffInternal(out, elemTable, from, to, elemPath, lo32(include), hi32(include), lo32(exclude),
			hi32(exclude), diffFlags, createLines, 0, file, line);
	}
	estrDestroy(&elemPath);
}

} // namespace

void earray_writehdiff(char **out, ParseTable *tpi, int column, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	uint64_t include = mask64(includeLo, includeHi), exclude = mask64(excludeLo, excludeHi);
	if (sSizeReportOn && newStruct) {
		estrConcatf(&sSizeReport, "EARRAY %s SIZE %d\n", path, (int)earray_memusage(tpi, column, newStruct, 0, 1));
	}
	bool createLines = arrayCreateLines(tpi, column, include, exclude, diffFlags);
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	int keyColumn = -1;
	// Keyed arrays are addressed by key instead of index, so inserting an element does not make
	// all those behind it look changed.
	if (code == TOK_STRUCT_X && ParserColumnGetIndexedKeyColumn(tpi, column, &keyColumn)) {
		indexedWriteHdiff(out, tpi, column, keyColumn, oldStruct, newStruct, path, include, exclude, diffFlags,
			createLines, file, line);
		return;
	}
	bool structLike = code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
	int nOld = TokenFieldNumElems(tpi, column, oldStruct), nNew = TokenFieldNumElems(tpi, column, newStruct);
	char *elemPath = NULL;
	estrStackCreate(&elemPath, 256);
	for (int i = 0; i < nNew; i++) {
		estrPrintf(&elemPath, "%s[%d]", path, i);
		if (i >= nOld) {
			// A struct element gets its create line from StructWriteTextDiffInternal, so one
			// written here would be doubled. A plain value has no such step: growing from 2 to 3
			// values gives "create path[2]" and then the value.
			if (!structLike && createLines)
				concatLine(out, "create ", elemPath, file, line);
			nonarray_writehdiff(out, tpi, column, oldStruct, newStruct, i, elemPath, include, exclude, diffFlags, file,
				line);
		} else if (nonarray_compare(tpi, column, oldStruct, newStruct, i, compareFlags(diffFlags), include, exclude)) {
			nonarray_writehdiff(out, tpi, column, oldStruct, newStruct, i, elemPath, include, exclude, diffFlags, file,
				line);
		}
	}
	// Surplus old elements from the last down: applied in order, each line
	// still names the element it meant (ascending, every destroy would shift
	// the ones after it).
	for (int i = nOld - 1; i >= nNew && createLines; i--) {
		estrPrintf(&elemPath, "%s[%d]", path, i);
		concatLine(out, "destroy ", elemPath, file, line);
	}
	// Written only on request, and after the lines for the elements: 4 old and 2 new ones give
	// "set_array_size path 2".
	if ((diffFlags & DIFF_FLAG_ARRAY_SIZE) && nOld != nNew)
		estrConcatf(out, "set_array_size %s %d\n", path, nNew);
	estrDestroy(&elemPath);
}

void field_writehdiff(char **out, ParseTable *tpi, int column, void *oldStruct, void *newStruct, const char *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	// Dispatches on how the column is stored, with the fixed array as the remaining case. The
	// struct walk already knows that the column differs; the array writers compare again per
	// element to find out where.
	uint64_t type = tpi[column].type;
	if (TokenIsSingleField(type))
		nonarray_writehdiff(out, tpi, column, oldStruct, newStruct, 0, path, mask64(includeLo, includeHi),
			mask64(excludeLo, excludeHi), diffFlags, file, line);
	else if (TokenIsEArrayField(type))
		earray_writehdiff(out, tpi, column, oldStruct, newStruct, path, includeLo, includeHi, excludeLo, excludeHi,
			diffFlags, file, line);
	else
		fixedarray_writehdiff(out, tpi, column, oldStruct, newStruct, path, includeLo, includeHi, excludeLo, excludeHi,
			diffFlags, file, line);
}

int fixedarray_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structPtr, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t diffFlags, const char *file, int line)
{
	(void)pathLength;
	int wrote = 0;
	char *elemPath = NULL;
	estrStackCreate(&elemPath, 256);
	// No create lines here, since the elements of a fixed array exist as soon as their struct
	// does. The results are or-ed, so the return value is nonzero when at least one element
	// reported output.
	for (int i = 0; i < (int)tpi[column].param; i++) {
		estrPrintf(&elemPath, "%s[%d]", path, i);
		wrote |= nonarray_textdiffwithnull(out, tpi, column, structPtr, i, elemPath, (int)estrLength(&elemPath),
			include, exclude, diffFlags, file, line);
	}
	estrDestroy(&elemPath);
	return wrote;
}

int earray_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structPtr, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t diffFlags, const char *file, int line)
{
	(void)pathLength;
	uint32_t code = TOK_GET_TYPE(tpi[column].type);
	bool structLike = code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
	int wrote = 0, n = TokenFieldNumElems(tpi, column, structPtr);
	char *elemPath = NULL;
	estrStackCreate(&elemPath, 256);
	for (int i = 0; i < n; i++) {
		estrPrintf(&elemPath, "%s[%d]", path, i);
		// Struct elements get their create line through struct_textdiffwithnull, so only plain
		// values need one from here.
		if (!structLike)
			concatLine(out, "create ", elemPath, file, line);
		wrote |= nonarray_textdiffwithnull(out, tpi, column, structPtr, i, elemPath, (int)estrLength(&elemPath),
			include, exclude, diffFlags, file, line);
	}
	estrDestroy(&elemPath);
	return wrote;
}

// ---- diffs against nothing ----------------------------------------------------------------

int FieldTextDiffWithNull(char **out, ParseTable *tpi, int column, int index, const void *structPtr, const char *path,
	int pathLength, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	uint64_t include = mask64(includeLo, includeHi), exclude = mask64(excludeLo, excludeHi);
	uint64_t type = tpi[column].type;
	if (!path)
		path = "", pathLength = 0;
	// Index -1 asks for the whole column. A single field has just one slot, so for it -1 becomes
	// 0.
	if (index >= 0 || TokenIsSingleField(type))
		return nonarray_textdiffwithnull(out, tpi, column, structPtr, index < 0 ? 0 : index, path, pathLength, include,
			exclude, diffFlags, file, line);
	if (TokenIsFixedArrayField(type))
		return fixedarray_textdiffwithnull(out, tpi, column, structPtr, path, pathLength, include, exclude, diffFlags,
			file, line);
	int keyColumn = -1;
	// Only struct arrays indexed by a key reach the loop below; the others are written with
	// numeric indexes. Both choices mirror earray_writehdiff, so the two text forms name an
	// element the same way.
	if (TOK_GET_TYPE(type) != TOK_STRUCT_X || !ParserColumnGetIndexedKeyColumn(tpi, column, &keyColumn))
		return earray_textdiffwithnull(out, tpi, column, structPtr, path, pathLength, include, exclude, diffFlags, file,
			line);
	int wrote = 0, n = TokenFieldNumElems(tpi, column, structPtr);
	char *elemPath = NULL;
	estrStackCreate(&elemPath, 256);
	for (int i = 0; i < n; i++) {
		ParseTable *sub = NULL;
		// The element is fetched here for its key alone; the writer finds it again by its index i,
		// while the path carries the key.
		void *elem = subElement(tpi, column, structPtr, i, &sub);
		if (!keyedPath(&elemPath, path, sub ? sub : (ParseTable *)tpi[column].subtable, elem, true))
			continue;
		wrote |= nonarray_textdiffwithnull(out, tpi, column, structPtr, i, elemPath, (int)estrLength(&elemPath),
			include, exclude, diffFlags, file, line);
	}
	estrDestroy(&elemPath);
	return wrote;
}

int StructTextDiffWithNull_dbg(char **out, ParseTable *tpi, const void *structPtr, const char *path, int pathLength,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	if (!path)
		path = "", pathLength = 0;
	// The top line is left out for a root struct, which has an empty path, and for callers that
	// set the flag, as struct_textdiffwithnull does for an embedded sub-struct.
	if (!(diffFlags & DIFF_FLAG_NO_TOP_CREATE) && pathLength > 0)
		concatLine(out, "create ", path, file, line);
	// The flag speaks for this struct alone; left set, it would silence the create lines of the
	// structs nested in it.
	diffFlags &= ~(uint32_t)DIFF_FLAG_NO_TOP_CREATE;
	if (!structPtr || !tpi)
		return 1;
	uint64_t include = mask64(includeLo, includeHi), exclude = mask64(excludeLo, excludeHi);
	// One buffer for every field path, sized once from the longest row name.
	ParseTableInfo *info = ParserGetTableInfoInternal(tpi);
	// Without table information the size starts from the path alone.
	int longest = info ? info->longestNameLength : 0;
	char *fieldPath = NULL;
	// Room for the path, the dot, the longest name and one byte more: a path of 6 characters and a
	// longest name of 10 give 18.
	estrStackCreate(&fieldPath, (uint32_t)(pathLength + longest + 2));
	estrConcat_dbg(&fieldPath, path, (uint32_t)pathLength, file, line);
	estrConcatStatic(&fieldPath, ".");
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]); i++) {
		if (!diffRow(tpi, i))
			continue;
		uint64_t type = tpi[i].type;
		if ((include && (type & include) != include) || (type & exclude))
			continue;
		if ((diffFlags & DIFF_FLAG_NO_POLY) && TOK_GET_TYPE(type) == TOK_POLYMORPH_X)
			continue;
		// Cuts the buffer back to the path and its dot before the next name is added: with path
		// .Hero (pathLength 5), .Hero.Name shrinks to .Hero. again.
		estrSetSize(&fieldPath, (uint32_t)pathLength + 1);
		estrAppend2(&fieldPath, tpi[i].name);
		FieldTextDiffWithNull(out, tpi, i, -1, structPtr, fieldPath, (int)estrLength(&fieldPath), includeLo, includeHi,
			excludeLo, excludeHi, diffFlags, file, line);
	}
	estrDestroy(&fieldPath);
	return 1;
}

namespace {

void diffFormsDisagree(const char *path, uint32_t diffFlags, const char *file, int line, const char *oldForm,
	const char *newForm)
{
	// Logged before the assertion, because the assertion message carries just the path and sends
	// the reader to the log for the two texts.
	log_printf(LOG_ERRORS, "While diffing %s, with flags %d, %s(%d), got old string %s and new string %s", path,
		(int)diffFlags, file, line, oldForm, newForm);
	assertmsgf(0,
		"The two text diff forms of %s differ (see the log). Setting NewTextDiffMode to 2 (-NewTextDiffMode 2) "
		"turns this comparison off",
		path);
}

} // namespace

int StructTextDiffChecked_dbg(char **out, ParseTable *tpi, const void *structPtr, const char *path, int pathLength,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	if (NewTextDiffMode == 1)
		return StructTextDiffWithNull_dbg(out, tpi, structPtr, path, pathLength, includeLo, includeHi, excludeLo,
			excludeHi, diffFlags, file, line);
	if (NewTextDiffMode == 2) {
		// A null old struct makes the general walk write everything the new one holds that differs
		// from nothing.
		StructWriteTextDiffInternal(out, tpi, NULL, (void *)structPtr, path, includeLo, includeHi, excludeLo, excludeHi,
			diffFlags, 1, 0, file, line);
		return 1;
	}
	// In the remaining modes both forms go into scratch strings, so that out stays untouched until
	// they have been compared.
	char *newForm = NULL, *oldForm = NULL;
	estrStackCreate(&newForm, 1024);
	estrStackCreate(&oldForm, 1024);
	int result = StructTextDiffWithNull_dbg(&newForm, tpi, structPtr, path, pathLength, includeLo, includeHi, excludeLo,
		excludeHi, diffFlags, file, line);
	StructWriteTextDiffInternal(&oldForm, tpi, NULL, (void *)structPtr, path, includeLo, includeHi, excludeLo,
		excludeHi, diffFlags, 1, 0, file, line);
	// The comparison ignores case. On a mismatch out receives neither text, and the return value
	// still comes from the walk against nothing.
	if (stricmp_safe(newForm, oldForm) != 0)
		diffFormsDisagree(path ? path : "", diffFlags, file, line, oldForm, newForm);
	else
		estrAppend2(out, newForm);
	estrDestroy(&newForm);
	estrDestroy(&oldForm);
	return result;
}

int FieldTextDiffChecked(char **out, ParseTable *tpi, int column, int index, const void *structPtr, const char *path,
	int pathLength, uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, uint32_t diffFlags,
	const char *file, int line)
{
	if (NewTextDiffMode == 1)
		return FieldTextDiffWithNull(out, tpi, column, index, structPtr, path, pathLength, includeLo, includeHi,
			excludeLo, excludeHi, diffFlags, file, line);
	if (NewTextDiffMode == 2) {
		// Passing the same index for both sides keeps ParserWriteTextDiff_dbg on its same-slot
		// path, where -1 means the whole column just as it does for FieldTextDiffWithNull.
		ParserWriteTextDiff_dbg(out, tpi, column, NULL, (void *)structPtr, index, index, path, includeLo, includeHi,
			excludeLo, excludeHi, diffFlags, file, line);
		return 1;
	}
	char *newForm = NULL, *oldForm = NULL;
	estrStackCreate(&newForm, 1024);
	estrStackCreate(&oldForm, 1024);
	int result = FieldTextDiffWithNull(&newForm, tpi, column, index, structPtr, path, pathLength, includeLo, includeHi,
		excludeLo, excludeHi, diffFlags, file, line);
	ParserWriteTextDiff_dbg(&oldForm, tpi, column, NULL, (void *)structPtr, index, index, path, includeLo, includeHi,
		excludeLo, excludeHi, diffFlags, file, line);
	// Same rule as for whole structs: the text reaches out only when both forms agree without
	// regard to case.
	if (stricmp_safe(newForm, oldForm) != 0)
		diffFormsDisagree(path ? path : "", diffFlags, file, line, oldForm, newForm);
	else
		estrAppend2(out, newForm);
	estrDestroy(&newForm);
	estrDestroy(&oldForm);
	return result;
}

const char *StructGetSizeReport(ParseTable *tpi, void *structPtr)
{
	estrClear(&sSizeReport);
	char *scratch = NULL;
	estrStackCreate(&scratch, 1024);
	sSizeReportOn = true;
	// The diff text is thrown away; the walk runs for the report lines it adds on the side. Rows
	// that compare equal to a null struct are skipped and so get no line.
	StructWriteTextDiffInternal(&scratch, tpi, NULL, structPtr, NULL, 0, 0, 0, 0, 0, 1, 0, __FILE__, __LINE__);
	// Switched off right after the walk, or ordinary diffs would go on appending to the report.
	sSizeReportOn = false;
	estrDestroy(&scratch);
	return sSizeReport ? sSizeReport : "";
}

// ---- operations -------------------------------------------------------------------------------

StructDiffOp *StructDiffOpCreate(ObjectPath *path, StructDiffOperator op)
{
	// Zeroed memory leaves Operand null until a value or a reason is attached.
	StructDiffOp *o = (StructDiffOp *)calloc(1, sizeof(StructDiffOp));
	// Each operation owns a copy: compiled paths change their text in place.
	o->pPath = path ? ObjectPathCopy(path) : NULL;
	o->eOp = op;
	return o;
}

StructDiffOp *StructDiffAddOp(StructDiffOp ***ops, ObjectPath *path, StructDiffOperator op)
{
	// The array takes the new operation. The caller keeps its own path and still has to release
	// it, because the operation holds a copy.
	StructDiffOp *o = StructDiffOpCreate(path, op);
	eaPush(ops, o);
	return o;
}

bool StructDiffLastOpIsValid(StructDiffOp ***ops)
{
	// Not the opposite of lastOpInvalid: for an empty array both are false.
	int n = eaSize(ops);
	return n > 0 && (*ops)[n - 1] && (*ops)[n - 1]->eOp != STRUCTDIFF_INVALID;
}

void StructDiffOpDestroy(StructDiffOp *op)
{
	if (!op)
		return;
	// The path copy and the operand belong to the operation and go with it. Code that wants to
	// keep the path must detach it first, as struct_appendmultival does.
	ObjectPathRelease(op->pPath);
	MultiValDestroy(op->Operand);
	free(op);
}

void StructDiffDestroy(StructDiff **diff)
{
	if (!diff || !*diff)
		return;
	// Each operation is destroyed before the array that holds it. The caller's pointer ends up
	// null, so a second call returns at once.
	while (eaSize(&(*diff)->ppOps))
		StructDiffOpDestroy((StructDiffOp *)eaPop(&(*diff)->ppOps));
	eaDestroy(&(*diff)->ppOps);
	free(*diff);
	*diff = NULL;
}

namespace {

const char *opPathText(const StructDiffOp *op)
{
	// An operation without a path, such as one on the root, prints as empty text.
	return op->pPath && op->pPath->key && op->pPath->key->pathString ? op->pPath->key->pathString : "";
}

// The last operation becomes INVALID with reason as its value.
void invalidOp(StructDiffOp ***ops, ObjectPath *path, const char *reason)
{
	// Appended behind the operations made so far, which stay in the array. The walks test for it
	// with lastOpInvalid and stop, so it remains the last entry and the diff can be recognized as
	// unusable.
	StructDiffOp *op = StructDiffAddOp(ops, path, STRUCTDIFF_INVALID);
	op->Operand = MultiValCreate();
	MultiValSetString(op->Operand, reason);
}

bool lastOpInvalid(StructDiffOp ***ops)
{
	int n = eaSize(ops);
	return n > 0 && (*ops)[n - 1] && (*ops)[n - 1]->eOp == STRUCTDIFF_INVALID;
}

ObjectPath *rowPath(ObjectPath *base, ParseTable *tpi, int column)
{
	// Without a base the row itself starts the path. The index -1 means the column as a whole, and
	// the caller releases the result.
	return base ? ObjectPathCopyAppendField(base, tpi[column].name, column, -1, NULL)
				: ObjectPathCreateForField(tpi, tpi[column].name, column, -1, NULL);
}

// An element step on a column path: "[%d]" or the quoted key.
ObjectPath *elementPath(ObjectPath *columnPath, int index, const char *quotedKey)
{
	// Callers pass either an index with a null key, or -1 with a key that already has its quotes.
	return ObjectPathCopyAppendIndex(columnPath, index, quotedKey);
}

void appendElementValue(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldStruct, void *newStruct, int index,
	ObjectPath *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	// The path text is taken from the operation at the end of the array, so StructDiffAddOp has to
	// come directly before this call; on an empty array the index would be -1.
	nonarray_appendmultival(ops, tpi, column, oldStruct, newStruct, index, opPathText((*ops)[eaSize(ops) - 1]), include,
		exclude, flags, file, line);
	(void)path;
}

void arrayOps(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldStruct, void *newStruct,
	ObjectPath *columnPath, uint64_t include, uint64_t exclude, bool subtree, const char *file, int line)
{
	uint64_t type = tpi[column].type;
	uint32_t code = TOK_GET_TYPE(type), cmpFlags = subtree ? 9 : 1, flags = subtree ? DIFF_FLAG_SUBTREE : 0;
	if (TokenIsFixedArrayField(type)) {
		if (code == TOK_MATPYR_X) {
			// A rotation is one value.
			StructDiffAddOp(ops, columnPath, STRUCTDIFF_SET);
			appendElementValue(ops, tpi, column, oldStruct, newStruct, 0, columnPath, include, exclude, flags, file,
				line);
			return;
		}
		// Each changed element becomes a SET of its own. Testing lastOpInvalid in the loop
		// condition stops the work once an element has failed.
		for (int i = 0; i < (int)tpi[column].param && !lastOpInvalid(ops); i++) {
			if (!nonarray_compare(tpi, column, oldStruct, newStruct, i, cmpFlags, include, exclude))
				continue;
			ObjectPath *p = elementPath(columnPath, i, NULL);
			StructDiffAddOp(ops, p, STRUCTDIFF_SET);
			appendElementValue(ops, tpi, column, oldStruct, newStruct, i, p, include, exclude, flags, file, line);
			ObjectPathRelease(p);
		}
		return;
	}
	int nOld = TokenFieldNumElems(tpi, column, oldStruct), nNew = TokenFieldNumElems(tpi, column, newStruct);
	int keyColumn = -1;
	if (code == TOK_STRUCT_X && ParserColumnGetIndexedKeyColumn(tpi, column, &keyColumn)) {
		KeyOrderWalk walk;
		if (!keyOrderBegin(&walk, tpi, column, keyColumn, oldStruct, newStruct))
			return;
		char *key = NULL, *quoted = NULL;
		estrStackCreate(&key, 64);
		estrStackCreate(&quoted, 72);
		void *from, *to;
		ParseTable *elemTable;
		while (!lastOpInvalid(ops) && keyOrderNext(&walk, &from, &to, &elemTable)) {
			estrClear(&key);
			// The last argument is false, so the key is read without enum names, whereas the text
			// writers ask for them through keyedPath.
			bool bSuccess = ParserGetKeyString(elemTable, to ? to : from, &key, true, false);
			devassertmsgf(bSuccess, "Unable to get key string for %s", ParserGetTableName(elemTable));
			if (!bSuccess)
				continue;
			// The quotes are part of the path step: key Sword becomes "Sword" with its quotes, and
			// the index -1 passed along says that no number applies.
			estrPrintf(&quoted, "\"%s\"", key);
			ObjectPath *p = elementPath(columnPath, -1, quoted);
			// An element found only in the old array needs just a DESTROY. One found only in the
			// new array arrives with from null, and the struct walk then puts a CREATE ahead of
			// its fields if the column is indirect.
			if (!to)
				StructDiffAddOp(ops, p, STRUCTDIFF_DESTROY);
			else
				StructAppendDiffOpsForColumn(ops, elemTable, from, to, p, (type & TOK_INDIRECT) != 0, include, exclude,
					subtree, 0, file, line);
			ObjectPathRelease(p);
		}
		estrDestroy(&key);
		estrDestroy(&quoted);
		return;
	}
	bool structLike = code == TOK_STRUCT_X || code == TOK_POLYMORPH_X;
	for (int i = 0; i < nNew && !lastOpInvalid(ops); i++) {
		bool inOld = i < nOld;
		// Elements past the old count are not compared: they are new and have to be recorded
		// whatever their value.
		if (inOld && !nonarray_compare(tpi, column, oldStruct, newStruct, i, cmpFlags, include, exclude))
			continue;
		ObjectPath *p = elementPath(columnPath, i, NULL);
		// A new plain value takes a CREATE and then a SET. For a sub-struct the SET below is a
		// placeholder, which struct_appendmultival replaces with the struct's own CREATE and field
		// operations.
		if (!inOld && !structLike)
			StructDiffAddOp(ops, p, STRUCTDIFF_CREATE);
		StructDiffAddOp(ops, p, STRUCTDIFF_SET);
		// The old struct is withheld for an index it does not have, so that the element is treated
		// as having no predecessor.
		appendElementValue(ops, tpi, column, inOld ? oldStruct : NULL, newStruct, i, p, include, exclude, flags, file,
			line);
		ObjectPathRelease(p);
	}
	// Surplus old elements from the last down, as the text diff writes them.
	for (int i = nOld - 1; i >= nNew && !lastOpInvalid(ops); i--) {
		ObjectPath *p = elementPath(columnPath, i, NULL);
		StructDiffAddOp(ops, p, STRUCTDIFF_DESTROY);
		ObjectPathRelease(p);
	}
}

} // namespace

void StructAppendDiffOpsForColumn(StructDiffOp ***ops, ParseTable *tpi, void *oldStruct, void *newStruct,
	ObjectPath *path, int columnIsIndirect, uint64_t include, uint64_t exclude, int subtreeMode, int forceFull,
	const char *file, int line)
{
	if (!tpi) {
		assertmsg(tpi, "parenttpi");
		return;
	}
	// Only a struct behind a pointer can come and go by itself. An embedded struct exists with its
	// owner, and a root struct has no path to name, so neither gets a CREATE or DESTROY.
	if (path && columnIsIndirect) {
		if ((oldStruct && !newStruct) || (forceFull && oldStruct))
			StructDiffAddOp(ops, path, STRUCTDIFF_DESTROY);
		else if ((newStruct && !oldStruct) || (forceFull && newStruct))
			StructDiffAddOp(ops, path, STRUCTDIFF_CREATE);
		// An INVALID operation left by an earlier step ends the walk here, and the row loop tests
		// for it again, so nothing is added behind it.
		if (lastOpInvalid(ops))
			return;
	}
	if (!newStruct)
		return;
	if (forceFull)
		oldStruct = NULL;
	for (int i = 0; !ParseTableRowIsTerminator(&tpi[i]) && !lastOpInvalid(ops); i++) {
		if (!diffRow(tpi, i))
			continue;
		uint64_t inc = include, exc = exclude;
		bool rowSubtree;
		if (!rowSelected(tpi, i, subtreeMode != 0, &inc, &exc, &rowSubtree))
			continue;
		// Uses the per-row masks from rowSelected, so a row taken whole is compared with empty
		// masks and without subtree mode.
		if (!field_compare(tpi, i, oldStruct, newStruct, 0, rowSubtree ? 9 : 1, inc, exc))
			continue;
		ObjectPath *p = rowPath(path, tpi, i);
		if (!p) {
			// Skipping the row would leave a diff that looks complete but lacks a change, so the
			// whole list is marked as unusable instead.
			invalidOp(ops, path, "the path of a differing field could not be built");
			break;
		}
		if (TokenIsSingleField(tpi[i].type)) {
			StructDiffAddOp(ops, p, STRUCTDIFF_SET);
			appendElementValue(ops, tpi, i, oldStruct, newStruct, 0, p, inc, exc, rowSubtree ? DIFF_FLAG_SUBTREE : 0,
				file, line);
		} else {
			// The column path is only the base here; arrayOps derives one path per element from it
			// and releases those itself.
			arrayOps(ops, tpi, i, oldStruct, newStruct, p, inc, exc, rowSubtree, file, line);
		}
		ObjectPathRelease(p);
	}
}

void StructAppendDiffOps(StructDiffOp ***ops, ParseTable *tpi, void *oldStruct, void *newStruct, ObjectPath *path,
	uint32_t includeLo, uint32_t includeHi, uint32_t excludeLo, uint32_t excludeHi, int subtreeMode, int forceFull,
	const char *file, int line)
{
	if (!tpi) {
		assertmsg(tpi, "parenttpi");
		return;
	}
	// Stays 0 without a path, so a root struct gets no CREATE or DESTROY.
	int indirect = 0;
	ParseTable *table = tpi;
	if (path) {
		// The column the path names, walked without a struct.
		ParseTable *owner = NULL;
		int column = -1;
		if (ObjectPathResolveCompiled(path, NULL, &owner, &column, NULL, NULL, NULL, 0) && owner && column >= 0) {
			indirect = (owner[column].type & TOK_INDIRECT) != 0;
			// When the path leads to a sub-struct column, the two structs are described by that
			// column's table and not by tpi. For other column types tpi stays in use.
			if (TOK_GET_TYPE(owner[column].type) == TOK_STRUCT_X && owner[column].subtable)
				table = (ParseTable *)owner[column].subtable;
		}
	}
	StructAppendDiffOpsForColumn(ops, table, oldStruct, newStruct, path, indirect, mask64(includeLo, includeHi),
		mask64(excludeLo, excludeHi), subtreeMode, forceFull, file, line);
}

StructDiff *StructMakeDiff(ParseTable *tpi, void *oldStruct, void *newStruct, uint32_t includeLo, uint32_t includeHi,
	uint32_t excludeLo, uint32_t excludeHi, int subtreeMode, int forceFull, const char *file, int line)
{
	// The caller frees the result with StructDiffDestroy. A null newStruct gives an empty diff,
	// not a null pointer.
	StructDiff *diff = (StructDiff *)calloc(1, sizeof(StructDiff));
	if (!newStruct)
		return diff;
	// Under forceFull the old struct is not passed on at all, and the null path makes every
	// operation path start at a row of tpi.
	StructAppendDiffOps(&diff->ppOps, tpi, forceFull ? NULL : oldStruct, newStruct, NULL, includeLo, includeHi,
		excludeLo, excludeHi, subtreeMode, forceFull, file, line);
	return diff;
}

void StructDiffWriteText(char **out, StructDiff *diff)
{
	if (!diff)
		return;
	for (int i = 0; i < eaSize(&diff->ppOps); i++) {
		StructDiffOp *op = diff->ppOps[i];
		switch (op->eOp) {
		case STRUCTDIFF_SET:
			// Lines follow the order of the operations, which matters to whoever applies them: a
			// CREATE has to precede the SETs below it. A value 5 for path P is written as set P =
			// "5".
			estrConcatf(out, "%s %s = ", "set", opPathText(op));
			estrConcatStatic(out, "\"");
			if (op->Operand)
				MultiValToEString(op->Operand, out);
			estrConcatStatic(out, "\"\n");
			break;
		case STRUCTDIFF_CREATE:
		case STRUCTDIFF_DESTROY:
			estrConcatf(out, "%s %s\n", op->eOp == STRUCTDIFF_CREATE ? "create" : "destroy", opPathText(op));
			break;
		default: {
			// INVALID and unknown operators end the output: the reason is raised as a fatal error
			// and later operations are not written, while the text already added stays in out.
			const char *reason = op->Operand ? MultiValGetString(op->Operand, NULL) : NULL;
			FatalErrorf("StructDiff is invalid. reason: %s\n", reason ? reason : "");
			return;
		}
		}
	}
}

// ---- the sub-struct and polymorph slots ---------------------------------------------------------

namespace {

// Create and destroy lines of a sub-struct element: on for an indirect
// column, off under diff flag 1 when the column lacks a bit of the masks.
int elementCreateLines(ParseTable *tpi, int column, uint64_t include, uint64_t exclude, uint32_t flags)
{
	// The mask test is the one of arrayCreateLines; on top of it the column must be indirect,
	// since an embedded struct is neither created nor destroyed.
	uint64_t type = tpi[column].type, all = include | exclude;
	if ((flags & DIFF_FLAG_SUBTREE) && all && (type & all) != all)
		return 0;
	return (type & TOK_INDIRECT) != 0;
}

void refusePolyDiff(ParseTable *tpi, int column, const char *file, int line)
{
	// Only reports the field and its table; the two polymorph writers return right after it
	// without adding any text.
	AssertOrProgrammerAlert("TRYING_TO_TEXT_DIFF_POLY", file, line,
		"Trying to write out a text diff for field %s in %s, which is a poly type. This is totally illegal",
		tpi[column].name, ParserGetTableName(tpi));
}

} // namespace

void struct_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	// Under this flag the rows inside an unowned sub-struct must also carry TOK_KEY, so the diff
	// names the struct it refers to without writing the rest of its contents. The change stays in
	// this call's copy of the mask.
	if ((flags & 2) && (tpi[column].type & TOK_UNOWNED))
		include |= TOK_KEY;
	ParseTable *so = NULL, *sn = NULL;
	void *eo = subElement(tpi, column, oldstruct, index, &so);
	void *en = subElement(tpi, column, newstruct, index, &sn);
	// A plain struct column has one declared table, so the tables reported with the elements are
	// not needed here; poly_writehdiff does depend on them.
	StructWriteTextDiffInternal(out, (ParseTable *)tpi[column].subtable, eo, en, path, lo32(include), hi32(include),
		lo32(exclude), hi32(exclude), flags, elementCreateLines(tpi, column, include, exclude, flags), 0, file, line);
}

int struct_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	ParseTable *sub = NULL;
	void *elem = subElement(tpi, column, structptr, index, &sub);
	// An absent sub-struct writes nothing, and 0 tells the caller so.
	if (!elem)
		return 0;
	// An embedded sub-struct always exists: no "create" line for it.
	if (!(tpi[column].type & TOK_INDIRECT))
		flags |= DIFF_FLAG_NO_TOP_CREATE;
	return StructTextDiffWithNull_dbg(out, (ParseTable *)tpi[column].subtable, elem, path, pathLength, lo32(include),
		hi32(include), lo32(exclude), hi32(exclude), flags, file, line);
}

void struct_appendmultival(StructDiffOp ***ops, ParseTable *tpi, int column, void *oldstruct, void *newstruct,
	int index, const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)path;
	// There must be an operation to replace, so callers append one for the element before coming
	// here.
	if (!ops || !eaSize(ops))
		return;
	// The operation just appended for the element gives way to the
	// sub-struct's own operations under its path.
	StructDiffOp *last = (StructDiffOp *)eaPop(ops);
	// The path is taken out of the popped operation before that is destroyed, or it would be
	// released along with it. It then serves as the base for the new operations and is released at
	// the end.
	ObjectPath *p = last ? last->pPath : NULL;
	if (last)
		last->pPath = NULL;
	StructDiffOpDestroy(last);
	ParseTable *so = NULL, *sn = NULL;
	void *eo = subElement(tpi, column, oldstruct, index, &so);
	void *en = subElement(tpi, column, newstruct, index, &sn);
	// For an element that is new behind a pointer this gives a CREATE on p and then operations on
	// its fields. Of the flags only the subtree bit is passed on.
	StructAppendDiffOpsForColumn(ops, (ParseTable *)tpi[column].subtable, eo, en, p,
		(tpi[column].type & TOK_INDIRECT) != 0, include, exclude, flags & DIFF_FLAG_SUBTREE, 0, file, line);
	ObjectPathRelease(p);
}

void poly_writehdiff(char **out, ParseTable *tpi, int column, void *oldstruct, void *newstruct, int index,
	const char *path, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	// Without an old struct this would be a diff against nothing, which polymorph columns refuse.
	// With DIFF_FLAG_NO_POLY the struct walks pass over such rows before they get here.
	if (!oldstruct) {
		refusePolyDiff(tpi, column, file, line);
		return;
	}
	ParseTable *oldTable = NULL, *newTable = NULL;
	void *eo = subElement(tpi, column, oldstruct, index, &oldTable);
	void *en = subElement(tpi, column, newstruct, index, &newTable);
	// The table must fit the element whose rows are written. With the new element gone, the old
	// one's table serves, though only the destroy line is left to write.
	ParseTable *table = en ? newTable : oldTable;
	if (!table)
		return;
	// A change of type is written as the whole new element.
	int typeChanged = eo && en && oldTable != newTable;
	// A changed type goes in as forceFull, which drops the old element: its memory does not fit
	// the new table, so the two must not be compared row by row.
	StructWriteTextDiffInternal(out, table, eo, en, path, lo32(include), hi32(include), lo32(exclude), hi32(exclude),
		flags, elementCreateLines(tpi, column, include, exclude, flags), typeChanged, file, line);
}

int poly_textdiffwithnull(char **out, ParseTable *tpi, int column, const void *structptr, int index, const char *path,
	int pathLength, uint64_t include, uint64_t exclude, uint32_t flags, const char *file, int line)
{
	(void)out, (void)structptr, (void)index, (void)path, (void)pathLength, (void)include, (void)exclude, (void)flags;
	// There is no form against nothing for a polymorph column, so the arguments are ignored apart
	// from those that name the field and the place of the call.
	refusePolyDiff(tpi, column, file, line);
	return 0;
}
