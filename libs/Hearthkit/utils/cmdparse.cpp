// Command records, command lists and the early command-line option reader.
// minimal: see cmdparse.h.
#include <windows.h>

#include "cmdparse.h"
#include "error.h"
#include "faststring.h"
#include "file.h"

#include <string.h>

#include "superassert.h"
#include "utf8.h"

CmdList gGlobalCmdList;
CmdList gEarlyCmdList;
CmdList gPrivateCmdList;

// ---- Records --------------------------------------------------------------------

static int argTokens(int type)
{
	switch (type) {
	case CMDARG_VEC3: return 3;
	case CMDARG_VEC4: return 4;
	case CMDARG_QUAT: return 4;
	case CMDARG_MAT4: return 12;
	default: return 1;
	}
}

void cmdInit(Cmd *cmd)
{
	cmd->default_access_level = cmd->access_level;
	// Counted afresh, so a record registered twice keeps its true counts.
	cmd->num_args = 0;
	cmd->num_tokens = 0;
	for (int j = 0; j < CMD_MAX_ARGS && cmd->data[j].type; j++) {
		CmdArg *arg = &cmd->data[j];
		if (arg->type == CMDARG_STRING)
			assertmsg(cmd->data[j].data_size || !cmd->data[j].ptr, "Strings with global variables must have size!");
		if (arg->type == CMDARG_STRUCT) {
			assertmsg(cmd->data[j].flags & CMDAF_TEXTPARSER, "Pointers must be declared as TextParser");
			assertmsg(cmd->data[j].ptr, "Pointers must provide a StructInfo pointer");
		}
		cmd->num_args++;
		cmd->num_tokens = (uint16_t)(cmd->num_tokens + argTokens(arg->type));
	}
}

#define CMD_NAME_MAX 256

// The key a list files a name under: the name itself, or without its
// underscores in a list without exact names. Null when too long.
static const char *cmdListKey(const CmdList *list, const char *name, char *buf)
{
	if (list->exact_names || !strchr(name, '_'))
		return name;
	int n = 0;
	for (const char *p = name; *p; p++) {
		if (*p == '_')
			continue;
		if (n >= CMD_NAME_MAX - 1)
			return NULL;
		buf[n++] = *p;
	}
	buf[n] = 0;
	return buf;
}

int cmdListAddCmd(CmdList *list, Cmd *cmd)
{
	char buf[CMD_NAME_MAX];
	const char *key = cmdListKey(list, cmd->name, buf);
	if (!key) {
		assertmsgf(key, "Command name too long: %s", cmd->name);
		return 1;
	}
	if (!list->sCmdsByName)
		list->sCmdsByName = stashTableCreateWithStringKeys(8, StashDeepCopyKeys_NeverRelease);
	// Development mode reports a duplicate; the later record wins either way.
	if (stashFindPointer(list->sCmdsByName, key, NULL) && isDevelopmentMode() &&
		!superassertf("!stashFindPointer(cmdlist->sCmdsByName,name,((void *)0))",
			"Duplicate command named %s found in Command List!", 0, __FILE__, __LINE__, cmd->name))
		superassertDebugBreak();
	stashAddPointer(list->sCmdsByName, key, cmd, true);
	return 1;
}

const char *GetProductNameIfSet(void)
{
	return NULL;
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
	if (cmd->products && product && !productsNameProduct(cmd->products, product))
		return;
	cmdInit(cmd);
	cmdListAddCmd(list, cmd);
	if (list == &gGlobalCmdList && cmd->access_level == 0) {
		for (int j = 0; j < cmd->num_args; j++)
			if (cmd->data[j].type == CMDARG_STRUCT)
				Errorf(1, __FILE__, __LINE__, "Public access level 0 comand takes a tp block: %s", cmd->name);
	}
}

void cmdListRegisterCmdArray(CmdList *list, Cmd *cmds)
{
	for (Cmd *cmd = cmds; cmd->name; cmd++)
		cmdListRegisterCmd(list, cmd);
}

Cmd *cmdListFindCmd(CmdList *list, const char *name)
{
	if (!name || !list->sCmdsByName)
		return NULL;
	char buf[CMD_NAME_MAX];
	const char *key = cmdListKey(list, name, buf);
	void *cmd = NULL;
	if (!key || !stashFindPointer(list->sCmdsByName, key, &cmd))
		return NULL;
	return (Cmd *)cmd;
}

// ---- Process command line -----------------------------------------------------

static const char *sTestCommandLine;

void cmdLineSetForTest(const char *commandLine)
{
	sTestCommandLine = commandLine;
}

// The next word of a command line: blanks separate words, double quotes group
// and are removed. Writes at most outSize-1 bytes (and a terminator) when out
// is given. Returns the position after the word, or null at the end.
static const char *nextWord(const char *p, char *out, int outSize, int *wordLen)
{
	while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
		p++;
	if (!*p)
		return NULL;
	int quoted = 0, n = 0;
	for (; *p; p++) {
		if (*p == '"') {
			quoted = !quoted;
			continue;
		}
		if (!quoted && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
			break;
		if (out && n < outSize - 1)
			out[n] = *p;
		n++;
	}
	if (out && outSize > 0)
		out[n < outSize - 1 ? n : outSize - 1] = 0;
	if (wordLen)
		*wordLen = n;
	return p;
}

static int optionMatches(const char *word, const char *name)
{
	if (word[0] != '-')
		return 0;
	word++;
	if (word[0] == '?')
		word++;
	return !fast_stricmp(word, name);
}

static int findOption(const char *cmdline, const char *name, int index, char *buffer, int bufferSize)
{
	char word[260];
	const char *p = nextWord(cmdline, NULL, 0, NULL); // the program itself
	while (p && (p = nextWord(p, word, sizeof(word), NULL)) != NULL) {
		if (!optionMatches(word, name) || index-- > 0)
			continue;
		if (buffer && bufferSize > 0) {
			buffer[0] = 0;
			nextWord(p, buffer, bufferSize, NULL);
		}
		return 1;
	}
	return 0;
}

int cmdLineGetOptionValue(const char *name, char *buffer, int bufferSize)
{
	return cmdLineGetOptionValueAt(name, 0, buffer, bufferSize);
}

int cmdLineGetOptionValueAt(const char *name, int index, char *buffer, int bufferSize)
{
	if (!name || !name[0] || index < 0)
		return 0;
	if (sTestCommandLine)
		return findOption(sTestCommandLine, name, index, buffer, bufferSize);
	const wchar_t *wide = GetCommandLineW();
	if (!wide)
		return 0;
	int needed = WideToUTF8StrConvert(wide, NULL, 0) + 1;
	if (needed <= 1)
		return 0;
	char *utf8 = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)needed);
	if (!utf8)
		return 0;
	WideToUTF8StrConvert(wide, utf8, needed);
	int found = findOption(utf8, name, index, buffer, bufferSize);
	HeapFree(GetProcessHeap(), 0, utf8);
	return found;
}
