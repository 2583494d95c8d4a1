// The user-interface helpers under the test display: the error dialog driven
// by a second thread that measures it once it is up, layouts and resizing on
// plain windows, the file dialog and the accessibility settings through
// their stand-ins, PATH edits in a private user key, scroll bars and
// rendered text. Sizes and layout rules are checked, never pixels of text.
#include "hk_test.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "ContinuousBuilderSupport.h"
#include "RegistryReader.h"
#include "ThreadManager.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "fileedit.h"
#include "hk_asserthook.h"
#include "hk_startup.h"
#include "logwriter.h"
#include "utf8.h"
#include "utf8wrappers.h"
#include "winui.h"

namespace {

RECT rectIn(HWND parent, HWND child)
{
	RECT r;
	GetWindowRect(child, &r);
	MapWindowPoints(HWND_DESKTOP, parent, (POINT *)&r, 2);
	return r;
}

int width(const RECT &r) { return r.right - r.left; }
int height(const RECT &r) { return r.bottom - r.top; }

// ---- The error dialog ---------------------------------------------------------------

struct DialogProbe {
	std::wstring title;
	int pressFirst = 0; // a button pressed before OK
	HWND found = NULL;
	RECT window{}, client{}, text{}, fault{}, ok{}, edit{}, templ{}, faultTempl{};
	bool faultVisible = false, editVisible = false;
	std::wstring caption;
	COLORREF faultColor = CLR_INVALID, textColor = CLR_INVALID; // as the statics would be drawn
	bool faultBrush = false;
	std::wstring description;
};

// What the dialog answers when the static control id asks for its colours.
COLORREF staticColor(HWND d, int id, bool *brush)
{
	HDC dc = GetDC(d);
	SetTextColor(dc, RGB(1, 1, 1));
	INT_PTR answer = SendMessageW(d, WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)GetDlgItem(d, id));
	COLORREF c = GetTextColor(dc);
	ReleaseDC(d, dc);
	if (brush)
		*brush = answer == (INT_PTR)GetSysColorBrush(COLOR_BTNFACE);
	return c;
}

DWORD WINAPI probeDialog(void *param)
{
	DialogProbe *p = (DialogProbe *)param;
	for (int i = 0; i < 1000 && !p->found; i++) {
		p->found = FindWindowW(L"#32770", p->title.c_str());
		if (!p->found)
			Sleep(10);
	}
	if (!p->found)
		return 0;
	HWND d = p->found;
	// Found while it is still being set up: a modal dialog is shown once its
	// set-up is over, and a message sent to it then is answered only from its
	// loop (a fixed pause was too short on a loaded machine).
	for (int i = 0; i < 1000 && !IsWindowVisible(d); i++)
		Sleep(10);
	SendMessageW(d, WM_NULL, 0, 0);
	GetWindowRect(d, &p->window);
	GetClientRect(d, &p->client);
	p->text = rectIn(d, GetDlgItem(d, ERRORDIALOG_DESCRIPTION));
	p->fault = rectIn(d, GetDlgItem(d, ERRORDIALOG_FAULTLINE));
	p->ok = rectIn(d, GetDlgItem(d, ERRORDIALOG_OK));
	p->edit = rectIn(d, GetDlgItem(d, ERRORDIALOG_EDITFILE));
	p->faultVisible = IsWindowVisible(GetDlgItem(d, ERRORDIALOG_FAULTLINE));
	p->editVisible = IsWindowVisible(GetDlgItem(d, ERRORDIALOG_EDITFILE));
	p->templ = {0, 0, 228, 150};
	MapDialogRect(d, &p->templ);
	p->faultTempl = {10, 8, 10 + 207, 8 + 16};
	MapDialogRect(d, &p->faultTempl);
	wchar_t caption[256] = {0};
	GetWindowTextW(d, caption, 255);
	p->caption = caption;
	std::vector<wchar_t> desc(8192);
	GetDlgItemTextW(d, ERRORDIALOG_DESCRIPTION, desc.data(), (int)desc.size());
	p->description = desc.data();
	p->faultColor = staticColor(d, ERRORDIALOG_FAULTLINE, &p->faultBrush);
	p->textColor = staticColor(d, ERRORDIALOG_DESCRIPTION, nullptr);
	if (p->pressFirst)
		SendMessageW(d, WM_COMMAND, p->pressFirst, 0);
	PostMessageW(d, WM_COMMAND, ERRORDIALOG_OK, 0);
	return 0;
}

DialogProbe showErrorDialog(const char *text, const char *title, const char *faultLine, int pressFirst = 0,
	int red = 0)
{
	DialogProbe p;
	wchar_t wide[256];
	UTF8ToWideStrConvert(title ? title : "Program Error", wide, 255);
	p.title = wide;
	p.pressFirst = pressFirst;
	HANDLE t = CreateThread(NULL, 0, probeDialog, &p, 0, NULL);
	errorDialogWithFile(NULL, text, title, faultLine, red);
	WaitForSingleObject(t, 20000);
	CloseHandle(t);
	return p;
}

