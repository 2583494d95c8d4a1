// The test server client against a listen of this program on 127.0.0.1
// (both on the default comm, so the client's waits also serve the listen):
// global names, request bodies, the dispatch of received globals, other
// messages, the disconnect and the lazy reconnect under a controlled clock.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <mutex>
#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_deadport.h"
#include "hk_printcapture.h"
#include "LinkToMultiplexer.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "sock.h"
#include "stringcache.h"
#include "structNet.h"
#include "TestServerIntegration.h"
#include "textparser.h"
#include "timing.h"

#include "TestServerIntegration_h_ast.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// An environment runs before all tests, including the plain TEST below that has no fixture to do
// the start-up work.
struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registered while statics are initialised, as this program has no main of its own here.
// GoogleTest takes over the object and deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

// One request as the receiving end read it. A flag of -1 means that the command carried none,
// which keeps it apart from a flag sent as 0.
struct Request {
	int cmd;
	std::string scope, name;
	float value;
	int flag;
};

std::vector<Request> gRequests;
// The listen's end of the connection; the client's own end is what testServerGetLink() returns. It
// stays null until the connect callback has run in a pump.
NetLink *gServerLink;
// Seconds as the client sees them. Time stands still unless a case adds to it, so the six-second
// spacing can be tested without waiting.
uint32_t gNow = 1000;
uint32_t fakeClock() { return gNow; }

// Reads the fields in the order they were sent: scope, name and, for command 12 only, a float and
// one bit. It runs inside the pump on the test thread, so gRequests needs no lock.
void serverMsg(Packet *pak, int cmd, NetLink *, void *)
{
	Request r{cmd, pktGetStringTemp(pak), "", 0.0f, -1};
	r.name = pktGetStringTemp(pak);
	if (cmd == 12) {
		r.value = pktGetF32(pak);
		r.flag = (int)pktGetBits(pak, 1);
	}
	gRequests.push_back(r);
}
void serverConnect(NetLink *link, void *) { gServerLink = link; }
void serverDisconnect(NetLink *link, void *)
{
	// The disconnect of an older link may be noticed after a new one has connected; the comparison
	// keeps it from clearing the newer pointer.
	if (link == gServerLink)
		gServerLink = nullptr;
}

// The listens are opened on port 0, which lets the system pick a free one, so the number has to be
// asked for afterwards. It comes back in network byte order, hence ntohs.
int listenPort(NetListen *listen)
{
	sockaddr_in addr;
	int len = sizeof(addr);
	getsockname((SOCKET)listen->listen_sock, (sockaddr *)&addr, &len);
	return ntohs(addr.sin_port);
}

