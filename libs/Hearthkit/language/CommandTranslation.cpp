/*
 * Builds, for a command list and a language, a table from underscore-free translated name to
 * command, and writes the commands' name and help messages to .ms files.
 * cmdListBuildTranslatedNames walks the list's English names and lets addTranslation accept or
 * refuse each one; it also notes the list in sTranslatedLists, the set that a reload visits. A
 * changed "Command_" message reaches the tables through a timed callback, and one mark per
 * language folds a burst of changes into one rebuild. At startup the main list's build is
 * registered with the message code, which calls it after a lookup has loaded a language.
 */
#include "CommandTranslation.h"
#include "CommandTranslation_h_ast.h"
#include "Message_h_ast.h"
#include "ResourceManager.h"
#include "autorun.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timedcallback.h"
#include "Message.h"
#include "AppLocale_h_enums.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "error.h"
#include "loadprint.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structmemory.h"
#include "structdefines.h"
#include "superassert.h"
#include "faststring.h"

#include <string.h>

// Lists given translated tables, each once, in the order first built.
static CmdList **sTranslatedLists;

// One rebuild-scheduled mark per language.
static uint8_t sReloadScheduled[LANGUAGE_MAX];

// Room for a message key or a translated name.
enum { kTextMax = 1024 };

// Gives "" for a value without a name, so the result can go straight to a %s.
static const char *languageName(Language language)
{
	const char *name = StaticDefineIntRevLookup(LanguageEnum, (int)language);
	return name ? name : "";
}

static const Message *findMessage(const char *prefix, const char *name)
{
	char key[kTextMax];
	quick_snprintf(key, sizeof(key), sizeof(key) - 1, "%s%s", prefix, name);
	return (const Message *)RefSystem_ReferentFromString("Message", key);
}

// The name is only the last resort: a message that exists with an empty text gives "", not the
// name. A null name gives null without a lookup.
const char *cmdGetTranslatedName(const char *name, Language language)
{
	if (!name)
		return NULL;
	char key[kTextMax];
	quick_snprintf(key, sizeof(key), sizeof(key) - 1, "Command_Name_%s", name);
	return langTranslateMessageKeyDefault(language, key, name);
}

// The fallback is the command's comment as it stands, so a command without one can yield null.
const char *cmdGetTranslatedHelp(const Cmd *cmd, Language language)
{
	if (!cmd || !cmd->name)
		return NULL;
	char key[kTextMax];
	quick_snprintf(key, sizeof(key), sizeof(key) - 1, "Command_Help_%s", cmd->name);
	return langTranslateMessageKeyDefault(language, key, cmd->comment);
}

// The text without underscores, pooled; null when too long.
static const char *pooledWithoutUnderscores(const char *text)
{
	char buf[kTextMax];
	size_t n = 0;
	for (const char *p = text; *p; p++) {
		if (*p == '_')
			continue;
		// One byte is kept for the terminator, so 1023 characters fit; underscores were skipped
		// above and do not count.
		if (n >= sizeof(buf) - 1)
			return NULL;
		buf[n++] = *p;
	}
	buf[n] = 0;
	return allocAddString(buf);
}

// Files one command's translation; true when added.
static bool addTranslation(CmdList *list, StashTable table, Cmd *cmd, Language language)
{
	const Message *message = findMessage("Command_Name_", cmd->name);
	if (!message)
		return false;
	const char *text = langTranslateMessage(language, message);
	// Both comparisons ignore case and use the text before its underscores are removed. Text equal
	// to DefaultString is what a language that falls back to English returns, so without this test
	// English display names would enter the table as translations.
	if (!text || !text[0] || !utils_stricmp(text, cmd->name) ||
		(message->DefaultString && !utils_stricmp(text, message->DefaultString)))
		return false;
	const char *name = pooledWithoutUnderscores(text);
	if (!name)
		return false;
	// The lookup uses the stripped name because that is the key the table would hold: a text
	// "god_mode" is checked as "godmode".
	Cmd *english = cmdListFindCmd(list, name);
	if (english) {
		ErrorFilenamef(__FILE__, __LINE__, msgGetFilename(message),
			"Command translation key:\"%s\" value:\"%s\" could not be added for language %s. It is already the "
			"English command name \"%s\".",
			message->MessageKey, text, languageName(language), english->name);
		return false;
	}
	void *holder = NULL;
	// The first command to claim a name keeps it, and which one is first follows the iteration
	// order of sCmdsByName. Translations that differ only in underscores clash here too.
	if (stashFindPointer(table, name, &holder)) {
		ErrorFilenamef(__FILE__, __LINE__, msgGetFilename(message),
			"Command translation key:\"%s\" value:\"%s\" could not be added for language %s. It is the same as "
			"the translation for %s.",
			message->MessageKey, text, languageName(language), ((Cmd *)holder)->name);
		return false;
	}
	stashAddPointer(table, name, cmd, false);
	return true;
}

