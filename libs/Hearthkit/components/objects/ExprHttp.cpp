// Server-monitor pages of the expression functions (see ExprHttp.h).
#include "ExprHttp.h"

#include <string.h>

#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "earray.h"
#include "estring.h"
#include "expressionfunc.h"
#include "expressionfunc_h_ast.h"
#include "faststring.h"
#include "file.h"
#include "httpstructpage.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserclone.h"

#include "ExprHttp_h_ast.h"

// Publishes expression functions and their tables as browsable monitor dictionaries.
// BeginExpressionServerMonitoring reads the designer names, creates the stash sMonitorFuncs, fills
// it with one record per registered function, and then requests functions described elsewhere.
// Those arrive through exprMonitorReceiveAdditionalFuncs and are merged into the same stash. A
// non-null sMonitorFuncs is the sign that monitoring has begun, and lookups and merges do nothing
// before it. The important-table list is kept apart, because its pairs may name function tables
// that do not exist yet.
AUTO_MEMBUDGET("EngineMisc");

static ImportantFuncTable **sImportantTables;

ImportantFuncTable **exprImportantFuncTables(void) { return sImportantTables; }

void exprFuncTableAddDesignerName(const char *codeName, const char *designerName)
{
	ExprFuncTable *table = exprFuncTableGetByName(codeName);
	if (!table || !designerName)
		return;
	// Compares with case, so "Foo" and "foo" would both be listed. The check makes repeated calls
	// harmless, which exprMonitorReceiveAdditionalFuncs relies on.
	for (int i = 0; i < eaSize(&table->DesignerNames); i++)
		if (!strcmp(table->DesignerNames[i], designerName))
			return;
	eaPush(&table->DesignerNames, StructAllocString(designerName));
}

void exprParseImportantFuncTables(const char *text)
{
	if (!text)
		return;
	char **lines = NULL;
	strSplitToEArray(text, "\r\n", &lines, 0x4 | 0x8);
	for (int i = 0; i < eaSize(&lines); i++) {
		const char *line = lines[i];
		if (line[0] == '/')
			continue;
		char **words = NULL;
		strSplitToEArray(line, ":", &words, 0x4 | 0x8);
		// "Foo : Bar" splits into two words and becomes a pair; "Foo" alone or "Foo:Bar:Baz" gives
		// one or three and is refused.
		if (eaSize(&words) != 2) {
			assertmsgf(0, "Badly formatted line %s in ImportantFuncTables", line);
		} else {
			ImportantFuncTable *entry = (ImportantFuncTable *)StructCreate(parse_ImportantFuncTable);
			entry->CodeName = StructAllocString(words[0]);
			entry->DesignerName = StructAllocString(words[1]);
			// The pair is kept even when no table has that code name yet; the designer name is
			// applied again once other servers' tables have been created.
			eaPush(&sImportantTables, entry);
			exprFuncTableAddDesignerName(entry->CodeName, entry->DesignerName);
		}
		eaDestroyEx(&words, nullptr);
	}
	eaDestroyEx(&lines, nullptr);
}

static void readImportantFile(const char *path)
{
	char *text = (char *)fileAlloc(path, NULL);
	if (!text)
		return;
	exprParseImportantFuncTables(text);
	// The entries hold their own copies of the words, so the file text can go once it is parsed.
	memTrackFree(text, MEMTRACK_BLOCK_ORDINARY);
}

void exprReadImportantFuncTables(void)
{
	static bool sRead;
	if (sRead)
		return;
	// Set before reading, so a missing file is not looked for again on a later call.
	sRead = true;
	readImportantFile("server/ImportantFuncTables.txt");
	char path[260];
	quick_sprintf(path, sizeof(path), "server/ImportantFuncTables_%s.txt", GetProductName());
	readImportantFile(path);
}

// ---- Monitor pages ----------------------------------------------------------------

// Pooled in the form first seen (the canonical-case pooling would change
// the names and comments people read).
static const char *keepCase(const char *text) { return allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__); }

static StashTable sMonitorFuncs; // name -> record; set once monitoring has begun

// "%%" leaves a single "%" for the URL encoding: for a table "Foo" the filter decodes to
// ExprFuncTableIncludesExpr("Foo", me.name). The first two "%s" are the server link and the object
// path, the third is the table's code name.
static const char kFuncsLinkFormat[] =
	"<a href = \"%s%sExprFuncs&svrFilter=ExprFuncTableIncludesExpr%%28%%22%s%%22%%2C+me.name%%29\">ExprFuncs</a>";

ExpressionFuncForServerMonitor *exprMonitorFindFunc(const char *name)
{
	void *found = NULL;
	if (!sMonitorFuncs || !name || !stashFindPointer(sMonitorFuncs, name, &found))
		return NULL;
	return (ExpressionFuncForServerMonitor *)found;
}

