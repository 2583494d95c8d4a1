// The ticket-tracker client: response priorities and their order, tickets
// read from packets, the host, and every call against the fake tracker of
// tools/peers/tickettracker.py on port 7225 of this machine: blocking sends
// and label requests, queued sends with each kind of answer and failure,
// queued requests, and answers cut short.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <float.h>
#include <string.h>

#include <string>
#include <vector>

#include "ContinuousBuilderSupport.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_scriptpeer.h"
#include "packet.h"
#include "parsetabletext.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "ticketnet.h"
#include "ticketnet_h_ast.h"
#include "timing.h"

namespace {

// Checks the ticket client first on structs and packets in memory, then over the network against a
// scripted tracker. A network test gives the tracker a script line, sends, and compares both the
// client's result and the tracker's log of what arrived. Queued calls finish only as the test
// pumps their process function, and their callbacks record into sSend for sends or into a
// RequestSeen passed as the user pointer for requests. ShortWaits has to be alive during a network
// test, since it sets the host and the waits.
TicketRequestResponse *response(const char *category, int count, int lastTime)
{
	TicketRequestResponse *r = (TicketRequestResponse *)StructCreate(parse_TicketRequestResponse);
	r->MainCategory = StructAllocString(category);
	r->uCount = count;
	r->uLastTime = lastTime;
	return r;
}

} // namespace

// The priority is the count divided by the age in seconds plus one: 9 requests 2 seconds ago give
// 9 / 3 = 3, and the added one lets a request made right now divide by 1. Days are whole days, so
// three days and one second give 3. A sticky is matched in any case and skips both sums: its last
// time of 0 would otherwise be 11 days ago.
TEST(TicketRecords, PriorityIsCountOverAgeAndStickiesComeFirst)
{
	const uint32_t now = 1000000;
	struct Case {
		const char *category;
		int count, lastTime;
		float priority;
		int daysAgo;
	} cases[] = {
		{"CBug.CategoryMain.Stickies", 0, 0, FLT_MAX, 0},
		{"cbug.categorymain.STICKIES", 1, (int)now, FLT_MAX, 0},
		{"CBug.CategoryMain.Bugs", 9, (int)now - 2, 3.0f, 0},
		{"CBug.CategoryMain.Bugs", 5, (int)now, 5.0f, 0},
		{"CBug.CategoryMain.Bugs", 1, (int)now - 86400 * 3 - 1, 1.0f / (86400 * 3 + 2), 3},
	};
	for (const Case &c : cases) {
		TicketRequestResponse *r = response(c.category, c.count, c.lastTime);
		ticketResponseComputePriority(r, now);
		EXPECT_FLOAT_EQ(r->Priority, c.priority) << c.category << " " << c.count;
		EXPECT_EQ(r->uDaysAgo, c.daysAgo) << c.category << " " << c.count;
		StructDestroy(parse_TicketRequestResponse, r);
	}
}

TEST(TicketRecords, SortIsStableAndHighestFirst)
{
	// The sort takes no time argument, so the ages have to be counted back from the real clock and
	// not from a fixed number.
	uint32_t now = timeSecondsSince2000();
	TicketRequestResponseList list = {};
	// Equal priorities (3 over 3 s, 2 over 2 s, 1 over 1 s) keep their
	// order; the sticky goes first whatever its count.
	const struct {
		const char *category;
		int count, age, id;
	} rows[] = {
		{"Bugs", 3, 2, 1}, {"Bugs", 2, 1, 2}, {"Bugs", 30, 2, 3}, {"CBug.CategoryMain.Stickies", 0, 999, 4},
		{"Bugs", 1, 0, 5}, {"Bugs", 0, 5, 6},
	};
	for (const auto &r : rows) {
		TicketRequestResponse *t = response(r.category, r.count, (int)now - r.age);
		t->uID = r.id;
		eaPush(&list.Tickets, t);
	}
	// No priority has been filled in, so the sort must work them out itself. Ticket 3 scores 30 /
	// 3 = 10 and follows the sticky, and ticket 6 scores 0 / 6 = 0 and comes last.
	ticketResponsesSortByPriority(&list);
	std::vector<int> order;
	for (int i = 0; i < eaSize(&list.Tickets); i++)
		order.push_back(list.Tickets[i]->uID);
	// (A tick of the clock in between gives 3/4, 2/3 and 1/2: the same order.)
	EXPECT_EQ(order, (std::vector<int>{4, 3, 1, 2, 5, 6}));
	StructDeInitVoid(parse_TicketRequestResponseList, &list);
}

