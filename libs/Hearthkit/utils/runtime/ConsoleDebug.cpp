// Console debug menu: the key thread and queue, hotkey mode, typed command
// lines with history and completion, and the April gag.
#include "ConsoleDebug.h"

#include <windows.h>
#include <wine/exception.h>
#include <math.h>
#include <string.h>

#include "GlobalTypes.h"
#include "NameList.h"
#include "RegistryReader.h"
#include "ThreadManager.h"
#include "autorun.h"
#include "cmdread.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "mathutil.h"
#include "memcheck.h"
#include "memreport.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stringutil.h"
#include "superassert.h"
#include "threadsafequeue.h"
#include "threadutil.h"
#include "timing.h"
#include "timing_profiler.h"

// Lets a developer drive a running program from its console window. A background thread reads keys
// and puts them in a queue, and DoConsoleDebugMenu, called once per frame, takes them out for a
// few milliseconds at a time. Two consecutive "d" keys turn on hotkey mode; from then on a key
// runs a menu entry's function or opens a typed line for it, with history kept in the registry and
// Tab completion of command names. The input state (the "d" count, the line and its length) is
// file-wide and unlocked, so one thread should do the ticking. While an assert is in progress the
// key functions bypass the queue and read the console directly.
AUTO_MEMBUDGET("EngineMisc") MB_KEY("ThreadStack:conioThread");

// Nonzero makes DoConsoleDebugMenu return before it looks for keys, so a tick neither starts the
// key thread nor empties the queue.
int gbDeactivateConsoleDebug;
AUTO_CMD_INT(gbDeactivateConsoleDebug, DeactivateConsoleDebug) ACMD_ACCESSLEVEL(0) ACMD_EARLYCOMMANDLINE;
int gbNoApr1;
AUTO_CMD_INT(gbNoApr1, no_apr1) ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Disables development April Fool's gags");
int gbApr1Force;
AUTO_CMD_INT(gbApr1Force, apr1force) ACMD_ACCESSLEVEL(9) ACMD_COMMENT("Disables development April Fool's gags");
// Has no console command and starts at 0, which keeps the gag off. It has to be set before the
// first call of consoleAprilGagActive, because that answer is kept.
int gbConsoleAprilGagSwitch;

#define CONSOLE_LINE_SIZE 200
#define CONSOLE_HISTORY_MAX 10
// Room for a full history: ten lines of at most 198 characters, each with its newline, come to
// 1990.
#define CONSOLE_HISTORY_READ_MAX 4096
#define CONIO_QUEUE_LENGTH 1024

// ---- Output ---------------------------------------------------------------------
// The menu's messages print even while printf is switched off.

static void menuPrintf(const char *format, ...)
{
	int disabled = printfGetDisabled();
	if (disabled)
		printfSetDisabled(0);
	va_list args;
	va_start(args, format);
	vprintf_timed(format, args);
	va_end(args);
	if (disabled)
		printfSetDisabled(1);
}

// ---- Key thread and queue ---------------------------------------------------------

static XLFQueue *s_keyQueue;
static ManagedThread *s_keyThread;
static volatile int32_t s_conioGuard, s_keyThreadGuard;
// Written by the ticking thread, read by the key thread without a lock: a key
// translated under the old value is at worst an ordinary character.
static volatile int s_typing;

