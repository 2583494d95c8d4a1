// HTTP client over raw links and the HTTP text helpers.
#include <winsock2.h>
#include <windows.h>

#include "HttpClient.h"

#include <stdarg.h>
#include <string.h>

#include "HttpClient_h_ast.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "url.h"

// Speaks HTTP over raw links and holds text helpers for both ends. Received bytes are gathered in
// a client's buffer and parsed step by step: status line, headers, then a body ended by its
// length, its last chunk or the close of the link. A finished response goes to the response
// callback, which may destroy the client, so nothing touches the client after a delivery. Bad
// input marks the client failed without a response callback. The waiting functions pump the same
// handlers until a response is done, and a per-frame check handles silent clients.
AUTO_MEMBUDGET("Networking");

// Covers the status line and all header lines together, each counted with its line end.
int gHttpMaxHeaderBytes = 64 * 1024;
// Applies to a Content-Length, to one chunk, to the sum of the chunks, and to a body that runs
// until the link closes.
int gHttpMaxBodyBytes = 64 * 1024 * 1024;

static HttpClient **sClients;  // every live client, for the timeout check

// The position is the request type number: 0 is GET, 1 is POST.
static const char *const kRequestTypeNames[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "COPY", "HEAD", "OPTIONS",
	"LINK", "UNLINK", "PURGE", "TRACE", "CONNECT"};

// Null for a number outside the table, which makes httpClientSendRequest refuse the request.
const char *httpRequestTypeName(int type)
{
	if (type < 0 || type >= (int)(sizeof(kRequestTypeNames) / sizeof(kRequestTypeNames[0])))
		return NULL;
	return kRequestTypeNames[type];
}

// A FILETIME counts steps of 100 ns, ten million to the second. Only differences between two
// readings are used here.
static int64_t nowSeconds(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	uint64_t t = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	return (int64_t)((t - 116444736000000000ULL) / 10000000ULL);
}

static int64_t (*sClock)(void) = nowSeconds;

void httpClientSetClock(int64_t (*clock)(void))
{
	sClock = clock ? clock : nowSeconds;
}

// Used on everything that goes into a header line: a CR or LF inside a value would end the line
// and start another header. Null has no line break.
static bool hasLineBreak(const char *text)
{
	return text && strpbrk(text, "\r\n") != NULL;
}

// ---- Response parsing -------------------------------------------------------------

static int findCrLf(const char *bytes, int length)
{
	// A CR as the last byte is no match yet; its LF may come with the next bytes.
	for (int i = 0; i + 1 < length; i++)
		if (bytes[i] == '\r' && bytes[i + 1] == '\n')
			return i;
	return -1;
}

// Bad input: nothing more is parsed, no response callback, the link goes.
static void clientFail(HttpClient *client, const char *reason)
{
	// responseDone stays clear, so a waiting caller gets false and the timeout callback can still
	// run. The reason is kept as a pointer and must outlive the client; literals are passed here.
	client->failed = 1;
	client->complete = 1;
	client->failReason = reason;
	if (client->link)
		linkQueueRemove(client->link, reason);
}

// The response is complete. The callback may destroy the client.
static void clientDeliver(HttpClient *client, const char *body, int length)
{
	// Both flags are set before the callback because the client may be gone after it. The body
	// points into the client's buffers and is valid only during the call.
	client->responseDone = 1;
	client->complete = 1;
	if (client->responseCB)
		client->responseCB(client, body, length, client->userData);
}

// A Content-Length value: 1 to 10 decimal digits within the body limit;
// -1 otherwise.
static int parseContentLength(const char *value)
{
	int64_t v = 0;
	int digits = 0;
	for (const char *p = value; *p; p++) {
		if (*p < '0' || *p > '9')
			return -1;
		// Ten digits make at most 9999999999, which 64 bits hold, so the limit test below sees the
		// true value.
		if (++digits > 10)
			return -1;
		v = v * 10 + (*p - '0');
	}
	if (!digits || v > gHttpMaxBodyBytes)
		return -1;
	return (int)v;
}

