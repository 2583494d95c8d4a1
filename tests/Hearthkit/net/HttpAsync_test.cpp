// Asynchronous requests against the local origin server and proxy of
// tools/peers/httppeer.py: ids from 1, the request text, https through the
// proxy with Host naming the real host, refused protocols, failed starts,
// the default time-out (set short) and the log without the Authorization
// header.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>
#include <vector>

#include "HttpAsync.h"
#include "HttpClient.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_httppeer.h"
#include "logging.h"
#include "netcomm.h"

namespace {

// Receives the outcome of one request: a test passes its address as the user pointer, and onResult
// fills it when the request ends. The tests then run the shared commDefault() loop, or step a fake
// clock, and compare the fields. calls tells a missing callback from a repeated one, and code
// starts at -1 so that an untouched result differs from the 0 of a failed start. The clock,
// default time-out and log output are process-wide, so a test that replaces one puts it back at
// its end.
struct Result {
	int calls = 0;
	int code = -1;
	std::string body;
	bool nullBody = false;
};

// A NULL body and an empty one both leave an empty string in body, so nullBody keeps them apart.
void onResult(const char *body, int length, int code, void *user)
{
	Result *r = (Result *)user;
	r->calls++;
	r->code = code;
	r->nullBody = body == NULL;
	r->body = body ? std::string(body, (size_t)length) : std::string();
}

// Gives up silently after 3000 passes, so callers must check calls themselves. It returns at once
// if the count is already reached.
void pumpUntil(Result *r, int calls = 1)
{
	for (int i = 0; i < 3000 && r->calls < calls; i++)
		commMonitorWithTimeout(commDefault(), 1);
}

// The caller owns the list until a request takes it, which shows as the caller's pointer becoming
// NULL.
UrlArgumentList *listFor(const std::string &url)
{
	return urlArgListFromUrl(url.c_str(), false);
}

std::string originUrl(const std::string &path)
{
	return "http://127.0.0.1:" + std::to_string(hkHttpPeer().originPort) + path;
}

} // namespace

// First in the program: the first request of the process gets id 1.
TEST(HttpAsync, IdsFromOneAndTheRequestText)
{
	ASSERT_NE(hkHttpPeer().originPort, 0) << "the HTTP peer did not start";
	Result a, b;
	UrlArgumentList *la = listFor(originUrl("/echo?x=1"));
	UrlArgumentList *lb = listFor(originUrl("/len/second"));
	EXPECT_EQ(haRequest(NULL, &la, onResult, 0, &a, false), 1u);
	EXPECT_EQ(la, (UrlArgumentList *)NULL);
	EXPECT_EQ(haRequest(NULL, &lb, onResult, 0, &b, false), 2u);
	pumpUntil(&a);
	// Both requests share one loop, so b may already have finished while a was being pumped.
	pumpUntil(&b);
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(a.code, 200);
	// The explicit port stays out of the Host header.
	const std::string want = "GET /echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " HTTP_ASYNC_USER_AGENT "\r\n";
	EXPECT_EQ(a.body.substr(0, want.size()), want);
	EXPECT_EQ(b.calls, 1);
	EXPECT_EQ(b.body, "second");
}

TEST(HttpAsync, HttpsGoesToTheProxyNamingTheRealHost)
{
	ASSERT_NE(hkHttpPeer().proxyPort, 0);
	// The second case shows that the scheme is matched without regard to case and that port 8443
	// is absent from the host the proxy saw. The third shows that an error status from the proxy
	// arrives as a normal answer, with its code and body.
	struct Case {
		const char *url;
		int code;
		const char *body;
	} cases[] = {
		{"https://api.example.test/v1/items?id=3", 200, "proxied /v1/items?id=3 for api.example.test"},
		{"HTTPS://api.example.test:8443/v1", 200, "proxied /v1 for api.example.test"},
		{"https://other.example.test/v1", 421, "wrong host other.example.test"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.url);
		Result r;
		UrlArgumentList *list = listFor(c.url);
		EXPECT_NE(haRequestSecure(NULL, "127.0.0.1", hkHttpPeer().proxyPort, &list, onResult, 0, &r, false), 0u);
		pumpUntil(&r);
		EXPECT_EQ(r.calls, 1);
		EXPECT_EQ(r.code, c.code);
		EXPECT_EQ(r.body, c.body);
	}
}

