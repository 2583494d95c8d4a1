// Server-monitor pages of field tables and enums (see textparserservermon.h).
#include "textparserservermon.h"

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "httpstructpage.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparsercallbacks.h"
#include "textparserfield.h"
#include "textparserkeycompare.h"
#include "textparserwrite.h"

#include "textparserservermon_h_ast.h"

// ---- source comments ---------------------------------------------------------------

static void trimInPlace(char **text) { estrTrim(text, NULL); }

void ParseSourceCommentsText(SourceComments_File *file, const char *text)
{
	SourceComments_Struct *current = NULL;
	char *line = NULL;
	for (const char *p = text ? text : ""; *p;) {
		const char *nl = strchr(p, '\n');
		size_t n = nl ? (size_t)(nl - p) : strlen(p);
		estrClear(&line);
		estrConcat(&line, p, (uint32_t)n);
		p = nl ? nl + 1 : p + n;
		trimInPlace(&line);
		const char *l = line ? line : "";
		if (!*l) {
			current = NULL;
			continue;
		}
		if (*l >= '0' && *l <= '9') {
			if (!current)
				continue;
			const char *colon = strchr(l, ':');
			if (!colon)
				continue;
			bool digits = colon > l;
			for (const char *d = l; d < colon; d++)
				digits = digits && *d >= '0' && *d <= '9';
			if (!digits || strlen(colon) < 3)
				continue;
			const char *nameStart = colon + 2;
			const char *blank = strchr(nameStart, ' ');
			if (!blank)
				continue;
			SourceComments_Field *field = (SourceComments_Field *)StructCreate(parse_SourceComments_Field);
			field->FieldIndex = (int)strtoul(l, NULL, 10);
			char *name = NULL;
			estrConcat(&name, nameStart, (uint32_t)(blank - nameStart));
			field->FieldName = StructAllocString(name);
			estrDestroy(&name);
			estrAppendUnescaped(&field->Comment, blank);
			trimInPlace(&field->Comment);
			eaPush(&current->Fields, field);
			continue;
		}
		const char *blank = strchr(l, ' ');
		if (!blank) {
			current = NULL;
			continue;
		}
		char *name = NULL;
		estrConcat(&name, l, (uint32_t)(blank - l));
		current = (SourceComments_Struct *)StructCreate(parse_SourceComments_Struct);
		current->StructName = StructAllocString(name);
		estrDestroy(&name);
		eaPush(&file->Structs, current);
	}
	estrDestroy(&line);
}

static StashTable sCommentFiles;

SourceComments_File *LoadSourceComments(const char *headerName)
{
	if (!headerName || !*headerName)
		return NULL;
	if (!sCommentFiles)
		sCommentFiles = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	void *found = NULL;
	if (stashFindPointer(sCommentFiles, headerName, &found))
		return (SourceComments_File *)found;
	char *path = NULL;
	estrPrintf(&path, "autodoc/structComments/%s.txt", headerName);
	int length = 0;
	char *text = (char *)fileAlloc(path, &length);
	estrDestroy(&path);
	if (!text || !length) {
		if (text)
			fileFree(text);
		return NULL;
	}
	SourceComments_File *file = (SourceComments_File *)StructCreate(parse_SourceComments_File);
	file->FileName = StructAllocString(headerName);
	ParseSourceCommentsText(file, text);
	fileFree(text);
	stashAddPointer(sCommentFiles, headerName, file, false);
	return file;
}

// ---- descriptions --------------------------------------------------------------------

static SourceComments_Struct *findCommentStruct(SourceComments_File *file, const char *name)
{
	for (int i = 0; file && i < eaSize(&file->Structs); i++)
		if (file->Structs[i]->StructName && name && !strcmp(file->Structs[i]->StructName, name))
			return file->Structs[i];
	return NULL;
}

static bool isListedRow(ParseTable *table, int column)
{
	uint32_t code = TOK_GET_TYPE(table[column].type);
	if (code == TOK_IGNORE || code == TOK_START || code == TOK_END)
		return false;
	return !(ParseTableRowFlags(table, column) & TOK_REDUNDANTNAME);
}

