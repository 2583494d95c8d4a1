// The text console: creation and standard streams, colours with a push/pop
// stack, coloured and progress output, the window title (also reported to
// the machine monitor), sizing, the colour table, and the control-key
// handler that asks for three quick Ctrl-C presses. The snapshot of the
// console's text is in consolecapture.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <windows.h>

#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Creation and streams ----------------------------------------------------------

// Once per process: AllocConsole (the new window hidden when there was none
// before and consoleHideNewWindow is set), the standard streams reopened on
// it, then the console banner.
void newConsoleWindow(void);
extern int consoleHideNewWindow;
// Makes the console's own handle (CONIN$ / CONOUT$) the process's standard
// handle stdHandleId (STD_INPUT_HANDLE, ...); mode "r" reads, else writes.
// The print sink and the colour calls pick the new handle up.
void reopenStdStreamOnConsole(void *stream, DWORD stdHandleId, const char *mode);
void consoleBringToFront(void);
// The banner printer newConsoleWindow calls (the system utilities put
// theirs in; nothing until then).
void consoleSetBannerPrinter(void (*printer)(void));
// Called after standard output was reopened on the console (the print sink
// puts in its re-read of the handle).
void consoleSetOutputReopenedHandler(void (*handler)(void));
// The porting layer's version text, null when not under it (the porting-layer
// support puts in winePlatformVersion; until then: never under it).
void consoleSetPortingLayerQuery(const char *(*query)(void));

// ---- Colours ------------------------------------------------------------------------
// Windows console attribute: foreground bits 0-3, background 4-7 (8 intense,
// 4 red, 2 green, 1 blue); 7 is grey on black.

HANDLE consoleGetStdOut(void);
// -1 keeps the current foreground or background.
void consoleSetColor(int fg, int bg);
void consoleResetColor(void);       // consoleSetColor(7, 0)
int consoleGetColorAttribute(void); // the stored attribute (initially 7)
// Bits 0-3 / 4-7 of the attribute the console reports.
int consoleGetForegroundColor(void);
int consoleGetBackgroundColor(void);
// Eight saved colours: a push below 8 returns the new depth, at 8 it does
// nothing and returns 0; a pop at depth 0 does nothing, else applies the top.
int consolePushColor(void);
void consolePopColor(void);
int consoleGetPushDepth(void);
// Under the printf lock: color on black, the text, grey on black.
void printfColor(int color, const char *fmt, ...);

// ---- Output -----------------------------------------------------------------------------

// With a debugger attached: formats into 4096 bytes and sends the text to
// the debugger and the memory log; otherwise prints through printf_timed.
void printfDebugOrConsole(const char *fmt, ...);
void vprintfDebugOrConsole(const char *fmt, va_list args);
// cells characters: byte 219 for the first filled, byte 176 for the rest.
void consoleProgressBar(int filled, int cells);
// n times byte 8, or with erase n times "\b \b".
void consoleBackspace(int n, int erase);
int consoleIsCursorOnLeft(void);
// Reads keys without echo until y/Y (1) or n/N/CR/LF (0), then "\n".
int consoleAskYesNo(void);

// ---- Title --------------------------------------------------------------------------

// Nothing for a null title or one equal to the cached title. Otherwise caches
// "[pid %d] %s" (the title alone for pid 0, at most 999 bytes), reports the
// cached text to the machine monitor when monitored and sets the console
// window's title to the title alone.
void setConsoleTitleEx(const char *title, int pid);
void setConsoleTitle(const char *title);        // pid 0
void setConsoleTitleWithPid(const char *title); // this process's id
const char *consoleGetCachedTitle(void);

// ---- Size -------------------------------------------------------------------------------

// The visible window's columns and rows (0, 0 without a console).
void consoleGetWindowSize(int *columns, int *rows);
void consoleEnsureBufferSize(int columns, int rows);
// Buffer columns x rows (0 or less keeps the current value); the window is
// fitted to the monitor it is on. Nothing while consoleResizingDisabled is
// set or under the porting layer.
void consoleSetSize(int columns, int rows, int windowRows);
extern int consoleResizingDisabled;

// ---- Colour table -------------------------------------------------------------------

// Stores the sixteen colours as "ColorTable%02d" under
// "HKEY_CURRENT_USER\Console\<program path, '\' as '_'>" and applies them.
void consoleSetColorTable(const uint32_t colors[16]);
// The console key of this program ("HKEY_CURRENT_USER\\Console\\...").
const char *consoleColorTableKey(char *buf, int size);
// Applies the colours to the current console when the system has the
// extended buffer calls; nothing otherwise.
void consoleApplyColorTable(const uint32_t colors[16]);

// ---- Control keys and close -------------------------------------------------------------

typedef void (*ConsoleCloseCallback)(DWORD type);
// Installs the close callback; returns the previous one.
ConsoleCloseCallback consoleSetCloseCallback(ConsoleCloseCallback fn);
void consoleInvokeCloseCallback(void);
// Ctrl-C, Ctrl-Break and close: three within 3000 ms call the close
// callback; otherwise a warning. Log-off and shutdown close at once.
BOOL WINAPI consoleCtrlHandler(DWORD type);
// Type 0 asks TripleControlCOverride first; otherwise prints "Exiting.",
// records the shutdown and exits with -1.
void consoleCloseDefault(DWORD type);
// True: a Ctrl-C close request was handled elsewhere; the process stays.
LATELINK bool TripleControlCOverride(void);
void removeConsoleCloseButton(int iDummy);

// Test hook: the clock of the control-key ring (null: timeMsecsSince2000);
// also clears the ring.
void consoleSetCtrlClockForTest(int64_t (*clock)(void));

// The computer name (GetComputerNameW) in UTF-8, cached after the first call
// (1024 bytes); empty when the query fails.
const char *getComputerNameUTF8(void);

#ifdef __cplusplus
}
#endif
