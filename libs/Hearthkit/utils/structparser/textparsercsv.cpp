// CSV export of structs.
#include "textparsercsv.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "filewrapper.h"
#include "memtrack.h"
#include "nameValuePair.h"
#include "stashtable.h"
#include "structtraverse.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "tokenstore.h"

#include "nameValuePair_h_ast.h"
#include "textparsercsv_h_ast.h"

// ---- flattening ----------------------------------------------------------------------------

namespace {

// Carries the caller's list, filter and filter data through the traversal to flattenOne. It lives
// on the stack of ParserStructToNameValuePairs, so no pointer to it may outlast that call.
struct FlattenState {
	NameValuePair ***pairs;
	ParserNameValuePairFilter filter;
	void *userData;
};

// Numbers and flags are judged by the stored value, the other types by their text. A zero dropped
// here leaves a gap in the row and lowers the column's Count in decideColumns.
bool valueIsEmpty(ParseTable *table, int column, const void *structptr, int index, const char *text)
{
	int err = 1;
	switch (TOK_GET_TYPE(table[column].type)) {
	case TOK_U8_X:
	case TOK_INT16_X:
	case TOK_INT_X:
	case TOK_INT64_X:
	case TOK_BIT:
		return TokenStoreGetIntAuto(table, column, structptr, index, &err) == 0;
	case TOK_BOOL_X:
	case TOK_BOOLFLAG_X:
		return TokenStoreGetU8(table, column, structptr, index, &err) == 0;
	case TOK_F32_X:
		return TokenStoreGetF32(table, column, structptr, index, &err) == 0;
	default:
		return !text || !text[0];
	}
}

// Receives one value per call from the traversal. Struct and polymorph columns give no pair of
// their own.
bool flattenOne(ParseTable *table, void *structptr, int column, int index, const char *pathText, void *userData)
{
	FlattenState *st = (FlattenState *)userData;
	uint32_t code = TOK_GET_TYPE(table[column].type);
	if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X)
		return false;
	char *text = nullptr;
	estrCreate(&text);
	FieldWriteText(table, column, structptr, index, &text, 0);
	if (!valueIsEmpty(table, column, structptr, index, text)) {
		// The filter may rewrite the path, so it works on a separate EString; the pair then takes
		// plain copies of path and text.
		char *path = nullptr;
		estrCopy2(&path, pathText ? pathText : "");
		if (!st->filter || !st->filter(table, structptr, column, index, &path, text, st->userData)) {
			NameValuePair *pair = (NameValuePair *)StructCreate(parse_NameValuePair);
			pair->pName = strdup(path);
			pair->pValue = strdup(text);
			eaPush(st->pairs, pair);
		}
		estrDestroy(&path);
	}
	estrDestroy(&text);
	return false;
}

bool endsWithNoCase(const char *text, const char *tail)
{
	// The length test must come first: with a tail longer than the text, the pointer would fall
	// before the text.
	size_t n = strlen(text), m = strlen(tail);
	return n >= m && !fast_stricmp(text + n - m, tail);
}

// Inside name/value pair elements: the name is dropped and the value takes
// the element's path.
bool csvPairFilter(ParseTable *table, const void *, int, int, char **pathText, const char *, void *)
{
	// The table's address is compared, so fields called name or value in other structs keep their
	// pairs.
	if (table != parse_NameValuePair)
		return false;
	// The bracket limits this to array elements: "Extra[2].Name" is dropped, "Extra.Name" is kept.
	if (endsWithNoCase(*pathText, "].name"))
		return true;
	if (endsWithNoCase(*pathText, "].value"))
		estrSetSize(pathText, estrLength(pathText) - 5);
	return false;
}

} // namespace

bool ParserStructToNameValuePairs(ParseTable *table, const void *structptr, NameValuePair ***pairsOut,
	ParserNameValuePairFilter filter, void *userData)
{
	if (!table || !structptr || !pairsOut)
		return false;
	FlattenState st = {pairsOut, filter, userData};
	ParserTraverseParseTableWithPath(table, (void *)structptr, 0, 0, 0, 0, flattenOne, &st);
	return true;
}

