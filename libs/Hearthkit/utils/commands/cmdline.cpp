// The early and normal command-line passes.
#include <windows.h>

#include "cmdline.h"
#include "autorun.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "trivia.h"

#include <string.h>

static uint8_t s_printCommandLine = 1;
AUTO_CMD_INT(s_printCommandLine, printCommandLine) ACMD_ACCESSLEVEL(0) ACMD_FLAGS(0x1f);

static uint8_t s_commandLineCommandsOnly;
static uint8_t s_clDupTestDone;
static const char *s_cmdlineTxtForTest;

void cmdSetPrintCommandLine(int print) { s_printCommandLine = print ? 1 : 0; }

void cmdSetCommandLineCommandsOnly(int on) { s_commandLineCommandsOnly = on ? 1 : 0; }

void cmdLineSetCmdlineTxtForTest(const char *path) { s_cmdlineTxtForTest = path; }

// "-CommandLineFile <file>" is read by GetProcessCommandLineUTF8; the
// command only makes the option valid.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE ACMD_COMMENT("fake command");
void CommandLineFile(const char *pchFileName) { (void)pchFileName; }

// Appended to the command-line file's text: the file's commands must run
// once only.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE;
void CLDupTest(int iIgnored)
{
	(void)iIgnored;
	assertmsg(!s_clDupTestDone,
		"The command line from the special command line file (-CommandLineFile) is being parsed twice");
	s_clDupTestDone = 1;
}

// ---- Words -----------------------------------------------------------------------

static int isSplitBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static void pushWord(char ***words, const char *begin, size_t len)
{
	// The quotes put back here keep the word one argument when it is later joined into a command's
	// text. They cost two bytes beside the terminator: the three characters of a b take six bytes.
	int wrap = !len || memchr(begin, ' ', len) || memchr(begin, '\t', len);
	char *word = (char *)hkMalloc(len + (wrap ? 3 : 1));
	char *p = word;
	if (wrap)
		*p++ = '"';
	memcpy(p, begin, len);
	p += len;
	if (wrap)
		*p++ = '"';
	*p = 0;
	eaPush(words, word);
}

void cmdLineSplitWords(const char *text, char ***words)
{
	if (!text || !words)
		return;
	// Words the caller already had in the array lie below this index and survive the clean-up
	// after an unclosed quote.
	int first = eaSize(words);
	const char *p = text;
	for (;;) {
		while (isSplitBlank(*p))
			p++;
		if (!*p)
			return;
		// Only a quote at the start of a word groups: "a b" is one word, but x"a b" splits into
		// x"a and b".
		if (*p == '"') {
			const char *close = strchr(p + 1, '"');
			if (!close) {
				// An unclosed quote: no words at all.
				while (eaSize(words) > first)
					hkFree(eaPop(words));
				return;
			}
			pushWord(words, p + 1, (size_t)(close - p - 1));
			p = close + 1;
		} else {
			const char *begin = p;
			while (*p && !isSplitBlank(*p))
				p++;
			pushWord(words, begin, (size_t)(p - begin));
		}
	}
}

static int isDigit(char c) { return c >= '0' && c <= '9'; }

// "-", "+" or 0x96 first; "-" and a digit is a (negative number) word: no
// command name begins with a digit.
static int startsCommand(const char *arg)
{
	// Read as unsigned because a signed char holding 0x96 is negative and would never equal the
	// constant.
	unsigned char c = (unsigned char)arg[0];
	if (c == '-')
		return !isDigit(arg[1]);
	return c == '+' || c == 0x96;
}

