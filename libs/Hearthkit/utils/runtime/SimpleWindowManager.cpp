// The simple window manager: window records by type, the message loop and
// saved window positions.
#include "SimpleWindowManager.h"

#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "fileutil.h"
#include "memtrack.h"
#include "multiMon.h"
#include "quickprintf.h"
#include "structcompare.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserregistry.h"
#include "textparserwrite.h"
#include "timing.h"
#include "timing_profiler.h"
#include "winesupport.h"

#include "SimpleWindowManager_h_ast.h"

// Runs an application's windows from one thread's message loop. swmCreateWindow links a record
// into the list of its type and creates the window, whose first message ties handle and record
// together in swmHandleMessage. swmRun then offers messages to the records, ticks them and saves
// positions. Closing has two stages: a flag asks for it, closeNow destroys the window, and the
// loop frees the record at a later message. Call swmInit before creating windows, because loading
// positions detaches open windows from their saved entries.
int windowManagerNoDialogs;
AUTO_CMD_INT(windowManagerNoDialogs, windowManagerNoDialogs);

// Heads of the singly linked lists, one per type; new windows go in at the front.
static SimpleWindow *s_windows[SWM_WINDOW_TYPES];
static int s_mainWindowCount;
// Hands the new record to the window procedure, which gets messages before the create call has
// returned a handle. It is set only until the first message arrives, so one window at a time can
// be in that stage.
static SimpleWindow *spCurrentlyCreatingWindow;

static char s_appName[64];
static int s_useRegistry;
static char s_registryKey[64];
static const char *s_positionFolder; // test hook; null: the local data folder
static int s_positionWrites;

// The live list; each placed window's pPos points at an entry in it. The second list is a copy
// from the last load or save, kept to tell whether anything changed.
static SWMSavedWindowPosList s_positions;
static SWMSavedWindowPosList s_positionsSaved;

// The literal 32 must stay equal to SWM_WINDOW_TYPES, the size of s_windows. Callers that index
// the array test the range again, so a bad type is turned away even where execution goes on after
// the assertion.
static void checkType(int eWindowType)
{
	// clang-format off
	assert(eWindowType >= 0 && eWindowType < 32);
	// clang-format on
}

int swmUseDialogs(void) { return !windowManagerNoDialogs && !IsUsingCider(); }

int swmMainWindowCount(void) { return s_mainWindowCount; }

// ---- Records --------------------------------------------------------------------------

SimpleWindow *swmGetWindows(int eWindowType)
{
	checkType(eWindowType);
	if (eWindowType < 0 || eWindowType >= SWM_WINDOW_TYPES)
		return NULL;
	return s_windows[eWindowType];
}

SimpleWindow *swmFindWindow(int eWindowType, int iUserIndex)
{
	for (SimpleWindow *w = swmGetWindows(eWindowType); w; w = w->pNext)
		if (w->iUserIndex == iUserIndex)
			return w;
	return NULL;
}

void swmCollectWindows(int eWindowType, SimpleWindow ***pArray)
{
	for (SimpleWindow *w = swmGetWindows(eWindowType); w; w = w->pNext)
		eaPush(pArray, w);
}

void swmRemoveWindow(SimpleWindow *pWindow)
{
	if (!pWindow)
		return;
	checkType(pWindow->eWindowType);
	if (pWindow->eWindowType < 0 || pWindow->eWindowType >= SWM_WINDOW_TYPES)
		return;
	// Walks the links rather than the records, so that removing the head needs no special case.
	for (SimpleWindow **link = &s_windows[pWindow->eWindowType]; *link; link = &(*link)->pNext) {
		if (*link == pWindow) {
			*link = pWindow->pNext;
			break;
		}
	}
	// A window still open would keep the freed record as its user data: it
	// goes with its record.
	if (pWindow->hWnd && !(pWindow->flags & SWM_DESTROYED) && IsWindow(pWindow->hWnd)) {
		// Set before DestroyWindow, which sends messages to the window procedure while it runs;
		// the flag keeps swmHandleMessage from calling closeNow for the same window.
		pWindow->flags |= SWM_DESTROYED;
		if (pWindow->flags & SWM_ENDS_LOOP) {
			pWindow->flags &= ~SWM_ENDS_LOOP;
			if (--s_mainWindowCount == 0)
				PostQuitMessage(0);
		}
		DestroyWindow(pWindow->hWnd);
	}
	if (pWindow->hWnd && IsWindow(pWindow->hWnd))
		SetWindowLongPtrW(pWindow->hWnd, GWLP_USERDATA, 0);
	free(pWindow);
}

