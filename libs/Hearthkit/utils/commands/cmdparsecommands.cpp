// The command system's own commands and the per-frame queue.
#include <windows.h>

#include "cmdparsecommands.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "cmdread.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "estringutil.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "hearthkit.h"
#include "locks.h"
#include "messagehooks.h"
#include "MultiVal.h"
#include "NameList.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "superassert.h"
#include "sysutil.h"
#include "timing.h"
#include "timing_profiler.h"

// ---- Command files -------------------------------------------------------------

static int isExecComment(const char *line)
{
	// The order of the tests keeps the read in bounds: line[1] is looked at only once line[0] is a
	// slash, so a lone "/" reads just the terminator and still counts as a command. The caller has
	// already skipped leading blanks, so an indented "# note" is a comment too.
	return line[0] == '#' || line[0] == ';' || (line[0] == '/' && line[1] == '/');
}

AUTO_COMMAND ACMD_NAME(exec) ACMD_ACCESSLEVEL(9) ACMD_CLIENT_ACCESSLEVEL(0) ACMD_COMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("Runs each line of a file as a command\n");
void cmdExecFile(CmdContext *cmd_context, const char *filename)
{
	if (!filename)
		filename = "";
	char *text = (char *)fileAlloc(filename, NULL);
	// The name is tried as given first, so a file "setup" wins over "setup.txt". A name that
	// already ends in ".txt" gets no second try.
	if (!text && !strEndsWith(filename, ".txt")) {
		char *withTxt = NULL;
		estrPrintf(&withTxt, "%s.txt", filename);
		text = (char *)fileAlloc(withTxt, NULL);
		estrDestroy(&withTxt);
	}
	if (!text) {
		if (cmd_context->output_msg)
			estrPrintf(cmd_context->output_msg, "Failed to load %s", filename);
		// The function returns nothing, so failure is reported through the context: zero good_args
		// and a null found_cmd.
		cmd_context->good_args = 0;
		cmd_context->found_cmd = NULL;
		return;
	}
	// Lines run at the caller's level: a file never lifts a console caller.
	int level = cmd_context->access_level;
	int howCalled = cmd_context->eHowCalled;
	int all = 1;
	char *lineOutput = NULL;
	char *p = text;
	while (*p) {
		char *line = p;
		while (*p && *p != '\r' && *p != '\n')
			p++;
		// The line break is overwritten with a terminator, so each command is parsed straight out
		// of the loaded text. In "\r\n" this takes just the "\r"; the "\n" then forms an empty
		// line, which the check below skips. The test leaves p on the final terminator when the
		// last line has no break.
		if (*p)
			*p++ = 0;
		while (*line == ' ' || *line == '\t')
			line++;
		if (!*line || isExecComment(line))
			continue;
		estrClear(&lineOutput);
		// A failing line does not stop the file. If the second of three lines fails, the third
		// still runs, output_msg gains the second line's text, and good_args ends as 0.
		if (!CmdParseFunc(line, &lineOutput, 0, level, howCalled, NULL)) {
			all = 0;
			if (cmd_context->output_msg) {
				estrAppend2(cmd_context->output_msg, lineOutput ? lineOutput : "");
				estrAppend2(cmd_context->output_msg, "\n");
			}
		}
	}
	estrDestroy(&lineOutput);
	hkFree(text);
	cmd_context->good_args = (uint8_t)all;
	if (!all)
		cmd_context->found_cmd = NULL;
	cmd_context->flags2 |= 0x1 | 0x2;
}

// ---- The per-frame queue -----------------------------------------------------------

typedef struct CmdOncePerFrame {
	// EString owned by the entry and released by freePerFrameEntry.
	char *text;
	// Runs left. A positive count falls by one per run, a negative one stays as it is until the
	// queue is cleared. An entry queued with 0 still runs once, because the walk removes it and
	// then runs the copied text.
	int count;
	// Earliest frame timestamp at which the entry may run, compared with hearthkitFrameTimestamp.
	uint64_t due;
	// Taken from the caller when the entry is queued, because the caller's context is not kept for
	// the later run.
	int accessLevel;
	uint32_t serial; // queue order: a walk runs only entries queued before it began
} CmdOncePerFrame;

// Commands may be queued from any thread (remote callers); the tick walks
// the queue under the lock and runs each command outside it.
static CmdOncePerFrame **s_perFrame;
// Next serial to hand out, changed under s_perFrameLock. It may wrap past 32 bits, which the
// signed comparison in the walk allows for.
static uint32_t s_perFrameSerial;
static LazyCriticalSection s_perFrameLock;

static void freePerFrameEntry(CmdOncePerFrame *entry)
{
	if (!entry)
		return;
	estrDestroy(&entry->text);
	free(entry);
}

void cmdQueueOncePerFrame(CmdContext *cmd_context, int count, uint64_t due, const char *cmdStr)
{
	// The zeroed entry gives estrCopy2 a null string to start from. Everything but the serial is
	// filled in before the lock is taken, which keeps the locked stretch short.
	CmdOncePerFrame *entry = (CmdOncePerFrame *)calloc(1, sizeof(*entry));
	estrCopy2(&entry->text, cmdStr ? cmdStr : "");
	entry->count = count;
	entry->due = due;
	entry->accessLevel = cmd_context ? cmd_context->access_level : ACCESS_CRASH;
	lazyCsEnter(&s_perFrameLock);
	// The serial is taken and the entry pushed under one hold of the lock, so array order and
	// serial order agree even when two threads queue at the same moment.
	entry->serial = s_perFrameSerial++;
	eaPush(&s_perFrame, entry);
	lazyCsLeave(&s_perFrameLock);
}

