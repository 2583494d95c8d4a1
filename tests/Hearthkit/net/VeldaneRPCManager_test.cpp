// Two RPC managers over a pair of links in memory, with a clock of the
// test's own and traffic that can be dropped: numbering in submission order,
// requests out of order and twice, ids going backwards, the status that asks
// for what is missing, time-outs of unsent and sent requests, the overflow
// of the unsent queue, responses for an old peer session, and the crash
// recovery of a peer that restarted.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <memory>
#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_memlink.h"
#include "hk_tempfiles.h"
#include "MultiVal.h"
#include "VeldaneRPC.h"
#include "VeldaneRPCLink.h"
#include "VeldaneRPCManager.h"
#include "VeldaneRPCPacket.h"
#include "VeldaneRPCPersist.h"
#include "cmdparse.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "netlink.h"
#include "packet.h"
#include "structNetSafe.h"

#include "VeldaneRPC_h_ast.h"

// The tests move all traffic by hand: a Tick lets a manager work, deliver carries the bytes one
// link wrote to the other link's codec, and dispatch passes each decoded packet to
// VeldaneRPC_HandlePacket. A request built by echo runs in echoHandler, which logs it in
// gExecuted, and its outcome comes back through onResult into gResults. Time stands still unless a
// test moves gNow. StartUp registers the commands, clock and persist directory once for the whole
// program, while the fixture resets the clock and logs and makes managers under new names for each
// test.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Request time-outs are counted in the units of this clock: a Timeout of 10 has not expired when
// gNow has moved by 9 and has expired when it has moved by 10.
uint32_t gNow = 100000;
uint32_t testClock() { return gNow; }

std::vector<int64_t> gExecuted; // the values of rpcMgrEcho in execution order

void echoHandler(Cmd *, CmdContext *context)
{
	// The result is eleven times the argument, so an answer can be told from the value sent: 10
	// comes back as 110.
	gExecuted.push_back(context->args[0].intval);
	MultiValSetInt(&context->return_val, context->args[0].intval * 11);
}

Cmd gEcho, gSlow;
CmdSlowReturnInfo gSlowInfo; // the call that answers later

// Sets no return value. The flag is set before the copy is taken, so gSlowInfo carries it too, and
// the copy is what DoSlowCmdReturn_Int later uses to answer once this handler has long returned.
void slowHandler(Cmd *, CmdContext *context)
{
	context->slowReturnInfo.bDoingSlowReturn |= 1;
	gSlowInfo = context->slowReturnInfo;
}

struct StartUp : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		VeldaneRPC_SetName("RpcMgrTest");
		// Static, so the characters behind c_str() stay valid for the whole run even if the callee
		// keeps the pointer.
		static std::string dir = hkMakeTempRoot("rpcmgr", "persist");
		VeldaneRPCPersist_SetDataDirForTests(dir.c_str());
		VeldaneRPC_SetClockForTests(testClock);
		// Clearing first leaves every field that is not set below at zero or null.
		memset(&gEcho, 0, sizeof(gEcho));
		gEcho.name = "rpcMgrEcho";
		// The same level that makeLinks gives both links.
		gEcho.access_level = 9;
		gEcho.flags = CMDF_REMOTE_CALL;
		gEcho.data[0] = {"v", MULTI_INT, NULL, 0, 0, 0, 0, NULL};
		gEcho.return_data.type = MULTI_INT;
		gEcho.handler = echoHandler;
		cmdListRegisterCmd(&gGlobalCmdList, &gEcho);
		memset(&gSlow, 0, sizeof(gSlow));
		gSlow.name = "rpcMgrSlow";
		gSlow.access_level = 9;
		gSlow.flags = CMDF_REMOTE_CALL;
		gSlow.return_data.type = MULTI_INT;
		gSlow.handler = slowHandler;
		cmdListRegisterCmd(&gGlobalCmdList, &gSlow);
	}
};
// Registered during static initialisation, so it is in place before the tests run. The test
// framework takes ownership of the object, which must not be deleted here.
testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

