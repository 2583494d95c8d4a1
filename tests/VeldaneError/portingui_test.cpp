// The reporter's window under the porting layer, through a fake porting
// layer DLL (a real PE built with mingw-w64) that records every dialog call:
// their order and values, the main thread's stored texts, the Close button.
#include "hk_test.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harvest.h"
#include "portingui.h"
#include "reporterdialogs.h"
#include "reporteroptions.h"
#include "progresswindow.h"
#include "ui.h"
#include "ve_uirun.h"
#include "winesupport.h"

namespace {

HMODULE gLayer;

FARPROC fromFakeLayer(const char *, const char *name) { return gLayer ? GetProcAddress(gLayer, name) : nullptr; }

std::vector<std::string> layerCalls(bool clear)
{
	typedef int(__cdecl * CallsFn)(char *, int, int);
	static char buf[65536];
	CallsFn calls = (CallsFn)(void *)GetProcAddress(gLayer, "FakeLayerCalls");
	calls(buf, sizeof(buf), clear);
	std::vector<std::string> lines;
	std::string all = buf;
	size_t pos = 0;
	while (pos < all.size()) {
		size_t end = all.find('\n', pos);
		lines.push_back(all.substr(pos, end - pos));
		pos = end + 1;
	}
	return lines;
}

void pressClose()
{
	typedef void(__cdecl * PressFn)(void);
	((PressFn)(void *)GetProcAddress(gLayer, "FakeLayerPressButton"))();
}

bool waitForCall(const std::string &line)
{
	for (int i = 0; i < 1000; i++) {
		for (auto &l : layerCalls(false))
			if (l == line)
				return true;
		Sleep(10);
	}
	return false;
}

struct FakeLayer {
	FakeTracker tracker;
	FakeLayer()
	{
		uiStopForTest();
		harvestRunResetForTest();
		gLayer = LoadLibraryA(VE_FAKE_LAYER);
		wineSupportSetLookupForTest(fromFakeLayer);
		gSkipUserInput = 0;
	}
	~FakeLayer()
	{
		uiStopForTest();
		wineSupportSetLookupForTest(nullptr);
		if (gLayer)
			FreeLibrary(gLayer);
		gLayer = nullptr;
	}
};

} // namespace

TEST(PortingLayerWindow, CallsInOrder)
{
	if (!VE_FAKE_LAYER[0])
		GTEST_SKIP() << "no mingw-w64 compiler: the fake porting layer is missing";
	FakeLayer layer;
	ASSERT_NE(gLayer, nullptr);
	ASSERT_TRUE(IsUsingCider());
	// Lines stored before the window exists are its first texts.
	gLines.clear();
	reporterSetLogHook(recordLine);
	logHeading("Harvesting data from crashed process...");
	setProgressPosition(7);
	setTimeText("about a minute");
	ASSERT_TRUE(startUiThread());
	ASSERT_TRUE(waitFor(&gUiWindowReady));
	ASSERT_TRUE(waitForCall("TGDlgDisplay(D,0x80000001)"));
	std::vector<std::string> calls = layerCalls(true);
	const std::vector<std::string> expected = {
		"TGDlgCreate(300,0,0)",
		"TGDlgAddTextA(D,\"Veldane Error\",0)=1",
		"TGDlgAddTextA(D,\"Oops! Your Veldane Application has crashed. We're gathering information about the crash. "
		"Please help us fix your issue by leaving this window open until it completes!\",1)=2",
		"TGDlgAddProgressBar(D,7)=3",
		"TGDlgAddTextA(D,\"Harvesting data from crashed process...\",1)=4",
		"TGDlgAddTextA(D,\"about a minute\",1)=5",
		"TGDlgAddButtonA(D,\"Close\",callback)=6",
		"TGDlgDisplay(D,0x80000001)",
	};
	EXPECT_EQ(calls, expected);
	// The main thread's changes reach the window: texts then the bar.
	logLine("Sending Mini Dump...");
	ASSERT_TRUE(waitForCall("TGDlgSetProgressBarValue(D,3,7)"));
	calls = layerCalls(true);
	const std::vector<std::string> update = {
		"TGDlgUpdateTextA(D,4,\"Sending Mini Dump...\")",
		"TGDlgUpdateTextA(D,5,\"about a minute\")",
		"TGDlgSetProgressBarValue(D,3,7)",
	};
	EXPECT_EQ(calls, update);
	portingLayerProgress(55, "3 seconds");
	ASSERT_TRUE(waitForCall("TGDlgSetProgressBarValue(D,3,55)"));
	calls = layerCalls(true);
	EXPECT_EQ(calls.back(), "TGDlgSetProgressBarValue(D,3,55)");
	EXPECT_NE(std::find(calls.begin(), calls.end(), "TGDlgUpdateTextA(D,5,\"3 seconds\")"), calls.end());
	// Detail, highlight and error lines leave the message line alone; the
	// status line sets it.
	logDetail("Mode: Customer");
	logError("Failed to talk to ErrorTracker.");
	setStatusText("Complete!");
	ASSERT_TRUE(waitForCall("TGDlgUpdateTextA(D,4,\"Complete!\")"));
	for (auto &l : layerCalls(true))
		EXPECT_EQ(l.find("Mode: Customer"), std::string::npos) << l;
	// Every line also went to standard output (the hook here).
	EXPECT_EQ(gLines.size(), 4u);
	// Close: the loop ends, the window goes, UI ended.
	pressClose();
	ASSERT_TRUE(waitFor(&gUiEnded));
	calls = layerCalls(true);
	ASSERT_GE(calls.size(), 2u);
	EXPECT_EQ(calls[calls.size() - 2], "button pressed");
	EXPECT_EQ(calls.back(), "TGDlgDestroy(D)");
	EXPECT_TRUE(gRunClosing);
	reporterSetLogHook(nullptr);
}

// closeReporter under the layer only stops the upload and the loop.
TEST(PortingLayerWindow, CloseReporterEndsTheLoop)
{
	if (!VE_FAKE_LAYER[0])
		GTEST_SKIP() << "no mingw-w64 compiler: the fake porting layer is missing";
	FakeLayer layer;
	ASSERT_TRUE(startUiThread());
	ASSERT_TRUE(waitFor(&gUiWindowReady));
	errorProgressDlgClearCancel();
	finishUi(true); // customer mode: closes by itself
	EXPECT_TRUE(errorProgressDlgIsCancelled());
	ASSERT_TRUE(waitFor(&gUiEnded));
	EXPECT_EQ(layerCalls(true).back(), "TGDlgDestroy(D)");
	EXPECT_EQ(uiProgressWindow(), nullptr); // no Windows dialog at all
	errorProgressDlgClearCancel();
}