// One key from the console: a character (1..255) outside a line; inside a
// line also the arrows and Shift-Tab. Blocks; after a failed read it waits
// a second and tries again (a process without a console never gets keys).
static int conioReadKey(void)
{
	HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
	for (;;) {
		// Key releases, mouse, focus and resize events arrive here as well; they are consumed and
		// skipped, so holding a key repeats it but letting go adds nothing.
		INPUT_RECORD record;
		DWORD numRead = 0;
		if (!ReadConsoleInputW(input, &record, 1, &numRead)) {
			SLEEP_TIMED(1000);
			input = GetStdHandle(STD_INPUT_HANDLE);
			continue;
		}
		if (!HK_CHECK(numRead == 1, "num_read == 1", NULL))
			continue;
		if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
			continue;
		const KEY_EVENT_RECORD *key = &record.Event.KeyEvent;
		WCHAR ch = key->uChar.UnicodeChar;
		if (!s_typing) {
			if (ch && ch < 0x100)
				return (int)ch;
			continue;
		}
		// Has to come before the character test: Shift-Tab also carries the character '\t' and
		// would be returned as a plain Tab, cycling the completions forwards.
		if (key->wVirtualKeyCode == VK_TAB && (key->dwControlKeyState & SHIFT_PRESSED))
			return CONIO_KEY_SHIFT_TAB;
		if (ch && ch < 0x100)
			return (int)ch;
		if (key->wVirtualKeyCode == VK_UP)
			return CONIO_KEY_UP;
		if (key->wVirtualKeyCode == VK_DOWN)
			return CONIO_KEY_DOWN;
	}
}

// Waits in 1 ms sleeps while the queue is full, so no key is dropped. Another thread has to be
// taking keys out for the wait to end.
static void conioQueueKey(int key)
{
	while (XLFQueueAdd(s_keyQueue, (void *)(intptr_t)key) == XLFQUEUE_FULL)
		SLEEP_TIMED(1);
}

static void conioThreadLoop(void)
{
	for (;;) {
		PERFINFO_AUTO_THREAD_FRAME_BEGIN("conioThread");
		PERFINFO_AUTO_START_BLOCKING("getch()");
		int key = conioReadKey();
		PERFINFO_AUTO_STOP();
		// 0 is kept out of the queue because conioGetch returns 0 for "no key", and
		// DoConsoleDebugMenu stops its loop on it.
		if (HK_CHECK(key != 0, "key", "A console key of 0"))
			conioQueueKey(key);
		PERFINFO_AUTO_THREAD_FRAME_END();
	}
}

static DWORD WINAPI conioThread(void *arg)
{
	fpuControlSet(gDefaultFPControlWord, FPU_CONTROL_MASK_ALL);
	// Processed input alone stays on: Ctrl+C goes to the system's handler instead of arriving as a
	// key, and echo is off, so typedKey prints the characters itself.
	SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), ENABLE_PROCESSED_INPUT);
	SetEvent((HANDLE)arg);
	__TRY
	{
		conioThreadLoop();
	}
	__EXCEPT(superassertThreadExceptionFilter)
	{
		superassertThreadExceptionHandler(__FILE__, __LINE__);
	}
	__ENDTRY
	return 0;
}

// Cheap to call repeatedly: conioKbhit, conioGetch and conioPushKey all do so. The queue comes
// first because the key thread writes to it. The two have separate guards, so an early call can
// create just the queue, which already accepts conioPushKey, and a later call starts the thread.
void conioStart(void)
{
	if (s_conioGuard >= 0 && onceGuardBegin(&s_conioGuard)) {
		XLFQueueCreationInfo info = {sizeof(XLFQueueCreationInfo), CONIO_QUEUE_LENGTH, NULL, NULL};
		XLFQueueCreate(&info, &s_keyQueue);
		onceGuardEnd(&s_conioGuard);
	}
	// The key thread once the thread manager knows the calling thread (it is
	// set up at start-up step 0).
	if (s_keyThreadGuard >= 0 && tmGetThreadFromId(GetCurrentThreadId()) && onceGuardBegin(&s_keyThreadGuard)) {
		HANDLE running = CreateEventW(NULL, TRUE, FALSE, NULL);
		s_keyThread = tmCreateThread(conioThread, running, 0, -1, "conioThread");
		// The thread is past its start-up before anyone can end the process.
		if (s_keyThread)
			WaitForSingleObject(running, 5000);
		CloseHandle(running);
		onceGuardEnd(&s_keyThreadGuard);
	}
}

