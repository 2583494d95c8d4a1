// Struct conversion between tables and the safe text forms (see
// structconvert.h).
#include "structconvert.h"

#include "error.h"
#include "estring.h"
#include "parsetablecrc.h"
#include "parsetableinfo.h"
#include "parsetabletext.h"
#include "structcompare.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserdispatch.h"
#include "textparserread.h"
#include "textparserwrite.h"

namespace {

bool isConvertedRow(const ParseTable *row)
{
	return TOK_GET_TYPE(row->type) >= 3 && !(row->type & (TOK_REDUNDANTNAME | TOK_PARSETABLE_INFO));
}

bool masksAccept(uint64_t type, uint64_t include, uint64_t exclude)
{
	if (include && (type & include) != include)
		return false;
	return !(type & exclude);
}

int arrayKind(uint64_t type)
{
	int cls = TokenStoreGetStorageType(type);
	return ((cls & (TOK_STORAGE_DIRECT_FIXEDARRAY | TOK_STORAGE_INDIRECT_FIXEDARRAY)) ? 1 : 0) |
		((cls & (TOK_STORAGE_DIRECT_EARRAY | TOK_STORAGE_INDIRECT_EARRAY)) ? 2 : 0);
}

int copyColumn(ParseTable *src, int sc, const void *source, ParseTable *dst, int dc, void *target, uint64_t include,
	uint64_t exclude, char **errorText)
{
	return field_copyfield2tpis(src, sc, 0, source, dst, dc, 0, target, NULL, NULL, include, exclude, errorText);
}

// A value written as text with the source type and read with the target's;
// a failure adds its message as a line.
int textCopy(ParseTable *src, int sc, const void *source, ParseTable *dst, int dc, void *target, char **errorText)
{
	char *why = NULL;
	int r = field_stringifycopy(src, sc, source, dst, dc, target, errorText ? &why : NULL);
	if (r > 0 && errorText && why && why[0])
		estrConcatf(errorText, "%s\n", why);
	estrDestroy(&why);
	return r;
}

const char *nameOf(const ParseTable *row) { return row->name ? row->name : ""; }

} // namespace

int StructConvertInternal(ParseTable *sourceTable, const void *source, ParseTable *targetTable, void *target,
	uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh, char **errorText)
{
	if (!source || !target) {
		superassert("source&&dest", NULL, 1, __FILE__, __LINE__);
		return 2;
	}
	uint64_t include = ((uint64_t)includeHigh << 32) | includeLow;
	uint64_t exclude = ((uint64_t)excludeHigh << 32) | excludeLow;
	int result = 0;
	for (int sc = 0; !ParseTableRowIsTerminator(&sourceTable[sc]); sc++) {
		ParseTable *row = &sourceTable[sc];
		if (ParseTableRowIsHeader(sourceTable, sc) || !isConvertedRow(row) || !masksAccept(row->type, include, exclude))
			continue;
		int dc = ParserFindMatchingColumn(sourceTable, sc, targetTable);
		if (dc < 0) {
			if (result < 1)
				result = 1;
			if (errorText)
				estrConcatf(errorText, "Unknown field %s\n", nameOf(row));
			continue;
		}
		ParseTable *trow = &targetTable[dc];
		int r = 0;
		bool sameLayout = ParseTableColumnCRC(sourceTable, sc, 0x12) == ParseTableColumnCRC(targetTable, dc, 0x12);
		if (sameLayout ||
			(arrayKind(row->type) == arrayKind(trow->type) && TOK_GET_TYPE(row->type) == TOK_GET_TYPE(trow->type))) {
			r = copyColumn(sourceTable, sc, source, targetTable, dc, target, include, exclude, errorText);
		} else if (arrayKind(row->type) != arrayKind(trow->type)) {
			if (errorText)
				estrConcatf(errorText, "Non-matching array types for fields %s and %s\n", nameOf(row), nameOf(trow));
			r = 2;
		} else if (ParserTypeIsValue(TOK_GET_TYPE(row->type)) && ParserTypeIsValue(TOK_GET_TYPE(trow->type))) {
			r = textCopy(sourceTable, sc, source, targetTable, dc, target, errorText);
		} else {
			if (errorText)
				estrConcatf(errorText, "Non-matching types which do not allow stringify copying for fields %s and %s\n",
					nameOf(row), nameOf(trow));
			r = 2;
		}
		if (r > result)
			result = r;
	}
	return result;
}

void *StructConvert_dbg(ParseTable *sourceTable, const void *source, ParseTable *targetTable, const char *file, int line)
{
	if (!source)
		return NULL;
	const char *comment = NULL;
	if (ParserGetTableCreationCommentOffset(targetTable))
		comment = ParserMakeCreationComment("StructConvert_dbg", file, line);
	void *target = StructCreate_dbg(targetTable, comment, file, line);
	if (!target)
		return NULL;
	char *text = NULL, *label = NULL;
	estrReserveCapacity(&text, 1010);
	ParserWriteText(&text, sourceTable, (void *)source, 0, 0, 0, 0, 0, NULL);
	estrPrintf(&label, "Converting %s to %s. File %s line %d", ParserGetTableName(sourceTable),
		ParserGetTableName(targetTable), file ? file : "", line);
	int ok = ParserReadText(text, targetTable, target, 0, label, "StructConvert_dbg", __LINE__);
	estrDestroy(&text);
	estrDestroy(&label);
	if (ok)
		return target;
	StructDestroyVoid(targetTable, target);
	return NULL;
}

int ParserReadTextSafe(const char *text, const char *tableText, uint32_t tableCRC, ParseTable *table, void *target,
	int readFlags, const char *fileName, const char *function, int line)
{
	uint32_t current = ParseTableCRC(table, NULL, 0);
	ParseTable **tables = NULL;
	if (!ParseTableReadText(tableText, &tables, NULL, NULL, PARSEINFO_KEEP_BITFIELDS)) {
		Errorf(1, __FILE__, __LINE__, "ParseTableReadText failure during ParserReadTextSafe");
		return 0;
	}
	if (tableCRC == current) {
		ParserDestroyTableList(&tables);
		return ParserReadText(text, table, target, readFlags, fileName, function, line);
	}
	ParseTable *stored = tables[0];
	void *old = StructCreate(stored);
	int result = 2;
	char *why = NULL;
	if (old) {
		ParserReadText(text, stored, old, readFlags, fileName, function, line);
		StructDeInitVoid(table, target);
		result = StructConvertInternal(stored, old, table, target, 0, 0, 0, 0, &why);
		StructDestroyVoid(stored, old);
	}
	ParserDestroyTableList(&tables);
	if (result == 2)
		Errorf(1, __FILE__, __LINE__, "ParserReadTextSafe error during struct copying: %s", why ? why : "");
	estrDestroy(&why);
	return result == 2 ? 0 : 1;
}

int ParserWriteTextSafe(char **text, char **tableText, uint32_t *crcOut, ParseTable *table, void *structptr,
	uint32_t flags, uint32_t includeLow, uint32_t includeHigh, uint32_t excludeLow, uint32_t excludeHigh)
{
	const char *name = ParserGetTableName(table);
	if (!ParseTableWriteText(tableText, table, name ? name : "unknown", PARSEINFO_KEEP_BITFIELDS))
		return 0;
	if (crcOut)
		*crcOut = ParseTableCRC(table, NULL, 0);
	return ParserWriteText(text, table, structptr, flags, includeLow, includeHigh, excludeLow, excludeHigh, NULL);
}