// A chunk size line: hexadecimal digits at its start (extensions after
// them ignored), at most 8, within the body limit; -1 otherwise.
static int parseChunkSize(const char *line, int length)
{
	int64_t v = 0;
	int digits = 0;
	for (int i = 0; i < length; i++) {
		char c = line[i];
		int d;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (c >= 'a' && c <= 'f')
			d = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			d = c - 'A' + 10;
		else
			break;
		// The line "1A;x=y" stops at the semicolon and gives 26. Eight hex digits stay within 32
		// bits, so the 64-bit sum cannot overflow.
		if (++digits > 8)
			return -1;
		v = v * 16 + d;
	}
	if (!digits || v > gHttpMaxBodyBytes)
		return -1;
	return (int)v;
}

// Records what decides where the body ends. In remaining, -1 means the link is to close, 0 that no
// length is known, and a positive number is the bytes due. The header callback must not destroy
// the client, which is still used after it.
static void handleHeader(HttpClient *client, const char *name, const char *value)
{
	if (client->headerCB)
		client->headerCB(client, name, value, client->userData);
	if (!fast_stricmp(name, "Connection")) {
		if (!fast_stricmp(value, "Close"))
			client->remaining = -1;
	} else if (!fast_stricmp(name, "Content-Length")) {
		int length = parseContentLength(value);
		if (length < 0) {
			clientFail(client, "bad Content-Length");
			return;
		}
		// The first length counts and later ones are ignored. After "Connection: close" remaining
		// is -1, so a length that follows is checked but not used, and the body runs until the
		// link closes.
		if (client->remaining == 0 && !client->hasLength) {
			client->remaining = length;
			client->hasLength = 1;
		}
	} else if (!fast_stricmp(name, "Transfer-Encoding")) {
		if (!fast_stricmp(value, "Chunked"))
			client->chunked = 1;
	}
}