std::vector<std::string> gHandled; // "handler:scope/name"
// Defines a handler that records its tag and the names it got, with "-" for null: a global without
// a scope gives "bare:-/Bare". The handler owns the global it is passed and destroys it.
#define HANDLER(tag)                                                                                  \
	void handler_##tag(TestServerGlobal *g)                                                           \
	{                                                                                                 \
		gHandled.push_back(std::string(#tag ":") + (g->Scope ? g->Scope : "-") + "/" +             \
			(g->Name ? g->Name : "-"));                                                               \
		StructDestroy(parse_TestServerGlobal, g);                                                     \
	}
HANDLER(exact)
HANDLER(scope)
HANDLER(all)
HANDLER(bare)

std::vector<int> gOtherCmds;
void otherMsg(Packet *, int cmd, NetLink *, void *) { gOtherCmds.push_back(cmd); }
int gDisconnects;
void onDisconnect(NetLink *, void *) { gDisconnects++; }

struct TestServerClient : testing::Test {
	static inline NetListen *listen = nullptr; // one for the program: the comm keeps it

	void SetUp() override
	{
		gRequests.clear();
		gHandled.clear();
		gOtherCmds.clear();
		gDisconnects = 0;
		gServerLink = nullptr;
		gNow = 1000;
		gPrinted.clear();
		sockSetKeepLocalhost(1);
		testServerReset();
		testServerSetClock(fakeClock);
		gNoTestServer = 0;
		gTestServerUsesMultiplex = 0;
		if (!listen)
			listen = commListen(commDefault(), LINKTYPE_DEFAULT, 0, 0, serverMsg, serverConnect, serverDisconnect, 0,
				__FILE__, __LINE__);
		ASSERT_NE(listen, nullptr);
		SetTestServer("127.0.0.1");
		// Set anew for each case, because one of them points the client at a dead port.
		gTestServerPort = listenPort(listen);
	}
	void TearDown() override
	{
		// The print hook is global and only some cases install it, so it is taken out after every
		// case.
		printfSetHook(nullptr);
		testServerReset();
		testServerSetClock(nullptr);
		sockSetKeepLocalhost(0);
	}
	// Drives client and listen together on this thread: the flush sends what is queued and the
	// monitor receives without blocking. The first 101 passes do not sleep, so quick exchanges
	// finish fast; the rest take at least 1 ms each, which gives up after some 20 seconds.
	template <class F> bool pumpUntil(F done)
	{
		for (int i = 0; i < 20000; i++) {
			if (done())
				return true;
			commFlushAllLinks(commDefault());
			commMonitorWithTimeout(commDefault(), 0);
			if (i > 100)
				Sleep(1);
		}
		return done();
	}
	// Sends from the listen's side, so the caller must first have waited until gServerLink is set.
	void sendGlobal(int cmd, const char *scope, const char *name)
	{
		TestServerGlobal *g = (TestServerGlobal *)StructCreate(parse_TestServerGlobal);
		g->Scope = scope ? allocAddString(scope) : nullptr;
		g->Name = name ? allocAddString(name) : nullptr;
		g->Type = TSGT_Single;
		TestServerGlobalValue *v = (TestServerGlobalValue *)StructCreate(parse_TestServerGlobalValue);
		v->Type = TSGVT_Integer;
		v->IntVal = 42;
		eaPush(&g->Value, v);
		Packet *pak = pktCreate(gServerLink, cmd);
		// Writes the struct's contents into the packet, so the struct, together with the value
		// pushed into it, can be destroyed as soon as the packet is sent.
		ParserSend(parse_TestServerGlobal, pak, NULL, g, forceFull, 0, 0, NULL);
		pktSend(&pak);
		StructDestroy(parse_TestServerGlobal, g);
	}
};

} // namespace

namespace {

// A multiplexer on its own thread and comm (the client waits for its index
// pumping only the multiplexer comm). It gives the client index 7, then
// sends a global from the test server (2), one from another server (3) and
// a client-gone of another server (5); the first data message it forwards
// is recorded and answered by the test server's client-gone.
struct FakeMux {
	// Guards forwarded and dests, which the multiplexer thread writes and the test thread reads.
	std::mutex mu;
	std::vector<Request> forwarded; // cmd: the inner command
	std::vector<int> dests;
	// Doubles as the start signal: 0 until the thread has tried to listen, then the port, or -1 if
	// the listen failed.
	volatile LONG port = 0;
	volatile LONG stop = 0;
	HANDLE thread = nullptr;
	// Written before the thread starts and not changed afterwards, so it is read without a lock.
	bool dropOnRequest = false; // close the client's link instead of the client-gone

