// The simple window manager: every open window in one of 32 types, one
// message loop with a per-frame callback at 60 frames a second, and each
// window's position remembered between runs (a text file or the registry).
#pragma once

#include <stdint.h>

#include <windows.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SWM_WINDOW_TYPES 32

typedef struct SWMSavedWindowPos {
	int WindowType;
	int UserIndex;
	int DlgResourceID;
	int x;
	int y;
	int width;
	int height;
} SWMSavedWindowPos;
AUTO_STRUCT;

typedef struct SWMSavedWindowPosList {
	SWMSavedWindowPos **List;
} SWMSavedWindowPosList;
AUTO_STRUCT;

typedef struct SimpleWindow SimpleWindow;
// Nonzero: the message was handled.
typedef int (*SimpleWindowMessageFn)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, SimpleWindow *pWindow);
typedef void (*SimpleWindowTickFn)(SimpleWindow *pWindow);
// False ends the loop.
typedef int (*SimpleWindowFrameFn)(void *userData);

enum {
	SWM_CLOSE_REQUESTED = 1 << 0,
	SWM_DESTROYED = 1 << 1,
	SWM_ENDS_LOOP = 1 << 2, // closing it counts the main windows down
	SWM_DONT_SHOW = 1 << 3,
};

struct SimpleWindow {
	int eWindowType;
	int iUserIndex;
	int iDlgResourceID;
	SimpleWindowTickFn pTickFn;
	SimpleWindowMessageFn pMessageFn;
	uint32_t iTickCount;
	uint32_t flags;
	HWND hWnd;
	SWMSavedWindowPos *pPos;
	SimpleWindow *pNext;
	void *pUserData;
	DWORD iLastMessageTime;
};

// Stores the application name ("%s", 64 bytes; with the registry also the
// key text) and loads the saved positions.
void swmInit(const char *appName, int useRegistry);
// A window of the type and index that exists is activated, shown and
// restored; otherwise a new one from the dialog resource. With endsLoop,
// closing it counts down the windows that end swmRun.
SimpleWindow *swmCreateWindow(int eWindowType, int iUserIndex, int iDlgResourceID, int endsLoop,
	SimpleWindowMessageFn messageFn, SimpleWindowTickFn tickFn, void *userData);
// The message loop; see the source.
void swmRun(SimpleWindowFrameFn frameFn, void *userData);
// Marks a window to close; the loop or its window procedure closes it.
void swmCloseWindow(SimpleWindow *pWindow);

SimpleWindow *swmFindWindow(int eWindowType, int iUserIndex);
SimpleWindow *swmGetWindows(int eWindowType);
void swmCollectWindows(int eWindowType, SimpleWindow ***pArray);
// Unlinks and frees the record; a window still open is destroyed with it.
void swmRemoveWindow(SimpleWindow *pWindow);
void swmDestroyAllWindows(void);
// The number of open windows that end the loop when closed.
int swmMainWindowCount(void);

// True unless windowManagerNoDialogs is set or under the Cider layer.
int swmUseDialogs(void);
extern int windowManagerNoDialogs;

void swmLoadPositions(void);
void swmSavePositions(void);
void swmRecordPosition(SimpleWindow *pWindow);
void swmPlaceWindow(SimpleWindow *pWindow);
// The entry's x in [left, right - 50) and y in [top, bottom - 50) of a monitor.
int swmPositionOnAMonitor(const SWMSavedWindowPos *pPos);
// The live list of saved positions.
SWMSavedWindowPosList *swmGetSavedPositions(void);
// The position file ("<local data folder>/<app>_SWMWindowPosList.txt").
const char *swmPositionFileName(char *buf, int size);
// Test hooks: the folder of the position file (null: the local data
// folder), and the number of position writes so far.
void swmSetPositionFolderForTest(const char *folder);
int swmPositionWriteCount(void);

#ifdef __cplusplus
}
#endif