ParseTableForServerMon *ParseTableForServerMonCreate(ParseTable *table)
{
	ParseTableForServerMon *desc = (ParseTableForServerMon *)StructCreate(parse_ParseTableForServerMon);
	const char *tableName = ParserGetTableName(table);
	desc->TableName = tableName ? allocAddString(tableName) : NULL;
	SourceComments_Struct *comments = NULL;
	const char *header = ParserGetTableHeaderFile(table);
	if (header && *header)
		comments = findCommentStruct(LoadSourceComments(header), tableName);
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		if (!isListedRow(table, c))
			continue;
		ParseTableFieldForServerMon *f = (ParseTableFieldForServerMon *)StructCreate(parse_ParseTableFieldForServerMon);
		f->FieldName = table[c].name ? allocAddString(table[c].name) : NULL;
		uint64_t typeOut = 0;
		const char *typeName = ParseTableGetColumnTypeName(table, c, &typeOut);
		f->Type = typeName ? allocAddString(typeName) : NULL;
		for (int i = 0; comments && i < eaSize(&comments->Fields); i++)
			if (comments->Fields[i]->FieldIndex == c) {
				f->SourceComment = StructAllocString(comments->Fields[i]->Comment ? comments->Fields[i]->Comment : "");
				break;
			}
		uint32_t code = TOK_GET_TYPE(table[c].type);
		if (code == TOK_STRUCT_X || code == TOK_POLYMORPH_X) {
			const char *sub = table[c].subtable ? ParserGetTableName((ParseTable *)table[c].subtable) : NULL;
			f->StructTypeName = allocAddString(sub ? sub : "UNKNOWN");
		}
		interpretfield_f interpret = TOKEN_SLOT_(table, c, interpretfield);
		if (interpret && interpret(table, c, 1) == PARAM_STATICDEFINELIST && table[c].subtable) {
			const char *name = StaticDefineGetName((StaticDefine *)table[c].subtable);
			f->StaticDefineName = allocAddString(name ? name : "UNKNOWN");
		}
		eaPush(&desc->Fields, f);
	}
	for (int c = 0; !ParseTableRowIsTerminator(&table[c]); c++) {
		if (!(ParseTableRowFlags(table, c) & TOK_REDUNDANTNAME))
			continue;
		int aliased = ParserFindAliasedColumn(table, c);
		if (aliased < 0)
			continue;
		for (int i = 0; i < eaSize(&desc->Fields); i++)
			if (desc->Fields[i]->FieldName && table[aliased].name &&
				!fast_stricmp(desc->Fields[i]->FieldName, table[aliased].name)) {
				eaPush(&desc->Fields[i]->RedundantNames, allocAddString(table[c].name));
				break;
			}
	}
	return desc;
}

StaticDefineForServerMon *StaticDefineForServerMonCreate(StaticDefine *list)
{
	StaticDefineForServerMon *desc = (StaticDefineForServerMon *)StructCreate(parse_StaticDefineForServerMon);
	const char *name = StaticDefineGetName(list);
	desc->DefineName = name ? allocAddString(name) : NULL;
	const char **keys = NULL;
	int *values = NULL;
	StaticDefineGetAllValues(list, &keys, &values);
	for (int i = 0; i < eaSize(&keys); i++) {
		StaticDefineEntryForServerMon *e =
			(StaticDefineEntryForServerMon *)StructCreate(parse_StaticDefineEntryForServerMon);
		e->FieldName = keys[i] ? allocAddString(keys[i]) : NULL;
		e->Value = i < ea32Size(&values) ? values[i] : 0;
		eaPush(&desc->Fields, e);
	}
	eaDestroy(&keys);
	ea32Destroy(&values);
	return desc;
}

// ---- the two domains -------------------------------------------------------------------

// The bracketed name after rest, or the format message; false when the page
// is the list.
static bool bracketedName(const char *rest, char **name, bool *bad)
{
	*bad = false;
	if (!rest || rest[0] != '[')
		return false;
	const char *close = strchr(rest + 1, ']');
	if (!close) {
		*bad = true;
		return true;
	}
	estrConcat(name, rest + 1, (uint32_t)(close - rest - 1));
	return true;
}

// "Unknown ... %s" with the name HTML-escaped (at most 1023 characters).
static void unknownMessage(const char *what, const char *name, StructInfoForHttpXpath *record)
{
	char *esc = NULL, *message = NULL;
	estrCopyWithHTMLEscaping(&esc, name ? name : "", 0);
	estrPrintf(&message, "Unknown %s %s", what, esc ? esc : "");
	if (estrLength(&message) > 1023)
		estrSetSize(&message, 1023);
	AddMessageToStructInfoForHttp(message, record, true);
	estrDestroy(&esc);
	estrDestroy(&message);
}

static ParseTableList *sParseTableList;
static StaticDefineListForServerMon *sStaticDefineList;

static void addTableLink(const char *name, ParseTable *pti, void *userData)
{
	(void)pti;
	ParseTableList *list = (ParseTableList *)userData;
	ParseTableNameAndLink *entry = (ParseTableNameAndLink *)StructCreate(parse_ParseTableNameAndLink);
	entry->Name = allocAddString(name);
	char *esc = NULL;
	estrCopyWithHTMLEscaping(&esc, name, 0);
	estrPrintf(&entry->Link, "<a href=\"%s.ParseTables[%s]\">Link</a>", LinkToThisServer(), esc ? esc : "");
	estrDestroy(&esc);
	eaPush(&list->ParseTables, entry);
}