// Records no positions and posts no quit message, so positions must be saved before the call, as
// swmRun does. Each record leaves its list before its window is destroyed and is freed only
// afterwards, because the messages sent by DestroyWindow still use it.
void swmDestroyAllWindows(void)
{
	for (int t = 0; t < SWM_WINDOW_TYPES; t++) {
		while (s_windows[t]) {
			SimpleWindow *w = s_windows[t];
			s_windows[t] = w->pNext;
			if (w->hWnd && !(w->flags & SWM_DESTROYED)) {
				w->flags |= SWM_DESTROYED;
				ShowWindow(w->hWnd, SW_HIDE);
				DestroyWindow(w->hWnd);
			}
			free(w);
		}
	}
	s_mainWindowCount = 0;
}

// Destroys nothing itself, so a message function or tick function may call it on its own window
// and go on using the record until it returns.
void swmCloseWindow(SimpleWindow *pWindow)
{
	if (!pWindow)
		return;
	pWindow->flags |= SWM_CLOSE_REQUESTED;
	if (pWindow->hWnd)
		PostMessageW(pWindow->hWnd, WM_NULL, 0, 0); // the next message closes it
}

// Closes a window marked closing: counts the main windows down, records the
// position and destroys the window.
static void closeNow(SimpleWindow *w)
{
	if (w->flags & SWM_ENDS_LOOP) {
		// Clearing the flag makes a window count down only once. With two main windows the first
		// close leaves 1, the second reaches 0 and posts the quit message that ends swmRun.
		w->flags &= ~SWM_ENDS_LOOP;
		if (--s_mainWindowCount == 0)
			PostQuitMessage(0);
	}
	// The rectangle can only be read while the window exists, so this comes before DestroyWindow.
	// The record stays linked afterwards; swmRun frees it.
	swmRecordPosition(w);
	w->flags |= SWM_DESTROYED;
	DestroyWindow(w->hWnd);
}

// ---- The window procedure ----------------------------------------------------------------

static LRESULT swmHandleMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
	// The record is kept in the window's user data. It is missing only until the first message,
	// when the record being created is adopted.
	SimpleWindow *w = (SimpleWindow *)GetWindowLongPtrW(hWnd, GWLP_USERDATA);
	if (!w) {
		assert(spCurrentlyCreatingWindow);
		if (!spCurrentlyCreatingWindow)
			return swmUseDialogs() ? 0 : DefWindowProcW(hWnd, message, wParam, lParam);
		w = spCurrentlyCreatingWindow;
		// Cleared before the message function runs, so that function may itself create another
		// window, for example while handling WM_INITDIALOG.
		spCurrentlyCreatingWindow = NULL;
		w->hWnd = hWnd;
		SetWindowLongPtrW(hWnd, GWLP_USERDATA, (LONG_PTR)w);
	}
	LRESULT result = w->pMessageFn ? w->pMessageFn(hWnd, message, wParam, lParam, w) : 0;
	// A window already marked destroyed takes this path too, so the messages sent during
	// DestroyWindow do not close it a second time. For a dialog, 0 tells the system to do the
	// default handling; a plain window has to call DefWindowProcW for that.
	if (!(w->flags & SWM_CLOSE_REQUESTED) || (w->flags & SWM_DESTROYED)) {
		if (!result && !swmUseDialogs())
			result = DefWindowProcW(hWnd, message, wParam, lParam);
		return result;
	}
	closeNow(w);
	return 0;
}

