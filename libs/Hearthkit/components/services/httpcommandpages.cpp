// Command pages of the server monitor (see httpcommandpages.h).
#include "httpcommandpages.h"

#include <stdlib.h>

#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "GlobalTypes.h"
#include "httpcommandpages_h_ast.h"
#include "httpstructpage.h"
#include "MultiVal.h"
#include "NameList.h"
#include "notesservercomm.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "stashtable.h"
#include "stringcache.h"
#include "superassert.h"
#include "textparser.h"
#include "url.h"

static const char *pooled(const char *text)
{
	return text ? allocAddString_dbg(text, 0, 0, 0, __FILE__, __LINE__) : NULL;
}

// Calls fn for every command of the public and then the private list.
template <typename Fn> static void forEachCommand(Fn fn)
{
	CmdList *lists[2] = {&gGlobalCmdList, &gPrivateCmdList};
	for (int l = 0; l < 2; l++) {
		if (!lists[l]->sCmdsByName)
			continue;
		StashTableIterator it;
		StashElement e;
		stashGetIterator(lists[l]->sCmdsByName, &it);
		while (stashGetNextElement(&it, &e))
			fn((Cmd *)stashElementGetPointer(e), l == 1);
	}
}

// ---- categories -------------------------------------------------------------------------------

static const char **sppCategoryNames;

static void addCategory(const char *word)
{
	for (int i = 0; i < eaSize(&sppCategoryNames); i++)
		if (!utils_stricmp(sppCategoryNames[i], word))
			return;
	eaPush(&sppCategoryNames, pooled(word));
}

static void buildCategories(void)
{
	if (sppCategoryNames)
		return;
	addCategory("All");
	addCategory("HasNotesSet");
	addCategory("Uncategorized");
	forEachCommand([](Cmd *cmd, bool) {
		const char *p = cmd->categories;
		while (p && *p) {
			while (*p == ' ')
				p++;
			const char *end = p;
			while (*end && *end != ' ')
				end++;
			if (end > p) {
				char word[128];
				int n = (int)(end - p) < 127 ? (int)(end - p) : 127; // longer words are cut
				memcpy(word, p, n);
				word[n] = 0;
				addCategory(word);
			}
			p = end;
		}
	});
}

int GetNumCommandCategories(void)
{
	buildCategories();
	return eaSize(&sppCategoryNames);
}

const char *GetCommandCategoryName(int index)
{
	buildCategories();
	if (index < 0 || index >= eaSize(&sppCategoryNames)) {
		superassert("sppCategoryNames", NULL, 1, __FILE__, __LINE__);
		return "";
	}
	return sppCategoryNames[index];
}

// ---- templates --------------------------------------------------------------------------------

bool CommandArgsAreTemplateable(const Cmd *cmd)
{
	for (int i = 0; i < CMD_MAX_ARGS; i++) {
		switch (cmd->data[i].type) {
		case MULTI_NONE:
		case MULTI_INT:
		case MULTI_FLOAT:
		case MULTI_VEC3:
		case MULTI_VEC4:
		case MULTI_QUAT:
		case MULTI_STRING:
			break;
		default:
			return false;
		}
	}
	return true;
}

// " $SELECT(name|a,b,...)" from the argument's name list; false when it has
// more than 20 names or none can be made.
static bool appendSelect(char **out, const CmdArg *arg)
{
	NameList *list = CreateTempNameListFromTypeAndData(arg->autocomplete_type, arg->autocomplete_data);
	if (!list || !list->getNextCB)
		return false;
	if (list->resetCB)
		list->resetCB(list);
	char *names = NULL;
	int count = 0;
	for (const char *name; (name = list->getNextCB(list, false));) {
		if (++count > 20) {
			estrDestroy(&names);
			return false;
		}
		estrConcatf(&names, "%s%s", count > 1 ? "," : "", name);
	}
	estrConcatf(out, " $SELECT(%s|%s)", arg->name ? arg->name : "", names ? names : "");
	estrDestroy(&names);
	return true;
}

