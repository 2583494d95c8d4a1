// InfoTracker: frames per tracker and subtracker, tag counts and the
// printed table (a pipe stands for the console).
#include <windows.h>

#include <string>

#include "hk_test.h"
#include "hk_readall.h"
#include "earray.h"
#include "infotracker.h"

namespace {

TEST(InfoTracker, CountsAndPrintedTable)
{
	Earray_InitSystem();
	HANDLE readEnd, writeEnd;
	ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, NULL, 1 << 16));
	HANDLE old = GetStdHandle(STD_OUTPUT_HANDLE);
	SetStdHandle(STD_OUTPUT_HANDLE, writeEnd); // before the sink's first print

	infotrackAddTag("net", "ignored %d", 1);    // no tracker yet
	for (int f = 0; f < 4; f++) {
		infotrackStartFrameInternal("net", "send");
		if (f == 0)
			infotrackAddTag("net", "resend %d", 7);
		infotrackAddTag("net", "%s", "packet");
		if (f < 2)
			infotrackAddTag("net", "ack");
		infotrackEndFrameInternal("net");
	}
	infotrackAddTag("net", "after the frame");   // no current subtracker
	infotrackStartFrameInternal("net", NULL);
	infotrackAddTag("NET", "Packet");            // names and tags pool without case, in canonical case
	infotrackEndFrameInternal("net");
	infotrackPrint("missing");
	infotrackPrint("net");
	InfoTracker *t = infotrackFind("net");
	ASSERT_NE(t, nullptr);
	infotrackPrintTagCB(t->subtrackers[0]->tags[0], 8);

	SetStdHandle(STD_OUTPUT_HANDLE, old);
	CloseHandle(writeEnd);
	std::string out = hkReadAll(readEnd);
	CloseHandle(readEnd);

	EXPECT_EQ(t->frameCount, 5);
	ASSERT_EQ(eaSize(&t->subtrackers), 2);
	EXPECT_EQ(t->subtrackers[0]->frameCount, 4);
	EXPECT_EQ(eaSize(&t->subtrackers[0]->tags), 3);
	EXPECT_EQ(out,
		"Total frame count: 5\n"
		"Subtracker , frame count: 1\n"
		"\nTag: Packet, count: 1 (100.00%)\n"
		"Subtracker Send, frame count: 4\n"
		"\nTag: Resend 7, count: 1 (25.00%)\n"
		"\nTag: Ack, count: 2 (50.00%)\n"
		"\nTag: Packet, count: 4 (100.00%)\n"
		"Tag: Resend 7, count: 1 (12.50%)\n");
}

} // namespace