// Adapts the codec's callback to VeldaneRPC_HandlePacket, which takes the same values in another
// order. It returns 1 whatever the handler made of the packet.
int dispatch(NetLink *link, Packet *pak, int cmd, void *)
{
	VeldaneRPC_HandlePacket(cmd, pak, link, NULL);
	return 1;
}

// Holds plain values instead of a pointer to the response, so the tests can read it without
// depending on how long the response lives.
struct Result {
	int64_t id;
	int code; // first fatal code or 0
	int64_t value;
	int flags;
};
std::vector<Result> gResults;

void onResult(VeldaneRPCResponse *response, void *)
{
	// Only the first fatal error is kept. An empty error list gives code 0, which the tests read
	// as success.
	gResults.push_back({response->RequestID, eaSize(&response->FatalErrors) ? (int)response->FatalErrors[0]->Code : 0,
		response->IntVal, response->Flags});
}

// The caller must pass the request on to SubmitRequest or destroy it. With the default timeout of
// 0 a request is still waiting when one with a Timeout of 10 has expired.
VeldaneRPCRequest *echo(int64_t v, int timeout = 0)
{
	VeldaneRPCSettings settings = {};
	settings.Timeout = timeout;
	VeldaneRPCRequest *request = VeldaneRPC_CreateRequest("rpcMgrEcho", &settings);
	VeldaneRPCRequest_AddIntArg(request, "v", 0, v);
	return request;
}

// Reads n bytes as a little-endian number, starting from the last byte: 01 02 gives 2, then 2 *
// 256 + 1 = 513. More than 8 bytes do not fit, and n = 0 gives 0.
uint64_t le(const uint8_t *p, int n)
{
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = (v << 8) | p[i];
	return v;
}

// A pair of managers, A on link a and B on link b.
struct Managers : testing::Test {
	std::unique_ptr<HkMemLink> a, b;
	std::string nameA, nameB;
	// Plain pointers to managers found by name. The fixture does not destroy them, which is why
	// each test needs names of its own.
	VeldaneRPCManager *ma = nullptr, *mb = nullptr;
	// Read by pump only; requestToB delivers whatever this says.
	bool dropAtoB = false;
	std::vector<std::pair<int, int64_t>> fromB; // (sub-command, id) of B's id messages, when recorded

