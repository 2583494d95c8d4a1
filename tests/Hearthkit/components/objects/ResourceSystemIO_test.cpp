// The resource protocol's records: the client's request queue and its
// rules, the standard request callback, settings, traffic counts.
#include "hk_test.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "ReferenceSystem.h"
#include "ResourceInfo.h"
#include "ResourceSystemIO.h"
#include "earray.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "structPack.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"

// Drives the client side of the resource protocol: requests pushed into a queue directly or
// through the standard callback, traffic counters, and objects unpacked from a stream on request.
// RqItem and its table are the record type behind the dictionaries that have a table, and RqEnv
// prepares arrays, mode and table info before the first test. The callback's queue, the counters
// and production mode are process-wide, so tests clear them first or put them back. Once the
// standard callback test has run, resClientRequestCB queues nothing more; later tests may register
// it but can't rely on it to queue.
extern int giCurAutoRunStep;

namespace {

struct RqItem {
	char *name;
	int level;
};

// clang-format off
ParseTable parse_RqItem[] = {
	{ "RqItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RqItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RqItem, name), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(RqItem, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct RqEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		// KindNamesSettingsAndLocations switches to 1 for a moment and returns to this value.
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_RqItem, sizeof(RqItem), "RqItem", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RqEnv);

// Spelling is kept as stored in each request, so the expected texts also show which of two
// spellings survived. An empty queue gives "".
std::string describe(ResourceRequest **queue)
{
	std::string out;
	for (int i = 0; i < eaSize(&queue); i++) {
		if (!out.empty())
			out += ", ";
		out += std::string(resRequestTypeName(queue[i]->operation)) + " " + queue[i]->DictionaryName + " " +
			queue[i]->ResourceName;
	}
	return out;
}

// Lets RqNoTable be registered with a way to look up objects but without a parse table.
void *getNothing(const void *, const char *, void *)
{
	return NULL;
}

struct Push {
	int kind;
	const char *dict, *name;
	// False both for a dropped repeat and for a CANCEL that used up a queued request; in either
	// case the caller keeps the request.
	bool queued;
};

} // namespace

// Order is dictionary (case ignored), kind, name (case ignored); repeats
// drop outside the global dictionary; a CANCEL takes a queued GET, else a
// queued HAS, with it.
TEST(ResourceSystemIO, ClientQueueOrderRepeatsAndCancels)
{
	const char *G = GLOBALCOMMANDS_DICTIONARY;
	struct Case {
		const char *label;
		std::vector<Push> pushes;
		// Kinds do not sort by their names: SET_EDITMODE and CANCEL_REQUEST come before
		// GET_RESOURCE, which comes before HAS_RESOURCE. In the first row "a" and "A" are one
		// dictionary, so X2 precedes z there, and both GETs precede the HAS.
		std::string queue;
	} cases[] = {
		{"sorted by dictionary, kind, name",
			{{RESREQUEST_GET_RESOURCE, "b", "y", true}, {RESREQUEST_HAS_RESOURCE, "a", "x", true},
				{RESREQUEST_GET_RESOURCE, "A", "z", true}, {RESREQUEST_GET_RESOURCE, "a", "X2", true},
				{RESREQUEST_SET_EDITMODE, "b", "ON", true}},
			"GET_RESOURCE a X2, GET_RESOURCE A z, HAS_RESOURCE a x, SET_EDITMODE b ON, GET_RESOURCE b y"},
		{"the same GET twice is queued once, whatever the case",
			{{RESREQUEST_GET_RESOURCE, "d", "n", true}, {RESREQUEST_GET_RESOURCE, "D", "N", false}},
			"GET_RESOURCE d n"},
		{"the global dictionary keeps repeats in arrival order",
			{{RESREQUEST_APPLY_RESOURCE_ACTIONS, G, "IGNORE", true},
				{RESREQUEST_APPLY_RESOURCE_ACTIONS, G, "IGNORE", true}},
			"APPLY_RESOURCE_ACTIONS ZZZFakeDictionaryForGlobalCommands IGNORE, APPLY_RESOURCE_ACTIONS "
			"ZZZFakeDictionaryForGlobalCommands IGNORE"},
		{"GET then CANCEL leaves nothing",
			{{RESREQUEST_GET_RESOURCE, "d", "n", true}, {RESREQUEST_CANCEL_REQUEST, "d", "N", false}}, ""},
		{"HAS then CANCEL leaves nothing",
			{{RESREQUEST_HAS_RESOURCE, "d", "n", true}, {RESREQUEST_CANCEL_REQUEST, "d", "n", false}}, ""},
		{"CANCEL takes only the GET when both are queued",
			{{RESREQUEST_GET_RESOURCE, "d", "n", true}, {RESREQUEST_HAS_RESOURCE, "d", "n", true},
				{RESREQUEST_CANCEL_REQUEST, "d", "n", false}},
			"HAS_RESOURCE d n"},
		{"CANCEL of another name or dictionary is queued",
			{{RESREQUEST_GET_RESOURCE, "d", "n", true}, {RESREQUEST_CANCEL_REQUEST, "d", "m", true},
				{RESREQUEST_CANCEL_REQUEST, "e", "n", true}},
			"CANCEL_REQUEST d m, GET_RESOURCE d n, CANCEL_REQUEST e n"},
		{"CANCEL with nothing to cancel is queued once",
			{{RESREQUEST_CANCEL_REQUEST, "d", "n", true}, {RESREQUEST_CANCEL_REQUEST, "d", "n", false}},
			"CANCEL_REQUEST d n"},
	};
	for (const Case &c : cases) {
		ResourceRequest **queue = NULL;
		for (const Push &p : c.pushes) {
			ResourceRequest *r = resCreateResourceRequest(p.kind, p.dict, p.name, 0, NULL);
			bool queued = resPushRequestClient(&queue, r) != 0;
			EXPECT_EQ(queued, p.queued) << c.label << ": " << p.dict << " " << p.name;
			// The queue takes ownership only of what it accepts. Freeing an accepted request here
			// would leave a dangling pointer in the queue; keeping a refused one would leak it.
			if (!queued)
				resFreeResourceRequest(r);
		}
		EXPECT_EQ(describe(queue), c.queue) << c.label;
		for (int i = 0; i < eaSize(&queue); i++)
			resFreeResourceRequest(queue[i]);
		eaDestroy(&queue);
	}
}

// The standard callback queues for known dictionaries and the global one,
// copies the given data whole, and refuses everything once disabled (last:
// it lasts for the process).
TEST(ResourceSystemIO, StandardCallbackQueuesCopiesAndIsDisabled)
{
	RefSystem_RegisterDictionary("RqDict", 0, parse_RqItem, 0, 0, NULL, __FILE__, __LINE__);
	// The 5 and the 1 come back below as iMaxUnreferenced and bRefetchOnSync.
	resDictRequestMissingData("RqDict", 5, 1, resClientRequestCB);
	ResourceDictionary *d = resGetDictionary("RqDict");
	ASSERT_NE(d, nullptr);
	EXPECT_TRUE(d->bRefetchOnSync);
	EXPECT_EQ(d->iMaxUnreferenced, 5);
	EXPECT_TRUE(resDictUsesStandardRequests("RqDict"));
	EXPECT_FALSE(resDictUsesStandardRequests("NoSuchDictionary"));

	// The callback's queue is global; emptying it makes the exact count of two below independent
	// of what ran before.
	resClientCancelQueuedRequests();
	RqItem *given = (RqItem *)StructCreate(parse_RqItem);
	StructSetString(&given->name, "given");
	given->level = 7;
	// The lower-case name still finds the dictionary, and the queued request reads "RqDict".
	resClientRequestCB("rqdict", RESREQUEST_GET_RESOURCE, "a", given, "test");
	resClientRequestCB("NoSuchDictionary", RESREQUEST_GET_RESOURCE, "b", NULL, "test");
	resClientRequestCB(GLOBALCOMMANDS_DICTIONARY, RESREQUEST_REQUEST_RESOURCE_STATUS, "IGNORE", NULL, "test");
	// Fetched after the last push, because pushing can change the array pointer and leave an
	// earlier copy stale.
	ResourceRequest **q = *resClientQueuedRequests();
	EXPECT_EQ(describe(q), "GET_RESOURCE RqDict a, REQUEST_RESOURCE_STATUS ZZZFakeDictionaryForGlobalCommands IGNORE");
	ASSERT_EQ(eaSize(&q), 2);
	RqItem *copy = (RqItem *)q[0]->pData;
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, given);
	EXPECT_EQ(copy->level, 7);
	EXPECT_STREQ(copy->name, "given");
	EXPECT_EQ(q[0]->pDataTable, parse_RqItem);
	// The caller still owns the object it passed in; the queued request has its own copy, down to
	// the name string.
	StructDestroy(parse_RqItem, given);
	EXPECT_TRUE(resClientHasQueuedRequests());
	resClientCancelQueuedRequests();
	EXPECT_FALSE(resClientHasQueuedRequests());