	// The callbacks are static and get no pointer to their object, so they find it here. That
	// allows one FakeMux at a time.
	static FakeMux *self;
	// Starts a control packet: one bit set to 1, then the kind in 4 bits. The caller adds the
	// payload and sends it.
	static Packet *control(NetLink *link, int kind)
	{
		Packet *pak = pktCreate(link, SHAREDCMD_MULTIPLEX);
		pktPutBits(pak, 1, 1);
		pktPutBits(pak, 4, kind);
		return pak;
	}
	// Builds a data message: one bit set to 0, the sender's index, the receiver's index 7, the
	// inner command 10 and then the global itself.
	static void sendGlobal(NetLink *link, int src, const char *scope, const char *name)
	{
		Packet *pak = pktCreate(link, SHAREDCMD_MULTIPLEX);
		pktPutBits(pak, 1, 0);
		pktPutBits(pak, 32, src);
		pktPutBits(pak, 32, 7);
		pktPutBitsPacked(pak, 10);
		TestServerGlobal *g = (TestServerGlobal *)StructCreate(parse_TestServerGlobal);
		g->Scope = allocAddString(scope);
		g->Name = allocAddString(name);
		ParserSend(parse_TestServerGlobal, pak, NULL, g, forceFull, 0, 0, NULL);
		StructDestroy(parse_TestServerGlobal, g);
		pktSend(&pak);
	}
	static void onMsg(Packet *pak, int cmd, NetLink *link, void *)
	{
		if (cmd != SHAREDCMD_MULTIPLEX)
			return;
		// The first bit tells control messages from data. The only control message answered is the
		// registration.
		if (pktGetBits(pak, 1)) {
			if ((int)pktGetBits(pak, 4) != MULTIPLEX_REGISTER)
				return;
			// The index must go out first, since the client waits for it. The other three packets
			// follow at once and lie ready for the client's later pumps.
			Packet *r = control(link, MULTIPLEX_INDEX_ASSIGNED);
			pktPutBits(r, 32, 7);
			pktSend(&r);
			sendGlobal(link, MULTIPLEX_CONST_ID_TEST_SERVER, "A", "B");
			sendGlobal(link, 3, "A", "C");
			r = control(link, MULTIPLEX_CLIENT_GONE);
			pktPutBits(r, 32, 5);
			pktSend(&r);
			return;
		}
		// The sender's index is read only to move past it.
		pktGetBits(pak, 32);
		int dst = (int)pktGetBits(pak, 32);
		// Braces evaluate their parts from left to right, so the command is read before the scope
		// as the packet needs; ordinary call arguments would not promise that.
		Request req{(int)pktGetBitsPacked(pak), pktGetStringTemp(pak), "", 0.0f, -1};
		req.name = pktGetStringTemp(pak);
		{
			std::lock_guard<std::mutex> l(self->mu);
			self->forwarded.push_back(req);
			self->dests.push_back(dst);
		}
		// The request is recorded before the link is closed, so it is not lost when the client
		// sees the loss.
		if (self->dropOnRequest) {
			linkRemove_wReason(&link, "multiplexer went");
			return;
		}
		Packet *r = control(link, MULTIPLEX_CLIENT_GONE);
		pktPutBits(r, 32, MULTIPLEX_CONST_ID_TEST_SERVER);
		pktSend(&r);
	}
	static DWORD WINAPI run(void *)
	{
		NetComm *comm = commCreate(0, 0);
		NetListen *l = commListen(comm, LINKTYPE_DEFAULT, 0, 0, onMsg, NULL, NULL, 0, __FILE__, __LINE__);
		InterlockedExchange(&self->port, l ? listenPort(l) : -1);
		// An exchange of 0 for 0 changes nothing and serves as an atomic read. The 1 ms timeout
		// below makes the loop notice the stop soon.
		while (!InterlockedCompareExchange(&self->stop, 0, 0)) {
			commFlushAllLinks(comm);
			commMonitorWithTimeout(comm, 1);
		}
		commDestroy(&comm);
		return 0;
	}
	explicit FakeMux(bool drop = false)
	{
		dropOnRequest = drop;
		// Must be set before the thread starts, because run() uses it right away.
		self = this;
		thread = CreateThread(NULL, 0, run, NULL, 0, NULL);
		while (!InterlockedCompareExchange(&port, 0, 0))
			Sleep(1);
	}
	~FakeMux()
	{
		// The order matters: ask the thread to stop, wait until it has ended, and only then clear
		// self, which its callbacks may use up to the end.
		InterlockedExchange(&stop, 1);
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
		self = nullptr;
	}
};
FakeMux *FakeMux::self;

} // namespace