// Parses what the receive buffer holds. Returns false when the client may
// be gone (a response callback ran).
static bool clientParse(HttpClient *client)
{
	// Each round takes one item off the front of the buffer and reads its address and length anew,
	// since removing bytes changes them. A return of true with the client not complete means that
	// more bytes are needed.
	while (!client->complete) {
		char *buf = client->recvBuf;
		int len = (int)estrLength(&client->recvBuf);
		if (!client->statusRead) {
			int eol = findCrLf(buf, len);
			if (eol < 0) {
				if (len > gHttpMaxHeaderBytes)
					clientFail(client, "HTTP status line too long");
				return true;
			}
			int code = 0;
			// The code starts at offset 9: "HTTP/1.1 200 OK" gives 200. At most nine digits are
			// read, which an int holds, and a line too short for a code gives 0.
			if (eol >= 10) {
				for (int i = 9; i < eol && i < 18 && buf[i] >= '0' && buf[i] <= '9'; i++)
					code = code * 10 + (buf[i] - '0');
			}
			client->statusCode = code;
			client->statusRead = 1;
			client->headerBytes += eol + 2;
			estrRemove(&client->recvBuf, 0, (uint32_t)(eol + 2));
			continue;
		}
		if (!client->headersFinished) {
			if (len >= 2 && buf[0] == '\r' && buf[1] == '\n') {
				estrRemove(&client->recvBuf, 0, 2);
				client->headersFinished = 1;
				// An announced length of 0 is complete right here. Further down, remaining at 0
				// means an unknown length and would wait for the link to close.
				if (!client->chunked && client->hasLength && client->remaining == 0) {
					clientDeliver(client, "", 0);
					return false;
				}
				continue;
			}
			int eol = findCrLf(buf, len);
			// A finished line is tested with its line end, an unfinished one with everything
			// buffered, so a peer that never ends its line is stopped at the same limit.
			if (eol < 0 ? client->headerBytes + len > gHttpMaxHeaderBytes
						: client->headerBytes + eol + 2 > gHttpMaxHeaderBytes) {
				clientFail(client, "HTTP headers too long");
				return true;
			}
			if (eol < 0)
				return true;
			client->headerBytes += eol + 2;
			const char *colon = (const char *)memchr(buf, ':', (size_t)eol);
			// Name and value are passed on as C strings, which a zero byte would cut short, so
			// such a line is refused.
			if (!colon || memchr(buf, 0, (size_t)eol)) {
				clientFail(client, "bad HTTP header line");
				return true;
			}
			char *name = NULL, *value = NULL;
			estrConcat(&name, buf, (uint32_t)(colon - buf));
			const char *v = colon + 1;
			while (v < buf + eol && (*v == ' ' || *v == '\t'))
				v++;
			estrConcat(&value, v, (uint32_t)(buf + eol - v));
			handleHeader(client, name ? name : "", value ? value : "");
			estrDestroy(&name);
			estrDestroy(&value);
			// handleHeader may have failed the client over a bad length.
			if (client->complete)
				return true;
			estrRemove(&client->recvBuf, 0, (uint32_t)(eol + 2));
			continue;
		}
		if (!client->chunked) {
			if (client->remaining > 0) {
				// Bytes beyond the announced length stay in the buffer and are ignored, as the
				// client is complete from then on.
				if (len >= client->remaining) {
					clientDeliver(client, buf, client->remaining);
					return false;
				}
				return true;
			}
			// Status 204 never has a body. Any other response without a length goes on collecting
			// until clientLinkDisconnected delivers it.
			if (client->statusCode == 204) {
				clientDeliver(client, "", 0);
				return false;
			}
			if (len > gHttpMaxBodyBytes)
				clientFail(client, "HTTP body too long");
			return true;
		}
		// In chunked mode a positive remaining is the size of the chunk being received, while 0 or
		// -1 means a size line comes next. For "4", "abcd", "0" on separate lines, the four bytes
		// go to chunkBody, the line end after them is skipped, and the size 0 delivers "abcd".
		if (client->remaining != 0 && client->remaining != -1) {
			if (len < client->remaining)
				return true;
			// Each chunk alone is within the limit already; this keeps their sum within it, added
			// in 64 bits so that it cannot overflow.
			if ((int64_t)estrLength(&client->chunkBody) + client->remaining > gHttpMaxBodyBytes) {
				clientFail(client, "HTTP body too long");
				return true;
			}
			estrConcat(&client->chunkBody, buf, (uint32_t)client->remaining);
			estrRemove(&client->recvBuf, 0, (uint32_t)client->remaining);
			client->remaining = 0;
			continue;
		}
		int skip = 0;
		// Skips the line end that closes the chunk before, which would otherwise be read as an
		// empty size line and refused.
		while (skip + 1 < len && buf[skip] == '\r' && buf[skip + 1] == '\n')
			skip += 2;
		if (skip) {
			estrRemove(&client->recvBuf, 0, (uint32_t)skip);
			continue;
		}
		int eol = findCrLf(buf, len);
		if (eol < 0) {
			if (len > 4096)
				clientFail(client, "HTTP chunk size line too long");
			return true;
		}
		int size = parseChunkSize(buf, eol);
		if (size < 0) {
			clientFail(client, "bad HTTP chunk size");
			return true;
		}
		estrRemove(&client->recvBuf, 0, (uint32_t)(eol + 2));
		// The last chunk completes the response; trailer lines after it are not read.
		if (!size) {
			clientDeliver(client, client->chunkBody ? client->chunkBody : "", (int)estrLength(&client->chunkBody));
			return false;
		}
		client->remaining = size;
	}
	return true;
}

// ---- Link handlers ----------------------------------------------------------------

static void clientLinkConnected(NetLink *link, void *userData)
{
	(void)link;
	HttpClient *client = (HttpClient *)userData;
	// httpClientDestroy clears the link's user data, so a late event finds null here and in the
	// other two handlers.
	if (!client)
		return;
	client->lastActivity = sClock();
	if (client->connectedCB)
		client->connectedCB(client, client->userData);
}

static void clientLinkReceived(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)cmd;
	(void)link;
	HttpClient *client = (HttpClient *)userData;
	if (!client || client->complete)
		return;
	// The link is raw, so a packet is just a piece of the byte stream and may start or end in the
	// middle of a line.
	int size = 0;
	uint8_t *bytes = pktGetRemainingData(pak, &size);
	pktSkipToEnd(pak);
	httpClientReceiveBytes(client, bytes, size);
}

