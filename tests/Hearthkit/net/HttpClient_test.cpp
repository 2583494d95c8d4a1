// The HTTP client: the response parser fed directly (whole, split and byte
// at a time, bad and random input), and over sockets against the local
// origin server of tools/peers/httppeer.py and a raw listen of our own; request text, httpGet's forms, cookies and the server-side text.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "HttpClient_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_httppeer.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// What a client reported.
struct Seen {
	int responses = 0;
	int timeouts = 0;
	int connects = 0;
	std::string body;
	std::vector<std::string> headers; // "name=value"
};

// The connection comes during httpClientConnect's wait, before the user
// data can be set.
int sConnects;
// Both arguments go unused; RequestText takes sConnects before and after a connect and expects a
// difference of one.
void onConnected(HttpClient *, void *) { sConnects++; }
// The user pointer is cast without a check, so a client with this callback must have a Seen as its
// user data before the first header arrives.
void onHeader(HttpClient *, const char *name, const char *value, void *user)
{
	((Seen *)user)->headers.push_back(std::string(name) + "=" + value);
}
// The body comes with a length, so assign keeps NUL bytes inside it. It also replaces the body of
// an earlier response, while the counter adds up: after two responses on one Seen, body holds the
// second one.
void onResponse(HttpClient *, const char *body, int length, void *user)
{
	Seen *seen = (Seen *)user;
	seen->responses++;
	seen->body.assign(body, (size_t)length);
}
void onTimeout(HttpClient *, void *user) { ((Seen *)user)->timeouts++; }

// A client without a link, fed by hand.
HttpClient *detachedClient(Seen *seen)
{
	// Zeroed memory leaves the link and the callbacks not set here NULL. The Seen is borrowed and
	// has to outlive the client.
	HttpClient *c = (HttpClient *)hkCalloc(1, sizeof(HttpClient));
	c->headerCB = onHeader;
	c->responseCB = onResponse;
	c->userData = seen;
	return c;
}

// Everything a feed can show from outside. Equality covers all six fields, so two ways of cutting
// the same text must agree on the headers and the failure flag as well as on the body.
struct Outcome {
	bool done, failed;
	int code;
	int responses;
	std::string body;
	std::vector<std::string> headers;
	bool operator==(const Outcome &o) const
	{
		return done == o.done && failed == o.failed && code == o.code && responses == o.responses &&
			body == o.body && headers == o.headers;
	}
};

// Feeds text in pieces of the given sizes (cycled; 0: whole).
Outcome feed(const std::string &text, const std::vector<int> &pieces)
{
	Seen seen;
	HttpClient *c = detachedClient(&seen);
	size_t at = 0;
	// Feeding goes on after the client is done or has failed, so bytes that arrive too late are
	// part of the check. An empty text feeds nothing and gives the state of a fresh client.
	for (size_t k = 0; at < text.size(); k++) {
		// Piece sizes repeat from the start when they run out: with {4, 6, 3} a text of 20 bytes
		// goes in as 4, 6, 3, 4 and a last piece cut to 3.
		size_t n = pieces.empty() ? text.size() : (size_t)pieces[k % pieces.size()];
		n = std::min(n, text.size() - at);
		httpClientReceiveBytes(c, text.data() + at, (int)n);
		at += n;
	}
	// The done flag, the failure flag and the code are read from the client itself, so this has to
	// come before the destroy.
	Outcome o{httpClientIsDone(c), c->failed != 0, httpClientGetResponseCode(c), seen.responses, seen.body,
		seen.headers};
	httpClientDestroy(&c);
	return o;
}

} // namespace