void cmdListBuildTranslatedNames(CmdList *list, Language language)
{
	if (!HK_DEVCHECK(language >= 0 && language < LANGUAGE_MAX,
			"language >= 0 && language < ARRAY_SIZE(pCmdList->sCmdsByName_Translated)",
			"Trying to generate command mappings for an invalid language ID"))
		return;
	// An existing table is left as it is, so calling again does not refresh it; the reload empties
	// the slot first.
	if (!list || list->sCmdsByName_Translated[language] || list->exact_names)
		return;
	if (eaFind(&sTranslatedLists, list) < 0)
		eaPush(&sTranslatedLists, list);
	loadstart_printf("Processing translated commands for %s... ", languageName(language));
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	// The table is stored before it is filled. Translating the first message may load the language
	// and call buildMainListNames, which then finds the main list's slot taken and returns instead
	// of starting a second build inside this one. A table that stays empty still marks the
	// language as built.
	list->sCmdsByName_Translated[language] = table;
	int added = 0;
	if (list->sCmdsByName) {
		StashTableIterator it;
		StashElement el;
		stashGetIterator(list->sCmdsByName, &it);
		while (stashGetNextElement(&it, &el))
			if (addTranslation(list, table, (Cmd *)stashElementGetPointer(el), language))
				added++;
	}
	loadend_printf("%d translated commands.", added);
}

void cmdTranslationReloadCB(Language language)
{
	if (language < 0 || language >= LANGUAGE_MAX)
		return;
	loadstart_printf("Regenerating command lists for language %s... ", languageName(language));
	for (int i = 0; i < eaSize(&sTranslatedLists); i++) {
		// A listed list that has no table in this language, because it was built only for another
		// one, gets one here as well.
		CmdList *list = sTranslatedLists[i];
		if (list->sCmdsByName_Translated[language]) {
			stashTableDestroy(list->sCmdsByName_Translated[language]);
			// The slot must be null again, or the build below would return early and leave a
			// destroyed table in place.
			list->sCmdsByName_Translated[language] = NULL;
		}
		cmdListBuildTranslatedNames(list, language);
	}
	// Until this point the mark holds back further scheduling; the next change to a "Command_" key
	// can queue a rebuild again.
	sReloadScheduled[language] = 0;
	loadend_printf("Done.");
}

static void runTranslationReload(TimedCallback *callback, float elapsedSeconds, void *userData)
{
	(void)callback;
	(void)elapsedSeconds;
	// The language travels as the pointer value itself, so there is nothing to free.
	cmdTranslationReloadCB((Language)(intptr_t)userData);
}

void cmdTranslationMessageChangedCB(int eventKind, const char *dictName, const char *key, void *referent,
	void *userData)
{
	(void)dictName;
	(void)referent;
	int language = (int)(intptr_t)userData;
	if (eventKind != RESEVENT_RESOURCE_ADDED && eventKind != RESEVENT_RESOURCE_MODIFIED &&
		eventKind != RESEVENT_RESOURCE_REMOVED)
		return;
	// The prefix test is case-sensitive. Help messages pass it as well, although only the name
	// messages feed the tables. The range check also protects the index into sReloadScheduled.
	if (!key || strncmp(key, "Command_", 8) || language < 0 || language >= LANGUAGE_MAX)
		return;
	if (sReloadScheduled[language])
		return;
	sReloadScheduled[language] = 1;
	TimedCallback_Run(runTranslationReload, (void *)(intptr_t)language, 0, "Run:CommandTranslationReload");
}

// The main list's names of a language whose translations a lookup loaded.
static void buildMainListNames(Language language)
{
	cmdListBuildTranslatedNames(&gGlobalCmdList, language);
}

static void cmdTranslationStartup(void)
{
	// The message code holds a single callback, so registering here replaces whichever was set
	// before.
	msgSetLocaleLoadedCallback(buildMainListNames);
}
AUTO_RUN(cmdTranslationStartup, 200);

// ---- Message dump ---------------------------------------------------------------

static const char kDumpHeader[] = "### This file is automatically generated and should not be modified by hand.";