// Feeds the parser with bytes cut at any point. The client may have been destroyed by its callback
// when this returns, so the caller must not use it without knowing what that callback does.
void httpClientReceiveBytes(HttpClient *client, const void *bytes, int length)
{
	if (!client || client->complete)
		return;
	client->lastActivity = sClock();
	if (length > 0 && bytes)
		estrConcat(&client->recvBuf, bytes, (uint32_t)length);
	clientParse(client);
}

static void clientLinkDisconnected(NetLink *link, void *userData)
{
	(void)link;
	HttpClient *client = (HttpClient *)userData;
	if (!client)
		return;
	client->lastActivity = sClock();
	// Delivered or failed already: a second callback would repeat the body.
	if (client->complete)
		return;
	// With bytes still due, or chunks without their final one, the body is cut short and is not
	// delivered.
	if (client->remaining > 0 || client->chunked)
		return;
	if (!client->statusRead)
		return;
	client->responseDone = 1;
	// Here the length was unknown or the peer had announced a close, so everything buffered up to
	// now is the body.
	if (client->headersFinished)
		clientDeliver(client, client->recvBuf ? client->recvBuf : "", (int)estrLength(&client->recvBuf));
}

// ---- Connections ------------------------------------------------------------------

HttpClient *httpClientConnect(const char *host, int port, HttpClientConnectedCB connectedCB,
	HttpClientHeaderCB headerCB, HttpClientResponseCB responseCB, HttpClientTimeoutCB timeoutCB, NetComm *comm,
	int wait, int timeoutSeconds)
{
	if (!host || !*host || hasLineBreak(host))
		return NULL;
	HttpClient *client = (HttpClient *)hkCalloc(1, sizeof(HttpClient));
	client->connectedCB = connectedCB;
	client->headerCB = headerCB;
	client->responseCB = responseCB;
	client->timeoutCB = timeoutCB;
	client->comm = comm ? comm : commDefault();
	client->link = commConnectEx(client->comm, LINKTYPE_DEFAULT, LINK_RAW, host, port, clientLinkReceived,
		clientLinkConnected, clientLinkDisconnected, 0, NULL, 0, __FILE__, __LINE__);
	if (!client->link) {
		httpClientDestroy(&client);
		return NULL;
	}
	client->lastActivity = sClock();
	client->timeout = timeoutSeconds;
	linkSetUserDataUnowned(client->link, client);
	// The per-frame check is installed along with the first client.
	if (!sClients)
		hearthkitSetHttpClientTick(httpClientOncePerFrame);
	eaPush(&sClients, client);
	// Without wait the client comes back while still connecting, and connectedCB tells when it can
	// send. With wait the call blocks for up to 2 seconds, and a failure also takes the client off
	// the list again.
	if (wait && !linkConnectWaitNoRemove(&client->link, 2.0f)) {
		httpClientDestroy(&client);
		return NULL;
	}
	return client;
}

void httpClientDestroy(HttpClient **pclient)
{
	if (!pclient || !*pclient)
		return;
	HttpClient *client = *pclient;
	*pclient = NULL;
	// The user data is cleared before the link is removed, so a disconnect event from the removal
	// cannot reach the client and deliver a response while it is being torn down.
	if (client->link) {
		linkSetUserDataUnowned(client->link, NULL);
		linkRemove_wReason(&client->link, "httpClientDstroy");
	}
	eaFindAndRemove(&sClients, client);
	estrDestroy(&client->recvBuf);
	estrDestroy(&client->chunkBody);
	hkFree(client);
}

// Does nothing without a client, link or bytes, and reports nothing either.
void httpClientSendBytesRaw(HttpClient *client, const void *bytes, int length)
{
	if (!client || !client->link || length <= 0 || !bytes)
		return;
	Packet *pak = pktCreateRawSize(client->link, length);
	pktPutBytesRaw(pak, bytes, length);
	pktSendRaw(&pak);
}

static bool requestHasLineBreak(const HttpClientRequest *request)
{
	if (hasLineBreak(request->RequestPath) || hasLineBreak(request->hostAddress))
		return true;
	for (int i = 0; i < eaSize(&request->headers); i++)
		if (hasLineBreak(request->headers[i]->Name) || hasLineBreak(request->headers[i]->Value))
			return true;
	for (int i = 0; i < eaSize(&request->Cookies); i++)
		if (hasLineBreak(request->Cookies[i]->Name) || hasLineBreak(request->Cookies[i]->Value))
			return true;
	return false;
}