// A key waits on the console itself (assert path): key-down events with a
// character, others are consumed.
static int conioDirectKbhit(void)
{
	HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
	for (;;) {
		INPUT_RECORD record;
		DWORD count = 0;
		if (!PeekConsoleInputW(input, &record, 1, &count) || count == 0)
			return 0;
		if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown && record.Event.KeyEvent.uChar.UnicodeChar)
			return 1;
		// Removes the event just peeked at, which was not a usable key; otherwise the next peek
		// would see it again and the loop would never end. A usable key stays in the console for
		// conioReadKey.
		ReadConsoleInputW(input, &record, 1, &count);
	}
}

int conioKbhit(void)
{
	if (superassertInProgress())
		return conioDirectKbhit();
	conioStart();
	return s_keyQueue && !XLFQueueIsEmpty(s_keyQueue);
}

// Outside an assert this blocks until a key is queued, so a caller that must not wait asks
// conioKbhit first, as DoConsoleDebugMenu does. During an assert it returns 0 when no key waits.
int conioGetch(void)
{
	if (superassertInProgress())
		return conioDirectKbhit() ? conioReadKey() : 0;
	conioStart();
	if (!s_keyQueue)
		return 0;
	void *value;
	while (XLFQueueRemove(s_keyQueue, &value) != XLFQUEUE_OK)
		SLEEP_TIMED(1);
	return (int)(intptr_t)value;
}

void conioPushKey(int key)
{
	conioStart();
	if (s_keyQueue && key)
		conioQueueKey(key);
}

static void conioDiscardKeys(void)
{
	void *value;
	while (s_keyQueue && XLFQueueRemove(s_keyQueue, &value) == XLFQUEUE_OK) {
	}
}

// ---- Menus ------------------------------------------------------------------------

static void menuMemoryUsage(void)
{
	mmdsShort();
}

static void menuPerLineMemoryUsage(void)
{
	mmplShort();
}

static void menuMemlogDump(void)
{
	memlogWriteAllocReport("c:\\memlog.txt", 1);
	menuPrintf("Done.\n");
}

static void menuTogglePrintf(void)
{
	if (printfGetDisabled()) {
		printfSetDisabled(0);
		menuPrintf("printf is now ENABLED.\n");
	} else {
		// Printed before the switch, while output is still on.
		menuPrintf("printf is now DISABLED.  (Press 'P' again to reenable.)\n");
		printfSetDisabled(1);
	}
}

static void menuRunCommand(const char *line)
{
	char *output = NULL;
	CmdParseFunc(line, &output, 0, -1, CMD_CONTEXT_HOWCALLED_DDCONSOLE, NULL);
	if (output && output[0])
		menuPrintf("%s\n", output);
	// The command's output string belongs to this function and is released whether or not anything
	// was printed.
	estrDestroy(&output);
}

static int s_dCount; // consecutive "d" keys; hotkey mode above 1

static void menuDisable(void)
{
	menuPrintf("Debugging hotkeys disabled.\n");
	// Back to 0, so two new "d" keys are needed to turn the hotkeys on again.
	s_dCount = 0;
}

// clang-format off
static ConsoleDebugMenuEntry s_defaultMenu[] = {
	{'m', "Display memory usage", menuMemoryUsage, NULL, NULL, -1, NULL, 0},
	{'M', "Display per-line memory usage", menuPerLineMemoryUsage, NULL, NULL, -1, NULL, 0},
	{'n', "Dump memlog.txt/memlogSA.txt", menuMemlogDump, NULL, NULL, -1, NULL, 0},
	{'P', "Toggle printf on/off", menuTogglePrintf, NULL, NULL, -1, NULL, 0},
	{'~', "Execute arbitrary command", NULL, menuRunCommand, NULL, -1, NULL, 0},
	{'D', "Disable debug console", menuDisable, NULL, NULL, -1, NULL, 0},
	{0, NULL, NULL, NULL, NULL, -1, NULL, 0},
};
// clang-format on