TEST(TicketRecords, TicketsFromPacketsAreTrimmedOrRefused)
{
	TicketData *source = ticketDataCreate();
	estrCopy2(&source->Summary, "  Falls through the floor \r\n");
	estrCopy2(&source->UserDescription, "\tnear the bridge\n\n");
	source->MergeID = 42;
	source->ProductName = StructAllocString("Veldane");
	char *text = nullptr;
	ParserWriteText(&text, parse_TicketData, source, 0, 0, 0, 0, 0, nullptr);
	ticketDataDestroy(source);

	struct Case {
		std::string text;
		bool read;
	} cases[] = {
		{text, true},
		{"{\n NoSuchField 3\n}\n", false},
		{std::string(81921, ' '), false},
	};
	for (const Case &c : cases) {
		// The terminator is added to the string itself so that size() counts it and it travels in
		// the packet.
		std::string bytes = c.text + '\0';
		Packet *pak = pktCreateWithData(&bytes[0], (int)bytes.size());
		HkAssertRecorder rec;
		TicketData *t = getTicketDataFromPacket(pak);
		pktFree(&pak);
		EXPECT_EQ(t != nullptr, c.read) << c.text.substr(0, 40);
		if (t) {
			EXPECT_STREQ(t->Summary, "Falls through the floor");
			EXPECT_STREQ(t->UserDescription, "near the bridge");
			EXPECT_EQ(t->MergeID, 42);
			EXPECT_EQ(t->Visibility, TICKETVISIBILITY_UNKNOWN);
			ticketDataDestroy(t);
		}
	}
	estrDestroy(&text);
}

TEST(TicketRecords, TheHostIsSetOrLocalInAContinuousBuild)
{
	setTicketTracker("tracker.example.test");
	EXPECT_TRUE(ticketTrackerIsSet());
	EXPECT_STREQ(getTicketTracker(), "tracker.example.test");
	int saved = IsContinuousBuilder;
	// The flag wins over the host set just above. It is a global, so it is put back for the tests
	// that follow.
	IsContinuousBuilder = 1;
	EXPECT_STREQ(getTicketTracker(), "localhost");
	IsContinuousBuilder = saved;
	// A name that is too long is cut to 127 characters, not refused.
	std::string longName(300, 'h');
	setTicketTracker(longName.c_str());
	EXPECT_EQ(strlen(getTicketTracker()), 127u);
}

// ---- Against the tracker -------------------------------------------------------------------

namespace {

// The peer is made on first use and then shared, so the tests on records alone never need it.
HkScriptPeer &tracker()
{
	static HkScriptPeer peer("tickettracker.ports");
	return peer;
}

// Short waits for the failure cases; the tracker peer answers at once.
struct ShortWaits {
	// The member initializer runs before the constructor's body, so this holds the waits as they
	// were before they are shortened.
	TicketTrackerWaits saved = gTicketTrackerWaits;
	ShortWaits()
	{
		// The host is not put back afterwards. Each network test sets it anew, which also replaces
		// the cut name the host test leaves behind.
		setTicketTracker("127.0.0.1");
		gTicketTrackerWaits = {1500, 1500, 1500, 1500, 1500, 1500, 1500};
	}
	~ShortWaits() { gTicketTrackerWaits = saved; }
};

// The caller owns the ticket until it is queued. The merge id of 77 is what the queued sends
// expect back when an answer carries no id of its own.
TicketData *ticket(const char *summary)
{
	TicketData *t = ticketDataCreate();
	estrCopy2(&t->Summary, summary);
	t->ProductName = StructAllocString("Veldane");
	t->MergeID = 77;
	return t;
}

// hadMessage keeps a null message apart from an empty one. The id and flags start at -1 so that a
// callback that never ran cannot pass for one that reported 0.
struct SendSeen {
	int calls = 0;
	bool hadMessage = false;
	std::string message;
	int id = -1, flags = -1;
	std::string summary;
};
// The send callback has no user pointer, so its results go into a global that must be reset before
// each send.
SendSeen sSend;

// The callback owns the ticket it is given, so the summary is copied out before the ticket is
// destroyed.
void onSent(TicketData *t, const char *message, int id, int flags)
{
	sSend.calls++;
	sSend.hadMessage = message != nullptr;
	sSend.message = message ? message : "";
	sSend.id = id;
	sSend.flags = flags;
	sSend.summary = t && t->Summary ? t->Summary : "";
	ticketDataDestroy(t);
}

// The queue moves only when it is processed. The 1000 rounds sleep at least 5 seconds in all, so
// the shortened waits can run out first, and a stuck queue fails a check instead of hanging the
// test.
void pumpSends()
{
	for (int i = 0; i < 1000 && ticketTrackerSendQueueSize(); i++) {
		ProcessTicketSendQueue();
		Sleep(5);
	}
}

} // namespace

