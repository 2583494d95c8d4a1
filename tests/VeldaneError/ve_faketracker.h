// Test helper: a Razir Oderure of the test's choosing behind the reporter's
// tracker table, recording every call it gets; the log lines captured.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "errornet.h"
#include "reportertracker.h"
#include "ui.h"

namespace {

struct FakeTrackerState {
	bool sendOk = true;
	int dumpFlags = 0;
	int uniqueId = 0;
	int dumpIndex = -1;
	int responseCode = 0;
	int dumpResult = 0;
	// One list for every kind of send, so a test can check the order between kinds as well as the
	// calls themselves.
	std::vector<std::string> calls; // "error", "dump 1", "memory 12 <len>", ...
	std::string lastErrorString, lastTrivia, lastLastMemItem;
	std::string lastExpression, lastPlatform, lastExecutable, lastUser;
	// Stays -1 until an error is sent. Like the strings above, it holds the latest report alone; a
	// second send overwrites it.
	int lastType = -1;
	std::string miniName, fullName;
};
FakeTrackerState gFake;

int fakeSendError(ErrorData *e)
{
	gFake.calls.push_back("error");
	gFake.lastType = e->Type;
	// Copied, so the test can read it whatever becomes of the report later. A null field is stored
	// as "", since a std::string can't be assigned from null; the two look the same afterwards.
	gFake.lastErrorString = e->ErrorString ? e->ErrorString : "";
	gFake.lastTrivia = e->Trivia ? e->Trivia : "";
	gFake.lastLastMemItem = e->lastMemItem ? e->lastMemItem : "";
	gFake.lastExpression = e->Expression ? e->Expression : "";
	gFake.lastPlatform = e->PlatformName ? e->PlatformName : "";
	gFake.lastExecutable = e->ExecutableName ? e->ExecutableName : "";
	gFake.lastUser = e->UserWhoGotIt ? e->UserWhoGotIt : "";
	return gFake.sendOk;
}
int fakeDumpFlags() { return gFake.dumpFlags; }
int fakeUniqueId() { return gFake.uniqueId; }
int fakeDumpIndex() { return gFake.dumpIndex; }
int fakeResponseCode() { return gFake.responseCode; }
const char *fakeResponseText() { return ""; }
int fakeSendDump(const char *, const char *, int which)
{
	// With which = 1 this records "dump 1". The two string arguments are dropped, and each dump
	// gets the same dumpResult.
	gFake.calls.push_back("dump " + std::to_string(which));
	return gFake.dumpResult;
}
void fakeSendMemory(int uid, const char *, int length)
{
	gFake.calls.push_back("memory " + std::to_string(uid) + " " + std::to_string(length));
}
void fakeSendAdditional(int, const char *path, int index, const char *name)
{
	gFake.calls.push_back(std::string("file ") + path + " " + std::to_string(index) + " " + name);
}
void fakeSendXperf(int, const char *path, const char *name)
{
	gFake.calls.push_back(std::string("xperf ") + path + " " + name);
}
void fakeSendDescription(const char *d) { gFake.calls.push_back(std::string("description ") + d); }
// Drops the callbacks, so no upload progress ever comes back through them.
void fakeSetCallbacks(ReporterUploadStartFn, ReporterUploadUpdateFn, ReporterUploadTextFn) {}
void fakeSetDumpNames(const char *mini, const char *full)
{
	gFake.miniName = mini ? mini : "";
	gFake.fullName = full ? full : "";
}

std::vector<std::pair<int, std::string>> gLines;
void recordLine(int style, const char *text) { gLines.push_back({style, text}); }

// Compares the whole text and ignores the style: "Attaching" does not match "Attaching to crashed
// process...".
[[maybe_unused]] bool hasLine(const std::string &text)
{
	for (auto &l : gLines)
		if (l.second == text)
			return true;
	return false;
}

// Installs the fake tracker and the log capture for one test.
struct FakeTracker {
	FakeTracker()
	{
		// Wipes the previous test's answers and records, so a test must set its gFake answers
		// after constructing this, not before.
		gFake = FakeTrackerState();
		gLines.clear();
		reporterSetLogHook(recordLine);
		ReporterTracker t;
		t.sendError = fakeSendError;
		t.getDumpFlags = fakeDumpFlags;
		t.getUniqueID = fakeUniqueId;
		t.getDumpIndex = fakeDumpIndex;
		t.getResponseCode = fakeResponseCode;
		t.getResponseText = fakeResponseText;
		t.sendDump = fakeSendDump;
		t.sendMemoryDump = fakeSendMemory;
		t.sendAdditionalDumpFile = fakeSendAdditional;
		t.sendXperfFile = fakeSendXperf;
		t.sendDescriptionUpdate = fakeSendDescription;
		t.setProgressCallbacks = fakeSetCallbacks;
		t.setDumpNames = fakeSetDumpNames;
		gReporterTracker = t;
	}
	~FakeTracker()
	{
		// Puts back the defaults, not the table found at construction, so these must not be
		// nested. gFake and gLines keep their contents for reading afterwards.
		gReporterTracker = reporterTrackerDefaults();
		reporterSetLogHook(nullptr);
	}
};

} // namespace
