// Opening a file for editing.
#include "fileedit.h"

#include <string.h>

#include "faststring.h"
#include "quickprintf.h"
#include "utf8wrappers.h"

// Decides whether a path may be opened for editing and starts an editor through two replaceable
// function pointers. fileEditOrOpen first asks fileIsEditableKind; a refused path goes only to the
// message box pointer, an accepted one to the shell pointer. The setters swap those pointers for
// the whole program, and null puts the system wrapper back, so neither pointer is ever null.
static HINSTANCE systemShellExecute(HWND window, const char *verb, const char *file, const char *parameters,
	const char *directory, int show)
{
	return ShellExecute_UTF8(window, verb, file, parameters, directory, show);
}

static int systemShowPath(const char *text, const char *caption)
{
	return MessageBox_UTF8(NULL, text, caption, MB_OK | MB_ICONINFORMATION);
}

static FileShellExecuteFn s_shellExecute = systemShellExecute;
static FileShowPathFn s_showPath = systemShowPath;

void fileEditSetShellExecuteForTest(FileShellExecuteFn fn) { s_shellExecute = fn ? fn : systemShellExecute; }

void fileEditSetShowPathForTest(FileShowPathFn fn) { s_showPath = fn ? fn : systemShowPath; }

static const char *const kEditableKinds[] = {
	".txt", ".log", ".ini", ".cfg", ".csv", ".xml", ".json", ".def", ".c", ".cpp", ".h", ".hpp", ".inl", ".lua",
	".py", ".bat", ".cmd", ".ms", ".wtex", ".mat", ".ui", ".ent", ".zone", ".msg", ".cmdlist", ".prefs", ".hlsl",
	".fx", ".vhl", ".phl",
};

int fileIsEditableKind(const char *path)
{
	if (!path)
		return 0;
	const char *dot = strrchr(path, '.');
	// A separator after the last dot means the dot belongs to a folder: "a.b/readme" gives
	// ".b/readme" and is refused.
	if (!dot || strchr(dot, '/') || strchr(dot, '\\'))
		return 0;
	for (const char *kind : kEditableKinds)
		if (utils_stricmp(dot, kind) == 0)
			return 1;
	return 0;
}

int fileEditOrOpen(const char *path)
{
	if (!path || !path[0])
		return 0;
	if (!fileIsEditableKind(path)) {
		char text[400];
		quick_sprintf(text, sizeof(text), "This file is not a kind that can be edited here:\n%s", path);
		s_showPath(text, "Edit File");
		return 0;
	}
	// ShellExecute reports success as a value above 32, so the handle is compared as a number.
	if ((INT_PTR)s_shellExecute(NULL, "edit", path, NULL, NULL, SW_SHOWNORMAL) > 32)
		return 1;
	char quoted[300];
	// The quotes keep a path with spaces as one argument.
	quick_sprintf(quoted, sizeof(quoted), "\"%s\"", path);
	return (INT_PTR)s_shellExecute(NULL, "open", "notepad.exe", quoted, NULL, SW_SHOWNORMAL) > 32;
}

HINSTANCE fileEditShellExecute(HWND window, const char *verb, const char *file, const char *parameters,
	const char *directory, int show)
{
	return s_shellExecute(window, verb, file, parameters, directory, show);
}