// Due entries run from newest to oldest. Walking downwards lets the loop remove entry i without
// skipping one still to be visited. The lock is dropped around each command, so other threads can
// queue while a slow command runs.
void cmdParseOncePerFrame(void)
{
	PERFINFO_AUTO_START("cmdParseOncePerFrame");
	uint64_t now = hearthkitFrameTimestamp;
	char *text = NULL;
	lazyCsEnter(&s_perFrameLock);
	// Marks where this walk ends. Serials are compared by the sign of their difference so that the
	// order survives a wrap: serial 0xFFFFFFFF against a walkSerial of 1 gives -2, hence older,
	// and the entry runs. A plain "serial >= walkSerial" would hold it back.
	uint32_t walkSerial = s_perFrameSerial;
	for (int i = eaSize(&s_perFrame) - 1; i >= 0; i--) {
		if (i >= eaSize(&s_perFrame))
			continue; // the queue was emptied while a command ran
		CmdOncePerFrame *entry = s_perFrame[i];
		// Entries queued during this walk (by its commands or other threads)
		// wait for the next frame.
		if (entry->due > now || (int32_t)(entry->serial - walkSerial) >= 0)
			continue;
		// Text and level are copied out because the entry may be freed just below, or by a clear
		// while the lock is open. After the lock is released, entry must not be touched again.
		estrCopy2(&text, entry->text);
		int level = entry->accessLevel;
		// The count is settled before the run: the command may change the
		// queue (clear it, queue more).
		if (entry->count > 0)
			entry->count--;
		// An entry queued with count 3 goes to 2, then 1, then 0, and is removed here just before
		// its third run. Negative counts do not reach 0.
		if (entry->count == 0) {
			eaRemove(&s_perFrame, i);
			freePerFrameEntry(entry);
		}
		lazyCsLeave(&s_perFrameLock);
		CmdParseFunc(text, NULL, 0, level, CMD_CONTEXT_HOWCALLED_ONCEPERFRAME, NULL);
		lazyCsEnter(&s_perFrameLock);
	}
	lazyCsLeave(&s_perFrameLock);
	estrDestroy(&text);
	PERFINFO_AUTO_STOP();
}

void cmdOncePerFrameClearAll(void)
{
	lazyCsEnter(&s_perFrameLock);
	// The array is detached under the lock and freed outside it, so other threads do not wait for
	// the frees. A walk in progress tolerates this because it keeps no entry pointer while
	// unlocked and checks its index against the new size afterwards.
	CmdOncePerFrame **entries = s_perFrame;
	s_perFrame = NULL;
	lazyCsLeave(&s_perFrameLock);
	for (int i = 0; i < eaSize(&entries); i++)
		freePerFrameEntry(entries[i]);
	eaDestroy(&entries);
}

int cmdOncePerFrameCount(void)
{
	lazyCsEnter(&s_perFrameLock);
	int n = eaSize(&s_perFrame);
	lazyCsLeave(&s_perFrameLock);
	return n;
}

AUTO_COMMAND ACMD_NAME(oncePerFrame) ACMD_EXTERN_C ACMD_COMMENT("Runs the command on every frame from the next one on\n");
void cmdOncePerFrameForever(CmdContext *cmd_context, ACMD_SENTENCE const char *cmdStr)
{
	// The walk does not decrement -1, so the entry stays until the queue is cleared.
	cmdQueueOncePerFrame(cmd_context, -1, hearthkitFrameTimestamp, cmdStr);
}

AUTO_COMMAND ACMD_NAME(oncePerFrameCount) ACMD_EXTERN_C ACMD_COMMENT("Runs the command on count frames\n");
void cmdOncePerFrameTimes(CmdContext *cmd_context, int count, ACMD_SENTENCE const char *cmdStr)
{
	cmdQueueOncePerFrame(cmd_context, count, hearthkitFrameTimestamp, cmdStr);
}

AUTO_COMMAND ACMD_NAME(oncePerFrameClear) ACMD_EXTERN_C ACMD_COMMENT("Empties the per-frame command queue\n");
void cmdOncePerFrameClear(void) { cmdOncePerFrameClearAll(); }

AUTO_COMMAND ACMD_NAME(delayedCmd) ACMD_EXTERN_C ACMD_COMMENT("Runs the command once, sec seconds of frame time later\n");
void cmdDelayedCmd(CmdContext *cmd_context, float sec, ACMD_SENTENCE const char *cmdStr)
{
	uint64_t now = hearthkitFrameTimestamp;
	// Frame time runs at 3000 units per second here, so a delay of 2.5 seconds adds 7500 to the
	// current timestamp.
	double units = (double)sec * 3000.0;
	uint64_t due = now;
	// NaN fails this test too and is due now. The upper limit is checked in double before the
	// cast, because converting a value too large for 64 bits is undefined and the sum could wrap
	// round to an early time. Such a delay becomes UINT64_MAX instead.
	if (units > 0) // a negative delay is due now
		due = units >= 1.8e19 - (double)now ? UINT64_MAX : now + (uint64_t)units;
	cmdQueueOncePerFrame(cmd_context, 1, due, cmdStr);
}

// ---- multiCommand ------------------------------------------------------------------

static void trimInPlace(char **estr)
{
	estrTrim(estr, NULL);
}

// Splits text at sep (not kept) into trimmed EStrings pushed onto *parts.
static void splitTrimmed(const char *text, const char *sep, char ***parts)
{
	size_t sepLen = strlen(sep);
	const char *p = text;
	// The last part has no separator after it, so even an empty text yields one part, and "a ## b
	// ##" yields "a", "b" and "". The leftmost match wins: splitting "a###b" at "##" gives "a" and
	// "#b".
	for (;;) {
		const char *next = strstr(p, sep);
		size_t n = next ? (size_t)(next - p) : strlen(p);
		char *part = NULL;
		estrConcat(&part, p, (uint32_t)n);
		// Adding zero characters can leave the string null. Callers read the parts without a null
		// test, so an empty part must be a real empty string.
		if (!part)
			estrCopy2(&part, "");
		trimInPlace(&part);
		eaPush(parts, part);
		if (!next)
			break;
		p = next + sepLen;
	}
}

static void destroyParts(char ***parts)
{
	// The strings go first, since eaDestroy releases the array and not the EStrings it points to.
	for (int i = 0; i < eaSize(parts); i++)
		estrDestroy(&(*parts)[i]);
	eaDestroy(parts);
}