static INT_PTR CALLBACK swmDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
	return (INT_PTR)swmHandleMessage(hWnd, message, wParam, lParam);
}

static LRESULT CALLBACK swmWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
	return swmHandleMessage(hWnd, message, wParam, lParam);
}

// ---- Creation ----------------------------------------------------------------------------

static HRSRC findDialogTemplate(int iDlgResourceID)
{
	HMODULE module = GetModuleHandleW(NULL);
	LANGID lang = MAKELANGID(PRIMARYLANGID(LANGIDFROMLCID(GetThreadLocale())), SUBLANG_DEFAULT);
	HRSRC found = FindResourceExW(module, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(iDlgResourceID), lang);
	if (!found)
		found = FindResourceExW(module, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(iDlgResourceID), MAKELANGID(0, 0));
	if (!found)
		found = FindResourceW(module, MAKEINTRESOURCEW(iDlgResourceID), (LPCWSTR)RT_DIALOG);
	return found;
}

SimpleWindow *swmCreateWindow(int eWindowType, int iUserIndex, int iDlgResourceID, int endsLoop,
	SimpleWindowMessageFn messageFn, SimpleWindowTickFn tickFn, void *userData)
{
	checkType(eWindowType);
	if (eWindowType < 0 || eWindowType >= SWM_WINDOW_TYPES)
		return NULL;
	SimpleWindow *existing = swmFindWindow(eWindowType, iUserIndex);
	// The existing window keeps its own callbacks and user data; the ones passed in this call are
	// ignored.
	if (existing) {
		if (existing->hWnd) {
			SetActiveWindow(existing->hWnd);
			ShowWindow(existing->hWnd, SW_SHOW);
			ShowWindow(existing->hWnd, SW_RESTORE);
		}
		return existing;
	}
	// clang-format off
	assert(spCurrentlyCreatingWindow == ((void *)0));
	// clang-format on
	if (spCurrentlyCreatingWindow)
		return NULL;

	HRSRC res = findDialogTemplate(iDlgResourceID);
	assertmsg(res, "dialog template resource not found");
	if (!res)
		return NULL;
	HGLOBAL loaded = LoadResource(GetModuleHandleW(NULL), res);
	const DLGTEMPLATE *tmpl = loaded ? (const DLGTEMPLATE *)LockResource(loaded) : NULL;
	if (!tmpl) {
		Errorf(1, __FILE__, __LINE__, "Error code: %d", (int)GetLastError());
		return NULL;
	}

	SimpleWindow *pNewWindow = (SimpleWindow *)calloc(1, sizeof(SimpleWindow));
	// Must be set before the create call, because the window procedure runs inside it. The record
	// is also filled and linked first, so the message function sees it complete.
	spCurrentlyCreatingWindow = pNewWindow;
	if (endsLoop) {
		s_mainWindowCount++;
		pNewWindow->flags |= SWM_ENDS_LOOP;
	}
	pNewWindow->eWindowType = eWindowType;
	pNewWindow->iUserIndex = iUserIndex;
	pNewWindow->iDlgResourceID = iDlgResourceID;
	pNewWindow->pMessageFn = messageFn;
	pNewWindow->pTickFn = tickFn;
	pNewWindow->pUserData = userData;
	pNewWindow->pNext = s_windows[eWindowType];
	s_windows[eWindowType] = pNewWindow;

	int useDialogs = swmUseDialogs();
	if (useDialogs) {
		// The returned handle is not needed: the window procedure has stored it in the record by
		// then.
		CreateDialogIndirectParamW(GetModuleHandleW(NULL), tmpl, NULL, swmDialogProc, 0);
	} else {
		static int registered;
		// The class is registered once for the process; a failed registration is tried again with
		// the next window.
		if (!registered) {
			WNDCLASSEXW wc;
			ZeroMemory(&wc, sizeof(wc));
			wc.cbSize = sizeof(wc);
			wc.style = CS_HREDRAW | CS_VREDRAW;
			wc.lpfnWndProc = swmWindowProc;
			wc.hInstance = GetModuleHandleW(NULL);
			wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
			wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
			wc.lpszClassName = L"SimpleWindow";
			registered = RegisterClassExW(&wc) != 0;
		}
		HWND h = CreateWindowExW(0, L"SimpleWindow", L"SimpleWindow", WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, NULL,
			NULL, GetModuleHandleW(NULL), NULL);
		// Plain windows get no WM_INITDIALOG from the system, so it is passed by hand and a
		// message function can do its setup in one place for both kinds.
		if (h && messageFn)
			messageFn(h, WM_INITDIALOG, 0, 0, pNewWindow);
	}
	if (spCurrentlyCreatingWindow == pNewWindow)
		spCurrentlyCreatingWindow = NULL; // no message reached the procedure
	if (!pNewWindow->hWnd) {
		assertmsgf(pNewWindow->hWnd, "Cannot find newly created window with use dialogs of %d, last error is %d",
			useDialogs, (int)GetLastError());
		// With no handle, swmRemoveWindow skips its own count-down and only unlinks and frees, so
		// the count is taken back here. No quit message is posted for a window that never opened.
		if (pNewWindow->flags & SWM_ENDS_LOOP)
			s_mainWindowCount--;
		swmRemoveWindow(pNewWindow);
		return NULL;
	}
	// Placed before it is shown here, so it does not jump to its saved position. SWM_DONT_SHOW has
	// an effect only if the message function sets it during creation.
	swmPlaceWindow(pNewWindow);
	if (!(pNewWindow->flags & SWM_DONT_SHOW))
		ShowWindow(pNewWindow->hWnd, SW_SHOW);
	UpdateWindow(pNewWindow->hWnd);
	return pNewWindow;
}