	void SetUp() override
	{
		gNow = 100000;
		gExecuted.clear();
		gResults.clear();
		// The test's name makes the manager names unique. With a fixed name FindOrCreate would
		// hand back the manager of an earlier test, together with its session and request numbers.
		std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
		nameA = "MA_" + test;
		nameB = "MB_" + test;
		makeLinks(nameB);
		ma = VeldaneRPCManager_FindOrCreate(nameA.c_str(), NULL);
		mb = VeldaneRPCManager_FindOrCreate(nameB.c_str(), NULL);
	}
	void makeLinks(const std::string &bName)
	{
		// Both old links go before the new ones are made, so two links never carry nameA at once.
		// When a test calls this again, A's manager loses its link and finds a new one under the
		// same name.
		a.reset();
		b.reset();
		a = std::make_unique<HkMemLink>(0);
		b = std::make_unique<HkMemLink>(0, true);
		a->connectDirect();
		b->connectDirect();
		// The shared name is the only tie made here between a link and its manager; no link is
		// ever passed to a manager directly.
		linkSetGlobalName(a->link, nameA.c_str());
		linkSetGlobalName(b->link, bName.c_str());
		linkSetVeldaneRPCAccessLevel(a->link, 9);
		linkSetVeldaneRPCAccessLevel(b->link, 9);
	}
	void deliver(HkMemLink &from, HkMemLink &to, bool drop)
	{
		// Flushing first brings packets still queued in the link into the bytes that takeOut
		// returns.
		linkFlush(from.link);
		// The bytes are taken out even when they are to be dropped. Otherwise they would only be
		// delayed and would arrive with the next delivery.
		HkBytes bytes = from.takeOut();
		if (!drop && !bytes.empty())
			linkCodecReceive(to.link, bytes.data(), (int)bytes.size(), dispatch, nullptr);
	}
	void pump(VeldaneRPCManager *second = nullptr, int rounds = 20)
	{
		// Both managers tick before anything is carried. A's bytes go first, so whatever B writes
		// while handling them travels back in the same round. Traffic from B to A is never dropped
		// here.
		for (int i = 0; i < rounds; i++) {
			VeldaneRPCManager_Tick(ma);
			VeldaneRPCManager_Tick(second ? second : mb);
			deliver(*a, *b, dropAtoB);
			deliver(*b, *a, false);
		}
	}
	// What B has written, decoded into (sub-command, id) for the id messages.
	std::vector<std::pair<int, int64_t>> takeFromB()
	{
		// The bytes are decoded by a separate probe link and never reach A. A test can therefore
		// also call this just to throw away what B has written so far.
		linkFlush(b->link);
		HkMemLink probe{0};
		probe.connectDirect();
		probe.feed(b->takeOut());
		std::vector<std::pair<int, int64_t>> out;
		for (const HkFrame &f : probe.frames) {
			// The body starts with a 4-byte sub-command, followed in the id messages by an 8-byte
			// id, hence the minimum of 4 here and 12 below.
			if (f.cmd != SHAREDCMD_VELDANERPC || f.body.size() < 4)
				continue;
			int sub = (int)le(f.body.data(), 4);
			// This range test relies on the id messages being neighbours in the enum, from the
			// response receipt to the ask for a response again. Other sub-commands, such as a
			// status, are skipped.
			if (sub >= VELDANERPCPACKET_RESPONSE_RECEIPT && sub <= VELDANERPCPACKET_WANT_RESPONSE_RESEND &&
				f.body.size() >= 12)
				out.push_back({sub, (int64_t)le(f.body.data() + 4, 8)});
		}
		return out;
	}
	// A request from A written by hand and handed to B.
	void requestToB(int64_t id, int64_t v)
	{
		// The request bypasses A's manager: its numbering and its SentRequests do not change, so a
		// test may send any id, in any order and more than once.
		VeldaneRPCRequest *request = echo(v);
		request->RequestID = id;
		Packet *pak = VeldaneRPC_CreatePacket(a->link, VELDANERPCPACKET_REQUEST);
		VeldaneRPCRequest_PutInPacket(request, pak);
		pktSend(&pak);
		VeldaneRPCRequest_Destroy(request);
		// Only this direction is delivered. What B writes in reply stays in its link until
		// takeFromB or pump collects it.
		deliver(*a, *b, false);
	}
	bool connected(VeldaneRPCManager *m) { return m->publicManager.State == VELDANERPCSTATE_CONNECTED; }
};

} // namespace

TEST_F(Managers, RequestsWaitingForALinkAreNumberedInSubmissionOrder)
{
	// Nothing has ticked yet, so there is no connection and the requests can only queue.
	for (int v : {10, 20, 30})
		VeldaneRPCManager_SubmitRequest(ma, echo(v), onResult, nullptr);
	EXPECT_EQ(ma->siNextRequestID, 1);
	EXPECT_EQ(eaSize(&ma->UnsentRequests), 3);
	EXPECT_EQ(ma->UnsentRequests[0]->ID, 0); // no id before the first send
	pump();
	ASSERT_TRUE(connected(ma) && connected(mb));
	EXPECT_EQ(mb->RemoteSessionID, ma->SessionID);
	EXPECT_EQ(gExecuted, (std::vector<int64_t>{10, 20, 30}));
	ASSERT_EQ(gResults.size(), 3u);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(gResults[i].id, i + 1);
		EXPECT_EQ(gResults[i].code, 0);
		// The arguments were 10, 20 and 30, so the second result, for example, is 2 * 110 = 20 *
		// 11.
		EXPECT_EQ(gResults[i].value, (i + 1) * 110);
	}
	EXPECT_EQ(eaSize(&ma->SentRequests), 0);
	EXPECT_EQ(eaSize(&mb->SentResponses), 0); // receipts came back
	EXPECT_EQ(mb->siHighestRequestIDBegunProcessing, 3);
}