TEST(ErrorDialog, ShortTextKeepsTemplateSizeAndLongTextGrowsWithinLimits)
{
	DialogProbe base = showErrorDialog("A short line.", "winui short", "Fault here");
	ASSERT_TRUE(base.found);
	EXPECT_EQ(base.caption, L"winui short");
	EXPECT_EQ(width(base.client), width(base.templ));
	EXPECT_EQ(height(base.client), height(base.templ));
	EXPECT_TRUE(base.faultVisible);
	EXPECT_FALSE(base.editVisible);

	// Growth: 7 pixels a character of the longest word, 12.5 a line, each
	// minus the text control's size plus 6, within 0..300 and 0..200.
	const std::string longWord(120, 'w');
	std::string manyLines;
	for (int i = 0; i < 40; i++)
		manyLines += "line\n";
	std::string someLines;
	for (int i = 0; i < 14; i++)
		someLines += "l\n";
	const std::string mediumWord(60, 'm');
	struct Case {
		const char *name;
		std::string text;
	} cases[] = {
		{"long word", longWord},
		{"medium word", mediumWord},
		{"many lines", manyLines},
		{"some lines", someLines},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
		const int dw = clamp(7 * textLongestWord(c.text.c_str()) - width(base.text) + 6, 300);
		const int dh = clamp((int)(12.5 * textLineCount(c.text.c_str()) - height(base.text) + 6), 200);
		DialogProbe p = showErrorDialog(c.text.c_str(), "winui grow", "Fault here");
		ASSERT_TRUE(p.found);
		EXPECT_EQ(width(p.window), width(base.window) + dw);
		EXPECT_EQ(height(p.window), height(base.window) + dh);
		EXPECT_EQ(p.window.left, base.window.left - dw / 2);
		EXPECT_EQ(width(p.text), width(base.text) + dw);
		EXPECT_EQ(height(p.text), height(base.text) + dh);
		EXPECT_EQ(width(p.fault), width(base.fault) + dw);
		EXPECT_EQ(p.ok.left, base.ok.left + dw);
		EXPECT_EQ(p.ok.top, base.ok.top + dh);
	}
	DialogProbe huge = showErrorDialog(std::string(400, 'x').c_str(), "winui huge", "Fault");
	EXPECT_EQ(width(huge.window), width(base.window) + 300);
}

TEST(ErrorDialog, WithoutFaultLineTheDescriptionStartsAtItsTop)
{
	DialogProbe with = showErrorDialog("text", "winui with fault", "The fault");
	DialogProbe without = showErrorDialog("text", nullptr, nullptr);
	ASSERT_TRUE(with.found && without.found);
	EXPECT_EQ(without.caption, L"Program Error");
	EXPECT_TRUE(with.faultVisible);
	EXPECT_FALSE(without.faultVisible);
	EXPECT_GT(with.text.top, with.fault.top);
	EXPECT_EQ(without.text.top, without.faultTempl.top);
	EXPECT_EQ(without.text.bottom, with.text.bottom);
}

struct ShellCall {
	std::string verb, file, params;
};
std::vector<ShellCall> gShellCalls;
std::vector<std::string> gShownPaths;

HINSTANCE recordShell(HWND, const char *verb, const char *file, const char *params, const char *, int)
{
	gShellCalls.push_back({verb ? verb : "", file ? file : "", params ? params : ""});
	return (HINSTANCE)(INT_PTR)42;
}

int recordShownPath(const char *text, const char *)
{
	gShownPaths.push_back(text);
	return IDOK;
}