// The feed has no link and so no close to report. A response whose body runs to the close
// therefore stays open here, with no callback, even when all its bytes are in.
TEST(HttpClientParse, ResponseShapes)
{
	struct Case {
		const char *name;
		std::string text;
		bool done;
		// The parsed status, or 0 where the status line is too short to hold one: "HTTP/1.1" alone
		// has 8 characters.
		int code;
		const char *body;
	} cases[] = {
		{"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "hello"},
		// Exactly Content-Length bytes, not what else arrived.
		{"length, more bytes behind", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200", true, 200,
			"hello"},
		{"length 0 ends with the headers", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, ""},
		{"204 at once", "HTTP/1.1 204 No Content\r\nX-A: b\r\n\r\n", true, 204, ""},
		{"chunked with extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nHello\r\n"
			"1\r\n,\r\n7; ext\r\n world!\r\n0\r\n\r\n", true, 200, "Hello, world!"},
		{"any case", "HTTP/1.1 201 Created\r\ntransfer-encoding: CHUNKED\r\n\r\nA\r\n0123456789\r\n0\r\n", true, 201,
			"0123456789"},
		{"content-length in lower case", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", true, 200, "ok"},
		// Connection: close, before or after the length: the body runs to the close.
		{"close first", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabcdef", false, 200, ""},
		{"close after", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nCONNECTION: Close\r\n\r\nabcdef", false, 200, ""},
		{"no length waits for the close", "HTTP/1.1 200 OK\r\n\r\nabc", false, 200, ""},
		{"headers not finished", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false, 200, ""},
		{"status line shorter than 10", "HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", true, 0, "ok"},
		{"value after blanks and tabs", "HTTP/1.0 404 Not Found\r\nContent-Length:\t  4\r\n\r\nnope", true, 404,
			"nope"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Outcome whole = feed(c.text, {});
		EXPECT_EQ(whole.done, c.done);
		EXPECT_FALSE(whole.failed);
		EXPECT_EQ(whole.code, c.code);
		EXPECT_EQ(whole.responses, c.done ? 1 : 0);
		// For the open cases the empty body in the table is a placeholder and is not compared.
		if (c.done) {
			EXPECT_EQ(whole.body, c.body);
		}
		// Byte at a time and in uneven pieces: the same in every respect.
		EXPECT_EQ(feed(c.text, {1}), whole);
		// The first cuts fall at 4, 10, 13 and 17. "HTTP/1.1 200 OK" with its line end is 17 bytes
		// long, so one cut lands inside the status code and another right behind the line.
		EXPECT_EQ(feed(c.text, {4, 6, 3}), whole);
	}
}

TEST(HttpClientParse, HeadersReachTheCallbackInOrder)
{
	// The blank after a colon is dropped but the one at the end of "two words " stays. A header
	// without a value still makes a callback, with an empty string, and Content-Length is reported
	// like the others.
	Outcome o = feed("HTTP/1.1 200 OK\r\nA: 1\r\nB:two words \r\nEmpty:\r\nContent-Length: 0\r\n\r\n", {1});
	std::vector<std::string> want = {"A=1", "B=two words ", "Empty=", "Content-Length=0"};
	EXPECT_EQ(o.headers, want);
}

TEST(HttpClientParse, BadInputClosesWithoutAResponse)
{
	struct Case {
		const char *name;
		// A std::string and not a plain pointer, because the case with a NUL needs an explicit
		// length; built from a pointer alone it would end at the NUL.
		std::string text;
	} cases[] = {
		{"header line without colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello"},
		{"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello"},
		{"20-digit length", "HTTP/1.1 200 OK\r\nContent-Length: 12345678901234567890\r\n\r\nhello"},
		{"non-numeric length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"},
		{"empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nhello"},
		{"length past the body limit", "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nhello"},
		// Read as a signed size it would be -1, the to-the-close marker.
		{"chunk size ffffffff", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\nhello\r\n0\r\n"},
		{"chunk size of nine digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000001\r\nh\r\n0\r\n"},
		{"chunk size without digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\nhello\r\n0\r\n"},
		{"NUL in a header line", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 0\r\n\r\n", 49)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Whole and byte at a time, so a bad line has to be noticed both when it arrives complete
		// and when it is put together from pieces.
		for (std::vector<int> pieces : {std::vector<int>{}, std::vector<int>{1}}) {
			Outcome o = feed(c.text, pieces);
			// A refused response is failed and not done. Both flags are checked, since a parser
			// that gave up but still called itself done would let a waiting caller take it for a
			// success.
			EXPECT_TRUE(o.failed);
			EXPECT_FALSE(o.done);
			EXPECT_EQ(o.responses, 0);
		}
	}
}

TEST(HttpClientParse, SizeLimits)
{
	// The limits are globals shared with the other tests. The loop below uses EXPECT and not
	// ASSERT, so a failing case still reaches the lines that put them back.
	int savedHeader = gHttpMaxHeaderBytes, savedBody = gHttpMaxBodyBytes;
	// The passing case has 17 + 20 + 2 = 39 header bytes. In "many header lines" each header line
	// is 33 bytes, but with the status line and the blank line they make 85, so that case fails
	// only if the limit counts the lines together.
	gHttpMaxHeaderBytes = 64;
	// A length of 16 is still accepted and 17 is not. The two chunks of 9 each fit, but joined
	// they make 18, so the limit has to hold for the joined body.
	gHttpMaxBodyBytes = 16;
	struct Case {
		const char *name;
		std::string text;
		bool failed;
	} cases[] = {
		{"headers within", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n0123456789abcdef", false},
		{"a long header line", "HTTP/1.1 200 OK\r\nX: " + std::string(80, 'a') + "\r\n\r\n", true},
		{"a line that never ends", "HTTP/1.1 200 OK\r\nX: " + std::string(80, 'a'), true},
		{"many header lines", "HTTP/1.1 200 OK\r\n" + std::string(30, 'a') + ":\r\n" + std::string(30, 'b') +
			":\r\n\r\n", true},
		{"length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", true},
		{"joined chunks past the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n"
			"9\r\n123456789\r\n0\r\n\r\n", true},
		{"a body to the close past the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(17, 'x'), true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(feed(c.text, {}).failed, c.failed);
		// In single bytes no piece comes near a limit, so this fails unless the parser adds up
		// what it has received so far.
		EXPECT_EQ(feed(c.text, {1}).failed, c.failed);
	}
	gHttpMaxHeaderBytes = savedHeader;
	gHttpMaxBodyBytes = savedBody;
}

// Mutated responses in random pieces: never more than one response, a body
// within its limit, and the same outcome however the bytes are split.
TEST(HttpClientParse, RandomInputRun)
{
	const std::string seeds[] = {
		"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
		"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a\r\nHello\r\n3\r\nabc\r\n0\r\n\r\n",
		"HTTP/1.1 204 X\r\nConnection: close\r\n\r\n",
	};
	const char alphabet[] = "\r\n:0123456789abcdefABCDEF -;\x00\xff";
	// The fixed seed gives the same mutations on every run, so the round number printed with a
	// failure is enough to find its input again.
	std::mt19937 rng(144);
	for (int round = 0; round < 3000; round++) {
		std::string text = seeds[round % 3];
		int edits = 1 + (int)(rng() % 6);
		// The check for an empty text keeps the modulo below from dividing by zero after erasures.
		for (int e = 0; e < edits && !text.empty(); e++) {
			size_t at = rng() % text.size();
			// sizeof less one drops the terminator and keeps the NUL inside the alphabet; strlen
			// would stop at that NUL and lose the last two characters.
			char ch = alphabet[rng() % (sizeof(alphabet) - 1)];
			switch (rng() % 3) {
			case 0: text[at] = ch; break;
			// The position is below the size, so the byte goes in front of an existing one and
			// nothing is appended at the end.
			case 1: text.insert(text.begin() + (long)at, ch); break;
			default: text.erase(at, 1); break;
			}
		}
		Outcome whole = feed(text, {});
		ASSERT_LE(whole.responses, 1) << round;
		// Body bytes are taken from the input, so a body longer than the text would mean that
		// something was delivered twice or read from elsewhere.
		EXPECT_LE(whole.body.size(), text.size()) << round;
		// One size between 1 and 7 is drawn for the round and used for all its pieces.
		Outcome split = feed(text, {1 + (int)(rng() % 7)});
		ASSERT_EQ(split, whole) << round;
	}
}

// ---- Over sockets, against the local peer ------------------------------------------

namespace {

std::string origin(const std::string &path)
{
	return "http://127.0.0.1:" + std::to_string(hkHttpPeer().originPort) + path;
}

struct Fetch {
	int code;
	std::string body;
};

// Fetches a URL with httpGet and turns the result into values. The estring may still be NULL when
// nothing came, which gives an empty body; otherwise its stored length is used, so NUL bytes
// survive. The estring belongs to the caller and is destroyed here.
Fetch get(const std::string &url)
{
	char *body = NULL;
	int code = httpGet(url.c_str(), &body);
	Fetch f{code, body ? std::string(body, estrLength(&body)) : std::string()};
	estrDestroy(&body);
	return f;
}

} // namespace

TEST(HttpClientNet, ResponsesFromThePeer)
{
	// A port of 0 means there is no peer. The assertion ends the test at once, where each case
	// would otherwise fail for the same reason.
	ASSERT_NE(hkHttpPeer().originPort, 0) << "the HTTP peer did not start";
	struct Case {
		const char *path;
		int code;
		const char *body;
	} cases[] = {
		{"/len/hello", 200, "hello"},
		// The peer keeps these open for 5 s; the wait gives up after 3.
		{"/len0", 200, ""},
		{"/204", 204, ""},
		{"/split", 200, "0123456789"},
		{"/chunked", 200, "Hello, world!"},
		{"/close-first", 200, "abcdefghijk"},
		{"/close-after", 200, "abcdefghijk"},
		{"/bytewise/chunked", 200, "Hello, world!"},
		{"/bytewise/len/hello", 200, "hello"},
		{"/bytewise/close-after", 200, "abcdefghijk"},
		{"/nothing-here", 404, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		Fetch f = get(origin(c.path));
		EXPECT_EQ(f.code, c.code);
		EXPECT_EQ(f.body, c.body);
	}
}

TEST(HttpClientNet, HttpGetForms)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	std::string port = std::to_string(hkHttpPeer().originPort);
	// The peer's /echo answers with the request it was sent, so the body of the response is the
	// text httpGet wrote. The comparison takes as many characters as this prefix has and leaves
	// open what follows the User-Agent line.
	std::string want = "GET /echo HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\nUser-Agent: " HTTP_CLIENT_USER_AGENT
		"\r\n";
	// The scheme may be in lower case, in upper case or absent; all three have to give the same
	// request, with the scheme gone from it.
	for (std::string url : {"http://127.0.0.1:" + port + "/echo", "HTTP://127.0.0.1:" + port + "/echo",
			 "127.0.0.1:" + port + "/echo"}) {
		SCOPED_TRACE(url);
		Fetch f = get(url);
		EXPECT_EQ(f.code, 200);
		EXPECT_EQ(f.body.substr(0, want.size()), want);
	}
	// Nested paths are kept whole; a URL without a path asks for "/".
	EXPECT_EQ(get("127.0.0.1:" + port + "/len/a/b").body, "a/b");
	// This request has to come directly before the /last one below.
	Fetch root = get("127.0.0.1:" + port);
	EXPECT_EQ(root.code, 404);
	// The peer's /last returns the request before this one, which is the fetch of the bare host.
	// "GET / HTTP/1.0" and its line end are 16 characters. A fetch put in between would change the
	// answer.
	EXPECT_EQ(get("127.0.0.1:" + port + "/last").body.substr(0, 16), "GET / HTTP/1.0\r\n");
	// Refused before anything is sent.
	for (std::string url : std::vector<std::string>{"127.0.0.1:" + port + "/echo\r\nX: y",
			 "127.0.0.1:" + port + "/a b", "127.0.0.1:99999/echo", "127.0.0.1:/echo", "127.0.0.1:8x/echo", "http://"})
		EXPECT_EQ(get(url).code, 0) << url;
}

namespace {

// The connection is made before the call returns, so the Seen is attached too late for onConnected
// but in time for the response, as no request has been sent yet. A NULL client is handed back for
// the caller to assert on. With a timeout of 0 the client has none.
HttpClient *connectToOrigin(Seen *seen, int timeout = 0)
{
	HttpClient *c = httpClientConnect("127.0.0.1", hkHttpPeer().originPort, onConnected, onHeader, onResponse,
		onTimeout, NULL, 1, timeout);
	if (c)
		httpClientSetUserData(c, seen);
	return c;
}

} // namespace

TEST(HttpClientNet, RequestText)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	Seen seen;
	// The counter runs on through the whole program, so the test compares with its value from
	// before the connect and not with a fixed number.
	int connects = sConnects;
	HttpClient *c = connectToOrigin(&seen);
	ASSERT_TRUE(c);
	EXPECT_EQ(sConnects, connects + 1);
	HttpClientRequest *req = (HttpClientRequest *)StructCreate(parse_HttpClientRequest);
	req->Type = HTTPREQUEST_POST;
	req->RequestPath = StructAllocString("/echo");
	req->hostAddress = StructAllocString("127.0.0.1");
	// Set first but expected last among the headers: the request text has Accept, Authorization,
	// X-Zeta, in order of name and not in the order of the calls.
	httpRequestSetHeader(req, "X-Zeta", "z");
	httpRequestSetHeader(req, "Accept", "old");
	// Setting a header again replaces its value, so "old" must not show up in the text.
	httpRequestSetHeader(req, "Accept", "text/plain");
	// A header with an empty value is left out of the request altogether.
	httpRequestSetHeader(req, "X-Empty", "");
	// The credentials are passed already encoded and go into the Authorization line unchanged
	// behind "Basic ".
	httpRequestSetBasicAuth(req, "dXNlcjpwYXNz");
	// Both cookies end up in one Cookie line, joined by "; " in the order they were added.
	httpRequestAddCookie(req, "a", "1");
	httpRequestAddCookie(req, "b", "2");
	req->body = "k=v";
	// The length is given separately from the body and has to match it: "k=v" is 3 bytes.
	req->uContentLength = 3;
	ASSERT_TRUE(httpClientSendRequest(c, req));
	ASSERT_TRUE(httpClientWaitForResponse(c));
	// HostPort was not set and comes out as 80. The blank behind the port is part of the expected
	// text, and the Cookie line follows the other headers.
	EXPECT_EQ(seen.body, "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:80 \r\nContent-Length: 3\r\n"
						 "Accept: text/plain\r\nAuthorization: Basic dXNlcjpwYXNz\r\nX-Zeta: z\r\n"
						 "Cookie: a=1; b=2\r\n\r\nk=v");
	// The destroy takes the address of the pointer and sets it to NULL. The request is a separate
	// object, survives the client and is used again below.
	httpClientDestroy(&c);
	EXPECT_EQ(c, (HttpClient *)NULL);

	// No cookies, no Cookie line.
	c = connectToOrigin(&seen);
	// Frees the cookies together with their list. The other headers stay on the request, so the
	// cookies are what differs.
	eaDestroyStruct(&req->Cookies, parse_Cookie);
	req->HostPort = 8080;
	// A POST without a body still states its length, as "Content-Length: 0".
	req->uContentLength = 0;
	ASSERT_TRUE(httpClientSendRequest(c, req));
	ASSERT_TRUE(httpClientWaitForResponse(c));
	// onResponse replaced the body of the first response, so a Cookie line found here could only
	// come from the second request.
	EXPECT_EQ(seen.body.find("Cookie"), std::string::npos);
	const std::string want = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080 \r\nContent-Length: 0\r\n";
	EXPECT_EQ(seen.body.substr(0, want.size()), want);
	httpClientDestroy(&c);
	StructDestroy(parse_HttpClientRequest, req);
}

TEST(HttpClientNet, LineBreaksInRequestsAreRefused)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	struct Case {
		const char *name;
		// Spoils one field of a request that is otherwise good, so a refusal can be put down to
		// that field. The lambdas capture nothing, which lets them convert to a plain function
		// pointer.
		void (*spoil)(HttpClientRequest *);
	} cases[] = {
		{"path", [](HttpClientRequest *r) { StructSetString(&r->RequestPath, "/echo HTTP/1.1\r\nX: y"); }},
		{"host", [](HttpClientRequest *r) { StructSetString(&r->hostAddress, "h\nX: y"); }},
		{"header value", [](HttpClientRequest *r) { httpRequestSetHeader(r, "X-A", "a\r\nX-Injected: 1"); }},
		{"header name", [](HttpClientRequest *r) { httpRequestSetHeader(r, "X-A\r\nX-B", "a"); }},
		{"cookie value", [](HttpClientRequest *r) { httpRequestAddCookie(r, "a", "1\r\nX: y"); }},
		{"cookie name", [](HttpClientRequest *r) { httpRequestAddCookie(r, "a\n", "1"); }},
	};
	Seen seen;
	// One client serves all the cases and the good request after them, so anything a refused
	// request had written to the link would show up there.
	HttpClient *c = connectToOrigin(&seen);
	ASSERT_TRUE(c);
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		HttpClientRequest *req = (HttpClientRequest *)StructCreate(parse_HttpClientRequest);
		req->RequestPath = StructAllocString("/echo");
		req->hostAddress = StructAllocString("127.0.0.1");
		k.spoil(req);
		EXPECT_FALSE(httpClientSendRequest(c, req));
		StructDestroy(parse_HttpClientRequest, req);
	}
	// Nothing went out: the link still takes a good request.
	HttpClientRequest *req = (HttpClientRequest *)StructCreate(parse_HttpClientRequest);
	req->RequestPath = StructAllocString("/echo");
	req->hostAddress = StructAllocString("127.0.0.1");
	ASSERT_TRUE(httpClientSendRequest(c, req));
	ASSERT_TRUE(httpClientWaitForResponse(c));
	// Type was not set on this request, and it goes out as a GET.
	EXPECT_EQ(seen.body.substr(0, 20), "GET /echo HTTP/1.1\r\n");
	// The names the spoiled requests tried to slip in all start with X, and a plain request has no
	// capital X anywhere, so one search covers all of them.
	EXPECT_EQ(seen.body.find("X"), std::string::npos);
	StructDestroy(parse_HttpClientRequest, req);
	httpClientDestroy(&c);

	// A missing path is the development assertion and nothing is sent.
	HkAssertRecorder asserts;
	req = (HttpClientRequest *)StructCreate(parse_HttpClientRequest);
	req->hostAddress = StructAllocString("127.0.0.1");
	// There is no client at all here: the call has to stop at the missing path, return false and
	// raise exactly one assertion.
	EXPECT_FALSE(httpClientSendRequest(NULL, req));
	EXPECT_EQ(asserts.count(), 1);
	StructDestroy(parse_HttpClientRequest, req);
}

TEST(HttpClientNet, BadResponsesCloseTheLink)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	// Each name is the last part of a /bad/ path, by which the peer chooses the malformed response
	// to send.
	for (const char *name : {"nocolon", "negative", "twentydigits", "nonnumeric", "chunkffffffff", "chunknohex"}) {
		SCOPED_TRACE(name);
		Seen seen;
		HttpClient *c = connectToOrigin(&seen);
		ASSERT_TRUE(c);
		std::string text = std::string("GET /bad/") + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
		// The request is written by hand and sent as raw bytes, without a request object.
		httpClientSendBytesRaw(c, text.data(), (int)text.size());
		EXPECT_FALSE(httpClientWaitForResponse(c));
		EXPECT_TRUE(httpClientGetFailure(c) != NULL);
		// Either state will do, as the link may have finished its disconnect or may just no longer
		// be connected. The link is asked before the client is destroyed.
		EXPECT_TRUE(linkDisconnected(httpClientGetLink(c)) || !linkConnected(httpClientGetLink(c)));
		EXPECT_EQ(seen.responses, 0);
		httpClientDestroy(&c);
	}
	// Through httpGet a response it cannot use comes back as code 0, the same as a URL it refuses.
	EXPECT_EQ(get(origin("/bad/shortstatus")).code, 0);
}

// A server that closes in the middle of a body gives no response; one that
// closes after a delivered 204 gives no second one.
TEST(HttpClientNet, CloseAfterOrInsideABody)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	struct Case {
		const char *path;
		int responses;
		// The expected result of the wait: true if the response was completed, false if the close
		// came first.
		bool done;
	} cases[] = {
		{"/short-close", 0, false},
		{"/chunk-close", 0, false},
		{"/204-close", 1, true},
		{"/len/abc", 1, true},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.path);
		Seen seen;
		HttpClient *c = connectToOrigin(&seen);
		ASSERT_TRUE(c);
		std::string text = std::string("GET ") + k.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
		httpClientSendBytesRaw(c, text.data(), (int)text.size());
		EXPECT_EQ(httpClientWaitForResponse(c), k.done);
		// Pump on until the peer's close has been seen.
		for (int i = 0; i < 500 && !linkDisconnected(httpClientGetLink(c)) && linkConnected(httpClientGetLink(c)); i++)
			commMonitorWithTimeout(commDefault(), 1);
		// Twenty more rounds after the close give a wrongly repeated response the time to arrive
		// and be counted.
		for (int i = 0; i < 20; i++)
			commMonitorWithTimeout(commDefault(), 1);
		EXPECT_EQ(seen.responses, k.responses);
		httpClientDestroy(&c);
	}
}

namespace {
// The test moves this clock by hand, so a timeout of 5 passes without any real waiting.
int64_t sFakeNow = 1000000;
int64_t fakeClock(void) { return sFakeNow; }
} // namespace

TEST(HttpClientNet, TimeoutCallbackRepeatsUntilDestroyed)
{
	ASSERT_NE(hkHttpPeer().originPort, 0);
	// Installed before the clients connect, so that a time they note at the start comes from the
	// same clock as the later comparisons.
	httpClientSetClock(fakeClock);
	Seen seen, other;
	HttpClient *c = connectToOrigin(&seen, 5);
	// The control: it sends the same request and sees the same frames, but with a timeout of 0 it
	// must not get a callback.
	HttpClient *untimed = connectToOrigin(&other, 0);
	ASSERT_TRUE(c && untimed);
	EXPECT_EQ(httpClientGetTimeout(c), 5);
	const char req[] = "GET /silent HTTP/1.1\r\nHost: x\r\n\r\n";
	httpClientSendBytesRaw(c, req, (int)sizeof(req) - 1);
	httpClientSendBytesRaw(untimed, req, (int)sizeof(req) - 1);
	sFakeNow += 4;
	httpClientOncePerFrame();
	// 4 have passed of a timeout of 5, so it is still too early. One more reaches 5, and from then
	// on each frame makes a callback: two frames, two callbacks.
	EXPECT_EQ(seen.timeouts, 0);
	sFakeNow += 1;
	httpClientOncePerFrame();
	httpClientOncePerFrame();
	EXPECT_EQ(seen.timeouts, 2);
	EXPECT_EQ(other.timeouts, 0);
	httpClientDestroy(&c);
	httpClientDestroy(&untimed);
	// A frame after the destroy must find neither client: the count stays at 2, and a client left
	// registered would be used after it was freed.
	httpClientOncePerFrame();
	EXPECT_EQ(seen.timeouts, 2);
	// The fake clock stands still unless a test moves it, so it must not stay installed for the
	// tests that follow.
	httpClientSetClock(NULL);
}

TEST(HttpClientNet, ConnectFailures)
{
	// Nothing listens on port 1 here.
	EXPECT_EQ(httpClientConnect("127.0.0.1", 1, NULL, NULL, NULL, NULL, NULL, 1, 0), (HttpClient *)NULL);
	// The body pointer may be NULL when the caller wants just the code.
	EXPECT_EQ(httpGet("127.0.0.1:1/x", NULL), 0);
	EXPECT_EQ(httpClientConnect("bad\r\nhost", 80, NULL, NULL, NULL, NULL, NULL, 1, 0), (HttpClient *)NULL);
	// Both forms of nothing are accepted, a NULL address and the address of a NULL pointer.
	httpClientDestroy(NULL);
	HttpClient *none = NULL;
	httpClientDestroy(&none);
}

// ---- The server-side text, against a raw listen of our own --------------------------

namespace {

// Shared with serverConnected, which reads both values while the comm is pumped. The test has to
// set them before the client connects.
Cookie **sServerCookies;
bool sClearing;

// Answers as soon as a client connects, without waiting for a request, so the test never sends
// one. The length of 5 in the header has to match the bytes of "hello", or the client would wait
// for more or cut the body.
void serverConnected(NetLink *link, void *)
{
	bool sent = sClearing ? httpSendResponseHeaderClearingCookies(link, 5, "text/plain", &sServerCookies)
						  : httpSendResponseHeader(link, 5, NULL, &sServerCookies);
	// A refused header sends no body either; "hello" on its own would reach the client as the
	// start of a status line.
	if (!sent)
		return;
	Packet *pak = pktCreateRaw(link);
	pktPutBytesRaw(pak, "hello", 5);
	pktSendRaw(&pak);
}

void serverMessage(Packet *, int, NetLink *, void *) {}

// The caller owns the result. It goes into an earray that eaDestroyStruct frees, or is taken out
// of one and freed with StructDestroy.
Cookie *cookie(const char *name, const char *value)
{
	Cookie *c = (Cookie *)StructCreate(parse_Cookie);
	c->Name = StructAllocString(name);
	c->Value = StructAllocString(value);
	return c;
}

} // namespace

TEST(HttpServerText, ResponseHeaderLines)
{
	// The listen and the clients share this comm, so one commMonitor loop moves both ends forward.
	NetComm *comm = commCreate(1, 0);
	// Port 0 lets the system pick a free one; getsockname reads below which one it was.
	NetListen *listen = commListen(comm, LINKTYPE_DEFAULT, LINK_RAW, 0, serverMessage, serverConnected, NULL, 0,
		__FILE__, __LINE__);
	ASSERT_TRUE(listen);
	struct sockaddr_in bound;
	int boundLen = sizeof(bound);
	ASSERT_EQ(getsockname((SOCKET)listen->listen_sock, (struct sockaddr *)&bound, &boundLen), 0);
	int port = ntohs(bound.sin_port);
	struct Case {
		bool clearing;
		// Without clearing, the content type is passed as NULL and there is no such line. With
		// clearing, each cookie is sent again with an expiry date in the past, which tells a
		// browser to delete it.
		std::vector<std::string> headers;
	} cases[] = {
		{false, {"Set-Cookie=sid=abc", "Set-Cookie=theme=" + std::string(150, 'd'), "Content-Length=5"}},
		{true, {"Content-Type=text/plain", "Set-Cookie=sid=abc; expires=Mon, 1-Jan-2001 00:00:00 GMT",
				   "Set-Cookie=theme=" + std::string(150, 'd') + "; expires=Mon, 1-Jan-2001 00:00:00 GMT",
				   "Content-Length=5"}},
	};
	eaPush(&sServerCookies, cookie("sid", "abc"));
	eaPush(&sServerCookies, cookie("theme", std::string(150, 'd').c_str()));
	for (const Case &k : cases) {
		sClearing = k.clearing;
		Seen seen;
		HttpClient *c = httpClientConnect("127.0.0.1", port, NULL, onHeader, onResponse, NULL, comm, 0, 0);
		ASSERT_TRUE(c);
		// The callbacks write into seen, so it is attached before the loop below starts to pump
		// the comm.
		httpClientSetUserData(c, &seen);
		for (int i = 0; i < 300 && !seen.responses; i++)
			commMonitor(comm);
		EXPECT_EQ(seen.body, "hello");
		// A line longer than 128 bytes comes whole.
		EXPECT_EQ(seen.headers, k.headers);
		httpClientDestroy(&c);
	}
	// A line break in a cookie: nothing is sent.
	eaPush(&sServerCookies, cookie("bad", "x\r\nLocation: elsewhere"));
	sClearing = false;
	Seen seen;
	HttpClient *c = httpClientConnect("127.0.0.1", port, NULL, onHeader, onResponse, NULL, comm, 0, 0);
	for (int i = 0; i < 50; i++)
		commMonitor(comm);
	EXPECT_EQ(seen.responses, 0);
	EXPECT_TRUE(seen.headers.empty());
	httpClientDestroy(&c);
	// serverConnected reads this list, so it is freed after the last pumping.
	eaDestroyStruct(&sServerCookies, parse_Cookie);
	commDestroy(&comm);
}

TEST(HttpServerText, ParseRequest)
{
	struct Case {
		const char *request;
		// The method the caller accepts, with its blank. The compare ignores case, so "get /p"
		// matches "GET ", while a POST gives an empty path.
		const char *prefix;
		const char *path, *referrer, *credentials;
		std::vector<std::string> cookies;
	} cases[] = {
		{"GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\nReferer: http://r/\r\nCookie: s=1; t=2;u\r\n"
		 "Authorization: Basic dTpw\r\n\r\n",
			"GET ", "/a/b?x=1", "http://r/", "dTpw", {"s=1", "t=2", "u"}},
		// Cookies before the referrer; the method in any case.
		{"get /p HTTP/1.0\r\nCookie: a=b=c\r\nReferer: ref\r\n\r\n", "GET ", "/p", "ref", "", {"a=b=c"}},
		{"POST /p HTTP/1.1\r\n\r\n", "GET ", "", "", "", {}},
		{"GET /only", "GET ", "/only", "", "", {}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.request);
		// The parser is given a writable buffer, so each case works on its own copy. The referrer
		// and the credentials are freed as estrings at the end of the loop; the path is not.
		std::string text = k.request;
		char *path = NULL, *referrer = NULL, *credentials = NULL;
		Cookie **cookies = NULL;
		httpParseRequestWithAuth(&text[0], k.prefix, &path, &referrer, &cookies, &credentials);
		// Compared without a guard: the path has to be a string even when the method does not
		// match. The referrer and the credentials may stay NULL if their header is missing.
		EXPECT_STREQ(path, k.path);
		EXPECT_STREQ(referrer ? referrer : "", k.referrer);
		EXPECT_STREQ(credentials ? credentials : "", k.credentials);
		// A cookie without "=" has a NULL value and is written as its bare name. An empty value
		// would give "u=" and fail against the expected "u".
		std::vector<std::string> got;
		for (int i = 0; i < eaSize(&cookies); i++)
			got.push_back(std::string(cookies[i]->Name) + (cookies[i]->Value ? "=" + std::string(cookies[i]->Value) : ""));
		EXPECT_EQ(got, k.cookies);
		eaDestroyStruct(&cookies, parse_Cookie);
		estrDestroy(&referrer);
		estrDestroy(&credentials);
	}
}

TEST(HttpServerText, CookieListsAndFormFields)
{
	Cookie **list = NULL;
	eaPush(&list, cookie("Session", "s1"));
	eaPush(&list, cookie("theme", "dark"));
	// A value no lookup would give, so the 0 checked below must have been written by cookieFind.
	int index = -7;
	EXPECT_EQ(cookieFind(&list, "session", &index), list[0]);
	EXPECT_EQ(index, 0);
	EXPECT_TRUE(cookieExists(&list, "THEME"));
	EXPECT_STREQ(cookieGetValue(&list, "Theme"), "dark");
	// A missing cookie gives NULL here and an empty string from the safe form.
	EXPECT_EQ(cookieGetValue(&list, "none"), (const char *)NULL);
	EXPECT_STREQ(cookieGetSafeValue(&list, "none"), "");
	// Removing takes the cookie out of the list and passes it to the caller, who has to destroy
	// it. The list gets shorter, so a second removal of the same name finds nothing.
	Cookie *removed = cookieRemove(&list, "SESSION");
	ASSERT_TRUE(removed);
	EXPECT_STREQ(removed->Value, "s1");
	EXPECT_EQ(eaSize(&list), 1);
	EXPECT_EQ(cookieRemove(&list, "SESSION"), (Cookie *)NULL);
	StructDestroy(parse_Cookie, removed);
	eaDestroyStruct(&list, parse_Cookie);

	char *out = NULL;
	// The value is formatted first and encoded afterwards: "a&b 7" becomes "a%26b+7". Each field
	// ends with "&", the last one too.
	httpAppendFormField(&out, "name", "%s %d", "a&b", 7);
	// A value of 0 adds nothing, not even the name, so "n=42" follows directly on the first field.
	httpAppendFormFieldIf(&out, "zero", "%d", 0);
	httpAppendFormFieldIf(&out, "n", "%d", 42);
	EXPECT_STREQ(out, "name=a%26b+7&n=42&");
	estrDestroy(&out);
	EXPECT_TRUE(httpResponseIsSuccess(200));
	EXPECT_TRUE(httpResponseIsSuccess(299));
	EXPECT_FALSE(httpResponseIsSuccess(300));
	EXPECT_FALSE(httpResponseIsSuccess(199));
}
