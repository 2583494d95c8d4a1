// HTTP client over the library's raw links, and HTTP request and response
// text helpers.
//
// A client opens a raw link to a host and port, sends request text as raw
// packets and parses the response as it arrives (callbacks for the
// connection, each header and the finished body), on the thread that pumps
// its NetComm. Plain HTTP only.
//
// Received input is bounded: a response whose header lines, body or chunks
// pass the limits below, a header line without ':', or a Content-Length or
// chunk size that is negative, not a number or too long closes the link
// (no response callback; the waiting calls return false). Exactly
// Content-Length bytes are delivered, and a Content-Length of 0 completes
// when the headers end. Request text with a CR or LF in a header or cookie
// name or value, a path or a host is refused.
#pragma once

#include <stdint.h>

#include "autorun.h"

struct NetComm;
struct NetLink;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum HttpRequestType {
	HTTPREQUEST_GET = 0 AEN_NAME(GET),
	HTTPREQUEST_POST = 1 AEN_NAME(POST),
	HTTPREQUEST_PUT = 2 AEN_NAME(PUT),
	HTTPREQUEST_PATCH = 3 AEN_NAME(PATCH),
	HTTPREQUEST_DELETE = 4 AEN_NAME(DELETE),
	HTTPREQUEST_COPY = 5 AEN_NAME(COPY),
	HTTPREQUEST_HEAD = 6 AEN_NAME(HEAD),
	HTTPREQUEST_OPTIONS = 7 AEN_NAME(OPTIONS),
	HTTPREQUEST_LINK = 8 AEN_NAME(LINK),
	HTTPREQUEST_UNLINK = 9 AEN_NAME(UNLINK),
	HTTPREQUEST_PURGE = 10 AEN_NAME(PURGE),
	HTTPREQUEST_TRACE = 11 AEN_NAME(TRACE),
	HTTPREQUEST_CONNECT = 12 AEN_NAME(CONNECT),
} HttpRequestType;
AUTO_ENUM;

// The method's name ("GET" ...); null outside the list.
const char *httpRequestTypeName(int type);

typedef struct Cookie {
	char *Name;
	char *Value;
} Cookie;
AUTO_STRUCT;

typedef struct CookieList {
	Cookie **Cookies;
} CookieList;
AUTO_STRUCT;

typedef struct HttpClientHeader {
	char *Name; AST(KEY)
	char *Value;
} HttpClientHeader;
AUTO_STRUCT;

typedef struct HttpClientRequest {
	HttpRequestType Type;
	char *RequestPath;
	char *hostAddress;
	int HostPort;                  // 0: 80
	HttpClientHeader **headers;    // indexed by Name
	Cookie **Cookies;
	const char *body; AST(NO_AST)  // not owned
	int uContentLength;
} HttpClientRequest;
AUTO_STRUCT;

typedef struct HttpClient HttpClient;

typedef void (*HttpClientConnectedCB)(HttpClient *client, void *userData);
typedef void (*HttpClientHeaderCB)(HttpClient *client, const char *name, const char *value, void *userData);
typedef void (*HttpClientResponseCB)(HttpClient *client, const char *body, int length, void *userData);
typedef void (*HttpClientTimeoutCB)(HttpClient *client, void *userData);

struct HttpClient {
	struct NetComm *comm;
	struct NetLink *link;
	uint8_t responseDone;
	uint8_t statusRead;
	uint8_t headersFinished;
	uint8_t complete;              // nothing more is parsed
	uint8_t chunked;
	int remaining;                 // Content-Length or chunk bytes still expected; -1: to the close
	void *userData;
	char *recvBuf;                 // EString of bytes not parsed yet
	char *chunkBody;               // EString: the joined chunks
	int64_t lastActivity;          // seconds since 1970
	int timeout;                   // seconds; 0: none
	char **target;                 // the waiting fetch's EString
	int statusCode;
	HttpClientConnectedCB connectedCB;
	HttpClientHeaderCB headerCB;
	HttpClientResponseCB responseCB;
	HttpClientTimeoutCB timeoutCB;
	uint8_t hasLength;             // a Content-Length was taken
	uint8_t failed;                // bad input closed the link
	int headerBytes;               // header section bytes so far
	const char *failReason;
};