// "Edit File" edits text kinds and never opens anything else: a program named
// in an error text is shown, not run.
TEST(ErrorDialog, EditFileEditsTextKindsAndOnlyShowsOthers)
{
	fileEditSetShellExecuteForTest(recordShell);
	fileEditSetShowPathForTest(recordShownPath);
	struct Case {
		const char *text;
		const char *verb; // null: nothing started
		const char *fileEnd;
	} cases[] = {
		{"File: data/defs/thing.def\nBad value", "edit", "thing.def"},
		{"File: C:/notes/readme.TXT", "edit", "readme.TXT"},
		{"File: C:/tools/evil.exe\nrun me", nullptr, "evil.exe"},
		{"File: C:/tools/script.vbs", nullptr, "script.vbs"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		gShellCalls.clear();
		gShownPaths.clear();
		DialogProbe p = showErrorDialog(c.text, "winui edit file", nullptr, ERRORDIALOG_EDITFILE);
		ASSERT_TRUE(p.found);
		EXPECT_TRUE(p.editVisible);
		if (c.verb) {
			ASSERT_EQ(gShellCalls.size(), 1u);
			EXPECT_EQ(gShellCalls[0].verb, c.verb);
			const std::string &f = gShellCalls[0].file;
			EXPECT_EQ(f.substr(f.size() - strlen(c.fileEnd)), c.fileEnd);
			EXPECT_TRUE(gShownPaths.empty());
		} else {
			EXPECT_TRUE(gShellCalls.empty());
			ASSERT_EQ(gShownPaths.size(), 1u);
			EXPECT_NE(gShownPaths[0].find(c.fileEnd), std::string::npos);
		}
	}
	fileEditSetShellExecuteForTest(nullptr);
	fileEditSetShowPathForTest(nullptr);
}

TEST(ErrorDialog, RedDialogDrawsTheFaultLineInRed)
{
	DialogProbe red = showErrorDialog("text", "winui red", "The fault", 0, 1);
	DialogProbe plain = showErrorDialog("text", "winui plain", "The fault", 0, 0);
	ASSERT_TRUE(red.found && plain.found);
	EXPECT_EQ(red.faultColor, RGB(200, 0, 0));
	EXPECT_TRUE(red.faultBrush);
	EXPECT_NE(red.textColor, RGB(200, 0, 0));
	EXPECT_NE(plain.faultColor, RGB(200, 0, 0));
}

TEST(ErrorDialog, LongTextIsCutBeforeACharacterThatDoesNotFit)
{
	const std::string text = std::string(4094, 'a') + "\xc3\xa9 and more";
	DialogProbe p = showErrorDialog(text.c_str(), "winui cut", nullptr);
	ASSERT_TRUE(p.found);
	EXPECT_EQ(p.description, std::wstring(4094, L'a'));
}

TEST(ErrorDialog, CopyPutsTheTextOnTheClipboard)
{
	DialogProbe p = showErrorDialog("copied text\nsecond line", "winui copy", nullptr, ERRORDIALOG_COPY);
	ASSERT_TRUE(p.found);
	ASSERT_TRUE(OpenClipboard(NULL));
	HANDLE h = GetClipboardData(CF_TEXT);
	std::string got = h ? (const char *)GlobalLock(h) : "";
	if (h)
		GlobalUnlock(h);
	CloseClipboard();
	EXPECT_EQ(got, "copied text\r\nsecond line");
}

struct HandlerCall {
	std::string text, title, fault;
	int red;
	void *user;
};
std::vector<HandlerCall> gHandlerCalls;

void recordHandler(HWND, const char *text, const char *title, const char *faultLine, int red, void *user)
{
	gHandlerCalls.push_back({text ? text : "", title ? title : "", faultLine ? faultLine : "", red, user});
}

TEST(ErrorDialog, HandlerStackReplacesTheDialogTopFirst)
{
	int first = 1, second = 2;
	errorDialogSetHandler(recordHandler, &first);
	errorDialogPushHandler(recordHandler, &second);
	errorDialog(NULL, "t1", "T", "F", 1);
	errorDialogPopHandler();
	errorDialog(NULL, "t2", NULL, NULL, 0);
	// Set empties the stack: one pop leaves it empty again.
	errorDialogPushHandler(recordHandler, &second);
	errorDialogSetHandler(recordHandler, &first);
	errorDialogPopHandler();
	ASSERT_EQ(gHandlerCalls.size(), 2u);
	EXPECT_EQ(gHandlerCalls[0].user, &second);
	EXPECT_EQ(gHandlerCalls[0].text, "t1");
	EXPECT_EQ(gHandlerCalls[0].title, "T");
	EXPECT_EQ(gHandlerCalls[0].fault, "F");
	EXPECT_EQ(gHandlerCalls[0].red, 1);
	EXPECT_EQ(gHandlerCalls[1].user, &first);
	EXPECT_EQ(gHandlerCalls[1].text, "t2");
	// An empty stack shows the dialog, which verbose level 2 suppresses.
	const int saved = verbose;
	verbose = 2;
	errorDialog(NULL, "t3", NULL, NULL, 0);
	verbose = saved;
	EXPECT_EQ(gHandlerCalls.size(), 2u);
}

std::vector<std::string> gAlerts;
void recordAlert(HWND, const char *text) { gAlerts.push_back(text); }

TEST(MsgAlert, ContinuousBuilderReportsInsteadOfShowing)
{
	setMsgAlertOverride(recordAlert);
	{
		HkAssertRecorder rec;
		IsContinuousBuilder = 1;
		msgAlertEx(NULL, "the build broke");
		IsContinuousBuilder = 0;
		EXPECT_EQ(rec.contains("Message Alert: the build broke"), 1);
	}
	EXPECT_TRUE(gAlerts.empty());
	msgAlertEx(NULL, "to the override");
	ASSERT_EQ(gAlerts.size(), 1u);
	EXPECT_EQ(gAlerts[0], "to the override");
	setMsgAlertOverride(nullptr);
}

// ---- Plain windows for layouts ------------------------------------------------------------

struct TestWindow {
	HWND hwnd = NULL;
	TestWindow(int w, int h, DWORD style = WS_OVERLAPPEDWINDOW)
	{
		hwnd = CreateWindowExW(0, L"STATIC", L"winui test", style, 0, 0, w, h, NULL, NULL, NULL, NULL);
	}
	~TestWindow() { DestroyWindow(hwnd); }
	HWND child(int id, int x, int y, int w, int h)
	{
		return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, x, y, w, h, hwnd, (HMENU)(INT_PTR)id, NULL,
			NULL);
	}
	RECT of(int id) { return rectIn(hwnd, GetDlgItem(hwnd, id)); }
};

