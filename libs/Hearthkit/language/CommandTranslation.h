// Command translation: every command has a message for its translated name
// ("Command_Name_" + name) and one for its help ("Command_Help_" + name).
// Each command list keeps, per language, a table from translated name
// (underscores removed) to command, which the command parser consults
// besides the English names (cmdListFindTranslatedCmd).
#pragma once

#include "AppLocale.h"
#include "cmdparse.h"

#ifdef __cplusplus
extern "C" {
#endif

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

// Destroys and builds again the tables of the language in every list that
// has been given tables.
void cmdTranslationReloadCB(Language language);

#ifdef __cplusplus
}
#endif