// True means that the tracker answered, not that it accepted: status 3 with "refused" still
// returns true. The id is read from the answer's text, so "1234" gives 1234 and "refused" gives 0.
TEST(TicketTracker, BlockingSendsReturnTheTrackersAnswer)
{
	ShortWaits waits;
	struct Case {
		const char *script;
		bool answered;
		int status;
		const char *response;
		int id;
	} cases[] = {
		{"answer 0 1234", true, 0, "1234", 1234},
		{"answer 3 refused", true, 3, "refused", 0},
		{"silent", false, 0, "", 0},
		{"cut", false, 0, "", 0},
		{"close", false, 0, "", 0},
		{"nohandshake", false, 0, "", 0},
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(tracker().script(c.script)) << "tickettracker.py is not running";
		TicketData *t = ticket("Blocking");
		EXPECT_EQ(ticketTrackerSendTicket(t), c.answered) << c.script;
		ticketDataDestroy(t);
		if (c.answered) {
			EXPECT_EQ(ticketTrackerGetLastStatus(), c.status) << c.script;
			EXPECT_STREQ(ticketTrackerGetLastResponse(), c.response) << c.script;
			EXPECT_EQ(ticketTrackerGetLastTicketID(), c.id) << c.script;
		}
		std::string wire = tracker().log();
		// Without a handshake no command reaches the tracker, so there is nothing in the log to
		// compare.
		if (strcmp(c.script, "nohandshake")) {
			// rfind with position 0 matches only at the start, so this asks that the log begins
			// with the command. The empty raw line below shows that no image bytes followed.
			EXPECT_EQ(wire.rfind("cmd=16\n", 0), 0u) << c.script << wire;
			EXPECT_NE(wire.find("Blocking"), std::string::npos) << c.script;
			EXPECT_NE(wire.find("\nraw=\n"), std::string::npos) << c.script;
		}
	}
}

TEST(TicketTracker, AScreenshotFollowsTheTicketText)
{
	ShortWaits waits;
	ASSERT_TRUE(tracker().script("answer 0 55"));
	TicketData *t = ticket("With image");
	// The zero byte inside the image shows that the length comes from uImageSize and not from a
	// string terminator.
	const unsigned char image[] = {0x89, 'P', 'N', 'G', 0, 0xff};
	t->uImageSize = sizeof(image);
	EXPECT_TRUE(ticketTrackerSendTicketPlusScreenshot(t, image));
	EXPECT_NE(tracker().log().find("\nraw=89504e4700ff\n"), std::string::npos);
	// An unchanged session count afterwards shows that an image size of 0 is refused before any
	// connection is made.
	int sessions = tracker().sessions();
	t->uImageSize = 0;
	{
		HkAssertRecorder rec;
		EXPECT_FALSE(ticketTrackerSendTicketPlusScreenshot(t, image));
		EXPECT_TRUE(rec.raised("pTicketData->uImageSize > 0"));
	}
	EXPECT_EQ(tracker().sessions(), sessions);
	ticketDataDestroy(t);
}

TEST(TicketTracker, QueuedSendsCompleteWithIdTextAndFlags)
{
	ShortWaits waits;
	// Status 0 with a number gives a null message and that id; with "-" the message is empty and
	// the id falls back to the merge id, 77. Status 1 is a success only for the resubscribed text,
	// in any case: the row starting "ctticket" has one t too many and stays a failure. Other
	// statuses pass through as flags, so 5 gives 5, and network failures give 2. A connection cut
	// short is reported as a timeout here, unlike in the request queue.
	struct Case {
		const char *script;
		bool hadMessage;
		const char *message;
		int id, flags;
	} cases[] = {
		{"answer 0 1234", false, "", 1234, 0},
		{"answer 0 -", true, "", 77, 0},
		{"answer 1 ctticket.ticketresubscribed", true, "ctticket.ticketresubscribed", 0, 1},
		{"answer 1 ctickeT.ticketResubscribed", true, "ctickeT.ticketResubscribed", 77, 0},
		{"answer 5 Nope", true, "Nope", 0, 5},
		{"silent", true, "CTicket.Failure.Timeout", 0, 2},
		{"cut", true, "CTicket.Failure.Timeout", 0, 2},
		{"nohandshake", true, "CTicket.Failure.ConnectTimeout", 0, 2},
	};
	for (const Case &c : cases) {
		ASSERT_TRUE(tracker().script(c.script));
		sSend = SendSeen();
		// The queue takes the ticket over and hands it to onSent, so the test must not destroy it.
		ticketTrackerQueueTicket(ticket("Queued"), onSent);
		EXPECT_EQ(ticketTrackerSendQueueSize(), 1);
		pumpSends();
		EXPECT_EQ(ticketTrackerSendQueueSize(), 0) << c.script;
		EXPECT_EQ(sSend.calls, 1) << c.script;
		EXPECT_EQ(sSend.hadMessage, c.hadMessage) << c.script;
		EXPECT_EQ(sSend.message, c.message) << c.script;
		EXPECT_EQ(sSend.id, c.id) << c.script;
		EXPECT_EQ(sSend.flags, c.flags) << c.script;
		// The summary is still readable after the failures too, so the callback gets a live ticket
		// in each case.
		EXPECT_EQ(sSend.summary, "Queued") << c.script;
	}
}