TEST(DialogLayout, ModesPlaceControlsForTheNewSize)
{
	struct Case {
		int h, v;
		RECT want; // child at 40,30 100 x 50; window 400 x 300 -> 800 x 600
	} cases[] = {
		{LAYOUT_SCALE, LAYOUT_SCALE, {80, 60, 280, 160}},
		{LAYOUT_CENTER, LAYOUT_CENTER, {130, 85, 230, 135}},
		{LAYOUT_KEEP_H, LAYOUT_KEEP_V, {40, 30, 140, 80}},
		{LAYOUT_RIGHT, LAYOUT_BOTTOM, {440, 330, 540, 380}},
		{LAYOUT_STRETCH, LAYOUT_STRETCH, {40, 30, 540, 380}},
		{LAYOUT_KEEP_V, LAYOUT_KEEP_H, {40, 30, 40, 30}}, // each the other axis's mode: collapsed
	};
	TestWindow w(400, 300);
	for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++)
		w.child(100 + i, 40, 30, 100, 50);
	DialogLayout *layout = dialogLayoutCreate(w.hwnd);
	dialogLayoutAddItem(layout, 0, 0, 0); // ignored
	for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++)
		dialogLayoutAddItem(layout, 100 + i, cases[i].h, cases[i].v);
	SetWindowPos(w.hwnd, NULL, 0, 0, 800, 600, SWP_NOZORDER | SWP_NOMOVE);
	dialogLayoutApply(layout);
	for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++) {
		SCOPED_TRACE(i);
		RECT r = w.of(100 + i);
		EXPECT_EQ(r.left, cases[i].want.left);
		EXPECT_EQ(r.top, cases[i].want.top);
		EXPECT_EQ(r.right, cases[i].want.right);
		EXPECT_EQ(r.bottom, cases[i].want.bottom);
	}
	dialogLayoutDestroy(layout);
}

TEST(DialogResize, ChildrenMoveOrStretchByTheAnchorsAndNeverBelowTheMinimum)
{
	TestWindow w(400, 300);
	w.child(1, 200, 200, 50, 20);  // anchor 1
	w.child(2, 50, 100, 50, 20);   // anchor 2
	w.child(10, 250, 10, 40, 20);  // right of anchor 1: moves
	w.child(11, 45, 10, 100, 20);  // just left of anchor 2: stretches
	w.child(12, 10, 250, 20, 20);  // far left: stays; below anchor 1's top: moves down
	w.child(13, 10, 95, 20, 20);   // top within 10 above anchor 2's: stretches down
	dialogResizeOnSize(w.hwnd, 400, 300, 1, 2); // records
	dialogResizeOnSize(w.hwnd, 500, 340, 1, 2);
	struct Want {
		int id;
		RECT r;
	} want[] = {
		{1, {300, 240, 350, 260}},
		{2, {50, 100, 200, 160}},
		{10, {350, 10, 390, 30}},
		{11, {45, 10, 245, 30}},
		{12, {10, 290, 30, 310}},
		{13, {10, 95, 30, 155}},
	};
	for (const Want &x : want) {
		SCOPED_TRACE(x.id);
		RECT r = w.of(x.id);
		EXPECT_EQ(r.left, x.r.left);
		EXPECT_EQ(r.top, x.r.top);
		EXPECT_EQ(r.right, x.r.right);
		EXPECT_EQ(r.bottom, x.r.bottom);
	}
	// Smaller than the first size: raised to it, so everything goes back.
	dialogResizeOnSize(w.hwnd, 100, 100, 1, 2);
	RECT r = w.of(10);
	EXPECT_EQ(r.left, 250);
	r = w.of(12);
	EXPECT_EQ(r.top, 250);
}

// ---- File dialog ---------------------------------------------------------------------------

struct FileDialogSeen {
	std::wstring start;
	DWORD flags = 0;
	int save = -1;
	std::wstring filterSecond;
	std::wstring awayDir;
};
FileDialogSeen gSeen;

BOOL fakeFileDialog(OPENFILENAMEW *ofn, int save)
{
	gSeen.start = ofn->lpstrFile;
	gSeen.flags = ofn->Flags;
	gSeen.save = save;
	gSeen.filterSecond = ofn->lpstrFilter + wcslen(ofn->lpstrFilter) + 1;
	SetCurrentDirectoryW(gSeen.awayDir.c_str()); // the system's dialog may move it
	const wchar_t chosen[] = L"C:\\picked\\r\u00e9sultat.txt";
	memcpy(ofn->lpstrFile, chosen, sizeof(chosen));
	return TRUE;
}