// Gathers one command at a time in current and pushes it when the next one starts. Words are cut
// at blanks alone; quotes do not group here, unlike in cmdLineSplitWords. For example, "x -?a 1
// +b" drops x and gives "a 1" and "b".
void cmdSplitCommandLine(const char *text, char ***commands)
{
	if (!text || !commands)
		return;
	char *current = NULL; // EString
	const char *p = text;
	for (;;) {
		while (isSplitBlank(*p))
			p++;
		if (!*p)
			break;
		const char *begin = p;
		while (*p && !isSplitBlank(*p))
			p++;
		size_t len = (size_t)(p - begin);
		if (startsCommand(begin)) {
			if (current) {
				// The length plus one copies the terminator too, and the copy lets current be
				// reused for the next command.
				eaPush(commands, hkMemDup(estrLength(&current) + 1, current));
				estrClear(&current);
			} else
				estrCreate(&current);
			while (len && (*begin == '+' || *begin == '-' || *begin == '?' || (unsigned char)*begin == 0x96)) {
				begin++;
				len--;
			}
			estrConcat(&current, begin, (uint32_t)len);
		} else if (current) {
			estrConcatChar(&current, ' ', 1);
			estrConcat(&current, begin, (uint32_t)len);
		}
	}
	// No later command follows to push the last one, so it is pushed here.
	if (current)
		eaPush(commands, hkMemDup(estrLength(&current) + 1, current));
	estrDestroy(&current);
}

// ---- The passes ----------------------------------------------------------------------

// The command a command-line argument names (its "-", "+", 0x96, "?" and
// parser prefix characters dropped), in the public or the early list.
static Cmd *findArgCommand(const char *arg)
{
	while (*arg == '-' || *arg == '+' || *arg == '?' || *arg == '&' || *arg == '|' || (unsigned char)*arg == 0x96)
		arg++;
	if (!*arg)
		return NULL;
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, arg);
	return cmd ? cmd : cmdListFindCmd(&gEarlyCmdList, arg);
}

// How many command-line words fill one argument slot; markSecrets needs it to stay in step with
// the slots.
static int slotWords(const CmdArg *arg)
{
	switch (arg->type) {
	case MULTI_VEC3: return 3;
	case MULTI_VEC4:
	case MULTI_QUAT: return 4;
	case MULTI_MAT4: return 12;
	default: return 1;
	}
}

static int isAuthTicketNew(const char *arg)
{
	while (*arg == '-' || *arg == '+' || *arg == '?' || (unsigned char)*arg == 0x96)
		arg++;
	return !fast_stricmp(arg, "AuthTicketNew");
}

// Which arguments are shown as "<removed>": a number right after
// "-AuthTicketNew" or one word later (the first argument excepted), and the
// words that fall into a secret argument slot of their command.
static void markSecrets(char **args, int count, uint8_t *removed)
{
	// With "-AuthTicketNew 12 345" both numbers are marked; with "-AuthTicketNew name 345" only
	// 345 is, because name does not begin with a digit.
	for (int i = 1; i < count; i++)
		if (isDigit(args[i][0]) && (isAuthTicketNew(args[i - 1]) || (i >= 2 && isAuthTicketNew(args[i - 2]))))
			removed[i] = 1;
	for (int i = 0; i < count; i++) {
		if (!args[i][0] || !startsCommand(args[i]))
			continue;
		Cmd *cmd = findArgCommand(args[i]);
		int slot = 0, used = 0, sentence = 0;
		// Walks the command's words and its slots together. For a vector of three followed by a
		// secret text, "-cmd 1 2 3 pw" fills slot 0 with three words, moves to slot 1 and marks
		// pw.
		for (int k = i + 1; k < count && args[k][0] && !startsCommand(args[k]); k++) {
			if (!cmd || slot >= cmd->num_args)
				break;
			// An "=" at the start of a slot uses up no word, so in "-cmd = 5" the 5 still falls
			// into slot 0.
			if (!strcmp(args[k], "=") && !used && !sentence)
				continue;
			const CmdArg *arg = &cmd->data[slot];
			if (arg->flags & CMDAF_SECRET)
				removed[k] = 1;
			// The slot no longer advances from here, so a secret sentence has all its remaining
			// words marked.
			if (arg->flags & CMDAF_SENTENCE) {
				sentence = 1; // takes the rest
				continue;
			}
			if (++used >= slotWords(arg)) {
				slot++;
				used = 0;
			}
		}
	}
}

void cmdLineRemoveSecrets(const char *text, char **out)
{
	char **words = NULL;
	cmdLineSplitWords(text ? text : "", &words);
	int count = eaSize(&words);
	// One byte more than the count, so that an empty text does not ask for a block of size zero.
	uint8_t *removed = (uint8_t *)hkCalloc((size_t)count + 1, 1);
	markSecrets(words, count, removed);
	estrCopy2(out, "");
	for (int i = 0; i < count; i++) {
		if (i)
			estrConcatChar(out, ' ', 1);
		estrAppend2(out, removed[i] ? "<removed>" : words[i]);
	}
	hkFree(removed);
	while (eaSize(&words))
		hkFree(eaPop(&words));
	eaDestroy(&words);
}