// Digits with an optional sign that fit 64 bits; a longer one is a number
// compared as a float, never a saturated integer.
static int isStrictInt(const char *s, long long *value)
{
	const char *p = s;
	if (*p == '-' || *p == '+')
		p++;
	// A lone sign or an empty string is not an integer.
	if (!*p)
		return 0;
	for (; *p; p++)
		if (*p < '0' || *p > '9')
			return 0;
	// strtoll reports overflow through errno and does not reset it on success, so an old error
	// would otherwise reject a good number. "9223372036854775808" is one too large, so it returns
	// 0 here and is compared as a float. The value is meaningful only when the result is 1.
	errno = 0;
	*value = strtoll(s, NULL, 10);
	return errno == 0;
}

static int isNumber(const char *s, double *value)
{
	if (!*s)
		return 0;
	char *end = NULL;
	*value = strtod(s, &end);
	// The whole string must be consumed: "1.5" passes, while "1.5x" stops at the x and fails. The
	// test against s rejects text that holds no number at all.
	return end && end != s && !*end;
}

// Case value against the first command's output.
static int multiCommandValuesEqual(const char *a, const char *b)
{
	// An empty value equals only another empty one. Without this step, atof would read the empty
	// side as 0 and it would match the case "0".
	if (!*a || !*b)
		return !*a && !*b;
	long long ia = 0, ib = 0;
	// Integers are compared exactly before floats are tried, because a double cannot tell
	// 9007199254740993 from 9007199254740992. "007" and "+7" are equal here.
	if (isStrictInt(a, &ia) && isStrictInt(b, &ib))
		return ia == ib;
	double da = 0, db = 0;
	int na = isNumber(a, &da), nb = isNumber(b, &db);
	// One number is enough to make the comparison numeric; the other side is then read by its
	// leading number. So "5 items" matches "5", "1.0" matches "1", and text without a leading
	// number counts as 0. Two texts that are not numbers are compared without regard to case.
	if (na || nb) {
		if (!na)
			da = atof(a);
		if (!nb)
			db = atof(b);
		return da == db;
	}
	return !fast_stricmp(a, b);
}

// Number of times each toggle command has run, keyed by its whole text. Two toggles with different
// text advance separately, while the same text issued from two places shares one counter.
static StashTable s_toggleCounters;

static void runMultiCommandCase(char **pieces, int level)
{
	char *out = NULL;
	// Piece 0 is the case value, so the commands begin at 1. Each runs whatever the one before it
	// returned, and the output is cleared in between so that the log shows one command's text at a
	// time.
	for (int i = 1; i < eaSize(&pieces); i++) {
		printf_timed("Executing: %s\n", pieces[i]);
		estrClear(&out);
		CmdParseFunc(pieces[i], &out, 0, level, CMD_CONTEXT_HOWCALLED_MULTICOMMAND, NULL);
		printf_timed("Return value: %s\n", out ? out : "");
	}
	estrDestroy(&out);
}

AUTO_COMMAND ACMD_NAME(multiCommand) ACMD_EXTERN_C
	ACMD_COMMENT("Runs the case of \"cmd ## value # cmds ## ...\" matching cmd's result, or \"toggle ## ...\" each case in turn\n");
void cmdMultiCommand(CmdContext *cmd_context, ACMD_SENTENCE const char *pCommandString)
{
	int level = cmd_context->access_level;
	char **parts = NULL;
	splitTrimmed(pCommandString ? pCommandString : "", "##", &parts);
	int count = eaSize(&parts);
	// The least that works is the leading word or command plus two cases. Passing this check also
	// means pCommandString is not null, since a null one gives a single empty part; the toggle
	// branch relies on that when it uses the string as a key.
	if (count < 3) {
		printf_timed("multiCommand syntax syntax incorrect... need at least 3 commands separated by ##");
		destroyParts(&parts);
		return;
	}
	int toggle = !fast_stricmp(parts[0], "toggle");
	int selected = 0;
	char *result = NULL;
	if (toggle) {
		printf_timed("Going to do toggle\n");
		if (!s_toggleCounters)
			s_toggleCounters = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_NeverRelease);
		int counter = 0;
		stashFindIntFull(s_toggleCounters, pCommandString, &counter);
		// Cases are parts 1 to count - 1, taken in turn. With "toggle" and three cases, count is
		// 4, so counters 0, 1, 2, 3 select cases 1, 2, 3 and 1 again.
		selected = counter % (count - 1) + 1;
		// The counter is stored before the case runs, so a case that issues the same toggle text
		// again gets the next case and not itself.
		stashAddInt(s_toggleCounters, pCommandString, counter + 1, true);
	} else {
		printf_timed("For multiCommand, going to execute %s\n", parts[0]);
		int ok = CmdParseFunc(parts[0], &result, 0, level, CMD_CONTEXT_HOWCALLED_MULTICOMMAND, NULL);
		// Failure alone does not end the command: when the failed command left some text, that
		// text is still compared with the cases.
		if (!ok && (!result || !*result)) {
			printf_timed("Execution failed with no return string\n");
			estrDestroy(&result);
			destroyParts(&parts);
			return;
		}
		if (!result)
			estrCopy2(&result, "");
		printf_timed("Succeeded... returned: %s\n", result);
		trimInPlace(&result);
		// A command may answer with its own text in front of the value. For the command "health"
		// and the result "health 100", the prefix is cut and "100" is compared. The whole of
		// parts[0], arguments included, must match for this to happen.
		size_t cmdLen = strlen(parts[0]);
		if (cmdLen && !fast_strnicmp(result, parts[0], cmdLen)) {
			estrRemove(&result, 0, (uint32_t)cmdLen);
			trimInPlace(&result);
			printf_timed("Trimmed return value to: %s\n", result);
		}
	}
	// 0 means no case taken yet, 1 means a case ran, and -1 means a syntax error ended the search.
	// Any nonzero value stops the loop, so at most one case runs.
	int taken = 0;
	for (int i = 1; i < count && !taken; i++) {
		char **pieces = NULL;
		splitTrimmed(parts[i], "#", &pieces);
		// Cases are split one at a time as the loop reaches them, so a malformed case behind the
		// taken one goes unnoticed, while one before it ends the command. A toggle case needs a
		// first piece as well, though its value is not compared.
		if (eaSize(&pieces) < 2) {
			printf_timed("Bad multicommand syntax in case %s\n", parts[i]);
			destroyParts(&pieces);
			taken = -1;
			break;
		}
		if (toggle) {
			if (i == selected) {
				printf_timed("Toggling happened: decided we should executed %s\n", pieces[1]);
				taken = 1;
			}
		} else if (!fast_stricmp(pieces[0], "default")) {
			// Reached only when no earlier case matched. A default in front of other cases would
			// hide them, so it counts as a syntax error and nothing runs.
			if (i != count - 1) {
				printf_timed("Bad multicommand syntax... default must come last\n");
				destroyParts(&pieces);
				taken = -1;
				break;
			}
			printf_timed("Matched a default... going to execute commands, starting with %s\n", pieces[1]);
			taken = 1;
		} else if (multiCommandValuesEqual(pieces[0], result)) {
			printf_timed("Matched %s... going to execute commands starting with %s\n", pieces[0], pieces[1]);
			taken = 1;
		}
		if (taken == 1)
			runMultiCommandCase(pieces, level);
		destroyParts(&pieces);
	}
	// A syntax error leaves -1 here and has printed its own message already.
	if (!taken)
		printf_timed("No default case, matched nothing, doing nothing\n");
	estrDestroy(&result);
	destroyParts(&parts);
}