static ConsoleDebugMenuEntry **s_menus;

ConsoleDebugMenuEntry **consoleDebugMenuGetList(void)
{
	if (!s_menus) {
		Earray_InitSystem(); // programs without the start-up steps tick too
		// The default menu goes in at index 0. Searches run from the last menu to the first, so
		// its entries are found last and an added menu can replace any of them by using the same
		// key.
		eaPush(&s_menus, s_defaultMenu);
	}
	return s_menus;
}

// Stores the pointer, not a copy: the entry array has to outlive its use here and end with an
// entry that has neither key nor description.
void consoleDebugMenuAdd(ConsoleDebugMenuEntry *menu)
{
	consoleDebugMenuGetList();
	eaPush(&s_menus, menu);
}

// An entry with a description but no key is a heading. It does not end the array, and the key test
// keeps a search for 0 from matching it.
static ConsoleDebugMenuEntry *menuFindKey(ConsoleDebugMenuEntry **menus, char key)
{
	for (int i = eaSize(&menus) - 1; i >= 0; i--)
		for (ConsoleDebugMenuEntry *e = menus[i]; e->key || e->description; e++)
			if (e->key && e->key == key)
				return e;
	return NULL;
}

ConsoleDebugMenuEntry *consoleDebugMenuFind(ConsoleDebugMenuEntry **menus, char key)
{
	ConsoleDebugMenuEntry *e = menuFindKey(menus, key);
	// On a US keyboard '`' is the '~' key without Shift, so the command prompt opens either way.
	// An entry registered for '`' itself still wins.
	if (!e && key == '`')
		e = menuFindKey(menus, '~');
	return e;
}

// Works whether or not hotkey mode is on, and ignores an entry that has just a text command.
void consoleDebugMenuRunHotkey(ConsoleDebugMenuEntry **menus, char key)
{
	ConsoleDebugMenuEntry *e = consoleDebugMenuFind(menus, key);
	if (e && e->hotkey)
		e->hotkey();
}

void consoleDebugMenuPrint(ConsoleDebugMenuEntry **menus)
{
	for (int i = eaSize(&menus) - 1; i >= 0; i--)
		for (ConsoleDebugMenuEntry *e = menus[i]; e->key || e->description; e++) {
			if (e->key)
				menuPrintf("   %c - %s\n", e->key, e->description ? e->description : "");
			else
				menuPrintf("%s\n", e->description);
		}
}

// ---- History ----------------------------------------------------------------------

#define CONSOLE_HISTORY_KEY "HKEY_CURRENT_USER\\SOFTWARE\\Veldane"

const char *consoleHistoryValueName(void)
{
	// The buffer is shared by all calls, so the result holds until the next call. The name
	// contains product and program type, which gives each combination its own history.
	static char name[256];
	const char *product = GetProductNameIfSet();
	quick_sprintf(name, sizeof(name), "CONSOLE_HISTORY_%s_%s", product ? product : "",
		GlobalTypeToName(GetAppGlobalType()));
	return name;
}

static void historyClear(ConsoleDebugMenuEntry *entry)
{
	eaDestroyEx(&entry->history, nullptr);
	entry->historyPos = -1;
}

// Front insertion; a line already present moves to the front; the oldest
// beyond ten go.
static void historyInsert(ConsoleDebugMenuEntry *entry, const char *line)
{
	for (int i = 0; i < eaSize(&entry->history); i++) {
		if (strcmp(entry->history[i], line) == 0) {
			// The same string is moved, not copied. With history A, B, C, entering C again gives
			// C, A, B; entering A changes nothing.
			if (i > 0)
				eaInsert(&entry->history, eaRemove(&entry->history, i), 0, false);
			return;
		}
	}
	eaInsert(&entry->history, strdup(line), 0, false);
	while (eaSize(&entry->history) > CONSOLE_HISTORY_MAX)
		hkFree(eaRemove(&entry->history, eaSize(&entry->history) - 1));
}