TEST_F(Managers, RequestsOutOfOrderRunInIdOrderAndAnOldIdEndsTheLink)
{
	pump();
	ASSERT_TRUE(connected(mb));
	requestToB(1, 1);
	// Id 2 has not been seen, so 3 may not run yet and is held in OutOfOrderRequests.
	requestToB(3, 3);
	requestToB(3, 3); // a second copy before 2: dropped
	EXPECT_EQ(eaSize(&mb->OutOfOrderRequests), 1);
	requestToB(2, 2);
	EXPECT_EQ(gExecuted, (std::vector<int64_t>{1, 2})); // 3 waits for B's next tick
	VeldaneRPCManager_Tick(mb);
	EXPECT_EQ(gExecuted, (std::vector<int64_t>{1, 2, 3}));
	EXPECT_EQ(mb->siHighestRequestIDBegunProcessing, 3);

	// The recorder must exist before the stale request is delivered, because the assertion is
	// raised during that delivery.
	HkAssertRecorder rec;
	requestToB(2, 2);
	EXPECT_EQ(gExecuted.size(), 3u);
	EXPECT_TRUE(rec.contains("Got a command ID (2) that is lower than expected (3), something is fatally wrong"));
	b->link = nullptr; // closed (and, without a comm, released) by the manager
}

TEST_F(Managers, TheStatusAsksForTheMissingRequestsOnly)
{
	pump();
	ASSERT_TRUE(connected(mb));
	requestToB(1, 1);
	requestToB(2, 2);
	requestToB(3, 3);
	// Leaves a gap at 4, with 5 held out of order.
	requestToB(5, 5);
	// Throws away what B wrote about requests 1 to 3, so that the next call returns only its
	// reaction to the status.
	takeFromB();
	VeldaneRPCManagerStatus status = {};
	status.MySessionID = ma->SessionID;
	// The status must name the session B knows from the handshake, here that of A's manager, since
	// it is sent in that manager's place.
	status.siHighestSentRequestID = 5;
	ea64Push(&status.SentButUnacknowledgedResponseIDs, 77); // not outstanding at B: a receipt again
	Packet *pak = VeldaneRPC_CreatePacket(a->link, VELDANERPCPACKET_STATUS_UPDATE);
	ParserSendStructSafe(parse_VeldaneRPCManagerStatus, pak, &status);
	pktSend(&pak);
	ea64Destroy(&status.SentButUnacknowledgedResponseIDs);
	deliver(*a, *b, false);
	std::vector<std::pair<int, int64_t>> sent = takeFromB();
	EXPECT_EQ(sent, (std::vector<std::pair<int, int64_t>>{
						{VELDANERPCPACKET_WANT_REQUEST_RESEND, 4}, {VELDANERPCPACKET_RESPONSE_RECEIPT, 77}}));

	// a peer claiming a huge number gets a bounded number of asks
	status = {};
	status.MySessionID = ma->SessionID;
	status.siHighestSentRequestID = 1LL << 50;
	pak = VeldaneRPC_CreatePacket(a->link, VELDANERPCPACKET_STATUS_UPDATE);
	ParserSendStructSafe(parse_VeldaneRPCManagerStatus, pak, &status);
	pktSend(&pak);
	deliver(*a, *b, false);
	sent = takeFromB();
	// The limit counts the ids looked at, not the asks sent: the window starts at 4 and ends at 3
	// + the limit, and the 5 inside it is already held, which leaves one ask fewer than the limit.
	ASSERT_EQ(sent.size(), (size_t)VELDANERPC_MAX_RESEND_ASKS - 1); // 4 to 4099, 5 held
	EXPECT_EQ(sent.front().second, 4);
	EXPECT_EQ(sent.back().second, 3 + VELDANERPC_MAX_RESEND_ASKS);
}

