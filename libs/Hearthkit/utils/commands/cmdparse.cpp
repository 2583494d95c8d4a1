// Command records, command lists and the early command-line option reader.
// minimal: see cmdparse.h.
#include <windows.h>

#include "cmdparse.h"
#include "stringutil.h"
#include "cmdparsestartup.h"
#include "error.h"
#include "faststring.h"
#include "file.h"

#include <stdlib.h>
#include <string.h>

#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringcache.h"
#include "structdefines.h"
#include "superassert.h"
#include "timing.h"
#include "utf8.h"
#include "autorun.h"

// Files command records in tables keyed by name and answers lookups on them, gated by access
// level, context flags and categories. Registration runs the product filter, then finishes the
// record, then files it; lookups derive their key the same way as filing, so both agree on the
// spelling. Overrides change access_level in place and rely on the default_access_level saved when
// the record was finished. The product filter can run again over filled tables and takes misfits
// out of the plain and translated ones alike. Start-up passes are reached through a small table of
// function pointers that begins with empty functions, so this module does not need to know who
// supplies them.
AUTO_MEMBUDGET("EngineMisc");

// The lists start zeroed: exact_names 0 means underscores are ignored in names, and the tables are
// null until the first add, which is why lookups test the table pointer first.
CmdList gGlobalCmdList;
CmdList gEarlyCmdList;
CmdList gPrivateCmdList;

// ---- Switches and module-wide sets -----------------------------------------------

uint8_t gbDontCheckAccessLevelForCommands;
uint8_t gbUseRealAccessLevelInUGC;
uint8_t gbForceLogAllCommandsAboveLoggingLevel;

static StashTable sBannedCommands;     // name -> 1, made on first use
static char **sNoAutoCompleteCommands; // EArray of owned names

// ---- Records --------------------------------------------------------------------

static int argTokens(int type)
{
	switch (type) {
	case MULTI_VEC3: return 3;
	case MULTI_VEC4: return 4;
	case MULTI_QUAT: return 4;
	case MULTI_MAT4: return 12;
	default: return 1;
	}
}

void cmdFinishRecord(Cmd *cmd)
{
	// Must run while access_level still holds the declared level: this copy is what
	// restoreOverrides goes back to, and a run after an override would save the overridden level
	// as the original.
	cmd->default_access_level = cmd->access_level;
	// Counted afresh, so a record registered twice keeps its true counts.
	cmd->num_args = 0;
	cmd->num_tokens = 0;
	// Both conditions are needed: a record that uses all 12 slots has no type 0 entry to end the
	// list.
	for (int j = 0; j < CMD_MAX_ARGS && cmd->data[j].type; j++) {
		CmdArg *arg = &cmd->data[j];
		// clang-format off
		if (arg->type == MULTI_STRING)
			assertmsg(cmd->data[j].data_size || !cmd->data[j].ptr, "Strings with global variables must have size!");
		if (arg->type == MULTI_NP_POINTER) {
			// A struct argument is useless without its field table, so the flag and the pointer
			// are both demanded here, at registration, and not at the first call.
			assertmsg(cmd->data[j].flags & CMDAF_TEXTPARSER, "Pointers must be declared as TextParser");
			assertmsg(cmd->data[j].ptr, "Pointers must provide a StructInfo pointer");
		}
		// clang-format on
		cmd->num_args++;
		// For example, slots INT, VEC3, STRING give num_args 3 and num_tokens 1 + 3 + 1 = 5.
		cmd->num_tokens = (uint16_t)(cmd->num_tokens + argTokens(arg->type));
	}
}

#define CMD_NAME_MAX 256

// name without its underscores in buf (CMD_NAME_MAX bytes); null when too long.
static const char *stripUnderscores(const char *name, char *buf)
{
	int n = 0;
	for (const char *p = name; *p; p++) {
		if (*p == '_')
			continue;
		// Only kept characters count, so up to 255 of them fit and the last byte stays free for
		// the terminator. A longer name is refused, not cut, since a cut name could collide with
		// another command.
		if (n >= CMD_NAME_MAX - 1)
			return NULL;
		buf[n++] = *p;
	}
	buf[n] = 0;
	return buf;
}

