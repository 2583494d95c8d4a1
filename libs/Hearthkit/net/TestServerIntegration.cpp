// The test server client: settings, lazy connection, requests and the
// dispatch of received globals.
#include <winsock2.h>
#include <windows.h>

#include "TestServerIntegration.h"

#include <string.h>

#include "LinkToMultiplexer.h"
#include "faststring.h"
#include "hearthkit.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "stashtable.h"
#include "stringcache.h"
#include "structNet.h"
#include "superassert.h"
#include "textparser.h"
#include "timing.h"

#include "TestServerIntegration_h_ast.h"

// Keeps one connection to a test server, either a direct link or one through the local
// multiplexer, and uses it to send requests and receive globals. A request first goes through
// testServerEnsureConnected, which reuses the current link or, within the retry limit, opens one,
// and then writes its packet on the transport in use. Incoming messages from both transports meet
// in tsHandleMessage, which turns commands 10 and 11 into structs for a registered handler. The
// link pointers, the loss flag and the time of the last attempt are plain statics without locks,
// so the calls and callbacks have to share one thread.
char gTestServerHost[260] = "localhost";
int gTestServerPort = 7401;

AUTO_COMMAND ACMD_ACCESSLEVEL(0) ACMD_FLAGS(0x14) ACMD_EXTERN_C;
void SetTestServer(const char *pcHostname)
{
	// A null host becomes an empty string. The name is read when a direct connection is made, so a
	// link that is already up keeps its old host.
	fast_strcpy_s(gTestServerHost, sizeof(gTestServerHost), pcHostname ? pcHostname : "");
}

AUTO_CMD_INT(gTestServerPort, SetTestServerPort) ACMD_ACCESSLEVEL(0);

int gTestServerUsesMultiplex = 0;
AUTO_CMD_INT(gTestServerUsesMultiplex, TestServerUsesMultiplex) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("Connect to Test Server via Multiplexer\n");

int gNoTestServer = 0;
AUTO_CMD_INT(gNoTestServer, NoTestServer) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9)
	ACMD_COMMENT("Do not do Test Server interaction, ever\n");

enum {
	TESTSERVER_LINK_TYPE = LINKTYPE_SIZE_1MEG | LINKTYPE_FLAG_RESIZE_AND_WARN | LINKTYPE_FLAG_DISCONNECT_ON_FULL,
	TESTSERVER_RECONNECT_SECONDS = 6,
	TESTSERVER_MUX_COMM = 2,
};

static NetLink *sDirectLink;
static LinkToMultiplexer *sMuxLink;
static uint8_t sMuxLost; // the test server or the multiplexer went: destroyed after the pump
static uint32_t sLastAttempt;
static uint8_t sAttempted;
static StashTable sHandlers; // pooled global name -> TestServerGlobalHandler
static TestServerMessageCallback sMessageCallback;
static TestServerDisconnectCallback sDisconnectCallback;
static uint32_t (*sClock)(void);
static int sMuxPort; // test support: 0 for the machine's multiplexer

// Builds the key under which handlers are registered and looked up, so both sides must form it
// here. With scope "Perf" and name "Fps" it gives "Perf::Fps", with the scope alone "Perf::", and
// with neither "All". Only null counts as absent: an empty scope with the name "Fps" gives
// "::Fps". The pooled copy is returned because buf ends with the call.
const char *GetTestServerGlobalName_internal(const char *scope, const char *name, const char *file, int line)
{
	char buf[1024];
	if (!scope && !name)
		return allocAddString_dbg("All", 1, 0, 0, file, line);
	if (!name)
		sprintf_timed(buf, sizeof(buf), "%s::", scope);
	else if (!scope)
		sprintf_timed(buf, sizeof(buf), "%s", name);
	else
		sprintf_timed(buf, sizeof(buf), "%s::%s", scope, name);
	return allocAddString_dbg(buf, 1, 0, 0, file, line);
}

void testServerRegisterGlobalHandler(const char *scope, const char *name, TestServerGlobalHandler handler)
{
	if (!sHandlers)
		sHandlers = stashTableCreateWithStringKeys(16, StashDefault);
	stashAddPointer(sHandlers, GetTestServerGlobalName(scope, name), (void *)handler, true);
}