TEST(HttpAsync, RefusedProtocolLeavesTheListWithTheCaller)
{
	HkAssertRecorder asserts;
	Result r;
	UrlArgumentList *list = listFor("https://api.example.test/x");
	// A refusal returns 0 without a callback and leaves the list alone, so the test must destroy
	// it before reusing the variable.
	EXPECT_EQ(haRequest(NULL, &list, onResult, 0, &r, false), 0u);
	ASSERT_TRUE(list != NULL);
	urlArgListDestroy(&list);
	list = listFor("http://api.example.test/x");
	EXPECT_EQ(haRequestSecure(NULL, "127.0.0.1", 1, &list, onResult, 0, &r, false), 0u);
	ASSERT_TRUE(list != NULL);
	urlArgListDestroy(&list);
	list = listFor("ftp://api.example.test/x");
	EXPECT_EQ(haRequest(NULL, &list, onResult, 0, &r, false), 0u);
	urlArgListDestroy(&list);
	EXPECT_EQ(r.calls, 0);
	ASSERT_EQ(asserts.count(), 3);
	EXPECT_STREQ(asserts.at(0).expr, "!stricmp(protocol, \"http\")");
	EXPECT_STREQ(asserts.at(1).expr, "!stricmp(protocol, \"https\")");
}

TEST(HttpAsync, AFailedStartCallsBackOnce)
{
	HkAssertRecorder asserts; // the refused request text is reported
	struct Case {
		const char *name;
		std::string url;
		bool lineBreak;
	} cases[] = {
		{"port 0", "http://127.0.0.1:0/x", false},
		{"port out of range", "http://127.0.0.1:70000/x", false},
		{"no host", "http://:80/x", false},
		{"a header with a line break", originUrl("/echo"), true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Result r;
		UrlArgumentList *list = listFor(c.url);
		// The URL of this case is valid, so only the header value can make the start fail.
		if (c.lineBreak)
			urlArgListAdd(list, "X-A", "1\r\nX-Injected: 2", HTTPMETHOD_HEADER);
		// Unlike a refused protocol, a failed start consumes the list and reports through the
		// callback. That happens before haRequest returns, since nothing pumps the loop before
		// calls is checked.
		EXPECT_EQ(haRequest(NULL, &list, onResult, 0, &r, false), 0u);
		EXPECT_EQ(list, (UrlArgumentList *)NULL);
		EXPECT_EQ(r.calls, 1);
		EXPECT_TRUE(r.nullBody);
		EXPECT_EQ(r.code, 0);
	}
}

namespace {
// Time in seconds as the client sees it; it moves only when the test adds to it.
int64_t sNow = 2000000000;
int64_t fakeClock(void) { return sNow; }
} // namespace

TEST(HttpAsync, TimeoutZeroMeansTheDefault)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	int saved = gHttpAsyncDefaultTimeout;
	// With the start at T, r has the default of 2 and timed its own 5. At T+1 both are pending, at
	// T+2 only r has ended, and at T+5 timed ends too.
	gHttpAsyncDefaultTimeout = 2;
	httpClientSetClock(fakeClock);
	Result r, timed;
	UrlArgumentList *list = listFor(originUrl("/silent"));
	ASSERT_NE(haRequest(NULL, &list, onResult, 0, &r, false), 0u);
	list = listFor(originUrl("/silent"));
	ASSERT_NE(haRequest(NULL, &list, onResult, 5, &timed, false), 0u);
	// Lets the network run while the fake clock stands still, so neither request ages.
	for (int i = 0; i < 50; i++)
		commMonitorWithTimeout(commDefault(), 1);
	sNow += 1;
	httpClientOncePerFrame();
	EXPECT_EQ(r.calls, 0);
	sNow += 1;
	httpClientOncePerFrame();
	// The second frame would raise calls to 2 if an expired request were reported again.
	httpClientOncePerFrame();
	EXPECT_EQ(r.calls, 1);
	EXPECT_TRUE(r.nullBody);
	EXPECT_EQ(timed.calls, 0);
	sNow += 3;
	httpClientOncePerFrame();
	httpClientOncePerFrame();
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(timed.calls, 1);
	httpClientSetClock(NULL);
	gHttpAsyncDefaultTimeout = saved;
}