// ---- Identifier-escaped arguments ------------------------------------------------

// The decoded argument goes back as one quoted word whose quotes, "$" and
// control characters are backslash letters, read with the unescape flag: it
// can neither split the text nor end the word.
static void runSuperEscaped(CmdContext *cmd_context, const char *pCommandName, const char *pSuperEscapedArg)
{
	char *decoded = NULL;
	if (!estrUnescapeFromIdentifier(&decoded, pSuperEscapedArg ? pSuperEscapedArg : "")) {
		Errorf(1, __FILE__, __LINE__, "Invalid superescaped string %s in command %s", pSuperEscapedArg,
			pCommandName);
		estrDestroy(&decoded);
		return;
	}
	char *text = NULL;
	estrPrintf(&text, "%s \"", pCommandName ? pCommandName : "");
	estrAppendEscaped(&text, decoded ? decoded : "");
	estrAppend2(&text, "\"");
	// The unescape flag belongs with the escaping above: without it the backslash letters would
	// not be turned back into the original characters. Output, level and call kind come from the
	// caller's context, so the inner command runs as the caller would have run it.
	CmdParseFunc(text, cmd_context->output_msg, cmd_context->flags | CMD_CONTEXT_FLAG_UNESCAPE,
		cmd_context->access_level, cmd_context->eHowCalled, NULL);
	estrDestroy(&text);
	estrDestroy(&decoded);
}

AUTO_COMMAND ACMD_NAME(SuperEsc) ACMD_ACCESSLEVEL(0) ACMD_COMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("Runs a command whose argument is written in identifier-safe escaping\n");
void cmdSuperEsc(CmdContext *cmd_context, const char *pCommandName, const char *pSuperEscapedArg)
{
	runSuperEscaped(cmd_context, pCommandName, pSuperEscapedArg);
}

AUTO_COMMAND ACMD_NAME(EarlySuperEsc) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("SuperEsc for the early command-line pass\n");
void cmdEarlySuperEsc(CmdContext *cmd_context, const char *pCommandName, const char *pSuperEscapedArg)
{
	runSuperEscaped(cmd_context, pCommandName, pSuperEscapedArg);
}

// ---- BranchOnAutoInt -------------------------------------------------------------

AUTO_COMMAND ACMD_NAME(BranchOnAutoInt) ACMD_ACCESSLEVEL(0) ACMD_HIDDEN ACMD_EXTERN_C;
void cmdBranchOnAutoInt(CmdContext *cmd_context, const char *pchAutoIntName, const char *cmdIfTrue,
	const char *cmdIfFalse)
{
	Cmd *var = pchAutoIntName ? cmdListFindCmd(&gGlobalCmdList, pchAutoIntName) : NULL;
	int known = 0, value = 0;
	// Only a queryable command that is bound directly to a variable can be tested; its first
	// argument slot holds the address and type.
	if (var && (var->flags & CMDF_QUERYABLE) && var->data[0].ptr) {
		const CmdArg *slot = &var->data[0];
		if (slot->type == MULTI_INT) {
			known = 1;
			// The variable is read at its own width and reduced to 0 or 1 before it is stored in
			// an int. A 64-bit 4294967296 is true this way, although its low 32 bits are all zero.
			switch (slot->data_size) {
			case 1: value = *(const int8_t *)slot->ptr != 0; break;
			case 2: value = *(const int16_t *)slot->ptr != 0; break;
			case 8: value = *(const int64_t *)slot->ptr != 0; break;
			default: value = *(const int32_t *)slot->ptr != 0; break;
			}
		} else if (slot->type == MULTI_FLOAT) {
			known = 1;
			// Compared with zero and not cast to int, so 0.5 is true.
			value = slot->data_size == 8 ? *(const double *)slot->ptr != 0 : *(const float *)slot->ptr != 0;
		}
	}
	if (!known) {
		Errorf(1, __FILE__, __LINE__, "BranchOnAutoInt called with unrecognized auto_int var %s.",
			pchAutoIntName ? pchAutoIntName : "");
		return;
	}
	// A null branch runs as an empty command. Only the chosen branch is parsed, at the caller's
	// access level.
	const char *run = value ? cmdIfTrue : cmdIfFalse;
	CmdParseFunc(run ? run : "", NULL, 0, cmd_context->access_level, cmd_context->eHowCalled, NULL);
}

// ---- The parser's switches ----------------------------------------------------------

AUTO_COMMAND ACMD_NAME(BanCommand) ACMD_ACCESSLEVEL(9) ACMD_COMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("Adds a command name to the banned set\n");
void cmdBanCommandByName(const char *pCommand) { BanCommand(pCommand); }