// The filter of the pages' table links: true when the table includes the
// function, by the function's record (functions of other servers too), else
// by the table itself.
AUTO_EXPR_FUNC(util) ACMD_NAME(ExprFuncTableIncludesExpr);
int exprFuncTableIncludesExpr(const char *tableName, const char *funcName)
{
	if (!tableName || !funcName)
		return 0;
	if (ExpressionFuncForServerMonitor *shown = exprMonitorFindFunc(funcName)) {
		for (int i = 0; i < eaSize(&shown->FuncTables); i++)
			if (!fast_stricmp(shown->FuncTables[i], tableName))
				return 1;
		// A record's own table list is final: the table registry is not asked as well, since the
		// record may describe a function this process does not have.
		return 0;
	}
	ExprFuncTable *table = exprFuncTableGetByName(tableName);
	return table && exprFuncTableFind(table, funcName) ? 1 : 0;
}

static void setTableLink(ExprFuncTable *table)
{
	estrPrintf(&table->Funcs, kFuncsLinkFormat, LinkToThisServer(), ".globObj.", table->name);
}

static void buildHeader(void)
{
	char *header = NULL;
	const char *prefix = LinkToThisServer();
	// Without important tables the header is just the link to the whole table list.
	if (eaSize(&sImportantTables)) {
		estrAppend2(&header, "<span style=\"font-weight: bold;\">");
		for (int i = 0; i < eaSize(&sImportantTables); i++)
			estrConcatf(&header,
				"<a href = \"%s%sExprFuncs&svrFilter=ExprFuncTableIncludesExpr%%28%%22%s%%22%%2C+me.name%%29\">%s</a> | ",
				prefix, ".globObj.", sImportantTables[i]->CodeName, sImportantTables[i]->DesignerName);
		estrAppend2(&header, "</span>\n");
	}
	estrConcatf(&header, "<a href=\"%s%sFunctionTables\">All function tables</a>", prefix, ".globObj.");
	resDictSetHtmlHeaderf("ExprFuncs", "%s", header);
	estrDestroy(&header);
}

static const char *typeName(uint32_t type)
{
	switch (type) {
	case 0: return "VOID";
	case 2: return "INT";
	case 4: return "FLOAT";
	case 5: return "INTARRAY";
	case 6: return "FLOATARRAY";
	case 11: return "STRING";
	case 128: return "ENTITYARRAY";
	case 129: return "STRUCT";
	case 0x1581: return "EXPRESSION";
	case 0x2809:
	case 0x280B: return "LOCATION";
	default: return "OTHER";
	}
}

// "FLOAT", "STRING(ResourceName) name", ...; the name for arguments only.
static void describeArg(char **out, const ExprFuncArg *arg, bool isArgument)
{
	// The static check type wins over the pointer type name. Type 129 with only the pointer type
	// "Foo" gives "STRUCT(Foo)", and an argument named "bar" gives "STRUCT(Foo) bar".
	const char *detail = arg->staticCheckType && arg->staticCheckType[0] ? arg->staticCheckType
		: arg->ptrTypeName && arg->ptrTypeName[0]                        ? arg->ptrTypeName
																		 : NULL;
	if (detail)
		estrPrintf(out, "%s(%s)", typeName(arg->type), detail);
	else
		estrCopy2(out, typeName(arg->type));
	if (isArgument && arg->name && arg->name[0])
		estrConcatf(out, " %s", arg->name);
}

static void storeRecord(ExpressionFuncForServerMonitor *record)
{
	void *old = NULL;
	if (stashFindPointer(sMonitorFuncs, record->Name, &old) && old != record) {
		// The new record takes over the key before the old one is destroyed, so the stash does not
		// point at a freed record. Storing the same record twice must not destroy it, hence the
		// test against old.
		stashAddPointer(sMonitorFuncs, record->Name, record, true);
		StructDestroy(parse_ExpressionFuncForServerMonitor, old);
		return;
	}
	stashAddPointer(sMonitorFuncs, record->Name, record, true);
}