bool ParseTablesXPathDomain(const char *rest, UrlArgumentList *args, int accessLevel, StructInfoForHttpXpath *record,
	GetHttpFlags flags)
{
	char *name = NULL;
	bool bad = false;
	if (bracketedName(rest, &name, &bad)) {
		if (bad) {
			AddMessageToStructInfoForHttp("Error - expected ] (format should be .ParseTables[tablename])", record, true);
			estrDestroy(&name);
			return true;
		}
		ParseTable *table = ParserFindTableByName(name ? name : "");
		if (!table) {
			unknownMessage("parse table", name, record);
			estrDestroy(&name);
			return true;
		}
		estrDestroy(&name);
		ParseTableForServerMon *desc = ParseTableForServerMonCreate(table);
		bool result = ProcessStructIntoStructInfoForHttp("", args, desc, parse_ParseTableForServerMon, accessLevel, 0,
			record, flags);
		StructDestroy(parse_ParseTableForServerMon, desc);
		return result;
	}
	if (!sParseTableList)
		sParseTableList = (ParseTableList *)StructCreate(parse_ParseTableList);
	else
		StructResetVoid(parse_ParseTableList, sParseTableList);
	ParserForEachNamedTable(addTableLink, sParseTableList);
	return ProcessStructIntoStructInfoForHttp("", args, sParseTableList, parse_ParseTableList, accessLevel, 0, record,
		flags);
}

static void addDefineLink(const char *name, StaticDefine *list, void *userData)
{
	(void)list;
	StaticDefineListForServerMon *defines = (StaticDefineListForServerMon *)userData;
	StaticDefineNameAndLink *entry = (StaticDefineNameAndLink *)StructCreate(parse_StaticDefineNameAndLink);
	entry->Name = allocAddString(name);
	char *esc = NULL;
	estrCopyWithHTMLEscaping(&esc, name, 0);
	estrPrintf(&entry->Link, "<a href=\"%s.StaticDefines[%s]\">Link</a>", LinkToThisServer(), esc ? esc : "");
	estrDestroy(&esc);
	eaPush(&defines->StaticDefines, entry);
}

bool StaticDefinesXPathDomain(const char *rest, UrlArgumentList *args, int accessLevel, StructInfoForHttpXpath *record,
	GetHttpFlags flags)
{
	char *name = NULL;
	bool bad = false;
	if (bracketedName(rest, &name, &bad)) {
		if (bad) {
			AddMessageToStructInfoForHttp("Error - expected ] (format should be .StaticDefines[tablename])", record, true);
			estrDestroy(&name);
			return true;
		}
		StaticDefine *list = FindNamedStaticDefine(name ? name : "");
		if (!list) {
			unknownMessage("staticDefine", name, record);
			estrDestroy(&name);
			return true;
		}
		estrDestroy(&name);
		StaticDefineForServerMon *desc = StaticDefineForServerMonCreate(list);
		bool result = ProcessStructIntoStructInfoForHttp("", args, desc, parse_StaticDefineForServerMon, accessLevel, 0,
			record, flags);
		StructDestroy(parse_StaticDefineForServerMon, desc);
		return result;
	}
	if (!sStaticDefineList)
		sStaticDefineList = (StaticDefineListForServerMon *)StructCreate(parse_StaticDefineListForServerMon);
	else
		StructResetVoid(parse_StaticDefineListForServerMon, sStaticDefineList);
	StaticDefineForEachNamed(addDefineLink, sStaticDefineList);
	return ProcessStructIntoStructInfoForHttp("", args, sStaticDefineList, parse_StaticDefineListForServerMon,
		accessLevel, 0, record, flags);
}

static void textParserServerMonRegister(void)
{
	RegisterCustomXPathDomain(".ParseTables", ParseTablesXPathDomain, NULL);
	RegisterCustomXPathDomain(".StaticDefines", StaticDefinesXPathDomain, NULL);
}
AUTO_RUN(textParserServerMonRegister, 570);

// ---- Documentation dumps -----------------------------------------------------------------

static void dumpTableDoc(const char *name, ParseTable *table, void *userData)
{
	if (!name || !name[0])
		return;
	char path[260];
	quick_snprintf(path, sizeof(path), (unsigned)-1, "%s/ParseTables/%s.txt", (const char *)userData, name);
	ParseTableForServerMon *desc = ParseTableForServerMonCreate(table);
	ParserWriteTextFileEx(path, parse_ParseTableForServerMon, desc, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	StructDestroy(parse_ParseTableForServerMon, desc);
}

static void dumpEnumDoc(const char *name, StaticDefine *list, void *userData)
{
	if (!name || !name[0])
		return;
	char path[260];
	quick_snprintf(path, sizeof(path), (unsigned)-1, "%s/Enums/%s.txt", (const char *)userData, name);
	StaticDefineForServerMon *desc = StaticDefineForServerMonCreate(list);
	ParserWriteTextFileEx(path, parse_StaticDefineForServerMon, desc, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	StructDestroy(parse_StaticDefineForServerMon, desc);
}

// Writes the documentation files: load calls, field tables and enums.
AUTO_COMMAND;
void DumpAllAutoDocStuff(const char *directory)
{
	if (!directory || !directory[0])
		return;
	makeDirectories(directory);
	char path[260];
	quick_snprintf(path, sizeof(path), (unsigned)-1, "%s/LoadFilesCalls.txt", directory);
	ParserWriteTextFileEx(path, parse_ParserLoadFilesOccurrenceList, ParserGetLoadFilesOccurrences(), 0, 0, 0, 0, 0,
		NULL, NULL, NULL);
	ParserForEachNamedTable(dumpTableDoc, (void *)directory);
	StaticDefineForEachNamed(dumpEnumDoc, (void *)directory);
}
