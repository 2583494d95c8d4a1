// Console colours, the debugger-or-console print, the clipboard, the console
// window and the windows of other processes.
//
// Minimal: console creation, the colour stack, title, snapshot and control
// keys come later.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Windows console attribute: foreground bits 0-3, background 4-7.
// -1 keeps the current foreground or background.
void consoleSetColor(int fg, int bg);
void consoleResetColor(void); // consoleSetColor(7, 0)
int consoleGetColorAttribute(void); // the stored attribute (initially 7)

// With a debugger attached: formats into 4096 bytes and sends the text to
// the debugger; otherwise prints through printf_timed.
void printfDebugOrConsole(const char *fmt, ...);
void vprintfDebugOrConsole(const char *fmt, va_list args);

// ---- Text and the clipboard -----------------------------------------------------------

// Copies src with every "\n" written as "\r\n" (dst holds 2 x length + 1);
// returns the end of the written text (its NUL).
char *textToCRLF(char *dst, const char *src);
// Copies src without its "\r" bytes; returns the end of the written text.
char *textStripCR(char *dst, const char *src);
// The text (line ends made "\r\n") as CF_TEXT; 0 when allocation, lock or
// opening the clipboard fails.
int winCopyToClipboard(const char *text);
// The UTF-8 text (line ends made "\r\n") as CF_UNICODETEXT; 0 when the
// clipboard cannot be opened.
int winCopyToClipboardUnicode(const char *text);
// CF_TEXT as it is / CF_UNICODETEXT in UTF-8 without "\r", each in its own
// cached buffer valid until the next call of the same kind; null (and the
// buffer freed) when the clipboard cannot be opened or holds no such text.
const char *winGetClipboardAnsiText(void);
const char *winGetClipboardText(void);

// ---- The console window and other processes' windows ------------------------------------

// The console window (GetConsoleWindow, else once a search by a temporary
// title "TempConsoleTitle: <pid>"); cached, null when there is none.
HWND getConsoleWindowHandle(void);
void hideConsoleWindow(void);
void showConsoleWindow(void);
void restoreConsoleWindow(void);
int isConsoleWindowVisible(void);
// Hide or show every top-level window of the process.
void hideProcessWindows(DWORD pid);
void showProcessWindows(DWORD pid);
// The last top-level window found that belongs to pid, or null.
HWND findProcessWindow(DWORD pid);
// Once per process, when a console window exists: "[<executable>]" in
// colour 8, " [Debug]" in 6, " [x86]" in 9, "\n" in 8.
void printConsoleBanner(void);
// printConsoleBanner, except for the program types 0 and 61 and while
// NoConsoleBanner is set.
void printConsoleBannerIfWanted(void);
extern int NoConsoleBanner;

#ifdef __cplusplus
}
#endif
