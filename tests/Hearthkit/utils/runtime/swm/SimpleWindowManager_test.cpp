// The simple window manager under the test display: windows by type and
// index, the loop's end, saved positions.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "SimpleWindowManager.h"
#include "autorun.h"
#include "earray.h"
#include "hk_asserthook.h"
#include "multiMon.h"

namespace {

struct SwmEnvironment : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns(); // the field tables and struct plans
		char folder[MAX_PATH];
		GetTempPathA(MAX_PATH, folder);
		strcat(folder, "swm_test");
		CreateDirectoryA(folder, NULL);
		static char saved[MAX_PATH];
		strcpy(saved, folder);
		swmSetPositionFolderForTest(saved);
	}
};
testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SwmEnvironment);

// The loop offers every message to every window's callback: each answers
// only for its own window.
int closeOnCommand(HWND window, UINT message, WPARAM wParam, LPARAM, SimpleWindow *w)
{
	if (window == w->hWnd && message == WM_COMMAND && LOWORD(wParam) == IDOK) {
		swmCloseWindow(w);
		return 1;
	}
	return 0;
}

struct Frames {
	int count = 0;
	int closeAt[4] = {-1, -1, -1, -1};
	SimpleWindow *windows[4] = {};
};

// Each frame: close the windows whose frame has come (as a user would).
int frameFn(void *data)
{
	Frames *f = (Frames *)data;
	f->count++;
	for (int i = 0; i < 4; i++)
		if (f->closeAt[i] == f->count && f->windows[i])
			PostMessageW(f->windows[i]->hWnd, WM_COMMAND, IDOK, 0);
	return f->count < 600; // a bound; the loop should end by itself first
}

} // namespace

TEST(SimpleWindowManager, ATypeAndIndexOpenOnceAndTheLoopEndsWithTheLastMainWindow)
{
	swmInit("SwmTestLoop", 0);
	SimpleWindow *a = swmCreateWindow(3, 1, 500, 1, closeOnCommand, NULL, NULL);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(a->hWnd, (HWND)NULL);
	EXPECT_EQ(swmCreateWindow(3, 1, 500, 1, closeOnCommand, NULL, NULL), a) << "the same window comes to the front";
	SimpleWindow *b = swmCreateWindow(3, 2, 500, 1, closeOnCommand, NULL, NULL);
	SimpleWindow *helper = swmCreateWindow(7, 1, 501, 0, closeOnCommand, NULL, NULL);
	ASSERT_NE(b, a);
	EXPECT_EQ(swmGetWindows(3), b) << "newest first";
	EXPECT_EQ(b->pNext, a);
	EXPECT_EQ(swmMainWindowCount(), 2);
	SimpleWindow **collected = nullptr;
	swmCollectWindows(3, &collected);
	EXPECT_EQ(eaSize(&collected), 2);
	eaDestroy(&collected);

	Frames f;
	f.windows[0] = helper;
	f.closeAt[0] = 3; // closing a window that does not end the loop
	f.windows[1] = a;
	f.closeAt[1] = 6;
	f.windows[2] = b;
	f.closeAt[2] = 9;
	swmRun(frameFn, &f);
	EXPECT_GE(f.count, 9);
	EXPECT_LT(f.count, 600) << "the loop ended when the last main window closed";
	EXPECT_EQ(swmMainWindowCount(), 0);
	EXPECT_EQ(swmGetWindows(3), nullptr);
}

TEST(SimpleWindowManager, AnUnknownTypeAsserts)
{
	HkAssertRecorder rec;
	EXPECT_EQ(swmGetWindows(32), nullptr);
	EXPECT_TRUE(rec.raised("eWindowType >= 0 && eWindowType < 32"));
}

TEST(SimpleWindowManager, PositionsOnAMonitorOnlyAwayFromItsEdges)
{
	MONITORINFOEXW mi;
	multimonGetInfo(multimonGetPrimaryIndex(), &mi);
	const RECT m = mi.rcMonitor;
	const struct {
		int x, y, on;
	} cases[] = {
		{m.left, m.top, 1},
		{m.right - 51, m.bottom - 51, 1},
		{m.right - 50, m.top + 10, 0}, // within 50 pixels of the right edge
		{m.left + 10, m.bottom - 50, 0},
		{m.left - 1, m.top, 0},
		{m.left, m.top - 1, 0},
	};
	for (const auto &c : cases) {
		SWMSavedWindowPos p = {0, 0, 0, c.x, c.y, 100, 100};
		EXPECT_EQ(swmPositionOnAMonitor(&p), c.on) << c.x << "," << c.y;
	}
}