TEST(FileDialog, RestoresTheDirectoryAndReturnsTheChoiceInUtf8)
{
	wchar_t before[MAX_PATH], temp[MAX_PATH], after[MAX_PATH];
	GetCurrentDirectoryW(MAX_PATH, before);
	GetTempPathW(MAX_PATH, temp);
	gSeen.awayDir = temp;
	winSetFileDialogForTest(fakeFileDialog);
	char path[260] = "C:/start/dir/";
	char *got = fileOpenSaveDialog(NULL, "Text files\0*.txt\0All\0*.*\0", path, 1);
	winSetFileDialogForTest(nullptr);
	GetCurrentDirectoryW(MAX_PATH, after);
	EXPECT_EQ(std::wstring(after), std::wstring(before));
	EXPECT_EQ(gSeen.start, L"C:\\start\\dir");
	EXPECT_EQ(gSeen.save, 1);
	EXPECT_EQ(gSeen.flags, (DWORD)(OFN_OVERWRITEPROMPT | OFN_LONGNAMES));
	EXPECT_EQ(gSeen.filterSecond, L"*.txt");
	ASSERT_EQ(got, path);
	EXPECT_STREQ(path, "C:\\picked\\r\xc3\xa9sultat.txt");
}

TEST(FileAssociation, WritesTheProgramIdAndCommand)
{
	registerFileAssociationDefaultArgs("open", ".hkwinuitest");
	char value[1024];
	RegReader *rr = rrCreate();
	rrInitForKey(rr, "HKEY_CLASSES_ROOT\\.hkwinuitest");
	ASSERT_TRUE(rrReadString(rr, "", value, sizeof(value)));
	EXPECT_STREQ(value, "hkwinuitest_auto_file");
	rrInitForKey(rr, "HKEY_CLASSES_ROOT\\hkwinuitest_auto_file\\shell\\open\\command");
	ASSERT_TRUE(rrReadString(rr, "", value, sizeof(value)));
	rrDestroy(rr);
	std::string command = value;
	EXPECT_EQ(command.substr(0, 1), "\"");
	EXPECT_EQ(command.find('/'), std::string::npos);
	EXPECT_NE(command.find("winui_test"), std::string::npos);
	EXPECT_EQ(command.substr(command.size() - 6), "\" \"%1\"");
	registryDeleteKeyTree("HKEY_CLASSES_ROOT\\.hkwinuitest");
	registryDeleteKeyTree("HKEY_CLASSES_ROOT\\hkwinuitest_auto_file");
	{
		HkAssertRecorder rec;
		registerFileAssociation("open", "nodot", "");
		EXPECT_TRUE(rec.raised("extension[0]=='.'"));
	}
}

// ---- PATH ----------------------------------------------------------------------------------

// The user's PATH lives in the prefix's registry, which every program of a
// parallel run shares: a program started meanwhile takes that PATH (Wine
// appends it to the system one), and with the trailing ";" of these edits
// Wine's cmd answers 0 for an unknown command there. So the test's
// HKEY_CURRENT_USER is a private key for its whole run; the real user key is
// held open to show that it was left alone.
struct PrivateUserKey {
	std::string name = "Software\\HkTest\\winui_userpath_" + std::to_string(GetCurrentProcessId());
	HKEY realEnvironment = NULL;
	HKEY root = NULL;
	bool overridden = false;
	PrivateUserKey()
	{
		RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, NULL, 0, KEY_READ, NULL, &realEnvironment, NULL);
		RegDeleteTreeA(HKEY_CURRENT_USER, name.c_str());
		if (RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &root, NULL) ==
			ERROR_SUCCESS)
			overridden = RegOverridePredefKey(HKEY_CURRENT_USER, root) == ERROR_SUCCESS;
	}
	~PrivateUserKey()
	{
		RegOverridePredefKey(HKEY_CURRENT_USER, NULL);
		if (root)
			RegCloseKey(root);
		RegDeleteTreeA(HKEY_CURRENT_USER, name.c_str());
		RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\HkTest"); // when empty
		if (realEnvironment)
			RegCloseKey(realEnvironment);
	}
	// The real user PATH ("" when absent).
	std::wstring realPath() const
	{
		wchar_t v[4096] = {0};
		DWORD size = sizeof(v) - sizeof(wchar_t);
		if (RegQueryValueExW(realEnvironment, L"PATH", NULL, NULL, (BYTE *)v, &size) != ERROR_SUCCESS)
			return L"";
		return v;
	}
	static void set(const char *value)
	{
		RegReader *rr = rrCreate();
		rrInitForKey(rr, "HKEY_CURRENT_USER\\Environment");
		rrWriteString(rr, "PATH", value);
		rrDestroy(rr);
	}
	static std::string get()
	{
		char v[4096] = {0};
		RegReader *rr = rrCreate();
		rrInitForKey(rr, "HKEY_CURRENT_USER\\Environment");
		rrReadString(rr, "PATH", v, sizeof(v));
		rrDestroy(rr);
		return v;
	}
};

// The change log of the PATH edits goes to a temporary log folder.
void startLogs()
{
	static bool started;
	if (started)
		return;
	started = true;
	Earray_InitSystem();
	tmRegisterMainThread();
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string dir = std::string(tmp) + "hkwinui_logs_" + std::to_string(GetCurrentProcessId());
	CreateDirectoryA(dir.c_str(), NULL);
	logSetDir(dir.c_str());
	logStartBackgroundWriter();
}