void testServerSetMessageCallback(TestServerMessageCallback callback) { sMessageCallback = callback; }
void testServerSetDisconnectCallback(TestServerDisconnectCallback callback) { sDisconnectCallback = callback; }

// Goes from the narrowest key to the widest: for "Perf" and "Fps" it tries "Perf::Fps", then
// "Perf::", then "All". A handler registered as null counts as none, so the search moves on to the
// wider key.
static TestServerGlobalHandler tsFindHandler(const char *scope, const char *name)
{
	void *found = NULL;
	if (!sHandlers)
		return NULL;
	if (stashFindPointer(sHandlers, GetTestServerGlobalName(scope, name), &found) && found)
		return (TestServerGlobalHandler)found;
	if (stashFindPointer(sHandlers, GetTestServerGlobalName(scope, NULL), &found) && found)
		return (TestServerGlobalHandler)found;
	if (stashFindPointer(sHandlers, GetTestServerGlobalName(NULL, NULL), &found) && found)
		return (TestServerGlobalHandler)found;
	return NULL;
}

static void tsHandleMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	// Commands other than 10 and 11 carry no global; their packet goes unread to the message
	// callback, or is dropped when none is set.
	if (cmd != 10 && cmd != 11) {
		if (sMessageCallback)
			sMessageCallback(pak, cmd, link, userData);
		return;
	}
	TestServerGlobal *global = (TestServerGlobal *)StructCreate(parse_TestServerGlobal);
	ParserRecv(parse_TestServerGlobal, pak, global, 0);
	// A handler that is found takes over the struct; without one it is destroyed here, so exactly
	// one side has to free it.
	TestServerGlobalHandler handler = tsFindHandler(global->Scope, global->Name);
	if (handler)
		handler(global);
	else
		StructDestroy(parse_TestServerGlobal, global);
}

static void tsDirectMessage(Packet *pak, int cmd, NetLink *link, void *userData)
{
	tsHandleMessage(pak, cmd, link, userData);
}

static void tsDirectDisconnect(NetLink *link, void *userData)
{
	// While tsConnectDirect is still waiting, sDirectLink is not set yet, and testServerReset
	// clears it before removing the link. In both cases the pointers differ and no disconnect is
	// reported.
	if (link != sDirectLink)
		return;
	if (sDisconnectCallback)
		sDisconnectCallback(link, userData);
	sDirectLink = NULL; // the comm removes the link
}

static void tsMuxMessage(Packet *pak, int innerCmd, int index, LinkToMultiplexer *record)
{
	devassertmsg(index == MULTIPLEX_CONST_ID_TEST_SERVER,
		"Somehow got a multiplexed message not from the Test Server");
	tsHandleMessage(pak, innerCmd, record->link, record->userData);
}

static void tsMuxGone(LinkToMultiplexer *record)
{
	// The loss of the test server and the loss of the multiplexer both end up here, possibly one
	// after the other; the flag lets the disconnect callback run once per link. The record is left
	// alive because the multiplexer code is still calling with it.
	if (sMuxLost)
		return;
	sMuxLost = 1;
	if (sDisconnectCallback)
		sDisconnectCallback(record->link, record->userData);
}

static void tsMuxClientGone(int index, LinkToMultiplexer *record)
{
	if (index == MULTIPLEX_CONST_ID_TEST_SERVER)
		tsMuxGone(record);
}

// Destroys a multiplexer link whose test server (or the link itself) went.
static void tsMuxReap(void)
{
	if (sMuxLink && sMuxLost) {
		DestroyLinkToMultiplexer(sMuxLink);
		sMuxLink = NULL;
	}
	sMuxLost = 0;
}

static uint32_t tsNow(void) { return sClock ? sClock() : timeSecondsSince2000(); }

static bool tsConnectDirect(void)
{
	char error[256] = "";
	NetLink *link = commConnectEx(commDefault(), TESTSERVER_LINK_TYPE, LINK_FORCE_FLUSH, gTestServerHost,
		gTestServerPort, tsDirectMessage, NULL, tsDirectDisconnect, 0, error, sizeof(error), __FILE__, __LINE__);
	// The link is stored only after the wait succeeds, so requests do not pick up one that is
	// still connecting.
	if (!link || !linkConnectWait(&link, 1.0f)) {
		printf_timed("Failed to connect to Test Server directly!\n");
		return false;
	}
	sDirectLink = link;
	return true;
}