// The caller owns the returned row. Just the session's table is used, so the call works before and
// after the columns are decided.
ParserWriteCSVSession_SingleStruct *ParserStructToCSVPairs(ParserWriteCSVSession *session, const void *structptr)
{
	ParserWriteCSVSession_SingleStruct *row =
		(ParserWriteCSVSession_SingleStruct *)StructCreate(parse_ParserWriteCSVSession_SingleStruct);
	ParserStructToNameValuePairs(session->table, structptr, &row->Fields, csvPairFilter, NULL);
	return row;
}

// ---- columns ---------------------------------------------------------------------------------

namespace {

// Null equals the empty text and case is ignored, so a column holding "On" and "on" counts as
// constant.
bool sameValue(const char *a, const char *b)
{
	return !fast_stricmp(a ? a : "", b ? b : "");
}

bool isNumber(const char *w)
{
	if (!*w)
		return false;
	for (; *w; w++)
		if (*w < '0' || *w > '9')
			return false;
	return true;
}

bool isWordChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Cuts a path into runs of letters, digits and underscores. A purely numeric run is glued to the
// word before it, so an array index stays with its array: ".Items[2].Cost" gives "Items_2" and
// "Cost". The words are heap copies owned by the list.
void splitWords(const char *path, char ***words)
{
	const char *p = path;
	while (*p) {
		while (*p && !isWordChar(*p))
			p++;
		const char *start = p;
		while (*p && isWordChar(*p))
			p++;
		if (p == start)
			continue;
		char *word = strndup(start, (size_t)(p - start));
		int n = eaSize(words);
		if (isNumber(word) && n) {
			char *joined = nullptr;
			estrPrintf(&joined, "%s_%s", (*words)[n - 1], word);
			hkFree((*words)[n - 1]);
			(*words)[n - 1] = strdup(joined);
			estrDestroy(&joined);
			hkFree(word);
		} else {
			eaPush(words, word);
		}
	}
}

void setName(TempColumn *t, const char *name)
{
	hkFree(t->column->ColumnName);
	t->column->ColumnName = strdup(name);
}

bool nameBefore(const TempColumn *a, const TempColumn *b)
{
	return fast_stricmp(a->column->ColumnName, b->column->ColumnName) < 0;
}

// Gives the columns of the list different names: every group of equal
// names is told apart by the word before, or by its position when no word
// is left; then each group is looked at again.
void nameGroup(TempColumn **list, int count, int depth)
{
	// The scan below needs equal names side by side. The stable sort keeps the incoming order
	// inside a group, and the position numbers follow it.
	std::stable_sort(list, list + count, nameBefore);
	for (int start = 0; start < count;) {
		int end = start + 1;
		while (end < count && !fast_stricmp(list[end]->column->ColumnName, list[start]->column->ColumnName))
			end++;
		if (end - start > 1 && depth < 64) {
			for (int k = start; k < end; k++) {
				TempColumn *t = list[k];
				int n = eaSize(&t->Words);
				char *name = nullptr;
				// With one word left the position goes in front: two columns named "Cost" become
				// "0_Cost" and "1_Cost". The word is replaced too, so a further round builds on
				// the new name.
				if (n <= 1) {
					estrPrintf(&name, "%d_%s", k - start, n ? t->Words[0] : "");
					setName(t, name);
					if (n) {
						hkFree(t->Words[0]);
						t->Words[0] = strdup(name);
					}
				} else {
					// "Items_2" and "Cost" merge into the single word "Items_2_Cost", distinct
					// from "Items_3_Cost", leaving one word fewer for the next round. The name
					// must be built before either word is freed.
					estrPrintf(&name, "%s_%s", t->Words[n - 2], t->Words[n - 1]);
					hkFree(t->Words[n - 1]);
					eaPop(&t->Words);
					hkFree(t->Words[n - 2]);
					t->Words[n - 2] = strdup(name);
					setName(t, name);
				}
				estrDestroy(&name);
			}
			nameGroup(list + start, end - start, depth + 1);
		}
		start = end;
	}
}

bool countBefore(const ParserWriteCSVSession_Column *a, const ParserWriteCSVSession_Column *b)
{
	return a->Count > b->Count;
}

void appendCsvValue(char **line, const char *value)
{
	if (!value || !value[0]) {
		estrAppend2(line, " ");
		return;
	}
	if (!strpbrk(value, "\n\r\",")) {
		estrAppend2(line, value);
		return;
	}
	estrConcatChar(line, '"', 1);
	for (const char *p = value; *p; p++) {
		if (*p == '"')
			estrConcatChar(line, '"', 1);
		estrConcatChar(line, *p, 1);
	}
	estrConcatChar(line, '"', 1);
}

void writeRow(ParserWriteCSVSession *s, ParserWriteCSVSession_SingleStruct *row)
{
	// One slot per column, null at first, so a path the row lacks is written as a space. The extra
	// slot keeps the request above zero bytes when there are no columns. The slots borrow the
	// row's texts, so the row must outlive this call.
	const char **values = (const char **)hkCalloc((size_t)s->columnCount + 1, sizeof(char *));
	for (int i = 0; i < eaSize(&row->Fields); i++) {
		ParserWriteCSVSession_Column *col = nullptr;
		if (stashFindPointer(s->columns, row->Fields[i]->pName, (void **)&col))
			values[col->Index] = row->Fields[i]->pValue;
	}
	char *line = nullptr;
	estrCreate(&line);
	for (int c = 0; c < s->columnCount; c++) {
		if (c)
			estrAppend2(&line, ", ");
		appendCsvValue(&line, values[c]);
	}
	estrAppend2(&line, "\n");
	x_fwrite(line, 1, estrLength(&line), s->file);
	estrDestroy(&line);
	hkFree(values);
}

// Runs once per session, started by the row that fills the deciding set or by the close. Creating
// s->columns also marks the choice as made: Add and Close test that pointer, so it must be set
// even when no column results.
void decideColumns(ParserWriteCSVSession *s)
{
	StashTable include = stashTableCreateWithStringKeys(32, StashDefault);
	StashTable exclude = stashTableCreateWithStringKeys(32, StashDefault);
	for (int i = 0; i < eaSize(&s->includePaths); i++)
		stashAddPointer(include, s->includePaths[i], s->includePaths[i], false);
	for (int i = 0; i < eaSize(&s->excludePaths); i++)
		stashAddPointer(exclude, s->excludePaths[i], s->excludePaths[i], false);
	s->columns = stashTableCreateWithStringKeys(32, StashDefault);
	ParserWriteCSVSession_Column **all = nullptr;
	int rows = eaSize(&s->pending);
	for (int r = 0; r < rows; r++) {
		ParserWriteCSVSession_SingleStruct *row = s->pending[r];
		for (int i = 0; i < eaSize(&row->Fields); i++) {
			NameValuePair *pair = row->Fields[i];
			void *dummy;
			// Exclusion is tested before a column is made, so a path in both lists is excluded.
			if (stashFindPointer(exclude, pair->pName, &dummy))
				continue;
			ParserWriteCSVSession_Column *col = nullptr;
			if (stashFindPointer(s->columns, pair->pName, (void **)&col)) {
				col->Count++;
				if (!sameValue(col->FirstValue, pair->pValue))
					col->MultipleValues = 1;
				continue;
			}
			col = (ParserWriteCSVSession_Column *)StructCreate(parse_ParserWriteCSVSession_Column);
			col->ColumnXPath = strdup(pair->pName);
			col->FirstValue = pair->pValue ? strdup(pair->pValue) : nullptr;
			col->Count = 1;
			// The key is the column's own text, so an entry must leave the table before its column
			// is destroyed, as the loop below does.
			stashAddPointer(s->columns, col->ColumnXPath, col, false);
			eaPush(&all, col);
		}
	}
	// Constant columns go unless asked for.
	for (int i = 0; i < eaSize(&all); i++) {
		ParserWriteCSVSession_Column *col = all[i];
		void *dummy;
		// With three deciding rows, the values 5, 5, 5 make a constant column, which is dropped.
		// The values 5, 5, 0 keep it: the zero gave no pair, so Count is 2 and not 3.
		if (!stashFindPointer(include, col->ColumnXPath, &dummy) && !col->MultipleValues && col->Count == rows) {
			stashRemovePointer(s->columns, col->ColumnXPath, NULL);
			StructDestroy(parse_ParserWriteCSVSession_Column, col);
		} else {
			eaPush(&s->columnList, col);
		}
	}
	eaDestroy(&all);
	stashTableDestroy(include);
	stashTableDestroy(exclude);
	int n = eaSize(&s->columnList);
	// Columns with the highest Count come first, ties in the order first seen. Index is set after
	// this sort because writeRow places values by it.
	std::stable_sort(s->columnList, s->columnList + n, countBefore);
	s->columnCount = n;
	TempColumn **temps = nullptr;
	for (int i = 0; i < n; i++) {
		ParserWriteCSVSession_Column *col = s->columnList[i];
		col->Index = i;
		TempColumn *t = (TempColumn *)StructCreate(parse_TempColumn);
		t->column = col;
		splitWords(col->ColumnXPath, &t->Words);
		int w = eaSize(&t->Words);
		setName(t, w ? t->Words[w - 1] : "");
		eaPush(&temps, t);
	}
	if (n)
		nameGroup(temps, n, 0);
	eaDestroyStruct(&temps, parse_TempColumn);
	char *header = nullptr;
	estrCreate(&header);
	for (int i = 0; i < n; i++) {
		if (i)
			estrAppend2(&header, ", ");
		appendCsvValue(&header, s->columnList[i]->ColumnName);
	}
	estrAppend2(&header, "\n");
	x_fwrite(header, 1, estrLength(&header), s->file);
	estrDestroy(&header);
	for (int r = 0; r < rows; r++)
		writeRow(s, s->pending[r]);
	eaDestroyStruct(&s->pending, parse_ParserWriteCSVSession_SingleStruct);
}

void copyList(char ***out, char **list)
{
	for (int i = 0; i < eaSize(&list); i++)
		if (list[i])
			eaPush(out, strdup(list[i]));
}

} // namespace