TEST(UserPath, AddingIsIdempotentAndContainsIsASubstringTest)
{
	startLogs();
	PrivateUserKey user;
	ASSERT_TRUE(user.overridden) << "the private user key";
	ASSERT_TRUE(user.realEnvironment) << "the real user environment";
	const std::wstring realBefore = user.realPath();
	PrivateUserKey::set("C:\\alpha\\;C:/beta");
	addToUserPath("C:/Tools/Bin/", 0);
	const std::string once = PrivateUserKey::get();
	EXPECT_EQ(once, "C:\\alpha;C:\\beta;C:\\Tools\\Bin;");
	const char *again[] = {"C:/Tools/Bin/", "c:\\tools\\bin", "C:\\TOOLS\\BIN\\", "c:/alpha"};
	for (const char *dir : again) {
		SCOPED_TRACE(dir);
		addToUserPath(dir, 1);
		EXPECT_EQ(PrivateUserKey::get(), once);
	}
	addToUserPath("D:\\first", 1);
	EXPECT_EQ(PrivateUserKey::get(), "D:\\first;C:\\alpha;C:\\beta;C:\\Tools\\Bin;");
	EXPECT_TRUE(userPathContains("c:/tools/bi")); // a prefix of an entry
	EXPECT_TRUE(userPathContains("D:/FIRST"));
	EXPECT_FALSE(userPathContains("E:\\elsewhere"));
	EXPECT_TRUE(user.realPath() == realBefore) << "the prefix's user PATH was changed";
}

TEST(ProcessPath, AppendsInBackslashForm)
{
	char *saved = NULL;
	GetEnvironmentVariable_UTF8("PATH", &saved);
	EXPECT_FALSE(processPathContains("Z:\\hk\\winui\\probe"));
	addToProcessPath("Z:/hk/winui/probe");
	EXPECT_TRUE(processPathContains("z:/HK/winui/probe"));
	char *now = NULL;
	GetEnvironmentVariable_UTF8("PATH", &now);
	const std::string n = now, tail = ";Z:\\hk\\winui\\probe";
	ASSERT_GT(n.size(), tail.size());
	EXPECT_EQ(n.substr(n.size() - tail.size()), tail);
	SetEnvironmentVariable_UTF8("PATH", saved);
	estrDestroy(&saved);
	estrDestroy(&now);
}

// ---- Accessibility --------------------------------------------------------------------------

STICKYKEYS gSticky;
TOGGLEKEYS gToggle;
FILTERKEYS gFilter;

BOOL fakeSystemParameters(UINT action, UINT, void *data, UINT)
{
	switch (action) {
	case SPI_GETSTICKYKEYS: *(STICKYKEYS *)data = gSticky; break;
	case SPI_SETSTICKYKEYS: gSticky = *(STICKYKEYS *)data; break;
	case SPI_GETTOGGLEKEYS: *(TOGGLEKEYS *)data = gToggle; break;
	case SPI_SETTOGGLEKEYS: gToggle = *(TOGGLEKEYS *)data; break;
	case SPI_GETFILTERKEYS: *(FILTERKEYS *)data = gFilter; break;
	case SPI_SETFILTERKEYS: gFilter = *(FILTERKEYS *)data; break;
	default: return FALSE;
	}
	return TRUE;
}