AUTO_COMMAND ACMD_NAME(DisableAutoCompleteForCommand) ACMD_ACCESSLEVEL(0) ACMD_FLAGS(0x5) ACMD_CLIENTONLY
	ACMD_EXTERN_C;
void cmdDisableAutoCompleteByName(const char *pCommandName) { DisableAutoCompleteForCommand(pCommandName); }

AUTO_COMMAND ACMD_NAME(UseRealAccessLevelInUGC) ACMD_ACCESSLEVEL(0) ACMD_COMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("Sets the switch UseRealAccessLevelInUGC\n");
void cmdUseRealAccessLevelInUGC(int iSet) { UseRealAccessLevelInUGC(iSet); }

AUTO_COMMAND ACMD_NAME(CmdParseAllocPrintReport) ACMD_EXTERN_C
	ACMD_COMMENT("Reports the blocks of the command parser's scratch allocator\n");
void cmdParseAllocPrintReportCmd(void) { CmdParseAllocPrintReport(); }

AUTO_CMD_INT(gbDontCheckAccessLevelForCommands, DontCheckAccessLevelForCommands) ACMD_ACCESSLEVEL(0)
	ACMD_FLAGS(0x1e) ACMD_GAMESERVERONLY;

// ---- Command information, help and the command list --------------------------------

void cmdGetInfoText(const char *pCommandName, char **estr)
{
	estrClear(estr);
	const char *name = pCommandName ? pCommandName : "";
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, name);
	// The lists are searched in the order global, private, early, and the search ends at the first
	// hit. The PRIVATE and EARLY_CMD_LINE marks therefore mean that no earlier list has the name.
	int onlyPrivate = 0, onlyEarly = 0;
	if (!cmd && (cmd = cmdListFindCmd(&gPrivateCmdList, name)) != NULL)
		onlyPrivate = 1;
	if (!cmd && (cmd = cmdListFindCmd(&gEarlyCmdList, name)) != NULL)
		onlyEarly = 1;
	if (!cmd) {
		estrPrintf(estr, "Command %s is unknown\n", name);
		return;
	}
	estrPrintf(estr, "Command %s, AL(%d)\nIn code: %s(%d)\n", cmd->name, cmd->access_level,
		cmd->filename ? cmd->filename : "", cmd->line);
	if (onlyPrivate)
		estrAppend2(estr, "PRIVATE ");
	if (onlyEarly)
		estrAppend2(estr, "EARLY_CMD_LINE ");
	if (cmd->flags & CMDF_HIDDEN)
		estrAppend2(estr, "HIDDEN ");
	if (cmd->flags & CMDF_CMD_LINE_ONLY)
		estrAppend2(estr, "CMD_LINE_ONLY ");
	if (cmd->flags & (CMDF_CONTROLLER_AUTO_SETTING | CMDF_AUTO_SETTING))
		estrAppend2(estr, "AUTO_SETTING ");
	estrAppend2(estr, "\n");
	if (cmd->products)
		estrConcatf(estr, "Products: %s\n", cmd->products);
}

void cmdPrintInfoDefault(const char *pCommandName)
{
	char *text = NULL;
	cmdGetInfoText(pCommandName, &text);
	printf_timed("%s", text ? text : "");
	estrDestroy(&text);
}

AUTO_COMMAND ACMD_NAME(CmdPrintInfo) ACMD_EXTERN_C ACMD_COMMENT("Prints information on a command\n");
void cmdPrintInfoCmd(CmdContext *cmd_context, const char *pCommandName)
{
	CmdPrintInfoInternal((void *)pCommandName, cmd_context);
}

static int compareForHelp(const void *a, const void *b)
{
	// qsort passes pointers to the array elements, which are themselves Cmd pointers, hence the
	// double indirection.
	return cmdCompareForHelp(*(const Cmd *const *)a, *(const Cmd *const *)b);
}

static void collectCmds(CmdList *list, Cmd ***out)
{
	if (!list->sCmdsByName)
		return;
	StashTableIterator it;
	StashElement e;
	// Entries come out in table order, which means nothing to a reader, so callers sort before
	// printing. The pointers still belong to the list; callers destroy just the array.
	stashGetIterator(list->sCmdsByName, &it);
	while (stashGetNextElement(&it, &e))
		eaPush(out, (Cmd *)stashElementGetPointer(e));
}

// "-name", blanks to column 30 (a longer name to the next multiple of 10), the comment.
static void appendHelpLine(char **estr, const Cmd *cmd)
{
	int len = 1 + (int)strlen(cmd->name);
	int column = 30;
	// The comparison includes equality so that at least one blank follows the name. A name of 29
	// letters makes len 30 with its dash, and the comment moves to column 40.
	while (column <= len)
		column += 10;
	estrConcatf(estr, "-%s", cmd->name);
	for (int i = len; i < column; i++)
		estrAppend2(estr, " ");
	estrConcatf(estr, "%s\n", cmd->comment ? cmd->comment : "");
}

