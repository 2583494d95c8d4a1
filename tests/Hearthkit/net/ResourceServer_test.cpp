// The server side of the resource protocol: requests written by the client
// code read by the server, queued updates written into packets and checked
// byte by byte (or read back field by field), bad requests, index
// subscriptions, the packet limit, fences, locks and the editing login.
//
// The expected bytes come from an encoder written here from the field
// lists: a packed integer below 64 is one byte (value << 2); a string is
// its bytes and a NUL; one bit is one byte; a struct is what the struct
// sender writes.
#include "hk_test.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "Message.h"
#include "Message_h_ast.h"
#include "ReferenceSystem.h"
#include "ResourceClient.h"
#include "ResourceEditMode.h"
#include "ResourceEditing.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceServer.h"
#include "ResourceSystemIO.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "file.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"
#include "packet.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structNet.h"
#include "structmemory.h"
#include "textparser.h"
#include "timing.h"

namespace {

struct SvItem {
	char *name;
	int level;
	int secret;   // server only
	int draft;    // edit only
	int display;  // client only
};

// clang-format off
ParseTable parse_SvItem[] = {
	{ "SvItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(SvItem), 0, NULL, 0, NULL },
	{ "name",    TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(SvItem, name), 0, NULL, 0, NULL },
	{ "level",   TOK_INT_X, offsetof(SvItem, level), 0, NULL, 0, NULL },
	{ "secret",  TOK_INT_X | TOK_SERVER_ONLY, offsetof(SvItem, secret), 0, NULL, 0, NULL },
	{ "draft",   TOK_INT_X | TOK_EDIT_ONLY, offsetof(SvItem, draft), 0, NULL, 0, NULL },
	{ "display", TOK_INT_X | TOK_CLIENT_ONLY, offsetof(SvItem, display), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct SvEnv : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_SvItem, sizeof(SvItem), "SvItem", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new SvEnv);

SvItem *item(const char *name, int level, int secret = 0, int draft = 0, int display = 0)
{
	SvItem *it = (SvItem *)StructCreate(parse_SvItem);
	StructSetString(&it->name, name);
	it->level = level;
	it->secret = secret;
	it->draft = draft;
	it->display = display;
	return it;
}

// A dictionary that serves its objects to clients.
ResourceDictionary *servingDict(const char *name)
{
	RefSystem_RegisterDictionary(name, 0, parse_SvItem, 0, 0, NULL, __FILE__, __LINE__);
	resDictProvideMissingData(name);
	return resGetDictionary(name);
}

typedef std::vector<uint8_t> Bytes;

Bytes structBytes(ParseTable *table, const void *newStruct, uint64_t exclude = 0)
{
	Packet *p = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(p, false);
	ParserSend(table, p, NULL, newStruct, forceFull, 0, exclude, NULL);
	int size = 0;
	uint8_t *data = pktGetData(p, &size);
	Bytes out(data, data + size);
	pktFree(&p);
	return out;
}

const uint64_t kSendExclude = TOK_EDIT_ONLY | TOK_CLIENT_ONLY | TOK_SERVER_ONLY;

struct Enc {
	Bytes b;
	Enc &packed(uint32_t v)
	{
		EXPECT_LT(v, 64u);
		b.push_back((uint8_t)(v << 2));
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
	// An object update sent whole outside edit mode.
	Enc &object(int kind, const char *dict, const char *name, const SvItem *obj)
	{
		return head(kind, dict, name).bit(1).bit(0).bit(0).raw(structBytes(parse_SvItem, obj, kSendExclude));
	}
	Enc &end() { return packed(0); }
};

Bytes packetBytes(Packet *p)
{
	int size = 0;
	uint8_t *data = pktGetData(p, &size);
	return Bytes(data, data + size);
}

// The client's queued requests as the server reads them (for kinds the
// client writes whatever this process holds).
int serverReads(ResourceClientCache *client)
{
	Packet *p = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(p, false);
	resClientSendRequests(p);
	Bytes bytes = packetBytes(p);
	pktFree(&p);
	Packet *in = pktCreateWithData(bytes.data(), (int)bytes.size());
	int ok = resServerProcessClientRequests(in, client);
	EXPECT_EQ(pktGetRemaining(in), 0);
	pktFree(&in);
	return ok;
}

int readRaw(const Bytes &bytes, ResourceClientCache *client, int *left = NULL)
{
	Bytes copy = bytes;
	Packet *in = pktCreateWithData(copy.data(), (int)copy.size());
	int ok = resServerProcessClientRequests(in, client);
	if (left)
		*left = pktGetRemaining(in);
	pktFree(&in);
	return ok;
}

Bytes sendUpdates(ResourceClientCache *client, int bDestroyAfterSend = 1)
{
	Packet *p = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(p, false);
	resServerSendUpdatesToClient(p, client, NULL, 0, bDestroyAfterSend);
	Bytes out = packetBytes(p);
	pktFree(&p);
	return out;
}

std::string queued(ResourceClientCache *c)
{
	std::string out;
	for (int i = 0; i < eaSize(&c->ppQueuedUpdates); i++) {
		if (!out.empty())
			out += ", ";
		out += std::string(resUpdateTypeName(c->ppQueuedUpdates[i]->operation)) + " " +
			c->ppQueuedUpdates[i]->ResourceName;
	}
	return out;
}

int holds(ResourceClientCache *c, const char *dict, const char *name)
{
	ResourceDictCache *dc = resServerFindDictCache(c, dict);
	int v = 0;
	return dc && stashAddressFindInt(dc->sentVersions, allocAddString(name), &v);
}

std::vector<std::string> gBad;
void recordBad(uint32_t clientId, const char *text)
{
	gBad.push_back(std::to_string(clientId) + ": " + text);
}

struct BadPackets {
	BadPackets()
	{
		gBad.clear();
		resServerSetBadPacketCallback(recordBad);
	}
	~BadPackets() { resServerSetBadPacketCallback(NULL); }
	HkAssertRecorder rec;
};

} // namespace

// A GET (the client's bytes) for a present object is answered with it
// (without its server-only, edit-only and client-only fields), one for an
// absent object with no data; the client is then recorded as holding both.
TEST(ResourceServer, RequestsForMissingResourcesAreAnswered)
{
	resClientCancelQueuedRequests();
	servingDict("SvGet");
	SvItem *a = item("a", 7, 1, 2, 3);
	resUpdateObjectByName("SvGet", "a", a);
	ResourceClientCache *c = resServerCreateClientCache(101);
	Bytes gets = Enc()
					 .head(RESREQUEST_GET_RESOURCE, "SvGet", "a")
					 .head(RESREQUEST_GET_RESOURCE, "SvGet", "svAbsent")
					 .end()
					 .b;
	EXPECT_EQ(readRaw(gets, c), 1);
	EXPECT_EQ(queued(c), "NEW_RESOURCE a, NEW_RESOURCE svAbsent");
	EXPECT_TRUE(holds(c, "SvGet", "a"));
	EXPECT_TRUE(holds(c, "SvGet", "svAbsent"));
	Bytes want = Enc()
					 .object(RESUPDATE_NEW_RESOURCE, "SvGet", "a", a)
					 .head(RESUPDATE_NEW_RESOURCE, "SvGet", "svAbsent")
					 .bit(0)
					 .end()
					 .b;
	EXPECT_EQ(sendUpdates(c), want);
	EXPECT_FALSE(resServerHasQueuedUpdates(c));

	// Asked again: the client already has it, nothing is queued.
	EXPECT_EQ(readRaw(Enc().head(RESREQUEST_GET_RESOURCE, "SvGet", "a").end().b, c), 1);
	EXPECT_EQ(queued(c), "");
	// OPEN sends it whatever the client holds.
	resClientRequestCB("SvGet", RESREQUEST_OPEN_RESOURCE, "a", NULL, "t");
	EXPECT_EQ(serverReads(c), 1);
	EXPECT_EQ(sendUpdates(c), Enc().object(RESUPDATE_FORCE_UPDATE, "SvGet", "a", a).end().b);
	resServerDestroyClientCache(c);
}

// The fields a send leaves out, read back from the packet: outside edit
// mode the server-only, edit-only and client-only fields; in edit mode
// none. A copy made at queueing drops the server-only and edit-only ones.
TEST(ResourceServer, ExcludeMasksOmitTheFlaggedFields)
{
	ResourceDictionary *d = servingDict("SvMask");
	SvItem *x = item("x", 5, 11, 22, 33);
	resUpdateObjectByName("SvMask", "x", x);
	struct Case {
		int editMode;
		int secret, draft, display;
	} cases[] = {{0, 0, 0, 0}, {1, 11, 22, 33}};
	for (const Case &cs : cases) {
		d->bEditMode = (uint8_t)cs.editMode;
		ResourceClientCache *c = resServerCreateClientCache(102);
		resServerSendResourceToClient(c, "SvMask", "x", 0);
		Bytes out = sendUpdates(c);
		Packet *in = pktCreateWithData(out.data(), (int)out.size());
		EXPECT_EQ(pktGetBitsPacked(in), (uint32_t)RESUPDATE_NEW_RESOURCE);
		EXPECT_STREQ(pktGetStringTemp(in), "SvMask");
		EXPECT_STREQ(pktGetStringTemp(in), "x");
		EXPECT_EQ(pktGetBits(in, 1), 1u);                   // data
		EXPECT_EQ(pktGetBits(in, 1), (uint32_t)cs.editMode); // server edit mode
		EXPECT_EQ(pktGetBits(in, 1), 0u);                   // whole
		SvItem *got = (SvItem *)StructCreate(parse_SvItem);
		EXPECT_TRUE(ParserRecv(parse_SvItem, in, got, 0));
		EXPECT_STREQ(got->name, "x");
		EXPECT_EQ(got->level, 5) << cs.editMode;
		EXPECT_EQ(got->secret, cs.secret) << cs.editMode;
		EXPECT_EQ(got->draft, cs.draft) << cs.editMode;
		EXPECT_EQ(got->display, cs.display) << cs.editMode;
		EXPECT_EQ(pktGetBitsPacked(in), 0u);
		EXPECT_EQ(pktGetRemaining(in), 0);
		StructDestroy(parse_SvItem, got);
		pktFree(&in);
		resServerDestroyClientCache(c);
	}
	d->bEditMode = 0;
	ResourceClientCache *c = resServerCreateClientCache(103);
	resServerRequestSendResourceUpdate(d, "x", x, c, NULL, RESUPDATE_FORCE_UPDATE);
	ASSERT_EQ(eaSize(&c->ppQueuedUpdates), 1);
	SvItem *copy = (SvItem *)c->ppQueuedUpdates[0]->pData;
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->level, 5);
	EXPECT_EQ(copy->secret, 0);
	EXPECT_EQ(copy->draft, 0);
	EXPECT_EQ(copy->display, 33);
	resServerDestroyClientCache(c);
}

// A change queues MODIFIED to every client that holds the name (once, even
// when changed twice), a removal DESTROYED; clients that never got it, or
// cancelled it, get nothing; HAS_RESOURCE makes a client a holder.
TEST(ResourceServer, ChangesGoToEveryHolder)
{
	resClientCancelQueuedRequests();
	servingDict("SvChange");
	resUpdateObjectByName("SvChange", "a", item("a", 1));
	ResourceClientCache *getter = resServerCreateClientCache(111), *haver = resServerCreateClientCache(112),
						*canceller = resServerCreateClientCache(113), *stranger = resServerCreateClientCache(114);
	Bytes get = Enc().head(RESREQUEST_GET_RESOURCE, "SvChange", "a").end().b;
	EXPECT_EQ(readRaw(get, getter), 1);
	resClientRequestCB("SvChange", RESREQUEST_HAS_RESOURCE, "a", NULL, "t");
	EXPECT_EQ(serverReads(haver), 1);
	EXPECT_EQ(readRaw(get, canceller), 1);
	sendUpdates(canceller);
	resClientRequestCB("SvChange", RESREQUEST_CANCEL_REQUEST, "a", NULL, "t");
	EXPECT_EQ(serverReads(canceller), 1);
	EXPECT_FALSE(holds(canceller, "SvChange", "a"));
	resServerGetOrCreateDictCache(stranger, "SvChange");

	SvItem *a2 = item("a", 2), *a3 = item("a", 3);
	printResRequestCorrections = 1;
	printfSetHook(capturePrint);
	gPrinted.clear();
	resUpdateObjectByName("SvChange", "a", a2);
	resUpdateObjectByName("SvChange", "a", a3);
	printfSetHook(NULL);
	printResRequestCorrections = 0;
	EXPECT_EQ(queued(getter), "NEW_RESOURCE a, MODIFIED_RESOURCE a");
	EXPECT_NE(gPrinted.find("Adding request for SvChange[a] op MODIFIED_RESOURCE (last op NEW_RESOURCE).\n"),
		std::string::npos)
		<< gPrinted;
	EXPECT_NE(gPrinted.find("Ignoring duplicate request for SvChange[a] op MODIFIED_RESOURCE.\n"), std::string::npos)
		<< gPrinted;
	EXPECT_EQ(queued(haver), "MODIFIED_RESOURCE a");
	EXPECT_EQ(queued(canceller), "");
	EXPECT_EQ(queued(stranger), "");
	// Both updates of the getter carry the current object.
	EXPECT_EQ(sendUpdates(getter), Enc()
									   .object(RESUPDATE_NEW_RESOURCE, "SvChange", "a", a3)
									   .object(RESUPDATE_MODIFIED_RESOURCE, "SvChange", "a", a3)
									   .end()
									   .b);
	// Removed before the send: the queued MODIFIED goes out without data
	// (the client drops its copy), then DESTROYED.
	resUpdateObjectByName("SvChange", "a", NULL);
	EXPECT_EQ(sendUpdates(haver), Enc()
									  .head(RESUPDATE_MODIFIED_RESOURCE, "SvChange", "a")
									  .bit(0)
									  .head(RESUPDATE_DESTROYED_RESOURCE, "SvChange", "a")
									  .bit(0)
									  .end()
									  .b);
	for (ResourceClientCache *c : {getter, haver, canceller, stranger})
		resServerDestroyClientCache(c);
}

// Bad requests: each is reported through the callback and makes the answer
// 0; an unknown dictionary also ends the read there, an ignored one fails
// quietly and the read goes on.
TEST(ResourceServer, BadRequestsAreReported)
{
	servingDict("SvBad");
	RefSystem_RegisterDictionary("SvNotServing", 0, parse_SvItem, 0, 0, NULL, __FILE__, __LINE__);
	resUpdateObjectByName("SvBad", "ok", item("ok", 1));
	resServerIgnoreDictionary("SvIgnored");
	struct Case {
		const char *label;
		Bytes bytes;
		int result;
		std::vector<std::string> reports;
		std::string queued;
		int left;
	} cases[] = {
		{"unknown dictionary stops",
			Enc()
				.head(RESREQUEST_GET_RESOURCE, "SvNowhere", "x")
				.head(RESREQUEST_GET_RESOURCE, "SvBad", "ok")
				.end()
				.b,
			0, {"121: Invalid dictionary SvNowhere sent to dictionary request handler"}, "", 11},
		{"ignored dictionary goes on",
			Enc()
				.head(RESREQUEST_GET_RESOURCE, "SvIgnored", "x")
				.head(RESREQUEST_GET_RESOURCE, "SvBad", "ok")
				.end()
				.b,
			0, {}, "NEW_RESOURCE ok", 0},
		{"unknown kind and a dictionary that does not serve",
			Enc()
				.head(40, "SvBad", "x")
				.head(RESREQUEST_GET_RESOURCE, "SvNotServing", "y")
				.head(RESREQUEST_HAS_RESOURCE, "SvNotServing", "y")
				.head(RESREQUEST_SET_EDITMODE, "SvBad", "MAYBE")
				.head(RESREQUEST_GET_RESOURCE, "SvBad", "ok")
				.end()
				.b,
			0,
			{"121: Invalid command", "121: Invalid dictionary SvNotServing[y] for Get Resource",
				"121: Invalid dictionary SvNotServing for Has Resource", "121: Invalid edit mode packet sent"},
			"NEW_RESOURCE ok", 0},
		{"cut short", Enc().head(RESREQUEST_GET_RESOURCE, "SvBad", "ok").b, 0,
			{"121: Request stream ends without its terminator"}, "NEW_RESOURCE ok", 0},
		{"cut inside a name", Enc().packed(RESREQUEST_GET_RESOURCE).str("SvBad").b, 0,
			{"121: Request stream ends without its terminator"}, "", 0},
	};
	for (Case &cs : cases) {
		BadPackets bad;
		ResourceClientCache *c = resServerCreateClientCache(121);
		int left = -1;
		EXPECT_EQ(readRaw(cs.bytes, c, &left), cs.result) << cs.label;
		EXPECT_EQ(gBad, cs.reports) << cs.label;
		EXPECT_EQ(queued(c), cs.queued) << cs.label;
		if (cs.left) {
			EXPECT_EQ(left, cs.left) << cs.label;
		}
		for (const std::string &r : cs.reports)
			EXPECT_EQ(bad.rec.contains(("Invalid Resource Packet: " + r.substr(5)).c_str()), 1) << cs.label;
		resServerDestroyClientCache(c);
	}
}

// Index subscriptions count per client: the first ON queues the index and
// one INDEX_SUBSCRIBED "ON", the last OFF one "OFF"; a change of an entry
// goes to subscribed clients only.
TEST(ResourceServer, IndexSubscriptionsCount)
{
	ResourceDictionary *d = servingDict("SvIndex");
	d->bMaintainInfoIndex = 1;
	for (const char *n : {"b", "a"})
		resDictInfoGetOrCreateResource(d->pDictInfo, n);
	ResourceClientCache *c = resServerCreateClientCache(131), *other = resServerCreateClientCache(132);
	Bytes on = Enc().head(RESREQUEST_SUBSCRIBE_TO_INDEX, "SvIndex", "ON").end().b;
	Bytes off = Enc().head(RESREQUEST_SUBSCRIBE_TO_INDEX, "SvIndex", "OFF").end().b;
	EXPECT_EQ(readRaw(on, c), 1);
	EXPECT_EQ(readRaw(on, c), 1);
	EXPECT_EQ(queued(c), "INDEX_UPDATE a, INDEX_UPDATE b, INDEX_SUBSCRIBED ON");
	Bytes got = sendUpdates(c);
	ResourceInfo *ra = resDictInfoGetResource(d->pDictInfo, "a"), *rb = resDictInfoGetResource(d->pDictInfo, "b");
	EXPECT_EQ(got, Enc()
					   .head(RESUPDATE_INDEX_UPDATE, "SvIndex", "a")
					   .bit(1)
					   .raw(structBytes(resInfoParseTable(), ra))
					   .head(RESUPDATE_INDEX_UPDATE, "SvIndex", "b")
					   .bit(1)
					   .raw(structBytes(resInfoParseTable(), rb))
					   .head(RESUPDATE_INDEX_SUBSCRIBED, "SvIndex", "ON")
					   .end()
					   .b);
	resServerSendIndexUpdate(d, "a");
	EXPECT_EQ(queued(c), "INDEX_UPDATE a");
	EXPECT_EQ(queued(other), "");
	sendUpdates(c);
	EXPECT_EQ(readRaw(off, c), 1);
	EXPECT_EQ(queued(c), "");
	EXPECT_EQ(readRaw(off, c), 1);
	EXPECT_EQ(readRaw(off, c), 1); // below zero: stays at zero, nothing sent
	EXPECT_EQ(queued(c), "INDEX_SUBSCRIBED OFF");
	EXPECT_EQ(resServerFindDictCache(c, "SvIndex")->iIndexSubscriptions, 0);
	resServerDestroyClientCache(c);
	resServerDestroyClientCache(other);
}

namespace {
std::vector<std::string> gFences;
void recordFence(uint32_t id, void *user)
{
	ResourceClientCache *c = (ResourceClientCache *)user;
	gFences.push_back(std::to_string(id) + " after " + std::to_string(eaSize(&c->ppSentUpdates)));
}
} // namespace

// With the packet limit at 1 byte every send writes one update; a fence
// behind three updates fires when the send reaches it, after the three,
// and writes nothing. Kept updates go with resServerDestroySentUpdates.
TEST(ResourceServer, PacketLimitAndFences)
{
	servingDict("SvFence");
	for (const char *n : {"a", "b", "c"})
		resUpdateObjectByName("SvFence", n, item(n, 1));
	ResourceClientCache *c = resServerCreateClientCache(141);
	for (const char *n : {"c", "a", "b"})
		resServerSendResourceToClient(c, "SvFence", n, 0);
	gFences.clear();
	uint32_t f1 = resServerQueueFence(c, recordFence, c);
	uint32_t f2 = resServerQueueFence(c, recordFence, c);
	EXPECT_EQ(f2, f1 + 1);
	int keep = MaxResourcePacket;
	MaxResourcePacket = 1;
	for (const char *n : {"a", "b", "c"}) {
		EXPECT_EQ(sendUpdates(c, 0),
			Enc().object(RESUPDATE_NEW_RESOURCE, "SvFence", n, (SvItem *)resGetObject("SvFence", n)).end().b)
			<< n;
		EXPECT_TRUE(gFences.empty()) << n;
	}
	EXPECT_EQ(sendUpdates(c, 0), Enc().end().b);
	MaxResourcePacket = keep;
	EXPECT_EQ(gFences, (std::vector<std::string>{std::to_string(f1) + " after 3", std::to_string(f2) + " after 3"}));
	EXPECT_EQ(eaSize(&c->ppSentUpdates), 3);
	resServerDestroySentUpdates(c);
	EXPECT_EQ(eaSize(&c->ppSentUpdates), 0);
	// A fence callback that queues more: the new update waits for the next
	// send.
	resServerSendResourceToClient(c, "SvFence", "a", 1);
	resServerQueueFence(
		c, [](uint32_t, void *user) { resServerSendResourceToClient((ResourceClientCache *)user, "SvFence", "b", 1); },
		c);
	EXPECT_EQ(sendUpdates(c), Enc()
								  .object(RESUPDATE_FORCE_UPDATE, "SvFence", "a", (SvItem *)resGetObject("SvFence", "a"))
								  .end()
								  .b);
	EXPECT_EQ(queued(c), "FORCE_UPDATE b");
	EXPECT_EQ(sendUpdates(c), Enc()
								  .object(RESUPDATE_FORCE_UPDATE, "SvFence", "b", (SvItem *)resGetObject("SvFence", "b"))
								  .end()
								  .b);
	{
		HkAssertRecorder rec;
		EXPECT_EQ(resServerQueueFence(c, NULL, NULL), 0u);
		EXPECT_EQ(rec.contains("pFenceCB"), 1);
	}
	resServerDestroyClientCache(c);
}

namespace {
std::vector<std::string> gLockEvents;
void recordLockEvent(int kind, const char *, const char *name, void *, void *)
{
	if (kind == RESEVENT_RESOURCE_LOCKED || kind == RESEVENT_RESOURCE_UNLOCKED)
		gLockEvents.push_back(std::string(kind == RESEVENT_RESOURCE_LOCKED ? "lock " : "unlock ") + name);
}

Bytes loginBytes(const char *login, int bLogin = 1)
{
	return Enc()
		.head(bLogin ? RESREQUEST_REQUEST_EDITING_LOGIN : RESREQUEST_REQUEST_EDITING_LOGOFF, GLOBALCOMMANDS_DICTIONARY,
			login)
		.end()
		.b;
}
} // namespace

// Editing logins and locks: a login must name the client's own account; a
// login takes the locks of what its user owns (LOCKED); a second client of
// the same user is refused with the alert; moving a lock tells both
// clients; logging off or going away gives the locks up (UNLOCKED).
TEST(ResourceServer, LocksGoToTheirEditors)
{
	ResourceDictionary *d = servingDict("SvLock");
	resUpdateObjectByName("SvLock", "r", item("r", 1));
	StructSetString(&resGetOrCreateStatus(d, "r")->ResourceOwner, "ann");
	resDictRegisterEventCallback("SvLock", recordLockEvent, NULL);
	gLockEvents.clear();
	ResourceClientCache *ann = resServerCreateClientCache(151), *bob = resServerCreateClientCache(152),
						*ann2 = resServerCreateClientCache(153), *anon = resServerCreateClientCache(154);
	resServerSetClientAccount(ann, "ann");
	resServerSetClientAccount(bob, "bob");
	resServerSetClientAccount(ann2, "Ann");
	{
		BadPackets bad;
		// Somebody else's login, and a client whose account is unknown.
		EXPECT_EQ(readRaw(loginBytes("ann"), bob), 0);
		EXPECT_EQ(readRaw(loginBytes("ann"), anon), 0);
		EXPECT_EQ(gBad, (std::vector<std::string>{"152: Editing login ann does not match the client's account",
							"154: Editing login ann does not match the client's account"}));
		EXPECT_STREQ(bob->pLoginName, "");
		EXPECT_EQ(resServerFindEditingClient(), nullptr);
	}
	EXPECT_EQ(readRaw(loginBytes("ann"), ann), 1);
	EXPECT_STRCASEEQ(ann->pLoginName, "ann");
	EXPECT_EQ(resServerFindEditingClient(), ann);
	EXPECT_EQ(resGetLockOwner("SvLock", "r"), 151u);
	EXPECT_EQ(queued(ann), "LOCKED r");
	EXPECT_EQ(sendUpdates(ann), Enc().head(RESUPDATE_LOCKED, "SvLock", "r").end().b);
	{
		HkAssertRecorder rec;
		const char *alert =
			"User ann is already logged in for editing. You should use your first client or close it";
		EXPECT_EQ(readRaw(loginBytes("ann"), ann2), 1);
		EXPECT_EQ(rec.contains(alert), 1);
		EXPECT_STREQ(ann2->pLoginName, "");
		// Local editing sees the logged-in client too (the same alert).
		const char *local = NULL;
		resCheckEditingLogin(&local);
		EXPECT_EQ(local, nullptr);
	}

	// The lock moves: the old holder is told first.
	resServerSetLockOwner(d, "r", 152);
	EXPECT_EQ(queued(ann), "UNLOCKED r");
	EXPECT_EQ(queued(bob), "LOCKED r");
	resServerSetLockOwner(d, "r", 152); // no change, nothing queued
	EXPECT_EQ(queued(bob), "LOCKED r");
	// Back to its owner's client.
	resServerApplyResourceOwner(d, "r");
	EXPECT_EQ(resGetLockOwner("SvLock", "r"), 151u);
	EXPECT_EQ(queued(bob), "LOCKED r, UNLOCKED r");
	EXPECT_EQ(gLockEvents, (std::vector<std::string>{"lock r", "unlock r", "lock r", "unlock r", "lock r"}));
	sendUpdates(ann);
	sendUpdates(bob);

	// Logging off gives the lock up and frees the login.
	EXPECT_EQ(readRaw(loginBytes("ann", 0), ann), 1);
	EXPECT_EQ(resGetLockOwner("SvLock", "r"), 0u);
	EXPECT_EQ(queued(ann), "UNLOCKED r");
	EXPECT_EQ(resServerFindEditingClient(), nullptr);
	const char *local = NULL;
	resCheckEditingLogin(&local);
	EXPECT_STRCASEEQ(local, "UGCUser");

	// A logged-in client that goes away gives its locks up.
	EXPECT_EQ(readRaw(loginBytes("Ann"), ann2), 1);
	EXPECT_EQ(resGetLockOwner("SvLock", "r"), 153u);
	gLockEvents.clear();
	resServerDestroyClientCache(ann2);
	EXPECT_EQ(resGetLockOwner("SvLock", "r"), 0u);
	EXPECT_EQ(gLockEvents, (std::vector<std::string>{"unlock r"}));
	for (ResourceClientCache *c : {ann, bob, anon})
		resServerDestroyClientCache(c);
}

// Applied actions: a check-out by a logged-in client locks the resource to
// it (LOCKED) and the completed list goes back; a resource status request
// gets its (empty) list.
TEST(ResourceServer, AppliedActionsComeBackWithTheirLocks)
{
	servingDict("SvApply");
	resUpdateObjectByName("SvApply", "w", item("w", 1));
	ResourceClientCache *c = resServerCreateClientCache(161);
	resServerSetClientAccount(c, "cyd");
	EXPECT_EQ(readRaw(loginBytes("cyd"), c), 1);
	ResourceActionList *list = resCreateResourceActionList();
	resAddCheckOutAction(list, "SvApply", "w", NULL);
	ASSERT_EQ(eaSize(&list->Action), 1);
	Bytes apply = Enc()
					  .head(RESREQUEST_APPLY_RESOURCE_ACTIONS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
					  .bit(1)
					  .raw(structBytes(resActionListParseTable(), list))
					  .head(RESREQUEST_REQUEST_RESOURCE_STATUS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
					  .end()
					  .b;
	resDestroyResourceActionList(list);
	EXPECT_EQ(readRaw(apply, c), 1);
	EXPECT_EQ(resGetLockOwner("SvApply", "w"), 161u);
	EXPECT_EQ(queued(c), "LOCKED w, HANDLE_COMPLETED_ACTIONS IGNORE, DISPLAY_RESOURCE_STATUS IGNORE");
	ASSERT_EQ(eaSize(&c->ppQueuedUpdates), 3);
	ResourceActionList *done = (ResourceActionList *)c->ppQueuedUpdates[1]->pData;
	ASSERT_NE(done, nullptr);
	ASSERT_EQ(eaSize(&done->Action), 1);
	EXPECT_EQ(done->Action[0]->Result, kResResult_Success);
	Bytes want = Enc()
					 .head(RESUPDATE_LOCKED, "SvApply", "w")
					 .head(RESUPDATE_HANDLE_COMPLETED_ACTIONS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
					 .bit(1)
					 .raw(structBytes(resActionListParseTable(), done))
					 .head(RESUPDATE_DISPLAY_RESOURCE_STATUS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")
					 .bit(1)
					 .raw(structBytes(resActionListParseTable(), c->ppQueuedUpdates[2]->pData))
					 .end()
					 .b;
	EXPECT_EQ(sendUpdates(c), want);
	resServerDestroyClientCache(c);
	EXPECT_EQ(resGetLockOwner("SvApply", "w"), 0u);
}

namespace {
Bytes diffBytes(const SvItem *oldItem, const SvItem *newItem)
{
	Packet *p = pktCreateRawSize(NULL, 256);
	pktSetVerifyData(p, false);
	ParserSend(parse_SvItem, p, oldItem, newItem, allowDiffs, 0, kSendExclude, NULL);
	Bytes out = packetBytes(p);
	pktFree(&p);
	return out;
}

int heldVersion(ResourceClientCache *c, const char *dict, const char *name)
{
	int v = -1;
	stashAddressFindInt(resServerFindDictCache(c, dict)->sentVersions, allocAddString(name), &v);
	return v;
}
} // namespace

// A copy dictionary sends by version: the first send whole, a change as a
// diff against the previous copy to a client one version behind, nothing
// to a client that has the current version, the whole object to one
// further behind.
TEST(ResourceServer, CopyDictionariesSendByVersion)
{
	const char *dict = "CopyDict_SvVersions";
	servingDict(dict);
	resUpdateObjectByName(dict, "k", item("k", 1));
	ResourceClientCache *c = resServerCreateClientCache(171), *late = resServerCreateClientCache(172);
	EXPECT_EQ(readRaw(Enc().head(RESREQUEST_GET_RESOURCE, dict, "k").end().b, c), 1);
	SvItem *k = (SvItem *)resGetObject(dict, "k");
	EXPECT_EQ(sendUpdates(c), Enc().object(RESUPDATE_NEW_RESOURCE, dict, "k", k).end().b);
	EXPECT_EQ(heldVersion(c, dict, "k"), 1);
	RefSystem_CopyQueuedToPrevious();

	// Changed in place: the previous copy is the base of the diff.
	SvItem *before = item("k", 1);
	resNotifyObjectPreModified(dict, "k");
	k->level = 2;
	resNotifyObjectModifiedWithReason(dict, "k", "test");
	EXPECT_EQ(queued(c), "MODIFIED_RESOURCE k");
	EXPECT_EQ(sendUpdates(c),
		Enc().head(RESUPDATE_MODIFIED_RESOURCE, dict, "k").bit(1).bit(0).bit(1).raw(diffBytes(before, k)).end().b);
	EXPECT_EQ(heldVersion(c, dict, "k"), 2);
	RefSystem_CopyQueuedToPrevious();

	// Up to date: an OPEN writes nothing.
	resServerSendResourceToClient(c, dict, "k", 1);
	EXPECT_EQ(sendUpdates(c), Enc().end().b);
	EXPECT_EQ(heldVersion(c, dict, "k"), 2);

	// Held at version 0: the whole object, and the current version.
	EXPECT_EQ(readRaw(Enc().head(RESREQUEST_HAS_RESOURCE, dict, "k").end().b, late), 1);
	resServerSendResourceToClient(late, dict, "k", 1);
	EXPECT_EQ(sendUpdates(late), Enc().object(RESUPDATE_FORCE_UPDATE, dict, "k", k).end().b);
	EXPECT_EQ(heldVersion(late, dict, "k"), 2);

	// A removal sets the held version back to 0.
	resServerRequestSendResourceUpdate(resGetDictionary(dict), "k", NULL, late, NULL, RESUPDATE_DESTROYED_RESOURCE);
	EXPECT_EQ(sendUpdates(late), Enc().head(RESUPDATE_DESTROYED_RESOURCE, dict, "k").bit(0).end().b);
	EXPECT_EQ(heldVersion(late, dict, "k"), 0);
	StructDestroy(parse_SvItem, before);
	resServerDestroyClientCache(c);
	resServerDestroyClientCache(late);
}

// Sends the server starts and what it forgets: GET_ALL queues every object
// sorted without regard to case; a name space's objects go FORCE; a
// forgotten dictionary leaves its clients holding nothing; the
// subscription listing names each held version against the current one.
TEST(ResourceServer, WholeDictionarySendsForgettingAndTheListing)
{
	ResourceDictionary *d = servingDict("SvAll");
	for (const char *n : {"beta", "Alpha", "ns:gamma", "ns/ns/delta", "other:eps"})
		resUpdateObjectByName("SvAll", n, item(n, 1));
	ResourceClientCache *c = resServerCreateClientCache(181);
	resServerSetClientName(c, "tess");
	EXPECT_EQ(readRaw(Enc().head(RESREQUEST_GET_ALL_RESOURCES, "SvAll", "INVALID").end().b, c), 1);
	EXPECT_EQ(queued(c),
		"FORCE_UPDATE Alpha, FORCE_UPDATE beta, FORCE_UPDATE ns/ns/delta, FORCE_UPDATE ns:gamma, FORCE_UPDATE other:eps");
	sendUpdates(c);
	resServerSendNameSpaceResources(c, "SvAll", "ns");
	EXPECT_EQ(queued(c), "FORCE_UPDATE ns/ns/delta, FORCE_UPDATE ns:gamma");
	sendUpdates(c);

	printfSetHook(capturePrint);
	gPrinted.clear();
	printDictionarySubscriptions("svall");
	printfSetHook(NULL);
	EXPECT_NE(gPrinted.find("Version/Latest: Name    SvAll subscriptions for 181:tess:\n"), std::string::npos)
		<< gPrinted;
	EXPECT_NE(gPrinted.find("      0/  none: beta\n"), std::string::npos) << gPrinted;
	gPrinted.clear();
	printfSetHook(capturePrint);
	printDictionarySubscriptions("NoSuchDict");
	printfSetHook(NULL);
	EXPECT_EQ(gPrinted, "");

	resServerForgetDictionary("SvAll");
	EXPECT_FALSE(holds(c, "SvAll", "beta"));
	EXPECT_EQ(resGetStatus(d, "beta"), nullptr);
	resUpdateObjectByName("SvAll", "beta", item("beta", 2));
	EXPECT_EQ(queued(c), ""); // no longer a holder
	resServerDestroyClientCache(c);
}

// A message goes out as its key and the text for the client's language,
// marked locally translated (here no translation exists: the English text,
// marked failed); in edit mode it goes as it is.
TEST(ResourceServer, MessagesGoOutTranslated)
{
	RefSystem_RegisterDictionary("SvMsgs", 0, parse_Message, 0, 0, NULL, __FILE__, __LINE__);
	resDictProvideMissingData("SvMsgs");
	ResourceDictionary *d = resGetDictionary("SvMsgs");
	Message *m = (Message *)StructCreate(parse_Message);
	m->MessageKey = allocAddString("Sv.Hello");
	StructSetString(&m->DefaultString, "Hello");
	StructSetString(&m->Description, "a greeting");
	m->Filename = allocAddString("defs/sv.ms");
	resUpdateObjectByName("SvMsgs", "Sv.Hello", m);
	struct Case {
		int editMode;
		int translated, failed;
		const char *file;
	} cases[] = {{0, 1, 1, NULL}, {1, 0, 0, "defs/sv.ms"}};
	for (const Case &cs : cases) {
		d->bEditMode = (uint8_t)cs.editMode;
		ResourceClientCache *c = resServerCreateClientCache(191);
		resServerSendResourceToClient(c, "SvMsgs", "Sv.Hello", 0);
		Bytes out = sendUpdates(c);
		Packet *in = pktCreateWithData(out.data(), (int)out.size());
		pktGetBitsPacked(in);
		pktGetStringTemp(in);
		EXPECT_STREQ(pktGetStringTemp(in), "Sv.Hello");
		EXPECT_EQ(pktGetBits(in, 1), 1u);
		EXPECT_EQ(pktGetBits(in, 1), (uint32_t)cs.editMode);
		EXPECT_EQ(pktGetBits(in, 1), 0u);
		Message *got = (Message *)StructCreate(parse_Message);
		EXPECT_TRUE(ParserRecv(parse_Message, in, got, 0));
		EXPECT_STRCASEEQ(got->MessageKey, "Sv.Hello");
		EXPECT_STREQ(got->DefaultString, "Hello");
		EXPECT_EQ((int)got->LocallyTranslated, cs.translated) << cs.editMode;
		EXPECT_EQ((int)got->FailedLocalTranslation, cs.failed) << cs.editMode;
		if (cs.file) {
			EXPECT_STRCASEEQ(got->Filename, cs.file);
		} else {
			EXPECT_EQ(got->Filename, nullptr);
		}
		EXPECT_EQ(pktGetBitsPacked(in), 0u);
		StructDestroy(parse_Message, got);
		pktFree(&in);
		resServerDestroyClientCache(c);
	}
	d->bEditMode = 0;
}

namespace {
std::vector<std::string> gForwarded;
void recordForward(const char *, int kind, const char *name, void *, const char *)
{
	gForwarded.push_back(std::string(resRequestTypeName(kind)) + " " + name);
}
} // namespace

// A forwarding dictionary asks its own server for what a client wants and
// it lacks; what it has is answered without asking. Forwarding needs a
// serving dictionary.
TEST(ResourceServer, ForwardingAsksUpstreamForWhatIsMissing)
{
	servingDict("SvForward");
	resDictRequestMissingData("SvForward", 100, 0, recordForward);
	resDictSetForwardRequests("SvForward");
	resUpdateObjectByName("SvForward", "here", item("here", 1));
	gForwarded.clear();
	ResourceClientCache *c = resServerCreateClientCache(201);
	Bytes gets = Enc()
					 .head(RESREQUEST_GET_RESOURCE, "SvForward", "here")
					 .head(RESREQUEST_GET_RESOURCE, "SvForward", "upstream")
					 .end()
					 .b;
	EXPECT_EQ(readRaw(gets, c), 1);
	EXPECT_EQ(gForwarded, std::vector<std::string>{"GET_RESOURCE upstream"});
	EXPECT_EQ(queued(c), "NEW_RESOURCE here, NEW_RESOURCE upstream");
	resServerDestroyClientCache(c);

	RefSystem_RegisterDictionary("SvNoForward", 0, parse_SvItem, 0, 0, NULL, __FILE__, __LINE__);
	HkAssertRecorder rec;
	resDictSetForwardRequests("SvNoForward");
	EXPECT_EQ(rec.contains("Invalid dictionary specified for request forwarding.... must be providing missing data"), 1);
	resDictSetLocalEditingOverride("SvNoForward");
	EXPECT_EQ(rec.contains("Invalid dictionary specified to for local editing override.... must be providing missing "
						   "data"),
		1);
	EXPECT_FALSE(resGetDictionary("SvNoForward")->bForwardRequests);
}

namespace {
// Sends the client-only field to a client whose user value is 1.
void showDisplayTo(const char *, const char *, void *, void *userValue, uint64_t *exclude, uint64_t *)
{
	if (userValue && *(int *)userValue == 1)
		*exclude &= ~TOK_CLIENT_ONLY;
}

// The kind, whole or diff, and for a whole object its display field, of
// the one update of a send.
std::string readOne(const Bytes &out)
{
	Bytes copy = out;
	Packet *in = pktCreateWithData(copy.data(), (int)copy.size());
	std::string r = resUpdateTypeName((int)pktGetBitsPacked(in));
	pktGetStringTemp(in);
	pktGetStringTemp(in);
	pktGetBits(in, 1);
	pktGetBits(in, 1);
	int diff = (int)pktGetBits(in, 1);
	SvItem *got = (SvItem *)StructCreate(parse_SvItem);
	ParserRecv(parse_SvItem, in, got, 0);
	// A diff's fields are relative to the client's copy: only a whole
	// object's field is shown.
	r += diff ? " diff" : " whole display " + std::to_string(got->display);
	StructDestroy(parse_SvItem, got);
	pktFree(&in);
	return r;
}
} // namespace

// A copy dictionary's exclude-flags callback: a mask other than the one the
// client's copy was made with forces a whole send and is recorded; with
// the recorded mask again the next change goes as a diff.
TEST(ResourceServer, ChangedExcludeMasksForceWholeSends)
{
	const char *dict = "CopyDict_SvFlags";
	ResourceDictionary *d = servingDict(dict);
	d->pExcludeFlagsCB = (void *)showDisplayTo;
	resUpdateObjectByName(dict, "k", item("k", 1, 0, 0, 5));
	ResourceClientCache *c = resServerCreateClientCache(211);
	EXPECT_EQ(readRaw(Enc().head(RESREQUEST_GET_RESOURCE, dict, "k").end().b, c), 1);
	int plain = 0, shown = 1;
	auto send = [&](int *user) {
		Packet *p = pktCreateRawSize(NULL, 256);
		pktSetVerifyData(p, false);
		resServerSendUpdatesToClient(p, c, user, 0, 1);
		Bytes out = packetBytes(p);
		pktFree(&p);
		return out;
	};
	auto change = [&](int level) {
		RefSystem_CopyQueuedToPrevious();
		SvItem *k = (SvItem *)resGetObject(dict, "k");
		resNotifyObjectPreModified(dict, "k");
		k->level = level;
		k->display++;
		resNotifyObjectModifiedWithReason(dict, "k", "test");
	};
	EXPECT_EQ(readOne(send(&plain)), "NEW_RESOURCE whole display 0");
	change(2);
	EXPECT_EQ(readOne(send(&shown)), "MODIFIED_RESOURCE whole display 6");
	uint64_t mask = 0;
	void *found = NULL;
	ASSERT_TRUE(stashAddressFindPointer(resServerFindDictCache(c, dict)->excludeFlags, allocAddString("k"), &found));
	mask = *(uint64_t *)found;
	EXPECT_EQ(mask, kSendExclude & ~TOK_CLIENT_ONLY);
	change(3);
	EXPECT_EQ(readOne(send(&shown)), "MODIFIED_RESOURCE diff");
	// Back to the default mask: whole again, and the record goes.
	change(4);
	EXPECT_EQ(readOne(send(&plain)), "MODIFIED_RESOURCE whole display 0");
	EXPECT_FALSE(stashAddressFindPointer(resServerFindDictCache(c, dict)->excludeFlags, allocAddString("k"), &found));
	resServerDestroyClientCache(c);
}