int needRestoreValue()
{
	RegReader *rr = rrCreate();
	rrInitForKey(rr, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane");
	uint32_t v = 0;
	int present = rrReadInt(rr, "NeedAccessRestore", &v);
	rrDestroy(rr);
	return present ? (int)v : -1;
}

TEST(Accessibility, ShortcutsSwitchedOffBeforeACrashAreRestoredByTheNextRun)
{
	const DWORD kHotKeys = SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY | SKF_AVAILABLE; // 0x0E
	gSticky = {sizeof(STICKYKEYS), kHotKeys};
	gToggle = {sizeof(TOGGLEKEYS), kHotKeys};
	gFilter = {sizeof(FILTERKEYS), kHotKeys | FKF_FILTERKEYSON}; // on: left alone
	accessibilitySetSystemParametersForTest(fakeSystemParameters);
	accessibilityForgetStateForTest();

	accessibilityShortcutsControl(ACCESSIBILITY_STARTUP);
	accessibilityShortcutsControl(ACCESSIBILITY_SWITCH_OFF);
	EXPECT_EQ(gSticky.dwFlags, (DWORD)SKF_AVAILABLE);
	EXPECT_EQ(gToggle.dwFlags, (DWORD)SKF_AVAILABLE);
	EXPECT_EQ(gFilter.dwFlags, kHotKeys | FKF_FILTERKEYSON);
	EXPECT_EQ(needRestoreValue(), 1);

	accessibilityForgetStateForTest(); // the run crashed
	accessibilityShortcutsControl(ACCESSIBILITY_STARTUP);
	EXPECT_EQ(gSticky.dwFlags, (DWORD)SKF_AVAILABLE); // still off until restored
	accessibilityShortcutsRestore();
	EXPECT_EQ(gSticky.dwFlags, kHotKeys);
	EXPECT_EQ(gToggle.dwFlags, kHotKeys);
	EXPECT_EQ(gFilter.dwFlags, kHotKeys | FKF_FILTERKEYSON);
	EXPECT_EQ(needRestoreValue(), -1);

	// A clean run: switch off, restore, nothing left behind.
	accessibilityForgetStateForTest();
	accessibilityShortcutsControl(ACCESSIBILITY_STARTUP);
	accessibilityShortcutsControl(ACCESSIBILITY_SWITCH_OFF);
	accessibilityShortcutsControl(ACCESSIBILITY_SWITCH_OFF); // already in effect
	accessibilityShortcutsControl(ACCESSIBILITY_RESTORE);
	EXPECT_EQ(gSticky.dwFlags, kHotKeys);
	EXPECT_EQ(needRestoreValue(), -1);

	accessibilityForgetStateForTest();
	{
		HkAssertRecorder rec;
		accessibilityShortcutsControl(ACCESSIBILITY_SWITCH_OFF); // start-up never ran
		EXPECT_TRUE(rec.raised("rr"));
	}
	accessibilityShortcutsRestore(); // nothing without start-up
	EXPECT_EQ(needRestoreValue(), -1);
	accessibilitySetSystemParametersForTest(nullptr);
}

// ---- Scroll bars -----------------------------------------------------------------------------

TEST(Scroll, NewPositionsStayWithinTheBar)
{
	TestWindow w(300, 200, WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL);
	scrollSetContentSize(w.hwnd, 1000, 2000);
	SCROLLINFO si = {};
	si.cbSize = sizeof(si);
	si.fMask = SIF_ALL;
	GetScrollInfo(w.hwnd, SB_VERT, &si);
	RECT client;
	GetClientRect(w.hwnd, &client);
	ASSERT_EQ((int)si.nPage, client.bottom);
	ASSERT_EQ(si.nMin, 1);
	ASSERT_EQ(si.nMax, 2000);
	const int page = (int)si.nPage, last = 2000 - page + 1;
	struct Case {
		int from, code, want;
	} cases[] = {
		{last, SB_LINEDOWN, last}, {last - 1, SB_LINEDOWN, last}, {1, SB_LINEUP, 1}, {5, SB_LINEUP, 4},
		{1, SB_PAGEDOWN, 1 + page}, {last - 2, SB_PAGEDOWN, last}, {3, SB_PAGEUP, 1}, {700, SB_TOP, 1},
		{7, SB_BOTTOM, last}, {7, SB_ENDSCROLL, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.from * 100 + c.code);
		SetScrollPos(w.hwnd, SB_VERT, c.from, FALSE);
		EXPECT_EQ(scrollNewPosition(w.hwnd, SB_VERT, c.code), c.want);
	}
	SetScrollPos(w.hwnd, SB_VERT, 1, FALSE);
	EXPECT_EQ(scrollOnVScroll(w.hwnd, SB_PAGEDOWN), 1 + page);
	EXPECT_EQ(GetScrollPos(w.hwnd, SB_VERT), 1 + page);
	EXPECT_EQ(scrollOnHScroll(w.hwnd, SB_ENDSCROLL), -1);
}

TEST(Scroll, SizeSetsThePagesAndKeepsTheEndInView)
{
	TestWindow w(300, 200, WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL);
	scrollSetContentSize(w.hwnd, 1000, 2000);
	scrollOnSize(w.hwnd, SIZE_RESTORED, 250, 150);
	SCROLLINFO si = {};
	si.cbSize = sizeof(si);
	si.fMask = SIF_ALL;
	GetScrollInfo(w.hwnd, SB_HORZ, &si);
	EXPECT_EQ((int)si.nPage, 250);
	GetScrollInfo(w.hwnd, SB_VERT, &si);
	EXPECT_EQ((int)si.nPage, 150);
	scrollOnSize(w.hwnd, SIZE_MINIMIZED, 10, 10); // ignored
	GetScrollInfo(w.hwnd, SB_VERT, &si);
	EXPECT_EQ((int)si.nPage, 150);
	RECT client;
	GetClientRect(w.hwnd, &client);
	scrollSetPageToClient(w.hwnd);
	GetScrollInfo(w.hwnd, SB_VERT, &si);
	EXPECT_EQ(si.nMax, client.bottom);
	EXPECT_EQ((int)si.nPage, client.bottom);
	EXPECT_EQ(si.nPos, 1);
}

// ---- Text and windows ---------------------------------------------------------------------

TEST(TextHelpers, LinesAndLongestWords)
{
	struct Case {
		const char *s;
		int lines, longest;
	} cases[] = {
		{"", 1, 0}, {"one", 1, 3}, {"a\nb\n", 3, 1}, {"ab  abcd a", 1, 4}, {"x\nyyyyy zz", 2, 5},
		{"tab\tbed\r\nxy", 2, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.s);
		EXPECT_EQ(textLineCount(c.s), c.lines);
		EXPECT_EQ(textLongestWord(c.s), c.longest);
	}
}

TEST(WindowText, CrLfAndChangeOnly)
{
	TestWindow w(200, 100);
	HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_MULTILINE, 0, 0, 100, 50, w.hwnd, NULL, NULL, NULL);
	setWindowTextWithCrLf(edit, "a\nb\r\nc\n");
	char *text = NULL;
	winGetWindowTextEString(&text, edit);
	EXPECT_STREQ(text, "a\r\nb\r\nc\r\n");
	EXPECT_EQ(setWindowTextIfChanged(edit, "caf\xc3\xa9"), 1);
	EXPECT_EQ(setWindowTextIfChanged(edit, "caf\xc3\xa9"), 0);
	EXPECT_EQ(setWindowTextIfChangedf(edit, "n=%d", 5), 1);
	EXPECT_EQ(setWindowTextIfChangedf(edit, "n=%d", 5), 0);
	const std::string longText(3000, 'q');
	EXPECT_EQ(setWindowTextIfChanged(edit, longText.c_str()), 1);
	EXPECT_EQ(setWindowTextIfChanged(edit, longText.c_str()), 0);
	EXPECT_EQ(setWindowTextIfChanged(edit, (longText + "r").c_str()), 1);
	estrDestroy(&text);
}