TEST(TicketTracker, EditsClosesAndImagesGoAsTheirOwnCommands)
{
	ShortWaits waits;
	ASSERT_TRUE(tracker().script("answer 0 9"));
	const unsigned char image[] = {1, 2, 3};
	struct Case {
		int kind;
		const char *wire;
	} cases[] = {{0, "cmd=16\n"}, {1, "cmd=19\n"}, {2, "cmd=20\n"}, {3, "cmd=16\n"}};
	for (const Case &c : cases) {
		sSend = SendSeen();
		TicketData *t = ticket("Kinds");
		// Every kind gets an image size, but only the first passes image bytes. The other three
		// must therefore send none, whatever the size says.
		t->uImageSize = sizeof(image);
		if (c.kind == 0)
			ticketTrackerQueueTicketWithImage(t, image, onSent);
		else if (c.kind == 1)
			ticketTrackerQueueTicketEdit(t, onSent);
		else if (c.kind == 2)
			ticketTrackerQueueTicketClose(t, onSent);
		else
			ticketTrackerQueueTicket(t, onSent);  // the image size is forced to 0
		pumpSends();
		EXPECT_EQ(sSend.id, 9) << c.kind;
		std::string wire = tracker().log();
		EXPECT_EQ(wire.rfind(c.wire, 0), 0u) << c.kind << wire;
		bool withImage = c.kind == 0;
		EXPECT_EQ(wire.find("\nraw=010203\n") != std::string::npos, withImage) << c.kind << wire;
	}
	// Without a callback the ticket goes with the entry.
	ticketTrackerQueueTicketClose(ticket("No callback"), nullptr);
	pumpSends();
	EXPECT_EQ(ticketTrackerSendQueueSize(), 0);
}

namespace {

// One of these lives on the test's stack for each request and must outlast it, because the
// callback writes through the user pointer.
struct RequestSeen {
	int calls = 0;
	std::string answer;
};

void onAnswer(void *user, const char *answer)
{
	RequestSeen *seen = (RequestSeen *)user;
	seen->calls++;
	// A null answer is given its own text so that it cannot pass for the empty answer that failed
	// label requests expect.
	seen->answer = answer ? answer : "(null)";
}

TicketRequestData *requestData()
{
	TicketRequestData *r = (TicketRequestData *)StructCreate(parse_TicketRequestData);
	r->Product = StructAllocString("Veldane");
	r->Label = StructAllocString("crash");
	return r;
}

} // namespace

// The prefix 18 or 17 tells which of the two requests the tracker received. An answer under a
// wrong id is not taken, so that request runs into its timeout, while a closed or cut connection
// is reported as lost.
TEST(TicketTracker, QueuedRequestsAnswerOrFail)
{
	ShortWaits waits;
	struct Case {
		const char *script;
		bool mine;
		const char *answer;
	} cases[] = {
		{"answer 0 found", false, "18:found"},
		{"answer 0 mine", true, "17:mine"},
		{"silent", false, "CTicket.FailureTimeout"},
		{"wrongid x", false, "CTicket.FailureTimeout"},
		{"close", false, "CTicket.FailureLostConnection"},
		{"cut", false, "CTicket.FailureLostConnection"},
		{"nohandshake", false, "CTicket.Failure"},
	};
	int lastId = 0;
	for (const Case &c : cases) {
		ASSERT_TRUE(tracker().script(c.script));
		RequestSeen seen;
		TicketRequestData *r = requestData();
		if (c.mine)
			ticketTrackerQueueMyTicketsRequest(r, onAnswer, &seen);
		else
			ticketTrackerQueueRequest(r, onAnswer, &seen);
		// The id is written into the caller's struct on queueing and rises with each request,
		// which lets answers be told apart.
		EXPECT_GT(r->uID, lastId) << c.script;
		lastId = r->uID;
		// The request is destroyed before the first pump, so the queue may not lean on the
		// caller's struct.
		StructDestroy(parse_TicketRequestData, r);
		// The loop waits for the callback and not for an empty queue, so the queue size can be
		// checked separately below.
		for (int i = 0; i < 1000 && !seen.calls; i++) {
			ProcessTicketRequestQueue();
			Sleep(5);
		}
		EXPECT_EQ(seen.calls, 1) << c.script;
		EXPECT_EQ(seen.answer, c.answer) << c.script;
		EXPECT_EQ(ticketTrackerRequestQueueSize(), 0) << c.script;
	}
}