TEST_F(Managers, UnsentRequestsTimeOutAndTheOldestOverflow)
{
	// No link ever gets this name, so its requests stay in UnsentRequests.
	VeldaneRPCManager *lonely = VeldaneRPCManager_FindOrCreate("NoLinkEver_Timeouts", NULL);
	VeldaneRPCManager_SubmitRequest(lonely, echo(1, 10), onResult, nullptr);
	VeldaneRPCManager_SubmitRequest(lonely, echo(2), onResult, nullptr);
	gNow += 9;
	VeldaneRPCManager_Tick(lonely);
	EXPECT_TRUE(gResults.empty());
	gNow += 1;
	VeldaneRPCManager_Tick(lonely);
	ASSERT_EQ(gResults.size(), 1u);
	EXPECT_EQ(gResults[0].code, RPCERROR_TIMEOUT__REQUEST_NOT_SENT);

	gResults.clear();
	for (int v : {3, 4, 5})
		VeldaneRPCManager_SubmitRequest(lonely, echo(v), onResult, nullptr);
	// The new limit is applied by the next Tick, not here. By then the queue holds 2, 3, 4 and 5,
	// so two have to go.
	VeldaneRPCManager_SetMaxUnsentRequests(lonely, 2);
	VeldaneRPCManager_Tick(lonely);
	ASSERT_EQ(gResults.size(), 2u); // 2 and 3, the oldest
	EXPECT_EQ(gResults[0].code, RPCERROR_TOO_MANY_UNSENT_REQUESTS);
	EXPECT_EQ(gResults[1].code, RPCERROR_TOO_MANY_UNSENT_REQUESTS);
	EXPECT_EQ(eaSize(&lonely->UnsentRequests), 2);
	EXPECT_EQ(lonely->UnsentRequests[0]->Request->Args[0]->IntVal, 4);
}

TEST_F(Managers, ASentRequestTimesOutUnlessItsAnswerCame)
{
	// The handshake must be finished before traffic is dropped, or the request would never be sent
	// and would time out with the other code.
	pump();
	dropAtoB = true;
	VeldaneRPCManager_SubmitRequest(ma, echo(1, 10), onResult, nullptr);
	pump(nullptr, 2);
	EXPECT_EQ(eaSize(&ma->SentRequests), 1);
	gNow += 10;
	pump(nullptr, 1);
	ASSERT_EQ(gResults.size(), 1u);
	// A knows only that the request left. The code differs from that of an unsent request even
	// though B never received this one.
	EXPECT_EQ(gResults[0].code, RPCERROR_TIMEOUT__REQUEST_WAS_SENT);
	EXPECT_EQ(eaSize(&ma->SentRequests), 0);
}

TEST_F(Managers, AResponseForAnOldPeerSessionIsDropped)
{
	pump();
	VeldaneRPCRequest *request = echo(1);
	// The return address is filled in by hand, with a peer session one above the one B knows, as
	// if the request had come from another run of the peer.
	request->returnAddress.Manager = mb;
	request->returnAddress.MyManagerRemoteSessionID = mb->RemoteSessionID + 1;
	VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(request);
	VeldaneRPCRequest_Destroy(request);
	VeldaneRPC_DeliverResponse(response, "test");
	EXPECT_EQ(eaSize(&mb->UnsentResponses), 0);
}