static bool tsConnectMultiplexed(void)
{
	static const int wanted[] = {MULTIPLEX_CONST_ID_TEST_SERVER, -1};
	int index = GetSharedMachineIndex();
	// A port set by the test support wins. Otherwise machine index 0 gives 6977, and index 2 gives
	// 6903 + 2 = 6905.
	int port = sMuxPort ? sMuxPort : index ? 6903 + index : 6977;
	sMuxLost = 0;
	sMuxLink = ConnectToMultiplexer("localhost", port, 0, tsMuxMessage, NULL, tsMuxClientGone,
		tsMuxGone, wanted, TESTSERVER_MUX_COMM, NULL, "Multiplexed link to test server", NULL);
	if (!sMuxLink) {
		printf_timed("Failed to connect to Test Server through multiplexer!\n");
		return false;
	}
	return true;
}

bool testServerEnsureConnected(void)
{
	// Tested before the links, so requests fail with this setting even while a link is up.
	if (gNoTestServer)
		return false;
	if (gTestServerUsesMultiplex) {
		// The update may run the callbacks that set sMuxLost, so the reap has to follow it; a link
		// lost in this very call is then destroyed and not returned as usable.
		UpdateLinkToMultiplexer(sMuxLink);
		tsMuxReap();
		if (sMuxLink)
			return true;
	} else if (sDirectLink) {
		return true;
	}
	uint32_t now = tsNow();
	// With the last attempt at second 100, a call at 105 is refused and one at 106 tries again.
	// sAttempted is needed because a time of 0 could also be a real clock value. Successful
	// attempts count too, so a link that drops at once also waits out the 6 seconds.
	if (sAttempted && now - sLastAttempt < TESTSERVER_RECONNECT_SECONDS)
		return false;
	sAttempted = 1;
	sLastAttempt = now;
	return gTestServerUsesMultiplex ? tsConnectMultiplexed() : tsConnectDirect();
}

static Packet *tsCreatePacket(int cmd)
{
	if (gTestServerUsesMultiplex)
		return CreateMultiplexedPacket(sMuxLink, MULTIPLEX_CONST_ID_TEST_SERVER, cmd, NULL);
	return pktCreate(sDirectLink, cmd);
}

// A non-null value marks the long form, which adds a float and one bit after the two strings;
// request 12 is the one that uses it. True means the packet was handed to the link, not that an
// answer came.
static bool tsRequest(int cmd, const char *scope, const char *name, const float *value, bool flag)
{
	if (!testServerEnsureConnected())
		return false;
	Packet *pak = tsCreatePacket(cmd);
	if (!pak)
		return false;
	pktPutString(pak, scope);
	pktPutString(pak, name);
	if (value) {
		pktPutF32(pak, *value);
		pktPutBits(pak, 1, flag ? 1 : 0);
	}
	pktSend(&pak);
	return true;
}

bool testServerRequest11(const char *scope, const char *name) { return tsRequest(11, scope, name, NULL, false); }
bool testServerRequest12(const char *scope, const char *name, float value, bool flag)
{
	return tsRequest(12, scope, name, &value, flag);
}
bool testServerRequest13(const char *scope, const char *name) { return tsRequest(13, scope, name, NULL, false); }
bool testServerRequest14(const char *scope, const char *name) { return tsRequest(14, scope, name, NULL, false); }

void testServerSetClock(uint32_t (*clock)(void)) { sClock = clock; }
void testServerSetMultiplexerPort(int port) { sMuxPort = port; }

void testServerReset(void)
{
	if (sDirectLink) {
		NetLink *link = sDirectLink;
		// Cleared before the removal so that tsDirectDisconnect does not recognise the link and
		// stays silent. The registered handlers, the clock and the multiplexer port survive a
		// reset.
		sDirectLink = NULL;
		linkRemove_wReason(&link, "testServerReset");
	}
	if (sMuxLink) {
		DestroyLinkToMultiplexer(sMuxLink);
		sMuxLink = NULL;
	}
	sMuxLost = 0;
	sAttempted = 0;
	sLastAttempt = 0;
	sMessageCallback = NULL;
	sDisconnectCallback = NULL;
}

NetLink *testServerGetLink(void) { return gTestServerUsesMultiplex ? (sMuxLink ? sMuxLink->link : NULL) : sDirectLink; }