// The key a list files a name under: the name itself, or without its
// underscores in a list without exact names. Null when too long.
static const char *cmdListKey(const CmdList *list, const char *name, char *buf)
{
	// The result may be name itself or point into buf, so it is valid only as long as both are.
	// "Set_Time" becomes "SetTime" in a list without exact names. The length limit applies only
	// where underscores are stripped.
	if (list->exact_names || !strchr(name, '_'))
		return name;
	return stripUnderscores(name, buf);
}

static StashTable makeNameTable(uint32_t slots)
{
	// Keys are interned in the string cache: the table keeps the pointers.
	return stashTableCreateWithStringKeys(slots, StashDefault);
}

int cmdListAddCmd(CmdList *list, Cmd *cmd)
{
	char buf[CMD_NAME_MAX];
	const char *key = cmdListKey(list, cmd->name, buf);
	if (!key) {
		assertmsgf(key, "Command name too long: %s", cmd->name);
		// The result is 1 on this path too, although nothing was filed.
		return 1;
	}
	// The key may still point into the local buf, so it has to be interned before the table takes
	// the pointer.
	key = allocAddString_dbg(key, 0, 0, 0, __FILE__, __LINE__);
	if (!list->sCmdsByName)
		list->sCmdsByName = makeNameTable(8);
	// Development mode reports a duplicate; the later record wins either way.
	if (stashFindPointer(list->sCmdsByName, key, NULL) && isDevelopmentMode() &&
		!superassertf("!stashFindPointer(cmdlist->sCmdsByName,name,((void *)0))",
			"Duplicate command named %s found in Command List!", 0, __FILE__, __LINE__, cmd->name))
		superassertDebugBreak();
	// The final true lets the new record take over an existing entry.
	stashAddPointer(list->sCmdsByName, key, cmd, true);
	return 1;
}

// True when one comma-separated word of products equals product (ASCII case
// ignored).
static int productsNameProduct(const char *products, const char *product)
{
	size_t plen = strlen(product);
	const char *p = products;
	while (*p) {
		const char *end = strchr(p, ',');
		size_t n = end ? (size_t)(end - p) : strlen(p);
		// Comparing lengths first makes this a whole-word match. With "Alpha,Beta" and "beta", the
		// first word has 5 characters against 4 and is passed over; the second has 4 and matches.
		// Blanks are not trimmed, so " Beta" would not match.
		if (n == plen && !fast_strnicmp(p, product, n))
			return 1;
		if (!end)
			break;
		p = end + 1;
	}
	return 0;
}

void cmdListRegisterCmd(CmdList *list, Cmd *cmd)
{
	const char *product = GetProductNameIfSet();
	// A record is turned away only when both its filter and the product name are known. Without a
	// product name it is filed, and cmdApplyProductFilter can move it out later. A record turned
	// away here is neither finished nor put in sCmdsOtherProducts.
	if (cmd->products && product && !productsNameProduct(cmd->products, product))
		return;
	cmdFinishRecord(cmd);
	cmdListAddCmd(list, cmd);
	// Needs num_args, so this check has to follow cmdFinishRecord.
	if (list == &gGlobalCmdList && cmd->access_level == 0) {
		for (int j = 0; j < cmd->num_args; j++)
			if (cmd->data[j].type == MULTI_NP_POINTER)
				Errorf(1, __FILE__, __LINE__, "Public access level 0 comand takes a tp block: %s", cmd->name);
	}
}

void cmdListRegisterCmdArray(CmdList *list, Cmd *cmds)
{
	// The array must end with a record whose name is null; nothing else stops the loop.
	for (Cmd *cmd = cmds; cmd->name; cmd++)
		cmdListRegisterCmd(list, cmd);
}

Cmd *cmdListFindCmd(CmdList *list, const char *name)
{
	if (!name || !list->sCmdsByName)
		return NULL;
	char buf[CMD_NAME_MAX];
	// Goes through the same key function as cmdListAddCmd. If the two differed, a name with
	// underscores could be filed but not found.
	const char *key = cmdListKey(list, name, buf);
	void *cmd = NULL;
	if (!key || !stashFindPointer(list->sCmdsByName, key, &cmd))
		return NULL;
	return (Cmd *)cmd;
}

