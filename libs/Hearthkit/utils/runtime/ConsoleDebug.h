// Console debug menu: after "d" twice on the console, single keys run
// debugging actions (memory reports, printf on and off, a command line with
// history and completion). Keys are read by the "conioThread" into a
// lock-free queue of 1024 keys and handled by DoConsoleDebugMenu, which the
// library tick calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Key codes beyond characters, given only while a line is being typed.
#define CONIO_KEY_UP (-120)
#define CONIO_KEY_DOWN (-121)
#define CONIO_KEY_SHIFT_TAB (-122)

typedef void (*ConsoleDebugHotkeyFn)(void);
typedef void (*ConsoleDebugTextFn)(const char *line);

// One entry of a menu. A menu is an array ended by an entry with key 0 and
// no description; key 0 with a description is a section title.
typedef struct ConsoleDebugMenuEntry {
	char key;
	const char *description;
	ConsoleDebugHotkeyFn hotkey;  // run when the key is pressed
	ConsoleDebugTextFn textCommand; // called with the line typed after the key
	char **history;               // EArray of owned lines, newest first
	int historyPos;               // -1: none
	char **completions;           // EArray of matching names
	int completionPos;
} ConsoleDebugMenuEntry;

// Per-frame handling of the queued keys (at most about 10 ms a call).
// menus: EArray of menus, as consoleDebugMenuGetList gives it.
void DoConsoleDebugMenu(ConsoleDebugMenuEntry **menus);
// The menu list; made with the default menu on first use.
ConsoleDebugMenuEntry **consoleDebugMenuGetList(void);
// Appends a program's own menu (searched before the earlier ones).
void consoleDebugMenuAdd(ConsoleDebugMenuEntry *menu);
// The entry of a key, menus from the last added to the first; "`" not
// found falls back to "~". Null when none.
ConsoleDebugMenuEntry *consoleDebugMenuFind(ConsoleDebugMenuEntry **menus, char key);
// Runs the hotkey action of the key, if any.
void consoleDebugMenuRunHotkey(ConsoleDebugMenuEntry **menus, char key);
// "   %c - %s\n" per entry, "%s\n" per section title, last menu first.
void consoleDebugMenuPrint(ConsoleDebugMenuEntry **menus);

// Whether hotkey mode is on (two "d" keys seen).
int consoleDebugHotkeysEnabled(void);
// Leaves hotkey mode and any line being typed (tests).
void consoleDebugResetForTest(void);

// The key queue. While an assert or crash report is in progress, getch and
// kbhit read the console directly instead. conioGetch sleeps 1 ms at a time
// while the queue is empty. conioStart makes the queue and the key thread
// (on first use of any of these).
void conioStart(void);
int conioGetch(void);
int conioKbhit(void);
void conioPushKey(int key);

// Command history of an entry, kept in the registry under
// "HKEY_CURRENT_USER\SOFTWARE\Veldane", value "CONSOLE_HISTORY_<product>_<type>".
void consoleHistoryAdd(ConsoleDebugMenuEntry *entry, const char *line);
void consoleHistoryLoad(ConsoleDebugMenuEntry *entry);
void consoleHistorySave(ConsoleDebugMenuEntry *entry);
// The registry value name of this process kind.
const char *consoleHistoryValueName(void);
// Completes the entry's line from the command names (Tab: forward = 1,
// Shift-Tab: forward = 0); the result replaces line (size bytes). False when
// there is nothing to complete.
int consoleComplete(ConsoleDebugMenuEntry *entry, char *line, int size, int forward);

// Settable variables DeactivateConsoleDebug, no_apr1, apr1force.
extern int gbDeactivateConsoleDebug;
extern int gbNoApr1;
extern int gbApr1Force;
// The global configuration's gag switch (off by default).
extern int gbConsoleAprilGagSwitch;
// Decided once: development mode and the switch on, unless no_apr1; and the
// first of April or apr1force.
int consoleAprilGagActive(void);

#ifdef __cplusplus
}
#endif
