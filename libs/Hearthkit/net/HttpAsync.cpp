// Asynchronous HTTP requests.
#include "HttpAsync.h"

#include <string.h>

#include "HttpClient.h"
#include "estring.h"
#include "faststring.h"
#include "logging.h"
#include "memtrack.h"
#include "superassert.h"

// Sends one HTTP request per call and reports its outcome through a callback. startRequest checks
// the URL, builds the whole request text and opens an HttpClient with the request record as its
// user data; the text goes out when the link connects. After that either the response or the
// timeout handler runs the caller's callback, destroys the client and frees the record. If no
// client can be started, the callback runs before the call returns.
int gHttpAsyncDefaultTimeout = 300;

static uint32_t sNextRequestId;

// Lives from startRequest until the response or timeout handler frees it; the client holds it as
// plain user data and does not free it.
typedef struct HttpAsyncRequest {
	char *text;              // EString; null once sent
	HttpAsyncCallback callback;
	void *userData;
	uint32_t id;
	uint8_t secure;
	uint8_t log;
} HttpAsyncRequest;

// A protocol is recognised only when a slash follows the first colon, so "host:8080/a" gives
// protocol http, host "host", port 8080 and path "/a". A missing path becomes "/", and a missing
// port 443 for https, otherwise 80. A null URL counts as an empty one and leaves the host empty.
bool haSplitUrl(const char *url, char **protocol, char **host, int *port, char **path)
{
	if (!url)
		url = "";
	estrClear(protocol);
	estrClear(host);
	estrClear(path);
	const char *colon = strchr(url, ':');
	const char *rest = url;
	if (colon && colon[1] == '/') {
		estrConcat(protocol, url, (uint32_t)(colon - url));
		rest = colon + 1;
		while (*rest == '/')
			rest++;
	} else {
		estrCopy2(protocol, "http");
	}
	const char *slash = strchr(rest, '/');
	const char *hostEnd = slash ? slash : rest + strlen(rest);
	estrCopy2(path, slash ? slash : "/");
	const char *portColon = (const char *)memchr(rest, ':', (size_t)(hostEnd - rest));
	if (!portColon) {
		estrConcat(host, rest, (uint32_t)(hostEnd - rest));
		*port = *protocol && !fast_stricmp(*protocol, "https") ? 443 : 80;
		return true;
	}
	estrConcat(host, rest, (uint32_t)(portColon - rest));
	int value = 0;
	const char *p = portColon + 1;
	// Stops once the value passes 65535, so it cannot overflow: "655360" stops at 65536 with a
	// digit left over, and the test below refuses it. An empty port gives 0 and is refused too.
	for (; p < hostEnd && *p >= '0' && *p <= '9' && value <= 65535; p++)
		value = value * 10 + (*p - '0');
	*port = value;
	return p == hostEnd && value >= 1 && value <= 65535;
}

// The request text without its Authorization header (and that header's
// folded lines), for the log.
static void textForLog(const char *text, char **out)
{
	estrClear(out);
	const char *p = text;
	bool skipping = false;
	while (*p) {
		const char *eol = strstr(p, "\r\n");
		const char *next = eol ? eol + 2 : p + strlen(p);
		// The first line is the request line, not a header, so it is copied without looking at its
		// name.
		if (p == text)
			skipping = false;
		else if (*p == ' ' || *p == '\t')
			; // a folded line belongs to the header before it
		else
			skipping = !fast_strnicmp(p, "Authorization:", 14);
		if (!skipping)
			estrConcat(out, p, (uint32_t)(next - p));
		if (eol == p) { // the blank line: the body follows unchanged
			estrAppend2(out, next);
			break;
		}
		p = next;
	}
}

static void requestFree(HttpAsyncRequest *req)
{
	estrDestroy(&req->text);
	hkFree(req);
}

// Sends the text and frees it. The null text then makes a repeated call harmless, and a call
// without user data, which startRequest sets only after connecting, does nothing.
static void asyncConnected(HttpClient *client, void *userData)
{
	HttpAsyncRequest *req = (HttpAsyncRequest *)userData;
	if (!req || !req->text)
		return;
	if (req->log) {
		char *logged = NULL;
		textForLog(req->text, &logged);
		servLogWithPairs(LOG_HTTP, "HTTPAsyncRequest", logPair("requestid", "%u", req->id),
			logPair("secure", "%d", req->secure ? 1 : 0), logPair("sentbody", "%s", logged), NULL);
		estrDestroy(&logged);
	}
	httpClientSendBytesRaw(client, req->text, (int)estrLength(&req->text));
	estrDestroy(&req->text);
}