// One of the context's category texts (" word ") occurs in the command's
// categories, ASCII case ignored. A command without categories matches none.
static int categoriesMatch(const char *categories, const char *const *wanted)
{
	if (!categories)
		return 0;
	for (int i = 0; i < eaSize(&wanted); i++) {
		const char *w = wanted[i];
		size_t n = w ? strlen(w) : 0;
		// An empty text would compare equal at the first position and let the command through, so
		// it is skipped.
		if (!n)
			continue;
		// A plain substring search is enough because the wanted text carries its own blanks: "
		// debug " is found in " ui debug ", while " bug " is not.
		for (const char *p = categories; *p; p++)
			if (!fast_strnicmp(p, w, n))
				return 1;
	}
	return 0;
}

Cmd *cmdListFindCmdChecked(CmdList *list, const char *name, const CmdContext *context)
{
	if (!context)
		return NULL;
	Cmd *cmd = cmdListFindCmd(list, name);
	if (!cmd)
		return NULL;
	if (cmd->access_level > context->access_level)
		return NULL;
	// A context limited to the command line sees only commands that opt in with CMDF_COMMANDLINE.
	if ((context->flags & CMD_CONTEXT_FLAG_COMMANDLINE_ONLY) && !(cmd->flags & CMDF_COMMANDLINE))
		return NULL;
	if ((context->flags & CMD_CONTEXT_FLAG_NORMAL_CMDLINE) && (cmd->flags & CMDF_EARLY_CMD_LINE))
		return NULL;
	// A null category list means no category filter, and callers above level 8 skip it. Otherwise
	// a command without categories is refused.
	if (context->categories && context->access_level <= 8 && !categoriesMatch(cmd->categories, context->categories))
		return NULL;
	return cmd;
}

Cmd *cmdListFindTranslatedCmd(CmdList *list, const char *name, int languageIndex)
{
	// The range tests must come before the table test, which uses languageIndex as an array index.
	if (!name || languageIndex < 0 || languageIndex >= CMD_LANGUAGE_COUNT || !list->sCmdsByName_Translated[languageIndex])
		return NULL;
	char buf[CMD_NAME_MAX];
	// Underscores are stripped here even for a list with exact names. cmdListAddTranslatedCmd does
	// the same, and the two must stay in step.
	const char *key = stripUnderscores(name, buf);
	void *cmd = NULL;
	if (!key || !stashFindPointer(list->sCmdsByName_Translated[languageIndex], key, &cmd))
		return NULL;
	return (Cmd *)cmd;
}

void cmdListAddTranslatedCmd(CmdList *list, const char *translatedName, int languageIndex, Cmd *cmd)
{
	if (!translatedName || !cmd || languageIndex < 0 || languageIndex >= CMD_LANGUAGE_COUNT)
		return;
	char buf[CMD_NAME_MAX];
	const char *key = stripUnderscores(translatedName, buf);
	if (!key)
		return;
	StashTable *table = &list->sCmdsByName_Translated[languageIndex];
	if (!*table)
		*table = makeNameTable(8);
	stashAddPointer(*table, allocAddString_dbg(key, 0, 0, 0, __FILE__, __LINE__), cmd, true);
}

// The first word of text (up to the first space) in buf; null when too long.
static const char *firstWord(const char *text, char *buf)
{
	// Only a blank ends the word, not a tab. "give gold 5" yields "give"; text that starts with a
	// blank yields an empty word.
	size_t n = strcspn(text, " ");
	if (n >= CMD_NAME_MAX)
		return NULL;
	memcpy(buf, text, n);
	buf[n] = 0;
	return buf;
}

int cmdListFindCmdForString(CmdList *list, const char *text)
{
	char buf[CMD_NAME_MAX];
	const char *word = text ? firstWord(text, buf) : NULL;
	Cmd *cmd = word ? cmdListFindCmd(list, word) : NULL;
	// 9000 lies above every AccessLevel value, so an unknown command compares as out of reach for
	// a caller at any of them.
	return cmd ? cmd->access_level : 9000;
}