void cmdGetHelpText(const char *pCommandName, char **estr)
{
	estrClear(estr);
	const char *name = pCommandName ? pCommandName : "";
	if (!strcmp(name, "1")) {
		estrPrintf(estr, "All command line commands for %s\n----------------------------------\n", getExecutableName());
		Cmd **all = NULL, **early = NULL;
		collectCmds(&gGlobalCmdList, &all);
		// Counting down keeps a removal from skipping the entry that moves into the gap.
		for (int i = eaSize(&all) - 1; i >= 0; i--)
			if (!(all[i]->flags & CMDF_COMMANDLINE) || (all[i]->flags & CMDF_HIDDEN))
				eaRemove(&all, i);
		collectCmds(&gEarlyCmdList, &early);
		for (int i = 0; i < eaSize(&early); i++)
			if (!(early[i]->flags & CMDF_HIDDEN))
				eaPush(&all, early[i]);
		eaDestroy(&early);
		if (eaSize(&all))
			qsort(all, (size_t)eaSize(&all), sizeof(Cmd *), compareForHelp);
		// Null until the first command, so the first heading is printed even for an empty library
		// name. A heading follows each change of library, so commands must come out of the sort
		// grouped by library or headings would repeat.
		const char *library = NULL;
		for (int i = 0; i < eaSize(&all); i++) {
			const char *lib = all[i]->library ? all[i]->library : "";
			if (!library || fast_stricmp(library, lib)) {
				estrConcatf(estr, "\n---------- Commands defined in %s -----------\n", lib);
				library = lib;
			}
			appendHelpLine(estr, all[i]);
		}
		eaDestroy(&all);
		return;
	}
	Cmd *cmd = cmdListFindCmd(&gGlobalCmdList, name);
	if (!cmd)
		cmd = cmdListFindCmd(&gEarlyCmdList, name);
	if (!cmd || (cmd->flags & CMDF_HIDDEN) || !(cmd->flags & CMDF_COMMANDLINE)) {
		estrPrintf(estr,
			"No help available for command %s. It does not exist, or is hidden,\nor is not allowed on the command line\n",
			name);
		return;
	}
	estrPrintf(estr, "Full help for command %s\n-----\n%s\n----\n", cmd->name, cmd->comment ? cmd->comment : "");
	estrConcatf(estr, "Access level: %d\nOrigin module: %s\nCategories: %s\n", cmd->access_level,
		cmd->library ? cmd->library : "", cmd->categories ? cmd->categories : "");
	// A command either calls a handler with num_args arguments or writes directly to the variable
	// described by its first slot.
	if (cmd->handler) {
		estrConcatf(estr, "This command DOES have a handler function, and expects %d arguments:\n", cmd->num_args);
		for (int i = 0; i < cmd->num_args; i++)
			estrConcatf(estr, "Arg %d: %s (%s)\n", i, cmd->data[i].name ? cmd->data[i].name : "",
				MultiValTypeToReadableString((MultiValType)cmd->data[i].type));
	} else {
		estrConcatf(estr, "This command does NOT have a handler function. It directly\nmodifies a variable of type %s\n",
			MultiValTypeToReadableString((MultiValType)cmd->data[0].type));
	}
	if (cmd->bad_args_handler)
		estrAppend2(estr,
			"This command has an error handling function to deal\nwith the case where it is called with 0 args\n");
}

void cmdHelpDefault(const char *pCommandName)
{
	char *text = NULL;
	cmdGetHelpText(pCommandName, &text);
	printf_timed("%s", text ? text : "");
	estrDestroy(&text);
	// Does not return to the caller: the text is printed, shutdown is flagged, and the process
	// then exits with code 0.
	setShuttingDown(1, __FILE__, __LINE__);
	ExitProcess(0);
}

AUTO_COMMAND ACMD_NAME(help_cmd) ACMD_ACCESSLEVEL(0) ACMD_COMMANDLINE ACMD_EXTERN_C
	ACMD_COMMENT("Prints the command-line help: all commands (1) or one command\n");
void cmdHelpCmd(const char *pCommandName)
{
	help((char *)pCommandName);
}

// The name the list prints and filters by: the translation filed for the
// language, else the name.
static const char *translatedCmdName(CmdList *list, Cmd *cmd, int languageIndex)
{
	if (languageIndex >= 0 && languageIndex < CMD_LANGUAGE_COUNT && list->sCmdsByName_Translated[languageIndex]) {
		StashTableIterator it;
		StashElement e;
		// The table is keyed by the translated name, so finding the key for a command means
		// scanning it. The returned key belongs to the table and must not be freed or kept beyond
		// it.
		stashGetIterator(list->sCmdsByName_Translated[languageIndex], &it);
		while (stashGetNextElement(&it, &e))
			if (stashElementGetPointer(e) == cmd)
				return stashElementGetStringKey(e);
	}
	return cmd->name;
}

// Pairs a command with its printed name so that the scan for a translation happens once per
// command and not at each comparison of the sort. Both pointers are borrowed.
typedef struct CmdListEntry {
	Cmd *cmd;
	const char *name;
} CmdListEntry;

static int compareListEntries(const void *a, const void *b)
{
	return fast_stricmp(((const CmdListEntry *)a)->name, ((const CmdListEntry *)b)->name);
}

