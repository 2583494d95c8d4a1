// The sockets layer: address texts, choices, resolution and its failed-lookup
// cache, this host's addresses, error texts and plain-socket reads.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "earray.h"
#include "estring.h"
#include "sock.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "timedcallback.h"
#include "cmdread.h"

// The containers and timed callbacks the layer uses.
struct LayerEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		TimedCallback_Startup();
	}
};
// Registration happens during static initialisation, before the tests run. The test framework
// takes ownership of the object, so it isn't deleted here.
static testing::Environment *const sLayerEnv = testing::AddGlobalTestEnvironment(new LayerEnv);

// The first octet goes into the lowest byte, so ip4(1, 2, 3, 4) is 0x04030201. Casting before the
// shift keeps a last octet above 127 from overflowing a signed int.
static uint32_t ip4(int a, int b, int c, int d)
{
	return (uint32_t)a | (uint32_t)b << 8 | (uint32_t)c << 16 | (uint32_t)d << 24;
}

TEST(SockAddressText, DottedTextsBothWays)
{
	// The setting is shared by the whole process; the call returns the former value, which is put
	// back at the end.
	int old = sockSetKeepLocalhost(1); // "127.0.0.1" stays loopback
	// clang-format off
	struct { const char *text; uint32_t ip; } cases[] = {
		{ "127.0.0.1", 0x0100007Fu }, { "0.0.0.0", 0 }, { "255.255.255.255", 0xFFFFFFFFu },
		{ "10.0.200.7", 0x07C8000Au }, { "1.2.3.4", 0x04030201u },
	};
	// clang-format on
	for (const auto &c : cases) {
		EXPECT_EQ(ipFromString(c.text), c.ip) << c.text;
		EXPECT_STREQ(makeIpStr(c.ip), c.text);
	}
	// Malformed addresses and texts that cannot name a host are not looked up.
	for (const char *bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "01234.1.1.1", "a b", "", "1.2.3.4 "})
		EXPECT_EQ(ipFromString(bad), 0u) << bad;
	EXPECT_EQ(ipFromString(nullptr), 0u);
	EXPECT_EQ(ipFromString("localhost"), 0x0100007Fu);
	sockSetKeepLocalhost(old);
}

TEST(SockAddressText, ThirtyTwoTextsStayValid)
{
	// makeIpStr hands out pointers into a ring of 32 buffers. Shifting i by 24 puts it in the last
	// octet, so each text is different and an early reuse would show.
	const char *texts[32];
	for (uint32_t i = 0; i < 32; i++)
		texts[i] = makeIpStr(i << 24);
	for (uint32_t i = 0; i < 32; i++)
		EXPECT_EQ(std::string(texts[i]), "0.0.0." + std::to_string(i));
}

TEST(SockAddressText, ThirtyThirdCallReusesTheFirstBuffer)
{
	// This call and the 31 in the loop fill the ring once, wherever it stood before. The next call
	// therefore returns the first pointer again and overwrites its text, so a caller that keeps a
	// text for longer must copy it.
	const char *first = makeIpStr(ip4(1, 1, 1, 1));
	for (int i = 0; i < 31; i++)
		makeIpStr(ip4(2, 2, 2, 2));
	EXPECT_STREQ(first, "1.1.1.1");
	EXPECT_EQ(makeIpStr(ip4(3, 3, 3, 3)), first);
	EXPECT_STREQ(first, "3.3.3.3");

	// The longest dotted address has 15 characters, so 16 bytes hold any of them with the
	// terminator.
	char buf[16];
	EXPECT_STREQ(ipToStrBuf(ip4(192, 168, 0, 255), buf, sizeof(buf)), "192.168.0.255");
	struct sockaddr_in sa;
	// The port is given in host order and stored in network order, then turned back for the text.
	sockAddrInit(&sa, ip4(10, 0, 0, 7), 7224);
	EXPECT_EQ(sa.sin_port, htons(7224));
	EXPECT_STREQ(sockAddrToStr(&sa), "10.0.0.7:7224");
}