	resDisableClientRequests();
	resClientRequestCB("RqDict", RESREQUEST_GET_RESOURCE, "c", NULL, "test");
	EXPECT_FALSE(resClientHasQueuedRequests());
}

// Requesting needs a dictionary that exists, does not request yet and has a
// table.
TEST(ResourceSystemIO, RequestMissingDataAssertions)
{
	resRegisterDictionary("RqNoTable", "Test", 0, NULL, getNothing, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
		NULL, NULL, NULL, NULL, NULL, __FILE__, __LINE__);
	RefSystem_RegisterDictionary("RqTwice", 0, parse_RqItem, 0, 0, NULL, __FILE__, __LINE__);
	// This first request succeeds and makes "RqTwice" a dictionary that already requests, which
	// the row below needs.
	resDictRequestMissingData("RqTwice", 0, 0, resClientRequestCB);
	const char *first = "Invalid dictionary specified to request missing data... must be self-defining and not "
						"already requesting";
	struct Case {
		const char *dict;
		const char *text;
	} cases[] = {
		{"RqNoSuchDictionary", first},
		{"RqTwice", first},
		{"RqNoTable", "Invalid dictionary specified to request missing data... must have parse table"},
	};
	for (const Case &c : cases) {
		// A new recorder for each row keeps the counts apart. A count of 1 also shows that an
		// unknown dictionary stops at the first check and never reaches the one for a table.
		HkAssertRecorder rec;
		resDictRequestMissingData(c.dict, 0, 0, resClientRequestCB);
		EXPECT_EQ(rec.count(), 1) << c.dict;
		EXPECT_EQ(rec.contains(c.text), 1) << c.dict;
	}
	// A refused request must leave the dictionary's settings as they were.
	EXPECT_FALSE(resGetDictionary("RqNoTable")->settings.bRequestMissingData);
}