ParserWriteCSVSession *ParserWriteCSVSessionOpen(const char *path, ParseTable *table, char **includePaths,
	char **excludePaths, int decidingRows)
{
	if (!path || !table)
		return nullptr;
	// Opened before anything is allocated, so a failure leaves nothing to free.
	FileWrapper *file = x_fopen(path, endsWithNoCase(path, ".gz") ? "wbz" : "wb");
	if (!file)
		return nullptr;
	ParserWriteCSVSession *s = (ParserWriteCSVSession *)hkCalloc(1, sizeof(ParserWriteCSVSession));
	s->file = file;
	s->table = table;
	s->decidingRows = decidingRows > 0 ? decidingRows : 512;
	copyList(&s->includePaths, includePaths);
	copyList(&s->excludePaths, excludePaths);
	return s;
}

void ParserWriteCSVSessionAdd(ParserWriteCSVSession *session, const void *structptr)
{
	if (!session || !structptr)
		return;
	ParserWriteCSVSession_SingleStruct *row = ParserStructToCSVPairs(session, structptr);
	// Once columns exist the row is written and destroyed at once; until then the pending list
	// owns it.
	if (session->columns) {
		writeRow(session, row);
		StructDestroy(parse_ParserWriteCSVSession_SingleStruct, row);
		return;
	}
	eaPush(&session->pending, row);
	// With decidingRows 3, the third row triggers the header and all three rows; the fourth goes
	// straight to the file.
	if (eaSize(&session->pending) >= session->decidingRows)
		decideColumns(session);
}

void ParserWriteCSVSessionClose(ParserWriteCSVSession *session)
{
	if (!session)
		return;
	// Rows short of decidingRows are still pending here and would be lost without this call. A
	// session without rows gets a header line with no names.
	if (!session->columns)
		decideColumns(session);
	x_fclose(session->file);
	eaDestroyStruct(&session->columnList, parse_ParserWriteCSVSession_Column);
	stashTableDestroy(session->columns);
	eaDestroyEx(&session->includePaths, NULL);
	eaDestroyEx(&session->excludePaths, NULL);
	hkFree(session);
}