// Returns false when the request itself cannot be sent: no path or host, an unknown type, or a
// line break in any header text. True does not mean that the bytes have arrived.
bool httpClientSendRequest(HttpClient *client, HttpClientRequest *request)
{
	if (!request)
		return false;
	if (!HK_DEVCHECK(request->RequestPath && *request->RequestPath, "request->RequestPath && *request->RequestPath",
			NULL) ||
		!HK_DEVCHECK(request->hostAddress && *request->hostAddress, "request->hostAddress && *request->hostAddress",
			NULL))
		return false;
	if (!client)
		return false;
	const char *method = httpRequestTypeName(request->Type);
	if (!method || requestHasLineBreak(request))
		return false;
	char *text = NULL;
	estrPrintf(&text, "%s %s HTTP/1.1\r\nHost: %s:%d \r\nContent-Length: %d\r\n", method, request->RequestPath,
		request->hostAddress, request->HostPort ? request->HostPort : 80, request->uContentLength);
	for (int i = 0; i < eaSize(&request->headers); i++) {
		HttpClientHeader *h = request->headers[i];
		// A header with an empty name or value is left out.
		if (h->Name && *h->Name && h->Value && *h->Value)
			estrConcatf(&text, "%s: %s\r\n", h->Name, h->Value);
	}
	if (eaSize(&request->Cookies)) {
		estrConcatStatic(&text, "Cookie: ");
		// All cookies share one header line, as in "Cookie: a=1; b=2".
		for (int i = 0; i < eaSize(&request->Cookies); i++) {
			Cookie *c = request->Cookies[i];
			estrConcatf(&text, "%s%s=%s", i ? "; " : "", c->Name ? c->Name : "", c->Value ? c->Value : "");
		}
		estrConcatStatic(&text, "\r\n");
	}
	estrConcatStatic(&text, "\r\n");
	httpClientSendBytesRaw(client, text, (int)estrLength(&text));
	estrDestroy(&text);
	// The body goes out as a send of its own. The length was already announced above, so
	// uContentLength must be the true size of the body.
	if (request->uContentLength && request->body)
		httpClientSendBytesRaw(client, request->body, request->uContentLength);
	return true;
}

// Waits up to 10 ms for bytes on the client's socket.
static void waitForBytes(HttpClient *client)
{
	uintptr_t sock = client->link ? linkGetSocket(client->link) : (uintptr_t)-1;
	// Without a socket there is nothing to select on; the sleep keeps the waiting loop from
	// spinning.
	if (sock == (uintptr_t)-1) {
		Sleep(10);
		return;
	}
	fd_set readable;
	FD_ZERO(&readable);
	FD_SET((SOCKET)sock, &readable);
	struct timeval tv = {0, 10000};
	select(0, &readable, NULL, NULL, &tv);
}

// Pumps the comm for at most 302 rounds of up to 10 ms, about 3 seconds of silence; a round that
// finds bytes is shorter. The response callback must not destroy the client here, as its flags are
// read after each pump.
bool httpClientWaitForResponse(HttpClient *client)
{
	if (!client)
		return false;
	for (int i = 0; i < 302; i++) {
		commMonitor(client->comm);
		if (client->responseDone)
			return true;
		// Tested after responseDone, so a response that ends with the close of the link still
		// counts as a success.
		if (client->failed || (client->link && linkDisconnected(client->link)))
			return false;
		waitForBytes(client);
	}
	return client->responseDone != 0;
}

static void collectBody(HttpClient *client, const char *body, int length, void *userData)
{
	(void)userData;
	if (client->target && length > 0)
		estrConcat(client->target, body, (uint32_t)length);
}

// Swaps in collectBody for the duration of the wait and puts the caller's callbacks back
// afterwards. Call it before the response is complete, because only a delivery made during the
// wait is collected.
bool httpClientWaitForBody(HttpClient *client, char **target)
{
	if (!client)
		return false;
	HttpClientHeaderCB headerCB = client->headerCB;
	HttpClientResponseCB responseCB = client->responseCB;
	client->headerCB = NULL;
	client->responseCB = collectBody;
	client->target = target;
	if (target)
		estrClear(target);
	bool done = httpClientWaitForResponse(client);
	client->headerCB = headerCB;
	client->responseCB = responseCB;
	return done;
}