TEST(TestServerGlobalName, FormsAndPooling)
{
	struct Case {
		const char *scope, *name, *want;
	} cases[] = {
		{nullptr, nullptr, "All"}, {"Scope", nullptr, "Scope::"}, {nullptr, "Name", "Name"},
		{"Scope", "Name", "Scope::Name"},
	};
	for (const Case &c : cases) {
		const char *got = GetTestServerGlobalName(c.scope, c.name);
		EXPECT_STREQ(got, c.want);
		// Compares pointers, not text: asking twice for one name has to give the same string.
		EXPECT_EQ(got, GetTestServerGlobalName(c.scope, c.name)) << c.want; // the same pooled pointer
	}
}

TEST_F(TestServerClient, RequestsCarryScopeNameValueAndFlag)
{
	// Nothing connects beforehand; the first request opens the link itself.
	ASSERT_TRUE(testServerRequest11("S", "N11"));
	ASSERT_TRUE(testServerRequest12("S", "N12", 2.5f, true));
	ASSERT_TRUE(testServerRequest12("S", "N12b", -1.0f, false));
	ASSERT_TRUE(testServerRequest13("S", "N13"));
	ASSERT_TRUE(testServerRequest14("", "N14"));
	ASSERT_TRUE(pumpUntil([] { return gRequests.size() == 5; }));
	struct Want {
		int cmd;
		const char *scope, *name;
		float value;
		int flag;
	} want[] = {{11, "S", "N11", 0, -1}, {12, "S", "N12", 2.5f, 1}, {12, "S", "N12b", -1.0f, 0},
		{13, "S", "N13", 0, -1}, {14, "", "N14", 0, -1}};
	for (size_t i = 0; i < 5; i++) {
		EXPECT_EQ(gRequests[i].cmd, want[i].cmd) << i;
		EXPECT_EQ(gRequests[i].scope, want[i].scope) << i;
		EXPECT_EQ(gRequests[i].name, want[i].name) << i;
		// Exact comparison works because 2.5 and -1 have exact float values.
		EXPECT_EQ(gRequests[i].value, want[i].value) << i;
		EXPECT_EQ(gRequests[i].flag, want[i].flag) << i;
	}
	EXPECT_EQ(gPrinted, "");
}

TEST_F(TestServerClient, GlobalsReachTheMostSpecificHandler)
{
	// All four patterns are in place at once, so A/B also fits the scope handler and the
	// catch-all, and A/C also fits the catch-all. The case shows that the narrowest match alone is
	// called.
	testServerRegisterGlobalHandler("A", "B", handler_exact);
	testServerRegisterGlobalHandler("A", nullptr, handler_scope);
	testServerRegisterGlobalHandler(nullptr, nullptr, handler_all);
	testServerRegisterGlobalHandler(nullptr, "Bare", handler_bare);
	testServerSetMessageCallback(otherMsg);
	ASSERT_TRUE(testServerEnsureConnected());
	// The client can consider itself connected before the listen's connect callback has run, and
	// sendGlobal needs the link which that callback stores.
	ASSERT_TRUE(pumpUntil([] { return gServerLink != nullptr; }));
	// Commands 10 and 11 both carry globals to the handlers, while 12 goes to the message
	// callback.
	sendGlobal(10, "A", "B");
	sendGlobal(11, "A", "C");
	sendGlobal(10, "D", "E");
	sendGlobal(11, nullptr, "Bare");
	Packet *pak = pktCreate(gServerLink, 12);
	pktPutString(pak, "other");
	pktSend(&pak);
	ASSERT_TRUE(pumpUntil([] { return gHandled.size() == 4 && gOtherCmds.size() == 1; }));
	std::vector<std::string> want = {"exact:A/B", "scope:A/C", "all:D/E", "bare:-/Bare"};
	EXPECT_EQ(gHandled, want);
	EXPECT_EQ(gOtherCmds, std::vector<int>{12});

	// Without any matching handler the global is dropped.
	testServerRegisterGlobalHandler(nullptr, nullptr, nullptr);
	// A null handler takes the entry for that scope and name out again.
	testServerRegisterGlobalHandler("A", nullptr, nullptr);
	sendGlobal(10, "A", "Z");
	// Serves as a marker. Messages on one link arrive in order, so once this one is handled, A/Z
	// must already have been passed over; its absence could not be waited for otherwise.
	sendGlobal(10, "A", "B");
	ASSERT_TRUE(pumpUntil([] { return gHandled.size() == 5; }));
	EXPECT_EQ(gHandled.back(), "exact:A/B");
	testServerRegisterGlobalHandler("A", "B", nullptr);
	testServerRegisterGlobalHandler(nullptr, "Bare", nullptr);
}