TEST_F(Managers, APeerThatRestartedIsAskedWhatBecameOfEachRequest)
{
	pump();
	for (int v : {1, 2, 3, 4})
		VeldaneRPCManager_SubmitRequest(ma, echo(v), onResult, nullptr);
	pump();
	ASSERT_EQ(gResults.size(), 4u);
	gResults.clear();
	gExecuted.clear();
	// 5, 6 and 7 go out and are lost with the peer
	dropAtoB = true;
	for (int v : {5, 6, 7})
		VeldaneRPCManager_SubmitRequest(ma, echo(v), onResult, nullptr);
	pump(nullptr, 1);
	ASSERT_EQ(eaSize(&ma->SentRequests), 3);
	dropAtoB = false;

	// the restarted peer: a new manager and link; its predecessor persisted
	// that it began 6 and answered 5
	std::string restarted = "MB2_" + nameB;
	// The persisted data is found by the receiver's name and the session of the surviving sender,
	// which A keeps through the loss of its link.
	uint32_t survivorSession = (uint32_t)ma->SessionID;
	VeldaneRPCIDPersister *ids =
		VeldaneRPCPersist_CreateIDPersister(restarted.c_str(), survivorSession, "HighestRequestIDProcessed");
	// With 6 as the highest id begun, 5 has a stored answer, 6 was begun but has none, and 7 never
	// started. Each of the three ends differently below.
	VeldaneRPCPersist_Flush(ids, 6);
	VeldaneRPCPersist_DestroyIDPersister(ids);
	VeldaneRPCResponsePersister *responses = VeldaneRPCPersist_CreateResponsePersister(restarted.c_str(), survivorSession);
	VeldaneRPCRequest *fiveRequest = echo(5);
	VeldaneRPCResponse *five = VeldaneRPC_CreateResponseForRequest(fiveRequest);
	VeldaneRPCRequest_Destroy(fiveRequest);
	five->ReturnType = VELDANERPCARG_INT;
	// Running the command again would give 5 * 11 = 55, so 555 proves that the stored answer was
	// used.
	five->IntVal = 555;
	VeldaneRPCPersist_PersistResponse(responses, five, 5);
	VeldaneRPCResponse_Destroy(five);
	VeldaneRPCPersist_DestroyResponsePersister(responses);

	makeLinks(restarted);
	VeldaneRPCManager *mb2 = VeldaneRPCManager_FindOrCreate(restarted.c_str(), NULL);
	VeldaneRPCManager_SubmitRequest(ma, echo(8), onResult, nullptr); // during the recovery
	pump(mb2);
	ASSERT_TRUE(connected(ma));
	ASSERT_TRUE(connected(mb2));
	EXPECT_EQ(mb2->RemoteSessionID, ma->SessionID);
	ASSERT_EQ(gResults.size(), 4u);
	// The failure of 6 is reported before the stored answer of 5 arrives, so the results are not
	// in id order.
	EXPECT_EQ(gResults[0].id, 6);
	EXPECT_EQ(gResults[0].code, RPCERROR_RECEIVER_CRASHED_DURING_EXECUTION);
	EXPECT_EQ(gResults[1].id, 5);
	EXPECT_EQ(gResults[1].code, 0);
	EXPECT_EQ(gResults[1].value, 555);
	// 7 went again under the next id, ahead of the request submitted meanwhile
	EXPECT_EQ(gExecuted, (std::vector<int64_t>{7, 8}));
	// Value 7 first went out as id 7. Sent again it becomes id 8 and returns 7 * 11 = 77, and the
	// request submitted during the recovery becomes id 9.
	EXPECT_EQ(gResults[2].id, 8);
	EXPECT_EQ(gResults[2].value, 77);
	EXPECT_EQ(gResults[3].id, 9);
	EXPECT_EQ(mb2->siHighestRequestIDBegunProcessing, 9);
}