bool httpClientIsDone(const HttpClient *client) { return client && client->responseDone; }
// 0 until the status line has been read.
int httpClientGetResponseCode(const HttpClient *client) { return client ? client->statusCode : 0; }
NetLink *httpClientGetLink(const HttpClient *client) { return client ? client->link : NULL; }
int httpClientGetTimeout(const HttpClient *client) { return client ? client->timeout : 0; }
void *httpClientGetUserData(const HttpClient *client) { return client ? client->userData : NULL; }
void httpClientSetUserData(HttpClient *client, void *userData)
{
	if (client)
		client->userData = userData;
}
void httpClientSetResponseBuffer(HttpClient *client, char **target)
{
	if (client)
		client->target = target;
}
bool httpResponseIsSuccess(int statusCode) { return statusCode >= 200 && statusCode <= 299; }
const char *httpClientGetFailure(const HttpClient *client) { return client ? client->failReason : NULL; }

// Counts silence, not total time: with a timeout of 300 and the last activity at 1000, the
// callback runs from 1300 on. A timeout of 0 or a null callback turns the check off. A callback
// that keeps the client runs again on the next frame, since lastActivity is not changed here.
void httpClientOncePerFrame(void)
{
	int64_t now = sClock();
	// Goes backwards so that a callback may destroy its client without another one being skipped.
	for (int i = eaSize(&sClients) - 1; i >= 0; i--) {
		if (i >= eaSize(&sClients))
			continue;  // a callback destroyed several clients
		HttpClient *client = sClients[i];
		if (client->timeout && client->timeoutCB && !client->responseDone &&
			now - client->lastActivity >= client->timeout)
			client->timeoutCB(client, client->userData);
	}
}

int httpGet(const char *url, char **target)
{
	if (!url || hasLineBreak(url) || strchr(url, ' '))
		return 0;
	if (!fast_strnicmp(url, "http://", 7))
		url += 7;
	char host[512];
	host[0] = 0;
	fast_strcat_trunc(host, sizeof(host), url);
	char *slash = strchr(host, '/');
	if (slash)
		*slash = 0;
	int port = 80;
	char *colon = strchr(host, ':');
	if (colon) {
		*colon = 0;
		port = 0;
		const char *p = colon + 1;
		for (; *p >= '0' && *p <= '9' && port <= 65535; p++)
			port = port * 10 + (*p - '0');
		if (*p || port <= 0 || port > 65535)
			return 0;
	}
	// Taken from the full URL, so the size of the host buffer does not cut the path.
	const char *path = strchr(url, '/');
	if (!path)
		path = "/";
	if (target)
		estrClear(target);
	if (!*host)
		return 0;
	HttpClient *client = httpClientConnect(host, port, NULL, NULL, NULL, NULL, NULL, 1, 300);
	if (!client)
		return 0;
	char *text = NULL;
	estrPrintf(&text, "GET %s HTTP/1.0\r\nHost: %s:%d\r\nUser-Agent: " HTTP_CLIENT_USER_AGENT "\r\n\r\n", path, host,
		port);
	httpClientSendBytesRaw(client, text, (int)estrLength(&text));
	estrDestroy(&text);
	int code = httpClientWaitForBody(client, target) ? client->statusCode : 0;
	httpClientDestroy(&client);
	return code;
}

// ---- Requests ---------------------------------------------------------------------

void httpRequestSetHeader(HttpClientRequest *request, const char *name, const char *value)
{
	// The header list is indexed by name, which has to be switched on before the first lookup.
	// Setting a name again replaces its value and adds no second line.
	if (!request || !name)
		return;
	if (!eaIndexedGetTable(&request->headers))
		eaIndexedEnable(&request->headers, parse_HttpClientHeader);
	HttpClientHeader *header = eaIndexedGetUsingString(&request->headers, name);
	if (!header) {
		header = (HttpClientHeader *)StructCreate(parse_HttpClientHeader);
		header->Name = StructAllocString(name);
		eaIndexedAdd(&request->headers, header);
	}
	StructSetString(&header->Value, value);
}