TEST_F(TestServerClient, DisconnectIsReportedAndTheNextRequestReconnects)
{
	testServerSetDisconnectCallback(onDisconnect);
	ASSERT_TRUE(testServerRequest11("S", "first"));
	ASSERT_TRUE(pumpUntil([] { return gServerLink != nullptr && gRequests.size() == 1; }));
	// Closes the link from the listen's side, so the client has to find out by pumping.
	linkRemove_wReason(&gServerLink, "test server went");
	ASSERT_TRUE(pumpUntil([] { return gDisconnects == 1 && testServerGetLink() == nullptr; }));
	// Within 6 seconds of the last attempt no new one is made.
	gNow += 5;
	EXPECT_FALSE(testServerRequest11("S", "early"));
	// The first attempt was at 1000. At 1005 the request is refused, at 1006 the full six seconds
	// have passed and it may connect.
	gNow += 1;
	ASSERT_TRUE(testServerRequest11("S", "again"));
	ASSERT_TRUE(pumpUntil([] { return gRequests.size() == 2; }));
	EXPECT_EQ(gRequests[1].name, "again");
	EXPECT_EQ(gDisconnects, 1);
}

TEST_F(TestServerClient, FailedAttemptsAreSpacedSixSecondsApart)
{
	gTestServerPort = hkDeadPort(); // nobody listens there
	printfSetHook(capturePrint);
	const std::string failed = "Failed to connect to Test Server directly!\n";
	EXPECT_FALSE(testServerRequest11("S", "N"));
	EXPECT_EQ(gPrinted, failed);
	gNow += 5;
	EXPECT_FALSE(testServerRequest13("S", "N"));
	EXPECT_FALSE(testServerRequest12("S", "N", 1.0f, true));
	// The spacing is shared by all kinds of request, and a request refused by it fails without
	// printing. The text appears for the attempts at 1000 and 1006 only.
	EXPECT_EQ(gPrinted, failed); // no second attempt
	gNow += 1;
	EXPECT_FALSE(testServerRequest14("S", "N"));
	EXPECT_EQ(gPrinted, failed + failed);
}

TEST_F(TestServerClient, DisabledMakesNoAttempt)
{
	printfSetHook(capturePrint);
	// The clock does not move in this case, so the last request could not connect if either
	// disabled call had started the six seconds.
	gNoTestServer = 1;
	EXPECT_FALSE(testServerRequest11("S", "N"));
	EXPECT_FALSE(testServerEnsureConnected());
	gNoTestServer = 0;
	EXPECT_EQ(gPrinted, "");
	EXPECT_EQ(testServerGetLink(), nullptr);
	// The disabled requests did not count as attempts.
	EXPECT_TRUE(testServerRequest11("S", "N"));
}