namespace {
std::vector<std::string> sLogLines;
int captureLog(int category, const char *line)
{
	// Lines of other categories are dropped, so the searches below see HTTP logging alone.
	if (category == LOG_HTTP)
		sLogLines.push_back(line);
	return 0;
}
} // namespace

TEST(HttpAsync, LoggedRequestsLeaveOutTheAuthorizationHeader)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	LogOutputFunc prev = logSetOutputFunc(captureLog);
	Result r;
	UrlArgumentList *list = listFor(originUrl("/len/ok"));
	// The value is folded: its line break is followed by a space, so it continues the same header
	// and the request is accepted. SECRET sits on the continuation line, so a filter that dropped
	// only the line starting with Authorization would still leak it.
	urlArgListAdd(list, "Authorization", "OAuth realm=\"x\",\r\n oauth_signature=\"SECRET\"", HTTPMETHOD_HEADER);
	urlArgListAdd(list, "X-Other", "kept", HTTPMETHOD_HEADER);
	uint32_t id = haRequest(NULL, &list, onResult, 0, &r, true);
	pumpUntil(&r);
	// Restored before the checks, so that nothing they print is captured.
	logSetOutputFunc(prev);
	EXPECT_EQ(r.body, "ok");
	std::string all;
	for (const std::string &l : sLogLines)
		all += l + "\n";
	EXPECT_NE(all.find("HTTPAsyncRequest"), std::string::npos) << all;
	EXPECT_NE(all.find("HTTPAsyncResponse"), std::string::npos) << all;
	EXPECT_NE(all.find("requestid " + std::to_string(id)), std::string::npos) << all;
	EXPECT_NE(all.find("X-Other: kept"), std::string::npos) << all;
	EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
	EXPECT_EQ(all.find("Authorization"), std::string::npos) << all;
}

TEST(HttpAsync, SplitUrl)
{
	// Without a scheme the protocol is http, and a missing port becomes 80 or 443. A bad port
	// returns false yet still fills the other outputs: "12a" gives 12 and the path /x. An empty
	// host is accepted here, although a request to such a URL fails to start.
	struct Case {
		const char *url, *protocol, *host;
		int port;
		const char *path;
		bool ok;
	} cases[] = {
		{"http://h.example/a/b?c=1", "http", "h.example", 80, "/a/b?c=1", true},
		{"https://h.example", "https", "h.example", 443, "/", true},
		{"HTTPS://h.example:8443/x", "HTTPS", "h.example", 8443, "/x", true},
		{"h.example:81/x", "http", "h.example", 81, "/x", true},
		{"h.example/x", "http", "h.example", 80, "/x", true},
		// The host follows the whole run of slashes.
		{"http:///x", "http", "x", 80, "/", true},
		{"http://:81/x", "http", "", 81, "/x", true},
		{"http://h:0/x", "http", "h", 0, "/x", false},
		{"http://h:12a/x", "http", "h", 12, "/x", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.url);
		char *protocol = NULL, *host = NULL, *path = NULL;
		// No case expects -1, so a port left unset would show.
		int port = -1;
		EXPECT_EQ(haSplitUrl(c.url, &protocol, &host, &port, &path), c.ok);
		EXPECT_STREQ(protocol ? protocol : "", c.protocol);
		EXPECT_STREQ(host ? host : "", c.host);
		EXPECT_EQ(port, c.port);
		EXPECT_STREQ(path ? path : "", c.path);
		estrDestroy(&protocol);
		estrDestroy(&host);
		estrDestroy(&path);
	}
}