// The credentials are sent as given, so the caller must already have encoded "user:password" in
// Base64.
void httpRequestSetBasicAuth(HttpClientRequest *request, const char *credentials)
{
	char *value = NULL;
	estrPrintf(&value, "Basic %s", credentials ? credentials : "");
	httpRequestSetHeader(request, "Authorization", value);
	estrDestroy(&value);
}

static Cookie *cookieCreate(const char *name, const char *value)
{
	Cookie *cookie = (Cookie *)StructCreate(parse_Cookie);
	cookie->Name = StructAllocString(name);
	cookie->Value = value ? StructAllocString(value) : NULL;
	return cookie;
}

// Adds without looking for the same name, so adding a name twice sends it twice.
void httpRequestAddCookie(HttpClientRequest *request, const char *name, const char *value)
{
	if (request && name)
		eaPush(&request->Cookies, cookieCreate(name, value));
}

// ---- Cookie lists -----------------------------------------------------------------

Cookie *cookieFind(Cookie ***list, const char *name, int *index)
{
	// The index is set to -1 first, so it is valid on each way out. Names are compared without
	// regard to case, and the first match wins.
	if (index)
		*index = -1;
	if (!list || !name)
		return NULL;
	for (int i = 0; i < eaSize(list); i++) {
		Cookie *c = (*list)[i];
		if (c->Name && !fast_stricmp(c->Name, name)) {
			if (index)
				*index = i;
			return c;
		}
	}
	return NULL;
}

bool cookieExists(Cookie ***list, const char *name) { return cookieFind(list, name, NULL) != NULL; }

// Takes the cookie off the list without freeing it; the caller owns what is returned.
Cookie *cookieRemove(Cookie ***list, const char *name)
{
	int index;
	Cookie *c = cookieFind(list, name, &index);
	if (c)
		eaRemove(list, index);
	return c;
}

// Null both for a missing cookie and for one without a value; cookieGetSafeValue turns either into
// an empty string.
const char *cookieGetValue(Cookie ***list, const char *name)
{
	Cookie *c = cookieFind(list, name, NULL);
	return c ? c->Value : NULL;
}

const char *cookieGetSafeValue(Cookie ***list, const char *name)
{
	const char *v = cookieGetValue(list, name);
	return v ? v : "";
}

// ---- Server-side text -------------------------------------------------------------

static bool sendResponseHeader(NetLink *link, int bodyLength, const char *contentType, Cookie ***cookies,
	bool clearing)
{
	if (!link || hasLineBreak(contentType))
		return false;
	// Every cookie is checked before any text is built, so a refused header sends nothing at all.
	int count = cookies ? eaSize(cookies) : 0;
	for (int i = 0; i < count; i++)
		if (hasLineBreak((*cookies)[i]->Name) || hasLineBreak((*cookies)[i]->Value))
			return false;
	char *text = NULL;
	estrCopy2(&text, "HTTP/1.1 200 OK\r\n");
	if (contentType)
		estrConcatf(&text, "Content-Type: %s\r\n", contentType);
	for (int i = 0; i < count; i++) {
		Cookie *c = (*cookies)[i];
		// To clear a cookie it is set again with an expiry date in the past, which makes the
		// browser delete it.
		estrConcatf(&text, clearing ? "Set-Cookie: %s=%s; expires=Mon, 1-Jan-2001 00:00:00 GMT\r\n"
									: "Set-Cookie: %s=%s\r\n",
			c->Name ? c->Name : "", c->Value ? c->Value : "");
	}
	// Only announces the body: the caller sends it next, and it must be exactly this many bytes.
	estrConcatf(&text, "Content-Length: %d\r\n", bodyLength);
	estrConcatStatic(&text, "\r\n");
	Packet *pak = pktCreateRawSize(link, (int)estrLength(&text));
	pktPutBytesRaw(pak, text, (int)estrLength(&text));
	estrDestroy(&text);
	return pktSendRaw(&pak) != 0;
}

bool httpSendResponseHeader(NetLink *link, int bodyLength, const char *contentType, Cookie ***cookies)
{
	return sendResponseHeader(link, bodyLength, contentType, cookies, false);
}