// No pumping is needed: the callback has run by the time the call returns. Each failure gives an
// empty answer here, not one of the queue's failure texts.
TEST(TicketTracker, BlockingLabelRequestsCallBackOnce)
{
	ShortWaits waits;
	struct Case {
		const char *script;
		const char *answer;
	} cases[] = {{"answer 0 labels", "18:labels"}, {"silent", ""}, {"cut", ""}, {"nohandshake", ""}};
	for (const Case &c : cases) {
		ASSERT_TRUE(tracker().script(c.script));
		RequestSeen seen;
		TicketRequestData *r = requestData();
		ticketTrackerSendLabelRequest(r, onAnswer, &seen);
		StructDestroy(parse_TicketRequestData, r);
		EXPECT_EQ(seen.calls, 1) << c.script;
		EXPECT_EQ(seen.answer, c.answer) << c.script;
	}
}

namespace {

// The table for this struct begins directly with a field and has no entry that names the struct.
// It serves as the table that cannot be described.
struct Unnamed {
	int level;
};
// clang-format off
ParseTable parse_Unnamed[] = {
	{ "level", TOK_INT_X, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

} // namespace

TEST(TicketTracker, UserDataGoesWithItsTableDescription)
{
	ShortWaits waits;
	TicketData *t = ticket("With data");
	TicketRequestResponse *r = response("Gameplay.Stuck", 3, 100);
	// The ticket keeps two lists side by side, the data as text and the description of its table,
	// and an entry in one belongs to the entry at the same index in the other.
	ASSERT_TRUE(ticketAddUserData(t, r, parse_TicketRequestResponse));
	ASSERT_EQ(eaSize(&t->UserDataList), 1);
	ASSERT_EQ(eaSize(&t->UserDataPTIList), 1);
	EXPECT_NE(std::string(t->UserDataPTIList[0]).find("TicketRequestResponse"), std::string::npos) << t->UserDataPTIList[0];

	// What the tracker gets reads back through the table it describes.
	ParseTable **tables = NULL;
	ASSERT_TRUE(ParseTableReadText(t->UserDataPTIList[0], &tables, NULL, NULL, 0));
	void *copy = StructCreate(tables[0]);
	EXPECT_EQ(ParserReadText(t->UserDataList[0], tables[0], copy, 0, "user data", __FUNCTION__, __LINE__), 1);
	char *again = NULL;
	ParserWriteText(&again, tables[0], copy, 0, 0, 0, 0, 0, NULL);
	// Writing the copy through the rebuilt table must give the same text again, so a field lost
	// from the description or misread would show up here.
	EXPECT_STREQ(again, t->UserDataList[0]);
	estrDestroy(&again);
	// The copy is destroyed through tables[0], so it has to go before the table list.
	StructDestroyVoid(tables[0], copy);
	ParserDestroyTableList(&tables);

	// A table that cannot be described adds nothing.
	Unnamed u = {4};
	// Both refusals must leave the two lists at one entry each, or data and descriptions would no
	// longer line up.
	EXPECT_FALSE(ticketAddUserData(t, &u, parse_Unnamed));
	EXPECT_FALSE(ticketAddUserData(t, NULL, parse_TicketRequestResponse));
	EXPECT_EQ(eaSize(&t->UserDataList), 1);
	EXPECT_EQ(eaSize(&t->UserDataPTIList), 1);

	ASSERT_TRUE(tracker().script("answer 0 31"));
	EXPECT_TRUE(ticketTrackerSendTicket(t));
	std::string wire = tracker().log();
	EXPECT_NE(wire.find("UserDataList"), std::string::npos) << wire;
	EXPECT_NE(wire.find("UserDataPTIList"), std::string::npos) << wire;
	EXPECT_NE(wire.find("Gameplay.Stuck"), std::string::npos) << wire;
	ticketDataDestroy(t);
	StructDestroy(parse_TicketRequestResponse, r);
}
