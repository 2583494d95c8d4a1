// The struct parser's self-check runs every stage, leaves the compared
// forms in its folder and tells the controlling script it succeeded.
#include "hk_test.h"
#include "hk_parserenv.h"
#include "hk_printcapture.h"

#include <string>

#include <windows.h>

#include "ControllerScriptingSupport.h"
#include "autorun.h"
#include "fileutil.h"
#include "latelink.h"
#include "textparserselftest.h"
#include "timing.h"

namespace {

// Runs textParserSelfTest with the two script callbacks swapped for recorders and its printed
// output captured, so gCalls shows what the script was told and gPrinted shows which stages ran.
// The good runs come first, then a run whose folder cannot be made. The callbacks and the print
// hook are shared by the whole process, so the test puts the old ones back when it is done.
std::string gCalls;
void mySucceeded(void) { gCalls += "succeeded;"; }
void myFailed(const char *text) { gCalls += std::string("failed:") + text + ";"; }

} // namespace

TEST(TextParserSelfTest, EveryStagePassesAndTheScriptHearsOfIt)
{
	hearthkitDoAutoRuns();
	// impl points at the slot that holds the function pointer, so writing through it replaces the
	// function for later callers. The old values are kept for the end of the test.
	void **succeeded = lateLinkFind("ControllerScript_Succeeded")->impl;
	void **failed = lateLinkFind("ControllerScript_Failed")->impl;
	void *oldSucceeded = *succeeded, *oldFailed = *failed;
	*succeeded = (void *)mySucceeded;
	*failed = (void *)myFailed;
	// The self-test is not handed this path, so the string must match the one it builds from the
	// process id.
	std::string folder = "c:/temp/TestTextParser/testTextParser_" + std::to_string(GetCurrentProcessId());
	for (int withShared : {0, 1}) {
		SCOPED_TRACE(withShared);
		gCalls.clear();
		gPrinted.clear();
		printfSetHook(capturePrint);
		int ok = textParserSelfTest(withShared);
		printfSetHook(NULL);
		EXPECT_EQ(ok, 1) << gPrinted;
		EXPECT_EQ(gCalls, "succeeded;");
		// Each search starts where the last stage was found, so a stage printed too early counts
		// as missing. A missing stage leaves the position alone, and the later ones are still
		// checked.
		size_t at = 0;
		for (const char *stage : {"setting up textparser defines & clearing old structs ..", "loading from test string ..",
				 "writing test file ..", "reading test file ..", "comparing file to test string ..",
				 "getting precompiled result from .bin file ..", "comparing bin file to text file ..",
				 "Writing to Packet ..", "comparing pkt to text file ..", "Packing ..", "Unpacking ..",
				 "Testing AutoUnpack ..", "writing schema to disk ..", "writing to disk using schema ..",
				 "going to and from multival's ..\n", "Finished!\n"}) {
			size_t found = gPrinted.find(stage, at);
			EXPECT_NE(found, std::string::npos) << "stage in order: " << stage << "\n" << gPrinted;
			if (found != std::string::npos)
				at = found;
		}
		EXPECT_EQ(gPrinted.find("Testing loading to shared memory ..") != std::string::npos, withShared == 1);
		// The text, its bin, and one of each per thread.
		for (const char *name : {"testTextParser.txt", "testTextParser.bin", "testTextParser.txt4",
				 "testTextParser.bin4", "testTextParser.schema"})
			EXPECT_NE(GetFileAttributesA((folder + "/" + name).c_str()), INVALID_FILE_ATTRIBUTES) << name;
	}
	// The name must be free again, because CreateFileA cannot create a file over a directory.
	deleteDirectoryTree(folder.c_str(), 1);

	// A file where the folder should be: the first write fails, is printed
	// and reported, and nothing after it runs.
	HANDLE blocker = CreateFileA(folder.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
	ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
	// The file was opened without sharing, so DeleteFileA could not remove it while this handle is
	// open.
	CloseHandle(blocker);
	gCalls.clear();
	gPrinted.clear();
	printfSetHook(capturePrint);
	int ok = textParserSelfTest(0);
	printfSetHook(NULL);
	EXPECT_EQ(ok, 0);
	EXPECT_EQ(gCalls, "failed:ParserWriteTextFile failure;");
	EXPECT_NE(gPrinted.find("Failed: ParserWriteTextFile failure"), std::string::npos) << gPrinted;
	EXPECT_EQ(gPrinted.find("reading test file .."), std::string::npos) << gPrinted;
	DeleteFileA(folder.c_str());
	*succeeded = oldSucceeded;
	*failed = oldFailed;
}