static void appendWord(char **text, const char *word)
{
	estrConcatChar(text, ' ', 1);
	size_t len = strlen(word);
	// A word with a blank or comma gets quotes to stay one argument. Quotes that pushWord added
	// are not doubled: a,b becomes "a,b", while "a b" stays as it is.
	int wrap = strchr(word, ' ') || strchr(word, ',');
	if (!wrap) {
		estrConcat(text, word, (uint32_t)len);
		return;
	}
	if (word[0] != '"')
		estrConcatChar(text, '"', 1);
	estrConcat(text, word, (uint32_t)len);
	if (len < 2 || word[len - 1] != '"')
		estrConcatChar(text, '"', 1);
}

static void initContext(CmdContext *context, char **output, int early)
{
	memset(context, 0, sizeof(*context));
	context->output_msg = output;
	context->access_level = ACCESS_CRASH;
	context->eHowCalled = early ? CMD_CONTEXT_HOWCALLED_EARLY_COMMANDLINE : CMD_CONTEXT_HOWCALLED_COMMANDLINE;
	context->flags = s_commandLineCommandsOnly ? CMD_CONTEXT_FLAG_COMMANDLINE_ONLY : 0;
}

// Both passes look the command up in the early list first. The early pass runs what it finds there
// and ignores the rest; the normal pass does the opposite, so no command runs in both. text goes
// to the parser, while shown, with secrets masked, is what gets printed and reported.
static void runCommandText(const char *text, const char *shown, int quiet, int early)
{
	// Printed before the lookup, so the normal pass also lists commands that the early pass has
	// run.
	if (!early && s_printCommandLine)
		printf_timed(" %s\n", shown);
	CmdContext context;
	initContext(&context, NULL, early);
	cmdCheckSyntax(&gEarlyCmdList, text, &context);
	if (context.found_cmd) {
		if (early) {
			// Early commands fail silently.
			initContext(&context, NULL, early);
			cmdRead(&gEarlyCmdList, text, &context);
		}
		return; // the normal pass: it ran in the early pass
	}
	if (early)
		return;
	char *output = NULL;
	uint32_t flags =
		CMD_CONTEXT_FLAG_NORMAL_CMDLINE | (s_commandLineCommandsOnly ? CMD_CONTEXT_FLAG_COMMANDLINE_ONLY : 0);
	int ok = CmdParseFunc(text, &output, flags, -1, CMD_CONTEXT_HOWCALLED_COMMANDLINE, NULL);
	if (!ok && !quiet && !errorGetPrintOnlyMode()) {
		if (output && output[0])
			Alertf(__FILE__, __LINE__, "Unrecognized command: %s\n%s", shown, output);
		else
			Alertf(__FILE__, __LINE__, "Unrecognized command: %s", shown);
	}
	estrDestroy(&output);
}