void consoleHistoryLoad(ConsoleDebugMenuEntry *entry)
{
	historyClear(entry);
	RegReader *reader = rrCreate();
	char *text = (char *)memTrackCalloc(1, CONSOLE_HISTORY_READ_MAX + 1, MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	if (rrInitForKey(reader, CONSOLE_HISTORY_KEY) &&
		rrReadString(reader, consoleHistoryValueName(), text, CONSOLE_HISTORY_READ_MAX + 1)) {
		char **lines = NULL;
		strSplitToEArray(text, "\r\n", &lines, 0x8);
		// The stored text is newest first, so pushing to the end keeps the order. Empty lines and
		// lines of 199 or more characters are skipped, matching the 198 that can be typed.
		for (int i = 0; i < eaSize(&lines) && eaSize(&entry->history) < CONSOLE_HISTORY_MAX; i++)
			if (lines[i][0] && strlen(lines[i]) < CONSOLE_LINE_SIZE - 1)
				eaPush(&entry->history, strdup(lines[i]));
		eaDestroyEx(&lines, nullptr);
	}
	hkFree(text);
	rrDestroy(reader);
}

void consoleHistorySave(ConsoleDebugMenuEntry *entry)
{
	char *text = NULL;
	// Makes the text an empty string rather than NULL, so saving an empty history writes an empty
	// value.
	estrCopy2(&text, "");
	for (int i = 0; i < eaSize(&entry->history); i++) {
		estrAppend2(&text, entry->history[i]);
		estrAppend2(&text, "\n");
	}
	RegReader *reader = rrCreate();
	if (rrInitForKey(reader, CONSOLE_HISTORY_KEY))
		rrWriteString(reader, consoleHistoryValueName(), text);
	rrDestroy(reader);
	estrDestroy(&text);
}

// Whether the command named by the line's first word has a secret argument:
// such lines are never kept in the clear.
static int lineHasSecret(const char *line)
{
	char name[CONSOLE_LINE_SIZE];
	int n = 0;
	while (*line == ' ' || *line == '\t')
		line++;
	while (line[n] && line[n] != ' ' && line[n] != '\t' && n < (int)sizeof(name) - 1) {
		name[n] = line[n];
		n++;
	}
	name[n] = 0;
	Cmd *cmd = n ? cmdListFindCmd(&gGlobalCmdList, name) : NULL;
	if (!cmd)
		return 0;
	// The argument list ends at the first entry without a type, or at CMD_MAX_ARGS when all are
	// used.
	for (int i = 0; i < CMD_MAX_ARGS && cmd->data[i].type; i++)
		if (cmd->data[i].flags & CMDAF_SECRET)
			return 1;
	return 0;
}

static int s_historyLoaded;

void consoleHistoryAdd(ConsoleDebugMenuEntry *entry, const char *line)
{
	// A line with a secret argument still runs; it is just left out of both the list in memory and
	// the registry.
	if (!line || !line[0] || lineHasSecret(line))
		return;
	historyInsert(entry, line);
	entry->historyPos = -1;
	consoleHistorySave(entry);
}

// ---- Completion ---------------------------------------------------------------------

static NameList *s_commandNames;

static void completionReset(ConsoleDebugMenuEntry *entry)
{
	// Frees the array alone. The names in it were not duplicated by this code, unlike the history
	// lines.
	eaDestroy(&entry->completions);
	entry->completionPos = 0;
}

static int cmpNames(const void *a, const void *b)
{
	return utils_stricmp(*(const char *const *)a, *(const char *const *)b);
}

// The first Tab collects and sorts the names that begin with the line and shows the first,
// whichever direction was asked for. Later calls ignore the line's text and step through that same
// list, wrapping round: with 3 matches, going back from 0 gives (0 + 2) % 3 = 2. Returns 0 with
// the line unchanged when it contains a space or nothing matches, so arguments are not completed.
int consoleComplete(ConsoleDebugMenuEntry *entry, char *line, int size, int forward)
{
	if (strchr(line, ' '))
		return 0;
	if (!eaSize(&entry->completions)) {
		if (!s_commandNames)
			s_commandNames = CreateNameList_CmdList(&gGlobalCmdList, ACCESS_DEBUG);
		NameList_FindPrefixMatches(s_commandNames, line, &entry->completions);
		if (!eaSize(&entry->completions))
			return 0;
		qsort(entry->completions, (size_t)eaSize(&entry->completions), sizeof(char *), cmpNames);
		entry->completionPos = 0;
	} else {
		int n = eaSize(&entry->completions);
		entry->completionPos = (entry->completionPos + (forward ? 1 : n - 1)) % n;
	}
	line[0] = 0;
	fast_strcat_trunc(line, (size_t)size, entry->completions[entry->completionPos]);
	return 1;
}

// ---- Input state --------------------------------------------------------------------

static char s_line[CONSOLE_LINE_SIZE];
// Length of the typed line plus one: 1 is an open but empty line, 4 is a line of three characters.
static int s_lineLenPlusOne; // 0: not typing
// The key of the entry the line belongs to. typedKey looks the entry up again for every key, and
// drops the line if the menus passed in no longer have it.
static char s_lineKey;

int consoleDebugHotkeysEnabled(void)
{
	return s_dCount > 1;
}

void consoleDebugResetForTest(void)
{
	s_dCount = 0;
	s_lineLenPlusOne = 0;
	s_typing = 0;
	conioDiscardKeys();
}

static void lineEnd(void)
{
	s_lineLenPlusOne = 0;
	s_typing = 0;
}

// Shows text in place of the typed line.
static void lineReplace(const char *text)
{
	int old = s_lineLenPlusOne - 1;
	// Rubs out one character per round: step back, overwrite with a space, step back again. It has
	// to run while the old length is still known.
	for (int i = 0; i < old; i++)
		menuPrintf("\b \b");
	s_line[0] = 0;
	fast_strcat_trunc(s_line, CONSOLE_LINE_SIZE, text); // 200 or more characters: cut to 199
	s_lineLenPlusOne = (int)strlen(s_line) + 1;
	menuPrintf("%s", s_line);
}

static void lineHistoryStep(ConsoleDebugMenuEntry *entry, int older)
{
	int n = eaSize(&entry->history);
	if (!n)
		return;
	// Position 0 is the newest line and -1 means none chosen yet. With 3 lines, Up goes 0, 1, 2
	// and then 0 again; Down from -1 or 0 goes to 2, the oldest.
	if (older)
		entry->historyPos = (entry->historyPos + 1) % n;
	else
		entry->historyPos = entry->historyPos <= 0 ? n - 1 : entry->historyPos - 1;
	lineReplace(entry->history[entry->historyPos]);
}

static void typedKey(ConsoleDebugMenuEntry **menus, int key)
{
	ConsoleDebugMenuEntry *entry = consoleDebugMenuFind(menus, s_lineKey);
	if (!entry || !entry->textCommand) {
		lineEnd();
		return;
	}
	int len = s_lineLenPlusOne - 1;
	if (key == '\t' || key == CONIO_KEY_SHIFT_TAB) {
		char text[CONSOLE_LINE_SIZE];
		memcpy(text, s_line, (size_t)len);
		text[len] = 0;
		if (consoleComplete(entry, text, sizeof(text), key == '\t'))
			lineReplace(text);
		return; // completion state stays for the next Tab
	}
	if (key == '\b') {
		if (len > 0) {
			s_line[--len] = 0;
			s_lineLenPlusOne = len + 1;
			menuPrintf("\b \b");
		}
	} else if (key == CONIO_KEY_UP || key == CONIO_KEY_DOWN) {
		lineHistoryStep(entry, key == CONIO_KEY_UP);
	} else if (key == '\r' || key == '\n') {
		s_line[len] = 0;
		menuPrintf("\n");
		char line[CONSOLE_LINE_SIZE];
		// The command works on a local copy, since s_line is reused as soon as another line is
		// opened.
		memcpy(line, s_line, (size_t)len + 1);
		if (!s_historyLoaded) {
			s_historyLoaded = 1;
			consoleHistoryLoad(entry);
		}
		consoleHistoryAdd(entry, line);
		completionReset(entry);
		// Typing ends before the command runs, so the key thread is already back to plain
		// characters and the state is consistent if the command itself touches the console.
		lineEnd();
		entry->textCommand(line);
		// Throws away keys pressed while the command was running; they would otherwise be taken as
		// hotkeys.
		conioDiscardKeys();
		return;
	} else if (key > 0) {
		if (len < CONSOLE_LINE_SIZE - 1) {
			s_line[len++] = (char)key;
			s_line[len] = 0;
			s_lineLenPlusOne = len + 1;
			menuPrintf("%c", key);
		} else {
			len = CONSOLE_LINE_SIZE; // a replaced line of 199 takes no more
		}
		// The line is dropped as soon as it reaches 199 characters, so 198 is the longest that can
		// be typed and entered. A line of 199 put in by lineReplace can still be entered or
		// shortened, but one more character drops it.
		if (len >= CONSOLE_LINE_SIZE - 1) {
			menuPrintf("\nString too long!  Ignoring..\n");
			lineEnd();
			conioDiscardKeys();
		}
	}
	// Reached after any key other than Tab, Shift-Tab or Enter, which have returned above: the
	// text has changed, so the next Tab must collect its matches afresh.
	completionReset(entry);
}

static void hotkeyPressed(ConsoleDebugMenuEntry **menus, int key)
{
	ConsoleDebugMenuEntry *entry = key > 0 ? consoleDebugMenuFind(menus, (char)key) : NULL;
	if (!entry) {
		// '?' prints the list only when no menu has an entry of its own for that key.
		if (key == '?')
			consoleDebugMenuPrint(menus);
		else
			menuPrintf("unrecognized command ('?' for list of commands)\n");
		return;
	}
	if (entry->hotkey)
		entry->hotkey();
	// Not an "else": an entry with both functions runs its hotkey first and then opens a line.
	if (entry->textCommand) {
		if (!s_historyLoaded) {
			s_historyLoaded = 1;
			consoleHistoryLoad(entry);
		}
		menuPrintf(">");
		// Stores the entry's own key, not the one pressed, so a line opened with '`' is remembered
		// as '~'.
		s_lineKey = entry->key;
		s_line[0] = 0;
		s_lineLenPlusOne = 1;
		entry->historyPos = -1;
		completionReset(entry);
		s_typing = 1;
	}
}

// ---- April gag ------------------------------------------------------------------------

static int s_gagDecided, s_gagActive;

// Decides once, at the first call, and keeps the answer: a program running past midnight does not
// change its mind. gbApr1Force replaces only the date test; development mode and the other two
// switches still count.
int consoleAprilGagActive(void)
{
	if (!s_gagDecided) {
		s_gagDecided = 1;
		if (isDevelopmentMode() && gbConsoleAprilGagSwitch && !gbNoApr1) {
			SYSTEMTIME now;
			GetLocalTime(&now);
			s_gagActive = (now.wMonth == 4 && now.wDay == 1) || gbApr1Force;
		}
	}
	return s_gagActive;
}

// Each colour covers two columns, so 14 entries make a wave 28 columns wide. The wave's tail is
// the last entry, so a cell it has fully crossed is left with attribute 7.
static const WORD s_gagColors[] = {7, 4, 12, 14, 6, 2, 10, 11, 3, 1, 9, 13, 5, 7};
#define GAG_WAVE_WIDTH ((int)(2 * sizeof(s_gagColors) / sizeof(s_gagColors[0])))

static DWORD s_gagLastStep, s_gagWaveEnd;
static int s_gagColumn = -1; // -1: between waves

// One step of the colour wave: every 15 ms or more, one column further; a
// new wave 60 seconds after the previous one ended.
static void consoleAprilGagStep(void)
{
	if (!consoleAprilGagActive())
		return;
	DWORD now = GetTickCount();
	// Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x0000000A is
	// 26 ms.
	if (now - s_gagLastStep < 15)
		return;
	s_gagLastStep = now;
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	CONSOLE_SCREEN_BUFFER_INFO info;
	if (!GetConsoleScreenBufferInfo(out, &info))
		return;
	if (s_gagColumn < 0) {
		// An end time of 0 means no wave has finished yet, so the first one starts without the
		// 60-second wait.
		if (s_gagWaveEnd && now - s_gagWaveEnd < 60000)
			return;
		s_gagColumn = 0;
	}
	int width = info.srWindow.Right - info.srWindow.Left + 1;
	int top = info.srWindow.Top, height = info.srWindow.Bottom - info.srWindow.Top + 1;
	for (int row = 0; row < height; row++) {
		// The wave front bends along a sine over the visible lines.
		int offset = (int)(4.0 * sin(row * 0.4));
		for (int k = 0; k < GAG_WAVE_WIDTH; k++) {
			// k counts back from the wave front, and columns outside the window are skipped. At
			// column 10 on row 0, where the offset is 0, k = 0 colours column 10 and k = 10 column
			// 0; larger k are still off the left edge.
			int col = s_gagColumn + offset - k;
			if (col < 0 || col >= width)
				continue;
			COORD at = {(SHORT)(info.srWindow.Left + col), (SHORT)(top + row)};
			WORD attr = s_gagColors[k / 2];
			DWORD written;
			WriteConsoleOutputAttribute(out, &attr, 1, at, &written);
		}
	}
	// The extra 4 covers the bend of the front, which shifts a row by up to 4 columns: the tail
	// has left the window on every row before the wave ends. In a window 120 wide it ends when the
	// column reaches 153.
	if (++s_gagColumn > width + GAG_WAVE_WIDTH + 4) {
		s_gagColumn = -1;
		s_gagWaveEnd = now;
	}
}

// ---- Per frame ------------------------------------------------------------------------

void DoConsoleDebugMenu(ConsoleDebugMenuEntry **menus)
{
	PERFINFO_AUTO_START("DoConsoleDebugMenu");
	if (gbDeactivateConsoleDebug) {
		// Turning the menu back on later requires "d" twice again.
		s_dCount = 0;
		PERFINFO_AUTO_STOP();
		return;
	}
	consoleAprilGagStep();
	int64_t start = timerCpuTicks64();
	int64_t limit = timerCpuSpeed64() / 100; // 10 ms
	// The time limit is tested between keys, so it bounds how many are handled per frame, not how
	// long one command runs. Keys left over stay queued for the next frame.
	while (timerCpuTicks64() - start < limit && conioKbhit()) {
		int key = conioGetch();
		if (!key)
			break;
		if (s_dCount < 2) {
			if (key == 'd') {
				if (++s_dCount == 2)
					menuPrintf("Debugging hotkeys enabled (Press '?' for a list).\n");
			} else {
				// Any other key breaks the sequence: "d", "x", "d" leaves the count at 1. Once it
				// is 2 this branch is no longer taken, and a further "d" is an ordinary hotkey.
				s_dCount = 0;
			}
		} else if (!s_lineLenPlusOne) {
			hotkeyPressed(menus, key);
		} else {
			typedKey(menus, key);
		}
	}
	PERFINFO_AUTO_STOP();
}