void AppendCommandTemplate(char **out, const Cmd *cmd)
{
	estrConcatf(out, "%s ", cmd->name);
	estrConcatf(out, "$CONFIRM(Really execute command %s)", cmd->name);
	for (int i = 0; i < CMD_MAX_ARGS; i++) {
		const CmdArg *arg = &cmd->data[i];
		const char *name = arg->name ? arg->name : "";
		switch (arg->type) {
		case MULTI_INT:
			estrConcatf(out, " $INT(%s)", name);
			break;
		case MULTI_FLOAT:
			estrConcatf(out, " $FLOAT(%s)", name);
			break;
		case MULTI_VEC3:
		case MULTI_VEC4:
		case MULTI_QUAT:
			for (int d = 0; d < (arg->type == MULTI_VEC3 ? 3 : 4); d++)
				estrConcatf(out, " $FLOAT(%s[%d])", name, d);
			break;
		case MULTI_STRING:
			if (!arg->autocomplete_type || !appendSelect(out, arg))
				estrConcatf(out, " $STRING(%s)", name);
			break;
		default:
			break;
		}
	}
}

// ---- ".commandcategory." ----------------------------------------------------------------------

static const char *typeName(int type)
{
	return pooled(MultiValTypeToReadableString((MultiValType)type));
}

static const char *structName(const CmdArg *arg)
{
	const char *name = arg->ptr ? ParserGetTableName((ParseTable *)arg->ptr) : NULL;
	return pooled(name ? name : "UNKNOWN");
}

static bool takes(const Cmd *cmd, const char *category)
{
	if (!utils_stricmp(category, "all"))
		return true;
	if (!utils_stricmp(category, "uncategorized"))
		return !cmd->categories || !cmd->categories[0];
	if (!utils_stricmp(category, "HasNotesSet")) {
		char note[300];
		quick_sprintf(note, sizeof(note), "Command.%s", cmd->name);
		return NoteHasAnyTextSet(note);
	}
	if (!cmd->categories)
		return false;
	char framed[140];
	quick_sprintf(framed, sizeof(framed), " %s ", category);
	return strFindNoCaseConst(cmd->categories, framed) != NULL;
}

bool ProcessCommandCategoryXpath(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	record->PersistType = HTTPXPATHPERSIST_STATIC;
	char *category = NULL;
	const char *dot = strchr(rest, '.');
	estrConcat(&category, rest, dot ? (int)(dot - rest) : (int)strlen(rest));
	const char *fieldPath = dot ? dot : "";
	const char *showArgs = urlFindValue(args, "svrShowArgs");
	bool withArgs = showArgs && atoi(showArgs) == 1 && !strcmp(showArgs, "1");

	CommandCategoryOverview *overview = (CommandCategoryOverview *)StructCreate(parse_CommandCategoryOverview);
	estrPrintf(&overview->Title, "Commands in category %s", category);
	forEachCommand([&](Cmd *cmd, bool isPrivate) {
		if (cmd->access_level > accessLevel || !takes(cmd, category))
			return;
		CommandOverview *row = (CommandOverview *)StructCreate(parse_CommandOverview);
		estrCopy2(&row->CommandName, cmd->name);
		if (cmd->comment)
			estrCopy2(&row->CommandComment, cmd->comment);
		if (CommandArgsAreTemplateable(cmd))
			AppendCommandTemplate(&row->Execute, cmd);
		row->AccessLevel = cmd->access_level;
		row->Privacy = isPrivate ? COMMANDPRIVACY_PRIVATE : COMMANDPRIVACY_PUBLIC;
		row->Categories = pooled(cmd->categories);
		row->ReturnTypeName = typeName(cmd->return_data.type);
		if (cmd->return_data.type == MULTI_NP_POINTER)
			row->ReturnTypeStructName = structName(&cmd->return_data);
		if (withArgs)
			for (int i = 0; i < cmd->num_args && i < CMD_MAX_ARGS; i++) {
				CommandArgOverview *a = (CommandArgOverview *)StructCreate(parse_CommandArgOverview);
				a->ArgName = pooled(cmd->data[i].name);
				a->TypeName = typeName(cmd->data[i].type);
				if (cmd->data[i].type == MULTI_NP_POINTER)
					a->StructName = structName(&cmd->data[i]);
				eaPush(&row->Args, a);
			}
		char note[300], title[300];
		quick_sprintf(note, sizeof(note), "Command.%s", cmd->name);
		quick_sprintf(title, sizeof(title), "Command %s", cmd->name);
		row->NotesLink = StructAllocString(GetNoteLinkHTML(note, title, true, false));
		eaPush(&overview->Commands, row);
	});
	bool ok = ProcessStructIntoStructInfoForHttp(fieldPath, args, overview, parse_CommandCategoryOverview, accessLevel,
		0, record, flags);
	StructDestroy(parse_CommandCategoryOverview, overview);
	estrDestroy(&category);
	return ok;
}

