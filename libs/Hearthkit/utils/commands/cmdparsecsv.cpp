// The CSV export of the registered commands.
#include "cmdparsecsv.h"

#include <stdlib.h>
#include <string.h>

#include "ControllerScriptingSupport.h"
#include "GlobalTypes.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "cmdparse.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "stashtable.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "textparser.h"
#include "cmdparsecsv_h_ast.h"

// Name -> record, the table of the "CommandsForCSV" dictionary; the records
// in the order they were made, for the file.
static StashTable sCommandsForCSV;
static CommandForCSV **sCommandsForCSVInOrder;

static int compareCmdNames(const void *a, const void *b)
{
	const Cmd *x = *(const Cmd *const *)a, *y = *(const Cmd *const *)b;
	int c = fast_stricmp(x->name, y->name);
	return c ? c : strcmp(x->name, y->name);
}

static void addCSVRecord(const Cmd *cmd, bool isPrivate, bool inCurrentProduct, bool isEarly)
{
	CommandForCSV *rec = (CommandForCSV *)StructCreate(parse_CommandForCSV);
	if (!rec)
		return;
	char *name = NULL;
	estrCopy2(&name, cmd->name);
	for (int n = 1; stashFindPointer(sCommandsForCSV, name, NULL); n++)
		estrPrintf(&name, "%s__NAMEOVERLAP_%d", cmd->name, n);
	rec->Name = StructAllocString(name);
	estrDestroy(&name);
	rec->AccessLevel = cmd->access_level;
	if (cmd->filename)
		rec->SourceFile = StructAllocString(cmd->filename);
	else if (cmd->flags & (CMDF_AUTO_SETTING | CMDF_CONTROLLER_AUTO_SETTING))
		rec->SourceFile = StructAllocString("AUTO_SETTING");
	rec->LineNum = cmd->line;
	rec->ExistsOnClient = GetAppGlobalType() == GLOBALTYPE_CLIENT;
	rec->ExistsOnServer = GetAppGlobalType() == GLOBALTYPE_GAMESERVER;
	rec->ChatAutoComplete = false;
	rec->Hidden = (cmd->flags & CMDF_HIDDEN) != 0;
	rec->Private = isPrivate;
	rec->ExistsInCurrentProduct = inCurrentProduct;
	rec->CommandLineOnly = (cmd->flags & CMDF_CMD_LINE_ONLY) != 0;
	rec->EarlyCommandLine = isEarly;
	rec->ProductString = StructAllocString(cmd->products);
	rec->Comment = StructAllocString(cmd->comment);
	stashAddPointer(sCommandsForCSV, rec->Name, rec, false);
	eaPush(&sCommandsForCSVInOrder, rec);
}

// The commands of one table of a list, by name.
static void addCSVRecords(StashTable cmds, bool isPrivate, bool inCurrentProduct, bool isEarly)
{
	if (!cmds)
		return;
	Cmd **all = NULL;
	StashTableIterator it;
	StashElement el;
	stashGetIterator(cmds, &it);
	while (stashGetNextElement(&it, &el))
		eaPush(&all, stashElementGetPointer(el));
	if (all)
		qsort(all, (size_t)eaSize(&all), sizeof(Cmd *), compareCmdNames);
	for (int i = 0; i < eaSize(&all); i++)
		addCSVRecord(all[i], isPrivate, inCurrentProduct, isEarly);
	eaDestroy(&all);
}

// clang-format off
AUTO_COMMAND ACMD_NAME(MakeCommandsForCSV) ACMD_EXTERN_C
	ACMD_COMMENT("Builds the records of every command for the CSV export (once)\n");
// clang-format on
void MakeCommandsForCSV(void)
{
	if (sCommandsForCSV)
		return;
	sCommandsForCSV = stashTableCreateWithStringKeys(1024, StashDefault);
	resRegisterDictionaryForStashTable("CommandsForCSV", "System", 0, sCommandsForCSV, parse_CommandForCSV, __FILE__,
		__LINE__);
	addCSVRecords(gGlobalCmdList.sCmdsByName, false, true, false);
	addCSVRecords(gGlobalCmdList.sCmdsOtherProducts, false, false, false);
	addCSVRecords(gPrivateCmdList.sCmdsByName, true, true, false);
	addCSVRecords(gPrivateCmdList.sCmdsOtherProducts, true, false, false);
	addCSVRecords(gEarlyCmdList.sCmdsByName, false, true, true);
	addCSVRecords(gEarlyCmdList.sCmdsOtherProducts, false, false, true);
}

char *cmdCSVFileName(char *buf, int size)
{
	quick_sprintf(buf, size, "%s/Commands_%s.csv", fileLocalDataDir(), GlobalTypeToName(GetAppGlobalType()));
	return buf;
}

// A text in double quotes with backslash escapes; a missing text is "".
static void appendQuoted(char **out, const char *text)
{
	estrConcatChar(out, '"', 1);
	if (text)
		estrAppendEscaped(out, text);
	estrConcatChar(out, '"', 1);
}

// clang-format off
AUTO_COMMAND ACMD_NAME(ExportCSVCommandFile) ACMD_EXTERN_C
	ACMD_COMMENT("Writes every command as a CSV file in the local data folder\n");
// clang-format on
void ExportCSVCommandFile(void)
{
	if (ExportCSVCommandFile_Special())
		return;
	MakeCommandsForCSV();

	char fileName[1024];
	cmdCSVFileName(fileName, sizeof(fileName));
	makeDirectoryTree(fileName);
	FileWrapper *f = x_fopen(fileName, "wt");
	if (!f) {
		Errorf(1, __FILE__, __LINE__, "Can't open %s for writing\n", fileName);
		return;
	}
	char *text = NULL;
	estrCopy2(&text,
		"Name, AccessLevel, SourceFile, LineNum, ExistsOnClient, ExistsOnServer, ClientChatAutoComplete, "
		"Hidden, Private, ExistsInCurrentProduct, CommandLineOnly, EarlyCommandLine, ProductString, "
		"Comment\n");
	for (int i = 0; i < eaSize(&sCommandsForCSVInOrder); i++) {
		const CommandForCSV *rec = sCommandsForCSVInOrder[i];
		appendQuoted(&text, rec->Name);
		estrConcatf(&text, ", %d, ", rec->AccessLevel);
		appendQuoted(&text, rec->SourceFile);
		estrConcatf(&text, ", %d, %d, %d, %d, %d, %d, %d, %d, %d, ", rec->LineNum, rec->ExistsOnClient,
			rec->ExistsOnServer, rec->ChatAutoComplete, rec->Hidden, rec->Private, rec->ExistsInCurrentProduct,
			rec->CommandLineOnly, rec->EarlyCommandLine);
		appendQuoted(&text, rec->ProductString);
		estrConcatStatic(&text, ", ");
		appendQuoted(&text, rec->Comment);
		estrConcatChar(&text, '\n', 1);
	}
	size_t len = estrLength(&text);
	size_t written = x_fwrite(text, 1, len, f);
	int closed = x_fclose(f);
	estrDestroy(&text);
	if (written != len || closed != 0) {
		Errorf(1, __FILE__, __LINE__, "Can't write %s\n", fileName);
		return;
	}
	ControllerScript_Succeeded();
}