static void asyncResponse(HttpClient *client, const char *body, int length, void *userData)
{
	HttpAsyncRequest *req = (HttpAsyncRequest *)userData;
	int code = httpClientGetResponseCode(client);
	if (req->log) {
		char *text = NULL;
		estrConcat(&text, body, (uint32_t)length);
		servLogWithPairs(LOG_HTTP, "HTTPAsyncResponse", logPair("requestid", "%u", req->id),
			logPair("secure", "%d", req->secure ? 1 : 0), logPair("code", "%d", code),
			logPair("receivedbody", "%s", text ? text : ""), NULL);
		estrDestroy(&text);
	}
	// The body points into the client's buffers, so the callback has to run before the client is
	// destroyed and must copy what it wants to keep.
	if (req->callback)
		req->callback(body, length, code, req->userData);
	httpClientDestroy(&client);
	requestFree(req);
}

// Reached from the per-frame check. A response that could not be parsed ends here as well, because
// the client then stays without a finished response until its timeout.
static void asyncTimeout(HttpClient *client, void *userData)
{
	HttpAsyncRequest *req = (HttpAsyncRequest *)userData;
	if (req->log)
		servLogWithPairs(LOG_HTTP, "HTTPAsyncTimeout", logPair("requestid", "%u", req->id),
			logPair("secure", "%d", req->secure ? 1 : 0), NULL);
	if (req->callback)
		req->callback(NULL, 0, 0, req->userData);
	httpClientDestroy(&client);
	requestFree(req);
}

static uint32_t startRequest(struct NetComm *comm, const char *proxyHost, int proxyPort, bool secure,
	UrlArgumentList **args, HttpAsyncCallback callback, int timeoutSeconds, void *userData, bool log)
{
	UrlArgumentList *list = args ? *args : NULL;
	char *protocol = NULL, *host = NULL, *path = NULL;
	int port = 0;
	bool portOk = haSplitUrl(list ? list->BaseURL : NULL, &protocol, &host, &port, &path);
	const char *proto = protocol ? protocol : "";
	// The protocol has to match the function called. A mismatch returns before anything is taken
	// over, so the caller still owns args and gets no callback.
	bool protocolOk = secure ? HK_DEVCHECK(!fast_stricmp(proto, "https"), "!stricmp(protocol, \"https\")", NULL)
							 : HK_DEVCHECK(!fast_stricmp(proto, "http"), "!stricmp(protocol, \"http\")", NULL);
	if (!protocolOk) {
		estrDestroy(&protocol);
		estrDestroy(&host);
		estrDestroy(&path);
		return 0;
	}
	char *text = NULL;
	bool built = false;
	if (list) {
		estrCopy2(&list->MimeType, "application/x-www-form-urlencoded");
		built = portOk && host && *host && httpBuildRequest(&text, HTTP_ASYNC_USER_AGENT, host, path, list);
	}
	HttpAsyncRequest *req = (HttpAsyncRequest *)hkCalloc(1, sizeof(HttpAsyncRequest));
	req->text = text;
	req->callback = callback;
	req->userData = userData;
	// Counted up before use, so the first id is 1 and 0 stays free to mean failure. A request that
	// fails to start uses up a number too.
	req->id = ++sNextRequestId;
	// Set by the presence of a proxy host, even an empty one.
	req->secure = proxyHost != NULL;
	req->log = log;
	HttpClient *client = NULL;
	if (built)
		client = httpClientConnect(proxyHost ? proxyHost : host, proxyHost ? proxyPort : port, asyncConnected, NULL,
			asyncResponse, asyncTimeout, comm, 0, timeoutSeconds ? timeoutSeconds : gHttpAsyncDefaultTimeout);
	uint32_t id = req->id;
	if (!client) {
		// The callback runs here, before args are destroyed and before the caller has seen the
		// returned 0.
		id = 0;
		if (callback)
			callback(NULL, 0, 0, userData);
		requestFree(req);
	} else {
		httpClientSetUserData(client, req);
	}
	if (args)
		urlArgListDestroy(args);
	estrDestroy(&protocol);
	estrDestroy(&host);
	estrDestroy(&path);
	return id;
}

uint32_t haRequest(struct NetComm *comm, UrlArgumentList **args, HttpAsyncCallback callback, int timeoutSeconds,
	void *userData, bool log)
{
	return startRequest(comm, NULL, 0, false, args, callback, timeoutSeconds, userData, log);
}

uint32_t haRequestSecure(struct NetComm *comm, const char *proxyHost, int proxyPort, UrlArgumentList **args,
	HttpAsyncCallback callback, int timeoutSeconds, void *userData, bool log)
{
	// A null proxy host becomes an empty string, which keeps the request marked as secure.
	// httpClientConnect refuses an empty host, so the result is a failure callback and not a
	// direct connection.
	return startRequest(comm, proxyHost ? proxyHost : "", proxyPort, true, args, callback, timeoutSeconds, userData,
		log);
}