TEST(ResourceSystemIO, KindNamesSettingsAndLocations)
{
	EXPECT_STREQ(resRequestTypeName(RESREQUEST_APPLY_RESOURCE_ACTIONS), "APPLY_RESOURCE_ACTIONS");
	// Numbers without a name give a text and not NULL, which describe() relies on when it builds a
	// std::string from the result.
	EXPECT_STREQ(resRequestTypeName(12), "Unknown");
	EXPECT_STREQ(resUpdateTypeName(RESUPDATE_FENCE_INSTRUCTION), "FENCE_INSTRUCTION");
	EXPECT_STREQ(resUpdateTypeName(-1), "Unknown");

	fileSetForceProductionMode(1);
	// The limit follows the mode only when this is called, so each change of mode needs its own
	// call: 1000000 in production, 4000000 otherwise.
	resInitMaxResourcePacket();
	EXPECT_EQ(MaxResourcePacket, 1000000);
	fileSetForceProductionMode(0);
	resInitMaxResourcePacket();
	EXPECT_EQ(MaxResourcePacket, 4000000);

	RefSystem_RegisterDictionary("RqLoc", 0, parse_RqItem, 0, 0, NULL, __FILE__, __LINE__);
	// 0 stands for "no location set", so it can't serve as a real location.
	EXPECT_EQ(resGetResourceLocationID("RqLoc", "x"), 0u);
	resSetResourceLocationID("RqLoc", "x", 42);
	EXPECT_EQ(resGetResourceLocationID("RqLoc", "x"), 42u);
	EXPECT_NE(resGetStatus(resGetDictionary("RqLoc"), "x"), nullptr);
}

