// Command translation: every command has a message for its translated name
// ("Command_Name_" + name) and one for its help ("Command_Help_" + name).
// Each command list keeps, per language, a table from translated name
// (underscores removed) to command, which the command parser consults
// besides the English names (cmdListFindTranslatedCmd).
#pragma once

#include "AppLocale.h"
#include "cmdparse.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

// A list of command names (the dump command's except and added lists).
typedef struct CommandNameList {
	char **Names;
} CommandNameList;
AUTO_STRUCT;

// The text of "Command_Name_<name>" in the language; the name itself when
// there is none.
const char *cmdGetTranslatedName(const char *name, Language language);
// The text of "Command_Help_<name>" in the language; the command's comment
// when there is none.
const char *cmdGetTranslatedHelp(const Cmd *cmd, Language language);

// Builds the list's table for the language (0 to LANGUAGE_NONE; anything
// else is a development assertion). Nothing for a table that exists or for
// a list with exact names. A translation equal to the command's own name or
// to its message's default is skipped; one that is another command's
// English name, or that an earlier command of the table already holds, is
// reported against the message's file and skipped.
void cmdListBuildTranslatedNames(CmdList *list, Language language);

// The event callback on "Message": an add, modify or remove (kinds 0, 2,
// 3) of a key beginning "Command_" schedules one rebuild of the language
// given as user data at the next tick ("Run:CommandTranslationReload");
// further changes before it runs add nothing. Other events are ignored.
void cmdTranslationMessageChangedCB(int eventKind, const char *dictName, const char *key, void *referent,
	void *userData);

// Destroys and builds again the tables of the language in every list that
// has been given tables.
void cmdTranslationReloadCB(Language language);

// Writes the help and name messages of the public list's commands to
// "<root>/Commands_<prefix>_User.ms" (access level 0) and
// "<root>/Commands_<prefix>_CSR.ms" (levels 1 to 8); hidden commands, those
// named in except and those above level 8 are left out. Each written
// command's name is pushed to added (when given).
void CmdParseDumpMessages(const char *pchPrefix, CommandNameList *pExcept, CommandNameList *pAdded,
	const char *pchRoot);

#ifdef __cplusplus
}
#endif