TEST(SockAddressText, DottedWithoutResolver)
{
	// clang-format off
	struct { const char *text; uint32_t ip; } cases[] = {
		{ "1.2.3.4", ip4(1, 2, 3, 4) }, { "255.0.255.0", ip4(255, 0, 255, 0) },
		{ "1.2.3", 0 },          // two dots
		{ "300.1.1.1", 0 },      // a part above 255 would spill into the next octet
		{ "1.2.3.256", 0 }, { "1.2.3.4.5", 0 }, { "", 0 }, { "...", 0 },
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_EQ(ipFromDotted(c.text), c.ip) << c.text;
	EXPECT_EQ(ipFromDotted(nullptr), 0u);
	// isDottedNumeric looks only at the characters, digits and dots. It accepts "1.2.3" and an
	// empty text, which ipFromDotted turns into 0, so a true result doesn't mean a usable address.
	EXPECT_TRUE(isDottedNumeric("1.2.3"));
	EXPECT_TRUE(isDottedNumeric(""));
	EXPECT_FALSE(isDottedNumeric("1.2.3.x"));
	EXPECT_FALSE(isDottedNumeric("-1.2.3.4"));
}

TEST(SockChoice, LocalAddresses)
{
	// clang-format off
	struct { uint32_t ip; int local; } cases[] = {
		{ ip4(10, 0, 0, 1), 1 }, { ip4(10, 255, 255, 255), 1 }, { ip4(11, 0, 0, 1), 0 },
		{ ip4(172, 15, 0, 1), 0 }, { ip4(172, 16, 0, 0), 1 }, { ip4(172, 31, 255, 255), 1 }, { ip4(172, 32, 0, 1), 0 },
		{ ip4(192, 168, 1, 1), 1 }, { ip4(192, 169, 1, 1), 0 },
		{ ip4(127, 0, 0, 1), 1 }, { ip4(127, 0, 0, 2), 0 }, { ip4(8, 8, 8, 8), 0 },
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_EQ(isLocalIp(c.ip), c.local) << makeIpStr(c.ip);
}

TEST(SockChoice, BetterAddressByPreferenceThenAffinity)
{
	uint32_t priv = ip4(10, 1, 2, 3), pub = ip4(80, 1, 2, 3), pub2 = ip4(81, 9, 9, 9);
	uint32_t oldAffinity = sockGetIpAffinity();
	// With an affinity of 0 no address is nearer than another, so the rows below depend on the
	// public or private wish alone.
	sockSetIpAffinity(0);
	// Octets are counted from the front up to the first difference: the equal 4 at the end adds
	// nothing after 3 and 9 differ.
	EXPECT_EQ(ipMatchingOctets(ip4(1, 2, 3, 4), ip4(1, 2, 9, 4)), 2);
	EXPECT_EQ(ipMatchingOctets(pub, pub), 4);
	EXPECT_EQ(ipMatchingOctets(priv, pub), 0);
	// clang-format off
	struct { uint32_t best, cand; int wantPublic, wantPrivate, better; } cases[] = {
		{ priv, pub, 0, 1, 0 }, { pub, priv, 1, 0, 0 },
		{ pub, priv, 0, 1, 1 }, { priv, pub, 1, 0, 1 },
		{ priv, pub, 0, 0, 0 }, { pub, pub2, 1, 0, 0 }, // no affinity: the first stays
	};
	// clang-format on
	for (const auto &c : cases)
		EXPECT_EQ(ipIsBetter(c.best, c.cand, c.wantPublic, c.wantPrivate), c.better)
			<< makeIpStr(c.best) << " vs " << makeIpStr(c.cand);
	// Neither kind is preferred and no affinity is set, so the first entry stays the best.
	uint32_t list[] = {pub, priv, pub2};
	EXPECT_EQ(ipPickBest(list, 3), pub);
	sockSetIpAffinity(ip4(81, 9, 0, 0));
	EXPECT_EQ(ipIsBetter(pub, pub2, 0, 0), 1);
	EXPECT_EQ(ipPickBest(list, 3), pub2);
	EXPECT_EQ(ipPickBest(list, 0), 0u);
	sockSetIpAffinity(oldAffinity);
}

TEST(SockErrors, TextsAndDisconnectSet)
{
	// clang-format off
	struct { int code; const char *text; int disconnect; } cases[] = {
		{ 0, "No error", 0 }, { 995, "Overlapped operation canceled", 0 },
		{ 10004, "A blocking call was canceled", 0 },
		{ 10014, "Bad pointer passed to socket function", 1 },
		{ 10022, "Invalid parameter passed to socket function", 1 },
		{ 10036, "Blocking socket op outstanding", 0 }, { 10038, "Invalid socket used", 1 },
		{ 10040, "Message too long", 1 }, { 10045, "Unsupported operation", 1 },
		{ 10050, "Serious network failure somewhere, possibly tcp stack", 1 },
		{ 10052, "Keep-alive failed", 1 }, { 10053, "Connection reset locally", 1 },
		{ 10054, "Connection reset by remote host", 1 }, { 10057, "Socket is not connected", 1 },
		{ 10058, "Sending after a shutdown", 1 }, { 10060, "Timeout on connection attempt", 1 },
		{ 10093, "WSAStartup not called yet", 1 }, { 10101, "Socket is shutting down", 1 },
		{ 10035, "Unknown socket error", 0 }, { 10055, "Unknown socket error", 0 },
		{ 11001, "Unknown socket error", 0 }, { -1, "Unknown socket error", 0 },
	};
	// clang-format on
	int disconnects = 0;
	for (const auto &c : cases) {
		EXPECT_STREQ(sockGetReadableError(c.code), c.text) << c.code;
		EXPECT_EQ(sockIsDisconnectError(c.code), c.disconnect) << c.code;
		// Adding up the results works because the function returns plain 0 or 1, as the comparison
		// above checks for each row.
		disconnects += c.disconnect;
	}
	// Nothing outside the table is a disconnect error.
	int all = 0;
	// The sweep covers each disconnect code of the table. An equal sum means that no further code
	// from 0 to 11999 is treated as a disconnect.
	for (int code = 0; code < 12000; code++)
		all += sockIsDisconnectError(code);
	EXPECT_EQ(all, disconnects);
}

TEST(SockResolve, FailedLookupCacheHoldsTheNameForTheDelay)
{
	// Names under .invalid are reserved and never resolve, so the lookup fails on any network.
	const char *name = "hk-no-such-host.invalid";
	int saved = gDelayBeforeRetryingFailedIPLookup;
	gDelayBeforeRetryingFailedIPLookup = 30;
	int err = 0;
	EXPECT_EQ(ipFromStringEx(name, &err, 0, 0), 0u);
	EXPECT_NE(err, 0);
	EXPECT_NE(err, -1); // the first failure is the resolver's own
	// Asking twice shows that an answer from the cache doesn't use up the entry. Clearing err
	// first keeps an old -1 from passing for a new one.
	for (int i = 0; i < 2; i++) {
		err = 0;
		EXPECT_EQ(ipFromStringEx(name, &err, 0, 0), 0u);
		EXPECT_EQ(err, -1); // not looked up again within 30 seconds
	}
	// Off (-1 means no cache): the resolver runs again and gives its error.
	const char *other = "hk-other-missing-host.invalid";
	gDelayBeforeRetryingFailedIPLookup = -1;
	for (int i = 0; i < 2; i++) {
		err = 0;
		EXPECT_EQ(ipFromStringEx(other, &err, 0, 0), 0u);
		EXPECT_NE(err, 0);
		EXPECT_NE(err, -1);
	}
	gDelayBeforeRetryingFailedIPLookup = saved;
}

TEST(SockResolve, NoNameFailsWithAnError)
{
	// The cast gives both entries the same pointer type, without which the list's type can't be
	// deduced.
	for (const char *name : {(const char *)nullptr, ""}) {
		int err = 0;
		EXPECT_EQ(ipFromStringEx(name, &err, 0, 0), 0u);
		EXPECT_NE(err, 0);
		// The code reported for a missing name has no text of its own in the error table.
		EXPECT_STREQ(sockGetReadableError(err), "Unknown socket error");
	}
	// Starting from a value other than 0 proves that a successful call clears the error.
	int err = 7;
	EXPECT_EQ(ipFromStringEx("10.1.2.3", &err, 0, 0), ip4(10, 1, 2, 3));
	EXPECT_EQ(err, 0);
	// Public and private at once is a caller's mistake.
	HkAssertRecorder rec;
	// The contradictory request raises an assert but still returns the dotted address.
	EXPECT_EQ(ipFromStringEx("10.1.2.3", &err, 1, 1), ip4(10, 1, 2, 3));
	EXPECT_TRUE(rec.raised("(int)want_public + (int)want_private <= 1"));
	EXPECT_EQ(ipFromStringPublic("10.1.2.3"), ip4(10, 1, 2, 3));
	EXPECT_EQ(ipFromStringPrivate("10.1.2.3"), ip4(10, 1, 2, 3));
	// The one assert comes from the call with both flags set; the public and private variants add
	// none.
	EXPECT_EQ(rec.asserts(), 1);
}

TEST(SockHost, LocalListAndLocalhost)
{
	uint32_t *list = nullptr;
	int n = sockGetLocalIps(&list);
	// Entry 1 is read below, so the test stops here if the list is shorter than two.
	ASSERT_GE(n, 2);
	EXPECT_EQ(ea32Size(&list), n);
	EXPECT_NE(list[0], 0u);
	EXPECT_EQ(sockGetFirstLocalIp(), list[0]);
	EXPECT_EQ(sockGetPublicIp(), list[1]);
	uint32_t *others = nullptr;
	// The other addresses are the same list without its first entry, in the same order.
	EXPECT_EQ(sockGetOtherIps(&others), n - 1);
	EXPECT_EQ(others[0], list[1]);

	// Without keep-localhost both names give this host's first local address.
	int old = sockSetKeepLocalhost(0);
	EXPECT_EQ(ipFromString("localhost"), list[0]);
	EXPECT_EQ(ipFromString("LocalHost"), list[0]);
	EXPECT_EQ(ipFromString("127.0.0.1"), list[0]);
	EXPECT_EQ(sockSetKeepLocalhost(1), 0);
	EXPECT_EQ(ipFromString("127.0.0.1"), ip4(127, 0, 0, 1));
	sockSetKeepLocalhost(old);

	char *summary = sockHostSummary();
	ASSERT_NE(summary, nullptr);
	EXPECT_EQ(strncmp(summary, "hostname: ", 10), 0) << summary;
	EXPECT_NE(strstr(summary, (std::string("\nLocal IP: ") + makeIpStr(list[0]) + "\n").c_str()), nullptr) << summary;
	EXPECT_NE(strstr(summary, "\nPublic IP: "), nullptr) << summary;
	// The summary and both lists belong to the caller, and each is released with the function of
	// its own kind.
	estrDestroy(&summary);
	ea32Destroy(&others);
	ea32Destroy(&list);
}

// The local list from the host's addresses: a private address first, the
// public ones after it, never fewer than two entries.
TEST(SockHost, LocalListFromTheHostsAddresses)
{
	const uint32_t priv = ip4(10, 0, 0, 5), priv2 = ip4(192, 168, 1, 9), pub = ip4(80, 1, 2, 3),
		       pub2 = ip4(81, 4, 5, 6);
	// Each row gives the host's addresses in the order found, the EnableMultiIp setting and the
	// expected list. A lone address is repeated, so entries 0 and 1 exist for any host that has an
	// address.
	struct {
		std::vector<uint32_t> host;
		int multi;
		std::vector<uint32_t> list;
	} cases[] = {
		{{pub}, 0, {pub, pub}},                  // one public address: twice
		{{priv}, 0, {priv, priv}},
		{{pub, priv}, 0, {priv, pub}},           // the private one comes first
		{{priv, pub}, 0, {priv, pub}},
		{{priv, priv2}, 0, {priv, priv2}},       // no public one: the second address
		{{pub, pub2, priv}, 0, {priv, pub}},     // cut to two
		{{pub, pub2, priv}, 1, {priv, pub, pub2}}, // EnableMultiIp keeps them
		{{priv, priv2, pub}, 1, {priv, pub}},    // further private ones are not listed
	};
	for (const auto &c : cases) {
		uint32_t *list = nullptr;
		int n = sockBuildLocalIps(c.host.data(), (int)c.host.size(), c.multi, &list);
		// A wrong count must stop the test, as the loop below would read past the end of the list.
		ASSERT_EQ(n, (int)c.list.size()) << makeIpStr(c.host[0]);
		for (int i = 0; i < n; i++)
			EXPECT_EQ(list[i], c.list[(size_t)i]) << makeIpStr(c.host[0]) << " entry " << i;
		ea32Destroy(&list);
	}
	// With no host address there is nothing to repeat, so the list stays empty instead of being
	// filled up to two.
	uint32_t *none = nullptr;
	EXPECT_EQ(sockBuildLocalIps(nullptr, 0, 0, &none), 0);
	ea32Destroy(&none);
}

TEST(SockHost, UniqueIpsOfLocalhostAndDottedNames)
{
	char **list = nullptr;
	getUniqueIps("localhost", &list);
	getUniqueIps("10.9.8.7", &list);
	getUniqueIps("10.9.8.7", &list); // already listed
	ASSERT_EQ(eaSize(&list), 2);
	EXPECT_STREQ(list[0], "127.0.0.1");
	EXPECT_STREQ(list[1], "10.9.8.7");
	// The strings are separate allocations; they are freed one by one before the array that points
	// to them goes.
	for (int i = 0; i < eaSize(&list); i++)
		free(list[i]);
	eaDestroy(&list);
}

// A listener on every local address and a connected pair through it.
struct SockPair {
	// All handles start at -1, which safeCloseSocket ignores, so the destructor can run after
	// open() has failed at any step.
	uintptr_t listener = (uintptr_t)-1, client = (uintptr_t)-1, server = (uintptr_t)-1;
	// Sets up both ends on one thread. This works because the system completes the connection into
	// the listener's queue, so connect returns before accept is called.
	bool open()
	{
		sockStart();
		listener = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		struct sockaddr_in sa;
		// Port 0 lets the system choose a free port, so runs side by side don't clash; getsockname
		// then tells which one it took.
		sockAddrInit(&sa, INADDR_ANY, 0);
		if (!sockBind(listener, &sa) || listen((SOCKET)listener, 4) != 0)
			return false;
		int len = sizeof(sa);
		getsockname((SOCKET)listener, (struct sockaddr *)&sa, &len);
		int port = ntohs(sa.sin_port);
		client = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		// The client goes through the host's first local address, which the listener accepts
		// because it is bound to every address.
		sockAddrInit(&sa, sockGetFirstLocalIp(), port);
		if (connect((SOCKET)client, (struct sockaddr *)&sa, sizeof(sa)) != 0)
			return false;
		server = (uintptr_t)accept((SOCKET)listener, NULL, NULL);
		return server != (uintptr_t)INVALID_SOCKET;
	}
	~SockPair()
	{
		safeCloseSocket(&client);
		safeCloseSocket(&server);
		safeCloseSocket(&listener);
	}
};

TEST(SockRecv, SocketsAreNotInheritable)
{
	sockStart();
	uintptr_t s = socketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	ASSERT_NE(s, (uintptr_t)-1);
	// All bits start set, so the check below fails if the call leaves the variable untouched.
	DWORD flags = 0xFFFFFFFF;
	ASSERT_TRUE(GetHandleInformation((HANDLE)s, &flags));
	EXPECT_EQ(flags & (HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE), 0u);
	safeCloseSocket(&s);
	// Closing also resets the caller's variable, which makes a second close harmless.
	EXPECT_EQ(s, (uintptr_t)-1);
}

TEST(SockRecv, WouldBlockDataAndClose)
{
	SockPair p;
	ASSERT_TRUE(p.open());
	// A blocking server socket would hang in the first safeRecv, since nothing has been sent yet.
	sockSetBlocking(p.server, 0);
	sockSetDelay(p.client, 0);
	char buf[64];
	// 0 means that no data is there yet, and a closed connection gives -1. A reader must not take
	// 0 for the end of the stream.
	EXPECT_EQ(safeRecv(p.server, buf, sizeof(buf), 0), 0); // would block
	ASSERT_EQ(send((SOCKET)p.client, "hello", 5, 0), 5);
	// Data may take a moment to arrive even on one host. The loop polls up to 200 times with 5 ms
	// between, about a second, and skips the wait once something was read.
	int got = 0;
	for (int i = 0; i < 200 && got == 0; i++, Sleep(got ? 0 : 5))
		got = safeRecv(p.server, buf, sizeof(buf), 0);
	EXPECT_EQ(got, 5);
	EXPECT_EQ(std::string(buf, 5), "hello");
	safeCloseSocket(&p.client);
	EXPECT_EQ(p.client, (uintptr_t)-1);
	safeCloseSocket(&p.client); // -1: nothing
	// The close reaches the server with a delay too, so the loop goes on while the result is still
	// 0.
	int r = 0;
	for (int i = 0; i < 200 && r == 0; i++, Sleep(r ? 0 : 5))
		r = safeRecv(p.server, buf, sizeof(buf), 0);
	EXPECT_EQ(r, -1); // the peer closed
	// A handle of -1 also reads as 0 and is not reported as a closed connection.
	EXPECT_EQ(safeRecv((uintptr_t)-1, buf, sizeof(buf), 0), 0);
}

extern "C" void hearthkitDoAutoRuns(void);

// The host summary as the access-level-9 command gives it (commands are
// registered by the library's start-up, run here last).
TEST(SockHost, SummaryCommandGivesTheSummaryText)
{
	hearthkitDoAutoRuns();
	// The text is taken directly first, then compared with what the command returns through its
	// output string.
	char *expected = sockHostSummary();
	char *out = nullptr;
	EXPECT_TRUE(cmdRunString("sockHostSummary", &out, 0, 9, 0, nullptr));
	ASSERT_NE(out, nullptr);
	EXPECT_STREQ(out, expected);
	// Emptied but kept, so the refused call below can be given the same string.
	estrClear(&out);
	EXPECT_FALSE(cmdRunString("sockHostSummary", &out, 0, 8, 0, nullptr)); // level 9 only
	estrDestroy(&out);
	estrDestroy(&expected);
}