void cmdPrintCommandList(CmdList *list, int level, const char *filter, int withHeader, CmdListPrintFunc print,
	int languageIndex, void *userData)
{
	if (!list || !print)
		return;
	char *line = NULL;
	if (withHeader) {
		char *header = NULL;
		// The cast on the closing NULL matters: in a variable argument list a bare NULL may be
		// passed as an int, narrower than the pointer the callee reads.
		msgFormatMessageKeyDefault((Language)languageIndex, &header, "CmdParse_LevelCommands",
			"Access level {AccessLevel} commands:", "AccessLevel", 'd', level, (const char *)NULL);
		estrPrintf(&line, "\n%s\n", header ? header : "");
		print(line, userData);
		estrDestroy(&header);
	}
	Cmd **cmds = NULL;
	collectCmds(list, &cmds);
	// The extra element keeps calloc from being asked for zero items when the list is empty, since
	// that may return null.
	CmdListEntry *entries = (CmdListEntry *)calloc((size_t)eaSize(&cmds) + 1, sizeof(CmdListEntry));
	int count = 0, longest = 0;
	char *stripped = NULL;
	for (int i = 0; i < eaSize(&cmds); i++) {
		Cmd *cmd = cmds[i];
		if (!cmd->comment || cmd->access_level > level)
			continue;
		// Hidden commands are left out only at their own level. A listing for level 9 shows a
		// hidden level 4 command but not a hidden level 9 one.
		if ((cmd->flags & CMDF_HIDDEN) && cmd->access_level == level)
			continue;
		if ((cmd->flags & CMDF_CMD_LINE_ONLY) && level == 0)
			continue;
		const char *name = translatedCmdName(list, cmd, languageIndex);
		// The filter is matched against the name without its underscores, so "printinfo" finds
		// "print_info". The filter itself is compared as given, and the printed name keeps its
		// underscores.
		estrClear(&stripped);
		for (const char *c = name; *c; c++)
			if (*c != '_')
				estrConcat(&stripped, c, 1);
		if (filter && !strFindNoCase(stripped ? stripped : "", filter))
			continue;
		// clang-format off
		if (!HK_CHECK(strlen(cmd->comment) < 2000, "strlen(cmd->comment) < 2000", NULL))
			continue;
		// clang-format on
		entries[count].cmd = cmd;
		entries[count].name = name;
		count++;
		int n = (int)strlen(name);
		if (n > longest)
			longest = n;
	}
	estrDestroy(&stripped);
	qsort(entries, (size_t)count, sizeof(CmdListEntry), compareListEntries);
	char nameFormat[32], indentFormat[32];
	// The column width is known only now, so the format is itself printed. With a longest name of
	// 12, level 0 gives "%-22.22s" and other levels give "%d %-12.12s"; the indent becomes
	// "%s%-15.15s", which two empty strings turn into 15 blanks.
	if (level == 0)
		quick_sprintf(nameFormat, sizeof(nameFormat), "%%-%d.%ds", longest + 10, longest + 10);
	else
		quick_sprintf(nameFormat, sizeof(nameFormat), "%%d %%-%d.%ds", longest, longest);
	quick_sprintf(indentFormat, sizeof(indentFormat), "%%s%%-%d.%ds", longest + 3, longest + 3);
	for (int i = 0; i < count; i++) {
		Cmd *cmd = entries[i].cmd;
		if (level == 0)
			estrPrintf(&line, nameFormat, entries[i].name);
		else
			estrPrintf(&line, nameFormat, cmd->access_level, entries[i].name);
		estrAppend2(&line, " ");
		// Further lines of the comment are indented under the first.
		for (const char *p = cmd->comment; *p;) {
			const char *nl = strchr(p, '\n');
			// Each piece includes its newline, so p lands on the start of the next line or on the
			// terminator, and n is at least 1.
			size_t n = nl ? (size_t)(nl - p + 1) : strlen(p);
			if (p == cmd->comment)
				estrConcat(&line, p, (uint32_t)n);
			else {
				char *part = NULL;
				estrConcat(&part, p, (uint32_t)n);
				estrConcatf(&line, indentFormat, "", "");
				estrAppend2(&line, part);
				estrDestroy(&part);
			}
			p += n;
		}
		// Comments without a closing newline get one, so that each command ends its own line.
		if (!estrLength(&line) || line[estrLength(&line) - 1] != '\n')
			estrAppend2(&line, "\n");
		// The buffer is reused for the next command and freed at the end, so a callback that wants
		// to keep the text must copy it.
		print(line, userData);
	}
	free(entries);
	eaDestroy(&cmds);
	estrDestroy(&line);
}

// ---- Autocompletion ------------------------------------------------------------------

static CmdArgNameListTypeFallback s_argTypeFallback;

void cmdSetArgNameListTypeFallback(CmdArgNameListTypeFallback fallback) { s_argTypeFallback = fallback; }

Cmd *cmdFindCmdForPartial(char **firstWord, const char *text, int *count)
{
	char buf[1024];
	size_t n = text ? strlen(text) : 0;
	if (n > sizeof(buf) - 1)
		n = sizeof(buf) - 1;
	memcpy(buf, text ? text : "", n);
	buf[n] = 0;
	int words = 0;
	for (char *p = buf; *p;) {
		while (*p == ' ')
			p++;
		if (!*p)
			break;
		words++;
		while (*p && *p != ' ')
			p++;
	}
	// A trailing blank starts a new, still empty word: "exec" counts 1, while "exec " and "exec
	// foo" both count 2. Autocompletion can thus offer an argument before its first letter is
	// typed.
	if (n && buf[n - 1] == ' ')
		words++;
	if (count)
		*count = words;
	// Cutting off the first word writes a terminator into buf, so this has to come after the
	// counting. The word is handed out even when no command has that name, because the fallbacks
	// need it.
	char *start = buf;
	while (*start == ' ')
		start++;
	char *end = start;
	while (*end && *end != ' ')
		end++;
	*end = 0;
	if (firstWord)
		estrCopy2(firstWord, start);
	return *start ? cmdListFindCmd(&gGlobalCmdList, start) : NULL;
}

int cmdGetArgNameListType(const char *text)
{
	char *first = NULL;
	int count = 0;
	Cmd *cmd = cmdFindCmdForPartial(&first, text, &count);
	int type = 0;
	if (cmd) {
		// Word 1 is the command and word 2 is argument 0. "exec " counts 2 and gives slot 0;
		// "exec" alone gives -1, which the range check turns down.
		int slot = count - 2;
		if (slot >= 0 && slot < cmd->num_args && slot < CMD_MAX_ARGS)
			type = cmd->data[slot].autocomplete_type;
	} else if (s_argTypeFallback && first && *first) {
		type = s_argTypeFallback(first, count);
	}
	estrDestroy(&first);
	return type;
}

static CmdNameListFallback s_nameListFallback;

void cmdSetNameListFallback(CmdNameListFallback fallback) { s_nameListFallback = fallback; }

// The file-name list of the folder last typed, kept until the typed folder
// changes (the console asks again at every key).
static NameList *s_fileNameList;
static char s_fileNameListDir[1024];

static int collectFileName(const char *folder, FileScanInfo *info, void *userData)
{
	(void)folder;
	if (!(info->attrib & 0x10))
		NameList_Bucket_AddName((NameList *)userData, info->name);
	return 0;
}