// The line is printed only when something was counted, and counting starts
// again after it.
TEST(ResourceSystemIO, TrafficStatsPrintAndReset)
{
	// Prints and clears whatever earlier tests counted, before the hook is in place, so that the
	// next call has nothing to report.
	resPrintTrafficStats();
	printfSetHook(capturePrint);
	gPrinted.clear();
	resPrintTrafficStats();
	EXPECT_EQ(gPrinted, "");
	// The arguments are requests sent and received, updates sent and received, then bytes. The two
	// calls add up field by field: 2+1=3, 1+0=1, 0+4=4, 3+0=3 and 40+2=42.
	resTrafficCount(2, 1, 0, 3, 40);
	resTrafficCount(1, 0, 4, 0, 2);
	resPrintTrafficStats();
	EXPECT_EQ(gPrinted, "Resource Traffic: Request(3 sent, 1 recv), Resource(4 sent, 3 recv, 42 bytes)\n");
	gPrinted.clear();
	resPrintTrafficStats();
	EXPECT_EQ(gPrinted, "");
	// The hook is global; left in place it would go on capturing the output of later tests.
	printfSetHook(NULL);
	ResourceTrafficStats t = resGetTrafficStats();
	EXPECT_EQ(t.requestsSent + t.requestsReceived + t.updatesSent + t.updatesReceived + t.bytes, 0);
}

// Objects packed into a stream come back on request: GET or OPEN the one
// named, when it is absent; GET_ALL every packed one.
TEST(ResourceSystemIO, PackedObjectsAnswerRequests)
{
	RefSystem_RegisterDictionary("RqPack", 0, parse_RqItem, 0, 0, NULL, __FILE__, __LINE__);
	// The limit of 1000 unreferenced objects is far above the three unpacked here, which nothing
	// refers to.
	resDictRequestMissingData("RqPack", 1000, 0, resClientRequestCB);
	PackedStructStream pack = {};
	StructPackInit(&pack, STRUCTPACK_BITPACK);
	const char *names[] = {"packOne", "packTwo", "packThree"};
	for (int i = 0; i < 3; i++) {
		RqItem *it = (RqItem *)StructCreate(parse_RqItem);
		StructSetString(&it->name, names[i]);
		it->level = 10 + i;
		// Writes the object to the stream and records a location for its name. The source is
		// destroyed right after, so whatever a request brings back must come from the stream.
		resPackObject("RqPack", names[i], it, &pack);
		StructDestroy(parse_RqItem, it);
	}
	StructPackFinish(&pack);
	EXPECT_NE(resGetResourceLocationID("RqPack", "packOne"), 0u);
	EXPECT_NE(resGetResourceLocationID("RqPack", "packTwo"), resGetResourceLocationID("RqPack", "packOne"));
	// Packing alone does not put the object into the dictionary.
	EXPECT_EQ(resGetObject("RqPack", "packOne"), nullptr);

	// HAS_RESOURCE unpacks nothing even for a packed name, and a GET for a name that was never
	// packed is passed over.
	resPackedRequestCB("RqPack", RESREQUEST_HAS_RESOURCE, "packOne", NULL, "t", &pack);
	resPackedRequestCB("RqPack", RESREQUEST_GET_RESOURCE, "notPacked", NULL, "t", &pack);
	EXPECT_EQ(resGetObject("RqPack", "packOne"), nullptr);
	resPackedRequestCB("RqPack", RESREQUEST_OPEN_RESOURCE, "packTwo", NULL, "t", &pack);
	RqItem *two = (RqItem *)resGetObject("RqPack", "packTwo");
	ASSERT_NE(two, nullptr);
	// "packTwo" has index 1, so its level is 10 + 1.
	EXPECT_EQ(two->level, 11);
	EXPECT_TRUE(resGetStatus(resGetDictionary("RqPack"), "packTwo")->flags & RESSTATUS_MANAGED);
	EXPECT_EQ(resGetObject("RqPack", "packOne"), nullptr);

	// The name plays no part in GET_ALL: "INVALID" matches no packed object, yet all three are
	// present afterwards.
	resPackedRequestCB("RqPack", RESREQUEST_GET_ALL_RESOURCES, "INVALID", NULL, "t", &pack);
	for (int i = 0; i < 3; i++) {
		RqItem *it = (RqItem *)resGetObject("RqPack", names[i]);
		ASSERT_NE(it, nullptr) << names[i];
		EXPECT_EQ(it->level, 10 + i) << names[i];
		EXPECT_STREQ(it->name, names[i]);
	}
	// The one already present was not unpacked again.
	EXPECT_EQ(resGetObject("RqPack", "packTwo"), two);
	// The callback reads from the stream at each request, so it has to outlive the last one.
	StructPackDestroy(&pack);
}