// Opens a dump file at its write location, made fresh; null when it cannot
// be opened.
static FileWrapper *openDumpFile(const char *root, const char *prefix, const char *kind)
{
	// Root "data", prefix "Game" and kind "User" give "data/Commands_Game_User.ms". A null root or
	// prefix counts as empty.
	char name[kTextMax], path[kTextMax];
	quick_snprintf(name, sizeof(name), sizeof(name) - 1, "%s/Commands_%s_%s.ms", root ? root : "",
		prefix ? prefix : "", kind);
	if (!fileLocateWrite(name, path, sizeof(path)))
		return NULL;
	makeDirectoriesForFile(path);
	fileForceRemove(path);
	// Binary mode writes the bytes unchanged, which is why the header spells out its own \r\n.
	FileWrapper *f = fileOpen(path, "wb");
	if (f)
		x_fprintf(f, "%s\r\n\r\n", kDumpHeader);
	return f;
}

// Compares without regard to case and skips null entries; a null list names nothing.
static bool nameListed(const CommandNameList *list, const char *name)
{
	if (!list)
		return false;
	for (int i = 0; i < eaSize(&list->Names); i++)
		if (list->Names[i] && !utils_stricmp(list->Names[i], name))
			return true;
	return false;
}

static void writeMessage(FileWrapper *f, Message *message)
{
	char *text = NULL;
	estrConcatf(&text, "Message ");
	ParserWriteText(&text, parse_Message, message, 0, 0, 0, 0, 0, NULL);
	x_fwrite(text, 1, estrLength(&text), f);
	estrDestroy(&text);
}

// The two message records of one command.
static void writeCommandMessages(FileWrapper *f, const Cmd *cmd)
{
	// The library only forms the scope: a command without one is filed under "CommandHelp/Unknown"
	// and "CommandName/Unknown".
	const char *library = cmd->library ? cmd->library : "Unknown";
	char key[kTextMax], scope[kTextMax], description[kTextMax];

	quick_snprintf(key, sizeof(key), sizeof(key) - 1, "Command_Help_%s", cmd->name);
	quick_snprintf(scope, sizeof(scope), sizeof(scope) - 1, "CommandHelp/%s", library);
	quick_snprintf(description, sizeof(description), sizeof(description) - 1, "Description for command %s", cmd->name);
	Message *help = msgCreate(key, description, scope, cmd->comment);
	writeMessage(f, help);
	StructDestroy(parse_Message, help);

	quick_snprintf(key, sizeof(key), sizeof(key) - 1, "Command_Name_%s", cmd->name);
	quick_snprintf(scope, sizeof(scope), sizeof(scope) - 1, "CommandName/%s", library);
	quick_snprintf(description, sizeof(description), sizeof(description) - 1, "Translated name for command %s",
		cmd->name);
	Message *name = msgCreate(key, description, scope, cmd->name);
	writeMessage(f, name);
	StructDestroy(parse_Message, name);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug)
	ACMD_COMMENT("Dump command messages into Commands_{Prefix}_User.ms and Commands_{Prefix}_CSR.ms.") ACMD_EXTERN_C;
void CmdParseDumpMessages(const char *pchPrefix, CommandNameList *pExcept, CommandNameList *pAdded,
	const char *pchRoot)
{
	// Both files are opened before any command is looked at, so each is replaced even when no
	// command belongs in it. If one cannot be opened, its commands are skipped and not reported as
	// added, while the other file is still written.
	FileWrapper *user = openDumpFile(pchRoot, pchPrefix, "User");
	FileWrapper *csr = openDumpFile(pchRoot, pchPrefix, "CSR");
	if (gGlobalCmdList.sCmdsByName) {
		StashTableIterator it;
		StashElement el;
		stashGetIterator(gGlobalCmdList.sCmdsByName, &it);
		while (stashGetNextElement(&it, &el)) {
			const Cmd *cmd = (const Cmd *)stashElementGetPointer(el);
			if (!cmd->name || (cmd->flags & CMDF_HIDDEN) || nameListed(pExcept, cmd->name))
				continue;
			// Level 0 goes to the user file and levels 1 to 8 to the CSR file. Anything else, such
			// as this command's own level 9, gets no file and is passed over.
			FileWrapper *f = cmd->access_level == 0 ? user
				: cmd->access_level >= 1 && cmd->access_level <= 8 ? csr : NULL;
			if (!f)
				continue;
			writeCommandMessages(f, cmd);
			// Only names really written are pushed, each as a string allocated for the list.
			if (pAdded)
				eaPush(&pAdded->Names, StructAllocString(cmd->name));
		}
	}
	if (user)
		x_fclose(user);
	if (csr)
		x_fclose(csr);
}