TEST(WindowText, TitleForProcessAndLetterIcon)
{
	TestWindow w(200, 100);
	setWindowTitleForProcess(GetCurrentProcessId(), "retitled");
	wchar_t title[64] = {0};
	GetWindowTextW(w.hwnd, title, 63);
	EXPECT_EQ(std::wstring(title), L"retitled");
	HICON icon = createLetterIcon('W', 0x20C040);
	ASSERT_TRUE(icon);
	ICONINFO info = {};
	ASSERT_TRUE(GetIconInfo(icon, &info));
	BITMAP bm = {};
	GetObjectW(info.hbmColor, sizeof(bm), &bm);
	EXPECT_EQ(bm.bmWidth, 16);
	EXPECT_EQ(bm.bmHeight, 16);
	DeleteObject(info.hbmColor);
	DeleteObject(info.hbmMask);
	DestroyIcon(icon);
	setWindowLetterIcon(w.hwnd, 'Q', 0xFF0000);
	EXPECT_TRUE(SendMessageW(w.hwnd, WM_GETICON, ICON_SMALL, 0));
}

TEST(RenderText, EmptyIsTenByEighteenWhiteAndTextIsWiderWithBlack)
{
	int w = -1, h = -1;
	uint8_t *px = renderTextToBitmap("", &w, &h);
	ASSERT_TRUE(px);
	EXPECT_EQ(w, 10);
	EXPECT_EQ(h, 18);
	int notWhite = 0;
	for (int i = 0; i < w * h; i++)
		notWhite += px[i] != 255;
	EXPECT_EQ(notWhite, 0);
	free(px);

	px = renderTextToBitmap("Hello there", &w, &h);
	ASSERT_TRUE(px);
	EXPECT_GT(w, 40);
	EXPECT_EQ(h, 18);
	int black = 0, leftMargin = 0;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			black += px[y * w + x] == 0;
			if (x < 5)
				leftMargin += px[y * w + x] != 255;
		}
	EXPECT_GT(black, 20);
	EXPECT_EQ(leftMargin, 0);
	free(px);

	px = renderTextToBitmap(std::string(600, 'W').c_str(), &w, &h);
	EXPECT_EQ(w, 1200);
	free(px);
}

struct JpegSeen {
	int channels = 0, width = 0, height = 0, quality = 0;
	bool grey = true;
};
JpegSeen gJpeg;
int recordJpeg(const char *, const uint8_t *pixels, int channels, int w, int h, int quality)
{
	gJpeg = {channels, w, h, quality, true};
	for (int i = 0; i < w * h; i++)
		if (pixels[i * 3] != pixels[i * 3 + 1] || pixels[i * 3] != pixels[i * 3 + 2])
			gJpeg.grey = false;
	return 1;
}

TEST(RenderText, JpegKeepsAllRowsInThreeChannels)
{
	EXPECT_EQ(renderTextToJpeg("x", "unused.jpg"), 0); // no writer installed
	winSetJpegWriter(recordJpeg);
	EXPECT_EQ(renderTextToJpeg("Jpeg", "out.jpg"), 1);
	winSetJpegWriter(nullptr);
	EXPECT_EQ(gJpeg.channels, 3);
	EXPECT_EQ(gJpeg.height, 28);
	EXPECT_EQ(gJpeg.quality, 95);
	EXPECT_TRUE(gJpeg.grey);
}

TEST(ThreadQueries, TebAndModule)
{
	EXPECT_EQ(getCurrentThreadTeb(), (void *)NtCurrentTeb());
	EXPECT_EQ(winGetHInstance(), GetModuleHandleW(NULL));
	EXPECT_NE(getCallerFramePointer(), nullptr);
	int v = 0;
	storeInt(&v, 7);
	EXPECT_EQ(v, 7);
	EXPECT_FALSE(winutilReturnFalse());
}

} // namespace