// ---- ".ACMD_FOO" ------------------------------------------------------------------------------

bool ProcessCommandValuesXpath(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags)
{
	AllCommandsWithValues *all = (AllCommandsWithValues *)StructCreate(parse_AllCommandsWithValues);
	estrCopy2(&all->Comment, "This is a subset of AUTO_COMMANDs which can be queried for their current value, "
		"typically commands of the type AUTO_CMD_INT/FLOAT/STRING/ESTRING");
	forEachCommand([&](Cmd *cmd, bool) {
		if (cmd->access_level > accessLevel || !(cmd->flags & CMDF_QUERYABLE) || cmd->num_args != 1)
			return;
		CommandWithValue *row = (CommandWithValue *)StructCreate(parse_CommandWithValue);
		row->CommandName = StructAllocString(cmd->name);
		row->Comment = StructAllocString(cmd->comment);
		row->SourceFile = StructAllocString(cmd->filename);
		const CmdArg *arg = &cmd->data[0];
		switch (arg->type) {
		case MULTI_INT: {
			int64_t v = 0;
			if (arg->ptr) {
				if (arg->data_size == 1)
					v = *(int8_t *)arg->ptr;
				else if (arg->data_size == 2)
					v = *(int16_t *)arg->ptr;
				else if (arg->data_size == 8)
					v = *(int64_t *)arg->ptr;
				else
					v = *(int32_t *)arg->ptr;
			}
			estrPrintf(&row->Value, "%I64d", v);
			break;
		}
		case MULTI_FLOAT:
			if (arg->ptr)
				estrPrintf(&row->Value, "%f", arg->data_size == 8 ? *(double *)arg->ptr : (double)*(float *)arg->ptr);
			break;
		case MULTI_STRING:
			if (arg->data_size != -1)
				estrPrintf(&row->Value, "%s", arg->ptr ? (const char *)arg->ptr : "NULL");
			else {
				const char *text = arg->ptr ? *(const char *const *)arg->ptr : NULL;
				estrPrintf(&row->Value, "%s", text ? text : "NULL");
			}
			break;
		default:
			break;
		}
		if (CommandArgsAreTemplateable(cmd))
			AppendCommandTemplate(&row->Change, cmd);
		eaPush(&all->Commands, row);
	});
	bool ok = ProcessStructIntoStructInfoForHttp(rest, args, all, parse_AllCommandsWithValues, accessLevel, 0, record,
		flags);
	StructDestroy(parse_AllCommandsWithValues, all);
	return ok;
}

void httpCommandPagesRegister(void)
{
	RegisterCustomXPathDomain(".ACMD_FOO", ProcessCommandValuesXpath, NULL);
}
AUTO_RUN(httpCommandPagesRegister, 220);

// ---- running a command ------------------------------------------------------------------------

void RunCommandForHttp(const char *commandText, char **out, int accessLevel)
{
	char *output = NULL;
	int ok = CmdParseFunc(commandText, &output, 0, accessLevel, 0, NULL);
	const char *server = GlobalTypeToName(GetAppGlobalType());
	if (!ok)
		estrPrintf(out, "Command \"%s\" on server %s[%u] FAILED", commandText, server ? server : "", GetAppGlobalID());
	else if (output && output[0])
		estrPrintf(out, "Command \"%s\" on server %s[%u] completed successfully. Return string:<br>%s", commandText,
			server ? server : "", GetAppGlobalID(), output);
	else
		estrPrintf(out, "Command \"%s\" on server %s[%u] completed successfully. (No return string)", commandText,
			server ? server : "", GetAppGlobalID());
	estrDestroy(&output);
}
