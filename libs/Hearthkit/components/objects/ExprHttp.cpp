// Server-monitor pages of the expression functions (see ExprHttp.h).
#include "ExprHttp.h"

#include <string.h>

#include "GlobalTypes.h"
#include "earray.h"
#include "expressionfunc.h"
#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"

#include "ExprHttp_h_ast.h"

AUTO_MEMBUDGET("EngineMisc");

static ImportantFuncTable **sImportantTables;

ImportantFuncTable **exprImportantFuncTables(void) { return sImportantTables; }

void exprFuncTableAddDesignerName(const char *codeName, const char *designerName)
{
	ExprFuncTable *table = exprFuncTableGetByName(codeName);
	if (!table || !designerName)
		return;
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
		if (eaSize(&words) != 2) {
			assertmsgf(0, "Badly formatted line %s in ImportantFuncTables", line);
		} else {
			ImportantFuncTable *entry = (ImportantFuncTable *)StructCreate(parse_ImportantFuncTable);
			entry->CodeName = StructAllocString(words[0]);
			entry->DesignerName = StructAllocString(words[1]);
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
	memTrackFree(text, MEMTRACK_BLOCK_ORDINARY);
}

void exprReadImportantFuncTables(void)
{
	static bool sRead;
	if (sRead)
		return;
	sRead = true;
	readImportantFile("server/ImportantFuncTables.txt");
	char path[260];
	quick_sprintf(path, sizeof(path), "server/ImportantFuncTables_%s.txt", GetProductName());
	readImportantFile(path);
}