// Limits of received input (bytes): the header section, and a body (the
// joined chunks, or a body that runs to the close). Defaults 64 KB and 64 MB.
extern int gHttpMaxHeaderBytes;
extern int gHttpMaxBodyBytes;

// ---- Connections ------------------------------------------------------------------
// A null comm uses a process-wide one (created on first use). With wait, up
// to 2 s for the connection, else null.
HttpClient *httpClientConnect(const char *host, int port, HttpClientConnectedCB connectedCB,
	HttpClientHeaderCB headerCB, HttpClientResponseCB responseCB, HttpClientTimeoutCB timeoutCB,
	struct NetComm *comm, int wait, int timeoutSeconds);
void httpClientDestroy(HttpClient **pclient);
void httpClientSendBytesRaw(HttpClient *client, const void *bytes, int length);
// False for a null client, a missing path or host, or a CR or LF in the
// path, host, a header or a cookie.
bool httpClientSendRequest(HttpClient *client, HttpClientRequest *request);
// Pumps the comm up to about 3 s; true once the response is done.
bool httpClientWaitForResponse(HttpClient *client);
bool httpClientWaitForBody(HttpClient *client, char **target);

bool httpClientIsDone(const HttpClient *client);
int httpClientGetResponseCode(const HttpClient *client);
struct NetLink *httpClientGetLink(const HttpClient *client);
int httpClientGetTimeout(const HttpClient *client);
void *httpClientGetUserData(const HttpClient *client);
void httpClientSetUserData(HttpClient *client, void *userData);
void httpClientSetResponseBuffer(HttpClient *client, char **target);
bool httpResponseIsSuccess(int statusCode);
// The reason bad input closed the client's link, or null.
const char *httpClientGetFailure(const HttpClient *client);

// Appends received bytes and parses them: the link's receive handler (a
// client made without a link parses the same way).
void httpClientReceiveBytes(HttpClient *client, const void *bytes, int length);
// The clock of last activity and the timeout check, seconds since 1970 (null
// restores the calendar clock).
void httpClientSetClock(int64_t (*clock)(void));

// Timeout check over the live clients (the library tick).
void httpClientOncePerFrame(void);

// The status code, or 0 (no connection, no complete response, or a URL with
// a CR or LF). "http://" is optional; the port defaults to 80.
int httpGet(const char *url, char **target);
// The User-Agent of httpGet.
#define HTTP_CLIENT_USER_AGENT "Hearthkit-HttpClient/1.0"

// ---- Requests ---------------------------------------------------------------------
void httpRequestSetHeader(HttpClientRequest *request, const char *name, const char *value);
void httpRequestSetBasicAuth(HttpClientRequest *request, const char *credentials);
void httpRequestAddCookie(HttpClientRequest *request, const char *name, const char *value);

// ---- Cookie lists (names without regard to case) ----------------------------------
Cookie *cookieFind(Cookie ***list, const char *name, int *index);
bool cookieExists(Cookie ***list, const char *name);
// The removed cookie (the caller's), or null.
Cookie *cookieRemove(Cookie ***list, const char *name);
const char *cookieGetValue(Cookie ***list, const char *name);
const char *cookieGetSafeValue(Cookie ***list, const char *name);

// ---- Server-side text -------------------------------------------------------------
// One raw packet "HTTP/1.1 200 OK" ...; false (nothing sent) when the content
// type or a cookie holds a CR or LF.
bool httpSendResponseHeader(struct NetLink *link, int bodyLength, const char *contentType, Cookie ***cookies);
bool httpSendResponseHeaderClearingCookies(struct NetLink *link, int bodyLength, const char *contentType,
	Cookie ***cookies);
// Cuts request at the end of its path (see urlFromHttpRequest).
void httpParseRequest(char *request, const char *methodPrefix, char **path, char **referrer, Cookie ***cookies);
void httpParseRequestWithAuth(char *request, const char *methodPrefix, char **path, char **referrer,
	Cookie ***cookies, char **credentials);
void httpParseCookies(const char *request, Cookie ***cookies);
void httpAppendFormField(char **out, const char *name, const char *format, ...);
void httpAppendFormFieldIf(char **out, const char *name, const char *format, int value);

#ifdef __cplusplus
}
#endif
