// The client side of the resource protocol: the request stream's bytes,
// the update stream read and applied by the client's state, the stop at an
// unreadable update, syncing and index subscriptions.
//
// The expected bytes come from an encoder written here from the field
// lists: a packed integer below 64 is one byte (value << 2), below 16384
// two ((value & 63) << 2 | 1, value >> 6); a string is its bytes and a NUL;
// one bit is one byte; a struct is what the struct sender writes.
#include "hk_test.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ReferenceSystem.h"
#include "ResourceClient.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "hk_startup.h"
#include "packet.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stringcache.h"
#include "structmemory.h"
#include "structNet.h"
#include "textparser.h"
#include "textparserwrite.h"
#include "timing.h"

extern int giCurAutoRunStep;

namespace {

struct RcItem {
	char *name;
	int level;
	char *note;
};

// clang-format off
ParseTable parse_RcItem[] = {
	{ "RcItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RcItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RcItem, name), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(RcItem, level), 0, NULL, 0, NULL },
	{ "note",  TOK_STRING_X | TOK_INDIRECT, offsetof(RcItem, note), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct RcEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_RcItem, sizeof(RcItem), "RcItem", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RcEnv);

RcItem *item(const char *name, int level, const char *note = NULL)
{
	RcItem *it = (RcItem *)StructCreate(parse_RcItem);
	StructSetString(&it->name, name);
	it->level = level;
	if (note)
		StructSetString(&it->note, note);
	return it;
}

// A reference dictionary that asks the server for what it lacks; objects
// nobody references wait on its unreferenced list.
ResourceDictionary *requestingDict(const char *name)
{
	RefSystem_RegisterDictionary(name, 0, parse_RcItem, 0, 0, NULL, __FILE__, __LINE__);
	resDictRequestMissingData(name, 10000, 0, resClientRequestCB);
	return resGetDictionary(name);
}

RcItem *held(const char *dict, const char *name)
{
	return (RcItem *)resGetObject(dict, name);
}

typedef std::vector<uint8_t> Bytes;

// What the struct sender writes: the whole struct, or with old the fields
// that differ.
Bytes structBytes(ParseTable *table, const void *oldStruct, const void *newStruct)
{
	Packet *p = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(p, false);
	ParserSend(table, p, oldStruct, newStruct, oldStruct ? allowDiffs : forceFull, 0, 0, NULL);
	int size = 0;
	uint8_t *data = pktGetData(p, &size);
	Bytes out(data, data + size);
	pktFree(&p);
	return out;
}

struct Enc {
	Bytes b;
	Enc &packed(uint32_t v)
	{
		if (v < 64) {
			b.push_back((uint8_t)(v << 2));
		} else {
			EXPECT_LT(v, 16384u);
			b.push_back((uint8_t)(((v & 63) << 2) | 1));
			b.push_back((uint8_t)(v >> 6));
		}
		return *this;
	}
	Enc &str(const char *s)
	{
		b.insert(b.end(), s, s + strlen(s) + 1);
		return *this;
	}
	Enc &bit(int v)
	{
		b.push_back((uint8_t)(v ? 1 : 0));
		return *this;
	}
	Enc &raw(const Bytes &more)
	{
		b.insert(b.end(), more.begin(), more.end());
		return *this;
	}
	Enc &head(int kind, const char *dict, const char *name) { return packed((uint32_t)kind).str(dict).str(name); }
	// An object update: data, server edit mode, diff, the struct.
	Enc &object(int kind, const char *dict, const char *name, const RcItem *oldItem, const RcItem *newItem,
		int serverEdit = 0)
	{
		return head(kind, dict, name).bit(1).bit(serverEdit).bit(oldItem != NULL).raw(
			structBytes(parse_RcItem, oldItem, newItem));
	}
	Enc &end() { return packed(0); }
};

// Reads the update stream from the bytes; the packet's remaining count
// after the read goes to *left.
int receive(const Bytes &bytes, int *left = NULL)
{
	Bytes copy = bytes;
	Packet *p = pktCreateWithData(copy.empty() ? NULL : copy.data(), (int)copy.size());
	int ok = resClientReceiveUpdates(p);
	if (left)
		*left = pktGetRemaining(p);
	pktFree(&p);
	return ok;
}

Bytes sendRequests()
{
	Packet *p = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(p, false);
	resClientSendRequests(p);
	int size = 0;
	uint8_t *data = pktGetData(p, &size);
	Bytes out(data, data + size);
	pktFree(&p);
	return out;
}

std::string queued()
{
	ResourceRequest **q = *resClientQueuedRequests();
	std::string out;
	for (int i = 0; i < eaSize(&q); i++) {
		if (!out.empty())
			out += ", ";
		out += std::string(resRequestTypeName(q[i]->operation)) + " " + q[i]->ResourceName;
	}
	return out;
}

std::vector<std::string> gEvents;
void recordEvent(int kind, const char *, const char *name, void *, void *)
{
	gEvents.push_back(std::to_string(kind) + ":" + name);
}

std::vector<std::string> gLists;
void displayList(ResourceActionList *list)
{
	for (int i = 0; i < eaSize(&list->Action); i++)
		gLists.push_back(std::string("display ") + list->Action[i]->ResourceName + " " +
			std::to_string(list->Action[i]->ActionType));
}
void completedList(ResourceActionList *list)
{
	gLists.push_back("completed " + std::to_string(list->Result));
}

ResourceActionList *actionList(const char *dict, const char *name, int type)
{
	ResourceActionList *list = (ResourceActionList *)StructCreate(resActionListParseTable());
	ResourceAction *a = (ResourceAction *)StructCreate(resActionParseTable());
	a->DictName = allocAddCaseSensitiveString(dict);
	a->ResourceName = allocAddCaseSensitiveString(name);
	a->ActionType = type;
	eaPush(&list->Action, a);
	list->Result = 2;
	return list;
}

} // namespace

// Requests go out in queue order with the packed 0 after them; a GET for
// an object that arrived since it was queued is not written; an action list
// follows its flag bit whole.
TEST(ResourceClient, RequestStreamBytes)
{
	resClientCancelQueuedRequests();
	ResourceDictionary *d = requestingDict("RcReq");
	resGetOrCreateStatus(d, "arrived")->flags |= RESSTATUS_PRESENT;
	ResourceActionList *list = actionList("RcReq", "b", kResAction_Check_Out);
	resClientRequestCB("RcReq", RESREQUEST_GET_RESOURCE, "b", NULL, "t");
	resClientRequestCB("RcReq", RESREQUEST_GET_RESOURCE, "arrived", NULL, "t");
	resClientRequestCB("RcReq", RESREQUEST_GET_RESOURCE, "a", NULL, "t");
	resClientRequestCB("RcReq", RESREQUEST_SUBSCRIBE_TO_INDEX, "ON", NULL, "t");
	resClientRequestCB(GLOBALCOMMANDS_DICTIONARY, RESREQUEST_APPLY_RESOURCE_ACTIONS, "IGNORE", list, "t");
	resClientRequestCB(GLOBALCOMMANDS_DICTIONARY, RESREQUEST_APPLY_RESOURCE_ACTIONS, "IGNORE", NULL, "t");
	Enc want;
	want.head(RESREQUEST_SUBSCRIBE_TO_INDEX, "RcReq", "ON")
		.head(RESREQUEST_GET_RESOURCE, "RcReq", "a")
		.head(RESREQUEST_GET_RESOURCE, "RcReq", "b")
		.head(RESREQUEST_APPLY_RESOURCE_ACTIONS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
		.bit(1)
		.raw(structBytes(resActionListParseTable(), NULL, list))
		.head(RESREQUEST_APPLY_RESOURCE_ACTIONS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
		.bit(0)
		.end();
	Bytes got = sendRequests();
	EXPECT_EQ(got, want.b);
	EXPECT_FALSE(resClientHasQueuedRequests());
	StructDestroy(resActionListParseTable(), list);

	// Nothing queued: the terminator alone.
	EXPECT_EQ(sendRequests(), Bytes{0});

	// A name of 64 and more characters goes out whole (two-byte packed kinds
	// do not occur: the largest kind is 11).
	std::string longName(300, 'q');
	resClientRequestCB("RcReq", RESREQUEST_OPEN_RESOURCE, longName.c_str(), NULL, "t");
	EXPECT_EQ(sendRequests(), Enc().head(RESREQUEST_OPEN_RESOURCE, "RcReq", longName.c_str()).end().b);
}

// The update kinds applied by the client's state: an object is stored, a
// MODIFIED for an object never requested is ignored outside edit mode, a
// diff without a base is read and thrown away and the next update still
// reads, a diff with a base changes only what it names, a DESTROYED without
// data removes.
TEST(ResourceClient, ObjectUpdatesApplyOnlyInTheirStates)
{
	requestingDict("RcObj");
	RcItem *n1 = item("n1", 3, "kept"), *n1b = item("n1", 5, "kept");
	RcItem *u1 = item("u1", 4), *ghost = item("ghost", 1), *ghost2 = item("ghost", 2), *n2 = item("n2", 9);
	Enc e;
	e.object(RESUPDATE_NEW_RESOURCE, "RcObj", "n1", NULL, n1)
		.object(RESUPDATE_MODIFIED_RESOURCE, "RcObj", "u1", NULL, u1)
		.object(RESUPDATE_MODIFIED_RESOURCE, "RcObj", "ghost", ghost, ghost2)
		.object(RESUPDATE_NEW_RESOURCE, "RcObj", "n2", NULL, n2)
		.object(RESUPDATE_MODIFIED_RESOURCE, "RcObj", "n1", n1, n1b)
		.end();
	int left = -1;
	EXPECT_TRUE(receive(e.b, &left));
	EXPECT_EQ(left, 0);
	ASSERT_NE(held("RcObj", "n1"), nullptr);
	EXPECT_EQ(held("RcObj", "n1")->level, 5);
	EXPECT_STREQ(held("RcObj", "n1")->note, "kept");
	EXPECT_EQ(held("RcObj", "u1"), nullptr);
	EXPECT_EQ(held("RcObj", "ghost"), nullptr);
	ASSERT_NE(held("RcObj", "n2"), nullptr);
	EXPECT_EQ(held("RcObj", "n2")->level, 9);
	ResourceStatus *s = resGetStatus(resGetDictionary("RcObj"), "n2");
	ASSERT_NE(s, nullptr);
	EXPECT_TRUE(s->flags & RESSTATUS_REQUESTED);
	EXPECT_FALSE(s->flags & RESSTATUS_IS_EDIT_COPY);

	EXPECT_TRUE(receive(Enc().head(RESUPDATE_DESTROYED_RESOURCE, "RcObj", "n2").bit(0).end().b));
	EXPECT_EQ(held("RcObj", "n2"), nullptr);
	for (RcItem *it : {n1, n1b, u1, ghost, ghost2, n2})
		StructDestroy(parse_RcItem, it);
}

// In edit mode an object sent as non-editing is refused with the error;
// one sent in edit mode is stored as an edit copy.
TEST(ResourceClient, EditModeMustMatchTheServers)
{
	ResourceDictionary *d = requestingDict("RcEdit");
	d->bEditMode = 1;
	RcItem *x = item("x", 1);
	HkAssertRecorder rec;
	EXPECT_TRUE(receive(Enc().object(RESUPDATE_NEW_RESOURCE, "RcEdit", "x", NULL, x, 0).end().b));
	EXPECT_EQ(held("RcEdit", "x"), nullptr);
	EXPECT_EQ(rec.contains("Received RcEdit 'x' from server in wrong mode.  Server sent it as non-editing and client "
						   "thinks it should be editing.  If you see this, get a programmer to find out what went "
						   "wrong!"),
		1);
	EXPECT_TRUE(receive(Enc().object(RESUPDATE_NEW_RESOURCE, "RcEdit", "x", NULL, x, 1).end().b));
	ASSERT_NE(held("RcEdit", "x"), nullptr);
	EXPECT_TRUE(resGetStatus(d, "x")->flags & RESSTATUS_IS_EDIT_COPY);
	d->bEditMode = 0;
	StructDestroy(parse_RcItem, x);
}

TEST(ResourceClient, IndexSubscribedOnInAnyCase)
{
	ResourceDictionary *d = requestingDict("RcSub");
	struct Case {
		const char *name;
		int on;
	} cases[] = {{"on", 1}, {"OFF", 0}, {"ON", 1}, {"x", 0}, {"oN", 1}, {"", 0}};
	for (const Case &c : cases) {
		EXPECT_TRUE(receive(Enc().head(RESUPDATE_INDEX_SUBSCRIBED, "RcSub", c.name).end().b)) << c.name;
		EXPECT_EQ(d->bIndexSubscribed, c.on) << c.name;
	}
}

// Index entries, name spaces, locks, errors and action lists reach their
// places; the entry and lock events run.
TEST(ResourceClient, RecordUpdatesReachTheirPlaces)
{
	ResourceDictionary *d = requestingDict("RcRec");
	resDictRegisterEventCallback("RcRec", recordEvent, NULL);
	gEvents.clear();
	gLists.clear();
	resSetDisplayResourceStatusCB(displayList);
	resSetHandleCompletedActionsCB(completedList);

	ResourceInfo *info = (ResourceInfo *)StructCreate(resInfoParseTable());
	info->resourceName = allocAddString("i1");
	info->resourceScope = allocAddString("Top/Sub");
	info->resourceID = 77;
	StructSetString(&info->resourceDisplayName, "Item One");
	ResourceNameSpace *ns = (ResourceNameSpace *)StructCreate(resNameSpaceParseTable());
	StructSetString(&ns->pName, "rcns");
	eaPush(&ns->ppDependencies, StructAllocString("base"));
	ErrorMessage *em = (ErrorMessage *)StructCreate(resErrorMessageParseTable());
	estrPrintf(&em->estrMsg, "RcRec broke on %s", "i1");
	// Pooled names arrive in the string pool's canonical case: "Rec1" is one.
	ResourceActionList *shown = actionList("RcRec", "Rec1", kResAction_Modify);
	ResourceActionList *done = actionList("RcRec", "Rec1", kResAction_Commit);

	Enc e;
	e.head(RESUPDATE_INDEX_UPDATE, "RcRec", "i1").bit(1).raw(structBytes(resInfoParseTable(), NULL, info));
	e.head(RESUPDATE_NAMESPACE_UPDATE, "RcRec", "rcns").bit(1).raw(structBytes(resNameSpaceParseTable(), NULL, ns));
	e.head(RESUPDATE_LOCKED, "RcRec", "i1");
	e.head(RESUPDATE_ERROR, "RcRec", "i1").bit(1).raw(structBytes(resErrorMessageParseTable(), NULL, em));
	e.head(RESUPDATE_DISPLAY_RESOURCE_STATUS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
		.bit(1)
		.raw(structBytes(resActionListParseTable(), NULL, shown));
	e.head(RESUPDATE_HANDLE_COMPLETED_ACTIONS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
		.bit(1)
		.raw(structBytes(resActionListParseTable(), NULL, done));
	e.end();
	HkAssertRecorder rec;
	EXPECT_TRUE(receive(e.b));
	ResourceInfo *got = resGetInfo("RcRec", "i1");
	ASSERT_NE(got, nullptr);
	EXPECT_STREQ(got->resourceScope, "Top/Sub");
	EXPECT_STREQ(got->resourceDisplayName, "Item One");
	EXPECT_EQ(got->resourceID, 77);
	ResourceNameSpace *gotNs = resNameSpaceFind("rcns");
	ASSERT_NE(gotNs, nullptr);
	ASSERT_EQ(eaSize(&gotNs->ppDependencies), 1);
	EXPECT_STREQ(gotNs->ppDependencies[0], "base");
	EXPECT_EQ(resGetStatus(d, "i1")->LockOwner, 1u);
	EXPECT_EQ(rec.contains("RcRec broke on i1"), 1);
	EXPECT_EQ(gLists, (std::vector<std::string>{"display Rec1 3", "completed 2"}));

	// Without data the entry and the name space go; unlocking clears the owner.
	Enc e2;
	e2.head(RESUPDATE_INDEX_UPDATE, "RcRec", "i1").bit(0);
	e2.head(RESUPDATE_NAMESPACE_UPDATE, "RcRec", "rcns").bit(0);
	e2.head(RESUPDATE_UNLOCKED, "RcRec", "i1");
	e2.end();
	EXPECT_TRUE(receive(e2.b));
	EXPECT_EQ(resGetInfo("RcRec", "i1"), nullptr);
	EXPECT_EQ(resNameSpaceFind("rcns"), nullptr);
	ResourceStatus *s = resGetStatus(d, "i1");
	EXPECT_TRUE(!s || s->LockOwner == 0);
	EXPECT_EQ(gEvents, (std::vector<std::string>{"6:i1", "4:i1", "6:i1", "5:i1"}));

	resSetDisplayResourceStatusCB(NULL);
	resSetHandleCompletedActionsCB(NULL);
	resDictRemoveEventCallback("RcRec", recordEvent);
	StructDestroy(resInfoParseTable(), info);
	StructDestroy(resNameSpaceParseTable(), ns);
	StructDestroy(resErrorMessageParseTable(), em);
	StructDestroy(resActionListParseTable(), shown);
	StructDestroy(resActionListParseTable(), done);
}

// The first update that cannot be read ends the read: it is reported, the
// rest of the packet is skipped, nothing after it is applied.
TEST(ResourceClient, UnreadableUpdateEndsTheRead)
{
	requestingDict("RcBad");
	RefSystem_RegisterDictionary("RcNotRequesting", 0, parse_RcItem, 0, 0, NULL, __FILE__, __LINE__);
	RcItem *obj = item("o", 1);
	struct Case {
		const char *label;
		Bytes bad;
		const char *report;
	} cases[] = {
		{"an unknown kind", Enc().head(14, "RcBad", "x").b,
			"Unable to unpack Unknown message from server.  Client is in bad state now."},
		{"the server-side fence kind", Enc().head(RESUPDATE_FENCE_INSTRUCTION, "RcBad", "x").b,
			"Invalid Reference command sent from server!"},
		{"an object for a dictionary that does not request",
			Enc().object(RESUPDATE_NEW_RESOURCE, "RcNotRequesting", "o", NULL, obj).b,
			"Unable to unpack Resource Update message from server.  Client is in bad state now."},
		{"an object for an unknown dictionary", Enc().object(RESUPDATE_FORCE_UPDATE, "RcNoSuchDict", "o", NULL, obj).b,
			"Unable to unpack Resource Update message from server.  Client is in bad state now."},
		{"an index entry whose struct is cut", Enc().head(RESUPDATE_INDEX_UPDATE, "RcBad", "i").bit(1).packed(1).b,
			"the rest of the packet is dropped"},
	};
	int n = 0;
	for (const Case &c : cases) {
		std::string after = "after" + std::to_string(n++);
		RcItem *next = item(after.c_str(), 2);
		Enc e;
		e.raw(c.bad).object(RESUPDATE_NEW_RESOURCE, "RcBad", after.c_str(), NULL, next).end();
		HkAssertRecorder rec;
		int left = -1;
		EXPECT_FALSE(receive(e.b, &left)) << c.label;
		EXPECT_EQ(left, 0) << c.label;
		EXPECT_EQ(held("RcBad", after.c_str()), nullptr) << c.label;
		EXPECT_GE(rec.contains(c.report), 1) << c.label;
		StructDestroy(parse_RcItem, next);
	}
	// Without data an update for a dictionary that does not request reads
	// on: the next one is applied.
	{
		HkAssertRecorder rec;
		RcItem *next = item("afterNoData", 2);
		Enc e;
		e.head(RESUPDATE_DESTROYED_RESOURCE, "RcNotRequesting", "o").bit(0);
		e.object(RESUPDATE_NEW_RESOURCE, "RcBad", "afterNoData", NULL, next).end();
		EXPECT_TRUE(receive(e.b));
		EXPECT_NE(held("RcBad", "afterNoData"), nullptr);
		EXPECT_EQ(rec.contains("Unable to unpack Resource Update message from server.  Client is in bad state now."), 1);
		StructDestroy(parse_RcItem, next);
	}
	StructDestroy(parse_RcItem, obj);
}

// Every cut of a valid stream ends the read without the terminator: the
// updates wholly before the cut are applied, none from the cut on.
TEST(ResourceClient, TruncatedStreamsApplyOnlyWholeUpdates)
{
	requestingDict("RcCut");
	RcItem *a = item("a", 1, "first"), *b = item("b", 2, "second");
	ResourceInfo *info = (ResourceInfo *)StructCreate(resInfoParseTable());
	info->resourceScope = allocAddString("S");
	const int total = (int)Enc()
						  .object(RESUPDATE_NEW_RESOURCE, "RcCut", "c000a", NULL, a)
						  .head(RESUPDATE_INDEX_UPDATE, "RcCut", "c000i")
						  .bit(1)
						  .raw(structBytes(resInfoParseTable(), NULL, info))
						  .object(RESUPDATE_NEW_RESOURCE, "RcCut", "c000b", NULL, b)
						  .end()
						  .b.size();
	HkAssertRecorder rec;
	for (int cut = 0; cut < total; cut++) {
		std::string num = std::to_string(1000 + cut).substr(1);
		std::string sa = "c" + num + "a", si = "c" + num + "i", sb = "c" + num + "b";
		const char *na = sa.c_str(), *ni = si.c_str(), *nb = sb.c_str();
		Enc first, second, third;
		first.object(RESUPDATE_NEW_RESOURCE, "RcCut", na, NULL, a);
		second.head(RESUPDATE_INDEX_UPDATE, "RcCut", ni).bit(1).raw(structBytes(resInfoParseTable(), NULL, info));
		third.object(RESUPDATE_NEW_RESOURCE, "RcCut", nb, NULL, b);
		Enc all;
		all.raw(first.b).raw(second.b).raw(third.b).end();
		ASSERT_EQ((int)all.b.size(), total);
		Bytes cutBytes(all.b.begin(), all.b.begin() + cut);
		int left = -1;
		EXPECT_FALSE(receive(cutBytes, &left)) << cut;
		EXPECT_EQ(left, 0) << cut;
		int end1 = (int)first.b.size(), end2 = end1 + (int)second.b.size(), end3 = end2 + (int)third.b.size();
		EXPECT_EQ(held("RcCut", na) != nullptr, cut >= end1) << cut;
		EXPECT_EQ(resGetInfo("RcCut", ni) != nullptr, cut >= end2) << cut;
		EXPECT_EQ(held("RcCut", nb) != nullptr, cut >= end3) << cut;
	}
	StructDestroy(parse_RcItem, a);
	StructDestroy(parse_RcItem, b);
	StructDestroy(resInfoParseTable(), info);
}

// Random bytes, alone or behind a valid update head, end the read without
// a crash, and a read that fails leaves nothing of the packet unread.
TEST(ResourceClient, BoundedRandomInput)
{
	requestingDict("RcFuzz");
	uint32_t seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) & 0xFFFFFF;
	};
	HkAssertRecorder rec;
	int failed = 0;
	for (int round = 0; round < 3000; round++) {
		Enc e;
		switch (round % 3) {
		case 0: break;
		case 1: e.head(RESUPDATE_NEW_RESOURCE + (int)(next() % 10), "RcFuzz", "r"); break;
		default: e.head(RESUPDATE_NEW_RESOURCE, "RcFuzz", "r").bit(1).bit(0).bit(next() & 1); break;
		}
		int len = (int)(next() % 48);
		for (int i = 0; i < len; i++)
			e.b.push_back((uint8_t)next());
		int left = -1;
		if (!receive(e.b, &left)) {
			failed++;
			EXPECT_EQ(left, 0) << round;
		}
	}
	EXPECT_GT(failed, 0);
}

// A refetching dictionary drops what it holds and asks for every requested
// name again; otherwise subscriptions, the whole-dictionary request and
// each status's request are sent again.
TEST(ResourceClient, SyncAfterReconnect)
{
	resClientCancelQueuedRequests();
	RefSystem_RegisterDictionary("RcRefetch", 0, parse_RcItem, 0, 0, NULL, __FILE__, __LINE__);
	resDictRequestMissingData("RcRefetch", 100, 1, resClientRequestCB);
	ResourceDictionary *r = resGetDictionary("RcRefetch");
	resUpdateObjectByName("RcRefetch", "heldOne", item("heldOne", 1));
	ASSERT_NE(held("RcRefetch", "heldOne"), nullptr);
	resGetStatus(r, "heldOne")->flags |= RESSTATUS_REQUESTED | RESSTATUS_REFS_EXIST;
	resGetOrCreateStatus(r, "missingOne")->flags |= RESSTATUS_REQUESTED | RESSTATUS_REFS_EXIST;
	resSyncDictionaryToServer("RcRefetch", "t");
	EXPECT_EQ(held("RcRefetch", "heldOne"), nullptr);
	EXPECT_EQ(queued(), "GET_RESOURCE heldOne, GET_RESOURCE missingOne");
	resClientCancelQueuedRequests();

	ResourceDictionary *d = requestingDict("RcSync");
	d->iIndexSubscriptions = 2;
	d->bGetAllRequested = 1;
	resGetOrCreateStatus(d, "absent")->flags |= RESSTATUS_REQUESTED;
	resGetOrCreateStatus(d, "present")->flags |= RESSTATUS_REQUESTED | RESSTATUS_PRESENT;
	resGetOrCreateStatus(d, "editing")->flags |= RESSTATUS_REQUESTED | RESSTATUS_IS_EDIT_COPY;
	resGetOrCreateStatus(d, "unrequested")->flags |= RESSTATUS_REFS_EXIST;
	resSyncDictionaryToServer("RcSync", "t");
	// The second subscription is a repeat in the queue.
	EXPECT_EQ(queued(), "SUBSCRIBE_TO_INDEX ON, GET_RESOURCE absent, OPEN_RESOURCE editing, HAS_RESOURCE present, "
						"GET_ALL_RESOURCES INVALID");
	resClientCancelQueuedRequests();

	// A dictionary with another request callback is left alone.
	RefSystem_RegisterDictionary("RcOwnCB", 0, parse_RcItem, 0, 0, NULL, __FILE__, __LINE__);
	resDictRequestMissingData("RcOwnCB", 0, 1, [](const char *, int, const char *, void *, const char *) {});
	resGetOrCreateStatus(resGetDictionary("RcOwnCB"), "z")->flags |= RESSTATUS_REQUESTED;
	resSyncDictionaryToServer("RcOwnCB", "t");
	EXPECT_EQ(queued(), "");

	// Missing resources: only requested ones that are absent.
	resRequestMissingResources("RcSync", "t");
	EXPECT_EQ(queued(), "GET_RESOURCE absent, GET_RESOURCE editing");
	resClientCancelQueuedRequests();
}

TEST(ResourceClient, SubscriptionsAndWholeDictionaryRequests)
{
	resClientCancelQueuedRequests();
	ResourceDictionary *d = requestingDict("RcIdx");
	resDictSubscribeToIndex("RcIdx", 1, "t");
	resDictSubscribeToIndex("RcIdx", 1, "t");
	resDictSubscribeToIndex("RcIdx", 0, "t");
	EXPECT_EQ(d->iIndexSubscriptions, 1);
	EXPECT_EQ(queued(), "SUBSCRIBE_TO_INDEX OFF, SUBSCRIBE_TO_INDEX ON");
	resClientCancelQueuedRequests();
	resDictRequestAllResources("RcIdx", "t");
	EXPECT_TRUE(d->bGetAllRequested);
	EXPECT_EQ(queued(), "GET_ALL_RESOURCES INVALID");
	resClientCancelQueuedRequests();

	fileSetForceProductionMode(1);
	{
		HkAssertRecorder rec;
		resDictSubscribeToIndex("RcIdx", 1, "t");
		resDictRequestAllResources("RcIdx", "t");
		EXPECT_EQ(rec.contains("Can't run dev commands in production mode"), 2);
	}
	fileSetForceProductionMode(0);
	EXPECT_EQ(d->iIndexSubscriptions, 1);
	EXPECT_EQ(queued(), "");
}

// The receive prints: bit 2 for every dictionary, bit 1 adds the text of a
// whole object; nothing without the setting.
TEST(ResourceClient, ReceivePrints)
{
	requestingDict("RcPrint");
	RcItem *p1 = item("p1", 6);
	Enc one;
	one.object(RESUPDATE_NEW_RESOURCE, "RcPrint", "p1", NULL, p1);
	const std::string bytes = std::to_string(one.b.size()) + " bytes.\n";
	char *text = NULL;
	ParserWriteText(&text, parse_RcItem, p1, 0, 0, 0, 0, 0, NULL);
	const std::string full = std::string("Full:\n") + text + "\n";
	estrDestroy(&text);
	struct Case {
		int setting;
		std::string printed;
	} cases[] = {
		{0, ""},
		{4, "Receiving op 3: RcPrint[p1].\n" + bytes},
		{6, "Receiving op 3: RcPrint[p1].\n" + bytes + full},
		{1, ""}, // copy dictionaries only
	};
	printfSetHook(capturePrint);
	for (const Case &c : cases) {
		printContainerReceives = c.setting;
		gPrinted.clear();
		EXPECT_TRUE(receive(Enc().raw(one.b).end().b)) << c.setting;
		EXPECT_EQ(gPrinted, c.printed) << c.setting;
	}
	printContainerReceives = 0;
	printfSetHook(NULL);
	StructDestroy(parse_RcItem, p1);
}

// A diff prints only the fields it changes against the client's object,
// and says so when it changes none.
TEST(ResourceClient, DiffPrintsShowTheChangedFields)
{
	requestingDict("RcDiffPrint");
	RcItem *held1 = item("d1", 6, "same");
	Enc first;
	first.object(RESUPDATE_NEW_RESOURCE, "RcDiffPrint", "d1", NULL, held1);
	ASSERT_TRUE(receive(Enc().raw(first.b).end().b));
	RcItem *changed = item("d1", 9, "same");
	struct Case {
		const RcItem *newer;
		const char *printed;
	} cases[] = {
		{changed, "Diff:\nlevel 9\n\n"},
		{changed, "No differences.\n"}, // the client already holds level 9
	};
	printfSetHook(capturePrint);
	printContainerReceives = 4;
	for (const Case &c : cases) {
		RcItem *base = held("RcDiffPrint", "d1");
		ASSERT_NE(base, nullptr);
		Enc diff;
		diff.object(RESUPDATE_MODIFIED_RESOURCE, "RcDiffPrint", "d1", base, c.newer);
		gPrinted.clear();
		EXPECT_TRUE(receive(Enc().raw(diff.b).end().b));
		const std::string tail = gPrinted.substr(gPrinted.find(" bytes.\n") + 8);
		EXPECT_EQ(tail, c.printed);
	}
	printContainerReceives = 0;
	printfSetHook(NULL);
	EXPECT_EQ(held("RcDiffPrint", "d1")->level, 9);
	StructDestroy(parse_RcItem, held1);
	StructDestroy(parse_RcItem, changed);
}

// Once per process every requesting dictionary with the standard callback
// subscribes, copy dictionaries and other callbacks aside.
TEST(ResourceClient, SubscribeAllOnce)
{
	resClientCancelQueuedRequests();
	ResourceDictionary *a = requestingDict("RcAllA");
	ResourceDictionary *copy = requestingDict("CopyDict_RcAll");
	copy->bIsCopyDictionary = 1;
	RefSystem_RegisterDictionary("RcAllOwn", 0, parse_RcItem, 0, 0, NULL, __FILE__, __LINE__);
	resDictRequestMissingData("RcAllOwn", 0, 0, [](const char *, int, const char *, void *, const char *) {});
	resSubscribeAllDictionariesToIndex("t");
	EXPECT_EQ(a->iIndexSubscriptions, 1);
	EXPECT_EQ(copy->iIndexSubscriptions, 0);
	EXPECT_EQ(resGetDictionary("RcAllOwn")->iIndexSubscriptions, 0);
	bool found = false;
	for (ResourceRequest *r : std::vector<ResourceRequest *>(*resClientQueuedRequests(),
			 *resClientQueuedRequests() + eaSize(resClientQueuedRequests())))
		found |= !strcmp(r->DictionaryName, "RcAllA") && r->operation == RESREQUEST_SUBSCRIBE_TO_INDEX;
	EXPECT_TRUE(found);
	resClientCancelQueuedRequests();
	resSubscribeAllDictionariesToIndex("t");
	EXPECT_EQ(a->iIndexSubscriptions, 1);
	EXPECT_FALSE(resClientHasQueuedRequests());
}