// ---- The loop ------------------------------------------------------------------------------

void swmRun(SimpleWindowFrameFn frameFn, void *userData)
{
	TimerHandle frameTimer = timerAlloc();
	TimerHandle saveTimer = timerAlloc();
	timerStart(frameTimer);
	timerStart(saveTimer);
	MSG msg;
	PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE); // makes the queue
	int running = 1;
	while (running) {
		autoTimerThreadFrameBegin("main");
		if (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
			if (msg.message == WM_QUIT) {
				running = 0;
			} else {
				int handled = 0;
				for (int t = 0; t < SWM_WINDOW_TYPES && !handled; t++) {
					for (SimpleWindow *w = s_windows[t]; w; w = w->pNext) {
						w->iLastMessageTime = msg.time;
						if ((w->flags & (SWM_CLOSE_REQUESTED | SWM_DESTROYED)) ==
							(SWM_CLOSE_REQUESTED | SWM_DESTROYED)) {
							// This frees w, so the walk must stop here: its next step would read
							// pNext from the freed record.
							swmRemoveWindow(w);
							break; // the rest of the type waits for the next message
						}
						// Every record is offered the message, whichever window it is for, so a
						// message function must look at the handle it gets. If it returns 0 here,
						// it can see the same message again when that is dispatched to its window.
						if (w->pMessageFn && w->pMessageFn(msg.hwnd, msg.message, msg.wParam, msg.lParam, w)) {
							handled = 1;
							if ((w->flags & SWM_CLOSE_REQUESTED) && !(w->flags & SWM_DESTROYED))
								closeNow(w);
							break;
						}
						// IsDialogMessageW gives dialogs their keyboard navigation and dispatches
						// what it processes, so such a message must not go through
						// DispatchMessageW again.
						if (swmUseDialogs() && w->hWnd && !(w->flags & SWM_DESTROYED) &&
							IsDialogMessageW(w->hWnd, &msg)) {
							handled = 1;
							break;
						}
					}
				}
				if (!handled) {
					TranslateMessage(&msg);
					DispatchMessageW(&msg);
				}
			}
		} else {
			MsgWaitForMultipleObjectsEx_timed(0, NULL, 1, 0x4BF, 0);
			if (timerElapsed(saveTimer) >= 5.0f) {
				timerStart(saveTimer);
				swmSavePositions();
			}
			// One sixtieth of a second. The timer restarts before the callback, so the time the
			// frame takes counts towards the next one.
			if (timerElapsed(frameTimer) >= 0.016666668f) {
				timerStart(frameTimer);
				if (frameFn && !frameFn(userData)) {
					running = 0;
				} else {
					for (int t = 0; t < SWM_WINDOW_TYPES; t++)
						for (SimpleWindow *w = s_windows[t]; w; w = w->pNext)
							if (w->pTickFn && !(w->flags & SWM_CLOSE_REQUESTED)) {
								w->iTickCount++;
								// The walk reads pNext after the tick, so a tick function must not
								// free its own record; swmCloseWindow only marks it.
								w->pTickFn(w);
							}
				}
			}
		}
		autoTimerThreadFrameEnd();
	}
	timerFree(frameTimer);
	timerFree(saveTimer);
	// Saves while the windows still exist, since their rectangles are read here; the next call
	// destroys them.
	swmSavePositions();
	swmDestroyAllWindows();
}