bool httpSendResponseHeaderClearingCookies(NetLink *link, int bodyLength, const char *contentType, Cookie ***cookies)
{
	return sendResponseHeader(link, bodyLength, contentType, cookies, true);
}

// The text after key up to the end of its line (CR or LF), or null.
static const char *findHeaderText(const char *text, const char *key, int *length)
{
	// The key includes the colon and blank, so the result starts at the value. The length is
	// written only when the key was found.
	const char *p = strstr(text, key);
	if (!p)
		return NULL;
	p += strlen(key);
	*length = (int)strcspn(p, "\r\n");
	return p;
}

void httpParseCookies(const char *request, Cookie ***cookies)
{
	if (!cookies)
		return;
	eaSetSize(cookies, 0);
	if (!request)
		return;
	int length;
	const char *line = findHeaderText(request, "Cookie: ", &length);
	if (!line)
		return;
	char *copy = NULL;
	estrConcat(&copy, line, (uint32_t)length);
	char *p = copy ? copy : (char *)"";
	// "a=1; b=2" is cut at the semicolon, and the blank before b is skipped. Only the first equals
	// sign splits, so "t=x=y" has the value "x=y", and a name without one gets a null value. A
	// semicolon at the end adds nothing.
	while (*p) {
		char *end = strchr(p, ';');
		if (end)
			*end = 0;
		while (*p == ' ')
			p++;
		char *eq = strchr(p, '=');
		if (eq)
			*eq = 0;
		eaPush(cookies, cookieCreate(p, eq ? eq + 1 : NULL));
		if (!end)
			break;
		p = end + 1;
	}
	estrDestroy(&copy);
}

// Changes the request text: path is set to point into it, so it is valid only as long as that
// buffer. The headers are read first, because the zeros written into the request line below would
// hide them from a string search.
void httpParseRequestWithAuth(char *request, const char *methodPrefix, char **path, char **referrer,
	Cookie ***cookies, char **credentials)
{
	if (path)
		*path = (char *)"";
	if (referrer)
		estrClear(referrer);
	if (!request)
		return;
	int length;
	const char *auth = findHeaderText(request, "Authorization: Basic ", &length);
	if (auth && length && credentials) {
		estrClear(credentials);
		// At most 511 characters are taken. Without the header the caller's string keeps what it
		// held.
		estrConcat(credentials, auth, (uint32_t)(length > 511 ? 511 : length));
	}
	const char *ref = findHeaderText(request, "Referer: ", &length);
	if (referrer && ref)
		estrConcat(referrer, ref, (uint32_t)length);
	httpParseCookies(request, cookies);
	if (methodPrefix && !fast_strnicmp(request, methodPrefix, strlen(methodPrefix))) {
		char *target = request + strlen(methodPrefix);
		char *cr = strchr(target, '\r');
		if (cr)
			*cr = 0;
		// With the prefix "GET ", the line "GET /a HTTP/1.1" becomes "/a". The last blank is used,
		// so only the version is cut off and blanks inside the path stay.
		char *blank = strrchr(target, ' ');
		if (blank)
			*blank = 0;
		if (path)
			*path = target;
	}
}

void httpParseRequest(char *request, const char *methodPrefix, char **path, char **referrer, Cookie ***cookies)
{
	httpParseRequestWithAuth(request, methodPrefix, path, referrer, cookies, NULL);
}

// Appends one escaped pair and a closing "&": name "id" with format "%d" and 7 adds "id=7&". The
// name is not escaped, and the formatted value has to fit in the 2048-byte buffer.
void httpAppendFormField(char **out, const char *name, const char *format, ...)
{
	if (!out || !name || !format)
		return;
	char value[2048];
	va_list args;
	va_start(args, format);
	quick_vsnprintf(value, sizeof(value), (unsigned)-1, format, args);
	va_end(args);
	estrConcatf(out, "%s=", name);
	urlEscape(value, out, true, false);
	estrConcatStatic(out, "&");
}

// Leaves the field out when the value is 0. The format must take exactly one int.
void httpAppendFormFieldIf(char **out, const char *name, const char *format, int value)
{
	if (value)
		httpAppendFormField(out, name, format, value);
}