TEST_F(Managers, APeerThatRestartedWithNothingPersistedFailsEveryOutstandingRequest)
{
	pump();
	dropAtoB = true;
	for (int v : {1, 2})
		VeldaneRPCManager_SubmitRequest(ma, echo(v), onResult, nullptr);
	// One round is enough to send both requests, and their bytes are thrown away.
	pump(nullptr, 1);
	dropAtoB = false;
	std::string restarted = "MB2_" + nameB;
	makeLinks(restarted);
	VeldaneRPCManager *mb2 = VeldaneRPCManager_FindOrCreate(restarted.c_str(), NULL);
	pump(mb2);
	ASSERT_TRUE(connected(ma) && connected(mb2));
	ASSERT_EQ(gResults.size(), 2u);
	// Without a record the new peer cannot say whether a request ran, so none is sent again and
	// each one fails.
	EXPECT_EQ(gResults[0].code, RPCERROR_RECEIVER_CRASHED_PERSISTING_FAILED);
	EXPECT_EQ(gResults[1].code, RPCERROR_RECEIVER_CRASHED_PERSISTING_FAILED);
	EXPECT_TRUE(gExecuted.empty());
	EXPECT_EQ(mb2->siHighestRequestIDBegunProcessing, 2); // expects the survivor's next id next
}

TEST_F(Managers, ACommandThatAnswersLaterIsAnsweredThroughItsManager)
{
	pump();
	// The slow call becomes id 1 and the echo id 2. The echo is answered first, so a pending call
	// does not hold up later ones.
	VeldaneRPCManager_SubmitRequest(ma, VeldaneRPC_CreateRequest("rpcMgrSlow", nullptr), onResult, nullptr);
	VeldaneRPCManager_SubmitRequest(ma, echo(4), onResult, nullptr);
	pump();
	ASSERT_EQ(gResults.size(), 1u); // the echo; the slow call is pending
	EXPECT_EQ(gResults[0].id, 2);
	ASSERT_TRUE(gSlowInfo.pRpcResponse);
	DoSlowCmdReturn_Int(-77, &gSlowInfo);
	pump();
	ASSERT_EQ(gResults.size(), 2u);
	EXPECT_EQ(gResults[1].id, 1);
	EXPECT_EQ(gResults[1].value, -77);
	EXPECT_TRUE(gResults[1].flags & VELDANERPCFLAG_SLOWRESPONSE);
	EXPECT_EQ(eaSize(&mb->SentResponses), 0);
}

TEST_F(Managers, AHandshakeThatEndsAfterTheSessionIdIsAccepted)
{
	// Only B ticks. A's manager stays idle, so the handshake written below is the only one B
	// receives.
	VeldaneRPCManager_Tick(mb); // B sends its first-connection handshake
	ASSERT_EQ(mb->publicManager.State, VELDANERPCSTATE_CONNECTED_FIRST_TIME_SENT_HANDSHAKE);
	// A marker value, to show that a handshake without this field leaves the old value alone
	// instead of clearing it.
	mb->publicManager.RemoteContainerType = 17;
	Packet *pak = VeldaneRPC_CreatePacket(a->link, VELDANERPCPACKET_HANDSHAKE_FIRSTCONNECTION);
	// The session id is all this handshake carries. The name that is missing after it becomes
	// "__UNSPECIFIED", which matches any name in the comparison below.
	pktPutBits(pak, 32, 4321);
	pktSend(&pak);
	deliver(*a, *b, false);
	EXPECT_TRUE(connected(mb));
	EXPECT_EQ(mb->RemoteSessionID, 4321);
	EXPECT_STREQ(mb->publicManager.RemoteVeldaneRPCName, "__UNSPECIFIED");
	EXPECT_EQ(mb->publicManager.RemoteContainerType, 17); // unchanged
	EXPECT_TRUE(VeldaneRPCManager_RemoteNamesMatch("__UNSPECIFIED", "Anything"));
	EXPECT_TRUE(VeldaneRPCManager_RemoteNamesMatch("abc", "ABC"));
	EXPECT_FALSE(VeldaneRPCManager_RemoteNamesMatch("abc", "abd"));
}