int cmdIsOverriddenForLevel(CmdList *list, const char *text, int languageIndex, int level)
{
	char buf[CMD_NAME_MAX];
	const char *word = text ? firstWord(text, buf) : NULL;
	if (!word)
		return 0;
	Cmd *cmd = cmdListFindCmd(list, word);
	if (!cmd)
		cmd = cmdListFindTranslatedCmd(list, word, languageIndex);
	// True when the caller would have had access even without the override. With an original level
	// of 4 changed to 9, level 4 gives 1 and level 3 gives 0; with no change the answer is 0 for
	// everyone.
	return cmd && cmd->access_level != cmd->default_access_level && level >= cmd->default_access_level;
}

void *cmdArgGetDefault(const CmdArg *arg)
{
	// autocomplete_data serves two purposes, so the flag decides whether it is a default value or
	// a source of names for autocompletion.
	return (arg->flags & CMDAF_HAS_DEFAULT) ? arg->autocomplete_data : NULL;
}

const char *cmdArgGetDefaultString(const CmdArg *arg)
{
	// Use this only for arguments whose default is text: the pointer is reinterpreted without
	// looking at the argument's type.
	const char *value = (const char *)cmdArgGetDefault(arg);
	return value ? value : "";
}

void cmdParseCategories(const char *text, char ***list)
{
	if (!text)
		return;
	const char *p = text;
	for (;;) {
		while (*p == ' ' || *p == '\t')
			p++;
		if (!*p)
			break;
		size_t n = strcspn(p, " \t");
		// Three extra bytes hold the blank on each side and the terminator: "debug" takes 5 + 3 =
		// 8. The blanks are what categoriesMatch needs to match whole words. The block belongs to
		// the list afterwards.
		char *word = (char *)memTrackMalloc(n + 3, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		word[0] = ' ';
		memcpy(word + 1, p, n);
		word[n + 1] = ' ';
		word[n + 2] = 0;
		eaPush(list, word);
		p += n;
	}
}

void cmdSetArgEnum(Cmd *cmd, const char *argName, const char *enumName)
{
	if (!cmd || !argName || !enumName)
		return;
	// The enum is looked up now, so it must be registered before this call.
	StaticDefine *list = FindNamedStaticDefine(enumName);
	if (!list)
		return;
	for (int j = 0; j < CMD_MAX_ARGS && cmd->data[j].type; j++) {
		CmdArg *arg = &cmd->data[j];
		if (!arg->name || fast_stricmp(arg->name, argName))
			continue;
		if (arg->flags & CMDAF_ENUM_NAMES) {
			arg->max_or_define = (intptr_t)list;
			// A name list chosen earlier for the argument is kept; only an argument without one is
			// given the enum's names.
			if (!arg->autocomplete_type) {
				arg->autocomplete_type = CMDAUTOCOMPLETE_ENUM;
				arg->autocomplete_data = list;
			}
		}
		return;
	}
}

void cmdAddTag(Cmd *cmd, int value)
{
	ea32Push(&cmd->server_types, value);
}

// ---- Access-level overrides ---------------------------------------------------

// A strict decimal integer: an optional sign, then digits only, in range.
static int readStrictInt(const char *text, int *out)
{
	const char *p = text;
	if (*p == '-' || *p == '+')
		p++;
	if (!*p)
		return 0;
	long long v = 0;
	for (; *p; p++) {
		if (*p < '0' || *p > '9')
			return 0;
		v = v * 10 + (*p - '0');
		// Checked after every digit so that v cannot overflow however long the text is. One past
		// the int maximum is let through here because "-2147483648" needs it; the test after the
		// sign is applied then rejects a plain "2147483648".
		if (v > 0x7FFFFFFFLL + 1)
			return 0;
	}
	if (text[0] == '-')
		v = -v;
	if (v > 0x7FFFFFFFLL || v < -0x7FFFFFFFLL - 1)
		return 0;
	*out = (int)v;
	return 1;
}

// Splits text at sep into owned words (EArray); empty words are kept.
static void splitWords(const char *text, char sep, char ***out)
{
	const char *p = text;
	for (;;) {
		// "a,,b" gives "a", "" and "b", and an empty text gives one empty word, so callers drop
		// empty words themselves.
		const char *end = strchr(p, sep);
		size_t n = end ? (size_t)(end - p) : strlen(p);
		char *word = (char *)memTrackMalloc(n + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
		memcpy(word, p, n);
		word[n] = 0;
		eaPush(out, word);
		if (!end)
			break;
		p = end + 1;
	}
}

static void freeWords(char ***words)
{
	// The array holds only pointers, so the words are freed before it is destroyed.
	for (int i = 0; i < eaSize(words); i++)
		memTrackFree((*words)[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(words);
}

static void restoreOverrides(StashTable table)
{
	if (!table)
		return;
	StashTableIterator it;
	StashElement el;
	stashGetIterator(table, &it);
	while (stashGetNextElement(&it, &el)) {
		Cmd *cmd = (Cmd *)stashElementGetPointer(el);
		// Only fields of the records change during the walk, not the table, so the iterator stays
		// valid.
		if (cmd->access_level != cmd->default_access_level) {
			printf_timed("Command %s had been overridden from %d to %d, restoring it to original value (may override it "
						 "right back in a moment)\n",
				cmd->name, cmd->default_access_level, cmd->access_level);
			cmd->access_level = cmd->default_access_level;
		}
	}
}

// An entry is a name and a level split at " " (runs of blanks count once).
static void applyOverrideEntry(CmdList *list, const char *entry, int maxLevel)
{
	while (*entry == ' ')
		entry++;
	char **words = NULL;
	splitWords(entry, ' ', &words);
	// Walking from the end keeps the indices still to be visited valid after a removal. "Foo  3"
	// splits into "Foo", "" and "3" and is left with the two words expected below.
	for (int i = eaSize(&words) - 1; i >= 0; i--)
		if (!words[i][0])
			memTrackFree(eaRemove(&words, i), MEMTRACK_BLOCK_ORDINARY);
	if (eaSize(&words) != 2) {
		printf_timed("Error: line \"%s\" is not properly formatted (should be \"doSomeCmd n\")\n", entry);
		freeWords(&words);
		return;
	}
	int level = 0;
	if (!readStrictInt(words[1], &level)) {
		printf_timed("Error: Unrecognized presumed integer %s\n", words[1]);
	} else if (level < 0 || level > maxLevel) {
		printf_timed("Error: Access level %d to set is out of range (should be 0 <= n <= %d)\n", level, maxLevel);
	} else {
		Cmd *cmd = cmdListFindCmd(list, words[0]);
		if (!cmd) {
			// Both the new level and the command's present level must be within maxLevel. With
			// maxLevel 7, a command at level 9 cannot be brought down to 2, although 2 itself is
			// in range.
			printf_timed("Did not find command %s, likely it was in the other list (global vs. private)\n", words[0]);
		} else if (cmd->access_level > maxLevel) {
			printf_timed("Error: Can't set access level of %s, it's access level %d already which is greater than our "
						 "max settable value %d\n",
				words[0], cmd->access_level, maxLevel);
		} else {
			printf_timed("Successfully setting %s's AL to %d\n", words[0], level);
			cmd->access_level = level;
		}
	}
	freeWords(&words);
}

void cmdOverrideAccessLevels(CmdList *list, const char *listName, const char *text, int maxLevel)
{
	printf_timed("\nAbout to try to apply override access levels to list %s\nInput string is: %s\n",
		listName ? listName : "", text ? text : "");
	// Restoring first makes each text the complete set of overrides, not an addition to the
	// previous one. An empty or null text therefore just undoes them all.
	restoreOverrides(list->sCmdsByName);
	if (!text || !text[0])
		return;
	char **entries = NULL;
	splitWords(text, ',', &entries);
	for (int i = 0; i < eaSize(&entries); i++)
		if (entries[i][0])
			applyOverrideEntry(list, entries[i], maxLevel);
	freeWords(&entries);
}

// ---- Product filter -------------------------------------------------------------

static void removeFromTranslatedTables(CmdList *list, Cmd *cmd)
{
	for (int lang = 0; lang < CMD_LANGUAGE_COUNT; lang++) {
		StashTable table = list->sCmdsByName_Translated[lang];
		if (!table)
			continue;
		// Collect first: the table is not changed while it is walked.
		const char **keys = NULL;
		StashTableIterator it;
		StashElement el;
		stashGetIterator(table, &it);
		// The same command can be filed under several translated names, so the walk compares
		// records and gathers every key that leads to this one.
		while (stashGetNextElement(&it, &el))
			if (stashElementGetPointer(el) == cmd)
				eaPush(&keys, stashElementGetStringKey(el));
		for (int i = 0; i < eaSize(&keys); i++)
			stashRemovePointer(table, keys[i], NULL);
		eaDestroy(&keys);
	}
}

static void applyProductFilter(CmdList *list, const char *product)
{
	if (!list->sCmdsByName)
		return;
	const char **keys = NULL;
	Cmd **cmds = NULL;
	StashTableIterator it;
	StashElement el;
	stashGetIterator(list->sCmdsByName, &it);
	while (stashGetNextElement(&it, &el)) {
		Cmd *cmd = (Cmd *)stashElementGetPointer(el);
		if (cmd->products && !productsNameProduct(cmd->products, product)) {
			eaPush(&keys, stashElementGetStringKey(el));
			eaPush(&cmds, cmd);
		}
	}
	for (int i = 0; i < eaSize(&keys); i++) {
		// keys and cmds run in parallel. The key is an interned string, so it outlives the entry
		// removed here and can be used again for the other table.
		stashRemovePointer(list->sCmdsByName, keys[i], NULL);
		if (!list->sCmdsOtherProducts)
			list->sCmdsOtherProducts = makeNameTable(8);
		stashAddPointer(list->sCmdsOtherProducts, keys[i], cmds[i], true);
		// Without this the command would still be found by its translated names.
		removeFromTranslatedTables(list, cmds[i]);
	}
	eaDestroy(&keys);
	eaDestroy(&cmds);
}

void cmdApplyProductFilter(const char *product)
{
	if (!product)
		return;
	// The early list is not filtered. Commands are only moved out, so a second call with another
	// product does not bring back what the first one removed.
	applyProductFilter(&gGlobalCmdList, product);
	applyProductFilter(&gPrivateCmdList, product);
}

// ---- Banned commands, autocompletion, UGC switch --------------------------------

void cmdSetBannedCommands(const char **names)
{
	// The table copies its keys, so the caller's names need not outlive the call. A table that
	// already exists is emptied first: this call replaces the set, while BanCommand adds to it.
	if (!sBannedCommands)
		sBannedCommands = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	else
		stashTableClear(sBannedCommands);
	for (int i = 0; i < eaSize(&names); i++)
		BanCommand(names[i]);
}

void BanCommand(const char *name)
{
	if (!name)
		return;
	if (!sBannedCommands)
		sBannedCommands = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
	stashAddInt(sBannedCommands, name, 1, true);
}

int cmdIsBanned(const char *name)
{
	return name && sBannedCommands && stashFindPointer(sBannedCommands, name, NULL);
}

void DisableAutoCompleteForCommand(const char *name)
{
	if (!name)
		return;
	size_t n = strlen(name) + 1;
	char *copy = (char *)memTrackMalloc(n, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	memcpy(copy, name, n);
	// A name given twice is stored twice, which does not change what cmdIsAutoCompleteDisabled
	// answers.
	eaPush(&sNoAutoCompleteCommands, copy);
}

int cmdIsAutoCompleteDisabled(const char *name)
{
	if (!name)
		return 0;
	for (int i = 0; i < eaSize(&sNoAutoCompleteCommands); i++)
		if (!fast_stricmp(sNoAutoCompleteCommands[i], name))
			return 1;
	return 0;
}

void DEFAULT_LATELINK_UseRealAccessLevelInUGC_ExtraStuff(int flag)
{
	(void)flag;
}

void UseRealAccessLevelInUGC(int flag)
{
	// Reduced to 0 or 1 before the cast, since a flag such as 256 would become 0 in a byte. The
	// hook runs after the store and gets the flag as it was passed.
	gbUseRealAccessLevelInUGC = (uint8_t)(flag != 0);
	UseRealAccessLevelInUGC_ExtraStuff(flag);
}

// ---- Help order -----------------------------------------------------------------

static int endsInLib(const char *name)
{
	size_t n = name ? strlen(name) : 0;
	return n >= 3 && !strcmp(name + n - 3, "Lib");
}

int cmdCompareForHelp(const Cmd *a, const Cmd *b)
{
	// The difference sorts a library ending in "Lib" last: 0 - 1 is negative when only b has the
	// ending. The ending is matched with case, unlike the comparisons that follow.
	int la = endsInLib(a->library), lb = endsInLib(b->library);
	if (la != lb)
		return la - lb;
	int c = fast_stricmp(a->library ? a->library : "", b->library ? b->library : "");
	if (c)
		return c;
	return fast_stricmp(a->name ? a->name : "", b->name ? b->name : "");
}

// ---- Start-up ---------------------------------------------------------------------

// The start-up passes put in from above (cmdparsestartup.h).
static void cmdNoStartupPass(void)
{
}
static const CmdParseStartupCalls kNoStartupCalls = {cmdNoStartupPass, cmdNoStartupPass};
// Starts with callable functions, so the passes below can call through it without a null test.
static CmdParseStartupCalls sStartupCalls = kNoStartupCalls;

void cmdParseSetStartupCalls(const CmdParseStartupCalls *calls)
{
	// The table is copied, so the caller's need not stay alive. Both of its members must be set,
	// because they are called unchecked, and it must be put in before the start-up passes run to
	// have an effect on them.
	sStartupCalls = calls ? *calls : kNoStartupCalls;
}

// Step 4: the early command-line pass (cmdline.cpp).
void cmdParseCmdlineTxt(void)
{
	sStartupCalls.cmdlineTxtPass();
}
AUTO_RUN_EARLY(cmdParseCmdlineTxt, 40);

NameList *gpCmdNameList;
NameList *gpCmdNameListLevel9;
NameList *gpCmdParseMRUNameList;
NameList *gpAllCmdNameLists;

// The lists are made by NameList.cpp (NameList_BuildCmdLists).
void cmdBuildNameLists(void)
{
	// The guard is the list pointer itself. While the empty pass is installed the pointer stays
	// null, so a later call, once a real pass is in place, can still build the lists.
	if (gpAllCmdNameLists)
		return;
	sStartupCalls.buildNameLists();
}
// Step 5: after registration, so the command lists are complete.
AUTO_RUN(cmdBuildNameLists, 530);

// ---- Command calls ---------------------------------------------------------------

const char *cmdFindCommandSeparator(const char *text)
{
	if (!text)
		return NULL;
	int quoted = 0;
	for (const char *p = text; *p; p++) {
		// In the text say "a$$b" $$ quit the result points at the second "$$", as the first is
		// inside quotes. A quote that is never closed hides every separator after it.
		if (*p == '"')
			quoted = !quoted;
		else if (!quoted && p[0] == '$' && p[1] == '$')
			return p;
	}
	return NULL;
}

void cmdGetVariableText(const Cmd *cmd, char *buffer, int size)
{
	if (!buffer || size <= 0)
		return;
	buffer[0] = 0;
	if (!cmd)
		return;
	char *p = buffer;
	int left = size;
	int n = quick_sprintf(p, left, "%s ", cmd->name);
	// n is the length of the last piece written. A negative value or one that reaches left means
	// the piece did not fit, and the loop ends before p could move past the buffer.
	for (int i = 0; i < cmd->num_args && n >= 0 && n < left; i++) {
		p += n;
		left -= n;
		const CmdArg *arg = &cmd->data[i];
		MultiVal value = {};
		// A slot without a bound variable, or of another type, leaves n at 0 and adds nothing.
		n = 0;
		if (arg->type == MULTI_INT && arg->ptr) {
			value.type = (MultiValType)MULTI_INT;
			MultiValReadInt(&value, arg->ptr, arg->data_size);
			// The name already ends in a blank and each value starts with one, so a command
			// "speed" bound to 5 gives "speed", two blanks and "5".
			n = quick_sprintf(p, left, " %I64d", value.intval);
		} else if (arg->type == MULTI_FLOAT && arg->ptr) {
			value.type = (MultiValType)MULTI_FLOAT;
			MultiValReadFloat(&value, arg->ptr, arg->data_size);
			n = quick_sprintf(p, left, " %f", value.floatval);
		} else if (arg->type == MULTI_STRING && arg->ptr) {
			// With data_size -1, ptr is the address of a text pointer, which may be null;
			// otherwise ptr is the character buffer itself.
			const char *text = arg->data_size == -1 ? *(const char **)arg->ptr : (const char *)arg->ptr;
			n = text ? quick_sprintf(p, left, " \"%s\"", text) : quick_sprintf(p, left, " NULL");
		}
	}
}

void cmdAppendArgTypes(char **estr, const Cmd *cmd)
{
	if (!estr || !cmd)
		return;
	int dev = isDevelopmentMode();
	for (int i = 0; i < cmd->num_args; i++) {
		const CmdArg *arg = &cmd->data[i];
		const char *type;
		switch (arg->type) {
		case MULTI_INT: type = " <int>"; break;
		case MULTI_FLOAT: type = " <float>"; break;
		case MULTI_VEC3: type = " <vec3>"; break;
		case MULTI_VEC4: type = " <vec4>"; break;
		case MULTI_MAT4: type = " <mat4>"; break;
		case MULTI_QUAT: type = " <quat>"; break;
		case MULTI_STRING: type = " <string>"; break;
		case MULTI_NP_POINTER: type = " <tpblock>"; break;
		default: type = ""; break;
		}
		estrAppend2(estr, type);
		// An unknown type has an empty text, and its argument name is then left out as well.
		if (dev && arg->name && type[0])
			estrConcatf(estr, "(%s)", arg->name);
	}
}

int64_t cmdReadIntWord(const char *word, int allowComplement)
{
	int complement = 0;
	// The complement is taken of the final value: "!0" gives -1 and "!5" gives -6.
	if (allowComplement && *word == '!') {
		complement = 1;
		word++;
	}
	// Collected unsigned, so too many digits wrap around modulo 2 to the 64th, where signed
	// arithmetic would be undefined.
	uint64_t u = 0;
	int negative = 0;
	if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
		for (const char *p = word + 2; *p; p++) {
			int d = strHexDigitValue(*p);
			if (d < 0) {
				// One bad character discards the digits read so far: "0x1G" gives 0, not 1.
				u = 0;
				break;
			}
			u = u * 16 + (uint64_t)d;
		}
	} else {
		// White space and a sign are accepted only on this path. " 0x10" and "-0x10" do not start
		// with "0x", so they are read as decimal and stop at the "x" with 0.
		const char *p = word;
		while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
			p++;
		if (*p == '+' || *p == '-')
			negative = *p++ == '-';
		for (; *p >= '0' && *p <= '9'; p++)
			u = u * 10 + (uint64_t)(*p - '0');
	}
	// Negating while still unsigned keeps the lowest value, -9223372036854775808, readable without
	// a signed overflow.
	int64_t v = negative ? (int64_t)(0 - u) : (int64_t)u;
	return complement ? ~v : v;
}

// ---- Overridables of the command runner ---------------------------------------------

void DEFAULT_LATELINK_AutoSetting_CmdWasCalled(Cmd *cmd, enumCmdContextHowCalled howCalled, const char *text)
{
	(void)cmd;
	(void)howCalled;
	(void)text;
}

void DEFAULT_LATELINK_ControllerAutoSetting_CmdWasCalled(const char *name, enumCmdContextHowCalled howCalled)
{
	(void)name;
	(void)howCalled;
}

int DEFAULT_LATELINK_cmdGetMinAccessLevelWhichForcesLogging(void)
{
	return 0;
}

// Every output is written, so callers need not set them beforehand, but all five pointers must be
// valid. The object name may point at the context's own caller_info and is then good only as long
// as that text is.
void DEFAULT_LATELINK_GetObjInfoForCmdParseLogging(CmdContext *context, GlobalType *objType, ContainerID *objID,
	const char **objName, const char **ownerName, const char **extra)
{
	*objType = (GlobalType)0;
	*objID = 0;
	*objName = context && context->caller_info && context->caller_info[0] ? context->caller_info : "unauth";
	*ownerName = NULL;
	*extra = NULL;
}

void DEFAULT_LATELINK_help(char *pCommandName) { cmdHelpDefault(pCommandName); }

void DEFAULT_LATELINK_CmdPrintInfoInternal(void *pCommandName, void *pContext)
{
	(void)pContext;
	cmdPrintInfoDefault((const char *)pCommandName);
}

bool DEFAULT_LATELINK_ExportCSVCommandFile_Special(void)
{
	return false;
}
