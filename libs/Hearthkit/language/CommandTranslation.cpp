#include "CommandTranslation.h"
#include "Message.h"
#include "AppLocale_h_enums.h"
#include "ReferenceSystem.h"
#include "earray.h"
#include "error.h"
#include "loadprint.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structdefines.h"
#include "superassert.h"
#include "timing_profiler.h"
#include "faststring.h"

#include <string.h>

// Lists given translated tables, each once, in the order first built.
static CmdList **sTranslatedLists;

// Room for a message key or a translated name.
enum { kTextMax = 1024 };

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

const char *cmdGetTranslatedName(const char *name, Language language)
{
	if (!name)
		return NULL;
	char key[kTextMax];
	quick_snprintf(key, sizeof(key), sizeof(key) - 1, "Command_Name_%s", name);
	return langTranslateMessageKeyDefault(language, key, name);
}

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
	if (!text || !text[0] || !utils_stricmp(text, cmd->name) ||
		(message->DefaultString && !utils_stricmp(text, message->DefaultString)))
		return false;
	const char *name = pooledWithoutUnderscores(text);
	if (!name)
		return false;
	Cmd *english = cmdListFindCmd(list, name);
	if (english) {
		ErrorFilenamef(__FILE__, __LINE__, msgGetFilename(message),
			"Command translation key:\"%s\" value:\"%s\" could not be added for language %s. It is already the "
			"English command name \"%s\".",
			message->MessageKey, text, languageName(language), english->name);
		return false;
	}
	void *holder = NULL;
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
	if (!list || list->sCmdsByName_Translated[language] || list->exact_names)
		return;
	PERFINFO_AUTO_START("GenerateMapForLanguage");
	if (eaFind(&sTranslatedLists, list) < 0)
		eaPush(&sTranslatedLists, list);
	loadstart_printf("Processing translated commands for %s... ", languageName(language));
	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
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
	PERFINFO_AUTO_STOP();
}

void cmdTranslationReloadCB(Language language)
{
	if (language < 0 || language >= LANGUAGE_MAX)
		return;
	loadstart_printf("Regenerating command lists for language %s... ", languageName(language));
	for (int i = 0; i < eaSize(&sTranslatedLists); i++) {
		CmdList *list = sTranslatedLists[i];
		if (list->sCmdsByName_Translated[language]) {
			stashTableDestroy(list->sCmdsByName_Translated[language]);
			list->sCmdsByName_Translated[language] = NULL;
		}
		cmdListBuildTranslatedNames(list, language);
	}
	loadend_printf("Done.");
}