// Collects the arguments, masks secrets, records the trivia, then cuts the list into commands and
// runs them in order. The normal pass must get argv without the command-line file's words: they
// are added here, and a second copy would run CLDupTest twice and trip its assertion.
void cmdParseCommandLine(int argc, char **argv, int early, int skipFirst)
{
	char **args = NULL;  // EArray, not owned
	char **extra = NULL; // the command-line file's words, owned
	// A null argument (the reporter's vector starts at 1) keeps its place.
	for (int i = 0; i < argc && argv; i++)
		eaPush(&args, argv[i] ? argv[i] : (char *)"");
	// The early pass needs no such step: the text from GetProcessCommandLineUTF8 already ends with
	// the file's words.
	if (!early) {
		const char *fileText = cmdLineGetCommandLineFileText();
		if (fileText) {
			cmdLineSplitWords(fileText, &extra);
			for (int i = 0; i < eaSize(&extra); i++)
				eaPush(&args, extra[i]);
		}
	}
	int count = eaSize(&args);
	uint8_t *removed = (uint8_t *)hkCalloc((size_t)count + 1, 1);
	// Marked over the whole list before anything is shown, as the trivia and the printed commands
	// both use the result.
	markSecrets(args, count, removed);

	char *trivia = NULL;
	estrCreate(&trivia);
	for (int i = 0; i < count; i++) {
		if (i < argc && !argv[i])
			continue;
		if (estrLength(&trivia))
			estrConcatChar(&trivia, ' ', 1);
		estrAppend2(&trivia, removed[i] ? "<removed>" : args[i]);
	}
	triviaPrintf("CommandLine", "%s", trivia);
	estrDestroy(&trivia);

	int quietErrors = errorGetPrintOnlyMode();
	char *text = NULL, *shown = NULL;
	// The body moves i itself, so every branch has to advance it or the loop would not end. The
	// trivia above still holds the program's path when skipFirst leaves it out here.
	for (int i = skipFirst && count ? 1 : 0; i < count;) {
		const char *arg = args[i];
		if (!arg[0] || !strcmp(arg, "-")) {
			i++;
			continue;
		}
		if (!startsCommand(arg)) {
			if (!early && !quietErrors)
				Alertf(__FILE__, __LINE__, "Unrecognized command \"%s\" (did you mean \"-%s\"?)", arg, arg);
			i++;
			continue;
		}
		const char *name = arg + 1;
		int quiet = 0;
		// "-?name 1" runs "name 1" without an alert if it fails; a "?" with nothing after it stays
		// part of the name.
		if (name[0] == '?' && name[1] && name[1] != ' ') {
			name++;
			quiet = 1;
		}
		estrCopy2(&text, name);
		estrCopy2(&shown, name);
		// Takes words up to the next command or an empty argument. The real word goes into text
		// and its masked form into shown, so the two must be built side by side.
		for (i++; i < count && args[i][0] && !startsCommand(args[i]); i++) {
			appendWord(&text, args[i]);
			appendWord(&shown, removed[i] ? "<removed>" : args[i]);
		}
		// A lone "+" has no name; the words after it were consumed above and are dropped.
		if (name[0])
			runCommandText(text, shown, quiet, early);
	}
	estrDestroy(&text);
	estrDestroy(&shown);
	hkFree(removed);
	// Frees the array alone: its entries belong to argv or to extra, whose words are freed next.
	eaDestroy(&args);
	while (eaSize(&extra))
		hkFree(eaPop(&extra));
	eaDestroy(&extra);
}

void cmdLineReadCmdlineTxt(void)
{
	// From the executable's folder, never the inherited working directory.
	char path[MAX_PATH + 16];
	if (s_cmdlineTxtForTest)
		quick_sprintf(path, sizeof(path), "%s", s_cmdlineTxtForTest);
	else {
		char dir[MAX_PATH];
		getExecutableDir(dir);
		quick_sprintf(path, sizeof(path), "%s/cmdline.txt", dir);
	}
	char *text = NULL;
	// Created up front so that a missing file still leaves a valid empty text to split.
	estrCreate(&text);
	int len = 0;
	char *data = (char *)fileAlloc(path, &len);
	if (data) {
		int n = 0;
		// Stops at the first line end or zero byte; later lines are ignored.
		while (n < len && data[n] && data[n] != '\r' && data[n] != '\n')
			n++;
		estrConcat(&text, data, (uint32_t)n);
		estrConcatChar(&text, ' ', 1);
		hkFree(data);
	}
	char **words = NULL;
	cmdLineSplitWords(text, &words);
	estrDestroy(&text);
	// The command line without the program's path: a path after the file's
	// last command would become that command's word.
	char **line = NULL;
	// Split apart from the file's line, so an unclosed quote in one does not discard the words of
	// the other.
	cmdLineSplitWords(GetProcessCommandLineUTF8(), &line);
	for (int i = 1; i < eaSize(&line); i++)
		eaPush(&words, line[i]);
	// The other words now belong to the words array and are freed with it; only the program's path
	// is left to free here.
	if (eaSize(&line))
		hkFree(line[0]);
	eaDestroy(&line);
	// skipFirst is 0 because the path is already gone and the first word may be a command.
	cmdParseCommandLine(eaSize(&words), words, 1, 0);
	while (eaSize(&words))
		hkFree(eaPop(&words));
	eaDestroy(&words);
}