TEST(SimpleWindowManager, SavedPlacesComeBackAndAreWrittenOnlyWhenChanged)
{
	for (int useRegistry = 0; useRegistry < 2; useRegistry++) {
		SCOPED_TRACE(useRegistry ? "registry" : "file");
		const char *app = useRegistry ? "SwmTestReg" : "SwmTestFile";
		char path[MAX_PATH];
		swmInit(app, useRegistry);
		swmPositionFileName(path, sizeof(path));
		DeleteFileA(path);
		if (useRegistry)
			RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Veldane\\SwmTestReg");
		swmInit(app, useRegistry);
		EXPECT_EQ(eaSize(&swmGetSavedPositions()->List), 0);

		SimpleWindow *w = swmCreateWindow(5, 9, 500, 0, closeOnCommand, NULL, NULL);
		ASSERT_NE(w, nullptr);
		SetWindowPos(w->hWnd, NULL, 140, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
		int writes = swmPositionWriteCount();
		swmSavePositions();
		EXPECT_EQ(swmPositionWriteCount(), writes + 1);
		swmSavePositions();
		EXPECT_EQ(swmPositionWriteCount(), writes + 1) << "unchanged: not written again";
		swmDestroyAllWindows();

		// The next run places the window where it was.
		swmInit(app, useRegistry);
		ASSERT_EQ(eaSize(&swmGetSavedPositions()->List), 1);
		EXPECT_EQ(swmGetSavedPositions()->List[0]->x, 140);
		EXPECT_EQ(swmGetSavedPositions()->List[0]->y, 120);
		w = swmCreateWindow(5, 9, 500, 0, closeOnCommand, NULL, NULL);
		RECT r;
		GetWindowRect(w->hWnd, &r);
		EXPECT_EQ(r.left, 140);
		EXPECT_EQ(r.top, 120);
		swmDestroyAllWindows();

		// A place within 50 pixels of the monitor's right edge is ignored.
		MONITORINFOEXW mi;
		multimonGetInfo(multimonGetPrimaryIndex(), &mi);
		swmGetSavedPositions()->List[0]->x = mi.rcMonitor.right - 40;
		w = swmCreateWindow(5, 9, 500, 0, closeOnCommand, NULL, NULL);
		GetWindowRect(w->hWnd, &r);
		EXPECT_NE(r.left, mi.rcMonitor.right - 40);
		swmDestroyAllWindows();
	}
}

TEST(SimpleWindowManager, RemovingAnOpenWindowTakesTheWindowWithItsRecord)
{
	swmInit("SwmTestRemove", 0);
	SimpleWindow *w = swmCreateWindow(9, 1, 500, 1, closeOnCommand, NULL, NULL);
	ASSERT_NE(w, nullptr);
	HWND h = w->hWnd;
	EXPECT_EQ(swmMainWindowCount(), 1);
	swmRemoveWindow(w);
	EXPECT_FALSE(IsWindow(h)) << "no window is left pointing at the freed record";
	EXPECT_EQ(swmFindWindow(9, 1), nullptr);
	EXPECT_EQ(swmMainWindowCount(), 0);
	MSG msg;
	EXPECT_TRUE(PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the last main window ends the loop";
	swmDestroyAllWindows();
}

TEST(SimpleWindowManager, WithoutDialogsAPlainWindowGetsTheInitMessage)
{
	windowManagerNoDialogs = 1;
	EXPECT_FALSE(swmUseDialogs());
	static int initSeen;
	initSeen = 0;
	struct Local {
		static int fn(HWND, UINT message, WPARAM, LPARAM, SimpleWindow *)
		{
			if (message == WM_INITDIALOG)
				initSeen++;
			return 0;
		}
	};
	SimpleWindow *w = swmCreateWindow(10, 1, 500, 0, Local::fn, NULL, NULL);
	ASSERT_NE(w, nullptr);
	wchar_t cls[64] = {0}, title[64] = {0};
	GetClassNameW(w->hWnd, cls, 63);
	GetWindowTextW(w->hWnd, title, 63);
	EXPECT_EQ(std::wstring(cls), L"SimpleWindow");
	EXPECT_EQ(std::wstring(title), L"SimpleWindow");
	EXPECT_EQ(initSeen, 1);
	swmDestroyAllWindows();
	windowManagerNoDialogs = 0;
	EXPECT_TRUE(swmUseDialogs());
}