static void addMonitorRecord(ExprFuncDesc *desc)
{
	ExpressionFuncForServerMonitor *record =
		(ExpressionFuncForServerMonitor *)StructCreate(parse_ExpressionFuncForServerMonitor);
	record->Name = keepCase(desc->funcName);
	describeArg(&record->ReturnType, &desc->returnType, false);
	for (int i = 0; i < desc->argc && i < EXPR_MAX_ARGS; i++) {
		// Starts null for each argument, because the record's array takes over the string built
		// here.
		char *arg = NULL;
		describeArg(&arg, &desc->args[i], true);
		eaPush(&record->Args, arg);
	}
	// The list ends at the first null tag, while empty tags are skipped: "a", "", "b" gives "a,
	// b".
	for (int i = 0; i < EXPR_MAX_TAGS && desc->tags[i]; i++)
		if (desc->tags[i][0])
			estrConcatf(&record->Tags, "%s%s", record->Tags && record->Tags[0] ? ", " : "", desc->tags[i]);
	if (desc->comment)
		record->Comment = keepCase(desc->comment);
	if (desc->SourceFile)
		record->SourceFile = keepCase(desc->SourceFile);
	record->LineNum = desc->LineNum;
	GetLocationNameForExpressionFuncServerMonitoring(&record->Location);
	// One shared bit is enough to belong to a table: tags 0x6 match a tag set of 0x4. A function
	// without parsed tags has no bits and so is in no table.
	uint64_t tags = desc->parsedTags ? *desc->parsedTags : 0;
	ExprFuncTable **tables = *exprFuncTableRegistry();
	for (int i = 0; i < eaSize(&tables); i++)
		if (tables[i]->tagSet & tags) {
			eaPush(&record->FuncTables, tables[i]->name);
			tables[i]->NumExprFuncs++;
		}
	estrPrintf(&record->Notes, "ExprFunc.%s, Expression Function %s, 0, 1", record->Name, record->Name);
	storeRecord(record);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void BeginExpressionServerMonitoring(void)
{
	if (sMonitorFuncs)
		return;
	// Must come before buildHeader, which lists these tables by their designer names.
	exprReadImportantFuncTables();
	// From here on exprMonitorFindFunc answers and a second call of this command returns at once.
	// The dictionary is registered on the still empty stash and shows the records as they are
	// added below.
	sMonitorFuncs = stashTableCreateWithStringKeys(256, StashDefault);
	resRegisterDictionaryForStashTable("ExprFuncs", "System", 16, sMonitorFuncs, parse_ExpressionFuncForServerMonitor,
		__FILE__, __LINE__);
	resRegisterDictionaryForEArray("FunctionTables", "System", 0, (void ***)exprFuncTableRegistry(), parse_ExprFuncTable,
		__FILE__, __LINE__);
	buildHeader();
	ExprFuncTable **tables = *exprFuncTableRegistry();
	for (int i = 0; i < eaSize(&tables); i++)
		setTableLink(tables[i]);
	ExprFuncDesc **funcs = *exprFuncRegistry();
	for (int i = 0; i < eaSize(&funcs); i++)
		addMonitorRecord(funcs[i]);
	buildHeader();
	// Asked last, so that replies meet the local records and are merged into them. A local record
	// stored after a reply would replace the merged one in storeRecord.
	RequestAdditionalExprFuncs();
}

static bool containsNoCase(const char *text, const char *part)
{
	size_t n = strlen(part);
	for (const char *p = text; *p; p++)
		if (!fast_strnicmp(p, part, n))
			return true;
	// An empty part counts as contained even in an empty text, so a function that arrives without
	// a location adds no bare "+".
	return !n;
}

static bool listsName(const char **names, const char *name)
{
	for (int i = 0; i < eaSize(&names); i++)
		if (!fast_stricmp(names[i], name))
			return true;
	return false;
}

static void countIn(const char *tableName)
{
	ExprFuncTable *table = exprFuncTableGetByName(tableName);
	if (table)
		table->NumExprFuncs++;
}

void exprMonitorReceiveAdditionalFuncs(ExpressionFuncForServerMonitorList *list)
{
	if (!sMonitorFuncs || !list)
		return;
	// Missing tables are created before the functions are merged, because countIn passes over a
	// table it cannot find.
	for (int i = eaSize(&list->FuncTableNames) - 1; i >= 0; i--)
		if (!exprFuncTableGetByName(list->FuncTableNames[i]))
			setTableLink(exprFuncTableCreate(list->FuncTableNames[i]));
	for (int i = eaSize(&list->Funcs) - 1; i >= 0; i--) {
		ExpressionFuncForServerMonitor *incoming = list->Funcs[i];
		if (!incoming || !incoming->Name)
			continue;
		ExpressionFuncForServerMonitor *known = exprMonitorFindFunc(incoming->Name);
		// A known function at "A" that arrives from "B" becomes "A+B"; arriving from "B" again
		// changes nothing.
		if (known) {
			const char *location = incoming->Location ? incoming->Location : "";
			if (!containsNoCase(known->Location ? known->Location : "", location))
				estrConcatf(&known->Location, "+%s", location);
			for (int t = 0; t < eaSize(&incoming->FuncTables); t++) {
				const char *name = incoming->FuncTables[t];
				// Only a table new to the record is counted, so a function sent twice does not
				// raise NumExprFuncs twice.
				if (!name || listsName(known->FuncTables, name))
					continue;
				eaPush(&known->FuncTables, keepCase(name));
				countIn(name);
			}
		} else {
			// The stash keeps a clone because the list and its records stay the caller's.
			ExpressionFuncForServerMonitor *copy =
				(ExpressionFuncForServerMonitor *)StructClone(parse_ExpressionFuncForServerMonitor, incoming);
			storeRecord(copy);
			for (int t = 0; t < eaSize(&copy->FuncTables); t++)
				countIn(copy->FuncTables[t]);
		}
	}
	// Tables created above may be the ones an important pair was waiting for. Names already listed
	// are skipped, so going over the whole list is harmless.
	for (int i = eaSize(&sImportantTables) - 1; i >= 0; i--)
		exprFuncTableAddDesignerName(sImportantTables[i]->CodeName, sImportantTables[i]->DesignerName);
}