// The folder of the last word of text (at most maxChars back, up to a
// blank) when that word holds a slash; a drive "x:" becomes "x:/", another
// relative folder is taken under the data directory. False when there is no
// such word or the folder does not fit dir.
static int fileListFolder(const char *text, int maxChars, char *dir, int dirSize)
{
	size_t len = text ? strlen(text) : 0;
	size_t back = maxChars > 0 ? (size_t)maxChars : 0;
	if (back > len)
		back = len;
	// The search for the start of the word goes back to a blank or to this limit, whichever comes
	// first.
	const char *limit = text + len - back;
	const char *word = text + len;
	while (word > limit && word[-1] != ' ')
		word--;
	const char *slash = NULL;
	for (const char *p = word; *p; p++)
		if (*p == '/' || *p == '\\')
			slash = p;
	if (!slash)
		return 0;
	char typed[1024];
	// The length leaves out the last slash and the unfinished name after it: "data/ui/ma" gives
	// the folder "data/ui".
	size_t n = (size_t)(slash - word);
	if (n >= sizeof(typed))
		return 0;
	memcpy(typed, word, n);
	typed[n] = 0;
	int written;
	// On Windows a bare "c:" means the current directory of that drive, so the slash is needed to
	// name its root.
	if (n == 2 && typed[1] == ':')
		written = quick_sprintf(dir, dirSize, "%s/", typed);
	else if (fileIsAbsolutePath(typed))
		written = quick_sprintf(dir, dirSize, "%s", typed);
	else
		written = quick_sprintf(dir, dirSize, "%s/%s", fileDataDir(), typed);
	if (written < 0)
		return 0;
	pathForwardSlashes(dir);
	return 1;
}

static NameList *fileNameListForText(const char *text, int maxChars)
{
	char dir[1024];
	if (!fileListFolder(text, maxChars, dir, sizeof(dir)))
		return NULL;
	if (s_fileNameList && !fast_stricmp(dir, s_fileNameListDir)) {
		// The cached list may have been partly read by an earlier caller, so it is rewound before
		// it is handed out again.
		s_fileNameList->resetCB(s_fileNameList);
		return s_fileNameList;
	}
	// The list belongs to this cache. A pointer returned earlier dies here as soon as another
	// folder is typed, so callers must neither keep nor destroy it.
	if (s_fileNameList) {
		NameList_Destroy(s_fileNameList);
		s_fileNameList = NULL;
	}
	s_fileNameListDir[0] = 0;
	if (!dirExists(dir))
		return NULL;
	s_fileNameList = CreateNameList_Bucket();
	fileScanAllDataDirs(dir, collectFileName, s_fileNameList);
	fast_strcpy_s(s_fileNameListDir, sizeof(s_fileNameListDir), dir);
	s_fileNameList->resetCB(s_fileNameList);
	return s_fileNameList;
}

// Sources are tried in order: the argument type of a known command, or the fallback for an unknown
// one, and then file names. A disabled command gets nothing at all, not even file names.
NameList *cmdGetNameListFromPartialCommandString(const char *text, int *fileList, int maxChars)
{
	PERFINFO_AUTO_START("cmdGetNameListFromPartialCommandString");
	if (fileList)
		*fileList = 0;
	char *first = NULL;
	int count = 0;
	Cmd *cmd = cmdFindCmdForPartial(&first, text, &count);
	NameList *list = NULL;
	int offered = 1;
	if (cmd) {
		int slot = count - 2;
		if (cmdIsAutoCompleteDisabled(cmd->name))
			offered = 0;
		else if (slot >= 0 && slot < cmd->num_args && slot < CMD_MAX_ARGS && cmd->data[slot].autocomplete_type)
			list = CreateTempNameListFromTypeAndData(cmd->data[slot].autocomplete_type,
				cmd->data[slot].autocomplete_data);
	} else if (first && *first && cmdIsAutoCompleteDisabled(first)) {
		offered = 0;
	} else if (first && *first && s_nameListFallback) {
		list = s_nameListFallback(text);
	}
	// fileList works both ways: passing null rules out file names, and a 1 written back tells the
	// caller that the list is the shared file list.
	if (offered && !list && fileList) {
		list = fileNameListForText(text, maxChars);
		if (list)
			*fileList = 1;
	}
	estrDestroy(&first);
	// Control reaches this point on every path, which keeps the profiler's start and stop paired.
	// A return added above would break that and leak first.
	PERFINFO_AUTO_STOP();
	return list;
}

// ---- Forwarding hooks of generated client and server commands -----------------

static CmdServerToClientCB spServerToClientCB;
// The four forwarding hooks are null until their setters run, and a later call replaces the
// earlier hook.
static CmdClientToServerCB spClientToServerCB;
static CmdServerToClientGenericCB spServerToClientGenericCB;
static CmdToServerGenericCB spToServerGenericCB;

void cmdSetServerToClientCB(CmdServerToClientCB cb) { spServerToClientCB = cb; }
void cmdSetClientToServerCB(CmdClientToServerCB cb) { spClientToServerCB = cb; }
void cmdSetServerToClientGenericCB(CmdServerToClientGenericCB cb) { spServerToClientGenericCB = cb; }
void cmdSetToServerGenericCB(CmdToServerGenericCB cb) { spToServerGenericCB = cb; }

void cmdSendServerToClient(ContainerID iEntityID, const char *pCmdText, uint32_t iFlags)
{
	// Without an installed hook the command is dropped. The function returns nothing, so the
	// caller cannot tell; the hook has to be set before generated commands are sent. The three
	// senders below follow the same rule.
	if (!HK_CHECK(spServerToClientCB, "spServerToClientCB", NULL))
		return;
	spServerToClientCB(iEntityID, pCmdText, iFlags);
}

void cmdSendClientToServer(const char *pCmdText, uint32_t iFlags)
{
	if (!HK_CHECK(spClientToServerCB, "spClientToServerCB", NULL))
		return;
	spClientToServerCB(pCmdText, iFlags);
}

void cmdSendServerToClientGeneric(GlobalType eClientType, ContainerID iClientID, const char *pCmdText, uint32_t iFlags)
{
	if (!HK_CHECK(spServerToClientGenericCB, "spServerToClientGenericCB", NULL))
		return;
	spServerToClientGenericCB(eClientType, iClientID, pCmdText, iFlags);
}

void cmdSendToServerGeneric(GlobalType eServerType, ContainerID iServerID, const char *pCmdText, uint32_t iFlags)
{
	if (!HK_CHECK(spToServerGenericCB, "spToServerGenericCB", NULL))
		return;
	spToServerGenericCB(eServerType, iServerID, pCmdText, iFlags);
}