// ---- Positions ------------------------------------------------------------------------------

void swmInit(const char *appName, int useRegistry)
{
	quick_sprintf(s_appName, sizeof(s_appName), "%s", appName ? appName : "");
	s_useRegistry = useRegistry;
	if (useRegistry)
		quick_sprintf(s_registryKey, sizeof(s_registryKey), "%s", s_appName);
	// Comes last because the file name and the registry key are built from the name stored above.
	swmLoadPositions();
}

void swmSetPositionFolderForTest(const char *folder) { s_positionFolder = folder; }

int swmPositionWriteCount(void) { return s_positionWrites; }

SWMSavedWindowPosList *swmGetSavedPositions(void) { return &s_positions; }

const char *swmPositionFileName(char *buf, int size)
{
	quick_sprintf(buf, size, "%s/%s_SWMWindowPosList.txt", s_positionFolder ? s_positionFolder : fileLocalDataDir(),
		s_appName);
	return buf;
}

void swmLoadPositions(void)
{
	StructDeInitVoid(parse_SWMSavedWindowPosList, &s_positions);
	memset(&s_positions, 0, sizeof(s_positions));
	if (s_useRegistry) {
		ParserReadRegistryStringified(s_registryKey, parse_SWMSavedWindowPosList, &s_positions, "WindowPos");
	} else {
		char path[MAX_PATH];
		swmPositionFileName(path, sizeof(path));
		if (fileExistsEx(path, 0))
			ParserReadTextFile(path, parse_SWMSavedWindowPosList, &s_positions, 0);
	}
	StructDeInitVoid(parse_SWMSavedWindowPosList, &s_positionsSaved);
	memset(&s_positionsSaved, 0, sizeof(s_positionsSaved));
	// Copying the loaded list as the saved one keeps the next save from writing when nothing has
	// moved.
	StructCopyVoid(parse_SWMSavedWindowPosList, &s_positions, &s_positionsSaved, 0, 0, 0);
	// Windows open now lose their entries (they belonged to the old list).
	for (int t = 0; t < SWM_WINDOW_TYPES; t++)
		for (SimpleWindow *w = s_windows[t]; w; w = w->pNext)
			w->pPos = NULL;
}