TEST_F(TestServerClient, MultiplexedIgnoresTheDirectAddress)
{
	// Nobody listens at the multiplexer's port; the direct listen above
	// must not be used.
	printfSetHook(capturePrint);
	// The direct address and port from SetUp still lead to a working listen, so falling back to it
	// would succeed and show.
	testServerSetMultiplexerPort(hkDeadPort());
	gTestServerUsesMultiplex = 1;
	EXPECT_FALSE(testServerRequest11("S", "N"));
	// Put back before the checks. SetUp clears this flag for the next case but does not touch the
	// multiplexer port.
	gTestServerUsesMultiplex = 0;
	testServerSetMultiplexerPort(0);
	EXPECT_EQ(gPrinted, "Failed to connect to Test Server through multiplexer!\n");
	EXPECT_EQ(gServerLink, nullptr);
}

TEST_F(TestServerClient, MultiplexedRequestsGlobalsAndTheTestServersDeparture)
{
	FakeMux mux;
	ASSERT_GT(mux.port, 0);
	testServerSetMultiplexerPort(mux.port);
	testServerRegisterGlobalHandler("A", nullptr, handler_scope);
	testServerSetDisconnectCallback(onDisconnect);
	HkAssertRecorder rec;
	gTestServerUsesMultiplex = 1;
	ASSERT_TRUE(testServerRequest11("S", "N"));
	// The client learns of the packets only while it pumps, so the loop runs until both globals
	// and the departure have come through, or gives up after 20000 passes.
	for (int i = 0; i < 20000 && (gDisconnects == 0 || gHandled.size() < 2); i++) {
		testServerEnsureConnected(); // pumps the multiplexer link; no new attempt within 6 seconds
		Sleep(1);
	}
	gTestServerUsesMultiplex = 0;
	testServerSetMultiplexerPort(0);
	testServerRegisterGlobalHandler("A", nullptr, nullptr);
	// The global from server 3 raises the assertion checked below but is still handed to its
	// handler.
	EXPECT_EQ(gHandled, (std::vector<std::string>{"scope:A/B", "scope:A/C"}));
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().expr, "index == MULTIPLEX_CONST_ID_TEST_SERVER");
	EXPECT_STREQ(rec.last().msg, "Somehow got a multiplexed message not from the Test Server");
	EXPECT_EQ(gDisconnects, 1); // the departure of server 5 was ignored
	EXPECT_EQ(testServerGetLink(), nullptr);
	// Declared after mux, so it is released first; the destructor then cannot wait for a thread
	// that is itself stuck at this mutex.
	std::lock_guard<std::mutex> l(mux.mu);
	ASSERT_EQ(mux.forwarded.size(), 1u);
	EXPECT_EQ(mux.dests[0], MULTIPLEX_CONST_ID_TEST_SERVER);
	EXPECT_EQ(mux.forwarded[0].cmd, 11);
	EXPECT_EQ(mux.forwarded[0].scope, "S");
	EXPECT_EQ(mux.forwarded[0].name, "N");
}

TEST_F(TestServerClient, LosingTheMultiplexerCountsAsADisconnectAndAllowsAReconnect)
{
	// With true the multiplexer closes the connection after the first forwarded request instead of
	// announcing that the test server has gone.
	FakeMux mux(true);
	ASSERT_GT(mux.port, 0);
	testServerSetMultiplexerPort(mux.port);
	testServerSetDisconnectCallback(onDisconnect);
	HkAssertRecorder rec;
	gTestServerUsesMultiplex = 1;
	ASSERT_TRUE(testServerRequest13("S", "N"));
	for (int i = 0; i < 20000 && gDisconnects == 0; i++) {
		testServerEnsureConnected();
		Sleep(1);
	}
	EXPECT_EQ(gDisconnects, 1);
	EXPECT_EQ(testServerGetLink(), nullptr);
	// The first attempt was at 1000, so 1006 is the earliest time at which a new link may be
	// tried.
	gNow += 6;
	EXPECT_TRUE(testServerRequest14("S", "again")); // a new multiplexer link
	gTestServerUsesMultiplex = 0;
	testServerSetMultiplexerPort(0);
	testServerReset();
	// Ending the second link by a reset is not reported as a disconnect, so the count stays at 1.
	EXPECT_EQ(gDisconnects, 1);
}
