// Opening a file for the user to edit. Only kinds that are text are opened
// (the shell's "edit" verb, or the text editor when the kind has none); a
// file of any other kind is never run or opened: its path is shown instead,
// so a path that arrives in a message cannot start a program.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// True for ".txt" and the other text kinds the programs keep and edit
// (data, logs, settings, sources); the extension compares without case.
int fileIsEditableKind(const char *path);
// An editable kind: the "edit" verb, else "notepad.exe" with the quoted path;
// 1 when one of them started. Any other kind: a message box shows the path;
// 0.
int fileEditOrOpen(const char *path);

// The shell execute through the test hook below.
HINSTANCE fileEditShellExecute(HWND window, const char *verb, const char *file, const char *parameters,
	const char *directory, int show);

// Test hooks (null restores the system's calls): the shell execute, whose
// answer above 32 means started, and the message box that shows a path.
typedef HINSTANCE (*FileShellExecuteFn)(HWND window, const char *verb, const char *file, const char *parameters,
	const char *directory, int show);
typedef int (*FileShowPathFn)(const char *text, const char *caption);
void fileEditSetShellExecuteForTest(FileShellExecuteFn fn);
void fileEditSetShowPathForTest(FileShowPathFn fn);

#ifdef __cplusplus
}
#endif