void swmSavePositions(void)
{
	// Destroyed windows are left out; closeNow recorded their position before they went.
	for (int t = 0; t < SWM_WINDOW_TYPES; t++)
		for (SimpleWindow *w = s_windows[t]; w; w = w->pNext)
			if (!(w->flags & SWM_DESTROYED))
				swmRecordPosition(w);
	// StructCompare gives 0 for equal lists, so the periodic call from swmRun writes only after a
	// change.
	if (!StructCompare(parse_SWMSavedWindowPosList, &s_positions, &s_positionsSaved, 0, 0, 0))
		return;
	int written;
	if (s_useRegistry) {
		written = ParserWriteRegistryStringified(s_registryKey, parse_SWMSavedWindowPosList, &s_positions, 0, 0, 0, 0,
			"WindowPos");
	} else {
		char path[MAX_PATH];
		swmPositionFileName(path, sizeof(path));
		written =
			ParserWriteTextFileEx(path, parse_SWMSavedWindowPosList, &s_positions, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	}
	if (written)
		s_positionWrites++;
	StructDeInitVoid(parse_SWMSavedWindowPosList, &s_positionsSaved);
	memset(&s_positionsSaved, 0, sizeof(s_positionsSaved));
	StructCopyVoid(parse_SWMSavedWindowPosList, &s_positions, &s_positionsSaved, 0, 0, 0);
}

void swmRecordPosition(SimpleWindow *pWindow)
{
	// A minimized window reports a placeholder rectangle, so its entry keeps the last normal
	// position. Windows without an entry, such as those open during a reload, are skipped.
	if (!pWindow || !pWindow->pPos || !pWindow->hWnd || IsIconic(pWindow->hWnd))
		return;
	RECT r;
	if (!GetWindowRect(pWindow->hWnd, &r))
		return;
	pWindow->pPos->x = r.left;
	pWindow->pPos->y = r.top;
	pWindow->pPos->width = r.right - r.left;
	pWindow->pPos->height = r.bottom - r.top;
}

int swmPositionOnAMonitor(const SWMSavedWindowPos *pPos)
{
	int n = multimonCount();
	for (int i = 0; i < n; i++) {
		MONITORINFOEXW mi;
		multimonGetInfo(i, &mi);
		const RECT *m = &mi.rcMonitor;
		// The 50 pixels keep a corner of the window within reach. On a 1920 by 1080 monitor at 0,
		// 0, x may go up to 1869 and y up to 1029; at x = 1870 the position is refused.
		if (pPos->x >= m->left && pPos->x < m->right - 50 && pPos->y >= m->top && pPos->y < m->bottom - 50)
			return 1;
	}
	return 0;
}

// Ties the window to the saved entry with the same type, index and dialog resource, or adds one
// holding its present rectangle. Either way pPos is set, which swmRecordPosition needs. The window
// must already have its handle.
void swmPlaceWindow(SimpleWindow *pWindow)
{
	for (int i = 0; i < eaSize(&s_positions.List); i++) {
		SWMSavedWindowPos *p = s_positions.List[i];
		if (p->WindowType != pWindow->eWindowType || p->UserIndex != pWindow->iUserIndex ||
			p->DlgResourceID != pWindow->iDlgResourceID)
			continue;
		// Tied even when the position is on no monitor: the window then stays where it was
		// created, and the next recording replaces the old values.
		pWindow->pPos = p;
		if (swmPositionOnAMonitor(p)) {
			// Only a window with a sizing border gets its saved size back; others keep the size
			// they were created with, so a changed dialog template is not squeezed into old
			// measurements.
			int sizable = (GetWindowLongW(pWindow->hWnd, GWL_STYLE) & WS_THICKFRAME) != 0;
			SetWindowPos(pWindow->hWnd, NULL, p->x, p->y, p->width, p->height,
				SWP_NOZORDER | SWP_NOACTIVATE | (sizable ? 0 : SWP_NOSIZE));
		}
		return;
	}
	SWMSavedWindowPos *p = (SWMSavedWindowPos *)StructCreate(parse_SWMSavedWindowPos);
	p->WindowType = pWindow->eWindowType;
	p->UserIndex = pWindow->iUserIndex;
	p->DlgResourceID = pWindow->iDlgResourceID;
	RECT r;
	if (GetWindowRect(pWindow->hWnd, &r)) {
		p->x = r.left;
		p->y = r.top;
		p->width = r.right - r.left;
		p->height = r.bottom - r.top;
	}
	// The list holds pointers, so growing it does not move the entries that other windows' pPos
	// point to.
	eaPush(&s_positions.List, p);
	pWindow->pPos = p;
}
